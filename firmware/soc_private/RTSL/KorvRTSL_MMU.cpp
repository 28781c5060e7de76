/*
 * MMU and memory map: table builder, per-core set-up, address translation.
 */
#include "KorvRTSL_MMU.h"

#include "KorvRTSL_CPU.h"
#include "KorvRTSL_Cache.h"
#include "KorvMemMap.h"

namespace {

// Packs the attributes of a register window into the layout of Attr.Data. For type 1 and MemAttr 0
// the sum is 0x1 + 0x8 + 0x10 + 0xC0 + 0x100 + 0x200 + 0x800 = 0xBD9, which the asserts below pin
// at compile time. UXN and PXN keep instruction fetches, speculative ones included, away from
// device registers.
constexpr uint32_t MmioAttr(uint32_t DescType, uint32_t MemAttr)
{
    /* NonSecure, S1AP 1, S2AP 3, UXN, PXN, outer shareable. */
    return DescType | (1U << 3) | (1U << 4) | (3U << 6) | (1U << 8) | (1U << 9) | (2U << 10) |
           (MemAttr << 16);
}

constexpr KORV_MMU_MAP_INFO_s MapEntry(uint64_t Virt, uint64_t Phys, uint32_t Size, uint32_t Attr)
{
    KORV_MMU_MAP_INFO_s Entry{};
    Entry.pVirtAddr = Virt;
    Entry.pPhysAddr = Phys;
    Entry.Size = Size;
    Entry.Attr.Data = Attr;
    return Entry;
}

static_assert(MmioAttr(KORV_MMU_MAP_ATTR_L2_BLOCK, 0) == 0xBD9U, "register-window attribute");
static_assert(MmioAttr(KORV_MMU_MAP_ATTR_L3_PAGE, 0) == 0xBDAU, "register-window attribute");

// Bits 2:0 are the descriptor type: 0 here, 4 in kRamAttrShort, 2 in the two page words.
// KorvRTSL_MmuTlbSetup accepts 0 to 2 and returns -1 for 4. Shareability (bits 11:10) is 0 in the
// RAM words until MMU_InitTranslationTable sets it to 2.
constexpr uint32_t kRamAttrL1 = 0x007700D8U;    /* L1 block, NonSecure, S1AP 1, S2AP 3, MemAttr 0x77 */
constexpr uint32_t kRamAttrShort = 0x007700DCU; /* short-descriptor type: skipped */
constexpr uint32_t kRsvdAttr = 0x007700DAU;     /* L3 pages, MemAttr 0x77 */
constexpr uint32_t kSramAttr = 0x000008D2U;     /* L3 page, secure, S1AP 1, Device-nGnRnE */

/* Descriptor fields. */
constexpr uint64_t kDescValid = 1ULL << 0;
constexpr uint64_t kDescTypeMask = 3ULL;
constexpr uint64_t kDescBlock = 1ULL;
// The value 3 links a table at levels 1 and 2 but marks a page at level 3, so the level being
// walked decides its meaning.
constexpr uint64_t kDescTableOrPage = 3ULL;
// Access flag. LeafTemplate sets it in each leaf, since the first access through a leaf without it
// would fault.
constexpr uint64_t kDescAF = 1ULL << 10;
constexpr uint64_t kDescAddrMask = 0x000000FFFFFFF000ULL;  /* bits 39:12 */

constexpr uint32_t kTcrTg0Shift = 14;
constexpr uint32_t kTcrTg0_4KB = 0;

// Reads the TCR of the running exception level, the same register KorvRTSL_MmuCpuSetup writes, so
// the granule check in KorvRTSL_MmuTlbSetup sees the live setting.
uint64_t ReadTcr(void)
{
    uint64_t RegVal = 0;

    switch (KorvRTSL_CpuGetCurrentEL()) {
    case 1:
        __asm__ volatile("mrs %0, tcr_el1" : "=r"(RegVal));
        break;
    case 2:
        __asm__ volatile("mrs %0, tcr_el2" : "=r"(RegVal));
        break;
    case 3:
        __asm__ volatile("mrs %0, tcr_el3" : "=r"(RegVal));
        break;
    default:
        break;
    }
    return RegVal;
}

/* AttrIndex of a MAIR attribute byte (MAIR = 0x77440400). */
uint64_t AttrIndex(uint32_t MemAttr)
{
    // The index is the position of the byte in MAIR, counted from the low end: 0x00, 0x04, 0x44,
    // 0x77. Any value not listed gets index 2, that is 0x44, Normal non-cacheable memory. A change
    // of the MAIR value must be matched here.
    switch (MemAttr) {
    case 0x00:
        return 0;
    case 0x04:
        return 1;
    case 0x77:
        return 3;
    default:
        return 2;
    }
}

/* Leaf descriptor template of a map entry: everything but the output address. */
uint64_t LeafTemplate(KORV_MMU_MAP_ATTR_u Attr, uint64_t TypeBits)
{
    // S2AP is not carried over, as these are stage 1 descriptors. TypeBits is 1 for a block and 3
    // for a page; the callers OR in the output address.
    return TypeBits | (AttrIndex(Attr.Bits.MemAttr) << 2) |
           (static_cast<uint64_t>(Attr.Bits.NonSecure) << 5) |
           (static_cast<uint64_t>(Attr.Bits.S1AP) << 6) |
           (static_cast<uint64_t>(Attr.Bits.Shareability) << 8) | kDescAF |
           (static_cast<uint64_t>(Attr.Bits.NotGlobal) << 11) |
           (static_cast<uint64_t>(Attr.Bits.PXN) << 53) |
           (static_cast<uint64_t>(Attr.Bits.UXN) << 54);
}

// Descriptors and TTBR0 hold physical addresses, so table pointers pass through the memory map
// before they are stored.
uint64_t PhysOf(const void *p)
{
    return reinterpret_cast<uint64_t>(KorvMmuVirtToPhys(const_cast<void *>(p)));
}

// Reverse of PhysOf: a table link holds a physical address, while the code filling that table
// needs a virtual one.
template <class T> T *VirtOfTable(uint64_t Desc)
{
    return reinterpret_cast<T *>(KorvMmuPhysToVirt(reinterpret_cast<void *>(Desc & kDescAddrMask)));
}

/* Zeroes a fixed 4 KB table slot, cleans it to memory and links it from *pDesc. */
void LinkTable(volatile uint64_t *pDesc, uint64_t *pSlot)
{
    // The slots lie in a .noinit section and may hold anything. Each is emptied and written out
    // before the link exists, so a table walk cannot follow leftover descriptors.
    for (uint32_t i = 0; i < KORV_MMU_NUM_DESC; i++)
        reinterpret_cast<volatile uint64_t *>(pSlot)[i] = 0;
    KorvRTSL_CacheCleanDataCacheRange(pSlot, KORV_MMU_NUM_DESC * sizeof(uint64_t));
    *pDesc = kDescTableOrPage | (PhysOf(pSlot) & kDescAddrMask);
    KorvRTSL_CacheFlushDataCacheRange(const_cast<uint64_t *>(pDesc), sizeof(uint64_t));
}

/*
 * The level-2 table under level-1 entry L1Idx, made from its fixed slot when the entry is
 * invalid; NULL when the entry is a block.
 */
uint64_t *L2TableOf(uint32_t L1Idx)
{
    auto &Tbl = _KorvMMU_PageTable.Vmsav8Granule4KB;
    volatile uint64_t *pDesc = &Tbl.L1Desc[L1Idx].Data;
    uint64_t Desc = *pDesc;

    // Zero bits in the level-1 entry mean no table yet. An entry that already links a table is
    // reused, which lets several regions share one gigabyte.
    if ((Desc & kDescValid) == 0) {
        LinkTable(pDesc, &Tbl.L2Desc[L1Idx][0].Data);
        Desc = *pDesc;
    } else if ((Desc & kDescTypeMask) == kDescBlock) {
        return NULL;
    }
    return VirtOfTable<uint64_t>(Desc);
}

// Level-3 counterpart of L2TableOf, for entry L2Idx of the level-2 table; NULL when that entry is
// a 2 MB block. Each level-1/level-2 index pair owns one fixed slot: address 0xDFFE0000 has
// indexes 3 and 255, hence slot 3 x 512 + 255 = 1791.
uint64_t *L3TableOf(uint32_t L1Idx, uint64_t *pL2Table, uint32_t L2Idx)
{
    auto &Tbl = _KorvMMU_PageTable.Vmsav8Granule4KB;
    volatile uint64_t *pDesc = &pL2Table[L2Idx];
    uint64_t Desc = *pDesc;

    if ((Desc & kDescValid) == 0) {
        LinkTable(pDesc, &Tbl.L3Desc[L1Idx * KORV_MMU_NUM_DESC + L2Idx][0].Data);
        Desc = *pDesc;
    } else if ((Desc & kDescTypeMask) == kDescBlock) {
        return NULL;
    }
    return VirtOfTable<uint64_t>(Desc);
}

void FlushDescriptors(volatile uint64_t *pFirst, uint32_t Count)
{
    KorvRTSL_CacheFlushDataCacheRange(const_cast<uint64_t *>(pFirst), Count * sizeof(uint64_t));
}

// Fills level-1 entries L1Start to L1End, both included, with 1 GB blocks. Address bits below 1 GB
// are dropped, so a smaller region still takes a whole block. Existing entries are overwritten,
// even links to level-2 tables, so the order of map entries matters.
int MapL1Blocks(const KORV_MMU_MAP_INFO_s *pMapInfo, uint32_t L1Start, uint32_t L1End)
{
    volatile uint64_t *pL1 = &_KorvMMU_PageTable.Vmsav8Granule4KB.L1Desc[0].Data;
    uint64_t Template = LeafTemplate(pMapInfo->Attr, kDescBlock);
    uint64_t BlockNum = pMapInfo->pPhysAddr >> 30;

    for (uint32_t i = L1Start; i <= L1End; i++, BlockNum++)
        pL1[i] = Template | ((BlockNum & 0x3FFU) << 30);
    if (L1End >= L1Start)
        FlushDescriptors(&pL1[L1Start], L1End - L1Start + 1);
    return 0;
}

// Maps with 2 MB blocks and replaces what the level-2 entries held. The window 0xE0000000 of size
// 0x400000 ends at 0xE03FFFFF, so it lies in level-1 entry 3 and fills level-2 entries 256 and
// 257. On -1, blocks already written under earlier level-1 entries stay.
int MapL2Blocks(const KORV_MMU_MAP_INFO_s *pMapInfo, uint64_t Start, uint64_t End,
                uint32_t L1Start, uint32_t L1End)
{
    uint64_t Template = LeafTemplate(pMapInfo->Attr, kDescBlock);
    uint64_t BlockNum = pMapInfo->pPhysAddr >> 21;

    // BlockNum is not reset per table: the physical side stays contiguous when a region crosses a
    // 1 GB boundary.
    for (uint32_t i = L1Start; i <= L1End; i++) {
        volatile uint64_t *pL2 = L2TableOf(i);
        if (pL2 == NULL)
            return -1;      /* a 1 GB block is in the way: the entry cannot be mapped */

        uint32_t First = (i == L1Start) ? static_cast<uint32_t>((Start >> 21) & 0x1FFU) : 0U;
        uint32_t Last = (i == L1End) ? static_cast<uint32_t>((End >> 21) & 0x1FFU) : 511U;
        for (uint32_t j = First; j <= Last; j++, BlockNum++)
            pL2[j] = Template | ((BlockNum & 0x7FFFFU) << 21);
        FlushDescriptors(&pL2[First], Last - First + 1);
    }
    return 0;
}

// Maps with 4 KB pages, creating level-2 and level-3 tables on the way. The window 0xDFFE0000 of
// size 0x10000 uses level-1 entry 3, level-2 entry 255 and level-3 entries 480 to 495, 16 pages.
// On -1, pages written before the block was met remain mapped.
int MapL3Pages(const KORV_MMU_MAP_INFO_s *pMapInfo, uint64_t Start, uint64_t End,
               uint32_t L1Start, uint32_t L1End)
{
    uint64_t Template = LeafTemplate(pMapInfo->Attr, kDescTableOrPage);
    uint64_t PageNum = pMapInfo->pPhysAddr >> 12;
    uint32_t L2Start = static_cast<uint32_t>((Start >> 21) & 0x1FFU);
    uint32_t L2End = static_cast<uint32_t>((End >> 21) & 0x1FFU);

    for (uint32_t i = L1Start; i <= L1End; i++) {
        uint64_t *pL2 = L2TableOf(i);
        if (pL2 == NULL)
            return -1;

        uint32_t FirstL2 = (i == L1Start) ? L2Start : 0U;
        uint32_t LastL2 = (i == L1End) ? L2End : 511U;
        for (uint32_t j = FirstL2; j <= LastL2; j++) {
            volatile uint64_t *pL3 = L3TableOf(i, pL2, j);
            if (pL3 == NULL)
                return -1;  /* a 2 MB block is in the way */

            /* The start index applies only in the region's first level-3 table, the end index
             * only in its last. */
            bool FirstTable = (i == L1Start) && (j == L2Start);
            bool LastTable = (i == L1End) && (j == L2End);
            uint32_t First = FirstTable ? static_cast<uint32_t>((Start >> 12) & 0x1FFU) : 0U;
            uint32_t Last = LastTable ? static_cast<uint32_t>((End >> 12) & 0x1FFU) : 511U;
            for (uint32_t k = First; k <= Last; k++, PageNum++)
                pL3[k] = Template | ((PageNum & 0xFFFFFFFU) << 12);
            // Done once per level-3 table and only for the entries written, as the next table lies
            // in another slot.
            FlushDescriptors(&pL3[First], Last - First + 1);
        }
    }
    return 0;
}

// Looks the address up in the map arrays, not in the page tables, so it works before the MMU is
// on. Register windows are searched first, then the user map, and the first match wins. An address
// in no region is returned unchanged.
uint64_t Translate(uint64_t Addr, bool ToPhys)
{
    const KORV_MMU_MAP_INFO_s *pMaps[2] = {_KorvMmuMmioMap, KorvMmuUserCtrl.pMemMapInfo};
    int32_t Counts[2] = {KORV_MMU_NUM_MMIO_REGION, KorvMmuUserCtrl.MemMapNumRegion};

    for (int m = 0; m < 2; m++) {
        if (pMaps[m] == NULL)
            continue;
        for (int32_t n = 0; n < Counts[m]; n++) {
            const KORV_MMU_MAP_INFO_s *pEntry = &pMaps[m][n];
            uint64_t From = ToPhys ? pEntry->pVirtAddr : pEntry->pPhysAddr;
            uint64_t To = ToPhys ? pEntry->pPhysAddr : pEntry->pVirtAddr;
            if (From <= Addr && Addr < From + static_cast<uint64_t>(pEntry->Size))
                return To + (Addr - From);
        }
    }
    return Addr;
}

} // namespace

extern "C" {

// These windows are identity mapped. The last five entries repeat the first five with other
// descriptor types, so Translate gives the same answer for either copy.
const KORV_MMU_MAP_INFO_s _KorvMmuMmioMap[KORV_MMU_NUM_MMIO_REGION] = {
    MapEntry(0xE0000000, 0xE0000000, 0x400000, MmioAttr(KORV_MMU_MAP_ATTR_L2_BLOCK, 0)),
    MapEntry(0xE8000000, 0xE8000000, 0x200000, MmioAttr(KORV_MMU_MAP_ATTR_L2_BLOCK, 0)),
    MapEntry(0xEC000000, 0xEC000000, 0x400000, MmioAttr(KORV_MMU_MAP_ATTR_L2_BLOCK, 0)),
    MapEntry(0xF0000000, 0xF0000000, 0x200000, MmioAttr(KORV_MMU_MAP_ATTR_L2_BLOCK, 0)),
    MapEntry(0xDFFE0000, 0xDFFE0000, 0x10000, MmioAttr(KORV_MMU_MAP_ATTR_L3_PAGE, 0)),
    MapEntry(0xE0000000, 0xE0000000, 0x400000, MmioAttr(KORV_MMU_MAP_ATTR_SECTION, 0)),
    MapEntry(0xE8000000, 0xE8000000, 0x200000, MmioAttr(KORV_MMU_MAP_ATTR_SECTION, 0)),
    MapEntry(0xEC000000, 0xEC000000, 0x400000, MmioAttr(KORV_MMU_MAP_ATTR_SECTION, 0)),
    MapEntry(0xF0000000, 0xF0000000, 0x200000, MmioAttr(KORV_MMU_MAP_ATTR_SECTION, 0)),
    MapEntry(0xDFFE0000, 0xDFFE0000, 0x10000, MmioAttr(KORV_MMU_MAP_ATTR_SMALL_PAGE, 0)),
};

// Not const: MMU_InitTranslationTable writes the shareability into the entries. The second entry
// rewrites the same level-1 descriptor as the first, and the two of type 4 build nothing.
KORV_MMU_MAP_INFO_s MMU_RamMapInfo[KORV_MMU_NUM_RAM_REGION] = {
    MapEntry(0, 0, 0x40000000, kRamAttrL1),
    MapEntry(0, 0, 0x40000000, kRamAttrL1),
    MapEntry(0, 0, 0x40000000, kRamAttrShort),
    MapEntry(0, 0, 0x40000000, kRamAttrShort),
    MapEntry(KORV_RSVD_WIN_VIRT, KORV_RSVD_WIN_PHYS, KORV_RSVD_WIN_SIZE, kRsvdAttr),
};

// Like MMU_RamMapInfo plus one secure page at 0xFFFF0000, which lands in level-1 entry 3, level-2
// entry 511, level-3 entry 496.
KORV_MMU_MAP_INFO_s MMU_BldRamMapInfo[KORV_MMU_BLD_NUM_RAM_REGION] = {
    MapEntry(0, 0, 0x40000000, kRamAttrL1),
    MapEntry(0, 0, 0x40000000, kRamAttrL1),
    MapEntry(0, 0, 0x40000000, kRamAttrShort),
    MapEntry(0, 0, 0x40000000, kRamAttrShort),
    MapEntry(0xFFFF0000, 0xFFFF0000, 0x1000, kSramAttr),
    MapEntry(KORV_RSVD_WIN_VIRT, KORV_RSVD_WIN_PHYS, KORV_RSVD_WIN_SIZE, kRsvdAttr),
};

// Weak default: a program that defines its own KorvMmuUserCtrl replaces the map, the hook and the
// vector choice together. This one has no hook and puts the vectors at 0.
__attribute__((weak)) KORV_MMU_USER_CTRL_s KorvMmuUserCtrl = {
    NULL, MMU_RamMapInfo, KORV_MMU_NUM_RAM_REGION, 0,
};

// The 4 KB alignment is required, since table links and TTBR0 carry no lower address bits. Nothing
// relies on the initial contents: KorvRTSL_MmuTlbReset clears level 1 and LinkTable clears each
// lower table it links.
__attribute__((section(".noinit._KorvMMU_PageTable"), aligned(4096)))
KORV_MMU_PAGE_TABLE_u _KorvMMU_PageTable;

// One flag per core for the start-up handshake. Core 0 moves the others from LOAD to TABLE_READY,
// and each secondary answers with CORE_READY.
volatile uint32_t _KorvMmuInitCtrlFlag[4] = {
    KORV_MMU_INIT_FLAG_LOAD, KORV_MMU_INIT_FLAG_LOAD, KORV_MMU_INIT_FLAG_LOAD, KORV_MMU_INIT_FLAG_LOAD,
};

void *KorvMmuVirtToPhys(void *pVirtAddr)
{
    return reinterpret_cast<void *>(Translate(reinterpret_cast<uint64_t>(pVirtAddr), true));
}

void *KorvMmuPhysToVirt(void *pPhysAddr)
{
    return reinterpret_cast<void *>(Translate(reinterpret_cast<uint64_t>(pPhysAddr), false));
}

// Programs vector base, TCR, TTBR0 and MAIR of the running level but leaves translation off. It
// must run on each core before MMU_Enable; the tables themselves are shared.
int KorvRTSL_MmuCpuSetup(uint8_t HighVectFlag)
{
    uint64_t Vbar = HighVectFlag ? KORV_MMU_HIGH_VECTOR_BASE : 0;
    uint64_t Ttbr = PhysOf(&_KorvMMU_PageTable);
    uint64_t Mair = KORV_MMU_MAIR_VALUE;
    uint64_t Tcr;

    switch (KorvRTSL_CpuGetCurrentEL()) {
    case 1:
        Tcr = KORV_MMU_TCR_EL1_VALUE;
        __asm__ volatile("msr vbar_el1, %0" : : "r"(Vbar));
        __asm__ volatile("msr tcr_el1, %0" : : "r"(Tcr));
        __asm__ volatile("msr ttbr0_el1, %0" : : "r"(Ttbr));
        __asm__ volatile("msr mair_el1, %0" : : "r"(Mair) : "memory");
        break;
    case 2:
        Tcr = KORV_MMU_TCR_EL23_VALUE;
        __asm__ volatile("msr vbar_el2, %0" : : "r"(Vbar));
        __asm__ volatile("msr tcr_el2, %0" : : "r"(Tcr));
        __asm__ volatile("msr ttbr0_el2, %0" : : "r"(Ttbr));
        __asm__ volatile("msr mair_el2, %0" : : "r"(Mair) : "memory");
        break;
    case 3:
        Tcr = KORV_MMU_TCR_EL23_VALUE;
        __asm__ volatile("msr vbar_el3, %0" : : "r"(Vbar));
        __asm__ volatile("msr tcr_el3, %0" : : "r"(Tcr));
        __asm__ volatile("msr ttbr0_el3, %0" : : "r"(Ttbr));
        __asm__ volatile("msr mair_el3, %0" : : "r"(Mair) : "memory");
        break;
    default:
        break;
    }
    return 0;
}

// Clears the level-1 table, not the TLB. Old level-2 and level-3 tables become unreachable and are
// zeroed when linked again.
void KorvRTSL_MmuTlbReset(void)
{
    volatile uint64_t *pL1 = &_KorvMMU_PageTable.Vmsav8Granule4KB.L1Desc[0].Data;

    for (uint32_t i = 0; i < KORV_MMU_NUM_L1_DESC; i++)
        pL1[i] = 0;
    KorvRTSL_CacheCleanDataCacheRange(const_cast<uint64_t *>(pL1), KORV_MMU_NUM_L1_DESC * sizeof(uint64_t));
}

// Adds one region to the tables. It returns -1 for a granule other than 4 KB, a type above
// L3_PAGE, an end beyond the level-1 table, or a larger block in the way.
int KorvRTSL_MmuTlbSetup(const KORV_MMU_MAP_INFO_s *pMapInfo)
{
    /* Only the 4 KB granule set up here is built. */
    if (((ReadTcr() >> kTcrTg0Shift) & 3U) != kTcrTg0_4KB)
        return -1;

    uint32_t DescType = pMapInfo->Attr.Bits.DescType;
    if (DescType > KORV_MMU_MAP_ATTR_L3_PAGE)
        return -1;

    uint64_t Start = pMapInfo->pVirtAddr;
    // The last byte, not one past it: for 0 and 0x40000000 this is 0x3FFFFFFF, level-1 entry 0,
    // where an exclusive end would spill into entry 1.
    uint64_t End = Start + pMapInfo->Size - 1;
    uint32_t L1Start = static_cast<uint32_t>((Start >> 30) & 0x1FFU);
    uint32_t L1End = static_cast<uint32_t>((End >> 30) & 0x1FFU);
    if (L1End >= KORV_MMU_NUM_L1_DESC)
        return -1;

    switch (DescType) {
    case KORV_MMU_MAP_ATTR_L1_BLOCK:
        return MapL1Blocks(pMapInfo, L1Start, L1End);
    case KORV_MMU_MAP_ATTR_L2_BLOCK:
        return MapL2Blocks(pMapInfo, Start, End, L1Start, L1End);
    default:
        return MapL3Pages(pMapInfo, Start, End, L1Start, L1End);
    }
}

void MMU_InitTranslationTable(void)
{
    KORV_MMU_USER_CTRL_s *pCtrl = &KorvMmuUserCtrl;

    // Runs first, so the hook can still change the map and the vector flag read below.
    if (pCtrl->MemMapInit != NULL)
        pCtrl->MemMapInit();
    // Must precede the table building, because KorvRTSL_MmuTlbSetup checks the granule in the TCR
    // written here.
    KorvRTSL_MmuCpuSetup(pCtrl->HighVectFlag);
    KorvRTSL_MmuTlbReset();

    /* The RAM map first: no register window precedes the reserved window in level-1 entry 3. */
    if (pCtrl->pMemMapInfo != NULL && pCtrl->MemMapNumRegion > 0) {
        for (int32_t i = 0; i < pCtrl->MemMapNumRegion; i++) {
            pCtrl->pMemMapInfo[i].Attr.Bits.Shareability = 2;   /* outer shareable */
            (void)KorvRTSL_MmuTlbSetup(&pCtrl->pMemMapInfo[i]);
        }
    }
    for (uint32_t i = 0; i < KORV_MMU_NUM_MMIO_REGION; i++)
        (void)KorvRTSL_MmuTlbSetup(&_KorvMmuMmioMap[i]);
    __asm__ volatile("dmb sy" : : : "memory");
}

// Needs the registers from KorvRTSL_MmuCpuSetup and finished tables. The code and stack in use
// must be mapped to their own physical addresses, since execution continues across the switch.
void MMU_Enable(void)
{
    uint64_t RegVal;

    /* Cortex-A53 CPU extended control: SMP coherency. */
    __asm__ volatile("mrs %0, s3_1_c15_c2_1" : "=r"(RegVal));
    RegVal |= 1ULL << 6;
    __asm__ volatile("msr s3_1_c15_c2_1, %0" : : "r"(RegVal));
    /* Cortex-A53 CPU auxiliary control. */
    __asm__ volatile("mrs %0, s3_1_c15_c2_0" : "=r"(RegVal));
    RegVal |= 0xE000ULL;
    __asm__ volatile("msr s3_1_c15_c2_0, %0" : : "r"(RegVal));
    // Makes the preceding system register writes take effect before translation is turned on.
    __asm__ volatile("isb" : : : "memory");

    KorvRTSL_CpuWriteSysCtrl(KorvRTSL_CpuReadSysCtrl() | KORV_SCTLR_M | KORV_SCTLR_C | KORV_SCTLR_BIT5 |
                             KORV_SCTLR_I);
    /* Translation and caches are on for the instructions that follow. */
    __asm__ volatile("isb" : : : "memory");
    KorvRTSL_MmuTlbInvalidateAll();
    __asm__ volatile("dsb sy\n\tisb" : : : "memory");
}

static void SetupPrimaryCommon(void)
{
    KorvRTSL_CacheInvalidateInstCache();
    // With the data cache on, its dirty lines are live data and must be written back. With it off,
    // its contents are leftovers that could later overwrite memory, so they are discarded.
    if (KorvRTSL_CpuReadSysCtrl() & KORV_SCTLR_C)
        KorvRTSL_CacheFlushEntireDataCache();
    else
        KorvRTSL_CacheInvalidateEntireDataCache();
    KorvRTSL_MmuTlbInvalidateAll();
    __asm__ volatile("dsb sy\n\tisb" : : : "memory");
}

void KorvRTSL_MmuSetupPrimaryProcessorFwprog(uint32_t ExternalCacheEnableFlag)
{
    (void)ExternalCacheEnableFlag;

    SetupPrimaryCommon();
    MMU_InitTranslationTable();
    /* Only core 0 runs in the programmer. */
    for (uint32_t i = 0; i < 4; i++)
        _KorvMmuInitCtrlFlag[i] = KORV_MMU_INIT_FLAG_TABLE_READY;
    MMU_Enable();
}

// Start-up of core 0: clean caches, build the tables between the two optional hooks, release the
// other cores, then enable the MMU.
void KorvRTSL_MmuSetupPrimaryProcessor(int NumSmpCores)
{
    SetupPrimaryCommon();
    if (KorvUserBldPreTlbInit != NULL)
        KorvUserBldPreTlbInit();
    MMU_InitTranslationTable();
    if (KorvUserBldPostTlbInit != NULL)
        KorvUserBldPostTlbInit();

    _KorvMmuInitCtrlFlag[0] = KORV_MMU_INIT_FLAG_CORE_READY;
    for (uint32_t i = 1; i < 4; i++)
        _KorvMmuInitCtrlFlag[i] = KORV_MMU_INIT_FLAG_TABLE_READY;
    /* Cores 1-3 wait for their flag with WFE. */
    __asm__ volatile("dsb sy\n\tsev" : : : "memory");

    /* Wait for the first secondary among the first NumSmpCores - 1 to answer. */
    if (NumSmpCores >= 2) {
        // 2 cores give 1, 3 give 2, and 4 or more give 3, the highest index in the flag array.
        // With 0 or 1 the wait is skipped.
        uint32_t NumWait = (NumSmpCores >= 4) ? 3U : static_cast<uint32_t>(NumSmpCores - 1);
        // There is no timeout, so a count of 2 or more requires that at least one of those cores
        // really starts.
        for (;;) {
            bool AllWaiting = true;
            for (uint32_t i = 1; i <= NumWait; i++)
                if (_KorvMmuInitCtrlFlag[i] != KORV_MMU_INIT_FLAG_TABLE_READY)
                    AllWaiting = false;
            if (!AllWaiting)
                break;
        }
    }
    MMU_Enable();
}

// First half of a secondary core's start-up, ending with the MMU still off;
// KorvRTSL_MmuSetupNonPrimaryProcessorPostSCU must follow. The core number is 0 to 3, so it fits
// the flag array.
void KorvRTSL_MmuSetupNonPrimaryProcessorPreSCU(void)
{
    uint32_t CoreID = KorvRTSL_CpuGetCoreID();

    if (KorvRTSL_CpuReadSysCtrl() & KORV_SCTLR_C) {
        KorvRTSL_CacheFlushEntireDataCache();
        KorvRTSL_CpuWriteSysCtrl(KorvRTSL_CpuReadSysCtrl() & ~KORV_SCTLR_C);
    }
    /* Parked between looks (core 0 signals an event once the flags are written): no busy poll
     * of DRAM. */
    while (_KorvMmuInitCtrlFlag[CoreID] == KORV_MMU_INIT_FLAG_LOAD)
        __asm__ volatile("wfe" : : : "memory");

    KorvRTSL_CacheInvalidateInstCache();
    /*
     * Core 0 may already run with its caches on: invalidating the shared level 2 by set/way here
     * would discard its dirty lines. Core 0 invalidated level 2 before it turned its caches on,
     * and this core's data cache has been off (or flushed) since, so only its own level 1 is
     * invalidated.
     */
    KorvRTSL_CacheInvalidateL1DataCache();
    KorvRTSL_MmuTlbInvalidateAll();
    __asm__ volatile("dsb sy\n\tisb" : : : "memory");

    // Only this core's registers are set: TTBR0 points at the tables core 0 has already built.
    KorvRTSL_MmuCpuSetup(KorvMmuUserCtrl.HighVectFlag);
    // Ends core 0's wait in KorvRTSL_MmuSetupPrimaryProcessor, so it comes after this core's
    // registers are set.
    _KorvMmuInitCtrlFlag[CoreID] = KORV_MMU_INIT_FLAG_CORE_READY;
}

void KorvRTSL_MmuSetupNonPrimaryProcessorPostSCU(void)
{
    MMU_Enable();
}

}
