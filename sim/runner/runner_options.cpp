/*
 * Turns the runner's option text into checked values and puts them into the simulated machine.
 * Refused input is reported by throwing InputError, with the option's name in the message. In the
 * program command the order is: settings go into the machine, then NandOptions::apply loads the
 * chip and adds its faults, then the programmer is loaded and run. One table of settings feeds
 * both the check of --set and its help text.
 */
#include "runner_options.h"

#include <korvsim/machine.h>

#include "models/nand_chip.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cerrno>
#include <stdexcept>

const char kExitHelp[] =
    "exit status: 0 the run ended the way the program ends (for program: every image written),\n"
    "  1 it ended otherwise (an exception, a model stop, a power cut, the budget, a failed image,\n"
    "  --send lines never sent), 2 the command line or an input file was refused (nothing ran),\n"
    "  130 stopped by Ctrl-C (what --save or --nand asks for is still written)\n";

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal and
// gives 8.
uint64_t parseRunnerNumber(const std::string& opt, const std::string& v) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  uint64_t x = std::strtoull(v.c_str(), &end, 0);
  // strtoull accepts "-1" and returns 2^64-1, hence the separate test for the minus. *end catches
  // trailing text such as "12k".
  if (v.empty() || *end || v[0] == '-' || errno == ERANGE) throw InputError("option " + opt + ": not a number: " + v);
  return x;
}

const char NandOptions::kHelp[] =
    "  --nand FILE              NAND image, loaded when it exists (and saved at the end by program)\n"
    "  --fresh                  start from an erased device even when FILE exists\n";
const char NandOptions::kFaultHelp[] =
    "  --bad BLK                factory-bad block (repeatable)\n"
    "  --fail-erase BLK         erases of the block fail (repeatable)\n"
    "  --fail-program BLK       programs of the block fail (repeatable)\n"
    "  --fail-read BLK          reads of the block's programmed pages are uncorrectable (repeatable)\n"
    "  --stuck PAGE:BYTE:MASK   bits of raw byte BYTE (spare bytes follow the main bytes) stuck at 0\n"
    "  --flip PAGE:SECTOR:BITS  bit flips in one sector of a page until its block is erased\n"
    "  --power-cut N            power cut after the N-th NAND array operation of the run (read,\n"
    "                           program or erase, the boot ROM's reads included); the run ends there\n";

void NandOptions::apply(korvsim::NandChip& chip) const {
  // The stored content goes in first and the faults are added on top of it. Without a file, or
  // with --fresh, the chip stays as the machine made it.
  if (!image.empty() && !fresh && std::filesystem::exists(image)) chip.load(image);
  const korvsim::NandGeometry& g = chip.geometry();
  // Hands the block number back so the check can sit inside each call. With 1024 blocks, 1023
  // passes and 1024 is refused before the chip sees it.
  auto blockOf = [&](const char* opt, uint32_t b) {
    if (b >= g.blocks) throw InputError(std::string(opt) + " " + std::to_string(b) + ": the device has blocks 0.." + std::to_string(g.blocks - 1));
    return b;
  };
  for (uint32_t b : bad) chip.markFactoryBad(blockOf("--bad", b));
  for (uint32_t b : failErase) chip.failErase(blockOf("--fail-erase", b));
  for (uint32_t b : failProgram) chip.failProgram(blockOf("--fail-program", b));
  for (uint32_t b : failRead) chip.failRead(blockOf("--fail-read", b));
  // Splits "5:100:0x0F" into 5, 100 and 15. The third field takes the whole rest, so a fourth one
  // ("1:2:3:4") leaves "3:4", which parseRunnerNumber refuses, as it does an empty field.
  auto fields = [](const std::string& opt, const std::string& f, const char* form) {
    std::vector<uint64_t> v;
    size_t pos = 0;
    for (int i = 0; i < 3; i++) {
      size_t colon = i < 2 ? f.find(':', pos) : f.size();
      if (colon == std::string::npos) throw InputError(opt + " needs " + form + ", got " + f);
      v.push_back(parseRunnerNumber(opt, f.substr(pos, colon - pos)));
      pos = colon + 1;
    }
    return v;
  };
  for (const std::string& f : stuck) {
    auto v = fields("--stuck", f, "PAGE:BYTE:MASK");
    // Compared as 64-bit values, before the casts below narrow them: page 0x100000000 would
    // otherwise become page 0, and mask 0x100 would become 0.
    if (v[0] >= g.totalPages() || v[1] >= g.rawPageSize() || v[2] == 0 || v[2] > 0xFF)
      throw InputError("--stuck " + f + ": PAGE below " + std::to_string(g.totalPages()) + ", BYTE below " +
                       std::to_string(g.rawPageSize()) + ", MASK 1..0xFF");
    chip.stickBits(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint8_t>(v[2]));
  }
  for (const std::string& f : flips) {
    auto v = fields("--flip", f, "PAGE:SECTOR:BITS");
    if (v[0] >= g.totalPages() || v[1] >= g.sectors() || v[2] == 0 || v[2] > 4096)
      throw InputError("--flip " + f + ": PAGE below " + std::to_string(g.totalPages()) + ", SECTOR below " +
                       std::to_string(g.sectors()) + ", BITS 1..4096");
    chip.injectFlips(static_cast<uint32_t>(v[0]), static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]));
  }
  // The counts and the cut start with this run: the cut falls after its N-th array operation.
  chip.clearLog();
  // 0 means no cut is armed.
  if (powerCut) chip.powerCutAfter(powerCut);
}

// Called before the machine is built, so a bad path is refused up front and not after a whole run.
// It only looks: no file is created or opened.
void checkOutputPath(const std::string& option, const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) throw InputError(option + ": empty file name");
  // With an error_code these queries return false on failure and do not throw, so a folder that
  // cannot be examined ends in the "no folder" message.
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw InputError(option + " " + path + ": is a folder, not a file");
  fs::path dir = fs::path(path).parent_path();
  // A bare name such as "nand.img" has no parent part; it belongs to the current folder.
  if (dir.empty()) dir = ".";
  if (!fs::is_directory(dir, ec)) throw InputError(option + " " + path + ": no folder " + dir.string());
  // An existing file must itself be writable; a new one needs write permission on its folder.
  if (fs::exists(path, ec) ? access(path.c_str(), W_OK) != 0 : access(dir.c_str(), W_OK) != 0)
    throw InputError(option + " " + path + ": not writable");
}

// ---- Machine settings ----

namespace {

// checkSetting and settingsHelp both choose their wording by this type, with Range as the last
// alternative, so a new type has to be added in both.
enum class SettingType { Number, Flag, Range };

struct SettingKey {
  const char* key;       // N: a DDR lane 0..3
  SettingType type;
  // Only printed by the help. A key that is not given is never set, so editing this text changes
  // no behaviour.
  const char* fallback;  // the default
  const char* meaning;
};

// A key has to be listed here to get past checkSetting and reach the machine. The help prints the
// entries in this order.
const SettingKey kSettings[] = {
    {"straps", SettingType::Number, "0x10 (boot: 0x8010, program: 0x8410)",
     "boot-strap word the clock/reset controller reads (bit 10 USB boot, bit 15 128-byte spare, bits 5:4 boot device)"},
    {"ring_osc_obsv", SettingType::Number, "0x4800", "ring-oscillator count the clock/reset controller reads (bits 15:8 against the fast-silicon mark 0x4C)"},
    {"wdt_reset_status", SettingType::Flag, "0", "1: the watchdog-reset status bit reads set after power-on"},
    {"ddr.dll_lock", SettingType::Number, "16", "DLL lock value every DDR lane reports (0..31)"},
    {"ddr.dll_lock.N", SettingType::Number, "ddr.dll_lock", "DLL lock value of lane N"},
    {"ddr.eye.N.read_delay", SettingType::Range, "3+N:9+N", "read delays at which lane N passes (lo:hi, or none)"},
    {"ddr.eye.N.dll", SettingType::Range, "26+N:38+N", "DLL codes at which lane N passes"},
    {"ddr.eye.N.read_vref", SettingType::Range, "8+N:36+N", "read reference voltages at which lane N passes"},
    {"ddr.eye.N.write_delay", SettingType::Range, "24+2N:40+2N", "write delays at which lane N passes"},
    {"ddr.eye.N.write_vref", SettingType::Range, "14+N:42+N", "write reference voltage levels (MR14) at which lane N passes"},
    {"ddr.eye.N.taper", SettingType::Number, "1", "codes the voltage range narrows by at each end of the delay range"},
    {"ddr.eye.N.rotation", SettingType::Number, "N", "words the lane's read-back comes back rotated by"},
    {"uart.tx_fifo_depth", SettingType::Number, "16", "UART FIFO depth in bytes (1..4096)"},
    {"uart.tx_ticks_per_byte", SettingType::Number, "16", "24 MHz ticks a byte takes on the line"},
    {"uart.clock_hz", SettingType::Number, "24000000", "the UART clock its divider divides"},
    {"uart.console_baud", SettingType::Number, "115200", "the baud rate the console on the line expects"},
    {"nand.clock_hz", SettingType::Number, "216000000", "the flash controller's clock (timing registers count it)"},
    {"nand.read_us", SettingType::Number, "25", "page read time tR in microseconds"},
    {"nand.program_us", SettingType::Number, "200", "page program time tPROG in microseconds"},
    {"nand.erase_us", SettingType::Number, "2000", "block erase time tBERS in microseconds"},
    {"nand.reset_us", SettingType::Number, "5", "reset time tRST in microseconds"},
    {"cache.coherent", SettingType::Flag, "0", "1: the data cache and DMA see one memory (no clean or invalidate needed)"},
};

// The key as the table writes it: a lane digit 0..3 where the table has N.
const SettingKey* findSetting(const std::string& key) {
  for (const SettingKey& k : kSettings) {
    std::string pattern = k.key;
    // N stands for exactly one digit, so a match has equal length; this also keeps the index into
    // pattern in range.
    if (pattern.size() != key.size()) continue;
    bool match = true;
    for (size_t i = 0; i < key.size() && match; i++) {
      // "ddr.eye.2.dll" matches "ddr.eye.N.dll"; lane 4 does not, nor does a literal N.
      if (pattern[i] == 'N' && i > 0 && pattern[i - 1] == '.') match = key[i] >= '0' && key[i] <= '3';
      else match = pattern[i] == key[i];
    }
    if (match) return &k;
  }
  return nullptr;
}

// Judges the form only and drops the value, since the machine is given the text itself.
bool numberOk(const std::string& v, bool allowNegative) {
  if (v.empty()) return false;
  const char* s = v.c_str();
  if (*s == '-') {
    if (!allowNegative) return false;
    s++;
  }
  char* end = nullptr;
  errno = 0;
  std::strtoll(s, &end, 0);
  // *s refuses a lone "-": nothing is left after the sign, so *end alone would let it pass.
  return *s && !*end && errno != ERANGE;
}

void checkSetting(const std::string& key, const std::string& value) {
  const SettingKey* k = findSetting(key);
  if (!k) throw InputError("--set " + key + ": no such setting (--set help lists them)");
  bool ok = false;
  switch (k->type) {
    case SettingType::Number: ok = numberOk(value, false); break;
    case SettingType::Flag: ok = value == "0" || value == "1"; break;
    case SettingType::Range: {
      const size_t colon = value.find(':');
      // Splits at the first colon: "-2:5" passes as -2 and 5, while "1:2:3" fails because "2:3" is
      // not a number.
      ok = value == "none" || (colon != std::string::npos && numberOk(value.substr(0, colon), true) &&
                               numberOk(value.substr(colon + 1), true));
      break;
    }
  }
  if (!ok) {
    const char* want = k->type == SettingType::Number ? "a number (decimal or 0x hex)"
                       : k->type == SettingType::Flag ? "0 or 1"
                                                      : "a range LO:HI or none";
    throw InputError("--set " + key + "=" + value + ": the value must be " + want);
  }
}

}  // namespace

// "help" anywhere in the list counts. The caller has to ask before applyRunnerSettings, which
// refuses an entry without "=".
bool wantsSettingsHelp(const std::vector<std::string>& settings) {
  for (const std::string& s : settings)
    if (s == "help") return true;
  return false;
}

std::string settingsHelp() {
  std::string s = "machine settings (--set KEY=VALUE; N is a DDR lane 0..3):\n";
  char line[320];
  for (const SettingKey& k : kSettings) {
    const char* type = k.type == SettingType::Number ? "number" : k.type == SettingType::Flag ? "0|1" : "LO:HI|none";
    // snprintf cuts an entry at 319 characters, which would also lose its final newline; enlarge
    // the buffer for longer texts.
    std::snprintf(line, sizeof line, "  %-22s %-10s default %s\n      %s\n", k.key, type, k.fallback, k.meaning);
    s += line;
  }
  return s;
}

void applyRunnerSettings(korvsim::Machine& m, const std::vector<std::string>& settings) {
  // The first pass checks every entry before the second sets any, so one bad entry leaves the
  // machine unchanged.
  for (const std::string& kv : settings) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) throw InputError("--set needs KEY=VALUE, got " + kv + " (--set help lists the keys)");
    checkSetting(kv.substr(0, eq), kv.substr(eq + 1));
  }
  for (const std::string& kv : settings) {
    // No npos test is needed here, as the first pass has refused entries without "=". A repeated
    // key is set again in the order given.
    auto eq = kv.find('=');
    m.setSetting(kv.substr(0, eq), kv.substr(eq + 1));
  }
}
