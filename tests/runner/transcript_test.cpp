// The runner's sub-commands end to end, each against the transcript it must show: the test
// image's line, library calls with their arguments, buffers and peeks, the bootloader's shell run
// from the test image and from a programmed device (by --send and from a file on stdin), the
// programmer with failing blocks, and the option lists of --help and of a usage error.
//
// A transcript (transcripts/NAME.txt) is a POSIX extended regular expression that must match
// somewhere in what the runner printed, standard output and standard error on one pipe in the
// order they were written. The lines of the file are joined without their line ends; \r and \n
// stand for carriage return and line feed, every other backslash is the expression's own.
#include <gtest/gtest.h>

#include <regex.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runner_util.h"

using namespace runnertest;

namespace {

std::string transcriptPath(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path() / "transcripts" / (name + ".txt")).string();
}

// The expression a transcript file holds.
std::string transcript(const std::string& name) {
  std::ifstream f(transcriptPath(name));
  EXPECT_TRUE(f.good()) << "no transcript " << transcriptPath(name);
  std::string pattern, line;
  while (std::getline(f, line)) {
    for (size_t i = 0; i < line.size(); i++) {
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'r' || line[i + 1] == 'n')) {
        pattern.push_back(line[++i] == 'r' ? '\r' : '\n');
      } else {
        pattern.push_back(line[i]);
      }
    }
  }
  return pattern;
}

// Whether the extended expression matches anywhere in text ('.' matches line ends too).
bool matches(const std::string& pattern, const std::string& text) {
  regex_t re;
  const int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
  EXPECT_EQ(rc, 0) << "bad expression: " << pattern;
  if (rc != 0) return false;
  const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

// The runner with `args`, standard output and standard error on one pipe, standard input from
// `stdinFile` when one is given (as a shell redirection: the runner sees a file).
Outcome korvsimMerged(const std::vector<std::string>& args, const std::string& stdinFile = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   stdinFile.empty() ? "exec \"$0\" \"$@\" 2>&1"
                                                     : "in=$1; shift; exec \"$0\" \"$@\" 2>&1 <\"$in\"",
                                   korvtest::korvsimPath()};
  if (!stdinFile.empty()) argv.push_back(stdinFile);
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome r;
  static_cast<korvtest::CommandResult&>(r) = korvtest::runCommand(argv);
  r.all = r.out + r.err;
  return r;
}

std::string writeScratch(const std::string& name, const std::string& bytes) {
  const std::string path = scratch(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string programmerBin() { return korvtest::fwPath("ssp/fwprog/korv_fwprog.bin"); }

// A device the raw programmer binary wrote on a fresh NAND image, made once.
std::string bldDevice() {
  static const std::string img = [] {
    const std::string path = scratch("runner_bld_nand.img");
    Outcome r = korvsimMerged({"program", programmerBin(), "--nand", path, "--fresh"});
    EXPECT_TRUE(matches(transcript("bld_device"), r.all)) << r.all;
    return path;
  }();
  return img;
}

// The test image's library, brought up as the programs do, then the shell that never returns.
std::vector<std::string> shellOnTestImage() {
  return {"call", testImage(), "KorvRTSL_PllInit 24000000 0", "KorvRTSL_UartInit",
          "KorvRTSL_UartConfig 0 hex:00c201000300000000000000000000000000000000000000000000000000000000",
          "KorvRTSL_UartPrintfInit 0 512 buf:512", "BLD_Shell 1"};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct TranscriptCase {
  const char* name;                                 // the transcript's file name too
  std::function<std::vector<std::string>()> args;   // the runner's arguments
  std::function<std::string()> stdinFile;           // standard input from this file, if given
  const char* absent;                               // an expression the output must not match
};

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

const TranscriptCase kCases[] = {
    {"run_hello", [] { return std::vector<std::string>{"run", testImage()}; }, nullptr, nullptr},
    {"call",
     [] {
       return std::vector<std::string>{"call", testImage(), "--poke", "0x100=DEADBEEF", "--peek", "0x100:4",
                                       "KorvUtility_Crc32 \"abc\" 3", "KorvUtility_Crc32 hex:616263 3",
                                       "KorvRTSL_NandGetPartEntry 0 5", "memset buf:4 0x5A 4"};
     },
     nullptr, nullptr},
    {"shell_script",
     [] {
       return with(shellOnTestImage(), {"--load", "0x3000000=" + writeScratch("runner_load.bin", "WXYZ"), "--send",
                                        "help", "--send", "readl 0x3000000", "--send", "poweroff"});
     },
     nullptr, nullptr},
    {"shell_stdin", [] { return with(shellOnTestImage(), {"--stdin"}); },
     [] { return writeScratch("runner_stdin.txt", "foo\rpoweroff\r"); }, nullptr},
    {"bld_device",
     [] {
       return std::vector<std::string>{"program", programmerBin(), "--nand", scratch("runner_bld_device.img"),
                                       "--fresh"};
     },
     nullptr, nullptr},
    {"bld_shell_send",
     [] {
       return with(trainedBoot(bldDevice()),
                   {"--load", "0x2000000=" + korvtest::fwPath("ssp/fwprog/package/dsp.img"), "--prompt",
                    "# iDSP   freq: ", "--send", "", "--prompt", "krvboot> ", "--send", "show bbt", "--send",
                    "fwprog user dsp 0x2000000", "--send", "poweroff"});
     },
     nullptr, "Load ATF|Invalid FW image"},
    {"bld_shell_stdin", [] { return with(trainedBoot(bldDevice()), {"--stdin"}); },
     [] { return writeScratch("runner_bld_stdin.txt", "\rfoo\rmagic\rpoweroff\r"); }, "Load ATF"},
    {"program",
     [] {
       return std::vector<std::string>{"program", programmerBin(), "--nand", scratch("runner_program_nand.img"),
                                       "--fresh", "--fail-program", "2", "--fail-program", "3", "--command",
                                       "0x7E57", "--usb-loop", "hint", "--nand-stats"};
     },
     nullptr, nullptr},
    {"program_help", [] { return std::vector<std::string>{"program", "--help"}; }, nullptr, nullptr},
    {"boot_usage_error", [] { return std::vector<std::string>{"boot"}; }, nullptr, nullptr},
};

class RunnerTranscript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(RunnerTranscript, OutputMatchesItsTranscript) {
  const TranscriptCase& c = GetParam();
  const std::vector<std::string> args = c.args();
  const Outcome r = korvsimMerged(args, c.stdinFile ? c.stdinFile() : std::string());
  EXPECT_TRUE(matches(transcript(c.name), r.all)) << "transcript " << c.name << ", output:\n" << r.all;
  if (c.absent != nullptr) EXPECT_FALSE(matches(c.absent, r.all)) << c.absent << " in:\n" << r.all;
}

INSTANTIATE_TEST_SUITE_P(SubCommands, RunnerTranscript, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranscriptCase>& i) { return std::string(i.param.name); });

// A call that does not return (the function waits for an interrupt) fails the command.
TEST(RunnerCall, FunctionThatDoesNotReturnFailsTheCommand) {
  const Outcome r = korvsim({"call", testImage(), "korvtest_wfi"});
  EXPECT_NE(r.exitCode, 0) << r.all;
}

}  // namespace
