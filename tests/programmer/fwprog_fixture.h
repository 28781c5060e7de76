// Test support for the flash programmer: a machine with the programmer package loaded as the
// boot ROM's USB boot would load it, a fresh NAND device, helpers to change the package in
// memory the way a different package would, to read the console, the result block and the
// partition tables and data on the NAND device, and the console text the programmer prints for
// an image.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <korvsim/machine.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <span>
#include <cstring>
#include <string>
#include <vector>

#include "KorvFwProg_HostIf.h"
#include "KorvFwImg_Header.h"
#include "KorvNVM_Partition.h"
#include "korv_fixture.h"
#include "korv_image.h"
#include "bootrom/usb_boot.h"
#include "models/fio.h"
#include "models/uart.h"

namespace fwprogtest {

using korvsim::models::UsbBootEnding;
using korvsim::models::UsbBootOptions;
using korvsim::models::UsbBootResult;
using korvsim::models::UsbBootRom;
using korvsim::models::UsbLoopEntry;

constexpr uint32_t kPageSize = 2048, kPagesPerBlock = 64, kBlockSize = kPageSize * kPagesPerBlock;
constexpr uint32_t kBlocks = 2048;

// Package kinds and where their image goes.
struct Kind {
  const char* kind;
  bool user;
  uint32_t id;
};
inline const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"bst", false, 0}, {"bld", false, 1}, {"pba", false, 2}, {"atf", false, 3}, {"hyp", false, 4},
      {"sys", true, 1},  {"dsp", true, 2},  {"rom", true, 3},  {"lnx", true, 4},  {"rfs", true, 5},
  };
  return k;
}
inline uint32_t statusIndex(bool user, uint32_t id) { return user ? 5 + id : id; }

inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Console lines of the header display and a passing check.
inline std::string headerLines(const KORV_IMG_HEADER& h) {
  return fmt("\r    Crc32  :    0x%x\r\n", h.Crc32) +
         fmt("\r    Version:    %d.%d\r\n", h.VerNum >> 16, h.VerNum & 0xFFFF) +
         fmt("\r    VerDate:    %d/%d/%d\r\n", h.VerDate >> 16, (h.VerDate >> 8) & 0xFF, h.VerDate & 0xFF) +
         fmt("\r    ImgLen :    %d\r\n", h.ImgLen) + fmt("\r    MemAddr:    0x%x\r\n", h.MemAddr) +
         fmt("\r    Flag   :    0x%x\r\n", h.Flag & 0x1F) + fmt("\r    Magic  :    0x%x\r\n", h.Magic);
}
inline const std::string kCrcPass = "\r\nVerifying image crc ...\r\n\033[A\033[23CPASS\r\n";
inline const std::string kProgramLine = "\rProgram image to NAND flash ...\r\n";

// Progress lines of one image written over good blocks without failures.
inline std::string progressLines(uint32_t size) {
  std::string s;
  uint32_t offset = 0;
  do {
    uint32_t pages = (size - offset + kPageSize - 1) / kPageSize;
    offset += std::min(pages, kPagesPerBlock) * kPageSize;
    if (size == 0) offset = kPageSize;
    unsigned pct = offset >= size ? 100 : size < 100 ? 0 : offset / (size / 100);
    s += fmt("\r\033[A\033[32C\033[0K%3u%%\r\n", pct);
  } while (offset < size);
  return s;
}

class Programmer : public ::testing::Test {
public:
  Programmer() : chip(m.requireModel<korvsim::models::Fio>("fio").chip()) {
    UsbBootRom::loadProgrammer(m, korvtest::firmwarePath("ssp/fwprog/korv_fwprog.elf"));
  }

  UsbBootResult boot(UsbBootOptions o = {}) { return last = UsbBootRom::run(m, o); }

  std::string console() { return m.requireModel<korvsim::models::Uart>("uart0").output(); }

  // ---- the package in memory ----
  uint32_t begin(const std::string& kind) { return m.readGlobal<uint32_t>("begin_" + kind + "_image"); }
  uint32_t end(const std::string& kind) { return m.readGlobal<uint32_t>("end_" + kind + "_image"); }
  bool present(const std::string& kind) { return end(kind) != begin(kind); }
  KORV_IMG_HEADER header(const std::string& kind) { return m.read<KORV_IMG_HEADER>(begin(kind)); }
  std::vector<uint8_t> body(const std::string& kind) {
    return m.readBytes(begin(kind) + KORV_IMG_HEADER_SIZE, header(kind).ImgLen);
  }
  void drop(const std::string& kind) {
    m.writeGlobal<uint32_t>("begin_" + kind + "_image", 0);
    m.writeGlobal<uint32_t>("end_" + kind + "_image", 0);
  }
  void keepOnly(const std::vector<std::string>& keep) {
    for (const Kind& k : kinds())
      if (std::find(keep.begin(), keep.end(), k.kind) == keep.end()) drop(k.kind);
    if (std::find(keep.begin(), keep.end(), "dtb") == keep.end()) drop("dtb");
  }
  // Puts a new region (image, padded to 256 bytes) into the package for `kind`.
  void replace(const std::string& kind, std::vector<uint8_t> image) {
    image.resize((image.size() + 255) & ~size_t(255), 0);
    uint64_t at = m.placeBytes(image.data(), image.size(), 256);
    m.writeGlobal<uint32_t>("begin_" + kind + "_image", static_cast<uint32_t>(at));
    m.writeGlobal<uint32_t>("end_" + kind + "_image", static_cast<uint32_t>(at + image.size()));
  }
  std::vector<uint8_t> region(const std::string& kind) {
    return m.readBytes(begin(kind), end(kind) - begin(kind));
  }
  // The image of `kind` with its header changed by `edit` (the body stays).
  template <class F> void editHeader(const std::string& kind, F edit) {
    std::vector<uint8_t> r = region(kind);
    KORV_IMG_HEADER h;
    std::memcpy(&h, r.data(), sizeof h);
    edit(h);
    std::memcpy(r.data(), &h, sizeof h);
    replace(kind, r);
  }
  void setBody(const std::string& kind, const std::vector<uint8_t>& newBody) {
    korvimg::ImageFields f;
    KORV_IMG_HEADER h = header(kind);
    f.verNum = h.VerNum;
    f.verDate = h.VerDate;
    f.memAddr = h.MemAddr;
    f.flag = h.Flag;
    replace(kind, korvimg::buildImage(f, newBody));
  }

  // ---- the NAND device ----
  KORV_SYS_PARTITION_TABLE_s flashSysTable() {
    KORV_SYS_PARTITION_TABLE_s t;
    std::vector<uint8_t> p = chip.mainData(2);   // block 0, after the two bootstrap pages
    std::memcpy(&t, p.data(), sizeof t);
    return t;
  }
  KORV_USER_PARTITION_TABLE_s flashUserTable() {
    KORV_USER_PARTITION_TABLE_s t;
    std::vector<uint8_t> p = chip.mainData(flashSysTable().BlkAddrUserPTB * kPagesPerBlock);
    std::memcpy(&t, p.data(), sizeof t);
    return t;
  }
  // Mark of a block in the primary bad-block table on flash (the last block).
  unsigned flashMark(uint32_t block) {
    uint32_t bbt = kBlocks - 1;
    std::vector<uint8_t> p = chip.mainData(bbt * kPagesPerBlock);
    uint32_t e = block + 20;
    return (p[e / 4] >> (2 * (e % 4))) & 3;
  }
  std::vector<uint8_t> blockData(uint32_t block) {
    std::vector<uint8_t> d;
    for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
      std::vector<uint8_t> page = chip.mainData(block * kPagesPerBlock + p);
      d.insert(d.end(), page.begin(), page.end());
    }
    return d;
  }
  // Checks that `data` fills the good blocks of [start, start + count) from the first one, zero
  // padded to a whole block, and that the good blocks after it are erased.
  void expectPartitionHolds(const KORV_PARTITION_ENTRY_s& e, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> padded = data;
    padded.resize((data.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0);
    size_t off = 0;
    for (uint32_t b = e.StartBlkAddr; b < e.StartBlkAddr + e.BlkCount; ++b) {
      if (chip.isFactoryBad(b) || flashMark(b) != 3) continue;
      if (off < padded.size()) {
        std::vector<uint8_t> want(padded.begin() + off, padded.begin() + off + kBlockSize);
        EXPECT_TRUE(blockData(b) == want) << e.PartitionName << ": block " << b << " differs";
        off += kBlockSize;
      } else {
        EXPECT_TRUE(chip.blockBlank(b)) << e.PartitionName << ": block " << b << " not erased";
      }
    }
    EXPECT_EQ(off, padded.size()) << e.PartitionName << ": data did not fit its range";
  }

  korvsim::Machine m;
  korvsim::NandChip& chip;
  UsbBootResult last;
};

}  // namespace fwprogtest
