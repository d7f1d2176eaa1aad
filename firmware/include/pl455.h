// SPDX-License-Identifier: Apache-2.0
/* Device link to the PL455 battery-monitor device: command frames, response
   frames, line conditions and busy-wait delays. */
#ifndef PL455_H
#define PL455_H

#include "datatypes.h"

/* Request types, ORed into the frame-initialisation byte. */
#define WRITE_SINGLE_RESP 0x00U
#define WRITE_SINGLE_NORESP 0x10U
#define WRITE_ALL_NORESP 0x70U

/* Size of the receive buffer of one response wait. */
#define RESP_BUF_LEN 132

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16 crc16_table[256];

/* CRC-16/ARC of the first nLen bytes; 0 for nLen <= 0. */
uint16 CRC16(BYTE *pBuf, int nLen);

/* Sends one command frame with bLen data bytes. Returns the bytes sent, or
   0 without sending for bLen 7 or above 8. */
int WriteFrame(BYTE bID, uint16 wAddr, BYTE *pData, BYTE bLen, BYTE bWriteType);
/* Writes the bLen (1-6 or 8) low bytes of dwData, most significant first. */
int WriteReg(BYTE bID, uint16 wAddr, uint64 dwData, BYTE bLen, BYTE bWriteType);
/* Asks the device for bByteToReturn (1-128) bytes from register wAddr. */
int ReadFrameReq(BYTE bID, uint16 wAddr, BYTE bByteToReturn);

/* Waits for a response frame of bLen bytes. Returns its number of data
   bytes and copies it to pFrame, 0 on timeout or invalid request, -1 on a
   check mismatch. dwTimeOut's low 16 bits are a delay in ms taken before
   validation, not a limit. */
int WaitRespFrame(BYTE *pFrame, BYTE bLen, uint32 dwTimeOut);
/* Reads bLen (1-4) bytes from register wAddr into *pData (one store of
   8, 16 or 32 bits). Returns bLen, or 0 with nothing stored. */
int ReadReg(BYTE bID, uint16 wAddr, void *pData, BYTE bLen, uint32 dwTimeOut);

/* Line conditions on the link. */
void CommClear(void);
void CommReset(void);
void WakePL455(void);
BOOL GetFaultStat(void);
void ResetPL455(void);

/* Busy-wait delays. */
void delayms(uint16 ms);
void delayus(uint16 us);

#ifdef __cplusplus
}
#endif

#endif
