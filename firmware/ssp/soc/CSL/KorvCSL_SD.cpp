/*
 * SD host register layer: clock enable, bus width, block size, line waits, read latency.
 */
#include "KorvCSL_SD.h"

extern "C" {

// Controls the two SD host channels through their register blocks, looked up here by channel
// number. Most routines take the block pointer, while the read latency routine takes the number
// and does the lookup itself. Fields are changed by read-modify-write, so neighbouring settings
// survive.
KORV_SD_REG_s *const _pKorvSD_Reg[KORV_NUM_SD_CHANNEL] = {
    (KORV_SD_REG_s *)(uintptr_t)KORV_SD0_BASE_ADDR,
    (KORV_SD_REG_s *)(uintptr_t)KORV_SD1_BASE_ADDR,
};

void KorvCSL_SdClockEnable(KORV_SD_REG_s *pSdReg, uint32_t Enable)
{
    if (Enable != 0U) {
        pSdReg->MiscCtrl1 |= KORV_SD_INTERNAL_CLK_ENABLE | KORV_SD_CLOCK_ENABLE;
        // Returns only once the controller reports its internal clock stable.
        while ((pSdReg->MiscCtrl1 & KORV_SD_INTERNAL_CLK_STABLE) == 0U) {
        }
    } else {
        // Only the clock enable bit is dropped; the internal clock enable stays set.
        pSdReg->MiscCtrl1 &= ~KORV_SD_CLOCK_ENABLE;
    }
}

void KorvCSL_SdSetHostBusWidth(KORV_SD_REG_s *pSdReg, uint32_t Width)
{
    // Both width bits start clear, so a Width other than 4 or 8 leaves them clear.
    uint32_t Ctrl = pSdReg->MiscCtrl0 & ~(KORV_SD_DATA_WIDTH_4BIT | KORV_SD_DATA_BIT_MODE_8);
    if (Width == 4U)
        Ctrl |= KORV_SD_DATA_WIDTH_4BIT;
    else if (Width == 8U)
        Ctrl |= KORV_SD_DATA_BIT_MODE_8;
    pSdReg->MiscCtrl0 = Ctrl;
}

void KorvCSL_SdSetBlkSize(KORV_SD_REG_s *pSdReg, uint32_t Size)
{
    // Clears bits 11:0 and 15 but keeps the block count in 31:16. Size 512 is stored as 0x200;
    // 4096 has only bit 12 set and becomes 0x8000.
    uint32_t BlkCtrl = pSdReg->BlkCtrl & ~0x8FFFU;
    BlkCtrl |= Size & 0xFFFU;
    BlkCtrl |= ((Size >> 12) & 1U) << 15;
    pSdReg->BlkCtrl = BlkCtrl;
}

/* Polls a line; when still busy, resets it and polls again. 1 when the line is free. */
static int SdWaitLine(KORV_SD_REG_s *pSdReg, uint32_t BusyBit, uint32_t ResetBit)
{
    for (uint32_t i = 0; i < KORV_SD_LINE_POLL_COUNT; i++) {
        if ((pSdReg->PresentState & BusyBit) == 0U)
            return 1;
    }
    pSdReg->MiscCtrl1 |= ResetBit;
    // The controller clears the reset bit itself when the line reset is finished.
    while ((pSdReg->MiscCtrl1 & ResetBit) != 0U) {
    }
    for (uint32_t i = 0; i < KORV_SD_LINE_POLL_COUNT; i++) {
        if ((pSdReg->PresentState & BusyBit) == 0U)
            return 1;
    }
    // Still busy after the reset and a second round of polls.
    return 0;
}

int KorvCSL_SdWaitCmdLineReady(KORV_SD_REG_s *pSdReg)
{
    return SdWaitLine(pSdReg, KORV_SD_CMD_LINE_IN_USE, KORV_SD_CMD_LINE_RESET);
}

int KorvCSL_SdWaitDataLineReady(KORV_SD_REG_s *pSdReg)
{
    return SdWaitLine(pSdReg, KORV_SD_DATA_LINE_IN_USE, KORV_SD_DATA_LINE_RESET);
}

void KorvCSL_SDSetRdLatencyCtrl(uint32_t Channel, uint32_t Latency)
{
    if (Channel >= KORV_NUM_SD_CHANNEL)
        return;
    KORV_SD_REG_s *pSdReg = _pKorvSD_Reg[Channel];
    // The four-bit value is repeated in four nibbles: 3 becomes 0x3333.
    uint32_t L = Latency & 0xFU;
    pSdReg->RdLatencyCtrl = (pSdReg->RdLatencyCtrl & ~0xFFFFU) | L | (L << 4) | (L << 8) | (L << 12);
}

}
