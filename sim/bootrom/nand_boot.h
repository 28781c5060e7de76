// The boot ROM's NAND boot, and a boot session that follows a device from power-on (or a chip
// soft reset) through the bootstrap into the program it loads.
//
// What the ROM does (and the firmware relies on):
//   - it copies the main bytes of NAND block 0 pages 0 and 1 (the 4096-byte bootstrap) into the
//     on-chip SRAM, where the CPU sees them at 0xFFFF0000 and again at 0xE0030000 (the FIO FIFO
//     window; see models/fio.h), and starts the core at 0xFFFF0000 at EL3 with the MMU off;
//   - its own page reads leave the NAND controller's ReadCmd at 0x00/0x30;
//   - the straps: a run without a "straps" setting gets kBoardStraps (NAND boot, the 128-byte
//     spare layout this board's chip needs);
//   - after a chip soft reset it runs again; what survives the reset is what the models keep
//     (DRAM, the DDR controller's scratch register, the NAND array).
//
// The secondary-core start of this SoC: power-on and a chip soft reset hold cores 1-3; the SoC
// releases them when core 0 first reaches the BOOTLOADER's load address after that reset (the
// bootstrap's jump into the bootloader). They then start at that same address, at EL3 with the
// MMU and caches off, and run by turns with core 0 (Machine::startCore). Core 0 re-entering the
// bootloader later in the same start (the reload after a DRAM training) starts nothing. A run on
// a one-core machine has no secondaries; the USB boot (usb_boot.h) starts none.
//
// Typical test use:
//   korvsim::Machine m;
//   m.requireModel<korvsim::models::Fio>("fio").attachChip(chip);   // a programmed NAND
//   korvsim::NandBoot boot(m);
//   korvsim::StopEvent ev = boot.runToBootloader();   // stops at the BOOTLOADER entry
//   boot.bootstrapPagesRead();                        // pages the bootstrap read
#pragma once

#include <korvsim/machine.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/fio.h"

namespace korvsim {

constexpr uint64_t kBootromNandEntry = 0xFFFF0000;
constexpr uint32_t kBoardStraps = 0x8010;        // boot device NAND (bits 5:4 = 1), bit 15 spare 128
constexpr uint32_t kBootstrapBytes = 4096;

// The BOOTLOADER entry of the system partition table in block 0 page 2 (read directly from the
// array, as a host tool would; nothing is logged).
struct BootloaderEntry {
  uint32_t blkCount = 0, startBlk = 0, ramLoadAddr = 0;
};
BootloaderEntry readBootloaderEntry(const NandChip& chip);

// The ROM's work for one start: straps default, SRAM copy of the bootstrap (two logged page reads
// of the chip), ReadCmd. Does not reset anything and does not run the core.
void bootromNandLoad(Machine& m);

class NandBoot {
public:
  explicit NandBoot(Machine& m);

  // Starts: power on (models to reset values) or chip soft reset (models keep what survives),
  // then the ROM's load, then the core from 0xFFFF0000. The run stops at the BOOTLOADER's
  // RamLoadAddr (as the table in flash gives it) or at the first other stop event.
  StopEvent runToBootloader(bool softReset = false, uint64_t budget = kDefaultBudget);
  // Whether the last runToBootloader() stopped at the BOOTLOADER entry.
  bool reachedBootloader() const { return reached_; }
  // Goes on from where the last run stopped (the bootloader's first instruction). The first
  // resume after runToBootloader() reached the bootloader releases cores 1-3 there.
  StopEvent resume(uint64_t budget = kDefaultBudget, std::optional<uint64_t> stopAddress = std::nullopt);

  const BootloaderEntry& bootloader() const { return entry_; }
  // Page transfers of the bootstrap (the FIO model's) and the chip's page reads, from the last
  // start to the stop of runToBootloader(); the chip count includes the ROM's pages.
  const std::vector<models::Fio::Transfer>& bootstrapTransfers() const { return transfers_; }
  uint32_t bootstrapPagesRead() const;
  uint32_t chipPagesRead() const { return chipReads_; }

  // Instructions and 24 MHz reference ticks from the start to the stop of runToBootloader().
  uint64_t instructions() const { return instructions_; }
  uint64_t ticks() const { return ticks_; }

  // Human-readable account of the last start ("jumped to ..., loaded ...").
  std::string describe() const;

private:
  Machine& m_;
  models::Fio& fio_;
  BootloaderEntry entry_;
  bool reached_ = false;
  bool releasePending_ = false;  // cores 1-3 start with the next resume()
  std::vector<models::Fio::Transfer> transfers_;
  uint32_t chipReads_ = 0;
  uint64_t instructions_ = 0, ticks_ = 0;
};

}  // namespace korvsim
