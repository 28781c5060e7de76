// The bootstrap's first stage in SRAM: the training-record restore (scratch-register seed and
// parameter-table patches, as the DDR bring-up then uses them), the PLL and DDR controller
// bring-up sequence, and the general timer start. Each run places the image (with a record at
// 0xE00) in SRAM as the boot ROM would and stops at the jump to the second stage (DRAM 0x200).
#include "bst_fixture.h"

#include <optional>
#include <utility>

namespace {

using korvsim::StopReason;

constexpr uint64_t kScratch = 0xDFFE08B8;
constexpr uint64_t kSram = 0xFFFF0000;

// Runs the first stage of `img`; `scratchBefore` is a value a soft reset kept.
korvsim::StopEvent runFirstStage(korvsim::Machine& m, const std::vector<uint8_t>& img,
                                 std::optional<uint32_t> scratchBefore = std::nullopt,
                                 std::optional<uint32_t> ddrCtrlBefore = std::nullopt) {
  if (scratchBefore) {
    m.busWrite(kScratch, 4, *scratchBefore);
    m.softReset();
  }
  if (ddrCtrlBefore) m.busWrite(0xDFFE0800, 4, *ddrCtrlBefore);
  m.writeMem(kSram, img.data(), img.size());
  m.clearTrace();
  korvsim::RunOptions o;
  o.entry = kSram;
  o.el = 3;
  o.stopAddress = 0x200;
  o.budget = 50'000'000;
  return m.run(o);
}

std::vector<std::pair<uint64_t, uint64_t>> writes(const korvsim::Machine& m, std::string_view block) {
  std::vector<std::pair<uint64_t, uint64_t>> v;
  for (const auto& r : m.writesTo(block)) v.emplace_back(r.offset, r.value);
  return v;
}

// ---- Training-record restore ------------------------------------------------------------------

struct RecordCase {
  const char* name;
  uint32_t valid, state, marker;
  std::optional<uint32_t> scratchBefore;
  uint32_t scratchAfter;
  bool applied;
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Record words the restore applies (distinct, so a word landing in the wrong place shows).
constexpr uint32_t kWriteDelay = 0xC0DE0004, kVref = 0x0468D1B7, kDll[4] = {0x002F0811, 0x002F0812, 0x002F0813, 0x002F0814},
                   kMr14 = 0x010E0019, kReadDelay = 0x000CE7AA;
// Parameter-table defaults of the same words.
constexpr uint32_t kDefWriteDelay = 0xC52A54A9, kDefVref = 0x0468D1A3, kDefDll = 0x002F080A, kDefMr14 = 0x010E0007,
                   kDefReadDelay = 0x000CE739;

class RecordRestoreTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRestoreTest, SeedAndPatches) {
  const RecordCase& c = GetParam();
  std::vector<uint8_t> img = bsttest::bootstrapImage();
  bsttest::put32(img, 0xE00, c.valid);
  bsttest::put32(img, 0xE04, kWriteDelay);
  bsttest::put32(img, 0xE08, kVref);
  for (int i = 0; i < 4; i++) bsttest::put32(img, 0xE0C + 4 * i, kDll[i]);
  bsttest::put32(img, 0xE1C, kMr14);
  bsttest::put32(img, 0xE20, c.marker);
  bsttest::put32(img, 0xE24, kReadDelay);
  bsttest::put32(img, 0xE40, c.state);

  korvsim::Machine m;
  korvsim::StopEvent ev = runFirstStage(m, img, c.scratchBefore);
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);

  EXPECT_EQ(*m.busRead(kScratch, 4), c.scratchAfter);
  // The scratch register is written only when a record is present.
  EXPECT_EQ(m.writesTo("ddrc", 0xB8).empty(), c.valid == 0);

  // The table in SRAM, and what the bring-up wrote from it.
  auto sram = [&m](uint32_t off) { return m.read<uint32_t>(kSram + off); };
  const uint32_t wd = c.applied ? kWriteDelay : kDefWriteDelay, vref = c.applied ? kVref : kDefVref,
                 rd = c.applied ? kReadDelay : kDefReadDelay, mr14 = c.applied ? kMr14 : kDefMr14;
  EXPECT_EQ(sram(0x6A0), wd);
  EXPECT_EQ(sram(0x69C), vref);
  EXPECT_EQ(sram(0x6A4), rd);
  EXPECT_EQ(sram(0x6E0), mr14);
  EXPECT_EQ(sram(0x6E4), mr14);
  EXPECT_EQ(m.lastWrite("ddrc", 0xA4), wd);
  EXPECT_EQ(m.lastWrite("ddrc", 0xB4), vref);
  EXPECT_EQ(m.lastWrite("ddrc", 0xA8), rd);
  const uint64_t dllRegs[4] = {0x90, 0x94, 0xF0, 0xF4};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(sram(0x640 + 4 * i), c.applied ? kDll[i] : kDefDll) << "DLL " << i;
    EXPECT_EQ(m.lastWrite("rct", dllRegs[i]), c.applied ? kDll[i] : kDefDll) << "DLL " << i;
  }
  // MR14 goes to both frequency set points (6th and 13th mode-register command).
  const auto mrs = m.writesTo("ddrc", 0x18);
  ASSERT_EQ(mrs.size(), 15u);
  EXPECT_EQ(mrs[5].value, mr14);
  EXPECT_EQ(mrs[12].value, mr14);
  // Nothing outside the patched words changes: the rest of the image is as built.
  const auto& built = bsttest::bootstrapImage();
  for (uint32_t off = 0; off < 0xE00; off += 4) {
    if (off == 0x6A0 || off == 0x69C || off == 0x6A4 || off == 0x6E0 || off == 0x6E4 || (off >= 0x640 && off < 0x650))
      continue;
    ASSERT_EQ(sram(off), bsttest::le32(built, off)) << "image offset 0x" << std::hex << off;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordRestoreTest,
    ::testing::Values(
        RecordCase{"no_record", 0, 2, 0x4B524F56, std::nullopt, 0, false},
        RecordCase{"no_record_keeps_soft_reset_value", 0, 3, 0x4B524F56, 0x03000010u, 0x03000010, false},
        RecordCase{"erased_record", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, std::nullopt, 0x4B6F7276, false},
        RecordCase{"present_not_applied", 0x80000000, 3, 0x4B524F56, 0x4B524F56u, 0x4B6F7276, false},
        RecordCase{"state_0", 0x7FFFFFFF, 0, 0, std::nullopt, 0x00000000, true},
        RecordCase{"read_training_saved", 0x7FFFFFFF, 2, 0x4B520000, std::nullopt, 0x02000000, true},
        RecordCase{"trained", 0x7FFFFFFF, 3, 0x4B524F56, std::nullopt, 0x4B524F56, true},
        RecordCase{"manual_write_half_marker", 0x7FFFFFFF, 7, 0x00004F56, 0x07000000u, 0x00004F56, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DDR bring-up -----------------------------------------------------------------------------

// The DDR controller writes of the bring-up, from the default table; K is the control word base.
std::vector<std::pair<uint64_t, uint64_t>> expectedDdrcWrites(uint32_t k) {
  std::vector<std::pair<uint64_t, uint64_t>> v = {
      {0xB4, 0x0468D1A3}, {0x2C, 0x100}, {0x00, k}, {0x14, 8},
      {0x20, 0xA0}, {0x04, 0x702862D8}, {0x08, 0x862D2212}, {0x0C, 0x455E9CF3}, {0x10, 0x60000124},
      {0x44, 0xA1FC1200}, {0x24, 0x000200BC}, {0x48, 0x0B07BB07}, {0x4C, 0x00AA7000}, {0x30, 0xE4},
      {0xA8, 0x000CE739}, {0xA4, 0xC52A54A9}, {0x28, 0x860}, {0xCC, 0x34},
      {0x00, k | 0x8}, {0x00, k | 0xC}};
  if (k & 0x8) {
    // The release is a read-modify-write: it writes back the acknowledge bit 27 it read.
    v.insert(v.end(), {{0x44, 0xA1FC1200 | 1u << 26}, {0x90, 0xF0000000}, {0x44, 0xA1FC1200 | 1u << 27}});
  }
  for (uint32_t mr : {0x010D0000u, 0x01030031u, 0x01020024u, 0x01010044u, 0x010B0015u, 0x010E0007u, 0x010C0014u,
                      0x010D0040u, 0x01030031u, 0x01020024u, 0x01010044u, 0x010B0015u, 0x010E0007u, 0x010C0014u,
                      0x010D0000u})
    v.emplace_back(0x18, mr);
  const uint32_t a = k | 0x60000000u;
  v.insert(v.end(), {{0x00, (a & ~(1u << 30)) | 0xC}, {0x14, 0x10}, {0x00, (a & ~(1u << 29)) | 0xC}, {0x14, 0x10},
                     {0x00, a | 0xC}, {0x14, 0x20}, {0x14, 0x4},
                     {0x20, 0xA0}, {0x28, 0x860}, {0x3C, 0x5C44}, {0x00, k | 0xE}, {0x1C, 1}, {0x38, 0x30},
                     {0x00, k | 0xF}});
  return v;
}

struct BringUpCase {
  const char* name;
  std::optional<uint32_t> ctrlBefore;   // DDR controller control word as the bootstrap finds it
  uint32_t k;
};
void PrintTo(const BringUpCase& c, std::ostream* os) { *os << c.name; }
class DdrBringUpTest : public ::testing::TestWithParam<BringUpCase> {};

TEST_P(DdrBringUpTest, ControllerSequence) {
  const BringUpCase& c = GetParam();
  korvsim::Machine m;
  korvsim::StopEvent ev = runFirstStage(m, bsttest::bootstrapImage(), std::nullopt, c.ctrlBefore);
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);
  EXPECT_EQ(writes(m, "ddrc"), expectedDdrcWrites(c.k));
}

INSTANTIATE_TEST_SUITE_P(
    ControlWord, DdrBringUpTest,
    ::testing::Values(BringUpCase{"bit3_clear_at_power_on", std::nullopt, 0x6D002E80},
                      // Bit 3 found set: the request/acknowledge and +0x90/+0x9C step runs.
                      BringUpCase{"bit3_found_set", 0x8u, 0x6D002E88}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstStageTest, PllSequenceAndWaits) {
  korvsim::Machine m;
  korvsim::StopEvent ev = runFirstStage(m, bsttest::bootstrapImage());
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);

  // PLLs in the order DDR, core, Cortex; each control register written plain, then the
  // write-enable pulse (bit 0 set, then clear).
  const std::set<uint64_t> pll = {0xDC, 0x110, 0x114, 0x000, 0x100, 0x104, 0x264, 0x26C, 0x270};
  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (const auto& w : writes(m, "rct"))
    if (pll.count(w.first)) got.push_back(w);
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {0xDC, 0x31101000}, {0x110, 0x3F711000}, {0x114, 0x00028302}, {0xDC, 0x31101001}, {0xDC, 0x31101000},
      {0x000, 0x1F100000}, {0x100, 0x3F770000}, {0x104, 0x00068300}, {0x000, 0x1F100001}, {0x000, 0x1F100000},
      {0x264, 0x1C100000}, {0x26C, 0x3F770000}, {0x270, 0x00068300}, {0x264, 0x1C100001}, {0x264, 0x1C100000}};
  EXPECT_EQ(got, want);
  for (uint64_t off : {0x23C, 0x240, 0x244, 0x248}) EXPECT_EQ(m.lastWrite("rct", off), 0x0041B9B1u);
  EXPECT_EQ(m.lastWrite("rct", 0x158), 0x12F18000u);

  // The long waits on the reference counter: 120 + 960 + 10000 ticks after the DLLs, 48024 after
  // control K | 8, 264 after K | 0xC.
  auto tickOf = [&m](std::string_view block, uint64_t off, uint64_t value) -> uint64_t {
    for (const auto& r : m.trace())
      if (r.write && r.block == block && r.offset == off && r.value == value) return r.tick;
    ADD_FAILURE() << "no write of 0x" << std::hex << value << " to " << block << "+0x" << off;
    return 0;
  };
  EXPECT_GE(tickOf("ddrc", 0xB4, 0x0468D1A3) - tickOf("rct", 0x158, 0x12F18000), 120u + 960u + 10000u);
  EXPECT_GE(tickOf("ddrc", 0x00, 0x6D002E8C) - tickOf("ddrc", 0x00, 0x6D002E88), 48024u);
  EXPECT_GE(tickOf("ddrc", 0x18, 0x010D0000) - tickOf("ddrc", 0x00, 0x6D002E8C), 264u);

  // The general timer's counter 0 started free-running.
  const std::vector<std::pair<uint64_t, uint64_t>> timer = {{0x30, 0}, {0x00, 0xFFFFFFFF}, {0x04, 0}, {0x08, 0},
                                                             {0x0C, 0}, {0x04, 0x3FFFFFFF}, {0x00, 0x40000000},
                                                             {0x30, 1}};
  EXPECT_EQ(writes(m, "timer"), timer);
}

}  // namespace

namespace {

// After the bring-up the DRAM's mode registers hold what the commands wrote: MR14 reads back
// (write 0x000E0000 to +0x18, poll bit 31, bits 7:0) as the training code reads it later.
TEST(FirstStageTest, ModeRegisterReadBack) {
  std::vector<uint8_t> img = bsttest::bootstrapImage();
  bsttest::put32(img, 0xE00, 0x7FFFFFFF);
  bsttest::put32(img, 0xE1C, 0x010E0019);   // trained MR14 value 0x19
  bsttest::put32(img, 0xE40, 3);
  korvsim::Machine m;
  korvsim::StopEvent ev = runFirstStage(m, img);
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);
  ASSERT_TRUE(m.busWrite(0xDFFE0818, 4, 0x000E0000));
  uint64_t v = 0;
  int polls = 0;
  do {
    v = *m.busRead(0xDFFE0818, 4);
  } while ((v & (1u << 31)) && ++polls < 10);
  EXPECT_GT(polls, 0);   // busy at least once
  EXPECT_EQ(v & 0xFF, 0x19u);
}

}  // namespace
