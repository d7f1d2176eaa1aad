// SPDX-License-Identifier: Apache-2.0
// The primary system module: clock sources, the PLL, the clock domains and
// the peripherals' release from reset. Offsets, fields, source numbers and
// the reset value of CSDIS are taken from the part's register description.
#pragma once

#include <array>
#include <cstdint>

#include "part/register.h"

namespace part::system {

// Clock source numbers.
constexpr std::uint32_t kSourceOscillator = 0;
constexpr std::uint32_t kSourcePll = 1;
constexpr std::uint32_t kSourceLowLpo = 4;
constexpr std::uint32_t kSourceHighLpo = 5;
constexpr std::uint32_t kSourceVclk = 9;  // as the timer clock's source only
constexpr std::uint32_t kSources = 8;     // sources 0-7 have a bit in CSDIS and CSVSTAT

inline constexpr std::array<Field, 1> kSourceFields{{{"SOURCES", 0, kSources}}};  // bit n: source n
inline constexpr std::array<Field, 1> kSourceStatusFields{{{"SOURCES", 0, kSources, Access::ReadOnly}}};
inline constexpr std::array<Field, 1> kGhvsrcFields{{{"GHVSRC", 0, 4}}};  // source of GCLK, HCLK and VCLK
// The fields of VCLKASRC are not described: what is written stays.
inline constexpr std::array<Field, 1> kVclkasrcFields{{{"VCLKASRC", 0, 32}}};
inline constexpr std::array<Field, 2> kRclksrcFields{{{"RTI1SRC", 0, 4}, {"RTI1DIV", 8, 2}}};  // divide by 1/2/4/8
inline constexpr std::array<Field, 3> kPllctl1Fields{{{"PLLMUL", 0, 16}, {"REFCLKDIV", 16, 6}, {"PLLDIV", 24, 5}}};
inline constexpr std::array<Field, 1> kPllctl2Fields{{{"ODPLL", 9, 3}}};
inline constexpr std::array<Field, 2> kClkcntlFields{{{"PENA", 8, 1}, {"VCLKR", 16, 4}}};

// After reset only the oscillator and the two low-power oscillators run.
constexpr std::uint32_t kCsdisReset = 0xCE;

inline constexpr std::array<Register, 10> kRegisters{{
    {"CSDIS", 0x30, kSourceFields, kCsdisReset},
    {"CSDISSET", 0x34, kSourceFields, 0, Kind::SetsBitsOf, 0x30},
    {"CSDISCLR", 0x38, kSourceFields, 0, Kind::ClearsBitsOf, 0x30},
    {"GHVSRC", 0x48, kGhvsrcFields},
    {"VCLKASRC", 0x4C, kVclkasrcFields},
    {"RCLKSRC", 0x50, kRclksrcFields},
    {"CSVSTAT", 0x54, kSourceStatusFields},
    {"PLLCTL1", 0x70, kPllctl1Fields},
    {"PLLCTL2", 0x74, kPllctl2Fields},
    {"CLKCNTL", 0xD0, kClkcntlFields},
}};
static_assert(wellFormed(kRegisters));

inline constexpr const Register &kGhvsrc = named(kRegisters, "GHVSRC");
inline constexpr const Register &kRclksrc = named(kRegisters, "RCLKSRC");
inline constexpr const Register &kPllctl1 = named(kRegisters, "PLLCTL1");
inline constexpr const Register &kPllctl2 = named(kRegisters, "PLLCTL2");
inline constexpr const Register &kClkcntl = named(kRegisters, "CLKCNTL");

inline constexpr const Field &kGhvsrcSource = field(kGhvsrc, "GHVSRC");
inline constexpr const Field &kRti1Src = field(kRclksrc, "RTI1SRC");
inline constexpr const Field &kRti1Div = field(kRclksrc, "RTI1DIV");
inline constexpr const Field &kPllMul = field(kPllctl1, "PLLMUL");
inline constexpr const Field &kRefClkDiv = field(kPllctl1, "REFCLKDIV");
inline constexpr const Field &kPllDiv = field(kPllctl1, "PLLDIV");
inline constexpr const Field &kOdPll = field(kPllctl2, "ODPLL");
inline constexpr const Field &kPena = field(kClkcntl, "PENA");
inline constexpr const Field &kVclkR = field(kClkcntl, "VCLKR");

// The PLL's output as an exact fraction of the oscillator's rate:
// f = fOSC / (REFCLKDIV + 1) * (PLLMUL / 256 + 1) / ((ODPLL + 1) * (PLLDIV + 1)).
struct Ratio {
    std::uint64_t num;
    std::uint64_t den;
};
constexpr Ratio pllRatio(std::uint32_t pllctl1, std::uint32_t pllctl2)
{
    return Ratio{std::uint64_t{kPllMul.of(pllctl1)} + 256, 256 * (std::uint64_t{kRefClkDiv.of(pllctl1)} + 1) *
                                                               (std::uint64_t{kOdPll.of(pllctl2)} + 1) *
                                                               (std::uint64_t{kPllDiv.of(pllctl1)} + 1)};
}

}  // namespace part::system
