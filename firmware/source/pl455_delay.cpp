// SPDX-License-Identifier: Apache-2.0
/* Busy-wait delays of the device link, counted for the 80 MHz core: 8400
   loop passes per millisecond, 9 per microsecond. They sit in a file of
   their own so that a platform whose time is virtual can supply timed waits
   of the same durations in their place. */
#include "pl455.h"

void delayms(uint16 ms)
{
    volatile uint32 dwCount = (uint32)ms * 8400U;

    for (;;) {
        uint32 dwRead = dwCount;
        dwCount = dwRead - 1U;
        if (dwRead == 0U) {
            break;
        }
    }
}

void delayus(uint16 us)
{
    static volatile uint32 dwCount;

    dwCount = (uint32)us * 9U;
    for (;;) {
        uint32 dwRead = dwCount;
        dwCount = dwRead - 1U;
        if (dwRead == 0U) {
            break;
        }
    }
}
