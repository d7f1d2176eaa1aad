// SPDX-License-Identifier: Apache-2.0
/* Device link to the PL455: command frames, response frames, line control. */
#include "pl455.h"

#include <string.h>

#include "gio.h"
#include "rti.h"
#include "sci.h"
#include "sys_main.h"

/* Frame-initialisation byte: command marker, two-byte address flag, and
   the size code of the data field (0-6 bytes; code 7 stands for 8 bytes,
   seven cannot be encoded). */
#define FRM_COMMAND 0x80U
#define FRM_ADDR16 0x08U
#define FRM_SIZE_8 0x07U
#define FRM_MAX 32

/* Pins of the link and of port A. */
#define WAKE_PIN 0U
#define FAULT_PIN 1U
#define LINK_BAUD 250000U

/* CRC-16/ARC, reflected polynomial 0xA001, one entry per byte value. */
/* clang-format off */
const uint16 crc16_table[256] = {
    0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241,
    0xC601, 0x06C0, 0x0780, 0xC741, 0x0500, 0xC5C1, 0xC481, 0x0440,
    0xCC01, 0x0CC0, 0x0D80, 0xCD41, 0x0F00, 0xCFC1, 0xCE81, 0x0E40,
    0x0A00, 0xCAC1, 0xCB81, 0x0B40, 0xC901, 0x09C0, 0x0880, 0xC841,
    0xD801, 0x18C0, 0x1980, 0xD941, 0x1B00, 0xDBC1, 0xDA81, 0x1A40,
    0x1E00, 0xDEC1, 0xDF81, 0x1F40, 0xDD01, 0x1DC0, 0x1C80, 0xDC41,
    0x1400, 0xD4C1, 0xD581, 0x1540, 0xD701, 0x17C0, 0x1680, 0xD641,
    0xD201, 0x12C0, 0x1380, 0xD341, 0x1100, 0xD1C1, 0xD081, 0x1040,
    0xF001, 0x30C0, 0x3180, 0xF141, 0x3300, 0xF3C1, 0xF281, 0x3240,
    0x3600, 0xF6C1, 0xF781, 0x3740, 0xF501, 0x35C0, 0x3480, 0xF441,
    0x3C00, 0xFCC1, 0xFD81, 0x3D40, 0xFF01, 0x3FC0, 0x3E80, 0xFE41,
    0xFA01, 0x3AC0, 0x3B80, 0xFB41, 0x3900, 0xF9C1, 0xF881, 0x3840,
    0x2800, 0xE8C1, 0xE981, 0x2940, 0xEB01, 0x2BC0, 0x2A80, 0xEA41,
    0xEE01, 0x2EC0, 0x2F80, 0xEF41, 0x2D00, 0xEDC1, 0xEC81, 0x2C40,
    0xE401, 0x24C0, 0x2580, 0xE541, 0x2700, 0xE7C1, 0xE681, 0x2640,
    0x2200, 0xE2C1, 0xE381, 0x2340, 0xE101, 0x21C0, 0x2080, 0xE041,
    0xA001, 0x60C0, 0x6180, 0xA141, 0x6300, 0xA3C1, 0xA281, 0x6240,
    0x6600, 0xA6C1, 0xA781, 0x6740, 0xA501, 0x65C0, 0x6480, 0xA441,
    0x6C00, 0xACC1, 0xAD81, 0x6D40, 0xAF01, 0x6FC0, 0x6E80, 0xAE41,
    0xAA01, 0x6AC0, 0x6B80, 0xAB41, 0x6900, 0xA9C1, 0xA881, 0x6840,
    0x7800, 0xB8C1, 0xB981, 0x7940, 0xBB01, 0x7BC0, 0x7A80, 0xBA41,
    0xBE01, 0x7EC0, 0x7F80, 0xBF41, 0x7D00, 0xBDC1, 0xBC81, 0x7C40,
    0xB401, 0x74C0, 0x7580, 0xB541, 0x7700, 0xB7C1, 0xB681, 0x7640,
    0x7200, 0xB2C1, 0xB381, 0x7340, 0xB101, 0x71C0, 0x7080, 0xB041,
    0x5000, 0x90C1, 0x9181, 0x5140, 0x9301, 0x53C0, 0x5280, 0x9241,
    0x9601, 0x56C0, 0x5780, 0x9741, 0x5500, 0x95C1, 0x9481, 0x5440,
    0x9C01, 0x5CC0, 0x5D80, 0x9D41, 0x5F00, 0x9FC1, 0x9E81, 0x5E40,
    0x5A00, 0x9AC1, 0x9B81, 0x5B40, 0x9901, 0x59C0, 0x5880, 0x9841,
    0x8801, 0x48C0, 0x4980, 0x8941, 0x4B00, 0x8BC1, 0x8A81, 0x4A40,
    0x4E00, 0x8EC1, 0x8F81, 0x4F40, 0x8D01, 0x4DC0, 0x4C80, 0x8C41,
    0x4400, 0x84C1, 0x8581, 0x4540, 0x8701, 0x47C0, 0x4680, 0x8641,
    0x8201, 0x42C0, 0x4380, 0x8341, 0x4100, 0x81C1, 0x8081, 0x4040,
};
/* clang-format on */

uint16 CRC16(BYTE *pBuf, int nLen)
{
    uint16 wCRC = 0;
    for (int i = 0; i < nLen; i++) {
        wCRC = (uint16)(wCRC ^ pBuf[i]);
        wCRC = (uint16)(crc16_table[wCRC & 0xFFU] ^ (wCRC >> 8));
    }
    return wCRC;
}

/* Request types 0x00, 0x10, 0x20 and 0x30 address one device and carry its
   identifier; every other type (broadcast among them) does not. */
static int CarriesID(BYTE bWriteType) { return (bWriteType & 0xCFU) == 0U; }

int WriteFrame(BYTE bID, uint16 wAddr, BYTE *pData, BYTE bLen, BYTE bWriteType)
{
    BYTE pFrame[FRM_MAX];
    int bPktLen = 0;

    if (bLen == 7U || bLen > 8U) {
        return 0;
    }
    BYTE bSize = (bLen == 8U) ? (BYTE)FRM_SIZE_8 : bLen;

    if (wAddr > 255U) {
        pFrame[bPktLen++] = (BYTE)(FRM_COMMAND | FRM_ADDR16 | bWriteType | bSize);
        if (CarriesID(bWriteType)) {
            pFrame[bPktLen++] = bID;
        }
        pFrame[bPktLen++] = (BYTE)((wAddr & 0xFF00U) >> 8);
        pFrame[bPktLen++] = (BYTE)(wAddr & 0x00FFU);
    } else {
        pFrame[bPktLen++] = (BYTE)(FRM_COMMAND | bWriteType | bSize);
        if (CarriesID(bWriteType)) {
            pFrame[bPktLen++] = bID;
        }
        pFrame[bPktLen++] = (BYTE)(wAddr & 0xFFU);
    }

    for (int i = 0; i < bLen; i++) {
        pFrame[bPktLen++] = pData[i];
    }

    uint16 wCRC = CRC16(pFrame, bPktLen);
    pFrame[bPktLen++] = (BYTE)(wCRC & 0xFFU);
    pFrame[bPktLen++] = (BYTE)(wCRC >> 8);

    sciSend(scilinREG, (uint32)bPktLen, pFrame);
    return bPktLen;
}

int WriteReg(BYTE bID, uint16 wAddr, uint64 dwData, BYTE bLen, BYTE bWriteType)
{
    BYTE bBuf[8];

    if (bLen < 1U || bLen > 8U) {
        return 0;
    }
    for (int k = 0; k < bLen; k++) {
        bBuf[k] = (BYTE)((dwData >> (8U * (unsigned)(bLen - 1 - k))) & 0xFFU);
    }
    return WriteFrame(bID, wAddr, bBuf, bLen, bWriteType);
}

int ReadFrameReq(BYTE bID, uint16 wAddr, BYTE bByteToReturn)
{
    BYTE bReturn = (BYTE)(bByteToReturn - 1U);

    /* Only ReadReg (1-4 bytes) calls this here, hence "always false" from a
       whole-program view; the check is for any other caller. */
    /* cppcheck-suppress knownConditionTrueFalse */
    if (bReturn > 127U) {
        return 0;
    }
    return WriteFrame(bID, wAddr, &bReturn, 1U, WRITE_SINGLE_RESP);
}

int WaitRespFrame(BYTE *pFrame, BYTE bLen, uint32 dwTimeOut)
{
    BYTE bBuf[RESP_BUF_LEN];

    /* More bytes than the receive buffer holds cannot be awaited. */
    if (bLen > RESP_BUF_LEN) {
        return 0;
    }

    memset(bBuf, 0, sizeof bBuf);
    sciEnableNotification(scilinREG, SCI_RX_INT);
    rtiEnableNotification(rtiNOTIFICATION_COMPARE1);
    sciReceive(scilinREG, bLen, bBuf);
    (void)rtiResetCounter(rtiCOUNTER_BLOCK0);
    rtiStartCounter(rtiCOUNTER_BLOCK0);

    while (UART_RX_RDY == 0) {
        if (RTI_TIMEOUT == 1) {
            rtiStopCounter(rtiCOUNTER_BLOCK0);
            /* Withdraw the reception so that late bytes cannot land in this
               call's buffer; a completion that slipped in before the
               withdrawal belongs to this call and must not look like the
               next wait's frame. */
            sciReceive(scilinREG, 0U, bBuf);
            UART_RX_RDY = 0;
            RTI_TIMEOUT = 0;
            return 0;
        }
    }
    rtiStopCounter(rtiCOUNTER_BLOCK0);
    /* The limit's compare interrupt may have come between the test of
       UART_RX_RDY and the counter's stop: with the counter stopped no
       other can, and a flag left set would end the next wait at once. */
    UART_RX_RDY = 0;
    RTI_TIMEOUT = 0;

    BYTE bRxDataLen = bBuf[0];
    delayms((uint16)(dwTimeOut & 0xFFFFU));

    /* The length code is outside input: a frame that would extend past the
       bytes awaited is rejected like a damaged one. This also keeps every
       access inside bBuf and the copy inside the caller's bLen bytes. */
    int nFrameLen = bRxDataLen + 4;
    if (nFrameLen > bLen) {
        return -1;
    }

    uint16 wCRC = (uint16)(bBuf[bRxDataLen + 2] | (bBuf[bRxDataLen + 3] << 8));
    uint16 wCRC16 = CRC16(bBuf, bRxDataLen + 2);
    if (wCRC16 != wCRC) {
        return -1;
    }

    memcpy(pFrame, bBuf, (size_t)nFrameLen);
    return bRxDataLen + 1;
}

int ReadReg(BYTE bID, uint16 wAddr, void *pData, BYTE bLen, uint32 dwTimeOut)
{
    BYTE bRX[8];
    int bRes = 0;

    memset(bRX, 0, sizeof bRX);
    if (bLen < 1U || bLen > 4U) {
        return 0;
    }

    (void)ReadFrameReq(bID, wAddr, bLen);
    bRes = WaitRespFrame(bRX, (BYTE)(bLen + 3U), dwTimeOut);
    if (bRes != bLen) {
        return 0;
    }

    switch (bLen) {
    case 1:
        *(BYTE *)pData = bRX[1];
        break;
    case 2:
        *(uint16 *)pData = (uint16)((bRX[1] << 8) | bRX[2]);
        break;
    case 3:
        *(uint32 *)pData = ((uint32)bRX[1] << 16) | ((uint32)bRX[2] << 8) | bRX[3];
        break;
    default:
        *(uint32 *)pData = ((uint32)bRX[1] << 24) | ((uint32)bRX[2] << 16) | ((uint32)bRX[3] << 8) | bRX[4];
        break;
    }
    return bRes;
}

/* Holds the transmit line low: module in reset, TX as a general-purpose
   output driven low. */
static void HoldTxLow(void)
{
    scilinREG->GCR1 = scilinREG->GCR1 & ~SCI_GCR1_SWNRST;
    scilinREG->PIO0 = scilinREG->PIO0 & ~SCI_PIN_TX;
    scilinREG->PIO3 = scilinREG->PIO3 & ~SCI_PIN_TX;
}

static void RestartLink(void)
{
    sciInit();
    sciSetBaudrate(scilinREG, LINK_BAUD);
}

void CommClear(void)
{
    int baudRate = (int)scilinREG->BRS;

    HoldTxLow();
    delayus((uint16)(2 * baudRate));
    RestartLink();
}

void CommReset(void)
{
    HoldTxLow();
    delayus(200U);
    RestartLink();
}

void WakePL455(void)
{
    gioSetBit(gioPORTA, WAKE_PIN, 0U);
    delayus(10U);
    gioToggleBit(gioPORTA, WAKE_PIN);
}

BOOL GetFaultStat(void) { return gioGetBit(gioPORTA, FAULT_PIN) != 0U ? 1U : 0U; }

void ResetPL455(void) {}
