/*
 * Default clock-change hooks. Each hook belongs to the block it serves (NAND controller, SPI-NOR
 * controller, timers, PWM, watchdog, generic timer); these weak definitions do nothing and give
 * way to the block's own definition wherever that block is linked in.
 */
#include "KorvRTSL_PLL.h"

extern "C" {

__attribute__((weak)) void KorvNAND_HandleCoreFreqChange(void) {}
__attribute__((weak)) void KorvSpiNOR_HandleCoreFreqChange(void) {}
__attribute__((weak)) void KorvRTSL_TimerHandleCoreFreqChange(void) {}
__attribute__((weak)) void KorvRTSL_PwmHandleCoreFreqChange(void) {}
__attribute__((weak)) void KorvRTSL_WdtHandleCoreFreqChange(void) {}
__attribute__((weak)) void KorvRTSL_GenericTimerHandleCortexFreqChange(void) {}

}
