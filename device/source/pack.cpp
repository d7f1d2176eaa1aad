// SPDX-License-Identifier: Apache-2.0
#include "device/pack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "device/scenario.h"
#include "pack_text.h"

namespace device {

namespace {

using detail::shortNumber;

// Open-circuit voltage of a generic NMC/graphite lithium-ion cell at room
// temperature, against the state of charge, every 5 %.
//
// Written for this model, not copied from one source: the points are a
// reading, rounded to 10 mV, of the curve that published low-rate
// (pseudo-)open-circuit measurements of NMC/graphite cells share: the
// textbook figures of OCV against state of charge (G. L. Plett, Battery
// Management Systems, Vol. I: Battery Modeling, Artech House, 2015,
// chapter 2, and the figures of such curves in the battery-management
// literature generally) and the 0.2C discharge curves of 3 Ah cylindrical
// NMC cells' data sheets with their resistive drop added back. The curve
// meets the values commonly quoted for the chemistry: 4.20 V full, about
// 4.0 V at 90 %, 3.7 V at 50 %, about 3.45 V at 10 %, a steep knee below
// 10 % down to 3.0 V at empty. It stands for no particular product.
constexpr int kOcvLines = 20;  // lines between the points, each 1/kOcvLines of charge
constexpr std::array<OcvPoint, kOcvLines + 1> kOcv{{
    {0.00, 3.000}, {0.05, 3.300}, {0.10, 3.450}, {0.15, 3.520}, {0.20, 3.560}, {0.25, 3.590}, {0.30, 3.615},
    {0.35, 3.640}, {0.40, 3.660}, {0.45, 3.680}, {0.50, 3.700}, {0.55, 3.730}, {0.60, 3.770}, {0.65, 3.810},
    {0.70, 3.850}, {0.75, 3.890}, {0.80, 3.930}, {0.85, 3.970}, {0.90, 4.020}, {0.95, 4.090}, {1.00, 4.200},
}};
constexpr bool uniformAndRising()
{
    for (std::size_t k = 0; k < kOcv.size(); k++) {
        if (kOcv[k].soc != static_cast<double>(k) / kOcvLines || (k > 0 && kOcv[k].volts <= kOcv[k - 1].volts)) {
            return false;
        }
    }
    return true;
}
static_assert(uniformAndRising(), "the lookup needs points every 1/kOcvLines of charge, rising");

// The rise of each line. Neighbouring points lie within a factor of two of
// each other, so each difference is exact.
constexpr std::array<double, kOcvLines> ocvRises()
{
    std::array<double, kOcvLines> rises{};
    for (std::size_t k = 0; k + 1 < kOcv.size(); k++) {
        rises[k] = kOcv[k + 1].volts - kOcv[k].volts;
    }
    return rises;
}
constexpr std::array<double, kOcvLines> kOcvRises = ocvRises();

// The open-circuit voltage (openCircuitVolts, which conversions call
// directly).
double ocvAt(double soc)
{
    // The line of points k and k + 1, the end lines beyond the table (NaN
    // takes the first line and stays NaN).
    double u = soc * kOcvLines;
    int k = static_cast<int>(std::min(std::max(0.0, u), static_cast<double>(kOcvLines - 1)));
    // At a point u - k is 0 (or 1 for the last), and the rise is exact, so
    // the point's voltage comes out exactly.
    return kOcv[k].volts + (u - k) * kOcvRises[k];
}

// splitmix64's finaliser and increment: a counter-based generator, one
// hash per (key, counter).
constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
// The key of a seed, and the key of item n of a key's stream (the n-th
// output of splitmix64 started from that key).
constexpr std::uint64_t seedKey(std::uint64_t seed) { return mix(seed + kGamma); }
constexpr std::uint64_t streamKey(std::uint64_t key, std::uint64_t n) { return mix(key + (n + 1) * kGamma); }

// The noise of a channel: 32 bits of the hash of its pair of channels (the
// low half for an even channel, the high half for an odd one), whose two
// 16-bit halves give a and b uniform in 0 ... amplitude by multiply and
// shift (a relative bias below (amplitude + 1) / 2^16), and n = a - b.
// One hash serves two channels: it costs as much as the rest of a sample.
constexpr std::uint32_t noiseBits(std::uint64_t pairHash, std::uint32_t channel)
{
    return static_cast<std::uint32_t>(pairHash >> (32 * (channel & 1U)));
}
constexpr int noiseFromBits(std::uint32_t bits, unsigned amplitude)
{
    std::uint32_t span = amplitude + 1;
    auto a = static_cast<int>(((bits & 0xFFFFU) * span) >> 16);
    auto b = static_cast<int>(((bits >> 16) * span) >> 16);
    return a - b;
}

// A uniform draw in [-1, 1) from a hash: its top 53 bits.
double unitFromHash(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1p-52 - 1.0; }

// A value x in counts rounded to the nearest whole count, halves away from
// zero (as std::round, without the library call, which costs as much as
// the rest of a sample). Values beyond what any noise could bring back into
// 0 ... 65535 are clamped first; NaN gives the low end.
constexpr double kRoundedLow = -2048.0;
constexpr double kRoundedHigh = 65535.0 + 2048.0;
static_assert(kMaxNoiseAmplitude < 2048);
std::int32_t roundedCount(double x)
{
    if (!(x > kRoundedLow)) {
        return static_cast<std::int32_t>(kRoundedLow);
    }
    if (x >= kRoundedHigh) {
        return static_cast<std::int32_t>(kRoundedHigh);
    }
    // x - trunc(x) is exact, so the halves are told apart exactly.
    auto whole = static_cast<std::int32_t>(x);
    double part = x - whole;
    return whole + (part >= 0.5 ? 1 : 0) - (part <= -0.5 ? 1 : 0);
}

// A rounded count with its noise, clamped to a sample.
std::uint16_t clampCount(std::int32_t count)
{
    if (count <= 0) {
        return 0;
    }
    return count >= 65535 ? 65535 : static_cast<std::uint16_t>(count);
}

void checkRange(const std::string &where, const char *name, double value, double low, double high, const char *unit)
{
    if (!(value >= low && value <= high)) {
        throw std::runtime_error(where + ": the " + name + " " + shortNumber(value) + unit + " is out of range (" +
                                 shortNumber(low) + " to " + shortNumber(high) + unit + ")");
    }
}

void checkCell(const CellParams &c, std::size_t index)
{
    std::string where = "cell " + std::to_string(index + 1);
    checkRange(where, "capacity", c.capacityAh, 1e-3, 1e5, " Ah");
    checkRange(where, "series resistance R0", c.r0Ohm, 0, 10, " ohm");
    checkRange(where, "resistance R1", c.r1Ohm, 0, 10, " ohm");
    checkRange(where, "time constant", c.tauSeconds, 1e-3, 1e6, " s");
    checkRange(where, "initial state of charge", c.initialSoc, 0, 1, "");
}

void checkOthers(const std::vector<Profile> &others)
{
    if (others.size() > kMaxOtherInputs) {
        throw std::runtime_error(std::to_string(others.size()) + " other inputs: at most " +
                                 std::to_string(kMaxOtherInputs));
    }
    for (std::size_t j = 0; j < others.size(); j++) {
        checkProfile(others[j], kMaxOtherCounts, "other input " + std::to_string(j + 1));
    }
}

Profile checkedCurrent(Profile current)
{
    checkProfile(current, kMaxPackCurrent, "current");
    return current;
}

}  // namespace

std::span<const OcvPoint> ocvTable() { return kOcv; }

double openCircuitVolts(double soc) { return ocvAt(soc); }

std::uint16_t quantiseVolts(double volts) { return clampCount(roundedCount(volts / kCellVoltsPerCount)); }

std::uint16_t quantiseCounts(double counts) { return clampCount(roundedCount(counts)); }

int sampleNoise(std::uint64_t seed, std::uint64_t conversion, std::uint32_t channel, unsigned amplitude)
{
    std::uint64_t pairHash = streamKey(streamKey(seedKey(seed), conversion), channel / 2);
    return noiseFromBits(noiseBits(pairHash, channel), amplitude);
}

std::vector<CellParams> spreadCells(const CellParams &nominal, std::size_t count, const CellSpread &spread)
{
    if (count < 1 || count > kMaxPackCells) {
        throw std::runtime_error(std::to_string(count) + " cells: 1 to " + std::to_string(kMaxPackCells));
    }
    checkRange("spread", "relative capacity spread", spread.capacity, 0, 0.5, "");
    checkRange("spread", "relative resistance spread", spread.resistance, 0, 0.5, "");
    checkRange("spread", "state of charge spread", spread.soc, 0, 1, "");
    std::uint64_t key = seedKey(spread.seed);
    std::vector<CellParams> cells;
    for (std::size_t k = 0; k < count; k++) {
        std::uint64_t cellKey = streamKey(key, k);
        double uCapacity = unitFromHash(streamKey(cellKey, 0));
        double uResistance = unitFromHash(streamKey(cellKey, 1));
        double uSoc = unitFromHash(streamKey(cellKey, 2));
        CellParams c = nominal;
        c.capacityAh *= 1.0 + spread.capacity * uCapacity;
        c.r0Ohm *= 1.0 + spread.resistance * uResistance;
        c.r1Ohm *= 1.0 + spread.resistance * uResistance;
        c.initialSoc = std::clamp(nominal.initialSoc + spread.soc * uSoc, 0.0, 1.0);
        cells.push_back(c);
    }
    return cells;
}

Pack::Pack(PackSpec description)
    : params_(std::move(description.cells)),
      noise_(description.noise),
      current_(checkedCurrent(std::move(description.current))),
      noiseKey_(seedKey(description.noise.seed))
{
    checkOthers(description.others);
    for (Profile &p : description.others) {
        // A constant input keeps its rounded count.
        std::optional<std::int32_t> count;
        if (p.points.size() == 1) {
            count = roundedCount(p.points[0].value);
        }
        others_.push_back(OtherInput{ProfileCursor(std::move(p)), count});
    }
    if (params_.empty() || params_.size() > kMaxPackCells) {
        throw std::runtime_error(std::to_string(params_.size()) + " cells: 1 to " + std::to_string(kMaxPackCells));
    }
    if (noise_.cellCounts > kMaxNoiseAmplitude || noise_.otherCounts > kMaxNoiseAmplitude) {
        throw std::runtime_error("noise: an amplitude of " +
                                 std::to_string(std::max(noise_.cellCounts, noise_.otherCounts)) +
                                 " counts is out of range (0 to " + std::to_string(kMaxNoiseAmplitude) + ")");
    }
    currentNow_ = current_.value();
    for (std::size_t k = 0; k < params_.size(); k++) {
        const CellParams &c = params_[k];
        checkCell(c, k);
        std::size_t group = 0;
        while (group < groups_.size() && groups_[group].tau != c.tauSeconds) {
            group++;
        }
        if (group == groups_.size()) {
            groups_.push_back(TauGroup{c.tauSeconds});
        }
        CellState state;
        state.soc = c.initialSoc;
        state.volts = openCircuitVolts(state.soc) - currentNow_ * c.r0Ohm;
        cells_.push_back(CellModel{c.r0Ohm, c.r1Ohm, 1.0 / (3600.0 * c.capacityAh), group, state});
    }
}

void Pack::integrateLine(sim::Nanos span, double iStart, double iEnd)
{
    // Over a span of length d with the current going linearly from i0 to
    // i1, and x = d / tau, the pair's equation gives exactly
    //   v1(d) = v1(0) e^(-x) + R1 (i0 (1 - e^(-x)) + (i1 - i0) (1 - (1 - e^(-x)) / x)).
    // expm1 keeps 1 - e^(-x) accurate for small x; the ramp term then has
    // an absolute error of a few parts in 10^16 for every x.
    for (TauGroup &g : groups_) {
        if (g.span != span) {
            double x = spanSeconds(span) / g.tau;
            g.rise = -std::expm1(-x);
            g.decay = 1.0 - g.rise;
            g.ramp = (x - g.rise) / x;
            g.span = span;
        }
        g.drive = iStart * g.rise + (iEnd - iStart) * g.ramp;
    }
    for (CellModel &c : cells_) {
        const TauGroup &g = groups_[c.group];
        c.state.v1 = g.decay * c.state.v1 + c.r1 * g.drive;
    }
}

double Pack::advanceTo(sim::Nanos when)
{
    // Line by line of the current profile: the charge is the trapezoid of
    // each line, the pair follows each line exactly.
    double ampSeconds = 0.0;
    while (at_ < when) {
        std::optional<sim::Nanos> end = current_.segmentEnd();
        sim::Nanos stop = end && *end < when ? *end : when;
        double iStart = current_.value();
        double iEnd = current_.valueAt(stop);
        sim::Nanos span = stop - at_;
        ampSeconds += 0.5 * (iStart + iEnd) * spanSeconds(span);
        integrateLine(span, iStart, iEnd);
        at_ = stop;
        current_.moveTo(stop);
    }
    return ampSeconds;
}

void Pack::sampleAt(sim::Nanos when, std::span<std::uint16_t> cells, std::span<std::uint16_t> others)
{
    if (when < at_) {
        throw std::logic_error("pack: a conversion at " + std::to_string(when.count()) +
                               " ns, before the last one at " + std::to_string(at_.count()) + " ns");
    }
    if (cells.size() != cells_.size() || others.size() != others_.size()) {
        throw std::logic_error("pack: a conversion into " + std::to_string(cells.size()) + " cell and " +
                               std::to_string(others.size()) + " other samples, for " + std::to_string(cells_.size()) +
                               " and " + std::to_string(others_.size()));
    }
    // The states of charge move with the charge since the last conversion,
    // in the loop that measures the cells.
    double ampSeconds = advanceTo(when);
    currentNow_ = current_.value();
    // Two channels' noise from each hash: one for cells 1 and 2, one for 3
    // and 4, ...; the other inputs' from channel kOtherNoiseChannel on,
    // which starts a pair of its own.
    static_assert(kOtherNoiseChannel % 2 == 0);
    std::uint64_t noiseKey = streamKey(noiseKey_, conversions_);
    conversions_++;
    std::uint64_t pairHash = 0;
    for (std::size_t k = 0; k < cells_.size(); k++) {
        CellModel &c = cells_[k];
        c.state.soc -= ampSeconds * c.socPerAmpSecond;
        c.state.volts = ocvAt(c.state.soc) - currentNow_ * c.r0 - c.state.v1;
        std::int32_t count = roundedCount(c.state.volts / kCellVoltsPerCount);
        auto channel = static_cast<std::uint32_t>(k);
        if (noise_.cellCounts != 0) {
            pairHash = channel % 2 == 0 ? streamKey(noiseKey, channel / 2) : pairHash;
            count += noiseFromBits(noiseBits(pairHash, channel), noise_.cellCounts);
        }
        cells[k] = clampCount(count);
    }
    for (std::size_t j = 0; j < others_.size(); j++) {
        OtherInput &input = others_[j];
        std::int32_t count = 0;
        if (input.constantCount) {
            count = *input.constantCount;
        } else {
            input.cursor.moveTo(when);
            count = roundedCount(input.cursor.value());
        }
        auto channel = static_cast<std::uint32_t>(kOtherNoiseChannel + j);
        if (noise_.otherCounts != 0) {
            pairHash = channel % 2 == 0 ? streamKey(noiseKey, channel / 2) : pairHash;
            count += noiseFromBits(noiseBits(pairHash, channel), noise_.otherCounts);
        }
        others[j] = clampCount(count);
    }
}

}  // namespace device
