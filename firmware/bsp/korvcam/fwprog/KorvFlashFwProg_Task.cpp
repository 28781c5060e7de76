/*
 * The programmer's board file: bring-up order, the programming task that finds every image of
 * the package, checks it, writes it through the NAND back end and records its status for the
 * host, and the report.
 */
#include "KorvFlashFwProg_Task.h"

#include <string.h>

#include "KorvFlashFwProg_Nand.h"
#include "KorvFwProg_HostIf.h"
#include "KorvFwProg_ImgCheck.h"
#include "KorvFwProg_Package.h"
#include "KorvNAND_Def.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_GPIO.h"
#include "KorvRTSL_MMU.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_PLL.h"

extern "C" {
extern KORV_USER_PARTITION_TABLE_s *_pKorvRTSL_NandUserPartTable;
}

static constexpr uint32_t FWPROG_REF_CLK_HZ = 24000000U;
static constexpr uint32_t FWPROG_FINAL_PAUSE = 0x400000U;

/* The receive ring follows the print buffer in the no-init area (the linker script keeps the order). */
__attribute__((section(".noinit.console.1"), aligned(64)))
static uint8_t FwProgUartRxRing[KORV_FWPROG_UART_RX_RING_SIZE];

extern "C" {

__attribute__((section(".noinit.console.0"), aligned(64)))
char KorvUartPrintBuf[KORV_FWPROG_PRINT_BUF_SIZE];

/* The percent column of the line the back end's image line left above the cursor. */
void KorvFwProg_ShowBlockProgress(uint32_t Percent)
{
    KorvRTSL_UartPrintf("\r\033[A\033[32C\033[0K%3u%%\r\n", (unsigned)Percent);
}

const KORV_UART_CONFIG_s KorvUartConfig =
    KorvRTSL_UartConsoleConfig((int)KORV_FWPROG_UART_RX_RING_SIZE, FwProgUartRxRing);

}

/* One image of the package: its region in the package, 0/0 when absent. */
struct FWPROG_IMG_INFO_s {
    uintptr_t Start;
    uint32_t Length;
};

static inline FWPROG_IMG_INFO_s FwProgRegion(uint32_t Begin, uint32_t End)
{
    return FWPROG_IMG_INFO_s{Begin, End - Begin};
}

/* Bounds words -> the image of each system and user partition. */
static inline void FlashFwProg_GetImgInfo(FWPROG_IMG_INFO_s (&Sys)[KORV_NUM_SYS_PARTITION],
                                          FWPROG_IMG_INFO_s (&User)[KORV_NUM_USER_PARTITION])
{
    memset(Sys, 0, sizeof(Sys));
    memset(User, 0, sizeof(User));
    Sys[KORV_SYS_PARTITION_BOOTSTRAP] = FwProgRegion(begin_bst_image, end_bst_image);
    Sys[KORV_SYS_PARTITION_BOOTLOADER] = FwProgRegion(begin_bld_image, end_bld_image);
    Sys[KORV_SYS_PARTITION_FW_UPDATER] = FwProgRegion(begin_pba_image, end_pba_image);
    Sys[KORV_SYS_PARTITION_ARM_TRUST_FW] = FwProgRegion(begin_atf_image, end_atf_image);
    Sys[KORV_SYS_PARTITION_HYPERVISOR] = FwProgRegion(begin_hyp_image, end_hyp_image);
    User[KORV_USER_PARTITION_SYS_SOFTWARE] = FwProgRegion(begin_sys_image, end_sys_image);
    User[KORV_USER_PARTITION_DSP_uCODE] = FwProgRegion(begin_dsp_image, end_dsp_image);
    User[KORV_USER_PARTITION_SYS_DATA] = FwProgRegion(begin_rom_image, end_rom_image);
    User[KORV_USER_PARTITION_LINUX_KERNEL] = FwProgRegion(begin_lnx_image, end_lnx_image);
    User[KORV_USER_PARTITION_LINUX_ROOT_FS] = FwProgRegion(begin_rfs_image, end_rfs_image);
}

static inline void FlashFwProg_ShowProgramResult(const char *pName, int Code)
{
    if (Code >= 0)
        KorvRTSL_UartPrintf("\r%s program ok\r\n\r\n", pName);
    else
        KorvRTSL_UartPrintf("\r%s\033[0;41m program failed\r\n\r\n", pName);
}

static inline void FlashFwProg_ShowSummaryReport(const char *pName, uint32_t Status)
{
    if ((Status >> KORV_FWPROG_STATUS_CODE_SHIFT) == 0U)
        KorvRTSL_UartPrintf("\r%-26s: SUCCESS\r\n", pName);
    else
        KorvRTSL_UartPrintf("\r%-26s: FAILURE\r\n", pName);
}

typedef int (*FWPROG_PROGRAM_f)(uint32_t PartID, const KORV_IMG_HEADER *pImage, uint32_t RegionLen);
typedef const char *(*FWPROG_NAME_f)(uint32_t PartID);

/* Found message, header, check, programming, status word and the per-image line. */
static void FwProgOneImage(uint32_t PartID, const FWPROG_IMG_INFO_s &Img, uint32_t StatusIdx,
                           FWPROG_PROGRAM_f Program, FWPROG_NAME_f Name)
{
    KORV_FWPROG_RESULT_s *pResult = &__memfwprog_result;
    const KORV_IMG_HEADER *pHeader = (const KORV_IMG_HEADER *)Img.Start;

    KorvRTSL_UartPrintf("\r%s found in firmware!\r\n", Name(PartID));
    FlashFwProg_ShowImgHeader(pHeader);
    /* The body must lie inside the image's region: the CRC and the write read ImgLen bytes. */
    int Code = FlashFwProg_ValidateImgInRegion(pHeader, Img.Length);
    if (Code == KORV_IMG_ERR_REGION)
        KorvRTSL_UartPrintf("\r%s length is bigger than its region in the firmware\r\n", Name(PartID));
    if (Code >= 0)
        Code = Program(PartID, pHeader, Img.Length);

    uint32_t Magnitude = Code < 0 ? (uint32_t)(-Code) : 0U;
    pResult->Flag[StatusIdx] = (Magnitude << KORV_FWPROG_STATUS_CODE_SHIFT) |
                               (Img.Length & KORV_FWPROG_STATUS_LEN_MASK);
    if (Code == KORV_FWPROG_ERR_BAD_BLK)
        pResult->BadBlockInfo |= 1U << PartID;
    FlashFwProg_ShowProgramResult(Name(PartID), Code);
}

extern "C" {

int KorvFlashFwProg_DeviceInit(void)
{
    static const KORV_NAND_CONFIG_s NandConfig = {
        &KorvNAND_DevInfo, KorvNAND_SysPartConfig, KorvNAND_UserPartConfig,
    };

    if (KorvRTSL_NandInit() != 0)
        return -1;
    KorvRTSL_NandSetWritePtbFlag(1);
    if (KorvRTSL_NandConfig(&NandConfig) != 0) {
        KorvRTSL_UartPrintf("\r\nWARNING: Incorrect NAND device info!!\r\n");
        return -1;
    }

    /*
     * The programmer is started by the boot ROM, never by the bootstrap: tables found in DRAM
     * are left over from an earlier run. Make the user table invalid so that it and the
     * bad-block table, which has no checksum, are read from flash.
     */
    memset(_pKorvRTSL_NandUserPartTable, 0xFF, sizeof(*_pKorvRTSL_NandUserPartTable));

    if (KorvRTSL_NandInitPtbBbt() != 0)
        KorvRTSL_UartPrintf("\r\nWARNING: Incorrect NAND partition info!!\r\n");
    return 0;
}

void FlashFwProg_TaskEntry(void)
{
    KorvRTSL_UartPrintf("\r\n"
                        "----------------------------------------------------------------\r\n"
                        " NAND/eMMC/SPI-NOR Flash Programming Utility\r\n"
                        " Writes the firmware package it carries into the device's flash\r\n"
                        "----------------------------------------------------------------\r\n");

    if (KorvFlashFwProg_DeviceInit() != 0) {
        KorvRTSL_UartPrintf("\r\nERROR: Cannot access flash device!!\r\n");
        for (;;) {
        }
    }

    KORV_FWPROG_RESULT_s *pResult = &__memfwprog_result;
    memset(pResult, 0, sizeof(*pResult));
    pResult->Magic = KORV_FWPROG_RESULT_MAGIC;

    FWPROG_IMG_INFO_s SysImg[KORV_NUM_SYS_PARTITION];
    FWPROG_IMG_INFO_s UserImg[KORV_NUM_USER_PARTITION];
    FlashFwProg_GetImgInfo(SysImg, UserImg);

    for (uint32_t Id = 0; Id < KORV_NUM_SYS_PARTITION; Id++) {
        if (SysImg[Id].Length != 0U)
            FwProgOneImage(Id, SysImg[Id], Id, KorvFwProg_ProgramSysPartition,
                           KorvFlashFwProg_GetSysPartitionName);
    }
    for (uint32_t Id = 1; Id < KORV_NUM_USER_PARTITION; Id++) {
        if (UserImg[Id].Length != 0U)
            FwProgOneImage(Id, UserImg[Id], KORV_FWPROG_USER_STATUS_BASE + Id,
                           KorvFwProg_ProgramUserPartition, KorvFlashFwProg_GetUserPartitionName);
    }

    KorvRTSL_UartPrintf("\r------ Report ------\r\n");
    for (uint32_t Id = 0; Id < KORV_NUM_SYS_PARTITION; Id++) {
        if (SysImg[Id].Length != 0U)
            FlashFwProg_ShowSummaryReport(KorvFlashFwProg_GetSysPartitionName(Id), pResult->Flag[Id]);
    }
    for (uint32_t Id = 1; Id < KORV_NUM_USER_PARTITION; Id++) {
        if (UserImg[Id].Length != 0U)
            FlashFwProg_ShowSummaryReport(KorvFlashFwProg_GetUserPartitionName(Id),
                                          pResult->Flag[KORV_FWPROG_USER_STATUS_BASE + Id]);
    }

    bool Failed = false;
    for (uint32_t i = 0; i < KORV_FWPROG_NUM_STATUS; i++)
        Failed |= (pResult->Flag[i] >> KORV_FWPROG_STATUS_CODE_SHIFT) != 0U;
    KorvRTSL_UartPrintf(Failed ? "\r- Program Terminated: FAIL -\r\n"
                               : "\r- Program Terminated: SUCCESS -\r\n");

    for (volatile uint32_t i = 0; i < FWPROG_FINAL_PAUSE; i++) {
    }
    KorvRTSL_UartPrintf("\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r");
    __asm__ volatile("wfe");
}

int main(void)
{
    KorvRTSL_MmuSetupPrimaryProcessorFwprog(0);
    KorvRTSL_PllInit(FWPROG_REF_CLK_HZ, nullptr);
    KorvRTSL_GpioInit(&GpioPinGrpConfig);
    KorvRTSL_UartConsoleInit(KORV_FWPROG_CONSOLE_CHANNEL, &KorvUartConfig, (int)KORV_FWPROG_PRINT_BUF_SIZE,
                             KorvUartPrintBuf);
    KorvRTSL_UartPrintf("\033[4l");
    KorvRTSL_UartPrintf("\r\n");
    FlashFwProg_TaskEntry();
    KorvFlashFwProg_ReturnToUsb();
    return 0;
}

}
