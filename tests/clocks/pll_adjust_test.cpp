// Run-time clock changes: the stepwise PLL adjustment, the core/IDSP/Cortex setters with their
// SysConfig ordering and notifications, the divider setters and the UART source setters.
#include "clk_fixture.h"

#include <string>

namespace {

constexpr uint32_t kFracMode = 1u << 3;
constexpr uint32_t kForceBypass = 1u << 21;
constexpr uint64_t kBudget = 50'000'000;  // every adjustment below ends far sooner

class AdjTest : public ClkTest {
protected:
  // Calls KorvRTSL_PllAdjFreq; it must return within the budget.
  int32_t adjust(unsigned pll, uint32_t hz) {
    korvsim::CallOptions o;
    o.budget = kBudget;
    korvsim::CallResult r = m.call("KorvRTSL_PllAdjFreq", {pll, hz}, o);
    EXPECT_TRUE(r.ok()) << korvtest::describeFailure(m, r.stop);
    return static_cast<int32_t>(r.x0);
  }
  // The final output of the core PLL as the registers now describe it.
  float coreOut() { return callFloat("KorvRTSL_PllCalcFreq", {KORV_PLL_CORE}); }
};

// ---- KorvRTSL_PllAdjFreq scenarios -------------------------------------------------------------

struct AdjCase {
  const char* name;
  uint32_t startCtrl;      // CorePllCtrl before the call
  uint32_t ref;            // PllRefFreq[CORE]
  uint32_t target;         // Hz
  int32_t ret;
  uint32_t intProg, sdiv, sout;  // control register fields at the end
  bool fracAtEnd;
  double out;              // final PLL output, Hz, before the conversion to float
};

const AdjCase kAdjCases[] = {
    // Below 72 MHz: 1, 2 or 3 times the reference; fractional mode stays off.
    {"Preset24MHz", pllCtrl(31, 0, 0, kFracMode), 24000000, 20000000, 0, 0, 15, 15, false, 24e6 + 0.5},
    {"Preset48MHzFor30MHz", pllCtrl(31, 0, 0, kFracMode), 24000000, 30000000, 0, 1, 15, 15, false,
     48e6 + 0.5},
    {"Preset72MHz", pllCtrl(31, 0, 0), 24000000, 71999999, 0, 2, 15, 15, false, 72e6 + 0.5},
    // Stepping down one reference at a time, fractional mode restored at the end.
    {"StepDown", pllCtrl(31, 0, 0, kFracMode), 24000000, 720000000, 0, 29, 0, 0, true, 720e6 + 0.5},
    // A step down that lands below the target takes one step back up.
    {"StepDownLandsBelow", pllCtrl(31, 0, 0), 24000000, 730000000, 0, 30, 0, 0, false, 744e6 + 0.5},
    // Stepping up across 864 MHz (steps of two references), the overshoot set directly.
    {"StepUpOvershootExact", pllCtrl(31, 0, 0), 24000000, 1008000000, 0, 20, 1, 0, false,
     1008e6 + 0.5},
    // The direct setting after an overshoot is the highest output not above the target
    // (960 MHz), not two steps below it (912 MHz).
    {"StepUpOvershootNearestBelow", pllCtrl(31, 0, 0), 24000000, 984000000, 0, 19, 1, 0, false,
     960e6 + 0.5},
    {"StepUpWithinAStep", pllCtrl(15, 0, 0), 24000000, 500000000, 0, 20, 1, 1, false, 504e6 + 0.5},
    // With a 48 MHz reference a step down to 72 MHz must not wrap the multiplier to its maximum.
    {"Reference48MHzNoWrap", pllCtrl(4, 0, 1), 48000000, 80000000, 0, 1, 10, 10, false, 96e6 + 0.5},
};

class AdjFreq : public AdjTest, public ::testing::WithParamInterface<AdjCase> {};

TEST_P(AdjFreq, FinalSetting) {
  const AdjCase& c = GetParam();
  setRctReg(RCT_OFF(CorePllCtrl), c.startCtrl);
  setPllRef(KORV_PLL_CORE, c.ref);
  EXPECT_EQ(adjust(KORV_PLL_CORE, c.target), c.ret);
  const uint32_t ctrl = rctReg(RCT_OFF(CorePllCtrl));
  EXPECT_EQ(intProgOf(ctrl), c.intProg) << std::hex << ctrl;
  EXPECT_EQ(sdivOf(ctrl), c.sdiv) << std::hex << ctrl;
  EXPECT_EQ(soutOf(ctrl), c.sout) << std::hex << ctrl;
  EXPECT_EQ((ctrl & kFracMode) != 0, c.fracAtEnd) << std::hex << ctrl;
  EXPECT_EQ(ctrl & 1u, 0u);  // WriteEnable left clear
  EXPECT_EQ(coreOut(), static_cast<float>(c.out));
}

INSTANTIATE_TEST_SUITE_P(Table, AdjFreq, ::testing::ValuesIn(kAdjCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdjTest, RequestEqualToCachedOutputTouchesNothing) {
  setPllOut(KORV_PLL_CORE, 768e6f);
  m.clearTrace();
  EXPECT_EQ(adjust(KORV_PLL_CORE, 768000000), 0);
  EXPECT_TRUE(m.writesTo("rct").empty());

  setRctReg(RCT_OFF(CorePllCtrl), 0x1F100000 | kForceBypass);  // unless forced bypass is set
  EXPECT_EQ(adjust(KORV_PLL_CORE, 768000000), 0);
  EXPECT_FALSE(m.writesTo("rct").empty());
}

TEST_F(AdjTest, FractionalModeClearedFirstAndRestoredLast) {
  setRctReg(RCT_OFF(CorePllCtrl), pllCtrl(31, 0, 0, kFracMode));
  m.clearTrace();
  adjust(KORV_PLL_CORE, 744000000);
  const std::vector<uint32_t> w = rctWrites(RCT_OFF(CorePllCtrl));
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[1], pllCtrl(31, 0, 0, 1));           // first pulse: fractional mode off
  EXPECT_EQ(w[w.size() - 2], pllCtrl(30, 0, 0, kFracMode | 1));  // last pulse: back on
}

TEST_F(AdjTest, StepUpStopsAtTheMultiplierCeiling) {
  setPllRef(KORV_PLL_CORE, 10000000);  // a slow reference: the ceiling comes before the target
  setRctReg(RCT_OFF(CorePllCtrl), pllCtrl(31, 0, 0));
  m.clearTrace();
  EXPECT_EQ(adjust(KORV_PLL_CORE, 4000000000u), 0);
  std::vector<uint32_t> intProgs;
  for (uint32_t v : rctWrites(RCT_OFF(CorePllCtrl)))
    if (v & 1u) intProgs.push_back(intProgOf(v));  // one per step (the set phase of the pulse)
  ASSERT_FALSE(intProgs.empty());
  for (size_t i = 0; i + 1 < intProgs.size(); ++i) EXPECT_LE(intProgs[i] + 1, 122u);
  EXPECT_GT(intProgs.back() + 1, 122u);
  EXPECT_LT(coreOut(), 4e9f);
}

TEST_F(AdjTest, VcoRangeFollowsTheFinalSetting) {
  // 1008 MHz steps to 1104 MHz (VCO range 1), overshoots the target and is set directly back
  // to 1008 MHz: control register 3 must describe that VCO (range 0), not the previous one.
  setRctReg(RCT_OFF(CorePllCtrl), pllCtrl(20, 1, 0));
  EXPECT_EQ(adjust(KORV_PLL_CORE, 1050000000), 0);
  const uint32_t ctrl = rctReg(RCT_OFF(CorePllCtrl));
  EXPECT_EQ(intProgOf(ctrl), 20u);
  const uint32_t ctrl3 = rctReg(RCT_OFF(CorePllCtrl3));
  EXPECT_EQ((ctrl3 >> 1) & 3u, 0u) << std::hex << ctrl3;
  EXPECT_EQ(ctrl3 & ~6u, 0x00068300u & ~6u);  // the other bits as they were

  setRctReg(RCT_OFF(CorePllCtrl), pllCtrl(31, 0, 0));  // 1.2 GHz: VCO range 1
  adjust(KORV_PLL_CORE, 1200000000);
  EXPECT_EQ((rctReg(RCT_OFF(CorePllCtrl3)) >> 1) & 3u, 1u);
}

struct StuckCase {
  const char* name;
  uint32_t extra;
  uint32_t target;
};
const StuckCase kStuckCases[] = {
    {"ResetStepUp", 1u << 4, 1000000000}, {"ResetStepDown", 1u << 4, 100000000},
    {"PowerDownStepUp", 1u << 5, 1000000000}, {"BypassStepUp", 1u << 2, 1000000000},
    {"BypassStepDown", 1u << 2, 100000000},
};
class AdjStuck : public AdjTest, public ::testing::WithParamInterface<StuckCase> {};

// A PLL that does not follow its multiplier cannot be stepped: the adjustment reports it
// instead of looping for ever, and leaves the registers alone.
TEST_P(AdjStuck, RefusedWithoutWrites) {
  setRctReg(RCT_OFF(CorePllCtrl), pllCtrl(31, 0, 0, GetParam().extra));
  m.clearTrace();
  EXPECT_EQ(adjust(KORV_PLL_CORE, GetParam().target), -1);
  EXPECT_TRUE(m.writesTo("rct").empty());
}
INSTANTIATE_TEST_SUITE_P(Table, AdjStuck, ::testing::ValuesIn(kStuckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdjTest, Video2WithoutPostscalerAdjustsLikeDivideByOne) {
  setRctReg(RCT_OFF(VoutLcdPllCtrl), pllCtrl(29, 0, 11));  // 60 MHz
  setRctReg(RCT_OFF(VoutLcdPllPostscaler), 0);
  EXPECT_EQ(adjust(KORV_PLL_VIDEO2, 96000000), 0);
  EXPECT_EQ(callFloat("KorvRTSL_PllCalcFreq", {KORV_PLL_VIDEO2}), static_cast<float>(96e6 + 0.5));
}

// ---- Coefficient rule --------------------------------------------------------------------------

struct CoeffCase {
  uint32_t increase, ref, out;
  uint32_t intProg, sdiv, sout;
};
const CoeffCase kCoeffCases[] = {
    {0, 24000000, 1200000000, 24, 1, 0},  // above 1.1 GHz: Sdiv 1, Sout 0, exact
    {1, 24000000, 1176000000, 25, 1, 0},  // not exact: one step further up
    {0, 24000000, 1176000000, 22, 1, 0},  // ... or down
    {0, 24000000, 900000000, 16, 1, 0},   // between 864 MHz and 1.1 GHz: Sdiv 1, Sout 0
    {0, 24000000, 720000000, 29, 0, 0},   // at or below 864 MHz: Sdiv = Sout
    {0, 24000000, 100000000, 2, 10, 10},  // q = 11
    {1, 24000000, 50000000, 3, 15, 15},   // q - 1 above 15: both 15
    {0, 24000000, 20000000, 0, 15, 15},   // below the reference
    {0, 48000000, 72000000, 0, 14, 14},   // N = 1 going down: no wrap to 127
};

class AdjCoeff : public ClkTest, public ::testing::WithParamInterface<CoeffCase> {};
TEST_P(AdjCoeff, Fields) {
  const CoeffCase& c = GetParam();
  uint64_t buf = m.alloc(4);
  EXPECT_EQ(callInt("PLL_CalculateAdjCoeff", {c.increase, c.ref, c.out, buf}), 0);
  KORV_PLL_COEFF_s coeff;
  coeff.Settings = m.read<uint32_t>(buf);
  EXPECT_EQ(coeff.Bits.IntProg, c.intProg);
  EXPECT_EQ(coeff.Bits.Sdiv, c.sdiv);
  EXPECT_EQ(coeff.Bits.Sout, c.sout);
}
INSTANTIATE_TEST_SUITE_P(Table, AdjCoeff, ::testing::ValuesIn(kCoeffCases));

// ---- Core, IDSP and Cortex setters -------------------------------------------------------------

TEST_F(AdjTest, CoreClockModeBitsAroundThePllChange) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setGlobal32("KorvCpuCyclePerUs", 1);

  // 600 MHz: PeripheralClkMode cleared and OrcClkMode set before the first PLL write.
  m.clearTrace();
  callOk("KorvRTSL_PllSetCoreClk", {600000000});
  auto sys = rctWrites(RCT_OFF(SysConfig));
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0] & (1u << 20), 0u);
  EXPECT_EQ(sys[1] & (1u << 30), 1u << 30);
  EXPECT_LT(firstWrite("rct", RCT_OFF(SysConfig)), firstWrite("rct", RCT_OFF(CorePllCtrl)));
  EXPECT_EQ(callOk("KorvRTSL_PllGetCoreClk"), 600000000u);

  // 360 MHz: the PLL goes to 720 MHz first, then PeripheralClkMode set and OrcClkMode cleared.
  m.clearTrace();
  callOk("KorvRTSL_PllSetCoreClk", {360000000});
  sys = rctWrites(RCT_OFF(SysConfig));
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0] & (1u << 20), 1u << 20);
  EXPECT_EQ(sys[1] & (1u << 30), 0u);
  EXPECT_GT(firstWrite("rct", RCT_OFF(SysConfig)), m.writesTo("rct", RCT_OFF(CorePllCtrl)).back().seq);
  EXPECT_EQ(clk().PllOutClkFreq[KORV_PLL_CORE], static_cast<float>(720e6 + 0.5));
  EXPECT_EQ(callOk("KorvRTSL_PllGetCoreClk"), 360000000u);
}

TEST_F(AdjTest, CoreClockCapped) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setGlobal32("KorvCpuCyclePerUs", 0);
  callOk("KorvRTSL_PllSetCoreClk", {2000000000});
  EXPECT_EQ(callOk("KorvRTSL_PllGetCoreClk"), 1248000000u);  // 2 x 1.25 GHz, nearest step
}

TEST_F(AdjTest, IdspClock84MHz) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setGlobal32("KorvCpuCyclePerUs", 0);
  callOk("KorvRTSL_PllSetIdspClk", {84000000});
  const uint32_t ctrl = rctReg(RCT_OFF(IdspPllCtrl));
  EXPECT_EQ(intProgOf(ctrl), 34u);
  EXPECT_EQ(sdivOf(ctrl), 0u);
  EXPECT_EQ(soutOf(ctrl), 9u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetIdspClk"), 84000000u);
}

TEST_F(AdjTest, CortexChangeRecalibratesDelays) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setGlobal32("KorvCpuCyclePerUs", 0);
  callOk("KorvRTSL_PllSetCortexClk", {1008000000});
  EXPECT_EQ(callOk("KorvRTSL_PllGetCortexClk"), 1008000000u);
  EXPECT_EQ(global32("KorvCpuCyclePerUs"), 1008u);
  EXPECT_EQ(global32("PwcDelayMS"), 1008000u);
}

TEST_F(AdjTest, OpModeChangesOnlyWhatDiffers) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setGlobal32("KorvCpuCyclePerUs", 0);
  KORV_OPMODE_CLK_PARAM_s same = {384000000, 480000000};
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_PllSetOpMode", {m.placeBytes(&same, sizeof same)}), 0);
  EXPECT_TRUE(m.writesTo("rct").empty());
  KORV_OPMODE_CLK_PARAM_s soft = {360000000, 480000000};  // the soft reset's op mode
  callOk("KorvRTSL_PllSetOpMode", {m.placeBytes(&soft, sizeof soft)});
  EXPECT_TRUE(m.writesTo("rct", RCT_OFF(IdspPllCtrl)).empty());
  EXPECT_EQ(callOk("KorvRTSL_PllGetCoreClk"), 360000000u);
}

// ---- Divider setters ---------------------------------------------------------------------------

TEST_F(ClkTest, Sd0RoundsUpSd1DoesNot) {
  callOk("KorvRTSL_PllInit", {24000000, 0});  // SD PLL 150 MHz
  setRctReg(RCT_OFF(Sd0ClkDivider), 0xABCD0004);
  callOk("KorvRTSL_PllSetSd0Clk", {200000000});  // above the PLL: 1, plus 1 for the remainder
  EXPECT_EQ(rctReg(RCT_OFF(Sd0ClkDivider)), 0xABCD0002u);
  callOk("KorvRTSL_PllSetSd1Clk", {200000000});
  EXPECT_EQ(rctReg(RCT_OFF(Sd1ClkDivider)) & 0xFFFF, 1u);
  callOk("KorvRTSL_PllSetSd0Clk", {24000000});   // 150 / 24 = 6 rest 6: 7
  EXPECT_EQ(rctReg(RCT_OFF(Sd0ClkDivider)) & 0xFFFF, 7u);
  m.clearTrace();
  callOk("KorvRTSL_PllSetSd0Clk", {24000000});   // unchanged divisor: no write
  EXPECT_TRUE(m.writesTo("rct").empty());
}

TEST_F(ClkTest, UartAndPwmDividersKeepTheUpperByte) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setRctReg(RCT_OFF(Uart1ClkDivider), 0x5A000001);
  callOk("KorvRTSL_PllSetUart1Clk", {4000000});
  EXPECT_EQ(rctReg(RCT_OFF(Uart1ClkDivider)), 0x5A000006u);
  callOk("KorvRTSL_PllSetUart1Clk", {24000000});   // source recovered from the current divisor
  EXPECT_EQ(rctReg(RCT_OFF(Uart1ClkDivider)), 0x5A000001u);
  callOk("KorvRTSL_PllSetPwmClk", {3000000});      // APB 96 MHz
  EXPECT_EQ(rctReg(RCT_OFF(PwmClkDivider)), 32u);
}

// A request below what the largest divisor gives gets that divisor, the slowest clock the field
// holds, not its low bits (a faster clock than asked for).
TEST_F(ClkTest, DividersAreCappedAtTheirField) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setRctReg(RCT_OFF(Uart1ClkDivider), 0x5A000001);
  callOk("KorvRTSL_PllSetUart1Clk", {1});   // 24 MHz / 1 Hz does not fit 24 bits
  EXPECT_EQ(rctReg(RCT_OFF(Uart1ClkDivider)), 0x5AFFFFFFu);
  callOk("KorvRTSL_PllSetSd1Clk", {1});
  EXPECT_EQ(rctReg(RCT_OFF(Sd1ClkDivider)) & 0xFFFFu, 0xFFFFu);
}

TEST_F(ClkTest, ZeroFrequencyLeavesTheDividerAlone) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  m.clearTrace();
  for (const char* fn : {"KorvRTSL_PllSetPwmClk", "KorvRTSL_PllSetUart0Clk", "KorvRTSL_PllSetUart2Clk",
                         "KorvRTSL_PllSetSd0Clk", "KorvRTSL_PllSetSd1Clk", "KorvRTSL_PllSetVin0Clk",
                         "KorvRTSL_PllSetVin1Clk"}) {
    EXPECT_EQ(callInt(fn, {0}), -1) << fn;
  }
  EXPECT_TRUE(m.writesTo("rct").empty());
}

TEST_F(ClkTest, SpiNorGateAndDivider) {
  callOk("KorvRTSL_PllInit", {24000000, 0});
  setRctReg(RCT_OFF(Spi2RefClkSelect), 1);        // core PLL, 768 MHz
  setRctReg(RCT_OFF(Spi2ClkDivider), 0x00000004);
  m.clearTrace();
  callOk("KorvRTSL_PllSetSpiNorClk", {0});
  EXPECT_EQ(rctWrites(RCT_OFF(Spi2ClkDivider)), (std::vector<uint32_t>{0x01000004}));
  callOk("KorvRTSL_PllSetSpiNorClk", {100000000});  // 768 / 100 = 7 rest: 8, clock back on
  EXPECT_EQ(rctReg(RCT_OFF(Spi2ClkDivider)), 0x00000008u);
}

TEST_F(ClkTest, VideoInputDividerWriteEnablePulse) {
  callOk("KorvRTSL_PllInit", {24000000, 0});      // sensor PLL 60 MHz
  setRctReg(RCT_OFF(Vin0ClkDivider), 0xFF00);     // other bits are not kept
  m.clearTrace();
  callOk("KorvRTSL_PllSetVin0Clk", {20000000});
  EXPECT_EQ(rctWrites(RCT_OFF(Vin0ClkDivider)), (std::vector<uint32_t>{0x20, 0x21, 0x20}));
  EXPECT_EQ(callOk("KorvRTSL_PllGetVin0Clk"), 20000000u);
  callOk("KorvRTSL_PllSetVin1Clk", {1000000});    // ENET 100 MHz / 100: the field holds 16 at most
  EXPECT_EQ(rctReg(RCT_OFF(SoPipClkDivider)), 0xF0u);
}

TEST_F(ClkTest, UartSourceSetter) {
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_PllSetUart2ClkConfig", {4}), -1);
  EXPECT_TRUE(m.writesTo("rct").empty());
  setRctReg(RCT_OFF(Uart0ClkSrcSelect), 0xF0);
  EXPECT_EQ(callInt("KorvRTSL_PllSetUart0ClkConfig", {KORV_PLL_UART_CLK_ENET}), 0);
  EXPECT_EQ(rctReg(RCT_OFF(Uart0ClkSrcSelect)), 0xF3u);
  EXPECT_EQ(callInt("KorvRTSL_PllSetUart1ClkConfig", {2}), 0);
  EXPECT_EQ(callOk("KorvRTSL_PllGetUart1Clk"), 0u);
}

}  // namespace

// Scalers the step rule cannot see coming: a pre-scaler dividing the reference, a post-scaler
// large enough that (cur + ref) x P passes 2^32, the HDMI doubler. Every adjustment ends within
// the budget (a step that goes nowhere or back ends it), at a setting with valid fields; a target
// it does not reach is reported with -1.
struct ScalerCase {
  const char* name;
  unsigned pll;
  uint32_t ctrlOff, extraOff, extraVal;   // the PLL's control register, a scaler register and its value
  uint32_t startCtrl, ref, target;
};
const ScalerCase kScalerCases[] = {
    {"SensorPrescalerDiv2", KORV_PLL_SENSOR, RCT_OFF(SensorPllCtrl), RCT_OFF(SensorPllPrescaler), 1u << 4,
     pllCtrl(40, 0, 3), 24000000, 200000000},
    {"IdspPostscalerDiv16", KORV_PLL_IDSP, RCT_OFF(IdspPllCtrl), RCT_OFF(IdspPllPostscaler), 15u << 4,
     pllCtrl(20, 0, 0), 24000000, 300000000},
    {"HdmiDoubler", KORV_PLL_HDMI, RCT_OFF(HdmiPllCtrl), RCT_OFF(HdmiPllCtrl2), 1u << 8, pllCtrl(40, 0, 3),
     24000000, 200000000},
    {"HdmiDoublerUp", KORV_PLL_HDMI, RCT_OFF(HdmiPllCtrl), RCT_OFF(HdmiPllCtrl2), 1u << 8, pllCtrl(10, 0, 3),
     24000000, 900000000},
};
class AdjScalers : public AdjTest, public ::testing::WithParamInterface<ScalerCase> {};

TEST_P(AdjScalers, EndsAtAValidSetting) {
  const ScalerCase& c = GetParam();
  setRctReg(c.ctrlOff, c.startCtrl);
  setRctReg(c.extraOff, c.extraVal);
  setPllRef(c.pll, c.ref);
  const int32_t ret = adjust(c.pll, c.target);   // within the budget
  EXPECT_TRUE(ret == 0 || ret == -1) << ret;
  const uint32_t ctrl = rctReg(c.ctrlOff);
  EXPECT_EQ(ctrl & 1u, 0u);                         // WriteEnable left clear
  EXPECT_LE(intProgOf(ctrl), 127u);
  EXPECT_GT(callFloat("KorvRTSL_PllCalcFreq", {c.pll}), 0.0f);
}
INSTANTIATE_TEST_SUITE_P(Table, AdjScalers, ::testing::ValuesIn(kScalerCases),
                         [](const auto& info) { return std::string(info.param.name); });
