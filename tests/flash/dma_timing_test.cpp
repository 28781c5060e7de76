// Page transfers on the virtual clock: a transfer lasts what the NAND timing the firmware
// programmed gives, its effects (memory, the chip, the done bits) come at its end, and a done
// bit left set from before lets the firmware's wait return while the transfer still runs.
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

}  // namespace
