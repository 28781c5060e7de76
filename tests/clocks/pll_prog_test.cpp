// One-pass PLL programming: the register sets computed for audio, sensor, Ethernet and video-out
// requests (read back through the clock getters), the write sequence, the HDMI register sets and
// the video-out recipes.
#include "clk_fixture.h"

#include "KorvRTSL_PllProg.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Bit 5 powers a PLL down, and bit 3 lets the fraction register take part in the multiplier.
constexpr uint32_t kFracMode = 1u << 3, kPowerDown = 1u << 5;

class ProgTest : public ClkTest {
protected:
  ProgTest() {
    // Every cached output from the registers, as after the clock layer's start-up.
    callOk("KorvRTSL_PllSetClkRef", {24000000});
  }
  // The trace is cleared before the call, so writes examined afterwards belong to this request
  // alone and not to the set-up or to an earlier request in the same test.
  int32_t set(const char* fn, uint64_t hz) {
    m.clearTrace();
    return callInt(fn, {hz});
  }
  uint32_t getter(const char* fn) { return static_cast<uint32_t>(callOk(fn)); }
  // The fraction is read as signed because a multiplier rounded up needs a negative correction.
  int32_t fraction(size_t off) { return static_cast<int32_t>(rctReg(off)); }
};

// ---- the worked examples -------------------------------------------------------------------

TEST_F(ProgTest, Audio24576kHzWithoutScalers) {
  // With the post-scaler at 1 the PLL itself has to produce 24.576 MHz. Dividing by 12 needs
  // 294.912 MHz, which is 12.288 x 24: the multiplier field holds 12 - 1 = 11, the divider field
  // 12 - 1 = 11, and 0.288 goes to the fraction.
  setRctReg(RCT_OFF(AudioPllPostscaler), 0);   // P = 1
  ASSERT_EQ(set("KorvRTSL_PllSetAudioClk", 24576000), 0);
  const uint32_t ctrl = rctReg(RCT_OFF(AudioPllCtrl));
  EXPECT_EQ(soutOf(ctrl), 11u);
  EXPECT_EQ(intProgOf(ctrl), 11u);
  EXPECT_EQ(sdivOf(ctrl), 0u);
  EXPECT_NE(ctrl & kFracMode, 0u);
  // Bit 0, write enable, must be low again once programming ends, and the PLL must be powered.
  EXPECT_EQ(ctrl & (kPowerDown | 1u), 0u);
  // One count of slack allows for rounding in the fraction; one count is 1 / 2^32 of the
  // multiplier, far below the one-in-a-million limit used for the rate.
  EXPECT_NEAR(fraction(RCT_OFF(AudioPllFraction)), std::trunc(0.288 * 4294967296.0), 1.0);
  EXPECT_EQ(rctReg(RCT_OFF(AudioPllCtrl2)), 0x3F770000u);
  EXPECT_EQ(rctReg(RCT_OFF(AudioPllCtrl3)), 0x00069300u);
  EXPECT_NEAR(getter("KorvRTSL_PllGetAudioClk"), 24576000.0, 24576000 * 1e-6);
}

// Dividing by 10 needs 371.25 MHz, or 15.46875 x 24, so the fields hold 9 and 14. The fraction
// 0.46875 is exact in binary, which is why it can be compared without a tolerance. The Sensor1
// getter reads the PLL called Sensor2.
TEST_F(ProgTest, Sensor2At37125kHz) {
  ASSERT_EQ(set("KorvRTSL_PllSetSensor2Clk", 37125000), 0);
  const uint32_t ctrl = rctReg(RCT_OFF(Sensor2PllCtrl));
  EXPECT_EQ(soutOf(ctrl), 9u);
  EXPECT_EQ(sdivOf(ctrl), 0u);
  EXPECT_EQ(intProgOf(ctrl), 14u);
  EXPECT_EQ(fraction(RCT_OFF(Sensor2PllFraction)), 2013265920);   // 0.46875 x 2^32
  EXPECT_EQ(rctReg(RCT_OFF(Sensor2PllCtrl2)), 0x3F710000u);
  EXPECT_NEAR(getter("KorvRTSL_PllGetSensor1Clk"), 37125000.0, 37125000 * 1e-6);
}

// Integer mode ignores the fraction: a multiplier rounded below the request is raised by one,
// one rounded above it stays.
TEST_F(ProgTest, CorePllInIntegerModeNeverBelowTheRequest) {
  // 700 / 24 is 29.17 and rounds to 29, only 696 MHz, so it becomes 30; 710 / 24 is 29.58 and
  // rounds to 30 by itself. Both requests thus end at 720 MHz.
  for (uint32_t hz : {700000000u, 710000000u}) {
    ASSERT_EQ(callInt("KorvRTSL_PllSetFreq", {KORV_PLL_CORE, hz}), 0);
    const uint32_t ctrl = rctReg(RCT_OFF(CorePllCtrl));
    EXPECT_EQ(ctrl & kFracMode, 0u);
    EXPECT_EQ(intProgOf(ctrl), 29u) << hz;   // x30: 720 MHz
    // Integer mode leaves bit 12 of control register 3 clear, where the fractional requests above
    // end with 0x00069300.
    EXPECT_EQ(rctReg(RCT_OFF(CorePllCtrl3)), 0x00068300u);
  }
}

// ---- requests read back ----------------------------------------------------------------------

struct ReadBackCase {
  const char* setter;
  const char* getter;
  uint32_t hz;
  bool unitPostscaler;   // audio only: the post-scaler set to 1 first
};
// GoogleTest finds this overload through the type's namespace and prints the setter and the rate
// for a failing case, instead of the raw bytes of the struct.
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.setter << " " << c.hz; }

// 11.2896 MHz is requested from audio with the post-scaler at 1 and again with its start value, so
// the setter has to reach the same rate from two different starting points.
const ReadBackCase kReadBack[] = {
    {"KorvRTSL_PllSetAudioClk", "KorvRTSL_PllGetAudioClk", 24576000, false},
    {"KorvRTSL_PllSetAudioClk", "KorvRTSL_PllGetAudioClk", 12288000, true},
    {"KorvRTSL_PllSetAudioClk", "KorvRTSL_PllGetAudioClk", 11289600, true},
    {"KorvRTSL_PllSetAudioClk", "KorvRTSL_PllGetAudioClk", 11289600, false},
    {"KorvRTSL_PllSetAudioClk", "KorvRTSL_PllGetAudioClk", 37125000, true},
    {"KorvRTSL_PllSetSensorClk", "KorvRTSL_PllGetSensor0Clk", 24576000, false},
    {"KorvRTSL_PllSetSensorClk", "KorvRTSL_PllGetSensor0Clk", 37125000, false},
    {"KorvRTSL_PllSetSensorClk", "KorvRTSL_PllGetSensor0Clk", 11289600, false},
    {"KorvRTSL_PllSetSensorClk", "KorvRTSL_PllGetSensor0Clk", 12288000, false},
    {"KorvRTSL_PllSetSensor2Clk", "KorvRTSL_PllGetSensor1Clk", 24576000, false},
    {"KorvRTSL_PllSetSensor2Clk", "KorvRTSL_PllGetSensor1Clk", 11289600, false},
    {"KorvRTSL_PllSetSensor2Clk", "KorvRTSL_PllGetSensor1Clk", 12288000, false},
    {"KorvRTSL_PllSetEthernetClk", "KorvRTSL_PllGetEthernetClk", 125000000, false},
    {"KorvRTSL_PllSetEthernetClk", "KorvRTSL_PllGetEthernetClk", 25000000, false},
    {"KorvRTSL_PllSetVoutLcdClk", "KorvRTSL_PllGetVoutLcdClk", 74250000, false},
    {"KorvRTSL_PllSetVoutLcdClk", "KorvRTSL_PllGetVoutLcdClk", 27000000, false},
};

class ReadBack : public ProgTest, public ::testing::WithParamInterface<ReadBackCase> {};

// The request passes through the setter's register values and back through the getter's
// arithmetic, so the two must agree on every divider in the path. For 24.576 MHz the limit is
// 24576 Hz.
TEST_P(ReadBack, WithinATenthOfAPercent) {
  const ReadBackCase& c = GetParam();
  // This has to come before the request, since the setter works out its values from the
  // post-scaler it finds.
  if (c.unitPostscaler) setRctReg(RCT_OFF(AudioPllPostscaler), 0);
  ASSERT_EQ(set(c.setter, c.hz), 0);
  EXPECT_NEAR(getter(c.getter), double(c.hz), c.hz * 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Requests, ReadBack, ::testing::ValuesIn(kReadBack));

// No register set gives these: refused, the PLL untouched.
TEST_F(ProgTest, RequestsOutsideThePllAreRefused) {
  // Even with a divisor of 16, 1 MHz needs just 16 MHz, two thirds of the 24 MHz reference. At the
  // other end, 4000 / 24 is about 167, beyond the multiplier's limit of 128.
  struct Case { unsigned pll; uint32_t hz; size_t ctrl; };
  const Case cases[] = {
      {KORV_PLL_SENSOR2, 1000000, RCT_OFF(Sensor2PllCtrl)},       // multiplier below 1
      {KORV_PLL_CORE, 4000000000u, RCT_OFF(CorePllCtrl)},         // multiplier above 128
  };
  for (const Case& c : cases) {
    const uint32_t before = rctReg(c.ctrl);
    m.clearTrace();
    EXPECT_EQ(callInt("KorvRTSL_PllSetFreq", {c.pll, c.hz}), -1) << c.hz;
    // An empty trace is stronger than an unchanged register: it also rules out a change that was
    // written and then undone.
    EXPECT_TRUE(m.writesTo("rct").empty());
    EXPECT_EQ(rctReg(c.ctrl), before);
  }
}

// A PLL set to 0 is down and reads 0 Hz; the next request powers it up with a reset pulse.
TEST_F(ProgTest, PowerDownAndBackUp) {
  // Zero is a valid request that returns success, unlike the unreachable rates above, and it
  // clears the cached output along with the hardware.
  ASSERT_EQ(callInt("KorvRTSL_PllSetFreq", {KORV_PLL_SENSOR2, 0}), 0);
  EXPECT_NE(rctReg(RCT_OFF(Sensor2PllCtrl)) & kPowerDown, 0u);
  EXPECT_EQ(clk().PllOutClkFreq[KORV_PLL_SENSOR2], 0.0f);
  EXPECT_EQ(getter("KorvRTSL_PllGetSensor1Clk"), 0u);

  ASSERT_EQ(set("KorvRTSL_PllSetSensor2Clk", 37125000), 0);
  auto w = rctWrites(RCT_OFF(Sensor2PllCtrl));
  // The later checks index up to entry 3, so a shorter sequence must end the test here.
  ASSERT_GE(w.size(), 4u);
  // The fraction-mode write, then power-up: bits 4 and 5 clear, reset set, reset clear.
  EXPECT_EQ(w[1] & 0x30u, 0u);
  // Reset, bit 4, is raised only after power-down has been released, so the pulse reaches a
  // powered PLL.
  EXPECT_EQ(w[2] & 0x30u, 0x10u);
  EXPECT_EQ(w[3] & 0x30u, 0u);
  EXPECT_EQ(rctReg(RCT_OFF(Sensor2PllCtrl)) & (kPowerDown | 0x10u | 1u), 0u);
  EXPECT_NEAR(getter("KorvRTSL_PllGetSensor1Clk"), 37125000.0, 37.125);
}

TEST_F(ProgTest, WriteSequenceOfOneRegisterSet) {
  ASSERT_EQ(set("KorvRTSL_PllSetSensor2Clk", 37125000), 0);
  // Control register 3: bypass and clamp for the change, then bypass off, then clamp off.
  EXPECT_EQ(rctWrites(RCT_OFF(Sensor2PllCtrl3)),
            (std::vector<uint32_t>{0x00169308, 0x00069308, 0x00069300, 0x00069300}));
  // Control register 2: the change setting 0x0010, then 0 twice.
  EXPECT_EQ(rctWrites(RCT_OFF(Sensor2PllCtrl2)),
            (std::vector<uint32_t>{0x3F710010, 0x3F710000, 0x3F710000}));
  // Control register: fraction mode, latch pulse, reset pulse, eight latch pulses.
  auto w = rctWrites(RCT_OFF(Sensor2PllCtrl));
  // The total is one fraction-mode write, a latch triple, a reset triple and eight more latch
  // triples, 31 in all. An exact count also keeps the iterator ranges below within the list.
  ASSERT_EQ(w.size(), 1u + 3u + 3u + 24u);
  // The last write is the settled value; every pulse is compared with it, so no other bit may
  // change during the pulses.
  const uint32_t v = w.back();
  EXPECT_EQ(std::vector<uint32_t>(w.begin() + 1, w.begin() + 4), (std::vector<uint32_t>{v, v | 1, v}));
  EXPECT_EQ(std::vector<uint32_t>(w.begin() + 4, w.begin() + 7), (std::vector<uint32_t>{v, v | 0x10, v}));
  for (size_t i = 7; i < w.size(); i += 3)
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + i, w.begin() + i + 3), (std::vector<uint32_t>{v, v | 1, v}));
}

// The request 0xFFFFFFFF switches the PLL off but leaves it bypassed, unlike a request for 0 Hz,
// which leaves an output of 0.
TEST_F(ProgTest, SensorPllSwitchedOff) {
  ASSERT_EQ(set("KorvRTSL_PllSetSensorClk", 0xFFFFFFFFu), 0);
  const uint32_t ctrl = rctReg(RCT_OFF(SensorPllCtrl));
  EXPECT_EQ(ctrl & ((1u << 2) | kPowerDown | (1u << 21)), (1u << 2) | kPowerDown | (1u << 21));
  EXPECT_EQ((rctReg(RCT_OFF(SensorPllPrescaler)) >> 4) & 0xF, 0u);
  EXPECT_EQ((rctReg(RCT_OFF(SensorPllPostscaler)) >> 4) & 0xF, 0u);
  // Bypass takes precedence over power-down in the rate calculation, so the cached output is the
  // 24 MHz reference and not 0.
  EXPECT_EQ(clk().PllOutClkFreq[KORV_PLL_SENSOR], 24e6f);
  // The pre-scaler's reset bit (14) was pulsed.
  EXPECT_EQ(rctWrites(RCT_OFF(ScalerReset)), (std::vector<uint32_t>{1u << 14, 0}));
}

// ---- HDMI register sets and the video-out clock ----------------------------------------------

const KORV_HDMI_PLL_VAL_s kRecords[9] = {
    {0x1D, 0x30, 0x36104000, 0x3F720F00, 0x00068302, 0x00000000, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF},
    {0x11, 0x30, 0x62194000, 0x3F700D00, 0x00068306, 0x40000000, 0x05101008, 0x3F700900, 0x00068306, 0x40000000},
    {0x1D, 0x30, 0x6D102008, 0x3F720F00, 0x00068304, 0xAB9AB99D, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF},
    {0x11, 0x30, 0x62194000, 0x3F700D00, 0x00068306, 0x40000000, 0x0E100000, 0x3F700900, 0x00068306, 0x40000000},
    {0x8015, 0x30, 0x62100000, 0x3F700E00, 0x00068306, 0xDEADBEAF, 0x62104008, 0x0E700000, 0x7F060300, 0xE7363000},
    {0x1D, 0x30, 0x62104008, 0x3F700900, 0x00068306, 0x00000000, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF},
    {0x11, 0x30, 0x62194000, 0x3F700900, 0x00068306, 0x40000000, 0x05100058, 0x3F701D00, 0x00068306, 0x40000000},
    {0x11, 0x30, 0x62194000, 0x3F700900, 0x00068306, 0x40000000, 0x05100058, 0x3F701D00, 0x00068306, 0x40000000},
    {0x11D, 0x30, 0x66107008, 0x3F720F00, 0x00068306, 0x2D02D094, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF, 0xDEADBEAF},
};

// The table is read from the firmware's own memory and compared byte by byte. Each record is ten
// 32-bit words, 40 bytes, so the test's struct must have the same layout without padding.
TEST_F(ProgTest, HdmiTableSizeAndRecords) {
  const korvsim::Symbol* s = m.symbols().get("_HdmiPllValue");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 9u * 40u);
  for (unsigned i = 0; i < 9; i++) {
    auto rec = m.read<KORV_HDMI_PLL_VAL_s>(s->address + 40 * i);
    EXPECT_EQ(std::memcmp(&rec, &kRecords[i], sizeof rec), 0) << "record " << i;
  }
}

// The cases sit on the edges of the ranges: 150000000 has no record while 150000001 selects record
// 0, and 297000000 has a record while 297000001 has none. Record 7 holds the same words as record
// 6, and no case here expects it.
TEST_F(ProgTest, HdmiRecordByFrequency) {
  const uint64_t table = sym("_HdmiPllValue");
  struct Case { uint32_t hz; int record; };
  const Case cases[] = {
      {150000000, -1}, {150000001, 0}, {169999999, 0}, {170000000, 1}, {189999999, 1},
      {190000000, 2},  {199999999, 2}, {200000000, -1}, {225000000, 3}, {250000000, -1},
      {296500000, 4},  {297000000, 5}, {297000001, -1}, {371250000, 6}, {399999999, 6},
      {445500000, 8},  {494505495, 8},
  };
  for (const Case& c : cases) {
    // A rate without a record gives a null pointer; otherwise the result points into the table
    // itself, at 40 bytes per record.
    const uint64_t want = c.record < 0 ? 0 : table + 40 * c.record;
    EXPECT_EQ(callOk("PLL_GetHdmiPllValue", {c.hz}), want) << c.hz;
  }
}

// The record has to be looked up before either HDMI PLL is powered down. Otherwise a refused rate
// such as 250 MHz would take away a display clock that was running.
TEST_F(ProgTest, TvClockWithoutARegisterSetTouchesNothing) {
  const uint32_t hdmiCtrl = rctReg(RCT_OFF(HdmiPllCtrl)), hdmi2Ctrl = rctReg(RCT_OFF(Hdmi2PllCtrl));
  const auto before = clk();
  EXPECT_EQ(set("KorvRTSL_PllSetVoutTvClk", 250000000), -1);
  EXPECT_TRUE(m.writesTo("rct").empty());
  EXPECT_EQ(rctReg(RCT_OFF(HdmiPllCtrl)), hdmiCtrl);
  EXPECT_EQ(rctReg(RCT_OFF(Hdmi2PllCtrl)), hdmi2Ctrl);
  EXPECT_EQ(clk().PllOutClkFreq[KORV_PLL_HDMI], before.PllOutClkFreq[KORV_PLL_HDMI]);
}

TEST_F(ProgTest, TvClockFromRecordEight) {
  ASSERT_EQ(set("KorvRTSL_PllSetVoutTvClk", 445500000), 0);
  const KORV_HDMI_PLL_VAL_s& r = kRecords[8];
  auto ctrl = rctWrites(RCT_OFF(HdmiPllCtrl));
  ASSERT_GE(ctrl.size(), 2u);
  // The sequence ends with write enable still set, unlike the low, high, low pulse used for the
  // other PLLs.
  EXPECT_EQ(std::vector<uint32_t>(ctrl.end() - 2, ctrl.end()), (std::vector<uint32_t>{r.HdmiCtrl, r.HdmiCtrl | 1}));
  EXPECT_EQ(rctReg(RCT_OFF(HdmiClkSelect)), r.ClkSelect);
  EXPECT_EQ(rctReg(RCT_OFF(HdmiPllFraction)), r.HdmiFraction);
  // Control register 3 climbs through 0x00068300, 302 and 304 to the record's 0x00068306 instead
  // of being written with the final value at once.
  EXPECT_EQ(rctWrites(RCT_OFF(HdmiPllCtrl3)), (std::vector<uint32_t>{0x00068300, 0x00068302, 0x00068304, 0x00068306}));
  // Record 8 has 0xDEADBEAF in its HDMI 2 words, and the firmware writes them as they are, without
  // skipping them.
  EXPECT_EQ(rctReg(RCT_OFF(Hdmi2PllCtrl2)), 0xDEADBEAFu);
  EXPECT_EQ(rctReg(RCT_OFF(HdmiPhyCtrl)), 0x38840531u);
  // Both PLLs were powered down first, then written.
  EXPECT_TRUE(std::any_of(ctrl.begin(), ctrl.end() - 2, [](uint32_t v) { return (v & kPowerDown) != 0; }));
  // The first write to HDMI 2 must already carry the power-down bit, so no new setting reaches it
  // while it is running.
  EXPECT_NE(rctWrites(RCT_OFF(Hdmi2PllCtrl)).front() & kPowerDown, 0u);
}

// The requests run one after another on the same emulated machine, so each also has to work from
// the state the previous one left. The order of the two PHY writes is checked, not just the final
// value.
TEST_F(ProgTest, TvClockRecipes) {
  struct Case { uint32_t hz; std::vector<uint32_t> phyCtrl; uint32_t clkSelect; };
  const Case cases[] = {
      {296703296, {0x18810FF0, 0x18810FF1}, 0x1D},
      {297000000, {0x38840240, 0x18840AF1}, 0x1D},
      {594000000, {0x38880240, 0x38800EA1}, 0x11D},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(set("KorvRTSL_PllSetVoutTvClk", c.hz), 0);
    EXPECT_EQ(rctWrites(RCT_OFF(HdmiPhyCtrl)), c.phyCtrl) << c.hz;
    EXPECT_EQ(rctReg(RCT_OFF(HdmiClkSelect)), c.clkSelect) << c.hz;
  }
}

// 148.5 MHz lies below the first table range, which starts above 150 MHz, so the HDMI PLL is
// programmed by calculation and HDMI 2 stays powered down, outside the path.
TEST_F(ProgTest, TvClockUpTo150MHzFromTheHdmiPll) {
  ASSERT_EQ(set("KorvRTSL_PllSetVoutTvClk", 148500000), 0);
  const uint32_t sel = rctReg(RCT_OFF(HdmiClkSelect));
  EXPECT_NE(sel & KORV_RCT_HDMI_CLK_SEL_PHY_PLL_SRC_SEL, 0u);
  EXPECT_EQ(sel & KORV_RCT_HDMI_CLK_SEL_PLL_CASCADE, 0u);
  EXPECT_NE(rctReg(RCT_OFF(Hdmi2PllCtrl)) & kPowerDown, 0u);
  EXPECT_NEAR(getter("KorvRTSL_PllGetVoutTvClk"), 148500000.0, 148500.0);
  // The HDMI2 PLL cannot be programmed with a frequency: its registers are not the ones written.
  EXPECT_EQ(callInt("KorvRTSL_PllSetHdmiFreq", {KORV_PLL_HDMI2, 1000000000}), -1);
}

// The steps build on one another: the sensor source sets the selection bits, and the switch to the
// reference afterwards has to clear one of them again.
TEST_F(ProgTest, TvClockSourceConfig) {
  EXPECT_EQ(callInt("KorvRTSL_PllSetVoutTvClkConfig", {8}), -1);
  EXPECT_EQ(callInt("KorvRTSL_PllSetVoutTvClkConfig", {KORV_PLL_VOUT_TV_CLK_36M}), -1);
  ASSERT_EQ(callInt("KorvRTSL_PllSetVoutTvClkConfig", {KORV_PLL_VOUT_TV_CLK_12M}), 0);
  // The mask covers bit 0 as well as bits 16 and 17, because the oscillator field counts only
  // while bit 0 does not select the other reference.
  EXPECT_EQ(rctReg(RCT_OFF(HdmiClkSelect)) & 0x30001u, 0x30000u);
  ASSERT_EQ(callInt("KorvRTSL_PllSetVoutTvClkConfig", {KORV_PLL_VOUT_TV_CLK_SENSOR}), 0);
  EXPECT_EQ(rctReg(RCT_OFF(HdmiClkSelect)) & 1u, 1u);
  EXPECT_EQ(rctReg(RCT_OFF(VoutTvRefClkCtrl0)) & 1u, 1u);
  EXPECT_EQ(rctReg(RCT_OFF(VoutTvRefClkCtrl1)) & 3u, 1u);
  ASSERT_EQ(callInt("KorvRTSL_PllSetVoutTvClkConfig", {KORV_PLL_VOUT_TV_CLK_REF}), 0);
  EXPECT_EQ(rctReg(RCT_OFF(VoutTvRefClkCtrl0)) & 1u, 0u);
}

}  // namespace
