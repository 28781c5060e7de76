// What the runner's sub-commands share: the NAND image and the faults to inject, machine settings,
// the UART 0 console on stdout (live, rendered, logged), the exit statuses.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvsim {
class Machine;
class NandChip;
}

// Exit statuses of every sub-command.
constexpr int kExitOk = 0;           // the run ended the way the program ends
constexpr int kExitRunFailed = 1;    // the run ended otherwise (a fault, a power cut, a failed step)
constexpr int kExitInput = 2;        // the command line or an input file refused; nothing ran
constexpr int kExitInterrupted = 130;  // Ctrl-C
extern const char kExitHelp[];

// Input refused before the run: one line, exit status 2.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --set KEY=VALUE options: every key checked against the known ones and its value against the
// key's type before it reaches the machine.
void applyRunnerSettings(korvsim::Machine& m, const std::vector<std::string>& settings);
// The text of --set help: every key, its type, default and meaning.
std::string settingsHelp();
// Whether `settings` asks for the list (--set help).
bool wantsSettingsHelp(const std::vector<std::string>& settings);

// An output file the run will write: its folder must exist and the file be writable, checked
// before the run so that a long run does not end in a lost result.
void checkOutputPath(const std::string& option, const std::string& path);

// UART 0 on stdout: live as the device sends it (cursor sequences and all), or with --plain as a
// terminal shows it (carriage returns and cursor moves applied, one line per progress bar);
// --log FILE writes the rendered console to FILE as well.
struct ConsoleOutput {
  bool plain = false;   // --plain
  std::string log;      // --log FILE
  template <class Value>
  bool parse(const std::string& name, Value&& value) {
    if (name == "--plain") plain = true;
    else if (name == "--log") log = value();
    else return false;
    return true;
  }
  static const char kHelp[];
};
void showUart0(korvsim::Machine& m, const ConsoleOutput& out = {});
// Writes out what the console has pending (before the runner's own lines on stderr).
void flushConsole();

struct NandOptions {
  std::string image;   // --nand FILE
  bool fresh = false;  // --fresh
  std::vector<uint32_t> bad, failErase, failProgram, failRead;
  std::vector<std::string> stuck, flips;
  uint64_t powerCut = 0;

  // Takes option `name` (with "--") when it is one of these; `value` fetches its argument.
  template <class Value>
  bool parse(const std::string& name, Value&& value);
  // Loads the image (unless fresh or missing) and arms the faults; the operation count and the
  // power cut start here, so --power-cut N falls after the N-th array operation of the run.
  void apply(korvsim::NandChip& chip) const;
  static const char kHelp[];       // every option
  static const char kFaultHelp[];  // the fault options only
};

uint64_t parseRunnerNumber(const std::string& opt, const std::string& v);

// UART 0 input and RAM contents given before a start (runner/console_input.cpp).
struct ConsoleOptions {
  bool fromStdin = false;            // --stdin
  bool shell = false;                // --shell: Enter in the first autoboot window
  // --send LINE: each line with the prompt it waits for, the --prompt TEXT given before it.
  std::vector<std::pair<std::string, std::string>> sends;
  std::string prompt = "krvboot> ";
  std::vector<std::string> loads;    // --load ADDR=FILE

  // Takes option `name` (with "--") when it is one of these; `value` fetches its argument.
  // Options are taken in command-line order (a --prompt applies to the --send lines after it).
  template <class Value>
  bool parse(const std::string& name, Value&& value) {
    if (name == "--stdin") fromStdin = true;
    else if (name == "--shell") shell = true;
    else if (name == "--send") sends.emplace_back(prompt, value());
    else if (name == "--prompt") prompt = value();
    else if (name == "--load") loads.push_back(value());
    else return false;
    return true;
  }
  // Whether a person or a script is on the line (the run then has no instruction budget unless
  // one is given).
  bool interactive() const { return fromStdin || shell; }
  // Checks the --load files before the run.
  void check() const;
  // Loads the files and queues the lines (first start only); starts reading stdin and watching
  // for Ctrl-C (at every start: a reset ends the machine's timed events).
  void apply(korvsim::Machine& m, bool first) const;
  // After the run: the --send lines whose prompt never appeared (empty when all were sent).
  std::string unsent(korvsim::Machine& m) const;
  // Whether stdin ended while the program waited for input (the run's end, asked for by the input).
  static bool inputEnded();
  static const char kHelp[];
};

// Ctrl-C (or SIGTERM): the first stops the run at its next millisecond of virtual time (the runner
// then saves what it was asked to save); a second ends the process at once.
void catchInterrupt();
bool interrupted();
// Checks for Ctrl-C every millisecond of virtual time from now to the next reset.
void watchInterrupt(korvsim::Machine& m);

template <class Value>
bool NandOptions::parse(const std::string& a, Value&& value) {
  auto block = [&]() { return static_cast<uint32_t>(parseRunnerNumber(a, value())); };
  if (a == "--nand") image = value();
  else if (a == "--fresh") fresh = true;
  else if (a == "--bad") bad.push_back(block());
  else if (a == "--fail-erase") failErase.push_back(block());
  else if (a == "--fail-program") failProgram.push_back(block());
  else if (a == "--fail-read") failRead.push_back(block());
  else if (a == "--stuck") stuck.push_back(value());
  else if (a == "--flip") flips.push_back(value());
  else if (a == "--power-cut") {
    powerCut = parseRunnerNumber(a, value());
    if (powerCut == 0) throw InputError("--power-cut N: N counts array operations from 1");
  } else return false;
  return true;
}
