// SPDX-License-Identifier: Apache-2.0
/* Callbacks of the driver kit. Only the serial-receive and compare-1
   callbacks act; each does one test and at most one store. */
#include "esm.h"
#include "gio.h"
#include "rti.h"
#include "sci.h"
#include "sys_main.h"
#include "sys_selftest.h"

void sciNotification(sciBASE_t *sci, uint32 flags)
{
    (void)sci;
    if ((flags & SCI_RX_INT) != 0U) {
        UART_RX_RDY = 1;
    }
}

void rtiNotification(uint32 notification)
{
    if (notification == rtiNOTIFICATION_COMPARE1) {
        RTI_TIMEOUT = 1;
    }
}

void gioNotification(gioPORT_t *port, uint32 bit)
{
    (void)port;
    (void)bit;
}

void esmGroup1Notification(uint32 channel) { (void)channel; }

void esmGroup2Notification(uint32 channel) { (void)channel; }

void memoryPort0TestFailNotification(uint32 groupSelect, uint32 dataSelect, uint32 address, uint32 data)
{
    (void)groupSelect;
    (void)dataSelect;
    (void)address;
    (void)data;
}

void memoryPort1TestFailNotification(uint32 groupSelect, uint32 dataSelect, uint32 address, uint32 data)
{
    (void)groupSelect;
    (void)dataSelect;
    (void)address;
    (void)data;
}
