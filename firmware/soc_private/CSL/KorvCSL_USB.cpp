/*
 * USB PHY port power state. Port 0 changes its two bits in one write where both change; port 1
 * changes them one after the other.
 */
#include "KorvCSL_USB.h"

#include "KorvCSL_RCT.h"

extern "C" {

void KorvCSL_RctSetUsbPortStateEx(uint32_t Port, uint32_t State)
{
    if (Port > 1U || State > KRV_RCT_USB_ALWAYS_ON)
        return;
    volatile uint32_t *pPowerCtrl = &_pKorvRCT_Reg->PowerCtrl;
    const uint32_t S = Port == 0U ? KORV_RCT_USB0_PHY_SUSPEND : KORV_RCT_USB1_PHY_SUSPEND;
    const uint32_t N = Port == 0U ? KORV_RCT_USB0_PHY_NEVER_SUSPEND : KORV_RCT_USB1_PHY_NEVER_SUSPEND;

    switch (State) {
    case KRV_RCT_USB_ON:
        *pPowerCtrl |= S;
        if ((*pPowerCtrl & N) != 0U)
            *pPowerCtrl &= ~N;
        break;
    case KRV_RCT_USB_OFF:
        if (Port == 0U) {
            *pPowerCtrl &= ~(S | N);
        } else {
            *pPowerCtrl &= ~S;
            *pPowerCtrl &= ~N;
        }
        break;
    case KRV_RCT_USB_SUSPEND:
        *pPowerCtrl &= ~S;
        break;
    default: /* KRV_RCT_USB_ALWAYS_ON */
        if (Port == 0U) {
            *pPowerCtrl |= S | N;
        } else {
            *pPowerCtrl |= S;
            *pPowerCtrl |= N;
        }
        break;
    }
}

void KorvCSL_RctSetUsbPortState(uint32_t State)
{
    KorvCSL_RctSetUsbPortStateEx(0, State);
}

}
