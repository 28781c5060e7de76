/*
 * Data-cache maintenance of the Cortex-A53 cluster: whole caches by set and way (MMU bring-up,
 * hand-over, low-power entry) and address ranges of 64-byte lines (DMA buffers, data another agent
 * reads from memory). The geometry is fixed: level 1 data cache 4 ways x 128 sets, level 2
 * (unified, shared by the cluster) 16 ways x 256 sets.
 *
 * Set/way operations act on the calling core's level 1 cache and the shared level 2 cache: use
 * them only while no other core runs with its data cache on.
 */
#ifndef KORV_RTSL_CACHE_H
#define KORV_RTSL_CACHE_H

#define KORV_CACHE_LINE_SIZE        64
#define KORV_CACHE_L1_NUM_WAY       4
#define KORV_CACHE_L1_NUM_SET       128
#define KORV_CACHE_L1_WAY_SHIFT     30
#define KORV_CACHE_L2_NUM_WAY       16
#define KORV_CACHE_L2_NUM_SET       256
#define KORV_CACHE_L2_WAY_SHIFT     28
#define KORV_CACHE_SET_SHIFT        6
#define KORV_CACHE_LEVEL_SHIFT      1      /* cache level - 1 in operand bits 3:1 */

#ifndef __ASSEMBLER__
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DC CSW over every set and way of one level (0 = level 1, 1 = level 2; anything else = level 1),
 * ways outer, sets inner, then DSB SY. */
void CACHE_DataCacheCleanAll(uint32_t Level);

/* Clean level 1, then level 2. */
void KorvRTSL_CacheCleanEntireDataCache(void);
/* DC ISW over level 2, DSB SY, then over level 1, DSB SY: dirty data is discarded. */
void KorvRTSL_CacheInvalidateEntireDataCache(void);
/* Clean level 1, then clean and invalidate level 2, then level 1 (each followed by DSB SY). */
void KorvRTSL_CacheFlushEntireDataCache(void);

/*
 * DC IVAC / DC CVAC / DC CIVAC on every line touching [pAddr, pAddr + Size), then DSB SY; Size 0
 * does nothing at all. Partly covered lines are included whole: invalidating a buffer that shares
 * a line with other data discards that data's unwritten changes too.
 */
void KorvRTSL_CacheInvalidateDataCacheRange(void *pAddr, uint32_t Size);
void KorvRTSL_CacheCleanDataCacheRange(const void *pAddr, uint32_t Size);
void KorvRTSL_CacheFlushDataCacheRange(void *pAddr, uint32_t Size);

/* DC ISW over the calling core's level 1 data cache only, then DSB SY (a secondary core joining
 * while core 0 runs with the shared level 2 in use). */
void KorvRTSL_CacheInvalidateL1DataCache(void);

/* Invalidate the whole instruction cache (IC IALLU, DSB SY, ISB). */
void KorvRTSL_CacheInvalidateInstCache(void);

#ifdef __cplusplus
}
#endif
#endif

#endif
