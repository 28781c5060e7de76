/*
 * Interrupt controller, register layer.
 */
#include "KorvCSL_GIC.h"

extern "C" {

// Configures single interrupts in the distributor by turning an interrupt number into a word index
// and a bit, byte or two-bit position. Group, priority, target and trigger share words between
// interrupts and are read, modified and written back, while enabling and disabling are single
// writes. The read-modify-write sequences take no lock, so callers must keep updates to the same
// word from interleaving.
volatile KORV_GIC_DIST_REG_s *_pKorvGIC_DistReg =
    reinterpret_cast<volatile KORV_GIC_DIST_REG_s *>(KORV_GIC_DIST_BASE_ADDR);
volatile KORV_GIC_CPUIF_REG_s *_pKorvGIC_CpuIfReg =
    reinterpret_cast<volatile KORV_GIC_CPUIF_REG_s *>(KORV_GIC_CPUIF_BASE_ADDR);

int KorvCSL_GicSetIntGroup(KORV_INT_ID_e IntID, int IntGroup)
{
    uint32_t Word = IntID >> 5;
    uint32_t Bit = 1U << (IntID & 31U);
    uint32_t RegVal = _pKorvGIC_DistReg->IntGroup[Word];

    if (IntGroup != 0)
        RegVal |= Bit;
    else
        RegVal &= ~Bit;
    _pKorvGIC_DistReg->IntGroup[Word] = RegVal;
    return 0;
}

int KorvCSL_GicSetIntEnable(KORV_INT_ID_e IntID)
{
    // Zero bits have no effect in this register, so no read is needed; interrupt 102 writes 0x40
    // to word 3.
    _pKorvGIC_DistReg->IntSetEnable[IntID >> 5] = 1U << (IntID & 31U);
    return 0;
}

int KorvCSL_GicClearIntEnable(KORV_INT_ID_e IntID)
{
    _pKorvGIC_DistReg->IntClearEnable[IntID >> 5] = 1U << (IntID & 31U);
    return 0;
}

/* Replaces byte (IntID & 3) of a byte-per-interrupt word. */
static void GicWriteByteField(volatile uint32_t *pReg, KORV_INT_ID_e IntID, uint32_t Value)
{
    // Interrupt 102 lands in word 25 at shift 16.
    uint32_t Shift = (IntID & 3U) * 8U;
    uint32_t RegVal = pReg[IntID >> 2];

    RegVal &= ~(0xFFU << Shift);
    RegVal |= (Value & 0xFFU) << Shift;
    pReg[IntID >> 2] = RegVal;
}

int KorvCSL_GicSetIntPriority(KORV_INT_ID_e IntID, uint32_t Priority)
{
    GicWriteByteField(_pKorvGIC_DistReg->IntPriority, IntID, Priority);
    return 0;
}

int KorvCSL_GicSetIntTargetCore(KORV_INT_ID_e IntID, uint32_t CpuIdBitMask)
{
    GicWriteByteField(_pKorvGIC_DistReg->IntTarget, IntID, CpuIdBitMask);
    return 0;
}

int KorvCSL_GicSetIntConfig(KORV_INT_ID_e IntID, KORV_INT_SENSE_e IntConfig)
{
    uint32_t Word = IntID >> 4;
    uint32_t Shift = (IntID & 15U) * 2U;
    uint32_t RegVal = _pKorvGIC_DistReg->IntConfig[Word];

    RegVal &= ~(3U << Shift);
    // The sense value moves to the upper bit of the field: a rising edge (1) becomes 2, so
    // interrupt 69 gets 0x800 in word 4.
    RegVal |= ((static_cast<uint32_t>(IntConfig) << 1) & 3U) << Shift;
    _pKorvGIC_DistReg->IntConfig[Word] = RegVal;
    return 0;
}

}
