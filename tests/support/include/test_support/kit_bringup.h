// SPDX-License-Identifier: Apache-2.0
// The kit's bring-up in the order of the firmware's main: system, ports,
// serial interface at 250000 baud, timer, interrupt controller, interrupts
// on. Needs the kit's headers (from the kit the user links).
#pragma once

#include "gio.h"
#include "rti.h"
#include "sci.h"
#include "sys_core.h"
#include "system.h"
#include "vim.h"

namespace test_support {

inline void kitBringUp()
{
    systemInit();
    gioInit();
    sciInit();
    sciSetBaudrate(scilinREG, 250000U);
    rtiInit();
    vimInit();
    _enable_IRQ();
}

}  // namespace test_support
