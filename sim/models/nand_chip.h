// The NAND flash chip of the board (Spansion S34ML02G2: 2048 + 128 bytes a page, 64 pages a
// block, 2048 blocks), as a plain C++ class with no emulator in it, so the flash register model,
// the runner, the programmer's and the bootstrap's tests can all use the same array.
//
// Behaviour:
//   - sparse storage: a page never programmed since its block's erase reads 0xFF;
//   - program is a bitwise AND into the page; erase sets the whole block to 0xFF;
//   - ECC (the controller's BCH, modelled here so that what a page holds decides the verdict):
//     program fills the parity bytes of each sector's spare slice from the sector's 512 main
//     bytes and the slice bytes before the parity; read checks them. Per sector the verdict is
//     clean, corrected (injected flips up to the strength) or uncorrectable (more flips, or
//     parity that does not match the data: a page programmed twice, a factory-bad page). A blank
//     page (every byte 0xFF) reads clean when the controller skips blank-page ECC;
//   - factory-bad blocks: spare byte 0 of pages 0 and 1 is 0x00, the parity does not match, and
//     erase and program of such a block fail;
//   - write protection (the controller's WP line): program and erase are refused with the fail
//     bit set and NotWriteProtect clear;
//   - faults: erase failure and program failure per block, bit flips per page and sector (they
//     stay until the block is erased), and a power cut after the N-th array operation (page read,
//     page program, block erase): that operation completes, every later one is ignored and
//     poweredOff() turns true;
//   - an operation log (kind, page/block, result) and per-block counts;
//   - save/load of the whole array (every stored page, raw main + spare bytes) to a file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvsim {

struct NandGeometry {
  uint32_t pageSize = 2048;      // main bytes a page
  uint32_t spareSize = 128;      // spare bytes a page
  uint32_t pagesPerBlock = 64;
  uint32_t blocks = 2048;
  std::array<uint8_t, 5> id = {0x01, 0xDA, 0x90, 0x95, 0x46};  // maker, device, bytes 3-5

  uint32_t sectors() const { return pageSize / 512; }
  uint32_t sliceSize() const { return spareSize / sectors(); }        // 32 (8-bit) or 16 (6-bit)
  unsigned eccBits() const { return sliceSize() >= 32 ? 8 : 6; }
  uint32_t parityOffset() const { return eccBits() == 8 ? 19 : 6; }   // within a slice
  uint32_t parityBytes() const { return sliceSize() - parityOffset(); }
  uint32_t rawPageSize() const { return pageSize + spareSize; }
  uint32_t totalPages() const { return blocks * pagesPerBlock; }
  uint64_t blockBytes() const { return uint64_t(pageSize) * pagesPerBlock; }
};

enum class NandOp : uint8_t { Read, Program, Erase };
const char* toString(NandOp op);

struct NandOpRecord {
  NandOp op;
  uint32_t block;
  uint32_t page;      // absolute page number (Erase: first page of the block)
  bool failed;        // status fail bit (Read: uncorrectable ECC)
};

struct NandBlockCounts {
  uint32_t reads = 0, programs = 0, erases = 0;
};

// ECC verdict of one page read.
struct NandPageEcc {
  bool blank = false;             // every byte 0xFF
  bool corrected = false;         // at least one sector had flips within the strength
  bool uncorrectable = false;     // at least one sector could not be corrected
  unsigned maxCorrected = 0;      // largest number of corrected bits in one sector
  unsigned firstErrorSector = 0;  // first sector with an error (corrected or not)
};

class NandChip {
public:
  explicit NandChip(NandGeometry g = {});

  const NandGeometry& geometry() const { return geo_; }

  // ---- Array operations (what the controller issues) ----
  // Reads main (pageSize) and spare (spareSize) bytes. With skipBlankEcc a blank page is clean.
  // Returns the ECC verdict; corrected sectors are delivered corrected, uncorrectable ones raw
  // (flips included). While powered off nothing is read (buffers untouched, verdict clean).
  NandPageEcc readPage(uint32_t page, uint8_t* main, uint8_t* spare, bool skipBlankEcc = true);
  // Programs one page (AND), filling the parity bytes first. Returns false on failure.
  bool programPage(uint32_t page, const uint8_t* main, const uint8_t* spare);
  // Erases one block. Returns false on failure.
  bool eraseBlock(uint32_t block);
  // Status byte of the last program/erase: Ready | ArrayOpReady | NotWriteProtect | fail bit 0.
  uint8_t status() const { return status_; }

  // The WP line: true = protected.
  void setWriteProtect(bool on) { wp_ = on; }
  bool writeProtected() const { return wp_; }

  // ---- Direct access (tests, image tools); no log, no faults ----
  std::vector<uint8_t> rawPage(uint32_t page) const;          // main + spare
  std::vector<uint8_t> mainData(uint32_t page) const;
  std::vector<uint8_t> spareData(uint32_t page) const;
  void setRawPage(uint32_t page, const std::vector<uint8_t>& raw);  // stored as given
  // Stores main + spare with the parity filled, as a program after an erase would.
  void writePage(uint32_t page, const std::vector<uint8_t>& main, const std::vector<uint8_t>& spare);
  bool pageBlank(uint32_t page) const;
  bool blockBlank(uint32_t block) const;
  size_t storedPages() const { return pages_.size(); }
  // Fills the parity bytes of every slice of `spare` for `main` (as the controller does).
  void fillParity(const uint8_t* main, uint8_t* spare) const;

  // ---- Factory-bad blocks ----
  void markFactoryBad(uint32_t block);
  bool isFactoryBad(uint32_t block) const { return factoryBad_.count(block) != 0; }
  const std::set<uint32_t>& factoryBadBlocks() const { return factoryBad_; }

  // ---- Fault injection ----
  void failErase(uint32_t block, bool on = true);
  void failProgram(uint32_t block, bool on = true);
  // `bits` flipped bits in main sector `sector` of `page` (until the block is erased).
  void injectFlips(uint32_t page, unsigned sector, unsigned bits);
  // Reads of the block's programmed pages are uncorrectable (a page that does not read back
  // after its program: the verify read fails); blank pages still read clean.
  void failRead(uint32_t block, bool on = true);
  // Cells stuck at 0: the bits of `mask` in raw byte `offset` of `page` (main bytes first, then
  // the spare bytes, so marks and signatures can be hit) read 0 after every program of the page,
  // also after an erase; the page then fails its ECC check.
  void stickBits(uint32_t page, uint32_t offset, uint8_t mask);
  // Power cut after the n-th array operation from now (n >= 1); 0 disarms.
  void powerCutAfter(uint64_t n);
  bool poweredOff() const { return poweredOff_; }
  void restorePower() { poweredOff_ = false; cutAt_ = 0; }
  void clearFaults();

  // ---- Operation log ----
  const std::vector<NandOpRecord>& log() const { return log_; }
  void clearLog();
  uint64_t operations() const { return ops_; }   // array operations since creation / clearLog
  NandBlockCounts counts(uint32_t block) const;
  NandBlockCounts totals() const;

  // ---- Save / load ----
  void save(const std::string& path) const;
  void load(const std::string& path);   // replaces the array (geometry must match)

private:
  using Page = std::vector<uint8_t>;
  bool countOp();   // false when powered off; counts and arms the cut
  void record(NandOp op, uint32_t block, uint32_t page, bool failed);
  void checkPage(uint32_t page) const;
  void checkBlock(uint32_t block) const;

  NandGeometry geo_;
  std::unordered_map<uint32_t, Page> pages_;
  std::set<uint32_t> factoryBad_;
  std::set<uint32_t> eraseFail_, programFail_, readFail_;
  std::map<std::pair<uint32_t, uint32_t>, uint8_t> stuck_;   // (page, raw byte) -> bits stuck at 0
  std::map<uint32_t, std::array<unsigned, 16>> flips_;   // page -> flipped bits per sector
  bool wp_ = true;
  bool poweredOff_ = false;
  uint64_t ops_ = 0;
  uint64_t cutAt_ = 0;
  uint8_t status_ = 0xE0;
  std::vector<NandOpRecord> log_;
  std::unordered_map<uint32_t, NandBlockCounts> counts_;
  std::vector<uint8_t> scratch_;   // readPage's working copy: raw page, then the expected parity
};

}  // namespace korvsim
