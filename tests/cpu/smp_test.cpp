// Four cores on one virtual clock: the scheduler's turns (deterministic, a spin lock shared by
// four cores, WFE parked until a SEV or an interrupt for its core, WFI of one core while another
// runs, every core asleep, the budget over all cores, a stop naming its core). Then the
// bootloader bring-up of a secondary core on a two-core machine: core 0 builds the tables and
// waits for core 1's answer (two cores counted), core 1 waits for its flag, sets its registers
// from core 0's tables and answers; both then run translated.
#include "cpu_fixture.h"

#include <vector>

#include <korvsim/mmu_walk.h>

#include "KorvRTSL_MMU.h"

namespace {

using korvsim::StopReason;

// A four-core machine with the library test image: started cores run a function of the image
// with their own stack and return into a WFI; core 0's run returns to the stop address.
struct FourCores {
  explicit FourCores(uint64_t quantum = 5000) : m(config(quantum)) {
    m.load(korvtest::testImagePath());
    for (int c = 1; c < 4; c++) stacks[c] = m.alloc(0x4000) + 0x4000;
  }
  static korvsim::MachineConfig config(uint64_t quantum) {
    korvsim::MachineConfig c;
    c.cores = 4;
    c.quantum = quantum;
    return c;
  }
  void start(int core, std::string_view fn, std::initializer_list<uint64_t> args) {
    m.startCore(core, m.symbol(fn));
    unsigned n = 0;
    for (uint64_t a : args) m.setX(n++, a, core);
    m.setX(30, m.symbol("korvtest_wfi"), core);
    m.setSp(stacks[core], core);
  }
  // Core 0 runs fn with the started cores taking their turns.
  korvsim::StopEvent run0(std::string_view fn, std::initializer_list<uint64_t> args,
                          uint64_t budget = korvsim::kDefaultBudget, bool returns = true) {
    unsigned n = 0;
    for (uint64_t a : args) m.setX(n++, a, 0);
    const uint64_t stopAt = m.symbol("korvsim_stop_addr");
    m.setX(30, returns ? stopAt : m.symbol("korvtest_wfi"), 0);
    korvsim::RunOptions o;
    o.entry = m.symbol(fn);
    o.budget = budget;
    o.stopAddress = stopAt;
    return m.run(o);
  }

  korvsim::Machine m;
  uint64_t stacks[4] = {};
};

class Scheduler : public ::testing::Test, protected FourCores {};

// Four cores take a spin lock by turns: n rounds each of lock, count + 1, unlock.
struct CountOutcome {
  std::vector<uint32_t> log;  // the core of each increment
  std::vector<uint64_t> instructions;
  uint64_t total, ticks;
  bool operator==(const CountOutcome&) const = default;
};
constexpr uint64_t kRounds = 50;
CountOutcome countOnFourCores(FourCores& f) {
  korvsim::Machine& m = f.m;
  const uint64_t lock = m.alloc(8), log = m.alloc(4 * 4 * kRounds);
  for (int c = 1; c < 4; c++) f.start(c, "korvtest_smp_count", {lock, kRounds, log});
  korvsim::StopEvent ev = f.run0("korvtest_smp_count", {lock, kRounds, log}, korvsim::kDefaultBudget, false);
  EXPECT_EQ(ev.reason, StopReason::WaitForInterrupt) << ev.message;
  EXPECT_EQ(m.read<uint32_t>(lock + 4), 4 * kRounds) << "every increment under the lock counts";
  EXPECT_EQ(m.read<uint32_t>(lock), 0u) << "the lock is free at the end";
  CountOutcome o;
  for (uint64_t i = 0; i < 4 * kRounds; i++) o.log.push_back(m.read<uint32_t>(log + 4 * i));
  for (int c = 0; c < 4; c++) o.instructions.push_back(m.coreInstructions(c));
  o.total = m.lastRunInstructions();
  o.ticks = m.ticks();
  return o;
}

// A turn of 37 instructions often ends inside the lock, so the others find it taken and wait with
// WFE until the holder's SEV. Every increment counts, and the same start gives the same
// interleaving, core by core and instruction by instruction.
TEST(SchedulerSpinLock, FourCoresCountExactlyAndTheSameEveryTime) {
  FourCores f(37);
  const CountOutcome first = countOnFourCores(f);
  uint64_t sum = 0, changes = 0;
  for (uint64_t c : first.instructions) sum += c;
  EXPECT_EQ(sum, first.total) << "the budget counts every core";
  std::vector<int> perCore(4);
  for (size_t i = 0; i < first.log.size(); i++) {
    ASSERT_LT(first.log[i], 4u);
    perCore[first.log[i]]++;
    if (i > 0 && first.log[i] != first.log[i - 1]) changes++;
  }
  EXPECT_EQ(perCore, std::vector<int>(4, kRounds));
  EXPECT_GT(changes, 20u) << "the cores took the lock by turns, not one after the other";
  for (int c = 1; c < 4; c++) EXPECT_EQ(f.m.coreStatus(c), korvsim::CoreStatus::WaitingForInterrupt) << c;

  FourCores again(37);
  EXPECT_EQ(countOnFourCores(again), first) << "the same start, the same interleaving";
}

TEST_F(Scheduler, WfeParksTheCoreUntilAnotherCoresSev) {
  const uint64_t flag = m.alloc(4);
  start(1, "korvtest_wfe_wait", {flag});
  // Core 0 runs a long while: core 1 read the flag once and is parked, costing nothing.
  korvsim::StopEvent ev = run0("korvtest_spin", {200000});
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << ev.message;
  EXPECT_EQ(m.coreStatus(1), korvsim::CoreStatus::WaitingForEvent);
  EXPECT_LT(m.coreInstructions(1), 10u);
  EXPECT_GT(m.coreInstructions(0), 200000u);
  const uint64_t parkedAt = m.pc(1);

  // A store without an event does not wake it.
  m.write<uint32_t>(flag, 1);
  ASSERT_EQ(run0("korvtest_spin", {20000}).reason, StopReason::StopAddress);
  EXPECT_EQ(m.coreStatus(1), korvsim::CoreStatus::WaitingForEvent);
  EXPECT_EQ(m.coreInstructions(1), 0u);
  EXPECT_EQ(m.pc(1), parkedAt);

  // Core 0's SEV sets core 1's event register; at its next turn core 1 looks again and returns.
  m.write<uint32_t>(flag, 0);
  ASSERT_EQ(run0("korvtest_set_sev", {flag, 7}).reason, StopReason::StopAddress);
  EXPECT_TRUE(m.eventRegister(1));
  ev = run0("korvtest_spin", {20000});
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << ev.message;
  EXPECT_EQ(m.coreStatus(1), korvsim::CoreStatus::WaitingForInterrupt);
  EXPECT_EQ(m.x(0, 1), 2u) << "one look before the WFE, one after the SEV";
  EXPECT_FALSE(m.eventRegister(1));
}

// A pending interrupt routed to the parked core wakes its WFE (with interrupts masked it is not
// taken: the core looks again and waits again, woken as long as the line stays pending); a line
// routed to another core leaves it parked.
TEST_F(Scheduler, AnInterruptForTheCoreWakesItsWfe) {
  constexpr uint64_t kDist = 0xF0041000, kCpuIf = 0xF0042000;
  const uint64_t flag = m.alloc(4);
  start(1, "korvtest_wfe_wait", {flag});
  ASSERT_EQ(run0("korvtest_spin", {20000}).reason, StopReason::StopAddress);
  ASSERT_EQ(m.coreStatus(1), korvsim::CoreStatus::WaitingForEvent);
  ASSERT_EQ(m.x(1, 1), 1u) << "looks at the flag so far";
  for (auto [addr, value] : std::initializer_list<std::pair<uint64_t, uint32_t>>{
           {kDist + 0x000, 2}, {kCpuIf, 2}, {kDist + 0x104, 1u << 1}, {kDist + 0x080 + 4, 1u << 1},
           {kDist + 0x800 + 33, 0x01}, {kDist + 0x204, 1u << 1}})
    ASSERT_TRUE(m.busWrite(addr, addr == kDist + 0x800 + 33 ? 1 : 4, value));
  ASSERT_EQ(run0("korvtest_spin", {20000}).reason, StopReason::StopAddress);
  EXPECT_EQ(m.x(1, 1), 1u) << "line 33 goes to core 0";

  ASSERT_TRUE(m.busWrite(kDist + 0x800 + 33, 1, 0x02));
  ASSERT_EQ(run0("korvtest_spin", {20000}).reason, StopReason::StopAddress);
  EXPECT_GT(m.x(1, 1), 1u) << "the pending line for core 1 woke its WFE";
}

TEST_F(Scheduler, OneCoreAtWfiWhileAnotherRuns) {
  start(1, "korvtest_wfi", {});
  korvsim::StopEvent ev = run0("korvtest_spin", {50000});
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << ev.message;
  EXPECT_EQ(m.x(0, 0), 50000u);
  EXPECT_EQ(m.coreStatus(1), korvsim::CoreStatus::WaitingForInterrupt);
  EXPECT_EQ(m.coreStatus(0), korvsim::CoreStatus::Held) << "a run's own core stays as the SoC holds it";
}

TEST_F(Scheduler, EveryCoreAsleepSleepsForever) {
  const uint64_t flag = m.alloc(4);
  start(1, "korvtest_wfi", {});
  start(2, "korvtest_wfe_wait", {flag});
  korvsim::StopEvent ev = run0("korvtest_wfi", {});
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << ev.message;
  EXPECT_EQ(ev.core, 0);
  EXPECT_THAT(ev.message, testing::StartsWith("cores 0-1 waiting for interrupt (WFI) at PC " +
                                              m.describe(m.symbol("korvtest_wfi")) + "; core 2 waiting for an event (WFE) at PC "));
  EXPECT_THAT(ev.message, testing::HasSubstr("sleeps forever"));
  EXPECT_THAT(ev.message, testing::Not(testing::HasSubstr("core 3")));
  EXPECT_EQ(m.coreStatus(3), korvsim::CoreStatus::Held);
}

TEST_F(Scheduler, BudgetCountsEveryCore) {
  start(1, "korvtest_spin", {1'000'000'000});
  korvsim::StopEvent ev = run0("korvtest_spin", {1'000'000'000}, 1'000'000);
  ASSERT_EQ(ev.reason, StopReason::BudgetExceeded) << ev.message;
  const uint64_t c0 = m.coreInstructions(0), c1 = m.coreInstructions(1);
  EXPECT_EQ(c0 + c1, m.lastRunInstructions());
  EXPECT_NEAR(double(m.lastRunInstructions()), 1e6, 10);
  EXPECT_NEAR(double(c0), double(c1), 5000 + 10) << "turn by turn, at most one turn apart";
}

TEST_F(Scheduler, StopNamesItsCore) {
  start(2, "korvtest_udf", {});
  korvsim::StopEvent ev = run0("korvtest_spin", {1'000'000'000});
  ASSERT_EQ(ev.reason, StopReason::CpuException) << ev.message;
  EXPECT_EQ(ev.core, 2);
  EXPECT_EQ(ev.pc, m.symbol("korvtest_udf") + 4);
  EXPECT_THAT(ev.message, testing::StartsWith("core 2: CPU exception: undefined instruction"));
  EXPECT_LE(m.coreInstructions(0), 5000u + 10) << "core 0 had one turn";
}

TEST(SchedulerReset, ResetsHoldTheStartedCores) {
  korvsim::MachineConfig cfg;
  cfg.cores = 4;
  korvsim::Machine m(cfg);
  m.startCore(1, 0x1000);
  m.startCore(3, 0x1000);
  EXPECT_EQ(m.coreStatus(1), korvsim::CoreStatus::Running);
  m.softReset();
  EXPECT_EQ(m.coreStatus(1), korvsim::CoreStatus::Held);
  EXPECT_EQ(m.coreStatus(3), korvsim::CoreStatus::Held);
  m.startCore(2, 0x1000);
  m.powerOn();
  EXPECT_EQ(m.coreStatus(2), korvsim::CoreStatus::Held);
}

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
