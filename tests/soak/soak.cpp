// Soak run of the battery monitor: the firmware's main loop on the virtual
// microcontroller for many passes, against a device whose answers suffer
// random faults (corrupted and dropped bytes, answers cut short, noise
// before the answer, late answers, altered length codes with and without
// matching check bytes, no answer).
//
//   bms-soak [--passes N] [--seed S]     (defaults: 1000000 passes, seed 1)
//
// The checker works from what the hardware models saw, not from the
// firmware: the bytes the device put on the line and when they arrived, the
// receptions the firmware armed, and which bytes the serial interrupt
// stored. From these it decides for every pass, by itself, whether the wait
// had to complete within its time limit (which grows by 10 ms with every
// timeout, the compare register being 32 bits wide and so wrapping), which
// frame it had to take, and so what the printed pack voltage must be. The
// run fails, with one line naming the problem, when
//  - a printed value differs from the one the last whole answer the
//    firmware had to take calls for (a shorter frame that passes its check
//    changes nothing), or a whole frame the firmware had to take is not one
//    answer the device sent;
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

#include "device/pl455_model.h"
#include "device/pl455_protocol.h"
#include "host/virtual_mcu.h"
#include "rt_format.h"
#include "sci.h"
#include "sim/board.h"
#include "sys_main.h"

// The firmware's entry, renamed by the host build.
int firmware_main();

namespace {

constexpr std::size_t kAnswerLen = 39;
constexpr std::uint32_t kCompareStep = 50000;
constexpr sim::Nanos kCountPeriod = 200;  // 5 MHz counter
constexpr sim::Nanos kByteTime = sim::kDeviceBitTime * sim::kBitsPerByte;
// A pass is the one-second delay, the wake pulse and its settling time, two
// requests and the wait; everything but the wait fits well within this.
constexpr sim::Nanos kPassOverhead = sim::milliseconds(1100);
constexpr int kWallStallSeconds = 60;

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

using Kind = device::AnswerFault::Kind;
constexpr int kKinds = 8;

// Where the firmware's current wait ends, as the checker has worked it out:
// lets late answers be aimed at the edges that matter however far the time
// limit has grown.
struct WaitTiming {
    virtual ~WaitTiming() = default;
    virtual bool currentDeadline(sim::Nanos &deadline) const = 0;
    virtual sim::Nanos now() const = 0;
};

// Random answers: new samples every pass, and a fault in most of them.
class FaultPlanner {
public:
    FaultPlanner(std::uint64_t seed, const WaitTiming &timing, sim::Nanos conversion)
        : rng_(seed), timing_(timing), conversion_(conversion)
    {
    }

    device::AnswerPlan operator()(std::uint64_t)
    {
        device::AnswerPlan plan;
        for (auto &s : plan.samples) {
            s = static_cast<std::uint16_t>(rng_());
        }
        device::AnswerFault &f = plan.fault;
        unsigned roll = pick(100);
        if (roll < 40) {
            f.kind = Kind::None;
        } else if (roll < 49) {
            f.kind = Kind::Corrupt;
            f.position = pick(kAnswerLen);
            f.mask = static_cast<std::uint8_t>(1 + pick(255));
        } else if (roll < 57) {
            f.kind = Kind::Drop;
            f.position = pick(kAnswerLen);
        } else if (roll < 65) {
            f.kind = Kind::Truncate;
            f.length = pick(kAnswerLen);
        } else if (roll < 75) {
            f.kind = Kind::Late;
            f.delay = lateDelay();
        } else if (roll < 83) {
            f.kind = Kind::Noise;
            std::size_t n = 1 + pick(64);
            for (std::size_t i = 0; i < n; i++) {
                f.bytes.push_back(static_cast<std::uint8_t>(rng_()));
            }
        } else if (roll < 94) {
            f.kind = Kind::LengthCode;
            unsigned band = pick(4);
            f.value = static_cast<std::uint8_t>(band < 2 ? pick(36) : band < 3 ? 0x20 + pick(7) : 36 + pick(220));
            f.fixCheck = pick(2) == 0;
        } else {
            f.kind = Kind::NoAnswer;
        }
        injected[static_cast<int>(f.kind)]++;
        if (f.kind == Kind::LengthCode && f.fixCheck) {
            lengthCodeFixed++;
        }
        return plan;
    }

    std::uint64_t injected[kKinds] = {};
    std::uint64_t lengthCodeFixed = 0;
    // Late answers: within the shortest limit, straddling the current
    // wait's limit, arriving around the next pass's wait, anything to 5 s.
    std::uint64_t lateBands[4] = {};

private:
    unsigned pick(std::uint64_t n) { return static_cast<unsigned>(rng_() % n); }

    // A signed offset of up to span microseconds either way.
    std::int64_t jitter(std::int64_t spanUs)
    {
        return (static_cast<std::int64_t>(pick(static_cast<std::uint64_t>(2 * spanUs + 1))) - spanUs) *
               static_cast<std::int64_t>(sim::kNsPerUs);
    }

    sim::Nanos lateDelay()
    {
        unsigned band = pick(10);
        sim::Nanos deadline = 0;
        bool known = timing_.currentDeadline(deadline);
        // The answer would otherwise start conversion_ from now and take
        // 39 byte times.
        auto sendsAt = static_cast<std::int64_t>(timing_.now() + conversion_);
        std::int64_t delay = 0;
        if (band < 3 || !known) {
            band = 0;
            delay = static_cast<std::int64_t>(sim::milliseconds(1 + pick(8)));
        } else if (band < 6) {
            band = 1;
            auto lastByte = static_cast<std::int64_t>(deadline) + jitter(3000);
            delay = lastByte - static_cast<std::int64_t>(kByteTime * kAnswerLen) - sendsAt;
        } else if (band < 9) {
            // The next wait is armed the one-second delay, the wake pulse
            // and its 5 ms settling time and two requests after this one
            // ends.
            band = 2;
            auto nextArm = static_cast<std::int64_t>(deadline + sim::microseconds(1005500));
            delay = nextArm + jitter(4000) - sendsAt;
        } else {
            band = 3;
            delay = static_cast<std::int64_t>(sim::milliseconds(1 + pick(5000)));
        }
        lateBands[band]++;
        return delay > 0 ? static_cast<sim::Nanos>(delay) : sim::microseconds(1);
    }

    std::mt19937_64 rng_;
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

struct Arrival {
    LineByte line;
    bool stored;
};

struct Stats {
    std::uint64_t waitsCompleted = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t checkMismatches = 0;
    std::uint64_t takenOwn = 0;        // the pass's own undamaged answer
    std::uint64_t takenLateOwn = 0;    // a late answer, within its own (longer) limit
    std::uint64_t takenEarlier = 0;    // an undamaged answer of an earlier pass
    std::uint64_t takenShorter = 0;    // a shorter frame whose check matched: the value repeats
    std::uint64_t edgeArrivals = 0;    // arrivals at the very instant of arming or limit
    std::uint64_t compareWraps = 0;
    sim::Nanos longestLimit = 0;
};

class Checker : public WaitTiming {
public:
    Checker(sim::Board &board, host::VirtualMcu &mcu, std::uint64_t passes)
        : board_(board), mcu_(mcu), passes_(passes)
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
    void byteArrived(bool stored)
    {
        sim::Nanos now = board_.scheduler().now();
        if (line_.empty() || line_.front().time != now) {
            fail("a byte arrived at %llu ns that the device did not send then", ull(now));
        }
        arrivals_.push_back({line_.front(), stored});
        line_.pop_front();
        // A byte stored with no wait armed went to a buffer nobody owns any
        // more: stop before the firmware runs on with what it overwrote.
        if (stored) {
            storedInPass_++;
            sim::Nanos deadline = 0;
            if (!currentDeadline(deadline) || now > deadline || storedInPass_ > kAnswerLen) {
                fail("pass %llu: byte stored at %llu ns with no wait armed for it", ull(printed_), ull(now));
            }
        }
    }

    void armed(std::uint32_t length)
    {
        if (length != 0) {
            arms_.push_back({board_.scheduler().now(), length});
        }
    }

    void output(const char *text, std::size_t n)
    {
        for (std::size_t i = 0; i < n; i++) {
            text_ += text[i];
            if (text[i] == '\n') {
                line(text_);
                text_.clear();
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
        if (arms_.empty()) {
            return false;
        }
        deadline = arms_.back().time + limit();
        return true;
    }
    sim::Nanos now() const override { return board_.scheduler().now(); }

    std::uint64_t printed() const { return printed_; }
    const Stats &stats() const { return stats_; }
    sim::Nanos virtualTime() const { return board_.scheduler().now(); }
    std::uint64_t bytesStored() const { return mcu_.bytesStored(); }
    std::uint64_t bytesDropped() const { return mcu_.bytesDropped(); }

private:
    struct ArmRecord {
        sim::Nanos time;
        std::uint32_t length;
    };

    std::uint32_t compare() const { return static_cast<std::uint32_t>(kCompareStep * (events_ + 1)); }
    sim::Nanos limit() const
    {
        std::uint32_t c = compare();
        return (c != 0 ? std::uint64_t{c} : std::uint64_t{1} << 32) * kCountPeriod;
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
        if (arms_.size() != 1 || arms_[0].length != kAnswerLen) {
            fail("pass %llu armed %zu receptions (the first for %u bytes), not one of %zu", ull(printed_),
                 arms_.size(), arms_.empty() ? 0U : arms_[0].length, kAnswerLen);
        }
        sim::Nanos armTime = arms_[0].time;
        sim::Nanos deadline = armTime + limit();
        stats_.longestLimit = std::max(stats_.longestLimit, limit());

        std::vector<const Arrival *> taken;
        sim::Nanos end = deadline;
        for (const Arrival &a : arrivals_) {
            sim::Nanos t = a.line.time;
            bool full = taken.size() == kAnswerLen;
            bool inside = t > armTime && t < deadline && !full;
            bool edge = !full && (t == armTime || t == deadline);
            stats_.edgeArrivals += edge ? 1 : 0;
            if (a.stored && !inside && !edge) {
                fail("pass %llu: byte stored at %llu ns outside its wait (armed %llu ns, limit %llu ns, %zu stored)",
                     ull(printed_), ull(t), ull(armTime), ull(deadline), taken.size());
            }
            if (!a.stored && inside) {
                fail("pass %llu: byte arriving at %llu ns inside the wait (armed %llu ns, limit %llu ns) not stored",
                     ull(printed_), ull(t), ull(armTime), ull(deadline));
            }
            if (a.stored) {
                taken.push_back(&a);
                if (taken.size() == kAnswerLen) {
                    end = t;
                }
            }
        }
        bool complete = taken.size() == kAnswerLen;
        if (now != end) {
            fail("pass %llu: the wait ended at %llu ns, it had to end at %llu ns (%s)", ull(printed_), ull(now),
                 ull(end), complete ? "all bytes in" : "time limit");
        }
        if (complete) {
            stats_.waitsCompleted++;
            takeFrame(taken);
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
        rt_snprintf(want, sizeof want, "Pack Voltage= %f\n", static_cast<double>(packVoltage()));
        if (printedLine != want) {
            std::string got = printedLine.substr(0, printedLine.size() - 1);
            want[std::strlen(want) - 1] = '\0';
            fail("pass %llu printed '%s', the frames taken call for '%s'", ull(printed_), got.c_str(), want);
        }
        arms_.clear();
        arrivals_.clear();
        storedInPass_ = 0;
    }

    // A complete reception whose length code fits the 39 bytes awaited and
    // whose check bytes match is taken. Only a whole answer (code 35)
    // carries samples 1-8: a shorter checked frame leaves the printed value
    // as it was, and a whole frame must be one answer the device sent, all
    // 39 bytes of it, or the firmware would print a value never sent.
    void takeFrame(const std::vector<const Arrival *> &taken)
    {
        std::uint8_t rx[kAnswerLen];
        for (std::size_t i = 0; i < kAnswerLen; i++) {
            rx[i] = taken[i]->line.byte;
        }
        std::size_t code = rx[0];
        if (code + 4 > kAnswerLen || device::crc16(std::span<const std::uint8_t>(rx, code + 2)) !=
                                         static_cast<std::uint16_t>(rx[code + 2] | (rx[code + 3] << 8))) {
            stats_.checkMismatches++;
            return;
        }
        if (code + 4 < kAnswerLen) {
            stats_.takenShorter++;
            return;
        }

        const LineByte &head = taken[0]->line;
        bool whole = !head.noise && head.intact;
        for (std::size_t i = 0; whole && i < kAnswerLen; i++) {
            const LineByte &b = taken[i]->line;
            whole = !b.noise && b.pass == head.pass && b.position == i;
        }
        if (!whole) {
            fail("pass %llu: a frame that no whole answer carried passes its check", ull(printed_));
        }
        std::memcpy(frame_, rx, kAnswerLen);
        if (head.pass == printed_) {
            (head.kind == Kind::Late ? stats_.takenLateOwn : stats_.takenOwn)++;
        } else {
            stats_.takenEarlier++;
        }
    }

    // The pack voltage as the firmware computes it: samples 1-8, each
    // scaled in double and rounded to float, summed in float.
    float packVoltage() const
    {
        float sum = 0.0F;
        for (int i = 1; i <= 8; i++) {
            int count = (frame_[2 * i - 1] << 8) | frame_[2 * i];
            sum = sum + static_cast<float>(static_cast<double>(count) * 0.000076295);
        }
        return sum;
    }

public:
    std::atomic<std::uint64_t> passCounter{0};

private:
    sim::Board &board_;
    host::VirtualMcu &mcu_;
    std::uint64_t passes_;
    std::deque<LineByte> line_;
    std::vector<Arrival> arrivals_;
    std::vector<ArmRecord> arms_;
    std::uint8_t frame_[kAnswerLen] = {};
    std::uint64_t events_ = 0;
    std::size_t storedInPass_ = 0;
    std::uint64_t printed_ = 0;
    bool bannerSeen_ = false;
    std::string text_;
    Stats stats_;
    sim::Scheduler::EventId watchdog_ = 0;
    bool watchdogSet_ = false;
};

Checker *g_checker = nullptr;

// The console: every line the firmware prints goes to the checker.
ssize_t consoleWrite(void *, const char *buf, size_t size)
{
    if (g_checker != nullptr) {
        g_checker->output(buf, size);
    }
    return static_cast<ssize_t>(size);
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

void summary(const Checker &c, const FaultPlanner &planner, std::uint64_t seed, double wallSeconds)
{
    const Stats &s = c.stats();
    std::printf("soak: %llu passes, seed %llu, no problem found\n", ull(c.printed()), ull(seed));
    std::printf("faults injected:");
    for (int k = 0; k < kKinds; k++) {
        std::printf(" %s %llu", device::faultName(static_cast<Kind>(k)), ull(planner.injected[k]));
    }
    std::printf(" (length-code with fixed check %llu; late within 8 ms %llu, at the limit %llu, at the next wait %llu, "
                "up to 5 s %llu)\n",
                ull(planner.lengthCodeFixed), ull(planner.lateBands[0]), ull(planner.lateBands[1]),
                ull(planner.lateBands[2]), ull(planner.lateBands[3]));
    std::printf("waits: %llu complete, %llu timed out; frames taken: %llu own answers, %llu late answers within "
                "their limit, %llu answers of earlier passes; %llu shorter checked frames (value repeated); %llu "
                "check mismatches\n",
                ull(s.waitsCompleted), ull(s.timeouts), ull(s.takenOwn), ull(s.takenLateOwn), ull(s.takenEarlier),
                ull(s.takenShorter), ull(s.checkMismatches));
    std::printf("limit: longest %.3f s, compare wrapped %llu times; bytes stored %llu, dropped %llu; "
                "arrivals at the edge of a wait %llu\n",
                static_cast<double>(s.longestLimit) / 1e9, ull(s.compareWraps), ull(c.bytesStored()),
                ull(c.bytesDropped()), ull(s.edgeArrivals));
    std::printf("time: %.1f s virtual (%.1f days), %.1f s wall\n", static_cast<double>(c.virtualTime()) / 1e9,
                static_cast<double>(c.virtualTime()) / 86400e9, wallSeconds);
}

}  // namespace

// The firmware arms its receptions through here, so that the checker knows
// when each wait began.
extern "C" void __real_sciReceive(sciBASE_t *sci, uint32 length, uint8 *data);  // NOLINT(bugprone-reserved-identifier): linker --wrap name
extern "C" void __wrap_sciReceive(sciBASE_t *sci, uint32 length, uint8 *data)   // NOLINT(bugprone-reserved-identifier): linker --wrap name
{
    if (g_checker != nullptr) {
        g_checker->armed(length);
    }
    __real_sciReceive(sci, length, data);
}

int main(int argc, char **argv)
{
    std::uint64_t passes = 1000000;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::uint64_t *target = arg == "--passes" ? &passes : arg == "--seed" ? &seed : nullptr;
        if (target == nullptr) {
            std::fprintf(stderr, "bms-soak: unknown option '%s' (usage: bms-soak [--passes N] [--seed S])\n",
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
    cookie_io_functions_t io{};
    io.write = consoleWrite;
    std::FILE *console = fopencookie(nullptr, "w", io);
    if (console == nullptr) {
        std::fprintf(stderr, "bms-soak: cannot open the console stream\n");
        return 2;
    }

    sim::RunOptions options;
    options.fast = true;
    options.passes = passes;
    sim::Board board(options, console);
    host::VirtualMcu mcu(board);
    Checker checker(board, mcu, passes);
    FaultPlanner planner(seed, checker, options.conversionDelay);

    // The device under test: a model of its own with the random planner,
    // on the link in place of the board's, woken by the same wake line.
    device::Pl455Model dev(board.scheduler(), board.link(),
                           device::DeviceConfig{0, options.conversionDelay, sim::microseconds(20)},
                           [&planner](std::uint64_t pass) { return planner(pass); });
    dev.onAnswer = [&checker](const device::AnswerRecord &r) { checker.answerStarts(r); };
    auto pins = board.portA().onPinChange;
    board.portA().onPinChange = [pins, &dev](int bit, bool level) {
        pins(bit, level);
        if (bit == sim::kWakePin) {
            dev.wakeLine(level);
        }
    };
    auto isr = board.uart().onRxReady;
    board.uart().onRxReady = [isr, &mcu, &checker] {
        std::uint64_t stored = mcu.bytesStored();
        std::uint64_t dropped = mcu.bytesDropped();
        isr();
        bool s = mcu.bytesStored() == stored + 1 && mcu.bytesDropped() == dropped;
        bool d = mcu.bytesDropped() == dropped + 1 && mcu.bytesStored() == stored;
        if (s == d) {
            fail("a received byte was not taken by the serial interrupt exactly once");
        }
        checker.byteArrived(s);
    };
    board.onFinish = [&](int status) {
        checker.finished(status);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        summary(checker, planner, seed, wall);
        std::fflush(stdout);
        std::_Exit(0);
    };
    g_checker = &checker;

    // Progress in wall-clock time: a firmware that spins without letting
    // virtual time pass would otherwise never be noticed.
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

    firmware_main();
    fail("the firmware's main returned after %llu passes", ull(checker.printed()));
}
