// Input the runner refuses before it runs anything: one clear line on stderr and exit status 2;
// and the help a user asks for, on stdout with exit status 0.
#include <gtest/gtest.h>

#include "runner_util.h"

using namespace runnertest;

namespace {

// An erased device saved to a file (what a typo'd --nand with --fresh --save leaves).
std::string blankImage() {
  // The lambda initialises a function-local static, so it runs on the first call only. However
  // many rows ask for BLANK, the device file is made once per process and later calls return the
  // stored path.
  static const std::string img = [] {
    const std::string p = scratch("blank.img");
    // The called function just gives the run something to do; --fresh and --save are what leave an
    // erased device in the file.
    Outcome r = korvsim({"call", testImage(), "--nand", p, "--fresh", "--save", "KorvUtility_Crc32 \"a\" 1"});
    // EXPECT and not ASSERT: the lambda returns a string, and a fatal assertion compiles only in a
    // function that returns void. After a failed run the path is still returned.
    EXPECT_EQ(r.exitCode, 0) << r.all;
    return p;
  }();
  return img;
}

// One row of the table below. The default on the last member lets a row leave it out when no file
// is at stake.
struct Refusal {
  const char* name;
  // A placeholder must be the whole argument; SCRATCH/ is the exception, matched as a prefix.
  // Inside a longer argument such as straps=IMG it would be passed on as typed.
  std::vector<std::string> args;   // IMG: a programmed device, BLANK: an erased one, others as typed
  // Searched for anywhere in stderr, so a row may give just a part of the line, for instance to
  // leave out a scratch path that differs between machines.
  const char* line;                // the line on stderr
  const char* created = nullptr;   // a file that must not have been written
};

// gtest finds this by argument-dependent lookup and prints the row's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, OneLineExitTwoNothingRun) {
  const Refusal& c = GetParam();
  std::vector<std::string> args;
  // SCRATCH/ is eight characters, so substr(8) keeps the file name: SCRATCH/baud.img becomes
  // scratch("baud.img"), the same path the check on created looks at.
  for (const std::string& a : c.args) {
    // The copy carries the row's name, so no two rows name the same file: power-cut and --set
    // cases cannot disturb each other's device.
    if (a == "IMG") args.push_back(programmedCopy(std::string("refused_") + c.name + ".img"));
    else if (a == "BLANK") args.push_back(blankImage());
    else if (a == "PROGRAMMER") args.push_back(programmer());
    else if (a == "TESTIMG") args.push_back(testImage());
    else if (a == "BOOTLOADER") args.push_back(korvtest::fwPath("bootloader/korv_bootloader.elf"));
    else if (a.rfind("SCRATCH/", 0) == 0) args.push_back(scratch(a.substr(8)));
    else args.push_back(a);
  }
  Outcome r = korvsim(args);
  // Exactly 2, not merely non-zero: a run that started and then failed ends with 1, as the 9600
  // baud test below expects.
  EXPECT_EQ(r.exitCode, 2) << r.all;
  EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  // The C++ runtime prints these words when an exception escapes main; a refusal has to be
  // handled, not end in an abort.
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("korvsim: power on"), std::string::npos) << "the run started: " << r.err;
  EXPECT_EQ(r.out.find("Program Terminated"), std::string::npos) << r.out;
  // The bare name goes through scratch(), so it must match what follows SCRATCH/ in the row's
  // arguments.
  if (c.created) EXPECT_FALSE(std::filesystem::exists(scratch(c.created))) << c.created;
}

// Each row's name becomes the end of its test name, as in
// Runner/Refused.OneLineExitTwoNothingRun/power_cut_zero, so names must be unique and hold only
// letters, digits and underscores. The limits are probed at their edge: block 2048 is the first
// one past 0..2047, and power cut 0 is just below the first operation, 1.
INSTANTIATE_TEST_SUITE_P(
    Runner, Refused,
    ::testing::Values(
        Refusal{"set_value_not_a_number", {"boot", "IMG", "--set", "straps=zz"},
                "korvsim boot: --set straps=zz: the value must be a number"},
        Refusal{"set_baud_not_a_number", {"program", "PROGRAMMER", "--nand", "SCRATCH/baud.img", "--fresh", "--set", "uart.console_baud=abc"},
                "korvsim program: --set uart.console_baud=abc: the value must be a number", "baud.img"},
        Refusal{"set_unknown_key", {"boot", "IMG", "--set", "foo=1"}, "korvsim boot: --set foo: no such setting (--set help lists them)"},
        Refusal{"set_misspelt_eye_field", {"boot", "IMG", "--set", "ddr.eye.0.read_dealy=none"},
                "--set ddr.eye.0.read_dealy: no such setting"},
        Refusal{"set_lane_out_of_range", {"boot", "IMG", "--set", "ddr.eye.4.dll=1:2"}, "--set ddr.eye.4.dll: no such setting"},
        Refusal{"set_range_not_a_range", {"call", "TESTIMG", "--set", "ddr.eye.1.dll=5", "KorvUtility_Crc32 \"a\" 1"},
                "--set ddr.eye.1.dll=5: the value must be a range LO:HI or none"},
        Refusal{"set_flag_not_a_flag", {"run", "TESTIMG", "--set", "cache.coherent=yes"}, "--set cache.coherent=yes: the value must be 0 or 1"},
        Refusal{"set_without_value", {"boot", "IMG", "--set", "straps"}, "--set needs KEY=VALUE, got straps"},
        Refusal{"call_nand_missing", {"call", "TESTIMG", "--nand", "SCRATCH/typo.img", "KorvRTSL_NandInit"},
                "korvsim call: --nand ", "typo.img"},
        Refusal{"program_not_a_programmer", {"program", "BOOTLOADER", "--nand", "SCRATCH/bld.img", "--fresh"},
                "korv_bootloader.elf is not a flash programmer (no programmer header at 0x08000000", "bld.img"},
        Refusal{"boot_blank_device", {"boot", "BLANK"}, "block 0 is erased (no bootstrap): program the device first"},
        Refusal{"boot_missing_image", {"boot", "SCRATCH/none.img"}, "none.img: no such NAND image"},
        Refusal{"boot_save_no_folder", {"boot", "IMG", "--save", "/nonexistent-korvsim/x.img"},
                "--save /nonexistent-korvsim/x.img: no folder /nonexistent-korvsim"},
        Refusal{"program_nand_no_folder", {"program", "PROGRAMMER", "--nand", "/nonexistent-korvsim/dir/n.img"},
                "--nand /nonexistent-korvsim/dir/n.img: no folder /nonexistent-korvsim/dir"},
        Refusal{"log_no_folder", {"run", "TESTIMG", "--log", "/nonexistent-korvsim/run.log"}, "--log /nonexistent-korvsim/run.log: no folder"},
        Refusal{"load_missing_file", {"boot", "IMG", "--load", "0x2000000=/nonexistent-korvsim.bin"}, "--load 0x2000000=/nonexistent-korvsim.bin: no such file"},
        Refusal{"power_cut_zero", {"program", "PROGRAMMER", "--nand", "SCRATCH/cut0.img", "--power-cut", "0"},
                "--power-cut N: N counts array operations from 1", "cut0.img"},
        Refusal{"block_beyond_device", {"boot", "IMG", "--bad", "2048"}, "--bad 2048: the device has blocks 0..2047"},
        Refusal{"flip_malformed", {"boot", "IMG", "--flip", "128:x"}, "--flip needs PAGE:SECTOR:BITS, got 128:x"},
        Refusal{"stuck_beyond_page", {"boot", "IMG", "--stuck", "1:2176:1"}, "--stuck 1:2176:1: PAGE below"},
        Refusal{"budget_negative", {"run", "TESTIMG", "--budget", "-5"}, "option --budget: not a number: -5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunnerHelp, TopLevelHelpListsEveryCommandAndTheExitStatuses) {
  // Both spellings must give the same result, so the body runs once for each.
  for (const char* h : {"--help", "-h"}) {
    Outcome r = korvsim({h});
    EXPECT_EQ(r.exitCode, 0) << h;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* text : {"korvsim run ELF", "korvsim boot NAND_IMAGE", "korvsim program PACKAGE", "korvsim call ELF",
                             "--power-cut N", "--shell", "--plain", "--log FILE", "--set KEY=VALUE", "exit status: 0",
                             "2 the command line or an input file was refused", "130 stopped by Ctrl-C"})
      EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

struct CommandHelp {
  const char* command;
  // Bare option names; the test adds the surrounding blanks itself.
  std::vector<const char*> options;
};

void PrintTo(const CommandHelp& c, std::ostream* os) { *os << c.command; }

class SubCommandHelp : public ::testing::TestWithParam<CommandHelp> {};

TEST_P(SubCommandHelp, OnStdoutWithEveryOption) {
  const CommandHelp& c = GetParam();
  Outcome r = korvsim({c.command, "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.empty()) << r.err;
  // rfind with position 0 can match only at the very start, so this is a starts-with test: nothing
  // may be printed ahead of the usage line.
  EXPECT_EQ(r.out.rfind(std::string("usage: korvsim ") + c.command, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("exit status:"), std::string::npos);
  // The two blanks in front and the one behind pin the whole option at the start of its entry.
  // Without the last one, --nand would be satisfied by --nand-stats, which program also lists.
  for (const char* o : c.options) EXPECT_NE(r.out.find(std::string("  ") + o + " "), std::string::npos) << o << "\n" << r.out;
}

const std::vector<const char*> kFaults = {"--bad", "--fail-erase", "--fail-program", "--fail-read", "--stuck", "--flip", "--power-cut"};
// Takes the first list by value and appends to that copy, so kFaults stays unchanged for the next
// command. Copying the pointers is enough, since string literals live as long as the program.
std::vector<const char*> with(std::vector<const char*> a, const std::vector<const char*>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The command doubles as the test name, so a command can have one row only. The test looks for the
// options listed here; a new option is not covered until it is added to its row.
INSTANTIATE_TEST_SUITE_P(
    Runner, SubCommandHelp,
    ::testing::Values(
        CommandHelp{"run", {"--el", "--budget", "--set", "--plain", "--log"}},
        CommandHelp{"boot", with({"--soft-reset", "--scratch", "--resets", "--budget", "--cores", "--save", "--stdin", "--shell",
                                  "--send", "--prompt", "--load", "--set", "--plain", "--log"}, kFaults)},
        CommandHelp{"program", with({"--nand", "--fresh", "--straps", "--command", "--el", "--usb-loop", "--budget", "--nand-stats",
                                     "--set", "--plain", "--log"}, kFaults)},
        CommandHelp{"call", with({"--peek", "--poke", "--el", "--budget", "--save", "--nand", "--fresh", "--stdin", "--send",
                                  "--prompt", "--load", "--set", "--plain", "--log"}, kFaults)}),
    [](const auto& info) { return std::string(info.param.command); });

TEST(RunnerHelp, VersionAndSettingsList) {
  Outcome v = korvsim({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out.rfind("korvsim ", 0), 0u) << v.out;
  // x.img is only a name to fill the image argument. A missing image is otherwise refused with 2,
  // so status 0 shows the list is printed without opening it.
  Outcome s = korvsim({"boot", "x.img", "--set", "help"});
  EXPECT_EQ(s.exitCode, 0) << s.all;
  // The N is literal text: the list shows one pattern for the numbered settings, while a real
  // argument carries a digit, as in ddr.eye.0.
  for (const char* key : {"straps", "ring_osc_obsv", "wdt_reset_status", "ddr.dll_lock.N", "ddr.eye.N.read_delay",
                          "ddr.eye.N.dll", "ddr.eye.N.read_vref", "ddr.eye.N.write_delay", "ddr.eye.N.write_vref",
                          "ddr.eye.N.taper", "ddr.eye.N.rotation", "uart.tx_fifo_depth", "uart.tx_ticks_per_byte",
                          "uart.clock_hz", "uart.console_baud", "nand.clock_hz", "nand.read_us", "nand.program_us",
                          "nand.erase_us", "nand.reset_us", "cache.coherent"})
    EXPECT_NE(s.out.find(std::string("  ") + key + " "), std::string::npos) << key;
  EXPECT_NE(s.out.find("default 115200"), std::string::npos) << s.out;
}

TEST(RunnerHelp, NoCommandIsAUsageErrorOnStderr) {
  // No arguments at all. The usage text then reports an error, so it goes to stderr with status 2,
  // unlike help that was asked for.
  Outcome r = korvsim({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("usage: korvsim COMMAND"), std::string::npos) << r.err;
}

// A setting that passes the check reaches the machine: a console baud rate the firmware's UART
// set-up does not match stops the run at its first byte.
TEST(RunnerHelp, AcceptedSettingsReachTheMachine) {
  // 9600 is a valid number, so it gets past the check that refuses abc with status 2; the failure
  // comes from the run itself and gives 1.
  Outcome r = korvsim({"run", testImage(), "--set", "uart.console_baud=9600"});
  EXPECT_EQ(r.exitCode, 1) << r.all;
  EXPECT_NE(r.err.find("the console runs at 9600"), std::string::npos) << r.err;
}

}  // namespace
