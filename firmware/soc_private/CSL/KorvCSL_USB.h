/*
 * USB PHY port power state, through the clock/reset controller's PowerCtrl register.
 */
#ifndef KORV_CSL_USB_H
#define KORV_CSL_USB_H

#include <stdint.h>

typedef enum : uint32_t {
    KRV_RCT_USB_ON = 0,
    KRV_RCT_USB_OFF = 1,
    KRV_RCT_USB_SUSPEND = 2,
    KRV_RCT_USB_ALWAYS_ON = 3,
} KORV_RCT_USB_PORT_STATE_e;

/* PowerCtrl bits: suspend (S) and never-suspend (N) of the two ports. */
constexpr uint32_t KORV_RCT_USB0_PHY_SUSPEND       = 1U << 1;
constexpr uint32_t KORV_RCT_USB0_PHY_NEVER_SUSPEND = 1U << 2;
constexpr uint32_t KORV_RCT_USB1_PHY_SUSPEND       = 1U << 12;
constexpr uint32_t KORV_RCT_USB1_PHY_NEVER_SUSPEND = 1U << 13;

#ifdef __cplusplus
extern "C" {
#endif

/* A port above 1 or a state above 3 changes nothing. */
void KorvCSL_RctSetUsbPortStateEx(uint32_t Port, uint32_t State);
void KorvCSL_RctSetUsbPortState(uint32_t State);

#ifdef __cplusplus
}
#endif

#endif
