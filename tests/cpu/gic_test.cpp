// Interrupt controller: handler registration, enables, read-back, CPU-interface group enables, the
// handler table, and the distributor model's set/clear-enable and byte-access behaviour.
#include "models/gic.h"
#include "cpu_fixture.h"

#include "KorvRTSL_GIC.h"

#include <cstring>

namespace {

constexpr uint64_t kDist = 0xF0041000;
constexpr uint64_t kCpuIf = 0xF0042000;

// Handlers are hooked through the firmware routines, and the result is then read from the
// distributor's registers and the handler table directly, so these checks do not depend on the
// firmware's own read-back.
class GicTest : public CpuTest {
protected:
  // A KORV_INT_CONFIG_s in emulated memory; handlers are code addresses that are never called.
  uint64_t config(KORV_INT_SENSE_e sense, KORV_INT_TYPE_e type, uint8_t target, uint64_t isr) {
    // The struct is copied byte for byte into emulated memory, so its host layout has to match the
    // layout the firmware reads. The handler is an emulated address kept as plain bits in a host
    // pointer.
    KORV_INT_CONFIG_s c{};
    c.IntSense = sense;
    c.IntType = type;
    c.TargetCore = target;
    c.IsrEntry = reinterpret_cast<KORV_ISR_f>(isr);
    return m.placeBytes(&c, sizeof c);
  }
  // Gives distinct non-zero values from one symbol, for example handler(2) is 8 bytes past it, so
  // the tests can tell which hook filled an entry.
  uint64_t handler(int n) { return m.symbol("KorvRTSL_GicGetISR") + 4 * n; }

  // The read goes over the bus without running a core. Its result is dereferenced at once, so the
  // offset must name a register that the model accepts.
  uint32_t dist(uint64_t off) { return static_cast<uint32_t>(*m.busRead(kDist + off, 4)); }
  uint8_t priority(unsigned id) { return static_cast<uint8_t>(*m.busRead(kDist + 0x400 + id, 1)); }
  uint8_t target(unsigned id) { return static_cast<uint8_t>(*m.busRead(kDist + 0x800 + id, 1)); }
  unsigned cfg(unsigned id) { return (dist(0xC00 + 4 * (id / 16)) >> (2 * (id % 16))) & 3; }
  bool group1(unsigned id) { return (dist(0x080 + 4 * (id / 32)) >> (id % 32)) & 1; }
  bool enabled(unsigned id) { return (dist(0x100 + 4 * (id / 32)) >> (id % 32)) & 1; }
  // Reads the 8-byte table slot itself rather than calling KorvRTSL_GicGetISR.
  uint64_t isr(unsigned id) { return m.read<uint64_t>(m.symbol("_KorvGIC_IsrTable") + 8 * id); }
};

TEST_F(GicTest, HookSetsPriorityTriggerTargetGroupAndLeavesTheLineDisabled) {
  // Neighbours in the same priority/target/config/group words keep their settings.
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {92, config(KORV_INT_RISING_EDGE_TRIGGER, KORV_INT_FIQ, 2, handler(1))}), 0);
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {93, config(KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, handler(2))}), 0);
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {94, config(KORV_INT_RISING_EDGE_TRIGGER, KORV_INT_IRQ, 4, handler(3))}), 0);

  // The priority expected after a hook equals the line number. Config bits are 2 for a rising edge
  // and 0 for a high level; an IRQ goes to group 1, an FIQ does not.
  struct Want { unsigned id; uint8_t prio, tgt; unsigned cfgBits; bool g1; uint64_t h; };
  // Checking starts after all three hooks, so a later hook that overwrote a neighbour's bits would
  // show up here.
  for (const Want& w : {Want{92, 92, 2, 2, false, handler(1)}, Want{93, 93, 1, 0, true, handler(2)},
                        Want{94, 94, 4, 2, true, handler(3)}}) {
    SCOPED_TRACE(w.id);
    EXPECT_EQ(priority(w.id), w.prio);
    EXPECT_EQ(target(w.id), w.tgt);
    EXPECT_EQ(cfg(w.id), w.cfgBits);
    EXPECT_EQ(group1(w.id), w.g1);
    EXPECT_FALSE(enabled(w.id));
    EXPECT_EQ(isr(w.id), w.h);
  }
}

TEST_F(GicTest, SecondHookOfANumberFailsAndKeepsTheFirst) {
  ASSERT_EQ(callInt("KorvRTSL_GicIsrHook", {93, config(KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, handler(1))}), 0);
  // Drops the first hook's writes from the trace, so the empty check below covers the refused call
  // alone.
  m.clearTrace();
  // Sense, type, target and handler all differ from the first hook, so even a partial update would
  // change one of the values checked below.
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {93, config(KORV_INT_RISING_EDGE_TRIGGER, KORV_INT_FIQ, 2, handler(2))}), -1);
  EXPECT_TRUE(m.writesTo("gicd").empty()) << m.formatTrace();
  EXPECT_EQ(isr(93), handler(1));
  EXPECT_EQ(priority(93), 93);
  EXPECT_EQ(target(93), 1);
  EXPECT_EQ(cfg(93), 0u);
  EXPECT_TRUE(group1(93));
}

TEST_F(GicTest, EnableTwiceAndDisableWriteOnlyTheLinesBit) {
  ASSERT_EQ(callInt("KorvRTSL_GicIsrHook", {93, config(KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, handler(1))}), 0);
  ASSERT_EQ(callInt("KorvRTSL_GicIntEnable", {KORV_INT_SPI_ID60_GPIO4}), 0);
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_GicIntEnable", {93}), 0);
  EXPECT_EQ(callInt("KorvRTSL_GicIntEnable", {93}), 0);
  auto w = m.writesTo("gicd", 0x108);
  ASSERT_EQ(w.size(), 2u) << m.formatTrace();
  EXPECT_EQ(w[0].value, 1u << 29);
  EXPECT_EQ(w[1].value, 1u << 29);
  EXPECT_TRUE(enabled(93));
  EXPECT_TRUE(enabled(60));

  EXPECT_EQ(callInt("KorvRTSL_GicIntDisable", {93}), 0);
  // Disabling writes a one to the clear-enable word at 0x188; zero bits there leave their lines
  // alone.
  EXPECT_EQ(m.lastWrite("gicd", 0x188), 1u << 29);
  EXPECT_FALSE(enabled(93));
  EXPECT_TRUE(enabled(60));
}

TEST_F(GicTest, NumberRangeOfHookAndTable) {
  // 127 is the highest number accepted, and 128 below is the first one refused.
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {127, config(KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, handler(1))}), 0);
  EXPECT_EQ(isr(127), handler(1));
  EXPECT_EQ(priority(127), 127);

  m.clearTrace();
  // Three refusals follow: a number out of range, a config whose handler is 0, and a null config
  // pointer. None may reach the distributor.
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {128, config(KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, handler(2))}), -1);
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {5, config(KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, 0)}), -1);
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {5, 0}), -1);
  EXPECT_TRUE(m.writesTo("gicd").empty()) << m.formatTrace();
  EXPECT_EQ(isr(5), 0u);

  EXPECT_EQ(call("KorvRTSL_GicGetISR", {127}), handler(1));
  // A number out of range reads as 0, the same answer as an empty entry.
  EXPECT_EQ(call("KorvRTSL_GicGetISR", {128}), 0u);
  EXPECT_EQ(call("KorvRTSL_GicGetISR", {200}), 0u);
  EXPECT_EQ(callInt("KorvRTSL_GicSetISR", {200, handler(3)}), -1);
  EXPECT_EQ(callInt("KorvRTSL_GicSetISR", {128, handler(3)}), -1);
  // Replacing and clearing an entry.
  EXPECT_EQ(callInt("KorvRTSL_GicSetISR", {127, handler(3)}), 0);
  EXPECT_EQ(isr(127), handler(3));
  // Zero is a valid argument here, although the hook refuses it: this is how an entry is emptied.
  EXPECT_EQ(callInt("KorvRTSL_GicSetISR", {127, 0}), 0);
  EXPECT_EQ(isr(127), 0u);
  // A cleared entry can be hooked again.
  EXPECT_EQ(callInt("KorvRTSL_GicIsrHook", {127, config(KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, handler(4))}), 0);
}

TEST_F(GicTest, GetIntInfoReadsBackTheDistributor) {
  struct Case { unsigned id; KORV_INT_SENSE_e sense; KORV_INT_TYPE_e type; uint8_t target; bool enable; };
  const Case cases[] = {
      {93, KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, true},
      {104, KORV_INT_RISING_EDGE_TRIGGER, KORV_INT_FIQ, 2, false},
      {127, KORV_INT_RISING_EDGE_TRIGGER, KORV_INT_IRQ, 0x0F, true},
  };
  // Each case uses its own line, because all of them share one machine and a second hook of the
  // same number would fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(callInt("KorvRTSL_GicIsrHook", {c.id, config(c.sense, c.type, c.target, handler(1))}), 0);
    if (c.enable) {
      ASSERT_EQ(callInt("KorvRTSL_GicIntEnable", {c.id}), 0);
    }

    KORV_INT_INFO_s in{};
    // The 0xA5 pattern makes a field that the call did not fill differ from the expected value,
    // and gives IsrEntry a recognisable value that must survive.
    std::memset(&in, 0xA5, sizeof in);
    uint64_t p = m.placeBytes(&in, sizeof in);
    ASSERT_EQ(callInt("KorvRTSL_GicGetIntInfo", {c.id, p}), 0);
    auto out = m.read<KORV_INT_INFO_s>(p);
    EXPECT_EQ(out.Config.IntSense, c.sense);
    EXPECT_EQ(out.Config.IntType, c.type);
    EXPECT_EQ(out.Config.TargetCore, c.target);
    EXPECT_EQ(out.IntEnable, c.enable ? 1u : 0u);
    EXPECT_EQ(out.Config.IsrEntry, in.Config.IsrEntry) << "IsrEntry is left as it was";
  }
}

TEST_F(GicTest, GroupEnablesChangeOneBitPerWrite) {
  call("KorvRTSL_GicIntGlobalEnable");
  auto w = m.writesTo("gicc", 0);
  // Enabling goes 0, 1, 3 and disabling goes 3, 2, 0: bit 0 is changed first in both directions,
  // then bit 1.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, 1u);
  EXPECT_EQ(w[1].value, 3u);
  m.clearTrace();
  call("KorvRTSL_GicIntGlobalDisable");
  w = m.writesTo("gicc", 0);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, 2u);
  EXPECT_EQ(w[1].value, 0u);
}

TEST(GicModel, EnablesAreSetClearAndPriorityTakesBytesAndWords) {
  korvsim::Machine m;
  // Writing 5 and then 0x100 gives 0x105, since ones set enables and zeros change nothing. The
  // clear word at 0x184 reads back the same enables, and a one written there removes just that
  // bit.
  ASSERT_TRUE(m.busWrite(kDist + 0x104, 4, 0x00000005));
  ASSERT_TRUE(m.busWrite(kDist + 0x104, 4, 0x00000100));
  EXPECT_EQ(*m.busRead(kDist + 0x104, 4), 0x105u);
  EXPECT_EQ(*m.busRead(kDist + 0x184, 4), 0x105u);
  ASSERT_TRUE(m.busWrite(kDist + 0x184, 4, 0x00000001));
  EXPECT_EQ(*m.busRead(kDist + 0x104, 4), 0x104u);
  EXPECT_EQ(*m.busRead(kDist + 0x184, 4), 0x104u);

  ASSERT_TRUE(m.busWrite(kDist + 0x400 + 0x20, 4, 0x44332211));
  // Bytes are little-endian: offset 0x22 holds the 0x33 of 0x44332211, so the word becomes
  // 0x44992211. Likewise the target byte at 0x7F is the top byte of the word at 0x7C.
  ASSERT_TRUE(m.busWrite(kDist + 0x400 + 0x22, 1, 0x99));
  EXPECT_EQ(*m.busRead(kDist + 0x400 + 0x20, 4), 0x44992211u);
  EXPECT_EQ(*m.busRead(kDist + 0x400 + 0x21, 1), 0x22u);
  ASSERT_TRUE(m.busWrite(kDist + 0x800 + 0x7F, 1, 0x01));
  EXPECT_EQ(*m.busRead(kDist + 0x800 + 0x7C, 4), 0x01000000u);

  // The controller type register is not one of the registers the firmware uses.
  EXPECT_FALSE(m.busWrite(kDist + 0x004, 4, 1));
  EXPECT_EQ(m.lastStop().reason, korvsim::StopReason::UnknownRegister);
}

// Enable words past the 128 lines read 0 and ignore writes; pending lines reach a core when the
// distributor and the core's CPU interface forward their group and the target names the core.
TEST(GicModel, PendingLinesReachTheirCore) {
  korvsim::Machine m;
  auto& d = m.requireModel<korvsim::models::GicDistributor>("gicd");
  ASSERT_TRUE(m.busWrite(kDist + 0x13C, 4, 0xFFFFFFFF));
  EXPECT_EQ(*m.busRead(kDist + 0x13C, 4), 0u);

  ASSERT_TRUE(m.busWrite(kDist + 0x104, 4, 1u << 1));   // line 33
  ASSERT_TRUE(m.busWrite(kDist + 0x800 + 33, 1, 0x02)); // core 1
  ASSERT_TRUE(m.busWrite(kDist + 0x080 + 4, 4, 1u << 1)); // group 1
  ASSERT_TRUE(m.busWrite(kDist + 0x204, 4, 1u << 1));   // pending
  // Pending is set before anything forwards the line, so each step below opens one more gate and
  // the line is delivered only after the last.
  EXPECT_TRUE(d.pending(33));
  EXPECT_FALSE(d.deliverable(1)) << "distributor off";
  ASSERT_TRUE(m.busWrite(kDist + 0x000, 4, 2));
  EXPECT_FALSE(d.deliverable(1)) << "CPU interface off";
  ASSERT_TRUE(m.busWrite(0xF0042000, 4, 2));
  EXPECT_EQ(d.deliverable(1), std::optional<unsigned>(33));
  EXPECT_FALSE(d.deliverable(0)) << "another core's line";
  // The lowest priority value wins.
  ASSERT_TRUE(m.busWrite(kDist + 0x104, 4, 1u << 2));
  ASSERT_TRUE(m.busWrite(kDist + 0x080 + 4, 4, 3u << 1));
  ASSERT_TRUE(m.busWrite(kDist + 0x800 + 34, 1, 0x02));
  ASSERT_TRUE(m.busWrite(kDist + 0x400 + 33, 1, 0xA0));
  ASSERT_TRUE(m.busWrite(kDist + 0x400 + 34, 1, 0x20));
  d.setPending(34);
  EXPECT_EQ(d.deliverable(1), std::optional<unsigned>(34));
  ASSERT_TRUE(m.busWrite(kDist + 0x284, 4, 3u << 1));   // both cleared
  EXPECT_FALSE(d.deliverable(1));
}

}  // namespace
