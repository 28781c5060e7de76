/*
 * SD host register layer (channel 0 at 0xE0002000, channel 1 at 0xE001F000): the registers the
 * command path, the clock and the bus-width set-up use.
 */
#ifndef KORV_CSL_SD_H
#define KORV_CSL_SD_H

#include <stddef.h>
#include <stdint.h>

#define KORV_SD0_BASE_ADDR 0xE0002000U
#define KORV_SD1_BASE_ADDR 0xE001F000U
#define KORV_NUM_SD_CHANNEL 2U

typedef struct {
    volatile uint32_t DmaAddr;          /* 0x00 */
    volatile uint32_t BlkCtrl;          /* 0x04 bits 11:0 block size (bit 15: size bit 12), 31:16 count */
    volatile uint32_t CmdArgument;      /* 0x08 */
    volatile uint32_t TransferCtrl;     /* 0x0C transfer mode (low half), command (high half) */
    volatile uint32_t Response[4];      /* 0x10 */
    volatile uint32_t DataPort;         /* 0x20 */
    volatile uint32_t PresentState;     /* 0x24 bit 0 CmdLineInUse, bit 1 DataLineInUse */
    volatile uint32_t MiscCtrl0;        /* 0x28 bit 1 4-bit, bit 3 8-bit, bit 4 DmaSelect (ADMA) */
    volatile uint32_t MiscCtrl1;        /* 0x2C clock control, data timeout, line resets */
    volatile uint32_t IrqStatus;        /* 0x30 */
    volatile uint32_t IrqEnable;        /* 0x34 */
    volatile uint32_t IrqSignalEnable;  /* 0x38 */
    volatile uint32_t AutoCmd12Status;  /* 0x3C */
    uint32_t Reserved0[6];              /* 0x40 */
    volatile uint32_t AdmaAddr;         /* 0x58 */
    uint32_t Reserved1;                 /* 0x5C */
    volatile uint32_t SdxcCtrl;         /* 0x60 */
    uint32_t Reserved2[37];             /* 0x64 */
    volatile uint32_t RdLatencyCtrl;    /* 0xF8 */
    uint32_t Reserved3;                 /* 0xFC */
} KORV_SD_REG_s;

static_assert(sizeof(KORV_SD_REG_s) == 0x100);
static_assert(offsetof(KORV_SD_REG_s, PresentState) == 0x24);
static_assert(offsetof(KORV_SD_REG_s, MiscCtrl1) == 0x2C);
static_assert(offsetof(KORV_SD_REG_s, IrqStatus) == 0x30);
static_assert(offsetof(KORV_SD_REG_s, AdmaAddr) == 0x58);
static_assert(offsetof(KORV_SD_REG_s, RdLatencyCtrl) == 0xF8);

/* PresentState */
constexpr uint32_t KORV_SD_CMD_LINE_IN_USE  = 1U << 0;
constexpr uint32_t KORV_SD_DATA_LINE_IN_USE = 1U << 1;
/* MiscCtrl0 */
constexpr uint32_t KORV_SD_DATA_WIDTH_4BIT  = 1U << 1;
constexpr uint32_t KORV_SD_DATA_BIT_MODE_8  = 1U << 3;
constexpr uint32_t KORV_SD_DMA_SELECT_ADMA  = 1U << 4;
/* MiscCtrl1 */
constexpr uint32_t KORV_SD_INTERNAL_CLK_ENABLE = 1U << 0;
constexpr uint32_t KORV_SD_INTERNAL_CLK_STABLE = 1U << 1;
constexpr uint32_t KORV_SD_CLOCK_ENABLE        = 1U << 2;
constexpr uint32_t KORV_SD_DATA_TIMEOUT_SHIFT  = 16U;
constexpr uint32_t KORV_SD_DATA_TIMEOUT_MASK   = 0xFU << KORV_SD_DATA_TIMEOUT_SHIFT;
constexpr uint32_t KORV_SD_CMD_LINE_RESET      = 1U << 25;
constexpr uint32_t KORV_SD_DATA_LINE_RESET     = 1U << 26;
/* TransferCtrl */
constexpr uint32_t KORV_SD_XFER_DMA_ENABLE     = 1U << 0;
constexpr uint32_t KORV_SD_XFER_BLK_COUNT      = 1U << 1;
constexpr uint32_t KORV_SD_XFER_AUTO_CMD12     = 1U << 2;
constexpr uint32_t KORV_SD_XFER_READ           = 1U << 4;
constexpr uint32_t KORV_SD_XFER_MULTI_BLK      = 1U << 5;
constexpr uint32_t KORV_SD_CMD_RESP_SHIFT      = 16U;
constexpr uint32_t KORV_SD_CMD_CRC_CHECK       = 1U << 19;
constexpr uint32_t KORV_SD_CMD_INDEX_CHECK     = 1U << 20;
constexpr uint32_t KORV_SD_CMD_DATA_PRESENT    = 1U << 21;
constexpr uint32_t KORV_SD_CMD_INDEX_SHIFT     = 24U;

/* Polls of a busy line before and after its reset. */
constexpr uint32_t KORV_SD_LINE_POLL_COUNT = 1000U;

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_SD_REG_s *const _pKorvSD_Reg[KORV_NUM_SD_CHANNEL];

void KorvCSL_SdClockEnable(KORV_SD_REG_s *pSdReg, uint32_t Enable);
void KorvCSL_SdSetHostBusWidth(KORV_SD_REG_s *pSdReg, uint32_t Width);
void KorvCSL_SdSetBlkSize(KORV_SD_REG_s *pSdReg, uint32_t Size);
int KorvCSL_SdWaitCmdLineReady(KORV_SD_REG_s *pSdReg);
int KorvCSL_SdWaitDataLineReady(KORV_SD_REG_s *pSdReg);
void KorvCSL_SDSetRdLatencyCtrl(uint32_t Channel, uint32_t Latency);

#ifdef __cplusplus
}
#endif

#endif
