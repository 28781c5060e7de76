// The boot ROM's NAND boot: see nand_boot.h.
#include "nand_boot.h"

#include <korvsim/format.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace korvsim {

namespace {
constexpr uint32_t kReadCmdStandard = 0x00000030;   // first byte 0x00, confirm 0x30
constexpr uint32_t kSysPtbPage = 2;                 // block 0, after the two bootstrap pages
// The table keeps 0x10 bytes ahead of its 64-byte entries, so entry 1 starts at 0x50 and the three
// fields read from it sit at 0x78, 0x7C and 0x80 of the page.
constexpr uint32_t kBootloaderEntryOffset = 0x10 + 64;  // system entry 1

// The copy through memcpy allows an unaligned offset and takes the bytes in host order, so it
// expects a little-endian host. The caller keeps off + 4 within b.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

}  // namespace

BootloaderEntry readBootloaderEntry(const NandChip& chip) {
  std::vector<uint8_t> page = chip.mainData(kSysPtbPage);
  BootloaderEntry e;
  e.blkCount = le32(page, kBootloaderEntryOffset + 0x28);
  e.startBlk = le32(page, kBootloaderEntryOffset + 0x2C);
  e.ramLoadAddr = le32(page, kBootloaderEntryOffset + 0x30);
  return e;
}

// Works on the machine as it stands, so a reset has to come before it: the SRAM copy and the
// ReadCmd value are what the bootstrap finds when the core starts. Straps that the run has already
// set are kept.
void bootromNandLoad(Machine& m) {
  if (!m.hasSetting("straps")) m.setSetting("straps", std::to_string(kBoardStraps));
  auto& fio = m.requireModel<models::Fio>("fio");
  NandChip& chip = fio.chip();
  const NandGeometry& g = chip.geometry();
  std::vector<uint8_t> main(g.pageSize), spare(g.spareSize);
  // With 2048-byte pages this takes pages 0 and 1 to SRAM offsets 0 and 0x800. The min() trims the
  // last copy, so a larger page never writes past the 4096 bytes.
  for (uint32_t off = 0, page = 0; off < kBootstrapBytes; off += g.pageSize, page++) {
    chip.readPage(page, main.data(), spare.data());
    m.writeMem(kSramBase + off, main.data(), std::min<uint32_t>(g.pageSize, kBootstrapBytes - off));
  }
  fio.poke(models::Fio::kNandReadCmd, kReadCmdStandard);
}

// Both references are kept for the life of the object, so the Machine must outlive it.
NandBoot::NandBoot(Machine& m) : m_(m), fio_(m.requireModel<models::Fio>("fio")) {}

StopEvent NandBoot::runToBootloader(bool softReset, uint64_t budget) {
  if (softReset) m_.softReset();
  else m_.powerOn();
  // Read anew at each start, because the load address found here becomes the stop address of the
  // run below.
  entry_ = readBootloaderEntry(fio_.chip());
  fio_.clearTransfers();
  // The chip's log is not cleared, only its length noted. Taken before the ROM's copy, this mark
  // makes the ROM's own pages count in chipReads_.
  const size_t logStart = fio_.chip().log().size();
  const uint64_t tick0 = m_.ticks();
  bootromNandLoad(m_);
  if (fio_.chip().poweredOff()) {
    // The power went during the ROM's own copy: nothing more runs.
    reached_ = releasePending_ = false;
    // The figures of an earlier start are cleared so that the accessors don't report them for this
    // one.
    instructions_ = 0;
    ticks_ = m_.ticks() - tick0;
    transfers_.clear();
    chipReads_ = static_cast<uint32_t>(fio_.chip().log().size() - logStart);
    StopEvent ev;
    ev.reason = StopReason::ModelStop;
    ev.message = "nand: power cut after array operation " + std::to_string(fio_.chip().operations()) +
                 " (the boot ROM's copy of the bootstrap)";
    return ev;
  }
  RunOptions o;
  o.entry = kBootromNandEntry;
  o.el = 3;
  o.budget = budget;
  o.stopAddress = entry_.ramLoadAddr;
  StopEvent ev = m_.run(o);
  reached_ = ev.reason == StopReason::StopAddress;
  // The other cores are only marked here; resume() starts them, so at this stop core 0 alone has
  // run.
  releasePending_ = reached_ && m_.cores() > 1;
  instructions_ = m_.lastRunInstructions();
  ticks_ = m_.ticks() - tick0;
  // A copy, so transfers made after resume() don't change what describe() reports.
  transfers_ = fio_.transfers();
  const auto& log = fio_.chip().log();
  chipReads_ = 0;
  for (size_t i = logStart; i < log.size(); i++)
    if (log[i].op == NandOp::Read) chipReads_++;
  return ev;
}

// Goes on from core 0's present PC and exception level, whatever stopped the last run. The figures
// of runToBootloader() stay as they were.
StopEvent NandBoot::resume(uint64_t budget, std::optional<uint64_t> stopAddress) {
  if (releasePending_) {
    // Core 0 is left out because it continues from its own PC. Clearing the flag afterwards keeps
    // a later resume() from starting the cores again.
    for (unsigned c = 1; c < m_.cores(); c++) m_.startCore(int(c), entry_.ramLoadAddr, 3);
    releasePending_ = false;
  }
  RunOptions o;
  o.entry = m_.pc();
  o.el = m_.el();
  o.budget = budget;
  o.stopAddress = stopAddress;
  return m_.run(o);
}

uint32_t NandBoot::bootstrapPagesRead() const {
  uint32_t n = 0;
  for (const auto& t : transfers_)
    if (!t.program) n += t.pages;
  return n;
}

std::string NandBoot::describe() const {
  const uint32_t ppb = fio_.chip().geometry().pagesPerBlock;
  std::string s;
  if (reached_) {
    char when[96];
    // The 24 MHz clock gives 24000 ticks per millisecond, so 48000 ticks print as 2.00 ms.
    std::snprintf(when, sizeof when, " after %llu instructions, %.2f ms of reference clock",
                  static_cast<unsigned long long>(instructions_), double(ticks_) / 24000.0);
    s += "bootstrap jumped to " + hex(entry_.ramLoadAddr, 8) + when + " (BOOTLOADER: " +
         std::to_string(entry_.blkCount) + " blocks from block " + std::to_string(entry_.startBlk) + ")\n";
    if (m_.cores() == 2) s += "  core 1 starts there too (EL3, MMU off)\n";
    if (m_.cores() > 2) s += "  cores 1-" + std::to_string(m_.cores() - 1) + " start there too (EL3, MMU off)\n";
  } else {
    s += "bootstrap did not reach the BOOTLOADER entry " + hex(entry_.ramLoadAddr, 8) + "\n";
  }
  static const char* const kTables[] = {"system partition table", "user partition table", "bad-block table"};
  std::set<uint32_t> loaded;
  size_t i = 0;
  for (const auto& t : transfers_) {
    // With 64 pages per block, for example, first page 130 is block 2, page 2.
    const uint32_t block = t.firstPage / ppb, page = t.firstPage % ppb;
    char line[160];
    std::snprintf(line, sizeof line, "  block %4u page %2u, %2u page%s -> %s  %s\n", block, page, t.pages,
                  t.pages == 1 ? " " : "s", hex(t.mainAddr, 8).c_str(),
                  i < 3 ? kTables[i] : "BOOTLOADER");
    s += line;
    // Transfers are told apart by position alone: the first three count as the tables, and only
    // later ones mark a block as loaded.
    if (i >= 3) loaded.insert(block);
    i++;
  }
  std::string skipped;
  // The chip's block count also bounds the loop, so an oversized count in the table can't run past
  // the array. With start 4, count 4 and blocks 4 and 6 loaded, the list reads 5 7.
  for (uint32_t b = entry_.startBlk; b < entry_.startBlk + entry_.blkCount && b < fio_.chip().geometry().blocks; b++)
    if (!loaded.count(b)) skipped += " " + std::to_string(b);
  if (!skipped.empty()) s += "  skipped (bad):" + skipped + "\n";
  // After a power cut the controller still moves pages the chip no longer read.
  const uint32_t bst = bootstrapPagesRead(), rom = chipReads_ > bst ? chipReads_ - bst : 0;
  // For example, 66 chip reads and 64 pages moved by the bootstrap leave 2 for the ROM.
  s += "  NAND pages read: " + std::to_string(chipReads_) + " (boot ROM " + std::to_string(rom) + ", bootstrap " +
       std::to_string(bst) + ")\n";
  return s;
}

}  // namespace korvsim
