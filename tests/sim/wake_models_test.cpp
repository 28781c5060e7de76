// Models a waiting or suspended core relies on: timers counting the APB clock with reload and
// one-shot expiries raised to the interrupt controller, WFI woken by a deliverable or scheduled
// interrupt (else the core sleeps forever), the watchdog resetting the chip, DRAM self-refresh and
// the power-down that keeps DRAM only after it.
#include "korv_fixture.h"
#include "models/gic.h"
#include "models/rct.h"

#include <cstring>

namespace {

using korvsim::StopReason;

constexpr uint64_t kTimer = 0xE800B000, kWdt = 0xE800C000, kDist = 0xF0041000, kCpuIf = 0xF0042000;
// The board's core PLL after reset: 768 MHz, so the APB clock is 96 MHz: 4 timer ticks per
// 24 MHz reference tick.
constexpr uint64_t kTimerTicksPerRef = 4;

class WakeTest : public korvtest::TestImage {
protected:
  korvsim::models::GicDistributor& gic() { return m.requireModel<korvsim::models::GicDistributor>("gicd"); }
  void w32(uint64_t a, uint32_t v) { ASSERT_TRUE(m.busWrite(a, 4, v)); }
  uint32_t r32(uint64_t a) { return static_cast<uint32_t>(*m.busRead(a, 4)); }
  // Timer 0's line routed to core 0 (group 0) through an enabled distributor and CPU interface.
  void routeTimer0() {
    w32(kDist + 0x000, 1);
    w32(kCpuIf + 0x000, 1);
    w32(kDist + 0x800 + 32, 0x01);
    w32(kDist + 0x104, 1u << 0);
  }
  void startTimer0(uint32_t status, uint32_t reload, bool interrupt = true) {
    w32(kTimer + 0x00, status);
    w32(kTimer + 0x04, reload);
    w32(kTimer + 0x30, interrupt ? 5u : 1u);
  }
};

TEST_F(WakeTest, TimerCountsDownAndRaisesItsLineOnce) {
  ASSERT_NEAR(m.requireModel<korvsim::models::Rct>("rct").apbHz(), 96e6, 1);
  startTimer0(4000, 0);   // 1000 reference ticks
  const uint64_t t0 = m.ticks();
  m.advanceTicks(500);
  const uint32_t half = r32(kTimer + 0x00);
  EXPECT_NEAR(double(half), 4000.0 - (m.ticks() - t0) * kTimerTicksPerRef, 8);
  EXPECT_FALSE(gic().pending(32));
  m.advanceTicks(600);
  EXPECT_EQ(r32(kTimer + 0x00), 0u) << "a one-shot timer stays at 0";
  EXPECT_TRUE(gic().pending(32));
  gic().setPending(32, false);
  m.advanceTicks(5000);
  (void)r32(kTimer + 0x00);
  EXPECT_FALSE(gic().pending(32)) << "a one-shot timer expires once";
}

TEST_F(WakeTest, TimerWithoutItsInterruptBitRaisesNothing) {
  startTimer0(400, 0, false);
  m.advanceTicks(1000);
  (void)r32(kTimer + 0x00);
  EXPECT_FALSE(gic().pending(32));
}

TEST_F(WakeTest, WfiWakesAtEachExpiryOfAPeriodicTimer) {
  routeTimer0();
  startTimer0(4000, 3999);   // every 1000 reference ticks
  const uint64_t t0 = m.ticks();
  std::vector<uint64_t> wakes;
  for (int i = 0; i < 3; i++) {
    korvsim::CallResult r = call("korvtest_wfi");
    ASSERT_TRUE(r.ok()) << r.stop.message;
    wakes.push_back(m.ticks() - t0);
    gic().setPending(32, false);
  }
  EXPECT_NEAR(double(wakes[0]), 1000, 2);
  EXPECT_NEAR(double(wakes[1] - wakes[0]), 1000, 2);
  EXPECT_NEAR(double(wakes[2] - wakes[1]), 1000, 2);
}

TEST_F(WakeTest, WfiWithAPendingLineGoesOnAtOnce) {
  routeTimer0();
  gic().setPending(32);
  const uint64_t t0 = m.ticks();
  ASSERT_TRUE(call("korvtest_wfi").ok());
  EXPECT_LE(m.ticks() - t0, 2u);
}

struct SleepCase {
  const char* name;
  bool distributor, cpuInterface, lineEnabled, target;
};
void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }
const SleepCase kSleeps[] = {
    {"no interrupt at all", false, false, false, false},
    {"distributor off", false, true, true, true},
    {"CPU interface off", true, false, true, true},
    {"line disabled", true, true, false, true},
    {"line targets another core", true, true, true, false},
};
class SleepsForever : public WakeTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepsForever, WfiEndsTheRun) {
  const SleepCase& c = GetParam();
  w32(kDist + 0x000, c.distributor);
  w32(kCpuIf + 0x000, c.cpuInterface);
  w32(kDist + 0x800 + 32, c.target ? 0x01 : 0x02);
  if (c.lineEnabled) w32(kDist + 0x104, 1);
  startTimer0(400, 399);
  korvsim::CallResult r = call("korvtest_wfi");
  EXPECT_EQ(r.stop.reason, StopReason::WaitForInterrupt);
  EXPECT_NE(r.stop.message.find("sleeps forever"), std::string::npos) << r.stop.message;
}
INSTANTIATE_TEST_SUITE_P(Cases, SleepsForever, ::testing::ValuesIn(kSleeps));

TEST_F(WakeTest, WatchdogExpiryResetsTheChip) {
  auto& rct = m.requireModel<korvsim::models::Rct>("rct");
  w32(kWdt + 0x04, 96000);        // 1 ms at 96 MHz
  w32(kWdt + 0x0C, 1 | 2);        // enabled, system reset
  const uint64_t t0 = m.ticks();
  m.advanceTicks(20000);
  w32(kWdt + 0x08, 0x4755);       // restart: the count starts again
  EXPECT_FALSE(rct.watchdogResetStatus());
  EXPECT_GT(r32(kWdt + 0x00), 96000u - 10u * 4u);
  // Nothing else runs: the wait ends with the reset.
  korvsim::CallResult r = call("korvtest_wfi");
  EXPECT_EQ(r.stop.reason, StopReason::SoftReset) << r.stop.message;
  EXPECT_TRUE(rct.watchdogResetStatus());
  EXPECT_NEAR(double(m.ticks() - t0), 20000 + 24000, 16);
  EXPECT_EQ(r32(kWdt + 0x10), 1u);
}

TEST_F(WakeTest, WatchdogWithoutResetEnableOnlyFlagsTheTimeout) {
  w32(kWdt + 0x04, 960);
  w32(kWdt + 0x0C, 1);
  m.advanceTicks(1000);
  EXPECT_EQ(r32(kWdt + 0x10), 1u);
  EXPECT_FALSE(m.requireModel<korvsim::models::Rct>("rct").watchdogResetStatus());
}

TEST_F(WakeTest, DramInSelfRefreshRefusesDmaAndSurvivesAPowerDown) {
  m.write<uint32_t>(0x100000, 0x12345678);
  ASSERT_TRUE(m.busWrite(0xDFFE0800 + 0x1C, 4, 0xA0000000));
  EXPECT_TRUE(m.dramSelfRefresh());
  EXPECT_FALSE(m.busRead(0x100000, 4));
  EXPECT_EQ(m.lastStop().reason, StopReason::InvalidMemory);
  EXPECT_NE(m.lastStop().message.find("self-refresh"), std::string::npos);
  EXPECT_TRUE(m.busRead(0xFFFF0000, 4)) << "SRAM still answers";
  m.restorePower();
  EXPECT_FALSE(m.dramSelfRefresh());
  EXPECT_EQ(m.read<uint32_t>(0x100000), 0x12345678u);
}

TEST_F(WakeTest, PowerDownWithoutSelfRefreshLosesDram) {
  m.write<uint32_t>(0x100000, 0x12345678);
  m.restorePower();
  EXPECT_NE(m.read<uint32_t>(0x100000), 0x12345678u);
}

TEST_F(WakeTest, CoreAccessToDramAfterTheSelfRefreshCommandEndsTheRun) {
  m.setDramSelfRefresh(true);
  // The test image's code is in DRAM: the first fetch fails.
  korvsim::CallResult r = call("korvtest_nothing");
  EXPECT_EQ(r.stop.reason, StopReason::InvalidMemory);
  EXPECT_NE(r.stop.message.find("self-refresh"), std::string::npos) << r.stop.message;
}

// Code in SRAM that reads DRAM after the command: the load itself ends the run.
TEST(SelfRefresh, DataAccessFromSramCodeEndsTheRun) {
  korvsim::Machine m;
  const uint32_t code[] = {0xB9400020, 0xD65F03C0};   // ldr w0, [x1]; ret
  m.writeMem(0xFFFF0100, code, sizeof code);
  m.write<uint32_t>(0x1000, 7);
  korvsim::CallResult before = m.callAddress(0xFFFF0100, {0, 0x1000});   // the page is in use
  ASSERT_TRUE(before.ok()) << before.stop.message;
  EXPECT_EQ(before.x0, 7u);
  m.setDramSelfRefresh(true);
  korvsim::CallResult r = m.callAddress(0xFFFF0100, {0, 0x1000});
  EXPECT_EQ(r.stop.reason, StopReason::InvalidMemory);
  EXPECT_NE(r.stop.message.find("CPU access to DRAM in self-refresh"), std::string::npos) << r.stop.message;
  EXPECT_EQ(r.stop.address, 0x1000u);
}

}  // namespace
