#include "sim/board.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace sim {

namespace {

// The signal that asked the run to stop; 0 while none has.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");

void onStopSignal(int signal) { Board::requestStop(signal); }

std::int64_t wallNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pacing is checked this often in virtual time.
constexpr Nanos kPaceStep = milliseconds(1);

}  // namespace

Board::Board(const BoardOptions &options, BoardSetup setup, std::FILE *console)
    : options_(options),
      setup_(std::move(setup)),
      console_(console),
      link_(sched_, &bus_, setup_.linkBitTime),
      uart_(sched_, link_),
      rti_(sched_),
      flags_(setup_.application.flags.size(), 0)
{
    if (!setup_.device || setup_.linkBitTime == 0) {
        throw std::invalid_argument("the board needs a device on its link and the link's bit time");
    }
    rti_.attachBus(&bus_);
    device_ = setup_.device(sched_, link_);
    link_.attachPeer(device_.get());
    if (options.framesPath) {
        LinkDevice *dev = device_.get();
        frames_ = std::make_unique<FrameLog>(
            *options.framesPath, bus_, [dev](std::uint8_t first) { return dev->frameLength(first); }, kWakePin,
            !options.fast);
    }
    if (options.vcdPath) {
        VcdWriter::Wiring wiring{kWakePin, kFaultPin, {}};
        for (const auto &f : setup_.application.flags) {
            wiring.flagLabels.push_back(f.label);
        }
        vcd_ = std::make_unique<VcdWriter>(*options.vcdPath, bus_, std::move(wiring));
    }
    outputs_.push_back(&consoleError_);
    if (frames_) {
        outputs_.push_back(&frames_->outputError());
    }
    if (vcd_) {
        outputs_.push_back(&vcd_->outputError());
    }
    portA_.onPinChange = [this](int bit, bool level) { pinChanged(bit, level); };
    // The device's fault output; a healthy device holds it low.
    portA_.driveExternal(kFaultPin, true, false);
    sched_.setTimeObserver([this](Nanos now) { timeMoved(now); });
    wallStartNs_ = wallNowNs();
}

Board::~Board() { closeRecorders(); }

void Board::closeRecorders()
{
    if (vcd_) {
        vcd_->close();
    }
    if (frames_) {
        frames_->close();
    }
}

void Board::pinChanged(int bit, bool level)
{
    if (bit == kWakePin) {
        device_->wakeLine(level);
    }
    bus_.publish(PinEdge{sched_.now(), bit, level});
}

void Board::timeMoved(Nanos now)
{
    if (int signal = g_stopSignal.load(std::memory_order_relaxed); signal != 0) {
        finish(128 + signal);
    }
    if (!options_.fast && now >= pacedUpTo_ + kPaceStep) {
        pacedUpTo_ = now;
        std::int64_t due = wallStartNs_ + static_cast<std::int64_t>(now);
        // Sleep in slices so that an interruption is noticed soon.
        for (std::int64_t ahead = due - wallNowNs(); ahead > 0; ahead = due - wallNowNs()) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(ahead, 50'000'000)));
            if (int signal = g_stopSignal.load(std::memory_order_relaxed); signal != 0) {
                finish(128 + signal);
            }
        }
    }
}

void Board::setFlag(std::size_t index, int value)
{
    if (index >= flags_.size() || flags_[index] == value) {
        return;
    }
    flags_[index] = value;
    bus_.publish(FlagChanged{sched_.now(), index, setup_.application.flags[index].label, value});
}

void Board::consoleWrite(const char *text, std::size_t length)
{
    const std::string &prefix = setup_.application.passLinePrefix;
    for (std::size_t i = 0; i < length; i++) {
        line_ += text[i];
        if (text[i] != '\n') {
            continue;
        }
        std::fwrite(line_.data(), 1, line_.size(), console_);
        if (std::fflush(console_) != 0) {
            consoleFailed();
        }
        bus_.publish(ConsoleLine{sched_.now(), line_});
        bool pass = !prefix.empty() && line_.rfind(prefix, 0) == 0;
        line_.clear();
        if (pass) {
            passes_++;
            bus_.publish(PassEnded{sched_.now(), passes_});
            checkOutputs();
            if (options_.passes && passes_ >= *options_.passes) {
                finish(0);
            }
        }
    }
}

void Board::consoleFailed()
{
    if (errno == EPIPE) {
        // The reader has gone (SIGPIPE is caught): the end it asked for.
        finish(128 + SIGPIPE);
    }
    consoleError_.fail(errno);
    finish(1);
}

void Board::checkOutputs()
{
    for (const OutputError *output : outputs_) {
        if (output->failed()) {
            finish(1);
        }
    }
}

void Board::finish(int status)
{
    if (!line_.empty()) {
        std::fwrite(line_.data(), 1, line_.size(), console_);
        line_.clear();
    }
    if (std::fflush(console_) != 0 && errno != EPIPE) {
        consoleError_.fail(errno);
    }
    bus_.publish(RunEnding{sched_.now(), status});
    closeRecorders();
    for (const OutputError *output : outputs_) {
        if (output->failed()) {
            std::fprintf(stderr, "%s: %s\n", options_.program.c_str(), output->message().c_str());
            status = status == 0 ? 1 : status;
        }
    }
    if (status == 0) {
        status = failStatus_;
    }
    if (onFinish) {
        onFinish(status);
    }
    std::_Exit(status);
}

void Board::requestStop(int signal) { g_stopSignal.store(signal, std::memory_order_relaxed); }

bool Board::stopRequested() { return g_stopSignal.load(std::memory_order_relaxed) != 0; }

void Board::stopOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        std::signal(signal, onStopSignal);
    }
}

void Board::restartPacing() { wallStartNs_ = wallNowNs() - static_cast<std::int64_t>(sched_.now()); }

}  // namespace sim
