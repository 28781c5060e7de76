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

}  // namespace
