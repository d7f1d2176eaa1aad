// SPDX-License-Identifier: Apache-2.0
#include "emu/peripherals.h"
#include "part/memory_map.h"
#include "part/rti.h"

namespace emu {

namespace {

namespace rti = part::rti;
using Write = RegisterTable::Write;

// COMPn, and UDCPn after it.
const part::Register &compare(int n)
{
    // n must be from 0 to kCompares - 1, because the lookup's result is dereferenced.
    return *part::find(rti::kRegisters, rti::kCompare0 + static_cast<std::uint32_t>(n) * rti::kCompareStride);
}
const part::Register &update(int n) { return *part::find(rti::kRegisters, compare(n).offset + 4); }

}  // namespace

// Maps the timer's registers onto the board's RtiModel. The entry list is built by a lambda called
// on the spot, since the compare entries come from a loop. Counter and compare hooks merge a write
// into the model's current value, not into the table's copy.
TimerModule::TimerModule(sim::RtiModel &rti, const SystemModule &system, FaultSink &faults)
    : rti_(rti),
      system_(system),
      faults_(faults),
      table_(part::mapEntry(part::Block::Timer).size, [this] {
          // Counter block 0 and the compares live in the board's model;
          // the time base, the captures and counter block 1 are not
          // modelled.
          std::vector<RegisterTable::Entry> e{
              {rti::kGctrl, nullptr, [this](const Write &w) { gctrlWritten(w); }},
              {rti::kCompctrl, nullptr,
               [this](const Write &w) {
                   if ((w.after & rti::kCompctrlBlock1) != 0) {
                       faults_.fault(
                           "a timer compare was put on counter block 1; the board models counter block 0 only");
                   }
               }},
              {part::named(rti::kRegisters, "FRC0"), [this](std::uint32_t) { return rti_.frc(); },
               [this](const Write &w) { rti_.setFrc(w.into(rti_.frc())); }},
              {part::named(rti::kRegisters, "UC0"), [this](std::uint32_t) { return rti_.uc(); },
               [this](const Write &w) { rti_.setUc(w.into(rti_.uc())); }},
              {part::named(rti::kRegisters, "CPUC0"), [this](std::uint32_t) { return rti_.cpuc(); },
               [this](const Write &w) { rti_.setCpuc(w.into(rti_.cpuc())); }},
              {rti::kSetIntEna, [this](std::uint32_t) { return rti_.intEnabled(); },
               [this](const Write &w) {
                   // One unsupported bit refuses the whole write: a compare enabled together with
                   // another interrupt source stays as it was.
                   if ((w.raw() & ~rti::kCompareInts) != 0) {
                       faults_.fault(
                           "timer interrupts other than the four compares were enabled; the board does not model them");
                       return;
                   }
                   rti_.enableInts(w.bits());
               }},
              {part::named(rti::kRegisters, "CLEARINTENA"), [this](std::uint32_t) { return rti_.intEnabled(); },
               [this](const Write &w) { rti_.disableInts(w.bits()); }},
              // The flags clear when written with 1.
              {part::named(rti::kRegisters, "INTFLAG"), [this](std::uint32_t) { return rti_.flags(); },
               [this](const Write &w) { rti_.clearFlags(w.bits()); }},
          };
          // The hooks capture n by value, as they run long after the loop has ended.
          for (int n = 0; n < rti::kCompares; n++) {
              e.push_back({compare(n), [this, n](std::uint32_t) { return rti_.compare(n); },
                           [this, n](const Write &w) { rti_.setCompare(n, w.into(rti_.compare(n))); }});
              e.push_back({update(n), [this, n](std::uint32_t) { return rti_.update(n); },
                           [this, n](const Write &w) { rti_.setUpdate(n, w.into(rti_.update(n))); }});
          }
          return e;
      }())
{
}

bool TimerModule::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    // The hooks change the model first; the request lines are then taken from the result, so a
    // flag cleared by this write drops its line at once.
    bool modelled = table_.write(offset, value, mask);
    updateRequests();
    return modelled;
}

// Copies the model's pending state to one line per compare, clearing as well as setting.
void TimerModule::updateRequests() const
{
    for (int n = 0; n < rti::kCompares; n++) {
        requests.set(static_cast<std::size_t>(n), rti_.irqPending(n));
    }
}

// Expects the table to hold the new value already: a refused write is undone by storing w.before,
// so GCTRL keeps agreeing with the model's counter.
void TimerModule::gctrlWritten(const Write &w)
{
    // Tested before counter block 0, so a write that sets both enable bits starts neither, and a
    // running block 0 keeps running.
    if ((w.after & rti::kGctrlCnt1En) != 0) {
        faults_.fault("the timer's counter block 1 was started; the board models counter block 0 only");
        table_.setStored(rti::kGctrl, w.before);
        return;
    }
    // Clocks are checked only when a stopped counter starts; rewriting the enable bit while it
    // runs does not restart it.
    if ((w.after & rti::kGctrlCnt0En) != 0 && !rti_.running()) {
        // The argument true includes the timer clock in the comparison, besides the core clock and
        // VCLK.
        if (auto mismatch = system_.clockMismatch(true)) {
            faults_.fault("the timer was started with clocks the board does not run: " + *mismatch);
            table_.setStored(rti::kGctrl, w.before);
            return;
        }
        rti_.start();
    } else if ((w.after & rti::kGctrlCnt0En) == 0) {
        // Reached on every accepted write with the enable bit clear, even if the counter is
        // already stopped.
        rti_.stop();
    }
}

}  // namespace emu
