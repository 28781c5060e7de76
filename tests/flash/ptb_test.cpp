// Partition layout and table operations on the emulated chip: a fresh device over factory-bad
// maps, reboots, table rewrites, partition erase.
#include "flash_fixture.h"

using namespace flashtest;

namespace {

struct Span {
  const char* name;
  uint32_t start, count;
};

// The layout of this build on a device without bad blocks: system entries 0-4, then user
// entries 0-16.
const Span kGolden[] = {
    {"BOOTSTRAP", 0, 1}, {"BOOTLOADER", 2, 2}, {"FW_UPDATER", 4, 8}, {"ARM_TRUST_FW", 12, 8},
    {"HYPERVISOR", 20, 0},
    {"VENDOR_DATA", 1, 1}, {"SYS_SW", 20, 128}, {"DSP_uCode", 148, 48}, {"SYS_DATA", 196, 192},
    {"LINUX_Kernel", 388, 80}, {"LINUX_RFS", 468, 200}, {"LINUX_HIBER_IMG", 668, 192},
    {"VIDEO_REC_IDX", 860, 108}, {"CALIB", 968, 20}, {"USER_SETTING", 988, 14}, {"DRIVE_A", 1002, 975},
    {"DRIVE_B", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"", 0, 0},
};

// The golden layout shifted by one bad block b: the partition whose span holds b grows by one,
// every partition from b on starts one block later (the user table moves with block 1).
std::vector<Span> shifted(const std::set<uint32_t>& bad) {
  std::vector<Span> v(std::begin(kGolden), std::end(kGolden));
  for (uint32_t b : bad) {
    if (b >= 2028) continue;                       // the reserved tail holds no partition
    for (Span& s : v) {
      if (s.start == 0 && s.count == 0) continue;   // DRIVE_B and the empty rows stay at 0
      if (s.start >= b) s.start++;
      else if (b < s.start + s.count) s.count++;
    }
  }
  return v;
}

class PtbTest : public FlashTest {
protected:
  void freshInit(const std::set<uint32_t>& bad, int expect = 0) {
    for (uint32_t b : bad) chip().markFactoryBad(b);
    bringUp();
    callOk("KorvRTSL_NandSetWritePtbFlag", {1});
    chip().clearLog();
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), expect);
  }
  std::vector<Span> ramLayout() {
    auto sys = sysTable();
    auto user = userTable();
    std::vector<Span> v;
    for (auto& e : sys.Entry) v.push_back({nullptr, e.StartBlkAddr, e.BlkCount});
    for (auto& e : user.Entry) v.push_back({nullptr, e.StartBlkAddr, e.BlkCount});
    return v;
  }
  void expectLayout(const std::vector<Span>& want) {
    auto got = ramLayout();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(got[i].start, want[i].start) << want[i].name;
      EXPECT_EQ(got[i].count, want[i].count) << want[i].name;
    }
  }
  // Last two good blocks.
  std::pair<int32_t, int32_t> lastGood(const std::set<uint32_t>& bad) {
    int32_t p = kBlocks - 1;
    while (bad.count(p)) p--;
    int32_t q = p - 1;
    while (bad.count(q)) q--;
    return {p, q};
  }
};

// ---- a fresh device over factory-bad maps ---------------------------------------------------

struct FreshCase {
  const char* name;
  std::set<uint32_t> bad;
};
const FreshCase kFresh[] = {
    {"no bad block", {}},
    {"block 1 bad: user table in 2", {1}},
    {"bad block inside BOOTLOADER", {3}},
    {"last block bad", {2047}},
    {"bad block inside DRIVE_A (FTL)", {1500}},
    {"several", {1, 150, 969, 2046}},
};

class FreshDevice : public PtbTest, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(FreshDevice, LayoutTablesAndBadBlockTable) {
  const FreshCase& c = GetParam();
  freshInit(c.bad);

  // Layout: the golden one shifted by the bad blocks.
  expectLayout(shifted(c.bad));
  auto sys = sysTable();
  auto user = userTable();
  const uint32_t U = c.bad.count(1) ? 2 : 1;
  EXPECT_EQ(sys.BlkAddrUserPTB, U);
  EXPECT_EQ(sys.BlkByteSize, 131072u);
  EXPECT_EQ(user.PtbMagic, KORV_USER_PTB_MAGIC);
  EXPECT_STREQ(reinterpret_cast<const char*>(user.Entry[10].PartitionName), "DRIVE_A");
  for (size_t i = std::strlen("DRIVE_A"); i < 32; i++) EXPECT_EQ(user.Entry[10].PartitionName[i], 0);

  // Both tables on flash, equal to RAM, with their CRCs.
  auto fsys = flashSysTable();
  auto fuser = flashUserTable(U);
  EXPECT_EQ(std::memcmp(&fsys, &sys, sizeof sys), 0);
  EXPECT_EQ(std::memcmp(&fuser, &user, sizeof user), 0);
  EXPECT_EQ(fsys.CRC32, crc32(&fsys, 592));
  EXPECT_EQ(fuser.CRC32, crc32(&fuser, 1228));
  EXPECT_EQ(fsys.NAND_SignaturePrimaryBBT, 0x32746242u);
  EXPECT_EQ(fsys.NAND_SignatureMirrorBBT, 0x42627433u);

  // Bad-block table copies in the last two good blocks, signature and version bytes set.
  auto [p, q] = lastGood(c.bad);
  EXPECT_EQ(user.NAND_BlkAddrPrimaryBBT, p);
  EXPECT_EQ(user.NAND_BlkAddrMirrorBBT, q);
  auto image = bbtImage();
  for (auto [blk, sig] : {std::pair{p, 0x42}, std::pair{q, 0x33}}) {
    auto spare = chip().spareData(blk * kPagesPerBlk);
    EXPECT_EQ(spare[2], sig);
    EXPECT_EQ(spare[8], 0);
    for (uint32_t i = 0; i < 19; i++)
      if (i != 2 && i != 8) {
        EXPECT_EQ(spare[i], 0xFF) << "spare byte " << i;
      }
    auto main = chip().mainData(blk * kPagesPerBlk);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), image.begin()));
  }
  for (uint32_t b = 0; b < kBlocks; b++)
    ASSERT_EQ(markIn(image, b), c.bad.count(b) ? 0 : 3) << "block " << b;
  for (uint32_t e = 0; e < 20; e++) EXPECT_EQ((image[e / 4] >> (2 * (e % 4))) & 3, 3);
}

INSTANTIATE_TEST_SUITE_P(Maps, FreshDevice, ::testing::ValuesIn(kFresh),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The bootloader's start-up (write flag 0) on a device without tables: everything lives in RAM.
TEST_F(PtbTest, FreshDeviceWithoutWriteFlagWritesNothing) {
  bringUp();
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  auto t = chip().totals();
  EXPECT_EQ(t.erases, 0u);
  EXPECT_EQ(t.programs, 0u);
  expectLayout(shifted({}));
}

// ---- reboots --------------------------------------------------------------------------------

TEST_F(PtbTest, RebootRebuildsNothingAndGivesIdenticalTables) {
  freshInit({3, 1500});
  auto sys = sysTable();
  auto user = userTable();
  auto image = bbtImage();

  // Cold start: RAM tables cleared.
  reboot();
  bringUp();
  callOk("KorvRTSL_NandSetWritePtbFlag", {1});
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  auto t = chip().totals();
  EXPECT_EQ(t.programs, 0u);
  EXPECT_EQ(t.erases, 0u);
  // System table (issued twice), user table, both bad-block table copies (the newer one wins).
  EXPECT_EQ(t.reads, 5u);
  auto s2 = sysTable();
  auto u2 = userTable();
  EXPECT_EQ(std::memcmp(&s2, &sys, sizeof sys), 0);
  EXPECT_EQ(std::memcmp(&u2, &user, sizeof user), 0);
  EXPECT_EQ(bbtImage(), image);

  // Warm path: the RAM user table (valid CRC) and bad-block table are kept unread; only the
  // system table is read.
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  t = chip().totals();
  EXPECT_EQ(t.reads, 2u);
  EXPECT_EQ(chip().counts(0).reads, 2u);
  EXPECT_EQ(t.programs + t.erases, 0u);
}

// A user table whose CRC does not match, or that cannot be read: what is valid stays. The system
// table (with BOOTLOADER's record) is not rewritten, the marks come from the table copies the
// damaged table still names (their signatures are checked), and only the user table is laid out
// again behind the system partitions.
TEST_F(PtbTest, DamagedUserTableKeepsSystemTableAndMarks) {
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "user table unreadable" : "user table CRC wrong");
    chip() = korvsim::NandChip();
    reboot();
    freshInit({5});
    m.write<uint32_t>(kSysPtbPhys + 0x50 + 0x34, 80);          // BOOTLOADER ActualByteSize
    m.write<uint32_t>(kSysPtbPhys + 0x50 + 0x30, 0x1000000);   // RamLoadAddr
    m.write<uint32_t>(kSysPtbPhys + 0x50 + 0x3C, 0xC0FFEE);    // ImageCRC32
    ASSERT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {0}), 0);
    ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {2000, KORV_NAND_BLK_RUNTIME_BAD}), 0);
    ASSERT_EQ(callInt("KorvRTSL_NandUpdateBBT", {4, 2047, 2046}), 0);
    const auto sys = flashSysTable();
    const auto layout = ramLayout();

    if (unreadable) {
      chip().injectFlips(1 * kPagesPerBlk, 0, 30);
    } else {
      std::vector<uint8_t> page = chip().mainData(1 * kPagesPerBlk);
      page[0x100] ^= 0x01;   // a byte of an entry: the page reads clean, the CRC no longer matches
      chip().writePage(1 * kPagesPerBlk, page, std::vector<uint8_t>(kSpareSize, 0xFF));
    }
    reboot();
    bringUp();
    callOk("KorvRTSL_NandSetWritePtbFlag", {1});
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);

    EXPECT_EQ(chip().counts(0).erases, 0u);   // block 0 untouched
    auto s2 = sysTable();
    EXPECT_EQ(std::memcmp(&s2, &sys, sizeof sys), 0);
    EXPECT_EQ(s2.Entry[1].RamLoadAddr, 0x1000000u);
    EXPECT_EQ(s2.Entry[1].ActualByteSize, 80u);
    EXPECT_EQ(callInt("KorvRTSL_NandGetBlkMark", {2000}), KORV_NAND_BLK_RUNTIME_BAD);
    EXPECT_EQ(callInt("KorvRTSL_NandGetBlkMark", {5}), KORV_NAND_BLK_FACTORY_BAD);
    EXPECT_EQ(nandCtrl().BbtVersion, 4);
    EXPECT_EQ(chip().counts(2047).erases + chip().counts(2046).erases, 0u);   // copies kept
    auto fuser = flashUserTable(1);
    EXPECT_EQ(fuser.CRC32, crc32(&fuser, 1228));
    EXPECT_EQ(fuser.NAND_BlkAddrPrimaryBBT, 2047);
    EXPECT_EQ(fuser.NAND_BlkAddrMirrorBBT, 2046);
    // The user partitions laid out again behind the system ones, as before.
    std::vector<Span> got = ramLayout();
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].start, layout[i].start) << i;
      EXPECT_EQ(got[i].count, layout[i].count) << i;
    }
  }
}

// The start-up branch on a system table that cannot be read.
TEST_F(PtbTest, InitOnUnreadableSystemTable) {
  // System table page unreadable: laid out like a blank device and written again; the marks
  // come from the table copies in the device tail.
  freshInit({});
  ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {1500, KORV_NAND_BLK_RUNTIME_BAD}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandUpdateBBT", {2, 2047, 2046}), 0);
  chip().injectFlips(2, 0, 30);
  reboot();
  bringUp();
  callOk("KorvRTSL_NandSetWritePtbFlag", {1});
  EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  auto fsys = flashSysTable();
  EXPECT_EQ(fsys.CRC32, crc32(&fsys, 592));
  EXPECT_EQ(callInt("KorvRTSL_NandGetBlkMark", {1500}), KORV_NAND_BLK_RUNTIME_BAD);
  // The layout is made again as at first: the retired block stays inside DRIVE_A's span, which
  // grows only for factory-bad blocks, so every partition lands where its data is.
  EXPECT_EQ(userTable().Entry[10].StartBlkAddr, 1002u);
  EXPECT_EQ(userTable().Entry[10].BlkCount, 975u);
}

TEST_F(PtbTest, FailedLayoutWritesNoTableEvenWithTheWriteFlag) {
  std::set<uint32_t> bad;
  for (uint32_t b = 1100; b < 1170; b++) bad.insert(b);   // DRIVE_A no longer fits
  freshInit(bad, -1);
  auto t = chip().totals();
  EXPECT_EQ(t.erases, 2u);      // only the two bad-block table copies
  EXPECT_EQ(t.programs, 2u);
  EXPECT_TRUE(chip().blockBlank(0));
  EXPECT_TRUE(chip().blockBlank(1));
}

// ---- table rewrites keep the bootstrap and vendor pages ------------------------------------

TEST_F(PtbTest, TableRewritesKeepBootstrapAndVendorPages) {
  freshInit({});
  std::vector<std::vector<uint8_t>> keep;
  const uint32_t kept[] = {0, 1, kPagesPerBlk + 1, kPagesPerBlk + 2};   // bootstrap pages, vendor pages
  uint8_t seed = 1;
  for (uint32_t p : kept) {
    std::vector<uint8_t> main(kPageSize), spare(kSpareSize, 0xFF);
    for (auto& b : main) b = seed++;
    for (uint32_t s = 0; s < 4; s++) spare[s * 32 + 5] = uint8_t(0x40 + p);   // free spare bytes too
    chip().writePage(p, main, spare);
    keep.push_back(chip().rawPage(p));
  }
  // A caller's table followed by other data: only its 596 bytes may reach the page.
  std::vector<uint8_t> buf(4096, 0xAB);
  auto sys = sysTable();
  std::memcpy(buf.data(), &sys, sizeof sys);
  uint64_t pSys = m.placeBytes(buf.data(), buf.size());
  EXPECT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {pSys}), 0);
  EXPECT_EQ(callInt("KorvRTSL_NandWriteUserPartitionTable", {0}), 0);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(chip().rawPage(kept[i]), keep[i]) << "page " << kept[i];
  auto page2 = chip().mainData(2);
  for (size_t i = 596; i < kPageSize; i++) ASSERT_EQ(page2[i], 0xFF) << "byte " << i;
  auto fsys = flashSysTable();
  EXPECT_EQ(fsys.CRC32, crc32(&fsys, 592));
  EXPECT_EQ(m.read<uint32_t>(pSys + 0x250), fsys.CRC32);   // the CRC goes into the given table
  EXPECT_EQ(sysTable().CRC32, fsys.CRC32);                  // and the table into RAM
}

// ---- partition erase ------------------------------------------------------------------------

TEST_F(PtbTest, ErasePartition) {
  freshInit({970});                       // factory bad inside CALIB (968-988 now)
  const uint32_t kCalib = 8;
  auto user = userTable();
  const uint32_t start = user.Entry[kCalib].StartBlkAddr, count = user.Entry[kCalib].BlkCount;
  ASSERT_EQ(count, 21u);
  for (uint32_t i = 0; i < count; i++)
    if (start + i != 970) chip().writePage((start + i) * kPagesPerBlk, std::vector<uint8_t>(kPageSize, 0x11), {});
  // A runtime-bad block from an earlier failure is erased too; the erase succeeds, so it is good
  // again, and the new mark reaches both copies with a new version.
  ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {start + 5, KORV_NAND_BLK_RUNTIME_BAD}), 0);
  chip().clearLog();

  EXPECT_EQ(callInt("KorvRTSL_NandErasePartition", {1, kCalib}), 0);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t b = start + i;
    if (b == 970) {
      EXPECT_EQ(chip().counts(b).erases, 0u);
      EXPECT_EQ(callInt("KorvRTSL_NandGetBlkMark", {b}), KORV_NAND_BLK_FACTORY_BAD);
    } else {
      EXPECT_TRUE(chip().blockBlank(b)) << b;
      EXPECT_EQ(chip().counts(b).erases, 1u) << b;
      EXPECT_EQ(callInt("KorvRTSL_NandGetBlkMark", {b}), KORV_NAND_BLK_GOOD) << b;
    }
  }
  for (uint32_t copy : {2047u, 2046u}) {
    EXPECT_EQ(markIn(chip().mainData(copy * kPagesPerBlk), start + 5), KORV_NAND_BLK_GOOD) << copy;
    EXPECT_EQ(markIn(chip().mainData(copy * kPagesPerBlk), 970), KORV_NAND_BLK_FACTORY_BAD) << copy;
  }
  auto e = userTable().Entry[kCalib];
  EXPECT_EQ(e.ActualByteSize, 0u);
  EXPECT_EQ(e.ProgramStatus, 0xFFFFFFFFu);
  EXPECT_EQ(e.ImageCRC32, 0xFFFFFFFFu);
  EXPECT_NE(e.Attribute & KORV_PARTITION_ATTR_ERASED, 0u);
  auto fuser = flashUserTable(1);
  EXPECT_NE(fuser.Entry[kCalib].Attribute & KORV_PARTITION_ATTR_ERASED, 0u);
  EXPECT_EQ(fuser.CRC32, crc32(&fuser, 1228));
  EXPECT_EQ(nandCtrl().BbtVersion, 1);
  EXPECT_EQ(chip().counts(2047).erases, 1u);

  // Erased again with every block good: no mark changes, the table copies stay.
  m.write<uint32_t>(kUserPtbPhys + 0x14 + kCalib * 64 + 0x20, KORV_PARTITION_ATTR_FTL);
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandErasePartition", {1, kCalib}), 0);
  EXPECT_EQ(nandCtrl().BbtVersion, 1);
  EXPECT_EQ(chip().counts(2047).erases, 0u);
  EXPECT_EQ(chip().counts(start).erases, 1u);

  // Already erased: nothing touches flash.
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandErasePartition", {1, kCalib}), 0);
  EXPECT_TRUE(chip().log().empty());
}

// (ID 0 of either table is erased with its table written back: the shell tests.)
TEST_F(PtbTest, ErasePartitionRefusesBadIds) {
  freshInit({});
  chip().clearLog();
  struct { uint32_t flag, id; } refused[] = {{0, 5}, {1, 17}, {1, 0xFFFFFFFF}};
  for (auto r : refused) {
    SCOPED_TRACE(std::to_string(r.flag) + "/" + std::to_string(r.id));
    EXPECT_EQ(callInt("KorvRTSL_NandErasePartition", {r.flag, r.id}), -1);
  }
  EXPECT_TRUE(chip().log().empty());
  EXPECT_FALSE(chip().blockBlank(0));
  EXPECT_FALSE(chip().blockBlank(1));
}

// ---- layout rule edges ----------------------------------------------------------------------

TEST_F(PtbTest, FtlSpareBlocks) {
  bringUp();
  struct { uint32_t n, spare; } cases[] = {{0, 12}, {2, 12}, {499, 12}, {500, 12}, {501, 13}, {952, 23}, {1000, 24}};
  for (auto c : cases) EXPECT_EQ(callOk("KorvRTSL_NandFtlGetNumReservedBlk", {c.n}), c.spare) << c.n;
}

TEST_F(PtbTest, PartitionsNeverReachTheTableCopies) {
  // Enough bad blocks that DRIVE_A, extended over them, would cover the mirror copy (2046).
  std::set<uint32_t> bad;
  for (uint32_t b = 1100; b < 1170; b++) bad.insert(b);
  for (uint32_t b : bad) chip().markFactoryBad(b);
  bringUp();
  EXPECT_EQ(callInt("KorvRTSL_NandCreateBBT"), 0);
  EXPECT_EQ(callInt("KorvRTSL_NandCreatePTB"), -1);
  auto d = userTable().Entry[10];
  EXPECT_EQ(d.StartBlkAddr, 1002u);
  EXPECT_EQ(d.StartBlkAddr + d.BlkCount, 2028u);   // the span ends at the reserved tail
  EXPECT_EQ(userTable().NAND_BlkAddrMirrorBBT, 2046);
  EXPECT_EQ(userTable().PtbMagic, KORV_USER_PTB_MAGIC);
}

// ---- operation counts ----------------------------------------------------------------------

TEST_F(PtbTest, OperationCounts) {
  struct Count {
    const char* what;
    uint32_t reads, programs, erases;
  };
  std::vector<Count> got;
  auto take = [&](const char* what) {
    auto t = chip().totals();
    got.push_back({what, t.reads, t.programs, t.erases});
    chip().clearLog();
  };
  freshInit({});
  take("InitPtbBbt, fresh device, write flag set");
  reboot();
  bringUp();
  callOk("KorvRTSL_NandSetWritePtbFlag", {1});
  chip().clearLog();
  ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  take("InitPtbBbt, tables on flash, RAM cleared");
  ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  take("InitPtbBbt, RAM tables valid");
  ASSERT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {0}), 0);
  take("system table write, table unchanged");
  m.write<uint32_t>(kSysPtbPhys + 0x80, 0x1234);   // BOOTLOADER's RamLoadAddr
  ASSERT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {0}), 0);
  take("system table write, table changed");
  m.write<uint32_t>(kSysPtbPhys + 0x80, 0x5678);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {0}), 0);
  take("system table write, bootstrap pages kept");
  ASSERT_EQ(callInt("KorvRTSL_NandWriteUserPartitionTable", {0}), 0);
  take("user table write");
  ASSERT_EQ(callInt("KorvRTSL_NandUpdateBBT", {1, 2047, 2046}), 0);
  take("bad-block table update");

  const Count want[] = {
      // 2 system-table reads, the place the cleared table names (block 0), 20 tail
      // blocks looked at for a table copy, 2 x 2048 mark pages, 2 bootstrap + 2 vendor pages;
      // every page written read back (2 copies, 3 in block 0, 3 in the user-table block)
      {"", 4131, 8, 4},
      {"", 5, 0, 0},      // system table twice, user table, both copies
      {"", 2, 0, 0},      // system table twice
      {"", 0, 0, 0},      // block 0 already holds the table
      {"", 5, 3, 1},      // bootstrap pages read once and kept, all three pages read back
      {"", 3, 3, 1},      // all three pages read back
      {"", 5, 3, 1},      // vendor pages kept, all three pages read back
      {"", 2, 2, 2},      // two copies, each read back
  };
  for (size_t i = 0; i < got.size(); i++) {
    std::printf("measure %-42s reads %4u programs %u erases %u\n", got[i].what, got[i].reads, got[i].programs, got[i].erases);
    EXPECT_EQ(got[i].reads, want[i].reads) << got[i].what;
    EXPECT_EQ(got[i].programs, want[i].programs) << got[i].what;
    EXPECT_EQ(got[i].erases, want[i].erases) << got[i].what;
  }
}

}  // namespace
