// SPDX-License-Identifier: Apache-2.0
// The GPIO module: its control block and the port blocks (port A at +0x34,
// port B at +0x54), one bit per pin. GCR0, the interrupt registers' offsets
// and the port layout are taken from the part's register description (the
// level and offset registers also read in the reference manual); the pull
// select's polarity and the direction's sense are inferred.
#pragma once

#include <array>
#include <cstdint>

#include "part/register.h"

namespace part::gio {

constexpr unsigned kPinsPerPort = 8;
constexpr std::uint32_t kPortA = 0x34;
constexpr std::uint32_t kPortB = 0x54;

inline constexpr std::array<Field, 1> kGcr0Fields{{{"RESET", 0, 1}}};  // 1 = out of reset
inline constexpr std::array<Field, 1> kPinFields{{{"PINS", 0, kPinsPerPort}}};
inline constexpr std::array<Field, 1> kPinInputFields{{{"PINS", 0, kPinsPerPort, Access::ReadOnly}}};
inline constexpr std::array<Field, 1> kPinFlagFields{{{"PINS", 0, kPinsPerPort, Access::WriteOneToClear}}};

// The control block; the fields of OFF1, OFF2, EMU1 and EMU2 are not
// described.
inline constexpr std::array<Register, 12> kControl{{
    {"GCR0", 0x00, kGcr0Fields},
    {"INTDET", 0x08, kPinFields},  // interrupt on both edges
    {"POL", 0x0C, kPinFields},     // rising edge
    {"ENASET", 0x10, kPinFields, 0, Kind::SetsBitsOf, 0x10},
    {"ENACLR", 0x14, kPinFields, 0, Kind::ClearsBitsOf, 0x10},
    {"LVLSET", 0x18, kPinFields, 0, Kind::SetsBitsOf, 0x18},
    {"LVLCLR", 0x1C, kPinFields, 0, Kind::ClearsBitsOf, 0x18},
    {"FLG", 0x20, kPinFlagFields},
    {"OFF1", 0x24, {}},
    {"OFF2", 0x28, {}},
    {"EMU1", 0x2C, {}},
    {"EMU2", 0x30, {}},
}};

// One port, at offsets from its base.
inline constexpr std::array<Register, 8> kPort{{
    {"DIR", 0x00, kPinFields},  // 1 = output
    {"DIN", 0x04, kPinInputFields},
    {"DOUT", 0x08, kPinFields},
    {"DSET", 0x0C, kPinFields, 0, Kind::SetsBitsOf, 0x08},
    {"DCLR", 0x10, kPinFields, 0, Kind::ClearsBitsOf, 0x08},
    {"PDR", 0x14, kPinFields},     // open drain
    {"PULDIS", 0x18, kPinFields},  // pull disable
    {"PSL", 0x1C, kPinFields},     // 1 = pull-up
}};
static_assert(wellFormed(kControl) && wellFormed(kPort));

// The control block followed by the port at base: the block as the
// emulated board maps it (with port A).
constexpr std::array<Register, kControl.size() + kPort.size()> withPort(std::uint32_t base)
{
    std::array<Register, kControl.size() + kPort.size()> all{};
    std::size_t n = 0;
    for (const Register &r : kControl) {
        all[n++] = r;
    }
    for (Register r : kPort) {
        r.offset += base;
        if (r.kind != Kind::Plain) {
            r.target += base;
        }
        all[n++] = r;
    }
    return all;
}
inline constexpr auto kRegisters = withPort(kPortA);
static_assert(wellFormed(kRegisters));

constexpr std::uint32_t kGcr0Reset = field(named(kControl, "GCR0"), "RESET").mask();

}  // namespace part::gio
