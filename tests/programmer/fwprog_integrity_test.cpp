// What a programming run may touch on a device already laid out: the partitions it programs and
// the tables, nothing else. A partition keeps its place and span across runs; a block retired in
// an earlier run gets another chance inside its span; an image that no longer fits fails alone;
// a bad-block-table copy left behind never wins at start-up; a lost user table beside a failing
// block never ends in a SUCCESS that does not boot; the back end's edges (an empty range, a
// bad-block table that cannot be written).
#include "fwprog_fixture.h"
#include "fwprog_device.h"

#include "KorvNAND_Def.h"

using namespace fwprogtest;

namespace {

// A second run on the same device after a chip reset; the DRAM keeps what the first run left.
class SecondRun : public Programmer {
public:
  UsbBootResult again() {
    m.softReset();
    m.requireModel<korvsim::models::Uart>("uart0").clearOutput();
    UsbBootRom::loadProgrammer(m, korvtest::firmwarePath("ssp/fwprog/korv_fwprog.elf"));
    return boot();
  }
};

// Tables that an earlier run left in DRAM are not trusted: they are read from flash.
TEST_F(SecondRun, TablesLeftInDramAreReadFromFlash) {
  ASSERT_EQ(boot().ending, UsbBootEnding::ChipReset);
  // The user table in DRAM keeps a valid CRC; its bad-block table now calls SYS_SW's blocks bad.
  for (uint32_t b = 20; b < 40; ++b) {
    uint64_t at = 0x2400 + (b + 20) / 4;
    m.write<uint8_t>(at, m.read<uint8_t>(at) & ~uint8_t(3u << (2 * ((b + 20) % 4))));
  }
  UsbBootResult r = again();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  EXPECT_THAT(console(), testing::Not(testing::HasSubstr("bad block")));
  EXPECT_THAT(console(), testing::HasSubstr("\r- Program Terminated: SUCCESS -\r\n"));
  EXPECT_EQ(flashUserTable().Entry[1].StartBlkAddr, 20u);
  expectPartitionHolds(flashUserTable().Entry[1], body("sys"));
}

// A block of SYS_SW failed in the first run; since then the library's partition write stored a
// calibration image in CALIB, and the software wrote the other FTL partitions. A second full run
// gives block 30 another chance (announced, erased, used, read back, good again) and keeps every
// partition's place and span: nothing behind SYS_SW moves or is erased, and CALIB, USER_SETTING,
// DRIVE_A and VIDEO_REC_IDX keep their bytes and their entries byte for byte.
TEST(SecondFullRun, PartitionsKeepTheirPlaceAndTheOthersTheirBytes) {
  Device d;
  d.chip->failProgram(30);
  ASSERT_TRUE(d.program()) << d.console;
  ASSERT_NE(d.console.find("late developed bad block. <block 30>\r\n"), std::string::npos);
  d.chip->clearFaults();
  const KORV_USER_PARTITION_TABLE_s laidOut = d.userTable();
  ASSERT_EQ(d.markIn(uint32_t(laidOut.NAND_BlkAddrPrimaryBBT), 30), 1u);

  std::vector<uint8_t> calib(300000);
  for (size_t i = 0; i < calib.size(); ++i) calib[i] = uint8_t(i * 13 + (i >> 9));
  ASSERT_EQ(d.writeUserPartition(8, calib), 0);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> written;
  for (uint32_t id : {7u, 9u, 10u}) {
    const KORV_PARTITION_ENTRY_s& e = laidOut.Entry[id];
    for (uint32_t b : {e.StartBlkAddr, e.StartBlkAddr + 1, e.StartBlkAddr + e.BlkCount - 1}) {
      std::vector<uint8_t> page(2048);
      for (uint32_t i = 0; i < page.size(); ++i) page[i] = uint8_t(b * 3 + i);
      d.chip->writePage(b * 64, page, std::vector<uint8_t>(128, 0xFF));
      written.push_back({b * 64, page});
    }
  }
  const KORV_USER_PARTITION_TABLE_s first = d.userTable();
  const KORV_SYS_PARTITION_TABLE_s firstSys = d.sysTable();
  ASSERT_EQ(first.Entry[8].ActualByteSize, calib.size());
  ASSERT_EQ(first.Entry[8].ImageCRC32, korvimg::crc32(calib));

  d.chip->clearLog();
  ASSERT_TRUE(d.program()) << d.why << "\n" << d.console;
  EXPECT_NE(d.console.find("runtime bad block <block 30>...\r\n"), std::string::npos) << d.console;
  EXPECT_EQ(d.console.find("late developed"), std::string::npos) << d.console;
  const KORV_USER_PARTITION_TABLE_s user = d.userTable();
  const KORV_SYS_PARTITION_TABLE_s sys = d.sysTable();
  const uint32_t bbt = uint32_t(user.NAND_BlkAddrPrimaryBBT);
  EXPECT_EQ(d.markIn(bbt, 30), 3u) << "erased and read back: good again";
  EXPECT_GT(d.chip->counts(30).programs, 0u);
  for (uint32_t id = 1; id < KORV_NUM_SYS_PARTITION; ++id) {
    EXPECT_EQ(sys.Entry[id].StartBlkAddr, firstSys.Entry[id].StartBlkAddr) << "system " << id;
    EXPECT_EQ(sys.Entry[id].BlkCount, firstSys.Entry[id].BlkCount) << "system " << id;
  }
  for (uint32_t id = 1; id < KORV_NUM_USER_PARTITION; ++id) {
    const KORV_PARTITION_ENTRY_s& e = first.Entry[id];
    SCOPED_TRACE(reinterpret_cast<const char*>(e.PartitionName));
    EXPECT_EQ(user.Entry[id].StartBlkAddr, e.StartBlkAddr);
    EXPECT_EQ(user.Entry[id].BlkCount, e.BlkCount);
    if (id < 6) continue;
    EXPECT_EQ(std::memcmp(&user.Entry[id], &e, sizeof e), 0) << "entry changed";
    for (const auto& r : d.chip->log())
      if (r.block >= e.StartBlkAddr && r.block < e.StartBlkAddr + e.BlkCount)
        ASSERT_EQ(r.op, korvsim::NandOp::Read) << "block " << r.block;
  }
  EXPECT_EQ(user.Entry[1].BlkCount, 128u);
  EXPECT_TRUE(d.readBack(user.Entry[8], calib.size(), bbt) == calib) << "the calibration image";
  for (const auto& w : written) EXPECT_TRUE(d.chip->mainData(w.first) == w.second) << "page " << w.first;
  EXPECT_TRUE(d.holds(user.Entry[1], packageBody("sys"), bbt)) << d.why;
  EXPECT_TRUE(d.holds(user.Entry[5], packageBody("rfs"), bbt)) << d.why;
  // Blocks erased: the programmed partitions' spans, block 0, the user table's block and the
  // table copies; nothing else.
  uint32_t erases = 0;
  for (const auto& rec : d.chip->log()) {
    if (rec.op != korvsim::NandOp::Erase) continue;
    ++erases;
    const bool mine = rec.block <= 1 || rec.block >= 2046 || (rec.block >= 2 && rec.block < user.Entry[6].StartBlkAddr);
    EXPECT_TRUE(mine) << "erase of block " << rec.block;
  }
  std::printf("[ measure ] second run, one runtime-bad block in SYS_SW: %u block erases\n", erases);
  EXPECT_TRUE(d.boots()) << d.why;
}

// The retired block still fails: it is announced, tried, fails its first page, is retired again
// and its data goes to the next block of the span; the span itself stays, and so does the rest.
TEST_F(SecondRun, BlockThatFailsAgainIsRetiredAgain) {
  chip.failProgram(30);
  ASSERT_EQ(boot().ending, UsbBootEnding::ChipReset);
  const KORV_USER_PARTITION_TABLE_s first = flashUserTable();
  chip.clearLog();
  UsbBootResult r = again();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  const std::string out = console();
  size_t at = out.find("runtime bad block <block 30>...\r\n");
  ASSERT_NE(at, std::string::npos) << out;
  at = out.find("program failed. <block 30, page 0>\r\n", at);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("late developed bad block. <block 30>\r\n", at), std::string::npos) << out;
  EXPECT_THAT(out, testing::HasSubstr("\r- Program Terminated: SUCCESS -\r\n"));
  EXPECT_EQ(flashMark(30), 1u);
  const KORV_USER_PARTITION_TABLE_s user = flashUserTable();
  for (uint32_t id = 1; id < KORV_NUM_USER_PARTITION; ++id) {
    EXPECT_EQ(user.Entry[id].StartBlkAddr, first.Entry[id].StartBlkAddr) << id;
    EXPECT_EQ(user.Entry[id].BlkCount, first.Entry[id].BlkCount) << id;
  }
  expectPartitionHolds(user.Entry[1], body("sys"));
}

// Both blocks of BOOTLOADER's span fail in the second run: its data no longer fits, so that
// image alone fails with -6 and its line; no partition moves and the others are programmed.
TEST_F(SecondRun, ImageThatNoLongerFitsFailsAlone) {
  ASSERT_EQ(boot().ending, UsbBootEnding::ChipReset);
  const KORV_SYS_PARTITION_TABLE_s firstSys = flashSysTable();
  const KORV_USER_PARTITION_TABLE_s first = flashUserTable();
  ASSERT_EQ(firstSys.Entry[1].StartBlkAddr, 2u);
  ASSERT_EQ(firstSys.Entry[1].BlkCount, 2u);
  chip.failProgram(2);
  chip.failProgram(3);
  UsbBootResult r = again();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  const std::string out = console();
  EXPECT_THAT(out, testing::HasSubstr("late developed bad block. <block 3>\r\n"
                                      "\r\nBOOTLOADER: not enough good blocks in the partition for the image\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\rBOOTLOADER\033[0;41m program failed\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\rFW_UPDATER program ok\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\rLINUX_RFS program ok\r\n"));
  EXPECT_EQ(r.result[1], 1u << 1);
  EXPECT_EQ(r.result[2 + 1] >> 24, 6u);
  const KORV_SYS_PARTITION_TABLE_s sys = flashSysTable();
  const KORV_USER_PARTITION_TABLE_s user = flashUserTable();
  for (uint32_t id = 1; id < KORV_NUM_SYS_PARTITION; ++id) {
    EXPECT_EQ(sys.Entry[id].StartBlkAddr, firstSys.Entry[id].StartBlkAddr) << "system " << id;
    EXPECT_EQ(sys.Entry[id].BlkCount, firstSys.Entry[id].BlkCount) << "system " << id;
  }
  for (uint32_t id = 1; id < KORV_NUM_USER_PARTITION; ++id)
    EXPECT_EQ(std::memcmp(&user.Entry[id].StartBlkAddr, &first.Entry[id].StartBlkAddr, 4), 0) << id;
}

// ---- the bad-block table copies --------------------------------------------------------------

// How the device loses its partition tables after the second run.
struct StaleCase {
  const char* name;
  bool revokeFails;      // the stale copy's block also refuses programs: its signature stays
  bool systemTableLost;  // else the user table is lost (its block erased)
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleCopy : public ::testing::TestWithParam<StaleCase> {};

// The second run retires block 30 while block 2047 refuses its erase: the copies move to
// 2046/2045 and 2047 keeps the first run's copy, which counts 30 and itself good. That copy is
// revoked (its signature programmed to zero) where the block still takes a program; either way
// the start-up after the tables are lost takes the newer copy: no write to 2047 is tried, block
// 30 stays retired through the start-up, and the partitions are laid out where they were.
TEST_P(StaleCopy, NeverWinsWhenTheTablesAreLost) {
  const StaleCase& c = GetParam();
  Device d;
  ASSERT_TRUE(d.program()) << d.console;
  const KORV_USER_PARTITION_TABLE_s first = d.userTable();
  d.chip->failErase(2047);
  if (c.revokeFails) d.chip->failProgram(2047);
  d.chip->failProgram(30);
  ASSERT_TRUE(d.program()) << d.why << "\n" << d.console;
  d.chip->failProgram(30, false);
  const KORV_USER_PARTITION_TABLE_s second = d.userTable();
  ASSERT_EQ(second.NAND_BlkAddrPrimaryBBT, 2046);
  ASSERT_EQ(second.NAND_BlkAddrMirrorBBT, 2045);
  EXPECT_EQ(d.markIn(2046, 2047), 1u);
  EXPECT_EQ(d.markIn(2046, 30), 1u);
  EXPECT_EQ(d.chip->spareData(2047 * 64)[2], c.revokeFails ? 0x42 : 0x00) << "signature of the stale copy";

  if (c.systemTableLost) d.chip->injectFlips(2, 0, 12);
  else d.wipe(1);
  d.chip->clearLog();
  EXPECT_TRUE(d.program()) << d.why << "\n" << d.console;
  for (const auto& r : d.chip->log())
    if (r.block == 2047) EXPECT_EQ(r.op, korvsim::NandOp::Read) << "a write to the retired block 2047";
  // The start-up took the copy that counts 30 as retired: SYS_SW's span met a runtime-bad block.
  EXPECT_NE(d.console.find("runtime bad block <block 30>...\r\n"), std::string::npos) << d.console;
  const KORV_USER_PARTITION_TABLE_s user = d.userTable();
  EXPECT_EQ(user.NAND_BlkAddrPrimaryBBT, 2046);
  EXPECT_EQ(d.markIn(2046, 2047), 1u);
  for (uint32_t id = 1; id < KORV_NUM_USER_PARTITION; ++id) {
    EXPECT_EQ(user.Entry[id].StartBlkAddr, first.Entry[id].StartBlkAddr) << id;
    EXPECT_EQ(user.Entry[id].BlkCount, first.Entry[id].BlkCount) << id;
  }
  EXPECT_TRUE(d.boots()) << d.why;
}

INSTANTIATE_TEST_SUITE_P(
    Programmer, StaleCopy,
    ::testing::Values(StaleCase{"UserTableLost", false, false}, StaleCase{"UserTableLostStaleSigned", true, false},
                      StaleCase{"SystemTableUnreadable", false, true},
                      StaleCase{"SystemTableUnreadableStaleSigned", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the start-up over a lost user table -----------------------------------------------------

// The user table is lost (block 1 erased) and block 1 then refuses programs; the package holds
// SYS_SW only. The valid system table stays (BOOTLOADER's record with it): only the user table
// moves, into a free block of the device tail that the system table records; the run reports
// SUCCESS and the device boots.
TEST(LostUserTable, FailingBlockMovesOnlyTheUserTable) {
  Device d;
  ASSERT_TRUE(d.program()) << d.console;
  const KORV_SYS_PARTITION_TABLE_s firstSys = d.sysTable();
  const KORV_USER_PARTITION_TABLE_s first = d.userTable();
  d.wipe(1);
  d.chip->failProgram(1);
  // A cold start, as a new USB download meets it: nothing of the last run left in DRAM.
  const auto sysOnly = Device::keepOnly({"sys"});
  const bool ok = d.program(0, [&](korvsim::Machine& m) {
    m.fillMem(0, 0x00, 0x3400);
    sysOnly(m);
  });
  d.chip->clearFaults();
  const KORV_SYS_PARTITION_TABLE_s sys = d.sysTable();
  ASSERT_TRUE(ok) << d.why << "\n" << d.console;
  EXPECT_TRUE(d.boots()) << d.why << "\n" << d.console;
  EXPECT_EQ(sys.BlkAddrUserPTB, 2028u);
  for (uint32_t id = 0; id < KORV_NUM_SYS_PARTITION; ++id)
    EXPECT_EQ(std::memcmp(&sys.Entry[id], &firstSys.Entry[id], sizeof sys.Entry[id]), 0) << "system " << id;
  const KORV_USER_PARTITION_TABLE_s user = d.userTable();
  EXPECT_EQ(user.CRC32, korvimg::crc32({reinterpret_cast<const uint8_t*>(&user), KORV_USER_PTB_CRC_SIZE}));
  EXPECT_EQ(user.Entry[0].StartBlkAddr, 2028u);
  for (uint32_t id = 1; id < KORV_NUM_USER_PARTITION; ++id) {
    EXPECT_EQ(user.Entry[id].StartBlkAddr, first.Entry[id].StartBlkAddr) << id;
    EXPECT_EQ(user.Entry[id].BlkCount, first.Entry[id].BlkCount) << id;
  }
  EXPECT_EQ(d.markIn(uint32_t(user.NAND_BlkAddrPrimaryBBT), 1), 1u);
  EXPECT_EQ(user.PloadInfo.RegionRoStart[0], first.PloadInfo.RegionRoStart[0]);

  // The next run finds the table where the system table says, and changes nothing.
  EXPECT_TRUE(d.program(0, Device::keepOnly({"sys"}))) << d.why << "\n" << d.console;
  EXPECT_EQ(d.sysTable().BlkAddrUserPTB, 2028u);
  EXPECT_TRUE(d.boots()) << d.why;
}

// ---- the back end's edges --------------------------------------------------------------------

// An empty range: both bad-block-table copies rewritten with the version they had, -6, no other
// block touched.
TEST_F(Programmer, EmptyRangeRewritesTheTableCopiesAndFails) {
  keepOnly({"bld"});
  ASSERT_EQ(boot().ending, UsbBootEnding::ChipReset);
  const std::vector<uint8_t> before = chip.rawPage(2047 * kPagesPerBlock);
  chip.clearLog();
  korvsim::CallResult r = m.call("KorvFlashFwProg_NandProgram", {m.placeBytes("abc", 3), 3, 20, 0});
  ASSERT_TRUE(r.ok()) << r.stop.message;
  EXPECT_EQ(int32_t(r.x0), -6);
  for (uint32_t b : {2047u, 2046u}) {
    EXPECT_EQ(chip.counts(b).erases, 1u) << b;
    EXPECT_EQ(chip.counts(b).programs, 1u) << b;
  }
  EXPECT_TRUE(chip.rawPage(2047 * kPagesPerBlock) == before) << "the same table, version and signature";
  for (const auto& rec : chip.log())
    if (rec.op != korvsim::NandOp::Read) EXPECT_GE(rec.block, 2046u) << korvsim::toString(rec.op);
}

// Every block of the device tail refuses its erase in a second run: the bad-block table cannot
// be written after LINUX_RFS's data. The image fails with the table's code and the message, its
// data is on flash all the same, and the copies on flash stay the first run's, still loadable.
TEST_F(SecondRun, TableThatCannotBeWrittenFailsTheImage) {
  keepOnly({"rfs"});
  ASSERT_EQ(boot().ending, UsbBootEnding::ChipReset);
  const std::vector<uint8_t> primary = chip.rawPage(2047 * kPagesPerBlock), mirror = chip.rawPage(2046 * kPagesPerBlock);
  for (uint32_t b = kBlocks - 20; b < kBlocks; ++b) chip.failErase(b);
  UsbBootResult r = again();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  const std::string out = console();
  EXPECT_THAT(out, testing::HasSubstr("\r\033[A\033[32C\033[0K100%\r\nKorvRTSL_NandUpdateBBT FAIL"));
  EXPECT_THAT(out, testing::HasSubstr("\rLINUX_RFS\033[0;41m program failed\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\r- Program Terminated: FAIL -\r\n"));
  EXPECT_EQ(r.result[2 + 5 + 5] >> 24, 1u);
  EXPECT_EQ(r.result[1], 0u) << "no data was lost to bad blocks";
  EXPECT_TRUE(chip.rawPage(2047 * kPagesPerBlock) == primary);
  EXPECT_TRUE(chip.rawPage(2046 * kPagesPerBlock) == mirror);
  const KORV_USER_PARTITION_TABLE_s user = flashUserTable();
  EXPECT_EQ(user.NAND_BlkAddrPrimaryBBT, 2047);
  EXPECT_EQ(user.NAND_BlkAddrMirrorBBT, 2046);
  expectPartitionHolds(user.Entry[5], body("rfs"));
}

}  // namespace
