// SPDX-License-Identifier: Apache-2.0
// The pack model against closed forms: the step response of the cells'
// equivalent circuit, coulomb counting after any profile, the open-circuit
// table, a ramp against a fine numerical integration, the independence of
// the result from the conversions' schedule, the noise, the counts, the
// spread of cells, the other inputs and the checks of a pack's description.
#include "device/pack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_reference.h"

namespace {

using device::Breakpoint;
using device::CellParams;
using device::Pack;
using device::PackSpec;
using device::Profile;
using sim::Nanos;

// Seconds to nanoseconds, to the nearest one: the cast truncates, so without the added half a
// product that lands just under a whole number would come out one nanosecond short. Seconds must
// not be negative, as the cast is to an unsigned type.
constexpr Nanos at(double seconds) { return Nanos{static_cast<std::uint64_t>(seconds * 1e9 + 0.5)}; }

// A pack without noise.
PackSpec quietPack(std::vector<CellParams> cells, Profile current)
{
    PackSpec description;
    description.cells = std::move(cells);
    description.current = std::move(current);
    // Both amplitudes have to be zero, one for the cells and one for the other inputs: the closed
    // forms below are held to a single count, which noise would break.
    description.noise.cellCounts = 0;
    description.noise.otherCounts = 0;
    return description;
}

// Eight cells that differ in every parameter, tau included.
std::vector<CellParams> mixedCells()
{
    // The spread is up to 5 % in capacity, 20 % in the resistances and 0.1 in initial state of
    // charge, from seed 3, so the cells are the same on each run.
    std::vector<CellParams> cells = device::spreadCells(device::kDefaultCell, 8, {0.05, 0.2, 0.1, 3});
    for (std::size_t k = 0; k < cells.size(); k++) {
        // spreadCells leaves tau at the nominal value, so it is varied here: 20, 25, 30 and 35 s
        // for cells 1 to 4, and the same again for cells 5 to 8.
        cells[k].tauSeconds = 20.0 + 5.0 * static_cast<double>(k % 4);
    }
    return cells;
}

// The counts of one conversion; index 0 is cell 1, or other input 1.
struct Samples {
    std::vector<std::uint16_t> cells;
    std::vector<std::uint16_t> others;
};

// Converts once and hands back the counts. This moves the pack's own state on to the given time,
// so calls on one pack must come in time order: an earlier time than the last makes sampleAt
// throw. The vectors are sized from the pack because sampleAt also throws on a wrong length.
Samples convert(Pack &pack, Nanos when)
{
    Samples s{std::vector<std::uint16_t>(pack.cellCount()), std::vector<std::uint16_t>(pack.otherCount())};
    pack.sampleAt(when, s.cells, s.others);
    return s;
}

// Within a count of the count nearest to volts.
void expectCount(std::uint16_t count, double volts)
{
    // Rounding alone accounts for half a count, the rest of the tolerance is margin. Clamping is
    // not modelled here, so volts must lie within the converter's range.
    EXPECT_LE(std::fabs(count - volts / ref::kVoltsPerCount), 1.0) << "volts " << volts;
}

// The charge of a piecewise-linear profile from 0 to t, in ampere-seconds,
// segment by segment.
double ampSeconds(const Profile &p, double t)
{
    // The profile needs at least one breakpoint, since the first and the last are read without a
    // check.
    const std::vector<Breakpoint> &pts = p.points;
    auto secs = [](Nanos n) { return static_cast<double>(n.count()) / 1e9; };
    // The first value also holds before the first breakpoint: mixedProfile starts with 1 A at 2 s,
    // so t = 1 gives 1 ampere-second and any t from 2 s on gives 2 from this term.
    double q = pts.front().value * std::min(t, secs(pts.front().at));
    for (std::size_t k = 0; k + 1 < pts.size(); k++) {
        double a = secs(pts[k].at);
        double b = secs(pts[k + 1].at);
        // Segments that t has not reached add nothing. A step is a segment of no length, and
        // skipping it also keeps the interpolation below from dividing by zero.
        if (t <= a || b == a) {
            continue;
        }
        // The area of a trapezoid, cut off at t. For mixedProfile at 7.77 s, the ramp from -2 A at
        // 5 s to 4 A at 20 s has reached -0.892 A, which adds 0.5 * (-2.892) * 2.77 = -4.005 to
        // the 5 ampere-seconds before it.
        double end = std::min(t, b);
        double iEnd = pts[k].value + (pts[k + 1].value - pts[k].value) * (end - a) / (b - a);
        q += 0.5 * (pts[k].value + iEnd) * (end - a);
    }
    // The last value is held for good: mixedProfile at 345 s adds 2 A for 145 s, 290
    // ampere-seconds.
    if (t > secs(pts.back().at)) {
        q += pts.back().value * (t - secs(pts.back().at));
    }
    return q;
}

TEST(PackModel, CurrentStepDropsByR0AtOnceThenRelaxesWithTau)
{
    // Rest, 3 A from 10 s to 400 s, rest again.
    const double amps = 3.0;
    // Two breakpoints at one instant make a step, and the later of the two is the value at that
    // instant: the conversion at exactly 10 s must already see 3 A.
    Profile current{{{Nanos{}, 0.0}, {at(10), 0.0}, {at(10), amps}, {at(400), amps}, {at(400), 0.0}}};
    std::vector<CellParams> cells = mixedCells();
    Pack pack(quietPack(cells, current));

    // The last nanosecond of rest and the step itself, in this order because a pack cannot go
    // back. In between, no charge worth a count flows and v1 has no time to build up, so R0 alone
    // explains the difference.
    Samples before = convert(pack, at(10) - Nanos{1});
    Samples onStep = convert(pack, at(10));
    EXPECT_DOUBLE_EQ(pack.current(), amps);
    for (std::size_t k = 0; k < cells.size(); k++) {
        SCOPED_TRACE("cell " + std::to_string(k + 1));
        const CellParams &c = cells[k];
        double ocv = device::openCircuitVolts(c.initialSoc);
        expectCount(before.cells[k], ocv);
        expectCount(onStep.cells[k], ocv - amps * c.r0Ohm);
        // Checks the drop by itself, free of the open-circuit table. Each of the two counts may be
        // rounded by up to a half, so their difference may be off by one.
        EXPECT_LE(std::fabs(before.cells[k] - onStep.cells[k] - amps * c.r0Ohm / ref::kVoltsPerCount), 1.0);
    }

    // Under the current: v1 = I R1 (1 - e^(-t / tau)).
    std::map<double, Samples> under;
    for (double t : {10.5, 12.0, 20.0, 35.0, 50.0, 90.0, 160.0, 399.0}) {
        Samples s = convert(pack, at(t));
        // Kept by time so that one reading can be compared with the step's after the loop. Looking
        // up 35.0 works because it is the same literal as in the list, hence the same double.
        under[t] = s;
        for (std::size_t k = 0; k < cells.size(); k++) {
            SCOPED_TRACE("cell " + std::to_string(k + 1) + " at " + std::to_string(t) + " s");
            const CellParams &c = cells[k];
            // Charge drawn since the step, as a share of the capacity: at 399 s it is 3 A for 389
            // s, 1167 ampere-seconds, divided by 3600 times the capacity in ampere-hours.
            double z = c.initialSoc - amps * (t - 10) / (3600 * c.capacityAh);
            double v1 = amps * c.r1Ohm * (1 - std::exp(-(t - 10) / c.tauSeconds));
            expectCount(s.cells[k], device::openCircuitVolts(z) - amps * c.r0Ohm - v1);
        }
    }
    // The relaxation is hundreds of counts: a wrong time constant shows.
    EXPECT_GT(onStep.cells[0] - under[35.0].cells[0], 300);

    // At rest again: the drop comes back at once, v1 decays with tau.
    for (double t : {400.0, 401.0, 420.0, 460.0, 600.0}) {
        // The first of these times, 400 s, falls on the second step, where the current is already
        // zero, so the expected voltage has no R0 term from the start.
        Samples s = convert(pack, at(t));
        for (std::size_t k = 0; k < cells.size(); k++) {
            SCOPED_TRACE("cell " + std::to_string(k + 1) + " at " + std::to_string(t) + " s");
            const CellParams &c = cells[k];
            // The charge stays fixed at rest, at 3 A for 390 s or 1170 ampere-seconds. What still
            // moves is v1, which starts from the level it reached in those 390 s and decays from
            // there.
            double z = c.initialSoc - amps * 390 / (3600 * c.capacityAh);
            double v1 = amps * c.r1Ohm * (1 - std::exp(-390 / c.tauSeconds)) * std::exp(-(t - 400) / c.tauSeconds);
            expectCount(s.cells[k], device::openCircuitVolts(z) - v1);
        }
    }
}

// Compares the state itself, not the counts, whose rounding would hide small errors. The repeated
// 100 s covers an interval of no length. By 7000 s the load has drawn 4.86 Ah, which takes cell 1
// well below empty.
TEST(PackModel, StateOfChargeIsCoulombCountingAfterAConstantCurrent)
{
    std::vector<CellParams> cells = mixedCells();
    Pack pack(quietPack(cells, device::constantProfile(2.5)));
    for (double t : {1.3, 100.0, 100.0, 1234.567, 3600.0, 7000.0}) {
        convert(pack, at(t));
        for (std::size_t k = 0; k < cells.size(); k++) {
            EXPECT_NEAR(pack.cell(k).soc, cells[k].initialSoc - 2.5 * t / (3600 * cells[k].capacityAh), 1e-12)
                << "cell " << k + 1 << " at " << t << " s";
        }
    }
    // Past empty the count goes on below zero.
    EXPECT_LT(pack.cell(0).soc, -0.5);
}

// Steps, ramps up and down, a charge, a breakpoint before the first
// conversion and the last value held after the last breakpoint.
Profile mixedProfile()
{
    // A positive current discharges, a negative one charges. The repeated times are steps, from 1
    // to -2 A at 5 s and from -1.5 to 6 A at 130 s. Times must not decrease and no more than two
    // may coincide, or Pack refuses the profile.
    return Profile{{{at(2), 1.0},
                    {at(5), 1.0},
                    {at(5), -2.0},
                    {at(20), 4.0},
                    {at(60), 4.0},
                    {at(61), 0.0},
                    {at(100.25), 3.5},
                    {at(130), -1.5},
                    {at(130), 6.0},
                    {at(200), 2.0}}};
}

TEST(PackModel, StateOfChargeIsCoulombCountingAfterAPiecewiseLinearProfile)
{
    std::vector<CellParams> cells = mixedCells();
    Profile current = mixedProfile();
    Pack pack(quietPack(cells, current));
    // Between breakpoints, on them, twice at one instant, and after the last.
    for (double t : {1.0, 5.0, 7.77, 20.0, 20.0, 59.999, 61.0, 99.0, 130.0, 150.5, 200.0, 345.0, 10000.0}) {
        convert(pack, at(t));
        // Integrated afresh from zero for each time, while the pack adds up interval by interval.
        // An error that builds up in the pack therefore shows here.
        double q = ampSeconds(current, t);
        for (std::size_t k = 0; k < cells.size(); k++) {
            EXPECT_NEAR(pack.cell(k).soc, cells[k].initialSoc - q / (3600 * cells[k].capacityAh), 1e-12)
                << "cell " << k + 1 << " at " << t << " s";
        }
        // Holds on the steps too: at 5 s and at 130 s both must give the value after the step.
        EXPECT_DOUBLE_EQ(pack.current(), device::profileValueAt(current, at(t))) << t;
    }
}

// Two equal packs reach the same instant, one in 997 short intervals and one in a single jump
// across the whole profile. State and voltage are compared as doubles, since equal counts could
// still hide a drift.
TEST(PackModel, TheResultDoesNotDependOnHowOftenTheDeviceConverts)
{
    std::vector<CellParams> cells = mixedCells();
    Pack once(quietPack(cells, mixedProfile()));
    Pack often(quietPack(cells, mixedProfile()));
    // Irregular instants, some on breakpoints.
    Nanos t{};
    for (int n = 0; n < 997; n++) {
        // The interval runs from 0.25 s to 0.475 s in a cycle of seven. The steps are whole
        // nanoseconds, so t gathers no rounding error and ends at 361.1875 s.
        t += at(0.25) + static_cast<std::uint64_t>(n % 7) * at(0.0375);
        convert(often, t);
    }
    convert(once, t);
    // Guards the test itself: t must be past the last breakpoint at 200 s, or part of the profile
    // would go untested if the loop were shortened.
    ASSERT_GT(t, at(300));
    for (std::size_t k = 0; k < cells.size(); k++) {
        EXPECT_NEAR(often.cell(k).soc, once.cell(k).soc, 1e-12) << k;
        EXPECT_NEAR(often.cell(k).v1, once.cell(k).v1, 1e-12) << k;
        EXPECT_NEAR(often.cell(k).volts, once.cell(k).volts, 1e-12) << k;
    }
}

// The reference is independent of the pack's own solution. The profile has ramps but no steps,
// because a jump inside an integration step would spoil the accuracy the tight tolerance relies
// on.
TEST(PackModel, ARampMatchesAFineNumericalIntegration)
{
    // Continuous ramps up, down through zero and back; cells of short,
    // middling and long time constants.
    Profile current{{{at(50), 0.0}, {at(150), 4.0}, {at(200), -2.0}, {at(260), -2.0}, {at(300), 1.5}}};
    std::vector<CellParams> cells(3, device::kDefaultCell);
    cells[0].tauSeconds = 5;
    cells[1].tauSeconds = 30;
    cells[2].tauSeconds = 200;
    Pack pack(quietPack(cells, current));

    // Classical Runge-Kutta, 1 ms steps, of dv1/dt = (R1 i(t) - v1) / tau.
    const double h = 1e-3;
    // Starts at zero, as the pack's cells do: at rest at time zero.
    std::vector<double> v1(cells.size(), 0.0);
    auto amps = [&](double t) { return device::profileValueAt(current, at(t)); };
    // Counts milliseconds and lives outside the loop, so each stop carries the integration on from
    // the one before. Time is worked out from this count instead of being summed, which would let
    // it drift.
    long step = 0;
    for (long stop = 7300; stop <= 400000; stop += 7300) {  // conversions every 7.3 s
        // Breakpoints fall on whole milliseconds, so each step stays within one linear piece of
        // the current.
        for (; step < stop; step++) {
            double t = static_cast<double>(step) * h;
            for (std::size_t k = 0; k < cells.size(); k++) {
                auto f = [&](double tt, double v) { return (cells[k].r1Ohm * amps(tt) - v) / cells[k].tauSeconds; };
                double k1 = f(t, v1[k]);
                double k2 = f(t + h / 2, v1[k] + h / 2 * k1);
                double k3 = f(t + h / 2, v1[k] + h / 2 * k2);
                double k4 = f(t + h, v1[k] + h * k3);
                v1[k] += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
            }
        }
        double t = static_cast<double>(stop) * h;
        convert(pack, at(t));
        for (std::size_t k = 0; k < cells.size(); k++) {
            // In volts, far below one count, so this tests the solution for v1 and not the
            // rounding.
            EXPECT_NEAR(pack.cell(k).v1, v1[k], 1e-9) << "tau " << cells[k].tauSeconds << " at " << t << " s";
        }
    }
    // The ramps moved every pair well away from rest.
    EXPECT_GT(std::fabs(v1[2]), 0.005);
}

// Uses exact equality at the points: interpolation must give back the table's own voltage there,
// with no rounding error. The midpoints in between show that the table is joined by straight
// lines.
TEST(PackModel, TheTablesPointsAreMetExactly)
{
    std::span<const device::OcvPoint> table = device::ocvTable();
    ASSERT_EQ(table.size(), 21U);
    EXPECT_EQ(table.front().soc, 0.0);
    EXPECT_EQ(table.back().soc, 1.0);
    EXPECT_EQ(table.back().volts, 4.2);
    for (std::size_t k = 0; k < table.size(); k++) {
        SCOPED_TRACE("point " + std::to_string(k));
        EXPECT_EQ(device::openCircuitVolts(table[k].soc), table[k].volts);
        // A cell at rest there reads the count of that voltage.
        CellParams c = device::kDefaultCell;
        // With no current the state of charge stays put and there is no drop across the
        // resistances, so an hour later the count must be exactly that of the table's voltage.
        c.initialSoc = table[k].soc;
        Pack pack(quietPack({c}, device::constantProfile(0.0)));
        EXPECT_EQ(convert(pack, at(3600)).cells[0], ref::countForVolts(table[k].volts));
        if (k + 1 < table.size()) {
            EXPECT_NEAR(device::openCircuitVolts((table[k].soc + table[k + 1].soc) / 2),
                        (table[k].volts + table[k + 1].volts) / 2, 1e-12);
            // The voltages must rise strictly from point to point.
            EXPECT_LT(table[k].volts, table[k + 1].volts);
        }
    }
}

TEST(PackModel, BeyondTheTableTheEndLinesCarryOn)
{
    // 6 V per unit of charge below empty, 2.2 V above full.
    EXPECT_NEAR(device::openCircuitVolts(-0.05), 2.7, 1e-12);
    EXPECT_NEAR(device::openCircuitVolts(-0.5), 0.0, 1e-12);
    EXPECT_NEAR(device::openCircuitVolts(1.05), 4.31, 1e-12);
    EXPECT_NEAR(device::openCircuitVolts(1.5), 5.3, 1e-12);
    // Starting from minus infinity lets the first value pass. The sweep from -0.3 to 1.3 crosses
    // both ends of the table, where a mismatch between table and end line would show as a fall or
    // a flat spot.
    double last = -std::numeric_limits<double>::infinity();
    for (int n = -300; n <= 1300; n++) {
        double v = device::openCircuitVolts(n / 1000.0);
        EXPECT_GT(v, last) << n;
        last = v;
    }

    // Discharged past empty: the count goes below zero, the voltage keeps
    // falling, and the samples clamp at 0.
    CellParams c = device::kDefaultCell;
    c.initialSoc = 0.02;
    Pack pack(quietPack({c}, device::constantProfile(3.0)));
    // 3 A for 144 s takes 0.04 of the charge, from 0.02 to -0.02, where the open-circuit voltage
    // is 3.0 - 6 * 0.02 = 2.88 V.
    std::uint16_t count = convert(pack, at(144)).cells[0];
    EXPECT_NEAR(pack.cell(0).soc, -0.02, 1e-12);
    expectCount(count, 2.88 - 3.0 * c.r0Ohm - pack.cell(0).v1);
    EXPECT_LT(convert(pack, at(300)).cells[0], count);
    // By now the state of charge is about -0.54, below the -0.5 at which the open-circuit voltage
    // reaches zero, so the true voltage is negative and the sample must clamp, not wrap around.
    EXPECT_EQ(convert(pack, at(2000)).cells[0], 0);
}

TEST(PackModel, SamplesAreRoundedToNearestAndClamped)
{
    const double k = ref::kVoltsPerCount;
    // Given in counts times the size of a count, so that the rounding can be probed just beside a
    // half. Not-a-number must give 0, and infinity full scale.
    const std::pair<double, std::uint16_t> volts[] = {
        {0.0, 0},
        {-1.0, 0},
        {std::nan(""), 0},
        {100.49 * k, 100},
        {100.51 * k, 101},
        {3.7, ref::countForVolts(3.7)},
        {65534.6 * k, 65535},
        {5.1, 65535},
        {std::numeric_limits<double>::infinity(), 65535},
    };
    for (auto [v, count] : volts) {
        EXPECT_EQ(device::quantiseVolts(v), count) << v;
    }
    const std::pair<double, std::uint16_t> counts[] = {
        {100.5, 101}, {100.4999, 100}, {-0.4, 0}, {-7, 0}, {65535.4, 65535}, {70000, 65535}, {std::nan(""), 0},
    };
    for (auto [c, count] : counts) {
        EXPECT_EQ(device::quantiseCounts(c), count) << c;
    }
    // Halves and their neighbours across the range, as std::round has them.
    for (double whole = -3; whole < 65540; whole += 7) {
        // Runs from -2.5 to 65538.5, so both clamps are crossed too. The neighbours are the
        // closest doubles on either side of the half, where a slightly wrong rounding would tip
        // over.
        double half = whole + 0.5;
        for (double x : {half, std::nextafter(half, -1e9), std::nextafter(half, 1e9), whole}) {
            double expected = std::min(std::max(std::round(x), 0.0), 65535.0);
            ASSERT_EQ(device::quantiseCounts(x), expected) << std::hexfloat << x;
        }
    }
    // The largest double below one half. Adding 0.5 to it gives exactly 1 in double arithmetic, so
    // rounding by adding a half and truncating would return 1 here.
    EXPECT_EQ(device::quantiseCounts(0.49999999999999994), 0);

    // A cell charged hard reads full scale, one discharged hard reads 0.
    CellParams c = device::kDefaultCell;
    // A negative current lifts the cell above its open-circuit voltage, so a full cell under 100 A
    // of charge goes past the top of the range; the 200 A discharge does the opposite.
    c.initialSoc = 1.0;
    Pack charging(quietPack({c}, device::constantProfile(-100)));
    EXPECT_EQ(convert(charging, at(1)).cells[0], 65535);
    Pack discharging(quietPack({c}, device::constantProfile(200)));
    EXPECT_EQ(convert(discharging, at(1)).cells[0], 0);
}

// The first input ramps from 100 to 200 counts over 10 s and then holds: 7.77 s gives 177.7,
// rounded to 178. The constants cover a plain value, both clamps and a half, which rounds up.
TEST(PackModel, OtherInputsFollowTheirProfilesInCounts)
{
    PackSpec description = quietPack({device::kDefaultCell}, device::constantProfile(0));
    description.others = {Profile{{{Nanos{}, 100.0}, {at(10), 200.0}}}, device::constantProfile(5000),
                          device::constantProfile(7e4), device::constantProfile(-50), device::constantProfile(100.5)};
    Pack pack(description);
    ASSERT_EQ(pack.otherCount(), 5U);
    const std::pair<double, std::vector<std::uint16_t>> cases[] = {
        {0.0, {100, 5000, 65535, 0, 101}},  {2.5, {125, 5000, 65535, 0, 101}},  {7.77, {178, 5000, 65535, 0, 101}},
        {10.0, {200, 5000, 65535, 0, 101}}, {99.0, {200, 5000, 65535, 0, 101}},
    };
    for (const auto &[t, expected] : cases) {
        EXPECT_EQ(convert(pack, at(t)).others, expected) << t;
    }
}

TEST(PackModel, NoiseIsAPureFunctionOfSeedConversionAndChannel)
{
    for (unsigned amplitude : {1U, 2U, 5U}) {
        SCOPED_TRACE("amplitude " + std::to_string(amplitude));
        std::map<int, int> seen;
        double sum = 0;
        const int draws = 200000;
        for (int n = 0; n < draws; n++) {
            // Twenty channels for each of 10000 conversions. The second call with the same
            // arguments must agree, which shows that no hidden state moves on between draws.
            int v = device::sampleNoise(42, static_cast<std::uint64_t>(n / 20), static_cast<std::uint32_t>(n % 20),
                                        amplitude);
            EXPECT_EQ(v, device::sampleNoise(42, static_cast<std::uint64_t>(n / 20), static_cast<std::uint32_t>(n % 20),
                                             amplitude));
            ASSERT_LE(std::abs(v), static_cast<int>(amplitude));
            seen[v]++;
            sum += v;
        }
        EXPECT_NEAR(sum / draws, 0.0, 0.01);
        // Triangular: (A + 1 - |n|) / (A + 1)^2.
        double a1 = amplitude + 1.0;
        // Each whole number from -A to A must turn up: five values for amplitude 2.
        ASSERT_EQ(seen.size(), 2 * amplitude + 1);
        for (auto [v, times] : seen) {
            // For amplitude 2 the shares are 1/9, 2/9, 3/9, 2/9 and 1/9. Their squares sum to
            // 19/81, the rate of agreement expected of independent draws below.
            EXPECT_NEAR(times / static_cast<double>(draws), (a1 - std::abs(v)) / (a1 * a1), 0.005) << v;
        }
    }
    EXPECT_EQ(device::sampleNoise(1, 5, 3, 0), 0);

    // Different seeds, conversions or channels are independent draws: two
    // of amplitude 2 agree with probability 19/81.
    const std::uint64_t other[][3] = {{2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1ULL << 63, 0, 0}};
    // Each row is a seed, an offset to the conversion and a channel, compared with seed 1, offset
    // 0, channel 0. The first three rows change one of them; the last has a seed with only its top
    // bit set, so that bit must count as well.
    for (const auto &o : other) {
        int same = 0;
        for (std::uint64_t n = 0; n < 20000; n++) {
            same += device::sampleNoise(1, n, 0, 2) ==
                    device::sampleNoise(o[0], n + o[1], static_cast<std::uint32_t>(o[2]), 2);
        }
        // The draws are fixed, so this passes or fails the same way on each run. The tolerance is
        // more than six standard deviations of a share over 20000 independent draws.
        EXPECT_NEAR(same / 20000.0, 19.0 / 81.0, 0.02) << o[0] << " " << o[1] << " " << o[2];
    }

    // Fixed, so that a change of the noise, which would change every
    // recorded run, is noticed: channels 0 ... 3 (two hashes) of
    // conversions 0 and 1, at an amplitude that pins many bits of each.
    // The values are those of the formula in docs/pack-model.md worked out
    // apart from this code.
    std::vector<int> pinned;
    for (int n = 0; n < 8; n++) {
        pinned.push_back(
            device::sampleNoise(1, static_cast<std::uint64_t>(n / 4), static_cast<std::uint32_t>(n % 4), 100));
    }
    EXPECT_EQ(pinned, (std::vector<int>{10, -69, -49, -27, 38, 30, -49, -9}));
}

TEST(PackModel, APackAddsExactlyThatNoiseToEachChannel)
{
    PackSpec description = quietPack(mixedCells(), mixedProfile());
    description.others = {device::constantProfile(1000), Profile{{{Nanos{}, 2000.0}, {at(50), 3000.0}}}};
    PackSpec noisy = description;
    // Seed 7, up to 3 counts on the cells and up to 4 on the other inputs. Everything else is
    // equal, so the difference between the two packs is the noise alone.
    noisy.noise = {7, 3, 4};
    Pack clean(description);
    Pack pack(noisy);
    for (std::uint64_t n = 0; n < 40; n++) {
        Nanos t = at(1.5 * static_cast<double>(n));
        Samples a = convert(clean, t);
        Samples b = convert(pack, t);
        for (std::size_t k = 0; k < a.cells.size(); k++) {
            // The conversion's index is n only because both packs convert exactly once per pass;
            // an extra call to convert would shift the noise. The readings must also stay clear of
            // 0 and 65535, where clamping would cut the difference.
            EXPECT_EQ(b.cells[k] - a.cells[k], device::sampleNoise(7, n, static_cast<std::uint32_t>(k), 3)) << n;
        }
        for (std::size_t j = 0; j < a.others.size(); j++) {
            EXPECT_EQ(b.others[j] - a.others[j],
                      device::sampleNoise(7, n, device::kOtherNoiseChannel + static_cast<std::uint32_t>(j), 4))
                << n;
        }
    }
    EXPECT_EQ(pack.conversions(), 40U);
}

TEST(PackModel, TimeOnlyMovesForward)
{
    Pack pack(quietPack({device::kDefaultCell}, device::constantProfile(1)));
    convert(pack, at(5));
    EXPECT_EQ(pack.lastConversion(), at(5));
    double soc = pack.cell(0).soc;
    // The state must stay equal to the last bit, yet the call still counts as a conversion and so
    // takes its own noise draw.
    convert(pack, at(5));  // again at the same instant: nothing flows
    EXPECT_EQ(pack.cell(0).soc, soc);
    EXPECT_EQ(pack.conversions(), 2U);
    EXPECT_THROW(convert(pack, at(5) - Nanos{1}), std::logic_error);

    // The pack has one cell and no other inputs, so two cell samples are refused, and so are two
    // samples for other inputs. Refused calls, the one back in time included, leave the conversion
    // count at 2.
    std::vector<std::uint16_t> two(2);
    std::vector<std::uint16_t> none;
    EXPECT_THROW(pack.sampleAt(at(6), two, none), std::logic_error);
    std::vector<std::uint16_t> one(1);
    EXPECT_THROW(pack.sampleAt(at(6), one, two), std::logic_error);
    EXPECT_EQ(pack.conversions(), 2U);
}

TEST(PackModel, RefusesABadDescriptionWithTheReason)
{
    // A piece of the message that is expected, and the one change that spoils a default
    // description. The changes capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *why;
        void (*change)(PackSpec &);
    };
    const Case cases[] = {
        {"0 cells: 1 to 16", [](PackSpec &s) { s.cells.clear(); }},
        {"17 cells: 1 to 16", [](PackSpec &s) { s.cells.resize(17); }},
        {"cell 1: the capacity 0 Ah is out of range (0.001 to 100000 Ah)",
         [](PackSpec &s) { s.cells[0].capacityAh = 0; }},
        {"cell 2: the capacity nan Ah", [](PackSpec &s) { s.cells[1].capacityAh = std::nan(""); }},
        {"cell 2: the series resistance R0 -0.001 ohm", [](PackSpec &s) { s.cells[1].r0Ohm = -0.001; }},
        {"cell 3: the resistance R1 11 ohm", [](PackSpec &s) { s.cells[2].r1Ohm = 11; }},
        {"cell 1: the time constant 0 s", [](PackSpec &s) { s.cells[0].tauSeconds = 0; }},
        {"cell 8: the initial state of charge 1.2 is out of range (0 to 1)",
         [](PackSpec &s) { s.cells[7].initialSoc = 1.2; }},
        {"current: no breakpoints", [](PackSpec &s) { s.current.points.clear(); }},
        {"current: breakpoint 2: its time 1 s is before that of the one before (2 s)",
         [](PackSpec &s) {
             s.current = Profile{{{at(2), 0.0}, {at(1), 0.0}}};
         }},
        {"current: breakpoint 3: a third breakpoint at 1 s",
         [](PackSpec &s) {
             s.current = Profile{{{at(1), 0.0}, {at(1), 1.0}, {at(1), 2.0}}};
         }},
        {"current: breakpoint 1: the value 20000 is out of range (magnitude at most 10000)",
         [](PackSpec &s) { s.current = device::constantProfile(2e4); }},
        {"current: breakpoint 2: the value inf",
         [](PackSpec &s) {
             // The message names breakpoint 2, so this relies on the default current having a
             // single breakpoint, at 1 s or before.
             s.current.points.push_back({at(1), std::numeric_limits<double>::infinity()});
         }},
        {"17 other inputs: at most 16", [](PackSpec &s) { s.others.resize(17, device::constantProfile(0)); }},
        {"other input 2: breakpoint 1: the value nan",
         [](PackSpec &s) {
             s.others = {device::constantProfile(0), device::constantProfile(std::nan(""))};
         }},
        {"other input 1: no breakpoints", [](PackSpec &s) { s.others.resize(1); }},
        {"noise: an amplitude of 101 counts is out of range (0 to 100)",
         [](PackSpec &s) { s.noise.otherCounts = 101; }},
    };
    for (const Case &c : cases) {
        // A fresh default for each case, so that nothing but the change under test can be the
        // reason for the refusal.
        PackSpec description;
        c.change(description);
        try {
            Pack pack(description);
            // Reached only if the constructor did not throw. An exception of another type is not
            // caught below and fails the test as well.
            ADD_FAILURE() << "accepted, expected: " << c.why;
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            // The message has to stay on one line.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
    // The default description is a good one.
    EXPECT_NO_THROW(Pack(PackSpec{}));
}

TEST(PackModel, ASpreadIsSeededBoundedAndTheSameForEachCellWhateverTheCount)
{
    const CellParams &nominal = device::kDefaultCell;
    // Up to 10 % in capacity, 20 % in the resistances and 0.05 in state of charge, seed 11. The
    // first two are relative to the nominal value, the last is an absolute difference.
    const device::CellSpread spread{0.1, 0.2, 0.05, 11};
    std::vector<CellParams> cells = device::spreadCells(nominal, 16, spread);
    ASSERT_EQ(cells.size(), 16U);
    // Four cells from the same seed must equal the first four of the sixteen, so a cell's draw may
    // depend on its position but not on how many cells there are.
    std::vector<CellParams> four = device::spreadCells(nominal, 4, spread);
    double lowCap = 1e9, highCap = 0;
    for (std::size_t k = 0; k < cells.size(); k++) {
        const CellParams &c = cells[k];
        EXPECT_LE(std::fabs(c.capacityAh / nominal.capacityAh - 1), 0.1);
        EXPECT_LE(std::fabs(c.r0Ohm / nominal.r0Ohm - 1), 0.2);
        EXPECT_DOUBLE_EQ(c.r1Ohm / c.r0Ohm, nominal.r1Ohm / nominal.r0Ohm);  // one factor for both
        EXPECT_EQ(c.tauSeconds, nominal.tauSeconds);
        EXPECT_LE(std::fabs(c.initialSoc - nominal.initialSoc), 0.05);
        lowCap = std::min(lowCap, c.capacityAh);
        highCap = std::max(highCap, c.capacityAh);
        if (k < four.size()) {
            EXPECT_EQ(four[k].capacityAh, c.capacityAh);
            EXPECT_EQ(four[k].r0Ohm, c.r0Ohm);
            EXPECT_EQ(four[k].initialSoc, c.initialSoc);
        }
    }
    // Spread out over most of the range.
    EXPECT_GT(highCap - lowCap, 0.1 * nominal.capacityAh);

    std::vector<CellParams> again = device::spreadCells(nominal, 16, spread);
    // Only the seed differs from the spread above, and each of the 16 capacities must change with
    // it.
    std::vector<CellParams> reseeded = device::spreadCells(nominal, 16, {0.1, 0.2, 0.05, 12});
    int differ = 0;
    for (std::size_t k = 0; k < cells.size(); k++) {
        EXPECT_EQ(again[k].capacityAh, cells[k].capacityAh);
        differ += reseeded[k].capacityAh != cells[k].capacityAh;
    }
    EXPECT_EQ(differ, 16);

    // No spread: the nominal cell; a spread at full charge stays at or
    // below it.
    for (const CellParams &c : device::spreadCells(nominal, 3, {})) {
        EXPECT_EQ(c.capacityAh, nominal.capacityAh);
        EXPECT_EQ(c.r0Ohm, nominal.r0Ohm);
        EXPECT_EQ(c.initialSoc, nominal.initialSoc);
    }
    CellParams full = nominal;
    // Draws that would lift a full cell above 1 are held at exactly 1, while the others land
    // between 0.95 and 1. Hence some of the 16 cells, but not all, must be at full charge.
    full.initialSoc = 1.0;
    int atFull = 0;
    for (const CellParams &c : device::spreadCells(full, 16, {0, 0, 0.05, 5})) {
        EXPECT_LE(c.initialSoc, 1.0);
        EXPECT_GE(c.initialSoc, 0.95);
        atFull += c.initialSoc == 1.0;
    }
    EXPECT_GT(atFull, 0);
    EXPECT_LT(atFull, 16);

    // No cells, one too many, and then a spread out of range in capacity, resistance and state of
    // charge in turn. Not-a-number comes last, as it compares false with any limit and slips
    // through a check written the wrong way round.
    const std::pair<std::size_t, device::CellSpread> bad[] = {
        {0, {}}, {17, {}}, {8, {0.6, 0, 0, 1}}, {8, {0, -0.1, 0, 1}}, {8, {0, 0, 1.5, 1}}, {8, {std::nan(""), 0, 0, 1}},
    };
    for (const auto &[count, s] : bad) {
        EXPECT_THROW(device::spreadCells(nominal, count, s), std::runtime_error) << count;
    }
}

}  // namespace
