/*
 * Bad-block table: marks, good-block searches, creation from the factory marks, load and
 * update of the two flash copies.
 */
#include "KorvRTSL_NAND_BBM.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvRTSL_FIO.h"
#include "KorvRTSL_Cache.h"
#include "KorvNVM_Partition.h"
#include "KorvMemMap.h"

#include <string.h>

KORV_MEMMAP_ASSERT(KORV_MEMMAP_FITS(KORV_NAND_BBT_BYTE_SIZE, KORV_RSVD_BBT_SIZE),
                   "the bad-block table fits its room in the window");
uint8_t *_pKorvRTSL_NandBadBlkTable = (uint8_t *)KORV_RSVD_VIRT(KORV_RSVD_BBT_OFF);

/* ---- entries ---------------------------------------------------------------------------- */

static inline uint32_t BbtGetEntry(uint32_t Entry)
{
    /* The leading entries belong to no block and always count as good. */
    if (Entry < KORV_NAND_BBT_LEADING_ENTRIES) {
        return KORV_NAND_BLK_GOOD;
    }
    return (_pKorvRTSL_NandBadBlkTable[Entry / 4u] >> (2u * (Entry % 4u))) & 3u;
}

static inline bool BbtBlockInRange(int32_t BlkAddr)
{
    return BlkAddr >= 0 && (uint32_t)BlkAddr < _KorvRTSL_NandCtrl.TotalNumBlk &&
           (uint32_t)BlkAddr + KORV_NAND_BBT_LEADING_ENTRIES < KORV_NAND_BBT_NUM_ENTRIES;
}

int KorvRTSL_NandGetBlkMark(int32_t BlkAddr)
{
    /* A block the device does not have is never usable. */
    if (!BbtBlockInRange(BlkAddr)) {
        return KORV_NAND_BLK_FACTORY_BAD;
    }
    return (int)BbtGetEntry((uint32_t)BlkAddr + KORV_NAND_BBT_LEADING_ENTRIES);
}

int KorvRTSL_NandSetBlkMark(int32_t BlkAddr, int32_t BlkMark)
{
    uint32_t Entry, Shift;

    if (!BbtBlockInRange(BlkAddr)) {
        return -1;
    }
    Entry = (uint32_t)BlkAddr + KORV_NAND_BBT_LEADING_ENTRIES;
    Shift = 2u * (Entry % 4u);
    _pKorvRTSL_NandBadBlkTable[Entry / 4u] =
        (uint8_t)((_pKorvRTSL_NandBadBlkTable[Entry / 4u] & ~(3u << Shift)) | (((uint32_t)BlkMark & 3u) << Shift));
    return 0;
}

int KorvRTSL_NandFindGoodBlkForward(int32_t BlkAddr)
{
    /* The bound applies to the entry index: the last 20 blocks are never returned. */
    uint32_t Entry = (uint32_t)(BlkAddr < 0 ? 0 : BlkAddr) + KORV_NAND_BBT_LEADING_ENTRIES;

    for (; Entry < _KorvRTSL_NandCtrl.TotalNumBlk; Entry++) {
        if (BbtGetEntry(Entry) == KORV_NAND_BLK_GOOD) {
            return (int)Entry - (int)KORV_NAND_BBT_LEADING_ENTRIES;
        }
    }
    return KORV_NAND_BBT_FORWARD_NONE;
}

int KorvRTSL_NandFindGoodBlkBackward(int32_t BlkAddr)
{
    int32_t Last = (int32_t)_KorvRTSL_NandCtrl.TotalNumBlk - 1;
    int32_t Entry;

    if (BlkAddr > Last) {
        BlkAddr = Last;
    }
    /* The leading entries are good: a search that passes block 0 returns -1. */
    for (Entry = BlkAddr + (int32_t)KORV_NAND_BBT_LEADING_ENTRIES; Entry >= 0; Entry--) {
        if (BbtGetEntry((uint32_t)Entry) == KORV_NAND_BLK_GOOD) {
            return Entry - (int32_t)KORV_NAND_BBT_LEADING_ENTRIES;
        }
    }
    return -1;
}

int KorvRTSL_NandFindMarkBlkForward(int32_t StartBlkAddr, int32_t BlkMark)
{
    for (int32_t Blk = StartBlkAddr < 0 ? 0 : StartBlkAddr; (uint32_t)Blk < _KorvRTSL_NandCtrl.TotalNumBlk; Blk++) {
        if (KorvRTSL_NandGetBlkMark(Blk) == BlkMark) {
            return Blk;
        }
    }
    return -1;
}

/* ---- flash copies ----------------------------------------------------------------------- */

/* Bytes of the RAM image that one flash copy holds. */
static inline uint32_t BbtFlashByteSize(void)
{
    uint32_t Size = (uint32_t)_KorvRTSL_NandCtrl.BbtPageCount * _KorvRTSL_NandCtrl.pNandDevInfo->MainByteSize;
    return Size < KORV_NAND_BBT_BYTE_SIZE ? Size : KORV_NAND_BBT_BYTE_SIZE;
}

static int BbtWriteCopy(int32_t BlkAddr, uint8_t Signature, uint8_t Version)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    const uint32_t PageSize = pCtrl->pNandDevInfo->MainByteSize;
    const uint32_t SpareSize = pCtrl->pNandDevInfo->SpareByteSize;
    const uint32_t MainSize = PageSize * pCtrl->BbtPageCount;
    const uint32_t PageAddr = (uint32_t)BlkAddr * pCtrl->pNandDevInfo->BlockPageSize;
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;
    int Result;

    memset(pSpare, 0xFF, SpareSize * pCtrl->BbtPageCount);
    for (uint32_t Page = 0; Page < pCtrl->BbtPageCount; Page++) {
        pSpare[Page * SpareSize + pCtrl->BbtSignatureOffset] = Signature;
        pSpare[Page * SpareSize + pCtrl->BbtVersionOffset] = Version;
    }

    Result = KorvRTSL_NandEraseBlock((uint32_t)BlkAddr);
    if (Result != 0) {
        return Result;
    }

    /* The pages are programmed from the main work buffer: the 2053-byte image padded with
     * 0xFF, so the DMA never reads beyond the image. */
    memset(pMain, 0xFF, MainSize);
    memcpy(pMain, _pKorvRTSL_NandBadBlkTable, BbtFlashByteSize());
    Result = KorvRTSL_NandProgram(PageAddr, pCtrl->BbtPageCount, pMain, pSpare);
    if (Result != 0) {
        return Result;
    }

    /* Read back behind the written data: the copy counts only when it holds the image and
     * carries its signature (the bootstrap reads the primary without any check). */
    uint8_t *pCheck = pMain + MainSize;
    uint8_t *pCheckSpare = pSpare + SpareSize * pCtrl->BbtPageCount;
    Result = KorvRTSL_NandRead(PageAddr, pCtrl->BbtPageCount, pCheck, pCheckSpare);
    if (Result != 0) {
        return Result;
    }
    if (memcmp(pCheck, pMain, MainSize) != 0) {
        return -1;
    }
    for (uint32_t Page = 0; Page < pCtrl->BbtPageCount; Page++) {
        if (pCheckSpare[Page * SpareSize + pCtrl->BbtSignatureOffset] != Signature ||
            pCheckSpare[Page * SpareSize + pCtrl->BbtVersionOffset] != Version) {
            return -1;
        }
    }
    return 0;
}

int KorvRTSL_NandUpdateBBT(uint32_t Version, int32_t BlkAddrPrimary, int32_t BlkAddrMirror)
{
    const KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    int Result = 0;
    int MirrorResult;

    if (_KorvRTSL_NandCtrl.pNandDevInfo == nullptr) {
        return -1;
    }

    /* A failure on the primary still lets the mirror be written: a single failing table
     * block must not leave the device without any current copy.  The first failure is
     * returned. */
    if (BlkAddrPrimary >= 0) {
        Result = BbtWriteCopy(BlkAddrPrimary, (uint8_t)pSys->NAND_SignaturePrimaryBBT, (uint8_t)Version);
    }
    if (BlkAddrMirror >= 0) {
        MirrorResult = BbtWriteCopy(BlkAddrMirror, (uint8_t)pSys->NAND_SignatureMirrorBBT, (uint8_t)Version);
        if (Result == 0) {
            Result = MirrorResult;
        }
    }
    return Result;
}

int KorvRTSL_NandCreateBBTInRam(void)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;
    int32_t Primary, Mirror;

    if (pCtrl->pNandDevInfo == nullptr) {
        return -1;
    }
    const uint32_t SpareSize = pCtrl->pNandDevInfo->SpareByteSize;
    const uint32_t PagesPerBlk = pCtrl->pNandDevInfo->BlockPageSize;
    const uint32_t MarkOffset = pCtrl->BadBlkMarkOffset;

    memset(_pKorvRTSL_NandBadBlkTable, 0xFF, KORV_NAND_BBT_BYTE_SIZE);

    for (uint32_t Blk = 0; Blk < pCtrl->TotalNumBlk; Blk++) {
        uint32_t Mark;
        int Result;

        /* The buffer is preset so that a transfer that delivered nothing cannot let the
         * previous block's bytes decide this block's mark.  The preset must reach memory:
         * the read invalidates the buffer's lines before the transfer. */
        memset(pSpare, 0xFF, 2u * SpareSize);
        KorvRTSL_CacheCleanDataCacheRange(pSpare, 2u * SpareSize);
        Result = KorvRTSL_NandRead(Blk * PagesPerBlk, 2, nullptr, pSpare);

        if (pSpare[MarkOffset] != 0xFFu || pSpare[SpareSize + MarkOffset] != 0xFFu) {
            Mark = KORV_NAND_BLK_FACTORY_BAD;
        } else if (Result != 0) {
            /* Marks that read as 0xFF from pages that could not be read are not proof of a
             * good block: runtime bad. The block gets another chance only from a write that
             * reads back every page it programs there (the programmer's, the partition write)
             * or from a partition erase that succeeds on it; the layout counts it as bad. */
            Mark = KORV_NAND_BLK_RUNTIME_BAD;
        } else {
            Mark = KORV_NAND_BLK_GOOD;
        }
        (void)KorvRTSL_NandSetBlkMark((int32_t)Blk, (int32_t)Mark);
    }

    Primary = KorvRTSL_NandFindGoodBlkBackward((int32_t)pCtrl->TotalNumBlk - 1);
    Mirror = KorvRTSL_NandFindGoodBlkBackward(Primary - 1);
    pUser->NAND_BlkAddrPrimaryBBT = Primary;
    pUser->NAND_BlkAddrMirrorBBT = Mirror;

    pCtrl->BbtVersion = 0;
    pSys->NAND_SignaturePrimaryBBT = KORV_NAND_BBT_SIGNATURE_PRIMARY;
    pSys->NAND_SignatureMirrorBBT = KORV_NAND_BBT_SIGNATURE_MIRROR;
    return 0;
}

int KorvRTSL_NandCreateBBT(void)
{
    const KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;

    if (KorvRTSL_NandCreateBBTInRam() != 0) {
        return -1;
    }
    (void)KorvRTSL_NandUpdateBBT(0, pUser->NAND_BlkAddrPrimaryBBT, pUser->NAND_BlkAddrMirrorBBT);
    return 0;
}

int KorvRTSL_NandLoadBBT(int32_t BlkAddr)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    const KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;
    int Result;

    if (pCtrl->pNandDevInfo == nullptr || !BbtBlockInRange(BlkAddr)) {
        return -1;
    }
    const uint32_t SpareSize = pCtrl->pNandDevInfo->SpareByteSize;

    Result = KorvRTSL_NandRead((uint32_t)BlkAddr * pCtrl->pNandDevInfo->BlockPageSize, pCtrl->BbtPageCount, pMain, pSpare);
    if (Result != 0) {
        return Result;
    }

    /* Every page must carry a table signature.  An erased block (a table update cut short
     * between erase and program) reads clean as all 0xFF and would mark every block good,
     * factory-bad ones included. */
    const uint8_t SigPrimary = (uint8_t)pSys->NAND_SignaturePrimaryBBT;
    const uint8_t SigMirror = (uint8_t)pSys->NAND_SignatureMirrorBBT;
    for (uint32_t Page = 0; Page < pCtrl->BbtPageCount; Page++) {
        const uint8_t Sig = pSpare[Page * SpareSize + pCtrl->BbtSignatureOffset];
        if (Sig == 0xFFu || (Sig != SigPrimary && Sig != SigMirror)) {
            return -1;
        }
    }

    /* Only what the copy holds is taken; the rest of the image covers no block of a device
     * this size and stays 0xFF. */
    const uint32_t Size = BbtFlashByteSize();
    memcpy(_pKorvRTSL_NandBadBlkTable, pMain, Size);
    if (Size < KORV_NAND_BBT_BYTE_SIZE) {
        memset(_pKorvRTSL_NandBadBlkTable + Size, 0xFF, KORV_NAND_BBT_BYTE_SIZE - Size);
    }
    pCtrl->BbtVersion = pSpare[pCtrl->BbtVersionOffset];
    return 0;
}

/* First block of the device tail that holds the table copies (the forward search never returns
 * these blocks, so no partition reaches them). */
static uint32_t BbtTailStart(void)
{
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    return Total > KORV_NAND_BBT_LEADING_ENTRIES ? Total - KORV_NAND_BBT_LEADING_ENTRIES : 0u;
}

/*
 * A copy left behind when the copies moved must never be taken again: its signature bytes are
 * programmed to zero. That needs no erase, so it also works on a block whose erase failed; the
 * page then no longer passes its ECC either. Best effort: the start-up's choice of copy does not
 * rely on it (a copy whose block a valid copy marks bad is refused).
 */
static void BbtRevokeCopy(int32_t BlkAddr)
{
    const KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    const uint32_t PageSize = pCtrl->pNandDevInfo->MainByteSize;
    const uint32_t SpareSize = pCtrl->pNandDevInfo->SpareByteSize;
    uint8_t *pMain = _KorvRTSL_FioCtrl.pWorkBufMain;
    uint8_t *pSpare = _KorvRTSL_FioCtrl.pWorkBufSpare;

    if (!BbtBlockInRange(BlkAddr) || KorvRTSL_NandGetBlkMark(BlkAddr) == KORV_NAND_BLK_FACTORY_BAD) {
        return;
    }
    memset(pMain, 0xFF, PageSize * pCtrl->BbtPageCount);
    memset(pSpare, 0xFF, SpareSize * pCtrl->BbtPageCount);
    for (uint32_t Page = 0; Page < pCtrl->BbtPageCount; Page++) {
        pSpare[Page * SpareSize + pCtrl->BbtSignatureOffset] = 0x00u;
    }
    (void)KorvRTSL_NandProgram((uint32_t)BlkAddr * pCtrl->pNandDevInfo->BlockPageSize, pCtrl->BbtPageCount,
                               pMain, pSpare);
}

/* The good block at or below BlkAddr that may hold a copy: not the user table's block (a user
 * table that had to move lives in the tail too); -1 when none. */
static int32_t BbtCopyBlkBackward(int32_t BlkAddr)
{
    const int32_t UserPtb = (int32_t)_pKorvRTSL_NandSysPartTable->BlkAddrUserPTB;
    int32_t Blk = KorvRTSL_NandFindGoodBlkBackward(BlkAddr);

    if (Blk >= 0 && Blk == UserPtb) {
        Blk = KorvRTSL_NandFindGoodBlkBackward(Blk - 1);
    }
    return Blk;
}

int KorvRTSL_NandPlaceBBTCopies(void)
{
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const int32_t Primary = BbtCopyBlkBackward((int32_t)_KorvRTSL_NandCtrl.TotalNumBlk - 1);
    const int32_t Mirror = Primary > 0 ? BbtCopyBlkBackward(Primary - 1) : -1;

    pUser->NAND_BlkAddrPrimaryBBT = Primary;
    pUser->NAND_BlkAddrMirrorBBT = Mirror;
    return Mirror < 0 || (uint32_t)Mirror < BbtTailStart() ? -1 : 0;
}

int KorvRTSL_NandWriteBBT(void)
{
    KORV_RTSL_NAND_CTRL_s *pCtrl = &_KorvRTSL_NandCtrl;
    KORV_USER_PARTITION_TABLE_s *pUser = _pKorvRTSL_NandUserPartTable;
    const KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;
    bool Moved = false;
    /* Places the copies left, revoked once the copies are written elsewhere. */
    int32_t Left[2u * (KORV_NAND_BBT_LEADING_ENTRIES + 1u)];
    uint32_t NumLeft = 0;

    if (pCtrl->pNandDevInfo == nullptr) {
        return -1;
    }
    /* With no two blocks left to hold them, the places stay the ones flash still has copies in. */
    const int32_t OrigPrimary = pUser->NAND_BlkAddrPrimaryBBT, OrigMirror = pUser->NAND_BlkAddrMirrorBBT;

    /* Each failing copy block is retired; at most every block of the tail once. */
    for (uint32_t Try = 0; Try <= KORV_NAND_BBT_LEADING_ENTRIES; Try++) {
        const int32_t Copy[2] = {pUser->NAND_BlkAddrPrimaryBBT, pUser->NAND_BlkAddrMirrorBBT};
        const uint8_t Sig[2] = {(uint8_t)pSys->NAND_SignaturePrimaryBBT, (uint8_t)pSys->NAND_SignatureMirrorBBT};
        bool Failed = false;

        for (uint32_t i = 0; i < 2u; i++) {
            if (!BbtBlockInRange(Copy[i]) || KorvRTSL_NandGetBlkMark(Copy[i]) != KORV_NAND_BLK_GOOD) {
                Failed = true;
            } else if (BbtWriteCopy(Copy[i], Sig[i], pCtrl->BbtVersion) != 0) {
                (void)KorvRTSL_NandSetBlkMark(Copy[i], KORV_NAND_BLK_RUNTIME_BAD);
                Failed = true;
            }
        }
        if (!Failed) {
            for (uint32_t i = 0; i < NumLeft; i++) {
                if (Left[i] != Copy[0] && Left[i] != Copy[1]) {
                    BbtRevokeCopy(Left[i]);
                }
            }
            return Moved ? KORV_NAND_BBT_MOVED : 0;
        }

        /* The copies move by the rule that placed them, inside the tail. */
        if (KorvRTSL_NandPlaceBBTCopies() != 0) {
            break;
        }
        const int32_t Primary = pUser->NAND_BlkAddrPrimaryBBT, Mirror = pUser->NAND_BlkAddrMirrorBBT;
        Moved = Moved || Primary != Copy[0] || Mirror != Copy[1];
        for (uint32_t i = 0; i < 2u; i++) {
            if (Copy[i] != Primary && Copy[i] != Mirror && NumLeft < sizeof(Left) / sizeof(Left[0])) {
                Left[NumLeft++] = Copy[i];
            }
        }
        pUser->NAND_BlkAddrPrimaryBBT = Primary;
        pUser->NAND_BlkAddrMirrorBBT = Mirror;
    }
    pUser->NAND_BlkAddrPrimaryBBT = OrigPrimary;
    pUser->NAND_BlkAddrMirrorBBT = OrigMirror;
    return -1;
}

/* Whether version A is newer than version B; the 8-bit versions wrap. */
static inline bool BbtNewer(uint8_t A, uint8_t B)
{
    return (int8_t)(uint8_t)(A - B) > 0;
}

constexpr uint32_t BBT_MAX_CANDIDATES = 2u + KORV_NAND_BBT_LEADING_ENTRIES;

/*
 * Of the blocks given, loads the copy that wins: signed and readable, counting its own block
 * good, its block not marked bad by any other valid copy (a copy left behind when the copies
 * moved is marked bad by the copies written since), and of those the newest version, the
 * higher block on a tie. Returns its block, or -1 when no copy wins (the RAM image may then
 * hold any of the copies read; the caller builds the table afresh).
 */
static int BbtLoadWinner(const int32_t *pBlk, uint32_t Count)
{
    uint8_t Version[BBT_MAX_CANDIDATES];
    uint32_t MarksBad[BBT_MAX_CANDIDATES];   /* bit j: this copy marks pBlk[j] bad */
    uint32_t Valid = 0;
    int LastLoaded = -1;

    if (Count > BBT_MAX_CANDIDATES) {
        Count = BBT_MAX_CANDIDATES;
    }
    /* The first place given is read last: when it wins, the RAM image already holds it. */
    for (uint32_t i = Count; i-- > 0u;) {
        bool Seen = false;
        for (uint32_t j = 0; j < i; j++) {
            Seen = Seen || pBlk[j] == pBlk[i];
        }
        if (Seen || KorvRTSL_NandLoadBBT(pBlk[i]) != 0) {
            continue;
        }
        LastLoaded = (int)i;
        Valid |= 1u << i;
        Version[i] = _KorvRTSL_NandCtrl.BbtVersion;
        MarksBad[i] = 0;
        for (uint32_t j = 0; j < Count; j++) {
            if (KorvRTSL_NandGetBlkMark(pBlk[j]) != KORV_NAND_BLK_GOOD) {
                MarksBad[i] |= 1u << j;
            }
        }
    }

    uint32_t Refused = 0;
    for (uint32_t i = 0; i < Count; i++) {
        if ((Valid & (1u << i)) != 0u) {
            Refused |= MarksBad[i];
        }
    }
    int Winner = -1;
    for (uint32_t i = 0; i < Count; i++) {
        if ((Valid & ~Refused & (1u << i)) == 0u) {
            continue;
        }
        if (Winner < 0 || BbtNewer(Version[i], Version[Winner]) ||
            (Version[i] == Version[Winner] && pBlk[i] > pBlk[Winner])) {
            Winner = (int)i;
        }
    }
    if (Winner < 0 || (Winner != LastLoaded && KorvRTSL_NandLoadBBT(pBlk[Winner]) != 0)) {
        return -1;
    }
    return pBlk[Winner];
}

int KorvRTSL_NandLoadBBTNewest(int32_t BlkAddrPrimary, int32_t BlkAddrMirror, uint32_t ScanTail)
{
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    int32_t Blk[BBT_MAX_CANDIDATES];
    uint32_t Count = 0;

    if (_KorvRTSL_NandCtrl.pNandDevInfo == nullptr) {
        return -1;
    }
    Blk[Count++] = BlkAddrPrimary;
    Blk[Count++] = BlkAddrMirror;
    if (ScanTail != 0u) {
        for (uint32_t b = BbtTailStart(); b < Total && Count < BBT_MAX_CANDIDATES; b++) {
            Blk[Count++] = (int32_t)b;
        }
    }
    return BbtLoadWinner(Blk, Count);
}

int KorvRTSL_NandLoadBBTFromTail(void)
{
    return KorvRTSL_NandLoadBBTNewest(-1, -1, 1u);
}
