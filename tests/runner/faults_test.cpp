// The NAND fault options through the runner, in each sub-command that runs firmware on NAND: a
// power cut ends the run at the operation asked for and is never reported as a success; a block
// that fails is retired (the bad-block table a boot of the result shows lists it); a bit flip is
// corrected or reported.
#include <gtest/gtest.h>

#include "runner_util.h"

using namespace runnertest;

namespace {

// The device's bad-block lists as the bootloader's shell shows them.
std::string badBlocks(const std::string& image) {
  std::vector<std::string> args = trainedBoot(image);
  for (const char* a : {"--shell", "--send", "show bbt", "--send", "poweroff"}) args.push_back(a);
  Outcome r = korvsim(args);
  EXPECT_EQ(r.exitCode, 0) << r.all;
  const size_t at = r.out.find("\r\nFactory Bad Block:");
  if (at == std::string::npos) return "(no bad-block list)";
  return r.out.substr(at + 2, r.out.find("krvboot> ", at) - at - 2);
}

struct ProgramFault {
  const char* name;
  std::vector<std::string> option;
  const char* console;   // what the programmer says about it
  const char* lists;     // what the bad-block lists of the result hold
};

void PrintTo(const ProgramFault& c, std::ostream* os) { *os << c.name; }

class ProgramFaults : public ::testing::TestWithParam<ProgramFault> {};

TEST_P(ProgramFaults, TheFailingBlockIsRetiredAndTheDeviceBoots) {
  const ProgramFault& c = GetParam();
  const std::string img = scratch(std::string("program_") + c.name + ".img");
  std::vector<std::string> args = {"program", programmer(), "--nand", img, "--fresh"};
  args.insert(args.end(), c.option.begin(), c.option.end());
  Outcome r = korvsim(args);
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r- Program Terminated: SUCCESS -\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(badBlocks(img), c.lists);
}

INSTANTIATE_TEST_SUITE_P(
    Runner, ProgramFaults,
    ::testing::Values(
        ProgramFault{"bad", {"--bad", "5"}, "", "Factory Bad Block:Block 5. \r\nRuntime Bad Block:\r\n"},
        ProgramFault{"fail_program", {"--fail-program", "2"}, "program failed. <block 2, page 0>",
                     "Factory Bad Block:\r\nRuntime Bad Block:Block 2. \r\n"},
        ProgramFault{"fail_erase", {"--fail-erase", "4"}, "erase failed. <block 4>",
                     "Factory Bad Block:\r\nRuntime Bad Block:Block 4. \r\n"},
        ProgramFault{"fail_read", {"--fail-read", "2"}, "read failed. <block 2, page 0>",
                     "Factory Bad Block:\r\nRuntime Bad Block:Block 2. \r\n"},
        // page 128: block 2 page 0, the top bit of the bootloader's first instruction (a system
        // instruction, 0xD5 in its top byte) stuck at 0
        ProgramFault{"stuck", {"--stuck", "128:3:0x80"}, "late developed bad block. <block 2>",
                     "Factory Bad Block:\r\nRuntime Bad Block:Block 2. \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without faults the lists are empty: the cases above see the option's effect, not the device's.
TEST(RunnerFaults, AFaultFreeDeviceHasNoBadBlocks) {
  EXPECT_EQ(badBlocks(programmedCopy("clean.img")), "Factory Bad Block:\r\nRuntime Bad Block:\r\n");
}

// A power cut after the N-th array operation of the run: the run ends there, in each command,
// with a non-zero exit and the operation named; what was asked to be saved is saved.
struct CutCase {
  const char* name;
  std::vector<std::string> args;   // IMG: the image of the case
  const char* where;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PowerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, EndsTheRunAtThatOperationAndNeverSucceeds) {
  const CutCase& c = GetParam();
  const std::string img = scratch(std::string("cut_") + c.name + ".img");
  if (std::string(c.name) != "program") programmedCopy(std::string("cut_") + c.name + ".img");
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "IMG" ? img : a == "PROGRAMMER" ? programmer() : a == "TESTIMG" ? testImage() : a);
  Outcome r = korvsim(args);
  EXPECT_EQ(r.exitCode, 1) << r.all;
  EXPECT_NE(r.all.find(c.where), std::string::npos) << r.all;
  EXPECT_EQ(r.out.find("Program Terminated: SUCCESS"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(img));
}

const std::vector<std::string> kNandSetUp = {
    "KorvRTSL_NandInit", "KorvRTSL_NandConfig words:@KorvNAND_DevInfo,@KorvNAND_SysPartConfig,@KorvNAND_UserPartConfig",
    "KorvRTSL_NandInitPtbBbt", "KorvRTSL_NandReadPartitionPartial 0 1 2040 10 buf:10"};

std::vector<std::string> callArgs(std::vector<std::string> options) {
  std::vector<std::string> a = {"call", "TESTIMG", "--nand", "IMG"};
  a.insert(a.end(), options.begin(), options.end());
  a.insert(a.end(), kNandSetUp.begin(), kNandSetUp.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Runner, PowerCut,
    ::testing::Values(
        CutCase{"program", {"program", "PROGRAMMER", "--nand", "IMG", "--fresh", "--power-cut", "100"},
                "nand: power cut after array operation 100"},
        // the first power-on of a new device: the boot ROM's and the bootstrap's reads, then the training
        CutCase{"boot", {"boot", "IMG", "--power-cut", "300", "--save", "IMG"}, "nand: power cut after array operation 300"},
        CutCase{"boot_rom", {"boot", "IMG", "--power-cut", "1"}, "nand: power cut after array operation 1"},
        CutCase{"call", callArgs({"--save", "--power-cut", "5"}), "did not return: stopped by a block model: nand: power cut after array operation 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cut run's image is not the one a whole run writes.
TEST(RunnerFaults, AProgrammerRunCutShortLeavesAnotherImage) {
  const std::string whole = programmedCopy("whole.img"), cut = scratch("cut_short.img");
  Outcome r = korvsim({"program", programmer(), "--nand", cut, "--fresh", "--power-cut", "2000"});
  EXPECT_EQ(r.exitCode, 1) << r.all;
  EXPECT_NE(readFile(whole), readFile(cut));
}

// What the README warns of, from the command line: a power cut inside the first training save
// (block 0 erased, then written again) leaves a device that no longer starts from NAND. The save
// comes after the read training's few hundred array operations; the cut is swept over that stretch.
TEST(RunnerFaults, ACutInsideTheTrainingSaveLeavesADeviceThatDoesNotStart) {
  const std::string img = scratch("cut_save.img");
  bool erased = false, broken = false;
  for (int n = 130; n <= 170 && !(erased && broken); n++) {
    programmedCopy("cut_save.img");
    Outcome cut = korvsim({"boot", img, "--power-cut", std::to_string(n), "--save", img});
    ASSERT_EQ(cut.exitCode, 1) << cut.all;
    Outcome again = korvsim({"boot", img});
    if (again.exitCode == 2 && again.err.find("block 0 is erased (no bootstrap): program the device first") != std::string::npos)
      erased = true;
    else if (again.exitCode == 1 && again.err.find("did not reach the BOOTLOADER entry") != std::string::npos)
      broken = true;
  }
  EXPECT_TRUE(erased) << "no cut left block 0 erased";
  EXPECT_TRUE(broken) << "no cut left a half-written block 0";
}

// Flips and failing reads in the library's partition read (10 bytes at offset 2040 of the
// BOOTLOADER partition: block 2, page 128, sector 3).
TEST(RunnerFaults, CallSeesFlipsCorrectedOrReported) {
  const std::string img = programmedCopy("call_flips.img");
  auto readBack = [&](std::vector<std::string> options) {
    std::vector<std::string> args = callArgs(options);
    for (auto& a : args) a = a == "IMG" ? img : a == "TESTIMG" ? testImage() : a;
    Outcome r = korvsim(args);
    EXPECT_EQ(r.exitCode, 0) << r.all;
    const size_t at = r.out.find("ReadPartitionPartial");
    return at == std::string::npos ? std::string() : r.out.substr(at);
  };
  const std::string clean = readBack({});
  ASSERT_NE(clean.find(" = 0 (0x0)"), std::string::npos) << clean;
  std::string corrected = readBack({"--flip", "128:3:3"});
  EXPECT_EQ(corrected.substr(corrected.find("buf#1")), clean.substr(clean.find("buf#1")));
  EXPECT_NE(corrected.find(" = 0 (0x0)"), std::string::npos) << corrected;
  EXPECT_NE(readBack({"--flip", "128:3:40"}).find(" = -1 "), std::string::npos);
  EXPECT_NE(readBack({"--fail-read", "2"}).find(" = -1 "), std::string::npos);
}

TEST(RunnerFaults, CallSeesFailingEraseProgramAndBadBlocks) {
  const std::string img = programmedCopy("call_blocks.img");
  auto results = [&](std::vector<std::string> options) {
    std::vector<std::string> args = {"call", testImage(), "--nand", img};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), kNandSetUp.begin(), kNandSetUp.begin() + 2);
    args.push_back("KorvRTSL_NandEraseBlock 500");
    args.push_back("KorvRTSL_NandProgram 32000 1 hex:00 0");
    Outcome r = korvsim(args);
    EXPECT_EQ(r.exitCode, 0) << r.all;
    const bool eraseOk = r.out.find("EraseBlock 500 = 0 ") != std::string::npos;
    const bool programOk = r.out.find("hex:00 0 = 0 ") != std::string::npos;
    return std::make_pair(eraseOk, programOk);
  };
  EXPECT_EQ(results({}), std::make_pair(true, true));
  EXPECT_EQ(results({"--fail-erase", "500"}), std::make_pair(false, true));
  EXPECT_EQ(results({"--fail-program", "500"}), std::make_pair(true, false));
  EXPECT_EQ(results({"--bad", "500"}), std::make_pair(false, false));
}

// The boot: faults met by the bootloader and its shell. A block that fails under the shell's
// erase or fwprog is retired (and stays so in the saved image); a failing read of the trusted
// firmware ends the boot in the shell.
struct BootFault {
  const char* name;
  std::vector<std::string> options;   // fault options and the lines the shell gets
  const char* console;
  const char* lists;                  // the bad-block lists of the saved image (empty: not checked)
};

void PrintTo(const BootFault& c, std::ostream* os) { *os << c.name; }

class BootFaults : public ::testing::TestWithParam<BootFault> {};

TEST_P(BootFaults, MetByTheBootloader) {
  const BootFault& c = GetParam();
  const std::string img = programmedCopy(std::string("boot_") + c.name + ".img");
  std::vector<std::string> args = trainedBoot(img);
  const std::vector<std::string> more = {"--load", "0x2000000=" + korvtest::fwPath("ssp/fwprog/package/dsp.img"), "--save", img};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("--send");
  args.push_back("poweroff");
  Outcome r = korvsim(args);
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
  if (*c.lists) EXPECT_EQ(badBlocks(img), c.lists);
}

INSTANTIATE_TEST_SUITE_P(
    Runner, BootFaults,
    ::testing::Values(
        BootFault{"fail_program", {"--fail-program", "148", "--shell", "--send", "fwprog user dsp 0x2000000"},
                  "program failed. <block 148, page 0>", "Factory Bad Block:\r\nRuntime Bad Block:Block 148. \r\n"},
        // a parity byte of the DSP partition's first page stuck at 0: the read-back fails
        BootFault{"stuck", {"--stuck", "9472:2068:0xFF", "--shell", "--send", "fwprog user dsp 0x2000000"},
                  "read failed. <block 148, page 0>", "Factory Bad Block:\r\nRuntime Bad Block:Block 148. \r\n"},
        BootFault{"fail_erase", {"--fail-erase", "150", "--shell", "--send", "erase dsp"},
                  "User partition 'dsp'(2) erase done!!", "Factory Bad Block:\r\nRuntime Bad Block:Block 150. \r\n"},
        // a block gone bad since the table was written: its erase fails, it is retired
        BootFault{"bad", {"--bad", "150", "--shell", "--send", "erase dsp"},
                  "User partition 'dsp'(2) erase done!!", "Factory Bad Block:\r\nRuntime Bad Block:Block 150. \r\n"},
        // ARM_TRUST_FW's first block unreadable: the boot opens the shell
        BootFault{"fail_read", {"--fail-read", "12"}, "# ATF image is not found\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Flips in the bootloader's first pages are corrected by the bootstrap's reads: the bootloader runs.
TEST(RunnerFaults, BootCorrectsFlipsInTheBootloader) {
  const std::string img = programmedCopy("boot_flips.img");
  auto boot = [&](const std::string& flip) {
    std::vector<std::string> args = trainedBoot(img);
    for (const std::string& a : {std::string("--flip"), flip, std::string("--flip"), std::string("129:2:8"),
                                 std::string("--shell"), std::string("--send"), std::string("poweroff")})
      args.push_back(a);
    return korvsim(args);
  };
  Outcome r = boot("128:0:4");
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_NE(r.out.find("krvboot> poweroff"), std::string::npos) << r.all;
  // flips beyond the code's strength: the bootloader the bootstrap loads is not the one programmed
  Outcome bad = boot("128:0:40");
  EXPECT_NE(bad.exitCode, 0) << bad.all;
}

}  // namespace
