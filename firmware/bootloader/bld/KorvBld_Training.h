/*
 * DRAM training across reboots: the state in the DDR controller's scratch register, the record
 * in the bootstrap's image (block 0, offset 0xE00), the boot-time state machine, the start of the
 * SRAM training routines and the shell's `training` command.
 */
#ifndef KORV_BLD_TRAINING_H
#define KORV_BLD_TRAINING_H

#include <stdint.h>

/* Scratch register values. */
#define KORV_BLD_TRAIN_STATE_SHIFT      24U
#define KORV_BLD_TRAIN_FLAGS_MASK       0x00FFFFFFU
#define KORV_BLD_TRAIN_READ_AUTO        0x01000000U   /* read training ran (routine flags below) */
#define KORV_BLD_TRAIN_WRITE_NEXT       0x02000000U   /* read training saved; write training next */
#define KORV_BLD_TRAIN_WRITE_AUTO       0x03000000U
#define KORV_BLD_TRAIN_READ_MANUAL      0x05000000U
#define KORV_BLD_TRAIN_WRITE_MANUAL     0x07000000U
#define KORV_BLD_TRAIN_DONE             0x4B524F56U   /* trained */
#define KORV_BLD_TRAIN_READ_HALF        0x4B52U       /* bits 31:16: read training saved */
#define KORV_BLD_TRAIN_WRITE_HALF       0x4F56U       /* bits 15:0: write training saved */
#define KORV_BLD_TRAIN_MANUAL_REQUEST   0x4B4F5256U
#define KORV_BLD_TRAIN_NOT_APPLIED      0x4B6F7276U   /* record present, valid word bit 31 set */

/* The record: 17 words at offset 0xE00 of the bootstrap's 4096-byte image. */
#define KORV_BLD_TRAIN_RECORD_OFFSET    0xE00U
#define KORV_BLD_TRAIN_RECORD_VALID     0x7FFFFFFFU
#define KORV_BLD_TRAIN_BST_BYTES        0x1000U       /* pages 0 and 1 of block 0 */
/* Automatic trainings (read and write) allowed until a write training is saved. */
#define KORV_BLD_TRAIN_MAX_ATTEMPTS     3U

typedef struct {
    uint32_t Valid;            /* 0x00 */
    uint32_t WriteDelay;       /* 0x04: DDR controller +0xA4 */
    uint32_t Vref;             /* 0x08: +0xB4 */
    uint32_t Dll[4];           /* 0x0C: DllSetting0-3 */
    uint32_t Mr14;             /* 0x1C: 0x010E0000 | MR14 */
    uint32_t Marker;           /* 0x20: halves 0x4B52 (read) and 0x4F56 (write) */
    uint32_t ReadDelay;        /* 0x24: +0xA8 */
    uint32_t VerifyPattern;    /* 0x28: next pattern of `training verify` */
    uint32_t Attempts;         /* 0x2C: automatic trainings since the last saved or manual one */
    uint32_t Unused[4];        /* 0x30-0x3C: kept */
    uint32_t State;            /* 0x40: state recorded with the save */
} KORV_BLD_TRAIN_RECORD_s;

static_assert(sizeof(KORV_BLD_TRAIN_RECORD_s) == 0x44, "training record size");
static_assert(__builtin_offsetof(KORV_BLD_TRAIN_RECORD_s, Marker) == 0x20, "training record marker");
static_assert(__builtin_offsetof(KORV_BLD_TRAIN_RECORD_s, ReadDelay) == 0x24, "training record read delay");
static_assert(__builtin_offsetof(KORV_BLD_TRAIN_RECORD_s, VerifyPattern) == 0x28, "training record pattern");
static_assert(__builtin_offsetof(KORV_BLD_TRAIN_RECORD_s, State) == 0x40, "training record state");

#ifdef __cplusplus
extern "C" {
#endif

/* Boot-time state machine, before the banner; may not return (soft reset, SRAM routine). */
void BLD_CheckDramTraining(void);
/* Fills the record from the trained settings and stores pages 0-1 of block 0. 0 when stored;
 * 1 when no automatic training may start again (State 0 or 1, attempts used up);
 * -1 when the record could not be loaded or stored. */
int  BLD_SaveDramTrainingResult(uint32_t State);
/* Copy a routine and the reload stub to SRAM and run it with the MMU off; do not return. */
void BLD_StartDramReadTraining(void);
void BLD_StartDramWriteTraining(void);
/* The shell's `training read|write|verify [step [pattern]]`. */
void BLD_ShellTraining(const char *pWord, const char *pArg1, const char *pArg2);

#ifdef __cplusplus
}
#endif

#endif
