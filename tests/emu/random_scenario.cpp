// SPDX-License-Identifier: Apache-2.0
// Writes a scenario file of random faults from a seed, drawn by the shared
// random-fault engine, for runs of both runners on the same scenario:
//
//   bms-random-scenario SEED [PASSES]      (default 30 passes) > scenario.json
//
// Every pass gets new random samples. Some passes get a fault of the
// device itself instead of the answer's (from engines of their own, so
// that the answer's faults of a seed stay where they were): a damaged
// command frame (in the first pass often a row of the configuration), a
// lost wake pulse, and now and then a brown-out or a stuck shutdown, after
// which the device answers nothing. The engine aims late answers at the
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
    using Kind = device::FaultKind;
    device::RandomFaultEngine beforeRequest(
        {0.1, seed ^ 0xbef0bef0bef0bef0ULL, {Kind::CommandCorrupt, Kind::LostWake}, sim::Nanos{}});
    device::RandomFaultEngine down(
        {0.015, seed ^ 0xd0d0d0d0d0d0d0d0ULL, {Kind::BrownOut, Kind::StuckShutdown}, sim::Nanos{0}});
    std::mt19937_64 rows(seed ^ 0x0123456789abcdefULL);
    bool dead = false;  // the device answers nothing any more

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
        device::AnswerFault own = beforeRequest.nextFault(edges);
        device::AnswerFault failure = down.nextFault(edges);
        bool row = false;
        if (p == 0 && rows() % 3 == 0) {
            // A row of the configuration damaged.
            f = device::AnswerFault{};
            f.kind = Kind::CommandCorrupt;
            f.frame = 1 + rows() % 26;
            f.position = rows() % 6;
            f.mask = static_cast<std::uint8_t>(1 + rows() % 255);
            row = true;
        } else if (failure.kind != Kind::None) {
            f = failure;
        } else if (own.kind != Kind::None) {
            f = own;
            // The first pass has two wake pulses (the configuration's and
            // its own) and more frames.
            if (p == 0 && f.kind == Kind::LostWake) {
                f.wake = 1 + rows() % 2;
            } else if (p == 0) {
                f.frame = 1 + rows() % 28;
            }
        }
        std::string entry = "{\"counts\": [";
        for (std::size_t i = 0; i < device::kSampleCount; i++) {
            entry += (i ? ", " : "") + std::to_string(samples() & 0xFFFF);
        }
        entry += "], \"fault\": \"" + std::string(device::faultName(f.kind)) + "\"";
        bool timedOut = dead;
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
            std::uint64_t ms = (f.delay + sim::milliseconds(1) / 2) / sim::milliseconds(1);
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
        case device::FaultKind::CommandCorrupt:
            entry += std::string(row ? ", \"row\": " : ", \"frame\": ") + std::to_string(f.frame) +
                     ", \"position\": " + std::to_string(f.position) + ", \"mask\": " + std::to_string(f.mask);
            break;
        case device::FaultKind::LostWake:
            entry += ", \"wake\": " + std::to_string(f.wake);
            break;
        case device::FaultKind::BrownOut:
        case device::FaultKind::StuckShutdown:
            dead = true;
            timedOut = true;
            break;
        }
        timeouts += timedOut ? 1 : 0;
        std::printf("  %s}%s\n", entry.c_str(), p + 1 < passes ? "," : "");
    }
    std::printf("]}\n");
    return 0;
}
