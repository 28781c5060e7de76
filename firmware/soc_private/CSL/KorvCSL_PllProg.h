/*
 * One-pass PLL programming: writing a complete register set with the power-up, reset and latch
 * sequence, and the pre-/post-scaler divider writers.
 */
#ifndef KORV_CSL_PLL_PROG_H
#define KORV_CSL_PLL_PROG_H

#include <stdint.h>

#include "KorvCSL_PLL.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ScalerReset bit of each PLL's pre-scaler (only AUDIO, SENSOR and VIDEO2 have one). */
extern const uint8_t ResetBitOffset[KORV_NUM_PLL];

/* Writes pNewRegsVal (updated in place as written) after pCurRegsVal, the set read before. */
int KorvCSL_PllSetRegsVal(uint32_t PllIdx, const KORV_PLL_CTRL_REGS_VAL_s *pCurRegsVal,
                          KORV_PLL_CTRL_REGS_VAL_s *pNewRegsVal);
/* Divider field (bits 7:4) of the PLL's pre-/post-scaler; nothing when it has none. */
int KorvCSL_PllSetPreScalerReg(uint32_t PllIdx, uint32_t DividerVal);
int KorvCSL_PllSetPostScalerReg(uint32_t PllIdx, uint32_t DividerVal);

#ifdef __cplusplus
}
#endif

#endif
