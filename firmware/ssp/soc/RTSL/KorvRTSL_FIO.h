/*
 * Flash I/O and flash DMA run-time layer: page-transfer set-up, completion and status.
 */
#ifndef KORV_RTSL_FIO_H
#define KORV_RTSL_FIO_H

#include <stddef.h>
#include <stdint.h>
#include "KorvCSL_FIO.h"

/* Size of the flash layer's work buffers: one block of the supported devices
 * (64 pages of 2048 main and 128 spare bytes). */
constexpr uint32_t KORV_FIO_WORK_BUF_MAIN_SIZE  = 131072u;
constexpr uint32_t KORV_FIO_WORK_BUF_SPARE_SIZE = 8192u;
constexpr uint32_t KORV_FIO_DMA_ALIGN = 64u;            /* the data-cache line */

typedef struct {
    uint32_t MainByteCount;        /* main bytes of the transfer */
    uint8_t *pMainBuf;             /* memory of the main channel (caller's or work buffer) */
    uint32_t SpareByteCount;       /* spare bytes of the transfer */
    uint8_t *pSpareBuf;            /* memory of the spare channel */
} KORV_RTSL_FDMA_CTRL_s;

typedef struct {
    uint32_t FdmaMainStatus;       /* status words latched at the last completion */
    uint32_t FdmaSpareStatus;
    uint32_t FioDmaStatus;
    uint32_t EccStatus;
    uint8_t *pWorkBufMain;         /* 128 KiB, 64-byte aligned */
    uint8_t *pWorkBufSpare;        /* 8 KiB, 64-byte aligned */
    KORV_RTSL_FDMA_CTRL_s FdmaCtrl;
} KORV_RTSL_FIO_CTRL_s;

static_assert(offsetof(KORV_RTSL_FIO_CTRL_s, pWorkBufMain) == 16);
static_assert(offsetof(KORV_RTSL_FIO_CTRL_s, FdmaCtrl) == 32);
static_assert(sizeof(KORV_RTSL_FDMA_CTRL_s) == 32);

typedef void (*KORV_FIO_ISR_CALLBACK_f)(void);

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_RTSL_FIO_CTRL_s _KorvRTSL_FioCtrl;
extern KORV_FIO_ISR_CALLBACK_f _KorvRTSL_FioNandCmdIsrCallBack;
extern KORV_FIO_ISR_CALLBACK_f _KorvRTSL_FioDmaIsrCallBack;
extern KORV_FIO_ISR_CALLBACK_f _KorvRTSL_FdmaIsrCallBack;

int  KorvRTSL_FioInit(void);
void KorvRTSL_FioReset(void);
void KorvRTSL_FdmaEnable(void);
int  KorvRTSL_FdmaRead(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf);
int  KorvRTSL_FdmaWrite(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf);
void KorvRTSL_FdmaWaitCompletion(void);
int  KorvRTSL_FioCheckEccStatus(void);

void FIO_NandCmdISR(uint32_t IntID);
void FIO_DmaISR(uint32_t IntID);
void FDMA_ISR(uint32_t IntID);

#ifdef __cplusplus
}
#endif

#endif /* KORV_RTSL_FIO_H */
