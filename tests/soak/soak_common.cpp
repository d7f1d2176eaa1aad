// SPDX-License-Identifier: Apache-2.0
#include "soak_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "runner/battery_monitor.h"
#include "runner/options.h"

namespace soak {

void fail(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "%s: ", kName);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    // _Exit need not write out stdio buffers and runs no destructors or exit handlers, so output
    // still held for stdout could be lost without this flush.
    std::fflush(stdout);
    std::_Exit(1);
}

namespace {

bool parseNumber(const std::string &s, std::uint64_t &value)
{
    // Nineteen nines are still below 2^64, so stoull cannot throw for range; a twentieth digit is
    // refused even when it is a leading zero. The digit test also keeps out the signs and spaces
    // stoull would accept. On failure value is left as it was.
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(s);
    return true;
}

// An argument in a message: control characters escaped, cut after 40.
std::string shown(const std::string &arg)
{
    std::string out;
    for (char c : arg.substr(0, 40)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + (arg.size() > 40 ? "..." : "");
}

}  // namespace

std::optional<Shard> parseShard(const std::string &text, std::string &why)
{
    // Only the first slash splits the text, so "2/3/4" fails because "3/4" is not all digits. The
    // npos test has to come first: slash + 1 would wrap to 0 otherwise.
    std::size_t slash = text.find('/');
    Shard shard;
    // At most five digits each: kMaxShards has five.
    if (slash == std::string::npos || slash > 5 || text.size() - slash - 1 > 5 ||
        !parseNumber(text.substr(0, slash), shard.k) || !parseNumber(text.substr(slash + 1), shard.n)) {
        why = "needs K/N, two decimal whole numbers";
    } else if (shard.n < 1 || shard.n > kMaxShards) {
        why = "N must be from 1 to " + std::to_string(kMaxShards);
    } else if (shard.k < 1 || shard.k > shard.n) {
        why = "K must be from 1 to N";
    } else {
        return shard;
    }
    // Every failing branch has replaced why by now, so the quoted argument follows a fresh reason.
    // On success why is not touched.
    why += " (got '" + shown(text) + "')";
    return std::nullopt;
}

std::uint64_t shardPasses(std::uint64_t passes, Shard shard)
{
    // Ten passes over three shards give 4, 3 and 3: the remainder 1 goes to shard 1. shard.n must
    // not be 0, which parseShard ensures.
    return passes / shard.n + (shard.k <= passes % shard.n ? 1 : 0);
}

std::optional<CommandLine> parseCommandLine(int argc, char **argv, const CommandLine &defaults, Accepts accepts)
{
    const std::string usage = std::string("usage: bms-") + kName + (accepts.image ? " IMAGE" : "") +
                              " [--passes N] [--seed S] [--jitter NS] [--shard K/N]" +
                              (accepts.limitSweep ? " [--limit-sweep STEP_NS]" : "");
    CommandLine c = defaults;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--shard") {
            // This text survives only when --shard is the last argument; otherwise parseShard
            // gives its own reason.
            std::string why = "needs a value";
            c.shard = i + 1 < argc ? parseShard(argv[i + 1], why) : std::nullopt;
            if (!c.shard) {
                std::fprintf(stderr, "bms-%s: --shard %s\n", kName, why.c_str());
                return std::nullopt;
            }
            i++;
            continue;
        }
        // Without accepts.limitSweep, --limit-sweep finds no target and is refused below like any
        // unknown argument.
        std::uint64_t *target = arg == "--passes"                              ? &c.passes
                                : arg == "--seed"                              ? &c.seed
                                : arg == "--jitter"                            ? &c.jitter
                                : arg == "--limit-sweep" && accepts.limitSweep ? &c.limitSweep
                                                                               : nullptr;
        if (target == nullptr) {
            // One argument that is not an option names the image.
            if (!accepts.image || arg.rfind("-", 0) == 0 || !c.image.empty()) {
                std::fprintf(stderr, "bms-%s: unknown %s '%s' (%s)\n", kName, accepts.image ? "argument" : "option",
                             shown(arg).c_str(), usage.c_str());
                return std::nullopt;
            }
            c.image = arg;
            continue;
        }
        // parseNumber stores straight into c, so the zero test can read c.passes afterwards. Zero
        // is accepted for the other options, and a repeated option keeps its last value.
        if (i + 1 >= argc || !parseNumber(argv[i + 1], *target) || (target == &c.passes && c.passes == 0)) {
            std::fprintf(stderr, "bms-%s: %s needs a whole number%s\n", kName, arg.c_str(),
                         target == &c.passes ? " from 1 up" : "");
            return std::nullopt;
        }
        i++;
    }
    if (accepts.image && c.image.empty()) {
        std::fprintf(stderr, "bms-%s: no image (%s)\n", kName, usage.c_str());
        return std::nullopt;
    }
    // Applied after the loop, so --shard may stand before or after --passes and --seed.
    if (c.shard) {
        // The sweep steps through the same offsets whatever the seed: its
        // shards would repeat each other.
        if (c.limitSweep != 0) {
            std::fprintf(stderr, "bms-%s: --shard does not go with --limit-sweep: every shard would sweep the same\n",
                         kName);
            return std::nullopt;
        }
        if (c.passes < c.shard->n) {
            std::fprintf(stderr,
                         "bms-%s: --passes %llu cannot be shared among %llu shards: give each a pass at least\n", kName,
                         ull(c.passes), ull(c.shard->n));
            return std::nullopt;
        }
        // The campaign's values must be saved before the shard's replace them. With --passes 10
        // --seed 7 --shard 2/3 the campaign keeps 10 and 7, while this run gets 3 passes and seed
        // 8.
        c.campaignPasses = c.passes;
        c.campaignSeed = c.seed;
        c.passes = shardPasses(c.passes, *c.shard);
        // Below 10^19 plus at most kMaxShards - 1: no wrap-around.
        c.seed += c.shard->k - 1;
    }
    return c;
}

namespace {

// From the end of one wait to the arming of the next: the pass line, the
// one-second delay, the wake pulse and its 5 ms, and two requests.
sim::Nanos betweenWaits()
{
    // Worked out on the first call and kept for the rest of the run.
    static const sim::Nanos between = [] {
        const runner::TargetDelays d = runner::targetDelays();
        return runner::batteryMonitor().cpu.passLine + d.delayms(1000) + d.delayus(10) + d.delayms(5) +
               kByteTime * (7 + 6 - 2);
    }();
    return between;
}

device::RandomFaultSettings faultSettings(const CommandLine &c)
{
    device::RandomFaultSettings settings;
    settings.rate = 0.6;
    settings.seed = c.seed;
    settings.jitter = sim::Nanos{c.jitter};
    return settings;
}

}  // namespace

// Both generators derive from the run's one seed, so the same seed repeats their draws; the XOR
// keeps the sample generator's seed different from the fault engine's. The timing object is held
// by reference and must outlive the planner.
FaultPlanner::FaultPlanner(const CommandLine &commandLine, const WaitTiming &timing, sim::Nanos conversion)
    : engine_(faultSettings(commandLine)),
      samples_(commandLine.seed ^ 0x5eed5eed5eed5eedULL),
      timing_(timing),
      conversion_(conversion),
      sweepStep_(commandLine.limitSweep)
{
}

device::Channels FaultPlanner::convert(const device::Conversion &)
{
    device::Samples slots{};
    for (std::size_t i = 0; i < device::kSampleCount; i++) {
        // Each slot takes the low 16 bits of its own draw, from a generator the fault engine does
        // not share.
        slots[i] = static_cast<std::uint16_t>(samples_());
    }
    return device::channelsOfSlots(slots);
}

device::AnswerPlan FaultPlanner::operator()(std::uint64_t)
{
    device::AnswerPlan plan;
    // The answer would start conversion_ from now and take 39 byte times.
    device::WaitEdges edges;
    edges.answerDue = timing_.now() + conversion_;
    edges.answerLength = kByteTime * kAnswerLen;
    sim::Nanos deadline{};
    // With no deadline known, limit and nextWait keep their initial values.
    if (timing_.currentDeadline(deadline)) {
        edges.limit = deadline;
        edges.nextWait = deadline + betweenWaits();
    }
    plan.fault = engine_.nextFault(edges);
    plan.jitter = engine_.nextJitter();
    // A sweep needs a limit to aim at; without one the engine's plan stands.
    if (sweepStep_ != 0 && edges.limit != sim::Nanos{}) {
        // The serial interrupt that completes the reception lands at every
        // instruction around the compare interrupt's.
        auto offset = static_cast<std::int64_t>((sweep_++ * sweepStep_) % 6000) - 2000;
        // Solves due + delay + length = limit + offset. With limit 9000000, due 2000000, length
        // 1500000 and offset -2000, the delay is 5498000 and the last byte ends at 8998000. The
        // arithmetic is signed because the result can be negative.
        auto delay = static_cast<std::int64_t>(edges.limit.count()) + offset -
                     static_cast<std::int64_t>(edges.answerLength.count()) -
                     static_cast<std::int64_t>(edges.answerDue.count());
        plan.fault = device::AnswerFault{};
        plan.fault.kind = Kind::Late;
        // When the undelayed answer would already end at or past the aimed time, it is put off by
        // 1 ns only, and its last byte misses the offset.
        plan.fault.delay = delay > 0 ? sim::Nanos{static_cast<std::uint64_t>(delay)} : sim::Nanos{1};
        // Jitter would move the last byte away from the chosen offset.
        plan.jitter = sim::Nanos{};
    }
    // Counted after the sweep has had its say, so a fault it replaced does not count.
    lengthCodeFixed += plan.fault.kind == Kind::LengthCode && plan.fault.fixCheck ? 1 : 0;
    return plan;
}

}  // namespace soak
