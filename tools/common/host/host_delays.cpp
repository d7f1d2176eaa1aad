// The device link's delays on the virtual microcontroller: timed waits of
// their nominal length in virtual time, in place of the busy-wait loops of
// firmware/source/pl455_delay.cpp (the busy waits the description names).
#include "host/virtual_mcu.h"
#include "pl455.h"

void delayms(uint16 ms) { host::VirtualMcu::current().idle(sim::milliseconds(ms)); }

void delayus(uint16 us) { host::VirtualMcu::current().idle(sim::microseconds(us)); }
