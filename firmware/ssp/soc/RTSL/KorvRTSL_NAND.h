/*
 * NAND controller layer (device operations) and the partition-table operations built on it.
 */
#ifndef KORV_RTSL_NAND_H
#define KORV_RTSL_NAND_H

#include <stdint.h>
#include "KorvNAND_Def.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvNVM_Partition.h"

/* Sizes the page counts are computed from. */
constexpr uint32_t KORV_NAND_BST_BYTE_SIZE       = 4096u;
constexpr uint32_t KORV_NAND_SYS_PTB_BYTE_SIZE   = 596u;
constexpr uint32_t KORV_NAND_USER_PTB_BYTE_SIZE  = 2048u;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- controller layer ---- */
int  KorvRTSL_NandInit(void);
int  KorvRTSL_NandConfig(const KORV_NAND_CONFIG_s *pNandConfig);
void KorvRTSL_NandSetTiming(const KORV_NAND_DEV_INFO_s *pNandDevInfo);
int  KorvRTSL_NandReadID(uint32_t NumReadCycle, uint8_t *pDeviceID);
int  KorvRTSL_NandEraseBlock(uint32_t BlkAddr);
int  KorvRTSL_NandReadStart(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf);
int  KorvRTSL_NandProgramStart(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf);
int  KorvRTSL_NandCheckDeviceStatus(uint32_t NumPage);
int  KorvRTSL_NandRead(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf);
int  KorvRTSL_NandProgram(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMainBuf, uint8_t *pSpareBuf);
void KorvNAND_HandleCoreFreqChange(void);

/* ---- partition tables ---- */
extern KORV_SYS_PARTITION_TABLE_s *_pKorvRTSL_NandSysPartTable;     /* window + 0x1400 */
extern KORV_USER_PARTITION_TABLE_s *_pKorvRTSL_NandUserPartTable;   /* window + 0x1C00 */
extern uint32_t WritePtbFlag;     /* set: tables KorvRTSL_NandInitPtbBbt had to create are written to flash */

int  KorvRTSL_NandInitPtbBbt(void);
/* Every table laid out afresh as the start-up lays out a device without tables (the marks from a
 * signed bad-block copy on flash when one is found, else the factory marks), written to flash
 * when the write flag is set; 0 or negative. */
int  KorvRTSL_NandRebuildPtbBbt(void);
int  KorvRTSL_NandCreatePTB(void);
int  KorvRTSL_NandReadSysPartitionTable(KORV_SYS_PARTITION_TABLE_s *pSysPartTable);
/* Block 0 is rewritten only when the table differs from what it holds; every page is read back. */
int  KorvRTSL_NandWriteSysPartitionTable(KORV_SYS_PARTITION_TABLE_s *pSysPartTable);
/*
 * A new bootstrap (Size bytes, padded with 0xFF to its pages) and a system table (NULL = the RAM
 * table; another one is copied into the RAM table on success) written into block 0 under one
 * erase, every page read back: 0 or the first flash error. Every writer of the bootstrap pages
 * goes through here: the later system-table rewrites restore the pages it was given.
 */
int  KorvRTSL_NandWriteBootstrap(const uint8_t *pBst, uint32_t Size, KORV_SYS_PARTITION_TABLE_s *pSysPartTable);
int  KorvRTSL_NandReadUserPartitionTable(KORV_USER_PARTITION_TABLE_s *pUserPartTable);
int  KorvRTSL_NandWriteUserPartitionTable(KORV_USER_PARTITION_TABLE_s *pUserPartTable);
int  KorvRTSL_NandErasePartition(uint32_t PartFlag, uint32_t PartID);
void KorvRTSL_NandSetWritePtbFlag(uint32_t Flag);
uint32_t KorvRTSL_NandFtlGetNumReservedBlk(uint32_t NumBlk);

#ifdef __cplusplus
}
#endif

#endif /* KORV_RTSL_NAND_H */
