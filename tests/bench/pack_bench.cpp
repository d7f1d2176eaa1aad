// SPDX-License-Identifier: Apache-2.0
// bms-pack-bench: the cost of one conversion of the pack model, for
// docs/pack-model.md. Converts a pack of C cells N times, one conversion
// every 1.0066 s of virtual time (about one pass of the firmware), with the
// default noise and O other inputs (10 by default, as many as the shipped
// configuration samples), under one of these currents:
//   constant  2 mA throughout (every span between conversions is the same)
//   cycle     a 2 A discharge and a 2 A charge with ramps between them,
//             repeating every 100 s (a breakpoint every 25 s)
//   trace     a jagged trace with a breakpoint every second, a 3 A sine of
//             ten minutes with up to 1 A of noise on it (a drive cycle read
//             from a CSV file at 1 Hz, 10^6 rows at most)
// Each keeps the cells' charge within the table on average, so that a long
// run does the work of a short one (an over-discharged cell reads 0 and
// costs less). scripts/bench-pack.sh runs the cases side by side.
// and prints the wall-clock nanoseconds per conversion. A run of 10^6
// conversions against one of 10^3 shows whether a long run costs more per
// conversion than a short one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "device/pack.h"

namespace {

constexpr sim::Nanos kPeriod = sim::Nanos{1006600000};
constexpr double kPi = 3.14159265358979323846;

device::Profile currentProfile(const std::string &kind, std::uint64_t conversions)
{
    using device::Breakpoint;
    device::Profile p;
    // Breakpoints for the whole run, and for at least 10^6 conversions, so
    // that runs of up to 10^6 conversions set up the same profile (the
    // instruction counts are differences of two runs).
    auto span = static_cast<double>(std::max<std::uint64_t>(conversions, 1000000)) * device::spanSeconds(kPeriod);
    if (kind == "constant") {
        return device::constantProfile(0.002);
    }
    if (kind == "cycle") {
        for (double t = 0; t <= span + 100; t += 100) {
            for (auto [dt, amps] : {std::pair{0.0, 2.0}, {25.0, 2.0}, {50.0, -2.0}, {75.0, -2.0}}) {
                p.points.push_back(Breakpoint{*device::instantFromSeconds(t + dt), amps});
            }
        }
        return p;
    }
    // A deterministic, jagged trace: a breakpoint a second, as many as the
    // profile may hold.
    std::uint64_t x = 1;
    for (std::uint64_t s = 0; s <= static_cast<std::uint64_t>(span) + 1 && p.points.size() < device::kMaxProfilePoints;
         s++) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        double jag = static_cast<double>(x >> 40) / static_cast<double>(1ULL << 24) * 2.0 - 1.0;
        double amps = 3.0 * std::sin(2 * kPi * static_cast<double>(s) / 600.0) + jag;
        p.points.push_back(Breakpoint{sim::seconds(s), amps});
    }
    p.points.back().value = 0.0;  // the pack rests after the trace
    return p;
}

}  // namespace

int main(int argc, char **argv)
try {
    CLI::App app{"Cost of one conversion of the pack model."};
    app.name("bms-pack-bench");
    std::uint64_t conversions = 1000000;
    std::size_t cells = 8;
    std::string kind = "constant";
    std::size_t others = 10;
    app.add_option("--conversions", conversions, "Conversions to run")->check(CLI::Range(1, 100000000));
    app.add_option("--cells", cells, "Cells in series")->check(CLI::Range(1, 16));
    app.add_option("--current", kind, "constant, cycle or trace")->check(CLI::IsMember({"constant", "cycle", "trace"}));
    app.add_option("--others", others, "Other inputs (constant)")->check(CLI::Range(0, 16));
    CLI11_PARSE(app, argc, argv);

    device::PackSpec description;
    description.cells = device::spreadCells(device::kDefaultCell, cells, {0.02, 0.05, 0.01, 1});
    description.current = currentProfile(kind, conversions);
    description.others.assign(others, device::constantProfile(30000));
    device::Pack pack(description);

    std::vector<std::uint16_t> cellCounts(cells);
    std::vector<std::uint16_t> otherCounts(others);
    std::uint64_t sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 1; n <= conversions; n++) {
        pack.sampleAt(n * kPeriod, cellCounts, otherCounts);
        sum += cellCounts[0];
    }
    auto end = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(end - start).count();
    // The sum keeps the work from being optimised away and shows that runs
    // agree.
    std::printf("%zu cells, %zu other inputs, %s current, %llu conversions: %.1f ns per conversion (sum of cell 1's "
                "samples %llu, its state of charge at the end %.6f)\n",
                cells, others, kind.c_str(), static_cast<unsigned long long>(conversions),
                ns / static_cast<double>(conversions), static_cast<unsigned long long>(sum), pack.cell(0).soc);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
} catch (const std::exception &e) {
    std::fprintf(stderr, "bms-pack-bench: %s\n", e.what());
    return 1;
}
