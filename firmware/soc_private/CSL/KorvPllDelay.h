/*
 * Calibrated busy-wait of the clock layer: a delay of n is a down-counting loop of
 * n x KorvCpuCyclePerUs iterations (none while the count is still 0). Internal to the library.
 */
#ifndef KORV_PLL_DELAY_H
#define KORV_PLL_DELAY_H

#include <stdint.h>

extern "C" uint32_t KorvCpuCyclePerUs;

static inline void KorvPll_BusyLoop(uint32_t Rounds)
{
    for (uint32_t i = Rounds; i != 0U; i--) {
        __asm__ volatile("" ::: "memory");
    }
}

static inline void KorvPll_Delay(uint32_t n)
{
    KorvPll_BusyLoop(n * KorvCpuCyclePerUs);
}

#endif
