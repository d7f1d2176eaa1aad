#include "sim/board.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace sim {

namespace {

// The signal that asked the run to stop; 0 while none has.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");

void onStopSignal(int signal) { Board::requestStop(signal); }

class SteadyClock : public WallClock {
public:
    std::int64_t nowNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepNs(std::int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

SteadyClock g_steadyClock;

// Without a halt request to ask, a paced wait sleeps in slices this long,
// so that a signal is noticed soon.
constexpr std::int64_t kSignalSlice = 50'000'000;

// Pacing is checked this often in virtual time.
constexpr Nanos kPaceStep = milliseconds(1);

// The console's buffer when it is written out in blocks.
constexpr std::size_t kConsoleBuffer = 64 * 1024;

}  // namespace

Board::Board(const BoardOptions &options, BoardSetup setup, std::FILE *console)
    : options_(options),
      setup_(std::move(setup)),
      console_(console),
      // Someone may be watching a terminal or a paced run line by line;
      // otherwise the console is written out in blocks, and whatever is
      // held at the end of the run (by its pass limit, an error or a
      // signal) in finish(). Lines stay whole and in order either way.
      flushEachLine_(!options.fast || ::isatty(::fileno(console)) != 0),
      link_(sched_, &bus_, setup_.linkBitTime),
      uart_(sched_, link_),
      rti_(sched_),
      flags_(setup_.application.flags.size(), 0),
      clock_(&g_steadyClock)
{
    if (!setup_.device || setup_.linkBitTime == 0) {
        throw std::invalid_argument("the board needs a device on its link and the link's bit time");
    }
    if (!flushEachLine_) {
        // Before the first write to the console: the board writes it alone.
        std::setvbuf(console_, nullptr, _IOFBF, kConsoleBuffer);
    }
    rti_.attachBus(&bus_);
    device_ = setup_.device(sched_, link_);
    link_.attachPeer(device_.get());
    if (options.framesPath) {
        LinkDevice *dev = device_.get();
        frames_ = std::make_unique<FrameLog>(
            *options.framesPath, bus_, [dev](std::uint8_t first) { return dev->frameLength(first); }, kWakePin,
            !options.fast, kFaultPin);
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
    // The device's fault output drives the fault line, low while it sees
    // no fault. Its driver is the stronger: the line carries its level
    // even where the program drives the pin as an output.
    portA_.setExternalStronger(1U << kFaultPin);
    portA_.driveExternal(kFaultPin, true, false);
    device_->onFaultOutput = [this](bool level) { portA_.driveExternal(kFaultPin, true, level); };
    // Pacing and a stop request are looked at once per pacing step of
    // virtual time.
    sched_.setTimeObserver([this](Nanos now) { timeMoved(now); }, kPaceStep);
    wallStartNs_ = clock_->nowNs();
    watchFatalSignals();
}

Board::~Board()
{
    // A board that never finished (a test's) passes on what it holds.
    std::fflush(console_);
    closeRecorders();
}

void Board::saveHeld() noexcept
{
    if (vcd_) {
        vcd_->writeUpTo(sched_.now());
    }
}

void Board::closeRecorders()
{
    unwatchFatalSignals();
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
    if (options_.fast || haltedAt_) {
        return;
    }
    const std::int64_t due = wallStartNs_ + static_cast<std::int64_t>(now);
    // Sleep in slices so that a signal or a halt request is noticed soon.
    for (std::int64_t ahead = due - clock_->nowNs(); ahead > 0; ahead = due - clock_->nowNs()) {
        if (haltRequest_ && haltRequest_()) {
            haltedAt_ = clock_->nowNs() - wallStartNs_;
            return;
        }
        clock_->sleepNs(std::min(ahead, haltRequest_ ? kHaltSlice : kSignalSlice));
        if (int signal = g_stopSignal.load(std::memory_order_relaxed); signal != 0) {
            finish(128 + signal);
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
    while (length > 0) {
        const auto *end = static_cast<const char *>(std::memchr(text, '\n', length));
        if (end == nullptr) {
            line_.append(text, length);
            return;
        }
        const std::size_t taken = static_cast<std::size_t>(end - text) + 1;
        line_.append(text, taken);
        text += taken;
        length -= taken;
        writeConsole(line_);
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

void Board::writeConsole(std::string_view text)
{
    // The first line goes out at once even in blocks, so that a standard
    // output that takes nothing (closed, full) ends the run where it
    // starts. A block that fails later ends it when it is written.
    bool flush = flushEachLine_ || !consoleWritten_;
    consoleWritten_ = true;
    if (std::fwrite(text.data(), 1, text.size(), console_) != text.size() || (flush && std::fflush(console_) != 0)) {
        consoleFailed();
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
    // What the console holds in its buffer goes out here.
    if (std::fflush(console_) != 0) {
        if (errno != EPIPE) {
            consoleError_.fail(errno);
        } else if (status == 0) {
            status = 128 + SIGPIPE;  // the reader has gone, as in consoleFailed
        }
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

bool Board::stopRequested() { return stopSignal() != 0; }

int Board::stopSignal() { return g_stopSignal.load(std::memory_order_relaxed); }

void Board::stopOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        std::signal(signal, onStopSignal);
    }
}

void Board::restartPacing()
{
    wallStartNs_ = clock_->nowNs() - haltedAt_.value_or(static_cast<std::int64_t>(sched_.now()));
    haltedAt_.reset();
}

void Board::setWallClock(WallClock &clock)
{
    clock_ = &clock;
    restartPacing();
}

}  // namespace sim
