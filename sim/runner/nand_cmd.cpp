// korvsim nand: a look inside a NAND image file, read the way the firmware's flash layer reads it.
//
//   korvsim nand IMAGE info          geometry, what is stored, where the tables are
//   korvsim nand IMAGE bad           the bad-block map: the factory marks in the spare areas, the
//                                    marks of both bad-block-table copies, the copies' blocks
//   korvsim nand IMAGE parts         both partition tables, each partition's blocks and bytes
//   korvsim nand IMAGE dump PAGE     one page: main bytes in hex, the spare area decoded
//   korvsim nand IMAGE erase BLOCK   erases one block and saves the image
//   korvsim nand IMAGE export FILE   every page as raw main + spare bytes, page after page
//
// The tables are found as the library finds them: the system table in block 0 after the
// bootstrap pages, the user table in the block the system table names, the bad-block-table
// copies in the blocks the user table names (2 bits a block at entry block + 20). A page read
// goes through the chip's ECC check as the controller's read would. Exit status 0, 1 when the
// image cannot be read or an erase fails, 2 for a usage error.
#include "models/nand_chip.h"

#include "KorvNVM_Partition.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using korvsim::NandChip;
using korvsim::NandGeometry;

// The entries take 2 bits each, so 20 + 8192 = 8212 entries are 16424 bits, which is 2053 bytes. A
// block number above 8191 has no entry in an image of this size.
constexpr uint32_t kBbtBytes = 2053;           // the RAM image: 20 leading entries + 8192 blocks
constexpr uint32_t kBbtFirstEntry = 20;        // block b is entry b + 20
constexpr uint32_t kBstBytes = 4096;           // the bootstrap's pages in block 0
constexpr uint32_t kBadMarkOffset = 0;         // spare byte of the factory bad-block mark
constexpr uint32_t kBbtSigOffset8 = 2, kBbtVerOffset8 = 8;    // 8-bit BCH spare layout
constexpr uint32_t kBbtSigOffset6 = 1, kBbtVerOffset6 = 18;   // 6-bit BCH spare layout

// Must keep its "usage:" prefix: main() looks for it in the exception text and then prints the
// sub-command's option list as well.
const char kUsage[] =
    "usage: korvsim nand IMAGE info|bad|parts|dump PAGE|erase BLOCK|export FILE";

// Bitwise reflected CRC-32 with an all-ones start value and a final inversion, low bit first. It
// needs no lookup table. The early return for n == 0 gives the same 0 the loop would, since the
// start value is inverted straight back.
uint32_t crc32(const uint8_t* p, size_t n) {
  if (n == 0) return 0;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. The value comes
// back as 64 bits, and callers narrow it themselves.
uint64_t parseNumber(const std::string& what, const std::string& v) {
  char* end = nullptr;
  // strtoull sets errno only on an error, so an old ERANGE has to be cleared before the call or a
  // good number would be refused.
  errno = 0;
  unsigned long long x = std::strtoull(v.c_str(), &end, 0);
  // strtoull returns 0 for an empty string and wraps a negative number to a huge positive one, so
  // both get a test of their own. *end catches trailing text such as "12x".
  if (v.empty() || v[0] == '-' || *end || errno == ERANGE)
    throw std::runtime_error(what + ": not a number: " + v);
  return x;
}

// Takes the 2-bit value from BbtCopy::mark(). An erased entry has both bits set, 3, and so counts
// as good.
const char* markName(int mark) {
  switch (mark) {
    case 0: return "factory-bad";
    case 1: return "runtime-bad";
    case 2: return "reserved";
    default: return "good";
  }
}

std::string attrText(uint32_t a) {
  std::string s;
  auto add = [&s](const char* n) { s += s.empty() ? n : std::string(",") + n; };
  // An erased entry has all bits set and would otherwise show every attribute at once, so it is
  // shown as having none.
  if (a == 0xFFFFFFFFu) return "-";
  if (a & KORV_PARTITION_ATTR_READ_ONLY) add("RO");
  if (a & KORV_PARTITION_ATTR_WRITE_PROTECT) add("WP");
  if (a & KORV_PARTITION_ATTR_COMPRESSED) add("COMP");
  if (a & KORV_PARTITION_ATTR_EXECUTABLE) add("EXEC");
  if (a & KORV_PARTITION_ATTR_FTL) add("FTL");
  if (a & KORV_PARTITION_ATTR_ERASED) add("ERASED");
  if (a & KORV_PARTITION_ATTR_INVALID) add("INVALID");
  return s.empty() ? "-" : s;
}

// A name field as text: up to the first NUL, anything unprintable shown as '?'.
std::string nameText(const uint8_t (&name)[KORV_PARTITION_NAME_SIZE]) {
  // The loop is bounded by the array's size, so a name that fills the field without a NUL is still
  // read within it. Going through uint8_t keeps the argument of isprint() non-negative, as it must
  // be.
  std::string s;
  for (uint8_t c : name) {
    if (c == 0) break;
    s.push_back(std::isprint(c) ? static_cast<char>(c) : '?');
  }
  return s.empty() ? "-" : s;
}

// What the flash layer sees of one image.
class NandView {
public:
  // Loads the image and reads the tables at once, so the public table fields are final when the
  // constructor returns and a view never exists without an image. Throws when the path is not a
  // regular file.
  explicit NandView(const std::string& path) : path_(path) {
    if (!std::filesystem::is_regular_file(path))
      throw std::runtime_error(path + ": no NAND image file (korvsim program --nand FILE writes one)");
    chip_.load(path);
    const NandGeometry& g = chip_.geometry();
    // The geometry is known only after load(). The spare offsets and bstPages_ must be set before
    // readTables(), which uses all of them to find the system table and the signature bytes.
    eight_ = g.eccBits() == 8;
    sigOffset_ = eight_ ? kBbtSigOffset8 : kBbtSigOffset6;
    verOffset_ = eight_ ? kBbtVerOffset8 : kBbtVerOffset6;
    // Rounds up to whole pages: with 2048-byte pages (4096 + 2047) / 2048 = 2, so the bootstrap
    // takes pages 0 and 1 and the system table is page 2.
    bstPages_ = (kBstBytes + g.pageSize - 1) / g.pageSize;
    readTables();
  }

  NandChip& chip() { return chip_; }
  const NandGeometry& geo() const { return chip_.geometry(); }

  // A page read as the controller's: main and spare, the ECC verdict.
  bool readPage(uint32_t page, std::vector<uint8_t>& main, std::vector<uint8_t>* spare = nullptr) {
    // Both buffers get their full size before the chip writes into them. On an uncorrectable page
    // the function returns false but main still holds what was read, so a caller has to check the
    // result before believing the bytes.
    main.assign(geo().pageSize, 0xFF);
    std::vector<uint8_t> sp(geo().spareSize, 0xFF);
    korvsim::NandPageEcc v = chip_.readPage(page, main.data(), sp.data());
    if (spare) *spare = sp;
    return !v.uncorrectable;
  }

  // Factory bad-block mark as the table's creation reads it: byte 0 of the spare of page 0 or 1.
  bool factoryMarked(uint32_t block) const {
    // The block number must already be below the geometry's block count; it is not checked here.
    // The spare bytes are taken directly, without the ECC verdict readPage() gives.
    const uint32_t p = block * geo().pagesPerBlock;
    return chip_.spareData(p)[kBadMarkOffset] != 0xFF || chip_.spareData(p + 1)[kBadMarkOffset] != 0xFF;
  }

  // One copy of the bad-block table as found on the chip. The flags build on each other: readable
  // can be true only when inRange is, and the signature, version and image are filled in only for
  // a block in range.
  struct BbtCopy {
    int32_t block = -1;       // as the user table names it
    bool inRange = false, readable = false;
    uint8_t signature = 0xFF, version = 0xFF;
    std::vector<uint8_t> image;  // kBbtBytes of RAM image
    // Four entries share a byte, lowest bits first. Block 5 is entry 25: byte 6, shifted right by
    // 2 * (25 % 4) = 2. Entries past the image, or a copy that was never loaded, give 3, the value
    // for good.
    int mark(uint32_t b) const {
      uint32_t e = b + kBbtFirstEntry;
      if (e / 4 >= image.size()) return 3;
      return (image[e / 4] >> (2 * (e % 4))) & 3;
    }
  };

  // Tables.
  bool sysReadable = false, sysCrcOk = false, sysBlank = false;
  KORV_SYS_PARTITION_TABLE_s sys{};
  bool userInRange = false, userReadable = false, userCrcOk = false, userBlank = false;
  KORV_USER_PARTITION_TABLE_s user{};
  BbtCopy primary, mirror;
  uint32_t sysPage() const { return bstPages_; }
  uint32_t sigOffset() const { return sigOffset_; }
  uint32_t verOffset() const { return verOffset_; }
  bool eightBit() const { return eight_; }
  const std::string& path() const { return path_; }

private:
  // Follows the chain from system table to user table to both bad-block-table copies and stops at
  // the first link it cannot follow. Whatever lies behind that link keeps its initial values, so
  // the commands must test the flags in the same order before they use a field.
  void readTables() {
    const NandGeometry& g = geo();
    std::vector<uint8_t> main;
    sysBlank = chip_.pageBlank(bstPages_);
    sysReadable = readPage(bstPages_, main);
    // Copied even when the page is erased, unreadable or has a wrong CRC, so that cmdParts can
    // still show the entries of a table that fails its CRC. The flags tell how far sys can be
    // believed.
    std::memcpy(&sys, main.data(), sizeof sys);
    sysCrcOk = sysReadable && !sysBlank && crc32(main.data(), KORV_SYS_PTB_CRC_SIZE) == sys.CRC32;
    // The user table's block number comes out of sys, so it is followed only when the CRC vouches
    // for it.
    if (!sysCrcOk) return;
    // Checked before the multiplication below, so the page number is computed only from a block
    // the device has.
    userInRange = sys.BlkAddrUserPTB < g.blocks;
    if (!userInRange) return;
    const uint32_t up = sys.BlkAddrUserPTB * g.pagesPerBlock;
    userBlank = chip_.pageBlank(up);
    userReadable = readPage(up, main);
    std::memcpy(&user, main.data(), sizeof user);
    userCrcOk = userReadable && !userBlank && crc32(main.data(), KORV_USER_PTB_CRC_SIZE) == user.CRC32;
    // The condition is a readable page, not a good CRC, so a user table with a CRC mismatch still
    // leads to its copies. On an erased page of 0xFF bytes both block numbers are -1, which
    // readBbt() turns down as out of range.
    if (!userReadable) return;
    readBbt(primary, user.NAND_BlkAddrPrimaryBBT);
    readBbt(mirror, user.NAND_BlkAddrMirrorBBT);
  }
  // Appends to c.image, so it expects a fresh BbtCopy; readTables() calls it at most once for each
  // copy.
  void readBbt(BbtCopy& c, int32_t block) {
    const NandGeometry& g = geo();
    c.block = block;
    // The sign is tested before the cast, because -1 as unsigned would be a huge block number and
    // not a missing one.
    c.inRange = block >= 0 && static_cast<uint32_t>(block) < g.blocks;
    if (!c.inRange) return;
    // Rounded up: 2053 bytes need two pages of 2048 bytes but only one of 4096.
    const uint32_t pages = (kBbtBytes + g.pageSize - 1) / g.pageSize;
    std::vector<uint8_t> main, spare;
    c.readable = true;
    for (uint32_t i = 0; i < pages; i++) {
      // One uncorrectable page makes the whole copy unreadable. The loop goes on all the same, so
      // the image keeps its full length and later bytes stay at their offsets.
      c.readable &= readPage(static_cast<uint32_t>(block) * g.pagesPerBlock + i, main, &spare);
      // The signature and version are taken from the spare area of the table's first page only.
      if (i == 0) {
        c.signature = spare[sigOffset_];
        c.version = spare[verOffset_];
      }
      c.image.insert(c.image.end(), main.begin(), main.end());
    }
    // Cuts off the rest of the last page: two 2048-byte pages give 4096 bytes, of which 2053 are
    // the table. mark() relies on this length for its range check.
    c.image.resize(kBbtBytes);
  }

  std::string path_;
  NandChip chip_;
  bool eight_ = true;
  uint32_t sigOffset_ = kBbtSigOffset8, verOffset_ = kBbtVerOffset8, bstPages_ = 2;
};

// The cases go from worst to best, so the signature and version are shown only for a copy that was
// read without an uncorrectable page.
std::string copyText(const NandView::BbtCopy& c, const char* which) {
  char buf[160];
  if (!c.inRange) {
    std::snprintf(buf, sizeof buf, "%s copy: block %d is not a block of this device", which, c.block);
  } else if (!c.readable) {
    std::snprintf(buf, sizeof buf, "%s copy: block %d, unreadable (uncorrectable ECC)", which, c.block);
  } else {
    std::snprintf(buf, sizeof buf, "%s copy: block %d, signature byte 0x%02X, version %u", which, c.block,
                  c.signature, c.version);
  }
  return buf;
}

// Erased is tested first because an erased page also has crcOk false and would otherwise be
// reported as a CRC mismatch.
const char* tableState(bool readable, bool blank, bool crcOk) {
  if (blank) return "erased";
  if (!readable) return "unreadable (uncorrectable ECC)";
  return crcOk ? "CRC ok" : "CRC mismatch";
}

int cmdInfo(NandView& v) {
  const NandGeometry& g = v.geo();
  // Widened before multiplying, since a device of 4 GiB or more does not fit in 32 bits.
  const uint64_t bytes = uint64_t(g.blocks) * g.blockBytes();
  std::printf("NAND image %s\n", v.path().c_str());
  std::printf("  geometry: %u blocks of %u pages, %u + %u bytes a page (%llu KiB a block, %llu MiB), %u-bit BCH\n",
              g.blocks, g.pagesPerBlock, g.pageSize, g.spareSize,
              static_cast<unsigned long long>(g.blockBytes() / 1024), static_cast<unsigned long long>(bytes >> 20),
              g.eccBits());
  std::printf("  ID bytes: %02X %02X %02X %02X %02X\n", g.id[0], g.id[1], g.id[2], g.id[3], g.id[4]);
  uint32_t used = 0;
  for (uint32_t b = 0; b < g.blocks; b++) used += v.chip().blockBlank(b) ? 0 : 1;
  std::printf("  stored: %zu pages in %u blocks (the rest erased)\n", v.chip().storedPages(), used);
  std::printf("  spare layout: bad-block mark byte %u, bad-block-table signature byte %u and version byte %u\n",
              kBadMarkOffset, v.sigOffset(), v.verOffset());
  if (v.chip().blockBlank(0)) std::printf("  block 0 is erased: program the device first\n");
  std::printf("  system table: block 0 page %u, %s\n", v.sysPage(), tableState(v.sysReadable, v.sysBlank, v.sysCrcOk));
  // Each return below stops where readTables() stopped, so no field is printed that was never
  // read. The status stays 0: a missing table is a finding here, while cmdParts returns 1 for it.
  if (!v.sysCrcOk) {
    std::printf("  (the flash layer would rebuild the tables from the factory marks)\n");
    return 0;
  }
  if (!v.userInRange) {
    std::printf("  user table: block %u is not a block of this device\n", v.sys.BlkAddrUserPTB);
    return 0;
  }
  std::printf("  user table: block %u page 0, %s\n", v.sys.BlkAddrUserPTB,
              tableState(v.userReadable, v.userBlank, v.userCrcOk));
  if (!v.userReadable) return 0;
  std::printf("  bad-block table %s\n", copyText(v.primary, "primary").c_str());
  std::printf("  bad-block table %s\n", copyText(v.mirror, "mirror").c_str());
  return 0;
}

int cmdBad(NandView& v) {
  const NandGeometry& g = v.geo();
  // The primary copy decides when it is readable, then the mirror. With neither, table is null and
  // the lists at the end fall back on the factory marks in the spare areas.
  const NandView::BbtCopy* table = v.primary.readable ? &v.primary : v.mirror.readable ? &v.mirror : nullptr;
  if (!v.sysCrcOk) std::printf("system table: %s: no bad-block table is named\n", tableState(v.sysReadable, v.sysBlank, v.sysCrcOk));
  else if (!v.userReadable) std::printf("user table unreadable: no bad-block table is named\n");
  else {
    std::printf("bad-block table %s\n", copyText(v.primary, "primary").c_str());
    std::printf("bad-block table %s\n", copyText(v.mirror, "mirror").c_str());
  }
  std::printf("%6s  %-11s  %-11s  %-11s  %s\n", "block", "spare mark", "primary", "mirror", "note");
  std::vector<uint32_t> factory, runtime;
  for (uint32_t b = 0; b < g.blocks; b++) {
    const bool marked = v.factoryMarked(b);
    // An unreadable copy counts as 3 so that it does not put every block into the listing; its
    // column then shows "?".
    const int p = v.primary.readable ? v.primary.mark(b) : 3, m = v.mirror.readable ? v.mirror.mark(b) : 3;
    const bool isPrimary = v.primary.inRange && int32_t(b) == v.primary.block;
    const bool isMirror = v.mirror.inRange && int32_t(b) == v.mirror.block;
    // Only blocks with something to tell get a row: a mark in any of the three places, or a copy
    // of the table itself.
    if (!marked && p == 3 && m == 3 && !isPrimary && !isMirror) continue;
    std::string note = isPrimary ? "primary bad-block table" : isMirror ? "mirror bad-block table" : "";
    // Compared only when both copies were read; otherwise the 3 standing in for an unreadable copy
    // would look like a difference.
    if (v.primary.readable && v.mirror.readable && p != m) note += note.empty() ? "copies differ" : ", copies differ";
    std::printf("%6u  %-11s  %-11s  %-11s  %s\n", b, marked ? "bad" : "-", v.primary.readable ? markName(p) : "?",
                v.mirror.readable ? markName(m) : "?", note.c_str());
    // The lists follow the chosen table, not the spare mark. A block marked in its spare area but
    // good in the table gets a row above, yet is in neither list. Reserved blocks, mark 2, are
    // left out of both too.
    const int mark = table ? table->mark(b) : (marked ? 0 : 3);
    if (mark == 0) factory.push_back(b);
    else if (mark == 1) runtime.push_back(b);
  }
  auto list = [](const std::vector<uint32_t>& l) {
    std::string s;
    for (uint32_t b : l) {
      s += ' ';
      s += std::to_string(b);
    }
    return l.empty() ? std::string(" none") : s;
  };
  std::printf("factory bad:%s\nruntime bad:%s\n", list(factory).c_str(), list(runtime).c_str());
  return 0;
}

// Blocks of a span that the bad-block table does not count as good.
uint32_t badInSpan(const NandView& v, uint64_t start, uint64_t count, uint32_t blocks) {
  // The same choice as in cmdBad, but with no fallback: when neither copy is readable the count is
  // 0, which then means unknown and not that the span is good.
  const NandView::BbtCopy* t = v.primary.readable ? &v.primary : v.mirror.readable ? &v.mirror : nullptr;
  uint32_t n = 0;
  // The 64-bit sum of two 32-bit values cannot wrap, and the limit at blocks keeps a damaged entry
  // with a huge count from running past the device. Any mark other than 3 counts, reserved blocks
  // included.
  for (uint64_t b = start; t && b < start + count && b < blocks; b++) n += t->mark(static_cast<uint32_t>(b)) != 3;
  return n;
}

void printEntry(const NandView& v, unsigned id, const KORV_PARTITION_ENTRY_s& e, uint32_t blkBytes, uint32_t blocks) {
  std::string span = "-";
  uint32_t bad = 0;
  // A count of 0 or all ones (an erased entry) has no last block, so the span stays "-" and no
  // blocks are checked. The row itself is still printed.
  if (e.BlkCount != 0 && e.BlkCount != 0xFFFFFFFFu) {
    // The last block is inclusive: start 10 with 5 blocks gives "10-14". In 64 bits a damaged
    // entry cannot wrap round to a small, plausible end.
    uint64_t end = uint64_t(e.StartBlkAddr) + e.BlkCount - 1;
    span = std::to_string(e.StartBlkAddr) + "-" + std::to_string(end);
    // The "!" flags a span that runs past the last block of the device.
    if (end >= blocks) span += "!";
    bad = badInSpan(v, e.StartBlkAddr, e.BlkCount, blocks);
  }
  std::printf("  %2u %-16s %5u %-11s %6u %3u %10llu %10u %10u  0x%08X 0x%08X 0x%08X %s\n", id,
              nameText(e.PartitionName).c_str(), e.StartBlkAddr, span.c_str(), e.BlkCount, bad,
              static_cast<unsigned long long>(uint64_t(e.BlkCount) * blkBytes), e.ByteCount, e.ActualByteSize,
              e.RamLoadAddr, e.ImageCRC32, e.ProgramStatus, attrText(e.Attribute).c_str());
}

void printEntryHeader() {
  std::printf("  ID %-16s %5s %-11s %6s %3s %10s %10s %10s  %-10s %-10s %-10s %s\n", "name", "start", "span", "blocks",
              "bad", "bytes", "configured", "image", "load addr", "image CRC", "status", "attributes");
}

int cmdParts(NandView& v) {
  const NandGeometry& g = v.geo();
  std::printf("system partition table: block 0 page %u, %s\n", v.sysPage(),
              tableState(v.sysReadable, v.sysBlank, v.sysCrcOk));
  // Unlike cmdInfo this goes on after a CRC mismatch: the entries are printed first and the status
  // becomes 1 afterwards. Only an erased or unreadable page has nothing to show.
  if (v.sysBlank || !v.sysReadable) {
    if (v.chip().blockBlank(0)) std::printf("block 0 is erased: program the device first\n");
    return 1;
  }
  // The block size is the one stored in the system table, not the geometry's, and it is also used
  // for the user table's rows. The bytes column therefore follows what the image claims.
  const uint32_t blk = v.sys.BlkByteSize;
  std::printf("  version 0x%08X, magic 0x%08X, %u bytes a block, user table in block %u, CRC 0x%08X\n", v.sys.Version,
              v.sys.PtbMagic, blk, v.sys.BlkAddrUserPTB, v.sys.CRC32);
  printEntryHeader();
  for (unsigned i = 0; i < KORV_NUM_SYS_PARTITION; i++) printEntry(v, i, v.sys.Entry[i], blk, g.blocks);
  if (!v.sysCrcOk) {
    std::printf("  (CRC mismatch: the flash layer would rebuild both tables)\n");
    return 1;
  }
  if (!v.userInRange) {
    std::printf("user partition table: block %u is not a block of this device\n", v.sys.BlkAddrUserPTB);
    return 1;
  }
  std::printf("user partition table: block %u page 0, %s\n", v.sys.BlkAddrUserPTB,
              tableState(v.userReadable, v.userBlank, v.userCrcOk));
  if (v.userBlank || !v.userReadable) return 1;
  std::printf("  version 0x%08X, magic 0x%08X%s, bootloader magic 0x%08X, bad-block tables: primary %d, mirror %d, "
              "CRC 0x%08X\n",
              v.user.Version, v.user.PtbMagic, v.user.PtbMagic == KORV_USER_PTB_MAGIC ? "" : " (not the table magic)",
              v.user.BldMagicCode, v.user.NAND_BlkAddrPrimaryBBT, v.user.NAND_BlkAddrMirrorBBT, v.user.CRC32);
  printEntryHeader();
  for (unsigned i = 0; i < KORV_NUM_USER_PARTITION; i++) printEntry(v, i, v.user.Entry[i], blk, g.blocks);
  const KORV_PLOAD_PARTITION_s& l = v.user.PloadInfo;
  std::printf("  load information: region 0 read-only 0x%08X+0x%X, read-write 0x%08X+0x%X, linker stub 0x%08X+0x%X, "
              "DSP buffer 0x%08X+0x%X\n",
              l.RegionRoStart[0], l.RegionRoSize[0], l.RegionRwStart[0], l.RegionRwSize[0], l.LinkerStubStart,
              l.LinkerStubSize, l.DspBufStart, l.DspBufSize);
  std::printf("  (span: first-last block; bad: blocks of the span the bad-block table does not count as good;\n"
              "   bytes: the span's size; configured: the partition's size; image: the stored image's size)\n");
  return 0;
}

int cmdDump(NandView& v, uint32_t page) {
  const NandGeometry& g = v.geo();
  if (page >= g.totalPages())
    throw std::runtime_error("page " + std::to_string(page) + " is beyond the device (pages 0.." +
                             std::to_string(g.totalPages() - 1) + ")");
  // The hex dump and the parity comparison use these stored bytes. The readPage() call below
  // supplies only the ECC verdict, so bit errors the ECC can correct stay visible in the dump.
  const std::vector<uint8_t> raw = v.chip().rawPage(page);
  std::vector<uint8_t> main, spare;
  korvsim::NandPageEcc ecc;
  {
    main.assign(g.pageSize, 0xFF);
    spare.assign(g.spareSize, 0xFF);
    ecc = v.chip().readPage(page, main.data(), spare.data());
  }
  const uint32_t block = page / g.pagesPerBlock;
  std::printf("page %u (block %u, page %u of the block): %s, ECC %s\n", page, block, page % g.pagesPerBlock,
              v.chip().pageBlank(page) ? "erased" : "programmed",
              ecc.uncorrectable ? "uncorrectable" : ecc.corrected ? "corrected" : "clean");
  std::printf("main area (%u bytes):\n", g.pageSize);
  bool skipping = false;
  for (uint32_t off = 0; off < g.pageSize; off += 16) {
    // A row equal to the one before is folded into a single "*". The first row has no predecessor
    // and the last is always printed to show where the page ends: an erased 2048-byte page prints
    // 0000, "*" and 07f0.
    if (off > 0 && off + 16 < g.pageSize && std::memcmp(&raw[off], &raw[off - 16], 16) == 0) {
      if (!skipping) std::printf("  *\n");
      skipping = true;
      continue;
    }
    skipping = false;
    std::printf("  %04x ", off);
    for (uint32_t i = 0; i < 16; i++) std::printf(" %02x", raw[off + i]);
    std::printf("  |");
    for (uint32_t i = 0; i < 16; i++) std::putchar(std::isprint(raw[off + i]) ? raw[off + i] : '.');
    std::printf("|\n");
  }
  // Spare: one slice a 512-byte sector; the parity as the controller would have written it.
  const uint32_t slice = g.sliceSize(), covered = g.parityOffset();
  std::vector<uint8_t> sp(raw.begin() + g.pageSize, raw.end());
  // Starts as a copy of the spare area because the parity also covers the free bytes; fillParity()
  // has to see the same ones the page holds.
  std::vector<uint8_t> expect = sp;
  v.chip().fillParity(raw.data(), expect.data());
  std::printf("spare area (%u bytes, %u slices of %u: free bytes, then %u parity bytes over the sector and the "
              "free bytes):\n",
              g.spareSize, g.sectors(), slice, g.parityBytes());
  for (uint32_t s = 0; s < g.sectors(); s++) {
    std::printf("  slice %u (main %4u-%4u):", s, s * 512, s * 512 + 511);
    for (uint32_t i = 0; i < slice; i++) std::printf("%s%02x", i == covered ? " | " : " ", sp[s * slice + i]);
    // Looks at the whole page, so "erased" appears for all slices or for none. An erased sector in
    // a programmed page goes through the parity comparison.
    bool blank = std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xFF; });
    // The expected parity is computed from the stored bytes, so a single flipped bit in a sector
    // shows as "does not match" even when the verdict above says the page was corrected.
    bool match = std::memcmp(&sp[s * slice + covered], &expect[s * slice + covered], slice - covered) == 0;
    std::printf("  parity %s\n", blank ? "erased" : match ? "matches" : "does not match");
  }
  std::printf("  bad-block mark (byte %u): 0x%02X%s\n", kBadMarkOffset, sp[kBadMarkOffset],
              sp[kBadMarkOffset] == 0xFF ? "" : " (block marked bad)");
  // Whether this is a table block comes from the user table's block numbers, independently of the
  // signature byte, so the two can be compared in the output.
  const bool bbtBlock = (v.primary.inRange && int32_t(block) == v.primary.block) ||
                        (v.mirror.inRange && int32_t(block) == v.mirror.block);
  const uint8_t sig = sp[v.sigOffset()];
  // The spare layout gives the signature one byte here, so only the low byte of each constant is
  // compared.
  std::printf("  bad-block-table signature (byte %u): 0x%02X%s, version (byte %u): %u%s\n", v.sigOffset(), sig,
              sig == (KORV_NAND_SIGNATURE_PRIMARY_BBT & 0xFF)  ? " (primary)"
              : sig == (KORV_NAND_SIGNATURE_MIRROR_BBT & 0xFF) ? " (mirror)"
                                                               : "",
              v.verOffset(), sp[v.verOffset()], bbtBlock ? " (a bad-block-table block)" : "");
  return 0;
}

// Works on the chip in memory; the file changes only at save(). That is why a failed erase can
// report the image as unchanged.
int cmdErase(NandView& v, uint32_t block) {
  const NandGeometry& g = v.geo();
  if (block >= g.blocks)
    throw std::runtime_error("block " + std::to_string(block) + " is beyond the device (blocks 0.." +
                             std::to_string(g.blocks - 1) + ")");
  v.chip().setWriteProtect(false);   // the WP line released, as the controller does for an erase
  if (!v.chip().eraseBlock(block)) {
    std::fprintf(stderr, "korvsim nand: erase of block %u failed%s; the image is unchanged\n", block,
                 v.chip().isFactoryBad(block) ? " (a factory-bad block)" : "");
    return 1;
  }
  // Caught here so that a failed save returns 1. Left to main(), the exception would end with the
  // status for wrong input.
  try {
    v.chip().save(v.path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvsim nand: block %u erased, but the image was not saved: %s\n", block, e.what());
    return 1;
  }
  std::printf("block %u erased; %s saved\n", block, v.path().c_str());
  return 0;
}

int cmdExport(NandView& v, const std::string& out) {
  const NandGeometry& g = v.geo();
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + out + ": " + std::strerror(errno));
  for (uint32_t p = 0; p < g.totalPages(); p++) {
    // Takes the stored bytes with no ECC check, so an uncorrectable page is exported like any
    // other. Page p starts at p * rawPageSize(): with 2048 + 64 bytes a page, page 3 is at offset
    // 6336.
    std::vector<uint8_t> raw = v.chip().rawPage(p);
    f.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  // Closing writes out what is still buffered, so the check has to come after it. A failed write
  // leaves the stream in its error state, which lets this one test cover the whole loop.
  f.close();
  if (!f) throw std::runtime_error("write failed: " + out);
  std::printf("%u pages of %u + %u bytes (%llu bytes, page after page, main then spare) written to %s\n",
              g.totalPages(), g.pageSize, g.spareSize,
              static_cast<unsigned long long>(uint64_t(g.totalPages()) * g.rawPageSize()), out.c_str());
  return 0;
}

}  // namespace

// A const at namespace scope is local to its source file unless declared extern. main.cpp refers
// to this array by name, so the keyword and the place outside the unnamed namespace are both
// needed.
extern const char kNandCommandOptions[] =
    "  info               geometry, what is stored, where the tables are\n"
    "  bad                the bad-block map: factory marks in the spare areas, the marks of both\n"
    "                     bad-block-table copies, the blocks of the copies\n"
    "  parts              both partition tables: each partition's blocks and bytes\n"
    "  dump PAGE          one page (absolute page number): main bytes, the spare area decoded\n"
    "  erase BLOCK        erase one block and save the image\n"
    "  export FILE        every page as raw main + spare bytes, page after page, into FILE\n"
    "  exit status: 0 done, 1 the image or a table cannot be read or an erase failed, 2 usage error\n";

// main() has already removed the program and command names, so a[0] is the image and a[1] the
// action.
int korvsimNandCommand(int argc, char** argv) {
  std::vector<std::string> a(argv, argv + argc);
  if (a.size() < 2) throw std::runtime_error(kUsage);
  const std::string& what = a[1];
  // Counts the image, the action and the argument if there is one. An unknown action also gets 2,
  // which is why the next test checks the names when want is 2.
  const size_t want = (what == "dump" || what == "erase" || what == "export") ? 3 : 2;
  if ((what != "info" && what != "bad" && what != "parts" && want == 2) || a.size() != want)
    throw std::runtime_error(want == 3 && a.size() < 3 ? what + " needs its argument" : std::string(kUsage));
  // The optional lets the view be built inside the try block and used after it. Only failures
  // while loading and reading the image return 1 here; exceptions from the commands below go on to
  // main().
  std::optional<NandView> view;
  try {
    view.emplace(a[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvsim nand: %s\n", e.what());
    return 1;
  }
  NandView& v = *view;
  if (what == "info") return cmdInfo(v);
  if (what == "bad") return cmdBad(v);
  if (what == "parts") return cmdParts(v);
  // Clamped before the cast, because a plain cast keeps only the low 32 bits: 0x100000005 would
  // become page 5. As UINT32_MAX it is left for the range check in cmdDump to refuse.
  if (what == "dump") return cmdDump(v, static_cast<uint32_t>(std::min<uint64_t>(parseNumber("PAGE", a[2]), UINT32_MAX)));
  // The clamp matters more here than for a dump: a number cut down to its low 32 bits could erase
  // a block nobody named.
  if (what == "erase") return cmdErase(v, static_cast<uint32_t>(std::min<uint64_t>(parseNumber("BLOCK", a[2]), UINT32_MAX)));
  // The checks at the top leave export as the only action that gets this far.
  return cmdExport(v, a[2]);
}
