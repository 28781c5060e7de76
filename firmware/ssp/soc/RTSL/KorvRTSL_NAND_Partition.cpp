/*
 * Partition layout and table operations: the layout rule over the good blocks, reading and
 * writing the system table (block 0, behind the bootstrap pages) and the user table (first
 * good block from block 1, before the vendor data), partition erase, and bringing the RAM
 * tables and the bad-block table into a usable state at start-up.
 */
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_BBM.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvRTSL_FIO.h"
#include "KorvNVM_Partition.h"
#include "KorvUtility.h"
#include "KorvMemMap.h"

#include <string.h>

KORV_MEMMAP_ASSERT(KORV_MEMMAP_FITS(sizeof(KORV_SYS_PARTITION_TABLE_s), KORV_RSVD_SYS_PTB_SIZE),
                   "the system table fits its room in the window");
KORV_MEMMAP_ASSERT(KORV_MEMMAP_FITS(sizeof(KORV_USER_PARTITION_TABLE_s), KORV_RSVD_USER_PTB_SIZE),
                   "the user table fits its room in the window");
KORV_SYS_PARTITION_TABLE_s *_pKorvRTSL_NandSysPartTable =
    (KORV_SYS_PARTITION_TABLE_s *)KORV_RSVD_VIRT(KORV_RSVD_SYS_PTB_OFF);
KORV_USER_PARTITION_TABLE_s *_pKorvRTSL_NandUserPartTable =
    (KORV_USER_PARTITION_TABLE_s *)KORV_RSVD_VIRT(KORV_RSVD_USER_PTB_OFF);
uint32_t WritePtbFlag = 0;

static inline uint32_t DivRoundUp(uint32_t Value, uint32_t Divisor)
{
    return (Value + Divisor - 1u) / Divisor;
}

static inline uint32_t NandPagesPerBlk(void)
{
    return _KorvRTSL_NandCtrl.pNandDevInfo->BlockPageSize;
}

static inline uint32_t NandPageSize(void)
{
    return _KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize;
}

/* Programs NumPage pages from pMain (and pSpare, or NULL) and reads them back behind the written
 * data in the work buffers: 0 only when the main bytes read back as written. */
static int PtbProgramVerified(uint32_t PageAddr, uint32_t NumPage, uint8_t *pMain, uint8_t *pSpare)
{
    const uint32_t Size = NumPage * NandPageSize();
    uint8_t *pCheck = _KorvRTSL_FioCtrl.pWorkBufMain + KORV_FIO_WORK_BUF_MAIN_SIZE / 2u;
    int Result;

    if (Size > KORV_FIO_WORK_BUF_MAIN_SIZE / 2u) {
        return -1;
    }
    Result = KorvRTSL_NandProgram(PageAddr, NumPage, pMain, pSpare);
    if (Result != 0) {
        return Result;
    }
    Result = KorvRTSL_NandRead(PageAddr, NumPage, pCheck, nullptr);
    if (Result != 0) {
        return Result;
    }
    return memcmp(pCheck, pMain, Size) == 0 ? 0 : -1;
}

/* Programs a table of TableSize bytes over NumPage pages through the main work buffer,
 * padded with 0xFF, so the DMA never reads beyond the caller's table; read back. */
static int PtbProgramPages(uint32_t PageAddr, uint32_t NumPage, const void *pTable, uint32_t TableSize)
{
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    const uint32_t Size = NumPage * NandPageSize();

    memset(pMain, 0xFF, Size);
    memcpy(pMain, pTable, TableSize < Size ? TableSize : Size);
    return PtbProgramVerified(PageAddr, NumPage, pMain, nullptr);
}

/* A table read into the work buffer: into the RAM table and, when the caller gave another
 * buffer (not the work buffer itself), into that one too. */
static void PtbCopyRead(void *pRamTable, void *pCallerTable, const uint8_t *pMain, uint32_t Size)
{
    memcpy(pRamTable, pMain, Size);
    if (pCallerTable != nullptr && pCallerTable != pMain && pCallerTable != pRamTable) {
        memcpy(pCallerTable, pMain, Size);
    }
}

/* A table written from a buffer other than the RAM table: the RAM table follows it. */
static void PtbCopyWritten(void *pRamTable, const void *pTable, uint32_t Size)
{
    if (pTable != pRamTable) {
        memcpy(pRamTable, pTable, Size);
    }
}

/* ---- layout ------------------------------------------------------------------------------ */

uint32_t KorvRTSL_NandFtlGetNumReservedBlk(uint32_t NumBlk)
{
    uint32_t Spare = (NumBlk * 24u + 999u) / 1000u;
    return Spare < 12u ? 12u : Spare;
}

static void PtbSetEntryFromConfig(KORV_PARTITION_ENTRY_s *pEntry, const KORV_PARTITION_CONFIG_s *pConfig)
{
    memset(pEntry->PartitionName, 0, KORV_PARTITION_NAME_SIZE);
    if (pConfig->pPartitionName != nullptr) {
        for (uint32_t i = 0; i < KORV_PARTITION_NAME_SIZE - 1u && pConfig->pPartitionName[i] != '\0'; i++) {
            pEntry->PartitionName[i] = (uint8_t)pConfig->pPartitionName[i];
        }
    }
    pEntry->Attribute = pConfig->Attribute;
    pEntry->ByteCount = pConfig->ByteCount;
    pEntry->ActualByteSize = 0;
}

/* First block no partition may use: the reserved tail the forward search keeps free (the
 * bad-block table copies live there), or a table copy that sits below it. */
static uint32_t PtbLayoutLimit(uint32_t UserPtbBlk)
{
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    uint32_t Limit = Total > KORV_NAND_BBT_LEADING_ENTRIES ? Total - KORV_NAND_BBT_LEADING_ENTRIES : 0u;
    const int32_t Copies[2] = { pUser->NAND_BlkAddrPrimaryBBT, pUser->NAND_BlkAddrMirrorBBT };

    for (int32_t Blk : Copies) {
        if (Blk > (int32_t)UserPtbBlk && (uint32_t)Blk < Limit) {
            Limit = (uint32_t)Blk;
        }
    }
    return Limit;
}

/* First block of the device tail, where no partition reaches (the forward search never
 * returns these blocks): the bad-block table copies, and a user table that had to move. */
static uint32_t PtbTailStart(void)
{
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    return Total > KORV_NAND_BBT_LEADING_ENTRIES ? Total - KORV_NAND_BBT_LEADING_ENTRIES : 0u;
}

/* End of the system partitions' spans: where the user partitions start. */
static uint32_t PtbSystemEnd(void)
{
    const KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    /* A user table in front of the partitions comes before them; one in the tail does not. */
    uint32_t End = pSys->BlkAddrUserPTB < PtbTailStart() ? pSys->BlkAddrUserPTB + 1u : 1u;

    for (uint32_t Id = 1; Id < KORV_NUM_SYS_PARTITION; Id++) {
        const uint64_t EntryEnd = (uint64_t)pSys->Entry[Id].StartBlkAddr + pSys->Entry[Id].BlkCount;
        if (pSys->Entry[Id].BlkCount != 0u && EntryEnd > End) {
            End = (uint32_t)EntryEnd;
        }
    }
    return End;
}

/* Whether a block counts as bad for the layout: any mark but good, or with FactoryOnly only a
 * factory-bad mark. */
static inline bool PtbLayoutBad(uint32_t Blk, bool FactoryOnly)
{
    const int Mark = KorvRTSL_NandGetBlkMark((int32_t)Blk);
    return FactoryOnly ? Mark == KORV_NAND_BLK_FACTORY_BAD : Mark != KORV_NAND_BLK_GOOD;
}

/* First block at or after Blk, below Limit, that the layout does not count bad; -1 when none. */
static int32_t PtbLayoutStart(uint32_t Blk, uint32_t Limit, bool FactoryOnly)
{
    if (!FactoryOnly) {
        const int32_t Start = KorvRTSL_NandFindGoodBlkForward((int32_t)Blk);
        return Start < 0 || (uint32_t)Start >= Limit ? -1 : Start;
    }
    for (; Blk < Limit; Blk++) {
        if (!PtbLayoutBad(Blk, true)) {
            return (int32_t)Blk;
        }
    }
    return -1;
}

/*
 * The layout rule; with UserOnly the system table stays as it is and the user partitions are
 * laid out behind its partitions. With FactoryOnly (a layout made again over marks loaded from
 * flash) the spans grow only for factory-bad blocks, as they did when the device was first laid
 * out: blocks retired since stay inside the spans, where the writers give them another chance,
 * so the partitions land where their data already is.
 */
/*
 * The table blocks: the user table's block, which VENDOR_DATA shares, and for a whole layout the
 * bootstrap at block 0. Returns the user table's block, or -1 when there is no good block for it.
 */
static int32_t PtbLayoutTableBlocks(bool UserOnly)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const uint32_t BlkSize = pCtrl->BlkByteSize;
    int32_t UserPtbBlk;

    if (UserOnly) {
        UserPtbBlk = (int32_t)pSys->BlkAddrUserPTB;
    } else {
        pSys->BlkByteSize = BlkSize;
        UserPtbBlk = KorvRTSL_NandFindGoodBlkForward(1);
        if (UserPtbBlk < 0) {
            return -1;
        }
        pSys->BlkAddrUserPTB = (uint32_t)UserPtbBlk;
    }

    KORV_PARTITION_ENTRY_s *pVendor = &pUser->Entry[KORV_USER_PARTITION_VENDOR_DATA];
    PtbSetEntryFromConfig(pVendor, &pCtrl->pUserPartConfig[KORV_USER_PARTITION_VENDOR_DATA]);
    pVendor->BlkCount = 1;
    pVendor->StartBlkAddr = (uint32_t)UserPtbBlk;

    if (!UserOnly) {
        KORV_PARTITION_ENTRY_s *pBst = &pSys->Entry[KORV_SYS_PARTITION_BOOTSTRAP];
        PtbSetEntryFromConfig(pBst, &pCtrl->pSysPartConfig[KORV_SYS_PARTITION_BOOTSTRAP]);
        pBst->BlkCount = DivRoundUp(pBst->ByteCount, BlkSize);
        pBst->StartBlkAddr = 0;
    }
    return UserPtbBlk;
}

/*
 * The span of an entry placed at Start: its BlkCount usable blocks and the bad ones between them.
 * *pCursor becomes the block after the span. False when the partition does not fit before the
 * reserved tail: its span then ends there, so no write through this entry can reach the table
 * copies.
 */
static bool PtbLayoutSpan(KORV_PARTITION_ENTRY_s *pEntry, uint32_t Start, uint32_t Limit, bool FactoryOnly,
                          uint32_t *pCursor)
{
    uint32_t Found = 1, Bad = 0, Blk = Start + 1u;

    while (Found < pEntry->BlkCount) {
        if (Blk >= Limit) {
            pEntry->BlkCount = Limit - Start;
            return false;
        }
        if (!PtbLayoutBad(Blk, FactoryOnly)) {
            Found++;
        } else {
            Bad++;
        }
        Blk++;
    }
    pEntry->BlkCount += Bad;
    *pCursor = Blk;
    return true;
}

/*
 * One entry from its configuration, placed at the first usable block from *pCursor; a user
 * partition of no size gets no blocks. False when it does not fit.
 */
static bool PtbLayoutEntry(KORV_PARTITION_ENTRY_s *pEntry, const KORV_PARTITION_CONFIG_s *pConfig, bool IsUser,
                           uint32_t Limit, bool FactoryOnly, uint32_t *pCursor)
{
    PtbSetEntryFromConfig(pEntry, pConfig);
    pEntry->BlkCount = DivRoundUp(pEntry->ByteCount, _KorvRTSL_NandCtrl.BlkByteSize);

    if (IsUser && pEntry->ByteCount == 0u) {
        pEntry->BlkCount = 0;
        pEntry->StartBlkAddr = 0;
        return true;
    }
    if (IsUser && (pEntry->Attribute & KORV_PARTITION_ATTR_FTL) != 0u) {
        pEntry->BlkCount += KorvRTSL_NandFtlGetNumReservedBlk(pEntry->BlkCount);
    }

    const int32_t Start = PtbLayoutStart(*pCursor, Limit, FactoryOnly);
    if (Start < 0) {
        return false;
    }
    pEntry->StartBlkAddr = (uint32_t)Start;
    return pEntry->BlkCount == 0u || PtbLayoutSpan(pEntry, (uint32_t)Start, Limit, FactoryOnly, pCursor);
}

/*
 * The layout rule; with UserOnly the system table stays as it is and the user partitions are
 * laid out behind its partitions. With FactoryOnly (a layout made again over marks loaded from
 * flash) the spans grow only for factory-bad blocks, as they did when the device was first laid
 * out: blocks retired since stay inside the spans, where the writers give them another chance,
 * so the partitions land where their data already is.
 */
static int PtbLayout(bool UserOnly, bool FactoryOnly = false)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;

    if (pCtrl->pNandDevInfo == nullptr || pCtrl->pSysPartConfig == nullptr || pCtrl->pUserPartConfig == nullptr) {
        return -1;
    }
    const uint32_t Total = pCtrl->TotalNumBlk;

    const int32_t UserPtbBlk = PtbLayoutTableBlocks(UserOnly);
    if (UserPtbBlk < 0) {
        return -1;
    }

    uint32_t Cursor = UserOnly ? PtbSystemEnd() : (uint32_t)UserPtbBlk + 1u;
    if (Cursor >= Total) {
        pUser->PtbMagic = KORV_USER_PTB_MAGIC;
        return 0;
    }

    /* Partition data never reach the reserved tail that holds the bad-block table copies. */
    const uint32_t Limit = PtbLayoutLimit((uint32_t)UserPtbBlk);

    for (uint32_t i = UserOnly ? (uint32_t)KORV_NUM_SYS_PARTITION : 1u;
         i < (uint32_t)KORV_NUM_SYS_PARTITION + (uint32_t)KORV_NUM_USER_PARTITION; i++) {
        const bool IsUser = i >= KORV_NUM_SYS_PARTITION;
        const uint32_t Id = IsUser ? i - KORV_NUM_SYS_PARTITION : i;
        if (IsUser && Id == KORV_USER_PARTITION_VENDOR_DATA) {
            continue;
        }
        KORV_PARTITION_ENTRY_s *pEntry = IsUser ? &pUser->Entry[Id] : &pSys->Entry[Id];
        const KORV_PARTITION_CONFIG_s *pConfig = IsUser ? &pCtrl->pUserPartConfig[Id] : &pCtrl->pSysPartConfig[Id];
        if (!PtbLayoutEntry(pEntry, pConfig, IsUser, Limit, FactoryOnly, &Cursor)) {
            pUser->PtbMagic = KORV_USER_PTB_MAGIC;
            return -1;
        }
        if (Cursor >= Total) {
            break;
        }
    }

    pUser->PtbMagic = KORV_USER_PTB_MAGIC;
    return 0;
}

int KorvRTSL_NandCreatePTB(void)
{
    return PtbLayout(false);
}

/* ---- system table ------------------------------------------------------------------------ */

/*
 * Block 0: the bootstrap pages and the system table behind them share one erase block, so every
 * table rewrite erases the bootstrap too. The bootstrap pages are read once (or handed over by
 * the programmer) and kept here; the block is rewritten only when the table differs from what
 * block 0 is known to hold, and every page is read back.
 */
constexpr uint32_t PTB_BST_SPARE_MAX = 512u;
static uint8_t PtbBstMain[KORV_NAND_BST_BYTE_SIZE];
static uint8_t PtbBstSpare[PTB_BST_SPARE_MAX];
static bool PtbBstKept;                                  /* PtbBstMain/Spare hold block 0's bootstrap */
static KORV_SYS_PARTITION_TABLE_s PtbSysOnFlash;
static bool PtbSysOnFlashKnown;                          /* PtbSysOnFlash is what block 0 holds */

static inline bool PtbBstFits(void)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    return (uint32_t)pCtrl->BstPageCount * NandPageSize() <= sizeof(PtbBstMain) &&
           (uint32_t)pCtrl->BstPageCount * pCtrl->pNandDevInfo->SpareByteSize <= sizeof(PtbBstSpare);
}

int KorvRTSL_NandReadSysPartitionTable(KORV_SYS_PARTITION_TABLE_s *pSysPartTable)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    int Result;

    if (pCtrl->pNandDevInfo == nullptr) {
        return -1;
    }

    /* Issued twice; only the second result counts. */
    (void)KorvRTSL_NandRead(pCtrl->BstPageCount, pCtrl->SysPtblPageCount, pMain, nullptr);
    Result = KorvRTSL_NandRead(pCtrl->BstPageCount, pCtrl->SysPtblPageCount, pMain, nullptr);
    if (Result != 0) {
        PtbSysOnFlashKnown = false;
        return Result;
    }

    memcpy(&PtbSysOnFlash, pMain, sizeof(KORV_SYS_PARTITION_TABLE_s));
    PtbSysOnFlashKnown = true;
    PtbCopyRead(_pKorvRTSL_NandSysPartTable, pSysPartTable, pMain, sizeof(KORV_SYS_PARTITION_TABLE_s));
    return 0;
}

/* Erase block 0, program the kept bootstrap pages and the table, read all of them back. */
static int PtbWriteBlock0(const KORV_SYS_PARTITION_TABLE_s *pTable)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    const uint32_t BstBytes = (uint32_t)pCtrl->BstPageCount * NandPageSize();
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;
    int Result;

    PtbSysOnFlashKnown = false;
    Result = KorvRTSL_NandEraseBlock(0);
    if (Result != 0) {
        return Result;
    }
    memcpy(pMain, PtbBstMain, BstBytes);
    memcpy(pSpare, PtbBstSpare, (uint32_t)pCtrl->BstPageCount * pCtrl->pNandDevInfo->SpareByteSize);
    Result = PtbProgramVerified(0, pCtrl->BstPageCount, pMain, pSpare);
    if (Result != 0) {
        return Result;
    }
    Result = PtbProgramPages(pCtrl->BstPageCount, pCtrl->SysPtblPageCount, pTable, sizeof(KORV_SYS_PARTITION_TABLE_s));
    if (Result != 0) {
        return Result;
    }
    memcpy(&PtbSysOnFlash, pTable, sizeof(KORV_SYS_PARTITION_TABLE_s));
    PtbSysOnFlashKnown = true;
    return 0;
}

int KorvRTSL_NandWriteSysPartitionTable(KORV_SYS_PARTITION_TABLE_s *pSysPartTable)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_SYS_PARTITION_TABLE_s *pTable = pSysPartTable != nullptr ? pSysPartTable : _pKorvRTSL_NandSysPartTable;
    int Result;

    if (pCtrl->pNandDevInfo == nullptr || !PtbBstFits()) {
        return -1;
    }

    pTable->CRC32 = KorvUtility_Crc32(pTable, KORV_SYS_PTB_CRC_SIZE);
    PtbCopyWritten(_pKorvRTSL_NandSysPartTable, pTable, sizeof(KORV_SYS_PARTITION_TABLE_s));
    if (PtbSysOnFlashKnown && memcmp(&PtbSysOnFlash, pTable, sizeof(KORV_SYS_PARTITION_TABLE_s)) == 0) {
        return 0;   /* block 0 already holds this table */
    }

    /* The bootstrap pages are kept byte for byte, spare bytes included. */
    if (!PtbBstKept) {
        Result = KorvRTSL_NandRead(0, pCtrl->BstPageCount, PtbBstMain, PtbBstSpare);
        if (Result != 0) {
            return Result;
        }
        PtbBstKept = true;
    }
    return PtbWriteBlock0(pTable);
}

int KorvRTSL_NandWriteBootstrap(const uint8_t *pBst, uint32_t Size, KORV_SYS_PARTITION_TABLE_s *pSysPartTable)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_SYS_PARTITION_TABLE_s *pTable = pSysPartTable != nullptr ? pSysPartTable : _pKorvRTSL_NandSysPartTable;
    int Result;

    if (pCtrl->pNandDevInfo == nullptr || !PtbBstFits() || Size > (uint32_t)pCtrl->BstPageCount * NandPageSize()) {
        return -1;
    }
    memset(PtbBstMain, 0xFF, sizeof(PtbBstMain));
    memcpy(PtbBstMain, pBst, Size);
    memset(PtbBstSpare, 0xFF, sizeof(PtbBstSpare));
    PtbBstKept = true;
    pTable->CRC32 = KorvUtility_Crc32(pTable, KORV_SYS_PTB_CRC_SIZE);
    Result = PtbWriteBlock0(pTable);
    if (Result == 0) {
        PtbCopyWritten(_pKorvRTSL_NandSysPartTable, pTable, sizeof(KORV_SYS_PARTITION_TABLE_s));
    }
    return Result;
}

/* ---- user table -------------------------------------------------------------------------- */

/* The user table's block as the system table records it; -1 when it is no block after
 * block 0 of this device. */
static int32_t PtbUserTableBlk(void)
{
    const uint32_t Blk = _pKorvRTSL_NandSysPartTable->BlkAddrUserPTB;

    if (Blk == 0u || Blk >= _KorvRTSL_NandCtrl.TotalNumBlk) {
        return -1;
    }
    return (int32_t)Blk;
}

int KorvRTSL_NandReadUserPartitionTable(KORV_USER_PARTITION_TABLE_s *pUserPartTable)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    int32_t Blk;
    int Result;

    if (pCtrl->pNandDevInfo == nullptr || (Blk = PtbUserTableBlk()) < 0) {
        return -1;
    }

    Result = KorvRTSL_NandRead((uint32_t)Blk * NandPagesPerBlk(), pCtrl->UserPtblPageCount, pMain, nullptr);
    if (Result != 0) {
        return Result;
    }
    PtbCopyRead(_pKorvRTSL_NandUserPartTable, pUserPartTable, pMain, sizeof(KORV_USER_PARTITION_TABLE_s));
    return 0;
}

int KorvRTSL_NandWriteUserPartitionTable(KORV_USER_PARTITION_TABLE_s *pUserPartTable)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_USER_PARTITION_TABLE_s *pTable = pUserPartTable != nullptr ? pUserPartTable : _pKorvRTSL_NandUserPartTable;
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;
    int32_t Blk;
    int Result;

    if (pCtrl->pNandDevInfo == nullptr || (Blk = PtbUserTableBlk()) < 0) {
        return -1;
    }
    const uint32_t FirstPage = (uint32_t)Blk * NandPagesPerBlk();
    const uint32_t VendorPage = FirstPage + pCtrl->UserPtblPageCount;

    /* The vendor pages are kept byte for byte, spare bytes included. */
    if (pCtrl->VendorDataPageCount != 0u) {
        Result = KorvRTSL_NandRead(VendorPage, pCtrl->VendorDataPageCount, pMain, pSpare);
        if (Result != 0) {
            return Result;
        }
    }
    Result = KorvRTSL_NandEraseBlock((uint32_t)Blk);
    if (Result != 0) {
        return Result;
    }
    if (pCtrl->VendorDataPageCount != 0u) {
        Result = PtbProgramVerified(VendorPage, pCtrl->VendorDataPageCount, pMain, pSpare);
        if (Result != 0) {
            return Result;
        }
    }

    pTable->CRC32 = KorvUtility_Crc32(pTable, KORV_USER_PTB_CRC_SIZE);
    Result = PtbProgramPages(FirstPage, pCtrl->UserPtblPageCount, pTable, sizeof(KORV_USER_PARTITION_TABLE_s));
    if (Result != 0) {
        return Result;
    }

    PtbCopyWritten(_pKorvRTSL_NandUserPartTable, pTable, sizeof(KORV_USER_PARTITION_TABLE_s));
    return 0;
}

/* ---- erase ------------------------------------------------------------------------------- */

/* Blocks that hold the tables: block 0 (bootstrap, system table), the user table's block
 * and the two bad-block table copies. */
static bool PtbIsTableBlock(uint32_t Blk)
{
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;

    return Blk == 0u || Blk == _pKorvRTSL_NandSysPartTable->BlkAddrUserPTB ||
           (int32_t)Blk == pUser->NAND_BlkAddrPrimaryBBT || (int32_t)Blk == pUser->NAND_BlkAddrMirrorBBT;
}

/*
 * ID 0 of either table lives in that table's own block (BOOTSTRAP with the system table in
 * block 0, VENDOR_DATA with the user table): that one block is erased and the table written
 * back behind it, so the block ends up holding the table alone. A failed erase changes nothing
 * (no mark either: these blocks have no replacement).
 */
static int PtbEraseTableSharer(uint32_t PartFlag, KORV_PARTITION_ENTRY_s *pEntry)
{
    const int32_t Blk = PartFlag == 0u ? 0 : PtbUserTableBlk();

    if (Blk < 0) {
        return -1;
    }
    const int Result = KorvRTSL_NandEraseBlock((uint32_t)Blk);
    if (Result != 0) {
        return Result;
    }
    if (PartFlag == 0u) {
        /* The kept bootstrap pages are gone from flash: the table write reads block 0 again
         * and rewrites it whole. */
        PtbBstKept = false;
        PtbSysOnFlashKnown = false;
    }
    pEntry->ActualByteSize = 0;
    pEntry->ProgramStatus = 0xFFFFFFFFu;
    pEntry->ImageCRC32 = 0xFFFFFFFFu;
    pEntry->Attribute |= KORV_PARTITION_ATTR_ERASED;
    return PartFlag == 0u ? KorvRTSL_NandWriteSysPartitionTable(nullptr) : KorvRTSL_NandWriteUserPartitionTable(nullptr);
}

int KorvRTSL_NandErasePartition(uint32_t PartFlag, uint32_t PartID)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_PARTITION_ENTRY_s *pEntry;
    bool MarkChanged = false;

    if (PartFlag == 0u) {
        if (PartID >= KORV_NUM_SYS_PARTITION) {
            return -1;
        }
        pEntry = &_pKorvRTSL_NandSysPartTable->Entry[PartID];
    } else {
        if (PartID >= KORV_NUM_USER_PARTITION) {
            return -1;
        }
        pEntry = &_pKorvRTSL_NandUserPartTable->Entry[PartID];
    }

    if ((pEntry->Attribute & KORV_PARTITION_ATTR_ERASED) != 0u) {
        return 0;
    }
    if (PartID == 0u) {
        return PtbEraseTableSharer(PartFlag, pEntry);
    }

    for (uint32_t i = 0; i < pEntry->BlkCount; i++) {
        const uint32_t Blk = pEntry->StartBlkAddr + i;
        const int Mark = KorvRTSL_NandGetBlkMark((int32_t)Blk);

        /* Factory-bad blocks are never touched. A runtime-bad block whose erase succeeds is
         * good again: every writer of partition data reads back what it wrote, so a block that
         * still does not hold its pages is retired again by the write that finds it. */
        if (Mark == KORV_NAND_BLK_FACTORY_BAD || PtbIsTableBlock(Blk)) {
            continue;
        }
        const int Erased = KorvRTSL_NandEraseBlock(Blk);
        if (Erased == 0 && Mark == KORV_NAND_BLK_RUNTIME_BAD) {
            (void)KorvRTSL_NandSetBlkMark((int32_t)Blk, KORV_NAND_BLK_GOOD);
            MarkChanged = true;
        } else if (Erased == -1 && Mark == KORV_NAND_BLK_GOOD) {
            (void)KorvRTSL_NandSetBlkMark((int32_t)Blk, KORV_NAND_BLK_RUNTIME_BAD);
            MarkChanged = true;
        }
    }

    pEntry->ActualByteSize = 0;
    pEntry->ProgramStatus = 0xFFFFFFFFu;
    pEntry->ImageCRC32 = 0xFFFFFFFFu;
    pEntry->Attribute |= KORV_PARTITION_ATTR_ERASED;

    /* A new mark that does not reach flash would be lost at the next start: that fails the
     * erase. Copies that moved are recorded by the user table written below. */
    if (MarkChanged) {
        pCtrl->BbtVersion = (uint8_t)(pCtrl->BbtVersion + 1u);
        const int ResultBbt = KorvRTSL_NandWriteBBT();
        if (ResultBbt < 0) {
            return ResultBbt;
        }
        if (ResultBbt == KORV_NAND_BBT_MOVED && PartFlag == 0u) {
            const int ResultUser = KorvRTSL_NandWriteUserPartitionTable(nullptr);
            if (ResultUser != 0) {
                return ResultUser;
            }
        }
    }

    return PartFlag == 0u ? KorvRTSL_NandWriteSysPartitionTable(nullptr) : KorvRTSL_NandWriteUserPartitionTable(nullptr);
}

void KorvRTSL_NandSetWritePtbFlag(uint32_t Flag)
{
    WritePtbFlag = Flag;
}

/* ---- start-up ---------------------------------------------------------------------------- */

/* What start-up found missing or damaged, to be written when the write flag is set. */
constexpr uint32_t PTB_WRITE_BBT  = 1u << 0;
constexpr uint32_t PTB_WRITE_SYS  = 1u << 1;
constexpr uint32_t PTB_WRITE_USER = 1u << 2;
/* Relayouts after a failing user-table block before start-up gives up. */
constexpr uint32_t PTB_COMMIT_TRIES = 8u;

/* Fills a table with 0xFF (a table created afresh); the user table keeps the places of the
 * bad-block table copies. */
static void PtbClearUserTable(void)
{
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const int32_t Primary = pUser->NAND_BlkAddrPrimaryBBT, Mirror = pUser->NAND_BlkAddrMirrorBBT;

    memset(pUser, 0xFF, sizeof(KORV_USER_PARTITION_TABLE_s));
    pUser->NAND_BlkAddrPrimaryBBT = Primary;
    pUser->NAND_BlkAddrMirrorBBT = Mirror;
}

static void PtbClearSysTable(void)
{
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;

    memset(pSys, 0xFF, sizeof(KORV_SYS_PARTITION_TABLE_s));
    pSys->NAND_SignaturePrimaryBBT = KORV_NAND_BBT_SIGNATURE_PRIMARY;
    pSys->NAND_SignatureMirrorBBT = KORV_NAND_BBT_SIGNATURE_MIRROR;
}

/*
 * The marks, keeping every one that flash still holds: the winning copy (the newest valid one,
 * never one whose block another valid copy marks bad) at the places a valid user table
 * records, else among those places and the device tail, else the factory marks. Only the last
 * loses runtime-bad marks, and only when no copy survived. Returns PTB_MARKS_LOADED,
 * PTB_MARKS_FACTORY or -1.
 */
constexpr int PTB_MARKS_LOADED  = 0;    /* from a copy on flash */
constexpr int PTB_MARKS_FACTORY = 1;    /* built from the factory marks: no copy survived */

static int PtbLoadMarks(uint32_t *pWrite, bool PlacesRecorded)
{
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const int32_t Primary = pUser->NAND_BlkAddrPrimaryBBT, Mirror = pUser->NAND_BlkAddrMirrorBBT;

    if (PlacesRecorded) {
        const int Loaded = KorvRTSL_NandLoadBBTNewest(Primary, Mirror, 0u);
        if (Loaded >= 0) {
            if (Loaded != Primary) {
                *pWrite |= PTB_WRITE_BBT;   /* the bootstrap reads only the primary: written again */
            }
            return 0;
        }
    }
    const int Loaded = KorvRTSL_NandLoadBBTNewest(Primary, Mirror, 1u);
    int Result = PTB_MARKS_LOADED;
    if (Loaded >= 0) {
        /* Places by the rule that chose them: the primary in the last good block. */
        (void)KorvRTSL_NandPlaceBBTCopies();
        if (Loaded != pUser->NAND_BlkAddrPrimaryBBT) {
            *pWrite |= PTB_WRITE_BBT;
        }
    } else if (KorvRTSL_NandCreateBBTInRam() == 0) {
        *pWrite |= PTB_WRITE_BBT;
        Result = PTB_MARKS_FACTORY;
    } else {
        return -1;
    }
    if (pUser->NAND_BlkAddrPrimaryBBT != Primary || pUser->NAND_BlkAddrMirrorBBT != Mirror) {
        *pWrite |= PTB_WRITE_USER;
    }
    return Result;
}

/* Whether the user partitions can be laid out again behind the system table's partitions. */
static bool PtbSysTableUsable(void)
{
    const uint32_t Blk = _pKorvRTSL_NandSysPartTable->BlkAddrUserPTB;

    return Blk != 0u && Blk < _KorvRTSL_NandCtrl.TotalNumBlk &&
           KorvRTSL_NandGetBlkMark((int32_t)Blk) == KORV_NAND_BLK_GOOD &&
           _pKorvRTSL_NandSysPartTable->BlkByteSize == _KorvRTSL_NandCtrl.BlkByteSize;
}

/* A good block of the device tail that holds no bad-block table copy, lowest first; -1 when
 * there is none. */
static int32_t PtbFreeTailBlock(void)
{
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;

    for (uint32_t Blk = PtbTailStart(); Blk < _KorvRTSL_NandCtrl.TotalNumBlk; Blk++) {
        if (KorvRTSL_NandGetBlkMark((int32_t)Blk) == KORV_NAND_BLK_GOOD && (int32_t)Blk != pUser->NAND_BlkAddrPrimaryBBT &&
            (int32_t)Blk != pUser->NAND_BlkAddrMirrorBBT) {
            return (int32_t)Blk;
        }
    }
    return -1;
}

/*
 * Writes what start-up created. A user-table block that fails is retired. When the system table
 * on flash is valid it stays: the partitions it describes hold data (the bootloader among them),
 * so only the user table moves, to a free good block of the device tail, and the system table
 * records that block; with no such block the start-up fails. When the system table was made
 * afresh too, the layout is made again over the good blocks, so the user table moves to the next
 * good block. The bad-block table copies move by their own rule. Block 0 has no replacement.
 */
static int PtbCommit(uint32_t Write, int LayoutResult)
{
    const bool KeepSys = (Write & PTB_WRITE_SYS) == 0u;

    for (uint32_t Try = 0; Try < PTB_COMMIT_TRIES; Try++) {
        int Result;

        if ((Write & PTB_WRITE_BBT) != 0u) {
            Result = KorvRTSL_NandWriteBBT();
            if (Result < 0) {
                return Result;
            }
            if (Result == KORV_NAND_BBT_MOVED) {
                Write |= PTB_WRITE_USER;
            }
        }
        /* A failed layout writes no table: the run goes on with the RAM tables as they got. */
        if (LayoutResult != 0) {
            return LayoutResult;
        }
        if ((Write & PTB_WRITE_SYS) != 0u) {
            Result = KorvRTSL_NandWriteSysPartitionTable(nullptr);
            if (Result != 0) {
                return Result;
            }
        }
        if ((Write & PTB_WRITE_USER) == 0u || KorvRTSL_NandWriteUserPartitionTable(nullptr) == 0) {
            return 0;
        }

        (void)KorvRTSL_NandSetBlkMark((int32_t)_pKorvRTSL_NandSysPartTable->BlkAddrUserPTB, KORV_NAND_BLK_RUNTIME_BAD);
        if (KeepSys) {
            const int32_t Blk = PtbFreeTailBlock();
            if (Blk < 0) {
                (void)KorvRTSL_NandWriteBBT();
                return -1;
            }
            _pKorvRTSL_NandSysPartTable->BlkAddrUserPTB = (uint32_t)Blk;
            _pKorvRTSL_NandUserPartTable->Entry[KORV_USER_PARTITION_VENDOR_DATA].StartBlkAddr = (uint32_t)Blk;
            Write = PTB_WRITE_BBT | PTB_WRITE_SYS | PTB_WRITE_USER;
            continue;
        }
        PtbClearSysTable();
        PtbClearUserTable();
        LayoutResult = PtbLayout(false);
        Write = PTB_WRITE_BBT | PTB_WRITE_SYS | PTB_WRITE_USER;
    }
    return -1;
}

/* Everything laid out afresh; the marks come from whatever copy flash still holds. */
static int PtbRebuild(uint32_t *pWrite)
{
    PtbClearSysTable();
    PtbClearUserTable();
    *pWrite = PTB_WRITE_BBT | PTB_WRITE_SYS | PTB_WRITE_USER;
    int Result = PtbLoadMarks(pWrite, false);
    if (Result >= 0) {
        Result = PtbLayout(false, Result == PTB_MARKS_LOADED);
    }
    return Result;
}

int KorvRTSL_NandRebuildPtbBbt(void)
{
    uint32_t Write = 0;
    const int Result = PtbRebuild(&Write);

    if (WritePtbFlag == 0u) {
        return Result;
    }
    return PtbCommit(Write, Result);
}

int KorvRTSL_NandInitPtbBbt(void)
{
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    uint32_t Write = 0;
    int Result;

    Result = KorvRTSL_NandReadSysPartitionTable(nullptr);
    if (Result != 0 || KorvUtility_Crc32(pSys, KORV_SYS_PTB_CRC_SIZE) != pSys->CRC32) {
        Result = PtbRebuild(&Write);
    } else if (KorvUtility_Crc32(pUser, KORV_USER_PTB_CRC_SIZE) == pUser->CRC32) {
        /* The user table and the bad-block table the bootstrap left in RAM are kept. */
        return 0;
    } else if (KorvRTSL_NandReadUserPartitionTable(nullptr) == 0 &&
               KorvUtility_Crc32(pUser, KORV_USER_PTB_CRC_SIZE) == pUser->CRC32) {
        Result = PtbLoadMarks(&Write, true) < 0 ? -1 : 0;
    } else {
        /*
         * A user table that cannot be read or whose CRC does not match (a table write cut
         * short, a worn page): the valid system table is kept and only the user partitions are
         * laid out again behind it. The marks are loaded from the places the damaged table
         * names (a copy must carry its signature), or found as above.
         */
        PtbClearUserTable();
        Write = PTB_WRITE_USER;
        const int Marks = PtbLoadMarks(&Write, false);
        Result = Marks < 0 ? -1 : 0;
        if (Result == 0 && PtbSysTableUsable()) {
            Result = PtbLayout(true, Marks == PTB_MARKS_LOADED);
        } else if (Result == 0) {
            PtbClearSysTable();
            PtbClearUserTable();
            Write |= PTB_WRITE_SYS;
            Result = PtbLayout(false, Marks == PTB_MARKS_LOADED);
        }
    }

    /* Start-up writes flash only in a program that asks for it (the programmer). */
    if (WritePtbFlag == 0u || Write == 0u) {
        return Result;
    }
    return PtbCommit(Write, Result);
}
