// SPDX-License-Identifier: Apache-2.0
// GPIO driver of the virtual microcontroller: port A only.
#include "gio.h"
#include "host/virtual_mcu.h"

namespace {

// Syncs first, so once the run is stopping the program ends here, before the port model is
// touched.
sim::GpioPortModel &portA()
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    return mcu.board().portA();
}

}  // namespace

void gioInit(void) { portA().reset(); }

void gioSetDirection(gioPORT_t *port, uint32 dir)
{
    port->DIR = dir;
    portA().setDir(dir);
}

void gioSetBit(gioPORT_t *port, uint32 bit, uint32 value)
{
    auto &p = portA();
    // bit is a pin number below 32, not a mask: bit 2 with value 0 turns 0x05 into 0x01.
    uint32 out = value != 0U ? (p.out() | (1U << bit)) : (p.out() & ~(1U << bit));
    port->DOUT = out;
    p.setOut(out);
}

void gioToggleBit(gioPORT_t *port, uint32 bit)
{
    auto &p = portA();
    // The level read decides, not the output bit: with out() at 0x04 and pin 2 reading low, out
    // stays 0x04.
    bool high = p.level(static_cast<int>(bit));
    uint32 out = high ? (p.out() & ~(1U << bit)) : (p.out() | (1U << bit));
    port->DOUT = out;
    p.setOut(out);
}

uint32 gioGetBit(gioPORT_t *port, uint32 bit)
{
    (void)port;
    return portA().level(static_cast<int>(bit)) ? 1U : 0U;
}
