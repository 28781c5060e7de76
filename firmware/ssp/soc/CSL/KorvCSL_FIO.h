/*
 * Flash I/O (FIO) and flash DMA (FDMA) register layer.
 *
 * The FIO block streams NAND page data through its data FIFO; the FDMA moves the FIFO's main
 * bytes and spare bytes to or from two memory buffers (channel 0 only).  The NAND command
 * registers inside the FIO block (0xE0001100) are described in KorvCSL_NAND.h.
 */
#ifndef KORV_CSL_FIO_H
#define KORV_CSL_FIO_H

#include <stddef.h>
#include <stdint.h>

/* ---- FIO block, 0xE0001000 ------------------------------------------------------------- */
typedef struct {
    volatile uint32_t Ctrl;            /* 0x00 */
    volatile uint32_t Status;          /* 0x04 */
    volatile uint32_t Reserved0[30];   /* 0x08 - 0x7F */
    volatile uint32_t FioDmaCtrl;      /* 0x80 */
    volatile uint32_t FioDmaAddr;      /* 0x84 */
    volatile uint32_t Reserved1;       /* 0x88 */
    volatile uint32_t FioDmaStatus;    /* 0x8C */
    volatile uint32_t Reserved2[4];    /* 0x90 - 0x9F */
    volatile uint32_t DsmCtrl;         /* 0xA0 */
    volatile uint32_t EccStatus;       /* 0xA4 */
} KORV_FIO_REG_s;

static_assert(offsetof(KORV_FIO_REG_s, Status) == 0x04);
static_assert(offsetof(KORV_FIO_REG_s, FioDmaCtrl) == 0x80);
static_assert(offsetof(KORV_FIO_REG_s, FioDmaAddr) == 0x84);
static_assert(offsetof(KORV_FIO_REG_s, FioDmaStatus) == 0x8C);
static_assert(offsetof(KORV_FIO_REG_s, DsmCtrl) == 0xA0);
static_assert(offsetof(KORV_FIO_REG_s, EccStatus) == 0xA4);

/* FIO Ctrl */
constexpr uint32_t KORV_FIO_CTRL_RANDOM_READ_MODE   = 1u << 1;
constexpr uint32_t KORV_FIO_CTRL_ECC_ENABLE         = 1u << 2;
constexpr uint32_t KORV_FIO_CTRL_STOP_ON_ERROR      = 1u << 3;
constexpr uint32_t KORV_FIO_CTRL_SPARE_READ_ENABLE  = 1u << 4;
constexpr uint32_t KORV_FIO_CTRL_BCH_8BITS          = 1u << 5;
constexpr uint32_t KORV_FIO_CTRL_BCH_ENABLE         = 1u << 6;
constexpr uint32_t KORV_FIO_CTRL_SKIP_BLANK_PAGE_ECC = 1u << 7;
constexpr uint32_t KORV_FIO_CTRL_SD_PRESENT         = 1u << 8;
constexpr uint32_t KORV_FIO_CTRL_DMA_REQ            = 1u << 16;
constexpr uint32_t KORV_FIO_CTRL_DMA_ACK            = 1u << 17;

/* FIO Status */
constexpr uint32_t KORV_FIO_STATUS_CMD_DONE_IRQ     = 1u << 0;

/* FioDmaCtrl */
constexpr uint32_t KORV_FIO_DMA_CTRL_BYTE_COUNT_MASK = 0x003FFFFFu;
constexpr uint32_t KORV_FIO_DMA_CTRL_BUS_DATA_SIZE_SHIFT  = 22;   /* 2 bits */
constexpr uint32_t KORV_FIO_DMA_CTRL_BUS_BLOCK_SIZE_SHIFT = 24;   /* 4 bits */
constexpr uint32_t KORV_FIO_DMA_CTRL_MEM_TARGET_SHIFT     = 28;   /* 0 NAND, 3 SD */
constexpr uint32_t KORV_FIO_DMA_CTRL_READ_MEM        = 1u << 30;
constexpr uint32_t KORV_FIO_DMA_CTRL_DMA_ENABLE      = 1u << 31;

/* FioDmaStatus */
constexpr uint32_t KORV_FIO_DMA_STATUS_BYTE_COUNT_MASK = 0x003FFFFFu;
constexpr uint32_t KORV_FIO_DMA_STATUS_DMA_DONE      = 1u << 24;
constexpr uint32_t KORV_FIO_DMA_STATUS_ADDR_ERROR    = 1u << 25;
constexpr uint32_t KORV_FIO_DMA_STATUS_READ_ERROR    = 1u << 26;

/* DsmCtrl (FIO) and Chan0DsmCtrl (FDMA) */
constexpr uint32_t KORV_DSM_CTRL_SPARE_STRIDE_SHIFT  = 0;         /* 1 << n bytes */
constexpr uint32_t KORV_DSM_CTRL_MAIN_STRIDE_SHIFT   = 4;         /* 1 << n bytes */
constexpr uint32_t KORV_DSM_CTRL_DSM_ENABLE          = 1u << 31;

/* EccStatus */
constexpr uint32_t KORV_FIO_ECC_STATUS_ERROR_BLOCK_NO_MASK = 0x7FFFu;
constexpr uint32_t KORV_FIO_ECC_STATUS_MAX_ERROR_CORRECT_SHIFT = 16; /* 4 bits */
constexpr uint32_t KORV_FIO_ECC_STATUS_ERROR_NOT_CORRECTABLE = 1u << 30;
constexpr uint32_t KORV_FIO_ECC_STATUS_ERROR_DETECTED = 1u << 31;

/* ---- FDMA block, 0xE0012000 ------------------------------------------------------------ */
typedef struct {
    union {
        volatile uint32_t ByteCount;   /* +0x0 of the spare channel */
        volatile uint32_t Ctrl;        /* +0x0 of the main channel: count, bus sizes, direction, Enable */
    };
    volatile uint32_t SrcAddr;         /* +0x4 */
    volatile uint32_t DestAddr;        /* +0x8 */
    volatile uint32_t Status;          /* +0xC */
} KORV_FDMA_CHAN_REG_s;

typedef struct {
    volatile uint32_t Reserved0[0x200 / 4];     /* 0x000 - 0x1FF */
    KORV_FDMA_CHAN_REG_s Chan0Spare;            /* 0x200: ByteCount, SrcAddr, DestAddr, Status */
    volatile uint32_t Reserved1[(0x300 - 0x210) / 4];
    KORV_FDMA_CHAN_REG_s Chan0Main;             /* 0x300: Ctrl, SrcAddr, DestAddr, Status */
    volatile uint32_t Reserved2[(0x3A0 - 0x310) / 4];
    volatile uint32_t Chan0DsmCtrl;             /* 0x3A0 */
    volatile uint32_t Reserved3[(0x3F0 - 0x3A4) / 4];
    volatile uint32_t IrqStatus;                /* 0x3F0 */
} KORV_FDMA_REG_s;

static_assert(offsetof(KORV_FDMA_REG_s, Chan0Spare) == 0x200);
static_assert(offsetof(KORV_FDMA_REG_s, Chan0Spare.Status) == 0x20C);
static_assert(offsetof(KORV_FDMA_REG_s, Chan0Main) == 0x300);
static_assert(offsetof(KORV_FDMA_REG_s, Chan0Main.Ctrl) == 0x300);
static_assert(offsetof(KORV_FDMA_REG_s, Chan0Main.Status) == 0x30C);
static_assert(offsetof(KORV_FDMA_REG_s, Chan0DsmCtrl) == 0x3A0);
static_assert(offsetof(KORV_FDMA_REG_s, IrqStatus) == 0x3F0);

/* FDMA main channel Ctrl (the word at Chan0Main + 0) */
constexpr uint32_t KORV_FDMA_CTRL_BYTE_COUNT_MASK    = 0x003FFFFFu;
constexpr uint32_t KORV_FDMA_CTRL_BUS_DATA_SIZE_SHIFT  = 22;      /* 2 bits */
constexpr uint32_t KORV_FDMA_CTRL_BUS_BLOCK_SIZE_SHIFT = 24;      /* 3 bits */
constexpr uint32_t KORV_FDMA_CTRL_NO_BUS_ADDR_INC    = 1u << 27;
constexpr uint32_t KORV_FDMA_CTRL_READ_MEM           = 1u << 28;
constexpr uint32_t KORV_FDMA_CTRL_WRITE_MEM          = 1u << 29;
constexpr uint32_t KORV_FDMA_CTRL_DESC_MODE          = 1u << 30;
constexpr uint32_t KORV_FDMA_CTRL_ENABLE             = 1u << 31;

/* FDMA channel Status */
constexpr uint32_t KORV_FDMA_STATUS_COUNT_MASK       = 0x003FFFFFu;
constexpr uint32_t KORV_FDMA_STATUS_DMA_DONE         = 1u << 22;
constexpr uint32_t KORV_FDMA_STATUS_ADDR_ERROR       = 1u << 23;
constexpr uint32_t KORV_FDMA_STATUS_BUS_RW_ERROR     = 1u << 24;
constexpr uint32_t KORV_FDMA_STATUS_BUS_ERROR        = 1u << 25;
constexpr uint32_t KORV_FDMA_STATUS_MEM_ERROR        = 1u << 26;
constexpr uint32_t KORV_FDMA_STATUS_ERROR_MASK       = KORV_FDMA_STATUS_ADDR_ERROR |
    KORV_FDMA_STATUS_BUS_RW_ERROR | KORV_FDMA_STATUS_BUS_ERROR | KORV_FDMA_STATUS_MEM_ERROR;

/* The FIO data FIFO as the FDMA sees it: fixed source of a read, fixed destination of a write. */
constexpr uint32_t KORV_FIO_FIFO_PHYS_ADDR = 0xE0030000u;

/* ---- I2S block, 0xE001A000: only the DMA routing word is used by the flash layer -------- */
typedef struct {
    volatile uint32_t Reserved0[0x50 / 4];      /* 0x00 - 0x4F */
    volatile uint32_t BitmuxMode24;             /* 0x50 */
} KORV_I2S_REG_s;
static_assert(offsetof(KORV_I2S_REG_s, BitmuxMode24) == 0x50);

constexpr uint32_t KORV_I2S_BITMUX_MULTI24_EN  = 1u << 0;
constexpr uint32_t KORV_I2S_BITMUX_FDMA_BURST  = 1u << 1;
constexpr uint32_t KORV_I2S_BITMUX_RESET_0     = 1u << 2;
constexpr uint32_t KORV_I2S_BITMUX_DMA_BOOT_SEL = 1u << 3;

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_FIO_REG_s  *_pKorvFIO_Reg;     /* 0xE0001000 */
extern KORV_FDMA_REG_s *_pKorvFDMA_Reg;    /* 0xE0012000 */
extern KORV_I2S_REG_s  *_pKorvI2S_Reg;     /* 0xE001A000 */

void KorvCSL_FdmaReadSetup(uint32_t MainDataSize, uint8_t *pMainBuf, uint32_t SpareDataSize, uint8_t *pSpareBuf);
void KorvCSL_FdmaWriteSetup(uint32_t MainDataSize, uint8_t *pMainBuf, uint32_t SpareDataSize, uint8_t *pSpareBuf);
void KorvCSL_FdmaWaitCompletion(void);
void KorvCSL_FioDmaFifoModeEnable(void);
void KorvCSL_FioDmaReadStart(uint32_t DataSize, uint32_t NandAddr);
void KorvCSL_FioDmaWriteStart(uint32_t DataSize, uint32_t NandAddr);
void KorvCSL_FdmaEnable(KORV_I2S_REG_s *pI2sReg);

#ifdef __cplusplus
}
#endif

/* Random-read mode of the flash I/O (Ctrl), which a program sets before it runs from SRAM. */
static inline void KorvCSL_FioSetRandomReadMode(void) { _pKorvFIO_Reg->Ctrl = _pKorvFIO_Reg->Ctrl | KORV_FIO_CTRL_RANDOM_READ_MODE; }

#endif /* KORV_CSL_FIO_H */
