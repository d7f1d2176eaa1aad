// SPDX-License-Identifier: Apache-2.0
// What each pass of the sampling loop came to, as the tools see it on the
// board: the sampling request the device took and its plan for the answer,
// how the response wait ended, which answer the bytes it took belong to,
// and the value printed.
//
// Nothing here reads the firmware. A wait begins when the timer counter
// was last started from zero before the device took the request. It ends
// by one of its two exits, and which one the program took is what it does
// first afterwards, as the board sees it: clearing the reception flag is
// the completion's exit; withdrawing its reception (arming 0 bytes) or
// clearing the time-limit flag is the timeout's. Until the program has
// done one of these, and for a program that does none of them, the first
// of the two flags to rise since the wait began stands for the exit: the
// time-limit flag (a compare event, or one left set from before) for a
// timeout, the reception flag for a completion. Either way the wait lasted
// to the rise of the flag of its exit.
//
// On a completion the tools check the awaited bytes the receiver got
// themselves, the way the link's wire format defines a response: a length
// code that would run past the awaited bytes is a refused frame, check
// bytes that do not match are a mismatch, a frame that fills the wait is a
// whole answer taken, a shorter one whose check matches is a short frame.
// Every byte the receiver got is traced to the device's answer it was part
// of (its noise included): the bytes taken answered the request of the
// pass their first byte came from, and a whole answer all of whose bytes
// came from the pass's own request is a fresh one.
#pragma once

#include <array>
#include <deque>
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
    std::uint64_t pass = 0;                        // 1 for the first pass line
    std::optional<sim::Nanos> request;             // when the device took this pass's sampling request
    std::optional<device::AnswerPlan> plan;        // the fault the device answered it with
    std::optional<device::AnswerSamples> samples;  // the samples its answer carried (before any fault)
    // A fault of this pass that acted before its request (when the device
    // took none, the plan above is missing).
    std::optional<device::FaultKind> beforeRequest;
    std::optional<WaitOutcome> outcome;  // unset when no wait was seen
    sim::Nanos limit{};                  // the wait's time limit
    sim::Nanos wait{};                   // from the wait's start to the flag of its exit
    std::string value;                   // the printed value, as printed
    // The pass whose sampling request the bytes taken answered; unset when
    // the wait took none (a timeout) or they were no answer of the device.
    std::optional<std::uint64_t> answerPass;
    bool fresh = false;      // the value printed is this pass's own answer, taken whole by its wait
    bool faultLine = false;  // the level on the fault line at the pass line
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

    // The device took a sampling request (record.pass, its number from 0)
    // and will answer it with its plan and samples.
    void requestTaken(const device::AnswerRecord &record);
    // Its answer is due now (before anything of it is sent): what the
    // device transmits from now on is that answer ...
    void answerDue(const device::AnswerRecord &record);
    // ... up to this, once it has gone onto the line (or was not sent).
    void answerSent();
    // A fault of pass (from 1) that acts before a request acts now.
    void deviceFault(std::uint64_t pass, const device::AnswerFault &fault);

    // The time limit the next wait would have.
    sim::Nanos limitInForce() const;

private:
    enum class Exit { Completion, Timeout };
    struct Wait {
        std::uint64_t pass = 0;  // the pass it runs in
        sim::Nanos start{};
        sim::Nanos limit{};
        bool bound = false;  // the wait of the pass whose request the device took
        // The flags that rose since it began (a time-limit flag left set
        // counts as rising at its start), the first of them.
        std::optional<sim::Nanos> receptionRise;
        std::optional<sim::Nanos> limitRise;
        std::optional<std::size_t> firstRise;
        bool placeHeld = false;  // for the TIMEOUT note, while the exit is open
        // Once the exit is known: how it ended, when, the bytes' answer.
        std::optional<Exit> exit;
        std::optional<WaitOutcome> outcome;
        sim::Nanos end{};
        std::optional<std::uint64_t> answerPass;
        bool oneAnswer = false;  // every byte taken came from the answer of answerPass
    };
    void counterStarted(sim::Nanos time);
    void flagChanged(const sim::FlagChanged &e);
    void receptionArmed(const sim::ReceptionArmed &e);
    void transmission(std::size_t length);
    void byteReceived(std::uint8_t byte);
    Wait newWait(sim::Nanos start);
    void decide(Exit exit);
    void passEnded(const sim::PassEnded &e);
    sim::Nanos tick() const;

    sim::Board &board_;
    std::function<void(const PassRecord &)> onPass_;
    bool notes_;
    std::vector<sim::Subscription> subscriptions_;
    std::array<int, 2> level_{};
    // The bytes received, in order, by the pass whose answer they were part
    // of (0: none): per transmission of the device, its length.
    struct Incoming {
        std::uint64_t pass;
        std::size_t left;
    };
    std::deque<Incoming> incoming_;
    std::uint64_t answering_ = 0;  // the pass whose answer the device sends now
    // The last bytes received with their passes, oldest first once full (a
    // ring), and as they stood when the reception flag last rose.
    struct Received {
        std::uint8_t byte;
        std::uint64_t pass;
    };
    std::array<Received, kAwaitedAnswerLength> recent_{};
    std::size_t recentNext_ = 0;
    std::size_t recentCount_ = 0;
    std::array<Received, kAwaitedAnswerLength> atReception_{};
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
