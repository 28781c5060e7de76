/*
 * USB PHY port state and the device controller's soft disconnect.
 */
#include "KorvRTSL_USB.h"

extern "C" {

// Forwards the PHY port state and switches the soft-disconnect bit; both lock hooks start out
// null, which means no locking.
KORV_USB_MUTEX_s _KorvRTSL_UsbMutex = {nullptr, nullptr};

void KorvRTSL_RctSetUsbPortState(uint32_t State)
{
    KorvCSL_RctSetUsbPortState(State);
}

void KorvRTSL_UsbSetDevCtlSd(uint32_t Enable)
{
    volatile uint32_t *pDevCtrl =
        (volatile uint32_t *)(uintptr_t)(KORV_USB_BASE_ADDR + KORV_USB_DEV_CTRL_OFFSET);
    // The bit is changed by read-modify-write, so without a lock a concurrent writer's update
    // could be lost.
    if (_KorvRTSL_UsbMutex.Lock != nullptr)
        _KorvRTSL_UsbMutex.Lock();
    if (Enable != 0U)
        *pDevCtrl |= KORV_USB_DEV_CTRL_SOFT_DISCONNECT;
    else
        *pDevCtrl &= ~KORV_USB_DEV_CTRL_SOFT_DISCONNECT;
    if (_KorvRTSL_UsbMutex.Unlock != nullptr)
        _KorvRTSL_UsbMutex.Unlock();
}

}
