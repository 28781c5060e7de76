// Bad-block table: marks and searches, creation from the factory marks, the life cycle of the
// two flash copies (runtime-bad marks, version, fall-back to the mirror, rebuild).
#include "flash_fixture.h"

using namespace flashtest;

namespace {

class BbtTest : public FlashTest {
protected:
  void freshInit(const std::set<uint32_t>& bad = {}) {
    for (uint32_t b : bad) chip().markFactoryBad(b);
    bringUp();
    callOk("KorvRTSL_NandSetWritePtbFlag", {1});
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  }
  void restart() {
    reboot();
    bringUp();
    callOk("KorvRTSL_NandSetWritePtbFlag", {1});
  }
  int mark(int32_t b) { return callInt("KorvRTSL_NandGetBlkMark", {uint64_t(int64_t(b))}); }
  uint8_t versionByte(uint32_t block) { return chip().spareData(block * kPagesPerBlk)[8]; }
  uint8_t signatureByte(uint32_t block) { return chip().spareData(block * kPagesPerBlk)[2]; }
};

// ---- marks and searches (RAM only) ----------------------------------------------------------

TEST_F(BbtTest, MarkPositionsAndBounds) {
  bringUp();
  m.fillMem(kBbtPhys, 0xFF, KORV_NAND_BBT_BYTE_SIZE);
  struct { int32_t block; uint32_t byte, shift; } pos[] = {{0, 5, 0}, {3, 5, 6}, {4, 6, 0}, {2047, 516, 6}};
  for (auto p : pos) {
    SCOPED_TRACE(p.block);
    EXPECT_EQ(callInt("KorvRTSL_NandSetBlkMark", {uint64_t(p.block), KORV_NAND_BLK_RUNTIME_BAD}), 0);
    EXPECT_EQ(m.read<uint8_t>(kBbtPhys + p.byte), uint8_t(~(2u << p.shift)));
    EXPECT_EQ(mark(p.block), KORV_NAND_BLK_RUNTIME_BAD);
    EXPECT_EQ(callInt("KorvRTSL_NandSetBlkMark", {uint64_t(p.block), 7}), 0);   // BlkMark & 3
    EXPECT_EQ(mark(p.block), KORV_NAND_BLK_GOOD);
  }
  // Blocks the device does not have: never usable, never written.
  auto before = bbtImage();
  for (int32_t b : {-1, -20, 2048, 8191, 100000}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(callInt("KorvRTSL_NandSetBlkMark", {uint64_t(int64_t(b)), 0}), -1);
    EXPECT_EQ(mark(b), KORV_NAND_BLK_FACTORY_BAD);
  }
  EXPECT_EQ(bbtImage(), before);
}

TEST_F(BbtTest, Searches) {
  bringUp();
  m.fillMem(kBbtPhys, 0xFF, KORV_NAND_BBT_BYTE_SIZE);
  for (int32_t b : {0, 10, 11, 2040}) callOk("KorvRTSL_NandSetBlkMark", {uint64_t(b), KORV_NAND_BLK_FACTORY_BAD});
  callOk("KorvRTSL_NandSetBlkMark", {12, KORV_NAND_BLK_RESERVED});   // only mark 3 is usable
  struct { const char* fn; int32_t from; int result; } cases[] = {
      {"KorvRTSL_NandFindGoodBlkForward", 10, 13},
      {"KorvRTSL_NandFindGoodBlkForward", 2027, 2027},
      {"KorvRTSL_NandFindGoodBlkForward", 2028, -21},   // the last 20 blocks are never returned
      {"KorvRTSL_NandFindGoodBlkForward", 2047, -21},
      {"KorvRTSL_NandFindGoodBlkBackward", 12, 9},
      {"KorvRTSL_NandFindGoodBlkBackward", 2047, 2047},
      {"KorvRTSL_NandFindGoodBlkBackward", 0, -1},      // block 0 bad: passes block 0
      {"KorvRTSL_NandFindMarkBlkForward", 1, 10},       // (start, mark 0)
      {"KorvRTSL_NandFindMarkBlkForward", 12, 2040},
      {"KorvRTSL_NandFindMarkBlkForward", 2041, -1},
      {"KorvRTSL_NandFindMarkBlkForward", 2048, -1},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.from));
    if (std::string(c.fn).find("Mark") != std::string::npos)
      EXPECT_EQ(callInt(c.fn, {uint64_t(c.from), KORV_NAND_BLK_FACTORY_BAD}), c.result);
    else
      EXPECT_EQ(callInt(c.fn, {uint64_t(c.from)}), c.result);
  }
}

// ---- creation --------------------------------------------------------------------------------

TEST_F(BbtTest, CreateFromFactoryMarksAndUnreadableBlocks) {
  chip().markFactoryBad(2047);
  chip().markFactoryBad(700);
  // Block 800's page 1 cannot be read although its mark byte reads 0xFF: not proof of a good
  // block. Block 801 holds data in page 0 (valid parity): good.
  chip().writePage(800 * kPagesPerBlk + 1, std::vector<uint8_t>(kPageSize, 0x00), {});
  chip().injectFlips(800 * kPagesPerBlk + 1, 0, 20);
  chip().writePage(801 * kPagesPerBlk, std::vector<uint8_t>(kPageSize, 0x5A), {});
  bringUp();
  EXPECT_EQ(callInt("KorvRTSL_NandCreateBBT"), 0);
  EXPECT_EQ(mark(2047), KORV_NAND_BLK_FACTORY_BAD);
  EXPECT_EQ(mark(700), KORV_NAND_BLK_FACTORY_BAD);
  EXPECT_EQ(mark(800), KORV_NAND_BLK_RUNTIME_BAD);
  EXPECT_EQ(mark(801), KORV_NAND_BLK_GOOD);
  auto user = userTable();
  EXPECT_EQ(user.NAND_BlkAddrPrimaryBBT, 2046);
  EXPECT_EQ(user.NAND_BlkAddrMirrorBBT, 2045);
  EXPECT_EQ(nandCtrl().BbtVersion, 0);
  EXPECT_EQ(signatureByte(2046), 0x42);
  EXPECT_EQ(signatureByte(2045), 0x33);
  // Pages 0 and 1 of every block; the two copies are also read back once written.
  for (uint32_t b = 0; b < kBlocks; b++) ASSERT_EQ(chip().counts(b).reads, b == 2046 || b == 2045 ? 3u : 2u) << b;
}

// ---- update ------------------------------------------------------------------------------------

TEST_F(BbtTest, UpdateWritesBothCopiesEvenWhenThePrimaryFails) {
  freshInit();
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandUpdateBBT", {5, uint64_t(int64_t(-1)), uint64_t(int64_t(-1))}), 0);
  EXPECT_TRUE(chip().log().empty());

  chip().failErase(2047);
  EXPECT_EQ(callInt("KorvRTSL_NandUpdateBBT", {5, 2047, 2046}), -1);
  EXPECT_EQ(versionByte(2046), 5);      // the mirror is current
  EXPECT_EQ(signatureByte(2046), 0x33);
}

// ---- life cycle --------------------------------------------------------------------------------

TEST_F(BbtTest, EraseFailureMarksRuntimeBadAndRewritesBothCopies) {
  freshInit({2000});
  const uint32_t kHiber = 6;
  const uint32_t start = userTable().Entry[kHiber].StartBlkAddr;
  chip().failErase(start + 3);
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandErasePartition", {1, kHiber}), 0);
  EXPECT_EQ(mark(start + 3), KORV_NAND_BLK_RUNTIME_BAD);
  EXPECT_EQ(nandCtrl().BbtVersion, 1);
  for (uint32_t blk : {2047u, 2046u}) {
    SCOPED_TRACE(blk);
    EXPECT_EQ(chip().counts(blk).erases, 1u);
    EXPECT_EQ(versionByte(blk), 1);
    EXPECT_EQ(markIn(chip().mainData(blk * kPagesPerBlk), start + 3), KORV_NAND_BLK_RUNTIME_BAD);
    EXPECT_EQ(markIn(chip().mainData(blk * kPagesPerBlk), 2000), KORV_NAND_BLK_FACTORY_BAD);
  }
  // The next start loads the new version.
  restart();
  EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  EXPECT_EQ(nandCtrl().BbtVersion, 1);
  EXPECT_EQ(mark(start + 3), KORV_NAND_BLK_RUNTIME_BAD);
}

struct LossCase {
  const char* name;
  bool primaryLost, mirrorLost;
  bool blank;              // lost by an erase (reads clean, all 0xFF) instead of unreadable
};
const LossCase kLoss[] = {
    {"primary unreadable", true, false, false},
    {"primary erased (update cut after its erase)", true, false, true},
    {"mirror lost only", false, true, true},
    {"both unreadable", true, true, false},
    {"both erased", true, true, true},
};

class BbtLoss : public BbtTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(BbtLoss, FallBackToMirrorThenRebuild) {
  const LossCase& c = GetParam();
  freshInit({5, 1234});
  // A runtime-bad mark with version 3 on both copies.
  ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {600, KORV_NAND_BLK_RUNTIME_BAD}), 0);
  ASSERT_EQ(callInt("KorvRTSL_NandUpdateBBT", {3, 2047, 2046}), 0);
  auto lose = [&](uint32_t blk) {
    if (c.blank) {
      for (uint32_t p = 0; p < kPagesPerBlk; p++) chip().setRawPage(blk * kPagesPerBlk + p, std::vector<uint8_t>(kPageSize + kSpareSize, 0xFF));
    } else {
      chip().injectFlips(blk * kPagesPerBlk, 1, 30);
    }
  };
  if (c.primaryLost) lose(2047);
  if (c.mirrorLost) lose(2046);

  restart();
  chip().clearLog();
  EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  // Factory-bad blocks are never taken for good, whatever copy survived.
  EXPECT_EQ(mark(5), KORV_NAND_BLK_FACTORY_BAD);
  EXPECT_EQ(mark(1234), KORV_NAND_BLK_FACTORY_BAD);
  EXPECT_EQ(mark(7), KORV_NAND_BLK_GOOD);
  if (c.primaryLost && c.mirrorLost) {
    // Rebuilt from the factory marks: the runtime-bad mark and the version are gone.
    EXPECT_EQ(mark(600), KORV_NAND_BLK_GOOD);
    EXPECT_EQ(nandCtrl().BbtVersion, 0);
    EXPECT_EQ(chip().counts(100).reads, 2u);
  } else {
    EXPECT_EQ(mark(600), KORV_NAND_BLK_RUNTIME_BAD);
    EXPECT_EQ(nandCtrl().BbtVersion, 3);
  }
  // The primary, the copy the bootstrap reads, is good again afterwards.
  EXPECT_EQ(signatureByte(2047), 0x42);
  auto primary = chip().mainData(2047 * kPagesPerBlk);
  EXPECT_EQ(markIn(primary, 5), KORV_NAND_BLK_FACTORY_BAD);
  EXPECT_EQ(markIn(primary, 1234), KORV_NAND_BLK_FACTORY_BAD);
}

INSTANTIATE_TEST_SUITE_P(Copies, BbtLoss, ::testing::ValuesIn(kLoss),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Which copy wins when the tables that record the copies' places are lost: the copies in the
// device tail as the case writes them, one at a time, each with the marks it is given.
struct CopyWrite {
  int32_t block;
  uint8_t version;
  std::vector<uint32_t> retired;   // blocks this copy marks runtime bad
};
struct WinnerCase {
  const char* name;
  std::vector<CopyWrite> copies;
  int winner;                      // -1: none wins
};
void PrintTo(const WinnerCase& c, std::ostream* os) { *os << c.name; }

class BbtWinner : public BbtTest, public ::testing::WithParamInterface<WinnerCase> {};

TEST_P(BbtWinner, NewestValidCopyThatNoOtherMarksBad) {
  const WinnerCase& c = GetParam();
  freshInit();
  chip().setWriteProtect(false);
  for (uint32_t b = kBlocks - 20; b < kBlocks; b++) ASSERT_TRUE(chip().eraseBlock(b));
  for (const CopyWrite& w : c.copies) {
    m.fillMem(kBbtPhys + 5, 0xFF, KORV_NAND_BBT_BYTE_SIZE - 5);
    for (uint32_t b : w.retired) ASSERT_EQ(callInt("KorvRTSL_NandSetBlkMark", {b, KORV_NAND_BLK_RUNTIME_BAD}), 0);
    ASSERT_EQ(callInt("KorvRTSL_NandUpdateBBT", {w.version, uint64_t(int64_t(w.block)), uint64_t(int64_t(-1))}), 0);
  }
  m.fillMem(kBbtPhys, 0x00, KORV_NAND_BBT_BYTE_SIZE);
  EXPECT_EQ(callInt("KorvRTSL_NandLoadBBTFromTail"), c.winner);
  if (c.winner < 0) return;
  for (const CopyWrite& w : c.copies) {
    if (w.block != c.winner) continue;
    EXPECT_EQ(nandCtrl().BbtVersion, w.version);
    for (uint32_t b : w.retired) EXPECT_EQ(mark(b), KORV_NAND_BLK_RUNTIME_BAD) << b;
    EXPECT_EQ(mark(100), KORV_NAND_BLK_GOOD);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, BbtWinner,
    ::testing::Values(
        // The copies moved off 2047 (its erase failed): the copy it kept counts itself good.
        WinnerCase{"LeftBehind", {{2047, 0, {}}, {2046, 0, {2047, 30}}, {2045, 0, {2047, 30}}}, 2046},
        // Even with a higher version, a copy that a valid copy marks bad never wins.
        WinnerCase{"LeftBehindNewer", {{2047, 9, {}}, {2046, 3, {2047}}}, 2046},
        WinnerCase{"NewestVersion", {{2047, 4, {}}, {2046, 5, {30}}}, 2046},
        WinnerCase{"VersionWraps", {{2047, 255, {}}, {2046, 1, {30}}}, 2046},
        WinnerCase{"TieTakesTheHigherBlock", {{2046, 2, {}}, {2047, 2, {}}}, 2047},
        WinnerCase{"CountsItselfBad", {{2047, 7, {2047}}, {2046, 2, {}}}, 2046},
        WinnerCase{"EachMarksTheOtherBad", {{2047, 1, {2046}}, {2046, 1, {2047}}}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy left behind when the copies moved is revoked: its signature programmed to zero (no
// erase needed), so it no longer loads at all; the copies written elsewhere load.
TEST_F(BbtTest, CopyLeftBehindIsRevoked) {
  freshInit();
  chip().failErase(2047);
  ASSERT_EQ(callInt("KorvRTSL_NandWriteBBT"), KORV_NAND_BBT_MOVED);
  EXPECT_EQ(userTable().NAND_BlkAddrPrimaryBBT, 2046);
  EXPECT_EQ(userTable().NAND_BlkAddrMirrorBBT, 2045);
  EXPECT_EQ(signatureByte(2047), 0x00);
  EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {2047}), -1);
  EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {2046}), 0);
  EXPECT_EQ(mark(2047), KORV_NAND_BLK_RUNTIME_BAD);
  EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {2045}), 0);
  EXPECT_EQ(mark(2047), KORV_NAND_BLK_RUNTIME_BAD);
}

TEST_F(BbtTest, LoadChecksTheSignature) {
  freshInit();
  auto image = bbtImage();
  // A block of something else, and a block with a foreign signature: refused, RAM unchanged.
  chip().writePage(500 * kPagesPerBlk, std::vector<uint8_t>(kPageSize, 0x00), {});
  std::vector<uint8_t> spare(kSpareSize, 0xFF);
  spare[2] = 0x99;
  chip().writePage(501 * kPagesPerBlk, std::vector<uint8_t>(kPageSize, 0x00), spare);
  for (int32_t blk : {500, 501, 502 /* erased */, -1, 2048}) {
    SCOPED_TRACE(blk);
    EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {uint64_t(int64_t(blk))}), -1);
    EXPECT_EQ(bbtImage(), image);
  }
  EXPECT_EQ(callInt("KorvRTSL_NandLoadBBT", {2046}), 0);   // the mirror's own signature

  // One page holds 2048 bytes of the 2053-byte image: the last 5 bytes (blocks 8172-8191, none
  // on this device) are not taken from whatever the work buffer held beyond the page.
  const uint64_t workMain = m.read<uint64_t>(sym("_KorvRTSL_FioCtrl") + 16);
  m.fillMem(workMain, 0x00, 4096);
  ASSERT_EQ(callInt("KorvRTSL_NandLoadBBT", {2047}), 0);
  auto loaded = bbtImage();
  EXPECT_TRUE(std::equal(loaded.begin(), loaded.begin() + 2048, image.begin()));
  for (size_t i = 2048; i < loaded.size(); i++) EXPECT_EQ(loaded[i], 0xFF) << i;
}

}  // namespace
