// How a programmer run ends (USB loop, chip reset, return from the entry point), the start at
// each exception level and on a secondary core, the flash that cannot be used, partition
// information that cannot be set up.
#include "fwprog_fixture.h"

#include "KorvNAND_Def.h"
#include "KorvUtility.h"

using namespace fwprogtest;

namespace {

constexpr uint32_t kNoUsbBoot = (1u << 15) | (1u << 4);   // NAND boot, 128-byte spare

// A quick package: the bootloader image only.
class Ending : public Programmer {
public:
  Ending() { keepOnly({"bld"}); }
};

struct EndingCase {
  const char* name;
  UsbLoopEntry loop;
  uint32_t command;
  UsbBootEnding ending;
  const char* jumpLine;   // nullptr: no jump line
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class UsbEnding : public Ending, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(UsbEnding, EndsAsTheCommandWordAsks) {
  const EndingCase& c = GetParam();
  UsbBootOptions o;
  o.loopEntry = c.loop;
  o.command = c.command;
  UsbBootResult r = boot(o);
  ASSERT_EQ(r.ending, c.ending) << r.stop.message;
  EXPECT_EQ(r.result[0], 0xB0329AC3u);
  std::string out = console();
  const std::string tail = "\r- Program Terminated: SUCCESS -\r\n" + std::string(16, '\r');
  ASSERT_NE(out.find(tail), std::string::npos);
  std::string after = out.substr(out.find(tail) + tail.size());
  EXPECT_EQ(after, c.jumpLine ? c.jumpLine : "");

  if (c.ending == UsbBootEnding::UsbLoop) {
    // Data cache flushed, CPU interface off; the USB disconnect only when the loop was searched.
    bool flushed = false;
    for (const auto& op : m.maintenanceOps()) flushed |= op.name == "DC CISW";
    EXPECT_TRUE(flushed);
    EXPECT_EQ(m.lastWrite("gicc", 0x000).value_or(1) & 3, 0u);
    auto dev = m.lastWrite("usb", 0x404);
    if (c.loop == UsbLoopEntry::Hint) {
      EXPECT_FALSE(dev.has_value());
    } else {
      ASSERT_TRUE(dev.has_value());
      EXPECT_NE(*dev & (1u << 10), 0u);
      std::vector<korvsim::MmioRecord> power = m.writesTo("rct", 0x050);
      ASSERT_GE(power.size(), 2u);
      EXPECT_EQ(power[power.size() - 2].value & 6, 6u);   // ALWAYS_ON: both bits in one write
      EXPECT_EQ(power.back().value & 6, 0u);              // OFF: both cleared in one write
    }
  } else {
    // Chip reset: straps into SysConfig, USB reset, result block written back first.
    EXPECT_EQ(m.lastWrite("rct", 0x034).value_or(0), UsbBootOptions::kDefaultStraps);
    EXPECT_NE(m.lastWrite("rct", 0x2CC).value_or(0) & 1, 0u);
    EXPECT_EQ(m.lastWrite("scratchpad", 0x0C).value_or(1) & (1u << 27), 0u);
    bool cleaned = false;
    for (const auto& op : m.maintenanceOps())
      cleaned |= op.kind == korvsim::MaintenanceOp::Kind::DC && op.name != "DC ZVA" &&
                 op.operand >= 0x0B960000 && op.operand < 0x0B960060;
    EXPECT_TRUE(cleaned);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programmer, UsbEnding,
    ::testing::Values(
        EndingCase{"UsbLoopBySignature", UsbLoopEntry::Signature, 0x7E57, UsbBootEnding::UsbLoop,
                   "KorvFlashFwProg_ReturnToUsb jump to 0x300\r\n"},
        EndingCase{"UsbLoopFallback", UsbLoopEntry::None, 0x7E57, UsbBootEnding::UsbLoop,
                   "KorvFlashFwProg_ReturnToUsb jump to 0x400\r\n"},
        EndingCase{"UsbLoopByHintWord", UsbLoopEntry::Hint, 0x7E57, UsbBootEnding::UsbLoop, nullptr},
        EndingCase{"ChipResetWithoutCommand", UsbLoopEntry::Signature, 0, UsbBootEnding::ChipReset, nullptr},
        EndingCase{"ChipResetOtherCommand", UsbLoopEntry::Signature, 0x7E56, UsbBootEnding::ChipReset, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Without USB boot the programmer returns to its caller as it was called: the caller's stack
// pointer, translation and caches off, at whatever level it was started, touching no register
// of a higher level.
class PlainReturn : public Ending, public ::testing::WithParamInterface<unsigned> {};

TEST_P(PlainReturn, ReturnsToTheCallerWithItsStackAndMmuOff) {
  unsigned el = GetParam();
  UsbBootOptions o;
  o.straps = kNoUsbBoot;
  o.command = 0x7E57;   // not looked at without USB boot
  o.el = el;
  UsbBootResult r = boot(o);
  ASSERT_EQ(r.ending, UsbBootEnding::ReturnedToRom) << r.stop.message << "\n" << console();
  EXPECT_EQ(m.x(0), 0u);
  EXPECT_EQ(m.sp(), UsbBootRom::kRomStack);
  EXPECT_THAT(console(), testing::EndsWith("\r- Program Terminated: SUCCESS -\r\n" + std::string(16, '\r')));

  const uint32_t sctlr[] = {0, korvsim::sysreg::SCTLR_EL1, korvsim::sysreg::SCTLR_EL2, korvsim::sysreg::SCTLR_EL3};
  EXPECT_EQ(m.sysreg(sctlr[el]) & 0x1005, 0u) << "MMU, data and instruction cache off";
  if (el < 3) {
    for (uint32_t key : {korvsim::sysreg::SCTLR_EL3, korvsim::sysreg::SCR_EL3, korvsim::sysreg::CPTR_EL3})
      EXPECT_FALSE(m.sysregWritten(key)) << korvsim::sysregName(key);
  }
  if (el < 2) {
    for (uint32_t key : {korvsim::sysreg::SCTLR_EL2, korvsim::sysreg::HCR_EL2})
      EXPECT_FALSE(m.sysregWritten(key)) << korvsim::sysregName(key);
  }
}

INSTANTIATE_TEST_SUITE_P(Programmer, PlainReturn, ::testing::Values(3u, 2u, 1u),
                         [](const auto& info) { return "EL" + std::to_string(info.param); });

// A core other than core 0 writes the trampoline and stays parked.
TEST(ProgrammerCores, SecondaryCoreParks) {
  korvsim::MachineConfig cfg;
  cfg.cores = 2;
  korvsim::Machine m(cfg);
  UsbBootRom::loadProgrammer(m, korvtest::firmwarePath("ssp/fwprog/korv_fwprog.elf"));
  korvsim::RunOptions o;
  o.entry = UsbBootRom::kProgrammerBase;
  o.core = 1;
  o.budget = 200000;
  o.sp = UsbBootRom::kRomStack;
  korvsim::StopEvent ev = m.run(o);
  EXPECT_EQ(ev.reason, korvsim::StopReason::BudgetExceeded) << ev.message;
  uint64_t park = m.symbol("KorvOtherCoreEntry");
  EXPECT_GE(m.pc(1), park);
  EXPECT_LT(m.pc(1), park + 8);
  // The trampoline: mov x1, #0xc; ldr w1, [x1]; br x1; the address of the start code.
  EXPECT_EQ(m.read<uint32_t>(0x0), 0xD2800181u);
  EXPECT_EQ(m.read<uint32_t>(0x4), 0xB9400021u);
  EXPECT_EQ(m.read<uint32_t>(0x8), 0xD61F0020u);
  EXPECT_EQ(m.read<uint32_t>(0xC), m.symbol("KorvFwProgCoreStart"));
  EXPECT_EQ(m.read<uint32_t>(0x0B960000), 0u);   // no result block
}

// A device description the NAND layer refuses: warning, error, endless loop, no result block.
TEST_F(Programmer, FlashThatCannotBeUsedStopsBeforeTheResultBlock) {
  m.write<uint32_t>(0x0B960000, 0x5A5A5A5A);
  m.write<uint8_t>(m.symbol("KorvNAND_DevInfo") + offsetof(KORV_NAND_DEV_INFO_s, SpareByteSize), 32);
  UsbBootOptions o;
  o.budget = 300'000'000;
  UsbBootResult r = boot(o);
  EXPECT_EQ(r.stop.reason, korvsim::StopReason::BudgetExceeded) << r.stop.message;
  EXPECT_THAT(console(), testing::EndsWith(
                             "----------------------------------------------------------------\r\n"
                             "\r\nWARNING: Incorrect NAND device info!!\r\n"
                             "\r\nERROR: Cannot access flash device!!\r\n"));
  EXPECT_EQ(r.result[0], 0x5A5A5A5Au);
  EXPECT_EQ(chip.totals().programs + chip.totals().erases, 0u);
}

// Partition information that cannot be laid out: the warning, then only partitions whose entries
// lie on the device are written; all-ones entries are refused instead of wrapping to block 0.
TEST_F(Programmer, UnusablePartitionEntriesAreRefused) {
  m.write<uint32_t>(m.symbol("KorvNAND_SysPartConfig") + 2 * sizeof(KORV_PARTITION_CONFIG_s) +
                        offsetof(KORV_PARTITION_CONFIG_s, ByteCount),
                    0x7FFF0000u);   // runs past the end of the device
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  std::string out = console();
  EXPECT_THAT(out, testing::HasSubstr("\r\nWARNING: Incorrect NAND partition info!!\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\rBOOTLOADER program ok\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\rFW_UPDATER program ok\r\n"));   // cut short at the tail
  EXPECT_EQ(out.find('\xFF'), std::string::npos) << "names of entries never laid out";
  EXPECT_THAT(out, testing::HasSubstr("\rARM_TRUST_FW\033[0;41m program failed\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("\rSYS_SW\033[0;41m program failed\r\n"));
  EXPECT_EQ(r.result[2 + 0] >> 24, 0u);    // BOOTSTRAP
  EXPECT_EQ(r.result[2 + 3] >> 24, 1u);    // ARM_TRUST_FW: -1
  EXPECT_EQ(r.result[2 + 6] >> 24, 1u);    // SYS_SW: -1
  // Block 0 still holds the bootstrap and a valid system table.
  std::vector<uint8_t> bst = body("bst"), p0 = chip.mainData(0), p1 = chip.mainData(1);
  p0.insert(p0.end(), p1.begin(), p1.end());
  EXPECT_TRUE(p0 == bst);
  KORV_SYS_PARTITION_TABLE_s sys = flashSysTable();
  EXPECT_EQ(sys.CRC32, korvimg::crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&sys), 592)));
  for (const auto& rec : chip.log()) ASSERT_LT(rec.block, 2048u);
}

// So many bad blocks that LINUX_RFS's range would run to the end of the device: its span stops
// before the device's reserved tail, where the bad-block tables live, and the partitions behind
// it get no blocks; nothing but the table copies is written there.
TEST_F(Programmer, PartitionSpansStopBeforeTheReservedTail) {
  keepOnly({"rfs"});
  for (uint32_t b = 469; b <= 2000; ++b) chip.markFactoryBad(b);
  UsbBootResult r = boot();
  ASSERT_EQ(r.ending, UsbBootEnding::ChipReset) << r.stop.message;
  EXPECT_THAT(console(), testing::HasSubstr("\r\nWARNING: Incorrect NAND partition info!!\r\n"));
  EXPECT_THAT(console(), testing::HasSubstr("\rLINUX_RFS program ok\r\n"));
  // The failed layout wrote no system table; the user table sits in block 1.
  KORV_USER_PARTITION_TABLE_s user;
  std::vector<uint8_t> page = chip.mainData(1 * kPagesPerBlock);
  std::memcpy(&user, page.data(), sizeof user);
  const KORV_PARTITION_ENTRY_s& rfs = user.Entry[5];
  EXPECT_EQ(rfs.StartBlkAddr, 468u);
  EXPECT_EQ(rfs.StartBlkAddr + rfs.BlkCount, 2028u);   // 2048 blocks, the last 20 reserved
  expectPartitionHolds(rfs, body("rfs"));
  for (uint32_t id = 6; id <= 10; ++id) {
    EXPECT_EQ(user.Entry[id].BlkCount, 0u) << id;
    EXPECT_EQ(user.Entry[id].Attribute & 0x80000000u, 0u) << id;   // laid out, from the configuration
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(user.Entry[6].PartitionName), "LINUX_HIBER_IMG");
  for (const auto& rec : chip.log()) {
    if (rec.block >= 2028 && rec.op != korvsim::NandOp::Read) {
      ASSERT_GE(rec.block, 2046u) << korvsim::toString(rec.op) << " of block " << rec.block;
    }
  }
}

}  // namespace
