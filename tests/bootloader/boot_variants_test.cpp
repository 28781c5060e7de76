// Boot variants of the bootloader on a device the flash programmer programmed: suspend to RAM
// and the wake-up that follows it (the power comes back, DRAM was kept in self-refresh, the
// bootloader takes the warm path and hands over to the images still in DRAM); the shell opened
// in the autoboot window, from which the user boots or reprograms the bootloader itself.
#include "models/uart.h"
#include "models/uart_script.h"
#include "../bootstrap/bst_fixture.h"

#include <cstdio>

#include <korv_image.h>

#include "KorvNVM_Partition.h"
#include "KorvMemMap.h"

namespace {

using korvsim::StopReason;

constexpr uint64_t kPwcStatusRead = 0xE80150B4;
constexpr uint32_t kSuspendRequest = 7u << 5;
constexpr uint64_t kScratchpadHandoff = 0xE001B018;
constexpr uint64_t kSysTable = KORV_RSVD_SYS_PTB_OFF, kUserTable = KORV_RSVD_USER_PTB_OFF;
constexpr size_t kSysPieces = 0x2000;   // the system software's four pieces: its first 8 KB
// The suspend entry busy-counts through two power-controller commits (3 ms of loops on each side
// of each strobe at the Cortex clock): about 21 million instructions on top of the boot.
constexpr uint64_t kSuspendBudget = 60'000'000;
const std::string kAtfLine =
    "korvcam trusted firmware stub: EL3, MMU off, I-cache off, D-cache off, hand-off 0x00000000 0x00020001\r\n";
const std::string kSuspendLine = "\r\n# Enter suspend mode \r\n#\r\n";
const std::string kBypassLine = "\r\n# Bypass Loading Kernal\r\n#\r\n";
const std::string kBanner = "\r\n# 64-bit Boot-Up Success\r\n#\r\n";
const std::string kPrompt = "\r\nkrvboot> ";
constexpr uint64_t kTicksPerRxByte = 2083;   // 10 bits at 115200 baud

class BootVariants : public ::testing::Test {
protected:
  BootVariants() : dev(bsttest::programmedDevice()) {
    bsttest::attach(m, dev.chip);
    m.setConsoleSink([this](unsigned ch, uint8_t b) {
      if (ch == 0) console.push_back(static_cast<char>(b));
    });
  }

  // Power on (or, after a power-down, the power back) to the bootloader's first instruction. The
  // device is trained (DRAM training has its own tests).
  void toBootloader(bool afterPowerDown = false) {
    console.clear();
    if (afterPowerDown) {
      // The always-on domain and DRAM in self-refresh keep their state; every other block is at
      // its reset value, as a soft reset leaves it, when the boot ROM starts again.
      m.restorePower();
    }
    const uint64_t t0 = m.ticks();
    korvsim::StopEvent ev = boot.runToBootloader(afterPowerDown);
    ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev) << boot.describe();
    bsttest::markTrained(m);
    startTick = t0;
    logStart = dev.chip->log().size();
  }
  korvsim::StopEvent runBootloader(uint64_t budget) {
    korvsim::StopEvent ev = boot.resume(budget);
    bldInstructions = m.lastRunInstructions();
    return ev;
  }
  // Pages the bootloader read since toBootloader(), and those of them inside [first, end) blocks.
  uint32_t pagesRead(uint32_t firstBlk = 0, uint32_t endBlk = UINT32_MAX) const {
    uint32_t n = 0;
    const auto& log = dev.chip->log();
    for (size_t i = logStart; i < log.size(); i++)
      n += log[i].op == korvsim::NandOp::Read && log[i].block >= firstBlk && log[i].block < endBlk;
    return n;
  }
  bool has(const std::string& s) const { return console.find(s) != std::string::npos; }
  void expectInOrder(std::initializer_list<std::string> lines) { bsttest::expectInOrder(console, lines); }
  // The user presses Enter once the banner's last line starts (inside the autoboot window), then
  // types each line after the shell's prompt.
  void typeAtShell(std::initializer_list<std::string> lines) {
    auto& script = korvsim::models::UartScript::on(m.requireModel<korvsim::models::Uart>("uart0"));
    script.replyAfter("# iDSP   freq: ", "\r", kTicksPerRxByte);
    for (const std::string& l : lines) script.replyAfter(kPrompt, l + "\r", kTicksPerRxByte);
  }
  uint32_t scratch(int i) { return static_cast<uint32_t>(*m.busRead(kScratchpadHandoff + 4 * i, 4)); }
  uint32_t suspendRequest() { return static_cast<uint32_t>(*m.busRead(kPwcStatusRead, 4)) & kSuspendRequest; }

  // Asks for suspend, runs the bootloader into it and checks what a suspend leaves.
  void suspend() {
    m.busWrite(kPwcStatusRead, 4, kSuspendRequest);   // the request, as the software before set it
    korvsim::StopEvent ev = runBootloader(kSuspendBudget);
    ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
    EXPECT_GE(ev.pc, 0xFFFF0000u) << "powered down from the SRAM copy";
    EXPECT_TRUE(m.dramSelfRefresh());
    EXPECT_TRUE(has(kSuspendLine)) << console;
    EXPECT_FALSE(has("Enter ATF")) << console;
    EXPECT_EQ(m.readBytes(0x40, 16), m.readBytes(0x50, 16)) << "warm-boot magic";
    EXPECT_EQ(suspendRequest(), 0u) << "request cleared";
  }

  bsttest::Programmed dev;
  korvsim::Machine m;
  korvsim::NandBoot boot{m};
  std::string console;
  uint64_t bldInstructions = 0, startTick = 0;
  size_t logStart = 0;
};

// Suspend after a cold boot, the power back: the warm path, nothing read from the images'
// partitions, the hand-off to the trusted firmware kept in DRAM. A wake-up that finds the
// request set again suspends again without loading; the next one hands over.
TEST_F(BootVariants, SuspendAndWakeHandOverToTheImagesKeptInDram) {
  toBootloader();
  ASSERT_NO_FATAL_FAILURE(suspend());
  expectInOrder({"\r\n# Load ATF\r\n#\r\n", "\r\n# Load Kernel\r\n#\r\n", kSuspendLine});
  const uint32_t coldPages = pagesRead();

  const auto sys = m.read<KORV_SYS_PARTITION_TABLE_s>(kSysTable);
  const auto user = m.read<KORV_USER_PARTITION_TABLE_s>(kUserTable);
  const auto& atfEntry = sys.Entry[KORV_SYS_PARTITION_ARM_TRUST_FW];
  const auto& swEntry = user.Entry[KORV_USER_PARTITION_SYS_SOFTWARE];
  const bsttest::PackageImage atf = bsttest::packageImage("atf"), sw = bsttest::packageImage("sys");
  ASSERT_EQ(m.readBytes(atf.loadAddr(), atf.body.size()), atf.body);
  auto imagePagesRead = [&] {
    return pagesRead(atfEntry.StartBlkAddr, atfEntry.StartBlkAddr + atfEntry.BlkCount) +
           pagesRead(swEntry.StartBlkAddr, swEntry.StartBlkAddr + swEntry.BlkCount);
  };

  // Woken with the request set again: warm path, suspend again.
  toBootloader(true);
  m.busWrite(kPwcStatusRead, 4, kSuspendRequest);
  ASSERT_NO_FATAL_FAILURE(suspend());
  expectInOrder({"\r\n# 64-bit Boot-Up Success\r\n#\r\n", kBypassLine, kSuspendLine});
  EXPECT_FALSE(has("Load ATF")) << console;
  EXPECT_EQ(imagePagesRead(), 0u);

  // Woken: warm path, hand-off to the images the first boot loaded.
  toBootloader(true);
  const uint64_t bootstrapInstr = boot.instructions();
  korvsim::StopEvent ev = runBootloader(20'000'000);
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({"\r\n# 64-bit Boot-Up Success\r\n#\r\n", kBypassLine, "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
  EXPECT_FALSE(has("Load ATF")) << console;
  EXPECT_FALSE(has("Load Kernel")) << console;
  EXPECT_FALSE(has(kSuspendLine)) << console;
  EXPECT_FALSE(m.dramSelfRefresh());
  EXPECT_EQ(imagePagesRead(), 0u) << "no image loaded again";
  EXPECT_EQ(m.readBytes(atf.loadAddr(), atf.body.size()), atf.body);
  EXPECT_EQ(m.readBytes(sw.loadAddr(), kSysPieces),
            std::vector<uint8_t>(sw.body.begin(), sw.body.begin() + kSysPieces));
  EXPECT_EQ(scratch(0), 0u);
  EXPECT_EQ(scratch(1), sw.loadAddr() + 1);
  EXPECT_GE(ev.pc, atf.loadAddr());
  EXPECT_LT(ev.pc, atf.loadAddr() + atf.body.size());
  EXPECT_EQ(m.readBytes(0x40, 16), std::vector<uint8_t>(16, 0xFF)) << "magic used up";

  const uint32_t warmPages = pagesRead();
  std::printf("[ measure  ] wake from suspend: bootstrap %llu instructions, bootloader to the hand-off %llu "
              "instructions, %.2f ms virtual from the power back; NAND pages read by the bootloader: %u "
              "(cold boot into suspend: %u)\n",
              static_cast<unsigned long long>(bootstrapInstr), static_cast<unsigned long long>(bldInstructions),
              (m.ticks() - startTick) / 24000.0, warmPages, coldPages);
  EXPECT_LT(warmPages, coldPages);
}

// "boot" typed at the shell: the boot flow runs from the shell (data cache off) to the hand-off.
TEST_F(BootVariants, BootTypedAtTheShellHandsOver) {
  toBootloader();
  typeAtShell({"boot"});
  korvsim::StopEvent ev = runBootloader(40'000'000);
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({kBanner, "Korvantis camera SoC bootloader", kPrompt + "boot\r\n", "\r\n# Load ATF\r\n#\r\n",
                 "\r\n# Load Kernel\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
  EXPECT_EQ(console.find("# Load ATF"), console.rfind("# Load ATF")) << "one boot, from the shell";
  const bsttest::PackageImage atf = bsttest::packageImage("atf"), sw = bsttest::packageImage("sys");
  EXPECT_EQ(m.readBytes(atf.loadAddr(), atf.body.size()), atf.body);
  EXPECT_EQ(scratch(1), sw.loadAddr() + 1);
  EXPECT_GE(ev.pc, atf.loadAddr());
  EXPECT_LT(ev.pc, atf.loadAddr() + atf.body.size());
}

// The bootloader reprograms itself from an image in RAM while its first block fails to program:
// the block is retired on flash, the image goes to the partition's next block, and the next
// power-on loads it from there and boots to the hand-off.
TEST_F(BootVariants, FwprogOfTheBootloaderOverAFailingBlockStillBoots) {
  toBootloader();
  const auto sys = m.read<KORV_SYS_PARTITION_TABLE_s>(kSysTable);
  const auto& bld = sys.Entry[KORV_SYS_PARTITION_BOOTLOADER];
  ASSERT_EQ(bld.StartBlkAddr, 2u);
  ASSERT_GE(bld.BlkCount, 2u) << "room for the image after the failing block";
  const bsttest::PackageImage image = bsttest::packageImage("bld");
  std::vector<uint8_t> all = image.header;
  all.insert(all.end(), image.body.begin(), image.body.end());
  m.writeMem(0x2000000, all.data(), all.size());   // what the host downloaded
  dev.chip->failProgram(2);
  typeAtShell({"fwprog sys bld 0x2000000", "poweroff"});
  korvsim::StopEvent ev = runBootloader(200'000'000);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({kPrompt + "fwprog sys bld 0x2000000\r\n", "Init PBTBBT start.\r\n", "program failed. <block 2, page 0>",
                 "late developed bad block. <block 2>", "\rprogress: 100", kPrompt + "poweroff"});
  EXPECT_FALSE(has("Invalid FW image")) << console;
  EXPECT_FALSE(has("Load ATF")) << console;

  // The next power-on: the bootstrap skips the retired block and loads the new copy.
  toBootloader();
  for (const auto& t : boot.bootstrapTransfers())
    EXPECT_NE(t.firstPage / 64, 2u) << "the bootstrap read the retired block\n" << boot.describe();
  EXPECT_EQ(m.readBytes(0x10000000, image.body.size()), image.body);
  ev = runBootloader(20'000'000);
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({kBanner, "\r\n# Load ATF\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
}

// "erase bst" leaves block 0 with the system table behind blank bootstrap pages; "fwprog sys bst"
// then puts the bootstrap back under one erase with the table, and the next power-on starts
// from NAND and hands over.
TEST_F(BootVariants, BootstrapErasedThenProgrammedAgainBoots) {
  toBootloader();
  const bsttest::PackageImage image = bsttest::packageImage("bst");
  std::vector<uint8_t> all = image.header;
  all.insert(all.end(), image.body.begin(), image.body.end());
  m.writeMem(0x2000000, all.data(), all.size());
  typeAtShell({"erase bst", "show bst", "fwprog sys bst 0x2000000", "poweroff"});
  korvsim::StopEvent ev = runBootloader(200'000'000);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({kPrompt + "erase bst\r\nSys partition 'bst'0 erase done!!\r\n", kPrompt + "show bst\r\n",
                 kPrompt + "fwprog sys bst 0x2000000\r\n", "\r\033[A\033[32C\033[0K100%\r\n", kPrompt + "poweroff"});
  std::vector<uint8_t> pages = dev.chip->mainData(0), page1 = dev.chip->mainData(1);
  pages.insert(pages.end(), page1.begin(), page1.end());
  std::vector<uint8_t> expected = image.body;
  expected.resize(pages.size(), 0);
  EXPECT_EQ(pages, expected);

  toBootloader();
  ev = runBootloader(20'000'000);
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({kBanner, "\r\n# Load ATF\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
}

// A device whose block 30 (inside SYS_SW) failed while the programmer wrote it and goes on
// failing: CALIB written from the shell, then the system software from the shell. Only SYS_SW's
// blocks and the tables change: CALIB and every partition behind SYS_SW keep their bytes and
// their entries, and the device boots the new software.
TEST_F(BootVariants, FwprogOfSystemSoftwareKeepsThePartitionsBehindIt) {
  dev = bsttest::programDevice({}, {30});
  bsttest::attach(m, dev.chip);
  ASSERT_NE(dev.console.find("SUCCESS"), std::string::npos) << dev.console;
  toBootloader();
  std::vector<uint8_t> cal(100000);
  for (size_t i = 0; i < cal.size(); i++) cal[i] = uint8_t(i * 13 + (i >> 9));
  korvimg::ImageFields f;
  f.verNum = 0x00010000;
  f.verDate = 0x07E90101;
  f.flag = 0x00000009;
  const std::vector<uint8_t> calImage = korvimg::buildImage(f, cal);
  m.writeMem(0x2000000, calImage.data(), calImage.size());
  typeAtShell({"fwprog user cal 0x2000000", "poweroff"});
  korvsim::StopEvent ev = runBootloader(200'000'000);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  ASSERT_FALSE(has("Invalid FW image")) << console;

  toBootloader();
  const auto user0 = m.read<KORV_USER_PARTITION_TABLE_s>(kUserTable);
  const auto& sw0 = user0.Entry[KORV_USER_PARTITION_SYS_SOFTWARE];
  ASSERT_LE(sw0.StartBlkAddr, 30u);
  ASSERT_GT(sw0.StartBlkAddr + sw0.BlkCount, 30u);
  const uint32_t behind = sw0.StartBlkAddr + sw0.BlkCount;
  const uint32_t end = uint32_t(user0.NAND_BlkAddrMirrorBBT);
  auto contents = [&] {
    std::vector<uint32_t> pages;   // a CRC per page
    for (uint32_t p = behind * 64; p < end * 64; p++) pages.push_back(korvimg::crc32(dev.chip->mainData(p)));
    return pages;
  };
  const auto before = contents();
  const bsttest::PackageImage sw = bsttest::packageImage("sys");
  std::vector<uint8_t> all = sw.header;
  all.insert(all.end(), sw.body.begin(), sw.body.end());
  m.writeMem(0x3000000, all.data(), all.size());
  typeAtShell({"fwprog user sys 0x3000000", "poweroff"});
  ev = runBootloader(400'000'000);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  EXPECT_FALSE(has("Invalid FW image")) << console;
  expectInOrder({"\rprogress: 100", kPrompt + "poweroff"});

  const auto user1 = m.read<KORV_USER_PARTITION_TABLE_s>(kUserTable);
  for (uint32_t i = KORV_USER_PARTITION_DSP_uCODE; i < KORV_NUM_USER_PARTITION; i++)
    EXPECT_EQ(std::memcmp(&user1.Entry[i], &user0.Entry[i], sizeof user0.Entry[i]), 0) << "user entry " << i;
  const auto& c = user1.Entry[KORV_USER_PARTITION_CALIBRATION_DATA];
  EXPECT_EQ(c.ImageCRC32, korvimg::crc32(cal));
  EXPECT_EQ(c.BlkCount, 8u);
  const auto after = contents();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); i++)
    ASSERT_EQ(after[i], before[i]) << "page " << behind * 64 + i << " behind SYS_SW changed";

  toBootloader();
  ev = runBootloader(20'000'000);
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({kBanner, "\r\n# Load ATF\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
}

}  // namespace
