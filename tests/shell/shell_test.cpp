// The bootloader's shell, driven through UART 0: scripts of typed bytes in, console out; the
// tables and the flash after the erase commands; the autoboot window's byte classes.
#include "shell_fixture.h"

#include "KorvRTSL_NAND.h"

#include <gtest/gtest.h>

using namespace shelltest;
using flashtest::kPageSize;
using flashtest::kPagesPerBlk;

namespace {

const char kPrompt[] = "\r\nkrvboot> ";
const char kCommandList[] = "The following commands are supported:\r\n"
                            "\thelp\r\n\tboot\r\n\tshow\r\n\terase\r\n\treadl\r\n\twritel\r\n\tfwprog\r\n";

struct Script {
  const char* name;
  std::string input;
  std::vector<std::string> expect;     // in this order
  std::vector<std::string> absent;
};

class ShellScripts : public ShellTest, public ::testing::WithParamInterface<Script> {};

TEST_P(ShellScripts, ConsoleShowsWhatTheScriptExpects) {
  const Script& s = GetParam();
  std::string out = typeAtShell(s.input);
  size_t at = 0;
  for (const auto& e : s.expect) {
    size_t f = out.find(e, at);
    ASSERT_NE(f, std::string::npos) << "missing after offset " << at << ": " << e << "\n--- console:\n" << out;
    at = f + e.size();
  }
  for (const auto& a : s.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << "\n--- console:\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    Shell, ShellScripts,
    ::testing::Values(
        Script{"Opening", "",
               {"\033[4l\r\n", "----------\r\n", "# APB   [0xe8000000 - 0xe81fffff]\r\n",
                "# AHB   [0xe0000000 - 0xe03fffff]\r\n", "# AXI   [0xf0000000 - 0xf01fffff]\r\n",
                "# DRAMC [0xdffe0000 - 0xdffeffff]\r\n", kPrompt, "poweroff\r\n"},
               {}},
        Script{"Help", "help\r",
               {"help\r\nUsage: help [command]\r\nGet help on [command], or a list of supported commands if a "
                "command is omitted.\r\n",
                kCommandList, kPrompt},
               {}},
        Script{"HelpShowAndErase", "help show\rhelp erase\r",
               {"Usage 1: show ptb\r\nShow partition table info\r\n", "Usage 1: erase all\r\nErase all the blocks\r\n"},
               {"The following commands"}},
        Script{"UnknownCommand", "foo\r", {"foo\r\nError: 'foo' is unknown command.\r\n", kPrompt}, {}},
        Script{"EmptyAndBlankLinesOnlyPrompt", "\r   \n",
               {kPrompt, std::string("   ") + kPrompt}, {"unknown command"}},
        Script{"OtherBytesDroppedNotEchoed", "fo_o.\r", {"krvboot> foo\r\nError: 'foo' is unknown command.\r\n"}, {}},
        Script{"BackspaceDropsOneCharacter", "fox\bo\r",
               {"fox\b \bo", "Error: 'foo' is unknown command.\r\n"}, {}},
        Script{"BackspaceOnEmptyLineIgnored", "\b\bfoo\r", {"Error: 'foo' is unknown command.\r\n"}, {"\b \b"}},
        Script{"PrefixCommandsRunTheirCommand", "readl 0x40\rwritel 0x100 0x1234\r",
               {"0x00000040: 0x", "0x00000100: 0x00001234\r\n"}, {"unknown"}},
        Script{"UnalignedAccessRefused", "read 0x41\rwrite 0x102 5\r",
               {"Address 0x00000041 is not 4-byte aligned\r\n", "Address 0x00000102 is not 4-byte aligned\r\n"},
               {"0x00000041: ", "0x00000102: "}},
        Script{"MagicSetAndClear", "magic warmboot\rmagic sus2ram\rmagic clear\rmagic\r",
               {"Warm boot magic code is set!\r\n", "Suspend-to-RAM magic code is set!\r\n",
                "Unknown magic code!\r\n", "Unknown magic code!\r\n"},
               {}},
        Script{"ShowMmuAndBbt", "show mmu\rshow bbt\r",
               {"# DRAMC [0xdffe0000 - 0xdffeffff]\r\n", "\r\nFactory Bad Block:", "\r\nRuntime Bad Block:"}, {}},
        Script{"ShowPtb", "show ptb\r",
               {"sys_ptb: blk_addr: 0, ver: ", "BOOTSTRAP       : attribute: 0x", "blk_addr: from    0 to    0\r\n",
                "user_ptb: blk_addr: 1, ver: ", ", magic: 0x8732dfe6, bldMagicCode: 0x",
                "============ Pload Info ============\r\n", "PloadInfo->RegionRoStart[0] = ",
                "PloadInfo->RegionRwSize[5] = ", "pPloadInfo->ExceptionHdlSize = "},
               {}},
        Script{"TrainingWithoutItsModuleDoesNothing", "training bogus\rtrainingx read\r", {kPrompt}, {"unknown"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The maximum line (1023 characters) runs without Enter; a longer one runs its first 1023 and
// then the rest as the next line.
TEST_F(ShellTest, MaxLengthLineRunsAtOnce) {
  // The message is cut at the print buffer (511 characters), the echo is not.
  std::string word(1023, 'a');
  const std::string error = "\r\nError: '" + word.substr(0, 100);
  std::string out = typeLines({word});
  EXPECT_NE(out.find("krvboot> " + word + error), std::string::npos) << out;
  // The byte after the 1023rd starts the next line (sent at once, as by a paste).
  out = typeLines({word + "bc\r"});
  EXPECT_NE(out.find("krvboot> " + word + error), std::string::npos) << out;
  EXPECT_NE(out.find("Error: 'bc' is unknown command.\r\n"), std::string::npos);
}

TEST_F(ShellTest, ShowEntriesAndCalAccepted) {
  // A user entry with an image: CALIB by both spellings; an erased entry prints nothing.
  auto u = userTable();
  u.Entry[KORV_USER_PARTITION_CALIBRATION_DATA].ImageCRC32 = 0x12345678;
  u.Entry[KORV_USER_PARTITION_CALIBRATION_DATA].RamLoadAddr = 0x100000;
  u.Entry[KORV_USER_PARTITION_CALIBRATION_DATA].ActualByteSize = 4096;
  m.write(flashtest::kUserPtbPhys, u);
  std::string out = typeAtShell("show cal\rshow calib\rshow sys\rshow nosuch\r");
  const std::string line = "CALIB           : crc32: 0x12345678, mem_addr: 0x00100000, img_size:      4096\r\n";
  size_t first = out.find(line);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("SYS_SW"), std::string::npos) << out;
}

// "show" of each short name prints that partition's entry, and only it; "show all" prints every
// entry, the system ones first, in ID order.
TEST_F(ShellTest, ShowOfEachPartitionNamePrintsItsEntry) {
  struct Name { const char* word; bool user; uint32_t id; };
  const Name names[] = {{"bst", false, 0},    {"bld", false, 1},    {"fw", false, 2},     {"atf", false, 3},
                        {"hyp", false, 4},    {"vendor", true, 0},  {"sys", true, 1},     {"dsp", true, 2},
                        {"rom", true, 3},     {"linux", true, 4},   {"rfs", true, 5},     {"hiber", true, 6},
                        {"vri", true, 7},     {"calib", true, 8},   {"pref", true, 9},    {"stg1", true, 10},
                        {"stg2", true, 11},   {"rvd0", true, 12},   {"rvd1", true, 13},   {"rvd2", true, 14},
                        {"rvd3", true, 15},   {"rvd4", true, 16}};
  auto s = sysTable();
  auto u = userTable();
  auto lineOf = [&](const Name& n) {
    KORV_PARTITION_ENTRY_s& e = n.user ? u.Entry[n.id] : s.Entry[n.id];
    char b[128];
    std::snprintf(b, sizeof b, "%-16s: crc32: 0x%08x, mem_addr: 0x%08x, img_size: %9u\r\n",
                  reinterpret_cast<const char*>(e.PartitionName), e.ImageCRC32, e.RamLoadAddr, e.ActualByteSize);
    return std::string(b);
  };
  for (const Name& n : names) {
    KORV_PARTITION_ENTRY_s& e = n.user ? u.Entry[n.id] : s.Entry[n.id];
    e.ImageCRC32 = (n.user ? 0xC0DE0100u : 0xC0DE0000u) + n.id;
    e.RamLoadAddr = 0x100000u * (n.id + 1) + (n.user ? 0x8000u : 0u);
    e.ActualByteSize = 1000u * (n.id + 1) + (n.user ? 7u : 0u);
  }
  m.write(flashtest::kSysPtbPhys, s);
  m.write(flashtest::kUserPtbPhys, u);
  std::string input;
  for (const Name& n : names) input += std::string("show ") + n.word + "\r";
  input += "show all\r";
  std::string out = typeAtShell(input);
  size_t at = 0;
  for (const Name& n : names) {
    SCOPED_TRACE(n.word);
    const std::string expect = std::string("krvboot> show ") + n.word + "\r\n" + lineOf(n) + "\r\nkrvboot> ";
    const size_t f = out.find(expect, at);
    ASSERT_NE(f, std::string::npos) << expect << "\n--- console:\n" << out;
    at = f + 1;
  }
  std::string all = "krvboot> show all\r\n";
  for (const Name& n : names) all += lineOf(n);
  EXPECT_NE(out.find(all + "\r\nkrvboot> "), std::string::npos) << out;
}

// Every page of the calibration partition and both bad-block-table copies survive "erase all",
// also when it is given twice; the second refuses on the cleared tables.
TEST_F(ShellTest, EraseAllTwiceKeepsCalibrationAndBadBlockTable) {
  const auto u = userTable();
  const auto& cal = u.Entry[KORV_USER_PARTITION_CALIBRATION_DATA];
  ASSERT_GT(cal.BlkCount, 0u);
  std::vector<uint8_t> page(kPageSize, 0x5A);
  const uint32_t calPage = cal.StartBlkAddr * kPagesPerBlk;
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {calPage, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  const uint32_t lastCalPage = (cal.StartBlkAddr + cal.BlkCount) * kPagesPerBlk - 1;
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {lastCalPage, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  // Something outside CALIB that must go.
  const uint32_t sysPage = u.Entry[KORV_USER_PARTITION_SYS_SOFTWARE].StartBlkAddr * kPagesPerBlk;
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {sysPage, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  const auto bbtBefore = bbtImage();
  const auto sysBefore = sysTable();

  std::string out = typeAtShell("erase all\rerase all\r");
  EXPECT_NE(out.find("\r\nSkip calibration partition\r\nNVM erase done!!\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("User partition table is not valid: nothing erased"), std::string::npos) << out;

  EXPECT_EQ(chip().mainData(calPage)[0], 0x5A);
  EXPECT_EQ(chip().mainData(lastCalPage)[100], 0x5A);
  EXPECT_EQ(chip().mainData(sysPage)[0], 0xFF);
  // Both copies are on flash and load back to the same marks (with the tables that name them).
  m.write(flashtest::kSysPtbPhys, sysBefore);
  m.write(flashtest::kUserPtbPhys, u);
  for (int32_t copy : {u.NAND_BlkAddrPrimaryBBT, u.NAND_BlkAddrMirrorBBT}) {
    m.fillMem(flashtest::kBbtPhys, 0, KORV_NAND_BBT_BYTE_SIZE);
    EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {uint64_t(uint32_t(copy))}), 0) << "copy in block " << copy;
    EXPECT_EQ(bbtImage(), bbtBefore);
  }
}

TEST_F(ShellTest, EraseOfEachKindReportsAndErases) {
  const auto u = userTable();
  const auto s = sysTable();
  std::vector<uint8_t> page(kPageSize, 0x33);
  const uint32_t bldPage = s.Entry[KORV_SYS_PARTITION_BOOTLOADER].StartBlkAddr * kPagesPerBlk;
  const uint32_t romPage = u.Entry[KORV_USER_PARTITION_SYS_DATA].StartBlkAddr * kPagesPerBlk;
  for (uint32_t p : {bldPage, romPage})
    ASSERT_EQ(callInt("KorvRTSL_NandProgram", {p, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  std::string out = typeAtShell("erase bld\rerase rom\rerase nosuch\rerase\r");
  EXPECT_NE(out.find("Sys partition 'bld'1 erase done!!\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("User partition 'rom'(3) erase done!!\r\n"), std::string::npos) << out;
  EXPECT_EQ(chip().mainData(bldPage)[0], 0xFF);
  EXPECT_EQ(chip().mainData(romPage)[0], 0xFF);
}

// "erase bst" erases block 0 and writes the system table back behind blank bootstrap pages,
// also while its entry is marked erased and after an earlier table write kept the bootstrap
// pages (that copy must not come back); the user entries' flags stay. "erase vendor" erases the
// user table's block and writes the table back behind blank vendor pages. "erase cal", the usage
// text's spelling, erases the calibration partition.
TEST_F(ShellTest, EraseOfTheTableSharersRewritesTheirTable) {
  const auto u = userTable();
  const uint32_t calPage = u.Entry[KORV_USER_PARTITION_CALIBRATION_DATA].StartBlkAddr * kPagesPerBlk;
  const uint32_t userBlk = sysTable().BlkAddrUserPTB;
  const uint32_t vendorPage = userBlk * kPagesPerBlk + 1;
  std::vector<uint8_t> page(kPageSize, 0x44);
  // Bootstrap pages, vendor data, a calibration page, written before the tables are rewritten.
  const std::vector<uint8_t> image(2 * kPageSize, 0x44);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteBootstrap", {m.placeBytes(image.data(), image.size()), image.size(), 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {calPage, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandEraseBlock", {userBlk}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {vendorPage, 1, m.placeBytes(page.data(), page.size()), 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteUserPartitionTable", {0}), 0);
  auto s = sysTable();
  s.Entry[KORV_SYS_PARTITION_BOOTSTRAP].Attribute |= KORV_PARTITION_ATTR_ERASED;
  m.write(flashtest::kSysPtbPhys, s);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {0}), 0);   // keeps the bootstrap pages
  ASSERT_EQ(chip().mainData(0), page);
  ASSERT_EQ(chip().mainData(vendorPage), page);

  std::string out = typeAtShell("erase bst\rerase vendor\rerase cal\r");
  EXPECT_NE(out.find("krvboot> erase bst\r\nSys partition 'bst'0 erase done!!\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("krvboot> erase vendor\r\nUser partition 'vendor'(0) erase done!!\r\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("User partition 'cal'(8) erase done!!\r\n"), std::string::npos) << out;

  // Block 0: blank bootstrap pages, the table with the bootstrap's entry erased.
  EXPECT_EQ(chip().mainData(0), std::vector<uint8_t>(kPageSize, 0xFF));
  EXPECT_EQ(chip().mainData(1), std::vector<uint8_t>(kPageSize, 0xFF));
  const auto sysFlash = flashSysTable();
  EXPECT_EQ(sysFlash.CRC32, korvimg::crc32({reinterpret_cast<const uint8_t*>(&sysFlash), KORV_SYS_PTB_CRC_SIZE}));
  const auto& bst = sysFlash.Entry[KORV_SYS_PARTITION_BOOTSTRAP];
  EXPECT_NE(bst.Attribute & KORV_PARTITION_ATTR_ERASED, 0u);
  EXPECT_EQ(bst.ActualByteSize, 0u);
  EXPECT_EQ(bst.ImageCRC32, 0xFFFFFFFFu);
  for (uint32_t i = 1; i < KORV_NUM_SYS_PARTITION; i++)
    EXPECT_EQ(std::memcmp(&sysFlash.Entry[i], &s.Entry[i], sizeof s.Entry[i]), 0) << "system entry " << i;

  // The user table's block: the table with VENDOR_DATA erased, blank vendor pages.
  EXPECT_EQ(chip().mainData(vendorPage), std::vector<uint8_t>(kPageSize, 0xFF));
  const auto userFlash = flashUserTable(userBlk);
  EXPECT_EQ(userFlash.CRC32, korvimg::crc32({reinterpret_cast<const uint8_t*>(&userFlash), KORV_USER_PTB_CRC_SIZE}));
  EXPECT_NE(userFlash.Entry[KORV_USER_PARTITION_VENDOR_DATA].Attribute & KORV_PARTITION_ATTR_ERASED, 0u);
  EXPECT_EQ(userFlash.Entry[KORV_USER_PARTITION_VENDOR_DATA].StartBlkAddr, userBlk);
  EXPECT_EQ(chip().mainData(calPage)[0], 0xFF);
  for (uint32_t i = 1; i < KORV_NUM_USER_PARTITION; i++)
    if (i != KORV_USER_PARTITION_CALIBRATION_DATA) {
      EXPECT_EQ(userFlash.Entry[i].Attribute, u.Entry[i].Attribute) << "user " << i;
      EXPECT_EQ(userFlash.Entry[i].StartBlkAddr, u.Entry[i].StartBlkAddr) << "user " << i;
    }
}

// An erase of block 0 that fails: no message, the table stays on flash and in RAM as it was.
TEST_F(ShellTest, EraseOfTheBootstrapThatFailsPrintsNothing) {
  const auto s = sysTable();
  const auto page2 = chip().mainData(2);
  chip().failErase(0);
  std::string out = typeAtShell("erase bst\r");
  EXPECT_NE(out.find("krvboot> erase bst\r\n\r\nkrvboot> "), std::string::npos) << out;
  EXPECT_EQ(chip().mainData(2), page2);
  const auto now = sysTable();
  EXPECT_EQ(std::memcmp(&now, &s, sizeof s), 0);
}

// The bad-block lists with marks in both: each list in block order, every block once.
TEST_F(ShellTest, ShowBbtListsFactoryThenRuntimeBadBlocks) {
  for (uint32_t b : {700u, 5u, 2040u})
    ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {b, KORV_NAND_BLK_FACTORY_BAD}), 0);
  for (uint32_t b : {30u, 1999u})
    ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {b, KORV_NAND_BLK_RUNTIME_BAD}), 0);
  std::string out = typeAtShell("show bbt\r");
  EXPECT_NE(out.find("krvboot> show bbt\r\n\r\nFactory Bad Block:Block 5. Block 700. Block 2040. "
                     "\r\nRuntime Bad Block:Block 30. Block 1999. \r\nkrvboot> "),
            std::string::npos)
      << out;
}

// `write` with an address only reads the word back and stores nothing; without an address,
// `read` and `write` print nothing.
TEST_F(ShellTest, WriteWithoutValueOnlyReads) {
  m.write<uint32_t>(0x100, 0x12345678);
  std::string out = typeAtShell("write 0x100\rwrite\rread\r");
  EXPECT_NE(out.find("krvboot> write 0x100\r\n0x00000100: 0x12345678\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("krvboot> write\r\n\r\nkrvboot> read\r\n\r\nkrvboot> "), std::string::npos) << out;
  EXPECT_EQ(m.read<uint32_t>(0x100), 0x12345678u);
}

// fwprog with words it does not know: a first word other than "sys" or "user" does nothing; a
// partition word it does not know (or one of the other kind, or no address) runs the table
// set-up and nothing more. Flash is only read.
TEST_F(ShellTest, FwprogUnknownWordsProgramNothing) {
  struct Case { const char* line; bool setUp; };
  for (Case c : {Case{"fwprog foo sys 0x2000000\r", false}, Case{"fwprog\r", false},
                 Case{"fwprog user foo 0x2000000\r", true}, Case{"fwprog sys dsp 0x2000000\r", true},
                 Case{"fwprog user bst 0x2000000\r", true}, Case{"fwprog user sys\r", true}}) {
    SCOPED_TRACE(c.line);
    chip().clearLog();
    std::string out = typeAtShell(c.line);
    const std::string echo = std::string("krvboot> ") + std::string(c.line, std::strlen(c.line) - 1) + "\r\n";
    const std::string after = c.setUp ? "Init PBTBBT start.\r\nCrc32 start.\r\n\r\nkrvboot> " : "\r\nkrvboot> ";
    EXPECT_NE(out.find(echo + after), std::string::npos) << out;
    for (const auto& r : chip().log()) EXPECT_EQ(r.op, korvsim::NandOp::Read) << "block " << r.block;
  }
}

// ---- The autoboot window ----

struct WindowCase {
  const char* name;
  uint8_t byte;
  uint64_t atTick;  // when the byte arrives, relative to the window's start
  bool opens;
};

class AutoBootWindow : public ShellTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(AutoBootWindow, OpensOnlyOnCrLfEscInside) {
  const WindowCase& c = GetParam();
  const uint64_t now = m.ticks();
  uart.injectRx(std::string(1, char(c.byte)), now + c.atTick);
  auto r = call("BLD_AutoBootWindow", {}, {});
  ASSERT_TRUE(r.ok()) << r.stop.message;
  EXPECT_EQ(int(r.x0), c.opens ? 1 : 0);
  const uint64_t took = m.ticks() - now;
  if (c.opens) {
    EXPECT_LT(took, 768000u + 1000u);
  } else {
    // The window is not extended by the byte: it ends after its 32 ms.
    EXPECT_GE(took, 768000u);
    EXPECT_LT(took, 768000u + 50000u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, AutoBootWindow,
    ::testing::Values(WindowCase{"CrInside", 0x0D, 1000, true}, WindowCase{"LfInside", 0x0A, 400000, true},
                      WindowCase{"EscNearEdge", 0x1B, 760000, true}, WindowCase{"OtherInside", 'x', 1000, false},
                      WindowCase{"SpaceInside", ' ', 700000, false}, WindowCase{"CrAfter", 0x0D, 800000, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
