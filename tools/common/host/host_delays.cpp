// SPDX-License-Identifier: Apache-2.0
// The device link's delays on the virtual microcontroller: timed waits in
// virtual time, in place of the busy-wait loops of
// firmware/source/pl455_delay.cpp (the busy waits the description names).
// They last what those loops last on the target's core, from the
// description's figure, so that both runners keep one time.
#include "host/virtual_mcu.h"
#include "pl455.h"
#include "runner/battery_monitor.h"

namespace {

const runner::TargetDelays kDelays = runner::targetDelays();

}  // namespace

void delayms(uint16 ms) { host::VirtualMcu::current().idle(kDelays.delayms(ms)); }

void delayus(uint16 us) { host::VirtualMcu::current().idle(kDelays.delayus(us)); }
