/*
 * GPIO pin groups: every pin's function, direction, level, data mask, pull and drive strength set
 * in one pass from a board table, and one interrupt handler per group that serves one pending pin
 * per call through the per-pin handlers.
 */
#ifndef KORV_RTSL_GPIO_H
#define KORV_RTSL_GPIO_H

#include <stdint.h>

#include "KorvCSL_GPIO.h"
#include "KorvRTSL_GIC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One group's settings; bit i of every word stands for pin i of the group. */
typedef struct {
    uint32_t Function[3];       /* bit k of each pin's function number (0 GPIO, 1-7 alternate) */
    uint32_t Direction;         /* 1 = output */
    uint32_t Mask;              /* data-access mask */
    uint32_t State;             /* initial output level, written after the mask */
    uint32_t PullEnable;        /* 1 = pull resistor on */
    uint32_t PullSelect;        /* 1 = pull-up, 0 = pull-down */
    uint32_t DriveStrength[2];  /* high bit, low bit: 0 2 mA, 1 4 mA, 2 8 mA, 3 12 mA */
} KORV_GPIO_PIN_GROUP_s;

typedef struct {
    KORV_GPIO_PIN_GROUP_s PinGroup[KORV_GPIO_NUM_GROUP];
} KORV_GPIO_PIN_GROUP_CONFIG_s;

/* Per-pin handler; it receives the pin number (32 x group + bit). */
typedef void (*KORV_GPIO_ISR_f)(uint16_t PinID);

typedef struct {
    KORV_GPIO_PIN_GROUP_s PinGroupConfig;
    uint16_t IntID;                                   /* the group's interrupt */
    KORV_ISR_f pISR;                                  /* the group handler */
    KORV_GPIO_ISR_f GPIO_IsrTable[KORV_GPIO_PINS_PER_GROUP];
} KORV_RTSL_GPIO_CTRL_s;

extern KORV_RTSL_GPIO_CTRL_s _KorvGPIO_Ctrl[KORV_GPIO_NUM_GROUP];
extern KORV_GPIO_ISR_f _KorvGPIO_IsrCallBack;

/* This board's pin-group table (the same in every program). */
extern const KORV_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig;

/* Apply a board table (NULL: the stored settings) to every group and register the group
 * handlers. */
void KorvRTSL_GpioInit(const KORV_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig);

/* Serve the lowest pending pin of a group and acknowledge it. */
void GPIO_IntHandler(uint32_t PinGroup);
void GPIO_Group0Isr(uint32_t IntID);
void GPIO_Group1Isr(uint32_t IntID);
void GPIO_Group2Isr(uint32_t IntID);
void GPIO_Group3Isr(uint32_t IntID);
void GPIO_Group4Isr(uint32_t IntID);

#ifdef __cplusplus
}
static_assert(sizeof(KORV_GPIO_PIN_GROUP_s) == 40, "a group record is ten words");
static_assert(sizeof(KORV_GPIO_PIN_GROUP_CONFIG_s) == 200, "board table: five groups");
static_assert(__builtin_offsetof(KORV_RTSL_GPIO_CTRL_s, IntID) == 40, "GPIO control record");
#endif

#endif
