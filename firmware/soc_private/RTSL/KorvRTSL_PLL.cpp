/*
 * Clock layer: clock-tree image, PLL output calculation, getters, cycle counts, clock-change
 * notifications, operating mode and the reference-clock counters.
 */
#include "KorvRTSL_PLL.h"

#include <string.h>

#include "KorvCSL_PWC.h"
#include "KorvPllDelay.h"
#include "KorvRTSL_DRAMC.h"

namespace {

// PllInit clears this control bit for five PLLs and sets it for six. ENET is in neither list, so
// its bit stays as it was found.
constexpr uint32_t PllCtrlFractionalMode = 1U << 3;

inline KORV_RCT_REG_s *Rct()
{
    return _pKorvRCT_Reg;
}

/* Out(X): the cached output of PLL X, truncated. */
inline uint32_t PllOut(uint32_t PllIdx)
{
    // This reads no PLL register, so a getter follows a register change only after that PLL's
    // output has been calculated again. A float carries 24 significant bits: between 2^29 and 2^30
    // Hz neighbouring values are 64 Hz apart, so rates there are not exact to the hertz.
    return static_cast<uint32_t>(_KorvClkDomainCtrl.PllOutClkFreq[PllIdx]);
}

/* Integer division where a divider of 0 gives 0 Hz. */
inline uint32_t DivOrZero(uint32_t Freq, uint32_t Divider)
{
    return (Divider != 0U) ? (Freq / Divider) : 0U;
}

// Returns the raw field. Callers add 1 before dividing, so a field of 0 divides by 1 and a
// division by zero cannot occur.
inline uint32_t Div4Bit(uint32_t RegValue)
{
    KORV_PLL_DIVIDER_4BIT_REG_u Div;
    Div.Data = RegValue;
    return Div.Bits.Divider;
}

// Unlike the 4-bit fields, this divider is used as it stands, without adding 1. A value of 0 is
// therefore possible, and callers pass it through DivOrZero.
inline uint32_t Div24Bit(uint32_t RegValue)
{
    return RegValue & 0x00FFFFFFU;
}

/* Reference of the AUDIO or VIDEO2 PLL from its two reference-select registers. */
void PLL_SelectRefFreq(uint32_t PllIdx, uint32_t RefClkCtrl0, uint32_t RefClkCtrl1)
{
    KORV_CLK_DOMAIN_CTRL_s *pClk = &_KorvClkDomainCtrl;

    // Bit 0 clear selects the board reference. With it set, the second register picks an external
    // rate by 1 or 2; for 0 and 3 no branch runs and the reference stored earlier stays in use.
    if ((RefClkCtrl0 & 1U) == 0U) {
        pClk->PllRefFreq[PllIdx] = pClk->ClkRefFreq;
    } else if ((RefClkCtrl1 & 3U) == 1U) {
        pClk->PllRefFreq[PllIdx] = pClk->ExtClkConfig.ExtSensorInputClkFreq;
    } else if ((RefClkCtrl1 & 3U) == 2U) {
        pClk->PllRefFreq[PllIdx] = pClk->ExtClkConfig.ExtMuxLvdsSpclkClkFreq;
    }
}

// The one place that fills the output cache behind PllOut. The PLL's entry in PllRefFreq must be
// up to date before the call, because the calculation takes its input rate from there.
float PLL_CalcAndStore(uint32_t PllIdx)
{
    float Freq = KorvRTSL_PllCalcFreq(PllIdx);
    _KorvClkDomainCtrl.PllOutClkFreq[PllIdx] = Freq;
    return Freq;
}

/* The UART clock from its source select and divider. */
uint32_t PLL_GetUartClk(uint32_t SrcSelect, uint32_t Divider)
{
    uint32_t Freq;

    // The Cortex case goes through the getter, so it follows a Cortex clock switched to the
    // reference. A select value outside the three cases yields 0 Hz.
    switch (SrcSelect & 3U) {
    case KORV_PLL_UART_CLK_REF:    Freq = _KorvClkDomainCtrl.ClkRefFreq; break;
    case KORV_PLL_UART_CLK_CORTEX: Freq = KorvRTSL_PllGetCortexClk(); break;
    case KORV_PLL_UART_CLK_ENET:   Freq = PllOut(KORV_PLL_ENET); break;
    default:                       Freq = 0U; break;
    }
    return DivOrZero(Freq, Div24Bit(Divider));
}

/* The Vout TV clock's PHY path: (HDMI or HDMI2 output) / 10, in float, then truncated. */
uint32_t PLL_GetVoutPhyClk(void)
{
    const uint32_t ClkSelect = Rct()->HdmiClkSelect;
    const float Out = ((ClkSelect & KORV_RCT_HDMI_CLK_SEL_PHY_PLL_SRC_SEL) != 0U)
                          ? _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_HDMI]
                          : _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_HDMI2];
    return static_cast<uint32_t>(Out / 10.0f);
}

}  // namespace

extern "C" {

// Until the first calculation the outputs are 0, and so are the getters built on them. The 24 MHz
// references matter as well: KorvRTSL_PllSetClkRef(24000000) sees no change and leaves the array
// alone, so the array must already agree with the first field.
KORV_CLK_DOMAIN_CTRL_s _KorvClkDomainCtrl = {
    24000000U,
    {24000000U, 24000000U, 24000000U, 24000000U, 24000000U, 24000000U,
     24000000U, 24000000U, 24000000U, 24000000U, 24000000U, 24000000U},
    {0U, 0U, 0U, 0U, KORV_PLL_EXT_SPCLK_C0},
    {0.0f},
    {0.0f},
};

// Both counts are 0 until KorvRTSL_PllResetAllCortexPllDividedClks runs, which PllInit does as its
// last step.
uint32_t KorvCpuCyclePerUs;
uint32_t KorvCpuCyclePerMs;

// KorvRTSL_PllSetClkRef walks this table from first to last. HDMI is thus calculated before HDMI2,
// and with the cascade bit clear HDMI2 takes the fresh HDMI output as its reference.
const KORV_PLL_CALC_OUT_FREQ_f _KorvPllGetPllOutFreqTable[KORV_NUM_PLL] = {
    PLL_CalcAudioPllOutFreq,  PLL_CalcCorePllOutFreq,    PLL_CalcCortexPllOutFreq,
    PLL_CalcDdrPllOutFreq,    PLL_CalcEnetPllOutFreq,    PLL_CalcHdmiPllOutFreq,
    PLL_CalcHdmi2PllOutFreq,  PLL_CalcIdspPllOutFreq,    PLL_CalcSdPllOutFreq,
    PLL_CalcSensorPllOutFreq, PLL_CalcSensor2PllOutFreq, PLL_CalcVideo2PllOutFreq,
};

/* ---- Initialisation -------------------------------------------------------------------------- */

int KorvRTSL_PllInit(uint32_t ClkRefFreq, const KORV_PLL_EXT_CLK_CONFIG_s *pExtClkConfig)
{
    static constexpr uint8_t IntegerModePlls[] = {KORV_PLL_CORTEX, KORV_PLL_CORE, KORV_PLL_DDR,
                                                  KORV_PLL_IDSP, KORV_PLL_SD};
    static constexpr uint8_t FractionalModePlls[] = {KORV_PLL_AUDIO, KORV_PLL_SENSOR2,
                                                     KORV_PLL_SENSOR, KORV_PLL_HDMI2,
                                                     KORV_PLL_HDMI, KORV_PLL_VIDEO2};

    (void)KorvRTSL_PllSetExtClkConfig(pExtClkConfig);
    KorvRTSL_DramcInit();

    // The mode bits are changed before KorvRTSL_PllSetClkRef below, because the calculation looks
    // at the fractional mode and would otherwise cache outputs of the old setting.
    for (uint8_t PllIdx : IntegerModePlls) {
        *_KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrlReg &= ~PllCtrlFractionalMode;
    }

    // With Sdiv and Sout at 0, KorvRTSL_PllCalcFreq multiplies the reference by 1 and divides the
    // VCO rate by 1. Each field is cleared in its own read-modify-write, which leaves the other
    // bits alone.
    Rct()->IdspPllCtrl &= ~(0xFU << 12);   /* Sdiv */
    Rct()->IdspPllCtrl &= ~(0xFU << 16);   /* Sout */
    Rct()->IdspPllPostscaler &= ~(0xFU << 4);

    for (uint8_t PllIdx : FractionalModePlls) {
        *_KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrlReg |= PllCtrlFractionalMode;
    }

    // Recalculates every output from the registers as they now stand. The Cortex step after it
    // needs this, since it derives the cycle counts from the cached Cortex output.
    KorvRTSL_PllSetClkRef(ClkRefFreq);
    KorvRTSL_PllResetAllCortexPllDividedClks();
    return 0;
}

// Also serves as a full refresh: the outputs are recalculated even when the frequency is
// unchanged. Cycle counts and delay times are not touched here, so a caller that changes the
// Cortex rate has to update them afterwards.
int KorvRTSL_PllSetClkRef(uint32_t Frequency)
{
    KORV_CLK_DOMAIN_CTRL_s *pClk = &_KorvClkDomainCtrl;

    // A new reference overwrites all the per-PLL references, including external ones. The AUDIO,
    // VIDEO2, HDMI and HDMI2 functions called below choose theirs again from the registers.
    if (Frequency != pClk->ClkRefFreq) {
        pClk->ClkRefFreq = Frequency;
        for (uint32_t i = 0; i < KORV_NUM_PLL; i++) {
            pClk->PllRefFreq[i] = Frequency;
        }
    }
    for (uint32_t i = 0; i < KORV_NUM_PLL; i++) {
        (void)_KorvPllGetPllOutFreqTable[i]();
    }
    return 0;
}

int KorvRTSL_PllSetExtClkConfig(const KORV_PLL_EXT_CLK_CONFIG_s *pExtClkConfig)
{
    // With a null pointer nothing is written and the previous configuration stays. PllInit ignores
    // this result, so it can be called with null to keep the defaults.
    if (pExtClkConfig == nullptr) {
        return -1;
    }
    // The structure is copied, so the caller need not keep its own.
    memcpy(&_KorvClkDomainCtrl.ExtClkConfig, pExtClkConfig, sizeof(KORV_PLL_EXT_CLK_CONFIG_s));
    // One-hot select: SpclkMuxSelect 3 writes 0x8. The value must be below 32 for the shift to be
    // defined.
    Rct()->MuxedLvdsSpclk = 1U << pExtClkConfig->SpclkMuxSelect;
    (void)PLL_CalcAndStore(KORV_PLL_SD);
    // Of the outputs, only SD has been recalculated here. AUDIO, VIDEO2 and the HDMI pair, which
    // can run from the external rates, pick up new ones at their own next calculation.
    return 0;
}

/* ---- Output calculation ---------------------------------------------------------------------- */

float KorvRTSL_PllCalcFreq(uint32_t PllIdx)
{
    // Output = reference x (Sdiv + 1) x (IntProg + 1 + fraction) / (prescaler + 1) / (Sout + 1).
    // For example, 24 MHz with Sdiv 0, IntProg 41, no fraction, prescaler field 0 and Sout 1 gives
    // a VCO of 1008 MHz and an output of 504 MHz.
    KORV_PLL_CTRL_REGS_VAL_s Regs;
    KORV_PLL_CTRL_REG_u Ctrl;
    KORV_PLL_CTRL2_REG_u Ctrl2;
    KORV_CLK_DOMAIN_CTRL_s *pClk = &_KorvClkDomainCtrl;

    KorvCSL_PllGetRegsVal(PllIdx, &Regs);
    Ctrl.Data = Regs.Ctrl;
    Ctrl2.Data = Regs.Ctrl2;

    // Reset and power-down are tested before bypass, so a PLL with both kinds of bit set counts as
    // stopped. These early returns leave fPllVcoFreq at its previous value.
    if (Ctrl.Bits.ForcePllReset != 0U || Ctrl.Bits.PowerDown != 0U) {
        return 0.0f;
    }
    if (Ctrl.Bits.Bypass != 0U) {
        return static_cast<float>(pClk->PllRefFreq[PllIdx]);
    }

    // The product is formed in 32 bits, so reference x (Sdiv + 1) must stay below 2^32. A 24 MHz
    // reference reaches at most 384 MHz with Sdiv 15.
    const uint32_t R = (Ctrl.Bits.Sdiv + 1U) * pClk->PllRefFreq[PllIdx];
    double M = static_cast<double>(Ctrl.Bits.IntProg + 1U);
    // The fraction is in units of 2^-32: 0x40000000 adds 0.25, so IntProg 41 becomes a factor of
    // 42.25. It is ignored in integer mode, even if the register is not 0.
    if (Ctrl.Bits.FractionalMode != 0U && Regs.Fraction != 0) {
        M += static_cast<double>(Regs.Fraction) / 4294967296.0;
    }
    double Vco = M * static_cast<double>(R) / static_cast<double>(Div4Bit(Regs.Prescaler) + 1U);
    double Out;

    // Bits 8 and 9 each double the VCO rate, together a factor of 4. The stored VCO rate includes
    // these doublings but not the halving by bit 10, which comes later. With bit 12 set, both that
    // halving and Sout are skipped. Example: 1.5 GHz with bits 8, 9 and 10 set and Sout 1 stores 6
    // GHz, halves it to 3 GHz and outputs 1.5 GHz.
    if (PllIdx == KORV_PLL_HDMI || PllIdx == KORV_PLL_HDMI2) {
        if ((Ctrl2.Bits.CtrlAbility & (1U << 8)) != 0U) {
            Vco *= 2.0;
        }
        if ((Ctrl2.Bits.CtrlAbility & (1U << 9)) != 0U) {
            Vco *= 2.0;
        }
        pClk->fPllVcoFreq[PllIdx] = static_cast<float>(Vco);
        if ((Ctrl2.Bits.CtrlAbility & (1U << 12)) != 0U) {
            Out = Vco + 0.5;
        } else {
            if ((Ctrl2.Bits.CtrlAbility & (1U << 10)) != 0U) {
                Vco /= 2.0;
            }
            Out = Vco / static_cast<double>(Ctrl.Bits.Sout + 1U) + 0.5;
        }
    } else {
        pClk->fPllVcoFreq[PllIdx] = static_cast<float>(Vco);
        // The added half hertz makes the later truncation in PllOut round to nearest where the
        // float can still hold a fraction.
        Out = Vco / static_cast<double>(Ctrl.Bits.Sout + 1U) + 0.5;
    }
    return static_cast<float>(Out);
}

float PLL_CalcAudioPllOutFreq(void)
{
    // The reference must be chosen first, as the calculation reads it from PllRefFreq.
    PLL_SelectRefFreq(KORV_PLL_AUDIO, Rct()->AudioRefClkCtrl0, Rct()->AudioRefClkCtrl1);
    return PLL_CalcAndStore(KORV_PLL_AUDIO);
}

// These PLLs have no reference select of their own here: the calculation uses whatever PllRefFreq
// already holds.
float PLL_CalcCorePllOutFreq(void)    { return PLL_CalcAndStore(KORV_PLL_CORE); }
float PLL_CalcCortexPllOutFreq(void)  { return PLL_CalcAndStore(KORV_PLL_CORTEX); }
float PLL_CalcDdrPllOutFreq(void)     { return PLL_CalcAndStore(KORV_PLL_DDR); }
float PLL_CalcEnetPllOutFreq(void)    { return PLL_CalcAndStore(KORV_PLL_ENET); }
float PLL_CalcIdspPllOutFreq(void)    { return PLL_CalcAndStore(KORV_PLL_IDSP); }
float PLL_CalcSdPllOutFreq(void)      { return PLL_CalcAndStore(KORV_PLL_SD); }
float PLL_CalcSensorPllOutFreq(void)  { return PLL_CalcAndStore(KORV_PLL_SENSOR); }
float PLL_CalcSensor2PllOutFreq(void) { return PLL_CalcAndStore(KORV_PLL_SENSOR2); }

float PLL_CalcHdmiPllOutFreq(void)
{
    // The cascade bit decides which of the two HDMI PLLs is fed from the PHY reference and which
    // from the other's output. The other's output comes from the cache, so it is as recent as that
    // PLL's last calculation.
    if ((Rct()->HdmiClkSelect & KORV_RCT_HDMI_CLK_SEL_PLL_CASCADE) == 0U) {
        _KorvClkDomainCtrl.PllRefFreq[KORV_PLL_HDMI] = PLL_GetHdmiPhyRefFreq();
    } else {
        _KorvClkDomainCtrl.PllRefFreq[KORV_PLL_HDMI] = PllOut(KORV_PLL_HDMI2);
    }
    return PLL_CalcAndStore(KORV_PLL_HDMI);
}

float PLL_CalcHdmi2PllOutFreq(void)
{
    // Mirror image of the HDMI case: here a set cascade bit selects the PHY reference, and a clear
    // one the HDMI output.
    if ((Rct()->HdmiClkSelect & KORV_RCT_HDMI_CLK_SEL_PLL_CASCADE) != 0U) {
        _KorvClkDomainCtrl.PllRefFreq[KORV_PLL_HDMI2] = PLL_GetHdmiPhyRefFreq();
    } else {
        _KorvClkDomainCtrl.PllRefFreq[KORV_PLL_HDMI2] = PllOut(KORV_PLL_HDMI);
    }
    return PLL_CalcAndStore(KORV_PLL_HDMI2);
}

float PLL_CalcVideo2PllOutFreq(void)
{
    PLL_SelectRefFreq(KORV_PLL_VIDEO2, Rct()->VoutLcdRefClkCtrl0, Rct()->VoutLcdRefClkCtrl1);
    return PLL_CalcAndStore(KORV_PLL_VIDEO2);
}

uint32_t PLL_GetHdmiPhyRefFreq(void)
{
    KORV_CLK_DOMAIN_CTRL_s *pClk = &_KorvClkDomainCtrl;
    const uint32_t ClkSelect = Rct()->HdmiClkSelect;
    uint32_t Freq;

    // On this path bit 16 doubles the reference only when the 48 MHz flag is also set, and bit 17
    // then halves the result. From 24 MHz, both bits with the flag give 48 and then 24 MHz; bit 17
    // alone gives 12 MHz.
    if ((ClkSelect & KORV_RCT_HDMI_CLK_SEL_REF_CLK_SEL) == 0U) {
        Freq = pClk->ClkRefFreq;
        if ((ClkSelect & (1U << 16)) != 0U) {
            const uint32_t Ref48m = (Rct()->RawSysConfig & KORV_RCT_RAW_SYS_CONFIG_REF_CLK_48M) ? 1U : 0U;
            Freq = pClk->ClkRefFreq * (1U + Ref48m);
        }
        if ((ClkSelect & (1U << 17)) != 0U) {
            Freq = Freq / 2U;
        }
    } else {
        uint32_t Source;
        if ((Rct()->VoutTvRefClkCtrl0 & 1U) == 0U) {
            Source = pClk->ClkRefFreq;
        } else {
            // Select values 0 and 3 give a source of 0 Hz, unlike PLL_SelectRefFreq, which keeps
            // the earlier reference.
            switch (Rct()->VoutTvRefClkCtrl1 & 3U) {
            case 1U:  Source = pClk->ExtClkConfig.ExtSensorInputClkFreq; break;
            case 2U:  Source = pClk->ExtClkConfig.ExtMuxLvdsSpclkClkFreq; break;
            default:  Source = 0U; break;
            }
        }
        Freq = Source / (Div4Bit(Rct()->HdmiPhyPrescaler) + 1U);
    }
    // Side effect: the result is stored as the HDMI reference even when the HDMI2 calculation
    // asked for it. PLL_CalcHdmiPllOutFreq sets that entry again before using it.
    pClk->PllRefFreq[KORV_PLL_HDMI] = Freq;
    return Freq;
}

/* ---- Cycle counts ---------------------------------------------------------------------------- */

void KorvRTSL_PllSetNumCpuCycleUs(uint32_t Frequency)
{
    // Rounds down: 1008000000 Hz gives 1008, and a rate below 1 MHz gives 0.
    KorvCpuCyclePerUs = Frequency / 1000000U;
}

void KorvRTSL_PllSetNumCpuCycleMs(uint32_t Frequency)
{
    KorvCpuCyclePerMs = Frequency / 1000U;
}

uint32_t KorvRTSL_PllGetNumCpuCycleUs(void)
{
    return KorvCpuCyclePerUs;
}

/* ---- Getters --------------------------------------------------------------------------------- */

uint32_t KorvRTSL_PllGetCoreClk(void) { return PllOut(KORV_PLL_CORE) >> 1; }
// The bus clocks are fixed fractions of the CORE PLL output, which is twice the core clock. An
// output of 432 MHz means core 216, AHB 108 and APB 54 MHz.
uint32_t KorvRTSL_PllGetAhbClk(void)  { return PllOut(KORV_PLL_CORE) / 4U; }
uint32_t KorvRTSL_PllGetApbClk(void)  { return PllOut(KORV_PLL_CORE) / 8U; }

uint32_t KorvRTSL_PllGetCortexClk(void)
{
    // A set bit means the CPU runs from the reference, so the PLL output is left out.
    if ((Rct()->CortexClkSrcSelect & 1U) != 0U) {
        return _KorvClkDomainCtrl.ClkRefFreq;
    }
    return PllOut(KORV_PLL_CORTEX);
}

uint32_t KorvRTSL_PllGetIdspClk(void)
{
    return PllOut(KORV_PLL_IDSP) / (Div4Bit(Rct()->IdspPllPostscaler) + 1U);
}

uint32_t KorvRTSL_PllGetPwmClk(void)
{
    uint32_t Freq;

    switch (Rct()->PwmClkSrcSelect & 3U) {
    case KORV_PLL_PWM_CLK_APB:      Freq = PllOut(KORV_PLL_CORE) / 8U; break;
    case KORV_PLL_PWM_CLK_CORTEX:   Freq = KorvRTSL_PllGetCortexClk(); break;
    case KORV_PLL_PWM_CLK_OUT_ENET: Freq = PllOut(KORV_PLL_ENET); break;
    // The remaining select value falls back to the reference, whereas the UART switch gives 0 Hz
    // there.
    default:                        Freq = _KorvClkDomainCtrl.ClkRefFreq; break;
    }
    return DivOrZero(Freq, Div24Bit(Rct()->PwmClkDivider));
}

uint32_t KorvRTSL_PllGetSd0Clk(void)
{
    return DivOrZero(PllOut(KORV_PLL_SD), Rct()->Sd0ClkDivider & 0xFFFFU);
}

uint32_t KorvRTSL_PllGetSd1Clk(void)
{
    return DivOrZero(PllOut(KORV_PLL_SD), Rct()->Sd1ClkDivider & 0xFFFFU);
}

uint32_t KorvRTSL_PllGetSpiNorClk(void)
{
    const uint32_t Spi2Div = Div24Bit(Rct()->Spi2ClkDivider);
    uint32_t Freq;

    switch (Rct()->Spi2RefClkSelect & 3U) {
    case KORV_PLL_SPI_CLK_ETHERNET: Freq = PllOut(KORV_PLL_ENET); break;
    case KORV_PLL_SPI_CLK_CORE_2X:  Freq = PllOut(KORV_PLL_CORE); break;
    // SPI2 is chained behind SPI0 here, so both dividers apply: a CORE output of 432 MHz with SPI0
    // divider 4 and SPI2 divider 2 gives 54 MHz. An SPI0 select other than 1 gives 0 Hz.
    case KORV_PLL_SPI_CLK_SPI:
        Freq = ((Rct()->Spi0RefClkSelect & 3U) == 1U) ? PllOut(KORV_PLL_CORE) : 0U;
        Freq = DivOrZero(Freq, Div24Bit(Rct()->Spi0ClkDivider));
        break;
    default:                        Freq = _KorvClkDomainCtrl.ClkRefFreq; break;
    }
    return DivOrZero(Freq, Spi2Div);
}

uint32_t KorvRTSL_PllGetUart0Clk(void)
{
    return PLL_GetUartClk(Rct()->Uart0ClkSrcSelect, Rct()->Uart0ClkDivider);
}

uint32_t KorvRTSL_PllGetUart1Clk(void)
{
    return PLL_GetUartClk(Rct()->Uart1ClkSrcSelect, Rct()->Uart1ClkDivider);
}

uint32_t KorvRTSL_PllGetUart2Clk(void)
{
    return PLL_GetUartClk(Rct()->Uart2ClkSrcSelect, Rct()->Uart2ClkDivider);
}

uint32_t KorvRTSL_PllGetAudioClk(void)
{
    // An external audio clock is reported as configured; the PLL and its postscaler play no part.
    if ((Rct()->AudioExtClkCtrl & 1U) != 0U) {
        return _KorvClkDomainCtrl.ExtClkConfig.ExtAudioClkFreq;
    }
    return PllOut(KORV_PLL_AUDIO) / (Div4Bit(Rct()->AudioPllPostscaler) + 1U);
}

uint32_t KorvRTSL_PllGetDramClk(void)
{
    return PllOut(KORV_PLL_DDR) / 2U;
}

uint32_t KorvRTSL_PllGetEthernetClk(void)
{
    return PllOut(KORV_PLL_ENET) / (Div4Bit(Rct()->EnetPllPostscaler) + 1U);
}

uint32_t KorvRTSL_PllGetSensor0Clk(void)
{
    return PllOut(KORV_PLL_SENSOR) / (Div4Bit(Rct()->SensorPllPostscaler) + 1U);
}

uint32_t KorvRTSL_PllGetSensor1Clk(void)
{
    return PllOut(KORV_PLL_SENSOR2);
}

uint32_t KorvRTSL_PllGetVin0Clk(void)
{
    return PllOut(KORV_PLL_SENSOR) / (Div4Bit(Rct()->Vin0ClkDivider) + 1U);
}

uint32_t KorvRTSL_PllGetVin1Clk(void)
{
    // Vin1 derives from the ENET PLL, not from a sensor PLL as Vin0 does, so a change of ENET
    // changes it too.
    return PllOut(KORV_PLL_ENET) / (Div4Bit(Rct()->SoPipClkDivider) + 1U);
}

uint32_t KorvRTSL_PllGetVoutTvClk(void)
{
    if ((Rct()->HdmiClkSelect & KORV_RCT_HDMI_CLK_SEL_USE_PHY_CLK_VO) == 0U) {
        return PllOut(KORV_PLL_HDMI);
    }
    return PLL_GetVoutPhyClk();
}

uint32_t KorvRTSL_PllGetVoutLcdClk(void)
{
    // With bit 0 set the LCD output shares the TV clock, including its choice between the PLL and
    // PHY paths.
    if ((Rct()->VoutLcdClkSelect & 1U) == 0U) {
        return DivOrZero(PllOut(KORV_PLL_VIDEO2), Rct()->VoutLcdPllPostscaler & 0xFFFFU);
    }
    return KorvRTSL_PllGetVoutTvClk();
}

/* ---- Clock-change notifications -------------------------------------------------------------- */

int KorvRTSL_PllResetAllCortexPllDividedClks(void)
{
    // Call this after each change of the Cortex clock, once its output has been recalculated. The
    // rate is read once, so the delay times and both cycle counts agree with each other.
    const uint32_t Freq = KorvRTSL_PllGetCortexClk();

    KorvCSL_PwcSetDelayTime(Freq);
    KorvCSL_RtcSetDelayTime(Freq);
    KorvRTSL_PllSetNumCpuCycleUs(Freq);
    KorvRTSL_PllSetNumCpuCycleMs(Freq);
    KorvRTSL_GenericTimerHandleCortexFreqChange();
    return 0;
}

int KorvRTSL_PllResetAllCorePllDividedClks(void)
{
    // No rate is passed to these handlers. The clock getters return the cached CORE output, so it
    // has to be recalculated before this call.
    KorvNAND_HandleCoreFreqChange();
    KorvSpiNOR_HandleCoreFreqChange();
    KorvRTSL_TimerHandleCoreFreqChange();
    KorvRTSL_PwmHandleCoreFreqChange();
    KorvRTSL_WdtHandleCoreFreqChange();
    return 0;
}

int KorvRTSL_PllSetOpMode(const KORV_OPMODE_CLK_PARAM_s *pClkParam)
{
    // The setter runs only when the reported rate differs. The comparison is exact, so a request
    // that the getter reports even 1 Hz off is programmed again on the next call. The setters'
    // results are not passed on.
    if (pClkParam->IdspClkFreq != KorvRTSL_PllGetIdspClk()) {
        KorvRTSL_PllSetIdspClk(pClkParam->IdspClkFreq);
    }
    if (pClkParam->CoreClkFreq != KorvRTSL_PllGetCoreClk()) {
        KorvRTSL_PllSetCoreClk(pClkParam->CoreClkFreq);
    }
    return 0;
}

/* ---- Reference-clock counters ---------------------------------------------------------------- */

void KorvRTSL_RctTimerReset(void)
{
    // The reset value doubles as the mark of a free counter, which KorvRTSL_RctTimerWait looks
    // for. Calling this during a wait would therefore disturb it.
    Rct()->RctTimer0Ctrl = KORV_RCT_TIMER_RESET;
    Rct()->RctTimer1Ctrl = KORV_RCT_TIMER_RESET;
}

int KorvRTSL_RctTimerWait(uint32_t TimeOut)
{
    volatile uint32_t *pCtrl;
    volatile uint32_t *pCounter;
    // TimeOut is in microseconds: 1000 at 24 MHz gives 24000 ticks. The product is 32 bits wide,
    // so at 24 MHz the longest wait it can hold is 178956970 us, about 179 seconds.
    const uint32_t Limit = TimeOut * (_KorvClkDomainCtrl.ClkRefFreq / 1000000U);

    if (Rct()->RctTimer0Ctrl == KORV_RCT_TIMER_RESET) {
        pCtrl = &Rct()->RctTimer0Ctrl;
        pCounter = &Rct()->RctTimer0Counter;
    } else if (Rct()->RctTimer1Ctrl == KORV_RCT_TIMER_RESET) {
        pCtrl = &Rct()->RctTimer1Ctrl;
        pCounter = &Rct()->RctTimer1Counter;
    } else {
        // Both counters are in use. The function returns at once without having waited, so the
        // caller must check the result.
        return -1;
    }

    *pCtrl = KORV_RCT_TIMER_RESET;
    *pCtrl = KORV_RCT_TIMER_ENABLE;
    // Each pass saves the control value, freezes the counter, reads it and restores the control
    // value; the read has to stay between freeze and restore. The loop ends once the count reaches
    // the limit, and a TimeOut of 0 still makes one pass. The reset after it marks the counter as
    // free again.
    uint32_t Count;
    do {
        const uint32_t CtrlVal = *pCtrl;
        *pCtrl = KORV_RCT_TIMER_FREEZE;
        Count = *pCounter;
        *pCtrl = CtrlVal;
    } while (Limit > Count);
    *pCtrl = KORV_RCT_TIMER_RESET;
    return 0;
}

}
