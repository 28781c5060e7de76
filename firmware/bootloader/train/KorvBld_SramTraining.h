/*
 * The DRAM training routines that run from the on-chip SRAM, as the bootloader keeps them in its
 * data: the read-training routine, the write-training routine and the reload stub, in this order
 * and back to back. The training start functions copy KORV_BLD_SRAM_TRAIN_COPY bytes from the
 * start of the chosen routine to KORV_BLD_SRAM_TRAIN_ADDR and the reload stub to
 * KORV_BLD_SRAM_RELOAD_ADDR, then jump to KORV_BLD_SRAM_TRAIN_ADDR with the MMU and caches off.
 */
#ifndef KORV_BLD_SRAM_TRAINING_H
#define KORV_BLD_SRAM_TRAINING_H

#include <stdint.h>

#define KORV_BLD_SRAM_READ_TRAIN_SIZE   0xC70U
#define KORV_BLD_SRAM_WRITE_TRAIN_SIZE  0xA20U
#define KORV_BLD_SRAM_RELOAD_SIZE       0x240U

#define KORV_BLD_SRAM_TRAIN_ADDR        0xE0030000U   /* the routine runs here */
#define KORV_BLD_SRAM_TRAIN_COPY        0xD00U        /* bytes copied from the routine's start */
#define KORV_BLD_SRAM_STACK_TOP         0xE0030D40U   /* initial SP and the training log's header */
#define KORV_BLD_SRAM_LOG_START         0xE0030D4CU   /* the log's first word */
#define KORV_BLD_SRAM_RELOAD_ADDR       0xE0030DC0U   /* the reload stub while a routine runs */
#define KORV_BLD_RELOAD_DRAM_ADDR       0x200U        /* the reload stub runs here */

#ifdef __cplusplus
extern "C" {
#endif

extern const uint8_t BLD_SramReadTraining[KORV_BLD_SRAM_READ_TRAIN_SIZE];
extern const uint8_t BLD_SramWriteTraining[KORV_BLD_SRAM_WRITE_TRAIN_SIZE];
extern const uint8_t BLD_SramReloadStub[KORV_BLD_SRAM_RELOAD_SIZE];

#ifdef __cplusplus
}
#endif

#endif
