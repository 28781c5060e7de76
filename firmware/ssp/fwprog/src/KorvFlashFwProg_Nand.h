/*
 * NAND programming back end of the flash programmer: writes one checked image over a range of
 * blocks (bad blocks skipped, every page read back and compared, the rest of the range erased),
 * places system and user partitions, keeps the partition tables up to date and puts the device
 * tree into the last block of the kernel partition.
 */
#ifndef KORV_FLASHFWPROG_NAND_H
#define KORV_FLASHFWPROG_NAND_H

#include <stdint.h>

#include "KorvFwImg_Header.h"

/* Back-end result codes (besides the image check's). */
constexpr int KORV_FWPROG_ERR_PARAM   = -1;    /* ID out of range, no good block to start at */
constexpr int KORV_FWPROG_ERR_SIZE    = -2;    /* image bigger than the partition, no block for the DTB */
constexpr int KORV_FWPROG_ERR_BAD_BLK = -6;    /* data not completely written because of bad blocks */

constexpr uint32_t KORV_FWPROG_PAGE_BUF_SIZE = 2048U;   /* largest page the back end supports */

constexpr uint32_t KORV_FDT_MAGIC        = 0xD00DFEEDU;  /* big-endian on flash */
constexpr uint32_t KORV_FDT_MIN_VERSION  = 17U;          /* version word at body + 0x14 */

extern "C" {

/* One page each: read-back check buffer and the zero page. */
extern uint8_t FlashProgChkBuf[KORV_FWPROG_PAGE_BUF_SIZE];
extern uint8_t FlashProgZeroBuf[KORV_FWPROG_PAGE_BUF_SIZE];

/*
 * The progress line after each completed block, Percent (0-100) of the image on flash: each
 * program that links the back end has its own (the programmer's updates its percent column, the
 * bootloader's fwprog prints "\rprogress: N").
 */
void KorvFwProg_ShowBlockProgress(uint32_t Percent);

/* Writes RawSize bytes over NumBlks blocks from StartBlk: 0, or -6 when not all data fit. */
int KorvFlashFwProg_NandProgram(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk,
                                uint32_t NumBlks);

/* System partition 0-4 / user partition 1-16 from an image (header + body). */
int KorvFwProg_ProgramSysPartition(uint32_t PartID, const KORV_IMG_HEADER *pImage, uint32_t RegionLen);
int KorvFwProg_ProgramUserPartition(uint32_t PartID, const KORV_IMG_HEADER *pImage, uint32_t RegionLen);

/* Fills the RAM user table's load information from the RTOS image's load regions. */
void KorvFlashFwProg_SetPloadInfo(void);

/* PartitionName of the entry in the RAM table (no range check). */
const char *KorvFlashFwProg_GetSysPartitionName(uint32_t PartID);
const char *KorvFlashFwProg_GetUserPartitionName(uint32_t PartID);

}

#endif
