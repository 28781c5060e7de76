/*
 * DRAM arbiter start-up settings and the DDR controller's scratch register (the DRAM-training
 * state word).
 */
#ifndef KORV_RTSL_DRAMC_H
#define KORV_RTSL_DRAMC_H

#include <stdint.h>

#include "KorvCSL_DRAMC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arbiter settings: dummy cycles, the priorities of requesters 0-12, the throttle deadline. */
void KorvRTSL_DramcInit(void);
/* Scratch register := Value (there is one register: Index is ignored). Returns 0. */
int KorvRTSL_DramcSetScratch(uint32_t Index, uint32_t Value);
/* The scratch register (Index is ignored). */
uint32_t KorvRTSL_DramcGetScratch(uint32_t Index);

#ifdef __cplusplus
}
#endif

#endif
