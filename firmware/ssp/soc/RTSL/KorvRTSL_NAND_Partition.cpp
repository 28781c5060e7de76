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

#include <string.h>

KORV_SYS_PARTITION_TABLE_s *_pKorvRTSL_NandSysPartTable = (KORV_SYS_PARTITION_TABLE_s *)0xFF701400u;
KORV_USER_PARTITION_TABLE_s *_pKorvRTSL_NandUserPartTable = (KORV_USER_PARTITION_TABLE_s *)0xFF701C00u;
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

/* Programs a table of TableSize bytes over NumPage pages through the main work buffer,
 * padded with 0xFF, so the DMA never reads beyond the caller's table. */
static int PtbProgramPages(uint32_t PageAddr, uint32_t NumPage, const void *pTable, uint32_t TableSize)
{
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    const uint32_t Size = NumPage * NandPageSize();

    memset(pMain, 0xFF, Size);
    memcpy(pMain, pTable, TableSize < Size ? TableSize : Size);
    return KorvRTSL_NandProgram(PageAddr, NumPage, pMain, nullptr);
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

int KorvRTSL_NandCreatePTB(void)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    int32_t UserPtbBlk;
    uint32_t Cursor, Limit;

    if (pCtrl->pNandDevInfo == nullptr || pCtrl->pSysPartConfig == nullptr || pCtrl->pUserPartConfig == nullptr) {
        return -1;
    }
    const uint32_t Total = pCtrl->TotalNumBlk;
    const uint32_t BlkSize = pCtrl->BlkByteSize;

    pSys->BlkByteSize = BlkSize;

    UserPtbBlk = KorvRTSL_NandFindGoodBlkForward(1);
    if (UserPtbBlk < 0) {
        return -1;
    }
    pSys->BlkAddrUserPTB = (uint32_t)UserPtbBlk;

    /* VENDOR_DATA shares the user table's block. */
    KORV_PARTITION_ENTRY_s *pVendor = &pUser->Entry[KORV_USER_PARTITION_VENDOR_DATA];
    PtbSetEntryFromConfig(pVendor, &pCtrl->pUserPartConfig[KORV_USER_PARTITION_VENDOR_DATA]);
    pVendor->BlkCount = 1;
    pVendor->StartBlkAddr = (uint32_t)UserPtbBlk;

    KORV_PARTITION_ENTRY_s *pBst = &pSys->Entry[KORV_SYS_PARTITION_BOOTSTRAP];
    PtbSetEntryFromConfig(pBst, &pCtrl->pSysPartConfig[KORV_SYS_PARTITION_BOOTSTRAP]);
    pBst->BlkCount = DivRoundUp(pBst->ByteCount, BlkSize);
    pBst->StartBlkAddr = 0;

    Cursor = (uint32_t)UserPtbBlk + 1u;
    if (Cursor >= Total) {
        pUser->PtbMagic = KORV_USER_PTB_MAGIC;
        return 0;
    }

    /* Partition data never reach the reserved tail that holds the bad-block table copies. */
    Limit = PtbLayoutLimit((uint32_t)UserPtbBlk);

    for (uint32_t i = 1; i < (uint32_t)KORV_NUM_SYS_PARTITION + (uint32_t)KORV_NUM_USER_PARTITION; i++) {
        const bool IsUser = i >= KORV_NUM_SYS_PARTITION;
        const uint32_t Id = IsUser ? i - KORV_NUM_SYS_PARTITION : i;
        if (IsUser && Id == KORV_USER_PARTITION_VENDOR_DATA) {
            continue;
        }
        KORV_PARTITION_ENTRY_s *pEntry = IsUser ? &pUser->Entry[Id] : &pSys->Entry[Id];
        const KORV_PARTITION_CONFIG_s *pConfig = IsUser ? &pCtrl->pUserPartConfig[Id] : &pCtrl->pSysPartConfig[Id];
        int32_t Start;

        PtbSetEntryFromConfig(pEntry, pConfig);
        pEntry->BlkCount = DivRoundUp(pEntry->ByteCount, BlkSize);

        if (IsUser && pEntry->ByteCount == 0u) {
            pEntry->BlkCount = 0;
            pEntry->StartBlkAddr = 0;
            continue;
        }
        if (IsUser && (pEntry->Attribute & KORV_PARTITION_ATTR_FTL) != 0u) {
            pEntry->BlkCount += KorvRTSL_NandFtlGetNumReservedBlk(pEntry->BlkCount);
        }

        Start = KorvRTSL_NandFindGoodBlkForward((int32_t)Cursor);
        if (Start < 0 || (uint32_t)Start >= Limit) {
            pUser->PtbMagic = KORV_USER_PTB_MAGIC;
            return -1;
        }
        pEntry->StartBlkAddr = (uint32_t)Start;

        if (pEntry->BlkCount != 0u) {
            uint32_t Found = 1, Bad = 0, Blk = (uint32_t)Start + 1u;

            while (Found < pEntry->BlkCount) {
                if (Blk >= Limit) {
                    /* The partition does not fit before the reserved tail: its span ends there,
                     * so no write through this entry can reach the table copies. */
                    pEntry->BlkCount = Limit - (uint32_t)Start;
                    pUser->PtbMagic = KORV_USER_PTB_MAGIC;
                    return -1;
                }
                if (KorvRTSL_NandGetBlkMark((int32_t)Blk) == KORV_NAND_BLK_GOOD) {
                    Found++;
                } else {
                    Bad++;
                }
                Blk++;
            }
            pEntry->BlkCount += Bad;
            Cursor = Blk;
        }

        if (Cursor >= Total) {
            break;
        }
    }

    pUser->PtbMagic = KORV_USER_PTB_MAGIC;
    return 0;
}

/* ---- system table ------------------------------------------------------------------------ */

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
        return Result;
    }

    memcpy(_pKorvRTSL_NandSysPartTable, pMain, sizeof(KORV_SYS_PARTITION_TABLE_s));
    if (pSysPartTable != nullptr && (uint8_t *)pSysPartTable != pMain && pSysPartTable != _pKorvRTSL_NandSysPartTable) {
        memcpy(pSysPartTable, pMain, sizeof(KORV_SYS_PARTITION_TABLE_s));
    }
    return 0;
}

int KorvRTSL_NandWriteSysPartitionTable(KORV_SYS_PARTITION_TABLE_s *pSysPartTable)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_SYS_PARTITION_TABLE_s *pTable = pSysPartTable != nullptr ? pSysPartTable : _pKorvRTSL_NandSysPartTable;
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;
    int Result;

    if (pCtrl->pNandDevInfo == nullptr) {
        return -1;
    }

    /* The bootstrap pages are kept byte for byte, spare bytes included. */
    Result = KorvRTSL_NandRead(0, pCtrl->BstPageCount, pMain, pSpare);
    if (Result != 0) {
        return Result;
    }
    Result = KorvRTSL_NandEraseBlock(0);
    if (Result != 0) {
        return Result;
    }
    Result = KorvRTSL_NandProgram(0, pCtrl->BstPageCount, pMain, pSpare);
    if (Result != 0) {
        return Result;
    }

    pTable->CRC32 = KorvUtility_Crc32(pTable, KORV_SYS_PTB_CRC_SIZE);
    Result = PtbProgramPages(pCtrl->BstPageCount, pCtrl->SysPtblPageCount, pTable, sizeof(KORV_SYS_PARTITION_TABLE_s));
    if (Result != 0) {
        return Result;
    }

    if (pTable != _pKorvRTSL_NandSysPartTable) {
        memcpy(_pKorvRTSL_NandSysPartTable, pTable, sizeof(KORV_SYS_PARTITION_TABLE_s));
    }
    return 0;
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
    memcpy(_pKorvRTSL_NandUserPartTable, pMain, sizeof(KORV_USER_PARTITION_TABLE_s));
    if (pUserPartTable != nullptr && pUserPartTable != _pKorvRTSL_NandUserPartTable) {
        memcpy(pUserPartTable, pMain, sizeof(KORV_USER_PARTITION_TABLE_s));
    }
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
        Result = KorvRTSL_NandProgram(VendorPage, pCtrl->VendorDataPageCount, pMain, pSpare);
        if (Result != 0) {
            return Result;
        }
    }

    pTable->CRC32 = KorvUtility_Crc32(pTable, KORV_USER_PTB_CRC_SIZE);
    Result = PtbProgramPages(FirstPage, pCtrl->UserPtblPageCount, pTable, sizeof(KORV_USER_PARTITION_TABLE_s));
    if (Result != 0) {
        return Result;
    }

    if (pTable != _pKorvRTSL_NandUserPartTable) {
        memcpy(_pKorvRTSL_NandUserPartTable, pTable, sizeof(KORV_USER_PARTITION_TABLE_s));
    }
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

int KorvRTSL_NandErasePartition(uint32_t PartFlag, uint32_t PartID)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_PARTITION_ENTRY_s *pEntry;
    bool MarkChanged = false;

    /* ID 0 of either table shares its block with a partition table (BOOTSTRAP with the
     * system table in block 0, VENDOR_DATA with the user table): erasing it as a partition
     * would wipe the table. */
    if (PartFlag == 0u) {
        if (PartID == KORV_SYS_PARTITION_BOOTSTRAP || PartID >= KORV_NUM_SYS_PARTITION) {
            return -1;
        }
        pEntry = &_pKorvRTSL_NandSysPartTable->Entry[PartID];
    } else {
        if (PartID == KORV_USER_PARTITION_VENDOR_DATA || PartID >= KORV_NUM_USER_PARTITION) {
            return -1;
        }
        pEntry = &_pKorvRTSL_NandUserPartTable->Entry[PartID];
    }

    if ((pEntry->Attribute & KORV_PARTITION_ATTR_ERASED) != 0u) {
        return 0;
    }

    for (uint32_t i = 0; i < pEntry->BlkCount; i++) {
        const uint32_t Blk = pEntry->StartBlkAddr + i;
        const int Mark = KorvRTSL_NandGetBlkMark((int32_t)Blk);

        /* Factory-bad and runtime-bad blocks are not erased and keep their marks: a block
         * that once failed is not handed back to the partition. */
        if (Mark != KORV_NAND_BLK_GOOD || PtbIsTableBlock(Blk)) {
            continue;
        }
        if (KorvRTSL_NandEraseBlock(Blk) == -1) {
            (void)KorvRTSL_NandSetBlkMark((int32_t)Blk, KORV_NAND_BLK_RUNTIME_BAD);
            MarkChanged = true;
        }
    }

    if (MarkChanged) {
        pCtrl->BbtVersion = (uint8_t)(pCtrl->BbtVersion + 1u);
        (void)KorvRTSL_NandUpdateBBT(pCtrl->BbtVersion, _pKorvRTSL_NandUserPartTable->NAND_BlkAddrPrimaryBBT,
                                     _pKorvRTSL_NandUserPartTable->NAND_BlkAddrMirrorBBT);
    }

    pEntry->ActualByteSize = 0;
    pEntry->ProgramStatus = 0xFFFFFFFFu;
    pEntry->ImageCRC32 = 0xFFFFFFFFu;
    pEntry->Attribute |= KORV_PARTITION_ATTR_ERASED;

    return PartFlag == 0u ? KorvRTSL_NandWriteSysPartitionTable(nullptr) : KorvRTSL_NandWriteUserPartitionTable(nullptr);
}

void KorvRTSL_NandSetWritePtbFlag(uint32_t Flag)
{
    WritePtbFlag = Flag;
}

/* ---- start-up ---------------------------------------------------------------------------- */

/* Both tables and the bad-block table created afresh; written when the write flag is set. */
static int PtbRebuild(void)
{
    int ResultBbt, ResultPtb;

    memset(_pKorvRTSL_NandSysPartTable, 0xFF, sizeof(KORV_SYS_PARTITION_TABLE_s));
    memset(_pKorvRTSL_NandUserPartTable, 0xFF, sizeof(KORV_USER_PARTITION_TABLE_s));

    ResultBbt = KorvRTSL_NandCreateBBT();
    ResultPtb = KorvRTSL_NandCreatePTB();
    if ((ResultBbt | ResultPtb) != 0) {
        return ResultBbt | ResultPtb;
    }
    if (WritePtbFlag == 0u) {
        return 0;
    }
    /* The system table first, then the user table (the operands of | are not sequenced). */
    const int ResultSys = KorvRTSL_NandWriteSysPartitionTable(nullptr);
    const int ResultUser = KorvRTSL_NandWriteUserPartitionTable(nullptr);
    return ResultSys | ResultUser;
}

int KorvRTSL_NandInitPtbBbt(void)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    int Result;

    Result = KorvRTSL_NandReadSysPartitionTable(nullptr);
    if (Result != 0 || KorvUtility_Crc32(pSys, KORV_SYS_PTB_CRC_SIZE) != pSys->CRC32) {
        return PtbRebuild();
    }

    /* The user table and the bad-block table the bootstrap left in RAM are kept. */
    if (KorvUtility_Crc32(pUser, KORV_USER_PTB_CRC_SIZE) == pUser->CRC32) {
        return 0;
    }

    if (KorvRTSL_NandReadUserPartitionTable(nullptr) != 0) {
        return -1;
    }
    /* A user table whose CRC does not match (a table write cut short, a worn page) is not
     * used: its bad-block table addresses and entries would be garbage. */
    if (KorvUtility_Crc32(pUser, KORV_USER_PTB_CRC_SIZE) != pUser->CRC32) {
        return PtbRebuild();
    }

    if (KorvRTSL_NandLoadBBT(pUser->NAND_BlkAddrPrimaryBBT) == 0) {
        return 0;
    }
    if (KorvRTSL_NandLoadBBT(pUser->NAND_BlkAddrMirrorBBT) == 0) {
        /* The bootstrap reads only the primary copy: rewrite it from the mirror. */
        (void)KorvRTSL_NandUpdateBBT(pCtrl->BbtVersion, pUser->NAND_BlkAddrPrimaryBBT, -1);
        return 0;
    }
    return KorvRTSL_NandCreateBBT();
}
