// SPDX-License-Identifier: Apache-2.0
#include "emu/peripherals.h"
#include "part/gio.h"
#include "part/memory_map.h"

namespace emu {

namespace {

namespace gio = part::gio;
using Write = RegisterTable::Write;

// The write gate below compares register addresses with this reference, so it must be the very
// element of gio::kRegisters that the table passes to acceptsWrite. A copy with equal contents
// would not match, and then no write could take the module out of reset.
inline constexpr const part::Register &kGcr0 = part::named(gio::kRegisters, "GCR0");

}  // namespace

// The control block's reset and port A; the values of the port's
// registers live in the board's port model.
GpioModule::GpioModule(sim::GpioPortModel &portA)
    : portA_(portA),
      table_(part::mapEntry(part::Block::Gpio).size,
             {
                 {kGcr0, nullptr,
                  [this](const Write &w) {
                      // The port model is reset from this handler alone. GCR0 has no read function
                      // here; its value is kept by the table, from which the write gate reads it
                      // with stored().
                      if (w.fell(gio::kGcr0Reset)) {
                          portA_.reset();
                      }
                  }},
                 {part::named(gio::kRegisters, "DIR"), [this](std::uint32_t) { return portA_.dir(); },
                  [this](const Write &w) { portA_.setDir(w.into(portA_.dir())); }},
                 {part::named(gio::kRegisters, "DIN"), [this](std::uint32_t) { return portA_.levels(); }},
                 {part::named(gio::kRegisters, "DOUT"), [this](std::uint32_t) { return portA_.out(); },
                  [this](const Write &w) { portA_.setOut(w.into(portA_.out())); }},
                 {part::named(gio::kRegisters, "DSET"), [this](std::uint32_t) { return portA_.out(); },
                  [this](const Write &w) { portA_.setOut(portA_.out() | w.bits()); }},
                 {part::named(gio::kRegisters, "DCLR"), [this](std::uint32_t) { return portA_.out(); },
                  [this](const Write &w) { portA_.setOut(portA_.out() & ~w.bits()); }},
                 {part::named(gio::kRegisters, "PDR"), [this](std::uint32_t) { return portA_.openDrain(); },
                  [this](const Write &w) { portA_.setOpenDrain(w.into(portA_.openDrain())); }},
                 {part::named(gio::kRegisters, "PULDIS"), [this](std::uint32_t) { return portA_.pullDisable(); },
                  [this](const Write &w) { portA_.setPulls(w.into(portA_.pullDisable()), portA_.pullSelect()); }},
                 {part::named(gio::kRegisters, "PSL"), [this](std::uint32_t) { return portA_.pullSelect(); },
                  [this](const Write &w) { portA_.setPulls(portA_.pullDisable(), w.into(portA_.pullSelect())); }},
             })
{
    // The module held in reset ignores writes, but to GCR0.
    table_.acceptsWrite = [this](const part::Register &r) {
        // GCR0 must pass even in reset, or firmware could not set the bit that opens the rest.
        // With the bit clear a write to DIR is refused; once GCR0 holds it, the same write is
        // taken. This gate decides about writes, not reads.
        return &r == &kGcr0 || (table_.stored(kGcr0) & gio::kGcr0Reset) != 0;
    };
}

}  // namespace emu
