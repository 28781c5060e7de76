// Bootloader bring-up of a secondary core on a two-core machine: core 0 builds the tables and
// waits for core 1's answer (two cores counted), core 1 waits for its flag, sets its registers
// from core 0's tables and answers; both then run translated.
#include "cpu_fixture.h"

#include <korvsim/mmu_walk.h>

#include "KorvRTSL_MMU.h"

namespace {

using korvsim::StopReason;

class SmpTest : public ::testing::Test {
protected:
  SmpTest() : m(config()) {
    m.load(korvtest::testImagePath());
    uint64_t ctrl = m.symbol("KorvMmuUserCtrl");
    m.write<uint64_t>(ctrl + offsetof(KORV_MMU_USER_CTRL_s, pMemMapInfo), m.symbol("MMU_BldRamMapInfo"));
    m.write<int32_t>(ctrl + offsetof(KORV_MMU_USER_CTRL_s, MemMapNumRegion), 6);
    stack1 = m.alloc(0x10000) + 0x10000;
  }
  static korvsim::MachineConfig config() {
    korvsim::MachineConfig c;
    c.cores = 2;
    return c;
  }

  // Starts fn on a core for a number of instructions.
  StopReason start(int core, std::string_view fn, std::initializer_list<uint64_t> args, uint64_t budget) {
    korvsim::CallOptions o;
    o.core = core;
    o.budget = budget;
    if (core == 1) o.sp = stack1;
    return m.call(fn, args, o).stop.reason;
  }
  // Lets a core that ran out of budget go on where it stopped.
  StopReason resume(int core, uint64_t budget) {
    korvsim::RunOptions o;
    o.entry = m.pc(core);
    o.sp = m.sp(core);
    o.core = core;
    o.budget = budget;
    o.stopAddress = m.symbol("korvsim_stop_addr");
    return m.run(o).reason;
  }
  uint32_t flag(unsigned core) { return m.read<uint32_t>(m.symbol("_KorvMmuInitCtrlFlag") + 4 * core); }

  korvsim::Machine m;
  uint64_t stack1 = 0;
};

TEST_F(SmpTest, PrimaryWaitsForTheSecondaryAndBothTranslateWithTheSameTables) {
  // Core 1 enters the start code first and waits for its flag.
  EXPECT_EQ(start(1, "KorvRTSL_MmuSetupNonPrimaryProcessorPreSCU", {}, 20000), StopReason::BudgetExceeded);
  EXPECT_EQ(flag(1), KORV_MMU_INIT_FLAG_LOAD);

  // Core 0 builds the tables, releases core 1's flag and waits for its answer.
  EXPECT_EQ(start(0, "KorvRTSL_MmuSetupPrimaryProcessor", {2}, 5'000'000), StopReason::BudgetExceeded);
  EXPECT_EQ(flag(0), KORV_MMU_INIT_FLAG_CORE_READY);
  EXPECT_EQ(flag(1), KORV_MMU_INIT_FLAG_TABLE_READY);
  EXPECT_FALSE(korvsim::mmuOn(m, 0)) << "core 0 turns translation on only after the answer";

  // Core 1 answers; core 0 goes on and turns translation on.
  ASSERT_EQ(resume(1, 1'000'000), StopReason::StopAddress);
  EXPECT_EQ(flag(1), KORV_MMU_INIT_FLAG_CORE_READY);
  EXPECT_EQ(m.sysreg(korvsim::sysreg::TTBR0_EL3, 1), m.symbol("_KorvMMU_PageTable"));
  ASSERT_EQ(resume(0, 1'000'000), StopReason::StopAddress);
  EXPECT_TRUE(korvsim::mmuOn(m, 0));

  // After the release core 1 turns translation on with core 0's tables and sees the same window.
  ASSERT_EQ(start(1, "KorvRTSL_MmuSetupNonPrimaryProcessorPostSCU", {}, 1'000'000), StopReason::StopAddress);
  EXPECT_TRUE(korvsim::mmuOn(m, 1));
  auto recs = korvsim::mmuEnableRecords(m);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].core, 1);
  EXPECT_TRUE(recs[1].walk.errors.empty()) << recs[1].walk.errors.front();
  EXPECT_EQ(recs[1].aliases.size(), 1u);

  const uint32_t word = 0xC0FFEE11;
  m.write<uint32_t>(0x1400, word);
  for (int core : {0, 1}) {
    korvsim::CallOptions o;
    o.core = core;
    if (core == 1) o.sp = stack1;
    auto r = m.call("KorvUtility_Crc32", {0xFF701400, 4}, o);
    ASSERT_TRUE(r.ok()) << "core " << core << ": " << r.stop.message;
    auto direct = m.call("KorvUtility_Crc32", {0x1400, 4}, o);
    EXPECT_EQ(r.x0, direct.x0) << "core " << core;
    EXPECT_EQ(m.call("KorvUtility_Crc32", {0xFFFF1000, 4}, o).stop.reason, StopReason::InvalidMemory)
        << "core " << core;
  }
}

}  // namespace
