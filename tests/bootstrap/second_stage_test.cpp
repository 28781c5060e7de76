// The bootstrap's second stage on hand-written devices: the spare layout from the strap, the
// block loop over the bad-block-table marks, the partition's span and the device's end, BlkCount 0.
#include "bst_fixture.h"

namespace {

using korvsim::StopReason;

constexpr uint32_t kLoad = 0x01000000;

struct LoopCase {
  const char* name;
  uint32_t spareSize;     // chip (and strap: 128 sets RawSysConfig bit 15)
  uint32_t blkCount, startBlk;
  std::map<uint32_t, unsigned> marks;   // bad-block-table marks other than good
  std::vector<uint32_t> filled;         // blocks with data (beyond the loaded ones too)
  std::vector<uint32_t> loaded;         // blocks the bootstrap reads, in order
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class BlockLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(BlockLoopTest, LoadsGoodBlocksOfTheSpan) {
  const LoopCase& c = GetParam();
  bsttest::HandDevice dev(c.spareSize);
  for (const auto& [b, mark] : c.marks) dev.setMark(b, mark);
  std::map<uint32_t, std::vector<uint8_t>> data;
  for (uint32_t b : c.filled) data[b] = dev.fillBlock(b);
  dev.writeTables(c.blkCount, c.startBlk, kLoad);

  korvsim::Machine m;
  m.setSetting("straps", std::to_string(c.spareSize == 128 ? 0x8010 : 0x0010));
  bsttest::attach(m, dev.chip);
  korvsim::NandBoot boot(m);
  korvsim::StopEvent ev = boot.runToBootloader(false, 100'000'000);
  ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev);
  EXPECT_EQ(m.pc(), kLoad);

  // Spare layout: DMA counts, distributed-spare words, ExtCtrl, FIO Ctrl of the strap.
  const bool big = c.spareSize == 128;
  EXPECT_EQ(m.lastWrite("fio", 0x0A0), big ? 0x80000095u : 0x80000094u);
  EXPECT_EQ(m.lastWrite("fdma", 0x3A0), big ? 0x80000095u : 0x80000094u);
  EXPECT_EQ(m.lastWrite("fio", 0x15C), big ? 1u : 0u);
  EXPECT_EQ(m.lastWrite("fio", 0x000), big ? 0x74u : 0x54u);

  const auto& t = boot.bootstrapTransfers();
  ASSERT_EQ(t.size(), 3 + c.loaded.size());
  EXPECT_EQ(t[2].spareAddr, 0x2C00u);
  EXPECT_EQ(m.readBytes(0x2C00, c.spareSize), dev.chip->spareData(bsttest::HandDevice::kBbtBlock * 64));
  for (size_t i = 0; i < c.loaded.size(); i++) {
    SCOPED_TRACE("loaded block " + std::to_string(c.loaded[i]));
    EXPECT_EQ(t[3 + i].firstPage, c.loaded[i] * 64);
    EXPECT_EQ(t[3 + i].pages, 64u);
    EXPECT_EQ(t[3 + i].mainAddr, kLoad + i * 0x20000u);
    EXPECT_EQ(t[3 + i].spareAddr, kLoad - 64u * c.spareSize);
    if (data.count(c.loaded[i])) {
      EXPECT_EQ(m.readBytes(kLoad + i * 0x20000u, 0x20000), data[c.loaded[i]]);
    }
  }
  // Nothing beyond the loaded blocks.
  EXPECT_EQ(m.read<uint64_t>(kLoad + c.loaded.size() * 0x20000u), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BlockLoopTest,
    ::testing::Values(
        LoopCase{"spare_128", 128, 2, 2, {}, {2, 3, 4}, {2, 3}},
        // Strap bit 15 clear: 64 spare bytes a page, spare destination 4 KiB below the load address.
        LoopCase{"spare_64", 64, 2, 2, {}, {2, 3, 4}, {2, 3}},
        // Factory bad (0), runtime bad (1) and reserved (2) are all skipped; only 3 is good.
        LoopCase{"marks_other_than_good", 128, 6, 2, {{3, 1}, {4, 2}, {5, 0}}, {2, 3, 4, 5, 6, 7, 8}, {2, 6, 7}},
        // A bad block inside the span: the next good block follows in RAM, and the block after the
        // span (the next partition's first) is not read.
        LoopCase{"bad_block_then_span_end", 128, 3, 2, {{3, 0}}, {2, 3, 4, 5}, {2, 4}},
        // A span running past the device's last block ends there.
        LoopCase{"span_past_device_end", 128, 8, 2045, {}, {2045, 2046}, {2045, 2046, 2047}},
        LoopCase{"blk_count_0", 128, 0, 2, {}, {2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
