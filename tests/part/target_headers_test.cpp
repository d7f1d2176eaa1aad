// SPDX-License-Identifier: Apache-2.0
// The target kit's C headers and its start-up file, written for the
// firmware, against the part's description: every offset, field, address,
// channel and clock they name is the description's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>

// The target kit's headers, as the image's C files include them.
#include "kit_instances.h"
#include "kit_target.h"
#include "reg_gio_ctrl.h"
#include "reg_rti.h"
#include "reg_sci_fields.h"
#include "reg_system.h"
#include "reg_vim.h"
#include "rti.h"
#include "sci.h"

#include "part/clocks.h"
#include "part/gio.h"
#include "part/memory_map.h"
#include "part/rti.h"
#include "part/sci.h"
#include "part/system.h"
#include "part/vim.h"

namespace {

using part::named;

// Compares the kit's C structs, masks, channel numbers and clock rates with the C++ description.
// Nearly all of it is static_assert, so a mismatch stops the build before a test can run. Struct
// offsets come from offsetof on one side and from the description's register tables or offset
// constants on the other. The two tests at the end handle what is no compile-time constant here:
// the base addresses, which are pointer casts, and the start-up file's #defines, which are read as
// text. This helper is consteval, so its lookup can never slip to run time.
consteval std::uint32_t offsetIn(part::Layout layout, std::string_view name) { return named(layout, name).offset; }

// --- Serial module ---------------------------------------------------------

namespace psci = part::sci;
// The # operator turns the member into a string, so one word serves as struct member, register
// name and failure message. The two sides therefore have to spell a register alike: renaming it in
// the header alone no longer compiles.
#define SCI_AT(member) static_assert(offsetof(sciBASE_t, member) == named(psci::kRegisters, #member).offset, #member)
SCI_AT(GCR0);
SCI_AT(GCR1);
SCI_AT(GCR2);
SCI_AT(SETINT);
SCI_AT(CLEARINT);
SCI_AT(SETINTLVL);
SCI_AT(CLEARINTLVL);
SCI_AT(FLR);
SCI_AT(INTVECT0);
SCI_AT(INTVECT1);
SCI_AT(FORMAT);
SCI_AT(BRS);
SCI_AT(ED);
SCI_AT(RD);
SCI_AT(TD);
SCI_AT(PIO0);
SCI_AT(PIO1);
SCI_AT(PIO2);
SCI_AT(PIO3);
SCI_AT(PIO4);
SCI_AT(PIO5);
SCI_AT(PIO6);
SCI_AT(PIO7);
SCI_AT(PIO8);
#undef SCI_AT
// The offsets above would not notice a member added after the last register. The size does: it has
// to end four bytes, one register, past the start of the table's last entry.
static_assert(sizeof(sciBASE_t) == psci::kRegisters.back().offset + 4);

static_assert(SCI_GCR0_RESET == psci::kGcr0Reset);
static_assert(SCI_GCR1_COMM_MODE == psci::kGcr1CommMode);
static_assert(SCI_GCR1_TIMING == psci::kGcr1Timing);
static_assert(SCI_GCR1_PARITY_ENA == psci::kGcr1ParityEna);
static_assert(SCI_GCR1_PARITY == part::field(psci::kGcr1, "PARITY").mask());
static_assert(SCI_GCR1_STOP == psci::kGcr1Stop);
static_assert(SCI_GCR1_CLOCK == psci::kGcr1Clock);
static_assert(SCI_GCR1_LIN_MODE == psci::kGcr1LinMode);
static_assert(SCI_GCR1_SWNRST == psci::kGcr1SwnRst);
static_assert(SCI_GCR1_RXENA == psci::kGcr1RxEna);
static_assert(SCI_GCR1_TXENA == psci::kGcr1TxEna);
static_assert(SCI_FLR_TXRDY == psci::kFlrTxRdy);
static_assert(SCI_FLR_RXRDY == psci::kFlrRxRdy);
static_assert(SCI_FLR_PE == psci::kFlrPe && SCI_FLR_OE == psci::kFlrOe && SCI_FLR_FE == psci::kFlrFe);
// The same set that the description's own test expects to be FLR's write-one-to-clear bits, so the
// header's error mask names exactly the flags that writing ones clears.
static_assert(SCI_FLR_RX_ERRORS == psci::kFlrErrors);
static_assert(SCI_INT_RX == psci::kIntRx);
// A subset test, not equality: the header's mask may hold extra bits but must cover every defined
// one. With bits 0x0F defined, a mask of 0xFF passes, and 0xF7 fails because bit 3 is lost.
static_assert((SCI_INT_ALL & psci::kSetInt.defined()) == psci::kSetInt.defined(), "clears every interrupt");
static_assert(SCI_FORMAT_8BIT == psci::kFormat8Bits);
static_assert(SCI_BRS_P_MASK == psci::kBrsP.mask());
static_assert(SCI_PIN_RX == psci::kPinRx && SCI_PIN_TX == psci::kPinTx);
// The driver's notification flags are the interrupts' bits.
static_assert(SCI_BREAK_INT == part::field(psci::kSetInt, "BRKDT").mask());
static_assert(SCI_WAKE_INT == part::field(psci::kSetInt, "WAKEUP").mask());
static_assert(SCI_TX_INT == psci::kIntTx && SCI_RX_INT == psci::kIntRx);
// These three are compared with flag register masks, so the check relies on an error having the
// same bit position in FLR as in the interrupt enable registers.
static_assert(SCI_PE_INT == psci::kFlrPe && SCI_OE_INT == psci::kFlrOe && SCI_FE_INT == psci::kFlrFe);

// --- GPIO module -----------------------------------------------------------

namespace pgio = part::gio;
// Control registers and port registers have separate structs and separate layouts. Offsets here
// count from the module's base, while those of PORT_AT below count from the start of a port.
#define GIO_AT(member) static_assert(offsetof(gioBASE_t, member) == offsetIn(pgio::kControl, #member), #member)
GIO_AT(GCR0);
GIO_AT(INTDET);
GIO_AT(POL);
GIO_AT(ENASET);
GIO_AT(ENACLR);
GIO_AT(LVLSET);
GIO_AT(LVLCLR);
GIO_AT(FLG);
GIO_AT(OFF1);
GIO_AT(OFF2);
GIO_AT(EMU1);
GIO_AT(EMU2);
#undef GIO_AT
#define PORT_AT(member) static_assert(offsetof(gioPORT_t, member) == offsetIn(pgio::kPort, #member), #member)
PORT_AT(DIR);
PORT_AT(DIN);
PORT_AT(DOUT);
PORT_AT(DSET);
PORT_AT(DCLR);
PORT_AT(PDR);
PORT_AT(PULDIS);
PORT_AT(PSL);
#undef PORT_AT
// With the size equal to the distance between the ports, the offsets checked once for a port hold
// for port B too, and stepping a port pointer by one moves from A to B.
static_assert(sizeof(gioPORT_t) == pgio::kPortB - pgio::kPortA, "port blocks follow each other");
static_assert(GIO_GCR0_RESET == pgio::kGcr0Reset);

// --- Timer -------------------------------------------------------------------

namespace prti = part::rti;
// Written out without a macro because the names differ: the struct keeps counters and compares in
// arrays, so CNT[1].FRCx on its side is FRC1 in the description.
static_assert(offsetof(rtiBASE_t, GCTRL) == offsetIn(prti::kRegisters, "GCTRL"));
static_assert(offsetof(rtiBASE_t, TBCTRL) == offsetIn(prti::kRegisters, "TBCTRL"));
static_assert(offsetof(rtiBASE_t, CAPCTRL) == offsetIn(prti::kRegisters, "CAPCTRL"));
static_assert(offsetof(rtiBASE_t, COMPCTRL) == offsetIn(prti::kRegisters, "COMPCTRL"));
static_assert(offsetof(rtiBASE_t, CNT[0].FRCx) == offsetIn(prti::kRegisters, "FRC0"));
static_assert(offsetof(rtiBASE_t, CNT[0].UCx) == offsetIn(prti::kRegisters, "UC0"));
static_assert(offsetof(rtiBASE_t, CNT[0].CPUCx) == offsetIn(prti::kRegisters, "CPUC0"));
static_assert(offsetof(rtiBASE_t, CNT[0].CAFRCx) == offsetIn(prti::kRegisters, "CAFRC0"));
static_assert(offsetof(rtiBASE_t, CNT[0].CAUCx) == offsetIn(prti::kRegisters, "CAUC0"));
// The second counter block repeats the checks of the first, which also proves the size of an array
// element: any padding or missing member in the block would shift these.
static_assert(offsetof(rtiBASE_t, CNT[1].FRCx) == offsetIn(prti::kRegisters, "FRC1"));
static_assert(offsetof(rtiBASE_t, CNT[1].UCx) == offsetIn(prti::kRegisters, "UC1"));
static_assert(offsetof(rtiBASE_t, CNT[1].CPUCx) == offsetIn(prti::kRegisters, "CPUC1"));
static_assert(offsetof(rtiBASE_t, CNT[1].CAFRCx) == offsetIn(prti::kRegisters, "CAFRC1"));
static_assert(offsetof(rtiBASE_t, CNT[1].CAUCx) == offsetIn(prti::kRegisters, "CAUC1"));
static_assert(offsetof(rtiBASE_t, CMP[0].COMPx) == offsetIn(prti::kRegisters, "COMP0"));
static_assert(offsetof(rtiBASE_t, CMP[0].UDCPx) == offsetIn(prti::kRegisters, "UDCP0"));
// Array elements are evenly spaced, so once the first and the last compare match, the spacing is
// fixed and compares 1 and 2 follow from it.
static_assert(offsetof(rtiBASE_t, CMP[3].COMPx) == offsetIn(prti::kRegisters, "COMP3"));
static_assert(offsetof(rtiBASE_t, CMP[3].UDCPx) == offsetIn(prti::kRegisters, "UDCP3"));
static_assert(offsetof(rtiBASE_t, SETINTENA) == offsetIn(prti::kRegisters, "SETINTENA"));
static_assert(offsetof(rtiBASE_t, CLEARINTENA) == offsetIn(prti::kRegisters, "CLEARINTENA"));
static_assert(offsetof(rtiBASE_t, INTFLAG) == offsetIn(prti::kRegisters, "INTFLAG"));
static_assert(RTI_COUNTER_BLOCKS == 2U);
// Again a subset test: the header's mask may cover more than the compare interrupts, but must not
// leave one out.
static_assert((RTI_INT_ALL & prti::kCompareInts) == prti::kCompareInts);
// The driver's notification of compare n is its interrupt bit.
static_assert(rtiNOTIFICATION_COMPARE1 == part::field(prti::kSetIntEna, "INT1").mask());
// A plain number, unlike the notification above, which is a bit mask. The two are not
// interchangeable.
static_assert(RTI_COMPARE1 == 1U);

// --- Interrupt controller ------------------------------------------------------

namespace pvim = part::vim;
static_assert(offsetof(vimBASE_t, IRQINDEX) == pvim::kIrqIndex);
static_assert(offsetof(vimBASE_t, FIQINDEX) == pvim::kFiqIndex);
static_assert(offsetof(vimBASE_t, FIRQPR) == pvim::kFirqpr);
static_assert(offsetof(vimBASE_t, INTREQ) == pvim::kIntReq);
static_assert(offsetof(vimBASE_t, REQENASET) == pvim::kReqEnaSet);
static_assert(offsetof(vimBASE_t, REQENACLR) == pvim::kReqEnaClr);
static_assert(offsetof(vimBASE_t, IRQVECREG) == pvim::kIrqVecReg);
static_assert(offsetof(vimBASE_t, FIQVECREG) == pvim::kFiqVecReg);
static_assert(offsetof(vimBASE_t, CHANCTRL) == pvim::kChanctrl);
// The offset of CHANCTRL says nothing of its length, so the array is measured as well, in 32-bit
// words. sizeof may name the member without an object, as it evaluates nothing.
static_assert(sizeof(vimBASE_t::CHANCTRL) / 4 == pvim::kChanctrlWords);
static_assert(VIM_GROUPS == pvim::kGroups);
static_assert(VIM_RAM_PHANTOM == 0U);
// Word 0 of the vector table is the phantom vector's, which moves the channels up by one: channel
// 13 has its vector in word 14.
static_assert(VIM_RAM_CHANNEL(13U) == pvim::vectorWord(13));
// The channels the kit enables are the lines the map gives the timer's
// compare 1 and the serial module's level 0.
static_assert(VIM_CHANNEL_RTI_COMPARE1 == part::requestLine(part::Block::Timer, 1));
// The description's own test fixes these two lines as 3 for the timer's compare 1 and 13 for this
// one, so a change of the map shows there as well as here.
static_assert(VIM_CHANNEL_SCI_LEVEL0 == part::requestLine(part::Block::Serial, 0));

// --- System module ---------------------------------------------------------------

namespace psys = part::system;
// Registers are checked one by one, with no check of the struct's size, so a further register the
// kit comes to use needs its own line below.
#define SYS_AT(member) static_assert(offsetof(systemBASE1_t, member) == offsetIn(psys::kRegisters, #member), #member)
SYS_AT(CSDIS);
SYS_AT(CSDISSET);
SYS_AT(CSDISCLR);
SYS_AT(GHVSRC);
SYS_AT(VCLKASRC);
SYS_AT(RCLKSRC);
SYS_AT(CSVSTAT);
SYS_AT(PLLCTL1);
SYS_AT(PLLCTL2);
SYS_AT(CLKCNTL);
#undef SYS_AT
static_assert(SYS_CLKSRC_OSC == psys::kSourceOscillator && SYS_CLKSRC_PLL1 == psys::kSourcePll &&
              SYS_CLKSRC_VCLK == psys::kSourceVclk);
static_assert(SYS_GHVSRC_MASK == psys::kGhvsrcSource.mask());
// The shift constants are compared by position alone. A change in a field's width would pass these
// lines, whereas the mask comparisons catch both.
static_assert(SYS_RCLKSRC_DIV_SHIFT == psys::kRti1Div.shift);
static_assert(SYS_PLLCTL1_PLLDIV_SHIFT == psys::kPllDiv.shift);
static_assert(SYS_PLLCTL1_REFCLKDIV_SHIFT == psys::kRefClkDiv.shift);
static_assert(SYS_PLLCTL2_ODPLL_SHIFT == psys::kOdPll.shift);
static_assert(SYS_CLKCNTL_PENA == psys::kPena.mask());
static_assert(SYS_CLKCNTL_VCLKR_MASK == psys::kVclkR.mask());

// --- Clocks ------------------------------------------------------------------------

static_assert(KIT_OSC_HZ == part::clocks::kOscillatorHz);
static_assert(KIT_VCLK_HZ == part::clocks::kVclkHz);
static_assert(KIT_RTICLK_HZ == part::clocks::kTimerHz);

// The base addresses are casts, not constants: compared at run time.
std::uintptr_t address(const volatile void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Only pointer values are compared and no register is read, so it does not matter that these
// addresses mean nothing to the host process.
TEST(TargetKit, BaseAddressesAreTheMemoryMaps)
{
    EXPECT_EQ(address(scilinREG), part::mapEntry(part::Block::Serial).base);
    EXPECT_EQ(address(gioREG), part::mapEntry(part::Block::Gpio).base);
    // The port's address is the module's base plus the port's offset, which joins the port struct,
    // checked only from its own start, to the memory map.
    EXPECT_EQ(address(gioPORTA), part::mapEntry(part::Block::Gpio).base + pgio::kPortA);
    EXPECT_EQ(address(rtiREG1), part::mapEntry(part::Block::Timer).base);
    EXPECT_EQ(address(vimREG), part::mapEntry(part::Block::InterruptController).base);
    EXPECT_EQ(address(vimRAM), part::mapEntry(part::Block::VectorRam).base);
    EXPECT_EQ(address(systemREG1), part::mapEntry(part::Block::System).base);
}

// The start-up file's serial receive entry names the module's base, two
// offsets and two bits in #defines of its own.
TEST(TargetKit, StartupFilesSerialConstantsAreTheDescriptions)
{
    std::ifstream in(BMS_STARTUP_FILE);
    // Stops here when the file cannot be read. Otherwise the map would stay empty and the failure
    // would look like missing constants.
    ASSERT_TRUE(in) << BMS_STARTUP_FILE;
    std::map<std::string, std::uint64_t> defines;
    // Takes only names beginning with SCI_ whose value is a bare hexadecimal or decimal number
    // ending the line. A suffix such as 0x10U, an expression or a trailing comment keeps a line
    // from matching, and its constant would then be reported as missing.
    std::regex define(R"(^#define\s+(SCI_\w+)\s+(0x[0-9A-Fa-f]+|\d+)\s*$)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, define)) {
            // Base 0 lets the prefix decide: 0x10 is read as 16 and 10 as ten, but a leading zero
            // means octal, so 010 is 8. If a name is defined twice, the later value stays.
            defines[m[1]] = std::stoull(m[2], nullptr, 0);
        }
    }
    // Whole maps are compared, so an SCI_ define added to the start-up file fails until it has a
    // row here, just as a removed one does. SCI_FLR_RXRDY_BIT is a bit number, hence shift, while
    // SCI_RX_INT is a mask.
    const std::map<std::string, std::uint64_t> expected{
        {"SCI_BASE", part::mapEntry(part::Block::Serial).base},
        {"SCI_FLR", psci::kFlr.offset},
        {"SCI_RD", psci::kRd.offset},
        {"SCI_FLR_RXRDY_BIT", part::field(psci::kFlr, "RXRDY").shift},
        {"SCI_RX_INT", psci::kIntRx},
    };
    EXPECT_EQ(defines, expected);
}

}  // namespace
