// Power cuts at every flash operation of the table updates: after each cut the device restarts
// and KorvRTSL_NandInitPtbBbt (as the programmer runs it) must bring back a consistent state
// from what is on flash. What each cut keeps and loses is asserted from where it fell in the
// sequence: exactly the operations between an erase and the program that restores a page lose it.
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
  // driveAStart: 1003 on this device, also when the user table was laid out again after a block
  // inside CALIB was retired (the spans grow only for factory-bad blocks, as at first).
  void expectConsistent(uint32_t driveAStart = 1003) {
    auto sys = sysTable();
    auto user = userTable();
    auto fsys = flashSysTable();
    EXPECT_EQ(fsys.CRC32, crc32(&fsys, 592));
    EXPECT_EQ(std::memcmp(&fsys, &sys, sizeof sys), 0);
    auto fuser = flashUserTable(sys.BlkAddrUserPTB);
    EXPECT_EQ(fuser.CRC32, crc32(&fuser, 1228));
    EXPECT_EQ(std::memcmp(&fuser, &user, sizeof user), 0);
    EXPECT_EQ(user.Entry[10].StartBlkAddr, driveAStart);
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

  // Position (1-based) of the first operation of this kind on this page (block for erases).
  static uint64_t at(const std::vector<korvsim::NandOpRecord>& ops, korvsim::NandOp op, uint32_t where) {
    for (size_t i = 0; i < ops.size(); i++)
      if (ops[i].op == op && (op == korvsim::NandOp::Erase ? ops[i].block : ops[i].page) == where) return i + 1;
    ADD_FAILURE() << "no " << korvsim::toString(op) << " of " << where;
    return 0;
  }
  // Whether a cut after operation n keeps pages that the erase at `erase` removes and the program
  // at `restored` brings back.
  static bool outsideWindow(uint64_t n, uint64_t erase, uint64_t restored) { return n < erase || n >= restored; }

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
  // The erases, both copies (erase, program, read back), the user table with its vendor pages.
  ASSERT_EQ(ops.size(), 35u);
  using korvsim::NandOp;
  const uint32_t userPage = kPagesPerBlk;
  const uint64_t primaryWritten = at(ops, NandOp::Program, 2047 * kPagesPerBlk);
  const uint64_t userErased = at(ops, NandOp::Erase, 1), vendorBack = at(ops, NandOp::Program, userPage + 2);
  const uint64_t tableWritten = at(ops, NandOp::Program, userPage);

  for (uint64_t n = 1; n <= ops.size(); n++) {
    SCOPED_TRACE("cut after operation " + std::to_string(n) + ": " + opName(ops[n - 1]));
    chip() = base;
    restartLoaded();
    chip().failErase(failing);
    EXPECT_TRUE(cutAfter(n, "KorvRTSL_NandErasePartition", {1, kCalib}));

    restart();
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    // The new runtime-bad mark survives once the primary copy holds it; before, the block is
    // still marked good and the next erase finds it failing again. Nothing else is ever lost
    // but the vendor pages while the user-table block is erased and they are not yet back.
    EXPECT_EQ(callInt("KorvRTSL_NandGetBlkMark", {failing}) == KORV_NAND_BLK_RUNTIME_BAD, n >= primaryWritten);
    EXPECT_EQ((userTable().Entry[kCalib].Attribute & KORV_PARTITION_ATTR_ERASED) != 0, n >= tableWritten);
    EXPECT_EQ(pageHolds(kPagesPerBlk + 1) && pageHolds(kPagesPerBlk + 2), outsideWindow(n, userErased, vendorBack));
    EXPECT_TRUE(pageHolds(0) && pageHolds(1));   // the bootstrap is never touched here
    EXPECT_EQ(chip().counts(0).erases, 0u);      // nor is block 0
    // A user table lost in its window is laid out again over the marks on flash, each
    // partition where it was: the retired block stays inside CALIB's span.
    expectConsistent(1003);
  }
}

// The system table rewrite (the programmer's after every system partition).
TEST_F(PowerCutTest, SystemTableRewrite) {
  prepareDevice();
  const korvsim::NandChip base = chip();
  auto changeTable = [this] { m.write<uint32_t>(kSysPtbPhys + 0x50 + 0x30, 0x1000000); };   // BOOTLOADER's RamLoadAddr
  restartLoaded();
  changeTable();
  ASSERT_EQ(callInt("KorvRTSL_NandWriteSysPartitionTable", {0}), 0);
  const std::vector<korvsim::NandOpRecord> ops = chip().log();
  // Bootstrap pages read once, erase, both programmed and read back, the table likewise.
  ASSERT_EQ(ops.size(), 9u);
  const uint64_t erased = at(ops, korvsim::NandOp::Erase, 0), back = at(ops, korvsim::NandOp::Program, 1);
  EXPECT_EQ(back - erased, 2u);   // the window: the erase and the first page's program
  for (uint64_t n = 1; n <= ops.size(); n++) {
    SCOPED_TRACE("cut after operation " + std::to_string(n) + ": " + opName(ops[n - 1]));
    chip() = base;
    restartLoaded();
    changeTable();
    EXPECT_TRUE(cutAfter(n, "KorvRTSL_NandWriteSysPartitionTable", {0}));
    restart();
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    // A cut inside the window leaves block 0 without a bootstrap (the device no longer boots
    // from NAND; the programmer over USB writes it again); outside it the pages are kept.
    EXPECT_EQ(pageHolds(0) && pageHolds(1), outsideWindow(n, erased, back));
    EXPECT_TRUE(pageHolds(kPagesPerBlk + 1) && pageHolds(kPagesPerBlk + 2));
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
  ASSERT_EQ(ops.size(), 4143u);
  const uint64_t erased = at(ops, korvsim::NandOp::Erase, 0), back = at(ops, korvsim::NandOp::Program, 1);
  for (uint64_t n = ops.size() - 28; n <= ops.size(); n++) {
    SCOPED_TRACE("cut after operation " + std::to_string(n) + ": " + opName(ops[n - 1]));
    chip() = base;
    restart();
    chip().clearLog();
    EXPECT_TRUE(cutAfter(n, "KorvRTSL_NandInitPtbBbt", {}));
    restart();
    chip().clearLog();
    EXPECT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    EXPECT_EQ(pageHolds(0) && pageHolds(1), outsideWindow(n, erased, back));
    expectConsistent();
  }
}

}  // namespace
