// The device link's delays on the virtual microcontroller: timed waits of
// their nominal length in virtual time, in place of the busy-wait loops.
#include "host/virtual_mcu.h"
#include "pl455.h"

void delayms(uint16 ms)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    mcu.wait(sim::milliseconds(ms));
}

void delayus(uint16 us)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    mcu.wait(sim::microseconds(us));
}
