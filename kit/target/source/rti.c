/* SPDX-License-Identifier: Apache-2.0 */
/* Timer driver: counter block 0 at 5 MHz, compare 1 every 10 ms. */
#include "rti.h"

#include <stddef.h>

#include "kit_target.h"
#include "reg_rti.h"

_Static_assert(offsetof(rtiBASE_t, CNT[0].FRCx) == 0x10U, "FRC0 offset");
_Static_assert(offsetof(rtiBASE_t, CNT[1].FRCx) == 0x30U, "FRC1 offset");
_Static_assert(offsetof(rtiBASE_t, CMP[1].COMPx) == 0x58U, "COMP1 offset");
_Static_assert(offsetof(rtiBASE_t, SETINTENA) == 0x80U, "SETINTENA offset");
_Static_assert(offsetof(rtiBASE_t, INTFLAG) == 0x88U, "INTFLAG offset");

/* FRC0 = RTICLK / (CPUC0 + 1) = 5 MHz; compare 1 every 50000 counts. */
#define RTI_CPUC0 7U
#define RTI_COMPARE1_PERIOD 50000U

/* Worked through: 40 MHz / (7 + 1) = 5 MHz, and 5 MHz / 50000 = 100 matches a second. */
_Static_assert(KIT_RTICLK_HZ / (RTI_CPUC0 + 1U) / RTI_COMPARE1_PERIOD == 100U, "compare 1 every 10 ms");

void rtiInit(void)
{
    rtiBASE_t *rti = rtiREG1;

    /* Both blocks stop before their registers are written, and stay stopped until rtiStartCounter. */
    rti->GCTRL = 0U;
    /* All compares on counter block 0. */
    rti->COMPCTRL = 0U;
    rti->CNT[0].UCx = 0U;
    rti->CNT[0].FRCx = 0U;
    rti->CNT[0].CPUCx = RTI_CPUC0;
    rti->CMP[RTI_COMPARE1].COMPx = RTI_COMPARE1_PERIOD;
    /* The hardware adds this to COMPx at each match (50000, 100000, ...), so the interrupt handler
       need not reload the compare. */
    rti->CMP[RTI_COMPARE1].UDCPx = RTI_COMPARE1_PERIOD;
    rti->CLEARINTENA = RTI_INT_ALL;
    rti->INTFLAG = RTI_INT_ALL;
}

uint32 rtiResetCounter(uint32 counter)
{
    rtiBASE_t *rti = rtiREG1;

    /* The range test comes first, so an invalid number neither shifts nor indexes CNT. */
    if (counter >= RTI_COUNTER_BLOCKS || (rti->GCTRL & (1U << counter)) != 0U) {
        return 0U;
    }
    rti->CNT[counter].UCx = 0U;
    rti->CNT[counter].FRCx = 0U;
    return 1U;
}

void rtiStartCounter(uint32 counter)
{
    if (counter < RTI_COUNTER_BLOCKS) {
        rtiREG1->GCTRL |= 1U << counter;
    }
}

void rtiStopCounter(uint32 counter)
{
    if (counter < RTI_COUNTER_BLOCKS) {
        rtiREG1->GCTRL &= ~(1U << counter);
    }
}

void rtiEnableNotification(uint32 notification)
{
    /* The argument is a bit mask (2 is compare 1), not an index. Clearing first keeps an old match
       from interrupting as soon as it is enabled. */
    rtiREG1->INTFLAG = notification;
    rtiREG1->SETINTENA = notification;
}

void rtiCompare1Interrupt(void)
{
    /* Cleared before the callback, so that a match arriving while it runs stays flagged. */
    rtiREG1->INTFLAG = 1U << RTI_COMPARE1;
    rtiNotification(rtiNOTIFICATION_COMPARE1);
}
