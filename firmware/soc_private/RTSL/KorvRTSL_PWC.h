/*
 * Power-controller services: power-down flag, power-off and the suspend request.
 */
#ifndef KORV_RTSL_PWC_H
#define KORV_RTSL_PWC_H

#include <stdint.h>

#include "KorvCSL_PWC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Record Pseq3State := Flag in the PWC status and commit it; the alarm is cleared afterwards. */
void KorvRTSL_PwcPowerDown(uint32_t Flag);
/* Power the chip off (does not return on the hardware). */
void KorvRTSL_PwcPowerOff(void);
/* PWC status bits 7:5 := Value, committed. */
void KorvRTSL_PwcSetSuspendRequest(uint32_t Value);

#ifdef __cplusplus
}
#endif

#endif
