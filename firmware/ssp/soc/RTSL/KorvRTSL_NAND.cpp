/*
 * NAND controller layer: configuration, timing, identification, erase, page read and program.
 *
 * Each page operation restores Ctrl from NandCtrlRegVal and re-enables BCH, so a change made
 * by another path does not persist into the next operation.  Write protection is lifted only
 * for the duration of an erase or a program.
 */
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_FIO.h"
#include "KorvCSL_FIO.h"
#include "KorvCSL_NAND.h"
#include "KorvRTSL_Cache.h"
#include "KorvRTSL_PLL.h"
#include "KorvCSL_RCT.h"

#include <string.h>

KORV_RTSL_NAND_CTRL_s _KorvRTSL_NandCtrl;

/* Ctrl bits every configuration sets: IrqEnable, CopyConfirm, ReadConfirm, PageAddr3Cycle. */
constexpr uint32_t NAND_CTRL_BASE = 0x01600100u;
/* SpareEnable, WriteWithAutoStatusUpdate, WriteProtectEnable. */
constexpr uint32_t NAND_CTRL_SPARE_AUTO_STATUS_WP = 0x04000600u;

static inline uint32_t DivRoundUp(uint32_t Value, uint32_t Divisor)
{
    return (Value + Divisor - 1u) / Divisor;
}

int KorvRTSL_NandInit(void)
{
    KorvRTSL_FdmaEnable();
    KorvRTSL_FioReset();
    KorvCSL_FioDmaFifoModeEnable();
    KorvCSL_NandSendResetCmd();
    KorvCSL_NandWaitCmdDone();
    (void)KorvRTSL_FioInit();
    return 0;
}

int KorvRTSL_NandConfig(const KORV_NAND_CONFIG_s *pNandConfig)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    const KORV_NAND_DEV_INFO_s *pDev;
    uint32_t SpareSize, NumSector, CtrlVal, EccBits, PageSize;

    if (pNandConfig == nullptr || pNandConfig->pNandDevInfo == nullptr || pNandConfig->pUserPartConfig == nullptr) {
        return -1;
    }
    pDev = pNandConfig->pNandDevInfo;

    pCtrl->pNandDevInfo = pDev;
    pCtrl->pSysPartConfig = pNandConfig->pSysPartConfig;
    pCtrl->pUserPartConfig = pNandConfig->pUserPartConfig;
    KorvRTSL_NandSetTiming(pDev);

    SpareSize = pDev->SpareByteSize;
    NumSector = pDev->MainByteSize / 512u;
    if (SpareSize < 16u * NumSector || NumSector == 0u) {
        pCtrl->BadBlkMarkOffset = 5;
        pCtrl->BbtSignatureOffset = 0;
        pCtrl->BbtVersionOffset = 12;
        /* A refused description is not left installed: the "no device" guards of every
         * operation must keep holding. */
        pCtrl->pNandDevInfo = nullptr;
        pCtrl->pSysPartConfig = nullptr;
        pCtrl->pUserPartConfig = nullptr;
        return -1;
    }

    pCtrl->BadBlkMarkOffset = 0;
    if (SpareSize < 32u * NumSector) {
        pCtrl->BbtSignatureOffset = 1;
        pCtrl->BbtVersionOffset = 18;
        EccBits = 6;
        _pKorvNAND_Reg->ExtCtrl = _pKorvNAND_Reg->ExtCtrl & ~KORV_NAND_EXT_CTRL_SPARE_2X_ENABLE;
    } else {
        pCtrl->BbtSignatureOffset = 2;
        pCtrl->BbtVersionOffset = 8;
        EccBits = 8;
        _pKorvNAND_Reg->ExtCtrl = _pKorvNAND_Reg->ExtCtrl | KORV_NAND_EXT_CTRL_SPARE_2X_ENABLE;
    }

    CtrlVal = NAND_CTRL_BASE | ((uint32_t)(pDev->ChipSize & 7u) << KORV_NAND_CTRL_CHIP_SIZE_SHIFT) |
              NAND_CTRL_SPARE_AUTO_STATUS_WP;
    if (pDev->MainByteSize == 2048u) {
        CtrlVal |= KORV_NAND_CTRL_COLUMN_ADDR_2CYCLE;
    }
    if (pDev->ChipSize > KORV_NAND_SIZE_4G) {
        CtrlVal |= 1u << KORV_NAND_CTRL_ADDR33_32_SHIFT;
    }
    _pKorvNAND_Reg->Ctrl = CtrlVal;
    KorvCSL_NandEnableBCH(EccBits);
    pCtrl->NandCtrlRegVal = CtrlVal;
    pCtrl->NumEccBit = EccBits;

    PageSize = pDev->MainByteSize;
    pCtrl->BlkByteSize = (uint32_t)pDev->BlockPageSize * PageSize;
    pCtrl->TotalNumBlk = (uint32_t)pDev->TotalPlanes * pDev->PlaneBlockSize;
    pCtrl->SysPtblPageCount = (uint16_t)DivRoundUp(KORV_NAND_SYS_PTB_BYTE_SIZE, PageSize);
    pCtrl->UserPtblPageCount = (uint16_t)DivRoundUp(KORV_NAND_USER_PTB_BYTE_SIZE, PageSize);
    pCtrl->BstPageCount = (uint16_t)DivRoundUp(KORV_NAND_BST_BYTE_SIZE, PageSize);
    pCtrl->BbtPageCount = (uint8_t)DivRoundUp(DivRoundUp(pCtrl->TotalNumBlk, 4u), PageSize);
    pCtrl->VendorDataPageCount = (uint16_t)DivRoundUp(pNandConfig->pUserPartConfig[0].ByteCount, PageSize);
    return 0;
}

/* ns -> controller cycles at F MHz, rounded up; kept modulo 256. */
static inline uint32_t NandCycles(uint32_t FreqMHz, uint32_t Ns)
{
    return ((FreqMHz * Ns + 999u) / 1000u) & 0xFFu;
}

void KorvRTSL_NandSetTiming(const KORV_NAND_DEV_INFO_s *pDev)
{
    KORV_NAND_TIMING_CTRL_s Timing;
    uint32_t Clk, F;

    if (pDev == nullptr) {
        return;
    }

    Clk = (_pKorvRCT_Reg->SysConfig & (1u << 20)) ? KorvRTSL_PllGetCoreClk() : KorvRTSL_PllGetAhbClk();
    F = Clk / 1000000u;

    const uint32_t tRP = NandCycles(F, pDev->tRP);
    const uint32_t tREH = NandCycles(F, pDev->tREH);
    const uint32_t tRDELAY = (tRP + tREH) & 0xFFu;
    const uint32_t tRHZ = ((F * pDev->tRHZ) / 1000u) & 0xFFu;     /* rounded down */

    Timing.Timing0 = NandCycles(F, pDev->tDS) | NandCycles(F, pDev->tCS) << 8 |
                     NandCycles(F, pDev->tALS) << 16 | NandCycles(F, pDev->tCLS) << 24;
    Timing.Timing1 = NandCycles(F, pDev->tDH) | NandCycles(F, pDev->tCH) << 8 |
                     NandCycles(F, pDev->tALH) << 16 | NandCycles(F, pDev->tCLH) << 24;
    Timing.Timing2 = NandCycles(F, pDev->tRR) | NandCycles(F, pDev->tWB) << 8 |
                     NandCycles(F, pDev->tWH) << 16 | NandCycles(F, pDev->tWP) << 24;
    Timing.Timing3 = NandCycles(F, pDev->tCEH) | NandCycles(F, pDev->tRB) << 8 | tREH << 16 | tRP << 24;
    Timing.Timing4 = NandCycles(F, pDev->tIR) | NandCycles(F, pDev->tWHR) << 8 |
                     NandCycles(F, pDev->tCLR) << 16 | tRDELAY << 24;
    Timing.Timing5 = NandCycles(F, pDev->tAR) | tRHZ << 8 | NandCycles(F, pDev->tWW) << 16;

    KorvCSL_NandSetTiming(&Timing);
}

void KorvNAND_HandleCoreFreqChange(void)
{
    if (_KorvRTSL_NandCtrl.pNandDevInfo != nullptr) {
        KorvRTSL_NandSetTiming(_KorvRTSL_NandCtrl.pNandDevInfo);
    }
}

int KorvRTSL_NandReadID(uint32_t NumReadCycle, uint8_t *pDeviceID)
{
    if (NumReadCycle < 1u || NumReadCycle > 5u || pDeviceID == nullptr) {
        return -1;
    }
    KorvCSL_NandSendReadIdCmd(NumReadCycle);
    KorvCSL_NandWaitCmdDone();
    KorvCSL_NandGetReadIdResponse(NumReadCycle, pDeviceID);
    return 0;
}

int KorvRTSL_NandEraseBlock(uint32_t BlkAddr)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;

    /* No device, or a block the device does not have: refused before any register is
     * touched (a wrapped byte address would erase some other block). */
    if (pCtrl->pNandDevInfo == nullptr || BlkAddr >= pCtrl->TotalNumBlk) {
        return -1;
    }

    _pKorvNAND_Reg->Ctrl = _pKorvNAND_Reg->Ctrl & ~KORV_NAND_CTRL_WRITE_PROTECT_ENABLE;
    KorvCSL_NandSendBlockEraseCmd(BlkAddr * pCtrl->BlkByteSize);
    KorvCSL_NandWaitCmdDone();
    KorvCSL_NandGetCmdResponse(&pCtrl->Status[0]);
    _pKorvNAND_Reg->Ctrl = _pKorvNAND_Reg->Ctrl | KORV_NAND_CTRL_WRITE_PROTECT_ENABLE;

    return pCtrl->Status[0].Bits.LastCmdFailed ? -1 : 0;
}

/* A page request the layer accepts: a configured device, 1 .. pages-per-block pages inside
 * the device, and at least one buffer. */
static bool NandPageRequestValid(uint32_t PageAddr, uint32_t NumPage, const uint8_t *pMainBuf, const uint8_t *pSpareBuf)
{
    const KORV_NAND_DEV_INFO_s *pDev = _KorvRTSL_NandCtrl.pNandDevInfo;
    uint64_t TotalPages;

    if (pDev == nullptr || NumPage == 0u || (pMainBuf == nullptr && pSpareBuf == nullptr)) {
        return false;
    }
    if (NumPage > pDev->BlockPageSize) {
        return false;
    }
    TotalPages = (uint64_t)_KorvRTSL_NandCtrl.TotalNumBlk * pDev->BlockPageSize;
    return (uint64_t)PageAddr + NumPage <= TotalPages;
}

/* What a page read and a page program share before their transfer starts: the request check,
 * the command-done bit cleared, the chip command pair, the control word and the BCH engine. */
static bool NandPrepareTransfer(uint32_t PageAddr, uint32_t NumPage, const uint8_t *pMainBuf, const uint8_t *pSpareBuf,
                                volatile uint32_t *pCmdReg, uint32_t CmdPair)
{
    if (!NandPageRequestValid(PageAddr, NumPage, pMainBuf, pSpareBuf)) {
        return false;
    }
    _pKorvNAND_Reg->IrqStatus = _pKorvNAND_Reg->IrqStatus & ~KORV_NAND_IRQ_STATUS_CMD_DONE;
    *pCmdReg = CmdPair;
    _pKorvNAND_Reg->Ctrl = _KorvRTSL_NandCtrl.NandCtrlRegVal;
    KorvCSL_NandEnableBCH(_KorvRTSL_NandCtrl.NumEccBit);
    return true;
}

int KorvRTSL_NandReadStart(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf)
{
    if (!NandPrepareTransfer(PageAddr, NumPage, pMainBuf, pSpareBuf, &_pKorvNAND_Reg->ReadCmd, KORV_NAND_READ_CMD_PAIR)) {
        return -1;
    }
    return KorvRTSL_FdmaRead(PageAddr, NumPage, pMainBuf, pSpareBuf);
}

int KorvRTSL_NandProgramStart(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf)
{
    if (!NandPrepareTransfer(PageAddr, NumPage, pMainBuf, pSpareBuf, &_pKorvNAND_Reg->ProgCmd, KORV_NAND_PROG_CMD_PAIR)) {
        return -1;
    }
    _pKorvNAND_Reg->Ctrl = _pKorvNAND_Reg->Ctrl & ~KORV_NAND_CTRL_WRITE_PROTECT_ENABLE;
    return KorvRTSL_FdmaWrite(PageAddr, NumPage, pMainBuf, pSpareBuf);
}

int KorvRTSL_NandCheckDeviceStatus(uint32_t NumPage)
{
    (void)NumPage;

    if (_KorvRTSL_NandCtrl.pNandDevInfo == nullptr) {
        return -1;
    }
    KorvCSL_NandGetCmdResponse(&_KorvRTSL_NandCtrl.Status[0]);
    if (_KorvRTSL_NandCtrl.Status[0].Bits.LastCmdFailed) {
        return -1;
    }
    if (KorvRTSL_FioCheckEccStatus() != 0) {
        return -1;
    }
    /* A transfer the DMA engines flagged (address, bus or memory error) did not move the
     * page: its data are not valid whatever the ECC verdict says. */
    if ((_KorvRTSL_FioCtrl.FdmaMainStatus & KORV_FDMA_STATUS_ERROR_MASK) != 0u ||
        (_KorvRTSL_FioCtrl.FdmaSpareStatus & KORV_FDMA_STATUS_ERROR_MASK) != 0u ||
        (_KorvRTSL_FioCtrl.FioDmaStatus & (KORV_FIO_DMA_STATUS_ADDR_ERROR | KORV_FIO_DMA_STATUS_READ_ERROR)) != 0u) {
        return -1;
    }
    return 0;
}

int KorvRTSL_NandRead(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf)
{
    KORV_RTSL_FDMA_CTRL_s *pFdma = &_KorvRTSL_FioCtrl.FdmaCtrl;

    if (KorvRTSL_NandReadStart(PageAddr, NumPage, pMainBuf, pSpareBuf) != 0) {
        return -1;
    }
    KorvRTSL_FdmaWaitCompletion();
    KorvCSL_NandWaitCmdDone();

    /* The DMA has written memory whatever the verdict: a caller that looks at the bytes of a
     * failed read (the bad-block scan reads the marks) must not see lines cached before. */
    KorvRTSL_CacheInvalidateDataCacheRange(pFdma->pMainBuf, pFdma->MainByteCount);
    KorvRTSL_CacheInvalidateDataCacheRange(pFdma->pSpareBuf, pFdma->SpareByteCount);
    if (KorvRTSL_NandCheckDeviceStatus(NumPage) != 0) {
        return -1;
    }

    if (pMainBuf != nullptr && pMainBuf != pFdma->pMainBuf) {
        memcpy(pMainBuf, pFdma->pMainBuf, pFdma->MainByteCount);
    }
    if (pSpareBuf != nullptr && pSpareBuf != pFdma->pSpareBuf) {
        memcpy(pSpareBuf, pFdma->pSpareBuf, pFdma->SpareByteCount);
    }
    return 0;
}

int KorvRTSL_NandProgram(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf)
{
    int Result;

    /* A refused request starts nothing; the controller is still left write-protected, as after
     * every program.  Without a device nothing is touched. */
    if (!NandPageRequestValid(PageAddr, NumPage, pMainBuf, pSpareBuf)) {
        if (_KorvRTSL_NandCtrl.pNandDevInfo != nullptr) {
            _pKorvNAND_Reg->Ctrl = _pKorvNAND_Reg->Ctrl | KORV_NAND_CTRL_WRITE_PROTECT_ENABLE;
        }
        return -1;
    }

    Result = KorvRTSL_NandProgramStart(PageAddr, NumPage, pMainBuf, pSpareBuf);
    if (Result == 0) {
        KorvCSL_NandWaitCmdDone();
        KorvRTSL_FdmaWaitCompletion();
        Result = KorvRTSL_NandCheckDeviceStatus(NumPage);
    }

    _pKorvNAND_Reg->Ctrl = _pKorvNAND_Reg->Ctrl | KORV_NAND_CTRL_WRITE_PROTECT_ENABLE;
    return Result;
}
