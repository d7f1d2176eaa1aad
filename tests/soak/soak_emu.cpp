// SPDX-License-Identifier: Apache-2.0
// Soak run of the target image on the emulated board: the image's main
// loop for many passes against the PL455 model with the shared random-fault
// engine's faults and answer jitter (nanoseconds, so that the serial and
// timer interrupts land at ever other instructions).
//
//   bms-soak-emu IMAGE [--passes N] [--seed S] [--jitter NS] [--limit-sweep STEP_NS] [--shard K/N]
//                                  (defaults: 10000 passes, seed 1, 40000 ns)
//
// --shard K/N runs part K of N of a campaign, as bms-soak does (not with
// --limit-sweep, whose shards would all sweep the same).
//
// --limit-sweep replaces the random faults by late answers whose last byte
// arrives at the current limit plus an offset stepping by STEP_NS through
// -2 ... +4 us, pass after pass: the completion and the compare event race.
//
// The checker judges from what the board sees, as the host soak's does,
// but on the emulated board the serial driver's receptions are not kit
// calls: a wait is marked by counter block 0 starting (the image arms its
// reception a few instructions before), its completion by the image's
// store of 1 to UART_RX_RDY, compare events by its stores of 1 to
// RTI_TIMEOUT. The CPU takes time here, so the checker allows the
// interrupt's latency at the window's edges (kEdge) and the code between
// the wait's end and the pass line (kLineAfter). For every pass it decides:
//  - whether the wait had to complete (39 bytes arrived inside its window,
//    from the counter's start to the limit of its compare value: the
//    checker's own count of compare events) or time out, and which 39
//    bytes it took when it completed: the consecutive arrivals ending with
//    the one whose interrupt set the flag, none of them before the wait;
//  - that the pass line came that long after the completion or the limit;
//  - that both flags are clear at the pass line and compare 1 is where the
//    count of compare events puts it;
//  - the printed value: that of the last whole answer (length code 35,
//    check matching, all 39 bytes of one answer the device sent, or pieces
//    whose check matches by chance, counted), formatted as the firmware
//    does; a shorter checked frame, a mismatch or a timeout repeat it.
// Any problem ends the run with one line on stderr and status 1; so do a
// fault of the emulated board (an invalid access, no progress for 30
// virtual seconds) and no pass line for 60 s of wall-clock time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/machine.h"
#include "emu/run_to_end.h"
#include "runner/battery_monitor.h"
#include "sim/board.h"
#include "soak_checker.h"
#include "soak_common.h"
#include "soak_rig.h"
#include "test_support/response_wait.h"

const char soak::kName[] = "soak-emu";

namespace {

using sim::Nanos;
using soak::fail;
using soak::kAnswerLen;
using soak::LineByte;
using soak::ull;

// The interrupt's latency and the few instructions between arming the
// reception and starting the counter: an arrival this close to an edge of
// the window may go either way.
constexpr Nanos kEdge = sim::microseconds(3);
// From the wait's end to its pass line: the check, the sum of the samples
// and the formatted line, about 110 us on this core.
constexpr Nanos kLineAfter = sim::microseconds(400);

class Checker : public soak::PassChecker {
public:
    Checker(sim::Board &board, std::uint64_t passes) : PassChecker(board, passes)
    {
        const auto &flags = board.application().flags;
        for (std::size_t i = 0; i < flags.size(); i++) {
            if (flags[i].symbol == "UART_RX_RDY") {
                rxFlag_ = i;
            } else if (flags[i].symbol == "RTI_TIMEOUT") {
                timeoutFlag_ = i;
            }
        }
        subs_.push_back(board.bus().subscribe<sim::ByteReceived>(
            [this](const sim::ByteReceived &e) { bytes_.push_back(fromLine(e.time, e.byte)); }));
        subs_.push_back(board.bus().subscribe<sim::CounterStarted>(
            [this](const sim::CounterStarted &e) { starts_.push_back(e.time); }));
        subs_.push_back(board.bus().subscribe<sim::FlagChanged>([this](const sim::FlagChanged &e) { flag(e); }));
    }

    // Where the current wait's limit falls, once its counter has started.
    bool currentDeadline(Nanos &deadline) const override
    {
        if (starts_.empty()) {
            return false;
        }
        deadline = starts_.back() + test_support::waitLimit(compare());
        return true;
    }

    std::uint64_t racesAtLimit() const { return racesAtLimit_; }

private:
    void flag(const sim::FlagChanged &e)
    {
        if (e.flag == rxFlag_) {
            rxValue_ = e.value;
            if (e.value == 1) {
                rxSet_.push_back(e.time);
            }
        } else if (e.flag == timeoutFlag_) {
            timeoutValue_ = e.value;
            if (e.value == 1) {
                // A compare event: the limit of every later wait moves on.
                compareEvent();
                passEvents_++;
            }
        }
    }

    void afterBanner() override
    {
        bytes_.clear();
        starts_.clear();
        rxSet_.clear();
    }

    void judgePass(const std::string &printedLine) override
    {
        Nanos now = board_.scheduler().now();
        if (starts_.size() != 1) {
            fail("pass %llu started counter block 0 %zu times, not once", ull(printed()), starts_.size());
        }
        Nanos start = starts_[0];
        // The compare value this wait ran with: the events before its end
        // are counted by now, so take the count as it stood at the start.
        std::uint32_t cmp = static_cast<std::uint32_t>(test_support::kCompareStep * (eventsAtStart_ + 1));
        Nanos deadline = start + test_support::waitLimit(cmp);
        tally_.longestLimit = std::max(tally_.longestLimit, deadline - start);

        std::size_t sureInside = 0;
        for (const LineByte &b : bytes_) {
            bool nearEdge = (b.time + kEdge > start && b.time < start + kEdge) ||
                            (b.time + kEdge > deadline && b.time < deadline + kEdge);
            tally_.edgeArrivals += nearEdge ? 1 : 0;
            sureInside += b.time >= start + kEdge && b.time + kEdge <= deadline ? 1 : 0;
        }
        std::vector<Nanos> sets;
        for (Nanos t : rxSet_) {
            if (t + kEdge >= start) {
                sets.push_back(t);
            } else {
                fail("pass %llu: UART_RX_RDY set at %llu ns, before the wait started at %llu ns", ull(printed()),
                     ull(t.count()), ull(start.count()));
            }
        }
        if (sets.size() > 1) {
            fail("pass %llu: UART_RX_RDY set %zu times in one wait", ull(printed()), sets.size());
        }
        bool racing = false;
        const soak::Frame before = frame_;
        if (!sets.empty()) {
            Nanos set = sets[0];
            // The byte whose interrupt completed the reception: the last to
            // arrive before the flag was set.
            std::size_t last = bytes_.size();
            for (std::size_t i = 0; i < bytes_.size(); i++) {
                if (bytes_[i].time <= set) {
                    last = i;
                }
            }
            if (last == bytes_.size() || last + 1 < kAnswerLen) {
                fail("pass %llu: UART_RX_RDY set at %llu ns with fewer than %zu bytes received", ull(printed()),
                     ull(set.count()), kAnswerLen);
            }
            std::size_t first = last + 1 - kAnswerLen;
            if (bytes_[first].time + kEdge < start) {
                fail("pass %llu: the frame's first byte arrived at %llu ns, before the wait started at %llu ns",
                     ull(printed()), ull(bytes_[first].time.count()), ull(start.count()));
            }
            if (first > 0 && bytes_[first - 1].time >= start + kEdge) {
                fail("pass %llu: a byte inside the wait (at %llu ns) is not in the frame", ull(printed()),
                     ull(bytes_[first - 1].time.count()));
            }
            if (bytes_[last].time > deadline + kEdge) {
                fail("pass %llu: the frame completed at %llu ns, after the limit at %llu ns", ull(printed()),
                     ull(bytes_[last].time.count()), ull(deadline.count()));
            }
            if (set > bytes_[last].time + kEdge) {
                fail("pass %llu: UART_RX_RDY set %llu ns after the frame's last byte", ull(printed()),
                     ull((set - bytes_[last].time).count()));
            }
            // A compare event in the same wait: both interrupts came at the
            // limit, and the wait may have seen either first.
            racing = passEvents_ > 0;
            if (racing && set + kEdge < deadline) {
                fail("pass %llu: a compare event came in a wait that completed at %llu ns, before its limit at "
                     "%llu ns",
                     ull(printed()), ull(set.count()), ull(deadline.count()));
            }
            Nanos earliest = racing ? std::min(set, deadline) : set;
            Nanos latest = racing ? std::max(set, deadline) : set;
            if (now < earliest || now > latest + kLineAfter) {
                fail("pass %llu: the pass line came at %llu ns, the wait completed at %llu ns", ull(printed()),
                     ull(now.count()), ull(set.count()));
            }
            tally_.waitsCompleted += racing ? 0 : 1;
            racesAtLimit_ += racing ? 1 : 0;
            takeFrameFrom(first);
        } else {
            if (passEvents_ == 0) {
                fail("pass %llu: the wait from %llu ns ended at %llu ns with neither a completion nor a compare "
                     "event",
                     ull(printed()), ull(start.count()), ull(now.count()));
            }
            if (sureInside >= kAnswerLen) {
                fail("pass %llu: %zu bytes arrived inside the wait and it did not complete", ull(printed()),
                     sureInside);
            }
            if (now + kEdge < deadline || now > deadline + kLineAfter) {
                fail("pass %llu: the pass line came at %llu ns; the wait from %llu ns had to time out at %llu ns",
                     ull(printed()), ull(now.count()), ull(start.count()), ull(deadline.count()));
            }
            tally_.timeouts++;
        }
        expectFlagsClear(rxValue_, timeoutValue_);
        expectCompare("compare events");
        std::string want = packLine(frame_);
        if (racing) {
            // Either outcome is the firmware's to choose; what it printed
            // says which, and that frame is the last one taken from now on.
            std::string timedOut = packLine(before);
            if (printedLine == timedOut && printedLine != want) {
                frame_ = before;
                want = timedOut;
            }
        }
        expectPrinted(printedLine, want);
        bytes_.clear();
        starts_.clear();
        rxSet_.clear();
        eventsAtStart_ = compareEvents();
        passEvents_ = 0;
    }

    // The 39 arrivals from first on.
    void takeFrameFrom(std::size_t first)
    {
        std::vector<std::uint8_t> rx;
        soak::FrameBytes bytes;
        for (std::size_t i = 0; i < kAnswerLen; i++) {
            rx.push_back(bytes_[first + i].byte);
            bytes[i] = &bytes_[first + i];
        }
        takeFrame(rx, bytes);
    }

    std::vector<sim::Subscription> subs_;
    std::size_t rxFlag_ = 0;
    std::size_t timeoutFlag_ = 1;
    std::vector<LineByte> bytes_;  // arrived in this pass
    std::vector<Nanos> starts_;
    std::vector<Nanos> rxSet_;
    int rxValue_ = 0;
    int timeoutValue_ = 0;
    std::uint64_t eventsAtStart_ = 0;
    std::uint64_t passEvents_ = 0;    // compare events since the last pass line
    std::uint64_t racesAtLimit_ = 0;  // completion and compare event in one wait
};

void summary(const Checker &c, const soak::FaultPlanner &planner, const soak::CommandLine &commandLine,
             std::uint64_t wallMicros)
{
    const soak::Tally &s = c.tally();
    soak::printOutcome(c, planner, c.compareEvents());
    std::printf("limit: longest %.3f s; arrivals within %llu ns of a wait's edge %llu; completions racing a compare "
                "event %llu\n",
                static_cast<double>(s.longestLimit.count()) / 1e9, ull(kEdge.count()), ull(s.edgeArrivals),
                ull(c.racesAtLimit()));
    soak::printTime(c.now(), wallMicros);
    soak::printRecord(commandLine, c, planner,
                      {{"compare-events", c.compareEvents()}, {"edge-ns", kEdge.count()}, {"races", c.racesAtLimit()}},
                      wallMicros);
}

}  // namespace

int main(int argc, char **argv)
{
    soak::CommandLine defaults;
    defaults.passes = 10000;
    defaults.jitter = 40000;
    std::optional<soak::CommandLine> commandLine =
        soak::parseCommandLine(argc, argv, defaults, {.image = true, .limitSweep = true});
    if (!commandLine) {
        return 2;
    }

    try {
        auto wallStart = std::chrono::steady_clock::now();
        emu::ElfImage image = emu::ElfImage::load(commandLine->image);
        std::FILE *console = soak::quietConsole();
        if (console == nullptr) {
            return 2;
        }
        soak::Rig rig(runner::batteryMonitor(), console, commandLine->passes);
        Checker checker(rig.board(), commandLine->passes);
        soak::FaultPlanner planner(*commandLine, checker, rig.conversionDelay());
        rig.attach(planner, checker, wallStart,
                   [&](std::uint64_t wall) { summary(checker, planner, *commandLine, wall); });
        // The soak's own watchdog bounds every pass by its limit. The
        // board's no-progress limit (30 s without a line, unless a compare
        // is pending) would stop a run whose wait completed after the limit
        // had grown past 29 s: the line then comes more than 30 s after the
        // last, with the counter already stopped.
        emu::MachineConfig machineConfig;
        machineConfig.quietLimit = sim::seconds(100'000);
        emu::Machine machine(rig.board(), image, rig.board().application(), machineConfig);
        const sim::RunOutcome outcome = emu::runToEnd(machine, rig.board());
        if (outcome.reason == sim::EndReason::Fault) {
            fail("the emulated board stopped after %llu passes: %s", ull(checker.printed()), outcome.message.c_str());
        }
        // A detached thread watches the run's progress: the process ends
        // here.
        std::_Exit(rig.end(outcome));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bms-soak-emu: %s\n", e.what());
        return 2;
    }
}
