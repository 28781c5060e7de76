/*
 * General-purpose timers and watchdog, register layer.
 */
#include "KorvCSL_Timer.h"

extern "C" {

// Gives access to the timer and watchdog blocks and switches single timers on or off in the shared
// control word.
KORV_TIMER_REG_s *_pKorvTimer_Reg = reinterpret_cast<KORV_TIMER_REG_s *>(KORV_TIMER_BASE_ADDR);
KORV_WDT_REG_s *_pKorvWDT_Reg = reinterpret_cast<KORV_WDT_REG_s *>(KORV_WDT_BASE_ADDR);

#define KORV_TIMER_RECORD(off) reinterpret_cast<KORV_TIMER_COUNTER_REG_s *>(KORV_TIMER_BASE_ADDR + (off))
// TimerCtrl occupies +0x30, so timer 3 starts at 0x34 and the spacing is not uniform.
KORV_TIMER_COUNTER_REG_s *const _pKorvTimer_CtrlRegsAddrTable[KORV_NUM_TIMER] = {
    KORV_TIMER_RECORD(0x00), KORV_TIMER_RECORD(0x10), KORV_TIMER_RECORD(0x20), KORV_TIMER_RECORD(0x34),
    KORV_TIMER_RECORD(0x44), KORV_TIMER_RECORD(0x54), KORV_TIMER_RECORD(0x64), KORV_TIMER_RECORD(0x74),
};
#undef KORV_TIMER_RECORD

void KorvCSL_TimerSetEnable(uint32_t TimerID, uint32_t EnableFlag)
{
    if (TimerID >= KORV_NUM_TIMER) {
        return;
    }
    // Four control bits per timer: timer 3 uses bit 12, 0x1000. Other timers' bits are written
    // back unchanged.
    const uint32_t Bit = KORV_TIMER_CTRL_ENABLE(TimerID);
    if (EnableFlag != 0U) {
        _pKorvTimer_Reg->TimerCtrl = _pKorvTimer_Reg->TimerCtrl | Bit;
    } else {
        _pKorvTimer_Reg->TimerCtrl = _pKorvTimer_Reg->TimerCtrl & ~Bit;
    }
}

}
