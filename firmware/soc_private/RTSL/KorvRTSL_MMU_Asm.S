/*
 * MMU operations that must control the exact instructions: TLB invalidation by exception level
 * and the MMU/cache switch-off, which must not write memory between the data-cache flush and the
 * system control register write (a stack write there would stay in the cache, stale in memory).
 */

    .text

/* void KorvRTSL_MmuTlbInvalidateAll(void): no barrier inside. */
    .section .text.KorvRTSL_MmuTlbInvalidateAll, "ax", %progbits
    .global KorvRTSL_MmuTlbInvalidateAll
    .type   KorvRTSL_MmuTlbInvalidateAll, %function
    .balign 4
KorvRTSL_MmuTlbInvalidateAll:
    mrs     x0, CurrentEL
    ubfx    x0, x0, #2, #2
    cmp     x0, #1
    b.eq    1f
    cmp     x0, #2
    b.eq    2f
    cmp     x0, #3
    b.eq    3f
    ret                                     /* EL0: nothing */
1:  tlbi    vmalle1                         /* the EL1 form: ALLE1 is not available at EL1 */
    ret
2:  tlbi    alle2
    ret
3:  tlbi    alle3
    ret
    .size   KorvRTSL_MmuTlbInvalidateAll, . - KorvRTSL_MmuTlbInvalidateAll

/*
 * void KorvRTSL_MmuDisable(void): read SCTLR, clean and invalidate the whole data cache, write
 * SCTLR back with M, C and I cleared. LR lives in x15 across the flush (which uses x9-x11 only),
 * so nothing is written to memory after the flush.
 */
    .section .text.KorvRTSL_MmuDisable, "ax", %progbits
    .global KorvRTSL_MmuDisable
    .type   KorvRTSL_MmuDisable, %function
    .balign 4
KorvRTSL_MmuDisable:
    mov     x15, x30
    mrs     x14, CurrentEL
    ubfx    x14, x14, #2, #2
    cmp     x14, #1
    b.eq    1f
    cmp     x14, #2
    b.eq    2f
    cmp     x14, #3
    b.eq    3f
    ret                                     /* EL0: nothing */
1:  mrs     x13, sctlr_el1
    b       4f
2:  mrs     x13, sctlr_el2
    b       4f
3:  mrs     x13, sctlr_el3
4:  bl      KorvRTSL_CacheFlushEntireDataCache
    mov     x12, #0x1005                    /* M (bit 0), C (bit 2), I (bit 12) */
    bic     x13, x13, x12
    mov     w13, w13                        /* 32-bit value, upper half zero */
    cmp     x14, #1
    b.eq    5f
    cmp     x14, #2
    b.eq    6f
    msr     sctlr_el3, x13
    b       7f
5:  msr     sctlr_el1, x13
    b       7f
6:  msr     sctlr_el2, x13
7:  isb
    ret     x15
    .size   KorvRTSL_MmuDisable, . - KorvRTSL_MmuDisable
