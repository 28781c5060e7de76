/*
 * Clock changes at run time: the stepwise PLL adjustment and its coefficient rule, the core, IDSP
 * and Cortex clock setters, the peripheral divider setters and the UART source setters.
 */
#include "KorvRTSL_PLL.h"

#include "KorvPllDelay.h"

namespace {

constexpr uint32_t CoeffHighBound = 1100000000U;   /* above: Sdiv 1, Sout 0 */
constexpr uint32_t CoeffLowBound = 864000000U;     /* at or below: Sdiv = Sout */
constexpr uint32_t StepUpIntProgCeiling = 122U;    /* IntProg + 1 when stepping up */
constexpr uint32_t PllCtrlResetPowerDownBypass = (1U << 4) | (1U << 5) | (1U << 2);

inline KORV_RCT_REG_s *Rct()
{
    return _pKorvRCT_Reg;
}

void PLL_ApplyCoeff(KORV_PLL_CTRL_REG_u *pCtrl, const KORV_PLL_COEFF_s *pCoeff)
{
    pCtrl->Bits.Sdiv = pCoeff->Bits.Sdiv;
    pCtrl->Bits.Sout = pCoeff->Bits.Sout;
    pCtrl->Bits.IntProg = pCoeff->Bits.IntProg;
}

/* VcoRange of control register 3 for a VCO frequency; the other bits stay as read. */
uint32_t PLL_VcoRangeCtrl3(uint32_t Ctrl3, float VcoFreq)
{
    KORV_PLL_CTRL3_REG_u Reg;
    Reg.Data = Ctrl3;
    if (VcoFreq <= 1100000000.0f) {
        Reg.Bits.VcoRange = 0U;
    } else if (VcoFreq <= 1500000000.0f) {
        Reg.Bits.VcoRange = 1U;
    } else if (VcoFreq <= 2000000000.0f) {
        Reg.Bits.VcoRange = 2U;
    } else {
        Reg.Bits.VcoRange = 3U;
    }
    return Reg.Data;
}

/* Output the coefficient gives, as the coefficient rule sees a PLL: Ref x (Sdiv+1) x (IntProg+1)
 * / (Sout+1). */
uint64_t PLL_CoeffOutFreq(uint32_t RefFreq, const KORV_PLL_COEFF_s *pCoeff)
{
    return static_cast<uint64_t>(RefFreq) * (pCoeff->Bits.Sdiv + 1U) * (pCoeff->Bits.IntProg + 1U) /
           (pCoeff->Bits.Sout + 1U);
}

/* One control-register write of the adjustment, then its settling delay. */
void PLL_WriteCtrl(uint32_t PllIdx, const KORV_PLL_CTRL_REG_u *pCtrl)
{
    KorvCSL_PllUpdateCtrlReg(PllIdx, pCtrl->Data);
    KorvPll_Delay(1U);
}

/* Peripheral divider: D = max(S / F, 1), plus 1 when RoundUp and S mod F != 0, at most the
 * largest divisor the field holds (a request below what that gives gets the slowest clock, not
 * the masked, faster one). */
uint32_t PLL_CalcDivider(uint64_t SrcFreq, uint32_t Frequency, bool RoundUp, uint32_t MaxDiv)
{
    uint64_t Div = SrcFreq / Frequency;
    if (Div == 0U) {
        Div = 1U;
    }
    if (RoundUp && (SrcFreq % Frequency) != 0U) {
        Div++;
    }
    return Div > MaxDiv ? MaxDiv : static_cast<uint32_t>(Div);
}

constexpr uint32_t PllDiv24Max = 0x00FFFFFFU;
constexpr uint32_t PllDiv16Max = 0x0000FFFFU;
constexpr uint32_t PllVinDivMax = 16U;

/* A 24-bit divider register: new divisor for Frequency from its source getter. */
int PLL_SetDivider24(volatile uint32_t *pDivReg, uint32_t (*pGetClk)(void), uint32_t Frequency)
{
    if (Frequency == 0U) {
        return -1;   /* no divisor gives 0 Hz: leave the clock as it is */
    }
    const uint32_t CurDiv = *pDivReg & 0x00FFFFFFU;
    const uint64_t SrcFreq = static_cast<uint64_t>(pGetClk()) * CurDiv;
    const uint32_t NewDiv = PLL_CalcDivider(SrcFreq, Frequency, false, PllDiv24Max);
    if (NewDiv != CurDiv) {
        *pDivReg = (*pDivReg & 0xFF000000U) | (NewDiv & 0x00FFFFFFU);
    }
    return 0;
}

/* A video-input divider: bits 7:4 = D - 1, written with the write-enable pulse. */
int PLL_SetVinDivider(volatile uint32_t *pDivReg, uint32_t (*pGetClk)(void), uint32_t Frequency)
{
    if (Frequency == 0U) {
        return -1;
    }
    const uint32_t CurDiv = ((*pDivReg >> 4) & 0xFU) + 1U;
    const uint64_t SrcFreq = static_cast<uint64_t>(pGetClk()) * CurDiv;
    const uint32_t NewDiv = PLL_CalcDivider(SrcFreq, Frequency, false, PllVinDivMax);
    if (NewDiv != CurDiv) {
        const uint32_t Value = (NewDiv - 1U) << 4;
        *pDivReg = Value;
        *pDivReg = Value | 1U;
        *pDivReg = Value;
    }
    return 0;
}

int PLL_SetUartClkSrc(volatile uint32_t *pSrcReg, uint32_t UartClkConfig)
{
    if (UartClkConfig > 3U) {
        return -1;
    }
    *pSrcReg = (*pSrcReg & ~3U) | UartClkConfig;
    return 0;
}

}  // namespace

extern "C" {

const KORV_CLK_LIMIT_s _KorvClkLimits = {1250000000U, 1250000000U, 0U, 1250000000U};

int PLL_CalculateAdjCoeff(uint32_t Increase, uint32_t RefFreq, uint32_t PllOutFreq,
                          KORV_PLL_COEFF_s *pPllCoeff)
{
    uint32_t Sdiv;
    uint32_t Sout;
    uint32_t IntProg;

    if (PllOutFreq > CoeffHighBound) {
        Sdiv = 1U;
        Sout = 0U;
    } else {
        /* A zero output gives q = 0 here, as the divide instruction does. */
        const uint32_t q = (PllOutFreq != 0U) ? (CoeffHighBound / PllOutFreq) : 0U;
        if (q - 1U > 15U) {
            Sdiv = 15U;
            Sout = 15U;
        } else {
            Sdiv = q & 0xFU;
            Sout = q - 1U;
        }
        if (PllOutFreq <= CoeffLowBound) {
            Sdiv = Sout;
        }
    }

    if (PllOutFreq < RefFreq || RefFreq == 0U) {
        IntProg = 0U;
    } else {
        const uint32_t N = (PllOutFreq / RefFreq) * (Sout + 1U) / (Sdiv + 1U);
        if ((PllOutFreq * (Sout + 1U)) % ((Sdiv + 1U) * RefFreq) == 0U) {
            IntProg = N - 1U;
        } else if (Increase != 0U) {
            IntProg = N + 1U;
        } else {
            /* One step below N - 1, but never below the smallest multiplier: N - 2 must not
             * wrap round to the largest one. */
            IntProg = (N >= 2U) ? (N - 2U) : 0U;
        }
        if (IntProg > 127U) {
            IntProg = 127U;
        }
    }

    pPllCoeff->Bits.IntProg = IntProg;
    pPllCoeff->Bits.Sdiv = Sdiv;
    pPllCoeff->Bits.Sout = Sout;
    return 0;
}

/* Steps one adjustment may take: far more than the multiplier's range needs. */
constexpr uint32_t PllAdjMaxSteps = 512U;

/* A step's target output, computed in 64 bits and kept to what the coefficient rule takes. */
static inline uint32_t PLL_StepTarget(uint64_t Freq, uint32_t P)
{
    const uint64_t Target = Freq * P;
    return Target > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(Target);
}

/* What one adjustment carries from step to step. */
struct PllAdjState {
    uint32_t PllIdx;
    uint32_t Ref;             /* reference frequency: the size of one step */
    uint32_t P;               /* post-scaler factor */
    uint32_t Ctrl3;           /* control register 3 as read at the start */
    KORV_PLL_CTRL_REG_u Ctrl;
    KORV_PLL_COEFF_s Coeff;
    uint32_t Cur;             /* output divided by the post-scaler, truncated */
};

/* Presets below 72 MHz: 1, 2 or 3 times the reference. */
static void PLL_AdjPreset(uint32_t PllIdx, KORV_PLL_CTRL_REG_u *pCtrl, uint32_t Frequency)
{
    pCtrl->Bits.Sdiv = 15U;
    pCtrl->Bits.Sout = 15U;
    pCtrl->Bits.IntProg = (Frequency <= 24000000U) ? 0U : (Frequency <= 48000000U) ? 1U : 2U;
    PLL_WriteCtrl(PllIdx, pCtrl);
}

/* Post-scaler factor: the divider field plus one, or the VIDEO2 PLL's 16-bit post-scaler. */
static uint32_t PLL_AdjPostScale(uint32_t PllIdx, const KORV_PLL_CTRL_REGS_VAL_s *pRegs)
{
    uint32_t P = 1U;
    if (PllIdx == KORV_PLL_VIDEO2) {
        P = pRegs->Postscaler & 0xFFFFU;
        if (P > 16U) {
            P = 16U;
        }
        if (P == 0U) {
            P = 1U;   /* an unset post-scaler divides by nothing */
        }
    } else {
        KORV_PLL_DIVIDER_4BIT_REG_u Post;
        Post.Data = pRegs->Postscaler;
        if (Post.Bits.Divider != 0U) {
            P = Post.Bits.Divider + 1U;
        }
    }
    return P;
}

/* Writes the coefficient into the control register; returns the new output. */
static float PLL_AdjApply(PllAdjState *pS)
{
    PLL_ApplyCoeff(&pS->Ctrl, &pS->Coeff);
    PLL_WriteCtrl(pS->PllIdx, &pS->Ctrl);
    return KorvRTSL_PllCalcFreq(pS->PllIdx);
}

/*
 * One reference step down (Increase 0) or up (Increase 1): the coefficient for the step's
 * target, written, and the VCO range of the new output. Returns false when the output did not
 * move the way the step goes.
 */
static bool PLL_AdjStep(PllAdjState *pS, uint32_t Increase)
{
    const uint32_t Prev = pS->Cur;
    const uint64_t Next = (Increase != 0U) ? static_cast<uint64_t>(Prev) + pS->Ref
                                           : (Prev > pS->Ref ? Prev - pS->Ref : 0U);
    PLL_CalculateAdjCoeff(Increase, pS->Ref, PLL_StepTarget(Next, pS->P), &pS->Coeff);
    const float Out = PLL_AdjApply(pS);
    KorvCSL_PllSetCtrl3Reg(pS->PllIdx, PLL_VcoRangeCtrl3(pS->Ctrl3,
                                                         static_cast<float>(pS->Coeff.Bits.Sout + 1U) * Out));
    pS->Cur = static_cast<uint32_t>(Out / static_cast<float>(pS->P));
    return (Increase != 0U) ? (pS->Cur > Prev) : (pS->Cur < Prev);
}

/* Step down while above the target; landed below: one step back up. Returns false when stuck. */
static bool PLL_AdjStepDown(PllAdjState *pS, uint32_t Frequency)
{
    for (uint32_t Steps = 0; Frequency < pS->Cur;) {
        if (++Steps > PllAdjMaxSteps || !PLL_AdjStep(pS, 0U)) {
            return false;
        }
    }
    if (pS->Cur < Frequency) {
        PLL_CalculateAdjCoeff(1U, pS->Ref, PLL_StepTarget(static_cast<uint64_t>(pS->Cur) + pS->Ref, pS->P),
                              &pS->Coeff);
        (void)PLL_AdjApply(pS);   /* VCO of the final setting */
    }
    return true;
}

/*
 * Overshot by a full step: set the target directly. The coefficient rule goes one step past the
 * nearest setting in the direction of travel; take the highest setting that does not exceed the
 * target instead.
 */
static void PLL_AdjSetDirect(PllAdjState *pS, uint32_t Frequency)
{
    const uint32_t Target = PLL_StepTarget(Frequency, pS->P);
    PLL_CalculateAdjCoeff(0U, pS->Ref, Target, &pS->Coeff);
    while (pS->Coeff.Bits.IntProg < 127U) {
        KORV_PLL_COEFF_s Next = pS->Coeff;
        Next.Bits.IntProg = pS->Coeff.Bits.IntProg + 1U;
        if (PLL_CoeffOutFreq(pS->Ref, &Next) > Target) {
            break;
        }
        pS->Coeff = Next;
    }
    (void)PLL_AdjApply(pS);   /* VCO of the final setting */
}

/* Step up while below the target, up to the multiplier ceiling. Returns false when stuck. */
static bool PLL_AdjStepUp(PllAdjState *pS, uint32_t Frequency)
{
    uint32_t Steps = 0;
    while (Frequency > pS->Cur && pS->Coeff.Bits.IntProg + 1U <= StepUpIntProgCeiling) {
        if (++Steps > PllAdjMaxSteps || !PLL_AdjStep(pS, 1U)) {
            return false;
        }
    }
    if (static_cast<uint64_t>(pS->Cur) >= static_cast<uint64_t>(Frequency) + pS->Ref) {
        PLL_AdjSetDirect(pS, Frequency);
    }
    return true;
}

int KorvRTSL_PllAdjFreq(uint32_t PllIdx, uint32_t Frequency)
{
    KORV_CLK_DOMAIN_CTRL_s *pClk = &_KorvClkDomainCtrl;
    KORV_PLL_CTRL_REGS_VAL_s Regs;
    PllAdjState S;

    /* step 1: the register set */
    KorvCSL_PllGetRegsVal(PllIdx, &Regs);
    S.PllIdx = PllIdx;
    S.Ctrl.Data = Regs.Ctrl;

    /* step 2: already there */
    if (static_cast<uint32_t>(pClk->PllOutClkFreq[PllIdx]) == Frequency &&
        S.Ctrl.Bits.ForcePllBypass == 0U) {
        return 0;
    }

    /* A PLL held in reset, powered down or bypassed does not follow its multiplier, and one
     * without a reference has no step: stepping it would never reach the target. */
    if ((S.Ctrl.Data & PllCtrlResetPowerDownBypass) != 0U || pClk->PllRefFreq[PllIdx] == 0U) {
        return -1;
    }

    /* step 3: fractional mode off for the adjustment */
    const bool FractionalMode = (S.Ctrl.Bits.FractionalMode != 0U);
    if (FractionalMode) {
        S.Ctrl.Bits.FractionalMode = 0U;
        PLL_WriteCtrl(PllIdx, &S.Ctrl);
    }

    /* step 4: presets below 72 MHz */
    if (Frequency <= 71999999U) {
        PLL_AdjPreset(PllIdx, &S.Ctrl, Frequency);
        return 0;
    }

    /* steps 5 and 6: step size, post-scaler and the starting point */
    S.Ref = pClk->PllRefFreq[PllIdx];
    S.P = PLL_AdjPostScale(PllIdx, &Regs);
    S.Ctrl3 = Regs.Ctrl3;
    S.Coeff.Settings = 0U;
    S.Coeff.Bits.IntProg = S.Ctrl.Bits.IntProg;
    S.Coeff.Bits.Sdiv = S.Ctrl.Bits.Sdiv;
    S.Coeff.Bits.Sout = S.Ctrl.Bits.Sout;

    const float Now = KorvRTSL_PllCalcFreq(PllIdx) / static_cast<float>(S.P);
    S.Cur = static_cast<uint32_t>(Now);

    /*
     * steps 7 and 8: every step must move the output the way it goes, within a bound: a
     * pre-scaler, a doubler or a post-scaler the coefficient rule does not see can make a step go
     * nowhere or back. Such a target cannot be reached; the PLL stays at the last setting the
     * rule gave.
     */
    const bool Reached = (Now > static_cast<float>(Frequency)) ? PLL_AdjStepDown(&S, Frequency)
                                                               : PLL_AdjStepUp(&S, Frequency);

    /* step 9: the VCO range of the final setting, fractional mode back */
    KorvCSL_PllSetCtrl3Reg(PllIdx, PLL_VcoRangeCtrl3(Regs.Ctrl3, pClk->fPllVcoFreq[PllIdx]));
    if (FractionalMode) {
        S.Ctrl.Bits.FractionalMode = 1U;
        PLL_WriteCtrl(PllIdx, &S.Ctrl);
    }
    return Reached ? 0 : -1;
}

/* ---- Core, IDSP and Cortex clocks ------------------------------------------------------------ */

int KorvRTSL_PllSetCoreClk(uint32_t Frequency)
{
    const uint32_t Req = (Frequency < _KorvClkLimits.CoreClkFreq) ? Frequency : _KorvClkLimits.CoreClkFreq;
    const uint32_t Orig = KorvRTSL_PllGetCoreClk();

    if (Frequency >= 450000000U) {
        Rct()->SysConfig &= ~KORV_RCT_SYS_CONFIG_PERIPHERAL_CLK_MODE;
        Rct()->SysConfig |= KORV_RCT_SYS_CONFIG_ORC_CLK_MODE;
        KorvRTSL_PllAdjFreq(KORV_PLL_CORE, 2U * Req);
        _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_CORE] = KorvRTSL_PllCalcFreq(KORV_PLL_CORE);
    } else {
        KorvRTSL_PllAdjFreq(KORV_PLL_CORE, 2U * Req);
        _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_CORE] = KorvRTSL_PllCalcFreq(KORV_PLL_CORE);
        Rct()->SysConfig |= KORV_RCT_SYS_CONFIG_PERIPHERAL_CLK_MODE;
        Rct()->SysConfig &= ~KORV_RCT_SYS_CONFIG_ORC_CLK_MODE;
    }

    if (KorvRTSL_PllGetCoreClk() != Orig) {
        KorvRTSL_PllResetAllCorePllDividedClks();
    }
    return 0;
}

int KorvRTSL_PllSetIdspClk(uint32_t Frequency)
{
    const uint32_t Req = (Frequency < _KorvClkLimits.IdspClkFreq) ? Frequency : _KorvClkLimits.IdspClkFreq;

    KorvRTSL_PllAdjFreq(KORV_PLL_IDSP, Req);
    if (Frequency == 84000000U) {
        /* 84 MHz exactly from a 24 MHz reference: x 35 / 10. */
        KORV_PLL_CTRL_REGS_VAL_s Regs;
        KORV_PLL_CTRL_REG_u Ctrl;
        KorvCSL_PllGetRegsVal(KORV_PLL_IDSP, &Regs);
        Ctrl.Data = Regs.Ctrl;
        Ctrl.Bits.IntProg = 34U;
        Ctrl.Bits.Sdiv = 0U;
        Ctrl.Bits.Sout = 9U;
        PLL_WriteCtrl(KORV_PLL_IDSP, &Ctrl);
    }
    _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_IDSP] = KorvRTSL_PllCalcFreq(KORV_PLL_IDSP);
    return 0;
}

int KorvRTSL_PllSetCortexClk(uint32_t Frequency)
{
    const uint32_t Req = (Frequency < _KorvClkLimits.CortexClkFreq) ? Frequency : _KorvClkLimits.CortexClkFreq;
    const uint32_t Orig = KorvRTSL_PllGetCortexClk();

    KorvRTSL_PllAdjFreq(KORV_PLL_CORTEX, Req);
    _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_CORTEX] = KorvRTSL_PllCalcFreq(KORV_PLL_CORTEX);
    if (KorvRTSL_PllGetCortexClk() != Orig) {
        KorvRTSL_PllResetAllCortexPllDividedClks();
    }
    return 0;
}

/* ---- Peripheral dividers --------------------------------------------------------------------- */

int KorvRTSL_PllSetPwmClk(uint32_t Frequency)
{
    return PLL_SetDivider24(&Rct()->PwmClkDivider, KorvRTSL_PllGetPwmClk, Frequency);
}

int KorvRTSL_PllSetUart0Clk(uint32_t Frequency)
{
    return PLL_SetDivider24(&Rct()->Uart0ClkDivider, KorvRTSL_PllGetUart0Clk, Frequency);
}

int KorvRTSL_PllSetUart1Clk(uint32_t Frequency)
{
    return PLL_SetDivider24(&Rct()->Uart1ClkDivider, KorvRTSL_PllGetUart1Clk, Frequency);
}

int KorvRTSL_PllSetUart2Clk(uint32_t Frequency)
{
    return PLL_SetDivider24(&Rct()->Uart2ClkDivider, KorvRTSL_PllGetUart2Clk, Frequency);
}

/* An SD divider (bits 15:0) from the SD PLL; RoundUp adds one when the division leaves a rest. */
static int PLL_SetSdDivider(volatile uint32_t *pDivider, uint32_t Frequency, bool RoundUp)
{
    if (Frequency == 0U) {
        return -1;
    }
    const uint32_t SrcFreq = static_cast<uint32_t>(_KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_SD]);
    const uint32_t NewDiv = PLL_CalcDivider(SrcFreq, Frequency, RoundUp, PllDiv16Max);
    if (NewDiv != (*pDivider & 0xFFFFU)) {
        *pDivider = (*pDivider & 0xFFFF0000U) | (NewDiv & 0xFFFFU);
    }
    return 0;
}

int KorvRTSL_PllSetSd0Clk(uint32_t Frequency)
{
    return PLL_SetSdDivider(&Rct()->Sd0ClkDivider, Frequency, true);
}

int KorvRTSL_PllSetSd1Clk(uint32_t Frequency)
{
    return PLL_SetSdDivider(&Rct()->Sd1ClkDivider, Frequency, false);
}

int KorvRTSL_PllSetSpiNorClk(uint32_t Frequency)
{
    constexpr uint32_t ClkOff = 1U << 24;

    if (Frequency == 0U) {
        Rct()->Spi2ClkDivider |= ClkOff;
        return 0;
    }
    Rct()->Spi2ClkDivider &= ~ClkOff;

    const uint32_t CurDiv = Rct()->Spi2ClkDivider & 0x00FFFFFFU;
    const uint64_t SrcFreq = static_cast<uint64_t>(KorvRTSL_PllGetSpiNorClk()) * CurDiv;
    const uint32_t NewDiv = PLL_CalcDivider(SrcFreq, Frequency, true, PllDiv24Max);
    if (NewDiv != CurDiv) {
        Rct()->Spi2ClkDivider = (Rct()->Spi2ClkDivider & 0xFF000000U) | (NewDiv & 0x00FFFFFFU);
    }
    return 0;
}

int KorvRTSL_PllSetVin0Clk(uint32_t Frequency)
{
    return PLL_SetVinDivider(&Rct()->Vin0ClkDivider, KorvRTSL_PllGetVin0Clk, Frequency);
}

int KorvRTSL_PllSetVin1Clk(uint32_t Frequency)
{
    return PLL_SetVinDivider(&Rct()->SoPipClkDivider, KorvRTSL_PllGetVin1Clk, Frequency);
}

/* ---- UART clock sources ---------------------------------------------------------------------- */

int KorvRTSL_PllSetUart0ClkConfig(uint32_t UartClkConfig)
{
    return PLL_SetUartClkSrc(&Rct()->Uart0ClkSrcSelect, UartClkConfig);
}

int KorvRTSL_PllSetUart1ClkConfig(uint32_t UartClkConfig)
{
    return PLL_SetUartClkSrc(&Rct()->Uart1ClkSrcSelect, UartClkConfig);
}

int KorvRTSL_PllSetUart2ClkConfig(uint32_t UartClkConfig)
{
    return PLL_SetUartClkSrc(&Rct()->Uart2ClkSrcSelect, UartClkConfig);
}

}
