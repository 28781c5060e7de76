/*
 * RTC and power-controller register layer.
 */
#include "KorvCSL_PWC.h"

#include "KorvPllDelay.h"

extern "C" {

KORV_RTC_REG_s *_pKorvRTC_Reg = reinterpret_cast<KORV_RTC_REG_s *>(KORV_RTC_BASE_ADDR);

uint32_t PwcDelayMS;
uint32_t RtcDelayMS;

void KorvCSL_PwcSetDelayTime(uint32_t Freq)
{
    // Integer division: 24000000 gives 24000 counts, and anything below 1000 gives 0, which leaves
    // the strobe below without waits.
    PwcDelayMS = Freq / 1000U;
}

void KorvCSL_RtcSetDelayTime(uint32_t Freq)
{
    RtcDelayMS = Freq / 1000U;
}

void KorvCSL_PwcTogglePCRST(uint32_t BackupCurTimeFlag)
{
    KORV_RTC_REG_s *pReg = _pKorvRTC_Reg;
    const uint32_t Rounds = 3U * PwcDelayMS;

    pReg->RtcReset &= ~1U;
    KorvPll_BusyLoop(Rounds);

    // Time and alarm are staged while PCRST is low, because the rising edge further down commits
    // them.
    if (BackupCurTimeFlag != 0U) {
        pReg->CurTimeWrite = pReg->CurTimeRead;
        pReg->PwcBc = 1U;
    }
    // An alarm already staged in AlarmWrite wins over the old one.
    if (pReg->AlarmRead != 0U && pReg->AlarmWrite == 0U) {
        pReg->AlarmWrite = pReg->AlarmRead;   /* carry the alarm over */
    }

    pReg->RtcReset |= 1U;
    KorvPll_BusyLoop(Rounds);
    pReg->RtcReset &= ~1U;
    pReg->PwcBc = 0U;
}

}
