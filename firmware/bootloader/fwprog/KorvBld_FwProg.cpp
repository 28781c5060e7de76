/*
 * The bootloader's programming back end. The image is checked here (header shown, magic,
 * version, date and CRC); placement, programming, the bad-block rules and the table writes are
 * those of the programmer's NAND back end, so a partition programmed from the shell is laid out,
 * marked and recorded exactly as the programmer would do it.
 */
#include "KorvBld_FwProg.h"

#include <stdio.h>

#include "KorvFlashFwProg_Nand.h"
#include "KorvFwImg_Header.h"
#include "KorvFwProg_ImgCheck.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_NAND.h"
#include "KorvUtility.h"
#include "KorvRTSL_UART.h"

/* The bootloader carries no package: no device tree to place behind a kernel. */
extern "C" {
extern const uint32_t begin_dtb_image, end_dtb_image;
const uint32_t begin_dtb_image = 0;
const uint32_t end_dtb_image = 0;
}

namespace {

constexpr uint64_t BLD_DRAM_END = 0x40000000U;
constexpr size_t BLD_PROGRESS_TEXT_SIZE = 64U;

/* Bytes from the image to the end of DRAM: the most the image may occupy. */
uint32_t RegionLen(const uint8_t *pImage)
{
    const uint64_t a = (uint64_t)(uintptr_t)pImage;
    return a < BLD_DRAM_END ? (uint32_t)(BLD_DRAM_END - a) : 0U;
}

int CheckImage(const uint8_t *pImage)
{
    const KORV_IMG_HEADER *pHeader = (const KORV_IMG_HEADER *)pImage;
    if (RegionLen(pImage) < KORV_IMG_HEADER_SIZE) {
        KorvRTSL_UartPrintf("\rInvalid FW image\r\n");
        return -1;
    }
    FlashFwProg_ShowImgHeader(pHeader);
    int r = KorvImgFitsRegion(pHeader, RegionLen(pImage)) ? FlashFwProg_ValidateImg(pHeader) : -2;
    if (r != 0) {
        KorvRTSL_UartPrintf("\rInvalid FW image\r\n");
    }
    return r;
}

}  // namespace

extern "C" {

/* The shell's progress after each completed block: the text first, then the console. */
void KorvFwProg_ShowBlockProgress(uint32_t Percent)
{
    char Text[BLD_PROGRESS_TEXT_SIZE];
    (void)snprintf(Text, sizeof(Text), "\rprogress: %d", (int)Percent);
    KorvRTSL_UartPrintf("%s", Text);
}

int BLD_InitPtbBbtForProgram(void)
{
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;

    (void)KorvRTSL_NandReadSysPartitionTable(pSys);
    KorvRTSL_UartPrintf("Crc32 start.\r\n");
    if (KorvUtility_Crc32(pSys, KORV_SYS_PTB_CRC_SIZE) == pSys->CRC32 && pSys->BlkByteSize != 0U) {
        return 0;
    }
    /*
     * The tables are made the way the start-up makes them: the bad-block marks from a signed
     * copy when one survives (runtime marks kept), the library's layout, and written to flash.
     */
    KorvRTSL_UartPrintf("Created BBT start.\r\n");
    KorvRTSL_UartPrintf("Created PBT start.\r\n");
    KorvRTSL_UartPrintf("write PBT start.\r\n");
    const uint32_t Flag = WritePtbFlag;
    KorvRTSL_NandSetWritePtbFlag(1);
    const int r = KorvRTSL_NandRebuildPtbBbt();
    KorvRTSL_NandSetWritePtbFlag(Flag);
    if (r != 0) {
        KorvRTSL_UartPrintf("Created BBT failed.\r\n");
    }
    return r;
}

int BLD_CreatePTB(void)
{
    return KorvRTSL_NandCreatePTB();
}

int BLD_NandProgram(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk, uint32_t NumBlks)
{
    return KorvFlashFwProg_NandProgram(pRaw, RawSize, StartBlk, NumBlks);
}

int BLD_ProgramSysPartition(uint32_t PartID, uint8_t *pImage)
{
    if (PartID >= KORV_NUM_SYS_PARTITION) {
        return -1;
    }
    const int r = CheckImage(pImage);
    if (r != 0) {
        return r;
    }
    return KorvFwProg_ProgramSysPartition(PartID, (const KORV_IMG_HEADER *)pImage, RegionLen(pImage));
}

int BLD_ProgramUserPartition(uint32_t PartID, uint8_t *pImage)
{
    if (PartID < 1U || PartID >= KORV_NUM_USER_PARTITION) {
        return -1;
    }
    const int r = CheckImage(pImage);
    if (r != 0) {
        return r;
    }
    return KorvFwProg_ProgramUserPartition(PartID, (const KORV_IMG_HEADER *)pImage, RegionLen(pImage));
}

}  // extern "C"
