// Clocks, interrupt controller and core of the virtual microcontroller.
#include "host/virtual_mcu.h"
#include "sys_core.h"
#include "system.h"
#include "vim.h"

// The clocks of the virtual part are fixed at their nominal rates.
void systemInit(void) { host::VirtualMcu::current().sync(); }

void vimInit(void)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    mcu.setIrqChannelsEnabled(true);
}

void _enable_IRQ(void)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    mcu.enableIrq();
}
