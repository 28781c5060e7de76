// The runner's console as a firmware engineer uses it: the shell opened for them, keys as a
// terminal sends them, input typed ahead of a training, the end of the input, Ctrl-C, a shell
// command the core cannot carry out, lines never sent; and the console rendered for a log.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runner_util.h"

using namespace runnertest;

namespace {

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A shell line over `bash -c` (for what a pipe that stays open, a timer or a signal needs).
Outcome shell(const std::string& script) { return {korvtest::runCommand({"/bin/bash", "-c", script}, {}, 120), {}}; }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(RunnerConsole, ShellOpensAtTheFirstAutobootWindowOfANewDevice) {
  // untrained: the read and the write training with their soft resets come first
  const std::string img = programmedCopy("shell_new.img");
  Outcome r = korvsim({"boot", img, "--shell", "--send", "help", "--send", "poweroff"});
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_EQ(count(r.err, "korvsim: chip soft reset after"), 2u) << r.err;
  EXPECT_NE(r.out.find("krvboot> help\r\nUsage: help [command]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("krvboot> poweroff"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("# Load ATF"), std::string::npos) << "booted on instead of opening the shell";
}

TEST(RunnerConsole, TerminalKeysBackspaceAndCursorKeys) {
  const std::string img = programmedCopy("keys.img");
  // DEL after a typo, an up arrow (ESC [ A) and a right arrow in the SS3 form (ESC O C)
  Outcome r = korvsim(plus(trainedBoot(img), {"--stdin"}), "\rreax\x7f" "d 0x10000000\r\x1b[A\x1bOCpoweroff\r");
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_NE(r.out.find("krvboot> reax\b \bd 0x10000000\r\n0x10000000: 0x"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("krvboot> poweroff\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("is unknown command"), std::string::npos) << r.out;
}

TEST(RunnerConsole, ALoneEscapeOpensTheShell) {
  const std::string img = programmedCopy("escape.img");
  Outcome r = korvsim(plus(trainedBoot(img), {"--stdin"}), "\x1bpoweroff\r");
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_NE(r.out.find("krvboot> poweroff\r\n"), std::string::npos) << r.out;
}

TEST(RunnerConsole, InputTypedAheadWaitsThroughTheTraining) {
  const std::string img = programmedCopy("typeahead.img");
  Outcome r = korvsim({"boot", img, "--stdin"}, "\rshow bbt\rpoweroff\r");
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_EQ(count(r.err, "korvsim: chip soft reset after"), 2u) << r.err;
  EXPECT_NE(r.out.find("krvboot> show bbt\r\n\r\nFactory Bad Block:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("krvboot> poweroff"), std::string::npos) << r.out;
}

TEST(RunnerConsole, TheEndOfInputEndsAnIdleShellAndABudgetStillApplies) {
  const std::string img = programmedCopy("eof.img");
  Outcome r = korvsim(plus(trainedBoot(img), {"--stdin"}), "\rshow bbt\r");
  EXPECT_EQ(r.exitCode, 0) << r.all;
  EXPECT_NE(r.err.find("end of input: stdin has ended and UART 0 waits for input"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("budget"), std::string::npos) << r.err;
  Outcome b = korvsim(plus(trainedBoot(img), {"--shell", "--budget", "30000000"}));
  EXPECT_NE(b.err.find("instruction budget of 30000000 exceeded"), std::string::npos) << b.err;
  EXPECT_EQ(b.exitCode, 0) << "the end asked for";
}

// An idle shell waits on its input: over 3 s at the prompt the host spends a fraction of that.
TEST(RunnerConsole, AnIdleShellDoesNotSpinTheHost) {
  const std::string img = programmedCopy("idle.img");
  std::string cmd = "TIMEFORMAT='cpu %U %S'; time ( (sleep 3; printf 'poweroff\\r') | " + quoted(korvtest::korvsimPath()) +
                    " boot " + quoted(img) + " --soft-reset --scratch 0x4B524F56 --shell --stdin >/dev/null 2>&1 )";
  Outcome r = shell(cmd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t at = r.err.find("cpu ");
  ASSERT_NE(at, std::string::npos) << r.err;
  double user = 0, sys = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + at, "cpu %lf %lf", &user, &sys), 2) << r.err;
  EXPECT_LT(user + sys, 1.0) << r.err;
}

// Ctrl-C after a change to the flash: the run stops, the image is saved, exit 130.
TEST(RunnerConsole, CtrlCSavesTheImage) {
  const std::string img = programmedCopy("ctrlc.img"), saved = scratch("ctrlc_saved.img");
  std::filesystem::remove(saved);
  // stdin a FIFO kept open by the script; Ctrl-C once the shell has done the erase
  const std::string fifo = scratch("ctrlc.fifo"), out = scratch("ctrlc.out");
  std::filesystem::remove(fifo);
  std::string cmd = "mkfifo " + quoted(fifo) + " && { " + quoted(korvtest::korvsimPath()) + " boot " + quoted(img) +
                    " --soft-reset --scratch 0x4B524F56 --stdin --save " + quoted(saved) + " < " + quoted(fifo) + " > " +
                    quoted(out) + " 2>&1 & pid=$!; exec 3>" + quoted(fifo) + "; printf '\\rerase dsp\\r' >&3;" +
                    " for i in $(seq 600); do grep -q 'erase done' " + quoted(out) + " && break; sleep 0.1; done;" +
                    " kill -INT $pid; wait $pid; echo rc=$?; exec 3>&-; }";
  Outcome r = shell(cmd);
  EXPECT_NE(r.out.find("rc=130"), std::string::npos) << r.out << r.err << readFile(out);
  const std::string log = readFile(out);
  EXPECT_NE(log.find("User partition 'dsp'(2) erase done!!"), std::string::npos) << log;
  EXPECT_NE(log.find("interrupted by Ctrl-C"), std::string::npos) << log;
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_NE(readFile(saved), readFile(img)) << "the erase is not in the saved image";
  // the saved image is the erased one: the bootloader's show sees no DSP image any more
  Outcome show = korvsim(plus(trainedBoot(saved), {"--shell", "--send", "show dsp", "--send", "show sys", "--send", "poweroff"}));
  EXPECT_NE(show.out.find("krvboot> show dsp\r\n\r\nkrvboot> show sys\r\nSYS_SW"), std::string::npos) << show.out;
}

TEST(RunnerConsole, AnUnreachableAddressStopsTheCommandNotTheRun) {
  const std::string img = programmedCopy("unreachable.img");
  const char* refused = "\"read 0xdeadbeef0\" not sent to the shell: its address 0xEADBEEF0 has no memory or register window behind it";
  Outcome sent = korvsim(plus(trainedBoot(img), {"--shell", "--send", "read 0xdeadbeef0", "--send", "read 0x10000000",
                                                 "--send", "poweroff"}));
  EXPECT_EQ(sent.exitCode, 0) << sent.all;
  EXPECT_NE(sent.err.find(refused), std::string::npos) << sent.err;
  EXPECT_NE(sent.out.find("krvboot> read 0x10000000\r\n0x10000000: 0x"), std::string::npos) << sent.out;
  Outcome typed = korvsim(plus(trainedBoot(img), {"--stdin"}), "\rread 0xdeadbeef0\rwritel 0xdeadbeef0 1\rread 0x10000000\rpoweroff\r");
  EXPECT_EQ(typed.exitCode, 0) << typed.all;
  EXPECT_NE(typed.err.find(refused), std::string::npos) << typed.err;
  EXPECT_NE(typed.err.find("\"writel 0xdeadbeef0 1\" not sent"), std::string::npos) << typed.err;
  EXPECT_NE(typed.out.find("0x10000000: 0x"), std::string::npos) << typed.out;
  EXPECT_NE(typed.out.find("krvboot> poweroff"), std::string::npos) << typed.out;
}

TEST(RunnerConsole, LinesNeverSentFailTheRun) {
  const std::string img = programmedCopy("unsent.img");
  Outcome r = korvsim(plus(trainedBoot(img), {"--prompt", "no such prompt", "--send", "show bbt"}));
  EXPECT_EQ(r.exitCode, 1) << r.all;
  EXPECT_NE(r.err.find("korvsim: --send \"show bbt\" never sent: the prompt \"no such prompt\" never appeared"), std::string::npos)
      << r.err;
}

// The programmer's output as the demo shows it: rendered, one line per image's progress bar.
TEST(RunnerConsole, PlainAndLogRenderTheProgrammerOutput) {
  const std::string img = scratch("plain.img"), log = scratch("program.log");
  Outcome raw = korvsim({"program", programmer(), "--nand", img, "--fresh", "--log", log});
  ASSERT_EQ(raw.exitCode, 0) << raw.all;
  Outcome plain = korvsim({"program", programmer(), "--nand", img, "--fresh", "--plain"});
  ASSERT_EQ(plain.exitCode, 0) << plain.all;
  const std::string logged = readFile(log);
  EXPECT_EQ(logged, plain.out);
  // the device redraws each bar step by step; the rendering keeps one line per image, at 100%
  const size_t images = count(plain.out, " found in firmware!\n");   // the device tree goes with the kernel
  EXPECT_EQ(images, 10u) << plain.out;
  EXPECT_EQ(count(plain.out, " program ok\n"), 9u) << plain.out;
  EXPECT_GT(count(raw.out, "\r\x1b[A\x1b[32C\x1b[0K"), images);
  EXPECT_EQ(count(plain.out, "Program image to NAND flash ..."), 9u);
  EXPECT_EQ(count(plain.out, "Program image to NAND flash ... 100%\n") + count(plain.out, "Program DTB to the last block . 100%\n"),
            images) << plain.out;
  EXPECT_EQ(count(plain.out, "Verifying image crc ...PASS\n"), 9u);
  EXPECT_EQ(plain.out.find('\r'), std::string::npos);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.out.find("\n- Program Terminated: SUCCESS -\n"), std::string::npos) << plain.out;
  // the runner's own lines on stderr still follow the console's
  EXPECT_NE(plain.err.find("NAND image saved to"), std::string::npos);
}

}  // namespace
