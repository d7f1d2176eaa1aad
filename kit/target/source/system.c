/* SPDX-License-Identifier: Apache-2.0 */
/* System module: PLL at 80 MHz from the 16 MHz oscillator, processor and
   peripheral clocks from the PLL, timer clock VCLK / 2 = 40 MHz. */
#include "system.h"

#include <stddef.h>

#include "kit_target.h"
#include "reg_system.h"

_Static_assert(offsetof(systemBASE1_t, CSDIS) == 0x30U, "CSDIS offset");
_Static_assert(offsetof(systemBASE1_t, GHVSRC) == 0x48U, "GHVSRC offset");
_Static_assert(offsetof(systemBASE1_t, CSVSTAT) == 0x54U, "CSVSTAT offset");
_Static_assert(offsetof(systemBASE1_t, PLLCTL1) == 0x70U, "PLLCTL1 offset");
_Static_assert(offsetof(systemBASE1_t, CLKCNTL) == 0xD0U, "CLKCNTL offset");

/* PLL settings, taken from the part's register description:
   f = 16 MHz / (REFCLKDIV + 1) * (PLLMUL / 256 + 1) / ((ODPLL + 1) * (PLLDIV + 1))
     = 16 MHz / 6 * 120 / (2 * 2) = 80 MHz. */
#define PLL_REFCLKDIV 5U
#define PLL_MUL 0x7700U
#define PLL_ODPLL 1U
#define PLL_PLLDIV 1U
/* RTI1DIV 1: RTICLK = VCLK / 2. */
#define RTICLK_DIV_CODE 1U

_Static_assert(KIT_OSC_HZ *((PLL_MUL >> 8) + 1U) / ((PLL_REFCLKDIV + 1U) * (PLL_ODPLL + 1U) * (PLL_PLLDIV + 1U)) ==
                   KIT_VCLK_HZ,
               "PLL settings give the processor clock");
_Static_assert(KIT_VCLK_HZ / (1U << RTICLK_DIV_CODE) == KIT_RTICLK_HZ, "timer clock divider");

void systemInit(void)
{
    const uint32 pll = 1U << SYS_CLKSRC_PLL1;

    /* Program the PLL while it is off, then start it and wait until the
       module reports it valid. */
    systemREG1->CSDISSET = pll;
    systemREG1->PLLCTL1 =
        (PLL_PLLDIV << SYS_PLLCTL1_PLLDIV_SHIFT) | (PLL_REFCLKDIV << SYS_PLLCTL1_REFCLKDIV_SHIFT) | PLL_MUL;
    systemREG1->PLLCTL2 = PLL_ODPLL << SYS_PLLCTL2_ODPLL_SHIFT;
    systemREG1->CSDISCLR = pll;
    while ((systemREG1->CSVSTAT & pll) == 0U) {
    }

    /* Processor (GCLK), bus (HCLK) and peripheral (VCLK = HCLK) clocks
       from the PLL; timer clock VCLK / 2. */
    systemREG1->GHVSRC = (systemREG1->GHVSRC & ~SYS_GHVSRC_MASK) | SYS_CLKSRC_PLL1;
    systemREG1->RCLKSRC = (RTICLK_DIV_CODE << SYS_RCLKSRC_DIV_SHIFT) | SYS_CLKSRC_VCLK;

    /* VCLK divider 1, then release the peripherals from reset. */
    systemREG1->CLKCNTL = (systemREG1->CLKCNTL & ~SYS_CLKCNTL_VCLKR_MASK) | SYS_CLKCNTL_PENA;
}
