/*
 * SPI-NOR reset path and controller clock.
 */
#include "KorvRTSL_NOR.h"

#include "KorvCSL_RCT.h"
#include "KorvRTSL_GIC.h"
#include "KorvRTSL_PLL.h"

/* Command/format words by command type (1-8); type 1 is a command byte alone. */
static constexpr uint32_t NOR_FORMAT_CMD_ONLY = 2U;
static constexpr uint32_t NOR_FORMAT_ADDR4 = 1U << 24;
static constexpr uint32_t NOR_MAX_CMD_TYPE = 8U;

static constexpr uint32_t NOR_RESET_SETTLE_US = 250U;
static constexpr uint32_t NOR_REBOOT_CLK_TIMING = 0xBBF80801U;
static constexpr uint32_t NOR_REBOOT_DIVIDER = 2U;

extern "C" {

const KORV_NOR_DEV_INFO_s *_pKorvNorDevInfo = nullptr;
uint8_t _KorvNorClkSource = 0;

// Starts a command but does not wait for it; pair each call with KorvRTSL_NorWaitInt. A Type
// outside 1 to 8 never returns.
void KorvRTSL_NorSendCmd(uint32_t Type)
{
    if (Type < 1U || Type > NOR_MAX_CMD_TYPE) {
        for (;;) {
        }
    }
    /* The boot paths send only command bytes; every type is issued as such. */
    uint32_t Format = NOR_FORMAT_CMD_ONLY;
    if (_pKorvNorDevInfo != nullptr && _pKorvNorDevInfo->Addr4Byte != 0U)
        Format |= NOR_FORMAT_ADDR4;
    // With a 4-byte-address device the word is 0x01000002, otherwise 2. Start comes last, so that
    // the format and the done interrupt are in place when the command runs.
    _pKorvNOR_Reg->CmdFormat = Format;
    _pKorvNOR_Reg->IrqEnable |= KORV_NOR_CMD_DONE;
    _pKorvNOR_Reg->Start |= 1U;
}

// Reads the device record unchecked, so _pKorvNorDevInfo must be set; the reboot path tests it
// first.
void KorvRTSL_NorResetEnable(void)
{
    KorvCSL_NorReset(_pKorvNorDevInfo->ResetEnableCmd);
    KorvRTSL_NorSendCmd(1);
}

void KorvRTSL_NorReset(void)
{
    KorvCSL_NorReset(_pKorvNorDevInfo->ResetCmd);
    KorvRTSL_NorSendCmd(1);
}

void KorvRTSL_NorWaitInt(void)
{
    KorvCSL_NorWaitInt();
    // Drops the finished command's status so that the next wait cannot end on it.
    _pKorvNOR_Reg->IrqClear = 0x7FU;
    _pKorvNOR_Reg->IrqEnable = 0;
}

void KorvRTSL_NorSetSPIClk(uint32_t Freq)
{
    _pKorvRCT_Reg->Spi2RefClkSelect = (_pKorvRCT_Reg->Spi2RefClkSelect & ~3U) | 1U;
    KorvRTSL_PllSetSpiNorClk(2U * Freq);
    // Takes the smallest divider from 2 up that brings the clock down to Freq, stopping at 255.
    // For 50 MHz from a 120 MHz source, 2 gives 60 MHz, so 3 is used, giving 40 MHz.
    uint32_t Divider = 2U;
    const uint32_t SpiClk = KorvRTSL_PllGetSpiNorClk();
    while (Divider < 0xFFU && SpiClk / Divider > Freq)
        Divider++;
    _pKorvNOR_Reg->ClkTiming = (_pKorvNOR_Reg->ClkTiming & ~KORV_NOR_DIVIDER_MASK) |
                               (Divider << KORV_NOR_DIVIDER_SHIFT);
}

// The interrupt is disabled first because completion is waited for here. The reset commands go out
// before the clock registers change.
void KorvSpiNOR_RestoreRebootClkSetting(void)
{
    KorvRTSL_GicIntDisable((KORV_INT_ID_e)KORV_NOR_INT_ID);
    /* Without a device record there are no command bytes to send; only the clock is restored. */
    if (_pKorvNorDevInfo != nullptr) {
        if (_pKorvNorDevInfo->ResetEnableCmd != 0U) {
            KorvRTSL_NorResetEnable();
            KorvRTSL_NorWaitInt();
        }
        KorvRTSL_NorReset();
        KorvRTSL_NorWaitInt();
        KorvRTSL_RctTimerReset();
        KorvRTSL_RctTimerWait(NOR_RESET_SETTLE_US);
    }
    _pKorvRCT_Reg->Spi2RefClkSelect &= ~3U;
    _pKorvNOR_Reg->ClkTiming = NOR_REBOOT_CLK_TIMING;
    // The top eight bits of the divider register are kept.
    _pKorvRCT_Reg->Spi2ClkDivider = (_pKorvRCT_Reg->Spi2ClkDivider & 0xFF000000U) | NOR_REBOOT_DIVIDER;
}

void KorvSpiNOR_HandleCoreFreqChange(void)
{
    if (_KorvNorClkSource == KORV_NOR_CLK_SRC_CORE && _pKorvNorDevInfo != nullptr)
        KorvRTSL_NorSetSPIClk(_pKorvNorDevInfo->MaxClkFreq);
}

}
