// The board both runners use: the PL455 model on the link, answering with
// the run options' samples and scenario (and random faults), and the
// battery monitor's description; with the recorders the options ask for
// (runner/recorder.h).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "device/scenario.h"
#include "runner/battery_monitor.h"
#include "runner/options.h"
#include "runner/recorder.h"
#include "sim/board.h"

namespace runner {

// The device's answers pass by pass: the scenario's, with a fault drawn at
// random for the passes the scenario gives none when the options ask for
// random faults. Once attached to a board, late answers are aimed at the
// edges of its waits (the time limit, the next pass's wait).
class RunPlanner {
public:
    explicit RunPlanner(const RunOptions &options);
    device::AnswerPlan operator()(std::uint64_t pass);
    void attach(sim::Board *board) { board_ = board; }
    // Told of every plan, with the device's request number.
    std::function<void(std::uint64_t pass, const device::AnswerPlan &)> onPlanned;

private:
    device::WaitEdges edges() const;

    device::ScenarioPlanner scenario_;
    std::optional<device::RandomFaultEngine> random_;
    sim::Nanos conversionDelay_;
    sim::Board *board_ = nullptr;
    std::optional<sim::Nanos> lastRequest_;
    sim::Nanos passPeriod_ = 0;
};

// The board's setup with the application and a PL455 model that answers
// as the planner plans.
sim::BoardSetup pl455Setup(const RunOptions &options, sim::Application application,
                           device::Pl455Model::Planner planner);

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

    device::Pl455Model &pl455() { return static_cast<device::Pl455Model &>(device()); }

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
