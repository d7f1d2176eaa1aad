// SPDX-License-Identifier: Apache-2.0
// A pack of lithium-ion cells in series behind the device, in virtual time.
//
// Each cell is an equivalent circuit: an open-circuit voltage that follows
// the state of charge z, a series resistance R0 and one resistor-capacitor
// pair R1 || C1 (time constant tau = R1 C1) whose voltage is v1. With the
// pack current i (discharge positive):
//
//     v      = OCV(z) - i R0 - v1
//     dz/dt  = -i / (3600 Q)          Q: the capacity in ampere-hours
//     dv1/dt = -v1 / tau + i / C1
//
// The current is piecewise linear in time (pack_profile.h). Between two
// conversions the model is advanced in closed form, breakpoint to
// breakpoint: the charge is the trapezoid of each line, v1 the exact
// response of the pair to it. So a conversion costs the same after a year
// of virtual time as after a second, and its result does not depend on how
// often the device converted before.
//
// A conversion measures every cell and every other input of the device,
// adds seeded noise (a pure function of the seed, the conversion's number
// and the channel) and gives counts, rounded to nearest and clamped to
// 0 ... 65535. docs/pack-model.md has the equations and the choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/pack_profile.h"
#include "sim/time.h"

namespace device {

inline constexpr std::size_t kMaxPackCells = 16;
inline constexpr std::size_t kMaxOtherInputs = 16;

// One cell's parameters.
struct CellParams {
    double capacityAh = 3.0;   // Q: 1e-3 ... 1e5 Ah
    double r0Ohm = 0.025;      // R0: 0 ... 10 ohm
    double r1Ohm = 0.015;      // R1: 0 ... 10 ohm
    double tauSeconds = 30.0;  // tau = R1 C1: 1e-3 ... 1e6 s
    double initialSoc = 0.5;   // z at power-on, 0 ... 1; v1 starts at 0 (rested)
};

// The default cell: a generic 3 Ah cylindrical NMC/graphite cell at room
// temperature (docs/pack-model.md says where the figures come from).
inline constexpr CellParams kDefaultCell{};

// A seeded spread of cells around nominal parameters. Every cell draws
// u_capacity, u_resistance and u_soc, each uniform in [-1, 1), as a pure
// function of (seed, cell index, quantity), and gets
//     capacity = nominal capacity * (1 + capacity * u_capacity)
//     R0, R1   = nominal R0, R1 * (1 + resistance * u_resistance)   (tau kept)
//     z0       = nominal z0 + soc * u_soc, clamped to 0 ... 1
// so cell k has the same parameters whatever the number of cells.
struct CellSpread {
    double capacity = 0.0;    // relative, 0 ... 0.5
    double resistance = 0.0;  // relative, 0 ... 0.5
    double soc = 0.0;         // absolute (a fraction of full charge), 0 ... 1
    std::uint64_t seed = 1;
};

// count cells (1 ... kMaxPackCells) spread around nominal. Throws
// std::runtime_error (one line) on a spread out of range.
std::vector<CellParams> spreadCells(const CellParams &nominal, std::size_t count, const CellSpread &spread);

// Measurement noise, in counts, added to each sample before it is clamped:
// n = a - b with a and b uniform in {0 ... amplitude}, so n lies in
// [-amplitude, amplitude] with the triangular distribution
// P(n) = (amplitude + 1 - |n|) / (amplitude + 1)^2, mean 0 (a and b come
// from 16 bits each, so each probability is off by less than a relative
// (amplitude + 1) / 2^16).
inline constexpr unsigned kMaxNoiseAmplitude = 100;
struct NoiseSpec {
    std::uint64_t seed = 1;
    unsigned cellCounts = 2;   // amplitude on the cells, 0 ... kMaxNoiseAmplitude
    unsigned otherCounts = 2;  // amplitude on the other inputs
};

// The noise channel of cell k (0 ... 15) is k, that of other input j is
// kOtherNoiseChannel + j, so that the number of cells does not move the
// other inputs' noise.
inline constexpr std::uint32_t kOtherNoiseChannel = 16;
// The noise of one sample: a pure function of its arguments (a counter-based
// hash, splitmix64), the same on every runner whatever the order of the
// calls. Channels 2m and 2m + 1 share one hash (32 bits each).
int sampleNoise(std::uint64_t seed, std::uint64_t conversion, std::uint32_t channel, unsigned amplitude);

inline constexpr double kMaxOtherCounts = 1e6;

struct PackSpec {
    std::vector<CellParams> cells{8, kDefaultCell};  // in series, 1 ... kMaxPackCells
    // Amperes, discharge positive, magnitude at most kMaxPackCurrent.
    Profile current = constantProfile(0.0);
    // The device's other inputs, 0 ... kMaxOtherInputs, each in counts
    // (piecewise linear, rounded at each conversion), magnitude at most
    // kMaxOtherCounts.
    std::vector<Profile> others;
    NoiseSpec noise;
};

// The open-circuit voltage of the generic cell at a state of charge:
// linear between the points of ocvTable(); beyond 0 and 1 the end lines
// carry on (the cell keeps falling when over-discharged and rising when
// over-charged, so that the device's thresholds can be crossed).
double openCircuitVolts(double soc);
struct OcvPoint {
    double soc;
    double volts;
};
// The table's points: z from 0 to 1 in steps of 0.05.
std::span<const OcvPoint> ocvTable();

// The count of a voltage: nearest (halves away from zero), clamped to
// 0 ... 65535 (NaN gives 0). The scale is kCellVoltsPerCount.
std::uint16_t quantiseVolts(double volts);
// The same for a value already in counts.
std::uint16_t quantiseCounts(double counts);

// What the model knows of one cell at the last conversion (at power-on
// before the first).
struct CellState {
    double soc = 0.0;    // z; below 0 or above 1 when driven past the ends
    double v1 = 0.0;     // the pair's voltage, volts
    double volts = 0.0;  // the terminal voltage, before noise and counts
};

class Pack {
public:
    // Checks the description; throws std::runtime_error with a one-line message
    // naming the first problem ("cell 2: ...", "current: breakpoint 4: ...",
    // "other input 1: ...", "noise: ...").
    explicit Pack(PackSpec description);

    std::size_t cellCount() const { return cells_.size(); }
    std::size_t otherCount() const { return others_.size(); }

    // One conversion at when: the cells are advanced to that instant, then
    // every cell and every other input is measured, into cells (cellCount()
    // counts, cell 1 first) and others (otherCount() counts). when may
    // equal the last conversion's instant but not lie before it; that and
    // spans of other sizes throw std::logic_error.
    void sampleAt(sim::Nanos when, std::span<std::uint16_t> cells, std::span<std::uint16_t> others);

    // At the last conversion (at power-on before the first):
    sim::Nanos lastConversion() const { return at_; }
    std::uint64_t conversions() const { return conversions_; }  // how many so far
    double current() const { return currentNow_; }              // amperes, the later value at a step
    const CellState &cell(std::size_t index) const { return cells_.at(index).state; }

    const CellParams &params(std::size_t index) const { return params_.at(index); }
    const NoiseSpec &noise() const { return noise_; }

private:
    // A cell's constants, where its pair's factors are kept, and its state.
    struct CellModel {
        double r0;
        double r1;
        double socPerAmpSecond;  // 1 / (3600 Q)
        std::size_t group;       // index into groups_ (cells of one tau share it)
        CellState state;
    };
    // The pair's response to one line of current over a span, for one tau:
    // v1 <- decay v1 + R1 (i_start rise + (i_end - i_start) ramp). The
    // factors are kept for the last span, which repeats when conversions
    // are periodic.
    struct TauGroup {
        double tau;
        sim::Nanos span{};   // the span the factors are for; 0: none yet
        double decay = 1.0;  // e^(-x), x = span / tau
        double rise = 0.0;   // 1 - e^(-x)
        double ramp = 0.0;   // 1 - (1 - e^(-x)) / x
        double drive = 0.0;  // the bracket above for the line at hand
    };

    // An other input, and its rounded count when it is constant.
    struct OtherInput {
        ProfileCursor cursor;
        std::optional<std::int32_t> constantCount;
    };

    // Advances the pairs to when; returns the charge since the last
    // conversion, in ampere-seconds.
    double advanceTo(sim::Nanos when);
    void integrateLine(sim::Nanos span, double iStart, double iEnd);

    std::vector<CellParams> params_;
    NoiseSpec noise_;
    std::vector<CellModel> cells_;
    std::vector<TauGroup> groups_;
    ProfileCursor current_;
    std::vector<OtherInput> others_;
    std::uint64_t noiseKey_;  // the seed, mixed once
    sim::Nanos at_{};
    std::uint64_t conversions_ = 0;
    double currentNow_ = 0.0;
};

}  // namespace device
