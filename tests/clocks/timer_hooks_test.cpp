// Timers, PWM clock and watchdog across core-clock changes (the hooks the clock layer calls), the
// timer interrupt dispatch, and the generic-timer hook of the Cortex clock.
#include "clk_fixture.h"

#include "KorvRTSL_Timer.h"
#include "models/gic.h"

namespace {

constexpr uint64_t kTimerBase = 0xE800B000;
constexpr uint64_t kRecord[8] = {0x00, 0x10, 0x20, 0x34, 0x44, 0x54, 0x64, 0x74};
constexpr unsigned kIntId[8] = {32, 33, 34, 35, 36, 37, 38, 95};

class TimerHookTest : public ClkTest {
protected:
  korvsim::StorageModel& timer() { return m.requireModel<korvsim::StorageModel>("timer"); }
  korvsim::StorageModel& wdt() { return m.requireModel<korvsim::StorageModel>("wdt"); }
  korvsim::StorageModel& gicd() { return m.requireModel<korvsim::StorageModel>("gicd"); }
  bool intEnabled(unsigned id) { return (gicd().peek(0x100 + 4 * (id / 32)) >> (id % 32)) & 1; }

  // APB clock = core PLL output / 8.
  void setApb(double hz) { setPllOut(KORV_PLL_CORE, static_cast<float>(hz * 8)); }
  KORV_RTSL_TIMER_CTRL_s timerState(unsigned t) {
    return m.read<KORV_RTSL_TIMER_CTRL_s>(sym("_KorvRTSL_TimerCtrl") + t * sizeof(KORV_RTSL_TIMER_CTRL_s));
  }
  void configure(unsigned t, uint32_t counterUs, uint32_t intervalUs, uint64_t func = 0, uint32_t arg = 0) {
    KORV_RTSL_TIMER_CTRL_s s = timerState(t);
    s.Config.CounterVal = counterUs;
    s.Config.IntervalVal = intervalUs;
    s.Config.ExpirationFunc = reinterpret_cast<KORV_TIMER_EXPIRATION_f>(func);
    s.Config.ExpirationArg = arg;
    m.write(sym("_KorvRTSL_TimerCtrl") + t * sizeof(s), s);
  }
  uint32_t status(unsigned t) { return uint32_t(timer().peek(kRecord[t])); }
  uint32_t reload(unsigned t) { return uint32_t(timer().peek(kRecord[t] + 4)); }
  uint32_t timerCtrl() { return uint32_t(timer().peek(0x30)); }
};

TEST_F(TimerHookTest, NothingConfiguredLeavesEveryTimerAndInterruptOff) {
  timer().poke(0x30, 0x55555555);
  for (unsigned id : kIntId) callOk("KorvRTSL_GicIntEnable", {id});
  setApb(100e6);
  callOk("KorvRTSL_TimerHandleCoreFreqChange");
  EXPECT_EQ(timerCtrl() & 0x11111111u, 0u);
  for (unsigned t = 0; t < 8; t++) {
    EXPECT_FALSE(intEnabled(kIntId[t])) << "timer " << t;
    EXPECT_EQ(timerState(t).NumTickPerUS, 100u);
    EXPECT_EQ(timerState(t).IntID, int(kIntId[t]));
  }
  setApb(99999992);   // just under 100 MHz (the float clock image cannot hold 99,999,999 x 8)
  callOk("KorvRTSL_TimerHandleCoreFreqChange");
  EXPECT_EQ(timerState(0).NumTickPerUS, 99u);
}

struct ReloadCase {
  const char* name;
  uint32_t counterUs, intervalUs;
  uint32_t status, reload;
};
void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.name; }
const ReloadCase kReloads[] = {
    {"periodic", 1000, 500, 100000, 49999},
    {"one-shot keeps Reload 0", 1000, 0, 100000, 0},
    {"periods past 42.9 s saturate", 50000000, 60000000, 0xFFFFFFFF, 0xFFFFFFFE},
};
class Reloads : public TimerHookTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(Reloads, ConfiguredTimerRestartsFromItsFirstInterval) {
  const ReloadCase& c = GetParam();
  configure(2, c.counterUs, c.intervalUs);
  callOk("KorvRTSL_GicIntEnable", {34});
  timer().poke(kRecord[2], 12345);   // what was left of the old count
  setApb(100e6);
  callOk("KorvRTSL_TimerHandleCoreFreqChange");
  EXPECT_EQ(status(2), c.status);
  EXPECT_EQ(reload(2), c.reload);
  EXPECT_EQ(timerCtrl() & 0x11111111u, 1u << 8);
  EXPECT_TRUE(intEnabled(34)) << "interrupt re-enabled as it was";
}
INSTANTIATE_TEST_SUITE_P(Table, Reloads, ::testing::ValuesIn(kReloads));

TEST_F(TimerHookTest, ConfiguredTimerWithItsInterruptOffStaysOff) {
  configure(5, 10, 10);
  setApb(100e6);
  callOk("KorvRTSL_TimerHandleCoreFreqChange");
  EXPECT_NE(timerCtrl() & (1u << 20), 0u);
  EXPECT_FALSE(intEnabled(37));
}

// The expiry function gets the timer number and its argument, the global callback the number;
// a one-shot timer (Reload 0) is stopped after it, a periodic one keeps running. The firmware's
// own functions stand in for the callbacks: the expiry function KorvCSL_TimerSetEnable(t, arg),
// the callback KorvRTSL_GicIntEnable(t).
TEST_F(TimerHookTest, InterruptDispatch) {
  for (bool oneShot : {true, false}) {
    configure(3, 100, oneShot ? 0 : 100, sym("KorvCSL_TimerSetEnable"), 1);
    m.writeGlobal<uint64_t>("_KorvRTSL_TimerIsrCallBack", sym("KorvRTSL_GicIntEnable"));
    timer().poke(0x30, 0);
    timer().poke(kRecord[3] + 4, oneShot ? 0 : 9999);
    callOk("Timer_ISR3", {35});
    EXPECT_TRUE(intEnabled(3)) << "callback with the timer number";
    EXPECT_EQ((timerCtrl() >> 12) & 1u, oneShot ? 0u : 1u) << (oneShot ? "one-shot" : "periodic");
    EXPECT_EQ(m.writesTo("timer", 0x30).size(), oneShot ? 2u : 1u);
    m.clearTrace();
  }
  // The system tick goes to the RTOS tick, which does nothing here.
  timer().poke(0x30, 1u << 28);
  callOk("Timer_ISR7", {95});
  EXPECT_EQ(timerCtrl(), 1u << 28);
}

TEST_F(TimerHookTest, WatchdogKeepsItsTimeout) {
  struct Case { const char* name; uint32_t oldHz, ctrl, reloadBefore; double newApb; uint32_t reloadAfter; bool touched; };
  const Case cases[] = {
      {"never started", 0, 1, 1000, 50e6, 1000, false},
      {"disabled", 100000000, 0, 1000, 50e6, 1000, false},
      {"halved clock halves the reload", 100000000, 1, 1000000000, 50e6, 500000000, true},
      {"timeout beyond the counter saturates", 1000000, 3, 0xF0000000, 100e6, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    m.writeGlobal<uint32_t>("_KorvRTSL_WdtClkFreq", c.oldHz);
    wdt().poke(0x0C, c.ctrl);
    wdt().poke(0x04, c.reloadBefore);
    setApb(c.newApb);
    m.clearTrace();
    callOk("KorvRTSL_WdtHandleCoreFreqChange");
    EXPECT_EQ(uint32_t(wdt().peek(0x04)), c.reloadAfter) << c.name;
    if (c.touched) {
      EXPECT_EQ(m.lastWrite("wdt", 0x08), std::optional<uint64_t>(0x4755)) << c.name;
      EXPECT_EQ(m.readGlobal<uint32_t>("_KorvRTSL_WdtClkFreq"), uint32_t(c.newApb)) << c.name;
    } else {
      EXPECT_TRUE(m.writesTo("wdt").empty()) << c.name;
    }
  }
}

// The core-clock notification: NAND and SPI-NOR first, then timers, PWM, watchdog.
TEST_F(TimerHookTest, CoreClockNotificationOrderAndPwmClock) {
  m.writeGlobal<uint32_t>("_KorvRTSL_WdtClkFreq", 100000000);
  wdt().poke(0x0C, 1);
  wdt().poke(0x04, 1000000);
  setApb(100e6);
  m.clearTrace();
  callOk("KorvRTSL_PllResetAllCorePllDividedClks");
  const size_t timerAt = firstWrite("timer", 0x30);
  const size_t pwmAt = firstWrite("rct", RCT_OFF(PwmClkDivider));
  const size_t wdtAt = firstWrite("wdt", 0x04);
  ASSERT_NE(pwmAt, SIZE_MAX);
  EXPECT_LT(timerAt, pwmAt);
  EXPECT_LT(pwmAt, wdtAt);
  EXPECT_NEAR(callOk("KorvRTSL_PllGetPwmClk"), 3e6, 3e6 * 0.02);
}

TEST_F(TimerHookTest, GenericTimerHookOnlyLooks) {
  setClk(clk());
  m.setTraceReads(true);
  m.clearTrace();
  callOk("KorvRTSL_GenericTimerHandleCortexFreqChange");
  bool read = false;
  for (const auto& r : m.trace()) {
    if (r.block == "axi") {
      EXPECT_FALSE(r.write);
      read |= r.offset == 0x14;
    }
  }
  EXPECT_TRUE(read);
}

// On the counting timer model: a periodic and a one-shot timer keep their periods in time across
// a core-clock change (the hook reprograms them for the new APB clock) and a Cortex-clock change
// (which leaves them alone).
class TimerPeriodTest : public TimerHookTest {
protected:
  TimerPeriodTest() {
    callOk("KorvRTSL_PllSetClkRef", {24000000});
    // Timer 1's line to core 0 through an enabled distributor and CPU interface.
    EXPECT_TRUE(m.busWrite(0xF0041000, 4, 3));
    callOk("KorvRTSL_GicIntGlobalEnable");
    EXPECT_TRUE(m.busWrite(0xF0041800 + 33, 1, 1));
    callOk("KorvRTSL_GicIntEnable", {33});
  }
  // Reference ticks until the next wake-up of a WFI.
  uint64_t untilWake() {
    const uint64_t t0 = m.ticks();
    korvsim::CallResult r = call("korvtest_wfi");
    EXPECT_TRUE(r.ok()) << r.stop.message;
    m.requireModel<korvsim::models::GicDistributor>("gicd").setPending(33, false);
    return m.ticks() - t0;
  }
  void armTimer1(uint32_t counterUs, uint32_t intervalUs) {
    configure(1, counterUs, intervalUs);
    callOk("KorvRTSL_TimerHandleCoreFreqChange");
    timer().poke(0x30, timer().peek(0x30) | (4u << 4));   // IntEnable of timer 1
  }
};

TEST_F(TimerPeriodTest, PeriodicTimerKeepsItsPeriodAcrossClockChanges) {
  // The first interval counts from the timer's start inside the hook (the rest of the hook's
  // register accesses come off it); the periods are exact to the model's rounding.
  armTimer1(500, 250);   // 12000 ticks, then every 6000
  EXPECT_NEAR(double(untilWake()), 12000, 100);
  EXPECT_NEAR(double(untilWake()), 6000, 2);

  ASSERT_EQ(callInt("KorvRTSL_PllSetCoreClk", {216000000}), 0);   // APB 96 -> 54 MHz
  ASSERT_NEAR(callOk("KorvRTSL_PllGetApbClk"), 54e6, 1e6);
  timer().poke(0x30, timer().peek(0x30) | (4u << 4));
  EXPECT_NEAR(double(untilWake()), 12000, 400) << "restarts from its first interval";
  EXPECT_NEAR(double(untilWake()), 6000, 2);

  ASSERT_EQ(callInt("KorvRTSL_PllSetCortexClk", {504000000}), 0);
  (void)untilWake();
  EXPECT_NEAR(double(untilWake()), 6000, 2) << "a Cortex-clock change leaves the timers alone";
}

TEST_F(TimerPeriodTest, OneShotTimerExpiresOnceAfterAClockChange) {
  armTimer1(1000, 0);
  ASSERT_EQ(callInt("KorvRTSL_PllSetCoreClk", {300000000}), 0);
  timer().poke(0x30, timer().peek(0x30) | (4u << 4));
  EXPECT_NEAR(double(untilWake()), 24000, 400);
  korvsim::CallResult r = call("korvtest_wfi");
  EXPECT_EQ(r.stop.reason, korvsim::StopReason::WaitForInterrupt) << "a one-shot timer fires once";
}

}  // namespace
