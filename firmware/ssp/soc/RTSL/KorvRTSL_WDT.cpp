/*
 * Watchdog across core-clock changes: the reload value scaled so that the timeout in seconds
 * stays as it was.
 */
#include "KorvRTSL_Timer.h"

#include "KorvRTSL_PLL.h"

extern "C" {

// Rescales the watchdog's reload value after a clock change and restarts the count with it. This
// variable holds the frequency the current reload belongs to; while it is 0 the function changes
// nothing.
uint32_t _KorvRTSL_WdtClkFreq = 0;

void KorvRTSL_WdtHandleCoreFreqChange(void)
{
    KORV_WDT_REG_s *pWdt = _pKorvWDT_Reg;
    const uint32_t OldFreq = _KorvRTSL_WdtClkFreq;

    if (OldFreq == 0U || (pWdt->Ctrl & KORV_WDT_CTRL_ENABLE) == 0U) {
        return;
    }
    const uint32_t NewFreq = KorvRTSL_PllGetApbClk();
    const uint32_t Reload = pWdt->Reload;
    // In seconds: 24000000 ticks at 24 MHz are 1.0, which takes 48000000 ticks at 48 MHz.
    const float TimeOut = static_cast<float>(Reload) / static_cast<float>(OldFreq);
    uint32_t NewReload;

    if (NewFreq == 0U || TimeOut > static_cast<float>(0xFFFFFFFFU / NewFreq)) {
        NewReload = 0xFFFFFFFFU;
    } else {
        const float Scaled = static_cast<float>(Reload) * static_cast<float>(NewFreq) / static_cast<float>(OldFreq);
        // Converting a float of 2^32 or more to uint32_t is undefined, hence the clamp.
        NewReload = (Scaled >= 4294967296.0f) ? 0xFFFFFFFFU : static_cast<uint32_t>(Scaled);
    }
    pWdt->Reload = NewReload;
    pWdt->Restart = KORV_WDT_RESTART_VALUE;
    _KorvRTSL_WdtClkFreq = NewFreq;
}

}
