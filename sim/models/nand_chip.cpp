// The NAND chip: see nand_chip.h.
#include "nand_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace korvsim {

namespace {
// The status byte is built from these four bits: 0xE0 after a success, 0xE1 after a failed
// operation and 0x61 when write protection refused it.
constexpr uint8_t kStatusFail = 0x01;
constexpr uint8_t kStatusArrayReady = 0x20;
constexpr uint8_t kStatusReady = 0x40;
constexpr uint8_t kStatusNotWp = 0x80;
constexpr char kFileMagic[8] = {'K', 'O', 'R', 'V', 'N', 'A', 'N', 'D'};
// Saved pages carry their parity, so a change to fillParity() needs a new number here; otherwise
// old images would load and then read as uncorrectable.
constexpr uint32_t kFileVersion = 2;   // 2: the parity of one hash pass per sector

// Byte and bit of the k-th injected flip of a sector.
inline void flipBit(uint8_t* sector, unsigned k) { sector[(k * 37u + 5u) % 512u] ^= uint8_t(1u << (k % 8u)); }
}  // namespace

const char* toString(NandOp op) {
  switch (op) {
    case NandOp::Read: return "read";
    case NandOp::Program: return "program";
    case NandOp::Erase: return "erase";
  }
  return "?";
}

NandChip::NandChip(NandGeometry g) : geo_(g) {
  // fillParity() and readPage() step through the main area in 512-byte sectors and through the
  // spare area in equal slices, so neither may leave a remainder.
  if (geo_.pageSize % 512 != 0 || geo_.spareSize % geo_.sectors() != 0 || geo_.sliceSize() < 16)
    throw std::invalid_argument("NandChip: unsupported geometry");
}

// The operations call this before countOp(), so a bad page number throws without using up an
// operation or leaving a log entry.
void NandChip::checkPage(uint32_t page) const {
  if (page >= geo_.totalPages()) throw std::out_of_range("NandChip: page " + std::to_string(page) + " beyond the device");
}
void NandChip::checkBlock(uint32_t block) const {
  if (block >= geo_.blocks) throw std::out_of_range("NandChip: block " + std::to_string(block) + " beyond the device");
}

// Writes just the tail of each spare slice. The covered bytes in front of it go into the hash, so
// they must be final before the call.
void NandChip::fillParity(const uint8_t* main, uint8_t* spare) const {
  const uint32_t slice = geo_.sliceSize(), covered = geo_.parityOffset(), n = geo_.parityBytes();
  for (uint32_t s = 0; s < geo_.sectors(); s++) {
    // One FNV-1a pass over the sector's main bytes and the covered slice bytes, then a 64-bit
    // mix of that hash per 8 parity bytes. Deterministic, and never all 0xFF for all-0xFF data.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i = 0; i < 512; i++) h = (h ^ main[s * 512 + i]) * 0x100000001b3ull;
    for (uint32_t i = 0; i < covered; i++) h = (h ^ spare[s * slice + i]) * 0x100000001b3ull;
    uint8_t* par = spare + s * slice + covered;
    for (uint32_t chunk = 0; chunk * 8 < n; chunk++) {
      uint64_t x = h + uint64_t(chunk + 1) * 0x9E3779B97F4A7C15ull;  // splitmix64 finaliser
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
      x ^= (x >> 31) ^ 0x5A5A5A5A5A5A5A5Aull;
      // The last chunk may be cut short: with 14 parity bytes, chunk 0 fills 8 and chunk 1 the
      // remaining 6. Bytes are taken from the low end of x.
      for (uint32_t i = 0; i < 8 && chunk * 8 + i < n; i++) par[chunk * 8 + i] = uint8_t(x >> (8 * i));
    }
  }
}

void NandChip::record(NandOp op, uint32_t block, uint32_t page, bool failed) {
  log_.push_back({op, block, page, failed});
  NandBlockCounts& c = counts_[block];
  if (op == NandOp::Read) c.reads++;
  else if (op == NandOp::Program) c.programs++;
  else c.erases++;
  // The operation that reaches the limit still completes and is logged; the ones after it are
  // refused by countOp().
  if (cutAt_ != 0 && ops_ >= cutAt_) poweredOff_ = true;
}

bool NandChip::countOp() {
  if (poweredOff_) return false;
  ops_++;
  return true;
}

// Compares the stored parity with parity recomputed from the stored bytes, then adds the injected
// faults sector by sector. Correctable flips are reported but not put into the data, since
// correction would have removed them.
NandPageEcc NandChip::readPage(uint32_t page, uint8_t* main, uint8_t* spare, bool skipBlankEcc) {
  checkPage(page);
  NandPageEcc v;
  // With the power off the caller gets a default result, and its buffers are left as they were.
  if (!countOp()) return v;

  // The page as read from the array into the working buffer (no allocation after the first read).
  const uint32_t rawSize = geo_.rawPageSize();
  // Holds the raw page followed by a second spare area, in which the expected parity is built.
  scratch_.resize(rawSize + geo_.spareSize);
  uint8_t* raw = scratch_.data();
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    std::memset(raw, 0xFF, rawSize);
    v.blank = true;
  } else {
    std::memcpy(raw, it->second.data(), rawSize);
    v.blank = std::all_of(raw, raw + rawSize, [](uint8_t b) { return b == 0xFF; });
  }
  // A failing block spoils programmed pages; blank ones still follow the blank rule below.
  const bool readFails = !v.blank && readFail_.count(page / geo_.pagesPerBlock) != 0;

  // The parity the stored data should carry, once per page; a blank page has none to check.
  uint8_t* parity = raw + rawSize;
  if (!v.blank) {
    // The covered spare bytes are input to the hash, so they are copied before the parity behind
    // them is recomputed. Data altered after its parity was made, by overprogramming or stuck bits
    // for instance, then shows up as a mismatch.
    std::memcpy(parity, raw + geo_.pageSize, geo_.spareSize);
    fillParity(raw, parity);
  }
  const uint32_t slice = geo_.sliceSize(), covered = geo_.parityOffset();
  auto fl = flips_.find(page);
  bool firstSet = false;
  for (uint32_t s = 0; s < geo_.sectors(); s++) {
    const unsigned n = fl == flips_.end() ? 0 : fl->second[s];
    // A blank page has no parity, so unless the caller skips the check for blank pages, all of its
    // sectors count as uncorrectable.
    const bool parityOk = v.blank ? skipBlankEcc
                                  : std::memcmp(parity + s * slice + covered,
                                                raw + geo_.pageSize + s * slice + covered,
                                                slice - covered) == 0;
    bool bad = false;
    if (!parityOk || readFails) {
      bad = true;
    } else if (n > geo_.eccBits()) {
      bad = true;
    } else if (n > 0) {
      v.corrected = true;
      v.maxCorrected = std::max(v.maxCorrected, n);
    }
    if (bad) {
      v.uncorrectable = true;
      // The flips become visible in the main data of a bad sector: the first hits bit 0 of byte 5,
      // the second bit 1 of byte 42. v.blank was settled earlier, from the stored bytes.
      for (unsigned k = 0; k < n; k++) flipBit(raw + s * 512, k);
    }
    // Corrected sectors count here too, so firstErrorSector can be set while uncorrectable is
    // false.
    if ((bad || n > 0) && !firstSet) {
      v.firstErrorSector = s;
      firstSet = true;
    }
  }
  // Either pointer may be null when the caller wants just one of the areas, or only the result.
  if (main) std::memcpy(main, raw, geo_.pageSize);
  if (spare) std::memcpy(spare, raw + geo_.pageSize, geo_.spareSize);
  record(NandOp::Read, page / geo_.pagesPerBlock, page, v.uncorrectable);
  return v;
}

bool NandChip::programPage(uint32_t page, const uint8_t* main, const uint8_t* spare) {
  checkPage(page);
  if (!countOp()) return false;
  const uint32_t block = page / geo_.pagesPerBlock;
  bool ok;
  // Write protection is tested first because its status leaves out the not-protected bit. Neither
  // failure path touches the stored page.
  if (wp_) {
    ok = false;
    status_ = kStatusReady | kStatusArrayReady | kStatusFail;
  } else if (isFactoryBad(block) || programFail_.count(block)) {
    ok = false;
    status_ = kStatusReady | kStatusArrayReady | kStatusNotWp | kStatusFail;
  } else {
    Page data(geo_.rawPageSize());
    std::memcpy(data.data(), main, geo_.pageSize);
    std::memcpy(data.data() + geo_.pageSize, spare, geo_.spareSize);
    // Replaces whatever the caller passed in the parity part of the spare area.
    fillParity(data.data(), data.data() + geo_.pageSize);
    auto it = pages_.find(page);
    if (it == pages_.end()) {
      it = pages_.emplace(page, std::move(data)).first;
    } else {
      // Programming can clear bits but not set them: 0x3C over 0xF0 leaves 0x30. The parity bytes
      // are combined the same way, so a second program with different data will normally read back
      // as uncorrectable.
      for (size_t i = 0; i < data.size(); i++) it->second[i] &= data[i];
    }
    // Stuck cells hold 0 whatever was programmed (the parity was made for the intended bytes).
    for (auto st = stuck_.lower_bound({page, 0}); st != stuck_.end() && st->first.first == page; ++st)
      it->second[st->first.second] &= static_cast<uint8_t>(~st->second);
    ok = true;
    status_ = kStatusReady | kStatusArrayReady | kStatusNotWp;
  }
  record(NandOp::Program, block, page, !ok);
  return ok;
}

bool NandChip::eraseBlock(uint32_t block) {
  checkBlock(block);
  if (!countOp()) return false;
  bool ok;
  if (wp_) {
    ok = false;
    status_ = kStatusReady | kStatusArrayReady | kStatusFail;
  } else if (isFactoryBad(block) || eraseFail_.count(block)) {
    ok = false;
    status_ = kStatusReady | kStatusArrayReady | kStatusNotWp | kStatusFail;
  } else {
    for (uint32_t p = 0; p < geo_.pagesPerBlock; p++) {
      pages_.erase(block * geo_.pagesPerBlock + p);
      // Injected flips go with the data, while stuck bits stay in stuck_ and apply again at the
      // next program.
      flips_.erase(block * geo_.pagesPerBlock + p);
    }
    ok = true;
    status_ = kStatusReady | kStatusArrayReady | kStatusNotWp;
  }
  // An erase is logged under the first page of its block: block 3 with 64 pages per block gives
  // page 192.
  record(NandOp::Erase, block, block * geo_.pagesPerBlock, !ok);
  return ok;
}

// Returns a copy of the stored bytes without counting an operation, logging it or applying
// injected flips, and works with the power off too.
std::vector<uint8_t> NandChip::rawPage(uint32_t page) const {
  checkPage(page);
  auto it = pages_.find(page);
  if (it == pages_.end()) return Page(geo_.rawPageSize(), 0xFF);
  return it->second;
}
std::vector<uint8_t> NandChip::mainData(uint32_t page) const {
  Page r = rawPage(page);
  r.resize(geo_.pageSize);
  return r;
}
std::vector<uint8_t> NandChip::spareData(uint32_t page) const {
  Page r = rawPage(page);
  return Page(r.begin() + geo_.pageSize, r.end());
}

void NandChip::setRawPage(uint32_t page, const std::vector<uint8_t>& raw) {
  checkPage(page);
  if (raw.size() != geo_.rawPageSize()) throw std::invalid_argument("NandChip::setRawPage: size");
  // An all-0xFF page is dropped rather than stored, because pageBlank() tests only whether an
  // entry exists.
  if (std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xFF; })) pages_.erase(page);
  else pages_[page] = raw;
}

void NandChip::writePage(uint32_t page, const std::vector<uint8_t>& main, const std::vector<uint8_t>& spare) {
  // Short input is padded with 0xFF and long input is cut to the area's size.
  Page raw(geo_.rawPageSize(), 0xFF);
  std::copy_n(main.begin(), std::min<size_t>(main.size(), geo_.pageSize), raw.begin());
  std::copy_n(spare.begin(), std::min<size_t>(spare.size(), geo_.spareSize), raw.begin() + geo_.pageSize);
  fillParity(raw.data(), raw.data() + geo_.pageSize);
  setRawPage(page, raw);
}

bool NandChip::pageBlank(uint32_t page) const {
  checkPage(page);
  return pages_.find(page) == pages_.end();
}
bool NandChip::blockBlank(uint32_t block) const {
  checkBlock(block);
  for (uint32_t p = 0; p < geo_.pagesPerBlock; p++)
    if (!pageBlank(block * geo_.pagesPerBlock + p)) return false;
  return true;
}

void NandChip::markFactoryBad(uint32_t block) {
  checkBlock(block);
  factoryBad_.insert(block);
  for (uint32_t p = 0; p < 2; p++) {
    Page raw(geo_.rawPageSize(), 0xFF);
    raw[geo_.pageSize] = 0x00;   // spare byte 0, no valid parity
    // Replaces the content of the block's first two pages directly, so neither write protection
    // nor an injected fault can stop it.
    pages_[block * geo_.pagesPerBlock + p] = raw;
  }
}

void NandChip::failErase(uint32_t block, bool on) {
  checkBlock(block);
  if (on) eraseFail_.insert(block); else eraseFail_.erase(block);
}
void NandChip::failProgram(uint32_t block, bool on) {
  checkBlock(block);
  if (on) programFail_.insert(block); else programFail_.erase(block);
}
void NandChip::injectFlips(uint32_t page, unsigned sector, unsigned bits) {
  checkPage(page);
  if (sector >= geo_.sectors()) throw std::out_of_range("NandChip::injectFlips: sector");
  auto& f = flips_[page];
  // Replaces an earlier count for the sector instead of adding to it; 0 removes the flips.
  f[sector] = bits;
}
void NandChip::powerCutAfter(uint64_t n) {
  // The limit is an absolute operation number: with 10 operations done, n = 3 gives 13, and the
  // 14th is refused. Passing 0 cancels a pending cut but does not bring the power back;
  // clearFaults() does.
  cutAt_ = n == 0 ? 0 : ops_ + n;
}
void NandChip::failRead(uint32_t block, bool on) {
  checkBlock(block);
  if (on) readFail_.insert(block); else readFail_.erase(block);
}
void NandChip::stickBits(uint32_t page, uint32_t offset, uint8_t mask) {
  checkPage(page);
  if (offset >= geo_.rawPageSize()) throw std::out_of_range("NandChip::stickBits: offset");
  // The offset runs through the main area and on into the spare area. Masks add up, and the stored
  // bytes change at the next programPage(), not here.
  stuck_[{page, offset}] |= mask;
}
// Factory bad blocks stay bad, and data already changed by a stuck bit is not restored.
void NandChip::clearFaults() {
  eraseFail_.clear();
  programFail_.clear();
  readFail_.clear();
  stuck_.clear();
  flips_.clear();
  cutAt_ = 0;
  poweredOff_ = false;
}

void NandChip::clearLog() {
  log_.clear();
  counts_.clear();
  ops_ = 0;
  // The limit counts from the old ops_, so it would fall at the wrong operation once ops_ is back
  // at 0. A chip already powered off stays off.
  cutAt_ = 0;
}
NandBlockCounts NandChip::counts(uint32_t block) const {
  auto it = counts_.find(block);
  return it == counts_.end() ? NandBlockCounts{} : it->second;
}
NandBlockCounts NandChip::totals() const {
  NandBlockCounts t;
  for (const auto& [b, c] : counts_) {
    t.reads += c.reads;
    t.programs += c.programs;
    t.erases += c.erases;
  }
  return t;
}

void NandChip::save(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("NandChip::save: cannot write " + path);
  auto put32 = [&f](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  f.write(kFileMagic, sizeof kFileMagic);
  put32(kFileVersion);
  put32(geo_.pageSize);
  put32(geo_.spareSize);
  put32(geo_.pagesPerBlock);
  put32(geo_.blocks);
  put32(uint32_t(factoryBad_.size()));
  for (uint32_t b : factoryBad_) put32(b);
  // The map has no fixed order; sorting makes equal contents give equal files.
  std::vector<uint32_t> order;
  for (const auto& [p, d] : pages_) order.push_back(p);
  std::sort(order.begin(), order.end());
  put32(uint32_t(order.size()));
  for (uint32_t p : order) {
    put32(p);
    const Page& d = pages_.at(p);
    f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  }
  if (!f) throw std::runtime_error("NandChip::save: write failed: " + path);
}

void NandChip::load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("NandChip::load: cannot read " + path);
  auto get32 = [&f, &path]() {
    uint32_t v = 0;
    if (!f.read(reinterpret_cast<char*>(&v), 4)) throw std::runtime_error("NandChip::load: truncated " + path);
    return v;
  };
  char magic[8];
  if (!f.read(magic, 8) || std::memcmp(magic, kFileMagic, 8) != 0) throw std::runtime_error("NandChip::load: not a NAND image: " + path);
  const uint32_t version = get32();
  if (version == 1)
    throw std::runtime_error("NandChip::load: " + path + " holds the parity of an older emulator; program the device again");
  if (version != kFileVersion) throw std::runtime_error("NandChip::load: unknown version: " + path);
  // The operands are evaluated from left to right, so they read the four fields in the order
  // save() wrote them.
  if (get32() != geo_.pageSize || get32() != geo_.spareSize || get32() != geo_.pagesPerBlock || get32() != geo_.blocks)
    throw std::runtime_error("NandChip::load: geometry differs: " + path);
  // Everything is read into locals first, so a truncated file or a bad page number throws with the
  // chip's contents unchanged.
  std::set<uint32_t> bad;
  for (uint32_t n = get32(); n > 0; n--) bad.insert(get32());
  std::unordered_map<uint32_t, Page> pages;
  for (uint32_t n = get32(); n > 0; n--) {
    uint32_t p = get32();
    checkPage(p);
    Page d(geo_.rawPageSize());
    if (!f.read(reinterpret_cast<char*>(d.data()), std::streamsize(d.size()))) throw std::runtime_error("NandChip::load: truncated " + path);
    pages[p] = std::move(d);
  }
  pages_ = std::move(pages);
  factoryBad_ = std::move(bad);
  // The flips belonged to the replaced pages. Other injected faults, the log and the counters
  // carry on.
  flips_.clear();
}

}  // namespace korvsim
