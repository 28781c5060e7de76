/*
 * The board's chip soft reset (see KorvBSP_SoftReset.h).
 */
#include "KorvBSP_SoftReset.h"

#include "KorvCSL_RCT.h"
#include "KorvCSL_Scratchpad.h"
#include "KorvRTSL_GIC.h"
#include "KorvRTSL_NOR.h"
#include "KorvRTSL_PLL.h"
#include "KorvRTSL_SD.h"
#include "KorvSysInit.h"

extern "C" {

void KorvSysSoftReset(void)
{
    KORV_OPMODE_CLK_PARAM_s OpMode = {KORV_SYS_RESET_CORE_CLK, KorvRTSL_PllGetIdspClk()};
    KorvRTSL_PllSetOpMode(&OpMode);

    const uint32_t Straps = KorvCSL_RctGetRawSysConfig();
    KorvCSL_RctSetSysConfig(Straps);

    /* The device the ROM boots from after the reset; a USB boot needs nothing reset. */
    switch (KorvSysGetBootDevice()) {
    case KORV_SYS_BOOT_FROM_EMMC:
        KorvRTSL_SDPhyDisable(0);
        KorvRTSL_PllSetSd0Clk(KORV_SYS_EMMC_RESET_CLK);
        KorvRTSL_SdClockEnable(0, 1);
        KorvRTSL_GicIntGlobalDisable();
        (void)KorvRTSL_SdSendCMD0(0, KORV_SYS_EMMC_PRE_IDLE_ARG);
        break;
    case KORV_SYS_BOOT_FROM_SPI_NOR:
        KorvSpiNOR_RestoreRebootClkSetting();
        break;
    default:
        break;
    }

    /* AhbCtrl bit 27 cleared before the reset. */
    KorvCSL_ScratchpadClearCtrl(KORV_AHB_SCRATCHPAD_CTRL_BIT27);
    KorvCSL_WdtClearWdtResetStatus();
    KorvCSL_RctAssertUsbReset();
    KorvCSL_RctChipSoftReset();
    __builtin_unreachable();
}

}
