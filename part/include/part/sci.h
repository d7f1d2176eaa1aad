// SPDX-License-Identifier: Apache-2.0
// The serial (SCI/LIN) module: its registers, the rule from BRS to the
// bit time, the pins it may give to general-purpose use, and which of its
// flags request which interrupt line.
//
// GCR0, GCR1 bits 0-8, FORMAT, BRS (with its rule) and the RXRDY flag are
// read from the reference manual; the other fields, the interrupt offsets
// and the pin bits are taken from the part's register description.
#pragma once

#include <array>
#include <cstdint>

#include "part/clocks.h"
#include "part/register.h"

namespace part::sci {

inline constexpr std::array<Field, 1> kGcr0Fields{{{"RESET", 0, 1}}};  // 1 = out of reset
inline constexpr std::array<Field, 13> kGcr1Fields{{
    {"COMM MODE", 0, 1},    // 0 = idle-line mode
    {"TIMING MODE", 1, 1},  // 1 = asynchronous
    {"PARITY ENA", 2, 1},
    {"PARITY", 3, 1},
    {"STOP", 4, 1},   // 1 = two stop bits
    {"CLOCK", 5, 1},  // 1 = internal baud clock
    {"LIN MODE", 6, 1},
    {"SWnRST", 7, 1},  // 0 holds the state machines in reset
    {"SLEEP", 8, 1},
    {"LOOP BACK", 16, 1},
    {"CONT", 17, 1},
    {"RXENA", 24, 1},
    {"TXENA", 25, 1},
}};
// SETINT / CLEARINT and SETINTLVL / CLEARINTLVL: one bit per interrupt, at
// the position of its flag in FLR.
inline constexpr std::array<Field, 7> kInterruptFields{{
    {"BRKDT", 0, 1},
    {"WAKEUP", 1, 1},
    {"TX", 8, 1},
    {"RX", 9, 1},
    {"PE", 24, 1},
    {"OE", 25, 1},
    {"FE", 26, 1},
}};
inline constexpr std::array<Field, 8> kFlrFields{{
    {"IDLE", 2, 1, Access::ReadOnly},
    {"BUSY", 3, 1, Access::ReadOnly},
    {"TXRDY", 8, 1, Access::ReadOnly},
    {"RXRDY", 9, 1, Access::ReadOnly},  // cleared by reading RD
    {"TX EMPTY", 11, 1, Access::ReadOnly},
    {"PE", 24, 1, Access::WriteOneToClear},
    {"OE", 25, 1, Access::WriteOneToClear},
    {"FE", 26, 1, Access::WriteOneToClear},
}};
inline constexpr std::array<Field, 1> kIntVectFields{{{"INTVECT", 0, 5, Access::ReadOnly}}};
inline constexpr std::array<Field, 1> kFormatFields{{{"CHAR", 0, 3}}};  // character length - 1
inline constexpr std::array<Field, 2> kBrsFields{{{"P", 0, 24}, {"M", 24, 4}}};
inline constexpr std::array<Field, 1> kReadDataFields{{{"DATA", 0, 8, Access::ReadOnly}}};
inline constexpr std::array<Field, 1> kTransmitDataFields{{{"DATA", 0, 8}}};
// PIO0-PIO8: one bit per pin.
inline constexpr std::array<Field, 2> kPinFields{{{"RX", 1, 1}, {"TX", 2, 1}}};
inline constexpr std::array<Field, 2> kPinInputFields{{{"RX", 1, 1, Access::ReadOnly}, {"TX", 2, 1, Access::ReadOnly}}};

inline constexpr std::array<Register, 24> kRegisters{{
    {"GCR0", 0x00, kGcr0Fields},
    {"GCR1", 0x04, kGcr1Fields},
    {"GCR2", 0x08, {}},
    {"SETINT", 0x0C, kInterruptFields, 0, Kind::SetsBitsOf, 0x0C},
    {"CLEARINT", 0x10, kInterruptFields, 0, Kind::ClearsBitsOf, 0x0C},
    {"SETINTLVL", 0x14, kInterruptFields, 0, Kind::SetsBitsOf, 0x14},
    {"CLEARINTLVL", 0x18, kInterruptFields, 0, Kind::ClearsBitsOf, 0x14},
    {"FLR", 0x1C, kFlrFields},
    {"INTVECT0", 0x20, kIntVectFields},
    {"INTVECT1", 0x24, kIntVectFields},
    {"FORMAT", 0x28, kFormatFields},
    {"BRS", 0x2C, kBrsFields},
    {"ED", 0x30, kReadDataFields},
    {"RD", 0x34, kReadDataFields, 0, Kind::Plain, 0, true},
    {"TD", 0x38, kTransmitDataFields},
    {"PIO0", 0x3C, kPinFields},       // pin function: 1 = the serial module's
    {"PIO1", 0x40, kPinFields},       // direction: 1 = output
    {"PIO2", 0x44, kPinInputFields},  // the pins' levels
    {"PIO3", 0x48, kPinFields},       // data out
    {"PIO4", 0x4C, kPinFields, 0, Kind::SetsBitsOf, 0x48},
    {"PIO5", 0x50, kPinFields, 0, Kind::ClearsBitsOf, 0x48},
    {"PIO6", 0x54, kPinFields},  // open drain
    {"PIO7", 0x58, kPinFields},  // pull disable
    {"PIO8", 0x5C, kPinFields},  // pull select
}};
static_assert(wellFormed(kRegisters));

inline constexpr const Register &kGcr0 = named(kRegisters, "GCR0");
inline constexpr const Register &kGcr1 = named(kRegisters, "GCR1");
inline constexpr const Register &kSetInt = named(kRegisters, "SETINT");
inline constexpr const Register &kClearInt = named(kRegisters, "CLEARINT");
inline constexpr const Register &kSetIntLvl = named(kRegisters, "SETINTLVL");
inline constexpr const Register &kClearIntLvl = named(kRegisters, "CLEARINTLVL");
inline constexpr const Register &kFlr = named(kRegisters, "FLR");
inline constexpr const Register &kIntVect0 = named(kRegisters, "INTVECT0");
inline constexpr const Register &kIntVect1 = named(kRegisters, "INTVECT1");
inline constexpr const Register &kFormat = named(kRegisters, "FORMAT");
inline constexpr const Register &kBrs = named(kRegisters, "BRS");
inline constexpr const Register &kRd = named(kRegisters, "RD");
inline constexpr const Register &kTd = named(kRegisters, "TD");
inline constexpr const Register &kPio0 = named(kRegisters, "PIO0");
inline constexpr const Register &kPio1 = named(kRegisters, "PIO1");
inline constexpr const Register &kPio2 = named(kRegisters, "PIO2");
inline constexpr const Register &kPio3 = named(kRegisters, "PIO3");

constexpr std::uint32_t kGcr0Reset = field(kGcr0, "RESET").mask();
constexpr std::uint32_t kGcr1CommMode = field(kGcr1, "COMM MODE").mask();
constexpr std::uint32_t kGcr1Timing = field(kGcr1, "TIMING MODE").mask();
constexpr std::uint32_t kGcr1ParityEna = field(kGcr1, "PARITY ENA").mask();
constexpr std::uint32_t kGcr1Stop = field(kGcr1, "STOP").mask();
constexpr std::uint32_t kGcr1Clock = field(kGcr1, "CLOCK").mask();
constexpr std::uint32_t kGcr1LinMode = field(kGcr1, "LIN MODE").mask();
constexpr std::uint32_t kGcr1SwnRst = field(kGcr1, "SWnRST").mask();
constexpr std::uint32_t kGcr1LoopBack = field(kGcr1, "LOOP BACK").mask();
constexpr std::uint32_t kGcr1RxEna = field(kGcr1, "RXENA").mask();
constexpr std::uint32_t kGcr1TxEna = field(kGcr1, "TXENA").mask();

constexpr std::uint32_t kFlrTxRdy = field(kFlr, "TXRDY").mask();
constexpr std::uint32_t kFlrRxRdy = field(kFlr, "RXRDY").mask();
constexpr std::uint32_t kFlrTxEmpty = field(kFlr, "TX EMPTY").mask();
constexpr std::uint32_t kFlrPe = field(kFlr, "PE").mask();
constexpr std::uint32_t kFlrOe = field(kFlr, "OE").mask();
constexpr std::uint32_t kFlrFe = field(kFlr, "FE").mask();
constexpr std::uint32_t kFlrErrors = kFlrPe | kFlrOe | kFlrFe;

constexpr std::uint32_t kIntTx = field(kSetInt, "TX").mask();
constexpr std::uint32_t kIntRx = field(kSetInt, "RX").mask();
static_assert(kIntTx == kFlrTxRdy && kIntRx == kFlrRxRdy, "each interrupt bit sits at its flag");

constexpr std::uint32_t kFormatChar = field(kFormat, "CHAR").mask();
constexpr std::uint32_t kFormat8Bits = 7;  // CHAR = character length - 1
inline constexpr const Field &kBrsP = field(kBrs, "P");
inline constexpr const Field &kBrsM = field(kBrs, "M");

constexpr std::uint32_t kPinRx = field(kPio0, "RX").mask();
constexpr std::uint32_t kPinTx = field(kPio0, "TX").mask();

// --- The bit time --------------------------------------------------------

// In asynchronous mode a bit lasts 16 (P + 1) + M periods of VCLK
// (baud = VCLK / (16 (P + 1 + M / 16))).
constexpr std::uint64_t bitPeriods(std::uint32_t brs)
{
    return 16 * (std::uint64_t{kBrsP.of(brs)} + 1) + kBrsM.of(brs);
}

// The bit time of BRS in nanoseconds, to the nearest.
constexpr std::uint64_t bitTimeNs(std::uint32_t brs)
{
    constexpr clocks::Period vclk = clocks::kVclkPeriod;
    return (bitPeriods(brs) * vclk.num * 2 + vclk.den) / (2 * vclk.den);
}

// BRS P for a baud rate with M = 0: round(VCLK / (16 baud)) - 1.
constexpr std::uint32_t prescalerFor(std::uint32_t baud)
{
    std::uint64_t divisor = (clocks::kVclkHz + 8U * std::uint64_t{baud}) / (16U * std::uint64_t{baud});
    return divisor > 0 ? static_cast<std::uint32_t>(divisor - 1) : 0U;
}

static_assert(prescalerFor(250000) == 19 && bitTimeNs(19) == 4000, "250 kbaud: 4 us bits");
static_assert(bitTimeNs(19 | kBrsM.place(8)) == 4100, "M adds sixteenths of 16 VCLK periods");

// --- The pins --------------------------------------------------------------

// The transmit pin is the serial module's while PIO0 says so; otherwise it
// is a general-purpose pin, and drives the line low when it is an output
// (PIO1) whose data out (PIO3) is 0.
constexpr bool txDrivenLow(std::uint32_t pio0, std::uint32_t pio1, std::uint32_t pio3)
{
    return (pio0 & kPinTx) == 0 && (pio1 & kPinTx) != 0 && (pio3 & kPinTx) == 0;
}

// --- The interrupt lines ---------------------------------------------------

// The flags that request an interrupt when enabled (SETINT).
constexpr std::uint32_t kInterruptFlags = kFlrTxRdy | kFlrRxRdy | kFlrErrors;

// The requests of line 0 (SETINTLVL bit clear) or line 1 (set): the flags
// (FLR) whose interrupt is enabled (SETINT).
constexpr std::uint32_t lineRequests(int line, std::uint32_t flr, std::uint32_t setint, std::uint32_t setintlvl)
{
    std::uint32_t pending = flr & setint & kInterruptFlags;
    return pending & (line == 0 ? ~setintlvl : setintlvl);
}

// INTVECTn: the offset of the line's highest-priority request, 0 for none.
struct InterruptOffset {
    std::uint32_t flag;
    std::uint32_t offset;
};
inline constexpr std::array<InterruptOffset, 5> kInterruptOffsets{{
    {kFlrPe, 3},
    {kFlrFe, 6},
    {kFlrOe, 9},
    {kFlrRxRdy, 11},
    {kFlrTxRdy, 12},
}};
constexpr std::uint32_t interruptOffset(std::uint32_t requests)
{
    for (const InterruptOffset &v : kInterruptOffsets) {
        if ((requests & v.flag) != 0) {
            return v.offset;
        }
    }
    return 0;
}

}  // namespace part::sci
