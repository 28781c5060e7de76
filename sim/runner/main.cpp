// korvsim: command-line runner of the emulated SoC.
//
//   korvsim run ELF [--el N] [--budget N] [--set KEY=VALUE]...
//       Loads ELF, runs it from its entry at exception level N (default 3) until a stop event,
//       shows UART 0 live on stdout and prints the stop reason at the end.
//
//   korvsim boot NAND_IMAGE [--soft-reset [--scratch V]] [--resets N] [--budget N] [--save FILE]
//       Boots the device from a NAND image file: power on (or, with --soft-reset, a chip soft
//       reset that kept the DDR scratch register value V), the boot ROM starts the bootstrap, which
//       loads the BOOTLOADER partition; shows where it jumped and what it read, then runs the
//       loaded program. A chip soft reset re-enters the boot ROM, up to N times (default 4).
//       --budget N limits each run to N instructions (running out is then a normal end);
//       --save writes the NAND array back to FILE at the end. --cores N (1..4, default 4): the
//       SoC's cores; cores 1-3 start when the bootloader does (see bootrom/nand_boot.h).
//       --stdin feeds UART 0 from stdin (a person types at the bootloader's shell), --shell opens
//       the shell at the first autoboot window, --send LINE types a line once the prompt appears
//       (--prompt TEXT before it: the text it waits for), --load ADDR=FILE puts a file into RAM
//       first. The NAND fault options of program and call apply (runner_options.h).
//
// Every sub-command: --set KEY=VALUE (checked; --set help lists the keys), --plain / --log FILE
// (the console rendered as a terminal shows it), --help. Exit statuses: runner_options.h.
//
// Sub-commands are entries of the table in main(); each parses its own options with Options.
#include <korvsim/machine.h>

#include <bootrom/nand_boot.h>

#include "models/fio.h"

#include "runner_options.h"
#include "training_view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kDdrScratch = 0xDFFE08B8;   // DDR controller scratch register

// Minimal option parser: positional arguments and --name VALUE / --name=VALUE / --flag.
class Options {
public:
  Options(int argc, char** argv, std::vector<std::string> valueOptions, std::vector<std::string> flags)
      : valueOptions_(std::move(valueOptions)), flags_(std::move(flags)) {
    for (int i = 0; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--", 0) != 0) {
        positional_.push_back(a);
        continue;
      }
      std::string name = a.substr(2), value;
      bool hasValue = false;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
      if (isFlag(name)) {
        values_.emplace_back(name, "1");
      } else if (isValue(name)) {
        if (!hasValue) {
          if (i + 1 >= argc) throw std::runtime_error("option --" + name + " needs a value");
          value = argv[++i];
        }
        values_.emplace_back(name, value);
      } else {
        throw std::runtime_error("unknown option --" + name);
      }
    }
  }
  const std::vector<std::string>& positional() const { return positional_; }
  // Every option with its value, in command-line order.
  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }
  bool has(const std::string& n) const {
    for (auto& [k, v] : values_)
      if (k == n) return true;
    return false;
  }
  std::string get(const std::string& n, const std::string& fallback = "") const {
    std::string r = fallback;
    for (auto& [k, v] : values_)
      if (k == n) r = v;
    return r;
  }
  std::vector<std::string> all(const std::string& n) const {
    std::vector<std::string> r;
    for (auto& [k, v] : values_)
      if (k == n) r.push_back(v);
    return r;
  }
  uint64_t number(const std::string& n, uint64_t fallback) const {
    if (!has(n)) return fallback;
    return parseRunnerNumber("--" + n, get(n));
  }

private:
  bool isFlag(const std::string& n) const { return std::find(flags_.begin(), flags_.end(), n) != flags_.end(); }
  bool isValue(const std::string& n) const {
    return std::find(valueOptions_.begin(), valueOptions_.end(), n) != valueOptions_.end();
  }
  std::vector<std::string> valueOptions_, flags_, positional_;
  std::vector<std::pair<std::string, std::string>> values_;
};

// Common machine set-up from the options every running sub-command takes.
void applySettings(korvsim::Machine& m, const Options& o) { applyRunnerSettings(m, o.all("set")); }

// Exit status of a finished run: 0 when the program ended the way programs end (waiting for an
// interrupt, power off, soft reset, stop address), 130 after Ctrl-C, 1 otherwise.
int report(const korvsim::StopEvent& ev, uint64_t instructions) {
  flushConsole();
  std::fprintf(stderr, "\nkorvsim: %s after %llu instructions: %s\n", korvsim::toString(ev.reason),
               static_cast<unsigned long long>(instructions), ev.message.c_str());
  if (interrupted()) return kExitInterrupted;
  if (ConsoleOptions::inputEnded()) return kExitOk;   // the end the input asked for
  switch (ev.reason) {
    case korvsim::StopReason::WaitForInterrupt:
    case korvsim::StopReason::PowerOff:
    case korvsim::StopReason::SoftReset:
    case korvsim::StopReason::StopAddress:
      return kExitOk;
    default:
      return kExitRunFailed;
  }
}

// What every sub-command does first: --set help lists the settings instead of running.
bool settingsHelpAsked(const Options& o) {
  if (!wantsSettingsHelp(o.all("set"))) return false;
  std::printf("%s", settingsHelp().c_str());
  return true;
}

ConsoleOutput consoleOutput(const Options& o) {
  ConsoleOutput out;
  for (const auto& [name, value] : o.values()) out.parse("--" + name, [&value] { return value; });
  if (!out.log.empty()) checkOutputPath("--log", out.log);
  return out;
}

int cmdRun(int argc, char** argv) {
  Options o(argc, argv, {"el", "budget", "set", "log"}, {"plain"});
  if (settingsHelpAsked(o)) return kExitOk;
  if (o.positional().size() != 1) throw std::runtime_error("usage: korvsim run ELF [--el N] [--budget N]");
  unsigned el = static_cast<unsigned>(o.number("el", 3));
  if (el > 3) throw InputError("--el must be 0..3");
  ConsoleOutput out = consoleOutput(o);
  korvsim::Machine m;
  applySettings(m, o);
  showUart0(m, out);
  m.load(o.positional()[0]);
  catchInterrupt();
  watchInterrupt(m);
  korvsim::StopEvent ev = m.runProgram(el, o.number("budget", korvsim::kDefaultBudget));
  return report(ev, m.lastRunInstructions());
}

int cmdBoot(int argc, char** argv) {
  Options o(argc, argv,
            {"budget", "set", "scratch", "resets", "save", "send", "prompt", "load", "cores", "log", "bad",
             "fail-erase", "fail-program", "fail-read", "stuck", "flip", "power-cut"},
            {"soft-reset", "stdin", "shell", "plain"});
  if (settingsHelpAsked(o)) return kExitOk;
  if (o.positional().size() != 1)
    throw std::runtime_error("usage: korvsim boot NAND_IMAGE [--soft-reset [--scratch V]] [--resets N] [--budget N] [--save FILE]");
  ConsoleOptions console;
  NandOptions nand;
  for (const auto& [name, value] : o.values()) {
    auto v = [&value] { return value; };
    if (!console.parse("--" + name, v)) nand.parse("--" + name, v);
  }
  const std::string image = o.positional()[0];
  std::error_code ec;
  if (!std::filesystem::is_regular_file(image, ec))
    throw InputError(image + ": no such NAND image (korvsim program writes one)");
  nand.image = image;
  console.check();
  if (o.has("save")) checkOutputPath("--save", o.get("save"));
  ConsoleOutput out = consoleOutput(o);
  korvsim::MachineConfig config;
  config.cores = static_cast<unsigned>(o.number("cores", 4));
  if (config.cores < 1 || config.cores > 4) throw InputError("--cores must be 1..4");
  bool soft = o.has("soft-reset");
  if (o.has("scratch") && !soft) throw InputError("--scratch is the value a soft reset kept: it needs --soft-reset");
  const uint64_t resets = o.number("resets", 4);
  // A person or a script on the line takes the time it takes: no budget unless one is given.
  const uint64_t budget = o.number("budget", console.interactive() ? 0 : korvsim::kDefaultBudget);

  korvsim::Machine m(config);
  applySettings(m, o);
  korvsim::NandChip& chip = m.requireModel<korvsim::models::Fio>("fio").chip();
  nand.apply(chip);
  if (chip.blockBlank(0))
    throw InputError(image + ": block 0 is erased (no bootstrap): program the device first (korvsim program PROGRAMMER --nand " + image + ")");
  showUart0(m, out);
  if (o.has("scratch")) m.busWrite(kDdrScratch, 4, o.number("scratch", 0));
  catchInterrupt();
  korvsim::StopEvent ev;
  uint64_t instructions = 0;
  for (uint64_t n = 0;; n++) {
    flushConsole();
    std::fprintf(stderr, "\nkorvsim: %s: the boot ROM starts the bootstrap from NAND\n", soft ? "chip soft reset" : "power on");
    korvsim::NandBoot boot(m);
    ev = boot.runToBootloader(soft, budget);
    instructions = m.lastRunInstructions();
    std::fprintf(stderr, "korvsim: %s", boot.describe().c_str());
    if (!boot.reachedBootloader()) break;
    console.apply(m, n == 0);
    ev = boot.resume(budget);
    instructions = m.lastRunInstructions();
    if (ev.reason != korvsim::StopReason::SoftReset || n >= resets || interrupted()) break;
    // What a chip soft reset keeps: the DDR controller's scratch register (the DRAM-training
    // state), DRAM and the NAND array; every other register goes back to its reset value.
    flushConsole();
    std::fprintf(stderr, "\nkorvsim: chip soft reset after %llu instructions, %.2f ms from power on; kept: DDR scratch "
                 "register 0x%08llX, DRAM, NAND array\n",
                 static_cast<unsigned long long>(instructions), double(m.ticks()) / 24000.0,
                 static_cast<unsigned long long>(m.busRead(kDdrScratch, 4).value_or(0)));
    std::fputs(describeTraining(m).c_str(), stderr);
    soft = true;
  }
  int rc = report(ev, instructions);
  std::fputs(describeTraining(m).c_str(), stderr);
  if (ev.reason == korvsim::StopReason::BudgetExceeded && o.has("budget")) rc = kExitOk;  // the end asked for
  if (o.has("save")) {
    chip.save(o.get("save"));
    std::fprintf(stderr, "korvsim: NAND image saved to %s\n", o.get("save").c_str());
  }
  if (std::string why = console.unsent(m); !why.empty()) {
    std::fprintf(stderr, "korvsim: %s\n", why.c_str());
    if (rc == kExitOk) rc = kExitRunFailed;
  }
  return rc;
}

struct Command {
  const char* name;
  const char* help;
  const char* options;   // one option a line, shown on --help and after a usage error
  std::function<int(int, char**)> fn;
};

const char kVersion[] = "korvsim 1.1 (emulated Korvantis camera SoC: four Cortex-A53 cores on Unicorn)\n";

const char kCommonOptions[] =
    "  --set KEY=VALUE          machine setting, checked against its type (--set help lists the keys)\n";
const char kRunOptions[] =
    "  --el N                   exception level to start at (0..3, default 3)\n"
    "  --budget N               stop after N instructions (default 2000000000)\n";
const char kBootOptions[] =
    "  --soft-reset             start as after a chip soft reset (the models keep what survives)\n"
    "  --scratch V              DDR scratch register value the soft reset kept (needs --soft-reset)\n"
    "  --resets N               follow up to N chip soft resets (default 4)\n"
    "  --budget N               limit each run to N instructions (all cores together; default\n"
    "                           2000000000, none with --stdin or --shell)\n"
    "  --cores N                cores of the SoC (1..4, default 4; cores 1-3 start with the bootloader)\n"
    "  --save FILE              write the NAND array to FILE at the end (also after a failed run\n"
    "                           and after Ctrl-C)\n";
const char kCallOptions[] =
    "  arguments: integers, @Symbol[+OFF], \"text\", buf:N (shown after the call), hex:BYTES,\n"
    "             words:V,V,... (64-bit words)\n"
    "  --peek ADDR:N            show N bytes at physical ADDR (a number or @Symbol[+OFF]) at the end\n"
    "  --poke ADDR=BYTES        write hex BYTES at ADDR before the first call (repeatable)\n"
    "  --el N                   exception level of the calls (0..3, default 3)\n"
    "  --budget N               stop a call after N instructions\n"
    "  --save                   write the NAND array back to the --nand FILE at the end (also after\n"
    "                           a failed call and after Ctrl-C); without --fresh FILE must exist\n";
const char kProgramOptions[] =
    "  PACKAGE                  the programmer (ELF or raw binary), or a folder made by korv_mkpkg\n"
    "  --programmer ELF         the programmer a package folder goes into (default: this build's)\n"
    "  --straps W               boot-strap word\n"
    "  --command W              command word the host leaves for the programmer\n"
    "  --el N                   exception level the boot ROM starts it at (1..3)\n"
    "  --usb-loop signature|hint|none  how the boot ROM's USB loop is found\n"
    "  --budget N               stop after N instructions\n"
    "  --nand-stats             NAND operation counts at the end\n";

}  // namespace

int korvsimProgramCommand(int argc, char** argv);  // runner/program_cmd.cpp
int korvsimCallCommand(int argc, char** argv);     // runner/call_cmd.cpp
int korvsimNandCommand(int argc, char** argv);     // runner/nand_cmd.cpp
extern const char kNandCommandOptions[];

int main(int argc, char** argv) {
  static const std::string callOptions = std::string(kCallOptions) + NandOptions::kHelp + NandOptions::kFaultHelp +
                                         ConsoleOptions::kHelp + ConsoleOutput::kHelp + kCommonOptions;
  static const std::string programOptions = std::string(kProgramOptions) + NandOptions::kHelp +
                                            NandOptions::kFaultHelp + ConsoleOutput::kHelp + kCommonOptions;
  static const std::string bootOptions = std::string(kBootOptions) + NandOptions::kFaultHelp + ConsoleOptions::kHelp +
                                         ConsoleOutput::kHelp + kCommonOptions;
  static const std::string runOptions = std::string(kRunOptions) + ConsoleOutput::kHelp + kCommonOptions;
  const std::vector<Command> commands = {
      {"run", "run ELF [options]  run a program from its entry", runOptions.c_str(), cmdRun},
      {"boot", "boot NAND_IMAGE [options]  boot from NAND", bootOptions.c_str(), cmdBoot},
      {"program", "program PACKAGE --nand FILE [options]  program a NAND image over emulated USB boot",
       programOptions.c_str(), korvsimProgramCommand},
      {"call", "call ELF 'Function args' ['Function args' ...] [options]  call library functions by symbol",
       callOptions.c_str(), korvsimCallCommand},
      {"nand", "nand IMAGE info|bad|parts|dump PAGE|erase BLOCK|export FILE  look inside a NAND image", kNandCommandOptions, korvsimNandCommand},
  };
  auto usage = [&](std::FILE* f) {
    std::fprintf(f, "usage: korvsim COMMAND ...   (korvsim COMMAND --help: its options)\n");
    for (const auto& c : commands) std::fprintf(f, "  korvsim %s\n", c.help);
    std::fprintf(f, "  korvsim --version\n");
  };
  if (argc < 2) {
    usage(stderr);
    return kExitInput;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    usage(stdout);
    for (const auto& c : commands) std::printf("\nkorvsim %s\n%s", c.help, c.options);
    std::printf("\n%s", kExitHelp);
    return kExitOk;
  }
  if (first == "--version" || first == "-V") {
    std::printf("%s", kVersion);
    return kExitOk;
  }
  for (const auto& c : commands) {
    if (first == c.name) {
      for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
          std::printf("usage: korvsim %s\noptions:\n%s%s", c.help, c.options, kExitHelp);
          return kExitOk;
        }
      }
      try {
        return c.fn(argc - 2, argv + 2);
      } catch (const std::exception& e) {
        flushConsole();
        const std::string what = e.what();
        if (what.rfind("usage:", 0) == 0 || what.rfind("unknown option", 0) == 0 ||
            what.find("needs a value") != std::string::npos)
          std::fprintf(stderr, "korvsim %s: %s\nusage: korvsim %s\noptions:\n%s", c.name, what.c_str(), c.help, c.options);
        else
          std::fprintf(stderr, "korvsim %s: %s\n", c.name, what.c_str());
        return kExitInput;
      }
    }
  }
  std::fprintf(stderr, "korvsim: unknown command %s\n", argv[1]);
  usage(stderr);
  return kExitInput;
}
