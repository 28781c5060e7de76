/*
 * General-purpose timers (block at 0xE800B000) and the watchdog (0xE800C000), register layer.
 *
 * Timer block: eight counter records {Status (current count, counting down), Reload, FirstMatch,
 * SecondMatch}; timers 0-2 at +0x00, +0x10, +0x20, the control word TimerCtrl at +0x30, timers
 * 3-7 at +0x34 .. +0x74. TimerCtrl has four bits per timer n from bit 4n: Enable, ClkSel,
 * IntEnable, reserved. A timer counts its clock down from Status; at zero it raises its
 * interrupt and starts again from Reload, or stops when Reload is 0.
 */
#ifndef KORV_CSL_TIMER_H
#define KORV_CSL_TIMER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_TIMER_BASE_ADDR 0xE800B000UL
#define KORV_WDT_BASE_ADDR   0xE800C000UL

typedef enum {
    KORV_TIMER0 = 0,
    KORV_TIMER1,
    KORV_TIMER2,
    KORV_TIMER3,
    KORV_TIMER4,
    KORV_TIMER5,
    KORV_TIMER6,
    KORV_TIMER7,
    KORV_NUM_TIMER
} KORV_TIMER_ID_e;

#define KORV_TIMER_SYS_TICK    KORV_TIMER7
#define KORV_TIMER_SYS_PROFILE KORV_TIMER3

typedef struct {
    volatile uint32_t Status;
    volatile uint32_t Reload;
    volatile uint32_t FirstMatch;
    volatile uint32_t SecondMatch;
} KORV_TIMER_COUNTER_REG_s;

typedef struct {
    KORV_TIMER_COUNTER_REG_s Timer0_2[3];   /* +0x00 */
    volatile uint32_t TimerCtrl;            /* +0x30 */
    KORV_TIMER_COUNTER_REG_s Timer3_7[5];   /* +0x34 */
} KORV_TIMER_REG_s;

/* TimerCtrl bits of timer n. */
#define KORV_TIMER_CTRL_ENABLE(n)     (1U << (4U * (n)))
#define KORV_TIMER_CTRL_CLK_SEL(n)    (2U << (4U * (n)))
#define KORV_TIMER_CTRL_INT_ENABLE(n) (4U << (4U * (n)))

/* Watchdog. */
typedef struct {
    volatile uint32_t CurCounter;     /* +0x00 */
    volatile uint32_t Reload;         /* +0x04 */
    volatile uint32_t Restart;        /* +0x08: the restart value reloads the counter */
    volatile uint32_t Ctrl;           /* +0x0C */
    volatile uint32_t TimeOutStatus;  /* +0x10 */
    volatile uint32_t Clear;          /* +0x14 */
    volatile uint32_t ResetWidth;     /* +0x18, bits 7:0 */
} KORV_WDT_REG_s;

#define KORV_WDT_CTRL_ENABLE           (1U << 0)
#define KORV_WDT_CTRL_SYS_RESET_ENABLE (1U << 1)
#define KORV_WDT_CTRL_IRQ_ENABLE       (1U << 2)
/* The watchdog's fixed restart value. */
#define KORV_WDT_RESTART_VALUE         0x4755U

extern KORV_TIMER_REG_s *_pKorvTimer_Reg;
extern KORV_WDT_REG_s *_pKorvWDT_Reg;
/* The eight counter records by timer number. */
extern KORV_TIMER_COUNTER_REG_s *const _pKorvTimer_CtrlRegsAddrTable[KORV_NUM_TIMER];

/* Enable (non-zero) or disable a timer: bit 4 x TimerID of TimerCtrl, read-modify-write. */
void KorvCSL_TimerSetEnable(uint32_t TimerID, uint32_t EnableFlag);

#ifdef __cplusplus
}
static_assert(offsetof(KORV_TIMER_REG_s, TimerCtrl) == 0x30, "timer block layout");
static_assert(offsetof(KORV_TIMER_REG_s, Timer3_7) == 0x34, "timer block layout");
static_assert(sizeof(KORV_TIMER_REG_s) == 0x84, "timer block layout");
static_assert(offsetof(KORV_WDT_REG_s, ResetWidth) == 0x18, "watchdog layout");
#endif

/* Lets timer n raise its interrupt (its TimerCtrl interrupt bit). */
static inline void KorvCSL_TimerEnableInt(uint32_t Timer)
{
    _pKorvTimer_Reg->TimerCtrl = _pKorvTimer_Reg->TimerCtrl | KORV_TIMER_CTRL_INT_ENABLE(Timer);
}

#endif
