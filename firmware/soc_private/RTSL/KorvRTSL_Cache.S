/*
 * Data-cache maintenance. Hand-written so that the whole-cache loops touch no memory (no stack):
 * they run while the caches are being cleaned or switched off. The whole-cache routines use
 * x9-x11 only (KorvRTSL_MmuDisable relies on it).
 */
#include "KorvRTSL_Cache.h"

    .text

/*
 * SETWAY op, nway, nset, wayshift, level: "dc op" over every way (outer) and set (inner) of one
 * cache level. Uses x9-x12 only.
 */
.macro SETWAY op, nway, nset, wayshift, level
    mov     x9, #0                          /* way */
1:  mov     x10, #0                         /* set */
2:  lsl     x11, x9, #\wayshift
    orr     x11, x11, x10, lsl #KORV_CACHE_SET_SHIFT
    .if \level
    orr     x11, x11, #((\level) << KORV_CACHE_LEVEL_SHIFT)
    .endif
    dc      \op, x11
    add     x10, x10, #1
    cmp     x10, #\nset
    b.lo    2b
    add     x9, x9, #1
    cmp     x9, #\nway
    b.lo    1b
.endm

.macro L1 op
    SETWAY \op, KORV_CACHE_L1_NUM_WAY, KORV_CACHE_L1_NUM_SET, KORV_CACHE_L1_WAY_SHIFT, 0
.endm

.macro L2 op
    SETWAY \op, KORV_CACHE_L2_NUM_WAY, KORV_CACHE_L2_NUM_SET, KORV_CACHE_L2_WAY_SHIFT, 1
.endm

/* void CACHE_DataCacheCleanAll(uint32_t Level) */
    .section .text.CACHE_DataCacheCleanAll, "ax", %progbits
    .global CACHE_DataCacheCleanAll
    .type   CACHE_DataCacheCleanAll, %function
    .balign 4
CACHE_DataCacheCleanAll:
    cmp     w0, #1
    b.eq    3f
    L1      csw
    dsb     sy
    ret
3:  L2      csw
    dsb     sy
    ret
    .size   CACHE_DataCacheCleanAll, . - CACHE_DataCacheCleanAll

/* void KorvRTSL_CacheCleanEntireDataCache(void) */
    .section .text.KorvRTSL_CacheCleanEntireDataCache, "ax", %progbits
    .global KorvRTSL_CacheCleanEntireDataCache
    .type   KorvRTSL_CacheCleanEntireDataCache, %function
    .balign 4
KorvRTSL_CacheCleanEntireDataCache:
    L1      csw
    dsb     sy
    L2      csw
    dsb     sy
    ret
    .size   KorvRTSL_CacheCleanEntireDataCache, . - KorvRTSL_CacheCleanEntireDataCache

/* void KorvRTSL_CacheInvalidateEntireDataCache(void) */
    .section .text.KorvRTSL_CacheInvalidateEntireDataCache, "ax", %progbits
    .global KorvRTSL_CacheInvalidateEntireDataCache
    .type   KorvRTSL_CacheInvalidateEntireDataCache, %function
    .balign 4
KorvRTSL_CacheInvalidateEntireDataCache:
    L2      isw
    dsb     sy
    L1      isw
    dsb     sy
    ret
    .size   KorvRTSL_CacheInvalidateEntireDataCache, . - KorvRTSL_CacheInvalidateEntireDataCache

/* void KorvRTSL_CacheFlushEntireDataCache(void): level 1's dirty lines reach level 2 first. */
    .section .text.KorvRTSL_CacheFlushEntireDataCache, "ax", %progbits
    .global KorvRTSL_CacheFlushEntireDataCache
    .type   KorvRTSL_CacheFlushEntireDataCache, %function
    .balign 4
KorvRTSL_CacheFlushEntireDataCache:
    L1      csw
    dsb     sy
    L2      cisw
    dsb     sy
    L1      cisw
    dsb     sy
    ret
    .size   KorvRTSL_CacheFlushEntireDataCache, . - KorvRTSL_CacheFlushEntireDataCache

/* void KorvRTSL_CacheInvalidateL1DataCache(void) */
    .section .text.KorvRTSL_CacheInvalidateL1DataCache, "ax", %progbits
    .global KorvRTSL_CacheInvalidateL1DataCache
    .type   KorvRTSL_CacheInvalidateL1DataCache, %function
    .balign 4
KorvRTSL_CacheInvalidateL1DataCache:
    L1      isw
    dsb     sy
    ret
    .size   KorvRTSL_CacheInvalidateL1DataCache, . - KorvRTSL_CacheInvalidateL1DataCache

/*
 * RANGE name, op: void name(void *pAddr, uint32_t Size). Lines from pAddr rounded down to 64 bytes
 * while not above pAddr + Size - 1 (64-bit arithmetic); Size 0 returns at once, without barrier.
 */
.macro RANGE name, op
    .section .text.\name, "ax", %progbits
    .global \name
    .type   \name, %function
    .balign 4
\name:
    mov     w1, w1                          /* Size is 32 bits: zero-extend */
    cbz     x1, 2f
    add     x1, x0, x1
    sub     x1, x1, #1                      /* last byte */
    bic     x0, x0, #(KORV_CACHE_LINE_SIZE - 1)
1:  dc      \op, x0
    add     x0, x0, #KORV_CACHE_LINE_SIZE
    cmp     x0, x1
    b.ls    1b
    dsb     sy
2:  ret
    .size   \name, . - \name
.endm

    RANGE   KorvRTSL_CacheInvalidateDataCacheRange, ivac
    RANGE   KorvRTSL_CacheCleanDataCacheRange, cvac
    RANGE   KorvRTSL_CacheFlushDataCacheRange, civac

/* void KorvRTSL_CacheInvalidateInstCache(void) */
    .section .text.KorvRTSL_CacheInvalidateInstCache, "ax", %progbits
    .global KorvRTSL_CacheInvalidateInstCache
    .type   KorvRTSL_CacheInvalidateInstCache, %function
    .balign 4
KorvRTSL_CacheInvalidateInstCache:
    ic      iallu
    dsb     sy
    isb
    ret
    .size   KorvRTSL_CacheInvalidateInstCache, . - KorvRTSL_CacheInvalidateInstCache
