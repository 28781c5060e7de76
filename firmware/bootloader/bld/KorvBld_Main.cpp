/*
 * The bootloader's main on core 0: board set-up, DRAM training, banner, partition tables, the
 * autoboot window and the boot.
 */
#include <string.h>

#include "KorvBld.h"
#include "KorvBld_Training.h"
#include "KorvNAND_Def.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_GPIO.h"
#include "KorvRTSL_MMU.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_PLL.h"
#include "KorvRTSL_UART.h"

static constexpr uint32_t BLD_REF_CLK_HZ = 24000000U;
static constexpr uint32_t BLD_PRINT_BUF_SIZE = 512U;
static constexpr uint32_t BLD_UART_RX_RING_SIZE = 1024U;

__attribute__((section(".noinit.console.1"), aligned(64)))
static uint8_t BldUartRxRing[BLD_UART_RX_RING_SIZE];

extern "C" {

__attribute__((section(".noinit.console.0"), aligned(64)))
char KorvUartPrintBuf[BLD_PRINT_BUF_SIZE];

/* The bootloader's RAM map: DRAM, the SRAM page and the reserved window at 0xFF700000. */
KORV_MMU_USER_CTRL_s KorvMmuUserCtrl = {
    nullptr, MMU_BldRamMapInfo, KORV_MMU_BLD_NUM_RAM_REGION, 0,
};

static const KORV_UART_CONFIG_s BldUartConfig =
    KorvRTSL_UartConsoleConfig((int)BLD_UART_RX_RING_SIZE, BldUartRxRing);

int main(void)
{
    static const KORV_NAND_CONFIG_s NandConfig = {
        &KorvNAND_DevInfo, KorvNAND_SysPartConfig, KorvNAND_UserPartConfig,
    };
    static uint8_t PageBuf[2048];

    KorvRTSL_MmuSetupPrimaryProcessor(0);
    KorvRTSL_PllInit(BLD_REF_CLK_HZ, nullptr);
    KorvRTSL_GpioInit(&GpioPinGrpConfig);
    KorvRTSL_UartConsoleInit(0, &BldUartConfig, (int)BLD_PRINT_BUF_SIZE, KorvUartPrintBuf);
    KorvRTSL_RctTimerReset();

    KorvRTSL_NandInit();
    KorvRTSL_NandConfig(&NandConfig);
    (void)KorvRTSL_NandRead(2, 1, PageBuf, nullptr);

    /* May restart the chip or leave for the SRAM training routines. */
    BLD_CheckDramTraining();

    KorvRTSL_UartPrintf("\r\n# 64-bit Boot-Up Success\r\n#\r\n");
    KorvRTSL_UartPrintf("# Core   freq: %d\r\n", (int)KorvRTSL_PllGetCoreClk());
    KorvRTSL_UartPrintf("# Cortex freq: %d\r\n", (int)KorvRTSL_PllGetCortexClk());
    KorvRTSL_UartPrintf("# DRAM   freq: %d\r\n", (int)KorvRTSL_PllGetDramClk());
    KorvRTSL_UartPrintf("# iDSP   freq: %d\r\n", (int)KorvRTSL_PllGetIdspClk());

    if (KorvRTSL_NandInitPtbBbt() == 0) {
        BLD_Shell(0);
        BLD_Boot();
    }
    BLD_Shell(1);
    return 0;
}

}
