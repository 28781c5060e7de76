/*
 * DRAM arbiter start-up settings and the scratch register.
 */
#include "KorvRTSL_DRAMC.h"

namespace {

constexpr uint32_t DramcPriority[13] = {0x14, 0x702, 5, 6, 5, 0, 5, 5, 5, 5, 6, 6, 5};

}

extern "C" {

void KorvRTSL_DramcInit(void)
{
    KORV_DRAMC_REG_s *pReg = _pKorvDRAMC_Reg;

    // Replaces the low three bits by 3 and keeps the rest, so 0xFF becomes 0xFB.
    pReg->SmemDummyCycle = (pReg->SmemDummyCycle & ~7U) | 3U;
    // The table position is the requester number, and the table length alone sets the loop count,
    // so it must not outgrow the Priority registers.
    for (uint32_t i = 0; i < sizeof(DramcPriority) / sizeof(DramcPriority[0]); i++) {
        pReg->Priority[i] = DramcPriority[i];
    }
    pReg->ArbitThrottleDeadline = 0x200U;
    pReg->SmemThrootle = 0x1E0U;
}

int KorvRTSL_DramcSetScratch(uint32_t Index, uint32_t Value)
{
    (void)Index;
    _pKorvDDRC_Reg->Scratch = Value;
    return 0;
}

uint32_t KorvRTSL_DramcGetScratch(uint32_t Index)
{
    (void)Index;
    return _pKorvDDRC_Reg->Scratch;
}

}
