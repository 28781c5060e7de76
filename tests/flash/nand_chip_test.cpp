// The NAND chip model on its own (no emulator): what the register models, the runner and the
// later programs' tests rely on.
#include "models/nand_chip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using korvsim::NandChip;

namespace {

// Drives the chip model through programs, erases, injected faults, power cuts and image files, and
// judges it by return values, the status byte, the ECC verdict and the operation log. Each test
// builds its own chip, so no state passes between them. Programs and erases succeed only after
// setWriteProtect(false), so the tests lift protection before the operations they expect to work.
// Read-backs go through one helper that returns the page and, on request, its verdict.
std::vector<uint8_t> bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// readPage gets bare pointers without a length, so both buffers must already span a full page.
struct Page {
  std::vector<uint8_t> main = bytes(2048, 0xFF), spare = bytes(128, 0xFF);
};

Page readBack(NandChip& c, uint32_t page, korvsim::NandPageEcc* ecc = nullptr, bool skipBlank = true) {
  Page p;
  auto v = c.readPage(page, p.main.data(), p.spare.data(), skipBlank);
  if (ecc) *ecc = v;
  return p;
}

TEST(NandChip, ProgramAndsEraseRestoresAndBlankReadsFF) {
  NandChip c;
  c.setWriteProtect(false);
  EXPECT_EQ(readBack(c, 10).main, bytes(2048, 0xFF));
  // Programming can only clear bits: 0xF0 then 0x3C without an erase leaves 0xF0 & 0x3C = 0x30.
  ASSERT_TRUE(c.programPage(10, bytes(2048, 0xF0).data(), bytes(128, 0xFF).data()));
  ASSERT_TRUE(c.programPage(10, bytes(2048, 0x3C).data(), bytes(128, 0xFF).data()));
  EXPECT_EQ(c.mainData(10), bytes(2048, 0x30));
  EXPECT_EQ(c.status(), 0xE0);
  korvsim::NandPageEcc e;
  readBack(c, 10, &e);
  EXPECT_TRUE(e.uncorrectable);   // a page programmed twice no longer matches its parity
  ASSERT_TRUE(c.eraseBlock(0));
  EXPECT_TRUE(c.pageBlank(10));
  EXPECT_EQ(c.storedPages(), 0u);
}

TEST(NandChip, EccVerdicts) {
  NandChip c;
  c.setWriteProtect(false);
  auto data = bytes(2048, 0);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 13);
  auto spare = bytes(128, 0xFF);
  spare[3] = 0x12;
  ASSERT_TRUE(c.programPage(64, data.data(), spare.data()));
  // Eight flips in a sector are still corrected; the ninth tips it over.
  struct { unsigned flips; bool corrected, uncorrectable; } cases[] = {{0, false, false}, {1, true, false}, {8, true, false}, {9, false, true}};
  for (auto k : cases) {
    SCOPED_TRACE(k.flips);
    // A new count replaces the old one. If counts added up, 8 after 1 would make 9 and the third
    // case would fail.
    c.injectFlips(64, 1, k.flips);
    korvsim::NandPageEcc e;
    Page p = readBack(c, 64, &e);
    EXPECT_EQ(e.corrected, k.corrected);
    EXPECT_EQ(e.uncorrectable, k.uncorrectable);
    EXPECT_EQ(p.main == data, !k.uncorrectable);   // corrected data delivered corrected
    EXPECT_EQ(p.spare[3], 0x12);
    if (k.flips) {
      EXPECT_EQ(e.firstErrorSector, 1u);
    }
  }
  // Blank pages: clean only when the controller skips blank-page ECC.
  korvsim::NandPageEcc e;
  readBack(c, 65, &e, true);
  EXPECT_FALSE(e.uncorrectable);
  readBack(c, 65, &e, false);
  EXPECT_TRUE(e.uncorrectable);
  // Flips stay until the block is erased.
  c.injectFlips(64, 0, 20);
  // Block 1 spans pages 64 to 127, so this erase clears the page holding the 20 flips.
  ASSERT_TRUE(c.eraseBlock(1));
  readBack(c, 64, &e);
  EXPECT_FALSE(e.uncorrectable);
}

TEST(NandChip, FactoryBadWriteProtectAndFailures) {
  NandChip c;
  c.markFactoryBad(7);
  EXPECT_EQ(c.spareData(7 * 64)[0], 0x00);
  EXPECT_EQ(c.spareData(7 * 64 + 1)[0], 0x00);
  EXPECT_EQ(c.spareData(7 * 64 + 2)[0], 0xFF);
  // Write protection on (the power-on state of the line): refused, NotWriteProtect clear.
  EXPECT_FALSE(c.eraseBlock(3));
  // Differs from the 0xE1 below only in bit 7, the write-protect line; bit 0 reports the failure
  // in both.
  EXPECT_EQ(c.status(), 0x61);
  c.setWriteProtect(false);
  // Protection is now lifted, so the refusal comes from the bad block alone.
  EXPECT_FALSE(c.eraseBlock(7));
  EXPECT_EQ(c.status(), 0xE1);
  EXPECT_EQ(c.spareData(7 * 64)[0], 0x00);     // the mark survives
  c.failErase(9);
  c.failProgram(10);
  EXPECT_FALSE(c.eraseBlock(9));
  // Page 640 is the first page of block 10 (10 * 64).
  EXPECT_FALSE(c.programPage(640, bytes(2048, 0).data(), bytes(128, 0xFF).data()));
  EXPECT_TRUE(c.pageBlank(640));
  EXPECT_TRUE(c.eraseBlock(11));
  auto counts = c.counts(9);
  // A failed erase still counts as one.
  EXPECT_EQ(counts.erases, 1u);
  EXPECT_EQ(c.log().back().op, korvsim::NandOp::Erase);
  EXPECT_FALSE(c.log().back().failed);
}

TEST(NandChip, PowerCutAfterTheNthOperation) {
  NandChip c;
  c.setWriteProtect(false);
  c.powerCutAfter(2);
  EXPECT_TRUE(c.programPage(0, bytes(2048, 1).data(), bytes(128, 0xFF).data()));
  EXPECT_FALSE(c.poweredOff());
  EXPECT_TRUE(c.eraseBlock(5));        // the 2nd operation completes
  EXPECT_TRUE(c.poweredOff());
  EXPECT_FALSE(c.programPage(1, bytes(2048, 1).data(), bytes(128, 0xFF).data()));
  EXPECT_TRUE(c.pageBlank(1));
  // The program refused without power is not logged.
  EXPECT_EQ(c.log().size(), 2u);
  c.restorePower();
  EXPECT_TRUE(c.programPage(1, bytes(2048, 1).data(), bytes(128, 0xFF).data()));
  // Page 0 was programmed before the cut and keeps its data across it.
  EXPECT_FALSE(c.pageBlank(0));
}

TEST(NandChip, SaveAndLoad) {
  NandChip a;
  a.setWriteProtect(false);
  a.markFactoryBad(100);
  ASSERT_TRUE(a.programPage(12345, bytes(2048, 0x42).data(), bytes(128, 0x24).data()));
  // The process ID keeps test processes running side by side from sharing the file.
  const std::string path = std::filesystem::temp_directory_path() / ("korv_nand_" + std::to_string(getpid()) + ".img");
  a.save(path);
  NandChip b;
  b.load(path);
  std::remove(path.c_str());
  EXPECT_EQ(b.rawPage(12345), a.rawPage(12345));
  EXPECT_TRUE(b.isFactoryBad(100));
  EXPECT_EQ(b.storedPages(), a.storedPages());
  korvsim::NandPageEcc e;
  readBack(b, 12345, &e);
  EXPECT_FALSE(e.uncorrectable);       // the parity travels with the page
  korvsim::NandGeometry small;
  small.blocks = 1024;
  NandChip other(small);
  // The first file was already removed, so the image is saved again for the chip with 1024 blocks
  // to refuse.
  a.save(path);
  EXPECT_THROW(other.load(path), std::runtime_error);
  std::remove(path.c_str());
}

}  // namespace
