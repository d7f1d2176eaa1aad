#include "runner/standard_board.h"

#include <algorithm>
#include <iostream>
#include <memory>

namespace runner {

namespace {

device::DeviceConfig deviceConfig(const RunOptions &options)
{
    return device::DeviceConfig{0, options.conversionDelay, sim::microseconds(20)};
}

sim::BoardSetup boardSetup(sim::Application application,
                           std::function<std::unique_ptr<sim::LinkDevice>(sim::Scheduler &, sim::SerialLink &)> device)
{
    sim::BoardSetup setup;
    setup.application = std::move(application);
    setup.linkBitTime = device::kBitTime;
    setup.device = std::move(device);
    return setup;
}

sim::BoardSetup setupWith(const RunOptions &options, sim::Application application,
                          const std::shared_ptr<RunPlanner> &planner)
{
    // The planner outlives the device: the board keeps its setup, and so
    // this function's copy of it, longer than the device.
    return boardSetup(std::move(application),
                      [config = deviceConfig(options), planner](sim::Scheduler &sched, sim::SerialLink &link) {
                          device::DeviceHooks hooks;
                          hooks.planner = [p = planner.get()](std::uint64_t request) { return (*p)(request); };
                          hooks.source = planner.get();
                          hooks.faults = planner->actsBeforeRequests() ? planner.get() : nullptr;
                          // The watchers the planner holds when the device calls.
                          auto to = [](const std::function<void(const device::AnswerRecord &)> &watcher) {
                              return [&watcher](const device::AnswerRecord &r) {
                                  if (watcher) {
                                      watcher(r);
                                  }
                              };
                          };
                          hooks.onRequest = to(planner->watch.requestTaken);
                          hooks.onAnswerDue = to(planner->watch.answerDue);
                          hooks.onAnswer = to(planner->watch.answerSent);
                          return device::makeLinkDevice(sched, link, config, std::move(hooks));
                      });
}

}  // namespace

sim::BoardSetup pl455Setup(const RunOptions &options, sim::Application application, device::Pl455Model::Planner planner,
                           device::SampleSource *source)
{
    return boardSetup(std::move(application), [config = deviceConfig(options), planner = std::move(planner),
                                               source](sim::Scheduler &sched, sim::SerialLink &link) {
        return device::makeLinkDevice(sched, link, config, device::DeviceHooks{planner, source, nullptr, {}, {}, {}});
    });
}

RunPlanner::RunPlanner(const RunOptions &options)
    : scenario_(options.scenario, options.samples),
      conversionDelay_(options.conversionDelay)
{
    if (options.randomFaults) {
        random_.emplace(*options.randomFaults);
    }
}

bool RunPlanner::actsBeforeRequests() const
{
    if (scenario_.scenario().hasPreRequestFaults()) {
        return true;
    }
    if (!random_) {
        return false;
    }
    const auto &kinds = random_->settings().kinds;
    return std::any_of(kinds.begin(), kinds.end(), [](device::FaultKind k) { return device::actsBeforeRequest(k); });
}

std::uint64_t RunPlanner::pass(std::uint64_t fallback) const
{
    return board_ != nullptr ? board_->passesPrinted() : fallback;
}

void RunPlanner::countIn(std::uint64_t now)
{
    if (now != counted_) {
        counted_ = now;
        frames_ = 0;
        wakes_ = 0;
    }
}

const device::AnswerFault *RunPlanner::beforeRequest(device::FaultKind kind, std::uint64_t &owner) const
{
    const std::uint64_t now = pass(0);
    const device::AnswerFault &own = scenario_.faultAt(now);
    if (own.kind == kind) {
        owner = now;
        return &own;
    }
    if (drawn_ && drawn_->pass == now && drawn_->fault.kind == kind) {
        owner = drawn_->owner;
        return &drawn_->fault;
    }
    return nullptr;
}

const device::AnswerFault *RunPlanner::actingOn(device::FaultKind kind, std::size_t n)
{
    std::uint64_t owner = 0;
    const device::AnswerFault *f = beforeRequest(kind, owner);
    if (f == nullptr || (kind == device::FaultKind::CommandCorrupt ? f->frame : f->wake) != n) {
        return nullptr;
    }
    if (watch.deviceFault) {
        watch.deviceFault(owner + 1, *f);
    }
    return f;
}

std::optional<device::FrameDamage> RunPlanner::frameStarts()
{
    countIn(pass(0));
    const device::AnswerFault *f = actingOn(device::FaultKind::CommandCorrupt, ++frames_);
    return f != nullptr ? std::optional(device::FrameDamage{f->position, f->mask}) : std::nullopt;
}

bool RunPlanner::wakeLost()
{
    countIn(pass(0));
    return actingOn(device::FaultKind::LostWake, ++wakes_) != nullptr;
}

device::Channels RunPlanner::convert(const device::Conversion &conversion)
{
    return scenario_.channelsAt(pass(conversion.number));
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

device::AnswerPlan RunPlanner::operator()(std::uint64_t request)
{
    const std::uint64_t current = pass(request);
    device::AnswerPlan plan;
    plan.fault = scenario_.faultAt(current);
    if (random_) {
        // Drawn for every pass, so that the faults of a seed do not depend
        // on the scenario.
        device::AnswerFault drawn = random_->nextFault(edges());
        if (plan.fault.kind == device::FaultKind::None) {
            plan.fault = std::move(drawn);
            if (device::actsBeforeRequest(plan.fault.kind)) {
                drawn_ = Drawn{current + 1, current, plan.fault};
            }
        }
    }
    if (board_ != nullptr) {
        sim::Nanos now = board_->scheduler().now();
        if (lastRequest_) {
            passPeriod_ = now - *lastRequest_;
        }
        lastRequest_ = now;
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
    planner_->watch.requestTaken = [this](const device::AnswerRecord &r) { watch_->requestTaken(r); };
    planner_->watch.answerDue = [this](const device::AnswerRecord &r) { watch_->answerDue(r); };
    planner_->watch.answerSent = [this](const device::AnswerRecord &) { watch_->answerSent(); };
    planner_->watch.deviceFault = [this](std::uint64_t pass, const device::AnswerFault &f) {
        watch_->deviceFault(pass, f);
    };
    subscriptions_.push_back(bus().subscribe<sim::RunEnding>([this](const sim::RunEnding &) { runEnding(); }));
}

StandardBoard::~StandardBoard()
{
    planner_->watch = DeviceWatch{};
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
