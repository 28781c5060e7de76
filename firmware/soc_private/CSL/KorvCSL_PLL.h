/*
 * PLL register layer: where each of the twelve PLLs keeps its registers in the clock/reset
 * controller, reading a PLL's register set, and the control-register write protocol (the value
 * with WriteEnable clear, then set, then clear again).
 */
#ifndef KORV_CSL_PLL_H
#define KORV_CSL_PLL_H

#include <stdint.h>

#include "KorvCSL_RCT.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PLL index; every per-PLL table is indexed by it. */
typedef enum
#ifdef __cplusplus
    : uint8_t
#endif
{
    KORV_PLL_AUDIO   = 0,
    KORV_PLL_CORE    = 1,
    KORV_PLL_CORTEX  = 2,
    KORV_PLL_DDR     = 3,
    KORV_PLL_ENET    = 4,
    KORV_PLL_HDMI    = 5,
    KORV_PLL_HDMI2   = 6,
    KORV_PLL_IDSP    = 7,
    KORV_PLL_SD      = 8,
    KORV_PLL_SENSOR  = 9,
    KORV_PLL_SENSOR2 = 10,
    KORV_PLL_VIDEO2  = 11,
    KORV_NUM_PLL     = 12,
} KORV_PLL_IDX_e;

/* Addresses of one PLL's registers; NULL where the PLL has no such register. */
typedef struct {
    volatile uint32_t *pCtrlReg;
    volatile uint32_t *pCtrl2Reg;
    volatile uint32_t *pCtrl3Reg;
    volatile uint32_t *pFractionReg;
    volatile uint32_t *pPrescalerReg;
    volatile uint32_t *pPostscalerReg;
} KORV_PLL_CTRL_REGS_ADDR_s;

/* A PLL's register values. */
typedef struct {
    uint32_t Ctrl;
    uint32_t Ctrl2;
    uint32_t Ctrl3;
    int32_t  Fraction;
    uint32_t Prescaler;
    uint32_t Postscaler;
} KORV_PLL_CTRL_REGS_VAL_s;

extern const KORV_PLL_CTRL_REGS_ADDR_s _KorvPLL_CtrlRegsAddrTable[KORV_NUM_PLL];

/* Ctrl, Ctrl2, Ctrl3, Fraction (0 when absent), Prescaler and Postscaler (0 when absent);
 * WriteEnable of the returned Prescaler is always clear. Returns 0. */
int KorvCSL_PllGetRegsVal(uint32_t PllIdx, KORV_PLL_CTRL_REGS_VAL_s *pRegsVal);
/* Write control register 3. Returns 0. */
int KorvCSL_PllSetCtrl3Reg(uint32_t PllIdx, uint32_t Value);
/* Control-register write with the write-enable pulse (clear, set, clear; delay 16 after each).
 * Returns 0. */
int KorvCSL_PllUpdateCtrlReg(uint32_t PllIdx, uint32_t Value);
/* Set PowerDown (bit 5) of the control register. Returns 0. */
int KorvCSL_PllPowerDown(uint32_t PllIdx);
/* Read the control register. Returns 0. */
int KorvCSL_PllGetCtrlReg(uint32_t PllIdx, uint32_t *pValue);
/* Write the control register directly, without the write-enable pulse. Returns 0. */
int KorvCSL_PllSetCtrlReg(uint32_t PllIdx, uint32_t Value);
/* FractionalMode (bit 3) of the control register := EnableFlag & 1. Returns 0. */
int KorvCSL_PllSetFractionMode(uint32_t PllIdx, uint32_t EnableFlag);

#ifdef __cplusplus
}
static_assert(sizeof(KORV_PLL_IDX_e) == 1, "PLL index is one byte");
static_assert(sizeof(KORV_PLL_CTRL_REGS_VAL_s) == 24, "PLL register value set");
#endif

#endif
