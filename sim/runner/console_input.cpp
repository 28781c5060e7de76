// The console input of the runner: UART 0's receive side fed from stdin (a terminal, a file or a
// pipe), from script lines sent after a prompt, and files loaded into RAM before the start.
#include "runner_options.h"

#include <korvsim/machine.h>

#include "models/uart.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

const char ConsoleOptions::kHelp[] =
    "  --stdin                  UART 0 input from stdin (a terminal: typed keys; a file or pipe)\n"
    "  --send LINE              type LINE and CR once the prompt appears (repeatable, in order)\n"
    "  --prompt TEXT            the prompt the --send lines after it wait for (default \"krvboot> \")\n"
    "  --load ADDR=FILE         the bytes of FILE in RAM at physical ADDR before the start (repeatable)\n";

namespace {

constexpr uint64_t kPollTicks = 24'000;   // stdin looked at every millisecond of virtual time
constexpr uint64_t kTicksPerRxByte = 2083; // 10 bits at 115200 baud on the 24 MHz reference

struct termios savedTerm;
bool termChanged = false;

void restoreTerminal() {
  if (termChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerm);
  termChanged = false;
}

// A terminal delivers each key at once and does not echo it: the program on the line echoes.
void rawTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerm) != 0) return;
  struct termios t = savedTerm;
  t.c_lflag &= ~(ICANON | ECHO);
  t.c_iflag &= ~(ICRNL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) {
    termChanged = true;
    std::atexit(restoreTerminal);
  }
}

void pollStdin(korvsim::Machine& m, korvsim::models::Uart& uart) {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  bool open = true;
  // Only once the program has set the line up (bytes before that would be lost in its FIFO
  // reset), and only what the receive side can take: the rest waits in the pipe.
  while (uart.divisor() != 0 && uart.rxPending() < 8 && poll(&p, 1, 0) > 0) {
    char c;
    if ((p.revents & POLLIN) == 0 || read(STDIN_FILENO, &c, 1) != 1) {
      open = false;   // end of the file, or the terminal went
      break;
    }
    uart.injectRx(std::string(1, c), std::nullopt, kTicksPerRxByte);
  }
  if (open)
    m.scheduleEvent(m.ticks() + kPollTicks, [&uart](korvsim::Machine& mm) { pollStdin(mm, uart); });
}

}  // namespace

void ConsoleOptions::apply(korvsim::Machine& m, bool first) const {
  auto& uart = m.requireModel<korvsim::models::Uart>("uart0");
  if (fromStdin) {
    if (first) rawTerminal();
    pollStdin(m, uart);   // the machine's timed events end at a reset
  }
  if (!first) return;
  for (const std::string& l : loads) {
    auto eq = l.find('=');
    if (eq == std::string::npos) throw std::runtime_error("--load needs ADDR=FILE, got " + l);
    const uint64_t addr = parseRunnerNumber("--load", l.substr(0, eq));
    std::ifstream f(l.substr(eq + 1), std::ios::binary);
    if (!f) throw std::runtime_error("--load: cannot read " + l.substr(eq + 1));
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    m.writeMem(addr, bytes.data(), bytes.size());
  }
  for (const auto& [p, line] : sends) uart.replyAfter(p, line + "\r", kTicksPerRxByte);
}
