// Power cuts at every flash operation of the table updates: after each cut the device restarts
// and KorvRTSL_NandInitPtbBbt (as the programmer runs it) must bring back a consistent state
// from what is on flash. Each window's outcome (what the device keeps, what it loses) is
// printed as one "window" line.
#include "flash_fixture.h"

#include <cstdio>

using namespace flashtest;

namespace {

const std::set<uint32_t> kFactoryBad = {5, 1500};
constexpr uint32_t kCalib = 8;

class PowerCutTest : public FlashTest {
protected:
  void start() {
    bringUp();
    callOk("KorvRTSL_NandSetWritePtbFlag", {1});
  }
  void restart() {
    reboot();
    start();
  }
  // A restart whose tables load from flash, as before every table update.
  void restartLoaded() {
    restart();
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    chip().clearLog();
  }
  // A device as the programmer leaves it: bootstrap and vendor pages hold data, tables and
  // bad-block table written.
  void prepareDevice() {
    for (uint32_t b : kFactoryBad) chip().markFactoryBad(b);
    for (uint32_t p : {0u, 1u, kPagesPerBlk + 1, kPagesPerBlk + 2})
      chip().writePage(p, std::vector<uint8_t>(kPageSize, uint8_t(0x30 + p)), {});
    start();
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  }
  bool pageHolds(uint32_t p) { return chip().mainData(p) == std::vector<uint8_t>(kPageSize, uint8_t(0x30 + p)); }

  // Runs `fn` with a power cut after operation n; true when the cut hit (the run stopped).
  bool cutAfter(uint64_t n, std::string_view fn, std::initializer_list<uint64_t> args) {
    chip().powerCutAfter(n);
    korvsim::CallResult r = call(fn, args);
    if (r.ok()) {
      chip().powerCutAfter(0);
      return false;
    }
    EXPECT_EQ(r.stop.reason, korvsim::StopReason::ModelStop);
    EXPECT_NE(r.stop.message.find("power cut"), std::string::npos) << r.stop.message;
    return true;
  }

  // The state after recovery: tables valid on flash and equal to RAM, the layout of this
  // device, both bad-block table copies signed, factory-bad blocks bad; and a second start
  // changes nothing.
  void expectConsistent() {
    auto sys = sysTable();
    auto user = userTable();
    auto fsys = flashSysTable();
    EXPECT_EQ(fsys.CRC32, crc32(&fsys, 592));
    EXPECT_EQ(std::memcmp(&fsys, &sys, sizeof sys), 0);
    auto fuser = flashUserTable(sys.BlkAddrUserPTB);
    EXPECT_EQ(fuser.CRC32, crc32(&fuser, 1228));
    EXPECT_EQ(std::memcmp(&fuser, &user, sizeof user), 0);
    EXPECT_EQ(user.Entry[10].StartBlkAddr, 1003u);   // everything after block 5 moves by one
    EXPECT_EQ(user.Entry[10].BlkCount, 976u);        // DRIVE_A over block 1500
    EXPECT_EQ(sys.Entry[1].StartBlkAddr, 2u);
    EXPECT_EQ(sys.Entry[2].BlkCount, 9u);      // FW_UPDATER over block 5
    auto image = bbtImage();
    for (uint32_t b : kFactoryBad) EXPECT_EQ(markIn(image, b), 0) << b;
    EXPECT_EQ(chip().spareData(2047 * kPagesPerBlk)[2], 0x42);
    for (uint32_t b : kFactoryBad) EXPECT_EQ(markIn(chip().mainData(2047 * kPagesPerBlk), b), 0) << b;

    restart();
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    EXPECT_EQ(chip().totals().programs + chip().totals().erases, 0u);
    EXPECT_EQ(bbtImage(), image);
  }

  static std::string opName(const korvsim::NandOpRecord& r) {
    return std::string(korvsim::toString(r.op)) + (r.op == korvsim::NandOp::Erase ? " block " + std::to_string(r.block)
                                                                                   : " page " + std::to_string(r.page));
  }
};

// A partition erase whose third block fails: the erases, both bad-block table copies (the new
// runtime-bad mark, version 1), then the user table with its vendor pages.
TEST_F(PowerCutTest, PartitionEraseWithNewBadBlock) {
  prepareDevice();
  const uint32_t start = userTable().Entry[kCalib].StartBlkAddr, failing = start + 2;
  for (uint32_t i = 0; i < userTable().Entry[kCalib].BlkCount; i++)
    chip().writePage((start + i) * kPagesPerBlk, std::vector<uint8_t>(kPageSize, 0x77), {});
  const korvsim::NandChip base = chip();

  // The sequence without a cut.
  restartLoaded();
  chip().failErase(failing);
  ASSERT_EQ(callInt("KorvRTSL_NandErasePartition", {1, kCalib}), 0);
  const std::vector<korvsim::NandOpRecord> ops = chip().log();
  ASSERT_EQ(ops.size(), 30u);

  for (uint64_t n = 1; n <= ops.size(); n++) {
    SCOPED_TRACE("cut after operation " + std::to_string(n) + ": " + opName(ops[n - 1]));
    chip() = base;
    restartLoaded();
    chip().failErase(failing);
    EXPECT_TRUE(cutAfter(n, "KorvRTSL_NandErasePartition", {1, kCalib}));

    restart();
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    const bool rebuilt = chip().totals().reads > 100;
    const bool markKept = callInt("KorvRTSL_NandGetBlkMark", {failing}) == KORV_NAND_BLK_RUNTIME_BAD;
    const bool erasedKept = (userTable().Entry[kCalib].Attribute & KORV_PARTITION_ATTR_ERASED) != 0;
    const bool vendorKept = pageHolds(kPagesPerBlk + 1) && pageHolds(kPagesPerBlk + 2);
    const bool mirrorSigned = chip().spareData(2046 * kPagesPerBlk)[2] == 0x33;
    const unsigned version = nandCtrl().BbtVersion;
    std::printf("window erase-partition %2llu after %-16s: %s, runtime-bad mark %s, Erased %s, vendor data %s, bbt v%u%s\n",
                (unsigned long long)n, opName(ops[n - 1]).c_str(), rebuilt ? "tables rebuilt" : "tables loaded",
                markKept ? "kept" : "lost", erasedKept ? "kept" : "lost", vendorKept ? "kept" : "lost", version,
                mirrorSigned ? "" : ", mirror copy blank");
    EXPECT_TRUE(pageHolds(0) && pageHolds(1));   // the bootstrap is never touched here
    expectConsistent();
  }
}

// The system table rewrite (the programmer's after every system partition).
TEST_F(PowerCutTest, SystemTableRewrite) {
  prepareDevice();
  const korvsim::NandChip base = chip();
  restartLoaded();
  ASSERT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {0}), 0);
  const std::vector<korvsim::NandOpRecord> ops = chip().log();
  ASSERT_EQ(ops.size(), 6u);
  for (uint64_t n = 1; n <= ops.size(); n++) {
    SCOPED_TRACE("cut after operation " + std::to_string(n) + ": " + opName(ops[n - 1]));
    chip() = base;
    restartLoaded();
    EXPECT_TRUE(cutAfter(n, "KorvRTSL_NandWriteSysPartitionTable", {0}));
    restart();
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    const bool rebuilt = chip().totals().reads > 100;
    const bool bstKept = pageHolds(0) && pageHolds(1);
    std::printf("window system-table %llu after %-12s: %s, bootstrap pages %s, vendor data %s\n",
                (unsigned long long)n, opName(ops[n - 1]).c_str(), rebuilt ? "tables rebuilt" : "tables loaded",
                bstKept ? "kept" : (pageHolds(0) || pageHolds(1)) ? "partly lost" : "lost",
                pageHolds(kPagesPerBlk + 1) && pageHolds(kPagesPerBlk + 2) ? "kept" : "lost");
    expectConsistent();
  }
}

// A fresh device: the windows after the factory-mark scan (the bad-block table copies, then
// the two tables).
TEST_F(PowerCutTest, FreshDeviceInitialisation) {
  for (uint32_t b : kFactoryBad) chip().markFactoryBad(b);
  for (uint32_t p : {0u, 1u}) chip().writePage(p, std::vector<uint8_t>(kPageSize, uint8_t(0x30 + p)), {});
  const korvsim::NandChip base = chip();
  start();
  chip().clearLog();
  ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  const std::vector<korvsim::NandOpRecord> ops = chip().log();
  ASSERT_EQ(ops.size(), 4114u);
  for (uint64_t n = ops.size() - 16; n <= ops.size(); n++) {
    SCOPED_TRACE("cut after operation " + std::to_string(n) + ": " + opName(ops[n - 1]));
    chip() = base;
    restart();
    chip().clearLog();
    EXPECT_TRUE(cutAfter(n, "KorvRTSL_NandInitPtbBbt", {}));
    restart();
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    std::printf("window fresh-init %llu after %-14s: %s, bootstrap pages %s\n", (unsigned long long)n,
                opName(ops[n - 1]).c_str(), chip().totals().reads > 100 ? "rebuilt" : "loaded",
                pageHolds(0) && pageHolds(1) ? "kept" : "lost");
    expectConsistent();
  }
}

}  // namespace
