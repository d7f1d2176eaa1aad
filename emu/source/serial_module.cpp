// SPDX-License-Identifier: Apache-2.0
#include "emu/peripherals.h"
#include "part/memory_map.h"
#include "part/sci.h"

namespace emu {

namespace {

namespace sci = part::sci;
using Write = RegisterTable::Write;

}  // namespace

// Models the serial peripheral's registers on top of a UART model and the board's link. Register
// accesses go through the table, whose hooks pass data, bit time and pin state on to uart_ and
// link_, while received() brings in what the UART model has received. Status flags, interrupt
// offsets and the two request lines are derived from the stored registers and the UART state, so
// read(), write() and received() end by recomputing the lines. The hooks capture this, so they
// stay tied to the object that built them.
SerialModule::SerialModule(sim::UartModel &uart, sim::SerialLink &link, const SystemModule &system, FaultSink &faults)
    : uart_(uart),
      link_(link),
      system_(system),
      faults_(faults),
      table_(part::mapEntry(part::Block::Serial).size,
             {
                 {sci::kGcr0, nullptr,
                  [this](const Write &w) {
                      // The bit is active low: set means running. Only its fall resets the module,
                      // so writing 0 again while in reset does nothing here.
                      if (w.fell(sci::kGcr0Reset)) {
                          resetModule();
                      }
                  }},
                 {sci::kGcr1, nullptr, [this](const Write &w) { gcr1Written(w); }},
                 {sci::kSetInt},
                 {sci::kClearInt},
                 {sci::kSetIntLvl},
                 {sci::kClearIntLvl},
                 // The table keeps the error flags; the others are the
                 // transmitter's and receiver's.
                 {sci::kFlr, [this](std::uint32_t) { return flags(); }},
                 {sci::kIntVect0, [this](std::uint32_t) { return sci::interruptOffset(lineRequests(0)); }},
                 {sci::kIntVect1, [this](std::uint32_t) { return sci::interruptOffset(lineRequests(1)); }},
                 {sci::kFormat},
                 {sci::kBrs, nullptr, [this](const Write &w) { uart_.setBitTime(sim::sciBitTime(w.after)); }},
                 // Reading the received data clears RXRDY.
                 {sci::kRd,
                  [this](std::uint32_t) {
                      // With no new byte waiting, a read returns the previous one again and leaves
                      // the UART model untouched.
                      if (uart_.rxReady()) {
                          lastRx_ = uart_.readRx();
                      }
                      return lastRx_;
                  }},
                 {sci::kTd, nullptr,
                  [this](const Write &w) {
                      // A byte written in reset or with the transmitter disabled never reaches the
                      // UART model, and nothing sends it later. Only the low 8 bits go out: 0x141
                      // sends 0x41.
                      if (active() && (gcr1() & sci::kGcr1TxEna) != 0) {
                          uart_.writeTx(static_cast<std::uint8_t>(w.after));
                      }
                  }},
                 {sci::kPio0, nullptr, [this](const Write &) { updateTxPin(); }},
                 {sci::kPio1, nullptr, [this](const Write &) { updateTxPin(); }},
                 // The receive line idles high; the transmit pin reads what
                 // it drives.
                 {sci::kPio2, [this](std::uint32_t) { return sci::kPinRx | (link_.txForcedLow() ? 0U : sci::kPinTx); },
                  [this](const Write &) { updateTxPin(); }},
                 {sci::kPio3, nullptr, [this](const Write &) { updateTxPin(); }},
                 {part::named(sci::kRegisters, "PIO4"), nullptr, [this](const Write &) { updateTxPin(); }},
                 {part::named(sci::kRegisters, "PIO5"), nullptr, [this](const Write &) { updateTxPin(); }},
                 {part::named(sci::kRegisters, "PIO6"), nullptr, [this](const Write &) { updateTxPin(); }},
                 {part::named(sci::kRegisters, "PIO7"), nullptr, [this](const Write &) { updateTxPin(); }},
                 {part::named(sci::kRegisters, "PIO8"), nullptr, [this](const Write &) { updateTxPin(); }},
             })
{
    // A module held in reset ignores writes, but to GCR0.
    table_.acceptsWrite = [this](const part::Register &r) {
        // Registers are told apart by address, so this works only if the table passes the
        // sci::kGcr0 object itself, not a copy.
        return &r == &sci::kGcr0 || (table_.stored(sci::kGcr0) & sci::kGcr0Reset) != 0;
    };
}

std::uint32_t SerialModule::gcr1() const { return table_.stored(sci::kGcr1); }

// Both resets must be released, the one in GCR0 and SWnRST in GCR1.
bool SerialModule::active() const
{
    return (table_.stored(sci::kGcr0) & sci::kGcr0Reset) != 0 && (gcr1() & sci::kGcr1SwnRst) != 0;
}

std::uint32_t SerialModule::flags() const
{
    // Only the error bits are taken from storage; the ready and empty bits are worked out on each
    // call, so they cannot go stale.
    std::uint32_t f = table_.stored(sci::kFlr) & sci::kFlrErrors;
    if (active() && uart_.txReady()) {
        f |= sci::kFlrTxRdy;
    }
    if (active() && uart_.txEmpty()) {
        f |= sci::kFlrTxEmpty;
    }
    // This needs no active() test, because received() throws away a byte that arrives while the
    // module is inactive.
    if (uart_.rxReady()) {
        f |= sci::kFlrRxRdy;
    }
    return f;
}

// Changes no state, so the vector registers and line() can both evaluate it as often as they need
// and agree on the result.
std::uint32_t SerialModule::lineRequests(int level) const
{
    return sci::lineRequests(level, flags(), table_.stored(sci::kSetInt), table_.stored(sci::kSetIntLvl));
}

bool SerialModule::line(int level) const { return lineRequests(level) != 0; }

// Runs inside a GCR0 write; the request lines follow when write() calls updateRequests() after the
// hook.
void SerialModule::resetModule()
{
    table_.reset({&sci::kGcr0});
    uart_.reset();
    // Has to follow the table reset, since the pin state is computed from the stored PIO
    // registers.
    updateTxPin();
}

void SerialModule::updateTxPin()
{
    link_.setTxForcedLow(
        sci::txDrivenLow(table_.stored(sci::kPio0), table_.stored(sci::kPio1), table_.stored(sci::kPio3)));
}

// Acts on the edges of SWnRST only: a GCR1 write that leaves the bit as it was neither drops a
// transfer nor repeats the checks in started().
void SerialModule::gcr1Written(const Write &w)
{
    if (w.fell(sci::kGcr1SwnRst)) {
        uart_.reset();  // transfers in progress are dropped, flags cleared
        // The error flags live in the table, not in the UART model, so they need clearing
        // separately.
        table_.setStored(sci::kFlr, 0);
    } else if (w.rose(sci::kGcr1SwnRst)) {
        started();
    }
}

// Released from SWnRST: the board's link carries 8N1 characters at the rate
// from BRS, from the 80 MHz VCLK.
void SerialModule::started()
{
    // Read back from the table, which must therefore hold the new GCR1 before its write hook runs.
    std::uint32_t control = gcr1();
    std::uint32_t format = table_.stored(sci::kFormat);
    std::string unsupported;
    // The timing and clock bits must be set, the other two clear. The chain stops at its first
    // match, so one reason is reported even if several apply.
    if ((control & sci::kGcr1Timing) == 0 || (control & sci::kGcr1Clock) == 0 || (control & sci::kGcr1CommMode) != 0 ||
        (control & sci::kGcr1LinMode) != 0) {
        unsupported = "not asynchronous idle-line mode with the internal clock";
    } else if ((control & sci::kGcr1ParityEna) != 0 || (control & sci::kGcr1Stop) != 0 ||
               (format & sci::kFormatChar) != sci::kFormat8Bits) {
        unsupported = "not 8 data bits, no parity, 1 stop bit";
    } else if ((control & sci::kGcr1LoopBack) != 0) {
        unsupported = "loop back";
    }
    if (!unsupported.empty()) {
        faults_.fault("the serial module was started in a mode the board's link does not carry (" + unsupported + ")");
        return;
    }
    // The argument false leaves out the timer clock, which plays no part in the serial rate. A
    // mode fault has already returned, so a start reports one fault at most.
    if (auto mismatch = system_.clockMismatch(false)) {
        faults_.fault("the serial module was started with clocks the board does not run: " + *mismatch);
    }
}

void SerialModule::received()
{
    if (!active() || (gcr1() & sci::kGcr1RxEna) == 0) {
        (void)uart_.readRx();  // a receiver in reset or disabled keeps nothing
    } else {
        // New errors are added to the stored ones, so a flag from an earlier byte survives later
        // good bytes. The byte itself stays in the UART model until RD is read.
        std::uint32_t errors = table_.stored(sci::kFlr);
        if (uart_.overrun()) {
            errors |= sci::kFlrOe;
        }
        if (uart_.framingError()) {
            errors |= sci::kFlrFe;
        }
        table_.setStored(sci::kFlr, errors);
    }
    // Cleared once copied; otherwise the next byte would be charged with this one's errors.
    uart_.clearErrors();
    updateRequests();
}

// Sets each line to its present state, so a request is withdrawn here as well as raised.
void SerialModule::updateRequests() const
{
    requests.set(0, line(0));
    requests.set(1, line(1));
}

std::optional<std::uint32_t> SerialModule::read(std::uint32_t offset)
{
    auto value = table_.read(offset);
    updateRequests();  // reading RD clears RXRDY
    return value;
}

bool SerialModule::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    bool modelled = table_.write(offset, value, mask);
    updateRequests();
    return modelled;
}

}  // namespace emu
