#include "sim/board.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace sim {

namespace {

std::atomic<bool> g_stopRequested{false};

std::int64_t wallNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pacing is checked this often in virtual time.
constexpr Nanos kPaceStep = milliseconds(1);

}  // namespace

Board::Board(const RunOptions &options, std::FILE *console)
    : options_(options),
      console_(console),
      frames_(options.framesPath ? std::make_unique<FrameLog>(*options.framesPath) : nullptr),
      vcd_(options.vcdPath ? std::make_unique<VcdWriter>(*options.vcdPath) : nullptr),
      link_(sched_, frames_.get(), vcd_.get()),
      uart_(sched_, link_),
      rti_(sched_),
      planner_(options.scenario, options.samples),
      device_(sched_, link_, device::DeviceConfig{0, options.conversionDelay, microseconds(20)},
              [this](std::uint64_t pass) { return planner_(pass); })
{
    portA_.onPinChange = [this](int bit, bool level) { pinChanged(bit, level); };
    // The device's fault output; a healthy device holds it low.
    portA_.driveExternal(kFaultPin, true, false);
    sched_.setTimeObserver([this](Nanos now) { timeMoved(now); });
    wallStartNs_ = wallNowNs();
}

Board::~Board()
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
        device_.wakeLine(level);
        if (frames_) {
            frames_->wakeEdge(sched_.now(), level);
        }
        if (vcd_) {
            vcd_->change(sched_.now(), VcdWriter::Var::Wake, level);
        }
    } else if (bit == kFaultPin && vcd_) {
        vcd_->change(sched_.now(), VcdWriter::Var::Fault, level);
    }
}

void Board::timeMoved(Nanos now)
{
    if (g_stopRequested.load(std::memory_order_relaxed)) {
        finish(130);
    }
    if (vcd_ && vcd_->pending() > 1024) {
        vcd_->flushUpTo(now);
    }
    if (!options_.fast && now >= pacedUpTo_ + kPaceStep) {
        pacedUpTo_ = now;
        std::int64_t due = wallStartNs_ + static_cast<std::int64_t>(now);
        // Sleep in slices so that an interruption is noticed soon.
        for (std::int64_t ahead = due - wallNowNs(); ahead > 0; ahead = due - wallNowNs()) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(ahead, 50'000'000)));
            if (g_stopRequested.load(std::memory_order_relaxed)) {
                finish(130);
            }
        }
    }
}

void Board::observeFlags(int rxReady, int timeout)
{
    if (vcd_) {
        if (rxReady != flagRx_) {
            vcd_->change(sched_.now(), VcdWriter::Var::UartRxRdy, rxReady != 0);
        }
        if (timeout != flagTimeout_) {
            vcd_->change(sched_.now(), VcdWriter::Var::RtiTimeout, timeout != 0);
        }
    }
    flagRx_ = rxReady;
    flagTimeout_ = timeout;
}

void Board::consoleWrite(const char *text, std::size_t length)
{
    for (std::size_t i = 0; i < length; i++) {
        line_ += text[i];
        if (text[i] != '\n') {
            continue;
        }
        std::fwrite(line_.data(), 1, line_.size(), console_);
        std::fflush(console_);
        bool pass = line_.rfind("Pack Voltage", 0) == 0;
        line_.clear();
        if (pass) {
            passes_++;
            if (options_.passes && passes_ >= *options_.passes) {
                finish(0);
            }
        }
    }
}

void Board::finish(int status)
{
    if (!line_.empty()) {
        std::fwrite(line_.data(), 1, line_.size(), console_);
        line_.clear();
    }
    std::fflush(console_);
    if (vcd_) {
        vcd_->close();
    }
    if (frames_) {
        frames_->close();
    }
    if (onFinish) {
        onFinish(status);
    }
    std::_Exit(status);
}

void Board::requestStop() { g_stopRequested.store(true); }

}  // namespace sim
