/*
 * SD host run-time layer used by the chip soft reset: an eMMC on channel 0 is sent back to its
 * pre-idle state before the reset so that the boot ROM can boot from it again.
 */
#include "KorvRTSL_SD.h"

#include <string.h>

#include "KorvCSL_RCT.h"
#include "KorvRTSL_Cache.h"
#include "KorvRTSL_MMU.h"

/* PHY control 0 bits set one after the other by the PHY reset. */
static constexpr uint32_t SD_PHY_RESET_BITS[] = {1U << 26, 1U << 18, 1U << 17};
static constexpr uint32_t SD_DATA_TIMEOUT = 0xEU;

// Each channel's table is 128 * 8 = 1024 bytes, a multiple of 64, so every row keeps the 64-byte
// alignment.
alignas(64) static KORV_SD_ADMA_DESC_s SdAdmaDesc[KORV_NUM_SD_CHANNEL][KORV_SD_ADMA_NUM_DESC];

extern "C" {

// The row index is the channel number and ties it to its own descriptor table and interrupt entry.
KORV_RTSL_SD_CTRL_s _KorvRTSL_SdCtrl[KORV_NUM_SD_CHANNEL] = {
    {{}, SdAdmaDesc[0], SD_Chan0ISR, nullptr},
    {{}, SdAdmaDesc[1], SD_Chan1ISR, nullptr},
};
KORV_SD_ISR_CALLBACK_f _KorvRTSL_SdIsrCallBack = nullptr;

// Clearing the whole record gives command index 0, no response and no data. Whatever the caller
// had left in the channel's Cmd is lost.
int KorvRTSL_SdSendCMD0(uint32_t Channel, uint32_t Argument)
{
    if (Channel >= KORV_NUM_SD_CHANNEL)
        return -1;
    KORV_SD_CMD_s *pCmd = &_KorvRTSL_SdCtrl[Channel].Cmd;
    memset(pCmd, 0, sizeof(*pCmd));
    pCmd->Argument = Argument;
    return KorvRTSL_SdSendCmd(Channel);
}

static constexpr uint32_t KORV_SD_MAX_BLK_COUNT = 0xFFFFU;

// Issues the command held in the channel's Cmd record, which the caller fills beforehand. A return
// of 0 means the command was started, not that it finished. Each -1 is returned before this
// function writes a controller register itself.
int KorvRTSL_SdSendCmd(uint32_t Channel)
{
    if (Channel >= KORV_NUM_SD_CHANNEL)
        return -1;
    KORV_SD_REG_s *pSdReg = _pKorvSD_Reg[Channel];
    KORV_RTSL_SD_CTRL_s *pCtrl = &_KorvRTSL_SdCtrl[Channel];
    const KORV_SD_CMD_s *pCmd = &pCtrl->Cmd;

    if (!KorvCSL_SdWaitCmdLineReady(pSdReg))
        return -1;

    // Both a count and a buffer are needed; with only one of them the command goes out without
    // data and no error is reported.
    const bool WithData = pCmd->BlkCount > 0U && pCmd->pDataBuf != nullptr;
    if (WithData) {
        if (!KorvCSL_SdWaitDataLineReady(pSdReg))
            return -1;
        /* The block-count register holds 16 bits: a larger count would wrap into a short one. */
        if (pCmd->BlkCount > KORV_SD_MAX_BLK_COUNT)
            return -1;
        uint64_t Size = (uint64_t)pCmd->BlkSize * pCmd->BlkCount;
        // Rounds up to whole descriptors: 200 blocks of 512 bytes are 102400 bytes, giving two
        // descriptors of 65536 and 36864 bytes.
        uint64_t NumDesc = (Size + KORV_SD_ADMA_MAX_LEN - 1U) / KORV_SD_ADMA_MAX_LEN;
        // The table covers at most 128 * 65536 = 8388608 bytes, so the later casts of Size to 32
        // bits lose nothing.
        if (NumDesc > KORV_SD_ADMA_NUM_DESC)
            return -1;
        KORV_SD_ADMA_DESC_s *pDesc = pCtrl->pAdmaDesc;
        uint64_t Left = Size;
        for (uint64_t i = 0; i < NumDesc; i++) {
            uint32_t Len = Left > KORV_SD_ADMA_MAX_LEN ? KORV_SD_ADMA_MAX_LEN : (uint32_t)Left;
            // Only the last descriptor carries the end bit, which stops the controller from
            // running on into stale entries.
            pDesc[i].Attribute = KORV_SD_ADMA_VALID | KORV_SD_ADMA_ACT_TRAN |
                                 (i + 1U == NumDesc ? KORV_SD_ADMA_END : 0U);
            pDesc[i].Reserved = 0;
            pDesc[i].Length = (uint16_t)Len;    /* 65536 is stored as 0 */
            // Only the start of each 64 KiB piece is translated, so the buffer must be physically
            // contiguous within a piece, though not from one piece to the next. The descriptor
            // holds 32 address bits.
            pDesc[i].Address = (uint32_t)(uintptr_t)KorvMmuVirtToPhys(
                pCmd->pDataBuf + i * KORV_SD_ADMA_MAX_LEN);
            Left -= Len;
        }
        // The controller fetches the descriptors from memory, so they must leave the data cache
        // before the transfer starts.
        KorvRTSL_CacheCleanDataCacheRange(pDesc, (uint32_t)(NumDesc * sizeof(*pDesc)));
        pSdReg->AdmaAddr = (uint32_t)(uintptr_t)KorvMmuVirtToPhys(pDesc);
        KorvCSL_SdSetBlkSize(pSdReg, pCmd->BlkSize);
        // The block count sits in the upper half; the lower half is preserved.
        pSdReg->BlkCtrl = (pSdReg->BlkCtrl & 0xFFFFU) | ((pCmd->BlkCount & 0xFFFFU) << 16);
        pSdReg->MiscCtrl1 = (pSdReg->MiscCtrl1 & ~KORV_SD_DATA_TIMEOUT_MASK) |
                            (SD_DATA_TIMEOUT << KORV_SD_DATA_TIMEOUT_SHIFT);
        pSdReg->MiscCtrl0 |= KORV_SD_DMA_SELECT_ADMA;
        KorvCSL_SdSetHostBusWidth(pSdReg, (uint32_t)(int32_t)pCmd->BusWidth);
        // For a write, the data must reach memory before the controller reads it.
        if (pCmd->Direction == 0U)
            KorvRTSL_CacheCleanDataCacheRange(pCmd->pDataBuf, (uint32_t)Size);
        else
            KorvRTSL_CacheFlushDataCacheRange(pCmd->pDataBuf, (uint32_t)Size);
    }

    pSdReg->CmdArgument = pCmd->Argument;

    uint32_t Word = ((uint32_t)(pCmd->CmdIdx & 0x3FU) << KORV_SD_CMD_INDEX_SHIFT) |
                    ((uint32_t)(pCmd->ResponseType & 3U) << KORV_SD_CMD_RESP_SHIFT);
    if (WithData) {
        Word |= KORV_SD_XFER_DMA_ENABLE | KORV_SD_CMD_DATA_PRESENT;
        if (pCmd->Direction != 0U)
            Word |= KORV_SD_XFER_READ;
        if (pCmd->BlkCount > 1U) {
            Word |= KORV_SD_XFER_MULTI_BLK | KORV_SD_XFER_BLK_COUNT;
            // CMD53 is the SDIO block transfer, which carries its own count and takes no CMD12
            // stop.
            if (pCmd->CmdIdx != 53U)
                Word |= KORV_SD_XFER_AUTO_CMD12;
        }
    }
    // The replies to CMD1, CMD5 and CMD41 carry the OCR without a valid CRC, so checking them
    // would report false errors.
    if (pCmd->ResponseType != 0U && pCmd->CmdIdx != 41U && pCmd->CmdIdx != 1U && pCmd->CmdIdx != 5U) {
        Word |= KORV_SD_CMD_CRC_CHECK;
        // A 136-bit response does not repeat the command index, so only its CRC is checked.
        if (pCmd->ResponseType != 1U)
            Word |= KORV_SD_CMD_INDEX_CHECK;
    }
    // Written last because this word starts the command; argument, descriptors and caches must be
    // ready by then.
    pSdReg->TransferCtrl = Word;
    return 0;
}

void KorvRTSL_SdClockEnable(uint32_t Channel, uint32_t Enable)
{
    if (Channel < KORV_NUM_SD_CHANNEL)
        KorvCSL_SdClockEnable(_pKorvSD_Reg[Channel], Enable);
}

void KorvRTSL_SDPhyReset(uint32_t Channel)
{
    if (Channel >= KORV_NUM_SD_CHANNEL)
        return;
    volatile uint32_t *pCtrl0 = Channel == 0U ? &_pKorvRCT_Reg->Sd0PhyCtrl0 : &_pKorvRCT_Reg->Sd1PhyCtrl0;
    uint32_t Value = 0;
    *pCtrl0 = Value;
    // Bits accumulate, one write each: 0x04000000, 0x04040000, then 0x04060000. All other bits of
    // the register end up zero.
    for (uint32_t Bit : SD_PHY_RESET_BITS) {
        Value |= Bit;
        *pCtrl0 = Value;
    }
}

// Clears control 2 first, then runs the reset sequence, so control 0 ends with its three reset
// bits set rather than at zero.
void KorvRTSL_SDPhyDisable(uint32_t Channel)
{
    if (Channel >= KORV_NUM_SD_CHANNEL)
        return;
    if (Channel == 0U)
        _pKorvRCT_Reg->Sd0PhyCtrl2 = 0;
    else
        _pKorvRCT_Reg->Sd1PhyCtrl2 = 0;
    KorvRTSL_SDPhyReset(Channel);
    KorvCSL_SDSetRdLatencyCtrl(Channel, 0);
}

static void SdIntHandler(uint32_t Channel)
{
    KORV_SD_REG_s *pSdReg = _pKorvSD_Reg[Channel];
    uint32_t Status = pSdReg->IrqStatus;
    // Writing back the value just read acknowledges only those events; one arriving in between
    // stays pending. The callbacks below work from this snapshot.
    pSdReg->IrqStatus = Status;
    if ((Status & (1U << 3)) != 0U)                 /* DMA boundary: continue */
        pSdReg->DmaAddr = pSdReg->DmaAddr;
    if ((Status & (1U << 8)) != 0U && _KorvRTSL_SdCtrl[Channel].CardIrqCallBack != nullptr)
        _KorvRTSL_SdCtrl[Channel].CardIrqCallBack(Channel);
    if (_KorvRTSL_SdIsrCallBack != nullptr)
        _KorvRTSL_SdIsrCallBack(Channel, Status);
}

void SD_Chan0ISR(uint32_t IntID)
{
    (void)IntID;
    SdIntHandler(0);
}

void SD_Chan1ISR(uint32_t IntID)
{
    (void)IntID;
    SdIntHandler(1);
}

}
