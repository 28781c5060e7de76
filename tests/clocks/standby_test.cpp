// Standby and suspend to RAM on the emulated SoC: the wait for a wake-up line and what is restored
// after it, the refusal without one, and suspend to RAM from the SRAM copy of the self-refresh
// routine up to the warm boot that follows.
#include "clk_fixture.h"

#include "KorvMemMap.h"
#include "KorvRTSL_PllStandby.h"
#include "models/gic.h"
#include "models/pwc.h"

#include <cstring>

namespace {

using korvsim::StopReason;

constexpr uint64_t kWindowVirt = KORV_RSVD_WIN_VIRT;
constexpr uint64_t kDist = 0xF0041000;
const char kBstId[17] = "KORV-BST-v1.0.0!";

class StandbyTest : public ClkTest {
protected:
  StandbyTest() {
    m.mapAlias(kWindowVirt, 0, 0x4000);
    callOk("KorvRTSL_PllSetClkRef", {24000000});
    callOk("KorvRTSL_PllResetAllCortexPllDividedClks");
  }
  korvsim::models::GicDistributor& gic() { return m.requireModel<korvsim::models::GicDistributor>("gicd"); }
  uint32_t enableWord(unsigned n) { return static_cast<uint32_t>(gic().peek(0x100 + 4 * n)); }

  // A call that may run code outside the image (the SRAM copy) and may end in a stop.
  korvsim::StopEvent runLoose(std::string_view fn, std::initializer_list<uint64_t> args) {
    unsigned n = 0;
    for (uint64_t a : args) m.setX(n++, a);
    for (; n < 8; n++) m.setX(n, 0);
    const uint64_t stopAt = sym("korvsim_stop_addr");
    m.setX(30, stopAt);
    korvsim::RunOptions o;
    o.entry = sym(fn);
    o.stopAddress = stopAt;
    o.budget = 200'000'000;
    return m.run(o);
  }
  uint32_t clkOf(const char* getter) { return static_cast<uint32_t>(callOk(getter)); }
};

TEST_F(StandbyTest, WithoutAWakeUpLineReturnsAtOnceAndChangesNothing) {
  callOk("KorvRTSL_GicIntEnable", {40});
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_PllSetStandbyMode", {0, 0, 0}), -1);
  EXPECT_EQ(enableWord(1), 1u << 8) << "enables as they were";
  EXPECT_TRUE(m.writesTo("rct").empty()) << "no clock touched";
  // A pre-processing routine that enables nothing is no wake-up source either.
  EXPECT_EQ(callInt("KorvRTSL_PllSetStandbyMode", {0, sym("korvtest_nothing"), 0}), -1);
}

TEST_F(StandbyTest, WaitsForTheWakeUpLineAndRestoresClocksAndInterrupts) {
  callOk("KorvRTSL_GicIntEnable", {40});
  const uint32_t vdsp = 0x2F53;
  setRctReg(RCT_OFF(VdspClkCtrl), vdsp);
  const char* getters[] = {"KorvRTSL_PllGetCoreClk", "KorvRTSL_PllGetAudioClk", "KorvRTSL_PllGetSensor0Clk",
                           "KorvRTSL_PllGetSensor1Clk", "KorvRTSL_PllGetEthernetClk", "KorvRTSL_PllGetSd0Clk",
                           "KorvRTSL_PllGetIdspClk", "KorvRTSL_PllGetVoutLcdClk"};
  std::vector<uint32_t> before;
  for (const char* g : getters) before.push_back(clkOf(g));
  const uint32_t hdmiCtrl = rctReg(RCT_OFF(HdmiPllCtrl)), ddrCtrl = rctReg(RCT_OFF(DdrPllCtrl));
  const uint32_t cortexCtrl = rctReg(RCT_OFF(CortexPllCtrl));
  m.clearTrace();
  const uint64_t t0 = m.ticks();

  korvsim::CallResult r = call("KorvRTSL_PllSetStandbyMode", {0, sym("korvtest_standby_wake_timer0"), 0});
  ASSERT_TRUE(r.ok()) << korvtest::describeFailure(m, r.stop);
  EXPECT_EQ(int32_t(r.x0), 0);
  EXPECT_GE(m.ticks() - t0, 24000u) << "woke before the timer's 1 ms";

  // During the wait: only the AXI clock, the core clock at 396 MHz, the distributor enabled.
  auto vd = rctWrites(RCT_OFF(VdspClkCtrl));
  ASSERT_EQ(vd.size(), 2u);
  EXPECT_EQ(vd[0], 0x400u);
  EXPECT_EQ(vd[1], vdsp) << "the saved value comes back, not 0xFFFF";
  auto dist = m.writesTo("gicd", 0x000);
  ASSERT_EQ(dist.size(), 2u);
  EXPECT_EQ(dist[0].value & 3u, 3u);
  EXPECT_EQ(dist[1].value, 0u);
  bool bypassed = false;
  for (uint32_t v : rctWrites(RCT_OFF(AudioPllCtrl))) bypassed |= (v & 0x200024u) == 0x200024u;
  EXPECT_TRUE(bypassed) << "audio PLL bypassed and down during the wait";

  // Afterwards: clocks as before, HDMI, DDR and Cortex PLLs never touched, interrupts as before.
  for (size_t i = 0; i < std::size(getters); i++)
    EXPECT_NEAR(double(clkOf(getters[i])), double(before[i]), before[i] * 1e-3) << getters[i];
  EXPECT_EQ(rctReg(RCT_OFF(HdmiPllCtrl)), hdmiCtrl);
  EXPECT_EQ(rctReg(RCT_OFF(DdrPllCtrl)), ddrCtrl);
  EXPECT_EQ(rctReg(RCT_OFF(CortexPllCtrl)), cortexCtrl);
  EXPECT_EQ(enableWord(0), 0u) << "the wake-up line is not left enabled";
  EXPECT_EQ(enableWord(1), 1u << 8);
  EXPECT_EQ(m.readGlobal<uint64_t>("_KorvGIC_IsrTable") , 0u);
  EXPECT_EQ(m.read<uint64_t>(sym("_KorvGIC_IsrTable") + 8 * 32), 0u) << "handlers as before";
}

TEST_F(StandbyTest, SuspendToRamEndsInAPowerDownWithDramInSelfRefresh) {
  // DRAM content that must survive, the bootstrap ID string and a cleared boot magic.
  std::vector<uint8_t> pattern(4096);
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = uint8_t(i * 31 + 7);
  m.writeMem(0x200000, pattern.data(), pattern.size());
  m.writeMem(0x50, kBstId, 16);
  m.fillMem(0x40, 0xFF, 16);
  m.clearTrace();

  korvsim::StopEvent ev = runLoose("KorvRTSL_PllSetStandbyMode", {1, sym("korvtest_nothing"), 0});
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << ev.message << "\n" << m.formatTrace(20);
  const uint64_t instructions = m.lastRunInstructions();
  EXPECT_TRUE(m.dramSelfRefresh());

  // Boot magic = ID string, the suspend flag in the power controller, the routine in SRAM.
  EXPECT_EQ(m.readBytes(0x40, 16), std::vector<uint8_t>(kBstId, kBstId + 16));
  const auto routine = m.readBytes(sym("KorvRTSL_EnterDramSelfRefresh"), 512);
  EXPECT_EQ(m.readBytes(0xFFFF0000, 512), routine);
  // The last writes: DDR controller stopped, self-refresh, PowerCtrl; all from SRAM.
  auto w = m.trace();
  std::vector<std::pair<std::string, uint64_t>> tail;
  for (auto it = w.rbegin(); it != w.rend() && tail.size() < 3; ++it)
    if (it->write) tail.insert(tail.begin(), {std::string(it->block), it->offset});
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, uint64_t>>{{"ddrc", 0x00}, {"ddrc", 0x1C}, {"rct", 0x50}}));
  EXPECT_EQ(m.lastWrite("ddrc", 0x1C), std::optional<uint64_t>(0xA0000000));
  for (auto it = w.rbegin(); it != w.rbegin() + 3; ++it) EXPECT_GE(it->pc, 0xFFFF0000u);
  EXPECT_EQ(m.lastWrite("fio", 0x00).value_or(0) & 2u, 2u) << "flash I/O in random-read mode";

  const uint32_t routineBytes = m.readGlobal<uint32_t>("KorvRTSL_EnterDramSelfRefreshSize");
  EXPECT_LE(routineBytes, 512u);
  std::printf("[ measure ] self-refresh routine %u bytes (limit 512); %llu instructions from the standby "
              "call to the power-down\n",
              routineBytes, static_cast<unsigned long long>(instructions));
  const uint32_t pwcStatus = static_cast<uint32_t>(m.requireModel<korvsim::models::Pwc>("pwc").peek(0xB4));

  // The next power-on: DRAM as it was, the power controller's state kept, a warm boot.
  m.restorePower();
  EXPECT_EQ(m.readBytes(0x200000, pattern.size()), pattern);
  EXPECT_EQ(static_cast<uint32_t>(m.requireModel<korvsim::models::Pwc>("pwc").peek(0xB4)), pwcStatus);
  m.load(korvtest::testImagePath());
  m.writeGlobal<uint32_t>("KorvSysWarmBootCache", 0xFFFFFFFF);
  m.unmapAliases();
  m.mapAlias(kWindowVirt, 0, 0x4000);
  EXPECT_EQ(callInt("KorvSysIsWarmBoot"), 1);
}

// The routine run where it lies, in DRAM: its next instruction after the self-refresh command
// is fetched from DRAM, and that ends the run.
TEST_F(StandbyTest, ADramTouchAfterTheSelfRefreshCommandFails) {
  korvsim::StopEvent ev = runLoose("KorvRTSL_EnterDramSelfRefresh", {});
  EXPECT_EQ(ev.reason, StopReason::InvalidMemory) << ev.message;
  EXPECT_NE(ev.message.find("self-refresh"), std::string::npos) << ev.message;
  EXPECT_EQ(m.lastWrite("ddrc", 0x1C), std::optional<uint64_t>(0xA0000000));
  EXPECT_FALSE(m.lastWrite("rct", RCT_OFF(PowerCtrl))) << "it never reached the power-down";
}

}  // namespace
