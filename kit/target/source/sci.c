/* Serial driver of the device link: polled transmit, interrupt-driven
   receive into a buffer armed by sciReceive. */
#include "sci.h"

#include <stddef.h>

#include "kit_target.h"
#include "reg_sci_fields.h"

_Static_assert(offsetof(sciBASE_t, FLR) == 0x1CU, "FLR offset");
_Static_assert(offsetof(sciBASE_t, BRS) == 0x2CU, "BRS offset");
_Static_assert(offsetof(sciBASE_t, TD) == 0x38U, "TD offset");
_Static_assert(offsetof(sciBASE_t, PIO8) == 0x5CU, "PIO8 offset");

#define LINK_BAUD 250000U

/* The armed reception. The interrupt handler stores while count is
   non-zero; the main line changes data only while count is 0. One object,
   so that the handler reaches both through one base register. */
static struct {
    uint8 *volatile data;
    volatile uint32 count;
} rx;

static uint32 baudPrescaler(uint32 baud)
{
    /* round(VCLK / (16 * baud)) - 1 in integers. */
    uint32 divisor = (KIT_VCLK_HZ + 8U * baud) / (16U * baud);
    return divisor > 0U ? divisor - 1U : 0U;
}

void sciInit(void)
{
    sciBASE_t *sci = scilinREG;

    rx.count = 0U;
    rx.data = NULL;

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
    rx.count = 0U;
    rx.data = data;
    rx.count = length;
}

void sciEnableNotification(sciBASE_t *sci, uint32 flags) { sci->SETINT = flags; }

void sciLevel0Interrupt(void)
{
    sciBASE_t *sci = scilinREG;

    /* Only the receive interrupt is enabled on this line. */
    if ((sci->FLR & SCI_FLR_RXRDY) == 0U) {
        return;
    }
    uint8 byte = (uint8)(sci->RD & 0xFFU);
    uint32 count = rx.count;
    if (count == 0U) {
        return;
    }
    uint8 *dst = rx.data;
    *dst = byte;
    rx.data = dst + 1;
    rx.count = count - 1U;
    if (count == 1U) {
        sciNotification(sci, SCI_RX_INT);
    }
}
