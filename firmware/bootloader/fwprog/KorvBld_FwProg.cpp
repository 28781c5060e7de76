/*
 * The bootloader's programming back end: one system or user partition from an image (header and
 * body) already in RAM, for the shell's fwprog.
 *
 * Close to the programmer's back end, with its own rules: the partition's attribute is the
 * header's whole Flag word; a user partition is placed behind the one before it with the blocks
 * of its configured size (no FTL spare blocks); only factory-bad blocks are skipped, a block
 * marked runtime bad gets another chance (erased and used like a good one); every page is read
 * back and compared. A block that passes is marked good and one that fails is retired; when a
 * mark changed, both bad-block-table copies are written at the end, since the bootstrap and
 * every partition reader go by the marks on flash.
 */
#include "KorvBld_FwProg.h"

#include <stdio.h>
#include <string.h>

#include "KorvFlashFwProg_Nand.h"
#include "KorvFwImg_Header.h"
#include "KorvFwProg_ImgCheck.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_BBM.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvRTSL_UART.h"
#include "KorvUtility.h"

/* The bootloader carries no package: no device tree to place behind a kernel. */
extern "C" {
extern const uint32_t begin_dtb_image, end_dtb_image;
const uint32_t begin_dtb_image = 0;
const uint32_t end_dtb_image = 0;
}

namespace {

constexpr uint64_t BLD_DRAM_END = 0x40000000U;
constexpr size_t BLD_PROGRESS_TEXT_SIZE = 64U;
constexpr uint32_t BLD_PAGE_BUF_SIZE = 2048U;
constexpr uint32_t BLD_BST_MAX_SIZE = 4096U;
constexpr uint32_t BLD_PERCENT = 100U;

constexpr int BLD_ERR_PARAM = -1;
constexpr int BLD_ERR_SIZE = -2;
constexpr int BLD_ERR_BAD_BLK = -6;

/* One page each: the read-back check buffer, the zero page, the image's zero-padded last page. */
alignas(64) uint8_t BldProgChkBuf[BLD_PAGE_BUF_SIZE];
alignas(64) uint8_t BldProgZeroBuf[BLD_PAGE_BUF_SIZE];
alignas(64) uint8_t BldProgTailBuf[BLD_PAGE_BUF_SIZE];
/* The bootstrap: the first 4096 bytes of the body, a shorter body padded with zero bytes. */
uint8_t BldProgBstBuf[BLD_BST_MAX_SIZE];

/* The bad-block-table copies moved while writing: the user table must record their places. */
bool BldUserTableDue;

/* Bytes from the image to the end of DRAM: the most the image may occupy. */
uint32_t RegionLen(const uint8_t *pImage)
{
    const uint64_t a = (uint64_t)(uintptr_t)pImage;
    return a < BLD_DRAM_END ? (uint32_t)(BLD_DRAM_END - a) : 0U;
}

/*
 * Header shown, then magic, version and date; the body must lie in DRAM before its CRC is taken
 * (the header's length is the image's own claim).
 */
int CheckImage(const uint8_t *pImage)
{
    const KORV_IMG_HEADER *pHeader = (const KORV_IMG_HEADER *)pImage;
    if (RegionLen(pImage) < KORV_IMG_HEADER_SIZE) {
        KorvRTSL_UartPrintf("\rInvalid FW image\r\n");
        return BLD_ERR_PARAM;
    }
    FlashFwProg_ShowImgHeader(pHeader);
    int r;
    if (pHeader->Magic == KORV_IMG_MAGIC && pHeader->VerNum != 0U && pHeader->VerDate != 0U &&
        !KorvImgFitsRegion(pHeader, RegionLen(pImage))) {
        r = BLD_ERR_SIZE;
    } else {
        r = FlashFwProg_ValidateImg(pHeader);
    }
    if (r != 0) {
        KorvRTSL_UartPrintf("\rInvalid FW image\r\n");
    }
    return r;
}

inline const uint8_t *Body(const uint8_t *pImage)
{
    return pImage + KORV_IMG_HEADER_SIZE;
}

/*
 * First block past those a partition may use: the device's tail that the forward search never
 * returns, or a bad-block-table copy below it.
 */
uint32_t UsableEnd()
{
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    uint32_t End = Total > KORV_NAND_BBT_LEADING_ENTRIES ? Total - KORV_NAND_BBT_LEADING_ENTRIES : 0U;
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const int32_t Bbt[2] = {pUser->NAND_BlkAddrPrimaryBBT, pUser->NAND_BlkAddrMirrorBBT};
    for (int32_t Blk : Bbt) {
        if (Blk > (int32_t)_pKorvRTSL_NandSysPartTable->BlkAddrUserPTB && (uint32_t)Blk < End) {
            End = (uint32_t)Blk;
        }
    }
    return End;
}

bool SetMark(uint32_t Blk, int Mark)
{
    return KorvRTSL_NandSetBlkMark((int32_t)Blk, Mark) == 0;
}

void Retire(uint32_t Blk)
{
    if (!SetMark(Blk, KORV_NAND_BLK_RUNTIME_BAD)) {
        KorvRTSL_UartPrintf("mark bad block failed. <block %d>...\r\n", (int)Blk);
    }
}

/* The data of one page: image bytes, the zero-padded final page, or the zero page. */
const uint8_t *PageData(const uint8_t *pRaw, uint32_t RawSize, uint32_t Offset, bool FirmOK, uint32_t PageSize)
{
    if (FirmOK) {
        return BldProgZeroBuf;
    }
    if (RawSize - Offset >= PageSize) {
        return pRaw + Offset;
    }
    const uint32_t Rest = RawSize - Offset;
    memcpy(BldProgTailBuf, pRaw + Offset, Rest);
    memset(BldProgTailBuf + Rest, 0, PageSize - Rest);
    return BldProgTailBuf;
}

/* The user table when the bad-block-table copies moved since it was last written. */
int WriteUserTableIfDue()
{
    if (!BldUserTableDue) {
        return 0;
    }
    const int r = KorvRTSL_NandWriteUserPartitionTable(nullptr);
    if (r == 0) {
        BldUserTableDue = false;
    }
    return r;
}

void SetEntry(KORV_PARTITION_ENTRY_s *pEntry, const KORV_IMG_HEADER *pHeader)
{
    pEntry->ActualByteSize = pHeader->ImgLen;
    pEntry->Attribute = pHeader->Flag;
    pEntry->RamLoadAddr = pHeader->MemAddr;
    pEntry->ImageCRC32 = pHeader->Crc32;
}

/*
 * One block of the image, page by page: program, read back and compare. *pOffset and *pFirmOK
 * follow the image through the block; false when a page failed (the block is then bad).
 */
bool ProgramBlock(const uint8_t *pRaw, uint32_t RawSize, uint32_t Blk, uint32_t *pOffset, bool *pFirmOK)
{
    const uint32_t PageSize = _KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize;
    const uint32_t PagesPerBlk = _KorvRTSL_NandCtrl.pNandDevInfo->BlockPageSize;
    for (uint32_t Page = 0; Page < PagesPerBlk; Page++) {
        const uint8_t *pData = PageData(pRaw, RawSize, *pOffset, *pFirmOK, PageSize);
        const uint32_t PageAddr = Blk * PagesPerBlk + Page;
        if (KorvRTSL_NandProgram(PageAddr, 1, (uint8_t *)pData, nullptr) != 0) {
            KorvRTSL_UartPrintf("program failed. <block %d, page %d>\r\n", (int)Blk, (int)Page);
            return false;
        }
        if (KorvRTSL_NandRead(PageAddr, 1, BldProgChkBuf, nullptr) != 0) {
            KorvRTSL_UartPrintf("read failed. <block %d, page %d>\r\n", (int)Blk, (int)Page);
            return false;
        }
        if (memcmp(BldProgChkBuf, pData, PageSize) != 0) {
            KorvRTSL_UartPrintf("check failed. <block %d, page %d>\r\n", (int)Blk, (int)Page);
            return false;
        }
        if (!*pFirmOK) {
            *pOffset += PageSize;
            *pFirmOK = *pOffset >= RawSize;
        }
    }
    return true;
}

/* The progress shown after a block: image bytes on flash, in percent. */
uint32_t ProgressPercent(uint32_t Offset, uint32_t RawSize)
{
    if (Offset >= RawSize) {
        return BLD_PERCENT;
    }
    if (RawSize < BLD_PERCENT) {
        return 0;
    }
    return Offset / (RawSize / BLD_PERCENT);
}

/* A mark that does not reach flash would be lost: the bootstrap loads by the copy on flash. */
int WriteChangedMarks(void)
{
    int r = KorvRTSL_NandWriteBBT();
    if (r == KORV_NAND_BBT_MOVED) {
        BldUserTableDue = true;
        r = 0;
    }
    if (r != 0) {
        KorvRTSL_UartPrintf("KorvRTSL_NandUpdateBBT FAIL");
    }
    return r;
}

/* Where one program run over a range of blocks stands. */
struct BldProgState {
    const uint8_t *pRaw;
    uint32_t RawSize;
    uint32_t EndBlk;
    uint32_t Offset;            /* image bytes on completed blocks */
    bool FirmOK;                /* every image byte is on flash */
    bool MarkChanged;
    bool LastEraseFailed;
};

/*
 * One block of the range: skipped when factory-bad, erased, then given the next part of the image
 * unless all of it is on flash already. A block that fails is retired and the next block of the
 * range receives its data again.
 */
void ProgramRangeBlock(BldProgState *pS, uint32_t Blk)
{
    const int Mark = KorvRTSL_NandGetBlkMark((int32_t)Blk);
    if (Mark == KORV_NAND_BLK_FACTORY_BAD) {
        KorvRTSL_UartPrintf("initial bad block.<block %d>\r\n Try next block...\r\n", (int)Blk);
        return;
    }
    if (KorvRTSL_NandEraseBlock(Blk) != 0) {
        KorvRTSL_UartPrintf("erase failed. <block %d> Try next block...\r\n", (int)Blk);
        if (Mark != KORV_NAND_BLK_RUNTIME_BAD) {
            Retire(Blk);
            pS->MarkChanged = true;
        }
        pS->LastEraseFailed = Blk + 1U == pS->EndBlk;
        return;
    }
    if (pS->FirmOK) {
        return;                 /* the blocks after the image are only erased */
    }

    uint32_t BlkOffset = pS->Offset;
    bool BlkFirmOK = pS->FirmOK;
    if (!ProgramBlock(pS->pRaw, pS->RawSize, Blk, &BlkOffset, &BlkFirmOK)) {
        Retire(Blk);
        pS->MarkChanged = pS->MarkChanged || Mark != KORV_NAND_BLK_RUNTIME_BAD;
        KorvRTSL_UartPrintf("late developed bad block. <block %d>\r\n", (int)Blk);
        return;
    }
    /*
     * A block that held its data, every page read back, is good again: the readers skip
     * every block whose mark is not good, and would skip this part of the image.
     */
    if (Mark != KORV_NAND_BLK_GOOD) {
        (void)SetMark(Blk, KORV_NAND_BLK_GOOD);
        pS->MarkChanged = true;
    }

    pS->Offset = BlkOffset;
    pS->FirmOK = BlkFirmOK;
    KorvFwProg_ShowBlockProgress(ProgressPercent(pS->Offset, pS->RawSize));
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
     * copy when one survives (a retired block stays known), the library's layout, both tables
     * and the bad-block table written.
     */
    KorvRTSL_UartPrintf("Created BBT start.\r\n");
    const uint32_t Flag = WritePtbFlag;
    KorvRTSL_NandSetWritePtbFlag(1);
    const int r = KorvRTSL_NandRebuildPtbBbt();
    KorvRTSL_NandSetWritePtbFlag(Flag);
    if (r != 0) {
        KorvRTSL_UartPrintf("Created BBT failed.\r\n");
        return r;
    }
    KorvRTSL_UartPrintf("Created PBT start.\r\n");
    KorvRTSL_UartPrintf("write PBT start.\r\n");
    return 0;
}

int BLD_CreatePTB(void)
{
    return KorvRTSL_NandCreatePTB();
}

int BLD_NandProgram(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk, uint32_t NumBlks)
{
    if (NumBlks == 0U) {
        return BLD_ERR_BAD_BLK;
    }
    /* Entries the tables do not lay out on this device must not send the loop round it. */
    if ((uint64_t)StartBlk + NumBlks > UsableEnd()) {
        return BLD_ERR_PARAM;
    }

    if (_KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize > BLD_PAGE_BUF_SIZE) {
        return BLD_ERR_PARAM;
    }
    BldProgState S = {pRaw, RawSize, StartBlk + NumBlks, 0, false, false, false};
    for (uint32_t Blk = StartBlk; Blk < S.EndBlk; Blk++) {
        ProgramRangeBlock(&S, Blk);
    }

    if (S.MarkChanged) {
        const int r = WriteChangedMarks();
        if (r != 0) {
            return r;
        }
    }
    return (!S.FirmOK || S.LastEraseFailed) ? BLD_ERR_BAD_BLK : 0;
}

int BLD_ProgramSysPartition(uint32_t PartID, uint8_t *pImage)
{
    if (PartID >= KORV_NUM_SYS_PARTITION) {
        return BLD_ERR_PARAM;
    }
    int r = CheckImage(pImage);
    if (r != 0) {
        return r;
    }
    const KORV_IMG_HEADER *pHeader = (const KORV_IMG_HEADER *)pImage;
    KORV_PARTITION_ENTRY_s *pEntry = &_pKorvRTSL_NandSysPartTable->Entry[PartID];
    const KORV_PARTITION_CONFIG_s *pConfig = &_KorvRTSL_NandCtrl.pSysPartConfig[PartID];

    KorvRTSL_UartPrintf("\rProgram image to NAND flash ...\r\n");
    if (pHeader->ImgLen > pConfig->ByteCount) {
        KorvRTSL_UartPrintf("\r%s length is bigger than partition size\r\n", KorvFlashFwProg_GetSysPartitionName(PartID));
        return BLD_ERR_SIZE;
    }

    if (PartID == KORV_SYS_PARTITION_BOOTSTRAP) {
        if (pHeader->ImgLen > BLD_BST_MAX_SIZE) {
            KorvRTSL_UartPrintf("\rBST length is bigger than 4KB\r\n");
            return BLD_ERR_SIZE;
        }
        /*
         * The bootstrap and the system table share block 0: one erase, the new bootstrap pages
         * and the table recording them, every page read back (the table write keeps these
         * pages as the bootstrap from now on, not the ones block 0 held before).
         */
        SetEntry(pEntry, pHeader);
        memcpy(BldProgBstBuf, Body(pImage), pHeader->ImgLen);
        memset(BldProgBstBuf + pHeader->ImgLen, 0, sizeof(BldProgBstBuf) - pHeader->ImgLen);
        r = KorvRTSL_NandWriteBootstrap(BldProgBstBuf, sizeof(BldProgBstBuf), nullptr);
        if (r == 0) {
            r = WriteUserTableIfDue();
        }
        KorvRTSL_UartPrintf(r == 0 ? "\r\033[A\033[32C\033[0K100%%\r\n" : "\r\033[A\033[32C\033[0K  0%%\r\n");
        return r;
    }

    r = BLD_NandProgram(Body(pImage), pHeader->ImgLen, pEntry->StartBlkAddr, pEntry->BlkCount);
    if (r < 0) {
        return r;
    }
    SetEntry(pEntry, pHeader);
    /* The boot loads by this table: one that does not reach flash fails the image. */
    r = KorvRTSL_NandWriteSysPartitionTable(nullptr);
    if (r == 0) {
        r = WriteUserTableIfDue();
    }
    return r;
}

int BLD_ProgramUserPartition(uint32_t PartID, uint8_t *pImage)
{
    if (PartID < 1U || PartID >= KORV_NUM_USER_PARTITION) {
        return BLD_ERR_PARAM;
    }
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const KORV_PARTITION_ENTRY_s *pPrev = PartID == KORV_USER_PARTITION_SYS_SOFTWARE
                                              ? &_pKorvRTSL_NandSysPartTable->Entry[KORV_SYS_PARTITION_HYPERVISOR]
                                              : &pUser->Entry[PartID - 1U];
    const uint64_t From = (uint64_t)pPrev->StartBlkAddr + pPrev->BlkCount;
    const int32_t Start = From < UsableEnd() ? KorvRTSL_NandFindGoodBlkForward((int32_t)From) : -1;
    if (Start < 0) {
        return BLD_ERR_PARAM;
    }

    int r = CheckImage(pImage);
    if (r != 0) {
        return r;
    }
    const KORV_IMG_HEADER *pHeader = (const KORV_IMG_HEADER *)pImage;
    KORV_PARTITION_ENTRY_s *pEntry = &pUser->Entry[PartID];
    const KORV_PARTITION_CONFIG_s *pConfig = &_KorvRTSL_NandCtrl.pUserPartConfig[PartID];

    KorvRTSL_UartPrintf("\rProgram image to NAND flash ...\r\n");
    if (pHeader->ImgLen > pConfig->ByteCount) {
        KorvRTSL_UartPrintf("%s length is bigger than partition size\r\n", KorvFlashFwProg_GetUserPartitionName(PartID));
        return BLD_ERR_SIZE;
    }

    /* The blocks of the configured size, neither FTL spare blocks nor bad blocks counted in. */
    const uint32_t BlkByteSize = _pKorvRTSL_NandSysPartTable->BlkByteSize;
    pEntry->StartBlkAddr = (uint32_t)Start;
    pEntry->ByteCount = pConfig->ByteCount;
    pEntry->ActualByteSize = pHeader->ImgLen;
    pEntry->BlkCount = BlkByteSize != 0U ? (uint32_t)(((uint64_t)pConfig->ByteCount + BlkByteSize - 1U) / BlkByteSize) : 0U;

    r = BLD_NandProgram(Body(pImage), pHeader->ImgLen, pEntry->StartBlkAddr, pEntry->BlkCount);
    if (r < 0) {
        return r;
    }
    SetEntry(pEntry, pHeader);
    /*
     * One partition and its entry only: the load information, the hibernation image and every
     * other partition keep what they hold. The boot loads by this table: one that does not
     * reach flash fails the image.
     */
    r = KorvRTSL_NandWriteUserPartitionTable(nullptr);
    if (r == 0) {
        BldUserTableDue = false;
    }
    return r;
}

}  // extern "C"
