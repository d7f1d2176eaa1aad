// SPDX-License-Identifier: Apache-2.0
// The timer (RTI): two counter blocks and four compares. FRC0, UC0, CPUC0
// and the capture registers are read from the reference manual; the other
// offsets and fields are taken from the part's register description.
#pragma once

#include <array>
#include <cstdint>

#include "part/register.h"

namespace part::rti {

inline constexpr std::array<Field, 3> kGctrlFields{{{"CNT0EN", 0, 1}, {"CNT1EN", 1, 1}, {"COS", 15, 1}}};
// COMPSELn: the counter block compare n follows (0 = block 0).
inline constexpr std::array<Field, 4> kCompctrlFields{
    {{"COMPSEL0", 0, 1}, {"COMPSEL1", 4, 1}, {"COMPSEL2", 8, 1}, {"COMPSEL3", 12, 1}}};
inline constexpr std::array<Field, 1> kCountFields{{{"COUNT", 0, 32}}};
inline constexpr std::array<Field, 1> kCaptureFields{{{"COUNT", 0, 32, Access::ReadOnly}}};
inline constexpr std::array<Field, 4> kIntFields{{{"INT0", 0, 1}, {"INT1", 1, 1}, {"INT2", 2, 1}, {"INT3", 3, 1}}};
inline constexpr std::array<Field, 4> kIntFlagFields{{{"INT0", 0, 1, Access::WriteOneToClear},
                                                      {"INT1", 1, 1, Access::WriteOneToClear},
                                                      {"INT2", 2, 1, Access::WriteOneToClear},
                                                      {"INT3", 3, 1, Access::WriteOneToClear}}};

// A counting register: UCx counts the timer clock up to CPUCx, then FRCx
// steps.
constexpr Register counting(std::string_view name, std::uint32_t offset)
{
    Register r{name, offset, kCountFields};
    r.counts = true;
    return r;
}

inline constexpr std::array<Register, 25> kRegisters{{
    {"GCTRL", 0x00, kGctrlFields},
    {"TBCTRL", 0x04, {}},
    {"CAPCTRL", 0x08, {}},
    {"COMPCTRL", 0x0C, kCompctrlFields},
    counting("FRC0", 0x10),
    counting("UC0", 0x14),
    {"CPUC0", 0x18, kCountFields},
    {"CAFRC0", 0x20, kCaptureFields},
    {"CAUC0", 0x24, kCaptureFields},
    counting("FRC1", 0x30),
    counting("UC1", 0x34),
    {"CPUC1", 0x38, kCountFields},
    {"CAFRC1", 0x40, kCaptureFields},
    {"CAUC1", 0x44, kCaptureFields},
    {"COMP0", 0x50, kCountFields},
    {"UDCP0", 0x54, kCountFields},
    {"COMP1", 0x58, kCountFields},
    {"UDCP1", 0x5C, kCountFields},
    {"COMP2", 0x60, kCountFields},
    {"UDCP2", 0x64, kCountFields},
    {"COMP3", 0x68, kCountFields},
    {"UDCP3", 0x6C, kCountFields},
    {"SETINTENA", 0x80, kIntFields, 0, Kind::SetsBitsOf, 0x80},
    {"CLEARINTENA", 0x84, kIntFields, 0, Kind::ClearsBitsOf, 0x80},
    {"INTFLAG", 0x88, kIntFlagFields},
}};
static_assert(wellFormed(kRegisters));

inline constexpr const Register &kGctrl = named(kRegisters, "GCTRL");
inline constexpr const Register &kCompctrl = named(kRegisters, "COMPCTRL");
inline constexpr const Register &kSetIntEna = named(kRegisters, "SETINTENA");

constexpr std::uint32_t kGctrlCnt0En = field(kGctrl, "CNT0EN").mask();
constexpr std::uint32_t kGctrlCnt1En = field(kGctrl, "CNT1EN").mask();
// Every COMPSELn: a compare on counter block 1.
constexpr std::uint32_t kCompctrlBlock1 = kCompctrl.defined();
// The four compare interrupts.
constexpr std::uint32_t kCompareInts = kSetIntEna.defined();

constexpr int kCompares = 4;
// COMPn at 0x50 + 8n, UDCPn at 0x54 + 8n.
constexpr std::uint32_t kCompare0 = named(kRegisters, "COMP0").offset;
constexpr std::uint32_t kCompareStride = named(kRegisters, "COMP1").offset - kCompare0;
static_assert(kCompareStride == 8 && named(kRegisters, "UDCP0").offset == kCompare0 + 4 &&
                  named(kRegisters, "UDCP3").offset == kCompare0 + 3 * kCompareStride + 4,
              "COMPn at 0x50 + 8n, UDCPn after it");

}  // namespace part::rti
