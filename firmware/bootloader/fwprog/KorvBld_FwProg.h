/*
 * The bootloader's programming back end: one system or user partition from an image (header and
 * body) already in RAM, on the programmer's NAND back end (its own copy in this program).
 */
#ifndef KORV_BLD_FWPROG_H
#define KORV_BLD_FWPROG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The tables as they are when the system table on flash is valid; else made and written. */
int BLD_InitPtbBbtForProgram(void);
int BLD_CreatePTB(void);
int BLD_NandProgram(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk, uint32_t NumBlks);
int BLD_ProgramSysPartition(uint32_t PartID, uint8_t *pImage);
int BLD_ProgramUserPartition(uint32_t PartID, uint8_t *pImage);

#ifdef __cplusplus
}
#endif

#endif
