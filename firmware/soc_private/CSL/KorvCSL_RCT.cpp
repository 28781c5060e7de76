/*
 * Clock/reset controller register layer: the block pointer, the chip soft reset and the watchdog
 * reset-status clear.
 */
#include "KorvCSL_RCT.h"

#include "KorvPllDelay.h"

extern "C" {

KORV_RCT_REG_s *_pKorvRCT_Reg = reinterpret_cast<KORV_RCT_REG_s *>(KORV_RCT_BASE_ADDR);

void KorvCSL_RctChipSoftReset(void)
{
    _pKorvRCT_Reg->SoftReset0 = 6U;
    KorvPll_BusyLoop(65535U);
    _pKorvRCT_Reg->SoftReset0 = 7U;
    for (;;) {
        /* the reset takes the chip */
    }
}

void KorvCSL_WdtClearWdtResetStatus(void)
{
    _pKorvRCT_Reg->UnlockWdtClear = 1U;
    _pKorvRCT_Reg->WdtReset |= 1U;
    _pKorvRCT_Reg->UnlockWdtClear = 0U;
}

}
