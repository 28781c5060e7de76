// The flash I/O block and its NAND command registers: see fio.h.
#include "fio.h"

#include "fdma.h"
#include <korvsim/format.h>
#include <korvsim/machine.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvsim::models {

namespace {
// The device-side address startTransfer() demands of both the main and the spare channel.
constexpr uint32_t kFifoPhys = 0xE0030000;
constexpr const char* kDmaMaster = "flash DMA";   // names the bus master in a refused access
// FIO Ctrl
constexpr uint32_t kRandomReadMode = 1u << 1, kBch8 = 1u << 5, kSkipBlank = 1u << 7;
constexpr uint32_t kFioCtrlBch = 0xD4;   // EccEnable | SpareReadEnable | BchEnable | SkipBlankPageEcc
// FioDmaCtrl / FioDmaStatus
constexpr uint32_t kFioDmaEnable = 1u << 31, kFioDmaReadMem = 1u << 30, kFioDmaDone = 1u << 24;
// FDMA
constexpr uint32_t kFdmaEnable = 1u << 31, kFdmaWriteMem = 1u << 29, kFdmaReadMem = 1u << 28,
                   kFdmaNoBusAddrInc = 1u << 27, kFdmaDone = 1u << 22, kFdmaMemError = 1u << 26;
// NAND
constexpr uint32_t kNandWp = 1u << 9, kNandReadId4 = 1u << 23, kNandAddr33Mask = 3u << 28;
constexpr uint32_t kExtSpare2x = 1u << 0, kExtId5 = 1u << 23;
constexpr uint32_t kEccDetected = 1u << 31, kEccNotCorrectable = 1u << 30;

// 16 bytes give code 1, 17 give code 6. The code sits from bit 24 up in both DMA control words, so
// 6 adds 0x06000000.
inline uint32_t busBlockCode(uint32_t count) { return count <= 16 ? 1u : 6u; }
}  // namespace

// ---- Fio -----------------------------------------------------------------------------------------

Fio::Fio() : StorageModel("fio", kBase, 0x1000), chip_(std::make_shared<NandChip>()) {
  // Ctrl comes up in random-read mode, which startTransfer() refuses, so the firmware has to
  // rewrite it before its first page transfer.
  defineRegister(kCtrl, 4, kFioCtrlResetValue);
  defineRegister(kStatus);
  defineRegister(kFioDmaCtrl);
  defineRegister(kFioDmaAddr);
  defineRegister(kFioDmaStatus);
  defineRegister(kDsmCtrl);
  defineRegister(kEccStatus);
  defineRegister(kNandCtrl);
  defineRegister(kNandCmd);
  // Of these six words the model uses those at +8 and +16, whose byte fields set the bus time in
  // transferTicks() and commandTicks().
  defineRegisters(kNandTiming0, 6);
  defineRegister(kNandStatus);
  defineRegister(kNandId);
  defineRegister(kNandIrqStatus);
  defineRegister(kNandReadCmd);
  defineRegister(kNandProgCmd);
  defineRegister(kNandExtCtrl);
  defineRegister(kNandExtId);
}

// An error armed with injectDmaError() and the transfers_ log survive both this and softReset().
void Fio::powerOn() {
  StorageModel::powerOn();
  pending_.reset();   // a reset aborts the transfer: nothing more reaches memory or the chip
  cmd_.reset();
  // The array is non-volatile: power comes back with what was programmed. A cut armed for a
  // later operation stays armed: the count runs on from the power-on that starts a run.
  if (chip_ && chip_->poweredOff()) chip_->restorePower();
}

void Fio::softReset() {
  StorageModel::softReset();
  pending_.reset();   // the chip keeps what it holds; the transfer never ends
  cmd_.reset();
}

void Fio::fail(const std::string& what) {
  machine().requestStop(StopReason::ModelStop, "fio: " + what);
}

// The loop picks the smallest code whose size holds the chip, capped at 7. A chip of 65536 pages
// of 2048 bytes is 1024 Mbit: 64 << 4 reaches it, so the code is 4 and the word is 0x07600740.
// Code 7 also sets bit 28, one of the address bits command() refuses for erase and read ID, so on
// such a chip those commands need a different Ctrl word from page transfers.
uint32_t Fio::expectedNandCtrl() const {
  const NandGeometry& g = chip_->geometry();
  // Chip size code: 0 = 64 Mbit ... 7 = 8 Gbit.
  uint64_t mbit = uint64_t(g.totalPages()) * g.pageSize * 8 / (1024 * 1024);
  uint32_t code = 0;
  while ((64ull << code) < mbit && code < 7) code++;
  uint32_t v = 0x01600100u | (code << 4) | 0x04000600u;
  if (g.pageSize == 2048) v |= 1u << 25;
  if (code > 6) v |= 1u << 28;
  return v;
}

// The two polled status words are handled before the size check, so that check does not apply to
// them. For other registers a wrong size stops the run and reads as 0.
std::optional<uint64_t> Fio::read(uint64_t offset, unsigned size) {
  sync();
  if (offset == kFioDmaStatus || offset == kNandIrqStatus) {
    // A poll of a done bit that reads 0 waits for the transfer.
    auto v = StorageModel::read(offset, size);
    if (v && (*v & (offset == kFioDmaStatus ? kFioDmaDone : 1u)) == 0) waitingForTransfer();
    return v;
  }
  if (size != 4 && isDefined(offset)) {
    fail("access of " + std::to_string(size) + " bytes at +" + hex(offset) + " (registers are 32-bit)");
    return 0;
  }
  return StorageModel::read(offset, size);
}

// Only an undefined offset returns false. A write that breaks a rule returns true, because the
// access did reach this block, and the reason goes out through fail().
bool Fio::write(uint64_t offset, unsigned size, uint64_t value) {
  sync();
  if (!isDefined(offset, size)) return false;
  if (size != 4) {
    fail("write of " + std::to_string(size) + " bytes at +" + hex(offset) + " (registers are 32-bit)");
    return true;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  switch (offset) {
    case kNandStatus:
    case kNandId:
    case kNandExtId:
      fail("write to the read-only register +" + hex(offset));
      return true;
    case kFioDmaStatus:
    case kEccStatus:
      if (v != 0) fail("status word +" + hex(offset) + " written with " + hex(v) + " (only 0 clears it)");
      // The word goes to 0 even when a nonzero value has just stopped the run.
      poke(offset, 0);
      return true;
    case kNandIrqStatus: {
      // Bit 0 is cleared by writing 0 to it; writing 1 leaves it.
      uint32_t old = static_cast<uint32_t>(peek(kNandIrqStatus));
      if (v & ~1u) fail("NAND IrqStatus written with " + hex(v));
      // Software can clear the bit but not raise it: old 1 with 1 written stays 1, old 1 with 0
      // gives 0, and old 0 with 1 stays 0.
      poke(kNandIrqStatus, old & v & 1u);
      return true;
    }
    default:
      break;
  }
  // The value is stored before anything starts, because startTransfer() and command() read the
  // other registers with peek() and finishCommand() later replaces the stored Cmd word.
  StorageModel::write(offset, size, value);
  if (offset == kFioDmaCtrl && (v & kFioDmaEnable)) startTransfer(v);
  if (offset == kNandCmd) command(v);
  return true;
}

// Callers return at once when this is true, so the done bits stay clear after a power cut.
bool Fio::powerCutStop() {
  if (!chip_->poweredOff()) return false;
  machine().requestStop(StopReason::ModelStop,
                        "nand: power cut after array operation " + std::to_string(chip_->operations()));
  return true;
}

void Fio::command(uint32_t value) {
  // The low four bits are the command and the rest is the address: 0x00020009 is an erase at
  // 0x20000, which is block 1 when blocks are 128 KiB.
  const uint32_t code = value & 0xF, addr = value & ~0xFu;
  const NandGeometry& g = chip_->geometry();
  const uint32_t ctrl = static_cast<uint32_t>(peek(kNandCtrl));
  if (code == 0) return;   // address only

  // A done bit left from an earlier command would satisfy the next wait at once, so it has to be
  // cleared before each command.
  if ((peek(kNandIrqStatus) & 1u) != 0) {
    fail("NAND command " + std::to_string(code) + " issued with the command-done bit still set");
    return;
  }
  if (cmd_) return fail("NAND command " + std::to_string(code) + " issued while command " + std::to_string(cmd_->code) + " still runs");
  if (pending_) return fail("NAND command " + std::to_string(code) + " issued while a page transfer runs");
  // NAND Ctrl is captured here, so rewriting the register while the command runs does not change
  // its write protection. The end time is fixed here as well; later changes to the timing words do
  // not move it.
  PendingCmd c{code, addr, 0, ctrl, 0, 0, machine().ticks() + commandTicks(code)};

  switch (code) {
    case 2:   // RESET
      cmd_ = c;
      return;
    case 9: {  // BLOCK_ERASE
      if (ctrl & kNandAddr33Mask) return fail("erase with Addr33_32 set");
      // The block address has to be in both registers; a mismatch stops the run before anything is
      // erased.
      if (peek(kFioDmaAddr) != addr) return fail("erase at " + hex(addr) + " but FioDmaAddr holds " + hex(peek(kFioDmaAddr)));
      if (addr % g.blockBytes() != 0) return fail("erase address " + hex(addr) + " is not a block boundary");
      const uint32_t block = static_cast<uint32_t>(addr / g.blockBytes());
      if (block >= g.blocks) return fail("erase of block " + std::to_string(block) + " beyond the device");
      c.block = block;
      cmd_ = c;
      return;
    }
    case 10: {  // READ_ID
      if (ctrl & kNandAddr33Mask) return fail("read ID with Addr33_32 set");
      if (addr != 0) return fail("read ID with address bits " + hex(addr));
      // The two length flags exclude each other; with neither set, two bytes are returned. ID
      // bytes 11 22 33 44 55 (hex) give 0x11220000 for two, 0x11223344 for four, and for five the
      // same word plus 0x55 in the extended ID.
      const bool five = (peek(kNandExtCtrl) & kExtId5) != 0, four = (ctrl & kNandReadId4) != 0;
      if (five && four) return fail("read ID with both ReadId4Cycle and Id5Bytes set");
      const auto& id = g.id;
      c.id = uint32_t(id[0]) << 24 | uint32_t(id[1]) << 16;
      if (four || five) c.id |= uint32_t(id[2]) << 8 | id[3];
      c.extId = five ? id[4] : 0;
      cmd_ = c;
      return;
    }
    default:
      fail("NAND command code " + std::to_string(code) + " is not used by the flash layer");
      return;
  }
}

// Reset tRST (nand.reset_us, default 5), block erase tBERS (nand.erase_us, default 2000), read
// ID: the five ID bytes on the bus at tRDELAY controller cycles a byte.
uint64_t Fio::commandTicks(uint32_t code) const {
  // Negative settings count as 0. The command then ends at the current tick, and the next sync()
  // completes it.
  auto us = [this](const char* key, int64_t fallback) {
    return static_cast<uint64_t>(std::max<int64_t>(0, machine().settingInt(key, fallback))) * (Machine::kRefHz / 1000000);
  };
  if (code == 2) return us("nand.reset_us", 5);
  if (code == 9) return us("nand.erase_us", 2000);
  const uint32_t t4 = static_cast<uint32_t>(peek(kNandTiming0 + 16));
  const uint64_t clockHz = static_cast<uint64_t>(std::max<int64_t>(1, machine().settingInt("nand.clock_hz", 216000000)));
  // The division rounds up and the result is at least one tick. A zero timing field counts as one
  // cycle a byte.
  return std::max<uint64_t>(1, (5 * std::max<uint64_t>(1, (t4 >> 24) & 0xFF) * Machine::kRefHz + clockHz - 1) / clockHz);
}

// RESET falls through to the last two lines and changes only Cmd and the done bit. An erase runs
// under the write protection captured when it was issued, and its result comes from the chip's own
// status.
void Fio::finishCommand(const PendingCmd& c) {
  if (c.code == 9) {
    chip_->setWriteProtect((c.nandCtrl & kNandWp) != 0);
    chip_->eraseBlock(c.block);
    if (powerCutStop()) return;
    poke(kNandStatus, chip_->status());
  } else if (c.code == 10) {
    poke(kNandId, c.id);
    poke(kNandExtId, c.extId);
  }
  poke(kNandCmd, c.addr);   // code reads 0: idle
  poke(kNandIrqStatus, 1);
}

// Checks the whole register set-up first and changes nothing until all of it fits; the first
// mismatch stops the run with no transfer pending. What finishTransfer() needs is then copied into
// pending_, so later register writes do not affect the transfer under way.
void Fio::startTransfer(uint32_t ctrlWord) {
  if (pending_) return fail("page transfer started while the previous one is still running");
  if (cmd_) return fail("page transfer started while NAND command " + std::to_string(cmd_->code) + " still runs");
  Fdma& fd = *fdma_;
  const NandGeometry& g = chip_->geometry();
  const bool program = (ctrlWord & kFioDmaReadMem) != 0;
  const uint32_t count = ctrlWord & 0x3FFFFF;
  const bool ecc8 = g.eccBits() == 8;

  // The bootstrap reads with its own fixed register words rather than the flash layer's: NAND
  // Ctrl kBootstrapNandCtrl, FIO Ctrl without SkipBlankPageEcc, an 8-byte FIO DMA bus.
  const bool bootstrapRead = !program && static_cast<uint32_t>(peek(kNandCtrl)) == kBootstrapNandCtrl;

  // FIO side
  const uint32_t expectFio = (count & 0x3FFFFF) | (program || bootstrapRead ? 3u : 2u) << 22 | busBlockCode(count) << 24 |
                             (program ? kFioDmaReadMem : 0) | kFioDmaEnable;
  // The whole word is compared, not just the fields in use. For one page of 2048 + 64 bytes
  // (0x840) a read needs 0x86800840 and a program 0xC6C00840.
  if (ctrlWord != expectFio) return fail("FioDmaCtrl " + hex(ctrlWord) + ", expected " + hex(expectFio));
  if (peek(kFioDmaStatus) != 0) return fail("FioDmaStatus not cleared before the start");
  if (count == 0 || count % g.rawPageSize() != 0)
    return fail("transfer of " + std::to_string(count) + " bytes is not whole pages of main + spare");
  const uint32_t pages = count / g.rawPageSize();
  const uint64_t nandAddr = peek(kFioDmaAddr);
  // FioDmaAddr counts main bytes only, without the spare: page 64 of a 2048-byte-page chip is at
  // 0x20000.
  if (nandAddr % g.pageSize != 0) return fail("FioDmaAddr " + hex(nandAddr) + " is not a page boundary");
  const uint32_t firstPage = static_cast<uint32_t>(nandAddr / g.pageSize);
  // The sum is taken in 64 bits so that it cannot wrap and slip under the limit.
  if (uint64_t(firstPage) + pages > g.totalPages()) return fail("transfer beyond the device");

  const uint32_t fioCtrl = static_cast<uint32_t>(peek(kCtrl));
  if (fioCtrl & kRandomReadMode) return fail("page transfer in random-read mode (FIFO mode not enabled)");
  // Bit 0 is masked out and left unchecked. The flash layer's words are 0xD4, or 0xF4 when the
  // chip uses 8-bit ECC.
  if ((fioCtrl & 0xFE) != ((bootstrapRead ? kFioCtrlBch & ~kSkipBlank : kFioCtrlBch) | (ecc8 ? kBch8 : 0)))
    return fail("FIO Ctrl " + hex(fioCtrl) + " is not the chip's BCH mode");
  // Gives 0x80000095 for 8-bit ECC and 0x80000094 otherwise; the flash I/O block and the DMA must
  // hold the same word.
  const uint32_t dsm = 0x80000090u | (ecc8 ? 5u : 4u);
  if (peek(kDsmCtrl) != dsm) return fail("FIO DsmCtrl " + hex(peek(kDsmCtrl)) + ", expected " + hex(dsm));
  if (fd.peek(Fdma::kDsmCtrl) != dsm) return fail("FDMA Chan0DsmCtrl " + hex(fd.peek(Fdma::kDsmCtrl)) + ", expected " + hex(dsm));
  if (((peek(kNandExtCtrl) & kExtSpare2x) != 0) != ecc8) return fail("ExtCtrl Spare2xEnable does not match the spare size");

  const uint32_t nandCtrl = static_cast<uint32_t>(peek(kNandCtrl));
  // Programs need the same word with write protection cleared, for example 0x07600540 instead of
  // 0x07600740.
  const uint32_t expectNand = program ? (expectedNandCtrl() & ~kNandWp) : expectedNandCtrl();
  if (nandCtrl != expectNand && !bootstrapRead) return fail("NAND Ctrl " + hex(nandCtrl) + " for a " + (program ? "program" : "read") + ", expected " + hex(expectNand));
  if (program ? peek(kNandProgCmd) != 0x00800010u : peek(kNandReadCmd) != 0x00000030u)
    return fail(program ? "ProgCmd is not 0x80/0x10" : "ReadCmd is not 0x00/0x30");
  if (peek(kNandIrqStatus) & 1u) return fail("page transfer with the command-done bit still set");

  // FDMA side
  const uint32_t mainCount = pages * g.pageSize, spareCount = pages * g.spareSize;
  const uint32_t mainCtrl = static_cast<uint32_t>(fd.peek(Fdma::kMainCtrl));
  // One 2048-byte page needs 0xAEC00800 for a read and 0x9EC00800 for a program. The count covers
  // main bytes only; the spare channel has its own count, checked next.
  const uint32_t expectMain = mainCount | 3u << 22 | busBlockCode(mainCount) << 24 | kFdmaNoBusAddrInc |
                              (program ? kFdmaReadMem : kFdmaWriteMem) | kFdmaEnable;
  if (mainCtrl != expectMain) return fail("FDMA main Ctrl " + hex(mainCtrl) + ", expected " + hex(expectMain));
  if (fd.peek(Fdma::kSpareByteCount) != spareCount)
    return fail("FDMA spare ByteCount " + std::to_string(fd.peek(Fdma::kSpareByteCount)) + ", expected " + std::to_string(spareCount));
  if (fd.peek(Fdma::kMainStatus) != 0 || fd.peek(Fdma::kSpareStatus) != 0) return fail("FDMA channel status not cleared at set-up");
  // The FIFO is the destination when programming and the source when reading; the other address of
  // each channel is the memory buffer.
  const uint64_t fifoMain = program ? fd.peek(Fdma::kMainDest) : fd.peek(Fdma::kMainSrc);
  const uint64_t fifoSpare = program ? fd.peek(Fdma::kSpareDest) : fd.peek(Fdma::kSpareSrc);
  if (fifoMain != kFifoPhys || fifoSpare != kFifoPhys) return fail("FDMA channel not pointed at the FIO FIFO 0xE0030000");
  const uint64_t memMain = program ? fd.peek(Fdma::kMainSrc) : fd.peek(Fdma::kMainDest);
  const uint64_t memSpare = program ? fd.peek(Fdma::kSpareSrc) : fd.peek(Fdma::kSpareDest);

  // Logged once the checks pass, so the list also holds transfers that later end in a DMA error, a
  // power cut or a reset.
  transfers_.push_back({program, firstPage, pages, memMain, memSpare});

  // The transfer runs on the virtual clock: memory, the chip and the done bits change when it
  // ends (sync()), not now.
  pending_ = Pending{program, firstPage, pages, memMain, memSpare, count, mainCount, spareCount,
                     mainCtrl, nandCtrl, fioCtrl, machine().ticks() + transferTicks(program, pages)};
}

// Per page: the chip's array time (nand.read_us, default 25; nand.program_us, default 200) and
// the raw page on the bus at tRDELAY (reads) or tWP + tWH (programs) controller cycles a byte,
// as the Timing registers hold them, at the controller clock (nand.clock_hz, default 216 MHz).
uint64_t Fio::transferTicks(bool program, uint32_t pages) const {
  const NandGeometry& g = chip_->geometry();
  const uint32_t t2 = static_cast<uint32_t>(peek(kNandTiming0 + 8)), t4 = static_cast<uint32_t>(peek(kNandTiming0 + 16));
  // Programs add two byte fields of the +8 word, reads use the top byte of the +16 word, and a sum
  // of 0 counts as one cycle.
  const uint64_t byteCycles = std::max<uint64_t>(1, program ? ((t2 >> 24) & 0xFF) + ((t2 >> 16) & 0xFF) : (t4 >> 24) & 0xFF);
  const uint64_t clockHz = static_cast<uint64_t>(std::max<int64_t>(1, machine().settingInt("nand.clock_hz", 216000000)));
  const uint64_t arrayUs = static_cast<uint64_t>(std::max<int64_t>(0, machine().settingInt(program ? "nand.program_us" : "nand.read_us", program ? 200 : 25)));
  // Rounded up per page. At 8 cycles a byte and 216 MHz, a 2112-byte page takes 16896 cycles,
  // about 78 us; with the default 25 us array time a read is about 103 us a page.
  const uint64_t busTicks = (uint64_t(g.rawPageSize()) * byteCycles * Machine::kRefHz + clockHz - 1) / clockHz;
  return uint64_t(pages) * (arrayUs * (Machine::kRefHz / 1000000) + busTicks);
}

// A command and a transfer are not pending together, since each refuses to start while the other
// runs. The entry is copied and cleared before it is finished, so an early return in the finishing
// code (power cut, refused memory access) leaves nothing to run a second time.
void Fio::sync() {
  if (cmd_ && machine().ticks() >= cmd_->doneAt) {
    PendingCmd c = *cmd_;
    cmd_.reset();
    finishCommand(c);
  }
  if (pending_ && machine().ticks() >= pending_->doneAt) {
    Pending p = *pending_;
    pending_.reset();
    finishTransfer(p);
  }
}

// A done bit read as 0 while the transfer runs: the code is waiting for it, so the clock moves
// on to its end (the read itself still sees it running). A done bit left set from before
// satisfies the wait at once, and the transfer goes on behind the code's back.
void Fio::waitingForTransfer() {
  // Only the clock moves here; the results appear at the sync() of the next register access. The
  // comparison also keeps the unsigned difference from wrapping.
  if (pending_ && machine().ticks() < pending_->doneAt) machine().advanceTicks(pending_->doneAt - machine().ticks());
  if (cmd_ && machine().ticks() < cmd_->doneAt) machine().advanceTicks(cmd_->doneAt - machine().ticks());
}

// Ends in one of three ways: an injected error or a buffer outside RAM sets the done bits with
// error bits and moves no data; a power cut or refused memory access returns early with no done
// bit; otherwise all pages move and the ECC verdict is gathered over them.
void Fio::finishTransfer(const Pending& p) {
  Fdma& fd = *fdma_;
  const NandGeometry& g = chip_->geometry();
  const bool program = p.program;
  const uint32_t firstPage = p.firstPage, pages = p.pages, count = p.count, mainCount = p.mainCount,
                 spareCount = p.spareCount, mainCtrl = p.mainCtrl, nandCtrl = p.nandCtrl, fioCtrl = p.fioCtrl;
  const uint64_t memMain = p.memMain, memSpare = p.memSpare;

  // Each channel reports its done bit plus its byte count: 0x00400800 and 0x00400040 for one page
  // of 2048 + 64 bytes.
  uint32_t mainStatus = kFdmaDone | mainCount, spareStatus = kFdmaDone | spareCount, ecc = 0;
  // 0xE0 with write protection off, 0x60 with it on. Bit 0, the failure bit, is added in the page
  // loop.
  uint8_t status = 0x60 | ((nandCtrl & kNandWp) ? 0 : 0x80);
  // The injected error applies to one transfer, and its bits go to the main channel only.
  if (dmaError_ != 0) {
    mainStatus |= dmaError_;
    dmaError_ = 0;
  } else if (!machine().isRam(memMain, mainCount) || !machine().isRam(memSpare, spareCount)) {
    // Either bad buffer stops both channels from moving data, but only the channel with the bad
    // buffer gets the error bit.
    if (!machine().isRam(memMain, mainCount)) mainStatus |= kFdmaMemError;
    if (!machine().isRam(memSpare, spareCount)) spareStatus |= kFdmaMemError;
  } else {
    chip_->setWriteProtect((nandCtrl & kNandWp) != 0);
    std::vector<uint8_t>& mainBuf = mainBuf_;   // kept between transfers: no allocation per page
    std::vector<uint8_t>& spareBuf = spareBuf_;
    mainBuf.resize(g.pageSize);
    spareBuf.resize(g.spareSize);
    bool unc = false, corr = false, haveFirst = false;
    uint32_t maxCorrected = 0, firstSector = 0;
    for (uint32_t i = 0; i < pages; i++) {
      // Main and spare bytes lie in two separate packed buffers: with 2048 + 64 byte pages, the
      // third page is at +4096 and +128.
      const uint64_t m = memMain + uint64_t(i) * g.pageSize, s = memSpare + uint64_t(i) * g.spareSize;
      if (program) {
        // DRAM refusing the flash DMA (self-refresh, training) has ended the run: the transfer
        // goes no further.
        if (!machine().dmaRead(m, mainBuf.data(), g.pageSize, kDmaMaster) ||
            !machine().dmaRead(s, spareBuf.data(), g.spareSize, kDmaMaster))
          return;
        // Both buffers are fetched before the chip is touched, so a refused read leaves this page
        // unprogrammed, while the pages before it stay programmed.
        chip_->programPage(firstPage + i, mainBuf.data(), spareBuf.data());
        if (powerCutStop()) return;
        // ORed, so one failed page marks the whole transfer as failed.
        status |= chip_->status() & 1u;
      } else {
        NandPageEcc v = chip_->readPage(firstPage + i, mainBuf.data(), spareBuf.data(), (fioCtrl & kSkipBlank) != 0);
        if (powerCutStop()) return;
        if (!machine().dmaWrite(m, mainBuf.data(), g.pageSize, kDmaMaster) ||
            !machine().dmaWrite(s, spareBuf.data(), g.spareSize, kDmaMaster))
          return;
        if ((v.uncorrectable || v.corrected) && !haveFirst) {
          // Sectors are numbered across the transfer: with 4 sectors a page, sector 2 of the
          // second page is 1 * 4 + 2 = 6. Only the first page with an error sets it.
          firstSector = i * g.sectors() + v.firstErrorSector;
          haveFirst = true;
        }
        unc |= v.uncorrectable;
        corr |= v.corrected;
        // The largest count of any page is kept, not the sum.
        maxCorrected = std::max<uint32_t>(maxCorrected, v.maxCorrected);
      }
    }
    // Three corrected bits, first seen in sector 6, give 0x80030006; an uncorrectable error adds
    // bit 30. With no error the word stays 0.
    if (unc || corr)
      ecc = kEccDetected | (unc ? kEccNotCorrectable : 0) | (maxCorrected & 0xF) << 16 | (firstSector & 0x7FFF);
  }

  poke(kEccStatus, ecc);
  poke(kFioDmaStatus, kFioDmaDone | count);
  poke(kNandStatus, status);
  poke(kNandIrqStatus, 1);
  // Dropping the enable bit means the main channel has to be armed again before the next start,
  // which demands that bit. poke() is used because Fdma::write() rejects a nonzero channel status.
  fd.poke(Fdma::kMainCtrl, mainCtrl & ~kFdmaEnable);
  fd.poke(Fdma::kMainStatus, mainStatus);
  fd.poke(Fdma::kSpareStatus, spareStatus);
  // ORed in, so other bits already set in IrqStatus are kept.
  fd.poke(Fdma::kIrqStatus, fd.peek(Fdma::kIrqStatus) | 1u);
}

}  // namespace korvsim::models

// Each Fio starts with a NandChip of its own; attachChip() can replace it.
KORVSIM_REGISTER_MODEL(fio, [](korvsim::Machine&) { return std::make_unique<korvsim::models::Fio>(); });
