/*
 * CPU control: system control register by exception level, core number.
 */
#include "KorvRTSL_CPU.h"

extern "C" {

uint32_t KorvRTSL_CpuGetCurrentEL(void)
{
    uint64_t RegVal;

    __asm__ volatile("mrs %0, CurrentEL" : "=r"(RegVal));
    return static_cast<uint32_t>((RegVal >> 2) & 3U);
}

uint32_t KorvRTSL_CpuReadSysCtrl(void)
{
    // The default stays 0 for EL0, where no SCTLR may be read: the instruction would trap.
    uint64_t RegVal = 0;

    switch (KorvRTSL_CpuGetCurrentEL()) {
    case 1:
        __asm__ volatile("mrs %0, sctlr_el1" : "=r"(RegVal));
        break;
    case 2:
        __asm__ volatile("mrs %0, sctlr_el2" : "=r"(RegVal));
        break;
    case 3:
        __asm__ volatile("mrs %0, sctlr_el3" : "=r"(RegVal));
        break;
    default:
        break;
    }
    return static_cast<uint32_t>(RegVal);
}

void KorvRTSL_CpuWriteSysCtrl(uint32_t RegVal)
{
    // Widened because msr takes a 64-bit register. No ISB follows the write here, so a caller that
    // depends on the new setting at once issues its own, as MMU_Enable does.
    uint64_t Value = RegVal;

    switch (KorvRTSL_CpuGetCurrentEL()) {
    case 1:
        __asm__ volatile("msr sctlr_el1, %0" : : "r"(Value) : "memory");
        break;
    case 2:
        __asm__ volatile("msr sctlr_el2, %0" : : "r"(Value) : "memory");
        break;
    case 3:
        __asm__ volatile("msr sctlr_el3, %0" : : "r"(Value) : "memory");
        break;
    default:
        break;
    }
}

uint32_t KorvRTSL_CpuGetCoreID(void)
{
    uint64_t RegVal;

    __asm__ volatile("mrs %0, mpidr_el1" : "=r"(RegVal));
    // The mask keeps the result in 0-3, so it can index the four-entry _KorvMmuInitCtrlFlag
    // directly.
    return static_cast<uint32_t>(RegVal & 3U);
}

}
