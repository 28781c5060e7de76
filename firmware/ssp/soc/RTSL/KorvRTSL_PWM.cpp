/*
 * PWM clock across core-clock changes: set to its fixed rate again.
 */
#include "KorvRTSL_Timer.h"

#include "KorvRTSL_PLL.h"

extern "C" {

void KorvRTSL_PwmHandleCoreFreqChange(void)
{
    (void)KorvRTSL_PllSetPwmClk(KORV_PWM_CLK_FREQ);
}

}
