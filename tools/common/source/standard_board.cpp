#include "runner/standard_board.h"

#include <iostream>
#include <memory>

namespace runner {

sim::BoardSetup pl455Setup(const RunOptions &options, sim::Application application, device::Pl455Model::Planner planner)
{
    sim::BoardSetup setup;
    setup.application = std::move(application);
    setup.linkBitTime = device::kBitTime;
    device::DeviceConfig config{0, options.conversionDelay, sim::microseconds(20)};
    setup.device = [config, planner = std::move(planner)](sim::Scheduler &sched, sim::SerialLink &link) {
        return std::make_unique<device::Pl455Model>(sched, link, config, planner);
    };
    return setup;
}

namespace {

sim::BoardSetup setupWith(const RunOptions &options, sim::Application application,
                          const std::shared_ptr<RunPlanner> &planner)
{
    return pl455Setup(options, std::move(application), [planner](std::uint64_t pass) { return (*planner)(pass); });
}

}  // namespace

RunPlanner::RunPlanner(const RunOptions &options)
    : scenario_(options.scenario, options.samples),
      conversionDelay_(options.conversionDelay)
{
    if (options.randomFaults) {
        random_.emplace(*options.randomFaults);
    }
}

device::WaitEdges RunPlanner::edges() const
{
    device::WaitEdges e;
    if (board_ == nullptr) {
        return e;
    }
    sim::Nanos now = board_->scheduler().now();
    e.answerDue = now + conversionDelay_;
    e.answerLength = kAwaitedAnswerLength * sim::kBitsPerByte * device::kBitTime;
    // The wait runs by now: its limit is the next compare event.
    const sim::RtiModel &rti = board_->rti();
    if (rti.running()) {
        e.limit = rti.nextMatch(kWaitCompare).value_or(0);
    }
    // The next pass's wait, if it comes as the last one did.
    if (passPeriod_ != 0) {
        e.nextWait = now + passPeriod_;
    }
    return e;
}

device::AnswerPlan RunPlanner::operator()(std::uint64_t pass)
{
    device::AnswerPlan plan = scenario_(pass);
    if (random_) {
        // Drawn for every pass, so that the faults of a seed do not depend
        // on the scenario.
        device::AnswerFault drawn = random_->nextFault(edges());
        if (plan.fault.kind == device::FaultKind::None) {
            plan.fault = std::move(drawn);
        }
    }
    if (board_ != nullptr) {
        sim::Nanos now = board_->scheduler().now();
        if (lastRequest_) {
            passPeriod_ = now - *lastRequest_;
        }
        lastRequest_ = now;
    }
    if (onPlanned) {
        onPlanned(pass, plan);
    }
    return plan;
}

sim::BoardSetup standardSetup(const RunOptions &options, sim::Application application)
{
    return setupWith(options, std::move(application), std::make_shared<RunPlanner>(options));
}

StandardBoard::StandardBoard(const RunOptions &options, std::FILE *console, sim::Application application)
    : StandardBoard(options, console, std::move(application), std::make_shared<RunPlanner>(options))
{
}

StandardBoard::StandardBoard(const RunOptions &options, std::FILE *console, sim::Application application,
                             std::shared_ptr<RunPlanner> planner)
    : sim::Board(options, setupWith(options, std::move(application), planner), console),
      planner_(std::move(planner)),
      program_(options.program)
{
    planner_->attach(this);
    // A fault is told first as the run ends, before what the recorders
    // write on standard error (the summary).
    faultLine_ = bus().subscribe<sim::RunEnding>([this](const sim::RunEnding &e) {
        if (e.reason == sim::EndReason::Fault && !e.message.empty()) {
            std::cerr << program_ << ": " << e.message << '\n';
        }
    });
    recorders_ = std::make_unique<Recorders>(*this, options);
    if (PassWatch *watch = recorders_->passWatch()) {
        planner_->onPlanned = [watch](std::uint64_t pass, const device::AnswerPlan &plan) {
            watch->requestTaken(pass, plan);
        };
        pl455().onAnswerDue = [watch](const device::AnswerRecord &r) { watch->answerDue(r); };
        pl455().onAnswer = [watch](const device::AnswerRecord &) { watch->answerSent(); };
    }
}

StandardBoard::~StandardBoard()
{
    planner_->onPlanned = nullptr;
    planner_->attach(nullptr);
    pl455().onAnswerDue = nullptr;
    pl455().onAnswer = nullptr;
}

int StandardBoard::reportEnd(const sim::RunOutcome &outcome) const
{
    for (const std::string &failed : outcome.failedOutputs) {
        std::cerr << program_ << ": " << failed << '\n';
    }
    if (outcome.status == 0 && !recorders_->passed()) {
        return 1;
    }
    return outcome.status;
}

}  // namespace runner
