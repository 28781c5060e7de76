// The Linux kernel's NAND test model plays the same chip as the emulator: its ECC rule (parity
// bytes, clean / corrected / uncorrectable verdict, what an uncorrectable read returns) and the
// Linux driver's register offsets are built here as plain C from the kernel tree's headers and
// checked against the emulator's NAND chip and flash models on a table of pages.
#include "linux_nand_model.h"
#include "models/fdma.h"
#include "models/fio.h"
#include "models/nand_chip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using korvsim::NandChip;
using korvsim::NandGeometry;
using korvsim::models::Fdma;
using korvsim::models::Fio;

namespace {

enum class Content {
  Erased,      // never programmed
  Data,        // programmed through the chip: parity filled
  BadParity,   // stored with parity bytes that do not match (a factory-bad page)
  Twice,       // programmed twice with different data: the AND of both
};

struct PageCase {
  const char* name;
  uint32_t pageSize, spareSize;
  Content content;
  std::vector<uint8_t> flips;   // bits flipped per sector (empty: none)
  bool skipBlank = true;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return v;
}

// user bytes in the covered part of each slice, 0xFF in the rest (the parity fills it)
std::vector<uint8_t> userSpare(const NandGeometry& g, unsigned seed) {
  std::vector<uint8_t> spare(g.spareSize, 0xFF), p = pattern(g.spareSize, seed + 100);
  for (uint32_t s = 0; s < g.sectors(); s++)
    for (uint32_t i = 0; i < g.parityOffset(); i++) spare[s * g.sliceSize() + i] = p[s * g.sliceSize() + i];
  return spare;
}

class LinuxModelAgreement : public ::testing::TestWithParam<PageCase> {};

TEST_P(LinuxModelAgreement, EccBytesAndVerdictMatchTheEmulatorsChip) {
  const PageCase& pc = GetParam();
  NandGeometry g;
  g.pageSize = pc.pageSize;
  g.spareSize = pc.spareSize;
  g.pagesPerBlock = 4;
  g.blocks = 4;
  NandChip chip(g);
  chip.setWriteProtect(false);
  const uint32_t page = 5;

  ASSERT_EQ(lnm_strength(g.pageSize, g.spareSize), g.eccBits());
  ASSERT_EQ(lnm_covered(g.pageSize, g.spareSize), g.parityOffset());

  const std::vector<uint8_t> main = pattern(g.pageSize, 1), spare = userSpare(g, 1);
  switch (pc.content) {
    case Content::Erased: break;
    case Content::Data: ASSERT_TRUE(chip.programPage(page, main.data(), spare.data())); break;
    case Content::BadParity: {
      std::vector<uint8_t> raw(main);
      raw.insert(raw.end(), spare.begin(), spare.end());
      raw[g.pageSize + g.parityOffset()] ^= 0x01;   // sector 0's parity, as never programmed
      chip.setRawPage(page, raw);
      break;
    }
    case Content::Twice: {
      const std::vector<uint8_t> main2 = pattern(g.pageSize, 2), spare2 = userSpare(g, 2);
      ASSERT_TRUE(chip.programPage(page, main.data(), spare.data()));
      ASSERT_TRUE(chip.programPage(page, main2.data(), spare2.data()));
      break;
    }
  }
  const std::vector<uint8_t> stored = chip.rawPage(page);
  ASSERT_EQ(stored.size(), g.rawPageSize());

  // The parity bytes: the Linux rule on the programmed bytes gives what the chip stored.
  if (pc.content == Content::Data) {
    std::vector<uint8_t> linuxSpare(spare);
    lnm_fill_parity(g.pageSize, g.spareSize, main.data(), linuxSpare.data());
    EXPECT_EQ(linuxSpare, std::vector<uint8_t>(stored.begin() + g.pageSize, stored.end()));
    EXPECT_NE(linuxSpare, spare) << "the parity bytes were left as they were";
  }

  // The read: the same verdict and the same bytes.
  std::vector<uint8_t> flips(g.sectors(), 0);
  for (size_t s = 0; s < pc.flips.size() && s < flips.size(); s++) {
    flips[s] = pc.flips[s];
    if (flips[s]) chip.injectFlips(page, unsigned(s), flips[s]);
  }
  std::vector<uint8_t> emuMain(g.pageSize), emuSpare(g.spareSize);
  const korvsim::NandPageEcc e = chip.readPage(page, emuMain.data(), emuSpare.data(), pc.skipBlank);

  std::vector<uint8_t> raw(stored);
  lnm_verdict l{};
  lnm_check(g.pageSize, g.spareSize, raw.data(), flips.data(), pc.skipBlank, &l);

  EXPECT_EQ(l.unc, e.uncorrectable);
  EXPECT_EQ(l.corr, e.corrected);
  EXPECT_EQ(l.max_corr, e.maxCorrected);
  if (e.uncorrectable || e.corrected) EXPECT_EQ(l.first, int(e.firstErrorSector));
  else EXPECT_EQ(l.first, -1);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + g.pageSize), emuMain);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + g.pageSize, raw.end()), emuSpare);
}

// 2048 + 128: 8-bit BCH; 2048 + 64: 6-bit BCH; 512 + 16: the small-page chip.
INSTANTIATE_TEST_SUITE_P(Pages, LinuxModelAgreement, ::testing::Values(
    PageCase{"erased_bch8", 2048, 128, Content::Erased, {}},
    PageCase{"erased_bch8_blank_checked", 2048, 128, Content::Erased, {}, false},
    PageCase{"erased_bch6_flips", 2048, 64, Content::Erased, {0, 3}},
    PageCase{"erased_small", 512, 16, Content::Erased, {}},
    PageCase{"data_bch8", 2048, 128, Content::Data, {}},
    PageCase{"data_bch6", 2048, 64, Content::Data, {}},
    PageCase{"data_small", 512, 16, Content::Data, {}},
    PageCase{"data_bch8_corrected", 2048, 128, Content::Data, {0, 1, 8, 0}},
    PageCase{"data_bch8_one_past_strength", 2048, 128, Content::Data, {0, 0, 9, 2}},
    PageCase{"data_bch6_at_strength", 2048, 64, Content::Data, {6, 0, 0, 5}},
    PageCase{"data_bch6_one_past_strength", 2048, 64, Content::Data, {7}},
    PageCase{"data_small_corrected", 512, 16, Content::Data, {4}},
    PageCase{"data_small_uncorrectable", 512, 16, Content::Data, {12}},
    PageCase{"bad_parity_bch8", 2048, 128, Content::BadParity, {}},
    PageCase{"bad_parity_bch6_flips", 2048, 64, Content::BadParity, {3, 2}},
    PageCase{"programmed_twice_bch8", 2048, 128, Content::Twice, {}}),
    [](const ::testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

struct RegCase {
  const char* block;
  const lnm_reg* regs;
  size_t n;
  std::map<std::string, uint64_t> emulator;   // the Linux macro -> the emulator's offset
};

TEST(LinuxModelAgreement, DriverRegisterOffsetsAreTheEmulators) {
  const RegCase blocks[] = {
      {"flash I/O", lnm_fio_regs, lnm_fio_nregs,
       {{"FIO_CTRL", Fio::kCtrl}, {"FIO_STATUS", Fio::kStatus}, {"FIO_DMA_CTRL", Fio::kFioDmaCtrl},
        {"FIO_DMA_ADDR", Fio::kFioDmaAddr}, {"FIO_DMA_STATUS", Fio::kFioDmaStatus},
        {"FIO_DSM_CTRL", Fio::kDsmCtrl}, {"FIO_ECC_STATUS", Fio::kEccStatus}, {"NAND_CTRL", Fio::kNandCtrl},
        {"NAND_CMD", Fio::kNandCmd}, {"NAND_TIMING0", Fio::kNandTiming0}, {"NAND_STATUS", Fio::kNandStatus},
        {"NAND_ID", Fio::kNandId}, {"NAND_IRQ_STATUS", Fio::kNandIrqStatus},
        {"NAND_READ_CMD", Fio::kNandReadCmd}, {"NAND_PROG_CMD", Fio::kNandProgCmd},
        {"NAND_EXT_CTRL", Fio::kNandExtCtrl}, {"NAND_EXT_ID", Fio::kNandExtId}}},
      {"flash DMA", lnm_fdma_regs, lnm_fdma_nregs,
       {{"FDMA_SPR_CNT", Fdma::kSpareByteCount}, {"FDMA_SPR_SRC", Fdma::kSpareSrc},
        {"FDMA_SPR_DST", Fdma::kSpareDest}, {"FDMA_SPR_STA", Fdma::kSpareStatus}, {"FDMA_CTRL", Fdma::kMainCtrl},
        {"FDMA_SRC", Fdma::kMainSrc}, {"FDMA_DST", Fdma::kMainDest}, {"FDMA_STA", Fdma::kMainStatus},
        {"FDMA_DSM_CTRL", Fdma::kDsmCtrl}, {"FDMA_IRQ_STATUS", Fdma::kIrqStatus}}},
  };
  for (const RegCase& b : blocks) {
    EXPECT_EQ(b.n, b.emulator.size()) << b.block;
    for (size_t i = 0; i < b.n; i++) {
      auto it = b.emulator.find(b.regs[i].name);
      ASSERT_NE(it, b.emulator.end()) << b.block << ": " << b.regs[i].name << " has no emulator register";
      EXPECT_EQ(b.regs[i].offset, it->second) << b.block << ": " << b.regs[i].name;
    }
  }
}

}  // namespace
