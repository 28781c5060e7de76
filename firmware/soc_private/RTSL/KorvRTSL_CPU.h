/*
 * CPU control: the system control register of the current exception level and the core number.
 * The programs run at whatever level the boot ROM left (EL3 in practice); at EL0 the accessors do
 * nothing.
 */
#ifndef KORV_RTSL_CPU_H
#define KORV_RTSL_CPU_H

#include <stdint.h>

/* System control register bits used by the caches and MMU set-up. */
#define KORV_SCTLR_M    (1U << 0)       /* MMU enable */
#define KORV_SCTLR_C    (1U << 2)       /* data cache enable */
#define KORV_SCTLR_SA   (1U << 3)
#define KORV_SCTLR_BIT5 (1U << 5)
#define KORV_SCTLR_I    (1U << 12)      /* instruction cache enable */

#ifdef __cplusplus
extern "C" {
#endif

/* Current exception level, 0-3 (CurrentEL bits 3:2). */
uint32_t KorvRTSL_CpuGetCurrentEL(void);

/* SCTLR_EL1/EL2/EL3 by the current level (32 bits); 0 at EL0. */
uint32_t KorvRTSL_CpuReadSysCtrl(void);
/* Writes RegVal to the SCTLR of the current level, upper half zero; nothing at EL0. */
void KorvRTSL_CpuWriteSysCtrl(uint32_t RegVal);
/* MPIDR_EL1 bits 1:0: the core number within the cluster. */
uint32_t KorvRTSL_CpuGetCoreID(void);

#ifdef __cplusplus
}
#endif

#endif
