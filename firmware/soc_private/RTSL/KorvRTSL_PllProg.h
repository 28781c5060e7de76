/*
 * Clocks set by one-pass PLL programming: a PLL to a frequency (dividers, integer multiplier and
 * a signed fraction computed for the request), the HDMI PLL, the video-out register recipes, and
 * the audio, sensor, Ethernet and video-out clock setters built on them.
 */
#ifndef KORV_RTSL_PLL_PROG_H
#define KORV_RTSL_PLL_PROG_H

#include <stdint.h>

#include "KorvCSL_PllProg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TMDS clocks with a fixed HDMI register set. */
typedef enum {
    HDMI_TMDS_CLK_165000000 = 0,
    HDMI_TMDS_CLK_185625000 = 1,
    HDMI_TMDS_CLK_197802198 = 2,
    HDMI_TMDS_CLK_222750000 = 3,
    HDMI_TMDS_CLK_296703000 = 4,
    HDMI_TMDS_CLK_297000000 = 5,
    HDMI_TMDS_CLK_371250000 = 6,
    HDMI_TMDS_CLK_445500000 = 7,
    HDMI_TMDS_CLK_494505495 = 8,
    HDMI_NUM_TMDS_CLK = 9,
} HDMI_TMDS_CLOCK_e;

/* One HDMI register set (0xDEADBEAF: a word without meaning for that record, written anyway). */
typedef struct {
    uint32_t ClkSelect;
    uint32_t ClkPrescaler;
    uint32_t HdmiCtrl;
    uint32_t HdmiCtrl2;
    uint32_t HdmiCtrl3;
    uint32_t HdmiFraction;
    uint32_t Hdmi2Ctrl;
    uint32_t Hdmi2Ctrl2;
    uint32_t Hdmi2Ctrl3;
    uint32_t Hdmi2Fraction;
} KORV_HDMI_PLL_VAL_s;

extern const KORV_HDMI_PLL_VAL_s _HdmiPllValue[HDMI_NUM_TMDS_CLK];

/* Source of the video-out TV clock. */
typedef enum {
    KORV_PLL_VOUT_TV_CLK_24M = 0,
    KORV_PLL_VOUT_TV_CLK_48M = 1,
    KORV_PLL_VOUT_TV_CLK_72M = 2,
    KORV_PLL_VOUT_TV_CLK_12M = 3,
    KORV_PLL_VOUT_TV_CLK_36M = 4,
    KORV_PLL_VOUT_TV_CLK_REF = 5,
    KORV_PLL_VOUT_TV_CLK_SENSOR = 6,
    KORV_PLL_VOUT_TV_CLK_MUXED_LVDS_SPCLK = 7,
} KORV_PLL_VOUT_TV_CLK_CONFIG_e;

/* PLL output / post-scaler := Frequency; 0 powers the PLL down. -1 (nothing written) when no
 * register set of the PLL gives the request. */
int KorvRTSL_PllSetFreq(uint32_t PllIdx, uint32_t Frequency);
/* The same for the HDMI PLL; 0 powers PllIdx (HDMI or HDMI2) down. */
int KorvRTSL_PllSetHdmiFreq(uint32_t PllIdx, uint64_t Frequency);
const KORV_HDMI_PLL_VAL_s *PLL_GetHdmiPllValue(uint32_t Frequency);

int KorvRTSL_PllSetAudioClk(uint32_t Frequency);
int KorvRTSL_PllSetEthernetClk(uint32_t Frequency);
int KorvRTSL_PllSetSensorClk(uint32_t Frequency);
int KorvRTSL_PllSetSensor2Clk(uint32_t Frequency);
int KorvRTSL_PllSetVoutLcdClk(uint32_t Frequency);
int KorvRTSL_PllSetVoutTvClk(uint32_t Frequency);
int KorvRTSL_PllSetVoutTvClkConfig(uint32_t VoutTvClkConfig);

#ifdef __cplusplus
}
static_assert(sizeof(KORV_HDMI_PLL_VAL_s) == 40, "HDMI register set is ten words");
#endif

#endif
