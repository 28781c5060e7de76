/*
 * NAND programming back end of the flash programmer.
 *
 * Every page is programmed and read back one at a time and compared with what was meant to be
 * written; a block that fails erase, program, read-back or compare is marked runtime bad and its
 * data goes to the next good block of the range. The blocks of a range after the image are
 * erased and, for the image's last block, padded with zero pages.
 */
#include "KorvFlashFwProg_Nand.h"

#include <string.h>

#include "KorvFwLoader_RegionInfo.h"
#include "KorvFwProg_Package.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_BBM.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvRTSL_UART.h"

extern "C" {
extern KORV_SYS_PARTITION_TABLE_s *_pKorvRTSL_NandSysPartTable;
extern KORV_USER_PARTITION_TABLE_s *_pKorvRTSL_NandUserPartTable;

/* 64-byte aligned so the flash DMA uses them directly. */
alignas(64) uint8_t FlashProgChkBuf[KORV_FWPROG_PAGE_BUF_SIZE];
alignas(64) uint8_t FlashProgZeroBuf[KORV_FWPROG_PAGE_BUF_SIZE];
}

/* The image's final page: its last bytes followed by zero bytes. */
alignas(64) static uint8_t FlashProgTailBuf[KORV_FWPROG_PAGE_BUF_SIZE];
/* The bootstrap: the first 4096 bytes of the body, a shorter body padded with zero bytes. */
static uint8_t FlashProgBstBuf[KORV_NAND_BST_BYTE_SIZE];

static constexpr uint32_t FWPROG_BST_MAX_SIZE = 4096U;
static constexpr uint32_t FWPROG_PERCENT = 100U;

static inline const uint8_t *FwProgBody(const KORV_IMG_HEADER *pImage)
{
    return (const uint8_t *)pImage + KORV_IMG_HEADER_SIZE;
}

static inline uint32_t FwProgPageSize(void)
{
    return _KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize;
}

static inline uint32_t FwProgPagesPerBlock(void)
{
    return _KorvRTSL_NandCtrl.pNandDevInfo->BlockPageSize;
}

/*
 * First block past the blocks partitions may use: the tail of the device that the forward search
 * never returns and that holds the bad-block-table copies, or a table copy below that tail.
 */
static uint32_t FwProgUsableEnd(void)
{
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    uint32_t End = Total > KORV_NAND_BBT_LEADING_ENTRIES ? Total - KORV_NAND_BBT_LEADING_ENTRIES : 0U;
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const int32_t Bbt[2] = {pUser->NAND_BlkAddrPrimaryBBT, pUser->NAND_BlkAddrMirrorBBT};
    for (int32_t Blk : Bbt) {
        if (Blk > (int32_t)_pKorvRTSL_NandSysPartTable->BlkAddrUserPTB && (uint32_t)Blk < End)
            End = (uint32_t)Blk;
    }
    return End;
}

/* A range [Start, Start + Count) that lies inside the usable blocks. */
static bool FwProgRangeValid(uint32_t Start, uint32_t Count)
{
    return (uint64_t)Start + Count <= FwProgUsableEnd();
}

static void FwProgMarkRuntimeBad(uint32_t Blk)
{
    if (KorvRTSL_NandSetBlkMark((int32_t)Blk, KORV_NAND_BLK_RUNTIME_BAD) != 0)
        KorvRTSL_UartPrintf("mark bad block failed. <block %d>...\r\n", (int)Blk);
}

/* The bad-block table copies moved: the user table must record their new places. */
static bool FwProgUserTableDue;

/* Both bad-block-table copies with the current version (moved when a copy block fails). */
static int FwProgWriteBbt(void)
{
    int Result = KorvRTSL_NandWriteBBT();
    if (Result == KORV_NAND_BBT_MOVED) {
        FwProgUserTableDue = true;
        Result = 0;
    }
    if (Result != 0)
        KorvRTSL_UartPrintf("KorvRTSL_NandUpdateBBT FAIL\r\n");
    return Result;
}

/*
 * The system table after a system partition, and the user table too when the bad-block table
 * copies moved: a table that does not reach flash fails the image it describes.
 */
static int FwProgWriteSysTables(void)
{
    int Result = KorvRTSL_NandWriteSysPartitionTable(nullptr);
    if (Result == 0 && FwProgUserTableDue)
        Result = KorvRTSL_NandWriteUserPartitionTable(nullptr);
    if (Result == 0)
        FwProgUserTableDue = false;
    return Result;
}

static int FwProgWriteUserTable(void)
{
    int Result = KorvRTSL_NandWriteUserPartitionTable(nullptr);
    if (Result == 0)
        FwProgUserTableDue = false;
    return Result;
}

/* The line for an image that its partition's good blocks cannot hold. */
static void FwProgShowNoRoom(const char *pName)
{
    KorvRTSL_UartPrintf("\r\n%s: not enough good blocks in the partition for the image\r\n", pName);
}

/* The first failure of a chain of steps, or the last result. */
static inline int FwProgFirstFailure(int Result, int Next)
{
    return Result < 0 ? Result : Next;
}

/* The data of one page: image bytes, the zero-padded final page, or the zero page. */
static const uint8_t *FwProgPageData(const uint8_t *pRaw, uint32_t RawSize, uint32_t Offset,
                                     bool FirmOK, uint32_t PageSize)
{
    if (FirmOK)
        return FlashProgZeroBuf;
    if (RawSize - Offset >= PageSize)
        return pRaw + Offset;
    uint32_t Rest = RawSize - Offset;
    memcpy(FlashProgTailBuf, pRaw + Offset, Rest);
    memset(FlashProgTailBuf + Rest, 0, PageSize - Rest);
    return FlashProgTailBuf;
}

extern "C" {

int KorvFlashFwProg_NandProgram(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk,
                                uint32_t NumBlks)
{
    if (NumBlks == 0U) {
        int Result = FwProgWriteBbt();
        return Result < 0 ? Result : KORV_FWPROG_ERR_BAD_BLK;
    }

    const uint32_t PageSize = FwProgPageSize();
    const uint32_t PagesPerBlk = FwProgPagesPerBlock();
    uint32_t Offset = 0;        /* image bytes on completed blocks */
    bool FirmOK = false;        /* every image byte is on flash */

    for (uint32_t Blk = StartBlk; Blk < StartBlk + NumBlks; Blk++) {
        int Mark = KorvRTSL_NandGetBlkMark((int32_t)Blk);
        if (Mark == KORV_NAND_BLK_FACTORY_BAD) {
            KorvRTSL_UartPrintf("initial bad block.<block %d>\r\n Try next block...\r\n", (int)Blk);
            continue;
        }
        /*
         * A block retired before gets another chance: marked good, erased and used. Every page
         * it takes is read back, so a block that still fails is retired again below and the
         * data goes on to the next block; only what reads back as written stays in it.
         */
        if (Mark == KORV_NAND_BLK_RUNTIME_BAD) {
            KorvRTSL_UartPrintf("runtime bad block <block %d>...\r\n", (int)Blk);
            if (KorvRTSL_NandSetBlkMark((int32_t)Blk, KORV_NAND_BLK_GOOD) != 0)
                KorvRTSL_UartPrintf("mark Good block failed.\r\n");
        }

        if (KorvRTSL_NandEraseBlock(Blk) != 0) {
            KorvRTSL_UartPrintf("erase failed. <block %d> Try next block...\r\n", (int)Blk);
            FwProgMarkRuntimeBad(Blk);
            continue;
        }
        if (FirmOK)
            continue;

        uint32_t BlkOffset = Offset;
        bool BlkFirmOK = FirmOK;
        bool Failed = false;
        for (uint32_t Page = 0; Page < PagesPerBlk; Page++) {
            const uint8_t *pData = FwProgPageData(pRaw, RawSize, BlkOffset, BlkFirmOK, PageSize);
            uint32_t PageAddr = Blk * PagesPerBlk + Page;
            if (KorvRTSL_NandProgram(PageAddr, 1, (uint8_t *)pData, nullptr) != 0) {
                KorvRTSL_UartPrintf("program failed. <block %d, page %d>\r\n", (int)Blk, (int)Page);
                Failed = true;
            } else if (KorvRTSL_NandRead(PageAddr, 1, FlashProgChkBuf, nullptr) != 0) {
                KorvRTSL_UartPrintf("read failed. <block %d, page %d>\r\n", (int)Blk, (int)Page);
                Failed = true;
            } else if (memcmp(FlashProgChkBuf, pData, PageSize) != 0) {
                KorvRTSL_UartPrintf("check failed. <block %d, page %d>\r\n", (int)Blk, (int)Page);
                Failed = true;
            }
            if (Failed)
                break;
            if (!BlkFirmOK) {
                BlkOffset += PageSize;
                BlkFirmOK = BlkOffset >= RawSize;
            }
        }

        if (Failed) {
            /* The next good block receives this block's data again. */
            FwProgMarkRuntimeBad(Blk);
            KorvRTSL_UartPrintf("late developed bad block. <block %d>\r\n", (int)Blk);
            continue;
        }

        Offset = BlkOffset;
        FirmOK = BlkFirmOK;
        uint32_t Percent;
        if (Offset >= RawSize)
            Percent = FWPROG_PERCENT;
        else if (RawSize < FWPROG_PERCENT)
            Percent = 0;
        else
            Percent = Offset / (RawSize / FWPROG_PERCENT);
        KorvFwProg_ShowBlockProgress(Percent);
    }

    /*
     * Marks changed above reach flash here; a mark that does not would be lost, and the
     * bootstrap would load a retired block. Only missing data is a failure otherwise: a block
     * after the image whose erase failed has been retired and costs nothing of the image.
     */
    int BbtResult = FwProgWriteBbt();
    if (BbtResult != 0)
        return BbtResult;
    return FirmOK ? 0 : KORV_FWPROG_ERR_BAD_BLK;
}

int KorvFwProg_ProgramSysPartition(uint32_t PartID, const KORV_IMG_HEADER *pImage, uint32_t RegionLen)
{
    if (PartID >= KORV_NUM_SYS_PARTITION)
        return KORV_FWPROG_ERR_PARAM;
    if (!KorvImgFitsRegion(pImage, RegionLen))
        return KORV_FWPROG_ERR_SIZE;

    KorvRTSL_UartPrintf("\rProgram image to NAND flash ...\r\n");

    KORV_PARTITION_ENTRY_s *pEntry = &_pKorvRTSL_NandSysPartTable->Entry[PartID];
    const KORV_PARTITION_CONFIG_s *pConfig = &_KorvRTSL_NandCtrl.pSysPartConfig[PartID];
    const uint8_t *pBody = FwProgBody(pImage);
    int Result = 0;

    if (pImage->ImgLen > pConfig->ByteCount) {
        KorvRTSL_UartPrintf("\r%s length is bigger than partition size\r\n",
                            KorvFlashFwProg_GetSysPartitionName(PartID));
        return KORV_FWPROG_ERR_SIZE;
    }

    if (PartID == KORV_SYS_PARTITION_BOOTSTRAP) {
        if (pImage->ImgLen > FWPROG_BST_MAX_SIZE) {
            KorvRTSL_UartPrintf("\rBST length is bigger than 4KB\r\n");
            return KORV_FWPROG_ERR_SIZE;
        }
        /*
         * The bootstrap and the system table share block 0: one erase, the bootstrap pages and
         * the table with this entry, every page read back. The boot ROM starts whatever these
         * pages hold and block 0 cannot be replaced, so a bad bootstrap is reported, not shipped.
         */
        pEntry->ActualByteSize = pImage->ImgLen;
        pEntry->Attribute = pConfig->Attribute;
        pEntry->RamLoadAddr = pImage->MemAddr;
        pEntry->ImageCRC32 = pImage->Crc32;
        memcpy(FlashProgBstBuf, pBody, pImage->ImgLen);
        memset(FlashProgBstBuf + pImage->ImgLen, 0, sizeof(FlashProgBstBuf) - pImage->ImgLen);
        Result = KorvRTSL_NandWriteBootstrap(FlashProgBstBuf, sizeof(FlashProgBstBuf), nullptr);
        if (Result == 0 && FwProgUserTableDue)
            Result = FwProgWriteUserTable();
        if (Result != 0) {
            KorvRTSL_UartPrintf("\r\033[A\033[32C\033[0K  0%%\r\n");
            return Result;
        }
        KorvRTSL_UartPrintf("\r\033[A\033[32C\033[0K100%%\r\n");
        return 0;
    } else {
        /* Entries left unusable by a failed table set-up must not send the loop round the device. */
        if (!FwProgRangeValid(pEntry->StartBlkAddr, pEntry->BlkCount))
            return KORV_FWPROG_ERR_PARAM;
        Result = KorvFlashFwProg_NandProgram(pBody, pImage->ImgLen, pEntry->StartBlkAddr,
                                             pEntry->BlkCount);
        if (Result == KORV_FWPROG_ERR_BAD_BLK)
            FwProgShowNoRoom(KorvFlashFwProg_GetSysPartitionName(PartID));
        if (Result < 0)
            return Result;
    }

    pEntry->ActualByteSize = pImage->ImgLen;
    pEntry->Attribute = pConfig->Attribute;
    pEntry->RamLoadAddr = pImage->MemAddr;
    pEntry->ImageCRC32 = pImage->Crc32;
    return FwProgFirstFailure(Result, FwProgWriteSysTables());
}

}  // extern "C"

/*
 * Blocks a partition spans from Start with NumGood good blocks: the blocks that are not good in
 * between are counted in; the span ends at Limit at the latest.
 */
static uint32_t FwProgSpan(uint32_t Start, uint32_t NumGood, uint32_t Limit)
{
    if (Start >= Limit)
        return 0;
    uint32_t Found = 1;         /* the start block is good */
    uint32_t Blk = Start + 1;
    while (Found < NumGood && Blk < Limit) {
        if (KorvRTSL_NandGetBlkMark((int32_t)Blk) == KORV_NAND_BLK_GOOD)
            Found++;
        Blk++;
    }
    if (NumGood <= 1)
        return NumGood;
    return Blk - Start;
}

/* Blocks the configured size of a user partition needs, FTL spare blocks included. */
static uint32_t FwProgUserBlocks(const KORV_PARTITION_CONFIG_s *pConfig)
{
    const uint32_t BlkByteSize = _pKorvRTSL_NandSysPartTable->BlkByteSize;
    if (BlkByteSize == 0U)
        return 0;
    uint32_t NumBlk = (uint32_t)(((uint64_t)pConfig->ByteCount + BlkByteSize - 1U) / BlkByteSize);
    if (NumBlk != 0U && (pConfig->Attribute & KORV_PARTITION_ATTR_FTL) != 0U)
        NumBlk += KorvRTSL_NandFtlGetNumReservedBlk(NumBlk);
    return NumBlk;
}

/* Block after the partition, or 0 for an empty one. */
static uint64_t FwProgEntryEnd(const KORV_PARTITION_ENTRY_s *pEntry)
{
    return (uint64_t)pEntry->StartBlkAddr + pEntry->BlkCount;
}

/* Whether an entry has been laid out: a table that never was holds all ones there. */
static bool FwProgLaidOut(const KORV_PARTITION_ENTRY_s *pEntry)
{
    return FwProgEntryEnd(pEntry) <= _KorvRTSL_NandCtrl.TotalNumBlk;
}

/*
 * Where the blocks free for a user partition behind From end: the start of the next laid-out
 * partition behind PartID, or Limit. A partition never grows into the one behind it.
 */
static uint32_t FwProgFreeEnd(uint32_t PartID, uint64_t From, uint32_t Limit)
{
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    for (uint32_t Id = PartID + 1U; Id < KORV_NUM_USER_PARTITION; Id++) {
        const KORV_PARTITION_ENTRY_s *pEntry = &pUser->Entry[Id];
        if (FwProgLaidOut(pEntry) && pEntry->BlkCount != 0U && pEntry->StartBlkAddr >= From)
            return pEntry->StartBlkAddr < Limit ? pEntry->StartBlkAddr : Limit;
    }
    return Limit;
}

/*
 * Entries behind user partition PartID that were never laid out (a layout that stopped early)
 * are laid out behind the partitions before them, by the same rule, from the configuration.
 * Laid-out partitions keep their place, their span and their bytes. Returns a bit per partition
 * ID laid out here: those blocks belonged to no partition and are erased.
 */
static uint32_t FwProgLayOutMissingPartitions(uint32_t PartID)
{
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const KORV_PARTITION_CONFIG_s *pConfig = _KorvRTSL_NandCtrl.pUserPartConfig;
    const uint32_t Limit = FwProgUsableEnd();
    uint64_t Cursor = FwProgEntryEnd(&pUser->Entry[PartID]);
    uint32_t LaidOut = 0;

    for (uint32_t Id = PartID + 1U; Id < KORV_NUM_USER_PARTITION; Id++) {
        KORV_PARTITION_ENTRY_s *pEntry = &pUser->Entry[Id];
        if (FwProgLaidOut(pEntry)) {
            if (pEntry->BlkCount != 0U && FwProgEntryEnd(pEntry) > Cursor)
                Cursor = FwProgEntryEnd(pEntry);
            continue;
        }
        uint32_t NumBlk = FwProgUserBlocks(&pConfig[Id]);
        const uint32_t End = FwProgFreeEnd(Id, Cursor, Limit);
        int32_t Start = (NumBlk != 0U && Cursor < End) ? KorvRTSL_NandFindGoodBlkForward((int32_t)Cursor) : -1;
        if (NumBlk == 0U) {
            pEntry->StartBlkAddr = 0;       /* an empty partition takes no blocks */
            pEntry->BlkCount = 0;
        } else if (Start < 0 || (uint32_t)Start >= End) {
            pEntry->StartBlkAddr = Limit;
            pEntry->BlkCount = 0;
        } else {
            pEntry->StartBlkAddr = (uint32_t)Start;
            pEntry->BlkCount = FwProgSpan((uint32_t)Start, NumBlk, End);
            Cursor = FwProgEntryEnd(pEntry);
        }
        memset(pEntry->PartitionName, 0, KORV_PARTITION_NAME_SIZE);
        if (pConfig[Id].pPartitionName != nullptr)
            strncpy((char *)pEntry->PartitionName, pConfig[Id].pPartitionName, KORV_PARTITION_NAME_SIZE - 1U);
        pEntry->Attribute = pConfig[Id].Attribute;
        pEntry->ByteCount = pConfig[Id].ByteCount;
        pEntry->ActualByteSize = 0;
        LaidOut |= 1U << Id;
    }
    return LaidOut;
}

/*
 * Step 2: where the partition goes. A partition already laid out keeps its place and its span,
 * whatever its blocks' marks are now: blocks retired since get another chance in the write, and
 * nothing behind it moves. Only an entry never laid out is placed, behind the one before it and
 * in front of the next one. Returns the first block, or -1 when there is no room; *pKeep and
 * *pEnd say whether the entry keeps its span and where its room ends.
 */
static int32_t FwProgUserPlace(uint32_t PartID, bool *pKeep, uint32_t *pEnd)
{
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const KORV_PARTITION_ENTRY_s *pPrev = (PartID == KORV_USER_PARTITION_SYS_SOFTWARE)
        ? &_pKorvRTSL_NandSysPartTable->Entry[KORV_SYS_PARTITION_HYPERVISOR]
        : &pUser->Entry[PartID - 1U];
    const KORV_PARTITION_ENTRY_s *pEntry = &pUser->Entry[PartID];
    const uint32_t Limit = FwProgUsableEnd();
    const uint64_t From = FwProgEntryEnd(pPrev);
    const uint32_t End = FwProgFreeEnd(PartID, From, Limit);
    const bool Keep = FwProgLaidOut(pEntry) && pEntry->BlkCount != 0U && pEntry->StartBlkAddr >= From &&
                      FwProgEntryEnd(pEntry) <= End;
    *pKeep = Keep;
    *pEnd = End;
    if (Keep)
        return (int32_t)pEntry->StartBlkAddr;
    const int32_t Start = From < End ? KorvRTSL_NandFindGoodBlkForward((int32_t)From) : -1;
    return (Start < 0 || (uint32_t)Start >= End) ? -1 : Start;
}

/*
 * Step 8: partitions laid out here for the first time are erased, and the hibernation image when
 * the software it belongs to changed; each of these writes the user table, and a table that does
 * not reach flash fails this image.
 */
static int FwProgUserEraseAfter(uint32_t PartID, uint32_t LaidOut, int Result)
{
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    for (uint32_t Id = PartID + 1U; Id < KORV_NUM_USER_PARTITION; Id++) {
        if ((LaidOut & (1U << Id)) != 0U && pUser->Entry[Id].BlkCount != 0U)
            Result = FwProgFirstFailure(Result, KorvRTSL_NandErasePartition(1, Id));
    }

    if (PartID == KORV_USER_PARTITION_SYS_SOFTWARE || PartID == KORV_USER_PARTITION_LINUX_KERNEL)
        Result = FwProgFirstFailure(Result, KorvRTSL_NandErasePartition(1, KORV_USER_PARTITION_LINUX_HIBERNATION_IMG));
    if (Result >= 0 && FwProgUserTableDue)
        Result = FwProgWriteUserTable();
    return Result;
}

/* The package's device-tree image when it is a usable flattened device tree, else null. */
static const KORV_IMG_HEADER *FwProgFindDtb(void)
{
    const KORV_IMG_HEADER *pDtb = (const KORV_IMG_HEADER *)(uintptr_t)begin_dtb_image;
    const uint32_t DtbRegion = end_dtb_image - begin_dtb_image;
    if (end_dtb_image > begin_dtb_image && DtbRegion >= KORV_IMG_HEADER_SIZE + 0x18U &&
        KorvImgFitsRegion(pDtb, DtbRegion)) {
        const uint8_t *pFdt = FwProgBody(pDtb);
        uint32_t Magic = __builtin_bswap32(*(const uint32_t *)pFdt);
        uint32_t Version = __builtin_bswap32(*(const uint32_t *)(pFdt + 0x14));
        if (Magic == KORV_FDT_MAGIC && Version >= KORV_FDT_MIN_VERSION)
            return pDtb;
    }
    return nullptr;
}

/*
 * Step 9: the device tree goes into the kernel partition's last block. Result is the kernel's
 * own result, which a failure here does not hide.
 */
static int FwProgUserDtb(uint32_t PartID, const KORV_PARTITION_ENTRY_s *pEntry,
                         const KORV_PARTITION_CONFIG_s *pConfig, const KORV_IMG_HEADER *pImage, int Result)
{
    const uint32_t NumBlk = pEntry->BlkCount;
    const uint32_t PerBlk = NumBlk != 0U ? pConfig->ByteCount / NumBlk : 0U;
    const uint32_t Needed = PerBlk != 0U ? (pImage->ImgLen + PerBlk - 1U) / PerBlk + 1U : 1U;
    if (PerBlk == 0U || NumBlk < Needed) {
        KorvRTSL_UartPrintf("Please reserve 1 block for Linux DTB! %s\r\n\r\n",
                            KorvFlashFwProg_GetUserPartitionName(PartID));
        return Result < 0 ? Result : KORV_FWPROG_ERR_SIZE;
    }

    /* A package without a usable device tree cannot boot Linux: the kernel step fails. */
    const KORV_IMG_HEADER *pDtb = FwProgFindDtb();
    if (pDtb == nullptr) {
        KorvRTSL_UartPrintf("\r\nDTB is not found in firmware!\r\nLinux can't be booted!\r\n\r\n");
        return Result < 0 ? Result : KORV_FWPROG_ERR_PARAM;
    }

    KorvRTSL_UartPrintf("\r\nDTB found in firmware!\r\n");
    KorvRTSL_UartPrintf("\rProgram DTB to the last block .\r\n");
    int DtbResult = KorvFlashFwProg_NandProgram(FwProgBody(pDtb), pDtb->ImgLen,
                                                pEntry->StartBlkAddr + NumBlk - 1U, 1);
    if (DtbResult >= 0 && FwProgUserTableDue)
        DtbResult = FwProgWriteUserTable();
    return Result < 0 ? Result : DtbResult;
}

extern "C" {

int KorvFwProg_ProgramUserPartition(uint32_t PartID, const KORV_IMG_HEADER *pImage, uint32_t RegionLen)
{
    if (PartID < 1U || PartID >= KORV_NUM_USER_PARTITION)
        return KORV_FWPROG_ERR_PARAM;
    if (!KorvImgFitsRegion(pImage, RegionLen))
        return KORV_FWPROG_ERR_SIZE;

    bool Keep = false;
    uint32_t End = 0;
    const int32_t Start = FwProgUserPlace(PartID, &Keep, &End);
    if (Start < 0)
        return KORV_FWPROG_ERR_PARAM;

    KorvRTSL_UartPrintf("\rProgram image to NAND flash ...\r\n");

    const KORV_PARTITION_CONFIG_s *pConfig = &_KorvRTSL_NandCtrl.pUserPartConfig[PartID];
    if (pImage->ImgLen > pConfig->ByteCount) {
        KorvRTSL_UartPrintf("%s length is bigger than partition size\r\n",
                            KorvFlashFwProg_GetUserPartitionName(PartID));
        return KORV_FWPROG_ERR_SIZE;
    }

    /* Placement; these fields stay in the RAM table even when the write below fails. */
    KORV_PARTITION_ENTRY_s *pEntry = &_pKorvRTSL_NandUserPartTable->Entry[PartID];
    pEntry->StartBlkAddr = (uint32_t)Start;
    pEntry->ByteCount = pConfig->ByteCount;
    pEntry->ActualByteSize = pImage->ImgLen;
    if (!Keep)
        pEntry->BlkCount = FwProgSpan((uint32_t)Start, FwProgUserBlocks(pConfig), End);
    const uint32_t LaidOut = FwProgLayOutMissingPartitions(PartID);

    int Result = KorvFlashFwProg_NandProgram(FwProgBody(pImage), pImage->ImgLen, pEntry->StartBlkAddr,
                                             pEntry->BlkCount);
    if (Result == KORV_FWPROG_ERR_BAD_BLK)
        FwProgShowNoRoom(KorvFlashFwProg_GetUserPartitionName(PartID));
    if (Result >= 0) {
        pEntry->ActualByteSize = pImage->ImgLen;
        pEntry->Attribute = pConfig->Attribute;
        pEntry->RamLoadAddr = pImage->MemAddr;
        pEntry->ImageCRC32 = pImage->Crc32;
        if (PartID == KORV_USER_PARTITION_SYS_SOFTWARE)
            KorvFlashFwProg_SetPloadInfo();
        Result = FwProgWriteUserTable();
    }

    Result = FwProgUserEraseAfter(PartID, LaidOut, Result);
    if (PartID != KORV_USER_PARTITION_LINUX_KERNEL)
        return Result;
    return FwProgUserDtb(PartID, pEntry, pConfig, pImage, Result);
}

void KorvFlashFwProg_SetPloadInfo(void)
{
    KORV_PLOAD_PARTITION_s *pLoad = &_pKorvRTSL_NandUserPartTable->PloadInfo;
    const uint32_t RoBase[KORV_NUM_PLOAD_REGION] = {Region0RoBase, Region1RoBase, Region2RoBase,
                                                    Region3RoBase, Region4RoBase, Region5RoBase};
    const uint32_t RoLength[KORV_NUM_PLOAD_REGION] = {Region0RoLength, Region1RoLength,
                                                      Region2RoLength, Region3RoLength,
                                                      Region4RoLength, Region5RoLength};
    const uint32_t RwBase[KORV_NUM_PLOAD_REGION] = {Region0RwBase, Region1RwBase, Region2RwBase,
                                                    Region3RwBase, Region4RwBase, Region5RwBase};
    const uint32_t RwLength[KORV_NUM_PLOAD_REGION] = {Region0RwLength, Region1RwLength,
                                                      Region2RwLength, Region3RwLength,
                                                      Region4RwLength, Region5RwLength};
    for (uint32_t i = 0; i < KORV_NUM_PLOAD_REGION; i++) {
        pLoad->RegionRoStart[i] = RoBase[i];
        pLoad->RegionRwStart[i] = RwBase[i];
        pLoad->RegionRoSize[i] = RoLength[i];
        pLoad->RegionRwSize[i] = RwLength[i];
    }
    pLoad->LinkerStubStart = LinkerStubBase;
    pLoad->LinkerStubSize = LinkerStubLength;
    pLoad->DspBufStart = DspBufBase;
    pLoad->DspBufSize = DspBufLength;
    pLoad->ExceptionHdlStart = 0;
    pLoad->ExceptionHdlSize = 0;
}

/*
 * The name in the RAM table; an entry that was never laid out (a failed table set-up leaves it
 * all ones) has no terminated name, and the configured one is shown instead.
 */
static const char *FwProgEntryName(const KORV_PARTITION_ENTRY_s *pEntry, const KORV_PARTITION_CONFIG_s *pConfig)
{
    if (memchr(pEntry->PartitionName, '\0', KORV_PARTITION_NAME_SIZE) != nullptr)
        return (const char *)pEntry->PartitionName;
    return pConfig->pPartitionName;
}

const char *KorvFlashFwProg_GetSysPartitionName(uint32_t PartID)
{
    return FwProgEntryName(&_pKorvRTSL_NandSysPartTable->Entry[PartID],
                           &_KorvRTSL_NandCtrl.pSysPartConfig[PartID]);
}

const char *KorvFlashFwProg_GetUserPartitionName(uint32_t PartID)
{
    return FwProgEntryName(&_pKorvRTSL_NandUserPartTable->Entry[PartID],
                           &_KorvRTSL_NandCtrl.pUserPartConfig[PartID]);
}

}  // extern "C"
