// The shell's fwprog: images placed in RAM programmed into their partitions through the shell,
// with its own placement, attribute and bad-block rules; a bad image leaves the flash as it was.
#include "shell_fixture.h"

#include "korv_image.h"

#include <gtest/gtest.h>

using namespace shelltest;
using flashtest::kPageSize;
using flashtest::kPagesPerBlk;

namespace {

constexpr uint64_t kImageAddr = 0x02000000;

std::vector<uint8_t> body(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 11));
  return b;
}

class FwProg : public ShellTest {
protected:
  // The image at kImageAddr; returns the body.
  std::vector<uint8_t> placeImage(size_t n, uint8_t seed, uint32_t flag = 0x14E00000, uint32_t mem = 0x00100000) {
    auto b = body(n, seed);
    korvimg::ImageFields f;
    f.verNum = 0x00010002;
    f.verDate = 0x07E90C13;
    f.memAddr = mem;
    f.flag = flag;
    auto img = korvimg::buildImage(f, b);
    m.writeMem(kImageAddr, img.data(), img.size());
    return b;
  }
  // The body read back from the partition's good blocks.
  std::vector<uint8_t> readBack(uint32_t startBlk, size_t n) {
    std::vector<uint8_t> out;
    for (uint32_t blk = startBlk; out.size() < n; ++blk) {
      if (flashtest::FlashTest::markIn(bbtImage(), blk) != KORV_NAND_BLK_GOOD) continue;
      for (uint32_t p = 0; p < kPagesPerBlk && out.size() < n; ++p) {
        auto d = chip().mainData(blk * kPagesPerBlk + p);
        out.insert(out.end(), d.begin(), d.begin() + kPageSize);
      }
    }
    out.resize(n);
    return out;
  }
};

// The cases of the shell's programming rules, each through the command line: where the
// partition starts (behind the one before it, past a bad block), how many blocks its entry
// records (the configured size: no FTL spare blocks, so CALIB gets 8, not 20), the header's whole
// Flag word as its attribute; the image whole on flash, the table on flash, the next partition's
// entry as it was.
struct EdgeCase {
  const char* name;
  const char* words;          // after "fwprog "
  bool user;
  uint32_t id;
  size_t size;
  uint32_t flag;
  bool badBlockAfterPrevious;   // the first block behind the previous partition goes bad
  uint32_t blkCount;            // the entry's BlkCount afterwards; 0: as before
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class FwProgEdges : public FwProg, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(FwProgEdges, PlacesRecordsAndWrites) {
  const EdgeCase& c = GetParam();
  const auto sys0 = sysTable();
  const auto user0 = userTable();
  const KORV_PARTITION_ENTRY_s& prev = !c.user ? sys0.Entry[c.id - 1]
                                       : c.id == KORV_USER_PARTITION_SYS_SOFTWARE ? sys0.Entry[KORV_SYS_PARTITION_HYPERVISOR]
                                                                                  : user0.Entry[c.id - 1];
  const KORV_PARTITION_ENTRY_s before = c.user ? user0.Entry[c.id] : sys0.Entry[c.id];
  uint32_t start = c.user ? prev.StartBlkAddr + prev.BlkCount : before.StartBlkAddr;
  if (c.badBlockAfterPrevious) {
    ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {start, KORV_NAND_BLK_FACTORY_BAD}), 0);
    start++;
  }
  auto b = placeImage(c.size, uint8_t(c.id * 3 + 1), c.flag, 0x00100000);
  std::string out = typeAtShell(std::string("fwprog ") + c.words + " 0x2000000\r");
  size_t at = 0;
  for (const char* line : {"Init PBTBBT start.\r\n", "Crc32 start.\r\n", "\r\nVerifying image crc ...\r\n",
                           "PASS\r\n", "\rProgram image to NAND flash ...\r\n", "\rprogress: 100"}) {
    const size_t f = out.find(line, at);
    ASSERT_NE(f, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = f + std::strlen(line);
  }
  EXPECT_EQ(out.find("Created"), std::string::npos) << out;
  EXPECT_EQ(out.find("bad block"), std::string::npos) << "a bad block inside the range: " << out;

  const auto e = c.user ? userTable().Entry[c.id] : sysTable().Entry[c.id];
  EXPECT_EQ(e.StartBlkAddr, start);
  EXPECT_EQ(e.BlkCount, c.blkCount != 0 ? c.blkCount : before.BlkCount);
  EXPECT_EQ(e.Attribute, c.flag) << "the header's Flag word, unchanged";
  EXPECT_EQ(e.ActualByteSize, c.size);
  EXPECT_EQ(e.RamLoadAddr, 0x00100000u);
  EXPECT_EQ(e.ImageCRC32, flashtest::crc32(b.data(), b.size()));
  EXPECT_EQ(readBack(e.StartBlkAddr, b.size()), b);
  const auto fe = c.user ? flashUserTable(sysTable().BlkAddrUserPTB).Entry[c.id] : flashSysTable().Entry[c.id];
  EXPECT_EQ(std::memcmp(&fe, &e, sizeof e), 0) << "the entry on flash";
  if (c.user && c.id + 1 < KORV_NUM_USER_PARTITION) {
    const auto next = userTable().Entry[c.id + 1], next0 = user0.Entry[c.id + 1];
    EXPECT_EQ(std::memcmp(&next, &next0, sizeof next), 0) << "the next partition's entry";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FwProgEdges,
    ::testing::Values(
        EdgeCase{"SystemSoftwareAtHypervisorStart", "user sys", true, KORV_USER_PARTITION_SYS_SOFTWARE, 300000,
                 0x14E00000, false, 128},
        EdgeCase{"CalibrationGetsItsConfiguredBlocks", "user cal", true, KORV_USER_PARTITION_CALIBRATION_DATA,
                 1u << 20, 0x00000009, false, 8},
        EdgeCase{"SettingsPastABadBlockBehindCalibration", "user prf", true, KORV_USER_PARTITION_USER_SETTING, 2000,
                 0x14E00000, true, 2},
        EdgeCase{"DspMicrocode", "user dsp", true, KORV_USER_PARTITION_DSP_uCODE, 5000, 0x14E00000, false, 48},
        EdgeCase{"SystemData", "user rom", true, KORV_USER_PARTITION_SYS_DATA, 70000, 0x00000003, false, 192},
        EdgeCase{"BootloaderTakesTheFlagWord", "sys bld", false, KORV_SYS_PARTITION_BOOTLOADER, 70000, 0x14E00000,
                 false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Images the check refuses, through the command line (the messages) and the back end (the code):
// a garbage header (magic and length all ones) is a wrong magic, not a size; a body that would
// run past DRAM is refused before its CRC is taken; a wrong CRC. The flash is not written.
struct RefusedCase {
  const char* name;
  void (*spoil)(KORV_IMG_HEADER&);
  int code;
  const char* line;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class FwProgRefused : public FwProg, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(FwProgRefused, ReportsAndLeavesTheFlash) {
  const RefusedCase& c = GetParam();
  placeImage(10000, 3);
  auto h = m.read<KORV_IMG_HEADER>(kImageAddr);
  c.spoil(h);
  m.write(kImageAddr, h);
  chip().clearLog();
  std::string out = typeAtShell("fwprog user rom 0x2000000\r");
  const size_t f = out.find(c.line);
  ASSERT_NE(f, std::string::npos) << out;
  EXPECT_NE(out.find("\rInvalid FW image\r\n", f), std::string::npos) << out;
  EXPECT_EQ(out.find("Program image to NAND"), std::string::npos) << out;
  EXPECT_EQ(callInt("BLD_ProgramUserPartition", {KORV_USER_PARTITION_SYS_DATA, kImageAddr}), c.code);
  EXPECT_EQ(callInt("BLD_ProgramSysPartition", {KORV_SYS_PARTITION_BOOTLOADER, kImageAddr}), c.code);
  for (const auto& r : chip().log()) EXPECT_EQ(r.op, korvsim::NandOp::Read) << "block " << r.block;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FwProgRefused,
    ::testing::Values(
        RefusedCase{"GarbageHeader", [](KORV_IMG_HEADER& h) { std::memset(&h, 0xFF, sizeof h); }, -1,
                    "\r\nwrong magic!\r\n"},
        RefusedCase{"BodyPastDram", [](KORV_IMG_HEADER& h) { h.ImgLen = 0xFFFFFFFF; }, -2, "\r    Magic  :"},
        RefusedCase{"WrongCrc", [](KORV_IMG_HEADER& h) { h.Crc32 ^= 1; }, -3, "FAILED (0x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The progress after each completed block, as the shell prints it: the share of the image on
// flash, no line end, none for the blocks after the image; not the programmer's percent column.
TEST_F(FwProg, ProgressAfterEachBlock) {
  struct Case { size_t size; const char* progress; };
  for (Case c : {Case{300000, "\rprogress: 43\rprogress: 87\rprogress: 100"},
                 Case{2 * kPagesPerBlk * kPageSize, "\rprogress: 50\rprogress: 100"},
                 Case{50, "\rprogress: 100"}}) {
    SCOPED_TRACE(c.size);
    placeImage(c.size, 11);
    std::string out = typeAtShell("fwprog user sys 0x2000000\r");
    const size_t first = out.find("\rprogress: ");
    ASSERT_NE(first, std::string::npos) << out;
    // The last one is followed by the shell's prompt.
    EXPECT_EQ(out.substr(first, out.find("\r\nkrvboot> ", first) - first), c.progress) << out;
    EXPECT_EQ(out.find("%"), std::string::npos) << out;
    EXPECT_EQ(out.find("\033[32C"), std::string::npos) << out;
  }
}

// The system software from the shell programs that partition and its entry only: the load
// information the boot loads it by and the hibernation partition keep their bytes.
TEST_F(FwProg, SystemSoftwareKeepsLoadInformationAndHibernation) {
  const auto hib = userTable().Entry[KORV_USER_PARTITION_LINUX_HIBERNATION_IMG];
  ASSERT_GT(hib.BlkCount, 0u);
  const uint32_t hibPage = hib.StartBlkAddr * kPagesPerBlk;
  std::vector<uint8_t> page(kPageSize, 0x77);
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {hibPage, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  auto u0 = userTable();
  for (uint32_t& w : u0.PloadInfo.RegionRoStart) w = 0x20000;   // the load information a programmer left
  u0.PloadInfo.RegionRoSize[0] = 0x1000;
  m.write(flashtest::kUserPtbPhys, u0);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteUserPartitionTable", {0}), 0);
  placeImage(300000, 4, 0x09, 0x20000);
  std::string out = typeAtShell("fwprog user sys 0x2000000\r");
  EXPECT_EQ(out.find("Invalid FW image"), std::string::npos) << out;
  EXPECT_NE(out.find("\rprogress: 100"), std::string::npos) << out;
  EXPECT_EQ(chip().mainData(hibPage), page) << "hibernation image kept";
  for (const auto& u : {userTable(), flashUserTable(sysTable().BlkAddrUserPTB)})
    EXPECT_EQ(std::memcmp(&u.PloadInfo, &u0.PloadInfo, sizeof u0.PloadInfo), 0) << "load information changed";
}

TEST_F(FwProg, BadCrcLeavesTheFlashByteIdentical) {
  placeImage(10000, 3);
  m.write<uint8_t>(kImageAddr + 0x100 + 77, 0x00 ^ m.read<uint8_t>(kImageAddr + 0x100 + 77) ^ 0x40);
  chip().clearLog();
  std::string out = typeAtShell("fwprog user rom 0x2000000\rfwprog sys bld 0x2000000\r");
  EXPECT_NE(out.find("\rInvalid FW image\r\n"), std::string::npos) << out;
  for (const auto& r : chip().log()) EXPECT_EQ(r.op, korvsim::NandOp::Read) << "block " << r.block;
}

TEST_F(FwProg, BootstrapShortBodyPaddedWithZeros) {
  auto b = placeImage(1000, 9, 0, 0xFFFF0000);
  std::string out = typeAtShell("fwprog sys bst 0x2000000\r");
  EXPECT_EQ(out.find("Invalid FW image"), std::string::npos) << out;
  auto p0 = chip().mainData(0);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), p0.begin()));
  EXPECT_TRUE(std::all_of(p0.begin() + 1000, p0.begin() + kPageSize, [](uint8_t v) { return v == 0; }));
  auto p1 = chip().mainData(1);
  EXPECT_TRUE(std::all_of(p1.begin(), p1.begin() + kPageSize, [](uint8_t v) { return v == 0; }));
}

// A system table on flash that cannot be used (its CRC wrong, or a block size of 0 under a good
// CRC) is rebuilt before the image is programmed: the library's layout (the start-up's), the
// bad-block marks from the table on flash (a runtime mark kept), both tables written.
struct RebuildCase {
  const char* name;
  void (*spoil)(KORV_SYS_PARTITION_TABLE_s&);
};
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class FwProgRebuild : public FwProg, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(FwProgRebuild, RebuildsTheStartUpLayoutKeepingRuntimeMarks) {
  constexpr uint32_t kRuntimeBad = 2000;   // outside every partition: the layout does not move
  ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {kRuntimeBad, KORV_NAND_BLK_RUNTIME_BAD}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteBBT"), 0);
  const auto sysBefore = sysTable();
  const auto userBefore = userTable();
  const auto bbtBefore = bbtImage();
  // The spoilt table on flash, with the checksum the case gives it.
  KORV_SYS_PARTITION_TABLE_s spoilt = flashSysTable();
  GetParam().spoil(spoilt);
  std::vector<uint8_t> page = chip().mainData(2);
  std::memcpy(page.data(), &spoilt, sizeof spoilt);
  chip().writePage(2, page, chip().spareData(2));

  auto b = placeImage(70000, 21);
  std::string out = typeAtShell("fwprog user rom 0x2000000\r");
  size_t at = 0;
  for (const char* line : {"Init PBTBBT start.\r\n", "Crc32 start.\r\n", "Created BBT start.\r\n",
                           "Created PBT start.\r\n", "write PBT start.\r\n", "\rProgram image to NAND flash ...\r\n",
                           "\rprogress: 100"}) {
    const size_t f = out.find(line, at);
    ASSERT_NE(f, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = f;
  }
  EXPECT_EQ(out.find("failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Invalid FW image"), std::string::npos) << out;

  const auto s = sysTable();
  const auto u = userTable();
  for (uint32_t i = 0; i < KORV_NUM_SYS_PARTITION; i++) {
    EXPECT_EQ(s.Entry[i].StartBlkAddr, sysBefore.Entry[i].StartBlkAddr) << "system " << i;
    EXPECT_EQ(s.Entry[i].BlkCount, sysBefore.Entry[i].BlkCount) << "system " << i;
  }
  for (uint32_t i = 0; i < KORV_NUM_USER_PARTITION; i++) {
    EXPECT_EQ(u.Entry[i].StartBlkAddr, userBefore.Entry[i].StartBlkAddr) << "user " << i;
    EXPECT_EQ(u.Entry[i].BlkCount, userBefore.Entry[i].BlkCount) << "user " << i;
  }
  EXPECT_EQ(s.BlkByteSize, kPagesPerBlk * kPageSize);
  EXPECT_EQ(bbtImage(), bbtBefore) << "the marks on flash, the runtime one included";
  EXPECT_EQ(flashtest::FlashTest::markIn(bbtImage(), kRuntimeBad), KORV_NAND_BLK_RUNTIME_BAD);

  // Both tables on flash, valid, the new image recorded; both bad-block copies keep the mark.
  const auto fs = flashSysTable();
  EXPECT_EQ(fs.CRC32, flashtest::crc32(&fs, KORV_SYS_PTB_CRC_SIZE));
  EXPECT_EQ(fs.BlkByteSize, kPagesPerBlk * kPageSize);
  const auto fu = flashUserTable(fs.BlkAddrUserPTB);
  EXPECT_EQ(fu.CRC32, flashtest::crc32(&fu, KORV_USER_PTB_CRC_SIZE));
  EXPECT_EQ(fu.Entry[KORV_USER_PARTITION_SYS_DATA].ImageCRC32, flashtest::crc32(b.data(), b.size()));
  EXPECT_EQ(readBack(u.Entry[KORV_USER_PARTITION_SYS_DATA].StartBlkAddr, b.size()), b);
  for (int32_t copy : {u.NAND_BlkAddrPrimaryBBT, u.NAND_BlkAddrMirrorBBT}) {
    m.fillMem(flashtest::kBbtPhys, 0, KORV_NAND_BBT_BYTE_SIZE);
    EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {uint64_t(uint32_t(copy))}), 0) << "copy in block " << copy;
    EXPECT_EQ(bbtImage(), bbtBefore) << "copy in block " << copy;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FwProgRebuild,
    ::testing::Values(RebuildCase{"CrcWrong", [](KORV_SYS_PARTITION_TABLE_s& t) { t.CRC32 ^= 0x10; }},
                      RebuildCase{"BlockSizeZero",
                                  [](KORV_SYS_PARTITION_TABLE_s& t) {
                                    t.BlkByteSize = 0;
                                    t.CRC32 = flashtest::crc32(&t, KORV_SYS_PTB_CRC_SIZE);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A block retired before (runtime bad) inside the range gets another chance: erased and used like
// a good one, every page read back; when it holds, it is good again (the readers skip blocks that
// are not) and the mark reaches both copies on flash; when it fails again it is retired again and
// its data goes to the next block. Either way the image reads back whole.
class FwProgRuntimeBad : public FwProg, public ::testing::WithParamInterface<bool> {};

TEST_P(FwProgRuntimeBad, BlockErasedAndUsed) {
  const bool failsAgain = GetParam();
  const auto e0 = userTable().Entry[KORV_USER_PARTITION_SYS_DATA];
  const uint32_t retired = e0.StartBlkAddr + 1;
  ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {retired, KORV_NAND_BLK_RUNTIME_BAD}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteBBT"), 0);
  if (failsAgain) chip().failProgram(retired);
  auto b = placeImage(3 * kPagesPerBlk * kPageSize - 500, 13);
  chip().clearLog();
  std::string out = typeAtShell("fwprog user rom 0x2000000\r");
  EXPECT_NE(out.find("\rprogress: 100"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime bad block"), std::string::npos) << "not announced: " << out;
  bool erased = false;
  for (const auto& r : chip().log()) erased = erased || (r.block == retired && r.op == korvsim::NandOp::Erase);
  EXPECT_TRUE(erased) << "the block had its second chance";
  const int mark = failsAgain ? KORV_NAND_BLK_RUNTIME_BAD : KORV_NAND_BLK_GOOD;
  EXPECT_EQ(flashtest::FlashTest::markIn(bbtImage(), retired), mark);
  if (failsAgain) {
    EXPECT_NE(out.find("late developed bad block. <block " + std::to_string(retired) + ">\r\n"), std::string::npos)
        << out;
  } else {
    const auto first = b.begin() + kPagesPerBlk * kPageSize;
    EXPECT_TRUE(std::equal(first, first + kPageSize, chip().mainData(retired * kPagesPerBlk).begin()))
        << "the image's second block in the block retired before";
  }
  const auto u = userTable();
  for (int32_t copy : {u.NAND_BlkAddrPrimaryBBT, u.NAND_BlkAddrMirrorBBT}) {
    m.fillMem(flashtest::kBbtPhys, 0, KORV_NAND_BBT_BYTE_SIZE);
    ASSERT_EQ(callInt("KorvRTSL_NandLoadBBT", {uint64_t(uint32_t(copy))}), 0);
    EXPECT_EQ(flashtest::FlashTest::markIn(bbtImage(), retired), mark) << "copy in block " << copy;
  }
  const auto e = userTable().Entry[KORV_USER_PARTITION_SYS_DATA];
  EXPECT_EQ(e.ImageCRC32, flashtest::crc32(b.data(), b.size()));
  EXPECT_EQ(readBack(e.StartBlkAddr, b.size()), b);
}

INSTANTIATE_TEST_SUITE_P(Cases, FwProgRuntimeBad, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FailsAgain" : "Holds"; });

// The back end's own edges, called as the shell calls it: no blocks (-6 at once, flash not
// touched), a range past the blocks partitions may use (refused), and a retired block whose mark
// cannot reach flash (every block of the device's tail fails to erase): "KorvRTSL_NandUpdateBBT
// FAIL" and the image fails.
TEST_F(FwProg, NandProgramEdges) {
  const auto body = placeImage(5000, 7);
  const uint64_t raw = kImageAddr + KORV_IMG_HEADER_SIZE;
  const uint32_t start = userTable().Entry[KORV_USER_PARTITION_SYS_DATA].StartBlkAddr;
  chip().clearLog();
  EXPECT_EQ(callInt("BLD_NandProgram", {raw, body.size(), start, 0}), -6);
  EXPECT_EQ(callInt("BLD_NandProgram", {raw, body.size(), 2040, 4}), -1);
  EXPECT_TRUE(chip().log().empty());

  chip().failProgram(start);
  for (uint32_t b = 2028; b < 2048; b++) chip().failErase(b);
  takeConsole();
  const int r = callInt("BLD_NandProgram", {raw, body.size(), start, 2});
  const std::string out = takeConsole();
  EXPECT_LT(r, 0);
  EXPECT_NE(out.find("late developed bad block. <block " + std::to_string(start) + ">\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("KorvRTSL_NandUpdateBBT FAIL"), std::string::npos) << out;
  bool tailErased = false;
  for (const auto& rec : chip().log()) tailErased = tailErased || (rec.op == korvsim::NandOp::Erase && rec.block >= 2028 && rec.failed);
  EXPECT_TRUE(tailErased) << "the table write was tried";
}

// A block of the bootloader that fails to program is retired, and the mark reaches both
// bad-block copies on flash: what the bootstrap reads skips it.
TEST_F(FwProg, ProgramFailureInBlock2RetiresItOnFlash) {
  const auto e0 = sysTable().Entry[KORV_SYS_PARTITION_BOOTLOADER];
  ASSERT_LE(e0.StartBlkAddr, 2u);
  ASSERT_GT(e0.StartBlkAddr + e0.BlkCount, 2u);
  // Room for the image in the partition's other blocks.
  ASSERT_GE(e0.BlkCount, 2u);
  auto b = placeImage((e0.BlkCount - 1) * kPagesPerBlk * kPageSize - 1000, 5, 0, 0x01000000);
  chip().failProgram(2);
  std::string out = typeAtShell("fwprog sys bld 0x2000000\r");
  EXPECT_EQ(out.find("Invalid FW image"), std::string::npos) << out;
  EXPECT_NE(out.find("program failed. <block 2, page 0>"), std::string::npos) << out;
  EXPECT_EQ(flashtest::FlashTest::markIn(bbtImage(), 2), KORV_NAND_BLK_RUNTIME_BAD);
  const auto u = userTable();
  const auto ramBbt = bbtImage();
  for (int32_t copy : {u.NAND_BlkAddrPrimaryBBT, u.NAND_BlkAddrMirrorBBT}) {
    m.fillMem(flashtest::kBbtPhys, 0, KORV_NAND_BBT_BYTE_SIZE);
    EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {uint64_t(uint32_t(copy))}), 0);
    EXPECT_EQ(bbtImage(), ramBbt);
  }
  const auto e = sysTable().Entry[KORV_SYS_PARTITION_BOOTLOADER];
  EXPECT_EQ(e.ImageCRC32, flashtest::crc32(b.data(), b.size()));
  EXPECT_EQ(readBack(e.StartBlkAddr, b.size()), b);
}

}  // namespace
