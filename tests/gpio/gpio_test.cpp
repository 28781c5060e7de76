// GPIO pin groups: the board table decoded into the multiplexer, pull, drive-strength and group
// registers, handler registration, and the group interrupt handler.
#include "../clocks/clk_fixture.h"

#include "KorvRTSL_GPIO.h"
#include "models/gpio.h"
#include "models/pwc.h"

namespace {

using korvsim::models::GpioGroup;
using korvsim::models::IoMux;
using korvsim::models::Pwc;

class GpioTest : public ClkTest {
protected:
  void SetUp() override { callOk("KorvRTSL_GpioInit", {sym("GpioPinGrpConfig")}); }
  GpioGroup& group(unsigned g) { return m.requireModel<GpioGroup>("gpio" + std::to_string(g)); }
  IoMux& iomux() { return m.requireModel<IoMux>("iomux"); }
  uint64_t ctrlAddr(unsigned g) { return sym("_KorvGPIO_Ctrl") + g * sizeof(KORV_RTSL_GPIO_CTRL_s); }
  // Drive strength in mA of pin `bit` of group `g`, from the RCT registers.
  unsigned driveMa(unsigned g, unsigned bit) {
    const size_t hiOff = g < 4 ? 0x314 + 8 * g : 0x438;
    const unsigned code = ((rctReg(hiOff) >> bit) & 1u) * 2 + ((rctReg(hiOff + 4) >> bit) & 1u);
    static constexpr unsigned kMa[4] = {2, 4, 8, 12};
    return kMa[code];
  }
};

TEST_F(GpioTest, BoardTableDecoded) {
  EXPECT_EQ(iomux().latches(), 5u);
  EXPECT_EQ(iomux().function(0, 0), 1u);   // F0 bit 0 set
  EXPECT_EQ(iomux().function(0, 5), 0u);   // GPIO
  EXPECT_EQ(iomux().function(1, 3), 3u);   // bits in F0 and F1
  EXPECT_EQ(iomux().function(2, 8), 2u);
  EXPECT_EQ(iomux().function(4, 10), 1u);
  EXPECT_EQ(iomux().function(4, 11), 0u);

  EXPECT_EQ(driveMa(3, 0), 8u);
  EXPECT_EQ(driveMa(3, 22), 4u);
  EXPECT_EQ(driveMa(4, 9), 4u);
  EXPECT_EQ(driveMa(4, 10), 8u);
  EXPECT_EQ(driveMa(0, 31), 8u);

  auto& pwc = m.requireModel<Pwc>("pwc");
  EXPECT_EQ(pwc.peek(Pwc::kPullEnable + 4 * 2), 0xF8001000u);
  EXPECT_EQ(pwc.peek(Pwc::kPullSelect + 4 * 2), 0xF8001000u);
  EXPECT_EQ(pwc.peek(Pwc::kPullEnable + 4 * 3), 0x7u);
  EXPECT_EQ(pwc.peek(Pwc::kPullSelect + 4 * 0), 0x00030000u);

  EXPECT_EQ(group(0).peek(GpioGroup::kPinDirection), 0x00F00F80u);
  EXPECT_EQ(group(0).level(), 0x00030C00u);
  EXPECT_EQ(group(3).level(), 0x00210000u);
  for (unsigned g = 0; g < 5; ++g) {
    EXPECT_EQ(group(g).peek(GpioGroup::kEnable) & 1u, 1u);
    EXPECT_EQ(group(g).peek(GpioGroup::kPinMask), 0xFFFFFFFFu);
    EXPECT_EQ(group(g).peek(GpioGroup::kIntClear), 0xFFFFFFFFu);
  }
}

TEST_F(GpioTest, GroupSequenceMaskBeforeState) {
  // Per group: enable, alternate-function select off, then direction, mask, level in that order.
  std::vector<uint64_t> offs;
  for (const auto& r : m.writesTo("gpio1")) offs.push_back(r.offset);
  EXPECT_EQ(offs, (std::vector<uint64_t>{GpioGroup::kEnable, GpioGroup::kPinAltFuncSel,
                                         GpioGroup::kPinDirection, GpioGroup::kPinMask,
                                         GpioGroup::kPinLevel, GpioGroup::kIntClear}));
}

TEST_F(GpioTest, GroupHandlersRegisteredAndEnabled) {
  struct { unsigned id; const char* isr; } kLines[] = {
      {84, "GPIO_Group0Isr"}, {83, "GPIO_Group1Isr"}, {82, "GPIO_Group2Isr"},
      {81, "GPIO_Group3Isr"}, {60, "GPIO_Group4Isr"}};
  auto* gicd = dynamic_cast<korvsim::StorageModel*>(m.findModel("gicd"));
  ASSERT_NE(gicd, nullptr);
  for (const auto& l : kLines) {
    EXPECT_EQ(m.read<uint64_t>(sym("_KorvGIC_IsrTable") + 8 * l.id), sym(l.isr)) << l.id;
    EXPECT_EQ((gicd->peek(0x100 + 4 * (l.id / 32)) >> (l.id % 32)) & 1u, 1u) << l.id;
  }
}

TEST_F(GpioTest, NullTableAppliesTheStoredSettings) {
  const uint64_t dir = ctrlAddr(2) + offsetof(KORV_GPIO_PIN_GROUP_s, Direction);
  m.write<uint32_t>(dir, 0x12345678);
  callOk("KorvRTSL_GpioInit", {0});
  EXPECT_EQ(group(2).peek(GpioGroup::kPinDirection), 0x12345678u);
}

TEST_F(GpioTest, HandlerServesAndAcknowledgesOnlyTheLowestPendingPin) {
  // Pin 35 (group 1, bit 3) gets a library function that records its argument as a handler:
  // KorvRTSL_PllSetClkRef stores the pin number as the reference frequency.
  m.write<uint64_t>(ctrlAddr(1) + offsetof(KORV_RTSL_GPIO_CTRL_s, GPIO_IsrTable) + 8 * 3,
                    sym("KorvRTSL_PllSetClkRef"));
  group(1).raise((1u << 3) | (1u << 7));
  m.clearTrace();
  callOk("GPIO_IntHandler", {1});
  EXPECT_EQ(clk().ClkRefFreq, 35u);
  EXPECT_EQ(group(1).peek(GpioGroup::kIntStatus), 1u << 7);  // pin 39 still pending
  EXPECT_EQ(m.lastWrite("gpio1", GpioGroup::kIntClear), 1u << 3);

  // The next entry serves pin 39, which has no handler: it is still acknowledged.
  callOk("GPIO_Group1Isr", {83});
  EXPECT_EQ(clk().ClkRefFreq, 35u);
  EXPECT_EQ(group(1).peek(GpioGroup::kIntStatus), 0u);
  EXPECT_EQ(m.lastWrite("gpio1", GpioGroup::kIntClear), 1u << 7);

  m.clearTrace();
  callOk("GPIO_IntHandler", {1});  // nothing pending: nothing written
  EXPECT_TRUE(m.writesTo("gpio1").empty());
}

}  // namespace
