/*
 * PLL register layer.
 */
#include "KorvCSL_PLL.h"

#include "KorvPllDelay.h"

// Builds the address from the fixed base instead of through _pKorvRCT_Reg, so the table below does
// not depend on that pointer having been set up first. CorePllCtrl2, for example, resolves to
// 0xEC170000 + 0x100 = 0xEC170100.
#define KORV_RCT_REG(field) (&reinterpret_cast<KORV_RCT_REG_s *>(KORV_RCT_BASE_ADDR)->field)

extern "C" {

// Rows are positional and must stay in KORV_PLL_IDX_e order. Each row fills the first four
// columns; nullptr appears just in the last two, pre-scaler and post-scaler. AUDIO, SENSOR and
// VIDEO2 have both scalers, ENET and IDSP a post-scaler alone. VIDEO2 is served by the VoutLcd
// registers.
const KORV_PLL_CTRL_REGS_ADDR_s _KorvPLL_CtrlRegsAddrTable[KORV_NUM_PLL] = {
    /* AUDIO */   {KORV_RCT_REG(AudioPllCtrl), KORV_RCT_REG(AudioPllCtrl2), KORV_RCT_REG(AudioPllCtrl3),
                   KORV_RCT_REG(AudioPllFraction), KORV_RCT_REG(AudioPllPrescaler),
                   KORV_RCT_REG(AudioPllPostscaler)},
    /* CORE */    {KORV_RCT_REG(CorePllCtrl), KORV_RCT_REG(CorePllCtrl2), KORV_RCT_REG(CorePllCtrl3),
                   KORV_RCT_REG(CorePllFraction), nullptr, nullptr},
    /* CORTEX */  {KORV_RCT_REG(CortexPllCtrl), KORV_RCT_REG(CortexPllCtrl2),
                   KORV_RCT_REG(CortexPllCtrl3), KORV_RCT_REG(CortexPllFraction), nullptr, nullptr},
    /* DDR */     {KORV_RCT_REG(DdrPllCtrl), KORV_RCT_REG(DdrPllCtrl2), KORV_RCT_REG(DdrPllCtrl3),
                   KORV_RCT_REG(DdrPllFraction), nullptr, nullptr},
    /* ENET */    {KORV_RCT_REG(EnetPllCtrl), KORV_RCT_REG(EnetPllCtrl2), KORV_RCT_REG(EnetPllCtrl3),
                   KORV_RCT_REG(EnetPllFraction), nullptr, KORV_RCT_REG(EnetPllPostscaler)},
    /* HDMI */    {KORV_RCT_REG(HdmiPllCtrl), KORV_RCT_REG(HdmiPllCtrl2), KORV_RCT_REG(HdmiPllCtrl3),
                   KORV_RCT_REG(HdmiPllFraction), nullptr, nullptr},
    /* HDMI2 */   {KORV_RCT_REG(Hdmi2PllCtrl), KORV_RCT_REG(Hdmi2PllCtrl2), KORV_RCT_REG(Hdmi2PllCtrl3),
                   KORV_RCT_REG(Hdmi2PllFraction), nullptr, nullptr},
    /* IDSP */    {KORV_RCT_REG(IdspPllCtrl), KORV_RCT_REG(IdspPllCtrl2), KORV_RCT_REG(IdspPllCtrl3),
                   KORV_RCT_REG(IdspPllFraction), nullptr, KORV_RCT_REG(IdspPllPostscaler)},
    /* SD */      {KORV_RCT_REG(SdPllCtrl), KORV_RCT_REG(SdPllCtrl2), KORV_RCT_REG(SdPllCtrl3),
                   KORV_RCT_REG(SdPllFraction), nullptr, nullptr},
    /* SENSOR */  {KORV_RCT_REG(SensorPllCtrl), KORV_RCT_REG(SensorPllCtrl2),
                   KORV_RCT_REG(SensorPllCtrl3), KORV_RCT_REG(SensorPllFraction),
                   KORV_RCT_REG(SensorPllPrescaler), KORV_RCT_REG(SensorPllPostscaler)},
    /* SENSOR2 */ {KORV_RCT_REG(Sensor2PllCtrl), KORV_RCT_REG(Sensor2PllCtrl2),
                   KORV_RCT_REG(Sensor2PllCtrl3), KORV_RCT_REG(Sensor2PllFraction), nullptr, nullptr},
    /* VIDEO2 */  {KORV_RCT_REG(VoutLcdPllCtrl), KORV_RCT_REG(VoutLcdPllCtrl2),
                   KORV_RCT_REG(VoutLcdPllCtrl3), KORV_RCT_REG(VoutLcdPllFraction),
                   KORV_RCT_REG(VoutLcdPllPrescaler), KORV_RCT_REG(VoutLcdPllPostscaler)},
};

int KorvCSL_PllGetRegsVal(uint32_t PllIdx, KORV_PLL_CTRL_REGS_VAL_s *pRegsVal)
{
    // PllIdx indexes the table directly, here and in the functions below, so it must be less than
    // KORV_NUM_PLL.
    const KORV_PLL_CTRL_REGS_ADDR_s *pAddr = &_KorvPLL_CtrlRegsAddrTable[PllIdx];

    pRegsVal->Ctrl = *pAddr->pCtrlReg;
    pRegsVal->Ctrl2 = *pAddr->pCtrl2Reg;
    pRegsVal->Ctrl3 = *pAddr->pCtrl3Reg;
    // The raw word is taken as two's complement, so 0xFFFFFFFF comes back as -1.
    pRegsVal->Fraction = (pAddr->pFractionReg != nullptr) ? static_cast<int32_t>(*pAddr->pFractionReg) : 0;
    // Bit 0 is the latch bit here and is dropped. The post-scaler below is returned untouched,
    // because for VIDEO2 it is a plain divisor whose bit 0 counts: a divisor of 5 would otherwise
    // read as 4.
    pRegsVal->Prescaler = (pAddr->pPrescalerReg != nullptr) ? (*pAddr->pPrescalerReg & ~1U) : 0U;
    pRegsVal->Postscaler = (pAddr->pPostscalerReg != nullptr) ? *pAddr->pPostscalerReg : 0U;
    return 0;
}

int KorvCSL_PllSetCtrl3Reg(uint32_t PllIdx, uint32_t Value)
{
    *_KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrl3Reg = Value;
    return 0;
}

// Bit 0 of Value does not matter, since each of the three writes forces it: both 0x30 and 0x31
// produce 0x30, 0x31, 0x30.
int KorvCSL_PllUpdateCtrlReg(uint32_t PllIdx, uint32_t Value)
{
    volatile uint32_t *pCtrl = _KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrlReg;

    *pCtrl = Value & ~1U;
    // The delays hold each level of the latch bit before the next write changes it.
    KorvPll_Delay(16U);
    *pCtrl = Value | 1U;
    KorvPll_Delay(16U);
    *pCtrl = Value & ~1U;
    KorvPll_Delay(16U);
    return 0;
}

// Read-modify-write in a single store: the other bits keep their current values and no latch pulse
// follows.
int KorvCSL_PllPowerDown(uint32_t PllIdx)
{
    *_KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrlReg |= (1U << 5);
    return 0;
}

int KorvCSL_PllGetCtrlReg(uint32_t PllIdx, uint32_t *pValue)
{
    *pValue = *_KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrlReg;
    return 0;
}

int KorvCSL_PllSetCtrlReg(uint32_t PllIdx, uint32_t Value)
{
    *_KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrlReg = Value;
    return 0;
}

int KorvCSL_PllSetFractionMode(uint32_t PllIdx, uint32_t EnableFlag)
{
    // Just bit 0 of EnableFlag counts, so 1 and 3 turn the mode on while 0 and 2 turn it off.
    volatile uint32_t *pCtrl = _KorvPLL_CtrlRegsAddrTable[PllIdx].pCtrlReg;

    *pCtrl = (*pCtrl & ~(1U << 3)) | ((EnableFlag & 1U) << 3);
    return 0;
}

}
