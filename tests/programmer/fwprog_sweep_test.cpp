// The programmer run with the full package under one fault at each block that matters: a run
// either reports FAIL, or reports SUCCESS and the device then boots from NAND with the bootloader
// byte for byte at its load address. A SUCCESS after which the device does not boot is the fault
// this sweep exists to catch ("silently wrong"). Each group of cases prints its outcome table.
#include <gtest/gtest.h>
#include <korvsim/machine.h>

#include <bootrom/nand_boot.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bootrom/usb_boot.h"
#include "korv_fixture.h"
#include "models/fio.h"
#include "models/nand_chip.h"
#include "fwprog_device.h"

namespace {

using korvsim::NandChip;
using korvsim::models::UsbBootEnding;
using korvsim::models::UsbBootResult;
using korvsim::models::UsbBootRom;

enum class Fault { FactoryBad, Program, Erase, VerifyRead };
const char* name(Fault f) {
  switch (f) {
    case Fault::FactoryBad: return "factory-bad";
    case Fault::Program: return "program-fails";
    case Fault::Erase: return "erase-fails";
    case Fault::VerifyRead: return "read-fails";
  }
  return "?";
}
void apply(NandChip& chip, Fault f, uint32_t block) {
  switch (f) {
    case Fault::FactoryBad: chip.markFactoryBad(block); break;
    case Fault::Program: chip.failProgram(block); break;
    case Fault::Erase: chip.failErase(block); break;
    case Fault::VerifyRead: chip.failRead(block); break;
  }
}

// Blocks 0-3, the first and last block of every partition of a device without bad blocks, the
// device-tree block (the kernel's last) and the bad-block-table tail.
const std::vector<uint32_t> kBlocks = {0,   1,   2,   3,   4,   11,  12,  19,   20,   147,  148,
                                       195, 196, 387, 388, 467, 468, 667, 668,  859,  860,  967,
                                       968, 987, 988, 1001, 1002, 1976, 2045, 2046, 2047};

enum class Outcome { Boots, FailReported, SilentlyWrong };

struct Sweep : fwprogtest::Device {
  Outcome classify(bool success) {
    if (!success) return Outcome::FailReported;
    return boots() ? Outcome::Boots : Outcome::SilentlyWrong;
  }
};

struct Case {
  std::string label;
  std::function<void(NandChip&)> before;   // the device before the (first) run
  bool secondRun = false;                    // a clean first run, the faults for the second
  std::function<void(NandChip&)> faults;
};

void runCases(const char* group, const std::vector<Case>& cases) {
  Sweep s;
  unsigned boots = 0, failed = 0, wrong = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    *s.chip = NandChip();
    if (c.before) c.before(*s.chip);
    if (c.secondRun) ASSERT_TRUE(s.program()) << s.why << "\n" << s.console;
    c.faults(*s.chip);
    s.why.clear();
    Outcome o = s.classify(s.program());
    s.chip->clearFaults();
    const char* what = o == Outcome::Boots ? "SUCCESS, boots" : o == Outcome::FailReported ? "FAIL reported" : "SILENTLY WRONG";
    std::printf("[ sweep ] %-34s %s%s%s\n", c.label.c_str(), what, s.why.empty() ? "" : ": ", s.why.c_str());
    boots += o == Outcome::Boots;
    failed += o == Outcome::FailReported;
    wrong += o == Outcome::SilentlyWrong;
    EXPECT_NE(o, Outcome::SilentlyWrong) << s.why << "\n" << s.console;
  }
  std::printf("[ sweep ] %s: %zu cases, %u SUCCESS-and-boots, %u FAIL-reported, %u silently-wrong\n", group,
              cases.size(), boots, failed, wrong);
  EXPECT_EQ(wrong, 0u);
}

// One fault kind over a quarter of the blocks.
struct Slice {
  Fault fault;
  unsigned part;   // 0..3
};
void PrintTo(const Slice& s, std::ostream* os) { *os << name(s.fault) << "_" << s.part; }

class FaultSweep : public ::testing::TestWithParam<Slice> {};

TEST_P(FaultSweep, SuccessMeansTheDeviceBoots) {
  const Slice sl = GetParam();
  std::vector<Case> cases;
  for (size_t i = sl.part; i < kBlocks.size(); i += 4) {
    const uint32_t b = kBlocks[i];
    cases.push_back({std::string(name(sl.fault)) + " block " + std::to_string(b), nullptr, false,
                     [sl, b](NandChip& c) { apply(c, sl.fault, b); }});
  }
  runCases(name(sl.fault), cases);
}

std::vector<Slice> slices() {
  std::vector<Slice> v;
  for (Fault f : {Fault::FactoryBad, Fault::Program, Fault::Erase, Fault::VerifyRead})
    for (unsigned p = 0; p < 4; ++p) v.push_back({f, p});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Programmer, FaultSweep, ::testing::ValuesIn(slices()),
                         [](const auto& info) {
                           std::string n = name(info.param.fault);
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n + "_" + std::to_string(info.param.part);
                         });

// The pairs of the reports that found the fault, and a second run over a programmed device.
TEST(FaultPairs, SuccessMeansTheDeviceBoots) {
  auto both = [](std::function<void(NandChip&)> a, std::function<void(NandChip&)> b) {
    return [a, b](NandChip& c) { a(c); b(c); };
  };
  auto prog = [](uint32_t b) { return [b](NandChip& c) { c.failProgram(b); }; };
  auto erase = [](uint32_t b) { return [b](NandChip& c) { c.failErase(b); }; };
  auto read = [](uint32_t b) { return [b](NandChip& c) { c.failRead(b); }; };
  const std::vector<Case> cases = {
      {"program 2047 + program 2", nullptr, false, both(prog(2047), prog(2))},
      {"program 2046 + program 2047", nullptr, false, both(prog(2046), prog(2047))},
      {"program 1 + program 2", nullptr, false, both(prog(1), prog(2))},
      {"erase 1 + read 2047", nullptr, false, both(erase(1), read(2047))},
      {"2nd run: erase 2047 + program 2", nullptr, true, both(erase(2047), prog(2))},
      {"2nd run: program 1", nullptr, true, prog(1)},
      {"2nd run: read 0", nullptr, true, read(0)},
      {"2nd run: erase 2046", nullptr, true, erase(2046)},
      // Stuck bits in the primary copy's signature byte (spare byte 2 of its page).
      {"stuck signature of 2047", nullptr, false, [](NandChip& c) { c.stickBits(2047 * 64, 2048 + 2, 0x40); }},
      {"stuck bit in bootstrap page 1", nullptr, false, [](NandChip& c) { c.stickBits(1, 100, 0x01); }},
  };
  runCases("pairs", cases);
}

// A device programmed once, then one block of every partition retired (the first of its span)
// and data written into the partitions the package does not carry, then a second run, with the
// retired blocks of the programmed partitions working again or failing again. Every partition
// keeps its place and span; the retired blocks of the programmed ones get another chance (or are
// retired again, their data moving on inside the span); the others keep their bytes, their
// entries and their marks; every image reported SUCCESS is whole; SUCCESS boots.
struct Retired {
  const char* label;
  std::function<void(NandChip&, uint32_t)> fault;   // on each retired block of a programmed partition
};

TEST(RuntimeBadEverywhere, SecondRunKeepsWhatItWasNotAskedToProgram) {
  const std::vector<Retired> cases = {
      {"they work again", nullptr},
      {"they fail to program", [](NandChip& c, uint32_t b) { c.failProgram(b); }},
      {"they fail to erase", [](NandChip& c, uint32_t b) { c.failErase(b); }},
      {"they fail to read back", [](NandChip& c, uint32_t b) { c.failRead(b); }},
  };
  struct Image { bool user; uint32_t id; const char* kind; };
  const Image programmed[] = {{false, 1, "bld"}, {false, 2, "pba"}, {false, 3, "atf"}, {true, 1, "sys"},
                              {true, 2, "dsp"},  {true, 3, "rom"},  {true, 4, "lnx"},  {true, 5, "rfs"}};
  const uint32_t kept[] = {6, 7, 8, 9, 10};   // LINUX_HIBER_IMG (already erased) to DRIVE_A
  Sweep s;
  unsigned boots = 0, failed = 0, wrong = 0;
  for (const Retired& c : cases) {
    SCOPED_TRACE(c.label);
    *s.chip = NandChip();
    ASSERT_TRUE(s.program()) << s.why << "\n" << s.console;
    KORV_SYS_PARTITION_TABLE_s sys = s.sysTable();
    KORV_USER_PARTITION_TABLE_s user = s.userTable();
    auto entry = [&](bool u, uint32_t id) -> const KORV_PARTITION_ENTRY_s& { return u ? user.Entry[id] : sys.Entry[id]; };

    std::vector<uint32_t> retired, retiredProgrammed;
    for (const Image& i : programmed) retiredProgrammed.push_back(entry(i.user, i.id).StartBlkAddr);
    retired = retiredProgrammed;
    for (uint32_t id : kept) retired.push_back(user.Entry[id].StartBlkAddr);
    s.retire(retired);
    // What the software wrote: two pages in the second and the last block of each kept partition,
    // and CALIB's entry records an image.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> written;
    for (uint32_t id : kept) {
      const KORV_PARTITION_ENTRY_s& e = user.Entry[id];
      for (uint32_t b : {e.StartBlkAddr + 1, e.StartBlkAddr + e.BlkCount - 1})
        for (uint32_t p : {0u, 63u}) {
          std::vector<uint8_t> d(2048, uint8_t(id * 16 + p));
          s.chip->writePage(b * 64 + p, d, std::vector<uint8_t>(128, 0xFF));
          written.push_back({b * 64 + p, d});
        }
    }
    user.Entry[8].ActualByteSize = 8192;
    user.Entry[8].ImageCRC32 = 0x5A5AA5A5;
    user.Entry[8].Attribute &= ~KORV_PARTITION_ATTR_ERASED;
    s.writeUserTable(user);
    user = s.userTable();

    if (c.fault)
      for (uint32_t b : retiredProgrammed) c.fault(*s.chip, b);
    s.chip->clearLog();
    s.why.clear();
    const bool ok = s.program();
    const Outcome o = s.classify(ok);
    const std::vector<korvsim::NandOpRecord> ops = s.chip->log();
    s.chip->clearFaults();

    const KORV_SYS_PARTITION_TABLE_s sys2 = s.sysTable();
    const KORV_USER_PARTITION_TABLE_s user2 = s.userTable();
    const uint32_t bbt = uint32_t(user2.NAND_BlkAddrPrimaryBBT);
    for (uint32_t id = 1; id < KORV_NUM_SYS_PARTITION; id++) {
      EXPECT_EQ(sys2.Entry[id].StartBlkAddr, sys.Entry[id].StartBlkAddr) << "system " << id;
      EXPECT_EQ(sys2.Entry[id].BlkCount, sys.Entry[id].BlkCount) << "system " << id;
    }
    for (uint32_t id = 1; id < KORV_NUM_USER_PARTITION; id++) {
      EXPECT_EQ(user2.Entry[id].StartBlkAddr, user.Entry[id].StartBlkAddr) << "user " << id;
      EXPECT_EQ(user2.Entry[id].BlkCount, user.Entry[id].BlkCount) << "user " << id;
    }
    for (uint32_t id : kept) {
      const KORV_PARTITION_ENTRY_s& e = user.Entry[id];
      EXPECT_EQ(std::memcmp(&user2.Entry[id], &e, sizeof e), 0) << "entry of user partition " << id;
      EXPECT_EQ(s.markIn(bbt, e.StartBlkAddr), 1u) << "retired block of user partition " << id;
      for (const korvsim::NandOpRecord& r : ops)
        if (r.block >= e.StartBlkAddr && r.block < e.StartBlkAddr + e.BlkCount)
          ASSERT_EQ(r.op, korvsim::NandOp::Read) << "block " << r.block << " of user partition " << id;
    }
    for (const auto& w : written) EXPECT_TRUE(s.chip->mainData(w.first) == w.second) << "page " << w.first;
    for (const Image& i : programmed) {
      const uint32_t status = s.last.result[2 + (i.user ? 5 + i.id : i.id)];
      if ((status >> 24) != 0) continue;
      KORV_PARTITION_ENTRY_s e = i.user ? user2.Entry[i.id] : sys2.Entry[i.id];
      if (i.user && i.id == 4) e.BlkCount -= 1;   // the device tree in the kernel's last block
      EXPECT_TRUE(s.holds(e, fwprogtest::packageBody(i.kind), bbt)) << s.why;
      // A block that works again is good again; one that failed again is retired again.
      EXPECT_EQ(s.markIn(bbt, e.StartBlkAddr), c.fault ? 1u : 3u) << i.kind;
    }
    const char* what = o == Outcome::Boots ? "SUCCESS, boots" : o == Outcome::FailReported ? "FAIL reported" : "SILENTLY WRONG";
    std::printf("[ sweep ] retired blocks: %-22s %s%s%s\n", c.label, what, s.why.empty() ? "" : ": ", s.why.c_str());
    boots += o == Outcome::Boots;
    failed += o == Outcome::FailReported;
    wrong += o == Outcome::SilentlyWrong;
    EXPECT_NE(o, Outcome::SilentlyWrong) << s.why << "\n" << s.console;
  }
  std::printf("[ sweep ] retired everywhere: %zu cases, %u SUCCESS-and-boots, %u FAIL-reported, %u silently-wrong\n",
              cases.size(), boots, failed, wrong);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace

namespace {

// ---- power cuts ---------------------------------------------------------------------------------

// The operations of a clean run on a fresh device, and the cut points taken from them: every
// operation of the start-up's table writes, of the first images' table writes (the bad-block
// table copies, block 0, the user-table block) and a sample of image-data operations.
struct CutPlan {
  std::vector<korvsim::NandOpRecord> ops;
  std::vector<uint64_t> cuts;   // cut after operation n (1-based)
};
const CutPlan& cutPlan() {
  static const CutPlan plan = [] {
    CutPlan p;
    Sweep s;
    EXPECT_TRUE(s.program()) << s.console;
    p.ops = s.chip->log();
    auto tableBlock = [](uint32_t b) { return b == 0 || b == 1 || b >= 2028; };
    const uint64_t firstWrite = [&] {
      for (size_t i = 0; i < p.ops.size(); i++)
        if (p.ops[i].op != korvsim::NandOp::Read) return i + 1;
      return size_t(0);
    }();
    // Table operations up to the end of the SYS_SW step (the first user-table write after data
    // of block 20 onwards), every one of them.
    uint64_t sysSwTable = 0;
    for (size_t i = 0; i < p.ops.size(); i++)
      if (p.ops[i].block >= 20 && p.ops[i].block < 148) sysSwTable = i + 1;
    for (size_t i = firstWrite - 1; i < p.ops.size(); i++) {
      if (tableBlock(p.ops[i].block) && (i + 1 <= sysSwTable + 20)) p.cuts.push_back(i + 1);
    }
    // A sample of image-data operations spread over the run.
    std::vector<uint64_t> data;
    for (size_t i = firstWrite - 1; i < p.ops.size(); i++)
      if (!tableBlock(p.ops[i].block)) data.push_back(i + 1);
    for (size_t k = 1; k <= 8; k++) p.cuts.push_back(data[data.size() * k / 9]);
    return p;
  }();
  return plan;
}

class PowerCut : public ::testing::TestWithParam<unsigned> {};

// A cut anywhere leaves a device that a second programming run over USB brings back: it reports
// SUCCESS and the device boots.
TEST_P(PowerCut, SecondRunRecovers) {
  const CutPlan& plan = cutPlan();
  const unsigned groups = 6;
  Sweep s;
  unsigned n = 0;
  for (size_t i = GetParam(); i < plan.cuts.size(); i += groups, n++) {
    const uint64_t at = plan.cuts[i];
    const korvsim::NandOpRecord& op = plan.ops[at - 1];
    SCOPED_TRACE("cut after operation " + std::to_string(at) + ": " + korvsim::toString(op.op) + " block " +
                 std::to_string(op.block) + " page " + std::to_string(op.page));
    *s.chip = NandChip();
    EXPECT_FALSE(s.program(at)) << "a cut run reported SUCCESS";
    s.chip->restorePower();
    s.why.clear();
    EXPECT_TRUE(s.program()) << s.why << "\n" << s.console;
    EXPECT_TRUE(s.boots()) << s.why;
  }
  std::printf("[ power cut ] group %u: %u cuts, each followed by a run that reports SUCCESS and a boot\n",
              GetParam(), n);
}
INSTANTIATE_TEST_SUITE_P(Programmer, PowerCut, ::testing::Range(0u, 6u));

}  // namespace
