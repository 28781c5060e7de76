/*
 * Start code of the bootloader, the first instruction of its image at 0x10000000. Core 0 enters
 * it from the bootstrap's jump; cores 1-3 by the SoC's secondary-core start. Core 0 clears the
 * zero-initialised data and runs main; cores 1-3 wait for core 0's tables, then for the release
 * word, and branch to the next image's entry with their MMU on.
 */

#include "KorvRTSL_StartCode.h"

#define BLD_CORE_RELEASE 0xA5

    .section .text.start, "ax"
    .global _start
    .type _start, %function
_start:
    /* 1-2. Nothing stale from the boot ROM or the bootstrap; exception levels from here down. */
    KORV_START_CORE_SETUP

    /* 3. The level's own stack pointer, from the stack table. */
    mrs     x0, mpidr_el1
    and     x0, x0, #3
    msr     spsel, #1
    ldr     x1, =_pKorvHwStack
    ldr     x2, [x1, x0, lsl #3]
    mov     sp, x2

    cbz     x0, 5f

    /* 4. Cores 1-3: start flag and MMU preparation, release word, MMU on, the next image. */
    bl      KorvRTSL_MmuSetupNonPrimaryProcessorPreSCU
    ldr     x1, =KorvBldCoreRelease
3:  ldr     w2, [x1]
    cmp     w2, #BLD_CORE_RELEASE
    b.eq    4f
    wfe
    b       3b
4:  bl      KorvRTSL_MmuSetupNonPrimaryProcessorPostSCU
    ldr     x1, =KorvBldSecondaryEntry
    ldr     w2, [x1]
    br      x2

    /* 5. Core 0: zero-initialised data, thread pointer, main. */
5:  ldr     x1, =__bss_start
    ldr     x2, =__bss_end
6:  cmp     x1, x2
    b.hs    7f
    str     xzr, [x1], #8
    b       6b
7:  ldr     x1, =__tls_base
    ldr     x2, =__arm64_tls_tcb_offset
    sub     x1, x1, x2
    msr     tpidr_el0, x1
    bl      main
8:  wfi
    b       8b
    .size _start, . - _start
    .ltorg

/* Core release word: 0xA5 releases cores 1-3. */
    .section .data.KorvBldCoreRelease, "aw"
    .balign 8
    .global KorvBldCoreRelease
KorvBldCoreRelease:
    .word   0xDEADBEAF
    .word   0

/* Secondary-core entry word: the next image's entry; cores 1-3 read its low 32 bits. */
    .section .bss.KorvBldSecondaryEntry, "aw", %nobits
    .balign 8
    .global KorvBldSecondaryEntry
KorvBldSecondaryEntry:
    .quad   0

/* Four 8 KB stacks, contiguous, core 0's highest. */
    .section .noinit.stacks, "aw", %nobits
    .balign 16
KorvBldStacks:
    .space  4 * 0x2000

    .section .rodata._pKorvHwStack, "a"
    .balign 8
    .global _pKorvHwStack
_pKorvHwStack:
    .quad   KorvBldStacks + 4 * 0x2000
    .quad   KorvBldStacks + 3 * 0x2000
    .quad   KorvBldStacks + 2 * 0x2000
    .quad   KorvBldStacks + 1 * 0x2000
