/*
 * Turns the text of runner options into settings, NAND faults and a console sink on the machine.
 * Plain numbers go through parseRunnerNumber, which NandOptions::parse in the header also uses, so
 * a bad number fails while the command line is read. The --stuck and --flip texts are only stored
 * at that point and are checked in apply. Errors are thrown as std::runtime_error, which main
 * turns into a usage message and exit status 2.
 */
#include "runner_options.h"

#include <korvsim/machine.h>

#include "models/nand_chip.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// Base 0 lets the prefix choose the base: 0x10 is 16, 010 is 8 and 10 is ten.
uint64_t parseRunnerNumber(const std::string& opt, const std::string& v) {
  char* end = nullptr;
  uint64_t x = std::strtoull(v.c_str(), &end, 0);
  // Empty text needs its own test: strtoull leaves end at the terminator, so *end alone would
  // accept it as 0.
  if (v.empty() || *end) throw std::runtime_error("option " + opt + ": not a number: " + v);
  return x;
}

const char NandOptions::kHelp[] =
    "  --nand FILE              NAND image, loaded when it exists (and saved at the end by program)\n"
    "  --fresh                  start from an erased device even when FILE exists\n"
    "  --bad BLK                factory-bad block (repeatable)\n"
    "  --fail-erase BLK         erases of the block fail (repeatable)\n"
    "  --fail-program BLK       programs of the block fail (repeatable)\n"
    "  --fail-read BLK          reads of the block's programmed pages are uncorrectable (repeatable)\n"
    "  --stuck PAGE:BYTE:MASK   bits of raw byte BYTE (spare bytes follow the main bytes) stuck at 0\n"
    "  --flip PAGE:SECTOR:BITS  bit flips in one sector of a page until its block is erased\n"
    "  --power-cut N            power cut after the N-th NAND operation\n";

void NandOptions::apply(korvsim::NandChip& chip) const {
  if (!image.empty() && !fresh && std::filesystem::exists(image)) chip.load(image);
  for (uint32_t b : bad) chip.markFactoryBad(b);
  for (uint32_t b : failErase) chip.failErase(b);
  for (uint32_t b : failProgram) chip.failProgram(b);
  for (uint32_t b : failRead) chip.failRead(b);
  for (const std::string& f : stuck) {
    unsigned page = 0, offset = 0, mask = 0;
    // PAGE and BYTE are decimal, while %i also takes a hex MASK: 3:2048:0x80 gives page 3, byte
    // 2048, mask 0x80. The mask covers one byte, hence the limit of 0xFF before the cast.
    if (std::sscanf(f.c_str(), "%u:%u:%i", &page, &offset, &mask) != 3 || mask > 0xFF)
      throw std::runtime_error("--stuck needs PAGE:BYTE:MASK, got " + f);
    chip.stickBits(page, offset, static_cast<uint8_t>(mask));
  }
  for (const std::string& f : flips) {
    unsigned page = 0, sector = 0, bits = 0;
    if (std::sscanf(f.c_str(), "%u:%u:%u", &page, &sector, &bits) != 3)
      throw std::runtime_error("--flip needs PAGE:SECTOR:BITS, got " + f);
    chip.injectFlips(page, sector, bits);
  }
  // Zero means that no power cut was asked for.
  if (powerCut) chip.powerCutAfter(powerCut);
  // Comes last so that the log starts empty for the run, whatever the steps above left in it.
  chip.clearLog();
}

void applyRunnerSettings(korvsim::Machine& m, const std::vector<std::string>& settings) {
  for (const std::string& kv : settings) {
    auto eq = kv.find('=');
    // The split is at the first '=', so the value may itself contain one.
    if (eq == std::string::npos) throw std::runtime_error("--set needs KEY=VALUE, got " + kv);
    m.setSetting(kv.substr(0, eq), kv.substr(eq + 1));
  }
}

void showUart0(korvsim::Machine& m) {
  m.setConsoleSink([](unsigned channel, uint8_t byte) {
    if (channel != 0) return;
    std::fputc(byte, stdout);
    // Flushed for each byte because a prompt has no newline and would otherwise stay in the
    // buffer.
    std::fflush(stdout);
  });
}
