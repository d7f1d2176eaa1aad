// SPDX-License-Identifier: Apache-2.0
// Soak run of the battery monitor: the firmware's main loop on the virtual
// microcontroller for many passes, against a device whose answers suffer
// random faults (corrupted and dropped bytes, answers cut short, noise
// before the answer, late answers, altered length codes with and without
// matching check bytes, no answer).
//
//   bms-soak [--passes N] [--seed S] [--jitter NS] [--limit-sweep STEP_NS] [--shard K/N]
//                                  (defaults: 1000000 passes, seed 1, no jitter)
//
// --limit-sweep replaces the random faults by late answers whose last byte
// arrives at the current limit plus an offset stepping by STEP_NS through
// -2 ... +4 us, pass after pass: at offset 0 the completion and the compare
// event come in one instant, which the wait sees as one (it takes the
// frame; the compare event still moves the limit on).
//
// --shard K/N runs part K of N of the campaign that --passes and --seed
// describe: its share of the passes with the seed K - 1 after --seed, and
// a record of its figures after the summary (docs/robustness.md, sharded
// campaigns; scripts/merge-campaign.py adds the shards up).
//
// The checker works from what the board's bus reports, not from the
// firmware: the bytes the device put on the line and when they arrived, the
// receptions the firmware armed, and which bytes the serial interrupt
// stored. From these it decides for every pass, by itself, whether the wait
// had to complete within its time limit (which grows by 10 ms with every
// timeout, the compare register being 32 bits wide and so wrapping), which
// frame it had to take, and so what the printed pack voltage must be. The
// run fails, with one line naming the problem, when
//  - a printed value differs from the one the last whole answer the
//    firmware had to take calls for (a shorter frame that passes its check
//    changes nothing; a whole frame of pieces whose check bytes match by
//    chance, which no receiver can tell from an answer, is counted and its
//    value required);
//  - a wait stores a byte outside its window, misses one inside it, ends at
//    another instant than it must, or leaves a completion flag set;
//  - the loop stops: no pass line within the longest time a pass may take,
//    the firmware's main returning, or no progress in wall-clock time.
// On success it prints a summary: passes, faults injected by kind, what the
// waits did, wall time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/virtual_mcu.h"
#include "runner/battery_monitor.h"
#include "runner/options.h"
#include "sim/board.h"
#include "soak_checker.h"
#include "soak_common.h"
#include "soak_rig.h"
#include "sys_main.h"
#include "test_support/link_watch.h"
#include "test_support/response_wait.h"

// The firmware's entry, renamed by the host build.
int firmware_main();

const char soak::kName[] = "soak";

namespace {

using soak::fail;
using soak::kAnswerLen;
using soak::LineByte;
using soak::ull;
constexpr std::uint64_t kCollisionsShown = 10;

// On the virtual microcontroller the serial driver's receptions are kit
// calls the bus reports, and the CPU takes no time: the checker knows each
// wait's window to the nanosecond.
class Checker : public soak::PassChecker {
public:
    Checker(sim::Board &board, host::VirtualMcu &mcu, std::uint64_t passes)
        : PassChecker(board, passes),
          mcu_(mcu),
          watch_(
              board.bus(), [this](const test_support::Arrival &a) { byteArrived(a); },
              [](const std::string &what) { fail("%s", what.c_str()); })
    {
    }

    // A byte reached the serial module; stored tells whether the interrupt
    // put it into an armed reception.
    void byteArrived(const test_support::Arrival &a)
    {
        sim::Nanos now = a.time;
        lineBytes_.push_back(fromLine(now, a.byte));
        // A byte stored with no wait armed went to a buffer nobody owns any
        // more: stop before the firmware runs on with what it overwrote.
        if (a.stored) {
            storedInPass_++;
            sim::Nanos deadline{};
            if (!currentDeadline(deadline) || now > deadline || storedInPass_ > kAnswerLen) {
                fail("pass %llu: byte stored at %llu ns with no wait armed for it", ull(printed()), ull(now.count()));
            }
        }
    }

    bool currentDeadline(sim::Nanos &deadline) const override
    {
        const test_support::Arm *arm = lastArm();
        if (arm == nullptr) {
            return false;
        }
        deadline = arm->time + limit();
        return true;
    }

    std::uint64_t compareWraps() const { return compareWraps_; }
    std::uint64_t racesAtLimit() const { return racesAtLimit_; }
    std::uint64_t bytesStored() const { return mcu_.bytesStored(); }
    std::uint64_t bytesDropped() const { return mcu_.bytesDropped(); }

private:
    sim::Nanos limit() const { return test_support::waitLimit(compare()); }

    // The receptions armed in this pass (withdrawals left out).
    std::vector<test_support::Arm> passArms() const
    {
        std::vector<test_support::Arm> arms;
        for (std::size_t i = 0; i < watch_.arms.size(); i++) {
            if (watch_.arms[i].length != 0) {
                arms.push_back(watch_.arms[i]);
            }
        }
        return arms;
    }
    const test_support::Arm *lastArm() const
    {
        for (std::size_t i = watch_.arms.size(); i > 0; i--) {
            if (watch_.arms[i - 1].length != 0) {
                return &watch_.arms[i - 1];
            }
        }
        return nullptr;
    }

    // Works out what this pass's wait had to do and checks what it did.
    void judgePass(const std::string &printedLine) override
    {
        sim::Nanos now = board_.scheduler().now();
        watch_.expectTaken();
        std::vector<test_support::Arm> arms = passArms();
        if (arms.size() != 1 || arms[0].length != kAnswerLen) {
            fail("pass %llu armed %zu receptions (the first for %u bytes), not one of %zu", ull(printed()), arms.size(),
                 arms.empty() ? 0U : arms[0].length, kAnswerLen);
        }
        sim::Nanos armTime = arms[0].time;
        tally_.longestLimit = std::max(tally_.longestLimit, limit());

        test_support::WaitVerdict v = test_support::judgeWait(
            watch_.arrivals, 0, watch_.arrivals.size(), armTime, kAnswerLen, compare(),
            [this](const std::string &what) { fail("pass %llu: %s", ull(printed()), what.c_str()); });
        tally_.edgeArrivals += v.edgeArrivals;
        // A complete wait returns after its delay of 0 ms, one pass of the
        // target's loop; a timeout at once.
        sim::Nanos end = v.end + (v.complete ? runner::targetDelays().delayms(0) : sim::Nanos{});
        if (now != end) {
            fail("pass %llu: the wait ended at %llu ns, it had to end at %llu ns (%s)", ull(printed()),
                 ull(now.count()), ull(end.count()), v.complete ? "all bytes in" : "time limit");
        }
        if (v.complete) {
            tally_.waitsCompleted++;
            if (v.end == armTime + limit()) {
                // The last byte came with the limit's compare event.
                racesAtLimit_++;
                compareEvent();
            }
            soak::FrameBytes bytes;
            for (std::size_t i = 0; i < kAnswerLen; i++) {
                bytes[i] = &lineBytes_[v.taken[i]];
            }
            // A frame of pieces must be taken like an answer (no receiver
            // can tell them apart); the first few are shown.
            if (takeFrame(v.rx, bytes) && tally_.checkCollisions <= kCollisionsShown) {
                std::fprintf(stderr, "soak: pass %llu: a frame that passes its check by chance: %s\n", ull(printed()),
                             describe(bytes).c_str());
            }
        } else {
            tally_.timeouts++;
            std::uint32_t before = compare();
            compareEvent();
            if (compare() < before) {
                compareWraps_++;
            }
        }
        expectCompare("timeouts");
        expectFlagsClear(UART_RX_RDY, RTI_TIMEOUT);
        expectPrinted(printedLine, packLine(frame_));
        watch_.arms.clear();
        watch_.arrivals.clear();
        lineBytes_.clear();
        storedInPass_ = 0;
    }

    // Where the bytes of a frame came from, run by run: "pass 7 bytes 0-37
    // (drop), pass 9 bytes 0-0 (late)" or "noise".
    static std::string describe(const soak::FrameBytes &bytes)
    {
        std::string out;
        for (std::size_t i = 0; i < bytes.size();) {
            const LineByte &b = *bytes[i];
            std::size_t j = i + 1;
            while (j < bytes.size() && bytes[j]->pass == b.pass && bytes[j]->noise == b.noise &&
                   bytes[j]->position == b.position + (j - i)) {
                j++;
            }
            out += (out.empty() ? "" : ", ") + std::string(b.noise ? "noise of " : "") + "pass " +
                   std::to_string(b.pass) + " bytes " + std::to_string(b.position) + "-" +
                   std::to_string(bytes[j - 1]->position) + " (" + std::string(device::faultName(b.kind)) +
                   (b.intact ? ", intact" : "") + ")";
            i = j;
        }
        return out;
    }

    host::VirtualMcu &mcu_;
    test_support::LinkWatch watch_;
    std::vector<LineByte> lineBytes_;  // what each of them was
    std::size_t storedInPass_ = 0;
    std::uint64_t compareWraps_ = 0;
    std::uint64_t racesAtLimit_ = 0;  // completions in the instant of the limit's compare event
};

void summary(const Checker &c, const soak::FaultPlanner &planner, const soak::CommandLine &commandLine,
             std::uint64_t wallMicros)
{
    const soak::Tally &s = c.tally();
    soak::printOutcome(c, planner, std::nullopt);
    std::printf("limit: longest %.3f s, compare wrapped %llu times; bytes stored %llu, dropped %llu; "
                "arrivals at the edge of a wait %llu; completions at the limit %llu\n",
                static_cast<double>(s.longestLimit.count()) / 1e9, ull(c.compareWraps()), ull(c.bytesStored()),
                ull(c.bytesDropped()), ull(s.edgeArrivals), ull(c.racesAtLimit()));
    soak::printTime(c.now(), wallMicros);
    soak::printRecord(commandLine, c, planner,
                      {{"compare-wraps", c.compareWraps()},
                       {"stored", c.bytesStored()},
                       {"dropped", c.bytesDropped()},
                       {"races-at-limit", c.racesAtLimit()}},
                      wallMicros);
}

}  // namespace

int main(int argc, char **argv)
{
    soak::CommandLine defaults;
    defaults.passes = 1000000;
    std::optional<soak::CommandLine> commandLine =
        soak::parseCommandLine(argc, argv, defaults, {.image = false, .limitSweep = true});
    if (!commandLine) {
        return 2;
    }

    auto wallStart = std::chrono::steady_clock::now();
    std::FILE *console = soak::quietConsole();
    if (console == nullptr) {
        return 2;
    }
    soak::Rig rig(runner::batteryMonitorOnHost(), console, commandLine->passes);
    host::VirtualMcu mcu(rig.board());
    Checker checker(rig.board(), mcu, commandLine->passes);
    soak::FaultPlanner planner(*commandLine, checker, rig.conversionDelay());
    rig.attach(planner, checker, wallStart, [&](std::uint64_t wall) { summary(checker, planner, *commandLine, wall); });
    const sim::RunOutcome outcome = mcu.run(firmware_main);
    if (outcome.reason == sim::EndReason::Fault) {
        fail("the run ended after %llu passes: %s", ull(checker.printed()), outcome.message.c_str());
    }
    // A detached thread watches the run's progress: the process ends here.
    std::_Exit(rig.end(outcome));
}
