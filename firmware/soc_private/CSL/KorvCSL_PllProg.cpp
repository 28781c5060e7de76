/*
 * One-pass PLL programming: the register-set write sequence and the scaler divider writers.
 */
#include "KorvCSL_PllProg.h"

#include "KorvPllDelay.h"

namespace {

constexpr uint32_t CtrlWriteEnable = 1U << 0;
constexpr uint32_t CtrlFractionalMode = 1U << 3;
constexpr uint32_t CtrlForcePllReset = 1U << 4;
constexpr uint32_t CtrlPowerDown = 1U << 5;
constexpr uint32_t Ctrl3VcoClampMask = 3U << 3;
constexpr uint32_t Ctrl3VcoClamp1 = 1U << 3;
constexpr uint32_t Ctrl3BypassJDiv = 1U << 20;
constexpr uint32_t Ctrl2AbilityMask = 0xFFFFU;
constexpr uint32_t ScalerDividerMask = 0xFU << 4;
// Both waits are loop counts, not times, so their real length follows the speed of the CPU.
constexpr uint32_t SettleRounds = 4095U;
constexpr uint32_t LockRounds = 40000U;

/* Bit 0 of a latch register cleared, set, cleared, with a settling wait between (or none). */
void PllPulseBit0(volatile uint32_t *pReg, uint32_t Value, bool Wait)
{
    *pReg = Value & ~1U;
    if (Wait) {
        KorvPll_BusyLoop(SettleRounds);
    }
    *pReg = Value | 1U;
    if (Wait) {
        KorvPll_BusyLoop(SettleRounds);
    }
    *pReg = Value & ~1U;
}

// Shared by both scaler writers. A PLL without the register is reported as success, with no
// hardware access.
int PllSetScaler(uint32_t PllIdx, volatile uint32_t *pReg, uint32_t DividerVal, bool ScalerReset)
{
    if (pReg == nullptr) {
        return 0;
    }
    if (ScalerReset) {
        // Plain writes of the whole register: just this PLL's bit is high during the pulse, and
        // the register is left at 0. AUDIO, with offset 13, writes 0x2000.
        _pKorvRCT_Reg->ScalerReset = 1U << ResetBitOffset[PllIdx];
        KorvPll_BusyLoop(SettleRounds);
        _pKorvRCT_Reg->ScalerReset = 0U;
    }
    // Replaces bits 7:4 and keeps the rest. The field holds the divisor minus one, so DividerVal 3
    // divides by 4; 16 is cut to 0 by the mask.
    const uint32_t Value = (*pReg & ~ScalerDividerMask) | ((DividerVal & 0xFU) << 4);
    PllPulseBit0(pReg, Value, true);
    return 0;
}

}  // namespace

extern "C" {

// Indexed by KORV_PLL_IDX_e. PllSetScaler uses an entry just when a pre-scaler register exists, so
// the 31 entries are never shifted there.
const uint8_t ResetBitOffset[KORV_NUM_PLL] = {13, 31, 31, 31, 31, 17, 31, 31, 31, 14, 31, 15};

// The order of the steps matters, and pNewRegsVal ends up holding the values last written, not the
// ones passed in. Of pCurRegsVal, just the PowerDown bit of Ctrl is used.
int KorvCSL_PllSetRegsVal(uint32_t PllIdx, const KORV_PLL_CTRL_REGS_VAL_s *pCurRegsVal,
                          KORV_PLL_CTRL_REGS_VAL_s *pNewRegsVal)
{
    const KORV_PLL_CTRL_REGS_ADDR_s *pAddr = &_KorvPLL_CtrlRegsAddrTable[PllIdx];
    KORV_PLL_CTRL_REGS_VAL_s *pNew = pNewRegsVal;
    const bool PowerUp = (pCurRegsVal->Ctrl & CtrlPowerDown) != 0U;

    /* 1. Analog settings for the change. */
    pNew->Ctrl3 = (pNew->Ctrl3 | Ctrl3BypassJDiv) & ~Ctrl3VcoClampMask;
    // Clamp value 1 holds until step 9, whatever the caller asked for.
    pNew->Ctrl3 |= Ctrl3VcoClamp1;
    *pAddr->pCtrl3Reg = pNew->Ctrl3;
    // The low half is 0x0010 during the change and 0 from step 7 on, so the caller's low 16 bits
    // are discarded; the upper half, with the charge pump current, is kept.
    pNew->Ctrl2 = (pNew->Ctrl2 & ~Ctrl2AbilityMask) | 0x0010U;
    *pAddr->pCtrl2Reg = pNew->Ctrl2;

    /* 2. Power up a PLL that was down, with a reset pulse. */
    if (PowerUp) {
        // Leaves power-down with reset low, then raises and drops reset, with a wait after each of
        // the first two writes.
        pNew->Ctrl &= ~(CtrlForcePllReset | CtrlPowerDown);
        *pAddr->pCtrlReg = pNew->Ctrl;
        KorvPll_BusyLoop(SettleRounds);
        pNew->Ctrl |= CtrlForcePllReset;
        *pAddr->pCtrlReg = pNew->Ctrl;
        KorvPll_BusyLoop(SettleRounds);
        pNew->Ctrl &= ~CtrlForcePllReset;
        *pAddr->pCtrlReg = pNew->Ctrl;
    }

    /* 3. Fraction; fractional mode only with a fraction. */
    if (pAddr->pFractionReg != nullptr) {
        *pAddr->pFractionReg = static_cast<uint32_t>(pNew->Fraction);
    }
    // Runs before step 6, so the latched control word already has the mode off when the fraction
    // is 0.
    if ((pNew->Ctrl & CtrlFractionalMode) != 0U && pNew->Fraction == 0) {
        pNew->Ctrl &= ~CtrlFractionalMode;
    }

    /* 4, 5. Scalers latched. */
    if (pAddr->pPrescalerReg != nullptr) {
        PllPulseBit0(pAddr->pPrescalerReg, pNew->Prescaler, true);
    }
    if (pAddr->pPostscalerReg != nullptr) {
        // VIDEO2's post-scaler is a 16-bit divisor without a latch bit; pulsing bit 0 would turn a
        // divisor of 5 into 4.
        if (PllIdx == KORV_PLL_VIDEO2) {
            *pAddr->pPostscalerReg = pNew->Postscaler;
        } else {
            PllPulseBit0(pAddr->pPostscalerReg, pNew->Postscaler, true);
        }
    }

    /* 6. Control word latched. */
    pNew->Ctrl &= ~CtrlWriteEnable;
    // The waits are used just after a power-up; a PLL that was already running is latched with
    // back-to-back writes.
    PllPulseBit0(pAddr->pCtrlReg, pNew->Ctrl, PowerUp);

    /* 7. Back to the running analog settings. */
    pNew->Ctrl3 &= ~Ctrl3BypassJDiv;
    *pAddr->pCtrl3Reg = pNew->Ctrl3;
    pNew->Ctrl2 &= ~Ctrl2AbilityMask;
    *pAddr->pCtrl2Reg = pNew->Ctrl2;

    /* 8. Reset pulse (not for the CPU's own clock). */
    if (PllIdx != KORV_PLL_CORTEX) {
        *pAddr->pCtrlReg = pNew->Ctrl & ~CtrlForcePllReset;
        *pAddr->pCtrlReg = pNew->Ctrl | CtrlForcePllReset;
        *pAddr->pCtrlReg = pNew->Ctrl & ~CtrlForcePllReset;
    }

    /* 9. VCO clamp released. */
    pNew->Ctrl3 &= ~Ctrl3VcoClampMask;
    *pAddr->pCtrl3Reg = pNew->Ctrl3;

    /* 10. Eight latch pulses. */
    for (uint32_t i = 0; i < 8U; i++) {
        // Each pulse ends with bit 0 clear, so the register finishes holding pNew->Ctrl itself.
        PllPulseBit0(pAddr->pCtrlReg, pNew->Ctrl, false);
    }

    /* 11. Analog settings once more, then the lock time. */
    *pAddr->pCtrl2Reg = pNew->Ctrl2;
    *pAddr->pCtrl3Reg = pNew->Ctrl3;
    // HDMI returns at once, without time to lock.
    if (PllIdx != KORV_PLL_HDMI) {
        KorvPll_BusyLoop(LockRounds);
    }
    return 0;
}

int KorvCSL_PllSetPreScalerReg(uint32_t PllIdx, uint32_t DividerVal)
{
    // The pre-scaler is reset through ScalerReset before its divider changes; the post-scaler
    // below is not.
    return PllSetScaler(PllIdx, _KorvPLL_CtrlRegsAddrTable[PllIdx].pPrescalerReg, DividerVal, true);
}

int KorvCSL_PllSetPostScalerReg(uint32_t PllIdx, uint32_t DividerVal)
{
    return PllSetScaler(PllIdx, _KorvPLL_CtrlRegsAddrTable[PllIdx].pPostscalerReg, DividerVal, false);
}

}
