/* Processor core: interrupt mask. */
#include "sys_core.h"

void _enable_IRQ(void)
{
    /* IRQ only; FIQ stays masked. */
    __asm__ volatile("cpsie i" ::: "memory");
}
