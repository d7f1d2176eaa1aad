// Soak run of the battery monitor: the firmware's main loop on the virtual
// microcontroller for many passes, against a device whose answers suffer
// random faults (corrupted and dropped bytes, answers cut short, noise
// before the answer, late answers, altered length codes with and without
// matching check bytes, no answer).
//
//   bms-soak [--passes N] [--seed S] [--jitter NS]
//                                  (defaults: 1000000 passes, seed 1, no jitter)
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
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/fault.h"
#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "host/virtual_mcu.h"
#include "rt_format.h"
#include "runner/battery_monitor.h"
#include "runner/options.h"
#include "sim/board.h"
#include "sys_main.h"
#include "test_reference.h"
#include "test_support/link_watch.h"
#include "test_support/response_wait.h"

// The firmware's entry, renamed by the host build.
int firmware_main();

namespace {

constexpr std::size_t kAnswerLen = 39;
using test_support::kCompareStep;
constexpr sim::Nanos kByteTime = device::kBitTime * sim::kBitsPerByte;
// A pass is the one-second delay, the wake pulse and its settling time, two
// requests and the wait; everything but the wait fits well within this.
constexpr sim::Nanos kPassOverhead = sim::milliseconds(1100);
constexpr int kWallStallSeconds = 60;
constexpr std::uint64_t kCollisionsShown = 10;

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("soak: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::fflush(stdout);
    std::_Exit(1);
}

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

using Kind = device::FaultKind;

// Where the firmware's current wait ends, as the checker has worked it out:
// lets late answers be aimed at the edges that matter however far the time
// limit has grown.
struct WaitTiming {
    virtual ~WaitTiming() = default;
    virtual bool currentDeadline(sim::Nanos &deadline) const = 0;
    virtual sim::Nanos now() const = 0;
};

// Random answers: new samples every pass, and the shared random-fault
// engine's fault (60 % of the answers) and jitter, its late answers aimed
// at the edges of the waits as the checker has worked them out.
class FaultPlanner {
public:
    FaultPlanner(const device::RandomFaultSettings &settings, const WaitTiming &timing, sim::Nanos conversion)
        : engine_(settings),
          samples_(settings.seed ^ 0x5eed5eed5eed5eedULL),
          timing_(timing),
          conversion_(conversion)
    {
    }

    device::AnswerPlan operator()(std::uint64_t)
    {
        device::AnswerPlan plan;
        for (auto &s : plan.samples) {
            s = static_cast<std::uint16_t>(samples_());
        }
        // The answer would start conversion_ from now and take 39 byte
        // times; the next wait is armed the pass line, the one-second
        // delay, the wake pulse and its 5 ms and two requests after this
        // one ends.
        device::WaitEdges edges;
        edges.answerDue = timing_.now() + conversion_;
        edges.answerLength = kByteTime * kAnswerLen;
        sim::Nanos deadline = 0;
        if (timing_.currentDeadline(deadline)) {
            edges.limit = deadline;
            edges.nextWait = deadline + kBetweenWaits;
        }
        plan.fault = engine_.nextFault(edges);
        plan.jitter = engine_.nextJitter();
        if (plan.fault.kind == Kind::LengthCode && plan.fault.fixCheck) {
            lengthCodeFixed++;
        }
        return plan;
    }

    const device::RandomFaultEngine &engine() const { return engine_; }
    std::uint64_t lengthCodeFixed = 0;

private:
    static inline const sim::Nanos kBetweenWaits = [] {
        const runner::TargetDelays d = runner::targetDelays();
        return runner::batteryMonitor().cpu.passLine + d.delayms(1000) + d.delayus(10) + d.delayms(5) +
               kByteTime * (7 + 6 - 2);
    }();

    device::RandomFaultEngine engine_;
    std::mt19937_64 samples_;
    const WaitTiming &timing_;
    sim::Nanos conversion_;
};

// A byte on the line from the device: when its stop bit ends, and whose it is.
struct LineByte {
    sim::Nanos time;
    std::uint8_t byte;
    bool noise;
    std::size_t position;  // in the answer
    std::uint64_t pass;    // the sampling request answered
    bool intact;           // the answer left the device undamaged
    Kind kind;             // the fault planned for it
};

struct Stats {
    std::uint64_t waitsCompleted = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t checkMismatches = 0;
    std::uint64_t takenOwn = 0;         // the pass's own undamaged answer
    std::uint64_t takenLateOwn = 0;     // a late answer, within its own (longer) limit
    std::uint64_t takenEarlier = 0;     // an undamaged answer of an earlier pass
    std::uint64_t takenShorter = 0;     // a shorter frame whose check matched: the value repeats
    std::uint64_t checkCollisions = 0;  // a whole frame of pieces whose check matched by chance
    std::uint64_t edgeArrivals = 0;     // arrivals at the very instant of arming or limit
    std::uint64_t compareWraps = 0;
    sim::Nanos longestLimit = 0;
};

class Checker : public WaitTiming {
public:
    Checker(sim::Board &board, host::VirtualMcu &mcu, std::uint64_t passes)
        : board_(board),
          mcu_(mcu),
          passes_(passes),
          watch_(
              board.bus(), [this](const test_support::Arrival &a) { byteArrived(a); },
              [](const std::string &what) { fail("%s", what.c_str()); }),
          console_(
              board.bus().subscribe<sim::ConsoleLine>([this](const sim::ConsoleLine &e) { line(std::string(e.text)); }))
    {
        armWatchdog(0);
    }

    // The device starts sending one answer (noise first, when planned).
    void answerStarts(const device::AnswerRecord &r)
    {
        Kind kind = r.plan.fault.kind;
        if (kind == Kind::Noise) {
            const auto &noise = r.plan.fault.bytes;
            sim::Nanos first = r.start - kByteTime * noise.size();
            for (std::size_t i = 0; i < noise.size(); i++) {
                line_.push_back({first + kByteTime * (i + 1), noise[i], true, i, r.pass, false, kind});
            }
        }
        for (std::size_t i = 0; i < r.sent.size(); i++) {
            line_.push_back({r.start + kByteTime * (i + 1), r.sent[i], false, i, r.pass, r.intact, kind});
        }
    }

    // A byte reached the serial module; stored tells whether the interrupt
    // put it into an armed reception.
    void byteArrived(const test_support::Arrival &a)
    {
        sim::Nanos now = a.time;
        if (line_.empty() || line_.front().time != now || line_.front().byte != a.byte) {
            fail("a byte arrived at %llu ns that the device did not send then", ull(now));
        }
        arrivals_.push_back(a);
        lineBytes_.push_back(line_.front());
        line_.pop_front();
        // A byte stored with no wait armed went to a buffer nobody owns any
        // more: stop before the firmware runs on with what it overwrote.
        if (a.stored) {
            storedInPass_++;
            sim::Nanos deadline = 0;
            if (!currentDeadline(deadline) || now > deadline || storedInPass_ > kAnswerLen) {
                fail("pass %llu: byte stored at %llu ns with no wait armed for it", ull(printed_), ull(now));
            }
        }
    }

    void finished(int status)
    {
        if (status != 0 || printed_ != passes_) {
            fail("the run ended with status %d after %llu of %llu passes", status, ull(printed_), ull(passes_));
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
    sim::Nanos now() const override { return board_.scheduler().now(); }

    std::uint64_t printed() const { return printed_; }
    const Stats &stats() const { return stats_; }
    sim::Nanos virtualTime() const { return board_.scheduler().now(); }
    std::uint64_t bytesStored() const { return mcu_.bytesStored(); }
    std::uint64_t bytesDropped() const { return mcu_.bytesDropped(); }

private:
    std::uint32_t compare() const { return static_cast<std::uint32_t>(kCompareStep * (events_ + 1)); }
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

    void armWatchdog(sim::Nanos from)
    {
        if (watchdogSet_) {
            board_.scheduler().cancel(watchdog_);
        }
        sim::Nanos bound = kPassOverhead + limit();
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

    // Works out what this pass's wait had to do and checks what it did.
    void judgePass(const std::string &printedLine)
    {
        sim::Nanos now = board_.scheduler().now();
        watch_.expectTaken();
        std::vector<test_support::Arm> arms = passArms();
        if (arms.size() != 1 || arms[0].length != kAnswerLen) {
            fail("pass %llu armed %zu receptions (the first for %u bytes), not one of %zu", ull(printed_), arms.size(),
                 arms.empty() ? 0U : arms[0].length, kAnswerLen);
        }
        sim::Nanos armTime = arms[0].time;
        stats_.longestLimit = std::max(stats_.longestLimit, limit());

        test_support::WaitVerdict v = test_support::judgeWait(
            arrivals_, 0, arrivals_.size(), armTime, kAnswerLen, compare(),
            [this](const std::string &what) { fail("pass %llu: %s", ull(printed_), what.c_str()); });
        stats_.edgeArrivals += v.edgeArrivals;
        // A complete wait returns after its delay of 0 ms, one pass of the
        // target's loop; a timeout at once.
        sim::Nanos end = v.end + (v.complete ? runner::targetDelays().delayms(0) : 0);
        if (now != end) {
            fail("pass %llu: the wait ended at %llu ns, it had to end at %llu ns (%s)", ull(printed_), ull(now),
                 ull(end), v.complete ? "all bytes in" : "time limit");
        }
        if (v.complete) {
            stats_.waitsCompleted++;
            takeFrame(v);
        } else {
            stats_.timeouts++;
            std::uint32_t before = compare();
            events_++;
            if (compare() < before) {
                stats_.compareWraps++;
            }
        }
        if (board_.rti().compare(1) != compare()) {
            fail("pass %llu: compare 1 is %u, %llu timeouts call for %u", ull(printed_), board_.rti().compare(1),
                 ull(events_), compare());
        }
        if (UART_RX_RDY != 0 || RTI_TIMEOUT != 0) {
            fail("pass %llu: the wait left UART_RX_RDY=%d RTI_TIMEOUT=%d", ull(printed_), UART_RX_RDY, RTI_TIMEOUT);
        }

        char want[64];
        rt_snprintf(want, sizeof want, "Pack Voltage= %f\n", static_cast<double>(ref::packVolts(frame_)));
        if (printedLine != want) {
            std::string got = printedLine.substr(0, printedLine.size() - 1);
            want[std::strlen(want) - 1] = '\0';
            fail("pass %llu printed '%s', the frames taken call for '%s'", ull(printed_), got.c_str(), want);
        }
        watch_.arms.clear();
        watch_.arrivals.clear();
        arrivals_.clear();
        lineBytes_.clear();
        storedInPass_ = 0;
    }

    // A complete reception whose length code fits the 39 bytes awaited and
    // whose check bytes match is taken. Only a whole answer (code 35)
    // carries samples 1-8: a shorter checked frame leaves the printed value
    // as it was. A whole frame is, but for a check that matches by chance,
    // one answer the device sent, all 39 bytes of it.
    void takeFrame(const test_support::WaitVerdict &v)
    {
        int result = test_support::frameResult(v.rx, kAnswerLen);
        if (result < 0) {
            stats_.checkMismatches++;
            return;
        }
        if (static_cast<std::size_t>(result) + 3 < kAnswerLen) {
            stats_.takenShorter++;
            return;
        }

        const LineByte &head = lineBytes_[v.taken[0]];
        bool whole = !head.noise && head.intact;
        for (std::size_t i = 0; whole && i < kAnswerLen; i++) {
            const LineByte &b = lineBytes_[v.taken[i]];
            whole = !b.noise && b.pass == head.pass && b.position == i;
        }
        if (!whole) {
            // Pieces of answers or noise whose check bytes happen to match
            // (one chance in 65536 once the length code fits): no receiver
            // can tell such a frame from an answer, so the firmware must
            // take it like one. Counted, and the value must be this frame's.
            stats_.checkCollisions++;
            if (stats_.checkCollisions <= kCollisionsShown) {
                std::fprintf(stderr, "soak: pass %llu: a frame that passes its check by chance: %s\n", ull(printed_),
                             describe(v.taken).c_str());
            }
            std::memcpy(frame_, v.rx.data(), kAnswerLen);
            return;
        }
        std::memcpy(frame_, v.rx.data(), kAnswerLen);
        if (head.pass == printed_) {
            (head.kind == Kind::Late ? stats_.takenLateOwn : stats_.takenOwn)++;
        } else {
            stats_.takenEarlier++;
        }
    }

    // Where the bytes of a frame came from, run by run: "pass 7 bytes 0-37
    // (drop), pass 9 bytes 0-0 (late)" or "noise".
    std::string describe(const std::vector<std::size_t> &taken) const
    {
        std::string out;
        for (std::size_t i = 0; i < taken.size();) {
            const LineByte &b = lineBytes_[taken[i]];
            std::size_t j = i + 1;
            while (j < taken.size() && lineBytes_[taken[j]].pass == b.pass && lineBytes_[taken[j]].noise == b.noise &&
                   lineBytes_[taken[j]].position == b.position + (j - i)) {
                j++;
            }
            out += (out.empty() ? "" : ", ") + std::string(b.noise ? "noise of " : "") + "pass " +
                   std::to_string(b.pass) + " bytes " + std::to_string(b.position) + "-" +
                   std::to_string(lineBytes_[taken[j - 1]].position) + " (" + std::string(device::faultName(b.kind)) +
                   (b.intact ? ", intact" : "") + ")";
            i = j;
        }
        return out;
    }

public:
    std::atomic<std::uint64_t> passCounter{0};

private:
    sim::Board &board_;
    host::VirtualMcu &mcu_;
    std::uint64_t passes_;
    test_support::LinkWatch watch_;
    sim::Subscription console_;
    std::deque<LineByte> line_;
    std::vector<test_support::Arrival> arrivals_;  // of this pass
    std::vector<LineByte> lineBytes_;              // what each of them was
    std::uint8_t frame_[kAnswerLen] = {};
    std::uint64_t events_ = 0;
    std::size_t storedInPass_ = 0;
    std::uint64_t printed_ = 0;
    bool bannerSeen_ = false;
    Stats stats_;
    sim::Scheduler::EventId watchdog_ = 0;
    bool watchdogSet_ = false;
};

bool parseNumber(const char *text, std::uint64_t &value)
{
    std::string s = text;
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(s);
    return true;
}

void summary(const Checker &c, const FaultPlanner &planner, std::uint64_t seed, double wallSeconds)
{
    const Stats &s = c.stats();
    const device::RandomFaultEngine &engine = planner.engine();
    std::printf("soak: %llu passes, seed %llu, jitter %llu ns, no problem found\n", ull(c.printed()), ull(seed),
                ull(engine.settings().jitter));
    std::printf("faults injected:");
    for (std::size_t k = 0; k < device::kFaultKindCount; k++) {
        std::printf(" %s %llu", std::string(device::kFaultNames[k]).c_str(),
                    ull(engine.injected(device::faultKind(k))));
    }
    std::printf(" (length-code with fixed check %llu; late within 8 ms %llu, at the limit %llu, at the next wait %llu, "
                "up to 5 s %llu)\n",
                ull(planner.lengthCodeFixed), ull(engine.lateAimed(device::LateBand::Early)),
                ull(engine.lateAimed(device::LateBand::AtLimit)), ull(engine.lateAimed(device::LateBand::NextWait)),
                ull(engine.lateAimed(device::LateBand::Far)));
    std::printf("waits: %llu complete, %llu timed out; frames taken: %llu own answers, %llu late answers within "
                "their limit, %llu answers of earlier passes; %llu shorter checked frames (value repeated); %llu "
                "check mismatches; %llu frames of pieces whose check matched by chance\n",
                ull(s.waitsCompleted), ull(s.timeouts), ull(s.takenOwn), ull(s.takenLateOwn), ull(s.takenEarlier),
                ull(s.takenShorter), ull(s.checkMismatches), ull(s.checkCollisions));
    std::printf("limit: longest %.3f s, compare wrapped %llu times; bytes stored %llu, dropped %llu; "
                "arrivals at the edge of a wait %llu\n",
                static_cast<double>(s.longestLimit) / 1e9, ull(s.compareWraps), ull(c.bytesStored()),
                ull(c.bytesDropped()), ull(s.edgeArrivals));
    std::printf("time: %.1f s virtual (%.1f days), %.1f s wall\n", static_cast<double>(c.virtualTime()) / 1e9,
                static_cast<double>(c.virtualTime()) / 86400e9, wallSeconds);
}

}  // namespace

int main(int argc, char **argv)
{
    std::uint64_t passes = 1000000;
    std::uint64_t seed = 1;
    std::uint64_t jitter = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::uint64_t *target = arg == "--passes"   ? &passes
                                : arg == "--seed"   ? &seed
                                : arg == "--jitter" ? &jitter
                                                    : nullptr;
        if (target == nullptr) {
            std::fprintf(stderr,
                         "bms-soak: unknown option '%s' (usage: bms-soak [--passes N] [--seed S] [--jitter NS])\n",
                         arg.c_str());
            return 2;
        }
        if (i + 1 >= argc || !parseNumber(argv[i + 1], *target) || (target == &passes && passes == 0)) {
            std::fprintf(stderr, "bms-soak: %s needs a whole number%s\n", arg.c_str(),
                         target == &passes ? " from 1 up" : "");
            return 2;
        }
        i++;
    }

    auto wallStart = std::chrono::steady_clock::now();
    std::FILE *console = std::fopen("/dev/null", "w");  // the checker reads the lines from the bus
    if (console == nullptr) {
        std::fprintf(stderr, "bms-soak: cannot open /dev/null\n");
        return 2;
    }

    runner::RunOptions options;
    options.fast = true;
    options.passes = passes;
    // The device under test: the PL455 model with the random planner, which
    // exists once the checker it aims late answers with does.
    std::function<device::AnswerPlan(std::uint64_t)> plan;
    sim::BoardSetup setup;
    setup.application = runner::batteryMonitorOnHost();
    setup.linkBitTime = device::kBitTime;
    device::DeviceConfig config{0, options.conversionDelay, sim::microseconds(20)};
    setup.device = [&plan, config](sim::Scheduler &sched, sim::SerialLink &link) {
        return std::make_unique<device::Pl455Model>(sched, link, config,
                                                    [&plan](std::uint64_t pass) { return plan(pass); });
    };
    sim::Board board(options, std::move(setup), console);
    host::VirtualMcu mcu(board);
    Checker checker(board, mcu, passes);
    device::RandomFaultSettings settings;
    settings.rate = 0.6;
    settings.seed = seed;
    settings.jitter = jitter;
    FaultPlanner planner(settings, checker, options.conversionDelay);
    plan = [&planner](std::uint64_t pass) { return planner(pass); };
    auto &dev = static_cast<device::Pl455Model &>(board.device());
    dev.onAnswer = [&checker](const device::AnswerRecord &r) { checker.answerStarts(r); };
    board.onFinish = [&](int status) {
        checker.finished(status);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        summary(checker, planner, seed, wall);
        std::fflush(stdout);
        std::_Exit(0);
    };

    // Progress in wall-clock time: a firmware that spins without letting
    // virtual time pass would otherwise never be noticed.
    std::thread([&checker] {
        std::uint64_t last = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(kWallStallSeconds));
            std::uint64_t now = checker.passCounter.load(std::memory_order_relaxed);
            if (now == last) {
                fail("no pass line for %d s of wall-clock time after pass %llu: the loop is stuck", kWallStallSeconds,
                     ull(now));
            }
            last = now;
        }
    }).detach();

    firmware_main();
    fail("the firmware's main returned after %llu passes", ull(checker.printed()));
}
