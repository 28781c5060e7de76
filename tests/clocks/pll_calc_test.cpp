// PLL output calculation, the clock getters, the control-register write protocol and the PLL
// layer's start-up, on the real firmware in the emulator. Expected rates follow the hardware's
// formula in double precision, converted to float as the firmware stores them.
#include "clk_fixture.h"

#include <string>

namespace {

// Bit 3 of a control register switches fractional mode on. With it clear the fraction register
// must not change the rate, which the integer-mode case with a fraction of 0x40000000 pins down.
constexpr uint32_t kFracMode = 1u << 3;

// The register fields are raw values written before the calculation, so each case covers the
// decoding of bit fields as well as the arithmetic. The prescaler value is used only when the PLL
// has a prescaler offset in regsOf.
struct CalcCase {
  const char* name;
  unsigned pll;
  uint32_t ctrl;
  uint32_t ctrl2;
  uint32_t fraction;
  uint32_t prescaler;
  // Kept in double so that the rate is rounded to float just once, in the comparison. The 0.5 in
  // the running cases is part of the firmware's formula; at 93 MHz and above neighbouring floats
  // are at least 8 Hz apart, so it vanishes here: 768e6 + 0.5 becomes 768e6.
  double expected;  // Hz, before the conversion to float
};

// Register offsets of the PLLs used below: Ctrl, Ctrl2, Fraction, Prescaler (0: none).
struct PllRegs {
  // Offset 0 marks an absent prescaler, so this table cannot describe a prescaler that really sits
  // at offset 0.
  size_t ctrl, ctrl2, fraction, prescaler;
};
// Any PLL without a branch of its own gets the core PLL's registers. A new PLL in the case table
// needs a branch here, or the test would set up one PLL and calculate another.
PllRegs regsOf(unsigned pll) {
  switch (pll) {
    case KORV_PLL_AUDIO:
      return {RCT_OFF(AudioPllCtrl), RCT_OFF(AudioPllCtrl2), RCT_OFF(AudioPllFraction),
              RCT_OFF(AudioPllPrescaler)};
    case KORV_PLL_HDMI:
      return {RCT_OFF(HdmiPllCtrl), RCT_OFF(HdmiPllCtrl2), RCT_OFF(HdmiPllFraction), 0};
    case KORV_PLL_HDMI2:
      return {RCT_OFF(Hdmi2PllCtrl), RCT_OFF(Hdmi2PllCtrl2), RCT_OFF(Hdmi2PllFraction), 0};
    default:
      return {RCT_OFF(CorePllCtrl), RCT_OFF(CorePllCtrl2), RCT_OFF(CorePllFraction), 0};
  }
}

// The reference is 24 MHz. The arguments of pllCtrl are multiplier minus one, input factor minus
// one and output divisor minus one: pllCtrl(24, 0, 3) gives 25 x 24 / 4 = 150 MHz. The fraction is
// signed and scaled by 2^32, so 0x80000000 takes away one half: 31.5 x 24 = 756 MHz. Prescaler
// 0x11 has 1 in its upper nibble and divides by 2. In the HDMI PLL's control register 2, bits 8
// and 9 each double, bit 10 halves and bit 12 takes the rate ahead of the output divider.
const CalcCase kCalcCases[] = {
    {"Reset", KORV_PLL_CORE, pllCtrl(31, 0, 0, 1u << 4), 0, 0, 0, 0.0},
    {"PowerDown", KORV_PLL_CORE, pllCtrl(31, 0, 0, 1u << 5), 0, 0, 0, 0.0},
    {"BypassGivesReference", KORV_PLL_CORE, pllCtrl(31, 0, 0, 1u << 2), 0, 0, 0, 24e6},
    {"Integer", KORV_PLL_CORE, pllCtrl(31, 0, 0), 0, 0, 0, 768e6 + 0.5},
    {"InputMultiplier", KORV_PLL_CORE, pllCtrl(49, 1, 0), 0, 0, 0, 50 * 48e6 + 0.5},
    {"OutputDivider", KORV_PLL_CORE, pllCtrl(24, 0, 3), 0, 0, 0, 600e6 / 4 + 0.5},
    {"FractionAdds", KORV_PLL_CORE, pllCtrl(31, 0, 0, kFracMode), 0, 0x40000000, 0,
     32.25 * 24e6 + 0.5},
    {"FractionIsSigned", KORV_PLL_CORE, pllCtrl(31, 0, 0, kFracMode), 0, 0x80000000, 0,
     31.5 * 24e6 + 0.5},
    {"FractionIgnoredInIntegerMode", KORV_PLL_CORE, pllCtrl(31, 0, 0), 0, 0x40000000, 0,
     768e6 + 0.5},
    {"Prescaler", KORV_PLL_AUDIO, pllCtrl(31, 0, 0), 0, 0, 0x11, 768e6 / 2 + 0.5},
    {"HdmiDoubler", KORV_PLL_HDMI, pllCtrl(30, 0, 3), 0x100, 0, 0, 744e6 * 2 / 4 + 0.5},
    {"HdmiBothDoublers", KORV_PLL_HDMI, pllCtrl(30, 0, 3), 0x300, 0, 0, 744e6 * 4 / 4 + 0.5},
    {"HdmiVcoOut", KORV_PLL_HDMI, pllCtrl(30, 0, 3), 0x1100, 0, 0, 744e6 * 2 + 0.5},
    {"HdmiHalver", KORV_PLL_HDMI, pllCtrl(30, 0, 3), 0x400, 0, 0, 744e6 / 2 / 4 + 0.5},
    {"Hdmi2Doubler", KORV_PLL_HDMI2, pllCtrl(30, 0, 3), 0x200, 0, 0, 744e6 * 2 / 4 + 0.5},
    {"OtherPllIgnoresHdmiBits", KORV_PLL_CORE, pllCtrl(30, 0, 3), 0x1300, 0, 0, 744e6 / 4 + 0.5},
};

class PllCalc : public ClkTest, public ::testing::WithParamInterface<CalcCase> {};

// Control, control 2 and fraction are written even when the case holds zero, so a value left in a
// register cannot influence the result.
TEST_P(PllCalc, OutputFromRegisters) {
  const CalcCase& c = GetParam();
  const PllRegs r = regsOf(c.pll);
  setRctReg(r.ctrl, c.ctrl);
  setRctReg(r.ctrl2, c.ctrl2);
  setRctReg(r.fraction, c.fraction);
  // Without this check a PLL that has no prescaler would write to the controller's register at
  // offset 0.
  if (r.prescaler != 0) setRctReg(r.prescaler, c.prescaler);
  // Exact equality is right here: both sides are floats, and a tolerance would hide a formula
  // evaluated in single precision.
  EXPECT_EQ(callFloat("KorvRTSL_PllCalcFreq", {c.pll}), static_cast<float>(c.expected));
}

// The test names come from the case names, which must therefore be unique and hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, PllCalc, ::testing::ValuesIn(kCalcCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored VCO rate includes the doubler but not the halver: 31 x 24 = 744 MHz, doubled to 1488
// MHz. If the halver were applied first, 744 MHz would be stored.
TEST_F(ClkTest, HdmiVcoIsStoredBeforeTheHalver) {
  setRctReg(RCT_OFF(HdmiPllCtrl), pllCtrl(30, 0, 3));
  setRctReg(RCT_OFF(HdmiPllCtrl2), 0x500);  // doubler and halver
  // The returned output rate is ignored; the call is made for the VCO rate it leaves in the clock
  // record.
  callFloat("KorvRTSL_PllCalcFreq", {KORV_PLL_HDMI});
  EXPECT_EQ(clk().fPllVcoFreq[KORV_PLL_HDMI], static_cast<float>(744e6 * 2));
}

// ---- Getters -----------------------------------------------------------------------------------

struct GetterCase {
  const char* name;
  const char* getter;
  std::vector<std::pair<size_t, uint32_t>> regs;  // RCT registers to set
  // Seeding the cached outputs directly keeps the getter's selection and division apart from the
  // PLL calculation, so a case may use a rate that the PLL's registers do not give.
  std::vector<std::pair<unsigned, float>> outs;   // cached PLL outputs
  // In whole Hz, truncated from float. The two divide-by-ten cases are written as float
  // expressions because 185625000 has no exact float; the nearest one is 185624992.
  uint32_t expected;
};

// From a 768 MHz core PLL the core, AHB and APB clocks are a half, a quarter and an eighth.
// Divider fields have different widths: 0x00050004 counts as 4 for SD, 0xAB000002 as 2 for a UART,
// and a field of zero yields 0 Hz. The IDSP, audio and Vin0 fields hold the divisor minus one from
// bit 4 up, so 0x31 turns 480 MHz into 120, while the LCD post-scaler holds the divisor itself.
// SPI NOR fed through SPI 0 is divided twice: 768 / 2 / 3 = 128 MHz.
const GetterCase kGetterCases[] = {
    {"Core", "KorvRTSL_PllGetCoreClk", {}, {{KORV_PLL_CORE, 768e6f}}, 384000000},
    {"Ahb", "KorvRTSL_PllGetAhbClk", {}, {{KORV_PLL_CORE, 768e6f}}, 192000000},
    {"Apb", "KorvRTSL_PllGetApbClk", {}, {{KORV_PLL_CORE, 768e6f}}, 96000000},
    {"CortexFromPll", "KorvRTSL_PllGetCortexClk", {}, {{KORV_PLL_CORTEX, 696e6f}}, 696000000},
    {"CortexFromReference", "KorvRTSL_PllGetCortexClk", {{RCT_OFF(CortexClkSrcSelect), 1}},
     {{KORV_PLL_CORTEX, 696e6f}}, 24000000},
    {"IdspPostscaler", "KorvRTSL_PllGetIdspClk", {{RCT_OFF(IdspPllPostscaler), 0x31}},
     {{KORV_PLL_IDSP, 480e6f}}, 120000000},
    {"Sd0Divider16Bit", "KorvRTSL_PllGetSd0Clk", {{RCT_OFF(Sd0ClkDivider), 0x00050004}},
     {{KORV_PLL_SD, 150e6f}}, 37500000},
    {"Sd1DividerZero", "KorvRTSL_PllGetSd1Clk", {{RCT_OFF(Sd1ClkDivider), 0x00010000}},
     {{KORV_PLL_SD, 150e6f}}, 0},
    {"UartReference", "KorvRTSL_PllGetUart0Clk", {{RCT_OFF(Uart0ClkDivider), 0xAB000002}}, {},
     12000000},
    {"UartNoSource", "KorvRTSL_PllGetUart1Clk", {{RCT_OFF(Uart1ClkSrcSelect), 2}}, {}, 0},
    {"UartEnet", "KorvRTSL_PllGetUart2Clk",
     {{RCT_OFF(Uart2ClkSrcSelect), 3}, {RCT_OFF(Uart2ClkDivider), 4}}, {{KORV_PLL_ENET, 100e6f}},
     25000000},
    {"UartCortex", "KorvRTSL_PllGetUart0Clk", {{RCT_OFF(Uart0ClkSrcSelect), 1}},
     {{KORV_PLL_CORTEX, 696e6f}}, 696000000},
    {"UartDividerZero", "KorvRTSL_PllGetUart0Clk", {{RCT_OFF(Uart0ClkDivider), 0}}, {}, 0},
    {"PwmApb", "KorvRTSL_PllGetPwmClk", {{RCT_OFF(PwmClkDivider), 3}}, {{KORV_PLL_CORE, 768e6f}},
     32000000},
    {"PwmReference", "KorvRTSL_PllGetPwmClk", {{RCT_OFF(PwmClkSrcSelect), 3}}, {}, 24000000},
    {"SpiNorThroughSpi0", "KorvRTSL_PllGetSpiNorClk",
     {{RCT_OFF(Spi2RefClkSelect), 2}, {RCT_OFF(Spi0RefClkSelect), 1}, {RCT_OFF(Spi0ClkDivider), 2},
      {RCT_OFF(Spi2ClkDivider), 3}},
     {{KORV_PLL_CORE, 768e6f}}, 128000000},
    {"SpiNorSpi0NotCore", "KorvRTSL_PllGetSpiNorClk", {{RCT_OFF(Spi2RefClkSelect), 2}},
     {{KORV_PLL_CORE, 768e6f}}, 0},
    {"SpiNorCore", "KorvRTSL_PllGetSpiNorClk",
     {{RCT_OFF(Spi2RefClkSelect), 1}, {RCT_OFF(Spi2ClkDivider), 0x01000004}},
     {{KORV_PLL_CORE, 768e6f}}, 192000000},
    {"AudioExternal", "KorvRTSL_PllGetAudioClk", {{RCT_OFF(AudioExtClkCtrl), 1}},
     {{KORV_PLL_AUDIO, 48e6f}}, 0 /* ExtAudioClkFreq is 0 until configured */},
    {"AudioPostscaler", "KorvRTSL_PllGetAudioClk", {{RCT_OFF(AudioPllPostscaler), 0x30}},
     {{KORV_PLL_AUDIO, 48e6f}}, 12000000},
    {"Dram", "KorvRTSL_PllGetDramClk", {}, {{KORV_PLL_DDR, 2400e6f}}, 1200000000},
    {"Vin0", "KorvRTSL_PllGetVin0Clk", {{RCT_OFF(Vin0ClkDivider), 0x20}},
     {{KORV_PLL_SENSOR, 60e6f}}, 20000000},
    {"VoutLcdPostscaler16Bit", "KorvRTSL_PllGetVoutLcdClk", {{RCT_OFF(VoutLcdPllPostscaler), 3}},
     {{KORV_PLL_VIDEO2, 60e6f}}, 20000000},
    {"VoutTvPhyFromHdmi", "KorvRTSL_PllGetVoutTvClk", {{RCT_OFF(HdmiClkSelect), 0xC}},
     {{KORV_PLL_HDMI, 185625000.0f}, {KORV_PLL_HDMI2, 1e6f}},
     static_cast<uint32_t>(185625000.0f / 10.0f)},
    {"VoutTvPhyFromHdmi2", "KorvRTSL_PllGetVoutTvClk", {{RCT_OFF(HdmiClkSelect), 0x4}},
     {{KORV_PLL_HDMI, 1e6f}, {KORV_PLL_HDMI2, 297e6f}}, static_cast<uint32_t>(297e6f / 10.0f)},
    {"VoutLcdFollowsTv", "KorvRTSL_PllGetVoutLcdClk",
     {{RCT_OFF(VoutLcdClkSelect), 1}, {RCT_OFF(HdmiClkSelect), 0}}, {{KORV_PLL_HDMI, 186e6f}},
     186000000},
};

class PllGetter : public ClkTest, public ::testing::WithParamInterface<GetterCase> {};

// Registers that a case does not list keep their start values, so a case names just the selections
// and dividers that matter to its path.
TEST_P(PllGetter, Rate) {
  const GetterCase& c = GetParam();
  for (const auto& [off, v] : c.regs) setRctReg(off, v);
  for (const auto& [pll, hz] : c.outs) setPllOut(pll, hz);
  EXPECT_EQ(callOk(c.getter), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PllGetter, ::testing::ValuesIn(kGetterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- HDMI PHY reference and the reference change -----------------------------------------------

TEST_F(ClkTest, HdmiPhyReferenceFromMuxedLvdsWhateverTheLcdSelection) {
  KORV_CLK_DOMAIN_CTRL_s c = clk();
  // The two external inputs get different rates so that a wrong source shows up: the sensor input
  // divided by 3 would give 9 MHz instead of 49.5 MHz.
  c.ExtClkConfig.ExtSensorInputClkFreq = 27000000;
  c.ExtClkConfig.ExtMuxLvdsSpclkClkFreq = 148500000;
  // clk() gave a local copy, so the edited record has to be written back before the firmware can
  // see it.
  setClk(c);
  setRctReg(RCT_OFF(HdmiClkSelect), 1);          // RefClkSel
  setRctReg(RCT_OFF(VoutTvRefClkCtrl0), 1);
  setRctReg(RCT_OFF(VoutTvRefClkCtrl1), 2);
  setRctReg(RCT_OFF(VoutLcdRefClkCtrl0), 1);     // the LCD side selects something else
  setRctReg(RCT_OFF(VoutLcdRefClkCtrl1), 1);
  setRctReg(RCT_OFF(HdmiPhyPrescaler), 0x21);    // divide by 3
  EXPECT_EQ(callOk("PLL_GetHdmiPhyRefFreq"), 148500000u / 3);
  // The call also records its result as the HDMI PLL's reference, which later rate calculations
  // for that PLL depend on.
  EXPECT_EQ(clk().PllRefFreq[KORV_PLL_HDMI], 148500000u / 3);
}

TEST_F(ClkTest, HdmiPhyReferenceFromOscillatorSelect) {
  m.setSetting("straps", std::to_string(1u << 13));  // 48 MHz reference strap
  setRctReg(RCT_OFF(HdmiClkSelect), 1u << 16);
  EXPECT_EQ(callOk("PLL_GetHdmiPhyRefFreq"), 48000000u);
  // Field value 3 in bits 16 and 17 gives half of the strapped 48 MHz, while value 1 above passes
  // it undivided.
  setRctReg(RCT_OFF(HdmiClkSelect), 3u << 16);
  EXPECT_EQ(callOk("PLL_GetHdmiPhyRefFreq"), 24000000u);
}

// Setting the reference already in force must not overwrite per-PLL references, yet it still
// refreshes the cached outputs. The SD entry of 12 MHz therefore survives and yields 25 x 12 / 4 =
// 75 MHz; a reset to 24 MHz would give 150.
TEST_F(ClkTest, SameReferenceKeepsPllReferencesButRecomputesOutputs) {
  setPllRef(KORV_PLL_SD, 12000000);  // as a calculator may have left it
  callOk("KorvRTSL_PllSetClkRef", {24000000});
  const KORV_CLK_DOMAIN_CTRL_s c = clk();
  EXPECT_EQ(c.PllRefFreq[KORV_PLL_SD], 12000000u);
  EXPECT_EQ(c.PllOutClkFreq[KORV_PLL_SD], static_cast<float>(25 * 12e6 / 4 + 0.5));  // SdPllCtrl x25 / 4
  EXPECT_EQ(c.PllOutClkFreq[KORV_PLL_CORE], static_cast<float>(768e6 + 0.5));

  callOk("KorvRTSL_PllSetClkRef", {27000000});  // a new reference replaces every entry ...
  const KORV_CLK_DOMAIN_CTRL_s n = clk();
  for (unsigned pll = 0; pll < KORV_NUM_PLL; ++pll)
    if (pll != KORV_PLL_HDMI2) EXPECT_EQ(n.PllRefFreq[pll], 27000000u) << pll;
  // ... except that HDMI 2, not cascaded, runs from the HDMI PLL's output.
  EXPECT_EQ(n.PllRefFreq[KORV_PLL_HDMI2], static_cast<uint32_t>(n.PllOutClkFreq[KORV_PLL_HDMI]));
}

TEST_F(ClkTest, ExternalClockConfig) {
  // A null record is refused before any register write.
  EXPECT_EQ(callInt("KorvRTSL_PllSetExtClkConfig", {0}), -1);
  EXPECT_TRUE(m.writesTo("rct").empty());
  // Each rate is different, so a field stored in the wrong place would be noticed.
  KORV_PLL_EXT_CLK_CONFIG_s ext = {12288000, 27000000, 74250000, 50000000, KORV_PLL_EXT_SPCLK_C2};
  EXPECT_EQ(callInt("KorvRTSL_PllSetExtClkConfig", {m.placeBytes(&ext, sizeof ext)}), 0);
  EXPECT_EQ(rctReg(RCT_OFF(MuxedLvdsSpclk)), 1u << 2);
  EXPECT_EQ(clk().ExtClkConfig.ExtMuxLvdsSpclkClkFreq, 74250000u);
  // Taking the configuration also fills the cached outputs; for SD that is 25 x 24 / 4 = 150 MHz.
  EXPECT_EQ(clk().PllOutClkFreq[KORV_PLL_SD], static_cast<float>(150e6 + 0.5));
}

// ---- Register layer ----------------------------------------------------------------------------

TEST_F(ClkTest, ControlRegisterWriteEnablePulse) {
  m.clearTrace();
  // The value passed in already has write enable, bit 0, set. The function must still begin with
  // that bit clear, so that the register sees a full low, high, low pulse.
  callOk("KorvCSL_PllUpdateCtrlReg", {KORV_PLL_CORTEX, 0x1C100001});
  EXPECT_EQ(rctWrites(RCT_OFF(CortexPllCtrl)),
            (std::vector<uint32_t>{0x1C100000, 0x1C100001, 0x1C100000}));
  // Counting the writes to the whole controller shows that no other register is touched.
  EXPECT_EQ(m.writesTo("rct").size(), 3u);
}

TEST_F(ClkTest, RegisterSetOfPllWithoutScalers) {
  setRctReg(RCT_OFF(AudioPllPrescaler), 0x31);
  KORV_PLL_CTRL_REGS_VAL_s v{};
  uint64_t buf = m.placeBytes(&v, sizeof v);
  callOk("KorvCSL_PllGetRegsVal", {KORV_PLL_AUDIO, buf});
  v = m.read<KORV_PLL_CTRL_REGS_VAL_s>(buf);
  EXPECT_EQ(v.Prescaler, 0x30u);  // WriteEnable cleared
  EXPECT_EQ(v.Postscaler, 0x30u);
  // The buffer is filled with a pattern so that the zeros expected for the core PLL's scalers must
  // come from the call and not from the earlier contents.
  std::memset(&v, 0xA5, sizeof v);
  m.write(buf, v);
  callOk("KorvCSL_PllGetRegsVal", {KORV_PLL_CORE, buf});
  v = m.read<KORV_PLL_CTRL_REGS_VAL_s>(buf);
  EXPECT_EQ(v.Ctrl, 0x1F100000u);
  EXPECT_EQ(v.Prescaler, 0u);
  EXPECT_EQ(v.Postscaler, 0u);
}

// ---- Start-up ----------------------------------------------------------------------------------

TEST_F(ClkTest, InitRegisterSequenceAndClockTree) {
  // Fractional mode is preset here so that start-up has a set bit to clear; the core PLL must
  // still end at 32 x 24 = 768 MHz.
  setRctReg(RCT_OFF(CorePllCtrl), pllCtrl(31, 0, 0, kFracMode));
  // With factor 3 and divisor 3 the IDSP PLL gives 24 x 3 x 20 / 3 = 480 MHz. Clearing the input
  // factor first drops it to 160 MHz and clearing the divisor then restores 480; in the opposite
  // order it would pass through 1440 MHz.
  setRctReg(RCT_OFF(IdspPllCtrl), pllCtrl(19, 2, 2));
  setRctReg(RCT_OFF(IdspPllPostscaler), 0x31);
  setRctReg(RCT_OFF(AudioPllCtrl), pllCtrl(31, 0, 15));
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);

  // Writes to the clock/reset controller, in order: fractional mode off (Cortex, core, DDR,
  // IDSP, SD), IDSP Sdiv then Sout then its post-scaler, fractional mode on (audio, sensor 2,
  // sensor, HDMI 2, HDMI, video 2). The external clock record is NULL: no mux write.
  std::vector<std::pair<uint64_t, uint32_t>> writes;
  for (const auto& r : m.writesTo("rct")) writes.emplace_back(r.offset, static_cast<uint32_t>(r.value));
  // A write is expected even where it changes nothing: the first IDSP entry equals the value
  // preset above.
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {
      {RCT_OFF(CortexPllCtrl), 0x1C100000},
      {RCT_OFF(CorePllCtrl), 0x1F100000},
      {RCT_OFF(DdrPllCtrl), 0x31101000},
      {RCT_OFF(IdspPllCtrl), pllCtrl(19, 2, 2)},
      {RCT_OFF(SdPllCtrl), 0x18130000},
      {RCT_OFF(IdspPllCtrl), pllCtrl(19, 0, 2)},
      {RCT_OFF(IdspPllCtrl), pllCtrl(19, 0, 0)},
      {RCT_OFF(IdspPllPostscaler), 0x01},
      {RCT_OFF(AudioPllCtrl), pllCtrl(31, 0, 15, kFracMode)},
      {RCT_OFF(Sensor2PllCtrl), 0x1D1B0000 | kFracMode},
      {RCT_OFF(SensorPllCtrl), 0x1D1B0000 | kFracMode},
      {RCT_OFF(Hdmi2PllCtrl), 0x00100000 | kFracMode},
      {RCT_OFF(HdmiPllCtrl), 0x1E130000 | kFracMode},
      {RCT_OFF(VoutLcdPllCtrl), 0x1D1B0000 | kFracMode},
  };
  EXPECT_EQ(writes, expected);

  // The DRAM arbiter settings.
  EXPECT_EQ(m.lastWrite("dramc", 0x008), 3u);
  const uint32_t prio[13] = {0x14, 0x702, 5, 6, 5, 0, 5, 5, 5, 5, 6, 6, 5};
  auto prioWrites = m.writesTo("dramc");
  // This stops the test on a wrong count, because the loop below indexes the list. Entry 0 lies
  // outside the priority block, which fills entries 1 to 13 at offsets 0x80 to 0xB0.
  ASSERT_EQ(prioWrites.size(), 1u + 13u + 2u);
  for (unsigned i = 0; i < 13; ++i) {
    EXPECT_EQ(prioWrites[1 + i].offset, 0x80u + 4 * i);
    EXPECT_EQ(prioWrites[1 + i].value, prio[i]);
  }
  EXPECT_EQ(m.lastWrite("dramc", 0x1FC), 0x200u);
  EXPECT_EQ(m.lastWrite("dramc", 0x200), 0x1E0u);

  // Every getter gives the board's rate; the Cortex notification set the cycle counts.
  EXPECT_EQ(callOk("KorvRTSL_PllGetCoreClk"), 384000000u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetCortexClk"), 696000000u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetDramClk"), 1200000000u);
  // The full 480 MHz shows that start-up changed the post-scaler; with the preset 0x31 it would
  // read 120 MHz.
  EXPECT_EQ(callOk("KorvRTSL_PllGetIdspClk"), 480000000u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetUart0Clk"), 24000000u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetSd0Clk"), 37500000u);
  // Derived from the Cortex rate: 696 MHz is 696 cycles per microsecond and 696000 per
  // millisecond, and both delay constants match the latter.
  EXPECT_EQ(global32("KorvCpuCyclePerUs"), 696u);
  EXPECT_EQ(global32("KorvCpuCyclePerMs"), 696000u);
  EXPECT_EQ(global32("PwcDelayMS"), 696000u);
  EXPECT_EQ(global32("RtcDelayMS"), 696000u);
}

}  // namespace
