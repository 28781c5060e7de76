/*
 * System utilities: CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, as zlib's crc32).
 */
#ifndef KORV_UTILITY_H
#define KORV_UTILITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 256-entry CRC table, built at compile time into read-only data. */
extern const uint32_t KorvCrc32Table[256];

/* CRC-32 of Size bytes at pBuf; 0 for an empty buffer. One contiguous buffer per call. */
uint32_t KorvUtility_Crc32(const void *pBuf, uint32_t Size);

#ifdef __cplusplus
}
#endif

#endif
