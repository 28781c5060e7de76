/*
 * GPIO pin groups.
 */
#include "KorvRTSL_GPIO.h"

#include <string.h>

extern "C" {

// The row index is the group number, and it also selects the register block in _pKorvGPIO_Reg, so
// the rows must stay in this order. The empty braces leave the pin configuration zero and the pin
// handlers null.
KORV_RTSL_GPIO_CTRL_s _KorvGPIO_Ctrl[KORV_GPIO_NUM_GROUP] = {
    {{}, KORV_INT_SPI_ID84_GPIO0, GPIO_Group0Isr, {}},
    {{}, KORV_INT_SPI_ID83_GPIO1, GPIO_Group1Isr, {}},
    {{}, KORV_INT_SPI_ID82_GPIO2, GPIO_Group2Isr, {}},
    {{}, KORV_INT_SPI_ID81_GPIO3, GPIO_Group3Isr, {}},
    {{}, KORV_INT_SPI_ID60_GPIO4, GPIO_Group4Isr, {}},
};

KORV_GPIO_ISR_f _KorvGPIO_IsrCallBack;

// With a null argument each group is still programmed, from the configuration already held in
// _KorvGPIO_Ctrl: zeros at first, or the values of an earlier call.
void KorvRTSL_GpioInit(const KORV_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig)
{
    _KorvGPIO_IsrCallBack = nullptr;

    if (pGpioGroupConfig != nullptr) {
        for (uint32_t g = 0; g < KORV_GPIO_NUM_GROUP; g++) {
            memcpy(&_KorvGPIO_Ctrl[g].PinGroupConfig, &pGpioGroupConfig->PinGroup[g],
                   sizeof(KORV_GPIO_PIN_GROUP_s));
        }
    }

    for (uint32_t g = 0; g < KORV_GPIO_NUM_GROUP; g++) {
        KORV_RTSL_GPIO_CTRL_s *pCtrl = &_KorvGPIO_Ctrl[g];
        const KORV_GPIO_PIN_GROUP_s *pCfg = &pCtrl->PinGroupConfig;
        KORV_GPIO_REG_s *pReg = _pKorvGPIO_Reg[g];

        pReg->Enable |= 1U;
        pReg->PinAltFuncSel = 0U;
        KorvCSL_GpioSetPinGrpFunc(g, pCfg->Function);
        pReg->PinDirection = pCfg->Direction;
        pReg->PinMask = pCfg->Mask;
        pReg->PinLevel = pCfg->State;
        KorvCSL_GpioSetPinGrpPullCtrl(g, pCfg->PullEnable, pCfg->PullSelect);
        KorvCSL_GpioSetPinGrpDriveStrength(g, pCfg->DriveStrength);
        // Clears events left from before or raised by the pin changes above, before the group's
        // line is enabled below.
        pReg->IntClear = 0xFFFFFFFFU;

        // Every call empties the pin handler table, so handlers must be installed after
        // initialisation.
        for (uint32_t i = 0; i < KORV_GPIO_PINS_PER_GROUP; i++) {
            pCtrl->GPIO_IsrTable[i] = nullptr;
        }

        // On a repeated call the hook returns -1 because the slot is taken; the group handler
        // registered earlier stays in place, and the line is enabled again.
        const KORV_INT_CONFIG_s IntConfig = {KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1U, pCtrl->pISR};
        (void)KorvRTSL_GicIsrHook(static_cast<KORV_INT_ID_e>(pCtrl->IntID), &IntConfig);
        (void)KorvRTSL_GicIntEnable(static_cast<KORV_INT_ID_e>(pCtrl->IntID));
    }
}

// Serves one pin per call, the lowest set bit of IntStatus, and returns. With bits 3 and 7 set,
// only 3 is handled and acknowledged; 7 is left for a later call. A pin without a handler is
// acknowledged too.
void GPIO_IntHandler(uint32_t PinGroup)
{
    KORV_RTSL_GPIO_CTRL_s *pCtrl = &_KorvGPIO_Ctrl[PinGroup];
    KORV_GPIO_REG_s *pReg = _pKorvGPIO_Reg[PinGroup];
    const uint32_t Status = pReg->IntStatus;

    for (uint32_t i = 0; i < KORV_GPIO_PINS_PER_GROUP; i++) {
        if ((Status & (1U << i)) != 0U) {
            if (pCtrl->GPIO_IsrTable[i] != nullptr) {
                // The handler gets a number that runs across the groups: bit 5 of group 2 is 2 *
                // KORV_GPIO_PINS_PER_GROUP + 5.
                pCtrl->GPIO_IsrTable[i](static_cast<uint16_t>(PinGroup * KORV_GPIO_PINS_PER_GROUP + i));
            }
            /* Acknowledge this pin alone: a read-modify-write would also acknowledge every pin
             * whose bit reads back as set. */
            pReg->IntClear = 1U << i;
            return;
        }
    }
}

// The interrupt handler type carries only the interrupt number, so each group has its own entry
// point to supply the group index.
void GPIO_Group0Isr(uint32_t IntID) { (void)IntID; GPIO_IntHandler(0U); }
void GPIO_Group1Isr(uint32_t IntID) { (void)IntID; GPIO_IntHandler(1U); }
void GPIO_Group2Isr(uint32_t IntID) { (void)IntID; GPIO_IntHandler(2U); }
void GPIO_Group3Isr(uint32_t IntID) { (void)IntID; GPIO_IntHandler(3U); }
void GPIO_Group4Isr(uint32_t IntID) { (void)IntID; GPIO_IntHandler(4U); }

}
