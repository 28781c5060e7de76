/*
 * Timers, PWM clock and watchdog across clock changes, and the timer interrupt dispatch.
 *
 * The timers and the watchdog count the APB clock, which follows the core PLL: after a core-clock
 * change the PLL layer calls the timer, PWM and watchdog hooks (in that order) so that periods
 * given in microseconds or seconds stay as they were; after a Cortex-clock change it calls the
 * generic-timer hook.
 */
#ifndef KORV_RTSL_TIMER_H
#define KORV_RTSL_TIMER_H

#include <stddef.h>
#include <stdint.h>

#include "KorvCSL_Timer.h"
#include "KorvRTSL_GIC.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KORV_TIMER_EXPIRATION_f)(uint32_t TimerID, uint32_t ExpirationArg);

/* A timer's configuration; a timer counts as configured when CounterVal is not 0. */
typedef struct {
    uint32_t CounterVal;                    /* first interval, microseconds */
    uint32_t IntervalVal;                   /* later intervals, microseconds; 0: one-shot */
    KORV_TIMER_EXPIRATION_f ExpirationFunc;
    uint32_t ExpirationArg;
} KORV_TIMER_CONFIG_s;

typedef struct {
    int IntID;
    KORV_ISR_f pISR;
    uint32_t NumTickPerUS;
    KORV_TIMER_CONFIG_s Config;
} KORV_RTSL_TIMER_CTRL_s;

extern KORV_RTSL_TIMER_CTRL_s _KorvRTSL_TimerCtrl[KORV_NUM_TIMER];
/* Optional callback of every timer expiry, with the timer number. */
extern void (*_KorvRTSL_TimerIsrCallBack)(uint32_t TimerID);
/* APB frequency the watchdog's Reload was computed for; 0: never started. */
extern uint32_t _KorvRTSL_WdtClkFreq;

void Timer_IntHandler(uint32_t TimerID);
void Timer_ISR0(uint32_t IntID);
void Timer_ISR1(uint32_t IntID);
void Timer_ISR2(uint32_t IntID);
void Timer_ISR3(uint32_t IntID);
void Timer_ISR4(uint32_t IntID);
void Timer_ISR5(uint32_t IntID);
void Timer_ISR6(uint32_t IntID);
void Timer_ISR7(uint32_t IntID);
/* The system tick of an RTOS; nothing in these programs. */
void _tx_timer_interrupt(void);

void KorvRTSL_TimerHandleCoreFreqChange(void);
void KorvRTSL_PwmHandleCoreFreqChange(void);
void KorvRTSL_WdtHandleCoreFreqChange(void);
void KorvRTSL_GenericTimerHandleCortexFreqChange(void);

/* PWM clock the PWM hook sets again after a core-clock change. */
#define KORV_PWM_CLK_FREQ 3000000U
/* System-timer control register of the AXI configuration block. */
#define KORV_AXI_SYS_TIMER_CTRL_ADDR 0xF0010014UL

#ifdef __cplusplus
}
static_assert(sizeof(KORV_TIMER_CONFIG_s) == 24, "timer configuration layout");
static_assert(offsetof(KORV_RTSL_TIMER_CTRL_s, NumTickPerUS) == 16, "timer state layout");
static_assert(offsetof(KORV_RTSL_TIMER_CTRL_s, Config) == 24, "timer state layout");
static_assert(sizeof(KORV_RTSL_TIMER_CTRL_s) == 48, "timer state layout");
#endif

#endif
