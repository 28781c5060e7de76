// What the runner's sub-commands share: the NAND image and the faults to inject, machine settings,
// the UART 0 console on stdout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvsim {
class Machine;
class NandChip;
}

// --set KEY=VALUE options, applied to the machine.
void applyRunnerSettings(korvsim::Machine& m, const std::vector<std::string>& settings);
// UART 0 shown live on stdout.
void showUart0(korvsim::Machine& m);

struct NandOptions {
  std::string image;   // --nand FILE
  bool fresh = false;  // --fresh
  std::vector<uint32_t> bad, failErase, failProgram, failRead;
  std::vector<std::string> stuck, flips;
  uint64_t powerCut = 0;

  // Takes option `name` (with "--") when it is one of these; `value` fetches its argument.
  template <class Value>
  bool parse(const std::string& name, Value&& value);
  // Loads the image (unless fresh or missing) and arms the faults.
  void apply(korvsim::NandChip& chip) const;
  static const char kHelp[];
};

uint64_t parseRunnerNumber(const std::string& opt, const std::string& v);

// UART 0 input and RAM contents given before a start (runner/console_input.cpp).
struct ConsoleOptions {
  bool fromStdin = false;            // --stdin
  // --send LINE: each line with the prompt it waits for, the --prompt TEXT given before it.
  std::vector<std::pair<std::string, std::string>> sends;
  std::string prompt = "krvboot> ";
  std::vector<std::string> loads;    // --load ADDR=FILE

  // Takes option `name` (with "--") when it is one of these; `value` fetches its argument.
  // Options are taken in command-line order (a --prompt applies to the --send lines after it).
  template <class Value>
  bool parse(const std::string& name, Value&& value) {
    if (name == "--stdin") fromStdin = true;
    else if (name == "--send") sends.emplace_back(prompt, value());
    else if (name == "--prompt") prompt = value();
    else if (name == "--load") loads.push_back(value());
    else return false;
    return true;
  }
  // Loads the files and queues the lines (first start only); starts reading stdin.
  void apply(korvsim::Machine& m, bool first) const;
  static const char kHelp[];
};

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
  else if (a == "--power-cut") powerCut = parseRunnerNumber(a, value());
  else return false;
  return true;
}
