// Reference-clock counters, chip soft reset, watchdog reset status, DRAM scratch register and the
// power controller, on the real firmware in the emulator.
#include "clk_fixture.h"

#include "KorvCSL_PWC.h"
#include "models/pwc.h"

#include <tuple>

namespace {

class RctPwcTest : public ClkTest {
protected:
  korvsim::models::Pwc& pwc() { return m.requireModel<korvsim::models::Pwc>("pwc"); }
  size_t countReads(std::string_view block, uint64_t off) {
    size_t n = 0;
    for (const auto& r : m.trace())
      if (!r.write && r.block == block && r.offset == off) ++n;
    return n;
  }
  // Offsets, in trace order, of the writes to one block.
  std::vector<std::pair<uint64_t, uint32_t>> writesOf(std::string_view block) {
    std::vector<std::pair<uint64_t, uint32_t>> v;
    for (const auto& r : m.writesTo(block)) v.emplace_back(r.offset, static_cast<uint32_t>(r.value));
    return v;
  }
};

// ---- Reference-clock counters ------------------------------------------------------------------

TEST_F(RctPwcTest, TimerWaitNeedsACounterInTheResetState) {
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_RctTimerWait", {10}), -1);  // both run from power-on
  EXPECT_TRUE(m.writesTo("rct").empty());
}

TEST_F(RctPwcTest, TimerWaitUsesCounter0ThenCounter1) {
  callOk("KorvRTSL_RctTimerReset");
  EXPECT_EQ(rctWrites(RCT_OFF(RctTimer0Ctrl)), (std::vector<uint32_t>{1}));
  EXPECT_EQ(rctWrites(RCT_OFF(RctTimer1Ctrl)), (std::vector<uint32_t>{1}));

  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_RctTimerWait", {5}), 0);
  EXPECT_TRUE(m.writesTo("rct", RCT_OFF(RctTimer1Ctrl)).empty());
  const auto w = rctWrites(RCT_OFF(RctTimer0Ctrl));
  ASSERT_GE(w.size(), 5u);
  EXPECT_EQ(w[0], 1u);  // start from zero
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[2], 2u);  // freeze to read, then the control word read back
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w.back(), 1u);  // left in the reset state

  // Counter 0 started by someone else: counter 1 serves the wait.
  ASSERT_TRUE(m.busWrite(0xEC170000 + RCT_OFF(RctTimer0Ctrl), 4, 0));
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_RctTimerWait", {5}), 0);
  EXPECT_TRUE(m.writesTo("rct", RCT_OFF(RctTimer0Ctrl)).empty());
  EXPECT_FALSE(m.writesTo("rct", RCT_OFF(RctTimer1Ctrl)).empty());
}

TEST_F(RctPwcTest, TimerWaitCountsReferenceTicks) {
  callOk("KorvRTSL_RctTimerReset");
  m.setTraceReads(true);
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_RctTimerWait", {0}), 0);
  EXPECT_EQ(countReads("rct", RCT_OFF(RctTimer0Counter)), 1u);

  const uint64_t before = m.ticks();
  EXPECT_EQ(callInt("KorvRTSL_RctTimerWait", {250}), 0);
  EXPECT_GE(m.ticks() - before, 250u * 24u);
  EXPECT_LT(m.ticks() - before, 250u * 24u + 100u);
  EXPECT_EQ(m.busRead(0xEC170000 + RCT_OFF(RctTimer0Ctrl), 4), 1u);
}

// A wait of seconds costs a few thousand counter reads, not one per tick, and ends on time.
TEST_F(RctPwcTest, LongTimerWaitTakesFewPolls) {
  callOk("KorvRTSL_RctTimerReset");
  m.setTraceReads(true);
  m.clearTrace();
  const uint64_t before = m.ticks(), wait = 1500000u * 24u;   // 1.5 s
  EXPECT_EQ(callInt("KorvRTSL_RctTimerWait", {1500000}), 0);
  EXPECT_GE(m.ticks() - before, wait);
  // Late by at most two steps: a latched count is one step behind the clock.
  EXPECT_LT(m.ticks() - before, wait + 2 * wait / korvsim::Machine::kPollStepDivisor + 100);
  EXPECT_LT(countReads("rct", RCT_OFF(RctTimer0Counter)), 5000u);
}

TEST_F(RctPwcTest, SameRunSameTrace) {
  // The counters follow the virtual clock only: two machines running the same calls see the
  // same accesses at the same ticks with the same values.
  auto runOnce = [](korvsim::Machine& mm) {
    mm.setTraceReads(true);
    EXPECT_TRUE(mm.call("KorvRTSL_RctTimerReset").ok());
    EXPECT_TRUE(mm.call("KorvRTSL_RctTimerWait", {100}).ok());
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t, bool>> v;
    for (const auto& r : mm.trace()) v.emplace_back(r.tick, r.offset, r.value, r.write);
    return v;
  };
  korvsim::Machine other;
  other.load(korvtest::testImagePath());
  const auto a = runOnce(m);
  const auto b = runOnce(other);
  EXPECT_GT(a.size(), 100u);
  EXPECT_EQ(a, b);
}

// ---- Chip soft reset, watchdog status, scratch register ----------------------------------------

TEST_F(RctPwcTest, SoftResetStopsTheRunAndKeepsTheScratchRegister) {
  EXPECT_EQ(callInt("KorvRTSL_DramcSetScratch", {3, 0xCAFE0001}), 0);
  EXPECT_EQ(callOk("KorvRTSL_DramcGetScratch", {0}), 0xCAFE0001u);
  m.clearTrace();
  korvsim::CallResult r = m.call("KorvCSL_RctChipSoftReset");
  EXPECT_EQ(r.stop.reason, korvsim::StopReason::SoftReset) << r.stop.message;
  EXPECT_EQ(rctWrites(RCT_OFF(SoftReset0)), (std::vector<uint32_t>{6, 7}));

  m.softReset();
  EXPECT_EQ(callOk("KorvRTSL_DramcGetScratch", {0}), 0xCAFE0001u);
  m.powerOn();
  EXPECT_EQ(callOk("KorvRTSL_DramcGetScratch", {0}), 0u);
}

TEST_F(RctPwcTest, WatchdogResetStatusCleared) {
  m.setSetting("wdt_reset_status", "1");
  m.powerOn();
  EXPECT_EQ(m.busRead(0xEC170000 + RCT_OFF(WdtReset), 4), 1u);
  ASSERT_TRUE(m.busWrite(0xEC170000 + RCT_OFF(WdtReset), 4, 1));  // locked: no effect
  EXPECT_EQ(m.busRead(0xEC170000 + RCT_OFF(WdtReset), 4), 1u);

  m.clearTrace();
  callOk("KorvCSL_WdtClearWdtResetStatus");
  EXPECT_EQ(m.busRead(0xEC170000 + RCT_OFF(WdtReset), 4), 0u);
  const auto w = writesOf("rct");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], (std::pair<uint64_t, uint32_t>{RCT_OFF(UnlockWdtClear), 1}));
  EXPECT_EQ(w[1].first, RCT_OFF(WdtReset));
  EXPECT_EQ(w[1].second & 1u, 1u);
  EXPECT_EQ(w[2], (std::pair<uint64_t, uint32_t>{RCT_OFF(UnlockWdtClear), 0}));
}

// ---- Power controller --------------------------------------------------------------------------

using korvsim::models::Pwc;

TEST_F(RctPwcTest, PwcWritesReachTheReadSideOnlyOnTheStrobe) {
  ASSERT_TRUE(m.busWrite(Pwc::kBase + Pwc::kPwcStatusWrite, 4, 0xE0));
  EXPECT_EQ(m.busRead(Pwc::kBase + Pwc::kPwcStatusRead, 4), 0u);
  ASSERT_TRUE(m.busWrite(Pwc::kBase + Pwc::kRtcReset, 4, 1));
  EXPECT_EQ(m.busRead(Pwc::kBase + Pwc::kPwcStatusRead, 4), 0xE0u);
}

TEST_F(RctPwcTest, SuspendRequestCommittedByOnePulse) {
  pwc().poke(Pwc::kPwcStatusRead, 0x1B);
  m.clearTrace();
  callOk("KorvRTSL_PwcSetSuspendRequest", {7});  // PwcDelayMS still 0: a pulse without delay
  EXPECT_EQ(m.lastWrite("pwc", Pwc::kPwcStatusWrite), 0xFBu);
  EXPECT_EQ(pwc().peek(Pwc::kPwcStatusRead), 0xFBu);
  EXPECT_EQ(pwc().strobes(), 1u);
  EXPECT_EQ(pwc().peek(Pwc::kRtcReset) & 1u, 0u);
  EXPECT_EQ(pwc().peek(Pwc::kPwcBc), 0u);
  EXPECT_LT(firstWrite("pwc", Pwc::kPwcStatusWrite), firstWrite("pwc", Pwc::kPwcBc));

  // The request survives a chip soft reset (always-on domain); 0 clears bits 7:5 only.
  m.softReset();
  EXPECT_EQ(pwc().peek(Pwc::kPwcStatusRead), 0xFBu);
  callOk("KorvRTSL_PwcSetSuspendRequest", {0});
  EXPECT_EQ(pwc().peek(Pwc::kPwcStatusRead), 0x1Bu);
}

TEST_F(RctPwcTest, PowerDownFlagCarriesTheAlarmAndClearsItAfterwards) {
  pwc().poke(Pwc::kPwcStatusRead, 0xE3);
  pwc().poke(Pwc::kAlarmRead, 0x1234);
  pwc().poke(Pwc::kCurTimeRead, 0x5678);
  setGlobal32("PwcDelayMS", 3);  // a short busy loop on each side of the strobe
  m.clearTrace();
  callOk("KorvRTSL_PwcPowerDown", {1});
  EXPECT_EQ(pwc().peek(Pwc::kPwcStatusRead), 0xE7u);  // bit 2 set, the rest kept
  const auto alarm = m.writesTo("pwc", Pwc::kAlarmWrite);
  ASSERT_EQ(alarm.size(), 2u);
  EXPECT_EQ(alarm[0].value, 0x1234u);  // carried over before the strobe
  EXPECT_EQ(alarm[1].value, 0u);       // cleared after it
  EXPECT_EQ(pwc().peek(Pwc::kAlarmRead), 0x1234u);
  EXPECT_EQ(m.lastWrite("pwc", Pwc::kCurTimeWrite), 0x5678u);
  EXPECT_EQ(pwc().strobes(), 1u);
}

TEST_F(RctPwcTest, PowerOffRecordsTheFlagThenStops) {
  pwc().poke(Pwc::kPwcStatusRead, 0xFF);
  korvsim::CallResult r = m.call("KorvRTSL_PwcPowerOff");
  EXPECT_EQ(r.stop.reason, korvsim::StopReason::PowerOff) << r.stop.message;
  EXPECT_EQ(pwc().peek(Pwc::kPwcStatusRead), 0xFBu);
  EXPECT_EQ(rctReg(RCT_OFF(PowerCtrl)) & (1u << 5), 1u << 5);
}

TEST_F(RctPwcTest, DelayWords) {
  callOk("KorvCSL_PwcSetDelayTime", {696999999});
  callOk("KorvCSL_RtcSetDelayTime", {999});
  EXPECT_EQ(global32("PwcDelayMS"), 696999u);
  EXPECT_EQ(global32("RtcDelayMS"), 0u);
}

}  // namespace
