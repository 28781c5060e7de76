/*
 * The boot flow: choose the next image, load the trusted firmware and the next image by their
 * partition entries and the load information, suspend when asked to, and hand over.
 *
 * Everything read from the partition tables came from flash: an entry or a piece of the load
 * information is used only when it lies inside the image's bytes and inside DRAM, clear of the
 * reserved window, the bootloader and the other image.
 */
#include "KorvBld.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_Cache.h"
#include "KorvRTSL_MMU.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_PartAccess.h"
#include "KorvRTSL_PWC.h"
#include "KorvRTSL_PllStandby.h"
#include "KorvRTSL_UART.h"
#include "KorvCSL_PWC.h"
#include "KorvCSL_Scratchpad.h"
#include "KorvSysInit.h"

namespace {

constexpr uint64_t BLD_BASE = 0x10000000U;
constexpr uint32_t BLD_SUSPEND_REQUEST = 7U;
constexpr uint32_t BLD_NUM_PIECES = 4U;

struct BldRange {
    uint64_t Start;
    uint64_t Size;
};

bool Overlaps(const BldRange &a, const BldRange &b)
{
    return a.Size != 0 && b.Size != 0 && a.Start < b.Start + b.Size && b.Start < a.Start + a.Size;
}

/* Missing: no entry, nothing stored, erased, or an entry still reading as erased flash. */
const KORV_PARTITION_ENTRY_s *PresentEntry(uint32_t PartFlag, uint32_t PartID)
{
    const KORV_PARTITION_ENTRY_s *p = KorvRTSL_NandGetPartEntry(PartFlag, PartID);
    if (p == nullptr || p->ActualByteSize == 0U || p->ActualByteSize == 0xFFFFFFFFU ||
        p->RamLoadAddr == 0xFFFFFFFFU || (p->Attribute & KORV_PARTITION_ATTR_ERASED) != 0U)
        return nullptr;
    return p;
}

/* The four pieces of the system software: start, size, offset in the image. */
struct BldPiece {
    uint32_t Start;
    uint32_t Size;
};

void SysSwPieces(const KORV_PLOAD_PARTITION_s &Info, BldPiece (&Pieces)[BLD_NUM_PIECES])
{
    Pieces[0] = {Info.RegionRoStart[0], Info.RegionRoSize[0]};
    Pieces[1] = {Info.RegionRwStart[0], Info.RegionRwSize[0]};
    Pieces[2] = {Info.LinkerStubStart, Info.LinkerStubSize};
    Pieces[3] = {Info.DspBufStart, Info.DspBufSize};
}

/* Every piece inside the image's bytes (offsets from read-only region 0), loadable, clear of Other. */
bool SysSwPiecesValid(const BldPiece (&Pieces)[BLD_NUM_PIECES], uint32_t ImageSize, const BldRange &Other)
{
    const uint32_t Base = Pieces[0].Start;
    if (Base == 0xFFFFFFFFU || Pieces[0].Size == 0U || Pieces[0].Size == 0xFFFFFFFFU)
        return false;
    for (const BldPiece &p : Pieces) {
        if (p.Size == 0U)
            continue;
        if (p.Start < Base || (uint64_t)(p.Start - Base) + p.Size > ImageSize)
            return false;
        const uint64_t Phys = (uint64_t)(uintptr_t)KorvMmuVirtToPhys((void *)(uintptr_t)p.Start);
        if (!BLD_RangeLoadable(Phys, p.Size) || Overlaps(BldRange{Phys, p.Size}, Other))
            return false;
    }
    return true;
}

void NoImage(const char *pLine)
{
    KorvRTSL_UartPrintf("%s", pLine);
}

void BldStandbyPreProc(void)
{
}

[[noreturn]] void EnterImage(uint64_t Entry)
{
    reinterpret_cast<void (*)(void)>(Entry)();
    for (;;)
        __asm__ volatile("wfi");
}

/* The images a boot takes: chosen and checked against the tables before anything is loaded. */
struct BldNext {
    bool Updater;                        /* the firmware updater rather than the system software */
    uint64_t A;                          /* trusted firmware load address; 0: none */
    uint64_t E;                          /* the next image's load address */
    BldPiece Pieces[BLD_NUM_PIECES];     /* the system software's pieces */
};

const char AtfNotFound[] = "\r\n# ATF image is not found\r\n#\r\n";
const char KernelNotFound[] = "\r\n# Kernel image is not found\r\n#\r\n";

/* Steps 1-3: the next image and both entries, every range checked. False: nothing to boot. */
bool BldSelect(BldNext *pN)
{
    /* 1. The next image: the firmware updater on an update request, else the system software. */
    const bool Updater = KorvRTSL_NandIsBldMagicCodeSet() != 0;
    const uint32_t NextFlag = Updater ? 0U : 1U;
    const uint32_t NextID = Updater ? (uint32_t)KORV_SYS_PARTITION_FW_UPDATER
                                    : (uint32_t)KORV_USER_PARTITION_SYS_SOFTWARE;
    pN->Updater = Updater;

    /* 2-3. Both entries; a load address of 0 means there is no trusted firmware. */
    const KORV_PARTITION_ENTRY_s *pAtf = PresentEntry(0, KORV_SYS_PARTITION_ARM_TRUST_FW);
    if (pAtf == nullptr) {
        NoImage(AtfNotFound);
        return false;
    }
    const uint64_t A = pAtf->RamLoadAddr;
    const BldRange AtfRange{A, A != 0U ? (uint64_t)pAtf->ActualByteSize : 0U};
    pN->A = A;

    const KORV_PARTITION_ENTRY_s *pNext = PresentEntry(NextFlag, NextID);
    if (pNext == nullptr) {
        NoImage(KernelNotFound);
        return false;
    }
    const uint64_t E = pNext->RamLoadAddr;
    KorvBldSecondaryEntry = E;
    pN->E = E;

    SysSwPieces(_pKorvRTSL_NandUserPartTable->PloadInfo, pN->Pieces);
    BldRange NextRange{E, pNext->ActualByteSize};
    if (!Updater)
        NextRange = BldRange{pN->Pieces[0].Start, pNext->ActualByteSize};
    if (A != 0U && (!BLD_RangeLoadable(A, AtfRange.Size) || Overlaps(AtfRange, NextRange))) {
        NoImage(AtfNotFound);
        return false;
    }
    const bool NextValid = Updater ? (BLD_RangeLoadable(E, pNext->ActualByteSize) != 0)
                                   : SysSwPiecesValid(pN->Pieces, pNext->ActualByteSize, AtfRange);
    if (!NextValid) {
        NoImage(KernelNotFound);
        return false;
    }
    return true;
}

/* Step 6 for the system software: its pieces one by one, each to the address it runs at. */
bool BldLoadSysSwPieces(const BldPiece (&Pieces)[BLD_NUM_PIECES])
{
    for (const BldPiece &p : Pieces) {
        if (p.Size == 0U)
            continue;
        uint8_t *pDest = (uint8_t *)KorvMmuVirtToPhys((void *)(uintptr_t)p.Start);
        if (KorvRTSL_NandReadPartitionPartial(1, KORV_USER_PARTITION_SYS_SOFTWARE,
                                              p.Start - Pieces[0].Start, p.Size, pDest) != 0) {
            KorvRTSL_UartPrintf("\r\n# Partially load kernel failed.\r\n#\r\n");
            NoImage(KernelNotFound);
            return false;
        }
    }
    return true;
}

/* Steps 4-6: load the images, or on a warm boot find them still in DRAM. False: the boot failed. */
bool BldLoad(const BldNext &N)
{
    if (KorvSysIsWarmBoot()) {
        /* 4. The images are still in DRAM; the magic is used up so a later reset boots cold. */
        KorvRTSL_UartPrintf("\r\n# Bypass Loading Kernal\r\n#\r\n");
        KorvSysClearAllMagicCode();
        return true;
    }

    /* 5. The trusted firmware: a failed load stops the boot (there would be nothing to enter). */
    if (N.A != 0U) {
        KorvRTSL_UartPrintf("\r\n# Load ATF\r\n#\r\n");
        if (BLD_LoadPartition(0, KORV_SYS_PARTITION_ARM_TRUST_FW) != 0) {
            NoImage(AtfNotFound);
            return false;
        }
    }
    KorvRTSL_UartPrintf("\r\n# Load Kernel\r\n#\r\n");

    /* 6. The next image. */
    if (!N.Updater)
        return BldLoadSysSwPieces(N.Pieces);
    if (KorvRTSL_NandReadPartition(0, KORV_SYS_PARTITION_FW_UPDATER, (uint8_t *)(uintptr_t)N.E) != 0) {
        KorvRTSL_UartPrintf("\r\n# Fully load kernel failed.\r\n#\r\n");
        NoImage(KernelNotFound);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int BLD_RangeLoadable(uint64_t Start, uint64_t Size)
{
    const BldRange r{Start, Size};
    const BldRange Bld{BLD_BASE, (uint64_t)(uintptr_t)__bld_end - BLD_BASE};
    if (Size == 0U || Start < KORV_RSVD_WIN_SIZE || Start + Size > KORV_BLD_DRAM_SIZE)
        return 0;
    return Overlaps(r, Bld) ? 0 : 1;
}

int BLD_LoadPartition(uint32_t PartFlag, uint32_t PartID)
{
    const KORV_PARTITION_ENTRY_s *p = PresentEntry(PartFlag, PartID);
    if (p == nullptr || !BLD_RangeLoadable(p->RamLoadAddr, p->ActualByteSize))
        return -1;
    if (KorvRTSL_NandReadPartition(PartFlag, PartID, (uint8_t *)(uintptr_t)p->RamLoadAddr) < 0)
        return -1;
    return 0;
}

/* Steps 7-8: suspend when asked to, then enter the trusted firmware or the next image. */
[[noreturn]] static void BldHandOver(uint64_t A, uint64_t E);

void BLD_Boot(void)
{
    BldNext N;
    if (!BldSelect(&N) || !BldLoad(N))
        return;
    BldHandOver(N.A, N.E);
}

[[noreturn]] static void BldHandOver(uint64_t A, uint64_t E)
{
    /* 7. Suspend to RAM when asked to, on the warm and the cold path alike. */
    if (((KorvCSL_PwcGetStatus() >> 5) & 7U) == BLD_SUSPEND_REQUEST) {
        KorvRTSL_UartPrintf("\r\n# Enter suspend mode \r\n#\r\n");
        KorvRTSL_PwcSetSuspendRequest(0);
        (void)KorvRTSL_PllSetStandbyMode(1, BldStandbyPreProc, nullptr);
    }

    /* 8. Hand-off. */
    if (A != 0U) {
        KorvCSL_ScratchpadSetWord(0, 0U);
        KorvCSL_ScratchpadSetWord(1, (uint32_t)(E + 1U));
        KorvRTSL_UartPrintf("\r\n# Enter ATF\r\n#\r\n");
        KorvRTSL_CacheCleanEntireDataCache();
        KorvRTSL_MmuDisable();
        EnterImage(A);
    }
    const uint64_t Entry = (uint64_t)(uintptr_t)KorvMmuPhysToVirt((void *)(uintptr_t)E);
    KorvBldSecondaryEntry = Entry;
    KorvRTSL_CacheCleanDataCacheRange((const void *)&KorvBldSecondaryEntry, 8);
    KorvBldCoreRelease = KORV_BLD_CORE_RELEASE_GO;
    KorvRTSL_CacheCleanDataCacheRange((const void *)&KorvBldCoreRelease, 4);
    __asm__ volatile("dsb sy\n\tsev" : : : "memory");
    KorvRTSL_UartPrintf("\r\n# Enter Kernel\r\n#\r\n");
    EnterImage(Entry);
}

}
