/*
 * Clock layer: the software image of the clock tree, PLL output calculation, the clock getters
 * (the only way the drivers learn a clock rate), the busy-wait cycle counts, the clock-change
 * notifications, the reference-clock counters, and the clock setters (stepwise PLL adjustment and
 * the peripheral dividers).
 */
#ifndef KORV_RTSL_PLL_H
#define KORV_RTSL_PLL_H

#include <stdint.h>

#include "KorvCSL_PLL.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Clock-tree image ------------------------------------------------------------------------ */

typedef enum
#ifdef __cplusplus
    : uint8_t
#endif
{
    KORV_PLL_EXT_SPCLK_C0 = 0,
    KORV_PLL_EXT_SPCLK_C1 = 1,
    KORV_PLL_EXT_SPCLK_C2 = 2,
    KORV_PLL_EXT_SPCLK_C3 = 3,
} KORV_PLL_EXT_SPCLK_MUX_CONFIG_e;

/* External clock inputs of the board. */
typedef struct {
    uint32_t ExtAudioClkFreq;
    uint32_t ExtSensorInputClkFreq;
    uint32_t ExtMuxLvdsSpclkClkFreq;
    uint32_t ExtEthernetClkFreq;
    KORV_PLL_EXT_SPCLK_MUX_CONFIG_e SpclkMuxSelect;
} KORV_PLL_EXT_CLK_CONFIG_s;

typedef struct {
    uint32_t ClkRefFreq;                      /* board reference (oscillator), Hz */
    uint32_t PllRefFreq[KORV_NUM_PLL];        /* reference feeding each PLL, Hz */
    KORV_PLL_EXT_CLK_CONFIG_s ExtClkConfig;   /* external clock inputs */
    float PllOutClkFreq[KORV_NUM_PLL];        /* last computed output of each PLL, Hz */
    float fPllVcoFreq[KORV_NUM_PLL];          /* last computed VCO frequency of each PLL, Hz */
} KORV_CLK_DOMAIN_CTRL_s;

extern KORV_CLK_DOMAIN_CTRL_s _KorvClkDomainCtrl;

/* CPU cycles per microsecond / millisecond: the unit of every busy-wait delay of the clock layer
 * (zero until the first Cortex-clock notification: delays are then empty). */
extern uint32_t KorvCpuCyclePerUs;
extern uint32_t KorvCpuCyclePerMs;

/* One output calculator per PLL, in PLL-index order; each stores and returns the output in Hz. */
typedef float (*KORV_PLL_CALC_OUT_FREQ_f)(void);
extern const KORV_PLL_CALC_OUT_FREQ_f _KorvPllGetPllOutFreqTable[KORV_NUM_PLL];

float PLL_CalcAudioPllOutFreq(void);
float PLL_CalcCorePllOutFreq(void);
float PLL_CalcCortexPllOutFreq(void);
float PLL_CalcDdrPllOutFreq(void);
float PLL_CalcEnetPllOutFreq(void);
float PLL_CalcHdmiPllOutFreq(void);
float PLL_CalcHdmi2PllOutFreq(void);
float PLL_CalcIdspPllOutFreq(void);
float PLL_CalcSdPllOutFreq(void);
float PLL_CalcSensorPllOutFreq(void);
float PLL_CalcSensor2PllOutFreq(void);
float PLL_CalcVideo2PllOutFreq(void);

/* HDMI PHY reference frequency (also stored in PllRefFreq[KORV_PLL_HDMI]). */
uint32_t PLL_GetHdmiPhyRefFreq(void);

/* ---- Clock sources and parameters ------------------------------------------------------------ */

typedef enum {
    KORV_PLL_UART_CLK_REF    = 0,
    KORV_PLL_UART_CLK_CORTEX = 1,
    /* 2: no source */
    KORV_PLL_UART_CLK_ENET   = 3,
} KORV_PLL_UART_CLK_CONFIG_e;

typedef enum {
    KORV_PLL_PWM_CLK_APB      = 0,
    KORV_PLL_PWM_CLK_CORTEX   = 1,
    KORV_PLL_PWM_CLK_OUT_ENET = 2,
    KORV_PLL_PWM_CLK_REF      = 3,
} KORV_PLL_PWM_CLK_CONFIG_e;

typedef enum {
    KORV_PLL_SPI_CLK_ETHERNET = 0,
    KORV_PLL_SPI_CLK_CORE_2X  = 1,
    KORV_PLL_SPI_CLK_SPI      = 2,
    KORV_PLL_SPI_CLK_REF      = 3,
} KORV_PLL_SPI_CLK_CONFIG_e;

/* Operating mode: core and IDSP clocks, Hz. */
typedef struct {
    uint32_t CoreClkFreq;
    uint32_t IdspClkFreq;
} KORV_OPMODE_CLK_PARAM_s;

/* Coefficient of one adjustment step. */
typedef union {
    uint32_t Settings;
    struct {
        uint32_t IntProg:     7;   /* [6:0] */
        uint32_t Sdiv:        4;   /* [10:7] */
        uint32_t Sout:        4;   /* [14:11] */
        uint32_t Postscaler: 16;   /* [30:15] */
        uint32_t Reserved:    1;   /* [31] */
    } Bits;
} KORV_PLL_COEFF_s;

/* Upper limits of the clock requests, Hz. */
typedef struct {
    uint32_t CoreClkFreq;
    uint32_t IdspClkFreq;
    uint32_t DdrClkFreq;
    uint32_t CortexClkFreq;
} KORV_CLK_LIMIT_s;

extern const KORV_CLK_LIMIT_s _KorvClkLimits;

/* ---- Initialisation and calculation ---------------------------------------------------------- */

int KorvRTSL_PllInit(uint32_t ClkRefFreq, const KORV_PLL_EXT_CLK_CONFIG_s *pExtClkConfig);
int KorvRTSL_PllSetClkRef(uint32_t Frequency);
int KorvRTSL_PllSetExtClkConfig(const KORV_PLL_EXT_CLK_CONFIG_s *pExtClkConfig);
float KorvRTSL_PllCalcFreq(uint32_t PllIdx);

void KorvRTSL_PllSetNumCpuCycleUs(uint32_t Frequency);
void KorvRTSL_PllSetNumCpuCycleMs(uint32_t Frequency);
uint32_t KorvRTSL_PllGetNumCpuCycleUs(void);

/* ---- Clock getters, Hz ----------------------------------------------------------------------- */

uint32_t KorvRTSL_PllGetCoreClk(void);
uint32_t KorvRTSL_PllGetAhbClk(void);
uint32_t KorvRTSL_PllGetApbClk(void);
uint32_t KorvRTSL_PllGetCortexClk(void);
uint32_t KorvRTSL_PllGetIdspClk(void);
uint32_t KorvRTSL_PllGetPwmClk(void);
uint32_t KorvRTSL_PllGetSd0Clk(void);
uint32_t KorvRTSL_PllGetSd1Clk(void);
uint32_t KorvRTSL_PllGetSpiNorClk(void);
uint32_t KorvRTSL_PllGetUart0Clk(void);
uint32_t KorvRTSL_PllGetUart1Clk(void);
uint32_t KorvRTSL_PllGetUart2Clk(void);
uint32_t KorvRTSL_PllGetAudioClk(void);
uint32_t KorvRTSL_PllGetDramClk(void);
uint32_t KorvRTSL_PllGetEthernetClk(void);
uint32_t KorvRTSL_PllGetSensor0Clk(void);
uint32_t KorvRTSL_PllGetSensor1Clk(void);
uint32_t KorvRTSL_PllGetVin0Clk(void);
uint32_t KorvRTSL_PllGetVin1Clk(void);
uint32_t KorvRTSL_PllGetVoutTvClk(void);
uint32_t KorvRTSL_PllGetVoutLcdClk(void);

/* ---- Clock-change notifications -------------------------------------------------------------- */

/* After a Cortex-clock change: delay words, cycle counts, then the generic-timer hook. */
int KorvRTSL_PllResetAllCortexPllDividedClks(void);
/* After a core-clock change: the NAND, SPI-NOR, timer, PWM and watchdog hooks, in that order. */
int KorvRTSL_PllResetAllCorePllDividedClks(void);

/* The hooks called by the notifications. Each belongs to its block; the clock layer provides weak
 * defaults that do nothing, which the block's own definition replaces. */
void KorvNAND_HandleCoreFreqChange(void);
void KorvSpiNOR_HandleCoreFreqChange(void);
void KorvRTSL_TimerHandleCoreFreqChange(void);
void KorvRTSL_PwmHandleCoreFreqChange(void);
void KorvRTSL_WdtHandleCoreFreqChange(void);
void KorvRTSL_GenericTimerHandleCortexFreqChange(void);

int KorvRTSL_PllSetOpMode(const KORV_OPMODE_CLK_PARAM_s *pClkParam);

/* ---- Reference-clock counters ---------------------------------------------------------------- */

/* Put both counters into the reset state. */
void KorvRTSL_RctTimerReset(void);
/* Busy-wait TimeOut microseconds on a counter in the reset state; -1 when there is none. */
int KorvRTSL_RctTimerWait(uint32_t TimeOut);

/* ---- Clock setters --------------------------------------------------------------------------- */

int KorvRTSL_PllAdjFreq(uint32_t PllIdx, uint32_t Frequency);
int PLL_CalculateAdjCoeff(uint32_t Increase, uint32_t RefFreq, uint32_t PllOutFreq,
                          KORV_PLL_COEFF_s *pPllCoeff);

int KorvRTSL_PllSetCoreClk(uint32_t Frequency);
int KorvRTSL_PllSetIdspClk(uint32_t Frequency);
int KorvRTSL_PllSetCortexClk(uint32_t Frequency);

int KorvRTSL_PllSetPwmClk(uint32_t Frequency);
int KorvRTSL_PllSetUart0Clk(uint32_t Frequency);
int KorvRTSL_PllSetUart1Clk(uint32_t Frequency);
int KorvRTSL_PllSetUart2Clk(uint32_t Frequency);
int KorvRTSL_PllSetSd0Clk(uint32_t Frequency);
int KorvRTSL_PllSetSd1Clk(uint32_t Frequency);
int KorvRTSL_PllSetSpiNorClk(uint32_t Frequency);
int KorvRTSL_PllSetVin0Clk(uint32_t Frequency);
int KorvRTSL_PllSetVin1Clk(uint32_t Frequency);

int KorvRTSL_PllSetUart0ClkConfig(uint32_t UartClkConfig);
int KorvRTSL_PllSetUart1ClkConfig(uint32_t UartClkConfig);
int KorvRTSL_PllSetUart2ClkConfig(uint32_t UartClkConfig);

#ifdef __cplusplus
}
static_assert(sizeof(KORV_PLL_EXT_CLK_CONFIG_s) == 20, "external clock record is 20 bytes");
static_assert(sizeof(KORV_PLL_COEFF_s) == 4, "coefficient is one word");
static_assert(sizeof(KORV_OPMODE_CLK_PARAM_s) == 8, "op-mode record");
#endif

#endif
