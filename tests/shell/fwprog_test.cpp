// The shell's fwprog: images placed in RAM programmed into their partitions through the shell,
// with the programmer's placement, attribute and bad-block rules; a bad image leaves the flash
// as it was.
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

TEST_F(FwProg, UserPartitionsKeepSpanAndTakeConfiguredAttribute) {
  struct Case { const char* word; uint32_t id; size_t size; };
  for (Case c : {Case{"sys", KORV_USER_PARTITION_SYS_SOFTWARE, 300000}, Case{"dsp", KORV_USER_PARTITION_DSP_uCODE, 5000},
                 Case{"rom", KORV_USER_PARTITION_SYS_DATA, 70000}, Case{"cal", KORV_USER_PARTITION_CALIBRATION_DATA, 4096},
                 Case{"prf", KORV_USER_PARTITION_USER_SETTING, 2000}}) {
    SCOPED_TRACE(c.word);
    const auto before = userTable().Entry[c.id];
    auto b = placeImage(c.size, uint8_t(c.id));
    std::string out = typeAtShell(std::string("fwprog user ") + c.word + " 0x2000000\r");
    EXPECT_NE(out.find("Init PBTBBT start.\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Invalid FW image"), std::string::npos) << out;
    const auto e = userTable().Entry[c.id];
    EXPECT_EQ(e.StartBlkAddr, before.StartBlkAddr);
    EXPECT_EQ(e.BlkCount, before.BlkCount);
    EXPECT_EQ(e.Attribute, before.Attribute);   // the configured one, not the header's 0x14E00000
    EXPECT_EQ(e.ActualByteSize, c.size);
    EXPECT_EQ(e.RamLoadAddr, 0x00100000u);
    EXPECT_EQ(e.ImageCRC32, flashtest::crc32(b.data(), b.size()));
    EXPECT_EQ(readBack(e.StartBlkAddr, b.size()), b);
    // The table reached flash.
    auto f = flashUserTable(sysTable().BlkAddrUserPTB);
    EXPECT_EQ(f.Entry[c.id].ImageCRC32, e.ImageCRC32);
  }
}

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

// The system software from the shell, as the programmer does it: the load information the boot
// loads it by is this package's, and the hibernation image of the software before is erased.
TEST_F(FwProg, SystemSoftwareSetsLoadInformationAndErasesHibernation) {
  const auto hib = userTable().Entry[KORV_USER_PARTITION_LINUX_HIBERNATION_IMG];
  ASSERT_GT(hib.BlkCount, 0u);
  const uint32_t hibPage = hib.StartBlkAddr * kPagesPerBlk;
  std::vector<uint8_t> page(kPageSize, 0x77);
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {hibPage, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  placeImage(300000, 4, 0x09, 0x20000);
  std::string out = typeAtShell("fwprog user sys 0x2000000\r");
  EXPECT_EQ(out.find("Invalid FW image"), std::string::npos) << out;
  EXPECT_EQ(chip().mainData(hibPage)[0], 0xFF) << "hibernation image erased";
  // The region list the build generated into the program, against both copies of the table.
  for (const auto& u : {userTable(), flashUserTable(sysTable().BlkAddrUserPTB)}) {
    const KORV_PLOAD_PARTITION_s& p = u.PloadInfo;
    const std::pair<const char*, uint32_t> fields[] = {
        {"Region0RoBase", p.RegionRoStart[0]},  {"Region0RoLength", p.RegionRoSize[0]},
        {"Region0RwBase", p.RegionRwStart[0]},  {"Region0RwLength", p.RegionRwSize[0]},
        {"LinkerStubBase", p.LinkerStubStart},  {"LinkerStubLength", p.LinkerStubSize},
        {"DspBufBase", p.DspBufStart},          {"DspBufLength", p.DspBufSize}};
    for (const auto& [name, value] : fields) EXPECT_EQ(value, m.readGlobal<uint32_t>(name)) << name;
    EXPECT_EQ(p.RegionRoStart[0], 0x20000u) << "the package's system software";
  }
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

// A block retired before (runtime bad) gets another chance: fwprog erases it and uses it, and
// the image reads back whole from the partition's blocks.
TEST_F(FwProg, RuntimeBadBlockGetsAnotherChance) {
  const auto e0 = userTable().Entry[KORV_USER_PARTITION_SYS_DATA];
  const uint32_t retired = e0.StartBlkAddr + 1;
  ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {retired, KORV_NAND_BLK_RUNTIME_BAD}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteBBT"), 0);
  auto b = placeImage(3 * kPagesPerBlk * kPageSize - 500, 13);
  chip().clearLog();
  std::string out = typeAtShell("fwprog user rom 0x2000000\r");
  EXPECT_NE(out.find("\rprogress: 100"), std::string::npos) << out;
  EXPECT_EQ(chip().counts(retired).erases, 1u);
  EXPECT_EQ(chip().counts(retired).programs, kPagesPerBlk);
  const auto e = userTable().Entry[KORV_USER_PARTITION_SYS_DATA];
  EXPECT_EQ(e.ImageCRC32, flashtest::crc32(b.data(), b.size()));
  EXPECT_EQ(readBack(e.StartBlkAddr, b.size()), b);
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
