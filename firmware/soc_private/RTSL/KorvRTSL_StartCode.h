/*
 * Start code shared by the programs (assembler only): the first steps every core of the flash
 * programmer and of the bootloader takes.
 */
#ifndef KORV_RTSL_START_CODE_H
#define KORV_RTSL_START_CODE_H

#ifdef __ASSEMBLER__

/*
 * Nothing stale from the code before (caches, TLBs, debug), then the exception-level set-up from
 * the current level down: at EL3 the EL3 syndrome registers, SCR_EL3 NS/IRQ/FIQ/EA and no EL3
 * traps; at EL3 or EL2 the EL2 syndrome registers, HCR_EL2 FMO/IMO/AMO and CPTR_EL2 0x33FF; at
 * every level the EL1 syndrome registers and no floating-point/SIMD trapping.
 * Leaves x0 = the current exception level; uses x1.
 */
    .macro KORV_START_CORE_SETUP
    ic      iallu
    tlbi    vmalle1is
    dsb     sy
    isb
    msr     mdscr_el1, xzr

    mrs     x0, CurrentEL
    ubfx    x0, x0, #2, #2
    cmp     x0, #1
    b.eq    8801f
    cmp     x0, #2
    b.eq    8802f
    msr     elr_el3, xzr
    msr     esr_el3, xzr
    msr     far_el3, xzr
    mrs     x1, scr_el3
    orr     x1, x1, #0xF                    /* NS, IRQ, FIQ, EA */
    msr     scr_el3, x1
    msr     cptr_el3, xzr
8802:
    msr     elr_el2, xzr
    msr     esr_el2, xzr
    msr     far_el2, xzr
    msr     ifsr32_el2, xzr
    mrs     x1, hcr_el2
    orr     x1, x1, #0x38                   /* FMO, IMO, AMO */
    msr     hcr_el2, x1
    mov     x1, #0x33FF
    msr     cptr_el2, x1
8801:
    msr     elr_el1, xzr
    msr     esr_el1, xzr
    msr     far_el1, xzr
    mov     x1, #0x300000                   /* no FP/SIMD trapping */
    msr     cpacr_el1, x1
    isb
    .endm

#endif

#endif
