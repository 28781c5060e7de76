/*
 * Default clock-change hooks. Each hook belongs to the block it serves; these weak definitions
 * do nothing and give way to the block's own definition wherever that block is linked in. The
 * timer, PWM, watchdog and generic-timer hooks are the library's own (KorvRTSL_Timer.cpp and
 * its neighbours) and have no default.
 */
#include "KorvRTSL_PLL.h"

extern "C" {

__attribute__((weak)) void KorvNAND_HandleCoreFreqChange(void) {}
__attribute__((weak)) void KorvSpiNOR_HandleCoreFreqChange(void) {}

}
