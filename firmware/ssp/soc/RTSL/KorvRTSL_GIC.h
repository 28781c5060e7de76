/*
 * Interrupt controller, run-time layer: handler registration with trigger, group and target,
 * per-line enable and disable, read-back of a line's set-up, the CPU interface's group enables and
 * the 128-entry handler table. These programs take no interrupt: the table records the handlers
 * that drivers register; nothing here dispatches them.
 */
#ifndef KORV_RTSL_GIC_H
#define KORV_RTSL_GIC_H

#include <stddef.h>
#include <stdint.h>

#include "KorvCSL_GIC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An interrupt handler; it receives the interrupt number. */
typedef void (*KORV_ISR_f)(uint32_t IntID);

/* What a driver hands over when it registers a handler. */
typedef struct {
    KORV_INT_SENSE_e IntSense;      /* KORV_INT_HIGH_LEVEL_TRIGGER or KORV_INT_RISING_EDGE_TRIGGER */
    KORV_INT_TYPE_e IntType;        /* KORV_INT_IRQ (group 1) or KORV_INT_FIQ (group 0) */
    uint8_t TargetCore;             /* CPU bit mask, 1 = core 0 */
    KORV_ISR_f IsrEntry;
} KORV_INT_CONFIG_s;

static_assert(offsetof(KORV_INT_CONFIG_s, IntSense) == 0, "KORV_INT_CONFIG_s layout");
static_assert(offsetof(KORV_INT_CONFIG_s, IntType) == 1, "KORV_INT_CONFIG_s layout");
static_assert(offsetof(KORV_INT_CONFIG_s, TargetCore) == 2, "KORV_INT_CONFIG_s layout");
static_assert(offsetof(KORV_INT_CONFIG_s, IsrEntry) == 8, "KORV_INT_CONFIG_s layout");
static_assert(sizeof(KORV_INT_CONFIG_s) == 16, "KORV_INT_CONFIG_s layout");

/* A line's set-up as read back from the distributor. */
typedef struct {
    KORV_INT_CONFIG_s Config;
    uint32_t IntEnable;             /* 0 or 1 */
} KORV_INT_INFO_s;

static_assert(offsetof(KORV_INT_INFO_s, IntEnable) == 16, "KORV_INT_INFO_s layout");
static_assert(sizeof(KORV_INT_INFO_s) == 24, "KORV_INT_INFO_s layout");

/* Handlers by interrupt number; all NULL at start (zero-initialised data). */
extern KORV_ISR_f _KorvGIC_IsrTable[KORV_NUM_INTERRUPT];

/*
 * Registers the handler of IntID: priority = IntID, trigger, target and group from pIntConfig.
 * Returns -1 and writes nothing when IntID >= 128, pIntConfig or its IsrEntry is NULL, or a handler
 * is already registered for IntID. The line stays disabled (see KorvRTSL_GicIntEnable).
 */
int KorvRTSL_GicIsrHook(KORV_INT_ID_e IntID, const KORV_INT_CONFIG_s *pIntConfig);

int KorvRTSL_GicIntEnable(KORV_INT_ID_e IntID);
int KorvRTSL_GicIntDisable(KORV_INT_ID_e IntID);

/* Reads back trigger, type, target and enable; leaves pIntInfo->Config.IsrEntry as it was. */
int KorvRTSL_GicGetIntInfo(KORV_INT_ID_e IntID, KORV_INT_INFO_s *pIntInfo);

/* CPU interface group enables: group 0 first, then group 1, each its own read-modify-write. */
void KorvRTSL_GicIntGlobalDisable(void);
void KorvRTSL_GicIntGlobalEnable(void);

/* Handler table access: NULL / -1 for a number of 128 or more. */
KORV_ISR_f KorvRTSL_GicGetISR(KORV_INT_ID_e IntID);
int KorvRTSL_GicSetISR(KORV_INT_ID_e IntID, KORV_ISR_f IsrEntry);

#ifdef __cplusplus
}
#endif

#endif
