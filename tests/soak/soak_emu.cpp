// Soak run of the target image on the emulated board: the image's main
// loop for many passes against the PL455 model with the shared random-fault
// engine's faults and answer jitter (nanoseconds, so that the serial and
// timer interrupts land at ever other instructions).
//
//   bms-soak-emu IMAGE [--passes N] [--seed S] [--jitter NS] [--limit-sweep STEP_NS]
//                                  (defaults: 10000 passes, seed 1, 40000 ns)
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
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "rt_format.h"
#include "runner/battery_monitor.h"
#include "runner/options.h"
#include "sim/board.h"
#include "test_reference.h"
#include "test_support/response_wait.h"

namespace {

using sim::Nanos;
using test_support::kCompareStep;
using Kind = device::FaultKind;

constexpr std::size_t kAnswerLen = 39;
constexpr Nanos kByteTime = device::kBitTime * sim::kBitsPerByte;
// The interrupt's latency and the few instructions between arming the
// reception and starting the counter: an arrival this close to an edge of
// the window may go either way.
constexpr Nanos kEdge = sim::microseconds(3);
// From the wait's end to its pass line: the check, the sum of the samples
// and the formatted line, about 110 us on this core.
constexpr Nanos kLineAfter = sim::microseconds(400);
constexpr Nanos kPassOverhead = sim::milliseconds(1100);
constexpr int kWallStallSeconds = 60;

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("soak-emu: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::fflush(stdout);
    std::_Exit(1);
}

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

struct LineByte {
    Nanos time;  // its stop bit ends
    std::uint8_t byte;
    bool noise;
    std::size_t position;
    std::uint64_t pass;
    bool intact;
    Kind kind;
};

struct Stats {
    std::uint64_t waitsCompleted = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t compareEvents = 0;
    std::uint64_t checkMismatches = 0;
    std::uint64_t takenOwn = 0;
    std::uint64_t takenLateOwn = 0;
    std::uint64_t takenEarlier = 0;
    std::uint64_t takenShorter = 0;
    std::uint64_t checkCollisions = 0;
    std::uint64_t edgeArrivals = 0;  // within kEdge of the window's edges
    std::uint64_t racesAtLimit = 0;  // completion and compare event in one wait
    Nanos longestLimit = 0;
};

class Checker {
public:
    Checker(sim::Board &board, std::uint64_t passes) : board_(board), passes_(passes)
    {
        const auto &flags = board.application().flags;
        for (std::size_t i = 0; i < flags.size(); i++) {
            if (flags[i].symbol == "UART_RX_RDY") {
                rxFlag_ = i;
            } else if (flags[i].symbol == "RTI_TIMEOUT") {
                timeoutFlag_ = i;
            }
        }
        subs_.push_back(board.bus().subscribe<sim::ByteReceived>([this](const sim::ByteReceived &e) { arrived(e); }));
        subs_.push_back(board.bus().subscribe<sim::CounterStarted>(
            [this](const sim::CounterStarted &e) { starts_.push_back(e.time); }));
        subs_.push_back(board.bus().subscribe<sim::FlagChanged>([this](const sim::FlagChanged &e) { flag(e); }));
        subs_.push_back(
            board.bus().subscribe<sim::ConsoleLine>([this](const sim::ConsoleLine &e) { line(std::string(e.text)); }));
        armWatchdog(0);
    }

    void answerStarts(const device::AnswerRecord &r)
    {
        Kind kind = r.plan.fault.kind;
        if (kind == Kind::Noise) {
            const auto &noise = r.plan.fault.bytes;
            Nanos first = r.start - kByteTime * noise.size();
            for (std::size_t i = 0; i < noise.size(); i++) {
                line_.push_back({first + kByteTime * (i + 1), noise[i], true, i, r.pass, false, kind});
            }
        }
        for (std::size_t i = 0; i < r.sent.size(); i++) {
            line_.push_back({r.start + kByteTime * (i + 1), r.sent[i], false, i, r.pass, r.intact, kind});
        }
    }

    // Where the current wait's limit falls, once its counter has started.
    bool currentDeadline(Nanos &deadline) const
    {
        if (starts_.empty()) {
            return false;
        }
        deadline = starts_.back() + test_support::waitLimit(compare());
        return true;
    }
    Nanos now() const { return board_.scheduler().now(); }

    void finished(int status)
    {
        if (status != 0 || printed_ != passes_) {
            fail("the run ended with status %d after %llu of %llu passes", status, ull(printed_), ull(passes_));
        }
    }

    std::uint64_t printed() const { return printed_; }
    const Stats &stats() const { return stats_; }
    std::atomic<std::uint64_t> passCounter{0};

private:
    std::uint32_t compare() const { return static_cast<std::uint32_t>(kCompareStep * (events_ + 1)); }

    void arrived(const sim::ByteReceived &e)
    {
        if (line_.empty() || line_.front().time != e.time || line_.front().byte != e.byte) {
            fail("a byte arrived at %llu ns that the device did not send then", ull(e.time));
        }
        bytes_.push_back(line_.front());
        line_.pop_front();
    }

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
                events_++;
                passEvents_++;
                stats_.compareEvents++;
            }
        }
    }

    void armWatchdog(Nanos from)
    {
        if (watchdogSet_) {
            board_.scheduler().cancel(watchdog_);
        }
        Nanos bound = kPassOverhead + test_support::waitLimit(compare());
        watchdog_ = board_.scheduler().at(from + bound, [this, bound] {
            fail("no pass line within %llu ms of virtual time after pass %llu: the loop stopped or hangs",
                 ull(bound / sim::kNsPerMs), ull(printed_));
        });
        watchdogSet_ = true;
    }

    void line(const std::string &l)
    {
        if (!bannerSeen_) {
            if (l != "Battery  Management System .\n") {
                fail("first line is '%s', not the banner", l.c_str());
            }
            bannerSeen_ = true;
            bytes_.clear();
            starts_.clear();
            rxSet_.clear();
            return;
        }
        if (l.rfind("Pack Voltage= ", 0) != 0) {
            fail("unexpected line after pass %llu: '%s'", ull(printed_), l.c_str());
        }
        judgePass(l);
        printed_++;
        passCounter.store(printed_, std::memory_order_relaxed);
        armWatchdog(board_.scheduler().now());
    }

    void judgePass(const std::string &printedLine)
    {
        Nanos now = board_.scheduler().now();
        if (starts_.size() != 1) {
            fail("pass %llu started counter block 0 %zu times, not once", ull(printed_), starts_.size());
        }
        Nanos start = starts_[0];
        // The compare value this wait ran with: the events before its end
        // are counted by now, so take the count as it stood at the start.
        std::uint32_t cmp = static_cast<std::uint32_t>(kCompareStep * (eventsAtStart_ + 1));
        Nanos deadline = start + test_support::waitLimit(cmp);
        stats_.longestLimit = std::max(stats_.longestLimit, deadline - start);

        std::size_t sureInside = 0;
        for (const LineByte &b : bytes_) {
            bool nearEdge = (b.time + kEdge > start && b.time < start + kEdge) ||
                            (b.time + kEdge > deadline && b.time < deadline + kEdge);
            stats_.edgeArrivals += nearEdge ? 1 : 0;
            sureInside += b.time >= start + kEdge && b.time + kEdge <= deadline ? 1 : 0;
        }
        std::vector<Nanos> sets;
        for (Nanos t : rxSet_) {
            if (t + kEdge >= start) {
                sets.push_back(t);
            } else {
                fail("pass %llu: UART_RX_RDY set at %llu ns, before the wait started at %llu ns", ull(printed_), ull(t),
                     ull(start));
            }
        }
        if (sets.size() > 1) {
            fail("pass %llu: UART_RX_RDY set %zu times in one wait", ull(printed_), sets.size());
        }
        bool racing = false;
        std::uint8_t before[kAnswerLen];
        std::memcpy(before, frame_, kAnswerLen);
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
                fail("pass %llu: UART_RX_RDY set at %llu ns with fewer than %zu bytes received", ull(printed_),
                     ull(set), kAnswerLen);
            }
            std::size_t first = last + 1 - kAnswerLen;
            if (bytes_[first].time + kEdge < start) {
                fail("pass %llu: the frame's first byte arrived at %llu ns, before the wait started at %llu ns",
                     ull(printed_), ull(bytes_[first].time), ull(start));
            }
            if (first > 0 && bytes_[first - 1].time >= start + kEdge) {
                fail("pass %llu: a byte inside the wait (at %llu ns) is not in the frame", ull(printed_),
                     ull(bytes_[first - 1].time));
            }
            if (bytes_[last].time > deadline + kEdge) {
                fail("pass %llu: the frame completed at %llu ns, after the limit at %llu ns", ull(printed_),
                     ull(bytes_[last].time), ull(deadline));
            }
            if (set > bytes_[last].time + kEdge) {
                fail("pass %llu: UART_RX_RDY set %llu ns after the frame's last byte", ull(printed_),
                     ull(set - bytes_[last].time));
            }
            // A compare event in the same wait: both interrupts came at the
            // limit, and the wait may have seen either first.
            racing = passEvents_ > 0;
            if (racing && set + kEdge < deadline) {
                fail("pass %llu: a compare event came in a wait that completed at %llu ns, before its limit at "
                     "%llu ns",
                     ull(printed_), ull(set), ull(deadline));
            }
            Nanos earliest = racing ? std::min(set, deadline) : set;
            Nanos latest = racing ? std::max(set, deadline) : set;
            if (now < earliest || now > latest + kLineAfter) {
                fail("pass %llu: the pass line came at %llu ns, the wait completed at %llu ns", ull(printed_), ull(now),
                     ull(set));
            }
            stats_.waitsCompleted += racing ? 0 : 1;
            stats_.racesAtLimit += racing ? 1 : 0;
            takeFrame(first);
        } else {
            if (passEvents_ == 0) {
                fail("pass %llu: the wait from %llu ns ended at %llu ns with neither a completion nor a compare "
                     "event",
                     ull(printed_), ull(start), ull(now));
            }
            if (sureInside >= kAnswerLen) {
                fail("pass %llu: %zu bytes arrived inside the wait and it did not complete", ull(printed_), sureInside);
            }
            if (now + kEdge < deadline || now > deadline + kLineAfter) {
                fail("pass %llu: the pass line came at %llu ns; the wait from %llu ns had to time out at %llu ns",
                     ull(printed_), ull(now), ull(start), ull(deadline));
            }
            stats_.timeouts++;
        }
        if (rxValue_ != 0 || timeoutValue_ != 0) {
            fail("pass %llu: the wait left UART_RX_RDY=%d RTI_TIMEOUT=%d", ull(printed_), rxValue_, timeoutValue_);
        }
        if (board_.rti().compare(1) != compare()) {
            fail("pass %llu: compare 1 is %u, %llu compare events call for %u", ull(printed_), board_.rti().compare(1),
                 ull(events_), compare());
        }
        char want[64];
        rt_snprintf(want, sizeof want, "Pack Voltage= %f\n", static_cast<double>(ref::packVolts(frame_)));
        if (racing) {
            // Either outcome is the firmware's to choose; what it printed
            // says which, and that frame is the last one taken from now on.
            char timedOut[64];
            rt_snprintf(timedOut, sizeof timedOut, "Pack Voltage= %f\n", static_cast<double>(ref::packVolts(before)));
            if (printedLine == timedOut && printedLine != want) {
                std::memcpy(frame_, before, kAnswerLen);
                std::memcpy(want, timedOut, sizeof want);
            }
        }
        if (printedLine != want) {
            std::string got = printedLine.substr(0, printedLine.size() - 1);
            want[std::strlen(want) - 1] = '\0';
            fail("pass %llu printed '%s', the frames taken call for '%s'", ull(printed_), got.c_str(), want);
        }
        bytes_.clear();
        starts_.clear();
        rxSet_.clear();
        eventsAtStart_ = events_;
        passEvents_ = 0;
    }

    void takeFrame(std::size_t first)
    {
        std::vector<std::uint8_t> rx;
        for (std::size_t i = 0; i < kAnswerLen; i++) {
            rx.push_back(bytes_[first + i].byte);
        }
        int result = test_support::frameResult(rx, kAnswerLen);
        if (result < 0) {
            stats_.checkMismatches++;
            return;
        }
        if (static_cast<std::size_t>(result) + 3 < kAnswerLen) {
            stats_.takenShorter++;
            return;
        }
        const LineByte &head = bytes_[first];
        bool whole = !head.noise && head.intact;
        for (std::size_t i = 0; whole && i < kAnswerLen; i++) {
            const LineByte &b = bytes_[first + i];
            whole = !b.noise && b.pass == head.pass && b.position == i;
        }
        std::memcpy(frame_, rx.data(), kAnswerLen);
        if (!whole) {
            stats_.checkCollisions++;
        } else if (head.pass == printed_) {
            (head.kind == Kind::Late ? stats_.takenLateOwn : stats_.takenOwn)++;
        } else {
            stats_.takenEarlier++;
        }
    }

    sim::Board &board_;
    std::uint64_t passes_;
    std::vector<sim::Subscription> subs_;
    std::size_t rxFlag_ = 0;
    std::size_t timeoutFlag_ = 1;
    std::deque<LineByte> line_;
    std::vector<LineByte> bytes_;  // arrived in this pass
    std::vector<Nanos> starts_;
    std::vector<Nanos> rxSet_;
    int rxValue_ = 0;
    int timeoutValue_ = 0;
    std::uint64_t events_ = 0;
    std::uint64_t eventsAtStart_ = 0;
    std::uint64_t passEvents_ = 0;  // compare events since the last pass line
    std::uint8_t frame_[kAnswerLen] = {};
    std::uint64_t printed_ = 0;
    bool bannerSeen_ = false;
    Stats stats_;
    sim::Scheduler::EventId watchdog_ = 0;
    bool watchdogSet_ = false;
};

// New samples every pass; the engine's fault and jitter.
class Planner {
public:
    Planner(const device::RandomFaultSettings &settings, const Checker &checker, Nanos conversion,
            std::uint64_t sweepStep)
        : sweepStep_(sweepStep),
          engine_(settings),
          samples_(settings.seed ^ 0x5eed5eed5eed5eedULL),
          checker_(checker),
          conversion_(conversion)
    {
    }

    device::AnswerPlan operator()(std::uint64_t)
    {
        device::AnswerPlan plan;
        for (auto &s : plan.samples) {
            s = static_cast<std::uint16_t>(samples_());
        }
        device::WaitEdges edges;
        edges.answerDue = checker_.now() + conversion_;
        edges.answerLength = kByteTime * kAnswerLen;
        Nanos deadline = 0;
        if (checker_.currentDeadline(deadline)) {
            edges.limit = deadline;
            edges.nextWait = deadline + kBetweenWaits;
        }
        plan.fault = engine_.nextFault(edges);
        plan.jitter = engine_.nextJitter();
        if (sweepStep_ != 0 && edges.limit != 0) {
            // Every answer late, its last byte at the limit plus an offset
            // that steps through -2 ... +4 us: the serial interrupt that
            // completes the reception lands at every instruction around
            // the compare interrupt's.
            auto offset = static_cast<std::int64_t>((sweep_++ * sweepStep_) % 6000) - 2000;
            auto delay = static_cast<std::int64_t>(edges.limit) + offset -
                         static_cast<std::int64_t>(edges.answerLength) - static_cast<std::int64_t>(edges.answerDue);
            plan.fault = device::AnswerFault{};
            plan.fault.kind = Kind::Late;
            plan.fault.delay = delay > 0 ? static_cast<Nanos>(delay) : 1;
            plan.jitter = 0;
        }
        lengthCodeFixed += plan.fault.kind == Kind::LengthCode && plan.fault.fixCheck ? 1 : 0;
        return plan;
    }

    const device::RandomFaultEngine &engine() const { return engine_; }
    std::uint64_t sweepStep() const { return sweepStep_; }
    std::uint64_t lengthCodeFixed = 0;

private:
    static inline const Nanos kBetweenWaits = [] {
        const runner::TargetDelays d = runner::targetDelays();
        return runner::batteryMonitor().cpu.passLine + d.delayms(1000) + d.delayus(10) + d.delayms(5) +
               kByteTime * (7 + 6 - 2);
    }();

    std::uint64_t sweepStep_;
    std::uint64_t sweep_ = 0;
    device::RandomFaultEngine engine_;
    std::mt19937_64 samples_;
    const Checker &checker_;
    Nanos conversion_;
};

void summary(const Checker &c, const Planner &p, std::uint64_t seed, Nanos virtualTime, double wall)
{
    const Stats &s = c.stats();
    const device::RandomFaultEngine &e = p.engine();
    std::printf("soak-emu: %llu passes, seed %llu, jitter %llu ns, no problem found\n", ull(c.printed()), ull(seed),
                ull(p.sweepStep() != 0 ? 0 : e.settings().jitter));
    if (p.sweepStep() != 0) {
        std::printf("faults: every answer late, its last byte at the limit -2 ... +4 us in steps of %llu ns\n",
                    ull(p.sweepStep()));
    } else {
        std::printf("faults injected:");
        for (std::size_t k = 0; k < device::kFaultKindCount; k++) {
            std::printf(" %s %llu", std::string(device::kFaultNames[k]).c_str(), ull(e.injected(device::faultKind(k))));
        }
    }
    if (p.sweepStep() == 0) {
        std::printf(" (length-code with fixed check %llu; late within 8 ms %llu, at the limit %llu, at the next wait "
                    "%llu, up to 5 s %llu)\n",
                    ull(p.lengthCodeFixed), ull(e.lateAimed(device::LateBand::Early)),
                    ull(e.lateAimed(device::LateBand::AtLimit)), ull(e.lateAimed(device::LateBand::NextWait)),
                    ull(e.lateAimed(device::LateBand::Far)));
    }
    std::printf("waits: %llu complete, %llu timed out, %llu compare events; frames taken: %llu own answers, %llu late "
                "answers within their limit, %llu answers of earlier passes; %llu shorter checked frames (value "
                "repeated); %llu check mismatches; %llu frames of pieces whose check matched by chance\n",
                ull(s.waitsCompleted), ull(s.timeouts), ull(s.compareEvents), ull(s.takenOwn), ull(s.takenLateOwn),
                ull(s.takenEarlier), ull(s.takenShorter), ull(s.checkMismatches), ull(s.checkCollisions));
    std::printf("limit: longest %.3f s; arrivals within %llu ns of a wait's edge %llu; completions racing a compare "
                "event %llu\n",
                static_cast<double>(s.longestLimit) / 1e9, ull(kEdge), ull(s.edgeArrivals), ull(s.racesAtLimit));
    std::printf("time: %.1f s virtual (%.1f days), %.1f s wall\n", static_cast<double>(virtualTime) / 1e9,
                static_cast<double>(virtualTime) / 86400e9, wall);
}

bool parseNumber(const char *text, std::uint64_t &value)
{
    std::string s = text;
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(s);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *usage = "usage: bms-soak-emu IMAGE [--passes N] [--seed S] [--jitter NS] [--limit-sweep STEP_NS]";
    std::string imagePath;
    std::uint64_t passes = 10000;
    std::uint64_t seed = 1;
    std::uint64_t jitter = 40000;
    std::uint64_t sweep = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::uint64_t *target = arg == "--passes"        ? &passes
                                : arg == "--seed"        ? &seed
                                : arg == "--jitter"      ? &jitter
                                : arg == "--limit-sweep" ? &sweep
                                                         : nullptr;
        if (target == nullptr) {
            if (arg.rfind("-", 0) == 0 || !imagePath.empty()) {
                std::fprintf(stderr, "bms-soak-emu: unknown argument '%s' (%s)\n", arg.c_str(), usage);
                return 2;
            }
            imagePath = arg;
            continue;
        }
        if (i + 1 >= argc || !parseNumber(argv[i + 1], *target) || (target == &passes && passes == 0)) {
            std::fprintf(stderr, "bms-soak-emu: %s needs a whole number%s\n", arg.c_str(),
                         target == &passes ? " from 1 up" : "");
            return 2;
        }
        i++;
    }
    if (imagePath.empty()) {
        std::fprintf(stderr, "bms-soak-emu: no image (%s)\n", usage);
        return 2;
    }

    try {
        auto wallStart = std::chrono::steady_clock::now();
        emu::ElfImage image = emu::ElfImage::load(imagePath);
        std::FILE *console = std::fopen("/dev/null", "w");
        if (console == nullptr) {
            std::fprintf(stderr, "bms-soak-emu: cannot open /dev/null\n");
            return 2;
        }
        runner::RunOptions options;
        options.fast = true;
        options.passes = passes;
        std::function<device::AnswerPlan(std::uint64_t)> plan;
        sim::BoardSetup setup;
        setup.application = runner::batteryMonitor();
        setup.linkBitTime = device::kBitTime;
        device::DeviceConfig config{0, options.conversionDelay, sim::microseconds(20)};
        setup.device = [&plan, config](sim::Scheduler &sched, sim::SerialLink &link) {
            return std::make_unique<device::Pl455Model>(sched, link, config,
                                                        [&plan](std::uint64_t pass) { return plan(pass); });
        };
        sim::Board board(options, std::move(setup), console);
        Checker checker(board, passes);
        device::RandomFaultSettings settings;
        settings.rate = 0.6;
        settings.seed = seed;
        settings.jitter = jitter;
        Planner planner(settings, checker, options.conversionDelay, sweep);
        plan = [&planner](std::uint64_t pass) { return planner(pass); };
        auto &dev = static_cast<device::Pl455Model &>(board.device());
        dev.onAnswer = [&checker](const device::AnswerRecord &r) { checker.answerStarts(r); };
        board.onFinish = [&](int status) {
            checker.finished(status);
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            summary(checker, planner, seed, board.scheduler().now(), wall);
            std::fflush(stdout);
            std::_Exit(0);
        };
        std::thread([&checker] {
            std::uint64_t last = 0;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(kWallStallSeconds));
                std::uint64_t now = checker.passCounter.load(std::memory_order_relaxed);
                if (now == last) {
                    fail("no pass line for %d s of wall-clock time after pass %llu: the loop is stuck",
                         kWallStallSeconds, ull(now));
                }
                last = now;
            }
        }).detach();
        // The soak's own watchdog bounds every pass by its limit. The
        // board's no-progress limit (30 s without a line, unless a compare
        // is pending) would stop a run whose wait completed after the limit
        // had grown past 29 s: the line then comes more than 30 s after the
        // last, with the counter already stopped.
        emu::MachineConfig machineConfig;
        machineConfig.quietLimit = 100'000 * sim::kNsPerSecond;
        emu::Machine machine(board, image, board.application(), machineConfig);
        emu::RunResult result = machine.run();
        fail("the emulated board stopped after %llu passes: %s", ull(checker.printed()), result.message.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bms-soak-emu: %s\n", e.what());
        return 2;
    }
}
