/*
 * Interrupt controller, run-time layer.
 */
#include "KorvRTSL_GIC.h"

extern "C" {

// A non-null slot marks the interrupt as taken, which is what KorvRTSL_GicIsrHook checks.
KORV_ISR_f _KorvGIC_IsrTable[KORV_NUM_INTERRUPT];

int KorvRTSL_GicIsrHook(KORV_INT_ID_e IntID, const KORV_INT_CONFIG_s *pIntConfig)
{
    // The range test comes first because the last test indexes the table with IntID.
    if (IntID >= KORV_NUM_INTERRUPT || pIntConfig == NULL || pIntConfig->IsrEntry == NULL ||
        _KorvGIC_IsrTable[IntID] != NULL)
        return -1;

    /* Lower numbers get higher priority. */
    KorvCSL_GicSetIntPriority(IntID, IntID);
    KorvCSL_GicSetIntConfig(IntID, pIntConfig->IntSense);
    KorvCSL_GicSetIntTargetCore(IntID, pIntConfig->TargetCore);
    KorvCSL_GicSetIntGroup(IntID, pIntConfig->IntType == KORV_INT_FIQ ? 0 : 1);

    // The slot is filled only after the distributor is set up, and the caller enables the line
    // afterwards.
    _KorvGIC_IsrTable[IntID] = pIntConfig->IsrEntry;
    return 0;
}

int KorvRTSL_GicIntEnable(KORV_INT_ID_e IntID)
{
    return KorvCSL_GicSetIntEnable(IntID);
}

int KorvRTSL_GicIntDisable(KORV_INT_ID_e IntID)
{
    return KorvCSL_GicClearIntEnable(IntID);
}

// The register fields differ in width: one bit for group and enable, two for trigger, eight for
// target. For interrupt 105 that means word 3 bit 9, word 6 shifted by 18, and word 26 shifted by
// 8. The caller must pass an IntID below KORV_NUM_INTERRUPT and a valid pIntInfo.
int KorvRTSL_GicGetIntInfo(KORV_INT_ID_e IntID, KORV_INT_INFO_s *pIntInfo)
{
    volatile KORV_GIC_DIST_REG_s *pDist = _pKorvGIC_DistReg;
    uint32_t Bit = 1U << (IntID & 31U);
    uint32_t Config = pDist->IntConfig[IntID >> 4] >> ((IntID & 15U) * 2U);
    uint32_t Target = pDist->IntTarget[IntID >> 2] >> ((IntID & 3U) * 8U);

    // Only the upper bit of the two-bit field tells edge from level.
    pIntInfo->Config.IntSense = (Config & 2U) ? KORV_INT_RISING_EDGE_TRIGGER : KORV_INT_HIGH_LEVEL_TRIGGER;
    pIntInfo->Config.IntType = (pDist->IntGroup[IntID >> 5] & Bit) ? KORV_INT_IRQ : KORV_INT_FIQ;
    pIntInfo->Config.TargetCore = static_cast<uint8_t>(Target & 0xFFU);
    pIntInfo->IntEnable = (pDist->IntSetEnable[IntID >> 5] & Bit) ? 1U : 0U;
    return 0;
}

// Gates the groups at the CPU interface only; the enable bits of the single lines in the
// distributor keep their values.
void KorvRTSL_GicIntGlobalDisable(void)
{
    _pKorvGIC_CpuIfReg->Ctrl = _pKorvGIC_CpuIfReg->Ctrl & ~KORV_GIC_CPUIF_CTRL_GROUP0_EN;
    _pKorvGIC_CpuIfReg->Ctrl = _pKorvGIC_CpuIfReg->Ctrl & ~KORV_GIC_CPUIF_CTRL_GROUP1_EN;
}

void KorvRTSL_GicIntGlobalEnable(void)
{
    _pKorvGIC_CpuIfReg->Ctrl = _pKorvGIC_CpuIfReg->Ctrl | KORV_GIC_CPUIF_CTRL_GROUP0_EN;
    _pKorvGIC_CpuIfReg->Ctrl = _pKorvGIC_CpuIfReg->Ctrl | KORV_GIC_CPUIF_CTRL_GROUP1_EN;
}

KORV_ISR_f KorvRTSL_GicGetISR(KORV_INT_ID_e IntID)
{
    if (IntID >= KORV_NUM_INTERRUPT)
        return NULL;
    return _KorvGIC_IsrTable[IntID];
}

// Unlike KorvRTSL_GicIsrHook, this replaces an existing handler and leaves the distributor alone.
// Storing NULL frees the slot for a new registration.
int KorvRTSL_GicSetISR(KORV_INT_ID_e IntID, KORV_ISR_f IsrEntry)
{
    if (IntID >= KORV_NUM_INTERRUPT)
        return -1;
    _KorvGIC_IsrTable[IntID] = IsrEntry;
    return 0;
}

}
