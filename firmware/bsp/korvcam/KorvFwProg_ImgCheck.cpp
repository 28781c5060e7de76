/*
 * Firmware image header display and image check, shared by the programmer and the
 * bootloader's fwprog.
 */
#include "KorvFwProg_ImgCheck.h"
#include "KorvRTSL_UART.h"
#include "KorvUtility.h"

// Prints an image header over the UART and decides whether the image may be programmed. Both
// functions only read the image, whose body must lie in memory right behind its header. The Flag
// display is masked with the word below, which is weak so that a program can link its own
// definition instead.
__attribute__((weak)) uint32_t KorvFwProg_ImgFlagShowMask = KORV_IMG_FLAG_PART_ATTR_MASK;

void FlashFwProg_ShowImgHeader(const KORV_IMG_HEADER *pHeader)
{
    KorvRTSL_UartPrintf("\r    Crc32  :    0x%x\r\n", pHeader->Crc32);
    // The upper half is the major number: 0x00010002 prints as 1.2.
    KorvRTSL_UartPrintf("\r    Version:    %d.%d\r\n", static_cast<int>(pHeader->VerNum >> 16),
                        static_cast<int>(pHeader->VerNum & 0xFFFFu));
    // Year in the upper half, then month and day bytes: 0x07E80314 prints as 2024/3/20.
    KorvRTSL_UartPrintf("\r    VerDate:    %d/%d/%d\r\n", static_cast<int>(pHeader->VerDate >> 16),
                        static_cast<int>((pHeader->VerDate >> 8) & 0xFFu),
                        static_cast<int>(pHeader->VerDate & 0xFFu));
    KorvRTSL_UartPrintf("\r    ImgLen :    %d\r\n", static_cast<int>(pHeader->ImgLen));
    KorvRTSL_UartPrintf("\r    MemAddr:    0x%x\r\n", pHeader->MemAddr);
    KorvRTSL_UartPrintf("\r    Flag   :    0x%x\r\n", pHeader->Flag & KorvFwProg_ImgFlagShowMask);
    KorvRTSL_UartPrintf("\r    Magic  :    0x%x\r\n", pHeader->Magic);
}

int FlashFwProg_ValidateImg(const KORV_IMG_HEADER *pImg)
{
    if (pImg->Magic != KORV_IMG_MAGIC) {
        KorvRTSL_UartPrintf("\r\nwrong magic!\r\n");
        return KORV_IMG_ERR_MAGIC;
    }
    if (pImg->VerNum == 0) {
        KorvRTSL_UartPrintf("\r\ninvalid version!\r\n");
        return KORV_IMG_ERR_VERSION;
    }
    if (pImg->VerDate == 0) {
        KorvRTSL_UartPrintf("\r\ninvalid date!\r\n");
        return KORV_IMG_ERR_DATE;
    }

    KorvRTSL_UartPrintf("\r\nVerifying image crc ...\r\n");
    const uint8_t *pBody = reinterpret_cast<const uint8_t *>(pImg) + KORV_IMG_HEADER_SIZE;
    // ImgLen is not bounded here, so the caller must first make sure that the body fits its
    // region, as FwProgOneImage does with KorvImgFitsRegion.
    uint32_t Crc = KorvUtility_Crc32(pBody, pImg->ImgLen);
    if (Crc == pImg->Crc32) {
        // The escapes go up one line and 23 columns right, the length of "Verifying image crc
        // ...", so the verdict lands behind that text.
        KorvRTSL_UartPrintf("\033[A\033[23CPASS\r\n");
        return KORV_IMG_OK;
    }
    KorvRTSL_UartPrintf("\033[A\033[23CFAILED (0x%08x != 0x%08x)\r\n", Crc, pImg->Crc32);
    return KORV_IMG_ERR_CRC;
}

int FlashFwProg_ValidateImgInRegion(const KORV_IMG_HEADER *pImg, uint32_t RegionLen)
{
    if (RegionLen < KORV_IMG_HEADER_SIZE)
        return KORV_IMG_ERR_REGION;
    /* A header without the magic is no image: its length word means nothing. */
    if (pImg->Magic != KORV_IMG_MAGIC)
        return FlashFwProg_ValidateImg(pImg);
    if (!KorvImgFitsRegion(pImg, RegionLen))
        return KORV_IMG_ERR_REGION;
    return FlashFwProg_ValidateImg(pImg);
}
