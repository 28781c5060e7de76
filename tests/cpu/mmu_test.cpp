// MMU and memory map: the tables built for the programmer's and the bootloader's maps, the
// emulator's walk when translation goes on (aliases, faults), the table builder's edge cases,
// address translation, TLB invalidation by level, MMU disable and the secondary-core set-up.
#include "cpu_fixture.h"

#include <korvsim/mmu_walk.h>

#include "KorvRTSL_MMU.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace {

using korvsim::MmuLeaf;
using korvsim::StopReason;
namespace sr = korvsim::sysreg;

// The output address is OR-ed into these constants to form a full descriptor. Block and page forms
// differ in bit 1 alone: 0x661 against 0x663, and 0x66D against 0x66F.
constexpr uint64_t kDevBlock = 0x0060000000000661;   // Device-nGnRnE 2 MB block, XN, PXN
constexpr uint64_t kDevPage = 0x0060000000000663;
constexpr uint64_t kRamBlock = 0x000000000000066D;   // Normal write-back 1 GB block
constexpr uint64_t kRamPage = 0x000000000000066F;
// Unlike the device constants, this one has neither execute-never bit (53 and 54) set, so code can
// run from the page.
constexpr uint64_t kSramPage = 0x0000000000000643;

// A plain value type, so a whole map can be compared with == in one check. The stream operator
// below makes a mismatch print in readable hex.
struct Leaf {
  uint64_t va, pa, size, desc;
  unsigned level;
  bool operator==(const Leaf&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Leaf& l) {
  return os << std::hex << "{va 0x" << l.va << " pa 0x" << l.pa << " size 0x" << l.size << " desc 0x"
            << l.desc << " L" << std::dec << l.level << "}";
}

// Leaves are listed by ascending virtual address because the comparison with the walk depends on
// order. The two programs' maps differ by the bootloader's one extra page.
std::vector<Leaf> expectedMap(bool bootloader) {
  std::vector<Leaf> v{{0, 0, 0x40000000, kRamBlock, 1}};
  // Sixteen 4 KB pages cover the 64 KB from 0xDFFE0000 to 0xDFFEFFFF.
  for (uint64_t k = 0; k < 16; k++) {
    uint64_t a = 0xDFFE0000 + k * 0x1000;
    v.push_back({a, a, 0x1000, kDevPage | a, 3});
  }
  for (uint64_t a : {0xE0000000ULL, 0xE0200000ULL, 0xE8000000ULL, 0xEC000000ULL, 0xEC200000ULL, 0xF0000000ULL})
    v.push_back({a, a, 0x200000, kDevBlock | a, 2});
  // The one range that is not an identity mapping: page k of the window leads to DRAM page k, so
  // 0xFF703000 reaches 0x3000.
  for (uint64_t k = 0; k < 4; k++)
    v.push_back({0xFF700000 + k * 0x1000, k * 0x1000, 0x1000, kRamPage | (k * 0x1000), 3});
  if (bootloader) v.push_back({0xFFFF0000, 0xFFFF0000, 0x1000, kSramPage | 0xFFFF0000, 3});
  return v;
}

class MmuTest : public CpuTest {
protected:
  uint64_t table() { return m.symbol("_KorvMMU_PageTable"); }
  // A level-1 entry is 8 bytes and covers 1 GB, so entry 3 stands for addresses from 0xC0000000
  // up.
  uint64_t l1(unsigned i) { return m.read<uint64_t>(table() + 8 * i); }

  // Points the control block in emulated memory at the bootloader's RAM map of six entries. Call
  // it before the routine that builds the tables, or they are built from the programmer's map.
  void useBootloaderMap() {
    uint64_t ctrl = m.symbol("KorvMmuUserCtrl");
    m.write<uint64_t>(ctrl + offsetof(KORV_MMU_USER_CTRL_s, pMemMapInfo), m.symbol("MMU_BldRamMapInfo"));
    m.write<int32_t>(ctrl + offsetof(KORV_MMU_USER_CTRL_s, MemMapNumRegion), 6);
  }

  std::vector<Leaf> walk() {
    std::vector<Leaf> v;
    // Walks the tables in memory with a fixed TCR value, so it works while translation is off and
    // whatever the TCR register holds.
    auto w = korvsim::walkTranslationTables(m, table(), KORV_MMU_TCR_EL23_VALUE);
    // The message is evaluated only when the check fails, and then the error list has a first
    // element.
    EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    for (const MmuLeaf& l : w.leaves) v.push_back({l.va, l.pa, l.size, l.descriptor, l.level});
    return v;
  }

  // Places one map entry and returns its address. In the attribute words used here the low three
  // bits select the mapping: 0 gives a 1 GB block (0x007708D8), 1 a 2 MB block (0xBD9) and 2 gives
  // 4 KB pages (0xBDA).
  uint64_t entry(uint64_t va, uint64_t pa, uint32_t size, uint32_t attr) {
    KORV_MMU_MAP_INFO_s e{};
    e.pVirtAddr = va;
    e.pPhysAddr = pa;
    e.Size = size;
    e.Attr.Data = attr;
    return m.placeBytes(&e, sizeof e);
  }

  // Empty tables with the 4 KB-granule registers of EL3 set.
  void emptyTables() {
    // The registers come first because KorvRTSL_MmuTlbSetup refuses an entry when TCR selects
    // another granule.
    ASSERT_EQ(callInt("KorvRTSL_MmuCpuSetup", {0}), 0);
    call("KorvRTSL_MmuTlbReset");
  }

  // Reads 16 bytes at va through the CPU (the CRC routine), or nullopt when the access faults.
  std::optional<uint32_t> crcAt(uint64_t va, uint32_t len = 16) {
    korvsim::CallResult r = tryCall("KorvUtility_Crc32", {va, len});
    if (!r.ok()) {
      // A stop for another reason fails the test, so an empty result stands for a memory fault and
      // not for some other error.
      EXPECT_EQ(r.stop.reason, StopReason::InvalidMemory) << r.stop.message;
      return std::nullopt;
    }
    return static_cast<uint32_t>(r.x0);
  }
};

TEST_F(MmuTest, TablesOfBothProgramsHoldExactlyTheFixedDescriptors) {
  // Both maps are built in turn on the same machine, the bootloader's second.
  for (bool bld : {false, true}) {
    SCOPED_TRACE(bld ? "bootloader" : "programmer");
    if (bld) useBootloaderMap();
    call("MMU_InitTranslationTable");

    // The comparison is exact: an extra leaf fails as surely as a missing one or a wrong attribute
    // bit.
    EXPECT_EQ(walk(), expectedMap(bld));
    // Level-1 entry 3 and the level-2 entries leading to pages are tables in the fixed slots.
    EXPECT_EQ(l1(1), 0u);
    EXPECT_EQ(l1(2), 0u);
    EXPECT_EQ(l1(3), (table() + 0x4000) | 3);
    auto l2 = [&](unsigned j) { return m.read<uint64_t>(table() + 0x4000 + 8 * j); };
    // Every level-2 entry has its own reserved level-3 table. For level-1 entry 3 and j = 0xFF the
    // index is 3 * 512 + 255 = 1791, which puts the table at offset 0x704000.
    auto l3slot = [&](unsigned j) { return table() + 0x5000 + (3 * 512 + j) * 0x1000ULL; };
    // Each level-2 entry covers 2 MB from 0xC0000000: 0xFF starts at 0xDFE00000 and holds the
    // 0xDFFE0000 pages, 0x1FB starts at 0xFF600000 and holds the window, and 0x1FF starts at
    // 0xFFE00000 and holds the SRAM page.
    EXPECT_EQ(l2(0xFF), l3slot(0xFF) | 3);
    EXPECT_EQ(l2(0x1FB), l3slot(0x1FB) | 3);
    EXPECT_EQ(l2(0x1FF), bld ? (l3slot(0x1FF) | 3) : 0u);
    // The RAM map's entries were made outer shareable in the table itself.
    uint64_t ram = m.symbol(bld ? "MMU_BldRamMapInfo" : "MMU_RamMapInfo");
    for (unsigned i = 0; i < (bld ? 6u : 5u); i++) {
      auto e = m.read<KORV_MMU_MAP_INFO_s>(ram + i * sizeof(KORV_MMU_MAP_INFO_s));
      EXPECT_EQ(e.Attr.Bits.Shareability, 2u) << i;
    }
  }
}

TEST_F(MmuTest, ProgrammerSetUpTurnsTranslationOnAndTheWalkAliasesTheReservedWindow) {
  call("KorvRTSL_MmuSetupPrimaryProcessorFwprog", {0});

  // A record describes the registers and tables at the moment translation went on, and exactly one
  // such moment is expected.
  auto recs = korvsim::mmuEnableRecords(m);
  ASSERT_EQ(recs.size(), 1u);
  const auto& r = recs[0];
  EXPECT_EQ(r.el, 3u);
  EXPECT_EQ(r.mair, KORV_MMU_MAIR_VALUE);
  EXPECT_EQ(r.tcr, KORV_MMU_TCR_EL23_VALUE);
  EXPECT_EQ(r.ttbr0, table());
  // Bits 0, 2 and 12 of this mask are the MMU, data cache and instruction cache enables.
  EXPECT_EQ(r.sctlr & 0x1025, 0x1025u);
  EXPECT_TRUE(r.walk.errors.empty());
  // The four window pages are reported as one alias of 0x4000 bytes; the identity mappings do not
  // count as aliases.
  ASSERT_EQ(r.aliases.size(), 1u);
  EXPECT_EQ(r.aliases[0].va, 0xFF700000u);
  EXPECT_EQ(r.aliases[0].pa, 0u);
  EXPECT_EQ(r.aliases[0].size, 0x4000u);
  EXPECT_EQ(m.sysreg(sr::VBAR_EL3), 0u);
  EXPECT_TRUE(m.sysreg(sr::CPUECTLR_EL1) & (1u << 6));
  EXPECT_EQ(m.sysreg(sr::CPUACTLR_EL1) & 0xE000, 0xE000u);
  for (unsigned i = 0; i < 4; i++)
    EXPECT_EQ(m.read<uint32_t>(m.symbol("_KorvMmuInitCtrlFlag") + 4 * i), KORV_MMU_INIT_FLAG_TABLE_READY);
  // Caches were off: invalidated, never cleaned; the TLB of EL3 invalidated.
  EXPECT_TRUE(opsNamed("DC CSW").empty());
  // One operation per set and way: 512 for level 1 and 4096 for level 2.
  EXPECT_EQ(opsNamed("DC ISW").size(), 4096u + 512u);
  EXPECT_FALSE(opsNamed("TLBI ALLE3").empty());

  // An access through 0xFF700000 reaches DRAM 0.
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  m.writeMem(0x1400, bytes, sizeof bytes);
  auto viaWindow = crcAt(0xFF701400), direct = crcAt(0x1400);
  ASSERT_TRUE(viaWindow && direct);
  EXPECT_EQ(*viaWindow, *direct);
  // Changing the DRAM byte must change what the window shows, which proves that both addresses
  // reach the same memory and not two equal copies.
  m.write<uint8_t>(0x1400, 0x55);
  EXPECT_NE(crcAt(0xFF701400), viaWindow);

  // Addresses the tables leave unmapped fault: SRAM (not in the programmer's map), past the window.
  EXPECT_FALSE(crcAt(0xFFFF0000));
  EXPECT_FALSE(crcAt(0xFF704000));
}

TEST_F(MmuTest, BootloaderSetUpMapsTheSramPageAndDisableTurnsEverythingOff) {
  useBootloaderMap();
  call("KorvRTSL_MmuSetupPrimaryProcessor", {0});
  uint64_t flags = m.symbol("_KorvMmuInitCtrlFlag");
  // Core 0's flag goes on to CORE_READY here, while the programmer's set-up leaves it at
  // TABLE_READY like the others.
  EXPECT_EQ(m.read<uint32_t>(flags), KORV_MMU_INIT_FLAG_CORE_READY);
  for (unsigned i = 1; i < 4; i++) EXPECT_EQ(m.read<uint32_t>(flags + 4 * i), KORV_MMU_INIT_FLAG_TABLE_READY);
  ASSERT_TRUE(korvsim::mmuOn(m));
  // This tests that the access did not fault; the checksum itself does not matter.
  EXPECT_TRUE(crcAt(0xFFFF0000));
  EXPECT_FALSE(crcAt(0xFFFF1000));
  EXPECT_TRUE(crcAt(0xFF701400));

  uint64_t before = m.sysreg(sr::SCTLR_EL3);
  // Without this the counts below would include the operations of the set-up.
  m.clearMaintenanceOps();
  call("KorvRTSL_MmuDisable");
  // Only the MMU and the two cache enables may change; every other SCTLR bit keeps its value.
  EXPECT_EQ(m.sysreg(sr::SCTLR_EL3), before & ~0x1005ULL);
  // Level 1 is cleaned once by itself (512 operations), and both levels are cleaned and
  // invalidated as well (4096 + 512).
  EXPECT_EQ(opsNamed("DC CSW").size(), 512u);
  EXPECT_EQ(opsNamed("DC CISW").size(), 4096u + 512u);
  EXPECT_FALSE(korvsim::mmuOn(m));
  EXPECT_FALSE(crcAt(0xFF701400)) << "the window exists only with translation on";
  // The same address faulted while translation was on, because the map holds a single SRAM page.
  EXPECT_TRUE(crcAt(0xFFFF1000));
}

TEST_F(MmuTest, DisableWritesNoMemoryOnceTheFlushHasBegun) {
  useBootloaderMap();
  call("KorvRTSL_MmuSetupPrimaryProcessor", {0});
  m.clearMaintenanceOps();

  // Every CPU data write during the call, with the number of maintenance operations seen so far:
  // a write after the first clean would stay in the cache once it is off.
  struct Ctx { korvsim::Machine* m; std::vector<std::pair<uint64_t, size_t>> writes; } ctx{&m, {}};
  // The plus turns the capture-free lambda into the plain function pointer that the C interface
  // takes, so its state travels through the user pointer.
  auto onWrite = +[](uc_engine*, uc_mem_type, uint64_t addr, int, int64_t, void* user) {
    auto* c = static_cast<Ctx*>(user);
    c->writes.push_back({addr, c->m->maintenanceOps().size()});
  };
  uc_hook h;
  // A begin address of 1 above an end of 0 makes the hook cover all addresses.
  ASSERT_EQ(uc_hook_add(m.unicorn(), &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onWrite), &ctx, 1, 0),
            UC_ERR_OK);
  call("KorvRTSL_MmuDisable");
  // The hook holds a pointer to the local ctx, so it is removed before ctx goes out of scope.
  uc_hook_del(m.unicorn(), h);

  // Guards the loop below: with no operations recorded, every write would have a count of 0 and
  // pass without proving anything.
  EXPECT_FALSE(m.maintenanceOps().empty());
  for (const auto& [addr, opsBefore] : ctx.writes)
    EXPECT_EQ(opsBefore, 0u) << "write to 0x" << std::hex << addr << " after the flush began";
}

TEST_F(MmuTest, TranslationScansTheWindowsThenTheRamMap) {
  struct Case { const char* fn; uint64_t in, out; };
  const Case cases[] = {
      {"KorvMmuVirtToPhys", 0xFF701400, 0x1400},
      {"KorvMmuVirtToPhys", 0xFF700000, 0x0},
      {"KorvMmuPhysToVirt", 0x1400, 0x1400},          // the identity RAM entry comes first
      {"KorvMmuVirtToPhys", 0x80000000, 0x80000000},  // in no entry
      {"KorvMmuPhysToVirt", 0x80000000, 0x80000000},
      {"KorvMmuVirtToPhys", 0xE0001000, 0xE0001000},
      {"KorvMmuVirtToPhys", 0xFF703400, 0xFF703400},  // just past the window
  };
  // An address that no entry covers comes back unchanged. That includes 0xFF703400, although the
  // tables map its whole page: the lookup's window ends inside the last page, the mapping at
  // 0xFF703FFF.
  for (const Case& c : cases) EXPECT_EQ(call(c.fn, {c.in}), c.out) << c.fn << " 0x" << std::hex << c.in;

  // Without a RAM map only the register windows translate.
  m.write<int32_t>(m.symbol("KorvMmuUserCtrl") + offsetof(KORV_MMU_USER_CTRL_s, MemMapNumRegion), 0);
  EXPECT_EQ(call("KorvMmuVirtToPhys", {0xFF701400}), 0xFF701400u);
}

TEST_F(MmuTest, RejectedEntriesLeaveTheTablesUntouched) {
  emptyTables();
  ASSERT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(0, 0, 0x40000000, 0x007708D8)}), 0);
  // Taken after one valid entry, so the comparison also shows that a refused entry leaves an
  // existing mapping alone.
  const auto snapshot = m.readBytes(table(), sizeof(KORV_MMU_PAGE_TABLE_u));

  struct Case { const char* what; uint64_t va; uint32_t size, attr; uint64_t tcr; };
  // The first five attribute words end in types 3 to 7, none of which is accepted. The next entry
  // runs past 32 bits (0xFFFFF000 + 0x2000), and the last two are valid entries refused because
  // TCR bits 14 and 15 select another granule.
  const Case cases[] = {
      {"supersection", 0xE0000000, 0x400000, 0xBDB, KORV_MMU_TCR_EL23_VALUE},
      {"section", 0xE0000000, 0x400000, 0xBDC, KORV_MMU_TCR_EL23_VALUE},
      {"large page", 0xDFFE0000, 0x10000, 0xBDD, KORV_MMU_TCR_EL23_VALUE},
      {"small page", 0xDFFE0000, 0x10000, 0xBDE, KORV_MMU_TCR_EL23_VALUE},
      {"type 7", 0xDFFE0000, 0x10000, 0xBDF, KORV_MMU_TCR_EL23_VALUE},
      {"past 4 GB", 0xFFFFF000, 0x2000, 0xBDA, KORV_MMU_TCR_EL23_VALUE},
      {"64 KB granule", 0xDFFE0000, 0x10000, 0xBDA, KORV_MMU_TCR_EL23_VALUE | (1u << 14)},
      {"16 KB granule", 0xDFFE0000, 0x10000, 0xBDA, KORV_MMU_TCR_EL23_VALUE | (2u << 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for every case, so a granule chosen by one case does not carry over to the next.
    m.setSysreg(sr::TCR_EL3, c.tcr);
    EXPECT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(c.va, c.va, c.size, c.attr)}), -1);
    EXPECT_TRUE(m.readBytes(table(), snapshot.size()) == snapshot);
  }
}

TEST_F(MmuTest, RegionsCrossingAOneGigabyteBoundaryMapExactlyTheirOwnBlocksOrPages) {
  struct Case { const char* what; uint64_t va, pa; uint32_t size, attr; std::vector<Leaf> want; };
  const uint64_t page = kRamPage, blk = kDevBlock;
  // In the first case two pages lie below 0x40000000 and two above, so the builder must move to
  // the next level-1 entry while the physical address runs on without a gap.
  const Case cases[] = {
      {"pages, start not 2 MB aligned", 0x3FFFE000, 0x10000000, 0x4000, 0x007708DA,
       {{0x3FFFE000, 0x10000000, 0x1000, page | 0x10000000, 3},
        {0x3FFFF000, 0x10001000, 0x1000, page | 0x10001000, 3},
        {0x40000000, 0x10002000, 0x1000, page | 0x10002000, 3},
        {0x40001000, 0x10003000, 0x1000, page | 0x10003000, 3}}},
      {"pages over three level-3 tables", 0x3FFFF000, 0x20000000, 0x202000, 0x007708DA, {}},
      {"2 MB blocks", 0x3FE00000, 0x20000000, 0x400000, 0xBD9,
       {{0x3FE00000, 0x20000000, 0x200000, blk | 0x20000000, 2},
        {0x40000000, 0x20200000, 0x200000, blk | 0x20200000, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from empty tables, since the regions overlap and the leaves are compared
    // as a whole.
    emptyTables();
    ASSERT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(c.va, c.pa, c.size, c.attr)}), 0);
    auto got = walk();
    // An empty list marks the case that is too long to write out; its leaves are checked by
    // arithmetic below.
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
      continue;
    }
    // 0x3FFFF000 .. 0x40200FFF: one page below the boundary, 512 + 1 above it.
    ASSERT_EQ(got.size(), 514u);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].va, c.va + 0x1000 * i);
      EXPECT_EQ(got[i].pa, c.pa + 0x1000 * i);
    }
  }
}

TEST_F(MmuTest, AnEntryThatMeetsABlockWhereItNeedsATableFails) {
  emptyTables();
  ASSERT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(0, 0, 0x40000000, 0x007708D8)}), 0);
  // A 2 MB block needs a level-2 table under level-1 entry 0, but that entry is already a 1 GB
  // block. The builder refuses rather than splitting or replacing it, and the pages below meet the
  // same block.
  ASSERT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(0x20000000, 0x20000000, 0x400000, 0xBD9)}), -1);
  EXPECT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(0x1000, 0x1000, 0x1000, 0x007708DA)}), -1);
  EXPECT_EQ(l1(0), kRamBlock);
  EXPECT_EQ(walk().size(), 1u);

  // A 2 MB block in the way of pages.
  ASSERT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(0xE0000000, 0xE0000000, 0x200000, 0xBD9)}), 0);
  // The same conflict one level down: the page needs a level-3 table where a 2 MB block stands.
  // The leaf count stays at the two accepted entries.
  EXPECT_EQ(callInt("KorvRTSL_MmuTlbSetup", {entry(0xE0001000, 0xE0001000, 0x1000, 0xBDA)}), -1);
  EXPECT_EQ(walk().size(), 2u);
}

TEST_F(MmuTest, TlbInvalidationUsesTheFormOfTheCurrentLevel) {
  // EL0 cannot even read CurrentEL.
  EXPECT_EQ(tryCall("KorvRTSL_MmuTlbInvalidateAll", {}, 0).stop.reason, korvsim::StopReason::CpuException);
  const std::pair<unsigned, std::vector<Op>> cases[] = {
      {1, {{"TLBI VMALLE1", 0}}},  // ALLE1 is not available at EL1
      {2, {{"TLBI ALLE2", 0}}},
      {3, {{"TLBI ALLE3", 0}}},
  };
  for (const auto& [el, want] : cases) {
    // Operations add up across calls, so each level starts with an empty record to allow an exact
    // comparison.
    m.clearMaintenanceOps();
    call("KorvRTSL_MmuTlbInvalidateAll", {}, el);
    EXPECT_EQ(ops(), want) << "EL" << el;
  }
}

TEST_F(MmuTest, CpuSetUpWritesTheRegistersOfTheCurrentLevel) {
  // The four uint32_t members name the registers to read; only tcrValue is an expected content.
  // EL1 has its own TCR value because that register is laid out differently from those of EL2 and
  // EL3.
  struct Case { unsigned el; uint32_t vbar, tcr, ttbr0, mair; uint64_t tcrValue; };
  const Case cases[] = {
      {1, sr::VBAR_EL1, sr::TCR_EL1, sr::TTBR0_EL1, sr::MAIR_EL1, KORV_MMU_TCR_EL1_VALUE},
      {2, sr::VBAR_EL2, sr::TCR_EL2, sr::TTBR0_EL2, sr::MAIR_EL2, KORV_MMU_TCR_EL23_VALUE},
      {3, sr::VBAR_EL3, sr::TCR_EL3, sr::TTBR0_EL3, sr::MAIR_EL3, KORV_MMU_TCR_EL23_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.el);
    // The argument 1 selects the high vector base. The set-up tests pass 0, and the programmer's
    // then finds VBAR_EL3 at 0.
    EXPECT_EQ(callInt("KorvRTSL_MmuCpuSetup", {1}, c.el), 0);
    EXPECT_EQ(m.sysreg(c.vbar), KORV_MMU_HIGH_VECTOR_BASE);
    EXPECT_EQ(m.sysreg(c.tcr), c.tcrValue);
    EXPECT_EQ(m.sysreg(c.ttbr0), table());
    EXPECT_EQ(m.sysreg(c.mair), KORV_MMU_MAIR_VALUE);
  }
}

TEST_F(MmuTest, SecondaryCoreWaitsForItsFlagAndInvalidatesOnlyItsOwnLevelOne) {
  uint64_t flags = m.symbol("_KorvMmuInitCtrlFlag");
  // Builds the tables alone, without the rest of core 0's set-up, so no flag is released yet and
  // core 0's own flag is still at LOAD at the end.
  call("MMU_InitTranslationTable");  // core 0's tables, shared by all cores
  // The low affinity field becomes 1, so the code takes itself for core 1 and uses the second
  // flag.
  m.setSysreg(sr::MPIDR_EL1, 0x80000001);

  // Before core 0 has built the tables the core spins on its flag.
  korvsim::CallOptions o;
  // Bounds the spin: the routine cannot return while the flag is unset, so running out of budget
  // is the expected result.
  o.budget = 100000;
  EXPECT_EQ(m.call("KorvRTSL_MmuSetupNonPrimaryProcessorPreSCU", {}, o).stop.reason, StopReason::BudgetExceeded);

  // Core 0 ran with caches on already; this core's data cache was on too.
  m.write<uint32_t>(flags + 4, KORV_MMU_INIT_FLAG_TABLE_READY);
  // Bit 2, the data cache enable, is set and bit 0, the MMU enable, is clear. The value expected
  // afterwards, 0x00C50838, differs in bit 2 alone.
  m.setSysreg(sr::SCTLR_EL3, 0x00C5083C);
  m.clearMaintenanceOps();
  call("KorvRTSL_MmuSetupNonPrimaryProcessorPreSCU");
  EXPECT_EQ(m.read<uint32_t>(flags + 4), KORV_MMU_INIT_FLAG_CORE_READY);
  EXPECT_EQ(m.read<uint32_t>(flags), KORV_MMU_INIT_FLAG_LOAD);
  EXPECT_EQ(m.sysreg(sr::SCTLR_EL3), 0x00C50838u) << "data cache turned off after the flush";
  EXPECT_EQ(m.sysreg(sr::TTBR0_EL3), table());
  EXPECT_EQ(m.sysreg(sr::TCR_EL3), KORV_MMU_TCR_EL23_VALUE);
  EXPECT_EQ(m.sysreg(sr::MAIR_EL3), KORV_MMU_MAIR_VALUE);

  // Flush (clean, nothing discarded), then an invalidate of level 1 only.
  auto isw = opsNamed("DC ISW");
  EXPECT_EQ(isw.size(), 512u);
  // Bits 1 to 3 of a set/way operand hold the cache level minus one, so zero means level 1. Level
  // 2 is shared, and discarding its lines could lose data that core 0 has written.
  EXPECT_TRUE(std::all_of(isw.begin(), isw.end(), [](const Op& op) { return (op.operand & 0xE) == 0; }));
  EXPECT_EQ(opsNamed("DC CISW").size(), 4096u + 512u);
  EXPECT_FALSE(opsNamed("TLBI ALLE3").empty());
  // The first half leaves translation off; only the PostSCU call below turns it on, using the
  // registers set here.
  EXPECT_FALSE(korvsim::mmuOn(m));

  call("KorvRTSL_MmuSetupNonPrimaryProcessorPostSCU");
  EXPECT_TRUE(korvsim::mmuOn(m));
}

}  // namespace
