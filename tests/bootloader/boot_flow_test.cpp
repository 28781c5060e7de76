// The bootloader on a device the flash programmer programmed, on the SoC's four cores: power on,
// the bootstrap loads it (cores 1-3 start with it and park), it boots and hands over to the
// package's stand-in trusted firmware (cores 1-3 stay parked) or, with no trusted firmware, to
// the stand-in system software (every core enters it). The variants change the partition tables the
// bootstrap left in the reserved window (with fresh checksums, so the bootloader takes them as
// read from flash), the boot magic, the straps or the suspend request before the bootloader runs.
#include "models/uart.h"
#include "models/uart_script.h"
#include "../bootstrap/bst_fixture.h"

#include <korv_image.h>
#include <korvsim/elf.h>
#include <korvsim/mmu_walk.h>

#include <cstdio>
#include <functional>

#include "KorvRTSL_NAND_BBM.h"
#include "KorvNVM_Partition.h"
#include "KorvMemMap.h"

namespace {

using korvsim::StopReason;

constexpr uint64_t kSysTable = KORV_RSVD_SYS_PTB_OFF, kUserTable = KORV_RSVD_USER_PTB_OFF;
constexpr uint64_t kWindowSize = KORV_RSVD_WIN_SIZE;
constexpr uint64_t kScratchpadHandoff = 0xE001B018;
constexpr uint64_t kBldBase = 0x10000000;
constexpr uint64_t kSramRoutine = 0xE0030000;  // where a DRAM training routine starts
constexpr uint64_t kAtfBase = 0x400000;     // the package's trusted firmware
constexpr size_t kSysPieces = 0x2000;        // the system software's four pieces: its first 8 KB
const std::string kAtfLine =
    "korvcam trusted firmware stub: EL3, MMU off, I-cache off, D-cache off, hand-off 0x00000000 0x00020001\r\n";
const std::string kSysLine =
    "korvcam system software stub: core 0 at EL3, MMU on, I-cache on, D-cache on, cores arrived: 4\r\n";
const std::string kAtfNotFound = "\r\n# ATF image is not found\r\n#\r\n";
const std::string kKernelNotFound = "\r\n# Kernel image is not found\r\n#\r\n";

// An address of the bootloader's or of the system software stub's (the bootstrap and the
// bootloader load raw images; the ELFs give the symbols).
uint64_t bldSymbol(std::string_view name) {
  static const korvsim::ElfImage elf = korvsim::readElf(korvtest::firmwarePath("bootloader/korv_bootloader.elf"));
  return elf.symbols.find(name).value();
}
uint64_t sysStubSymbol(std::string_view name) {
  static const korvsim::ElfImage elf = korvsim::readElf(korvtest::firmwarePath("bootloader/korv_sys_stub.elf"));
  return elf.symbols.find(name).value();
}
bool inSymbol(const korvsim::ElfImage& elf, std::string_view name, uint64_t addr) {
  const korvsim::Symbol* s = elf.symbols.get(name);
  return s && addr >= s->address && addr < s->address + s->size;
}

korvsim::MachineConfig fourCores() {
  korvsim::MachineConfig c;
  c.cores = 4;
  return c;
}

class BootFlow : public ::testing::Test {
protected:
  BootFlow() : dev(bsttest::programmedDevice()) {
    bsttest::attach(m, dev.chip);
    logStart = dev.chip->log().size();
    m.setConsoleSink([this](unsigned ch, uint8_t b) {
      if (ch == 0) console.push_back(static_cast<char>(b));
    });
  }

  // Power on to the bootloader's first instruction; the tables are then in the window. The
  // device is trained (DRAM training has its own tests).
  void toBootloader() {
    korvsim::StopEvent ev = boot.runToBootloader();
    ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev);
    bsttest::markTrained(m);
    sys = m.read<KORV_SYS_PARTITION_TABLE_s>(kSysTable);
    user = m.read<KORV_USER_PARTITION_TABLE_s>(kUserTable);
  }
  // The edited tables back with their checksums: into the window, and the system table (which the
  // bootloader reads again) also into its flash page.
  void writeTables() {
    sys.CRC32 = korvimg::crc32({reinterpret_cast<const uint8_t*>(&sys), KORV_SYS_PTB_CRC_SIZE});
    user.CRC32 = korvimg::crc32({reinterpret_cast<const uint8_t*>(&user), KORV_USER_PTB_CRC_SIZE});
    m.write(kSysTable, sys);
    m.write(kUserTable, user);
    std::vector<uint8_t> page = dev.chip->mainData(2);
    std::memcpy(page.data(), &sys, sizeof sys);
    dev.chip->writePage(2, page, dev.chip->spareData(2));
  }
  korvsim::StopEvent runBootloader(uint64_t budget = 20'000'000) {
    korvsim::StopEvent ev = boot.resume(budget);
    bldInstructions = m.lastRunInstructions();
    return ev;
  }
  uint32_t pagesRead() const {
    uint32_t n = 0;
    const auto& log = dev.chip->log();
    for (size_t i = logStart; i < log.size(); i++) n += log[i].op == korvsim::NandOp::Read;
    return n;
  }
  void writeBytes(uint64_t addr, const std::vector<uint8_t>& b) { m.writeMem(addr, b.data(), b.size()); }
  bool zero(uint64_t addr, size_t n) { return m.readBytes(addr, n) == std::vector<uint8_t>(n, 0); }
  uint32_t scratch(int i) { return static_cast<uint32_t>(*m.busRead(kScratchpadHandoff + 4 * i, 4)); }
  bool has(const std::string& s) const { return console.find(s) != std::string::npos; }
  // The lines appear in this order.
  void expectInOrder(std::initializer_list<std::string> lines) { bsttest::expectInOrder(console, lines); }

  // Cores 1-3 where the bootloader parks them: at the WFE on the release word, never released.
  void expectSecondariesParked() {
    static const korvsim::ElfImage bld = korvsim::readElf(korvtest::firmwarePath("bootloader/korv_bootloader.elf"));
    for (int c = 1; c < 4; c++) {
      EXPECT_EQ(m.coreStatus(c), korvsim::CoreStatus::WaitingForEvent) << "core " << c;
      EXPECT_TRUE(inSymbol(bld, "_start", m.pc(c))) << "core " << c << " at " << m.describe(m.pc(c));
      EXPECT_FALSE(korvsim::mmuOn(m, c)) << "core " << c;
    }
    EXPECT_EQ(m.read<uint32_t>(bldSymbol("KorvBldCoreRelease")), 0xDEADBEAFu);
  }

  bsttest::Programmed dev;
  korvsim::Machine m{fourCores()};
  korvsim::NandBoot boot{m};
  std::string console;
  KORV_SYS_PARTITION_TABLE_s sys{};
  KORV_USER_PARTITION_TABLE_s user{};
  uint64_t bldInstructions = 0;
  size_t logStart = 0;   // the programmer's operations come before
};

// The package's images in DRAM where the tables say, the hand-off words, the stub's line.
TEST_F(BootFlow, ColdBootHandsOverToTrustedFirmware) {
  toBootloader();
  const uint32_t bootstrapPages = boot.chipPagesRead();
  const uint64_t bootstrapInstr = boot.instructions();
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({"\r\n# 64-bit Boot-Up Success\r\n#\r\n", "# DRAM   freq: ", "\r\n# Load ATF\r\n#\r\n",
                 "\r\n# Load Kernel\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
  EXPECT_FALSE(has("Enter Kernel"));

  const bsttest::PackageImage atf = bsttest::packageImage("atf"), sw = bsttest::packageImage("sys");
  EXPECT_EQ(sys.Entry[KORV_SYS_PARTITION_ARM_TRUST_FW].RamLoadAddr, atf.loadAddr());
  EXPECT_EQ(m.readBytes(atf.loadAddr(), atf.body.size()), atf.body);
  // All four pieces of the system software, and nothing of it beyond them.
  EXPECT_EQ(m.readBytes(sw.loadAddr(), kSysPieces), std::vector<uint8_t>(sw.body.begin(), sw.body.begin() + kSysPieces));
  EXPECT_EQ(scratch(0), 0u);
  EXPECT_EQ(scratch(1), sw.loadAddr() + 1);
  EXPECT_GE(ev.pc, atf.loadAddr());
  EXPECT_LT(ev.pc, atf.loadAddr() + atf.body.size());
  EXPECT_EQ(ev.core, 0);
  // Cores 1-3 prepared their MMU from core 0's tables and stay parked, never at the stub.
  expectSecondariesParked();
  for (int c = 1; c < 4; c++)
    EXPECT_EQ(m.read<uint32_t>(bldSymbol("_KorvMmuInitCtrlFlag") + 4 * c), 0x4F4Bu) << "core " << c;
  EXPECT_EQ(m.read<uint32_t>(sysStubSymbol("SysStubArrived")), 0u);

  // Measurement: power-on to the trusted firmware's wait; NAND pages against the images' pages.
  const uint32_t pages = pagesRead();   // from power-on, the ROM's included
  const uint32_t imagePages = (atf.body.size() + 2047) / 2048 + kSysPieces / 2048;
  std::printf("[ measure  ] cold boot: bootstrap %llu instructions, bootloader to the hand-off %llu "
              "instructions (core 0 %llu, cores 1-3 %llu), %.2f ms virtual from power-on; NAND pages read: %u "
              "to the bootloader, %u by the bootloader (images %u pages)\n",
              static_cast<unsigned long long>(bootstrapInstr), static_cast<unsigned long long>(bldInstructions),
              static_cast<unsigned long long>(m.coreInstructions(0)),
              static_cast<unsigned long long>(m.coreInstructions(1) + m.coreInstructions(2) + m.coreInstructions(3)),
              m.ticks() / 24000.0, bootstrapPages, pages - bootstrapPages, imagePages);
  // The images' pages, the page-2 read of main and the system table the library reads again.
  EXPECT_LE(pages - bootstrapPages, imagePages + 4);
}

// A device between its two trainings (the bootstrap seeded state 2): core 0 saves the read half
// and enters the write training in the SRAM with its MMU off, while cores 1-3, their MMU
// prepared from core 0's tables, wait parked at the WFE on the release word: they touch no DRAM
// while the routine trains it.
TEST_F(BootFlow, CoresOneToThreeStayParkedWhileCoreZeroTrains) {
  korvsim::StopEvent ev = boot.runToBootloader();
  ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev);
  m.busWrite(bsttest::kDdrScratch, 4, 2u << 24);
  ev = boot.resume(20'000'000, kSramRoutine);
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev) << console;
  EXPECT_TRUE(has("Start Dram Training Write.")) << console;
  EXPECT_FALSE(korvsim::mmuOn(m, 0));
  expectSecondariesParked();
  for (int c = 1; c < 4; c++) {
    EXPECT_EQ(m.read<uint32_t>(bldSymbol("_KorvMmuInitCtrlFlag") + 4 * c), 0x4F4Bu) << "core " << c;
    EXPECT_EQ(m.sysreg(korvsim::sysreg::TTBR0_EL3, c), bldSymbol("_KorvMMU_PageTable")) << "core " << c;
  }
  // The routine trains (any DRAM access by any core meanwhile would end the run), the reload
  // stub starts the bootloader again, which saves the write half and soft-resets the chip.
  ev = boot.resume(200'000'000);
  ASSERT_EQ(ev.reason, StopReason::SoftReset) << korvtest::describeFailure(m, ev) << console;
  EXPECT_EQ(ev.core, 0);
  expectSecondariesParked();
}

// No trusted firmware (load address 0): cores released, the system software entered with the MMU
// on, the scratchpad untouched, nothing loaded at 0.
TEST_F(BootFlow, TrustedFirmwareAtZeroEntersSystemSoftware) {
  toBootloader();
  sys.Entry[KORV_SYS_PARTITION_ARM_TRUST_FW].RamLoadAddr = 0;
  writeTables();
  const std::vector<uint8_t> window = m.readBytes(0, kWindowSize);
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({"\r\n# Load Kernel\r\n#\r\n", "\r\n# Enter Kernel\r\n#\r\n", kSysLine});
  EXPECT_FALSE(has("Load ATF"));
  EXPECT_FALSE(has("Enter ATF"));
  EXPECT_EQ(scratch(0), 0u);
  EXPECT_EQ(scratch(1), 0u);
  EXPECT_EQ(m.read<uint32_t>(bldSymbol("KorvBldCoreRelease")), 0xA5u);
  EXPECT_EQ(m.read<uint64_t>(bldSymbol("KorvBldSecondaryEntry")), 0x20000u);
  // Every core came to the system software's entry with its MMU and caches on, and waits there.
  static const korvsim::ElfImage stub = korvsim::readElf(korvtest::firmwarePath("bootloader/korv_sys_stub.elf"));
  EXPECT_EQ(m.read<uint32_t>(sysStubSymbol("SysStubArrived")), 4u);
  for (int c = 0; c < 4; c++) {
    const uint64_t sctlr = m.read<uint64_t>(sysStubSymbol("SysStubCoreSctlr") + 8 * c);
    EXPECT_EQ(sctlr & 0x1005, 0x1005u) << "core " << c << ": SCTLR_EL3 at the entry 0x" << std::hex << sctlr;
    EXPECT_EQ(m.coreStatus(c), c == 0 ? korvsim::CoreStatus::Held : korvsim::CoreStatus::WaitingForInterrupt);
    EXPECT_TRUE(korvsim::mmuOn(m, c)) << "core " << c;
    EXPECT_TRUE(inSymbol(stub, "_start", m.pc(c) - 4) || inSymbol(stub, "stub_main", m.pc(c) - 4))
        << "core " << c << " waits at " << m.describe(m.pc(c));
  }
  EXPECT_THAT(ev.message, testing::HasSubstr("every core sleeps forever"));
  // The window (tables, bad-block table) is as the bootstrap left it, but for the magic words.
  EXPECT_EQ(m.readBytes(kSysTable, kWindowSize - kSysTable), std::vector<uint8_t>(window.begin() + kSysTable, window.end()));
}

// Tables the bootloader must not trust: each stops the boot with one line, loads nothing, and
// leaves the bootloader waiting in its console.
struct BadTableCase {
  const char* name;
  std::function<void(KORV_SYS_PARTITION_TABLE_s&, KORV_USER_PARTITION_TABLE_s&)> edit;
  std::string line;
};
void PrintTo(const BadTableCase& c, std::ostream* os) { *os << c.name; }

class BootFlowBadTables : public BootFlow, public ::testing::WithParamInterface<BadTableCase> {};

TEST_P(BootFlowBadTables, StopsWithOneLine) {
  const BadTableCase& c = GetParam();
  toBootloader();
  c.edit(sys, user);
  writeTables();
  // The bootloader waits in its shell; the test powers the device off from there.
  korvsim::models::UartScript::on(m.requireModel<korvsim::models::Uart>("uart0")).replyAfter("\r\nkrvboot> ", "poweroff\r", 200);
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  EXPECT_TRUE(has("\r\nkrvboot> poweroff")) << console;
  EXPECT_TRUE(has(c.line)) << console;
  EXPECT_EQ(console.find(c.line), console.rfind(c.line)) << "one line only";
  EXPECT_FALSE(has("Load ATF")) << console;
  EXPECT_FALSE(has("Load Kernel")) << console;
  EXPECT_FALSE(has("Enter")) << console;
  EXPECT_TRUE(zero(0x20000, kSysPieces)) << "system software loaded";
  EXPECT_TRUE(zero(kAtfBase, 0x2000)) << "trusted firmware loaded";
  EXPECT_EQ(scratch(1), 0u);
}

using Sys = KORV_SYS_PARTITION_TABLE_s;
using User = KORV_USER_PARTITION_TABLE_s;
constexpr int kAtf = KORV_SYS_PARTITION_ARM_TRUST_FW, kSw = KORV_USER_PARTITION_SYS_SOFTWARE;

INSTANTIATE_TEST_SUITE_P(
    Cases, BootFlowBadTables,
    ::testing::Values(
        BadTableCase{"atf_missing", [](Sys& s, User&) { s.Entry[kAtf].ActualByteSize = 0; }, kAtfNotFound},
        BadTableCase{"atf_erased", [](Sys& s, User&) { std::memset(&s.Entry[kAtf], 0xFF, sizeof(s.Entry[kAtf])); },
                     kAtfNotFound},
        BadTableCase{"atf_over_reserved_window", [](Sys& s, User&) { s.Entry[kAtf].RamLoadAddr = 0x1000; },
                     kAtfNotFound},
        BadTableCase{"atf_over_bootloader", [](Sys& s, User&) { s.Entry[kAtf].RamLoadAddr = 0x0FFFF000; },
                     kAtfNotFound},
        BadTableCase{"atf_over_system_software", [](Sys& s, User&) { s.Entry[kAtf].RamLoadAddr = 0x21000; },
                     kAtfNotFound},
        BadTableCase{"atf_past_dram", [](Sys& s, User&) { s.Entry[kAtf].RamLoadAddr = 0x3FFFF000; },
                     kAtfNotFound},
        BadTableCase{"system_software_missing", [](Sys&, User& u) { u.Entry[kSw].ActualByteSize = 0; },
                     kKernelNotFound},
        BadTableCase{"system_software_erased", [](Sys&, User& u) { u.Entry[kSw].Attribute |= KORV_PARTITION_ATTR_ERASED; },
                     kKernelNotFound},
        BadTableCase{"load_information_erased", [](Sys&, User& u) { std::memset(&u.PloadInfo, 0xFF, sizeof(u.PloadInfo)); },
                     kKernelNotFound},
        BadTableCase{"piece_past_image_bytes",   // one byte past the 1.5 MB image
                     [](Sys&, User& u) { u.PloadInfo.DspBufSize = 0x180000 - 0x1C00 + 1; }, kKernelNotFound},
        BadTableCase{"piece_below_region_0", [](Sys&, User& u) { u.PloadInfo.LinkerStubStart = 0x1F000; },
                     kKernelNotFound},
        BadTableCase{"region_0_over_reserved_window",
                     [](Sys&, User& u) {
                       u.PloadInfo.RegionRoStart[0] = 0x1000;
                       u.PloadInfo.RegionRoSize[0] = 0x1000;
                       u.PloadInfo.RegionRwStart[0] = u.PloadInfo.LinkerStubStart = u.PloadInfo.DspBufStart = 0x1000;
                       u.PloadInfo.RegionRwSize[0] = u.PloadInfo.LinkerStubSize = u.PloadInfo.DspBufSize = 0;
                     },
                     kKernelNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that fails while an image loads: the trusted firmware's (the boot stops there: there
// would be nothing to enter), a piece of the system software's, the firmware updater's when an
// update is asked for. Each is reported with its lines, nothing is entered, and the shell opens.
struct ReadFailCase {
  const char* name;
  bool update;
  std::function<uint32_t(const KORV_SYS_PARTITION_TABLE_s&, const KORV_USER_PARTITION_TABLE_s&)> block;
  std::vector<std::string> lines;
  std::vector<std::string> absent;
};
void PrintTo(const ReadFailCase& c, std::ostream* os) { *os << c.name; }

class BootFlowReadFails : public BootFlow, public ::testing::WithParamInterface<ReadFailCase> {};

TEST_P(BootFlowReadFails, ReportsAndOpensTheShell) {
  const ReadFailCase& c = GetParam();
  toBootloader();
  if (c.update) {
    user.BldMagicCode = 0x76726F4B;   // "Korv", the first word of the BST ID string
    writeTables();
  }
  const uint32_t failing = c.block(sys, user);
  dev.chip->failRead(failing);
  const size_t from = dev.chip->log().size();
  korvsim::models::UartScript::on(m.requireModel<korvsim::models::Uart>("uart0")).replyAfter("\r\nkrvboot> ", "poweroff\r", 200);
  korvsim::StopEvent ev = runBootloader(40'000'000);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  std::vector<std::string> lines = c.lines;
  lines.push_back("\r\nkrvboot> poweroff");
  bsttest::expectInOrder(console, lines);
  for (const std::string& a : c.absent) EXPECT_FALSE(has(a)) << a << "\n" << console;
  EXPECT_FALSE(has("Enter")) << console;
  EXPECT_EQ(scratch(1), 0u);
  bool failedRead = false;
  for (size_t i = from; i < dev.chip->log().size(); i++) {
    const auto& r = dev.chip->log()[i];
    failedRead = failedRead || (r.op == korvsim::NandOp::Read && r.block == failing && r.failed);
  }
  EXPECT_TRUE(failedRead) << "no read of block " << failing << " failed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootFlowReadFails,
    ::testing::Values(
        ReadFailCase{"trusted_firmware", false,
                     [](const Sys& s, const User&) { return s.Entry[kAtf].StartBlkAddr; },
                     {"\r\n# Load ATF\r\n#\r\n", kAtfNotFound},
                     {"Load Kernel"}},
        ReadFailCase{"system_software_piece", false,
                     [](const Sys&, const User& u) { return u.Entry[kSw].StartBlkAddr; },
                     {"\r\n# Load ATF\r\n#\r\n", "\r\n# Load Kernel\r\n#\r\n",
                      "\r\n# Partially load kernel failed.\r\n#\r\n", kKernelNotFound},
                     {kAtfNotFound, "Fully load"}},
        ReadFailCase{"firmware_updater", true,
                     [](const Sys& s, const User&) { return s.Entry[KORV_SYS_PARTITION_FW_UPDATER].StartBlkAddr; },
                     {"\r\n# Load ATF\r\n#\r\n", "\r\n# Load Kernel\r\n#\r\n",
                      "\r\n# Fully load kernel failed.\r\n#\r\n", kKernelNotFound},
                     {kAtfNotFound, "Partially load"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Partition tables that cannot be set up (the system table on flash fails its CRC, and the
// layout made afresh runs off the device: the bad-block table on flash marks blocks 100-2000
// factory bad, which a layout counts, unlike runtime-bad blocks): the shell opens at once,
// without the autoboot window, and nothing boots.
TEST_F(BootFlow, ShellOpensAtOnceWhenTheTablesCannotBeSetUp) {
  toBootloader();
  std::vector<uint8_t> page = dev.chip->mainData(2);
  page[offsetof(KORV_SYS_PARTITION_TABLE_s, CRC32)] ^= 0x5A;
  dev.chip->writePage(2, page, dev.chip->spareData(2));
  const uint32_t bbtPage = uint32_t(user.NAND_BlkAddrPrimaryBBT) * 64;
  std::vector<uint8_t> bbt = dev.chip->mainData(bbtPage);
  for (uint32_t b = 100; b <= 2000; b++) {
    const uint32_t e = b + 20;
    bbt[e / 4] = uint8_t((bbt[e / 4] & ~(3u << (2 * (e % 4)))) | (KORV_NAND_BLK_FACTORY_BAD << (2 * (e % 4))));
  }
  dev.chip->writePage(bbtPage, bbt, dev.chip->spareData(bbtPage));
  korvsim::models::UartScript::on(m.requireModel<korvsim::models::Uart>("uart0")).replyAfter("\r\nkrvboot> ", "poweroff\r", 200);
  korvsim::StopEvent ev = runBootloader(40'000'000);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({"\r\n# iDSP   freq: ", "\033[4l\r\n", "Korvantis camera SoC bootloader", "\r\nkrvboot> poweroff"});
  EXPECT_FALSE(has("# Load")) << console;
  EXPECT_FALSE(has("not found")) << console;
  EXPECT_EQ(console.find("\r\nkrvboot> "), console.rfind("\r\nkrvboot> ")) << "one prompt: no key was needed";
}

// Warm boot: nothing is loaded (the images are still in DRAM), the magic is cleared, so a later
// soft reset boots cold.
TEST_F(BootFlow, WarmBootBypassesLoadingAndClearsTheMagic) {
  toBootloader();
  const bsttest::PackageImage atf = bsttest::packageImage("atf");
  writeBytes(atf.loadAddr(), atf.body);                 // what the last boot left in DRAM
  writeBytes(0x40, m.readBytes(0x50, 16));              // warm-boot magic: the BST ID string
  const uint32_t pagesBefore = pagesRead();
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({"\r\n# Bypass Loading Kernal\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
  EXPECT_FALSE(has("Load ATF"));
  EXPECT_FALSE(has("Load Kernel"));
  EXPECT_TRUE(zero(0x20000, kSysPieces)) << "nothing loaded on the warm path";
  EXPECT_EQ(m.readBytes(0x40, 16), std::vector<uint8_t>(16, 0xFF));
  EXPECT_LT(pagesRead() - pagesBefore, 8u) << "only the bootloader's table reads";
}

// The USB-boot strap: the magic in DRAM is not a warm boot, the images are loaded.
TEST_F(BootFlow, UsbStrapNeverTakesTheWarmPath) {
  toBootloader();
  writeBytes(0x40, m.readBytes(0x50, 16));
  m.setSetting("straps", std::to_string(korvsim::kBoardStraps | (1u << 10)));
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  EXPECT_FALSE(has("Bypass Loading Kernal"));
  expectInOrder({"\r\n# Load ATF\r\n#\r\n", "\r\n# Load Kernel\r\n#\r\n", kAtfLine});
}

// The update request: the firmware updater, whole, to its load address; its entry in the
// hand-off word.
TEST_F(BootFlow, UpdateRequestLoadsTheUpdater) {
  toBootloader();
  user.BldMagicCode = 0x76726F4B;   // "Korv", the first word of the BST ID string
  writeTables();
  const bsttest::PackageImage pba = bsttest::packageImage("pba");
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m, ev) << console;
  expectInOrder({"\r\n# Load ATF\r\n#\r\n", "\r\n# Load Kernel\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n"});
  EXPECT_EQ(m.readBytes(pba.loadAddr(), pba.body.size()), pba.body);
  EXPECT_EQ(scratch(1), pba.loadAddr() + 1);
  EXPECT_TRUE(has("hand-off 0x00000000 0x" + [&] {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", pba.loadAddr() + 1);
    return std::string(b);
  }())) << console;
}

// The suspend request: the request is cleared and the chip enters suspend to RAM with the
// warm-boot magic written, after loading.
TEST_F(BootFlow, SuspendRequestEntersSuspendToRam) {
  toBootloader();
  m.busWrite(0xE80150B4, 4, 7u << 5);
  // Entering suspend waits out the power controller's commits: about 21 M instructions more.
  korvsim::StopEvent ev = runBootloader(60'000'000);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m, ev) << console;
  EXPECT_TRUE(m.dramSelfRefresh()) << "DRAM left in self-refresh for the wake-up";
  expectInOrder({"\r\n# Load Kernel\r\n#\r\n", "\r\n# Enter suspend mode \r\n#\r\n"});
  EXPECT_FALSE(has("Enter ATF")) << korvtest::describeFailure(m, ev) << console;
  EXPECT_EQ(m.readBytes(0x40, 16), m.readBytes(0x50, 16)) << "warm-boot magic";
  EXPECT_EQ((*m.busRead(0xE80150B4, 4) >> 5) & 7u, 0u);
}

}  // namespace
