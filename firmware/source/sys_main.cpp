// SPDX-License-Identifier: Apache-2.0
/* Battery-monitor application: bring-up, device configuration and the
   sampling loop that prints the pack voltage once a second. */
#include "sys_main.h"

#include <stdio.h>

#include "gio.h"
#include "pl455.h"
#include "rti.h"
#include "sci.h"
#include "sys_core.h"
#include "system.h"
#include "vim.h"

volatile int UART_RX_RDY = 0;
volatile int RTI_TIMEOUT = 0;

#define DEVICE_ID 0U
#define LINK_BAUD 250000U
/* Port A pins 0, 1, 2, 4, 6 and 7 outputs; 3 and 5 inputs. */
#define PORTA_DIRECTION 0xD7U
#define SAMPLE_RESP_LEN 39U
/* Data bytes of a whole sampling answer: 18 two-byte samples. */
#define SAMPLE_DATA_LEN 36
#define SAMPLE_COUNT 8
/* Volts per count of a cell sample. */
static const double CELL_SCALE = 0.000076295;

/* One configuration write and what follows it. */
typedef struct {
    BYTE bAddr;
    uint32 dwData;
    BYTE bLen;
    BYTE bWriteType;
    BYTE bAfter;
} ConfigWrite;

enum { AFTER_NONE, AFTER_WAKE, AFTER_SETTLE };

/* clang-format off */
static const ConfigWrite CONFIG_TABLE[] = {
    {0x0C, 0x40, 1, WRITE_SINGLE_NORESP, AFTER_WAKE},
    {0x6B, 0x8000, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x52, 0xFFC0, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x51, 0x38, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x0A, 0x00, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x10, 0x10F8, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x10, 0x1020, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x10, 0x10C0, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x52, 0xFFC0, 2, WRITE_ALL_NORESP, AFTER_NONE},
    {0x51, 0x38, 1, WRITE_ALL_NORESP, AFTER_SETTLE},
    {0x3D, 0x00, 1, WRITE_ALL_NORESP, AFTER_NONE},
    {0x3E, 0xBC, 1, WRITE_ALL_NORESP, AFTER_NONE},
    {0x3F, 0x44444444, 4, WRITE_ALL_NORESP, AFTER_NONE},
    {0x07, 0x7B, 1, WRITE_ALL_NORESP, AFTER_NONE},
    {0x0F, 0x80, 1, WRITE_ALL_NORESP, AFTER_NONE},
    {0x51, 0x38, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x52, 0xFFC0, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x0D, 0x08, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x03, 0x00FFFFC0, 4, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x90, 0xD70A, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x8E, 0x8CCD, 2, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x7B, 0x00, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x7A, 0x00, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x78, 0x3F, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x7A, 0x3F, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
    {0x79, 0x00, 1, WRITE_SINGLE_NORESP, AFTER_NONE},
};
/* clang-format on */

float getCellVoltage(BYTE *bFrame)
{
    float packV = 0.0F;

    for (int i = 1; i <= SAMPLE_COUNT; i++) {
        int count = (bFrame[2 * i - 1] << 8) | bFrame[2 * i];
        float voltage = (float)((double)count * CELL_SCALE);
        packV = packV + voltage;
    }
    return packV;
}

static void ConfigureDevice(void)
{
    int nSent;

    for (unsigned n = 0; n < sizeof CONFIG_TABLE / sizeof CONFIG_TABLE[0]; n++) {
        const ConfigWrite *pW = &CONFIG_TABLE[n];
        nSent = WriteReg(DEVICE_ID, pW->bAddr, pW->dwData, pW->bLen, pW->bWriteType);
        (void)nSent;
        if (pW->bAfter == AFTER_WAKE) {
            delayms(5U);
            WakePL455();
            delayms(5U);
        } else if (pW->bAfter == AFTER_SETTLE) {
            delayms(10U);
        }
    }
}

int main(void)
{
    int nSent;
    /* The value of the last whole answer; 0 V until the first one. */
    float vPack = 0.0F;
    BYTE bFrame[RESP_BUF_LEN] = {0};

    systemInit();
    gioInit();
    sciInit();
    sciSetBaudrate(scilinREG, LINK_BAUD);
    rtiInit();
    vimInit();
    _enable_IRQ();

    CommClear();
    CommReset();
    gioSetDirection(gioPORTA, PORTA_DIRECTION);

    ConfigureDevice();
    printf("Battery  Management System .\n");

    for (;;) {
        WakePL455();
        delayms(5U);
        (void)WriteReg(DEVICE_ID, 20U, 0x0000U, 2U, WRITE_SINGLE_NORESP);
        (void)WriteReg(DEVICE_ID, 2U, 0x01U, 1U, WRITE_SINGLE_RESP);
        nSent = WaitRespFrame(bFrame, SAMPLE_RESP_LEN, 0U);
        /* Only a whole answer carries samples 1-8. A shorter frame that
           passes its check replaces just its own leading bytes, and the
           rest would be left over from the previous answer: such a pass
           repeats the last value, like a timeout or a mismatch. */
        if (nSent == SAMPLE_DATA_LEN) {
            vPack = getCellVoltage(bFrame);
        }
        printf("Pack Voltage= %f\n", (double)vPack);
        delayms(1000U);
    }
}
