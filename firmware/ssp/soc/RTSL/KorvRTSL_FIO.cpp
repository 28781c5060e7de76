/*
 * Flash I/O and flash DMA run-time layer.
 *
 * One transfer at a time: the NAND layer issues the command, calls KorvRTSL_FdmaRead/Write
 * for the data phase, waits, then evaluates the latched status words.  Nothing here takes an
 * interrupt: every wait polls.
 */
#include "KorvRTSL_FIO.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvRTSL_Cache.h"
#include "KorvRTSL_GIC.h"
#include "KorvRTSL_PLL.h"
#include "KorvCSL_RCT.h"

#include <string.h>

// These two buffers take the place of a caller's buffer that is null or not aligned. Each starts
// on a cache line and its size is a multiple of 64, so cleaning or invalidating it never touches a
// neighbouring variable.
alignas(KORV_FIO_DMA_ALIGN) static uint8_t KorvFioWorkBufMain[KORV_FIO_WORK_BUF_MAIN_SIZE];
alignas(KORV_FIO_DMA_ALIGN) static uint8_t KorvFioWorkBufSpare[KORV_FIO_WORK_BUF_SPARE_SIZE];

// Shared record of the one transfer in progress. FdmaPrepare fills FdmaCtrl,
// KorvRTSL_FdmaWaitCompletion or the handlers below latch the four status words, and
// KorvRTSL_FioCheckEccStatus reads EccStatus. The next accepted transfer overwrites the counts and
// pointers, so they must be used before it starts.
KORV_RTSL_FIO_CTRL_s _KorvRTSL_FioCtrl = {
    0, 0, 0, 0,
    KorvFioWorkBufMain,
    KorvFioWorkBufSpare,
    { 0, nullptr, 0, nullptr },
};

// The hooks start as null and each handler tests its own before the call, so a driver may leave
// them unset.
KORV_FIO_ISR_CALLBACK_f _KorvRTSL_FioNandCmdIsrCallBack = nullptr;
KORV_FIO_ISR_CALLBACK_f _KorvRTSL_FioDmaIsrCallBack = nullptr;
KORV_FIO_ISR_CALLBACK_f _KorvRTSL_FdmaIsrCallBack = nullptr;

// Tests the low six address bits: 0x1040 & 0x3F is 0 and passes, 0x1050 & 0x3F is 0x10 and fails.
static inline bool FioIsDmaAligned(const uint8_t *pBuf)
{
    return ((uintptr_t)pBuf & (KORV_FIO_DMA_ALIGN - 1u)) == 0u;
}

// Both results are dropped. If the line already has a handler, the hook returns -1 and the earlier
// handler stays, but the line is still enabled.
static void FioRegisterIsr(KORV_INT_ID_e IntID, KORV_ISR_f pIsr)
{
    KORV_INT_CONFIG_s IntConfig;

    IntConfig.IntSense = KORV_INT_HIGH_LEVEL_TRIGGER;
    IntConfig.IntType = KORV_INT_FIQ;
    IntConfig.TargetCore = 1u;
    IntConfig.IsrEntry = pIsr;
    (void)KorvRTSL_GicIsrHook(IntID, &IntConfig);
    (void)KorvRTSL_GicIntEnable(IntID);
}

// Only registers and enables the three lines; KorvRTSL_FioReset and KorvRTSL_FdmaEnable are
// separate calls. The result is 0 even when a registration was refused.
int KorvRTSL_FioInit(void)
{
    FioRegisterIsr(KORV_INT_SPI_ID104_FIO_CMD, FIO_NandCmdISR);
    FioRegisterIsr(KORV_INT_SPI_ID105_FIO_DMA, FIO_DmaISR);
    FioRegisterIsr(KORV_INT_SPI_ID102_FDMA, FDMA_ISR);
    return 0;
}

static inline void FioSpin(uint32_t NumLoop)
{
    for (uint32_t i = 0; i < NumLoop; i++) {
        // The empty statement with a memory clobber keeps the compiler from deleting the otherwise
        // empty loop.
        __asm__ volatile("" ::: "memory");
    }
}

void KorvRTSL_FioReset(void)
{
    // The loop count scales with the core clock: 1,000,000,000 Hz gives 1,000,000 passes. The real
    // delay also depends on the cycles each pass takes.
    uint32_t NumLoop = KorvRTSL_PllGetCortexClk() / 1000u;

    _pKorvRCT_Reg->FioReset = 0x0Du;        /* FlashReset | CfReset | FioReset */
    // A clock reading below 1000 gives a count of 0; the reset is then released at once, without
    // either wait.
    if (NumLoop == 0u) {
        _pKorvRCT_Reg->FioReset = 0u;
        return;
    }
    // The first wait holds the reset asserted, the second lets the blocks settle after release
    // before the caller goes on.
    FioSpin(NumLoop);
    _pKorvRCT_Reg->FioReset = 0u;
    FioSpin(NumLoop);
}

void KorvRTSL_FdmaEnable(void)
{
    KorvCSL_FdmaEnable(_pKorvI2S_Reg);
}

/* Counts and buffers of one transfer; false when the request is refused (no register touched). */
static bool FdmaPrepare(uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf)
{
    const KORV_NAND_DEV_INFO_s *pDev = _KorvRTSL_NandCtrl.pNandDevInfo;
    KORV_RTSL_FDMA_CTRL_s *pFdma = &_KorvRTSL_FioCtrl.FdmaCtrl;

    // One of the two buffers may be null, but not both, and the NAND layer must have set its
    // device record first, because the page sizes come from it.
    if (NumPage == 0u || (pMainBuf == nullptr && pSpareBuf == nullptr) || pDev == nullptr) {
        return false;
    }

    // Both counts are set even when the caller passes only one buffer, since main and spare bytes
    // always move together. Two pages of 2048 + 128 bytes give 4096 and 256.
    pFdma->MainByteCount = NumPage * pDev->MainByteSize;
    pFdma->SpareByteCount = NumPage * pDev->SpareByteSize;

    /* A bounced transfer must fit the work buffers (one block); no caller moves more. */
    if ((pMainBuf == nullptr || !FioIsDmaAligned(pMainBuf)) && pFdma->MainByteCount > KORV_FIO_WORK_BUF_MAIN_SIZE) {
        return false;
    }
    // This also limits transfers with an aligned main buffer: with 128 spare bytes per page and a
    // null pSpareBuf, 65 pages need 8320 bytes and are refused.
    if ((pSpareBuf == nullptr || !FioIsDmaAligned(pSpareBuf)) && pFdma->SpareByteCount > KORV_FIO_WORK_BUF_SPARE_SIZE) {
        return false;
    }

    // After this, pMainBuf and pSpareBuf are non-null and aligned. A pointer that differs from the
    // caller's tells KorvRTSL_FdmaWrite that it must fill the work buffer.
    pFdma->pMainBuf = (pMainBuf != nullptr && FioIsDmaAligned(pMainBuf)) ? pMainBuf : _KorvRTSL_FioCtrl.pWorkBufMain;
    pFdma->pSpareBuf = (pSpareBuf != nullptr && FioIsDmaAligned(pSpareBuf)) ? pSpareBuf : _KorvRTSL_FioCtrl.pWorkBufSpare;
    return true;
}

// Starts the transfer and returns without waiting; the data are valid only after
// KorvRTSL_FdmaWaitCompletion. Nothing is copied back here: for a null or unaligned buffer the
// bytes arrive in the work buffer that FdmaCtrl points to.
int KorvRTSL_FdmaRead(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf)
{
    KORV_RTSL_FDMA_CTRL_s *pFdma = &_KorvRTSL_FioCtrl.FdmaCtrl;

    if (!FdmaPrepare(NumPage, pMainBuf, pSpareBuf)) {
        return -1;
    }

    // Drop cached lines before the DMA writes memory; otherwise the CPU could read old data, or a
    // dirty line written back later could overwrite what arrived.
    KorvRTSL_CacheInvalidateDataCacheRange(pFdma->pMainBuf, pFdma->MainByteCount);
    KorvRTSL_CacheInvalidateDataCacheRange(pFdma->pSpareBuf, pFdma->SpareByteCount);

    KorvCSL_FdmaReadSetup(pFdma->MainByteCount, pFdma->pMainBuf, pFdma->SpareByteCount, pFdma->pSpareBuf);
    // The length counts main and spare bytes, but the address counts main bytes only: page 130 of
    // a 2048-byte-page device is 266240.
    KorvCSL_FioDmaReadStart(pFdma->MainByteCount + pFdma->SpareByteCount,
                            PageAddr * _KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize);
    return 0;
}

// Returns once the transfer has started, so the buffers must stay unchanged until
// KorvRTSL_FdmaWaitCompletion returns. A refused request gives -1 before any buffer or register is
// touched.
int KorvRTSL_FdmaWrite(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf)
{
    KORV_RTSL_FDMA_CTRL_s *pFdma = &_KorvRTSL_FioCtrl.FdmaCtrl;

    if (!FdmaPrepare(NumPage, pMainBuf, pSpareBuf)) {
        return -1;
    }

    /* NULL: 0xFF bytes are programmed; unaligned: the data go through the work buffer. */
    if (pMainBuf == nullptr) {
        memset(pFdma->pMainBuf, 0xFF, pFdma->MainByteCount);
    } else if (pFdma->pMainBuf != pMainBuf) {
        memcpy(pFdma->pMainBuf, pMainBuf, pFdma->MainByteCount);
    }
    if (pSpareBuf == nullptr) {
        memset(pFdma->pSpareBuf, 0xFF, pFdma->SpareByteCount);
    } else if (pFdma->pSpareBuf != pSpareBuf) {
        memcpy(pFdma->pSpareBuf, pSpareBuf, pFdma->SpareByteCount);
    }

    // The clean must follow the fills and copies above, because the DMA reads memory and would
    // miss bytes still held in the cache.
    KorvRTSL_CacheCleanDataCacheRange(pFdma->pMainBuf, pFdma->MainByteCount);
    KorvRTSL_CacheCleanDataCacheRange(pFdma->pSpareBuf, pFdma->SpareByteCount);

    KorvCSL_FdmaWriteSetup(pFdma->MainByteCount, pFdma->pMainBuf, pFdma->SpareByteCount, pFdma->pSpareBuf);
    KorvCSL_FioDmaWriteStart(pFdma->MainByteCount + pFdma->SpareByteCount,
                             PageAddr * _KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize);
    return 0;
}

void KorvRTSL_FdmaWaitCompletion(void)
{
    KORV_FIO_REG_s *pFio = _pKorvFIO_Reg;
    KORV_FDMA_REG_s *pFdma = _pKorvFDMA_Reg;

    KorvCSL_FdmaWaitCompletion();

    // Latch both words before clearing them; the ECC result is needed after this function returns
    // and the register no longer holds it.
    _KorvRTSL_FioCtrl.EccStatus = pFio->EccStatus;
    _KorvRTSL_FioCtrl.FioDmaStatus = pFio->FioDmaStatus;
    if (_KorvRTSL_FioCtrl.FioDmaStatus != 0u) {
        // Write zero until the register reads back as zero, so no old status is left for the next
        // transfer.
        do {
            pFio->FioDmaStatus = 0;
        } while (pFio->FioDmaStatus != 0u);
    }
    pFio->EccStatus = 0;

    _KorvRTSL_FioCtrl.FdmaMainStatus = pFdma->Chan0Main.Status;
    _KorvRTSL_FioCtrl.FdmaSpareStatus = pFdma->Chan0Spare.Status;
    pFdma->Chan0Main.Status = 0;
    pFdma->Chan0Spare.Status = 0;
}

// Judges the latched word, not the register, so call it after the wait and before another transfer
// completes. Only the uncorrectable bit gives -1; corrected errors count as success.
int KorvRTSL_FioCheckEccStatus(void)
{
    return (_KorvRTSL_FioCtrl.EccStatus & KORV_FIO_ECC_STATUS_ERROR_NOT_CORRECTABLE) ? -1 : 0;
}

void FIO_NandCmdISR(uint32_t IntID)
{
    (void)IntID;
    _pKorvNAND_Reg->IrqStatus = _pKorvNAND_Reg->IrqStatus & ~KORV_NAND_IRQ_STATUS_CMD_DONE;
    if (_KorvRTSL_FioNandCmdIsrCallBack != nullptr) {
        _KorvRTSL_FioNandCmdIsrCallBack();
    }
}

// Interrupt counterpart of the first half of KorvRTSL_FdmaWaitCompletion: it latches, then clears,
// and calls the hook last so that the hook sees the saved words.
void FIO_DmaISR(uint32_t IntID)
{
    (void)IntID;
    _KorvRTSL_FioCtrl.FioDmaStatus = _pKorvFIO_Reg->FioDmaStatus;
    _KorvRTSL_FioCtrl.EccStatus = _pKorvFIO_Reg->EccStatus;
    _pKorvFIO_Reg->FioDmaStatus = 0;
    _pKorvFIO_Reg->EccStatus = 0;
    if (_KorvRTSL_FioDmaIsrCallBack != nullptr) {
        _KorvRTSL_FioDmaIsrCallBack();
    }
}

void FDMA_ISR(uint32_t IntID)
{
    (void)IntID;
    _KorvRTSL_FioCtrl.FdmaMainStatus = _pKorvFDMA_Reg->Chan0Main.Status;
    _KorvRTSL_FioCtrl.FdmaSpareStatus = _pKorvFDMA_Reg->Chan0Spare.Status;
    _pKorvFDMA_Reg->Chan0Main.Status = 0;
    _pKorvFDMA_Reg->Chan0Spare.Status = 0;
    if (_KorvRTSL_FdmaIsrCallBack != nullptr) {
        _KorvRTSL_FdmaIsrCallBack();
    }
}
