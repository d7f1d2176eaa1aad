// SPDX-License-Identifier: Apache-2.0
#include "sim/board.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace sim {

namespace {

// The console's buffer when it is written out in blocks.
constexpr std::size_t kConsoleBuffer = 64 * 1024;

// The status of a run whose standard output lost its reader: what a shell
// shows for a process that SIGPIPE ended, as it would have without the
// runner catching the signal.
constexpr int kReaderGoneStatus = 128 + SIGPIPE;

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
      flags_(setup_.application.flags.size(), 0)
{
    if (!setup_.device || setup_.linkBitTime == Nanos{}) {
        throw std::invalid_argument("the board needs a device on its link and the link's bit time");
    }
    if (!flushEachLine_) {
        // Before the first write to the console: the board writes it alone.
        std::setvbuf(console_, nullptr, _IOFBF, kConsoleBuffer);
    }
    rti_.attachBus(&bus_);
    device_ = setup_.device(sched_, link_);
    link_.attachPeer(device_.get());
    outputs_.push_back(&consoleError_);
    portA_.onPinChange = [this](int bit, bool level) { pinChanged(bit, level); };
    // The device's fault output drives the fault line, low while it sees
    // no fault. Its driver is the stronger: the line carries its level
    // even where the program drives the pin as an output.
    portA_.setExternalStronger(1U << kFaultPin);
    portA_.driveExternal(kFaultPin, true, false);
    device_->onFaultOutput = [this](bool level) { portA_.driveExternal(kFaultPin, true, level); };
    sched_.setTimeObserver(
        [this](Nanos now) {
            if (follower_) {
                follower_(now);
            }
        },
        kFollowStep);
}

Board::~Board()
{
    // A board that never finished (a test's) passes on what it holds.
    std::fflush(console_);
}

void Board::pinChanged(int bit, bool level)
{
    if (bit == kWakePin) {
        device_->wakeLine(level);
    }
    bus_.publish(PinEdge{sched_.now(), bit, level});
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
    while (length > 0 && !stopping()) {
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
        if (stopping()) {
            line_.clear();  // the line that failed to go out
            return;
        }
        bus_.publish(ConsoleLine{sched_.now(), line_});
        bool pass = !prefix.empty() && line_.rfind(prefix, 0) == 0;
        line_.clear();
        if (pass) {
            passes_++;
            bus_.publish(PassEnded{sched_.now(), passes_});
            checkOutputs();
            if (options_.passes && passes_ >= *options_.passes) {
                stop(EndReason::Passes, 0);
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
        // The reader has gone (the runner catches SIGPIPE): the end it
        // asked for, without a message.
        stop(EndReason::ReaderGone, kReaderGoneStatus);
        return;
    }
    consoleError_.fail(errno);
    stop(EndReason::OutputFailed, 1);
}

void Board::checkOutputs()
{
    for (const OutputError *output : outputs_) {
        if (output->failed()) {
            stop(EndReason::OutputFailed, 1);
            return;
        }
    }
}

void Board::stop(EndReason reason, int status, std::string message)
{
    if (stop_) {
        return;
    }
    stop_ = Stop{reason, status, std::move(message)};
    sched_.stop();
}

const RunOutcome &Board::finish()
{
    if (finished_) {
        return outcome_;
    }
    if (!stop_) {
        stop(EndReason::Stopped, 0);
    }
    RunOutcome &o = outcome_;
    o.reason = stop_->reason;
    o.status = stop_->status;
    o.message = stop_->message;
    o.passes = passes_;
    if (!line_.empty()) {
        std::fwrite(line_.data(), 1, line_.size(), console_);
        line_.clear();
    }
    // What the console holds in its buffer goes out here.
    if (std::fflush(console_) != 0) {
        if (errno != EPIPE) {
            consoleError_.fail(errno);
        } else if (o.status == 0) {
            o.reason = EndReason::ReaderGone;  // as in consoleFailed
            o.status = kReaderGoneStatus;
        }
    }
    bus_.publish(RunEnding{sched_.now(), o.status, o.reason, o.message});
    for (const OutputError *output : outputs_) {
        if (output->failed()) {
            o.failedOutputs.push_back(output->message());
        }
    }
    if (!o.failedOutputs.empty() && o.status == 0) {
        o.reason = EndReason::OutputFailed;
        o.status = 1;
    }
    finished_ = true;
    return outcome_;
}

}  // namespace sim
