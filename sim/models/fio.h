// The flash I/O block with its NAND command registers ("fio", 0xE0001000), in front of one
// NandChip. Page transfers go through the flash DMA ("fdma", fdma.h), whose channels it arms and
// completes; the I2S block (i2s.h) routes that DMA; the CPU sees SRAM at the FIFO's address (korvsim::kSramCpuAlias).
//
// The flash models react to exactly the register sequences the firmware's flash layer writes and stop
// the run (StopReason::ModelStop, a message naming what was wrong) on anything else:
//   - a page transfer starts when FioDmaCtrl is written with DmaEnable. It needs the FDMA main
//     channel armed with the matching control word, the spare count, the FIFO (0xE0030000) as the
//     fixed source (read) or destination (program), the FIO Ctrl / DsmCtrl / FDMA Chan0DsmCtrl /
//     ExtCtrl values of the chip's BCH mode, FIFO (not random-read) mode, the NAND Ctrl word of
//     the configured chip (write protection on for reads, off for programs), ReadCmd 0x00/0x30 or
//     ProgCmd 0x80/0x10, the command-done bit cleared. It then moves every page between the chip
//     and memory (main bytes to/from the main channel's buffer, spare bytes to/from the spare
//     channel's), latches the ECC verdict in EccStatus, and sets DmaDone in FioDmaStatus and both
//     channel statuses, FDMA IrqStatus bit 0 and NAND IrqStatus bit 0. It takes virtual time (see
//     Fio::transferTicks): memory, the chip and those bits change when it ends, so a wait that
//     returns early (a done bit left set from before) finds the data not there yet. A done bit
//     polled as 0 while it runs moves the clock to its end; another transfer before then fails;
//   - NAND Cmd codes 2 (RESET), 9 (BLOCK_ERASE, at the address also written to FioDmaAddr) and
//     10 (READ_ID: 2, 4 or 5 bytes by ReadId4Cycle / Id5Bytes) complete at once; Cmd reads code 0
//     again afterwards; other codes stop the run;
//   - status words are cleared by writing 0 (FioDmaStatus, EccStatus, channel statuses); NAND
//     IrqStatus bit 0 is cleared by writing 0 to it;
//   - a power cut of the chip ends the run right after the operation that hit it; the
//     remaining pages of that transfer are not done and no done bit is set.
#pragma once

#include <korvsim/block_model.h>

#include "KorvCSL_FIO.h"
#include "KorvCSL_NAND.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nand_chip.h"

namespace korvsim::models {

class Fdma;

class Fio : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE0001000;
  // FIO registers: the firmware's layout of the block
  static constexpr uint64_t kCtrl = offsetof(KORV_FIO_REG_s, Ctrl), kStatus = offsetof(KORV_FIO_REG_s, Status),
                            kFioDmaCtrl = offsetof(KORV_FIO_REG_s, FioDmaCtrl),
                            kFioDmaAddr = offsetof(KORV_FIO_REG_s, FioDmaAddr),
                            kFioDmaStatus = offsetof(KORV_FIO_REG_s, FioDmaStatus),
                            kDsmCtrl = offsetof(KORV_FIO_REG_s, DsmCtrl), kEccStatus = offsetof(KORV_FIO_REG_s, EccStatus);
  // NAND command registers: the firmware's layout, at 0xE0001100
  static constexpr uint64_t kNandRegs = 0x100;
  static constexpr uint64_t kNandCtrl = kNandRegs + offsetof(KORV_NAND_REG_s, Ctrl),
                            kNandCmd = kNandRegs + offsetof(KORV_NAND_REG_s, Cmd),
                            kNandTiming0 = kNandRegs + offsetof(KORV_NAND_REG_s, Timing0),
                            kNandStatus = kNandRegs + offsetof(KORV_NAND_REG_s, Status),
                            kNandId = kNandRegs + offsetof(KORV_NAND_REG_s, ID),
                            kNandIrqStatus = kNandRegs + offsetof(KORV_NAND_REG_s, IrqStatus),
                            kNandReadCmd = kNandRegs + offsetof(KORV_NAND_REG_s, ReadCmd),
                            kNandProgCmd = kNandRegs + offsetof(KORV_NAND_REG_s, ProgCmd),
                            kNandExtCtrl = kNandRegs + offsetof(KORV_NAND_REG_s, ExtCtrl),
                            kNandExtId = kNandRegs + offsetof(KORV_NAND_REG_s, ExtID);
  static constexpr uint32_t kFioCtrlResetValue = 0x2;   // RandomReadMode after reset
  // The NAND Ctrl word of the bootstrap's page reads (its fixed-geometry code; write protection
  // off). A read with it is checked against the bootstrap's words: FIO Ctrl 0x54 / 0x74 (BCH
  // without SkipBlankPageEcc) and FioDmaCtrl 0x86C00000 | count (8-byte bus).
  static constexpr uint32_t kBootstrapNandCtrl = 0x07E00170;

  Fio();

  bool write(uint64_t offset, unsigned size, uint64_t value) override;
  std::optional<uint64_t> read(uint64_t offset, unsigned size) override;
  void powerOn() override;
  void softReset() override;   // registers as at power-on; a transfer under way is aborted

  NandChip& chip() { return *chip_; }
  std::shared_ptr<NandChip> chipPtr() const { return chip_; }
  void attachChip(std::shared_ptr<NandChip> chip) { chip_ = std::move(chip); }
  // The flash DMA whose channels carry the page transfers.
  PeerLink<Fdma>& fdma() { return fdma_; }

  // Completes the NAND command and the page transfer under way once the virtual clock has reached
  // their end (every access to the flash I/O or flash DMA registers does this first).
  void sync();
  bool transferRunning() const { return pending_.has_value(); }
  bool commandRunning() const { return cmd_.has_value(); }
  // A done bit polled as 0 while the transfer or a NAND command runs moves the clock on to its
  // end.
  void waitingForTransfer();

  // The NAND Ctrl word the configured chip runs page operations with (write protection on).
  uint32_t expectedNandCtrl() const;

  // The next page transfer ends with these FDMA main-channel error bits (AddrError 23 ...
  // MemError 26) and moves no data.
  void injectDmaError(uint32_t fdmaStatusBits) { dmaError_ = fdmaStatusBits; }

  // Page transfers and commands seen (for tests measuring sequences).
  struct Transfer {
    bool program;
    uint32_t firstPage, pages;
    uint64_t mainAddr, spareAddr;
  };
  const std::vector<Transfer>& transfers() const { return transfers_; }
  void clearTransfers() { transfers_.clear(); }

private:
  void fail(const std::string& what);
  struct Pending {
    bool program;
    uint32_t firstPage, pages;
    uint64_t memMain, memSpare;
    uint32_t count, mainCount, spareCount, mainCtrl, nandCtrl, fioCtrl;
    uint64_t doneAt;   // virtual tick at which the last page is done
  };
  void startTransfer(uint32_t ctrlWord);
  void finishTransfer(const Pending& p);
  uint64_t transferTicks(bool program, uint32_t pages) const;
  void command(uint32_t value);
  // A NAND command (reset, block erase, read ID) under way: the chip, NandStatus, the ID words
  // and the command-done bit change when it ends.
  struct PendingCmd {
    uint32_t code, addr, block, nandCtrl, id, extId;
    uint64_t doneAt;
  };
  void finishCommand(const PendingCmd& c);
  uint64_t commandTicks(uint32_t code) const;
  bool powerCutStop();

  PeerLink<Fdma> fdma_{*this, "flash DMA"};

  std::shared_ptr<NandChip> chip_;
  uint32_t dmaError_ = 0;
  std::vector<Transfer> transfers_;
  std::vector<uint8_t> mainBuf_, spareBuf_;
  std::optional<Pending> pending_;
  std::optional<PendingCmd> cmd_;
};

}  // namespace korvsim::models
