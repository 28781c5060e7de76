/*
 * SPI-NOR run-time layer pieces of the boot paths: the device reset before a chip soft reset,
 * the controller clock and its core-frequency-change hook.
 */
#ifndef KORV_RTSL_NOR_H
#define KORV_RTSL_NOR_H

#include <stdint.h>

#include "KorvCSL_NOR.h"

/* What the reset path needs of the SPI-NOR device. */
typedef struct {
    uint32_t MaxClkFreq;        /* Hz */
    uint8_t  Addr4Byte;         /* the device uses 4-byte addresses */
    uint8_t  ResetEnableCmd;    /* 0: the device has no reset-enable command */
    uint8_t  ResetCmd;
} KORV_NOR_DEV_INFO_s;

constexpr uint8_t KORV_NOR_CLK_SRC_CORE = 1U;      /* the core clock feeds the controller */
constexpr uint32_t KORV_NOR_INT_ID = 108U;

#ifdef __cplusplus
extern "C" {
#endif

/* The SPI-NOR device of the board, NULL when the board has none. */
extern const KORV_NOR_DEV_INFO_s *_pKorvNorDevInfo;
extern uint8_t _KorvNorClkSource;

void KorvRTSL_NorResetEnable(void);
void KorvRTSL_NorReset(void);
void KorvRTSL_NorSendCmd(uint32_t Type);
void KorvRTSL_NorWaitInt(void);
void KorvRTSL_NorSetSPIClk(uint32_t Freq);
void KorvSpiNOR_RestoreRebootClkSetting(void);
void KorvSpiNOR_HandleCoreFreqChange(void);

#ifdef __cplusplus
}
#endif

#endif
