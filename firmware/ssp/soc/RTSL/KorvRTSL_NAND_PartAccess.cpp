/*
 * Partition access of the bootloader: entry look-up, whole and partial partition reads, the
 * partition write and the firmware-update request word.
 *
 * Reads walk the good blocks of the partition's span and never leave it; the partial last page
 * of a range goes through a one-page bounce buffer, so exactly the requested bytes reach the
 * caller's buffer. Writes erase, program and read back every block; a block that fails is
 * marked runtime bad and the same data go to the next good block of the span.
 *
 * Block 0 holds the bootstrap and the system table: the bootstrap is written together with the
 * table (one erase, both programmed and read back), retried a few times, and block 0 is never
 * marked bad.
 */
#include "KorvRTSL_NAND_PartAccess.h"

#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_BBM.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvRTSL_FIO.h"
#include "KorvSysInit.h"
#include "KorvUtility.h"

#include <string.h>

namespace {

/* Bounce buffer of partial pages and read-back buffer of the write verify. */
alignas(KORV_FIO_DMA_ALIGN) uint8_t PartPageBuf[KORV_NAND_PART_MAX_PAGE_SIZE];

struct PartSpan {
    uint32_t Start;
    uint32_t End;   /* first block after the span, never beyond the device */
};

inline uint32_t PageSize()
{
    return _KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize;
}

inline uint32_t PagesPerBlk()
{
    return _KorvRTSL_NandCtrl.pNandDevInfo->BlockPageSize;
}

inline uint32_t SpareSize()
{
    return _KorvRTSL_NandCtrl.pNandDevInfo->SpareByteSize;
}

/* A configured device whose pages fit the bounce buffer. */
bool PartDeviceReady()
{
    return _KorvRTSL_NandCtrl.pNandDevInfo != nullptr && PageSize() != 0u && PagesPerBlk() != 0u &&
           PageSize() <= KORV_NAND_PART_MAX_PAGE_SIZE;
}

PartSpan PartGetSpan(const KORV_PARTITION_ENTRY_s *pEntry)
{
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    const uint64_t End = (uint64_t)pEntry->StartBlkAddr + pEntry->BlkCount;

    return {pEntry->StartBlkAddr, End < Total ? (uint32_t)End : Total};
}

bool PartIsGood(uint32_t Blk)
{
    return KorvRTSL_NandGetBlkMark((int32_t)Blk) == KORV_NAND_BLK_GOOD;
}

/* First good block at or after Blk inside the span; Span.End when there is none. */
uint32_t PartNextGoodBlk(uint32_t Blk, const PartSpan &Span)
{
    while (Blk < Span.End && !PartIsGood(Blk)) {
        Blk++;
    }
    return Blk;
}

/* Blocks that hold a table: block 0 (bootstrap and system table), the user table's block and
 * the two bad-block table copies. A partition write never erases one of them. */
bool PartIsTableBlk(uint32_t Blk)
{
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;

    return Blk == 0u || Blk == _pKorvRTSL_NandSysPartTable->BlkAddrUserPTB ||
           (int32_t)Blk == pUser->NAND_BlkAddrPrimaryBBT || (int32_t)Blk == pUser->NAND_BlkAddrMirrorBBT;
}

/* Programs NumPage pages from page PageAddr with pData (blank spare bytes) and reads them back
 * into the page buffer to compare. 0, or the first failure. */
int PartProgramVerify(uint32_t PageAddr, uint32_t NumPage, uint8_t *pData)
{
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;
    int Result;

    memset(pSpare, 0xFF, NumPage * SpareSize());
    Result = KorvRTSL_NandProgram(PageAddr, NumPage, pData, pSpare);
    if (Result != 0) {
        return Result;
    }
    for (uint32_t i = 0; i < NumPage; i++) {
        Result = KorvRTSL_NandRead(PageAddr + i, 1u, PartPageBuf, nullptr);
        if (Result != 0) {
            return Result;
        }
        if (memcmp(PartPageBuf, pData + i * PageSize(), PageSize()) != 0) {
            return -1;
        }
    }
    return 0;
}

void PartSetWritten(KORV_PARTITION_ENTRY_s *pEntry, uint32_t DataSize, const uint8_t *pData)
{
    pEntry->ActualByteSize = DataSize;
    pEntry->ProgramStatus = 0u;
    pEntry->Attribute &= ~(KORV_PARTITION_ATTR_ERASED | KORV_PARTITION_ATTR_INVALID);
    pEntry->ImageCRC32 = KorvUtility_Crc32(pData, DataSize);
}

/* Block 0: the bootstrap pages from the data (padded with 0xFF), the system table pages with
 * the updated entry behind them, under one erase. The RAM table changes only on success. */
int PartWriteBootstrap(uint32_t DataSize, const uint8_t *pData)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    const uint32_t BstBytes = pCtrl->BstPageCount * PageSize();
    const uint32_t NumPage = (uint32_t)pCtrl->BstPageCount + pCtrl->SysPtblPageCount;
    KORV_SYS_PARTITION_TABLE_s Table;
    int Result = -1;

    if (DataSize > BstBytes || NumPage > PagesPerBlk() || NumPage * PageSize() > KORV_FIO_WORK_BUF_MAIN_SIZE ||
        BstBytes + sizeof(Table) > NumPage * PageSize()) {
        return -1;
    }

    memcpy(&Table, _pKorvRTSL_NandSysPartTable, sizeof(Table));
    PartSetWritten(&Table.Entry[KORV_SYS_PARTITION_BOOTSTRAP], DataSize, pData);

    /* Through the partition layer, which keeps these pages for its later table rewrites. */
    for (uint32_t Attempt = 0; Attempt < KORV_NAND_BST_WRITE_ATTEMPTS; Attempt++) {
        Result = KorvRTSL_NandWriteBootstrap(pData, DataSize, &Table);
        if (Result == 0) {
            return 0;
        }
    }
    return Result;
}

/* One block of another partition: erase, program all pages, read back. */
int PartWriteBlock(uint32_t Blk, uint8_t *pData)
{
    if (KorvRTSL_NandEraseBlock(Blk) != 0) {
        return -1;
    }
    return PartProgramVerify(Blk * PagesPerBlk(), PagesPerBlk(), pData);
}

}  // namespace

extern "C" {

KORV_PARTITION_ENTRY_s *KorvRTSL_NandGetPartEntry(uint32_t PartFlag, uint32_t PartID)
{
    if (PartFlag == 0u) {
        return PartID < KORV_NUM_SYS_PARTITION ? &_pKorvRTSL_NandSysPartTable->Entry[PartID] : nullptr;
    }
    return PartID < KORV_NUM_USER_PARTITION ? &_pKorvRTSL_NandUserPartTable->Entry[PartID] : nullptr;
}

int KorvRTSL_NandReadPartitionPartial(uint32_t PartFlag, uint32_t PartID, uint32_t StartPos,
                                      uint32_t Size, uint8_t *pDataBuf)
{
    const KORV_PARTITION_ENTRY_s *pEntry;

    if (Size == 0u) {
        return 0;
    }
    pEntry = KorvRTSL_NandGetPartEntry(PartFlag, PartID);
    if (pEntry == nullptr || pDataBuf == nullptr || !PartDeviceReady()) {
        return -1;
    }

    const PartSpan Span = PartGetSpan(pEntry);
    const uint32_t PageBytes = PageSize();
    const uint32_t Ppb = PagesPerBlk();
    const uint32_t Page = StartPos / PageBytes;
    uint32_t First = StartPos % PageBytes;
    uint32_t PageInBlk = Page % Ppb;
    uint32_t Blk = Span.Start;
    uint32_t Copied = 0;

    /* The good block that holds the first page. */
    for (uint32_t Skip = Page / Ppb; Skip != 0u; Skip--) {
        Blk = PartNextGoodBlk(Blk, Span);
        if (Blk >= Span.End) {
            return -1;
        }
        Blk++;
    }

    while (Copied < Size) {
        const uint32_t Left = Size - Copied;
        int Result;

        Blk = PartNextGoodBlk(Blk, Span);
        if (Blk >= Span.End) {
            return -1;
        }
        const uint32_t PhysPage = Blk * Ppb + PageInBlk;

        if (First != 0u || Left < PageBytes) {
            const uint32_t n = (Left < PageBytes - First) ? Left : PageBytes - First;

            Result = KorvRTSL_NandRead(PhysPage, 1u, PartPageBuf, nullptr);
            if (Result != 0) {
                return Result;
            }
            memcpy(pDataBuf + Copied, PartPageBuf + First, n);
            Copied += n;
            First = 0u;
            PageInBlk++;
        } else {
            uint32_t n = Ppb - PageInBlk;

            if (n > Left / PageBytes) {
                n = Left / PageBytes;
            }
            Result = KorvRTSL_NandRead(PhysPage, n, pDataBuf + Copied, nullptr);
            if (Result != 0) {
                return Result;
            }
            Copied += n * PageBytes;
            PageInBlk += n;
        }

        if (PageInBlk == Ppb) {
            PageInBlk = 0u;
            Blk++;
        }
    }
    return 0;
}

int KorvRTSL_NandReadPartition(uint32_t PartFlag, uint32_t PartID, uint8_t *pDataBuf)
{
    const KORV_PARTITION_ENTRY_s *pEntry = KorvRTSL_NandGetPartEntry(PartFlag, PartID);

    if (pEntry == nullptr || pDataBuf == nullptr || !PartDeviceReady()) {
        return -1;
    }
    if (pEntry->ActualByteSize == 0u) {
        return 0;
    }
    /* A stored size the span cannot hold comes from a damaged entry: nothing is read. */
    if ((uint64_t)pEntry->ActualByteSize > (uint64_t)pEntry->BlkCount * _KorvRTSL_NandCtrl.BlkByteSize) {
        return -1;
    }
    return KorvRTSL_NandReadPartitionPartial(PartFlag, PartID, 0u, pEntry->ActualByteSize, pDataBuf);
}

int KorvRTSL_NandWritePartition(uint32_t PartFlag, uint32_t PartID, uint32_t DataSize, uint8_t *pDataBuf)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_PARTITION_ENTRY_s *pEntry = KorvRTSL_NandGetPartEntry(PartFlag, PartID);
    bool MarkChanged = false;
    int Result = 0;

    if (pEntry == nullptr || DataSize == 0u || pDataBuf == nullptr || !PartDeviceReady() ||
        pCtrl->BlkByteSize != PageSize() * PagesPerBlk() || pCtrl->BlkByteSize > KORV_FIO_WORK_BUF_MAIN_SIZE) {
        return -1;
    }
    /* VENDOR_DATA shares its block with the user table: not written as a partition. */
    if (PartFlag != 0u && PartID == KORV_USER_PARTITION_VENDOR_DATA) {
        return -1;
    }
    const uint32_t BlkBytes = pCtrl->BlkByteSize;
    if ((DataSize + (uint64_t)BlkBytes - 1u) / BlkBytes > pEntry->BlkCount) {
        return -1;
    }
    if (PartFlag == 0u && PartID == KORV_SYS_PARTITION_BOOTSTRAP) {
        return PartWriteBootstrap(DataSize, pDataBuf);
    }

    const PartSpan Span = PartGetSpan(pEntry);
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    uint32_t Written = 0;
    uint32_t Blk = Span.Start;

    while (Written < DataSize) {
        while (Blk < Span.End && (!PartIsGood(Blk) || PartIsTableBlk(Blk))) {
            Blk++;
        }
        if (Blk >= Span.End) {
            Result = -1;
            break;
        }

        const uint32_t n = (DataSize - Written < BlkBytes) ? DataSize - Written : BlkBytes;
        /* Every block goes through the work buffer: the read-back must not see a source that
         * the DMA bounce reused, and the last block is padded there. */
        memset(pMain, 0xFF, BlkBytes);
        memcpy(pMain, pDataBuf + Written, n);

        if (PartWriteBlock(Blk, pMain) == 0) {
            Written += n;
        } else {
            (void)KorvRTSL_NandSetBlkMark((int32_t)Blk, KORV_NAND_BLK_RUNTIME_BAD);
            MarkChanged = true;
        }
        Blk++;
    }

    /* A block that failed stays bad even when the write as a whole did not succeed; a mark
     * that does not reach flash fails the write (the bootstrap would load the block again).
     * Copies that moved are recorded by a user-table write. */
    bool UserTableDue = false;
    if (MarkChanged) {
        pCtrl->BbtVersion = (uint8_t)(pCtrl->BbtVersion + 1u);
        const int ResultBbt = KorvRTSL_NandWriteBBT();
        if (ResultBbt < 0) {
            return ResultBbt;
        }
        UserTableDue = ResultBbt == KORV_NAND_BBT_MOVED;
    }
    if (Result != 0) {
        if (UserTableDue) {
            (void)KorvRTSL_NandWriteUserPartitionTable(nullptr);
        }
        return Result;
    }

    PartSetWritten(pEntry, DataSize, pDataBuf);
    if (PartFlag != 0u) {
        return KorvRTSL_NandWriteUserPartitionTable(nullptr);
    }
    Result = KorvRTSL_NandWriteSysPartitionTable(nullptr);
    if (Result == 0 && UserTableDue) {
        Result = KorvRTSL_NandWriteUserPartitionTable(nullptr);
    }
    return Result;
}

int KorvRTSL_NandIsBldMagicCodeSet(void)
{
    const volatile uint32_t *pBstId = (const volatile uint32_t *)(KORV_RSVD_WIN_VIRT + KORV_RSVD_BST_ID_OFF);

    return _pKorvRTSL_NandUserPartTable->BldMagicCode == *pBstId ? 1 : 0;
}

}
