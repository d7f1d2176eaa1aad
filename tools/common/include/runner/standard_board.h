// SPDX-License-Identifier: Apache-2.0
// The board both runners use: the PL455 model on the link, answering with
// the run options' samples and scenario (and random faults), and the
// battery monitor's description; with the recorders the options ask for
// (runner/recorder.h).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "device/scenario.h"
#include "runner/battery_monitor.h"
#include "runner/options.h"
#include "runner/recorder.h"
#include "runner/run_report.h"
#include "sim/board.h"

namespace runner {

// Whom the device tells what it does; each may be left empty.
struct DeviceWatch {
    std::function<void(const device::AnswerRecord &)> requestTaken;
    std::function<void(const device::AnswerRecord &)> answerDue;
    std::function<void(const device::AnswerRecord &)> answerSent;
    // A fault that acts before a request, as it acts: the pass it is of
    // (from 1) and the fault.
    std::function<void(std::uint64_t pass, const device::AnswerFault &)> deviceFault;
};

// The device's passes: the scenario's samples and faults, with a fault
// drawn at random for the passes the scenario gives none when the options
// ask for random faults. Once attached to a board, the scenario's entries
// go by the board's passes (entry k is pass k + 1), the frames and wake
// pulses of a pass are counted for the faults that act on them, and late
// answers are aimed at the edges of its waits (the time limit, the next
// pass's wait). A fault drawn at random that acts before a request acts in
// the pass after the one it was drawn for (random_faults.h).
class RunPlanner : public device::SampleSource, public device::DeviceFaults {
public:
    explicit RunPlanner(const RunOptions &options);
    // The plan of the device's request-th sampling request.
    device::AnswerPlan operator()(std::uint64_t request);
    device::Channels convert(const device::Conversion &conversion) override;
    // With a scenario's pack: its cells, and its state at the conversion
    // of a pass (from 1), when the device made one in it.
    std::size_t packCells() const { return pack_ ? pack_->cellCount() : 0; }
    const PackReading *packReading(std::uint64_t pass) const;
    std::optional<device::FrameDamage> frameStarts() override;
    bool wakeLost() override;
    // Whether a fault may act before a request: only then need the
    // device ask about its frames and wake pulses.
    bool actsBeforeRequests() const;
    void attach(sim::Board *board) { board_ = board; }
    DeviceWatch watch;

private:
    struct Drawn {
        std::uint64_t pass;   // where it acts, from 0
        std::uint64_t owner;  // the pass it was drawn for
        device::AnswerFault fault;
    };
    device::WaitEdges edges() const;
    std::uint64_t pass(std::uint64_t fallback) const;
    // The fault of kind that acts before the request of the present pass,
    // and the pass it is of; the scenario's before the one drawn.
    const device::AnswerFault *beforeRequest(device::FaultKind kind, std::uint64_t &owner) const;
    // That fault when it acts on the pass's n-th frame (damage) or wake
    // pulse (lost), told to the watch.
    const device::AnswerFault *actingOn(device::FaultKind kind, std::size_t n);
    void countIn(std::uint64_t pass);

    device::ScenarioPlanner scenario_;
    std::optional<device::Pack> pack_;
    sim::Nanos packInterval_{};
    std::optional<std::uint64_t> readingPass_;  // the pass (from 0) of reading_
    PackReading reading_;
    std::optional<device::RandomFaultEngine> random_;
    std::optional<Drawn> drawn_;
    sim::Nanos conversionDelay_;
    sim::Board *board_ = nullptr;
    std::optional<sim::Nanos> lastRequest_;
    sim::Nanos passPeriod_{};
    // The frames and wake pulses of the pass counted.
    std::uint64_t counted_ = 0;
    std::size_t frames_ = 0;
    std::size_t wakes_ = 0;
};

// The board's setup with the application and a PL455 model that answers
// as the planner plans, measuring what source gives (null: every channel 0).
sim::BoardSetup pl455Setup(const RunOptions &options, sim::Application application, device::Pl455Model::Planner planner,
                           device::SampleSource *source);

// The board's setup for these options: the application and a PL455 model
// whose planner follows the options.
sim::BoardSetup standardSetup(const RunOptions &options, sim::Application application);

class StandardBoard : public sim::Board {
public:
    // Opens the recorders the options ask for; throws std::runtime_error
    // when one cannot be opened.
    explicit StandardBoard(const RunOptions &options, std::FILE *console = stdout,
                           sim::Application application = batteryMonitor());
    ~StandardBoard() override;

    // The end of a finished run as the process tells it: each output that
    // failed is one line on standard error ("<program>: cannot write ...");
    // returns the exit status, the outcome's, or 1 when a recorder fails a
    // run that otherwise went well (--strict, a summary that could not be
    // written). (A fault was told as the run ended, before the summary.)
    int reportEnd(const sim::RunOutcome &outcome) const;

private:
    StandardBoard(const RunOptions &options, std::FILE *console, sim::Application application,
                  std::shared_ptr<RunPlanner> planner);

    std::shared_ptr<RunPlanner> planner_;
    std::string program_;
    sim::Subscription faultLine_;
    std::unique_ptr<Recorders> recorders_;
};

}  // namespace runner
