// SPDX-License-Identifier: Apache-2.0
#include "runner/standard_board.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>

namespace runner {

namespace {

// Sets up simulated boards and decides, pass by pass, which faults and samples their device
// delivers. A RunPlanner serves the device as planner, sample source and source of faults before
// requests, and it takes the pass number from the board attached to it. StandardBoard shares its
// planner with the device factory in the board setup, attaches itself, then links the recorders'
// watchers to the planner. Its destructor undoes both links, because the planner can outlive the
// recorders.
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
                          // The hooks hold the planner by raw pointer; the shared pointer captured
                          // by the factory is what keeps it alive.
                          hooks.planner = [p = planner.get()](std::uint64_t request) { return (*p)(request); };
                          hooks.source = planner.get();
                          // Null when neither the scenario nor the random kinds can act before a
                          // request. The answer depends on the options alone, so asking once is
                          // enough.
                          hooks.faults = planner->actsBeforeRequests() ? planner.get() : nullptr;
                          // The watchers the planner holds when the device calls.
                          auto to = [](const std::function<void(const device::AnswerRecord &)> &watcher) {
                              // Captures a reference to the planner's member, not a copy, so a
                              // watcher set or cleared after the device is made still takes
                              // effect. The test inside matters because calling an empty
                              // std::function throws.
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

// For callers with their own planner and samples: no faults before requests and no watchers. The
// source is held as a raw pointer and must outlive the device.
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
    if (options.scenario.pack) {
        pack_.emplace(options.scenario.pack->description);
        packInterval_ = options.scenario.pack->passInterval;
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

// Counts from 0: with three passes printed the current one is 3, and its line will be number 4.
// Without a board, the caller's own count stands in.
std::uint64_t RunPlanner::pass(std::uint64_t fallback) const
{
    return board_ != nullptr ? board_->passesPrinted() : fallback;
}

// The first frame or wake of a new pass clears both counters, so this must run before either is
// raised.
void RunPlanner::countIn(std::uint64_t now)
{
    if (now != counted_) {
        counted_ = now;
        frames_ = 0;
        wakes_ = 0;
    }
}

// The scenario's fault wins over a drawn one. The owner is set only when a fault is returned, and
// for a drawn fault it is the pass that drew it, one before the pass it acts in. The result can
// point into drawn_, which a later plan may overwrite.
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

// Here n counts from 1 within the pass, so a fault with frame 2 strikes only the second frame.
// Only CommandCorrupt goes by frame; other kinds go by wake.
const device::AnswerFault *RunPlanner::actingOn(device::FaultKind kind, std::size_t n)
{
    std::uint64_t owner = 0;
    const device::AnswerFault *f = beforeRequest(kind, owner);
    if (f == nullptr || (kind == device::FaultKind::CommandCorrupt ? f->frame : f->wake) != n) {
        return nullptr;
    }
    // Watchers are told the line number, which is the pass counted from 0 plus one.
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
    if (!pack_) {
        return scenario_.channelsAt(pass(conversion.number));
    }
    // The pack on the clock of passes (scenario.h): its cells on cells 1
    // on, its other inputs on inputs 1 on, the channels beyond them 0.
    const std::uint64_t now = pass(conversion.number);
    // (Held at the end of the clock: some 580 years.)
    constexpr sim::Nanos kLast = sim::kLatest;
    // Pass 3 at an interval of 10 ms samples the pack at 30 ms. Comparing by division first avoids
    // overflow in the product, and needs an interval other than zero.
    const sim::Nanos at = now > kLast / packInterval_ ? kLast : now * packInterval_;
    device::Channels c;
    pack_->sampleAt(at, std::span(c.cells).first(pack_->cellCount()), std::span(c.inputs).first(pack_->otherCount()));
    // Keeps the pack's state with its pass, so that packReading() can later match it to the
    // printed line.
    readingPass_ = now;
    reading_.current = pack_->current();
    reading_.cells = pack_->cellCount();
    for (std::size_t k = 0; k < reading_.cells; k++) {
        reading_.soc[k] = pack_->cell(k).soc;
    }
    return c;
}

const PackReading *RunPlanner::packReading(std::uint64_t passLine) const
{
    return readingPass_ && *readingPass_ + 1 == passLine ? &reading_ : nullptr;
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
        // A running timer with no match to come gives a limit of zero.
        e.limit = rti.nextMatch(kWaitCompare).value_or(sim::Nanos{});
    }
    // The next pass's wait, if it comes as the last one did.
    if (passPeriod_ != sim::Nanos{}) {
        e.nextWait = now + passPeriod_;
    }
    return e;
}

// Called once per request. The scenario's fault takes precedence, and a random one fills in only
// where the scenario has none.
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
                // This request has already arrived, so a fault that acts before requests is held
                // for the next pass: drawn in pass 7, it is stored for pass 8 with 7 as its owner.
                drawn_ = Drawn{current + 1, current, plan.fault};
            }
        }
    }
    if (board_ != nullptr) {
        sim::Nanos now = board_->scheduler().now();
        if (lastRequest_) {
            // Updated after the draw, so edges() above still used the gap before this one. With
            // requests at 100, 200 and 310 ms, the third draw uses 100 ms and then 110 ms is
            // stored.
            passPeriod_ = now - *lastRequest_;
        }
        lastRequest_ = now;
    }
    return plan;
}

// This planner is never attached to a board here, so it goes by the device's request and
// conversion numbers.
sim::BoardSetup standardSetup(const RunOptions &options, sim::Application application)
{
    return setupWith(options, std::move(application), std::make_shared<RunPlanner>(options));
}

// Delegates so that the board setup and planner_ receive the same planner.
StandardBoard::StandardBoard(const RunOptions &options, std::FILE *console, sim::Application application)
    : StandardBoard(options, console, std::move(application), std::make_shared<RunPlanner>(options))
{
}

// The base is initialised first and copies the shared pointer into its setup; only then is it
// moved into planner_.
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
    recorders_ = std::make_unique<Recorders>(*this, options, planner_.get());
    // Without a pass watch the planner's watchers stay empty and are skipped. The lambdas hold a
    // raw pointer, which the destructor drops.
    if (PassWatch *watch = recorders_->passWatch()) {
        planner_->watch.requestTaken = [watch](const device::AnswerRecord &r) { watch->requestTaken(r); };
        planner_->watch.answerDue = [watch](const device::AnswerRecord &r) { watch->answerDue(r); };
        planner_->watch.answerSent = [watch](const device::AnswerRecord &) { watch->answerSent(); };
        planner_->watch.deviceFault = [watch](std::uint64_t pass, const device::AnswerFault &f) {
            watch->deviceFault(pass, f);
        };
    }
}

// Runs before the members and the base are destroyed, so a device still alive in the base cannot
// reach the recorders or this board through the planner.
StandardBoard::~StandardBoard()
{
    planner_->watch = DeviceWatch{};
    planner_->attach(nullptr);
}

int StandardBoard::reportEnd(const sim::RunOutcome &outcome) const
{
    for (const std::string &failed : outcome.failedOutputs) {
        std::cerr << program_ << ": " << failed << '\n';
    }
    // A run that ended with status 0 still returns 1 when the recorders did not pass; a nonzero
    // status is kept. Failed outputs are only printed here.
    if (outcome.status == 0 && !recorders_->passed()) {
        return 1;
    }
    return outcome.status;
}

}  // namespace runner
