// SPDX-License-Identifier: Apache-2.0
// Clocks, interrupt controller and core of the virtual microcontroller.
#include "host/virtual_mcu.h"
#include "sys_core.h"
#include "system.h"
#include "vim.h"

// The clocks of the virtual part are fixed at their nominal rates; the
// start-up up to here takes the description's nominal time.
void systemInit(void)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.idle(mcu.board().application().cpu.startUp);
}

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
