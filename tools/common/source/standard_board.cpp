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
      program_(options.program),
      summary_(options.summary),
      strict_(options.strict)
{
    planner_->attach(this);
    if (options.reportPath) {
        report_ = std::make_unique<RunReport>(*options.reportPath, !options.fast);
        // Like the board's own recorders: a failed write ends the run at
        // the end of its pass, and is one line at the finish.
        watchOutput(report_->error());
    }
    bool notes = options.framesPath.has_value();
    if (!notes && !report_ && !summary_ && !strict_) {
        return;  // nothing watches the passes
    }
    std::function<void(const PassRecord &)> onPass;
    if (report_ || summary_ || strict_) {
        onPass = [this](const PassRecord &r) {
            counts_.add(r);
            if (report_) {
                report_->write(r);
            }
        };
    }
    watch_ = std::make_unique<PassWatch>(*this, std::move(onPass), notes);
    planner_->onPlanned = [this](std::uint64_t pass, const device::AnswerPlan &plan) {
        watch_->requestTaken(pass, plan);
    };
    pl455().onAnswerDue = [this](const device::AnswerRecord &r) { watch_->answerDue(r); };
    pl455().onAnswer = [this](const device::AnswerRecord &) { watch_->answerSent(); };
    subscriptions_.push_back(bus().subscribe<sim::RunEnding>([this](const sim::RunEnding &) { runEnding(); }));
}

StandardBoard::~StandardBoard()
{
    planner_->onPlanned = nullptr;
    planner_->attach(nullptr);
}

void StandardBoard::runEnding()
{
    if (report_) {
        // A failed write or close is the board's to tell (watchOutput).
        report_->close();
    }
    if (summary_) {
        std::cerr << counts_.text(program_, watch_->limitInForce()) << std::flush;
        // Standard error was the summary's only way out: its failure is
        // told by the exit status alone.
        if (!std::cerr) {
            failRun(1);
        }
    }
    if (strict_ && counts_.notFresh() > 0) {
        std::cerr << program_ << ": strict: " << counts_.notFresh() << " of " << counts_.passes
                  << " passes took no fresh answer\n";
        failRun(1);
    }
}

}  // namespace runner
