/*
 * SD host run-time layer, as far as the chip soft reset needs it: the command path with ADMA
 * descriptors, clock enable, PHY reset and disable, and the channels' interrupt entries.
 */
#ifndef KORV_RTSL_SD_H
#define KORV_RTSL_SD_H

#include <stddef.h>
#include <stdint.h>

#include "KorvCSL_SD.h"

constexpr uint32_t KORV_SD_ADMA_NUM_DESC   = 128U;       /* per channel, 1024 bytes */
constexpr uint32_t KORV_SD_ADMA_MAX_LEN    = 65536U;     /* a length field of 0 means 65536 */
constexpr uint8_t  KORV_SD_ADMA_VALID      = 1U << 0;
constexpr uint8_t  KORV_SD_ADMA_END        = 1U << 1;
constexpr uint8_t  KORV_SD_ADMA_ACT_TRAN   = 2U << 4;

/* ADMA descriptor (8 bytes). */
typedef struct {
    uint8_t  Attribute;     /* bit 0 valid, bit 1 end, bit 3 interrupt (0), bits 5:4 action */
    uint8_t  Reserved;
    uint16_t Length;        /* 0 means 65536 */
    uint32_t Address;       /* physical */
} KORV_SD_ADMA_DESC_s;

static_assert(sizeof(KORV_SD_ADMA_DESC_s) == 8);

/* Command record of one channel. */
typedef struct {
    uint8_t  CmdIdx;
    uint8_t  ResponseType;  /* 0 none, 1 136-bit, 2 48-bit, 3 48-bit busy */
    uint32_t Argument;
    uint16_t BlkSize;
    uint32_t BlkCount;
    uint8_t  *pDataBuf;
    uint8_t  Direction;     /* 0 write, non-zero read */
    int8_t   BusWidth;      /* 4 or 8 */
} KORV_SD_CMD_s;

typedef void (*KORV_SD_CARD_IRQ_CALLBACK_f)(uint32_t Channel);
typedef void (*KORV_SD_ISR_CALLBACK_f)(uint32_t Channel, uint32_t IrqStatus);
typedef void (*KORV_SD_ISR_f)(uint32_t IntID);

/* Library state of one channel. */
typedef struct {
    KORV_SD_CMD_s Cmd;
    KORV_SD_ADMA_DESC_s *pAdmaDesc;             /* KORV_SD_ADMA_NUM_DESC entries */
    KORV_SD_ISR_f pISR;                         /* the channel's interrupt entry */
    KORV_SD_CARD_IRQ_CALLBACK_f CardIrqCallBack;
} KORV_RTSL_SD_CTRL_s;

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_RTSL_SD_CTRL_s _KorvRTSL_SdCtrl[KORV_NUM_SD_CHANNEL];
extern KORV_SD_ISR_CALLBACK_f _KorvRTSL_SdIsrCallBack;

int KorvRTSL_SdSendCMD0(uint32_t Channel, uint32_t Argument);
int KorvRTSL_SdSendCmd(uint32_t Channel);
void KorvRTSL_SdClockEnable(uint32_t Channel, uint32_t Enable);
void KorvRTSL_SDPhyReset(uint32_t Channel);
void KorvRTSL_SDPhyDisable(uint32_t Channel);
void SD_Chan0ISR(uint32_t IntID);
void SD_Chan1ISR(uint32_t IntID);

#ifdef __cplusplus
}
#endif

#endif
