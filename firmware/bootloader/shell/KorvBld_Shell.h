/*
 * The bootloader's console: the autoboot window and the command shell on UART 0.
 */
#ifndef KORV_BLD_SHELL_H
#define KORV_BLD_SHELL_H

#include <stdint.h>

#include "KorvNVM_Partition.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Line buffer of the shell: at most BLD_SHELL_LINE_SIZE - 1 characters are stored. */
#define BLD_SHELL_LINE_SIZE 1024U

/* NoAutoBoot 0: the autoboot window first, returning when it times out; otherwise, and once a
 * key opened the shell, the shell runs and never returns. */
void BLD_Shell(uint32_t NoAutoBoot);
/* The autoboot window alone: 1 when CR, LF or ESC arrived inside it, 0 when it timed out. */
int  BLD_AutoBootWindow(void);
/* Runs one command line (modified in place by the tokenizer). */
void BLD_ShellRunLine(char *pLine);

int  BLD_ShowPartitionEntry(const KORV_PARTITION_ENTRY_s *pEntry);
void BLD_ShowMemoryMap(void);
void BLD_ShowBadBlocks(void);
KORV_SYS_PARTITION_TABLE_s  *BLD_GetSysPtb(void);
KORV_USER_PARTITION_TABLE_s *BLD_GetUserPtb(void);
KORV_PARTITION_ENTRY_s *BLD_GetSysPartEntry(uint32_t PartID);
KORV_PARTITION_ENTRY_s *BLD_GetUserPartEntry(uint32_t PartID);
int  BLD_EraseSysPartition(uint32_t PartID);
int  BLD_EraseUserPartition(uint32_t PartID);
int  BLD_EraseAll(void);
int  BLD_ReadPartition(uint32_t PartFlag, uint32_t PartID, uint8_t *pBuf);
int  BLD_WritePartition(uint32_t PartFlag, uint32_t PartID, uint32_t Size, uint8_t *pBuf);

/* Provided by the rest of the bootloader when it links them (weak here): the boot flow, the
 * programming back end and the DRAM training command. */
void BLD_Boot(void);
int  BLD_InitPtbBbtForProgram(void);
int  BLD_ProgramSysPartition(uint32_t PartID, uint8_t *pImage);
int  BLD_ProgramUserPartition(uint32_t PartID, uint8_t *pImage);
/* `training` with its words (Word "read", "write" or "verify"; Arg1/Arg2 the optional step and
 * pattern of "verify", NULL when absent). */
void BLD_ShellTraining(const char *pWord, const char *pArg1, const char *pArg2);

#ifdef __cplusplus
}
#endif

#endif
