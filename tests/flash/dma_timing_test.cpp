// Page transfers on the virtual clock: a transfer lasts what the NAND timing the firmware
// programmed gives, its effects (memory, the chip, the done bits) come at its end, and a done
// bit left set from before lets the firmware's wait return while the transfer still runs. NAND
// commands (erase, reset, read ID) likewise take their time and take effect at their end.
#include "flash_fixture.h"

#include "models/fdma.h"

using namespace flashtest;

namespace {

class DmaTimingTest : public FlashTest {
protected:
  static constexpr uint32_t kPage = 700 * kPagesPerBlk;
  uint64_t main = 0, spare = 0;
  korvsim::models::Fdma& fdma = m.requireModel<korvsim::models::Fdma>("fdma");

  void SetUp() override {
    bringUp();
    std::vector<uint8_t> data(kPageSize);
    for (uint32_t i = 0; i < kPageSize; i++) data[i] = uint8_t(i * 7);
    main = m.placeBytes(data.data(), data.size());
    spare = m.alloc(kSpareSize);
    ASSERT_EQ(callInt("KorvRTSL_NandProgram", {kPage, 1, main, spare}), 0);
  }
};

TEST_F(DmaTimingTest, AReadTakesTheTimeOfItsPage) {
  // tRDELAY cycles a byte (Timing4 bits 31:24) at 216 MHz for main + spare, and tR 25 us.
  const uint32_t t4 = uint32_t(fio.peek(korvsim::models::Fio::kNandTiming0 + 16));
  const uint64_t busTicks = (uint64_t(kPageSize + kSpareSize) * ((t4 >> 24) & 0xFF) * 24 + 215) / 216;
  const uint64_t t0 = m.ticks();
  ASSERT_EQ(callInt("KorvRTSL_NandRead", {kPage, 1, main, spare}), 0);
  EXPECT_GE(m.ticks() - t0, 25u * 24 + busTicks);
  EXPECT_LT(m.ticks() - t0, 25u * 24 + busTicks + 2000);   // plus the register accesses
  EXPECT_FALSE(fio.transferRunning());
}

// The firmware waits for FDMA IrqStatus bit 0. Left set from before, the wait returns at once:
// the ECC verdict is taken before the transfer has set it, so an uncorrectable page reads as good.
TEST_F(DmaTimingTest, StaleDoneBitHidesTheEccVerdict) {
  chip().injectFlips(kPage, 1, 9);   // beyond the 8-bit BCH
  ASSERT_EQ(callInt("KorvRTSL_NandRead", {kPage, 1, main, spare}), -1);
  fdma.poke(korvsim::models::Fdma::kIrqStatus, 1);   // a done bit nobody cleared
  EXPECT_EQ(callInt("KorvRTSL_NandRead", {kPage, 1, main, spare}), 0);
}

// A chip soft reset in the middle of a transfer aborts it: nothing more reaches memory.
TEST_F(DmaTimingTest, AChipSoftResetAbortsTheTransfer) {
  fio.clearTransfers();
  ASSERT_EQ(callInt("KorvRTSL_NandReadStart", {kPage, 1, main, spare}), 0);
  ASSERT_TRUE(fio.transferRunning());
  const uint64_t target = fio.transfers().back().mainAddr;
  m.fillMem(target, 0xA5, kPageSize);
  m.softReset();
  EXPECT_FALSE(fio.transferRunning());
  m.advanceTicks(1000000);
  EXPECT_EQ(m.busRead(korvsim::models::Fio::kBase + korvsim::models::Fio::kFioDmaStatus, 4), 0u);
  EXPECT_EQ(m.readBytes(target, kPageSize), std::vector<uint8_t>(kPageSize, 0xA5));
}

// A block erase lasts tBERS (nand.erase_us, 2 ms): the layer's wait for the command-done bit
// lets the clock run to its end.
TEST_F(DmaTimingTest, AnEraseTakesItsTime) {
  const uint64_t t0 = m.ticks();
  ASSERT_EQ(callInt("KorvRTSL_NandEraseBlock", {kPage / kPagesPerBlk}), 0);
  EXPECT_GE(m.ticks() - t0, 2000u * 24);
  EXPECT_LT(m.ticks() - t0, 2000u * 24 + 2000);
  EXPECT_FALSE(fio.commandRunning());
  EXPECT_EQ(chip().mainData(kPage), std::vector<uint8_t>(kPageSize, 0xFF));
}

// The chip, the status and the done bit change when the erase ends, not when it is issued; a
// second command before that fails the run.
TEST_F(DmaTimingTest, AnEraseChangesTheChipWhenItEnds) {
  using korvsim::models::Fio;
  const uint32_t addr = kPage * kPageSize;
  const auto before = chip().mainData(kPage);
  ASSERT_TRUE(m.busWrite(Fio::kBase + Fio::kNandCtrl, 4, fio.peek(Fio::kNandCtrl) & ~uint64_t(1u << 9)));  // WP off
  ASSERT_TRUE(m.busWrite(Fio::kBase + Fio::kFioDmaAddr, 4, addr));
  ASSERT_TRUE(m.busWrite(Fio::kBase + Fio::kNandCmd, 4, addr | 9));
  EXPECT_TRUE(fio.commandRunning());
  EXPECT_EQ(fio.peek(Fio::kNandIrqStatus), 0u);
  EXPECT_EQ(chip().mainData(kPage), before);
  m.advanceTicks(1000 * 24);
  fio.sync();
  EXPECT_EQ(chip().mainData(kPage), before);   // 1 ms of 2
  m.advanceTicks(1000 * 24);
  fio.sync();
  EXPECT_FALSE(fio.commandRunning());
  EXPECT_EQ(fio.peek(Fio::kNandIrqStatus), 1u);
  EXPECT_EQ(chip().mainData(kPage), std::vector<uint8_t>(kPageSize, 0xFF));

  ASSERT_TRUE(m.busWrite(Fio::kBase + Fio::kNandIrqStatus, 4, 0));
  ASSERT_TRUE(m.busWrite(Fio::kBase + Fio::kNandCmd, 4, 2));   // reset
  m.busWrite(Fio::kBase + Fio::kNandCmd, 4, 2);
  EXPECT_THAT(m.lastStop().message, testing::HasSubstr("issued while command 2 still runs"));
}

// DRAM that refuses accesses (self-refresh, training) refuses the flash DMA as it refuses the
// cores: a page read into DRAM started then ends the run when the page reaches memory, naming the
// master and the address, and memory stays as it was; the same transfer after the release lands.
struct RefusalCase {
  const char* name;
  bool training;   // else self-refresh
  const char* says;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
class DmaIntoRefusedDram : public DmaTimingTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
  static constexpr uint64_t kDdrc = 0xDFFE0800, kPoll = 0xFFFF0100;

  // Waits from the SRAM for the FIO DMA done bit (ldr w0, [x1]; tbz w0, #24, back), then stops.
  korvsim::StopEvent waitFromSram() {
    using korvsim::models::Fio;
    const uint32_t poll[] = {0xB9400020, 0x36C7FFE0, 0xD503201F};
    m.writeMem(kPoll, poll, sizeof poll);
    m.setX(1, Fio::kBase + Fio::kFioDmaStatus);
    korvsim::RunOptions o;
    o.entry = kPoll;
    o.stopAddress = kPoll + 8;
    o.sp = 0xFFFF8000;
    o.otherCores = false;
    o.budget = 1'000'000;
    return m.run(o);
  }
  void replay(const std::vector<korvsim::MmioRecord>& writes) {
    for (const auto& w : writes) ASSERT_TRUE(m.busWrite(w.address, w.size, w.value)) << m.lastStop().message;
  }
};

TEST_P(DmaIntoRefusedDram, EndsTheRunAndLandsAfterTheRelease) {
  const RefusalCase& c = GetParam();
  // The register writes that start a page read, as the flash layer makes them.
  m.clearTrace();
  ASSERT_EQ(callInt("KorvRTSL_NandReadStart", {kPage, 1, main, spare}), 0);
  std::vector<korvsim::MmioRecord> start;
  for (const auto& r : m.trace())
    if (r.write && (r.block == "fio" || r.block == "fdma")) start.push_back(r);
  const uint64_t target = fio.transfers().back().mainAddr;
  callOk("KorvRTSL_FdmaWaitCompletion");
  callOk("KorvCSL_NandWaitCmdDone");
  m.fillMem(target, 0xA5, kPageSize);

  ASSERT_TRUE(m.busWrite(kDdrc + (c.training ? 0x44 : 0x1C), 4, c.training ? 1u << 26 : 0xA0000000u));
  replay(start);
  korvsim::StopEvent stop = waitFromSram();
  EXPECT_EQ(stop.reason, korvsim::StopReason::InvalidMemory) << stop.message;
  EXPECT_THAT(stop.message, testing::HasSubstr(std::string("flash DMA access to DRAM ") + c.says + ", write"));
  EXPECT_EQ(stop.address, target);
  EXPECT_TRUE(stop.write);
  EXPECT_EQ(m.readBytes(target, kPageSize), std::vector<uint8_t>(kPageSize, 0xA5));

  if (c.training) ASSERT_TRUE(m.busWrite(kDdrc + 0x44, 4, 0));
  else m.setDramSelfRefresh(false);
  replay(start);
  stop = waitFromSram();
  EXPECT_EQ(stop.reason, korvsim::StopReason::StopAddress) << stop.message;
  EXPECT_EQ(m.readBytes(target, kPageSize), chip().mainData(kPage));
}
INSTANTIATE_TEST_SUITE_P(Cases, DmaIntoRefusedDram,
                         ::testing::Values(RefusalCase{"self-refresh", false, "in self-refresh"},
                                           RefusalCase{"training", true, "under training"}),
                         [](const auto& info) { return info.param.training ? "Training" : "SelfRefresh"; });

}  // namespace
