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
    std::fflush(stdout);
    std::_Exit(1);
}

namespace {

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

std::optional<CommandLine> parseCommandLine(int argc, char **argv, const CommandLine &defaults, Accepts accepts)
{
    const std::string usage = std::string("usage: bms-") + kName + (accepts.image ? " IMAGE" : "") +
                              " [--passes N] [--seed S] [--jitter NS]" +
                              (accepts.limitSweep ? " [--limit-sweep STEP_NS]" : "");
    CommandLine c = defaults;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::uint64_t *target = arg == "--passes"                              ? &c.passes
                                : arg == "--seed"                              ? &c.seed
                                : arg == "--jitter"                            ? &c.jitter
                                : arg == "--limit-sweep" && accepts.limitSweep ? &c.limitSweep
                                                                               : nullptr;
        if (target == nullptr) {
            // One argument that is not an option names the image.
            if (!accepts.image || arg.rfind("-", 0) == 0 || !c.image.empty()) {
                std::fprintf(stderr, "bms-%s: unknown %s '%s' (%s)\n", kName, accepts.image ? "argument" : "option",
                             arg.c_str(), usage.c_str());
                return std::nullopt;
            }
            c.image = arg;
            continue;
        }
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
    return c;
}

namespace {

// From the end of one wait to the arming of the next: the pass line, the
// one-second delay, the wake pulse and its 5 ms, and two requests.
sim::Nanos betweenWaits()
{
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
    settings.jitter = c.jitter;
    return settings;
}

}  // namespace

FaultPlanner::FaultPlanner(const CommandLine &commandLine, const WaitTiming &timing, sim::Nanos conversion)
    : engine_(faultSettings(commandLine)),
      samples_(commandLine.seed ^ 0x5eed5eed5eed5eedULL),
      timing_(timing),
      conversion_(conversion),
      sweepStep_(commandLine.limitSweep)
{
}

device::AnswerPlan FaultPlanner::operator()(std::uint64_t)
{
    device::AnswerPlan plan;
    for (auto &s : plan.samples) {
        s = static_cast<std::uint16_t>(samples_());
    }
    // The answer would start conversion_ from now and take 39 byte times.
    device::WaitEdges edges;
    edges.answerDue = timing_.now() + conversion_;
    edges.answerLength = kByteTime * kAnswerLen;
    sim::Nanos deadline = 0;
    if (timing_.currentDeadline(deadline)) {
        edges.limit = deadline;
        edges.nextWait = deadline + betweenWaits();
    }
    plan.fault = engine_.nextFault(edges);
    plan.jitter = engine_.nextJitter();
    if (sweepStep_ != 0 && edges.limit != 0) {
        // The serial interrupt that completes the reception lands at every
        // instruction around the compare interrupt's.
        auto offset = static_cast<std::int64_t>((sweep_++ * sweepStep_) % 6000) - 2000;
        auto delay = static_cast<std::int64_t>(edges.limit) + offset - static_cast<std::int64_t>(edges.answerLength) -
                     static_cast<std::int64_t>(edges.answerDue);
        plan.fault = device::AnswerFault{};
        plan.fault.kind = Kind::Late;
        plan.fault.delay = delay > 0 ? static_cast<sim::Nanos>(delay) : 1;
        plan.jitter = 0;
    }
    lengthCodeFixed += plan.fault.kind == Kind::LengthCode && plan.fault.fixCheck ? 1 : 0;
    return plan;
}

}  // namespace soak
