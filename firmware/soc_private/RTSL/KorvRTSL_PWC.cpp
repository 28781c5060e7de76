/*
 * Power-controller services.
 */
#include "KorvRTSL_PWC.h"

#include "KorvCSL_RCT.h"

extern "C" {

void KorvRTSL_PwcPowerDown(uint32_t Flag)
{
    KORV_PWC_STATUS_u Status;

    // Reads and writes use separate registers, so the other low status bits must be copied across
    // to survive.
    Status.Data = _pKorvRTC_Reg->PwcStatusRead & 0xFFU;
    Status.Bits.Pseq3State = (Flag != 0U) ? 1U : 0U;
    _pKorvRTC_Reg->PwcStatusWrite = Status.Data;
    KorvCSL_PwcTogglePCRST(1U);
    _pKorvRTC_Reg->AlarmWrite = 0U;
}

void KorvRTSL_PwcPowerOff(void)
{
    // Must come first, because the chip may lose power at the next write.
    KorvRTSL_PwcPowerDown(0U);
    _pKorvRCT_Reg->PowerCtrl |= KORV_RCT_POWER_CTRL_PWC_POWER_DOWN;
}

void KorvRTSL_PwcSetSuspendRequest(uint32_t Value)
{
    KORV_PWC_STATUS_u Status;

    Status.Data = _pKorvRTC_Reg->PwcStatusRead & 0xFFU;
    // Three bits are kept, so a Value of 9 is stored as 1.
    Status.Bits.UserDefined = Value & 7U;
    _pKorvRTC_Reg->PwcStatusWrite = Status.Data;
    KorvCSL_PwcTogglePCRST(1U);
}

}
