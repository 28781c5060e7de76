/*
 * The bootloader: main, the boot flow and the memory words it shares with the start code and
 * with the software it hands over to.
 */
#ifndef KORV_BLD_H
#define KORV_BLD_H

#include <stdint.h>

#include "KorvMemMap.h"

#define KORV_BLD_CORE_RELEASE_GO  0xA5U         /* core release word: cores 1-3 may go */
#define KORV_BLD_DRAM_SIZE        0x40000000U   /* physical DRAM: 0 .. 1 GB */

#ifdef __cplusplus
extern "C" {
#endif

extern volatile uint32_t KorvBldCoreRelease;
extern volatile uint64_t KorvBldSecondaryEntry;
extern char __bld_end[];

void BLD_Boot(void);
int  BLD_LoadPartition(uint32_t PartFlag, uint32_t PartID);
/* Autoboot window (Mode 0: returns when it times out) and the shell after it (never returns). */
void BLD_Shell(uint32_t Mode);

/* 1 when [Start, Start + Size) lies in DRAM clear of the reserved window and the bootloader. */
int  BLD_RangeLoadable(uint64_t Start, uint64_t Size);

#ifdef __cplusplus
}
#endif

#endif
