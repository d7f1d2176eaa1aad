// What each pass of the sampling loop came to, as the tools see it on the
// board: the sampling request the device took and its plan for the answer,
// how the response wait ended, and the value printed.
//
// Nothing here reads the firmware. A wait begins when the timer counter
// was last started from zero before the device took the request; it ends
// with the first of the two completion flags to rise: the time-limit flag
// (a compare event: a timeout) or the reception flag. On the latter the
// tools check the awaited bytes the receiver got themselves, the way the
// link's wire format defines a response: a length code that would run past
// the awaited bytes is a refused frame, check bytes that do not match are a
// mismatch, a frame that fills the wait is a whole answer taken, a shorter
// one whose check matches is a short frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/pl455_model.h"
#include "runner/battery_monitor.h"
#include "sim/board.h"

namespace runner {

enum class WaitOutcome { Taken, Timeout, Mismatch, Refused, Short };
std::string_view outcomeName(WaitOutcome outcome);

// The tools' own verdict on the bytes a reception of awaited bytes got.
WaitOutcome judgeReception(std::span<const std::uint8_t> received);

struct PassRecord {
    std::uint64_t pass = 0;                  // 1 for the first pass line
    std::optional<sim::Nanos> request;       // when the device took this pass's sampling request
    std::optional<device::AnswerPlan> plan;  // the samples and fault the device answered it with
    std::optional<WaitOutcome> outcome;      // unset when no wait was seen
    sim::Nanos limit = 0;                    // the wait's time limit
    sim::Nanos wait = 0;                     // from the wait's start to the flag that ended it
    std::string value;                       // the printed value, as printed
    bool fresh = false;                      // the value came from this pass's answer taken
};

// Describes a fault as the frame log shows it: "corrupt position=5 mask=0x01".
std::string describeFault(const device::AnswerFault &fault);

class PassWatch {
public:
    // Watches board's bus; onPass gets each pass at its pass line. With
    // notes, the pass numbers of the sampling requests, the faults and the
    // timeouts are published for the logs (LogNote). Without onPass only
    // the notes are made: no bytes are kept and no reception is judged.
    PassWatch(sim::Board &board, std::function<void(const PassRecord &)> onPass, bool notes);
    PassWatch(const PassWatch &) = delete;
    PassWatch &operator=(const PassWatch &) = delete;

    // The device took the sampling request numbered devicePass (from 0)
    // and will answer it with plan.
    void requestTaken(std::uint64_t devicePass, const device::AnswerPlan &plan);
    // Its answer is due now (before anything of it is sent).
    void answerDue(const device::AnswerRecord &record);

    // The time limit the next wait would have.
    sim::Nanos limitInForce() const;

private:
    struct Wait {
        sim::Nanos start = 0;
        sim::Nanos limit = 0;
        bool ended = false;
    };
    void flagChanged(const sim::FlagChanged &e);
    void byteReceived(std::uint8_t byte);
    void endWait(std::size_t flag, sim::Nanos when, std::span<const std::uint8_t> received);
    void passEnded(const sim::PassEnded &e);
    sim::Nanos tick() const;

    sim::Board &board_;
    std::function<void(const PassRecord &)> onPass_;
    bool notes_;
    std::vector<sim::Subscription> subscriptions_;
    std::array<int, 2> level_{};
    std::array<std::optional<sim::Nanos>, 2> lastRise_{};
    // The last bytes received, oldest first once full (a ring).
    std::array<std::uint8_t, kAwaitedAnswerLength> recent_{};
    std::size_t recentNext_ = 0;
    std::size_t recentCount_ = 0;
    std::array<std::uint8_t, kAwaitedAnswerLength> atReception_{};  // as the last reception flag rose
    std::size_t atReceptionCount_ = 0;
    std::optional<Wait> wait_;
    PassRecord current_;
    std::string lastLine_;
    // Device's request number -> pass number, for the answers not yet due
    // (a few at most: an answer is due within seconds of its request).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> passOfRequest_;
    std::string noteText_;  // kept for its room
};

}  // namespace runner
