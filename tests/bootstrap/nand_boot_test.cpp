// NAND boot end to end: a device programmed by the flash programmer, then powered on. The boot ROM
// starts the bootstrap, which brings up DRAM, reads the three table pages into the reserved
// window and loads the BOOTLOADER partition (the package's demo bootloader) to its RAM load
// address, then jumps there.
#include "bst_fixture.h"

#include <cstdio>

#include "KorvMemMap.h"

namespace {

using korvsim::StopReason;

struct BootCase {
  const char* name;
  std::set<uint32_t> factoryBad;
  uint32_t blkCount;                  // BOOTLOADER BlkCount the programmer lays out
  std::vector<uint32_t> loadedBlocks; // blocks the bootstrap reads, in order
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class NandBootTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(NandBootTest, ProgramThenPowerOn) {
  const BootCase& c = GetParam();
  bsttest::Programmed dev = bsttest::programmedDevice(c.factoryBad);
  ASSERT_EQ(dev.stop.reason, StopReason::StopAddress) << dev.stop.message << "\n" << dev.console;
  const bsttest::PackageImage bld = bsttest::packageImage("bld");

  korvsim::Machine m;
  bsttest::attach(m, dev.chip);
  std::string console;
  m.setConsoleSink([&console](unsigned ch, uint8_t b) {
    if (ch == 0) console.push_back(static_cast<char>(b));
  });
  korvsim::NandBoot boot(m);
  korvsim::StopEvent ev = boot.runToBootloader();

  // Execution reaches the load address.
  ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev);
  EXPECT_EQ(m.pc(), bld.loadAddr());
  EXPECT_EQ(boot.bootloader().ramLoadAddr, bld.loadAddr());
  EXPECT_EQ(boot.bootloader().blkCount, c.blkCount);

  // The bootloader at its load address, byte for byte.
  EXPECT_EQ(m.readBytes(bld.loadAddr(), bld.body.size()), bld.body);

  // The three table pages as on flash, and as the programmer left them in its own window.
  const uint32_t userBlk = bsttest::le32(dev.sysTable, 0x0C);
  const uint32_t bbtBlk = bsttest::le32(dev.userTable, 0x0C);
  EXPECT_EQ(m.readBytes(KORV_RSVD_SYS_PTB_OFF, 2048), dev.chip->mainData(2));
  EXPECT_EQ(m.readBytes(KORV_RSVD_USER_PTB_OFF, 2048), dev.chip->mainData(userBlk * 64));
  EXPECT_EQ(m.readBytes(KORV_RSVD_BBT_OFF, 2048), dev.chip->mainData(bbtBlk * 64));
  EXPECT_EQ(m.readBytes(KORV_RSVD_SYS_PTB_OFF, 596), dev.sysTable);
  EXPECT_EQ(m.readBytes(KORV_RSVD_USER_PTB_OFF, 2048), dev.userTable);
  // Spare bytes of the last table page (the primary table's signature byte at 2).
  EXPECT_EQ(m.readBytes(KORV_RSVD_TABLE_SPARE_OFF, 128), dev.chip->spareData(bbtBlk * 64));
  EXPECT_EQ(m.read<uint8_t>(0x2C02), 0x42);

  // Boot data and second stage.
  const auto& img = bsttest::bootstrapImage();
  EXPECT_EQ(m.readCString(0x50, 16), "KorvantisCamera");
  EXPECT_EQ(m.readBytes(0x50, 0x30), std::vector<uint8_t>(img.begin() + 0x930, img.begin() + 0x960));
  // The second stage as in the image, but for the one literal it fills in: the FIO Ctrl word of
  // the strap's spare layout (0x74 for 128 bytes).
  const std::vector<uint8_t> stage2 = m.readBytes(0x200, 0x240);
  std::vector<size_t> changed;
  for (size_t i = 0; i < stage2.size(); i += 4)
    if (bsttest::le32(stage2, i) != bsttest::le32(img, 0x6F0 + i)) changed.push_back(i);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(bsttest::le32(img, 0x6F0 + changed[0]), 0u);
  EXPECT_EQ(bsttest::le32(stage2, changed[0]), 0x74u);

  // What was read, in order: the three tables, then the good blocks of the span.
  const auto& t = boot.bootstrapTransfers();
  ASSERT_EQ(t.size(), 3 + c.loadedBlocks.size());
  EXPECT_EQ(t[0].firstPage, 2u);
  EXPECT_EQ(t[1].firstPage, userBlk * 64);
  EXPECT_EQ(t[2].firstPage, bbtBlk * 64);
  for (size_t i = 0; i < c.loadedBlocks.size(); i++) {
    EXPECT_EQ(t[3 + i].firstPage, c.loadedBlocks[i] * 64) << "block " << i;
    EXPECT_EQ(t[3 + i].pages, 64u);
    EXPECT_EQ(t[3 + i].mainAddr, bld.loadAddr() + i * 0x20000u);
    EXPECT_EQ(t[3 + i].spareAddr, bld.loadAddr() - 64u * 128u);
  }

  // Measurement: NAND pages from power-on to the jump against BlkCount x 64 + 3.
  const uint32_t expected = c.blkCount * 64 + 3;
  std::printf("[ measure  ] %s: NAND pages read power-on -> jump: %u (boot ROM %u + bootstrap %u); "
              "BOOTLOADER BlkCount %u x 64 + 3 table pages = %u\n",
              c.name, boot.chipPagesRead(), boot.chipPagesRead() - boot.bootstrapPagesRead(),
              boot.bootstrapPagesRead(), c.blkCount, expected);
  EXPECT_EQ(boot.bootstrapPagesRead(), 3 + 64 * c.loadedBlocks.size());
  EXPECT_EQ(boot.chipPagesRead(), 2 + boot.bootstrapPagesRead());

  // The loaded program runs: the bootloader's banner on UART 0 (on a trained device).
  bsttest::markTrained(m);
  ev = boot.resume(20'000'000);
  EXPECT_NE(console.find("\r\n# 64-bit Boot-Up Success\r\n"), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NandBootTest,
    ::testing::Values(BootCase{"no_bad_block", {}, 2, {2, 3}},
                      // Block 3 inside BOOTLOADER's span: the span grows to 3 blocks, the bad one is
                      // skipped and block 4 follows block 2 directly in RAM; nothing after the span.
                      BootCase{"bad_block_in_bootloader", {3}, 3, {2, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A programmed device saved to a NAND image file and booted in a later run (what `korvsim boot`
// does); then a chip soft reset re-enters the boot ROM, which boots the same way, keeping the DDR
// scratch register.
TEST(NandImageBootTest, FileThenSoftReset) {
  bsttest::Programmed dev = bsttest::programmedDevice();
  ASSERT_EQ(dev.stop.reason, korvsim::StopReason::StopAddress) << dev.stop.message;
  const std::string path = ::testing::TempDir() + "korv_bst_nand.img";
  dev.chip->save(path);

  korvsim::Machine m;
  m.requireModel<korvsim::models::Fio>("fio").chip().load(path);
  std::remove(path.c_str());
  const bsttest::PackageImage bld = bsttest::packageImage("bld");
  korvsim::NandBoot boot(m);
  korvsim::StopEvent ev = boot.runToBootloader();
  ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev);
  EXPECT_EQ(m.readBytes(bld.loadAddr(), bld.body.size()), bld.body);

  // The bootloader's training state survives the reset; the bootstrap finds no record and leaves it.
  m.busWrite(0xDFFE08B8, 4, 0x01000000);
  m.fillMem(bld.loadAddr(), 0, bld.body.size());
  m.fillMem(0x50, 0, 16);
  ev = boot.runToBootloader(/*softReset=*/true);
  ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev);
  EXPECT_EQ(*m.busRead(0xDFFE08B8, 4), 0x01000000u);
  EXPECT_EQ(m.readBytes(bld.loadAddr(), bld.body.size()), bld.body);
  EXPECT_EQ(m.readCString(0x50, 16), "KorvantisCamera");
  EXPECT_EQ(boot.bootstrapPagesRead(), 3u + 2 * 64);
}

}  // namespace
