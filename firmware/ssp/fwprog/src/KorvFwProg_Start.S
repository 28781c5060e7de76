/*
 * Program header and start code of the flash programmer.
 *
 * The host loads the image at 0x08000000 through the boot ROM's USB boot and starts it at its
 * first byte, with the MMU off, at EL3, EL2 or EL1, on any core. The header's words at +0x40 and
 * +0x50 tell the host where the result and command blocks are; every other header word is a NOP.
 */

#include "KorvMemMap.h"
#include "KorvRTSL_StartCode.h"

#define NOP_INSN 0xD503201F

    .section .korv_fwprog_header, "ax"
    .global __korv_fwprog_header
__korv_fwprog_header:
    b       __vector_fwprog                 /* 0x00 */
    .rept 15
    .word   NOP_INSN                        /* 0x04-0x3C */
    .endr
    .word   __memfwprog_result              /* 0x40: result block */
    .rept 3
    .word   NOP_INSN                        /* 0x44-0x4C */
    .endr
    .word   __memfwprog_command             /* 0x50: command block */
    .rept 3
    .word   NOP_INSN                        /* 0x54-0x5C */
    .endr

/*
 * Entry (+0x60). Until main runs only x0-x15 are used, so the caller's callee-saved registers
 * survive; main preserves them in turn.
 */
    .global __vector_fwprog
    .type __vector_fwprog, %function
__vector_fwprog:
    /* 1. Trampoline at physical 0 for a core released there later: ldr/br to step 2. */
    mov     x1, #KORV_RSVD_TRAMPOLINE_OFF
    ldr     w2, =0xD2800181                 /* mov  x1, #0xc */
    str     w2, [x1, #0x0]
    ldr     w2, =0xB9400021                 /* ldr  w1, [x1] */
    str     w2, [x1, #0x4]
    ldr     w2, =0xD61F0020                 /* br   x1 */
    str     w2, [x1, #0x8]
    ldr     w2, =KorvFwProgCoreStart
    str     w2, [x1, #0xC]
    dsb     sy

    /* 2-3. Caches and TLBs (nothing stale survives from the boot ROM), exception levels. */
KorvFwProgCoreStart:
    KORV_START_CORE_SETUP

    /* 4. MMU off, in the system control register of the level we run at. */
    cmp     x0, #1
    b.eq    41f
    cmp     x0, #2
    b.eq    42f
    mrs     x1, sctlr_el3
    bic     x1, x1, #1
    msr     sctlr_el3, x1
    b       43f
42: mrs     x1, sctlr_el2
    bic     x1, x1, #1
    msr     sctlr_el2, x1
    b       43f
41: mrs     x1, sctlr_el1
    bic     x1, x1, #1
    msr     sctlr_el1, x1
43: isb

    /* 5. Per-core stack; the caller's stack pointer and selection are kept for the return. */
    mov     x9, sp
    mrs     x10, spsel
    mrs     x0, mpidr_el1
    and     x0, x0, #3
    msr     spsel, #1
    ldr     x1, =_pKorvHwStack
    ldr     x2, [x1, x0, lsl #3]
    mov     sp, x2

    /* 6. Only core 0 works. */
    cbnz    x0, KorvOtherCoreEntry

    ldr     x1, =__bss_start
    ldr     x2, =__bss_end
3:  sub     x3, x2, x1
    cmp     x3, #16
    b.lt    4f
    stp     xzr, xzr, [x1], #16
    b       3b
4:  cmp     x1, x2
    b.hs    5f
    str     wzr, [x1], #4
    b       4b
5:
    /* Thread pointer for the C library's thread-local data (errno). */
    ldr     x1, =__tls_base
    ldr     x2, =__arm64_tls_tcb_offset
    sub     x1, x1, x2
    msr     tpidr_el0, x1

    ldr     x1, =KorvFwProgEntryCtx
    stp     x30, x9, [x1]
    str     x10, [x1, #16]
    bl      main

    /* main returned (no USB boot): hand back to the caller as it called us. */
    ldr     x1, =KorvFwProgEntryCtx
    str     x19, [x1, #24]                  /* main kept the caller's x19 */
    mov     x19, x0
    bl      KorvFlashFwProg_PrepareReturn
    mov     x0, x19
    ldr     x1, =KorvFwProgEntryCtx
    ldp     x30, x9, [x1]
    ldr     x10, [x1, #16]
    ldr     x19, [x1, #24]
    msr     spsel, x10
    mov     sp, x9
    ret
    .size __vector_fwprog, . - __vector_fwprog

/*
 * Cores other than core 0 have nothing to do here. They were released without a return
 * address, so they stay parked rather than return into the unknown.
 */
    .global KorvOtherCoreEntry
    .type KorvOtherCoreEntry, %function
KorvOtherCoreEntry:
1:  wfe
    b       1b
    .size KorvOtherCoreEntry, . - KorvOtherCoreEntry

    .ltorg

    .section .data.KorvFwProgEntryCtx, "aw"
    .balign 8
    .global KorvFwProgEntryCtx
KorvFwProgEntryCtx:
    .quad   0                               /* caller's link register */
    .quad   0                               /* caller's stack pointer */
    .quad   0                               /* caller's SPSel */
    .quad   0                               /* caller's x19 */

/* Four 8 KB stacks, core 0 first, in the no-init area. */
    .section .noinit.stacks, "aw", %nobits
    .balign 16
KorvFwProgStacks:
    .space  4 * 0x2000

    .section .rodata._pKorvHwStack, "a"
    .balign 8
    .global _pKorvHwStack
_pKorvHwStack:
    .quad   KorvFwProgStacks + 1 * 0x2000
    .quad   KorvFwProgStacks + 2 * 0x2000
    .quad   KorvFwProgStacks + 3 * 0x2000
    .quad   KorvFwProgStacks + 4 * 0x2000
