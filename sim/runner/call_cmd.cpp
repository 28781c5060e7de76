// korvsim call: calls functions of a firmware ELF by symbol, one after another on one machine,
// and prints what each returned.
//
//   korvsim call ELF 'Function arg...' ['Function arg...' ...] [--peek ADDR:N]... [--poke ADDR=BYTES]...
//                [--el N] [--budget N] [--save] [--nand FILE [--fresh]] [NAND faults] [--set KEY=VALUE]...
//
// An argument is an integer (decimal, 0x hex, negative), @Symbol (its address), "text" (a
// NUL-terminated copy in DRAM), buf:N (N zero bytes in DRAM, shown after the call), hex:BYTES (the
// bytes in DRAM) or words:V,V,... (64-bit words in DRAM, each an integer or @Symbol). ADDR is a
// number or @Symbol with an optional +OFFSET; BYTES are hex digits. Pokes are written before the
// first call, peeks shown after the last. The reserved low-memory window is seen at 0xFF700000 as
// in the programs' memory map. Exit status 0 when every call returned.
#include <korvsim/machine.h>

#include "models/fio.h"
#include "runner_options.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using korvsim::Machine;

// Splits at blanks outside quotes. The quotes stay in the word, so the caller can tell the text
// "12" from the number 12: Print "a b" 3 gives Print, "a b" with its quotes, and 3. There is no
// escape character, so a string cannot contain a quote.
std::vector<std::string> splitCall(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (char ch : text) {
    if (ch == '"') {
      quoted = !quoted;
      cur.push_back(ch);
      any = true;
    } else if (!quoted && (ch == ' ' || ch == '\t')) {
      if (any) words.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur.push_back(ch);
      any = true;
    }
  }
  if (quoted) throw std::runtime_error("unterminated string in '" + text + "'");
  if (any) words.push_back(cur);
  return words;
}

// Turns a number or @Symbol with an optional offset into a 64-bit value. The first plus sign
// separates name and offset, so @Table+0x10 is the address of Table plus 16.
uint64_t parseValue(Machine& m, const std::string& v) {
  if (!v.empty() && v[0] == '@') {
    std::string name = v.substr(1);
    uint64_t off = 0;
    if (auto plus = name.find('+'); plus != std::string::npos) {
      off = parseRunnerNumber(v, name.substr(plus + 1));
      name = name.substr(0, plus);
    }
    return m.symbol(name) + off;
  }
  // Negative numbers are kept in two's complement: -1 becomes 0xFFFFFFFFFFFFFFFF.
  if (!v.empty() && v[0] == '-') return static_cast<uint64_t>(-static_cast<int64_t>(parseRunnerNumber(v, v.substr(1))));
  return parseRunnerNumber(v, v);
}

// Takes two digits per byte in text order, so 0aff gives 0x0a at the lower address and 0xff after
// it. An empty string gives no bytes.
std::vector<uint8_t> parseHex(const std::string& what, const std::string& hex) {
  if (hex.size() % 2) throw std::runtime_error(what + ": odd number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(parseRunnerNumber(what, "0x" + hex.substr(i, 2))));
  return bytes;
}

// Starts a new row every 16 bytes; for zero bytes only the heading line appears.
void dump(const char* label, uint64_t addr, const std::vector<uint8_t>& bytes) {
  std::printf("  %s %zu bytes at 0x%llx:", label, bytes.size(), static_cast<unsigned long long>(addr));
  for (size_t i = 0; i < bytes.size(); i++) std::printf("%s%02x", i % 16 == 0 ? "\n    " : " ", bytes[i]);
  std::printf("\n");
}

// A buf: argument of the current call, remembered so that its contents can be shown afterwards.
// size is the requested length, which may be 0.
struct Buffer {
  uint64_t addr;
  size_t size;
};

// The command line of one `korvsim call`.
struct CallCommand {
  NandOptions nand;
  ConsoleOptions console;
  ConsoleOutput out;
  bool budgetGiven = false;
  std::vector<std::string> positional, peeks, pokes, settings;
  uint64_t budget = korvsim::kDefaultBudget;
  unsigned el = 3;
  bool save = false;
};

CallCommand parseCallCommand(int argc, char** argv) {
  CallCommand cmd;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("option " + a + " needs a value");
      return argv[++i];
    };
    if (cmd.nand.parse(a, value) || cmd.console.parse(a, value) || cmd.out.parse(a, value)) continue;
    if (a == "--peek") cmd.peeks.push_back(value());
    else if (a == "--poke") cmd.pokes.push_back(value());
    else if (a == "--set") cmd.settings.push_back(value());
    else if (a == "--budget") {
      cmd.budget = parseRunnerNumber(a, value());
      cmd.budgetGiven = true;
    }
    else if (a == "--el") cmd.el = static_cast<unsigned>(parseRunnerNumber(a, value()));
    else if (a == "--save") cmd.save = true;
    else if (a.rfind("--", 0) == 0) throw std::runtime_error("unknown option " + a);
    else cmd.positional.push_back(a);
  }
  return cmd;
}

// What the options ask that cannot be: refused before the machine is built.
void checkCallCommand(CallCommand& cmd) {
  if (cmd.positional.size() < 2) throw std::runtime_error("usage: korvsim call ELF 'Function args' ['Function args' ...] [options]");
  if (cmd.el > 3) throw InputError("--el must be 0..3");
  if (cmd.save && cmd.nand.image.empty()) throw InputError("--save needs --nand FILE");
  if (!cmd.nand.image.empty() && !cmd.nand.fresh && !std::filesystem::is_regular_file(cmd.nand.image))
    throw InputError("--nand " + cmd.nand.image + ": no such NAND image (--fresh starts from an erased device)");
  if (cmd.save) checkOutputPath("--nand", cmd.nand.image);
  if (!cmd.out.log.empty()) checkOutputPath("--log", cmd.out.log);
  cmd.console.check();
  if (cmd.console.interactive() && !cmd.budgetGiven) cmd.budget = 0;   // a person types as long as it takes
}

void applyPokes(Machine& m, const std::vector<std::string>& pokes) {
  for (const std::string& p : pokes) {
    auto eq = p.find('=');
    if (eq == std::string::npos) throw std::runtime_error("--poke needs ADDR=BYTES, got " + p);
    std::vector<uint8_t> bytes = parseHex("--poke", p.substr(eq + 1));
    m.writeMem(parseValue(m, p.substr(0, eq)), bytes.data(), bytes.size());
  }
}

// words:V,V,...: 64-bit words in DRAM.
uint64_t placeWords(Machine& m, const std::string& list) {
  std::vector<uint64_t> v;
  for (size_t pos = 0; pos <= list.size();) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    v.push_back(parseValue(m, list.substr(pos, comma - pos)));
    pos = comma + 1;
  }
  return m.placeBytes(v.data(), v.size() * 8);
}

// One argument word of a call: its value, placing strings, buffers and bytes in DRAM.
uint64_t parseArgument(Machine& m, const std::string& a, std::vector<Buffer>& buffers) {
  if (a.size() >= 2 && a.front() == '"' && a.back() == '"') return m.placeString(a.substr(1, a.size() - 2));
  if (a.rfind("buf:", 0) == 0) {
    const size_t n = parseRunnerNumber(a, a.substr(4));
    const uint64_t addr = m.alloc(n ? n : 1);
    buffers.push_back({addr, n});
    return addr;
  }
  if (a.rfind("hex:", 0) == 0) {
    std::vector<uint8_t> bytes = parseHex(a, a.substr(4));
    return m.placeBytes(bytes.data(), bytes.size());
  }
  if (a.rfind("words:", 0) == 0) return placeWords(m, a.substr(6));
  return parseValue(m, a);
}

// One 'Function arg...': the call and its line; the buffers it was given, shown after it.
// 0 when the function returned.
int runCall(Machine& m, const std::string& text, const korvsim::CallOptions& o) {
  std::vector<std::string> words = splitCall(text);
  if (words.empty()) throw std::runtime_error("empty call");
  if (words.size() > 9) throw std::runtime_error(words[0] + ": at most eight arguments");
  std::vector<uint64_t> args;
  std::vector<Buffer> buffers;
  for (size_t w = 1; w < words.size(); w++) args.push_back(parseArgument(m, words[w], buffers));

  const korvsim::CallResult r = m.call(words[0], std::span<const uint64_t>(args), o);
  flushConsole();
  int rc = 0;
  if (r.ok()) {
    std::printf("%s = %lld (0x%llx), %llu instructions\n", text.c_str(),
                static_cast<long long>(static_cast<int32_t>(r.x0)), static_cast<unsigned long long>(r.x0),
                static_cast<unsigned long long>(m.lastRunInstructions()));
  } else {
    std::printf("%s did not return: %s: %s\n", text.c_str(), korvsim::toString(r.stop.reason),
                r.stop.message.c_str());
    rc = 1;
  }
  for (size_t b = 0; b < buffers.size(); b++) {
    const std::string label = "buf#" + std::to_string(b + 1);
    dump(label.c_str(), buffers[b].addr, m.readBytes(buffers[b].addr, buffers[b].size));
  }
  return rc;
}

void showPeeks(Machine& m, const std::vector<std::string>& peeks) {
  for (const std::string& p : peeks) {
    auto colon = p.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--peek needs ADDR:N, got " + p);
    const uint64_t addr = parseValue(m, p.substr(0, colon));
    dump("peek", addr, m.readBytes(addr, parseRunnerNumber("--peek", p.substr(colon + 1))));
  }
}

}  // namespace

int korvsimCallCommand(int argc, char** argv) {
  CallCommand cmd = parseCallCommand(argc, argv);
  if (wantsSettingsHelp(cmd.settings)) {
    std::printf("%s", settingsHelp().c_str());
    return kExitOk;
  }
  checkCallCommand(cmd);

  Machine m;
  applyRunnerSettings(m, cmd.settings);
  korvsim::NandChip& chip = m.requireModel<korvsim::models::Fio>("fio").chip();
  cmd.nand.apply(chip);
  m.load(cmd.positional[0]);
  m.mapAlias(0xFF700000, 0, 0x4000);
  showUart0(m, cmd.out);
  catchInterrupt();
  cmd.console.apply(m, true);
  applyPokes(m, cmd.pokes);

  korvsim::CallOptions o;
  o.el = cmd.el;
  o.budget = cmd.budget;
  int rc = 0;
  for (size_t c = 1; c < cmd.positional.size() && rc == 0 && !interrupted(); c++) rc = runCall(m, cmd.positional[c], o);

  showPeeks(m, cmd.peeks);
  if (cmd.save) {
    chip.restorePower();
    chip.save(cmd.nand.image);
    std::printf("NAND image saved to %s\n", cmd.nand.image.c_str());
  }
  if (std::string why = cmd.console.unsent(m); !why.empty()) {
    std::fprintf(stderr, "korvsim: %s\n", why.c_str());
    if (rc == 0) rc = kExitRunFailed;
  }
  if (interrupted()) return kExitInterrupted;
  if (ConsoleOptions::inputEnded() && rc == kExitRunFailed) return kExitOk;   // the end the input asked for
  return rc;
}
