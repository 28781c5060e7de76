/*
 * Partition access of the bootloader: find an entry, load a partition or a byte range of it,
 * write a partition image, and test the firmware-update request word.
 *
 * Offsets inside a partition count over its good blocks only: byte k is byte k mod BlkByteSize
 * of the (k / BlkByteSize)-th good block from StartBlkAddr. Every access stays inside the
 * partition's span [StartBlkAddr, StartBlkAddr + BlkCount) and inside the device.
 */
#ifndef KORV_RTSL_NAND_PART_ACCESS_H
#define KORV_RTSL_NAND_PART_ACCESS_H

#include <stdint.h>
#include "KorvNVM_Partition.h"

/* Largest page the partial-page bounce buffer holds. */
constexpr uint32_t KORV_NAND_PART_MAX_PAGE_SIZE = 4096u;
/* Attempts at writing block 0 (bootstrap and system table together). */
constexpr uint32_t KORV_NAND_BST_WRITE_ATTEMPTS = 3u;

#ifdef __cplusplus
extern "C" {
#endif

/* PartFlag 0: system entry 0-4; otherwise user entry 0-16; NULL out of range. */
KORV_PARTITION_ENTRY_s *KorvRTSL_NandGetPartEntry(uint32_t PartFlag, uint32_t PartID);
/* Reads the ActualByteSize bytes stored in the partition into pDataBuf (exactly that many bytes
 * are written). 0, -1 (bad ID, NULL buffer, no device, image larger than the good blocks of the
 * span) or the read error. */
int KorvRTSL_NandReadPartition(uint32_t PartFlag, uint32_t PartID, uint8_t *pDataBuf);
/* Reads Size bytes from partition offset StartPos. Size 0: 0 at once. -1 for a bad ID, a NULL
 * buffer, no device or a range that leaves the partition (what lay inside is copied first). */
int KorvRTSL_NandReadPartitionPartial(uint32_t PartFlag, uint32_t PartID, uint32_t StartPos,
                                      uint32_t Size, uint8_t *pDataBuf);
/* Writes DataSize bytes as the partition's image and records it in the partition's table. */
int KorvRTSL_NandWritePartition(uint32_t PartFlag, uint32_t PartID, uint32_t DataSize,
                                uint8_t *pDataBuf);
/* 1 when the user table's BldMagicCode equals the first word of the bootstrap ID string. */
int KorvRTSL_NandIsBldMagicCodeSet(void);

#ifdef __cplusplus
}
#endif

#endif /* KORV_RTSL_NAND_PART_ACCESS_H */
