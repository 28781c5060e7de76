/*
 * Timers: per-timer state, the interrupt dispatch and the core-clock hook; the generic-timer
 * hook of the Cortex clock.
 */
#include "KorvRTSL_Timer.h"

#include "KorvRTSL_PLL.h"

namespace {

/* Ticks of Us microseconds, saturated at the 32-bit counter's range. */
uint32_t TimerTicks(uint32_t TicksPerUs, uint32_t Us)
{
    // The product is formed in 64 bits so that it cannot wrap: 72 ticks times 100000000 us is
    // 7200000000, which is returned as 0xFFFFFFFF.
    const uint64_t Ticks = static_cast<uint64_t>(TicksPerUs) * Us;
    return Ticks > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(Ticks);
}

}  // namespace

extern "C" {

// The row index is the timer number. A CounterVal of 0 marks a timer as not configured, and
// NumTickPerUS stays 0 until the core-clock hook fills it.
KORV_RTSL_TIMER_CTRL_s _KorvRTSL_TimerCtrl[KORV_NUM_TIMER] = {
    {KORV_INT_SPI_ID32_TIMER0, Timer_ISR0, 0, {0, 0, nullptr, 0}},
    {KORV_INT_SPI_ID33_TIMER1, Timer_ISR1, 0, {0, 0, nullptr, 0}},
    {KORV_INT_SPI_ID34_TIMER2, Timer_ISR2, 0, {0, 0, nullptr, 0}},
    {KORV_INT_SPI_ID35_TIMER3, Timer_ISR3, 0, {0, 0, nullptr, 0}},
    {KORV_INT_SPI_ID36_TIMER4, Timer_ISR4, 0, {0, 0, nullptr, 0}},
    {KORV_INT_SPI_ID37_TIMER5, Timer_ISR5, 0, {0, 0, nullptr, 0}},
    {38, Timer_ISR6, 0, {0, 0, nullptr, 0}},
    {95, Timer_ISR7, 0, {0, 0, nullptr, 0}},
};

void (*_KorvRTSL_TimerIsrCallBack)(uint32_t TimerID) = nullptr;

// Runs in interrupt context: first the timer's own function, then the common callback. Reload is
// read only after both, so a change they make to it decides whether the timer is stopped.
void Timer_IntHandler(uint32_t TimerID)
{
    if (TimerID >= KORV_NUM_TIMER) {
        return;
    }
    const KORV_TIMER_CONFIG_s *pConfig = &_KorvRTSL_TimerCtrl[TimerID].Config;

    if (pConfig->ExpirationFunc != nullptr) {
        pConfig->ExpirationFunc(TimerID, pConfig->ExpirationArg);
    }
    if (_KorvRTSL_TimerIsrCallBack != nullptr) {
        _KorvRTSL_TimerIsrCallBack(TimerID);
    }
    /* One-shot: stopped after its expiry. */
    if (_pKorvTimer_CtrlRegsAddrTable[TimerID]->Reload == 0U) {
        KorvCSL_TimerSetEnable(TimerID, 0U);
    }
}

void Timer_ISR0(uint32_t IntID) { (void)IntID; Timer_IntHandler(KORV_TIMER0); }
void Timer_ISR1(uint32_t IntID) { (void)IntID; Timer_IntHandler(KORV_TIMER1); }
void Timer_ISR2(uint32_t IntID) { (void)IntID; Timer_IntHandler(KORV_TIMER2); }
void Timer_ISR3(uint32_t IntID) { (void)IntID; Timer_IntHandler(KORV_TIMER3); }
void Timer_ISR4(uint32_t IntID) { (void)IntID; Timer_IntHandler(KORV_TIMER4); }
void Timer_ISR5(uint32_t IntID) { (void)IntID; Timer_IntHandler(KORV_TIMER5); }
void Timer_ISR6(uint32_t IntID) { (void)IntID; Timer_IntHandler(KORV_TIMER6); }
// Timer 7 bypasses Timer_IntHandler, so its expiry reaches neither callback and never stops the
// timer here.
void Timer_ISR7(uint32_t IntID) { (void)IntID; _tx_timer_interrupt(); }

void _tx_timer_interrupt(void) {}

// Recomputes every timer's tick rate and restarts the configured ones, so that their periods in
// microseconds survive the new APB clock.
void KorvRTSL_TimerHandleCoreFreqChange(void)
{
    // Whole ticks only: 72500000 Hz counts as 72 ticks per microsecond.
    const uint32_t TicksPerUs = KorvRTSL_PllGetApbClk() / 1000000U;

    for (uint32_t t = 0; t < KORV_NUM_TIMER; t++) {
        KORV_RTSL_TIMER_CTRL_s *pTimer = &_KorvRTSL_TimerCtrl[t];
        const KORV_INT_ID_e IntID = static_cast<KORV_INT_ID_e>(pTimer->IntID);
        // Zeroed first, and the enable state is read before the interrupt is disabled, since it
        // decides below whether to enable it again.
        KORV_INT_INFO_s IntInfo = {};

        pTimer->NumTickPerUS = TicksPerUs;
        (void)KorvRTSL_GicGetIntInfo(IntID, &IntInfo);
        (void)KorvRTSL_GicIntDisable(IntID);
        KorvCSL_TimerSetEnable(t, 0U);

        // A timer that is not configured stays stopped, with its interrupt disabled.
        if (pTimer->Config.CounterVal == 0U) {
            continue;
        }
        if (IntInfo.IntEnable != 0U) {
            (void)KorvRTSL_GicIntEnable(IntID);
        }
        /* The count restarts from the first interval. A one-shot timer keeps Reload 0, so its
         * expiry stops it. */
        KORV_TIMER_COUNTER_REG_s *pReg = _pKorvTimer_CtrlRegsAddrTable[t];
        // With 72 ticks per microsecond and an interval of 1000 us, Reload becomes 71999, while a
        // first interval of 1000 us puts 72000 in Status.
        pReg->Reload = (pTimer->Config.IntervalVal != 0U) ? TimerTicks(TicksPerUs, pTimer->Config.IntervalVal) - 1U : 0U;
        pReg->Status = TimerTicks(TicksPerUs, pTimer->Config.CounterVal);
        // Enabled last, once both count registers hold values for the new clock.
        KorvCSL_TimerSetEnable(t, 1U);
    }
}

void KorvRTSL_GenericTimerHandleCortexFreqChange(void)
{
    // Volatile keeps the read below in place although its value is discarded; nothing is written.
    const volatile uint32_t *pSysTimerCtrl = reinterpret_cast<const volatile uint32_t *>(KORV_AXI_SYS_TIMER_CTRL_ADDR);

    /* The architected timer's frequency is not reprogrammed; its source is only looked at. */
    (void)KorvRTSL_PllGetCortexClk();
    (void)*pSysTimerCtrl;
}

}
