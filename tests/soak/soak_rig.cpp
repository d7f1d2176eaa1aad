// SPDX-License-Identifier: Apache-2.0
#include "soak_rig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/pl455_model.h"
#include "runner/standard_board.h"

namespace soak {

namespace {

// Builds the simulated board for a soak and, once the run is over, turns the counters of checker
// and planner into text on stdout. The board is constructed first with a callback that reads
// plan_, which is empty until attach() fills it, so attach() must come before the board asks for a
// plan and before end(). end() gives the checker the outcome, then calls the summary function with
// the wall-clock time, and last tests stdout. The print functions only read the tallies and ignore
// printf's result, so write errors surface in end() when the summary calls them.
runner::RunOptions runOptions(std::uint64_t passes)
{
    // Options not set here start from their defaults, conversionDelay among them.
    runner::RunOptions options;
    options.fast = true;
    options.passes = passes;
    return options;
}

}  // namespace

// The planner comes later: it aims with the checker, which needs the board.
Rig::Rig(sim::Application application, std::FILE *console, std::uint64_t passes)
    : options_(runOptions(passes)),
      board_(options_,
             runner::pl455Setup(
                 options_, std::move(application), [this](std::uint64_t pass) { return plan_(pass); }, &samples_),
             console)
{
}

// Planner and checker are held by reference or pointer, not copied, so both must outlive the run.
// The checker must last even longer, because the detached thread reads it until the process ends.
void Rig::attach(FaultPlanner &planner, PassChecker &checker, std::chrono::steady_clock::time_point wallStart,
                 std::function<void(std::uint64_t)> summary)
{
    // Captured by reference so that the planner's counts, which the summary reads later, are those
    // of the object that made the plans.
    plan_ = [&planner](std::uint64_t pass) { return planner(pass); };
    samples_.planner = &planner;
    // The cast is unchecked: it relies on the constructor having set the board up with pl455Setup.
    auto &dev = static_cast<device::Pl455Model &>(board_.device());
    dev.onAnswer = [&checker](const device::AnswerRecord &r) { checker.answerStarts(r); };
    checker_ = &checker;
    wallStart_ = wallStart;
    summary_ = std::move(summary);
    std::thread([&checker] {
        // Starting from 0 means that a run with no pass counted in the first interval fails too. A
        // pass counted just after a sample hides a stall from the next one, so detection can take
        // almost two intervals.
        std::uint64_t last = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(kWallStallSeconds));
            // Relaxed order is enough, since only the counter's own value is compared and no other
            // data is read on the strength of it.
            std::uint64_t now = checker.passCounter.load(std::memory_order_relaxed);
            if (now == last) {
                fail("no pass line for %d s of wall-clock time after pass %llu: the loop is stuck", kWallStallSeconds,
                     ull(now));
            }
            last = now;
        }
    }).detach();
}

int Rig::end(const sim::RunOutcome &outcome)
{
    // Comes before the summary, whose first line says "no problem found" without testing anything
    // itself.
    checker_->finished(outcome.status);
    // Whole microseconds, so that a record and the summary agree.
    auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wallStart_);
    summary_(static_cast<std::uint64_t>(wall.count()));
    // The summary and the record are the run's result: a failed write
    // fails the run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "bms-%s: cannot write the summary: %s\n", kName, std::strerror(errno));
        return 1;
    }
    return 0;
}

std::FILE *quietConsole()
{
    std::FILE *console = std::fopen("/dev/null", "w");
    if (console == nullptr) {
        std::fprintf(stderr, "bms-%s: cannot open /dev/null\n", kName);
    }
    return console;
}

void printOutcome(const PassChecker &checker, const FaultPlanner &planner, std::optional<std::uint64_t> compareEvents)
{
    const Tally &s = checker.tally();
    const device::RandomFaultEngine &e = planner.engine();
    // A step other than 0 selects the sweep, which reports jitter as 0 whatever the engine's
    // settings hold.
    bool sweep = planner.sweepStep() != 0;
    std::printf("%s: %llu passes, seed %llu, jitter %llu ns, no problem found\n", kName, ull(checker.printed()),
                ull(e.settings().seed), ull(sweep ? 0 : e.settings().jitter.count()));
    if (sweep) {
        std::printf("faults: every answer late, its last byte at the limit -2 ... +4 us in steps of %llu ns\n",
                    ull(planner.sweepStep()));
    } else {
        // The soak draws the answer's faults alone.
        std::printf("faults injected:");
        // Stops at the first kind that is not an answer fault, so those kinds must come first in
        // the numbering. The bound is tested first to keep the index in range.
        for (std::size_t k = 0; k < device::kFaultKindCount && device::isAnswerFault(device::faultKind(k)); k++) {
            std::printf(" %s %llu", std::string(device::kFaultNames[k]).c_str(), ull(e.injected(device::faultKind(k))));
        }
        std::printf(" (length-code with fixed check %llu; late within 8 ms %llu, at the limit %llu, at the next wait "
                    "%llu, up to 5 s %llu)\n",
                    ull(planner.lengthCodeFixed), ull(e.lateAimed(device::LateBand::Early)),
                    ull(e.lateAimed(device::LateBand::AtLimit)), ull(e.lateAimed(device::LateBand::NextWait)),
                    ull(e.lateAimed(device::LateBand::Far)));
    }
    // Tests presence, not value: a count of 0 still prints ", 0 compare events", while no count
    // prints nothing.
    std::string events = compareEvents ? ", " + std::to_string(*compareEvents) + " compare events" : "";
    std::printf("waits: %llu complete, %llu timed out%s; frames taken: %llu own answers, %llu late answers within "
                "their limit, %llu answers of earlier passes; %llu shorter checked frames (value repeated); %llu "
                "check mismatches; %llu frames of pieces whose check matched by chance\n",
                ull(s.waitsCompleted), ull(s.timeouts), events.c_str(), ull(s.takenOwn), ull(s.takenLateOwn),
                ull(s.takenEarlier), ull(s.takenShorter), ull(s.checkMismatches), ull(s.checkCollisions));
}

void printTime(sim::Nanos virtualTime, std::uint64_t wallMicros)
{
    // Nanoseconds over 1e9 give seconds and over 86400e9 give days: 129600e9 ns prints as 129600.0
    // s and 1.5 days.
    std::printf("time: %.1f s virtual (%.1f days), %.1f s wall\n", static_cast<double>(virtualTime.count()) / 1e9,
                static_cast<double>(virtualTime.count()) / 86400e9, static_cast<double>(wallMicros) / 1e6);
}

void printRecord(const CommandLine &c, const PassChecker &checker, const FaultPlanner &planner,
                 const RecordValues &limitValues, std::uint64_t wallMicros)
{
    if (!c.shard) {
        return;
    }
    const Tally &s = checker.tally();
    const device::RandomFaultEngine &e = planner.engine();
    // A vector keeps the pairs in the order they are added, which is the order printed. Repeated
    // keys are not merged.
    RecordValues v = {{"passes", checker.printed()}, {"seed", e.settings().seed}};
    for (std::size_t k = 0; k < device::kFaultKindCount && device::isAnswerFault(device::faultKind(k)); k++) {
        v.emplace_back("injected." + std::string(device::kFaultNames[k]), e.injected(device::faultKind(k)));
    }
    v.insert(v.end(), {{"length-code-fixed", planner.lengthCodeFixed},
                       {"late.early", e.lateAimed(device::LateBand::Early)},
                       {"late.at-limit", e.lateAimed(device::LateBand::AtLimit)},
                       {"late.next-wait", e.lateAimed(device::LateBand::NextWait)},
                       {"late.far", e.lateAimed(device::LateBand::Far)},
                       {"complete", s.waitsCompleted},
                       {"timed-out", s.timeouts},
                       {"taken.own", s.takenOwn},
                       {"taken.late-own", s.takenLateOwn},
                       {"taken.earlier", s.takenEarlier},
                       {"shorter", s.takenShorter},
                       {"mismatches", s.checkMismatches},
                       {"collisions", s.checkCollisions},
                       {"longest-limit-ns", s.longestLimit.count()},
                       {"edge-arrivals", s.edgeArrivals}});
    // A limitValues key equal to one already in the list would appear twice in the record.
    v.insert(v.end(), limitValues.begin(), limitValues.end());
    v.insert(v.end(), {{"virtual-ns", checker.now().count()}, {"wall-us", wallMicros}});

    // The campaign's figures come from the command line, whereas "seed" among the pairs is the one
    // the engine ran with. Shard k = 2 of n = 4 prints as shard=2/4.
    std::printf("campaign: %s shard=%llu/%llu campaign-passes=%llu campaign-seed=%llu jitter=%llu", kName,
                ull(c.shard->k), ull(c.shard->n), ull(c.campaignPasses), ull(c.campaignSeed), ull(c.jitter));
    for (const auto &[key, value] : v) {
        std::printf(" %s=%llu", key.c_str(), ull(value));
    }
    std::printf("\n");
}

}  // namespace soak
