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

std::vector<uint8_t> packageBody(const std::string& kind) {
  std::ifstream f(korvtest::firmwarePath("ssp/fwprog/package/" + kind + ".img"), std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), {});
  uint32_t len = 0;
  std::memcpy(&len, all.data() + 0x0C, 4);
  return std::vector<uint8_t>(all.begin() + 256, all.begin() + 256 + len);
}

enum class Outcome { Boots, FailReported, SilentlyWrong };

struct Sweep {
  korvsim::Machine pm, bm;   // programmer and boot machines, reused across cases
  std::shared_ptr<NandChip> chip = std::make_shared<NandChip>();
  const std::vector<uint8_t> bld = packageBody("bld");
  std::string console, why;

  Sweep() {
    pm.requireModel<korvsim::models::Fio>("fio").attachChip(chip);
    bm.requireModel<korvsim::models::Fio>("fio").attachChip(chip);
    pm.setConsoleSink([this](unsigned ch, uint8_t b) {
      if (ch == 0) console.push_back(static_cast<char>(b));
    });
  }

  // One programmer run over the chip as it is (with a power cut after that many NAND
  // operations); true when it reported SUCCESS.
  bool program(uint64_t cutAfter = 0) {
    console.clear();
    pm.powerOn();
    UsbBootRom::loadProgrammer(pm, korvtest::firmwarePath("ssp/fwprog/korv_fwprog.elf"));
    if (cutAfter != 0) chip->powerCutAfter(cutAfter);
    UsbBootResult r = UsbBootRom::run(pm);
    chip->restorePower();
    if (r.ending == UsbBootEnding::Other) {
      why = "run did not end: " + r.stop.message;
      return false;
    }
    bool ok = r.result[0] == 0xB0329AC3u;
    for (unsigned i = 0; i < 22; ++i) ok &= (r.result[2 + i] >> 24) == 0;
    const bool verdict = console.find("\r- Program Terminated: SUCCESS -\r\n") != std::string::npos;
    EXPECT_EQ(ok, verdict) << "the verdict line and the result block disagree";
    return ok && verdict;
  }

  // Power on from NAND: the bootstrap reaches the bootloader's entry with its image in place.
  bool boots() {
    bm.powerOn();
    korvsim::NandBoot boot(bm);
    korvsim::StopEvent ev = boot.runToBootloader();
    if (!boot.reachedBootloader()) {
      why = "no boot: " + ev.message;
      return false;
    }
    if (bm.readBytes(boot.bootloader().ramLoadAddr, bld.size()) != bld) {
      why = "bootloader not byte-exact at its load address";
      return false;
    }
    return true;
  }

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
