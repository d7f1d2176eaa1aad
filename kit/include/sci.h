// SPDX-License-Identifier: Apache-2.0
/* Serial driver: the link to the battery-monitor device. */
#ifndef SCI_H
#define SCI_H

#include "kit_types.h"
#include "reg_sci.h"
#include "kit_instances.h"

enum sciIntFlags {
    SCI_BREAK_INT = 0x1U,
    SCI_WAKE_INT = 0x2U,
    SCI_TX_INT = 0x100U,
    SCI_RX_INT = 0x200U,
    SCI_PE_INT = 0x1000000U,
    SCI_OE_INT = 0x2000000U,
    SCI_FE_INT = 0x4000000U
};

#ifdef __cplusplus
extern "C" {
#endif

/* Resets the module: 8N1, 250000 baud, receive interrupt only, polled
   transmit, RX/TX pins serial with TX an output; drops pending transfers. */
void sciInit(void);
/* BRS = 80 MHz / (16 * baud) - 1, rounded. */
void sciSetBaudrate(sciBASE_t *sci, uint32 baud);
/* Waits for the transmitter before each byte; returns once the last byte
   has been written to it. */
void sciSend(sciBASE_t *sci, uint32 length, uint8 *data);
/* Clears receive errors and arms reception of length bytes into data,
   replacing any pending reception (0 leaves nothing armed). Returns at once;
   the receive interrupt stores the bytes and then calls
   sciNotification(sci, SCI_RX_INT). */
void sciReceive(sciBASE_t *sci, uint32 length, uint8 *data);
void sciEnableNotification(sciBASE_t *sci, uint32 flags);

/* Supplied by the application. */
void sciNotification(sciBASE_t *sci, uint32 flags);

#ifdef __cplusplus
}
#endif

#endif
