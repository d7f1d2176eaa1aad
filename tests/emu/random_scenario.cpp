// Writes a scenario file of random faults from a seed, drawn by the shared
// random-fault engine, for runs of both runners on the same scenario:
//
//   bms-random-scenario SEED [PASSES]      (default 30 passes) > scenario.json
//
// Every pass gets new random samples. The engine aims late answers at the
// edges of the waits; a scenario file gives delays in whole milliseconds
// from the usual answer time, so the edges are estimated here from the
// firmware's timing as the runners' description gives it: the wait is
// armed as the sampling request's last byte goes into the transmitter, the
// answer would start 1 ms (the conversion) after the request's end, the
// limit is 10 ms more for every timeout so far, and the next pass's wait is
// armed the line, the one-second delay, the wake pulse, 5 ms and two
// requests after this wait ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "runner/battery_monitor.h"

namespace {

using sim::Nanos;

constexpr Nanos kByte = device::kBitTime * sim::kBitsPerByte;
constexpr std::size_t kAnswerLen = 39;

bool wholeNumber(const char *text, std::uint64_t &value)
{
    std::string s = text;
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtoull(text, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::uint64_t seed = 0;
    std::uint64_t passes = 30;
    if (argc < 2 || argc > 3 || !wholeNumber(argv[1], seed) || (argc == 3 && !wholeNumber(argv[2], passes)) ||
        passes == 0) {
        std::fprintf(stderr, "bms-random-scenario: usage: bms-random-scenario SEED [PASSES]\n");
        return 2;
    }
    device::RandomFaultSettings settings;
    settings.rate = 0.6;
    settings.seed = seed;
    device::RandomFaultEngine engine(settings);
    std::mt19937_64 samples(seed ^ 0x5eed5eed5eed5eedULL);

    const runner::TargetDelays delays = runner::targetDelays();
    const sim::Application app = runner::batteryMonitor();
    // From the wait's arming: the request's last two bytes, then the conversion.
    const Nanos answerDue = 2 * kByte + sim::milliseconds(1);
    // From one wait's end to the next one's arming.
    const Nanos between =
        app.cpu.passLine + delays.delayms(1000) + delays.delayus(10) + delays.delayms(5) + kByte * (7 + 6 - 2);
    std::uint64_t timeouts = 0;

    std::printf("{\"passes\": [\n");
    for (std::uint64_t p = 0; p < passes; p++) {
        Nanos limit = sim::milliseconds(10) * (timeouts + 1);
        device::WaitEdges edges{answerDue, limit, limit + between, kByte * kAnswerLen};
        device::AnswerFault f = engine.nextFault(edges);
        std::string entry = "{\"counts\": [";
        for (std::size_t i = 0; i < device::kSampleCount; i++) {
            entry += (i ? ", " : "") + std::to_string(samples() & 0xFFFF);
        }
        entry += "], \"fault\": \"" + std::string(device::faultName(f.kind)) + "\"";
        bool timedOut = false;
        switch (f.kind) {
        case device::FaultKind::None:
            break;
        case device::FaultKind::NoAnswer:
            timedOut = true;
            break;
        case device::FaultKind::Corrupt:
            entry += ", \"position\": " + std::to_string(f.position) + ", \"mask\": " + std::to_string(f.mask);
            break;
        case device::FaultKind::Drop:
            entry += ", \"position\": " + std::to_string(f.position);
            timedOut = true;
            break;
        case device::FaultKind::Truncate:
            entry += ", \"length\": " + std::to_string(f.length);
            timedOut = true;
            break;
        case device::FaultKind::Late: {
            // Whole milliseconds, at least one.
            std::uint64_t ms = (f.delay + sim::kNsPerMs / 2) / sim::kNsPerMs;
            ms = ms == 0 ? 1 : ms;
            entry += ", \"delay_ms\": " + std::to_string(ms);
            timedOut = answerDue + sim::milliseconds(ms) + kByte * kAnswerLen > limit;
            break;
        }
        case device::FaultKind::Noise:
            entry += ", \"bytes\": [";
            for (std::size_t i = 0; i < f.bytes.size(); i++) {
                entry += (i ? ", " : "") + std::to_string(f.bytes[i]);
            }
            entry += "]";
            break;
        case device::FaultKind::LengthCode:
            entry += ", \"value\": " + std::to_string(f.value) + ", \"fix_check\": " + (f.fixCheck ? "true" : "false");
            break;
        }
        timeouts += timedOut ? 1 : 0;
        std::printf("  %s}%s\n", entry.c_str(), p + 1 < passes ? "," : "");
    }
    std::printf("]}\n");
    return 0;
}
