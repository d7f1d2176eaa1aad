/* SPDX-License-Identifier: Apache-2.0 */
/* Interrupt controller: FIQ channels 0 and 1, IRQ channels 3 (timer
   compare 1) and 13 (serial level 0), nothing else enabled. */
#include "vim.h"

#include <stddef.h>

#include "kit_target.h"
#include "reg_vim.h"

_Static_assert(offsetof(vimBASE_t, FIRQPR) == 0x10U, "FIRQPR0 offset");
_Static_assert(offsetof(vimBASE_t, REQENASET) == 0x30U, "REQENASET0 offset");
_Static_assert(offsetof(vimBASE_t, REQENACLR) == 0x40U, "REQENACLR0 offset");
_Static_assert(offsetof(vimBASE_t, IRQVECREG) == 0x70U, "IRQVECREG offset");
_Static_assert(offsetof(vimBASE_t, CHANCTRL) == 0x80U, "CHANCTRL0 offset");

/* One bit per channel: with channels 3 and 13 the IRQ mask is 0x2008. Both masks fit group 0,
   which holds channels 0 to 31. */
#define FIQ_CHANNELS ((1U << VIM_CHANNEL_ESM_HIGH) | (1U << VIM_CHANNEL_FIQ1))
#define IRQ_CHANNELS ((1U << VIM_CHANNEL_RTI_COMPARE1) | (1U << VIM_CHANNEL_SCI_LEVEL0))

static uint32 entryAddress(void (*entry)(void)) { return (uint32)(uintptr_t)entry; }

void vimInit(void)
{
    vimBASE_t *vim = vimREG;

    /* Every channel is disabled first, so no request can be served through a table entry or
       routing that is still half written. */
    for (uint32 g = 0U; g < VIM_GROUPS; g++) {
        vim->REQENACLR[g] = 0xFFFFFFFFU;
    }

    vimRAM[VIM_RAM_PHANTOM] = entryAddress(phantomInterrupt);
    /* A channel added to IRQ_CHANNELS needs its own entry here too. */
    vimRAM[VIM_RAM_CHANNEL(VIM_CHANNEL_RTI_COMPARE1)] = entryAddress(rtiCompare1Entry);
    vimRAM[VIM_RAM_CHANNEL(VIM_CHANNEL_SCI_LEVEL0)] = entryAddress(sciLevel0Entry);

    /* A set bit routes its channel to FIQ, a clear one to IRQ. */
    vim->FIRQPR[0] = FIQ_CHANNELS;
    vim->FIRQPR[1] = 0U;
    vim->FIRQPR[2] = 0U;

    /* Enabling comes last, once vectors and routing are in place. */
    vim->REQENASET[0] = FIQ_CHANNELS | IRQ_CHANNELS;
}
