/*
 * USB layer pieces of the boot paths: the PHY port state and the device controller's
 * soft-disconnect bit.
 */
#ifndef KORV_RTSL_USB_H
#define KORV_RTSL_USB_H

#include <stdint.h>

#include "KorvCSL_USB.h"

#define KORV_USB_BASE_ADDR 0xE0006000U
constexpr uint32_t KORV_USB_DEV_CTRL_OFFSET = 0x404U;
constexpr uint32_t KORV_USB_DEV_CTRL_SOFT_DISCONNECT = 1U << 10;

/* Optional lock around the USB device controller's registers. */
typedef struct {
    void (*Lock)(void);
    void (*Unlock)(void);
} KORV_USB_MUTEX_s;

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_USB_MUTEX_s _KorvRTSL_UsbMutex;

void KorvRTSL_RctSetUsbPortState(uint32_t State);
/* Device-control soft-disconnect bit := Enable. */
void KorvRTSL_UsbSetDevCtlSd(uint32_t Enable);

#ifdef __cplusplus
}
#endif

#endif
