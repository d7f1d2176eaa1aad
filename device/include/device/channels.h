// SPDX-License-Identifier: Apache-2.0
// The device's measurement channels, how register 3 selects the ones a
// sampling answer carries, and where a source of measurements plugs in.
//
// A conversion measures 32 channels: cells 1-16 and 16 other inputs (on a
// real board temperatures, the module's own voltage and the like; to the
// bench, counts). Register 3, 32 bits at addresses 3-6 (most significant
// byte first, as a four-byte write sends it), selects one channel a bit:
//
//     bit 16 + k   cell k + 1           bit 16 cell 1 ... bit 31 cell 16
//     bit 15 - k   other input k + 1    bit 15 input 1 ... bit 0 input 16
//
// The answer carries the selected cells, cell 1 first, then the selected
// other inputs, input 1 first, each a two-byte sample, high byte first.
// The configuration's 0x00FFFFC0 (bits 6-23) selects cells 1-8 and inputs
// 1-10: 18 samples, cells first, as the firmware reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/time.h"

namespace device {

inline constexpr std::size_t kCellChannels = 16;
inline constexpr std::size_t kInputChannels = 16;
inline constexpr std::size_t kChannelCount = kCellChannels + kInputChannels;

// What one conversion measured: every channel, in counts.
struct Channels {
    std::array<std::uint16_t, kCellChannels> cells{};
    std::array<std::uint16_t, kInputChannels> inputs{};
};

// The bit of register 3 that selects a cell or an input (counted from 0).
constexpr std::uint32_t cellBit(std::size_t cell) { return std::uint32_t{1} << (16 + cell); }
constexpr std::uint32_t inputBit(std::size_t input) { return std::uint32_t{1} << (15 - input); }

// The channel select that the firmware's configuration writes, and the
// answer it gives: 18 samples, 39 bytes (length code, samples, check).
inline constexpr std::uint32_t kConfiguredSelect = 0x00FFFFC0;
inline constexpr std::size_t kSampleCount = 18;
inline constexpr std::size_t kSampleAnswerLength = 1 + 2 * kSampleCount + 2;

// The samples of one answer, in the order it sends them.
struct AnswerSamples {
    std::array<std::uint16_t, kChannelCount> values{};
    std::size_t count = 0;

    std::span<const std::uint16_t> span() const { return {values.data(), count}; }
};

// The samples an answer carries for a channel select.
AnswerSamples selectedSamples(std::uint32_t select, const Channels &measured);

// A channel select worked out once: the runs of consecutive cells and of
// consecutive inputs it selects, in the answer's order, so that picking a
// conversion's samples is a copy a run (the configuration's select has two
// runs: cells 1-8, inputs 1-10).
class ChannelSelection {
public:
    explicit ChannelSelection(std::uint32_t select = 0);

    std::uint32_t select() const { return select_; }
    // The same samples as selectedSamples(select(), measured).
    AnswerSamples pick(const Channels &measured) const;

private:
    struct Run {
        bool cells = true;       // runs of cells, else of inputs
        std::uint8_t first = 0;  // the run's first channel, from 0
        std::uint8_t count = 0;
    };
    std::uint32_t select_ = 0;
    // Sixteen channels of a kind have at most eight runs.
    std::array<Run, (kCellChannels + kInputChannels) / 2> runs_{};
    std::size_t runCount_ = 0;
};

// The sample slots of scenario files and --counts: every channel once, in
// the order the configuration's answer carries them, then the channels it
// leaves out. So the first 18 slots are that answer's samples 1-18:
//
//     slots 1-8 cells 1-8, 9-18 inputs 1-10, 19-26 cells 9-16, 27-32 inputs 11-16
inline constexpr std::size_t kSampleSlots = kChannelCount;
using Samples = std::array<std::uint16_t, kSampleSlots>;
// The slot (from 0) of a cell, of an input (from 0).
constexpr std::size_t cellSlot(std::size_t cell) { return cell < 8 ? cell : 18 + (cell - 8); }
constexpr std::size_t inputSlot(std::size_t input) { return input < 10 ? 8 + input : 26 + (input - 10); }
Channels channelsOfSlots(const Samples &slots);
Samples slotsOfChannels(const Channels &channels);

// One conversion the device makes: its number since the run began (0 for
// the first) and its instant.
struct Conversion {
    std::uint64_t number = 0;
    sim::Nanos when{};
};

// Where the device's measurements come from: asked once per conversion,
// in time order, for every channel. A scenario's samples pass by pass are
// one source; a pack of cells in virtual time can be another.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual Channels convert(const Conversion &conversion) = 0;
};

}  // namespace device
