// SPDX-License-Identifier: Apache-2.0
// The part of the soak's checker that does not depend on how the board
// arms and ends its waits: the bytes the device put on the line, the
// console's lines pass by pass under a watchdog in virtual time, the count
// of compare events, and the frames taken with the value they call for.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/board.h"
#include "soak_common.h"
#include "test_support/response_wait.h"

namespace soak {

// A byte on the line from the device: when its stop bit ends, and whose it is.
struct LineByte {
    sim::Nanos time;
    std::uint8_t byte;
    bool noise;
    std::size_t position;  // in the answer
    std::uint64_t pass;    // the sampling request answered
    bool intact;           // the answer left the device undamaged
    Kind kind;             // the fault planned for it
};

using Frame = std::array<std::uint8_t, kAnswerLen>;
// What each byte of a complete reception was on the line.
using FrameBytes = std::array<const LineByte *, kAnswerLen>;

struct Tally {
    std::uint64_t waitsCompleted = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t checkMismatches = 0;
    std::uint64_t takenOwn = 0;         // the pass's own undamaged answer
    std::uint64_t takenLateOwn = 0;     // a late answer, within its own (longer) limit
    std::uint64_t takenEarlier = 0;     // an undamaged answer of an earlier pass
    std::uint64_t takenShorter = 0;     // a shorter frame whose check matched: the value repeats
    std::uint64_t checkCollisions = 0;  // a whole frame of pieces whose check matched by chance
    std::uint64_t edgeArrivals = 0;     // arrivals at (or, with a CPU that takes time, near) a wait's edges
    sim::Nanos longestLimit{};
};

class PassChecker : public WaitTiming {
public:
    PassChecker(sim::Board &board, std::uint64_t passes);

    // The device starts sending one answer (noise first, when planned).
    void answerStarts(const device::AnswerRecord &r);
    // The run ended with this status: it must have printed every pass.
    void finished(int status) const;

    sim::Nanos now() const override { return board_.scheduler().now(); }
    std::uint64_t printed() const { return printed_; }
    const Tally &tally() const { return tally_; }
    std::uint64_t compareEvents() const { return events_; }

    // Read by the thread that watches for progress in wall-clock time.
    std::atomic<std::uint64_t> passCounter{0};

protected:
    // Checks the pass that printedLine ends.
    virtual void judgePass(const std::string &printedLine) = 0;
    // The banner came: what the board reported before it belongs to no pass.
    virtual void afterBanner() {}

    // What the device put on the line at time, which must be byte.
    LineByte fromLine(sim::Nanos time, std::uint8_t byte);

    // The compare value of the next wait: one step further per compare event.
    std::uint32_t compare() const { return static_cast<std::uint32_t>(test_support::kCompareStep * (events_ + 1)); }
    void compareEvent() { events_++; }

    // Takes a complete reception of 39 bytes as the firmware must; returns
    // whether it was a frame of pieces whose check bytes matched by chance.
    bool takeFrame(const std::vector<std::uint8_t> &rx, const FrameBytes &bytes);
    // The pass line a frame calls for.
    static std::string packLine(const Frame &frame);
    void expectPrinted(const std::string &printedLine, const std::string &want) const;
    // Compare 1 must be where the count of compare events puts it;
    // eventsNamed is what the program's message calls them.
    void expectCompare(const char *eventsNamed) const;
    void expectFlagsClear(int rxReady, int timeout) const;

    sim::Board &board_;
    Tally tally_;
    Frame frame_{};  // the last whole frame taken: the printed value's

private:
    void line(const std::string &l);
    void armWatchdog(sim::Nanos from);

    std::uint64_t passes_;
    sim::Subscription console_;
    std::deque<LineByte> line_;
    std::uint64_t events_ = 0;
    std::uint64_t printed_ = 0;
    bool bannerSeen_ = false;
    sim::Scheduler::EventId watchdog_ = 0;
    bool watchdogSet_ = false;
};

}  // namespace soak
