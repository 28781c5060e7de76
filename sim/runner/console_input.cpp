// The console input of the runner: UART 0's receive side fed from stdin (a terminal, a file or a
// pipe), from script lines sent after a prompt, and files loaded into RAM before the start; and
// Ctrl-C, which ends the run the way the runner's own ends do (what is to be saved is saved).
//
// Typed bytes wait in the runner until the program polls the line for input (it reads the line
// status with nothing received and sends nothing), so what is typed ahead during a training and
// its resets is neither lost in a FIFO reset nor read by code that is not listening. A terminal's
// DEL (0x7F) arrives as the backspace the shell knows (0x08); the escape sequences of cursor and
// function keys (ESC [ ... or ESC O x) are dropped; a lone ESC (it opens the shell in the
// autoboot window) goes through. While the program waits for input and nothing is typed, the
// runner waits on stdin (up to 20 ms per millisecond of virtual time, 100 ms once it has waited
// 50 ms) instead of spinning the host. When stdin has ended and the program has waited for input for 200 ms of virtual time,
// the run ends: nothing more can come.
//
// The shell's read and write take any address. One the core cannot reach (no memory and no
// register window behind it, or no mapping in the translation tables in force) would take the
// core to a data abort that the bootloader has no handler for, and end the whole run. Such a line,
// typed or sent, is refused before it reaches the shell: it is erased (backspaces) and Enter gives
// the prompt back; the runner says why on stderr.
#include "runner_options.h"

#include <korvsim/machine.h>

#include <korvsim/mmu_walk.h>

#include "models/uart.h"
#include "models/uart_script.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

const char ConsoleOptions::kHelp[] =
    "  --stdin                  UART 0 input from stdin (a terminal: typed keys; a file or pipe);\n"
    "                           no instruction budget unless --budget gives one\n"
    "  --shell                  open the krvboot shell: Enter in the first autoboot window (no\n"
    "                           budget unless --budget gives one)\n"
    "  --send LINE              type LINE and CR once the prompt appears (repeatable, in order); a\n"
    "                           line never sent (its prompt never appeared) fails the run\n"
    "  --prompt TEXT            the prompt the --send lines after it wait for (default \"krvboot> \")\n"
    "  --load ADDR=FILE         the bytes of FILE in RAM at physical ADDR before the start (repeatable)\n";

namespace {

constexpr uint64_t kPollTicks = 24'000;     // stdin looked at every millisecond of virtual time
constexpr uint64_t kTicksPerRxByte = 2083;  // 10 bits at 115200 baud on the 24 MHz reference
constexpr int kIdleWaitMs = 20;             // host wait per virtual millisecond of an idle program
constexpr int kLongIdleWaitMs = 100;        // the same once it has waited 50 ms (a shell at its prompt)
constexpr unsigned kEndAfterIdleMs = 200;   // idle after the end of stdin: the run ends
const char kShellPrompt[] = "# iDSP   freq: ";   // the banner's last line, just before the window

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

struct Input {
  bool open = true;              // stdin has not ended
  bool ended = false;            // the run ended because stdin had
  std::deque<uint8_t> queue;     // typed, not yet on the line (kept over resets)
  enum class Esc { None, Start, Sequence } esc = Esc::None;
  uint64_t statusReads = 0, written = 0;   // the UART's counts at the last look
  unsigned idleMs = 0;           // consecutive virtual milliseconds the program waited for input
} gIn;

std::atomic<bool> gInterrupt{false};

void take(uint8_t c) {
  switch (gIn.esc) {
    case Input::Esc::Start:
      if (c == '[' || c == 'O') {
        gIn.esc = Input::Esc::Sequence;
        return;
      }
      gIn.queue.push_back(0x1B);   // a lone ESC, then this key
      gIn.esc = Input::Esc::None;
      break;
    case Input::Esc::Sequence:
      if (c >= 0x40 && c <= 0x7E) gIn.esc = Input::Esc::None;   // its final byte
      return;
    case Input::Esc::None:
      break;
  }
  if (c == 0x1B) gIn.esc = Input::Esc::Start;
  else gIn.queue.push_back(c == 0x7F ? 0x08 : c);
}

void readStdin(int timeoutMs) {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  uint8_t buf[256];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) {
    gIn.open = false;   // the end of the file, or the terminal went
    if (gIn.esc == Input::Esc::Start) gIn.queue.push_back(0x1B);
    gIn.esc = Input::Esc::None;
    return;
  }
  for (ssize_t i = 0; i < n; i++) take(buf[i]);
  // An ESC with nothing behind it within 30 ms is the Escape key itself.
  if (gIn.esc == Input::Esc::Start && poll(&p, 1, 30) <= 0) {
    gIn.queue.push_back(0x1B);
    gIn.esc = Input::Esc::None;
  }
}

void inject(korvsim::Machine& m, korvsim::models::Uart& uart, uint8_t c);

void pollStdin(korvsim::Machine& m, korvsim::models::Uart& uart) {
  const bool waiting = uart.divisor() != 0 && uart.rxPending() == 0 &&
                       uart.idleStatusReads() != gIn.statusReads && uart.bytesWritten() == gIn.written;
  gIn.statusReads = uart.idleStatusReads();
  gIn.written = uart.bytesWritten();
  gIn.idleMs = waiting ? gIn.idleMs + 1 : 0;
  if (gIn.open) readStdin(!waiting || !gIn.queue.empty() ? 0 : gIn.idleMs < 50 ? kIdleWaitMs : kLongIdleWaitMs);
  // Only to a program that listens, and only what the receive side can take.
  if (waiting)
    while (!gIn.queue.empty() && uart.rxPending() < 8) {
      inject(m, uart, gIn.queue.front());
      gIn.queue.pop_front();
    }
  if (!gIn.open && gIn.queue.empty() && gIn.idleMs >= kEndAfterIdleMs) {
    gIn.ended = true;
    m.requestStop(korvsim::StopReason::ModelStop, "end of input: stdin has ended and UART 0 waits for input");
    return;
  }
  m.scheduleEvent(m.ticks() + kPollTicks, [&uart](korvsim::Machine& mm) { pollStdin(mm, uart); });
}

// Whether a 4-byte access of core 0 to virtual address `va` reaches memory or a register window.
bool reachable(korvsim::Machine& m, uint64_t va) {
  uint64_t pa = va;
  if (korvsim::mmuOn(m, 0)) {
    const std::vector<korvsim::MmuEnableRecord> records = korvsim::mmuEnableRecords(m);
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      if (r->core != 0 || !r->walk.walked) continue;
      bool mapped = false;
      for (const korvsim::MmuRange& range : r->walk.ranges)
        if (va >= range.va && va - range.va < range.size) {
          pa = range.pa + (va - range.va);
          mapped = true;
          break;
        }
      if (!mapped) return false;
      break;
    }
  }
  if (m.isRam(pa, 4)) return true;
  for (const korvsim::Window& w : korvsim::kRegisterWindows)
    if (pa >= w.base && pa - w.base < w.size) return true;
  return false;
}

// Why a shell line must not be sent (empty: it may): a read or write of an unreachable address.
std::string refusal(korvsim::Machine& m, const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  for (char ch : line + " ") {
    if (ch == ' ') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  if (words.size() < 2 || (words[0].compare(0, 4, "read") != 0 && words[0].compare(0, 5, "write") != 0)) return {};
  // As the shell reads it: strtol in base 0, then a 32-bit address.
  char* end = nullptr;
  const long v = std::strtol(words[1].c_str(), &end, 0);
  if (end == words[1].c_str()) return {};
  const uint32_t addr = static_cast<uint32_t>(v);
  if (reachable(m, addr)) return {};
  char why[256];
  std::snprintf(why, sizeof why,
                "\"%s\" not sent to the shell: its address 0x%08X has no memory or register window behind it "
                "(the core would take a data abort there)",
                line.c_str(), addr);
  return why;
}

void sayRefused(const std::string& why) {
  flushConsole();
  std::fprintf(stderr, "\nkorvsim: %s\n", why.c_str());
}

std::string gLine;   // the shell's line as typed so far (what its editor keeps)

// A typed byte on its way to the line; Enter after a refused line erases the line first.
void inject(korvsim::Machine& m, korvsim::models::Uart& uart, uint8_t c) {
  std::string bytes(1, static_cast<char>(c));
  if (c == '\r' || c == '\n') {
    if (std::string why = refusal(m, gLine); !why.empty()) {
      sayRefused(why);
      bytes = std::string(gLine.size(), '\b') + bytes;
    }
    gLine.clear();
  } else if (c == '\b') {
    if (!gLine.empty()) gLine.pop_back();
  } else if (c == ' ' || std::isalnum(c)) {
    gLine.push_back(static_cast<char>(c));
    if (gLine.size() >= 1023) gLine.clear();   // the shell runs a full line at once
  }
  uart.injectRx(bytes, std::nullopt, kTicksPerRxByte);
}

// The first Ctrl-C asks the run to stop; a second one (a run that no longer looks) ends the
// process at once, the terminal given back as it was.
void onInterrupt(int) {
  if (gInterrupt) {
    if (termChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerm);
    _exit(kExitInterrupted);
  }
  gInterrupt = true;
}

void checkInterrupt(korvsim::Machine& m) {
  if (gInterrupt) {
    m.requestStop(korvsim::StopReason::ModelStop, "interrupted by Ctrl-C");
    return;
  }
  m.scheduleEvent(m.ticks() + kPollTicks, checkInterrupt);
}

}  // namespace

void catchInterrupt() {
  struct sigaction sa = {};
  sa.sa_handler = onInterrupt;
  sa.sa_flags = 0;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() { return gInterrupt; }

void watchInterrupt(korvsim::Machine& m) { m.scheduleEvent(m.ticks() + kPollTicks, checkInterrupt); }

bool ConsoleOptions::inputEnded() { return gIn.ended; }

void ConsoleOptions::check() const {
  for (const std::string& l : loads) {
    auto eq = l.find('=');
    if (eq == std::string::npos) throw InputError("--load needs ADDR=FILE, got " + l);
    parseRunnerNumber("--load", l.substr(0, eq));
    const std::string file = l.substr(eq + 1);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw InputError("--load " + l + ": no such file " + file);
  }
}

void ConsoleOptions::apply(korvsim::Machine& m, bool first) const {
  auto& uart = m.requireModel<korvsim::models::Uart>("uart0");
  watchInterrupt(m);
  if (fromStdin) {
    if (first) rawTerminal();
    pollStdin(m, uart);   // the machine's timed events end at a reset
  }
  if (!first) return;
  for (const std::string& l : loads) {
    auto eq = l.find('=');
    if (eq == std::string::npos) throw InputError("--load needs ADDR=FILE, got " + l);
    const uint64_t addr = parseRunnerNumber("--load", l.substr(0, eq));
    std::ifstream f(l.substr(eq + 1), std::ios::binary);
    if (!f) throw InputError("--load: cannot read " + l.substr(eq + 1));
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    m.writeMem(addr, bytes.data(), bytes.size());
  }
  auto& script = korvsim::models::UartScript::on(uart);
  script.setReplyFilter([&m](const std::string& line) -> std::string {
    const std::string text = line.substr(0, line.size() - 1);   // without its CR
    std::string why = refusal(m, text);
    if (why.empty()) return line;
    sayRefused(why);
    return "\r";
  });
  if (shell) script.replyAfter(kShellPrompt, "\r", kTicksPerRxByte);
  for (const auto& [p, line] : sends) script.replyAfter(p, line + "\r", kTicksPerRxByte);
}

std::string ConsoleOptions::unsent(korvsim::Machine& m) const {
  const size_t pending = korvsim::models::UartScript::on(m.requireModel<korvsim::models::Uart>("uart0")).repliesPending();
  if (pending == 0) return {};
  const size_t total = sends.size() + (shell ? 1 : 0);
  if (pending > total) return {};
  const size_t first = total - pending;
  if (shell && first == 0)
    return "--shell: the autoboot window never came (\"" + std::string(kShellPrompt) + "\" never appeared); " +
           std::to_string(sends.size()) + " --send line(s) not sent";
  const auto& [prompt, line] = sends[first - (shell ? 1 : 0)];
  return "--send \"" + line + "\" never sent: the prompt \"" + prompt + "\" never appeared (" +
         std::to_string(pending) + " line(s) not sent)";
}
