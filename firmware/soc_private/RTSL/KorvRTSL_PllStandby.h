/*
 * Low-power entry of the bootloader: suspend to RAM (DRAM kept in self-refresh, the chip powered
 * down, the next start a warm boot) and standby (interrupts reduced to the caller's wake-up lines,
 * peripheral PLLs bypassed and down, the core clock lowered, a wait for an interrupt, everything
 * restored).
 */
#ifndef KORV_RTSL_PLL_STANDBY_H
#define KORV_RTSL_PLL_STANDBY_H

/* Where the self-refresh routine runs, and how many bytes of it are copied there (the routine's
 * assembly checks its size against this). */
#define KORV_SELF_REFRESH_SRAM_ADDR 0xFFFF0000UL
#define KORV_SELF_REFRESH_COPY_SIZE 512

#ifndef __ASSEMBLER__
#include <stdint.h>

#include "KorvCSL_PLL.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*KORV_PLL_GETCLK_f)(void);
typedef int (*KORV_PLL_SETCLK_f)(uint32_t Frequency);
typedef void (*KORV_PLL_STANDBY_PROC_f)(void);

extern const KORV_PLL_GETCLK_f _KorvPll_GetClkTable[KORV_NUM_PLL];
extern const KORV_PLL_SETCLK_f _KorvPll_SetClkTable[KORV_NUM_PLL];

/* Core clock of the standby wait. */
#define KORV_STANDBY_CORE_CLK 396000000U

/* PowerDown non-zero: suspend to RAM, does not return. PowerDown 0: standby; 0 after the wake-up,
 * -1 at once when no interrupt that could wake the core is enabled. */
int KorvRTSL_PllSetStandbyMode(int PowerDown, KORV_PLL_STANDBY_PROC_f PreProc, KORV_PLL_STANDBY_PROC_f PostProc);
/* Runs from its SRAM copy; does not return. */
void KorvRTSL_EnterDramSelfRefresh(void);
extern const uint32_t KorvRTSL_EnterDramSelfRefreshSize;

#ifdef __cplusplus
}
#endif
#endif /* __ASSEMBLER__ */

#endif
