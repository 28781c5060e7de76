// Partition access of the bootloader on the emulated chip: entry look-up, byte ranges over good
// blocks, whole-partition reads that stop at the stored size, writes over failing blocks, and
// the bootstrap write that keeps block 0 bootable.
#include "flash_fixture.h"
#include "../bootstrap/bst_fixture.h"

#include <numeric>

using namespace flashtest;
using korvsim::StopReason;

namespace {

constexpr uint32_t kBlkBytes = kPagesPerBlk * kPageSize;  // 131072
// This build's layout on a device without bad blocks.
constexpr uint32_t kSysSwId = 1, kSysSwStart = 20, kSysSwCount = 128;
constexpr uint32_t kBldId = 1, kBldStart = 2, kBldCount = 2;
constexpr uint64_t kSysEntry0 = kSysPtbPhys + 0x10, kUserEntry0 = kUserPtbPhys + 0x14;
constexpr uint32_t kGuard = 0xDEADBEEF;

uint8_t patternByte(uint32_t offset) { return uint8_t((offset * 7u) ^ (offset >> 11)); }

class PartAccessTest : public FlashTest {
protected:
  // A fresh device laid out and written; `lateBad` become runtime bad afterwards (the layout
  // does not move, the partition offsets skip them).
  void freshDevice(const std::set<uint32_t>& lateBad = {}) {
    bringUp();
    callOk("KorvRTSL_NandSetWritePtbFlag", {1});
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    for (uint32_t b : lateBad) ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {b, KORV_NAND_BLK_RUNTIME_BAD}), 0);
    chip().clearLog();
  }
  // The SYS_SW pattern written straight into the chip: partition offset k holds patternByte(k)
  // over the good blocks of the span.
  void writeSysSwPattern(uint32_t logicalBlocks, const std::set<uint32_t>& skip) {
    uint32_t blk = kSysSwStart;
    for (uint32_t l = 0; l < logicalBlocks; l++, blk++) {
      while (skip.count(blk)) blk++;
      for (uint32_t p = 0; p < kPagesPerBlk; p++) {
        std::vector<uint8_t> main(kPageSize), spare(kSpareSize, 0xFF);
        for (uint32_t i = 0; i < kPageSize; i++) main[i] = patternByte(l * kBlkBytes + p * kPageSize + i);
        chip().writePage(blk * kPagesPerBlk + p, main, spare);
      }
    }
  }
  static std::vector<uint8_t> pattern(uint32_t offset, uint32_t size) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; i++) v[i] = patternByte(offset + i);
    return v;
  }
  KORV_PARTITION_ENTRY_s userEntry(uint32_t id) { return m.read<KORV_PARTITION_ENTRY_s>(kUserEntry0 + 64 * id); }
  KORV_PARTITION_ENTRY_s sysEntry(uint32_t id) { return m.read<KORV_PARTITION_ENTRY_s>(kSysEntry0 + 64 * id); }
  void setActualSize(uint32_t id, uint32_t size) {
    m.write<uint32_t>(kUserEntry0 + 64 * id + offsetof(KORV_PARTITION_ENTRY_s, ActualByteSize), size);
  }
  // Blocks read by the calls since the last clearLog(), in order, without repeats.
  std::vector<uint32_t> blocksRead() {
    std::vector<uint32_t> v;
    for (const auto& r : chip().log())
      if (r.op == korvsim::NandOp::Read && (v.empty() || v.back() != r.block)) v.push_back(r.block);
    return v;
  }
  std::vector<uint32_t> pagesRead() {
    std::vector<uint32_t> v;
    for (const auto& r : chip().log())
      if (r.op == korvsim::NandOp::Read) v.push_back(r.page);
    return v;
  }
  // A buffer of `size` bytes filled with 0xA5, followed by the guard word.
  uint64_t guardedBuffer(uint32_t size) {
    uint64_t p = m.alloc(size + 4);
    m.fillMem(p, 0xA5, size);
    m.write<uint32_t>(p + size, kGuard);
    return p;
  }
  int writePartition(uint32_t flag, uint32_t id, const std::vector<uint8_t>& data) {
    uint64_t p = m.placeBytes(data.data(), data.size());
    return callInt("KorvRTSL_NandWritePartition", {flag, id, data.size(), p});
  }
};

// ---- entry look-up ---------------------------------------------------------------------------

TEST_F(PartAccessTest, EntryLookUpByTableAndId) {
  freshDevice();
  struct Case { uint32_t flag, id; uint64_t want; };
  const Case cases[] = {
      {0, 0, kWindowVirt + kSysEntry0},            {0, 4, kWindowVirt + kSysEntry0 + 4 * 64},
      {0, 5, 0},                                   {1, 0, kWindowVirt + kUserEntry0},
      {1, 16, kWindowVirt + kUserEntry0 + 16 * 64}, {1, 17, 0},
      {7, 3, kWindowVirt + kUserEntry0 + 3 * 64},  {0, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(callOk("KorvRTSL_NandGetPartEntry", {c.flag, c.id}), c.want) << c.flag << "/" << c.id;
}

// ---- byte ranges -----------------------------------------------------------------------------

struct RangeCase {
  const char* name;
  uint32_t offset, size;
  int result;
  uint32_t copied;                   // bytes that must match the pattern
  std::vector<uint32_t> pages;       // pages read, when the case pins them
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// SYS_SW with block 21 runtime bad: logical block 0 is block 20, 1 is block 22, and the span
// [20, 148) has 127 good blocks.
const uint32_t kGoodBytes = 127 * kBlkBytes;
const RangeCase kRanges[] = {
    {"10 bytes at 2040: two pages through the bounce buffer", 2040, 10, 0, 10, {20 * 64, 20 * 64 + 1}},
    {"whole pages straight into the buffer", 4096, 8192, 0, 8192, {1282, 1283, 1284, 1285}},
    {"unaligned start, whole pages, short tail", 100, 3 * 2048, 0, 3 * 2048, {1280, 1281, 1282, 1283}},
    {"across the bad block", kBlkBytes - 100, 300, 0, 300, {20 * 64 + 63, 22 * 64}},
    {"last byte of the span", kGoodBytes - 1, 1, 0, 1, {147 * 64 + 63}},
    {"ends past the span: what lay inside is copied", kGoodBytes - 10, 20, -1, 10, {}},
    {"starts past the span", kGoodBytes, 1, -1, 0, {}},
    {"far past the span", 0xFFFFF000u, 0x2000, -1, 0, {}},
};

class PartialRead : public PartAccessTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PartialRead, CopiesTheRangeOverGoodBlocks) {
  const RangeCase& c = GetParam();
  freshDevice({21});
  writeSysSwPattern(1, {21});                                   // logical 0 (block 20)
  writeSysSwPattern(2, {21});                                   // logical 1 (block 22)
  // The last two good blocks of the span: logical 125 and 126 are blocks 146 and 147.
  for (uint32_t l : {125u, 126u}) {
    for (uint32_t p = 0; p < kPagesPerBlk; p++) {
      std::vector<uint8_t> main(kPageSize), spare(kSpareSize, 0xFF);
      for (uint32_t i = 0; i < kPageSize; i++) main[i] = patternByte(l * kBlkBytes + p * kPageSize + i);
      chip().writePage((l + 21) * kPagesPerBlk + p, main, spare);
    }
  }
  chip().clearLog();

  const uint32_t room = std::max(c.size, 1u);
  uint64_t buf = guardedBuffer(room);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartitionPartial", {1, kSysSwId, c.offset, c.size, buf}), c.result);
  EXPECT_EQ(m.readBytes(buf, c.copied), pattern(c.offset, c.copied));
  for (uint8_t b : m.readBytes(buf + c.copied, room - c.copied)) ASSERT_EQ(b, 0xA5) << "written past the range";
  EXPECT_EQ(m.read<uint32_t>(buf + room), kGuard);
  if (!c.pages.empty()) {
    EXPECT_EQ(pagesRead(), c.pages);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, PartialRead, ::testing::ValuesIn(kRanges));

TEST_F(PartAccessTest, PartialReadRefusals) {
  freshDevice();
  uint64_t buf = guardedBuffer(16);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartitionPartial", {0, 5, 0, 16, buf}), -1);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartitionPartial", {0, 5, 0, 0, buf}), 0);   // size 0 first
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartitionPartial", {1, kSysSwId, 0, 16, 0}), -1);
  EXPECT_TRUE(chip().log().empty());
}

// ---- whole partitions --------------------------------------------------------------------------

TEST_F(PartAccessTest, ReadStopsAtTheStoredSizeAndSkipsBadBlocks) {
  freshDevice({21});
  writeSysSwPattern(2, {21});
  const uint32_t size = 200 * 1024;
  setActualSize(kSysSwId, size);
  chip().clearLog();

  uint64_t buf = guardedBuffer(size);
  ASSERT_EQ(callInt("KorvRTSL_NandReadPartition", {1, kSysSwId, buf}), 0);
  EXPECT_EQ(m.readBytes(buf, size), pattern(0, size));
  EXPECT_EQ(m.read<uint32_t>(buf + size), kGuard) << "the word after the image was overwritten";
  EXPECT_EQ(blocksRead(), (std::vector<uint32_t>{20, 22}));
}

TEST_F(PartAccessTest, ReadOfNothingStoredOrOfADamagedSize) {
  freshDevice();
  uint64_t buf = guardedBuffer(64);

  setActualSize(kSysSwId, 0);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartition", {1, kSysSwId, buf}), 0);
  // More than the span's 128 blocks can hold: nothing is read.
  setActualSize(kSysSwId, kSysSwCount * kBlkBytes + 1);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartition", {1, kSysSwId, buf}), -1);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartition", {1, 17, buf}), -1);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartition", {1, kSysSwId, 0}), -1);
  EXPECT_TRUE(chip().log().empty());
  EXPECT_EQ(m.read<uint8_t>(buf), 0xA5);
}

// The span's good blocks run out before the stored size: -1, nothing past the span is read.
TEST_F(PartAccessTest, ReadOfASizeTheGoodBlocksCannotHold) {
  freshDevice({2});
  const uint32_t size = kBldCount * kBlkBytes;   // fits BlkCount, but block 2 is bad
  m.write<uint32_t>(kSysEntry0 + 64 * kBldId + offsetof(KORV_PARTITION_ENTRY_s, ActualByteSize), size);
  uint64_t buf = guardedBuffer(size);
  EXPECT_EQ(callInt("KorvRTSL_NandReadPartition", {0, kBldId, buf}), -1);
  EXPECT_EQ(blocksRead(), (std::vector<uint32_t>{3}));
  EXPECT_EQ(m.read<uint32_t>(buf + size), kGuard);
}

// ---- writes ------------------------------------------------------------------------------------

std::vector<uint8_t> image(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  for (uint32_t i = 0; i < size; i++) v[i] = uint8_t(i * 13u + seed + (i >> 9));
  return v;
}

TEST_F(PartAccessTest, WriteMovesPastAFailingBlockAndRecordsTheImage) {
  freshDevice();
  const uint32_t size = 2 * kBlkBytes + 5000;
  const std::vector<uint8_t> data = image(size, 1);
  chip().failProgram(21);

  ASSERT_EQ(writePartition(1, kSysSwId, data), 0);

  // Blocks 20, 22, 23 hold the image; the tail of 23 is blank.
  auto blockBytes = [&](uint32_t blk, uint32_t off, uint32_t n) {
    std::vector<uint8_t> v;
    for (uint32_t p = off / kPageSize; v.size() < n; p++) {
      auto d = chip().mainData(blk * kPagesPerBlk + p);
      v.insert(v.end(), d.begin(), d.end());
    }
    v.resize(n);
    return v;
  };
  EXPECT_EQ(blockBytes(20, 0, kBlkBytes), std::vector<uint8_t>(data.begin(), data.begin() + kBlkBytes));
  EXPECT_EQ(blockBytes(22, 0, kBlkBytes), std::vector<uint8_t>(data.begin() + kBlkBytes, data.begin() + 2 * kBlkBytes));
  auto last = blockBytes(23, 0, kBlkBytes);
  EXPECT_TRUE(std::equal(data.begin() + 2 * kBlkBytes, data.end(), last.begin()));
  EXPECT_TRUE(std::all_of(last.begin() + 5000, last.end(), [](uint8_t b) { return b == 0xFF; }));

  // Block 21 runtime bad in RAM and in both table copies; a newer table version.
  EXPECT_EQ(markIn(bbtImage(), 21), KORV_NAND_BLK_RUNTIME_BAD);
  auto user = userTable();
  for (int32_t copy : {user.NAND_BlkAddrPrimaryBBT, user.NAND_BlkAddrMirrorBBT}) {
    std::vector<uint8_t> flash;
    for (uint32_t p = 0; p < 2; p++) {
      auto d = chip().mainData(uint32_t(copy) * kPagesPerBlk + p);
      flash.insert(flash.end(), d.begin(), d.end());
    }
    EXPECT_EQ(markIn(flash, 21), KORV_NAND_BLK_RUNTIME_BAD) << "copy in block " << copy;
  }

  // The entry, in RAM and on flash.
  auto e = userEntry(kSysSwId);
  EXPECT_EQ(e.ActualByteSize, size);
  EXPECT_EQ(e.ProgramStatus, 0u);
  EXPECT_EQ(e.ImageCRC32, crc32(data.data(), data.size()));
  EXPECT_EQ(e.Attribute & (KORV_PARTITION_ATTR_ERASED | KORV_PARTITION_ATTR_INVALID), 0u);
  auto fuser = flashUserTable(1);
  EXPECT_EQ(std::memcmp(&fuser, &user, sizeof user), 0);
  EXPECT_EQ(fuser.CRC32, crc32(&fuser, 1228));

  // And it reads back.
  uint64_t buf = guardedBuffer(size);
  ASSERT_EQ(callInt("KorvRTSL_NandReadPartition", {1, kSysSwId, buf}), 0);
  EXPECT_EQ(m.readBytes(buf, size), data);
  EXPECT_EQ(m.read<uint32_t>(buf + size), kGuard);
}

// The new mark must reach flash: when the primary copy's block fails, the copies move to the
// next good blocks of the tail and the user table records them; the write succeeds.
TEST_F(PartAccessTest, WriteWhoseTableCopyBlockFailsMovesTheCopies) {
  freshDevice();
  chip().failProgram(21);
  chip().failProgram(2047);
  ASSERT_EQ(writePartition(1, kSysSwId, image(2 * kBlkBytes, 3)), 0);
  auto fuser = flashUserTable(1);
  EXPECT_EQ(fuser.CRC32, crc32(&fuser, 1228));
  EXPECT_EQ(fuser.NAND_BlkAddrPrimaryBBT, 2046);
  EXPECT_EQ(fuser.NAND_BlkAddrMirrorBBT, 2045);
  EXPECT_EQ(markIn(chip().mainData(2046 * kPagesPerBlk), 21), KORV_NAND_BLK_RUNTIME_BAD);
  EXPECT_EQ(markIn(chip().mainData(2046 * kPagesPerBlk), 2047), KORV_NAND_BLK_RUNTIME_BAD);
  EXPECT_EQ(chip().spareData(2046 * kPagesPerBlk)[2], 0x42);   // primary signature

  // No tail block left for the copies: the write fails rather than leave the mark in RAM only.
  for (uint32_t b = 2028; b < 2047; b++) chip().failErase(b);
  chip().failProgram(20);   // the write retires its first block
  EXPECT_LT(writePartition(1, kSysSwId, image(kBlkBytes, 4)), 0);
}

// The span runs out: -1, entry and table as they were, the failed block stays bad.
TEST_F(PartAccessTest, WriteThatRunsOutOfTheSpan) {
  freshDevice();
  const auto before = sysEntry(kBldId);
  const auto flashBefore = flashSysTable();
  chip().failProgram(3);
  EXPECT_EQ(writePartition(0, kBldId, image(kBldCount * kBlkBytes, 2)), -1);
  const auto after = sysEntry(kBldId);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "entry changed";
  auto flashAfter = flashSysTable();
  EXPECT_EQ(std::memcmp(&flashBefore, &flashAfter, sizeof flashAfter), 0);
  EXPECT_EQ(markIn(bbtImage(), 3), KORV_NAND_BLK_RUNTIME_BAD);
  // Nothing was written beyond the span.
  EXPECT_TRUE(chip().blockBlank(4));
}

TEST_F(PartAccessTest, WriteRefusals) {
  freshDevice();
  const std::vector<uint8_t> one = image(16, 3);
  uint64_t p = m.placeBytes(one.data(), one.size());
  struct Case { const char* name; uint32_t flag, id, size; uint64_t buf; };
  const Case cases[] = {
      {"bad ID", 0, 5, 16, p},
      {"size 0", 1, kSysSwId, 0, p},
      {"NULL buffer", 1, kSysSwId, 16, 0},
      {"more than BlkCount blocks", 0, kBldId, kBldCount * kBlkBytes + 1, p},
      {"VENDOR_DATA shares the user table's block", 1, 0, 16, p},
      {"bootstrap over 4096 bytes", 0, 0, 4097, p},
  };
  for (const Case& c : cases)
    EXPECT_EQ(callInt("KorvRTSL_NandWritePartition", {c.flag, c.id, c.size, c.buf}), -1) << c.name;
  for (const auto& r : chip().log()) EXPECT_NE(r.op, korvsim::NandOp::Erase) << "erased block " << r.block;
}

// ---- the bootstrap -----------------------------------------------------------------------------

class BootstrapWriteTest : public PartAccessTest {
protected:
  // A device the flash programmer made, its tables loaded by the library.
  void programmed() {
    bsttest::Programmed dev = bsttest::programmedDevice();
    ASSERT_EQ(dev.stop.reason, StopReason::StopAddress) << dev.stop.message;
    bsttest::attach(m, dev.chip);
    bringUp();
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    chip().clearLog();
  }
  // Runs WritePartition(BOOTSTRAP) and lets block 0's program fail once: the fault is lifted
  // as soon as the chip has reported it.
  korvsim::CallResult writeWithOneFailure(uint64_t buf, uint32_t size) {
    chip().failProgram(0);
    korvsim::CallOptions slice;
    slice.budget = 20000;
    korvsim::CallResult r = call("KorvRTSL_NandWritePartition", {0, 0, size, buf}, slice);
    const uint64_t stopAt = sym("korvsim_stop_addr");
    while (r.stop.reason == StopReason::BudgetExceeded) {
      for (const auto& rec : chip().log())
        if (rec.op == korvsim::NandOp::Program && rec.failed) chip().failProgram(0, false);
      korvsim::RunOptions o;
      o.entry = m.pc();
      o.sp = m.sp();
      o.stopAddress = stopAt;
      o.budget = 20000;
      r.stop = m.run(o);
      r.x0 = m.x(0);
    }
    return r;
  }
  bool bootsToBootloader() {
    korvsim::Machine bm;
    bsttest::attach(bm, chipPtr());
    korvsim::NandBoot boot(bm);
    boot.runToBootloader();
    return boot.reachedBootloader();
  }
  std::shared_ptr<korvsim::NandChip> chipPtr() {
    return fio.chipPtr();
  }
};

TEST_F(BootstrapWriteTest, OneProgramFailureInBlockZeroIsRetriedAndTheDeviceBoots) {
  programmed();
  const std::vector<uint8_t>& bst = bsttest::bootstrapImage();
  ASSERT_EQ(bst.size(), 4096u);
  uint64_t buf = m.placeBytes(bst.data(), bst.size());
  const auto tableBefore = sysTable();

  korvsim::CallResult r = writeWithOneFailure(buf, 4096);
  ASSERT_TRUE(r.ok()) << korvtest::describeFailure(m, r.stop);
  EXPECT_EQ(int32_t(r.x0), 0);

  bool failedOnce = false;
  unsigned erases = 0;
  for (const auto& rec : chip().log()) {
    failedOnce |= rec.op == korvsim::NandOp::Program && rec.failed;
    erases += rec.op == korvsim::NandOp::Erase;
  }
  EXPECT_TRUE(failedOnce);
  EXPECT_EQ(erases, 2u) << "one erase an attempt";
  EXPECT_EQ(markIn(bbtImage(), 0), KORV_NAND_BLK_GOOD) << "block 0 marked bad";

  // Bootstrap pages and the system table with the new entry, on flash and in RAM.
  EXPECT_EQ(chip().mainData(0), std::vector<uint8_t>(bst.begin(), bst.begin() + 2048));
  EXPECT_EQ(chip().mainData(1), std::vector<uint8_t>(bst.begin() + 2048, bst.end()));
  auto fsys = flashSysTable();
  EXPECT_EQ(fsys.CRC32, crc32(&fsys, 592));
  EXPECT_EQ(fsys.Entry[0].ActualByteSize, 4096u);
  EXPECT_EQ(fsys.Entry[0].ImageCRC32, crc32(bst.data(), bst.size()));
  EXPECT_EQ(fsys.Entry[0].ProgramStatus, 0u);
  auto ram = sysTable();
  EXPECT_EQ(std::memcmp(&ram, &fsys, sizeof ram), 0);
  EXPECT_EQ(std::memcmp(&ram.Entry[1], &tableBefore.Entry[1], sizeof ram.Entry[1]), 0);

  EXPECT_TRUE(bootsToBootloader());
}

TEST_F(BootstrapWriteTest, AShortBootstrapIsPaddedNotReadPast) {
  programmed();
  std::vector<uint8_t> shortImg(bsttest::bootstrapImage().begin(), bsttest::bootstrapImage().begin() + 3000);
  // The bytes after the image in memory must not reach the flash.
  uint64_t buf = m.alloc(4096);
  m.fillMem(buf, 0x5A, 4096);
  m.writeMem(buf, shortImg.data(), shortImg.size());
  ASSERT_EQ(callInt("KorvRTSL_NandWritePartition", {0, 0, 3000, buf}), 0);
  auto p1 = chip().mainData(1);
  EXPECT_TRUE(std::equal(shortImg.begin() + 2048, shortImg.end(), p1.begin()));
  EXPECT_TRUE(std::all_of(p1.begin() + (3000 - 2048), p1.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(sysTable().Entry[0].ImageCRC32, crc32(shortImg.data(), shortImg.size()));
}

TEST_F(BootstrapWriteTest, ABlockZeroThatNeverProgramsKeepsItsMarkAndTheRamTable) {
  programmed();
  const std::vector<uint8_t>& bst = bsttest::bootstrapImage();
  uint64_t buf = m.placeBytes(bst.data(), bst.size());
  const auto before = sysTable();
  chip().failProgram(0);
  EXPECT_EQ(callInt("KorvRTSL_NandWritePartition", {0, 0, 4096, buf}), -1);
  unsigned erases = 0;
  for (const auto& rec : chip().log()) erases += rec.op == korvsim::NandOp::Erase;
  EXPECT_EQ(erases, 3u) << "bounded retry";
  EXPECT_EQ(markIn(bbtImage(), 0), KORV_NAND_BLK_GOOD);
  auto after = sysTable();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
  // Once the block programs again, the same call brings the device back.
  chip().failProgram(0, false);
  EXPECT_EQ(callInt("KorvRTSL_NandWritePartition", {0, 0, 4096, buf}), 0);
  EXPECT_TRUE(bootsToBootloader());
}

// ---- firmware-update request -------------------------------------------------------------------

TEST_F(PartAccessTest, UpdateRequestWordAgainstTheBootstrapId) {
  freshDevice();
  m.write<uint32_t>(0x50, 0x31545342);   // first word of the ID string
  m.write<uint32_t>(kUserPtbPhys + offsetof(KORV_USER_PARTITION_TABLE_s, BldMagicCode), 0x31545342);
  EXPECT_EQ(callInt("KorvRTSL_NandIsBldMagicCodeSet"), 1);
  m.write<uint32_t>(kUserPtbPhys + offsetof(KORV_USER_PARTITION_TABLE_s, BldMagicCode), 0xFFFFFFFF);
  EXPECT_EQ(callInt("KorvRTSL_NandIsBldMagicCodeSet"), 0);
}

}  // namespace
