// The flash programmer run on a fresh device with the full package: console byte for byte, the
// flash contents of every partition, the tables, the result block; then the failure variants.
#include "fwprog_fixture.h"

#include "KorvUtility.h"

using namespace fwprogtest;

namespace {

const std::string kBanner =
    "\r\n"
    "----------------------------------------------------------------\r\n"
    " NAND/eMMC/SPI-NOR Flash Programming Utility\r\n"
    " Writes the firmware package it carries into the device's flash\r\n"
    "----------------------------------------------------------------\r\n";

uint32_t crc(const void* p, size_t n) {
  return korvimg::crc32(std::span<const uint8_t>(static_cast<const uint8_t*>(p), n));
}

class FullPackage : public Programmer {
public:
  // Console of a run in which every image is programmed without a bad block.
  std::string expectedConsole() {
    std::string s = "\033[4l\r\n" + kBanner;
    std::vector<std::string> report;
    for (const Kind& k : kinds()) {
      if (!present(k.kind)) continue;
      const char* name = names(k);
      KORV_IMG_HEADER h = header(k.kind);
      s += fmt("\r%s found in firmware!\r\n", name) + headerLines(h) + kCrcPass + kProgramLine;
      s += std::string(k.kind) == "bst" ? "\r\033[A\033[32C\033[0K100%\r\n" : progressLines(h.ImgLen);
      if (std::string(k.kind) == "lnx")
        s += "\r\nDTB found in firmware!\r\n\rProgram DTB to the last block .\r\n" +
             progressLines(header("dtb").ImgLen);
      s += fmt("\r%s program ok\r\n\r\n", name);
      report.push_back(fmt("\r%-26s: SUCCESS\r\n", name));
    }
    s += "\r------ Report ------\r\n";
    for (const std::string& r : report) s += r;
    s += "\r- Program Terminated: SUCCESS -\r\n" + std::string(16, '\r');
    return s;
  }
  static const char* names(const Kind& k) {
    static const char* sys[] = {"BOOTSTRAP", "BOOTLOADER", "FW_UPDATER", "ARM_TRUST_FW", "HYPERVISOR"};
    static const char* user[] = {"VENDOR_DATA", "SYS_SW", "DSP_uCode", "SYS_DATA", "LINUX_Kernel", "LINUX_RFS"};
    return k.user ? user[k.id] : sys[k.id];
  }
};

TEST_F(FullPackage, FreshDeviceConsoleFlashTablesAndResult) {
  ASSERT_FALSE(present("hyp"));
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  EXPECT_EQ(console(), expectedConsole());

  // Result block: magic, no bad-block bits, each status word the region length.
  EXPECT_EQ(r.resultAddress, 0x0B960000u);
  EXPECT_EQ(r.result[0], 0xB0329AC3u);
  EXPECT_EQ(r.result[1], 0u);
  for (uint32_t i = 0; i < 22; ++i) {
    uint32_t want = 0;
    for (const Kind& k : kinds())
      if (statusIndex(k.user, k.id) == i && present(k.kind)) want = (end(k.kind) - begin(k.kind)) & 0xFFFFFF;
    EXPECT_EQ(r.result[2 + i], want) << "Flag[" << i << "]";
  }

  // Tables on flash: both CRCs, entries of every programmed partition, the load information.
  KORV_SYS_PARTITION_TABLE_s sys = flashSysTable();
  KORV_USER_PARTITION_TABLE_s user = flashUserTable();
  EXPECT_EQ(sys.CRC32, crc(&sys, 592));
  EXPECT_EQ(user.CRC32, crc(&user, 1228));
  EXPECT_EQ(user.PtbMagic, 0x8732DFE6u);
  EXPECT_EQ(user.NAND_BlkAddrPrimaryBBT, 2047);
  EXPECT_EQ(user.NAND_BlkAddrMirrorBBT, 2046);
  for (const Kind& k : kinds()) {
    if (!present(k.kind)) continue;
    KORV_PARTITION_ENTRY_s e = k.user ? user.Entry[k.id] : sys.Entry[k.id];
    KORV_IMG_HEADER h = header(k.kind);
    SCOPED_TRACE(names(k));
    EXPECT_EQ(e.ActualByteSize, h.ImgLen);
    EXPECT_EQ(e.RamLoadAddr, h.MemAddr);
    EXPECT_EQ(e.ImageCRC32, h.Crc32);
    EXPECT_EQ(e.Attribute & 0xC0000000u, 0u);
    if (std::string(k.kind) == "bst") {
      std::vector<uint8_t> bst = body("bst");
      bst.resize(4096, 0);
      std::vector<uint8_t> flash = chip.mainData(0), p1 = chip.mainData(1);
      flash.insert(flash.end(), p1.begin(), p1.end());
      EXPECT_TRUE(flash == bst);
      continue;
    }
    if (std::string(k.kind) == "lnx") {
      // The device tree fills the last block of the kernel's range.
      KORV_PARTITION_ENTRY_s last = e;
      last.StartBlkAddr = e.StartBlkAddr + e.BlkCount - 1;
      last.BlkCount = 1;
      expectPartitionHolds(last, body("dtb"));
      e.BlkCount -= 1;
    }
    expectPartitionHolds(e, body(k.kind));
  }
  // The layout of a device without bad blocks.
  EXPECT_EQ(user.Entry[1].StartBlkAddr, 20u);
  EXPECT_EQ(user.Entry[1].BlkCount, 128u);
  EXPECT_EQ(user.Entry[4].StartBlkAddr, 388u);
  EXPECT_EQ(user.Entry[4].BlkCount, 80u);
  EXPECT_EQ(user.Entry[5].StartBlkAddr, 468u);

  // LINUX_HIBER_IMG erased (and marked so), VIDEO_REC_IDX keeps its FTL spare blocks.
  const KORV_PARTITION_ENTRY_s& hiber = user.Entry[6];
  EXPECT_NE(hiber.Attribute & 0x40000000u, 0u);
  EXPECT_EQ(hiber.ImageCRC32, 0xFFFFFFFFu);
  EXPECT_EQ(hiber.StartBlkAddr, 668u);
  for (uint32_t b = hiber.StartBlkAddr; b < hiber.StartBlkAddr + hiber.BlkCount; ++b)
    ASSERT_TRUE(chip.blockBlank(b)) << b;
  EXPECT_EQ(user.Entry[7].StartBlkAddr, 860u);
  EXPECT_EQ(user.Entry[7].BlkCount, 108u);

  // The RTOS image's load information.
  const KORV_PLOAD_PARTITION_s& load = user.PloadInfo;
  EXPECT_EQ(load.RegionRoStart[0], 0x20000u);
  EXPECT_EQ(load.RegionRoSize[0], 0x1000u);
  EXPECT_EQ(load.RegionRwStart[0], 0x21000u);
  EXPECT_EQ(load.RegionRwSize[0], 0x800u);
  EXPECT_EQ(load.RegionRoStart[5], 0x22000u);
  EXPECT_EQ(load.RegionRwStart[3], 0x22000u);
  EXPECT_EQ(load.RegionRoSize[1], 0u);
  EXPECT_EQ(load.LinkerStubStart, 0x21800u);
  EXPECT_EQ(load.LinkerStubSize, 0x400u);
  EXPECT_EQ(load.DspBufStart, 0x21C00u);
  EXPECT_EQ(load.DspBufSize, 0x400u);
  EXPECT_EQ(load.ExceptionHdlStart, 0u);
  EXPECT_EQ(load.ExceptionHdlSize, 0u);

  // Measure: NAND operations against the minimum, console bytes.
  korvsim::NandBlockCounts t = chip.totals();
  uint32_t dataPages = 2, blocks = 1;   // the bootstrap's two pages in block 0
  for (const Kind& k : kinds()) {
    if (!present(k.kind) || std::string(k.kind) == "bst") continue;
    KORV_PARTITION_ENTRY_s e = k.user ? user.Entry[k.id] : sys.Entry[k.id];
    dataPages += (header(k.kind).ImgLen + kBlockSize - 1) / kBlockSize * kPagesPerBlock;
    blocks += e.BlkCount;
  }
  dataPages += kPagesPerBlock;   // the device-tree block
  // Where the operations went: block 0, the user-table block, the bad-block-table blocks, the rest.
  korvsim::NandBlockCounts tables{}, bbt{}, data{};
  for (uint32_t b = 0; b < kBlocks; ++b) {
    korvsim::NandBlockCounts c = chip.counts(b);
    korvsim::NandBlockCounts& into = (b == 0 || b == sys.BlkAddrUserPTB) ? tables : (b >= 2046 ? bbt : data);
    into.reads += c.reads, into.programs += c.programs, into.erases += c.erases;
  }
  std::printf("[ measure ] NAND: %u programs, %u reads, %u erases; minimum %u programs, %u verify reads, "
              "%u erases (every page of the images' blocks, every block of their ranges)\n"
              "[ measure ]   partition blocks: %u programs, %u reads (%u of them the bad-block scan), "
              "%u erases; table blocks 0 and %u: %u/%u/%u; bad-block-table blocks: %u/%u/%u\n"
              "[ measure ] console: %zu bytes\n",
              t.programs, t.reads, t.erases, dataPages, dataPages, blocks, data.programs, data.reads,
              2 * (kBlocks - 4), data.erases, sys.BlkAddrUserPTB, tables.programs, tables.reads, tables.erases,
              bbt.programs, bbt.reads, bbt.erases, console().size());
  // One program and one read-back per data page of the partitions (the bootstrap's two pages
  // are in block 0); their other reads are the factory-mark scan (pages 0 and 1 of every block
  // outside the tables' blocks) and one look for a table copy in each tail block below 2046.
  EXPECT_EQ(data.programs, dataPages - 2);
  EXPECT_EQ(data.reads, data.programs + 2 * (kBlocks - 4) + (20 - 2));
}

// One variant of the package or the device, and what the run must show.
struct Variant {
  const char* name;
  std::function<void(FullPackage&)> setUp;
  const char* kind;             // the image that fails
  int code;                     // its result
  std::vector<std::string> console;  // in this order in the console
  uint32_t badBlockInfo = 0;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class Variants : public FullPackage, public ::testing::WithParamInterface<Variant> {};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 11));
  return v;
}

TEST_P(Variants, FailsOnlyItsImage) {
  const Variant& v = GetParam();
  v.setUp(*this);
  std::vector<uint8_t> blankBefore;
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message << "\n" << console();
  std::string out = console();

  size_t pos = 0;
  for (const std::string& s : v.console) {
    size_t at = out.find(s, pos);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << testing::PrintToString(s) << "\n" << out;
    pos = at + s.size();
  }
  EXPECT_EQ(r.result[0], 0xB0329AC3u);
  EXPECT_EQ(r.result[1], v.badBlockInfo);
  for (const Kind& k : kinds()) {
    if (!present(k.kind)) continue;
    uint32_t want = (uint32_t(k.kind == std::string(v.kind) ? -v.code : 0) << 24) |
                    ((end(k.kind) - begin(k.kind)) & 0xFFFFFF);
    EXPECT_EQ(r.result[2 + statusIndex(k.user, k.id)], want) << k.kind;
  }
  EXPECT_NE(out.find("\r- Program Terminated: FAIL -\r\n"), std::string::npos);
}

const std::vector<Variant> kVariants = {
    {"WrongMagic", [](FullPackage& t) { t.editHeader("atf", [](KORV_IMG_HEADER& h) { h.Magic = 0x12345678; }); },
     "atf", -1, {"\r\nwrong magic!\r\n", "\rARM_TRUST_FW\033[0;41m program failed\r\n\r\n", "\rSYS_SW program ok\r\n",
                 "\rARM_TRUST_FW              : FAILURE\r\n"}},
    // Erased flash read as a header: the magic decides before the length word means anything.
    {"GarbageHeader",
     [](FullPackage& t) {
       t.editHeader("dsp", [](KORV_IMG_HEADER& h) { h.Magic = 0xFFFFFFFF; h.ImgLen = 0xFFFFFFFF; });
     },
     "dsp", -1, {"\r    ImgLen :    -1\r\n", "\r\nwrong magic!\r\n", "\rDSP_uCode\033[0;41m program failed\r\n\r\n",
                 "\rSYS_DATA program ok\r\n"}},
    {"VersionZero", [](FullPackage& t) { t.editHeader("dsp", [](KORV_IMG_HEADER& h) { h.VerNum = 0; }); },
     "dsp", -4, {"\r\ninvalid version!\r\n", "\rDSP_uCode\033[0;41m program failed\r\n"}},
    {"DateZero", [](FullPackage& t) { t.editHeader("rom", [](KORV_IMG_HEADER& h) { h.VerDate = 0; }); },
     "rom", -5, {"\r\ninvalid date!\r\n", "\rSYS_DATA\033[0;41m program failed\r\n"}},
    {"CrcMismatch",
     [](FullPackage& t) {
       std::vector<uint8_t> r = t.region("pba");
       r[0x100 + 77] ^= 0x40;
       t.replace("pba", r);
     },
     "pba", -3, {"\033[A\033[23CFAILED (0x", "\rFW_UPDATER\033[0;41m program failed\r\n"}},
    {"SystemImageTooBig", [](FullPackage& t) { t.setBody("pba", pattern(1048577, 3)); },
     "pba", -2, {"\rProgram image to NAND flash ...\r\n\rFW_UPDATER length is bigger than partition size\r\n"}},
    {"UserImageTooBig", [](FullPackage& t) { t.setBody("dsp", pattern(6291457, 4)); },
     "dsp", -2, {"\rProgram image to NAND flash ...\r\nDSP_uCode length is bigger than partition size\r\n"}},
    {"BootstrapOver4K", [](FullPackage& t) { t.setBody("bst", pattern(4097, 5)); },
     "bst", -2, {"\rBOOTSTRAP length is bigger than partition size\r\n", "\rBOOTSTRAP\033[0;41m program failed\r\n"}},
    // A package without a device tree cannot boot Linux: the kernel step fails.
    // An absent device tree is not looked for at address 0, even where a tree header stands.
    {"NoDeviceTree",
     [](FullPackage& t) {
       t.drop("dtb");
       t.m.write<uint32_t>(0x100, 0xEDFE0DD0);   // FDT magic, big-endian
       t.m.write<uint32_t>(0x114, 0x11000000);   // version 17
     },
     "lnx", -1, {"\r\nDTB is not found in firmware!\r\nLinux can't be booted!\r\n\r\n",
                 "\rLINUX_Kernel\033[0;41m program failed\r\n", "\rLINUX_RFS program ok\r\n"}},
    {"DeviceTreeVersion16",
     [](FullPackage& t) {
       std::vector<uint8_t> dtb = t.body("dtb");
       dtb[0x14] = 0; dtb[0x15] = 0; dtb[0x16] = 0; dtb[0x17] = 16;
       t.setBody("dtb", dtb);
     },
     "lnx", -1, {"\r\nDTB is not found in firmware!\r\n", "\rLINUX_Kernel\033[0;41m program failed\r\n"}},
    // Both blocks of BOOTLOADER fail to program: the data does not fit, bit 1 is set.
    {"ProgramFailure",
     [](FullPackage& t) { t.chip.failProgram(2); t.chip.failProgram(3); },
     "bld", -6, {"program failed. <block 2, page 0>\r\n", "late developed bad block. <block 2>\r\n",
                 "program failed. <block 3, page 0>\r\n", "late developed bad block. <block 3>\r\n",
                 "\r\nBOOTLOADER: not enough good blocks in the partition for the image\r\n",
                 "\rBOOTLOADER\033[0;41m program failed\r\n"}, 1u << 1},
    // The kernel's data does not fit (a block fails) and no block is left for the device tree:
    // the missing data is what the status reports, with its bad-block bit.
    {"KernelShortOfBlocksAndDeviceTreeBlock",
     [](FullPackage& t) {
       t.setBody("lnx", pattern(80 * 131072 - 4096, 6));
       t.chip.failProgram(390);
     },
     "lnx", -6, {"late developed bad block. <block 390>\r\n",
                 "Please reserve 1 block for Linux DTB! LINUX_Kernel\r\n\r\n",
                 "\rLINUX_Kernel\033[0;41m program failed\r\n"}, 1u << 4},
};

INSTANTIATE_TEST_SUITE_P(Programmer, Variants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// A block that fails to program moves the data on; blocks marked bad stay out of the way.
TEST_F(FullPackage, BadBlocksAreSkipped) {
  chip.markFactoryBad(22);     // inside SYS_SW
  chip.markFactoryBad(148);    // SYS_SW's last block once 22 pushed it on
  chip.markFactoryBad(150);    // the first block DSP_uCode would start at
  chip.failProgram(392);       // LINUX_Kernel's second block
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  std::string out = console();
  EXPECT_THAT(out, testing::HasSubstr("initial bad block.<block 22>\r\n Try next block...\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("initial bad block.<block 148>\r\n Try next block...\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("program failed. <block 392, page 0>\r\nlate developed bad block. <block 392>\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\r- Program Terminated: SUCCESS -\r\n"));
  EXPECT_EQ(r.result[1], 0u);

  KORV_USER_PARTITION_TABLE_s user = flashUserTable();
  EXPECT_EQ(user.Entry[1].StartBlkAddr, 20u);
  EXPECT_EQ(user.Entry[1].BlkCount, 130u);   // 128 good blocks and the two bad ones
  EXPECT_EQ(user.Entry[2].StartBlkAddr, 151u);
  EXPECT_EQ(user.Entry[4].StartBlkAddr, 391u);
  EXPECT_EQ(flashMark(392), 1u);             // runtime bad on flash
  expectPartitionHolds(user.Entry[1], body("sys"));
  expectPartitionHolds(user.Entry[2], body("dsp"));
  KORV_PARTITION_ENTRY_s kernel = user.Entry[4];
  kernel.BlkCount -= 1;
  expectPartitionHolds(kernel, body("lnx"));
}

// The last block of a range fails its erase after every byte of the image is on flash: the
// block is retired and the image counts as written.
TEST_F(FullPackage, FailedEraseAfterTheDataIsNotAFailure) {
  chip.failErase(3);   // BOOTLOADER spans blocks 2 and 3; its 80 bytes sit in block 2
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  EXPECT_THAT(console(), testing::HasSubstr("erase failed. <block 3> Try next block...\r\n"));
  EXPECT_THAT(console(), testing::HasSubstr("\rBOOTLOADER program ok\r\n"));
  EXPECT_EQ(r.result[2 + 1] >> 24, 0u);
  EXPECT_EQ(r.result[1], 0u);
  EXPECT_EQ(flashMark(3), 1u);
  expectPartitionHolds(flashSysTable().Entry[1], body("bld"));
}

// Block 0 cannot be erased: the flash error is passed through; every system image fails, since
// each one's table lives in block 0, and the user images go on.
TEST_F(FullPackage, BootstrapBlockEraseFailsEverySystemImage) {
  chip.failErase(0);
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  const std::string out = console();
  for (const char* name : {"BOOTSTRAP", "BOOTLOADER", "FW_UPDATER", "ARM_TRUST_FW"})
    EXPECT_THAT(out, testing::HasSubstr(fmt("\r%s\033[0;41m program failed\r\n", name)));
  for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(r.result[2 + id] >> 24, 1u) << id;
  EXPECT_EQ(r.result[2 + 5 + 1] >> 24, 0u);
  EXPECT_THAT(out, testing::HasSubstr("\rSYS_SW program ok\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\r- Program Terminated: FAIL -\r\n"));
}

// The bootstrap is read back: pages that do not hold what was written fail the image (block 0
// cannot be replaced) instead of being reported as programmed. The next system image rewrites
// block 0 from the kept bootstrap pages, which then read back: the device boots.
TEST_F(FullPackage, BootstrapIsVerified) {
  // Run up to the first read of page 0 once the bootstrap step began, damage the page, go on.
  const uint64_t read = m.symbol("KorvRTSL_NandRead");
  m.setSetting("straps", std::to_string(UsbBootOptions::kDefaultStraps));
  korvsim::RunOptions o;
  o.entry = UsbBootRom::kProgrammerBase;
  o.sp = UsbBootRom::kRomStack;
  o.budget = 2'000'000'000;
  m.setX(30, UsbBootRom::kRomReturn);
  for (;;) {
    o.stopAddress = read;
    korvsim::StopEvent ev = m.run(o);
    ASSERT_EQ(ev.reason, korvsim::StopReason::StopAddress) << ev.message;
    o.sp.reset();   // continue on the programmer's own stack
    if (m.x(0) == 0 && console().find("\rBOOTSTRAP found in firmware!") != std::string::npos) break;
    o.entry = read;
    o.stopAddress = read + 4;
    korvsim::StopEvent step = m.run(o);
    ASSERT_EQ(step.reason, korvsim::StopReason::StopAddress) << step.message;
    o.entry = read + 4;
  }
  chip.injectFlips(0, 1, 40);   // page 0 no longer reads back
  o.entry = read;
  o.stopAddress = UsbBootRom::kRomReturn;
  korvsim::StopEvent ev = m.run(o);
  ASSERT_EQ(ev.reason, korvsim::StopReason::SoftReset) << ev.message;
  std::string out = console();
  EXPECT_THAT(out, testing::HasSubstr("\r\033[A\033[32C\033[0K  0%\r\n\rBOOTSTRAP\033[0;41m program failed\r\n"));
  EXPECT_EQ(m.read<uint32_t>(0x0B960000 + 8) >> 24, 1u);   // Flag[0]: -1
  EXPECT_THAT(out, testing::HasSubstr("\rBOOTLOADER program ok\r\n"));
  std::vector<uint8_t> bst = body("bst");
  bst.resize(4096, 0);
  std::vector<uint8_t> flash = chip.mainData(0), p1 = chip.mainData(1);
  flash.insert(flash.end(), p1.begin(), p1.end());
  EXPECT_TRUE(flash == bst);
  KORV_SYS_PARTITION_TABLE_s sys = flashSysTable();
  EXPECT_EQ(sys.CRC32, crc(&sys, 592));
  EXPECT_EQ(sys.Entry[3].ImageCRC32, header("atf").Crc32);
}

// A header whose ImgLen runs past its region in the package (into the next image, or past DRAM):
// the size code before any CRC is computed, and the partition is not touched; a body that fits
// its region exactly is programmed.
TEST_F(FullPackage, ImgLenPastItsRegion) {
  editHeader("atf", [](KORV_IMG_HEADER& h) { h.ImgLen = 0x10000000; });
  const uint32_t region = end("pba") - begin("pba");
  editHeader("pba", [region](KORV_IMG_HEADER& h) { h.ImgLen = region - 256 + 1; });
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  const std::string out = console();
  EXPECT_THAT(out, testing::HasSubstr("\rARM_TRUST_FW length is bigger than its region in the firmware\r\n"
                                      "\rARM_TRUST_FW\033[0;41m program failed\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\rFW_UPDATER length is bigger than its region in the firmware\r\n"));
  EXPECT_EQ(r.result[2 + 3] >> 24, 2u);
  EXPECT_EQ(r.result[2 + 2] >> 24, 2u);
  KORV_SYS_PARTITION_TABLE_s sys = flashSysTable();
  for (uint32_t id : {2u, 3u}) {
    const KORV_PARTITION_ENTRY_s& e = sys.Entry[id];
    EXPECT_EQ(e.ActualByteSize, 0u) << id;
    for (uint32_t b = e.StartBlkAddr; b < e.StartBlkAddr + e.BlkCount; ++b) EXPECT_TRUE(chip.blockBlank(b)) << b;
  }
  EXPECT_THAT(out, testing::HasSubstr("\rBOOTLOADER program ok\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\r- Program Terminated: FAIL -\r\n"));
}

// A region of 16 MiB or more is recorded with the low 24 bits of its length.
TEST_F(FullPackage, LongRegionKeepsItsLow24Bits) {
  keepOnly({"bld"});
  m.writeGlobal<uint32_t>("end_bld_image", begin("bld") + 18622720);
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  EXPECT_EQ(r.result[2 + 1], 0x1C2900u);
  for (uint32_t i = 0; i < 22; ++i)
    if (i != 1) {
      EXPECT_EQ(r.result[2 + i], 0u) << i;
    }
  EXPECT_THAT(console(), testing::HasSubstr("\r------ Report ------\r\n\rBOOTLOADER                : SUCCESS\r\n"
                                            "\r- Program Terminated: SUCCESS -\r\n"));
}

}  // namespace
