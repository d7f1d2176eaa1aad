/* SPDX-License-Identifier: Apache-2.0 */
/* GPIO driver of port A. */
#include "gio.h"

#include <stddef.h>

#include "reg_gio_ctrl.h"

_Static_assert(offsetof(gioBASE_t, FLG) == 0x20U, "FLG offset");
_Static_assert(offsetof(gioBASE_t, EMU2) == 0x30U, "EMU2 offset");
_Static_assert(offsetof(gioPORT_t, PSL) == 0x1CU, "PSL offset");

void gioInit(void)
{
    gioREG->GCR0 = GIO_GCR0_RESET;

    /* Latch first so that a pin turned into an output later starts low. */
    gioPORTA->DOUT = 0U;
    gioPORTA->DIR = 0U;
    gioPORTA->PDR = 0U;
    gioPORTA->PULDIS = 0U;
    gioPORTA->PSL = 0U;
}

void gioSetDirection(gioPORT_t *port, uint32 dir) { port->DIR = dir; }

void gioSetBit(gioPORT_t *port, uint32 bit, uint32 value)
{
    if (value != 0U) {
        port->DSET = 1U << bit;
    } else {
        port->DCLR = 1U << bit;
    }
}

void gioToggleBit(gioPORT_t *port, uint32 bit)
{
    if ((port->DIN & (1U << bit)) != 0U) {
        port->DCLR = 1U << bit;
    } else {
        port->DSET = 1U << bit;
    }
}

uint32 gioGetBit(gioPORT_t *port, uint32 bit) { return (port->DIN >> bit) & 1U; }
