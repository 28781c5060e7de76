/*
 * Clocks set by one-pass PLL programming.
 *
 * A request T (the output before the post-scaler) is met with an output divider Sout + 1 that
 * puts the VCO near the top of its range, an input multiplier Sdiv + 1 where the PLL needs one,
 * and a multiplier M = IntProg + 1 + Fraction / 2^32. The fraction register is signed, so M is
 * rounded to the nearest integer and the fraction carries the rest, between -0.5 and +0.5.
 */
#include "KorvRTSL_PllProg.h"

#include <math.h>

#include "KorvPllDelay.h"
#include "KorvRTSL_PLL.h"

namespace {

constexpr uint32_t CtrlWriteEnable = 1U << 0;
constexpr uint32_t CtrlBypass = 1U << 2;
constexpr uint32_t CtrlFractionalMode = 1U << 3;
constexpr uint32_t CtrlPowerDown = 1U << 5;
constexpr uint32_t CtrlForcePllBypass = 1U << 21;
constexpr uint32_t CtrlSdivShift = 12U, CtrlSoutShift = 16U, CtrlIntProgShift = 24U;
// Covers the three fields that PllSetDividers replaces; control bits outside the mask, apart from
// power-down, keep the value that was read.
constexpr uint32_t CtrlDividersMask = (0xFU << CtrlSdivShift) | (0xFU << CtrlSoutShift) | (0x7FU << CtrlIntProgShift);
// The largest field value, 127, stands for a multiplier of 128, because the field holds the
// multiplier minus one.
constexpr uint32_t MaxMultiplier = 128U;   /* IntProg is 7 bits */
constexpr double Two32 = 4294967296.0;

constexpr uint32_t HdmiCtrl2Value = 0x3F770000U;
constexpr uint32_t HdmiCtrl3Value = 0x00068306U;
constexpr uint32_t HdmiPhyCtrlValue = 0x38840531U;
constexpr uint32_t HdmiPhyPrescalerDivider3 = 0x30U;

inline KORV_RCT_REG_s *Rct()
{
    return _pKorvRCT_Reg;
}

inline uint32_t Div4Bit(uint32_t RegValue)
{
    // Bits 7:4 hold the divisor minus one, so callers add 1: a register value of 0x20 gives 2, a
    // division by 3.
    return (RegValue >> 4) & 0xFU;
}

/* Output divider and input multiplier chosen for a request. */
struct PllDividers {
    uint32_t Sout;
    uint32_t Sdiv;
};

/* Sout from q = Top / T halved until it is at most 16 (the sensor 2 and HDMI PLLs). */
uint32_t PllSoutByHalving(uint64_t Top, uint64_t T)
{
    if (T >= Top) {
        return 0U;
    }
    // T must not be zero; the callers handle a zero request before they get here. With Top 800 MHz
    // and T 30 MHz, q is 26, halved to 13, so Sout is 12 and the VCO runs at 390 MHz. With T 100
    // MHz, q is 8 and the VCO reaches the full 800 MHz.
    uint64_t q = Top / T;
    while (q > 16U) {
        q >>= 1;
    }
    return static_cast<uint32_t>(q - 1U) & 0xFU;
}

/* Sdiv: the reference multiplied until N = (Sout + 1) x T / Ref is at most 128. */
uint32_t PllSdivFor(uint64_t T, uint32_t Sout, uint32_t Ref)
{
    uint64_t N = (Sout + 1ULL) * T / Ref;
    uint32_t Sdiv = 0U;
    while (N > MaxMultiplier) {
        // Each pass halves N and doubles Sdiv + 1, through 2, 4, 8 and 16. For T 5.5 GHz, Sout 0
        // and a 24 MHz reference, N is 229, then 114, and Sdiv ends at 1.
        N /= 2U;
        Sdiv = (2U * Sdiv + 1U) & 0xFU;
    }
    return Sdiv;
}

PllDividers PllChooseDividers(uint32_t PllIdx, uint64_t T, uint32_t Ref)
{
    if (PllIdx == KORV_PLL_SENSOR2) {
        const uint32_t Sout = (T > 799999999ULL) ? 0U : PllSoutByHalving(800000000ULL, T);
        return {Sout, PllSdivFor(T, Sout, Ref)};
    }
    if (T > 1099999999ULL) {
        return {0U, 0U};
    }
    // T is below 1.1 GHz here, so the quotient is at least 1 and the subtraction cannot wrap. A T
    // of 500 MHz gives Sout 1 and a 1 GHz VCO.
    const uint64_t Ideal = 1100000000ULL / T - 1U;
    uint32_t Sout = static_cast<uint32_t>(Ideal) & 0xFU;
    /* A divider the 4-bit field cuts so short that the multiplier falls below 1 is capped at
     * the field's largest value instead. */
    if (T * (Sout + 1U) < Ref) {
        // With a 24 MHz reference and T 22.4 MHz, Ideal is 48, which the mask cuts to 0; 22.4 MHz
        // is below the reference, so Sout becomes 15 and the VCO 358.4 MHz.
        Sout = (Ideal < 15U) ? static_cast<uint32_t>(Ideal) : 15U;
    }
    return {Sout, 0U};
}

/* The integer multiplier nearest to M; false when M is below 1 or the nearest one does not fit. */
bool PllRoundMultiplier(double M, uint32_t *pIntProg)
{
    const double Nearest = floor(M + 0.5);
    // Written as a negated comparison so that a NaN is refused as well. An M of 127.6 rounds to
    // 128 and fits; 128.5 rounds to 129 and is refused, with *pIntProg left unwritten.
    if (!(M >= 1.0) || Nearest > static_cast<double>(MaxMultiplier)) {
        return false;
    }
    *pIntProg = static_cast<uint32_t>(Nearest) - 1U;
    return true;
}

/* A fraction of the multiplier as the signed register value. */
int32_t PllFractionWord(double Fraction)
{
    // A quarter becomes 0x40000000. A fraction of +0.5 scales to 2147483648, one more than int32_t
    // holds, so it is clamped before the cast, whose result would otherwise be undefined; -0.5 is
    // exactly INT32_MIN.
    const double Word = trunc(Fraction * Two32);
    if (Word >= 2147483647.0) {
        return 2147483647;
    }
    if (Word <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(Word);
}

inline uint32_t PllSetDividers(uint32_t Ctrl, const PllDividers &Div, uint32_t IntProg)
{
    // Clearing power-down here means that writing the result also wakes a PLL that was switched
    // off. The fractional-mode bit is kept, and KorvRTSL_PllSetFreq tests it afterwards.
    Ctrl &= ~(CtrlDividersMask | CtrlPowerDown);
    return Ctrl | (Div.Sdiv << CtrlSdivShift) | (Div.Sout << CtrlSoutShift) | (IntProg << CtrlIntProgShift);
}

void PllRecomputeHdmiOutputs()
{
    (void)PLL_CalcHdmiPllOutFreq();
    (void)PLL_CalcHdmi2PllOutFreq();
}

/* ---- Video-out register recipes -------------------------------------------------------------- */

struct RctWrite {
    // A pointer to member lets the tables be compile-time constants, although the register block
    // is reached through a run-time pointer.
    volatile uint32_t KORV_RCT_REG_s::*Reg;
    uint32_t Value;
    uint8_t DelayAfter;   /* delay units (microseconds) after the write */
};

// Entries are written from first to last, and a register may appear several times to pass through
// intermediate values, so neither sort nor merge them. The last HdmiPllCtrl value has the
// fractional-mode bit set, so the HdmiPllFraction entry above it matters.
constexpr RctWrite Recipe296703296[] = {
    {&KORV_RCT_REG_s::HdmiClkSelect, 0x0D, 5}, {&KORV_RCT_REG_s::HdmiClkSelect, 0x1D, 5},
    {&KORV_RCT_REG_s::HdmiPhyPrescaler, 0x10, 5}, {&KORV_RCT_REG_s::HdmiPhyPrescaler, 0x11, 5},
    {&KORV_RCT_REG_s::HdmiPllCtrl2, 0x3F721900, 0}, {&KORV_RCT_REG_s::HdmiPllFraction, 0x9FB6587C, 0},
    {&KORV_RCT_REG_s::HdmiPllCtrl3, 0x0004220E, 5}, {&KORV_RCT_REG_s::HdmiPllCtrl, 0x7B500058, 5},
    {&KORV_RCT_REG_s::HdmiPllCtrl, 0x7B500018, 5}, {&KORV_RCT_REG_s::HdmiPllCtrl, 0x7B100008, 5},
    {&KORV_RCT_REG_s::HdmiPllCtrl3, 0x00042206, 0}, {&KORV_RCT_REG_s::Hdmi2PllCtrl3, 0x00048206, 0},
    {&KORV_RCT_REG_s::Hdmi2PllCtrl2, 0x3F700E00, 0}, {&KORV_RCT_REG_s::Hdmi2PllCtrl, 0x09100020, 5},
    {&KORV_RCT_REG_s::Hdmi2PllCtrl, 0x09100021, 5}, {&KORV_RCT_REG_s::HdmiPhyCtrl, 0x18810FF0, 5},
    {&KORV_RCT_REG_s::HdmiPhyCtrl, 0x18810FF1, 0},
};

// No fraction is written here: the last HdmiPllCtrl value clears the fractional-mode bit that
// KorvRTSL_PllSetVoutTvClk sets before running the recipe.
constexpr RctWrite Recipe297000000[] = {
    {&KORV_RCT_REG_s::HdmiClkSelect, 0x0D, 5}, {&KORV_RCT_REG_s::HdmiClkSelect, 0x1D, 5},
    {&KORV_RCT_REG_s::HdmiPllCtrl2, 0x3F730900, 0}, {&KORV_RCT_REG_s::HdmiPhyPrescaler, 0x30, 5},
    {&KORV_RCT_REG_s::HdmiPhyPrescaler, 0x31, 0}, {&KORV_RCT_REG_s::Hdmi2PllCtrl3, 0x00068306, 0},
    {&KORV_RCT_REG_s::Hdmi2PllCtrl2, 0x3F730E00, 0}, {&KORV_RCT_REG_s::Hdmi2PllCtrl, 0x09100020, 5},
    {&KORV_RCT_REG_s::Hdmi2PllCtrl, 0x09100021, 5}, {&KORV_RCT_REG_s::HdmiPllCtrl3, 0x0006830E, 5},
    {&KORV_RCT_REG_s::HdmiPllCtrl, 0x62104050, 5}, {&KORV_RCT_REG_s::HdmiPllCtrl, 0x62104010, 5},
    {&KORV_RCT_REG_s::HdmiPllCtrl, 0x62104000, 5}, {&KORV_RCT_REG_s::HdmiPllCtrl3, 0x00068306, 0},
    {&KORV_RCT_REG_s::HdmiPhyCtrl, 0x38840240, 5}, {&KORV_RCT_REG_s::HdmiPhyCtrl, 0x18840AF1, 0},
};

// One fixed setting serves all requests from 550 MHz up; the requested frequency does not change
// the values written.
constexpr RctWrite RecipeFrom550M[] = {
    {&KORV_RCT_REG_s::HdmiClkSelect, 0x11D, 0}, {&KORV_RCT_REG_s::HdmiPllCtrl2, 0xEF701900, 0},
    {&KORV_RCT_REG_s::HdmiPhyPrescaler, 0x30, 0}, {&KORV_RCT_REG_s::HdmiPhyPrescaler, 0x31, 0},
    {&KORV_RCT_REG_s::Hdmi2PllCtrl3, 0x00068306, 0}, {&KORV_RCT_REG_s::Hdmi2PllCtrl2, 0x3F700E00, 0},
    {&KORV_RCT_REG_s::Hdmi2PllCtrl, 0x09100020, 0}, {&KORV_RCT_REG_s::Hdmi2PllCtrl, 0x09100021, 0},
    {&KORV_RCT_REG_s::HdmiPllCtrl3, 0x0006830E, 0}, {&KORV_RCT_REG_s::HdmiPllCtrl, 0x62104050, 5},
    {&KORV_RCT_REG_s::HdmiPllCtrl, 0x62104010, 5}, {&KORV_RCT_REG_s::HdmiPllCtrl, 0x62104000, 0},
    {&KORV_RCT_REG_s::HdmiPllCtrl3, 0x00068306, 0}, {&KORV_RCT_REG_s::HdmiPhyCtrl, 0x38880240, 0},
    {&KORV_RCT_REG_s::HdmiPhyCtrl, 0x38800EA1, 0},
};

template <size_t N>
void PllRunRecipe(const RctWrite (&Recipe)[N])
{
    // The array length is deduced from the table, so entries can be added without updating a
    // count.
    for (const RctWrite &W : Recipe) {
        Rct()->*W.Reg = W.Value;
        if (W.DelayAfter != 0U) {
            KorvPll_Delay(W.DelayAfter);
        }
    }
}

void PllWriteHdmiRecord(const KORV_HDMI_PLL_VAL_s *p)
{
    KORV_RCT_REG_s *pRct = Rct();

    pRct->HdmiClkSelect = p->ClkSelect;
    pRct->HdmiPhyPrescaler = p->ClkPrescaler;
    pRct->HdmiPhyPrescaler = p->ClkPrescaler | 1U;
    pRct->HdmiPllCtrl2 = p->HdmiCtrl2;
    if (p->HdmiCtrl3 > 0x000682FFU) {
        // Control register 3 is raised in steps of 2 instead of in one jump: for 0x00068306 the
        // writes are 0x00068300, 302, 304 and 306. A record value below 0x00068300 leaves the
        // register alone.
        for (uint32_t v = 0x00068300U; v <= p->HdmiCtrl3; v += 2U) {
            pRct->HdmiPllCtrl3 = v;
        }
    }
    pRct->HdmiPllFraction = p->HdmiFraction;
    // The control word goes out with the write-enable bit clear and then set, after the fraction
    // is in place. Unlike the pulse in KorvRTSL_PllSetHdmiFreq, the bit is left set.
    pRct->HdmiPllCtrl = p->HdmiCtrl;
    pRct->HdmiPllCtrl = p->HdmiCtrl | 1U;
    pRct->Hdmi2PllFraction = p->Hdmi2Fraction;
    pRct->Hdmi2PllCtrl = p->Hdmi2Ctrl;
    pRct->Hdmi2PllCtrl = p->Hdmi2Ctrl | 1U;
    pRct->Hdmi2PllCtrl2 = p->Hdmi2Ctrl2;
    pRct->Hdmi2PllCtrl3 = p->Hdmi2Ctrl3;
    pRct->HdmiPhyCtrl = HdmiPhyCtrlValue;
}

void PllPowerDownAndForget(uint32_t PllIdx)
{
    (void)KorvCSL_PllPowerDown(PllIdx);
    // The clock image must stop reporting the old rate, since other setters derive divisors from
    // PllOutClkFreq.
    _KorvClkDomainCtrl.fPllVcoFreq[PllIdx] = 0.0f;
    _KorvClkDomainCtrl.PllOutClkFreq[PllIdx] = 0.0f;
}

}  // namespace

extern "C" {

#define KORV_HDMI_FILL 0xDEADBEAFU
// PLL_GetHdmiPllValue picks rows by the HDMI_TMDS_CLK constants and the values are matched to
// members by position, so the order of both rows and columns has to be kept.
const KORV_HDMI_PLL_VAL_s _HdmiPllValue[HDMI_NUM_TMDS_CLK] = {
    {0x1D, 0x30, 0x36104000, 0x3F720F00, 0x00068302, 0x00000000, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL},
    {0x11, 0x30, 0x62194000, 0x3F700D00, 0x00068306, 0x40000000, 0x05101008, 0x3F700900, 0x00068306, 0x40000000},
    {0x1D, 0x30, 0x6D102008, 0x3F720F00, 0x00068304, 0xAB9AB99D, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL},
    {0x11, 0x30, 0x62194000, 0x3F700D00, 0x00068306, 0x40000000, 0x0E100000, 0x3F700900, 0x00068306, 0x40000000},
    {0x8015, 0x30, 0x62100000, 0x3F700E00, 0x00068306, KORV_HDMI_FILL, 0x62104008, 0x0E700000, 0x7F060300, 0xE7363000},
    {0x1D, 0x30, 0x62104008, 0x3F700900, 0x00068306, 0x00000000, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL},
    {0x11, 0x30, 0x62194000, 0x3F700900, 0x00068306, 0x40000000, 0x05100058, 0x3F701D00, 0x00068306, 0x40000000},
    {0x11, 0x30, 0x62194000, 0x3F700900, 0x00068306, 0x40000000, 0x05100058, 0x3F701D00, 0x00068306, 0x40000000},
    {0x11D, 0x30, 0x66107008, 0x3F720F00, 0x00068306, 0x2D02D094, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL, KORV_HDMI_FILL},
};
#undef KORV_HDMI_FILL

// Programs a PLL for Frequency at its output, after the post-scaler; 0 powers it down. The
// pre-scaler, post-scaler and fractional mode are read from the registers, so callers set them
// first. Each -1 is returned before anything is written. Except on power-down the clock image is
// not updated, so callers recompute the output afterwards.
int KorvRTSL_PllSetFreq(uint32_t PllIdx, uint32_t Frequency)
{
    KORV_CLK_DOMAIN_CTRL_s *pClk = &_KorvClkDomainCtrl;
    KORV_PLL_CTRL_REGS_VAL_s Cur, New;

    if (PllIdx >= KORV_NUM_PLL) {
        return -1;
    }
    if (Frequency == 0U) {
        PllPowerDownAndForget(PllIdx);
        return 0;
    }

    (void)KorvCSL_PllGetRegsVal(PllIdx, &Cur);
    New = Cur;
    const uint32_t Ref = pClk->PllRefFreq[PllIdx] / (Div4Bit(Cur.Prescaler) + 1U);
    uint32_t P;
    if (_KorvPLL_CtrlRegsAddrTable[PllIdx].pPostscalerReg == nullptr) {
        P = 1U;
    } else if (PllIdx == KORV_PLL_VIDEO2) {
        // This PLL holds its post-divisor directly in 16 bits, with 0 taken as 1; the others hold
        // the divisor minus one in bits 7:4.
        P = ((Cur.Postscaler & 0xFFFFU) != 0U) ? (Cur.Postscaler & 0xFFFFU) : 1U;
    } else {
        P = Div4Bit(Cur.Postscaler) + 1U;
    }
    if (Ref == 0U) {
        return -1;
    }
    // Needs 64 bits: a post-divisor of 16 with a 300 MHz request is already 4.8 GHz.
    const uint64_t T = static_cast<uint64_t>(P) * Frequency;
    const PllDividers Div = PllChooseDividers(PllIdx, T, Ref);
    // With a 24 MHz reference, no post-division and a 500 MHz request, Sout is 1 and M is 1000 /
    // 24 = 41.67, so the nearest multiplier is 42.
    const double M = static_cast<double>(T) * (Div.Sout + 1U) / (static_cast<double>(Div.Sdiv + 1U) * Ref);
    uint32_t IntProg;
    if (!PllRoundMultiplier(M, &IntProg)) {
        return -1;
    }

    New.Ctrl = PllSetDividers(New.Ctrl, Div, IntProg);
    if (PllIdx == KORV_PLL_VIDEO2) {
        New.Postscaler = P;
    } else if (_KorvPLL_CtrlRegsAddrTable[PllIdx].pPostscalerReg != nullptr) {
        // P came from this same field, so the post-scaler keeps the setting the caller made.
        New.Postscaler = (New.Postscaler & ~(0xFU << 4)) | ((P - 1U) << 4);
    }

    /* Output of the integer multiplier, and the fraction that brings it to the request. */
    const double Scale = static_cast<double>(Div.Sout + 1U) * P / (static_cast<double>(Div.Sdiv + 1U) * Ref);
    // Scale turns hertz at the output into multiplier units. In the 500 MHz case A is 504 MHz, the
    // difference is -4 MHz, and multiplying by Scale gives a fraction of -1/3.
    const double A = static_cast<double>(IntProg + 1U) / Scale;
    const int64_t Diff = static_cast<int64_t>(Frequency) - static_cast<int64_t>(floor(A + 0.5));
    if (Diff == 0) {
        New.Fraction = 0;
    } else {
        // The audio PLL uses the unrounded error, so the part below 1 Hz also reaches the
        // fraction; the others correct whole hertz only.
        const double E = (PllIdx == KORV_PLL_AUDIO) ? static_cast<double>(Frequency) - A : static_cast<double>(Diff);
        New.Fraction = PllFractionWord(E * Scale);
    }

    New.Ctrl2 = (PllIdx == KORV_PLL_SENSOR || PllIdx == KORV_PLL_SENSOR2 || PllIdx == KORV_PLL_VIDEO2) ? 0x3F710000U
                                                                                                   : 0x3F770000U;
    if ((New.Ctrl & CtrlFractionalMode) != 0U) {
        New.Ctrl3 = 0x00069300U;
    } else {
        New.Ctrl3 = 0x00068300U;
        /* Integer mode ignores the fraction: never below the request. */
        if ((PllIdx == KORV_PLL_CORE || PllIdx == KORV_PLL_IDSP) && New.Fraction > 0 && IntProg + 1U < MaxMultiplier) {
            // A positive fraction means the integer multiplier alone falls short. With 24 MHz and
            // a 970 MHz request, 40 gives 960 MHz, so 41 is used and gives 984 MHz. At 128 there
            // is no higher step and the output stays below the request.
            New.Ctrl = PllSetDividers(New.Ctrl, Div, IntProg + 1U);
        }
    }

    (void)KorvCSL_PllSetRegsVal(PllIdx, &Cur, &New);
    return 0;
}

// Frequency is 64-bit because the VCO limit of 5.5 GHz does not fit in 32 bits. KORV_PLL_HDMI2 is
// accepted only with a request of 0, which powers it down. Every refusal comes before the
// power-down, so a rejected request leaves the PLL as it was.
int KorvRTSL_PllSetHdmiFreq(uint32_t PllIdx, uint64_t Frequency)
{
    KORV_PLL_CTRL_REGS_VAL_s Cur;

    if (PllIdx != KORV_PLL_HDMI && PllIdx != KORV_PLL_HDMI2) {
        return -1;
    }
    if (Frequency == 0U) {
        PllPowerDownAndForget(PllIdx);
        return 0;
    }
    /* The registers written below are the HDMI PLL's own. */
    if (PllIdx != KORV_PLL_HDMI) {
        return -1;
    }

    (void)KorvCSL_PllGetRegsVal(PllIdx, &Cur);
    const uint32_t Ref = _KorvClkDomainCtrl.PllRefFreq[PllIdx] / (Div4Bit(Cur.Prescaler) + 1U);
    if (Ref == 0U) {
        return -1;
    }
    PllDividers Div;
    // For 1.485 GHz from 24 MHz, Sout is 2 and the VCO 4.455 GHz; N is 185, so Sdiv becomes 1. M
    // is then 92.8125, rounded to 93 with a fraction of -0.1875.
    Div.Sout = (Frequency > 5499999999ULL) ? 0U : PllSoutByHalving(5500000000ULL, Frequency);
    Div.Sdiv = PllSdivFor(Frequency, Div.Sout, Ref);
    const double Scale = static_cast<double>(Div.Sout + 1U) / (static_cast<double>(Div.Sdiv + 1U) * Ref);
    uint32_t IntProg;
    if (!PllRoundMultiplier(static_cast<double>(Frequency) * Scale, &IntProg)) {
        return -1;
    }
    // Built from the value read before the power-down, with the power-down bit cleared, so writing
    // it restarts the PLL. Write-enable is cleared so that the pulse below starts low.
    const uint32_t Ctrl = PllSetDividers(Cur.Ctrl, Div, IntProg) & ~CtrlWriteEnable;
    const double A = static_cast<double>(IntProg + 1U) / Scale;
    const int64_t Diff = static_cast<int64_t>(Frequency) - static_cast<int64_t>(floor(A + 0.5));
    const int32_t Fraction = (Diff != 0) ? PllFractionWord(static_cast<double>(Diff) * Scale) : 0;

    (void)KorvCSL_PllPowerDown(PllIdx);
    KORV_RCT_REG_s *pRct = Rct();
    pRct->HdmiPllCtrl2 = HdmiCtrl2Value;
    pRct->HdmiPllCtrl3 = HdmiCtrl3Value;
    pRct->HdmiPllFraction = static_cast<uint32_t>(Fraction);
    pRct->HdmiPllCtrl = Ctrl;
    KorvPll_Delay(1U);
    // The new dividers are strobed by raising write-enable for 5 microseconds and lowering it
    // again; the other registers must already hold their values.
    pRct->HdmiPllCtrl = Ctrl | CtrlWriteEnable;
    KorvPll_Delay(5U);
    pRct->HdmiPllCtrl = Ctrl;
    KorvPll_Delay(1U);
    return 0;
}

// Each range shares one fixed register set. Requests in the gaps, such as 210 MHz or 298 MHz, and
// those up to 150 MHz return nullptr, which callers must check.
const KORV_HDMI_PLL_VAL_s *PLL_GetHdmiPllValue(uint32_t Frequency)
{
    const uint32_t F = Frequency;

    if (F > 150000000U && F < 170000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_165000000];
    if (F >= 170000000U && F < 190000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_185625000];
    if (F >= 190000000U && F < 200000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_197802198];
    if (F >= 220000000U && F < 230000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_222750000];
    if (F >= 296000000U && F < 297000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_296703000];
    if (F == 297000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_297000000];
    if (F >= 300000000U && F < 400000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_371250000];
    if (F >= 400000000U) return &_HdmiPllValue[HDMI_TMDS_CLK_494505495];
    return nullptr;
}

int KorvRTSL_PllSetVoutTvClkConfig(uint32_t VoutTvClkConfig)
{
    KORV_RCT_REG_s *pRct = Rct();

    /* The 2-bit oscillator select holds 24, 48, 72 and 12 MHz only: 36 MHz has no setting. */
    if (VoutTvClkConfig > KORV_PLL_VOUT_TV_CLK_MUXED_LVDS_SPCLK || VoutTvClkConfig == KORV_PLL_VOUT_TV_CLK_36M) {
        return -1;
    }
    if (VoutTvClkConfig < KORV_PLL_VOUT_TV_CLK_REF) {
        uint32_t v = pRct->HdmiClkSelect & ~KORV_RCT_HDMI_CLK_SEL_REF_CLK_SEL;
        // Choices below KORV_PLL_VOUT_TV_CLK_REF go into bits 17:16 unchanged, so their numeric
        // values are the register encoding. One write changes the reference select and the
        // oscillator choice together.
        pRct->HdmiClkSelect = (v & ~(3U << 16)) | (VoutTvClkConfig << 16);
    } else {
        pRct->HdmiClkSelect |= KORV_RCT_HDMI_CLK_SEL_REF_CLK_SEL;
        if (VoutTvClkConfig == KORV_PLL_VOUT_TV_CLK_REF) {
            // Bit 0 clear takes the board reference; set, it takes the external input that the low
            // two bits of VoutTvRefClkCtrl1 select.
            pRct->VoutTvRefClkCtrl0 &= ~1U;
        } else {
            pRct->VoutTvRefClkCtrl0 |= 1U;
            const uint32_t Src = (VoutTvClkConfig == KORV_PLL_VOUT_TV_CLK_SENSOR) ? 1U : 2U;
            pRct->VoutTvRefClkCtrl1 = (pRct->VoutTvRefClkCtrl1 & ~3U) | Src;
        }
    }
    // A new source changes the reference of the HDMI PLLs, so their stored outputs would be stale
    // without this.
    PllRecomputeHdmiOutputs();
    return 0;
}

// Up to 150 MHz the HDMI PLL is calculated; 296703296 and 297000000 Hz exactly have recipes; other
// rates below 550 MHz use a table record, and higher ones a fixed recipe. Only the calculated path
// can still fail after the registers have been touched, and its result is returned.
int KorvRTSL_PllSetVoutTvClk(uint32_t Frequency)
{
    KORV_RCT_REG_s *pRct = Rct();
    const bool Recipe = Frequency == 296703296U || Frequency == 297000000U;
    const KORV_HDMI_PLL_VAL_s *pRecord = nullptr;
    int Result = 0;

    /* A request without a register set is refused before any clock is touched. */
    if (Frequency > 150000000U && Frequency < 550000000U && !Recipe) {
        pRecord = PLL_GetHdmiPllValue(Frequency);
        if (pRecord == nullptr) {
            return -1;
        }
    }

    pRct->HdmiClkSelect |= KORV_RCT_HDMI_CLK_SEL_USE_PHY_CLK_VO;
    pRct->HdmiPhyPrescaler = 0U;
    pRct->HdmiPhyPrescaler |= HdmiPhyPrescalerDivider3;
    // Bit 0 is raised only once the divider value is in the register, then lowered again on the
    // next line.
    pRct->HdmiPhyPrescaler |= 1U;
    pRct->HdmiPhyPrescaler &= ~1U;
    (void)KorvRTSL_PllSetVoutTvClkConfig(KORV_PLL_VOUT_TV_CLK_REF);
    (void)KorvCSL_PllSetFractionMode(KORV_PLL_HDMI, 1U);

    if (Frequency <= 150000000U) {
        pRct->HdmiClkSelect |= KORV_RCT_HDMI_CLK_SEL_PHY_PLL_SRC_SEL;
        pRct->HdmiClkSelect &= ~KORV_RCT_HDMI_CLK_SEL_PLL_CASCADE;
        (void)KorvRTSL_PllSetHdmiFreq(KORV_PLL_HDMI2, 0U);
        // The PLL runs at ten times the requested clock: 148.5 MHz asks for 1.485 GHz. A request
        // of 0 stays 0 and powers the PLL down.
        Result = KorvRTSL_PllSetHdmiFreq(KORV_PLL_HDMI, 10ULL * Frequency);
    } else if (Frequency == 296703296U) {
        PllRunRecipe(Recipe296703296);
    } else if (Frequency == 297000000U) {
        PllRunRecipe(Recipe297000000);
    } else if (pRecord != nullptr) {
        (void)KorvRTSL_PllSetHdmiFreq(KORV_PLL_HDMI, 0U);
        (void)KorvRTSL_PllSetHdmiFreq(KORV_PLL_HDMI2, 0U);
        PllWriteHdmiRecord(pRecord);
    } else {
        PllRunRecipe(RecipeFrom550M);
    }

    // The recipes and records write registers directly, so the stored HDMI outputs are brought up
    // to date here for all paths.
    PllRecomputeHdmiOutputs();
    return Result;
}

int KorvRTSL_PllSetAudioClk(uint32_t Frequency)
{
    const uint32_t Ref = _KorvClkDomainCtrl.PllRefFreq[KORV_PLL_AUDIO] / (Div4Bit(Rct()->AudioPllPrescaler) + 1U);
    uint32_t Prescaler;

    if (Ref <= 100000000U) {
        Prescaler = 0U;
    } else if (Ref > 1599999999U) {
        Prescaler = 15U;
    } else {
        Prescaler = Ref / 100000000U;
    }
    (void)KorvCSL_PllSetPreScalerReg(KORV_PLL_AUDIO, Prescaler);
    (void)KorvCSL_PllSetFractionMode(KORV_PLL_AUDIO, 1U);
    // Comes after the pre-scaler and fractional-mode calls because KorvRTSL_PllSetFreq reads both
    // settings back from the registers.
    const int Result = KorvRTSL_PllSetFreq(KORV_PLL_AUDIO, Frequency);
    (void)PLL_CalcAudioPllOutFreq();
    return Result;
}

int KorvRTSL_PllSetEthernetClk(uint32_t Frequency)
{
    (void)KorvCSL_PllSetFractionMode(KORV_PLL_ENET, 1U);
    const int Result = KorvRTSL_PllSetFreq(KORV_PLL_ENET, Frequency);
    // Refreshed before the VIN1 divider is set, since that setter works from the current clock
    // getter. Its own result is dropped; the caller gets only that of the PLL.
    _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_ENET] = KorvRTSL_PllCalcFreq(KORV_PLL_ENET);
    (void)KorvRTSL_PllSetVin1Clk(Frequency);
    return Result;
}

int KorvRTSL_PllSetSensorClk(uint32_t Frequency)
{
    // This value is a command, not a rate: the PLL is bypassed and powered down, and the board
    // reference is recorded as the sensor clock.
    if (Frequency == 0xFFFFFFFFU) {
        uint32_t Ctrl;
        (void)KorvCSL_PllGetCtrlReg(KORV_PLL_SENSOR, &Ctrl);
        (void)KorvCSL_PllSetCtrlReg(KORV_PLL_SENSOR, Ctrl | CtrlBypass | CtrlPowerDown | CtrlForcePllBypass);
        (void)KorvCSL_PllSetPreScalerReg(KORV_PLL_SENSOR, 0U);
        (void)KorvCSL_PllSetPostScalerReg(KORV_PLL_SENSOR, 0U);
        _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_SENSOR] = static_cast<float>(_KorvClkDomainCtrl.ClkRefFreq);
        return 0;
    }
    if (Frequency != 0U) {
        // The smallest post-divisor that lifts the rate before it to 200 MHz or more, minus one:
        // 74.25 MHz gives 2, a division by 3 from 222.75 MHz. It has to be written before
        // KorvRTSL_PllSetFreq, which reads it as P.
        const uint64_t Divider = (Frequency + 199999999ULL) / Frequency - 1U;
        (void)KorvCSL_PllSetPostScalerReg(KORV_PLL_SENSOR, static_cast<uint32_t>(Divider) & 0xFU);
    }
    (void)KorvCSL_PllSetFractionMode(KORV_PLL_SENSOR, 1U);
    const int Result = KorvRTSL_PllSetFreq(KORV_PLL_SENSOR, Frequency);
    _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_SENSOR] = KorvRTSL_PllCalcFreq(KORV_PLL_SENSOR);
    (void)KorvRTSL_PllSetVin0Clk(Frequency);
    return Result;
}

int KorvRTSL_PllSetSensor2Clk(uint32_t Frequency)
{
    (void)KorvCSL_PllSetFractionMode(KORV_PLL_SENSOR2, 1U);
    const int Result = KorvRTSL_PllSetFreq(KORV_PLL_SENSOR2, Frequency);
    // Calculated from the PLL even after a refusal, so the image follows the actual setting and
    // not the request.
    _KorvClkDomainCtrl.PllOutClkFreq[KORV_PLL_SENSOR2] = KorvRTSL_PllCalcFreq(KORV_PLL_SENSOR2);
    return Result;
}

int KorvRTSL_PllSetVoutLcdClk(uint32_t Frequency)
{
    (void)KorvCSL_PllSetFractionMode(KORV_PLL_VIDEO2, 1U);
    (void)KorvCSL_PllSetPreScalerReg(KORV_PLL_VIDEO2, 0U);
    // With the pre-scaler at 0 the full reference is used, while the post-divisor is whatever the
    // register already holds.
    const int Result = KorvRTSL_PllSetFreq(KORV_PLL_VIDEO2, Frequency);
    (void)PLL_CalcVideo2PllOutFreq();
    return Result;
}

}
