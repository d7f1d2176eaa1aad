/* SPDX-License-Identifier: Apache-2.0 */
/* Serial driver of the device link: polled transmit, interrupt-driven
   receive into a buffer armed by sciReceive. The receive interrupt itself
   is sciLevel0Entry in the start-up file, in assembly: it runs for every
   byte of every answer. */
#include "sci.h"

#include <stddef.h>

#include "kit_target.h"
#include "reg_sci_fields.h"

_Static_assert(offsetof(sciBASE_t, FLR) == 0x1CU, "FLR offset");
_Static_assert(offsetof(sciBASE_t, BRS) == 0x2CU, "BRS offset");
_Static_assert(offsetof(sciBASE_t, TD) == 0x38U, "TD offset");
_Static_assert(offsetof(sciBASE_t, PIO8) == 0x5CU, "PIO8 offset");

#define LINK_BAUD 250000U

_Static_assert(offsetof(sciBASE_t, RD) == 0x34U, "RD offset");
_Static_assert(SCI_FLR_RXRDY == 0x200U && SCI_RX_INT == 0x200U, "the receive entry's constants");

/* The armed reception. The receive interrupt's entry (sciLevel0Entry,
   startup.S) stores while count is non-zero; the main line changes data
   only while count is 0. One object, so that the entry reaches both
   through one base register. */
SciRx sciRx;
_Static_assert(offsetof(SciRx, data) == 0U && offsetof(SciRx, count) == 4U, "sciRx layout of the receive entry");

static uint32 baudPrescaler(uint32 baud)
{
    /* round(VCLK / (16 * baud)) - 1 in integers. */
    uint32 divisor = (KIT_VCLK_HZ + 8U * baud) / (16U * baud);
    return divisor > 0U ? divisor - 1U : 0U;
}

void sciInit(void)
{
    sciBASE_t *sci = scilinREG;

    sciRx.count = 0U;
    sciRx.data = NULL;

    sci->GCR0 = 0U;
    sci->GCR0 = SCI_GCR0_RESET;

    /* Configured while SWnRST holds the state machines in reset:
       asynchronous, internal clock, 8 data bits, no parity, 1 stop bit. */
    sci->GCR1 = SCI_GCR1_TIMING | SCI_GCR1_CLOCK | SCI_GCR1_RXENA | SCI_GCR1_TXENA;
    sci->FORMAT = SCI_FORMAT_8BIT;
    sci->BRS = baudPrescaler(LINK_BAUD);

    /* Receive interrupt only, on interrupt line 0. */
    sci->CLEARINT = SCI_INT_ALL;
    sci->CLEARINTLVL = SCI_INT_ALL;
    sci->SETINT = SCI_INT_RX;

    /* RX and TX pins serial, TX an output; its data-out latch 0 so that the
       pin goes low at once when the link hands it to general-purpose use. */
    sci->PIO0 = SCI_PIN_RX | SCI_PIN_TX;
    sci->PIO1 = SCI_PIN_TX;
    sci->PIO3 = 0U;

    sci->GCR1 |= SCI_GCR1_SWNRST;
}

void sciSetBaudrate(sciBASE_t *sci, uint32 baud)
{
    if (baud == 0U) {
        return;
    }
    uint32 gcr1 = sci->GCR1;
    sci->GCR1 = gcr1 & ~SCI_GCR1_SWNRST;
    sci->BRS = baudPrescaler(baud) & SCI_BRS_P_MASK;
    sci->GCR1 = gcr1;
}

void sciSend(sciBASE_t *sci, uint32 length, uint8 *data)
{
    for (uint32 i = 0U; i < length; i++) {
        while ((sci->FLR & SCI_FLR_TXRDY) == 0U) {
        }
        sci->TD = data[i];
    }
}

void sciReceive(sciBASE_t *sci, uint32 length, uint8 *data)
{
    sci->FLR = SCI_FLR_RX_ERRORS;
    /* Disarm first: the interrupt may fire between any two stores. */
    sciRx.count = 0U;
    sciRx.data = data;
    sciRx.count = length;
}

void sciEnableNotification(sciBASE_t *sci, uint32 flags) { sci->SETINT = flags; }
