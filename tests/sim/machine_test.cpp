// The emulated SoC itself, driven by real AArch64 code of the library test image: error
// reporting, system registers, calls, the MMIO trace, the virtual clock and stop events.
#include <korv_fixture.h>
#include <models/gic.h>
#include <models/uart.h>

#include <korvsim/machine.h>

using korvsim::StopReason;
using ::testing::HasSubstr;

namespace {

// A plain-storage block in an otherwise unused part of the 0xEC000000 window.
class TestBlock : public korvsim::StorageModel {
public:
  // LinedBlock sits at 0xEC3F1000, past this block's 0x100 bytes, so a larger TestBlock must still
  // end below that address.
  static constexpr uint64_t kBase = 0xEC3F0000;
  TestBlock() : StorageModel("testblk", kBase, 0x100) {
    defineRegisters(0x00, 4);                // 0x00..0x0C
    // Each byte of the reset value is different, so a narrow read shows which bytes it took: in
    // little-endian order offset 0x11 holds 0x77 and offset 0x17 holds 0x11.
    defineRegister(0x10, 8, 0x1122334455667788);
    // This register and the next differ in the keep flag, and SoftResetKeepsOnlySurvivingRegisters
    // relies on that: after a soft reset this one holds what was written and 0x24 is back at 0x5A.
    defineRegister(0x20, 4, 0xA5, /*keepOnSoftReset=*/true);
    defineRegister(0x24, 4, 0x5A);
  }
  static constexpr uint32_t kResetMagic = 0xDEAD;

protected:
  // Writes act as plain storage except for one value at one offset: 0xDEAD at 0x0C asks the
  // machine to stop. The same value elsewhere, or another value at 0x0C, has no side effect, so
  // ordinary store tests can use the other registers freely.
  void onWrite(uint64_t off, unsigned, uint64_t value) override {
    if (off == 0x0C && value == kResetMagic)
      machine().requestStop(StopReason::SoftReset, "test block: soft reset requested");
  }
};

// Puts a TestBlock into the machine before each test body runs. The machine takes ownership
// through the unique_ptr, and `block` refers to that same object, so a test can peek and poke
// registers behind the guest's back while guest code reaches them through kBase.
class SimTest : public korvtest::TestImage {
protected:
  SimTest() : block(static_cast<TestBlock&>(m.addModel(std::make_unique<TestBlock>()))) {}
  TestBlock& block;
};

// ---- Failures are reported with address, size, direction, PC and symbol ----------------------

struct AccessCase {
  const char* fn;
  uint64_t address;
  unsigned size;
  bool write;
  StopReason reason;
  const char* text;  // expected in the message
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its output; without it the struct would be printed as raw bytes.
void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.fn << "(0x" << std::hex << c.address << ")";
}

class AccessFailure : public SimTest, public ::testing::WithParamInterface<AccessCase> {};

// Calls a one-access helper with a bad address and checks the stop event's fields and its text
// separately. The pc must equal the helper's symbol, so the access has to be the helper's first
// instruction. The 0x1234 argument is the value for the write helpers.
TEST_P(AccessFailure, StopsWithClearMessage) {
  const AccessCase& c = GetParam();
  korvsim::CallResult r = call(c.fn, {c.address, 0x1234});
  ASSERT_EQ(r.stop.reason, c.reason) << r.stop.message;
  EXPECT_EQ(r.stop.address, c.address);
  EXPECT_EQ(r.stop.size, c.size);
  EXPECT_EQ(r.stop.write, c.write);
  EXPECT_EQ(r.stop.pc, sym(c.fn)) << r.stop.message;
  const std::string& msg = r.stop.message;
  char addr[32];
  // Pads to eight lowercase digits, the form the message uses: 0xE8005020 is looked for as
  // "0xe8005020".
  std::snprintf(addr, sizeof addr, "0x%08llx", static_cast<unsigned long long>(c.address));
  EXPECT_THAT(msg, HasSubstr(addr));
  EXPECT_THAT(msg, HasSubstr("size " + std::to_string(c.size)));
  EXPECT_THAT(msg, HasSubstr(c.write ? "write" : "read"));
  EXPECT_THAT(msg, HasSubstr(std::string("<") + c.fn + ">"));
  EXPECT_THAT(msg, HasSubstr(c.text));
}

// UnclaimedAccess is for a register address that no block covers, UnknownRegister for one inside a
// block that has no register there: 0xE8005020 is offset 0x020 of uart0. The index is part of the
// test name because korvtest_read32 occurs several times and GoogleTest needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Sim, AccessFailure,
    ::testing::Values(
        AccessCase{"korvtest_read32", 0xE03FFFF0, 4, false, StopReason::UnclaimedAccess, "unclaimed register"},
        AccessCase{"korvtest_write16", 0xE81FFF00, 2, true, StopReason::UnclaimedAccess, "unclaimed register"},
        AccessCase{"korvtest_read8", 0xDFFEFFFF, 1, false, StopReason::UnclaimedAccess, "unclaimed register"},
        AccessCase{"korvtest_read32", 0xE8005020, 4, false, StopReason::UnknownRegister,
                   "block 'uart0' has no register at offset 0x020"},
        AccessCase{"korvtest_write32", 0xE0032FFC, 4, true, StopReason::UnknownRegister,
                   "block 'uart1' has no register at offset 0xffc"},
        AccessCase{"korvtest_read32", 0x80000000, 4, false, StopReason::InvalidMemory, "outside RAM"},
        AccessCase{"korvtest_write64", 0x40000000, 8, true, StopReason::InvalidMemory, "outside RAM"}),
    [](const auto& info) { return std::string(info.param.fn) + "_" + std::to_string(info.index); });

TEST_F(SimTest, AccessPcIsTheAccessingInstructionNotTheBlockStart) {
  // korvtest_pulse32: str; nop; str; ret (one translation block).
  block.poke(0x04, 0);
  callOk("korvtest_pulse32", {TestBlock::kBase + 4, 1, 2});
  auto w = m.writesTo("testblk", 0x04);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, 1u);
  EXPECT_EQ(w[1].value, 2u);
  EXPECT_EQ(w[0].pc, sym("korvtest_pulse32"));
  // AArch64 instructions are four bytes long, so the stores lie at +0 and +8 with the nop at +4.
  // Reporting the start of the translation block would give +0 for both.
  EXPECT_EQ(w[1].pc, sym("korvtest_pulse32") + 8);
}

struct ExceptionCase {
  const char* fn;
  uint32_t code;
  // Byte distance from the function's symbol to the pc in the stop event, not an instruction
  // count.
  unsigned pcOffset;
  const char* text;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.fn; }

class CpuException : public SimTest, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(CpuException, FailsWithPcAndSymbol) {
  const ExceptionCase& c = GetParam();
  korvsim::CallResult r = call(c.fn);
  ASSERT_EQ(r.stop.reason, StopReason::CpuException) << r.stop.message;
  EXPECT_EQ(r.stop.code, c.code);
  EXPECT_EQ(r.stop.pc, sym(c.fn) + c.pcOffset);
  EXPECT_THAT(r.stop.message, HasSubstr(c.text));
  char where[64];
  std::snprintf(where, sizeof where, "<%s+0x%x>", c.fn, c.pcOffset);
  // The offset is left out of the message when it is zero: offset 4 gives "<korvtest_udf+0x4>",
  // offset 0 gives plain "<korvtest_brk>".
  EXPECT_THAT(r.stop.message, HasSubstr(c.pcOffset ? where : (std::string("<") + c.fn + ">").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Sim, CpuException,
                         ::testing::Values(ExceptionCase{"korvtest_udf", 1, 4, "undefined instruction"},
                                           ExceptionCase{"korvtest_brk", 7, 0, "breakpoint"}),
                         [](const auto& info) { return std::string(info.param.fn); });

TEST_F(SimTest, FetchOutsideLoadedCodeFailsTheCall) {
  korvsim::CallResult r = call("korvtest_jump", {0x20000000});
  ASSERT_EQ(r.stop.reason, StopReason::FetchOutsideCode) << r.stop.message;
  EXPECT_EQ(r.stop.pc, 0x20000000u);
  EXPECT_THAT(r.stop.message, HasSubstr("0x20000000"));

  // The same jump ends with another reason here, so code that handles bad jumps has to expect
  // both. It also shows that a stopped call leaves the machine able to start the next one.
  r = call("korvtest_jump", {0xC0000000});
  ASSERT_EQ(r.stop.reason, StopReason::InvalidMemory) << r.stop.message;
  EXPECT_THAT(r.stop.message, HasSubstr("0xc0000000"));
}

TEST_F(SimTest, InstructionBudget) {
  korvsim::CallOptions small;
  small.budget = 10000;
  korvsim::CallResult r = call("korvtest_spin", {1000000}, small);
  ASSERT_EQ(r.stop.reason, StopReason::BudgetExceeded) << r.stop.message;
  EXPECT_THAT(r.stop.message, HasSubstr("budget of 10000"));
  EXPECT_THAT(r.stop.message, HasSubstr("korvtest_spin"));
  // The run may overshoot its budget slightly; up to 16 instructions beyond the 10000 are
  // accepted.
  EXPECT_LE(m.lastRunInstructions(), 10000u + 16);

  // Three instructions per iteration: a budget just large enough lets it return.
  korvsim::CallOptions enough;
  // 1000 iterations take 3000 instructions, and the other 100 leave room for entry and return.
  // Adding instructions to the loop in korvtest_spin would exhaust this budget and fail the call.
  enough.budget = 3 * 1000 + 100;
  EXPECT_EQ(callOk("korvtest_spin", {1000}, enough), 1000u);
}

TEST_F(SimTest, WfiEndsTheRunAsWaitingForInterrupt) {
  korvsim::CallResult r = call("korvtest_wfi");
  ASSERT_EQ(r.stop.reason, StopReason::WaitForInterrupt) << r.stop.message;
  // The expected pc is one instruction past the symbol; HelloProgramPrintsOnUart0 expects the same
  // distance from korvsim_stop_addr.
  EXPECT_EQ(r.stop.pc, sym("korvtest_wfi") + 4);
  EXPECT_THAT(r.stop.message, HasSubstr("waiting for interrupt"));
}

// Each argument is weighted by its position, 1*1 + 2*10 + 3*100 and so on up to 87654321, so a
// lost or swapped argument register changes the sum.
TEST_F(SimTest, EightArgumentsAndX0) {
  EXPECT_EQ(callOk("korvtest_sum8", {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000}),
            1u + 20 + 300 + 4000 + 50000 + 600000 + 7000000 + 80000000);
}

// ---- System registers ---------------------------------------------------------------------

struct SysregCase {
  const char* fn;
  uint32_t key;
};

void PrintTo(const SysregCase& c, std::ostream* os) { *os << c.fn; }

class SysregRoundTrip : public SimTest, public ::testing::WithParamInterface<SysregCase> {};

TEST_P(SysregRoundTrip, WrittenValueReadsBackAtEl3AndEl1) {
  const SysregCase& c = GetParam();
  // Bits 13 to 11 of the key hold op1 of the register's encoding; the value 6 marks the EL3
  // registers, which the loop then skips at EL1.
  const unsigned op1 = (c.key >> 11) & 7;
  for (unsigned el : {3u, 1u}) {
    if (el == 1 && op1 == 6) continue;  // an EL3 register: see WrongLevelAccessIsUndefined
    korvsim::CallOptions o;
    o.el = el;
    // Adding the level makes the two rounds write different values, ending in 003 and 001, so the
    // EL1 round cannot pass on what the EL3 round left behind.
    uint64_t v = 0x0123456789ABC000ull + el;
    EXPECT_EQ(callOk(c.fn, {v}, o), v) << "EL" << el;
    EXPECT_EQ(m.sysreg(c.key), v);
    EXPECT_TRUE(m.sysregWritten(c.key));
  }
}

// substr(12) drops "korvtest_rw_" from the test name, leaving for example "sctlr_el3". A helper
// added here needs that same prefix.
INSTANTIATE_TEST_SUITE_P(
    Sim, SysregRoundTrip,
    ::testing::Values(SysregCase{"korvtest_rw_sctlr_el3", korvsim::sysreg::SCTLR_EL3},
                      SysregCase{"korvtest_rw_vbar_el3", korvsim::sysreg::VBAR_EL3},
                      SysregCase{"korvtest_rw_mair_el3", korvsim::sysreg::MAIR_EL3},
                      SysregCase{"korvtest_rw_tcr_el3", korvsim::sysreg::TCR_EL3},
                      SysregCase{"korvtest_rw_ttbr0_el3", korvsim::sysreg::TTBR0_EL3},
                      SysregCase{"korvtest_rw_scr_el3", korvsim::sysreg::SCR_EL3},
                      SysregCase{"korvtest_rw_sctlr_el1", korvsim::sysreg::SCTLR_EL1},
                      SysregCase{"korvtest_rw_cpuectlr_el1", korvsim::sysreg::CPUECTLR_EL1}),
    [](const auto& info) { return std::string(info.param.fn).substr(12); });

// An access the level may not make is UNDEFINED: the run stops at it, naming the instruction,
// and the register keeps its value.
struct WrongLevelCase {
  const char* fn;
  unsigned el;
  const char* text;
};
void PrintTo(const WrongLevelCase& c, std::ostream* os) { *os << c.fn << " at EL" << c.el; }
class WrongLevel : public SimTest, public ::testing::WithParamInterface<WrongLevelCase> {};

TEST_P(WrongLevel, AccessIsUndefined) {
  const WrongLevelCase& c = GetParam();
  korvsim::CallOptions o;
  o.el = c.el;
  const uint64_t before = m.sysreg(korvsim::sysreg::SCTLR_EL3);
  korvsim::CallResult r = call(c.fn, {0x40}, o);
  ASSERT_EQ(r.stop.reason, StopReason::CpuException) << r.stop.message;
  EXPECT_EQ(r.stop.code, 1u);
  EXPECT_THAT(r.stop.message, HasSubstr(c.text));
  // Only a lower bound, because the refused instruction need not be the first: at EL2
  // korvtest_maintenance gets past its DC and IC operations and stops at the TLBI, while at EL0 it
  // already stops at the DC.
  EXPECT_GE(r.stop.pc, sym(c.fn));
  EXPECT_EQ(m.sysreg(korvsim::sysreg::SCTLR_EL3), before);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, WrongLevel,
    ::testing::Values(
        WrongLevelCase{"korvtest_rw_sctlr_el3", 1, "MSR SCTLR_EL3, X0 is not accessible at EL1"},
        WrongLevelCase{"korvtest_rw_scr_el3", 2, "MSR SCR_EL3, X0 is not accessible at EL2"},
        WrongLevelCase{"korvtest_maintenance", 2, "TLBI ALLE3 is not accessible at EL2"},
        WrongLevelCase{"korvtest_maintenance", 0, "DC CIVAC, X0 is not accessible at EL0"},
        WrongLevelCase{"korvtest_current_el", 0, "CurrentEL is not accessible at EL0"}),
    [](const auto& info) {
      // The level is part of the name because korvtest_maintenance appears twice, once for EL2 and
      // once for EL0.
      return std::string(info.param.fn).substr(9) + "_el" + std::to_string(info.param.el);
    });

// The argument 100 must come out as 104 both in x0 and in the register; work around the access
// that was skipped or repeated would show as another number. The register's op1 is 6, an EL3
// encoding, so EL3 is the only level tried.
TEST_F(SimTest, SysregAccessInTheMiddleOfABlockRunsTheRestOnce) {
  for (unsigned el : {3u}) {
    korvsim::CallOptions o;
    o.el = el;
    EXPECT_EQ(callOk("korvtest_sysreg_midblock", {100}, o), 104u) << "EL" << el;
    EXPECT_EQ(m.sysreg(korvsim::sysregKey(3, 6, 15, 7, 7)), 104u);
  }
}

TEST_F(SimTest, CurrentElIsTheChosenLevel) {
  // EL0 is left out because reading CurrentEL there is undefined; the WrongLevel cases cover it.
  for (unsigned el : {3u, 2u, 1u}) {
    korvsim::CallOptions o;
    o.el = el;
    EXPECT_EQ(callOk("korvtest_current_el", {}, o), el);
  }
}

TEST_F(SimTest, GenericTimerCounterFollowsTheVirtualClock) {
  uint64_t before = m.ticks();
  m.advanceTicks(1000);
  uint64_t t1 = callOk("korvtest_cntpct");
  uint64_t t2 = callOk("korvtest_cntpct");
  EXPECT_GT(t1, before + 1000);
  EXPECT_GT(t2, t1);  // each read moves time on, so a poll on the counter ends
}

// The hook's `el` names the register written, not the level the code runs at: both calls use the
// default options, yet the second is reported as 1. The hook also gets the value from before the
// write, so `before` has to be read ahead of the first call.
TEST_F(SimTest, SctlrWritesReachTheHook) {
  struct Seen { int core; unsigned el; uint64_t oldValue, newValue; };
  std::vector<Seen> seen;
  m.setSctlrHook([&](korvsim::Machine&, int core, unsigned el, uint64_t o, uint64_t n) {
    seen.push_back({core, el, o, n});
  });
  uint64_t before = m.sysreg(korvsim::sysreg::SCTLR_EL3);
  callOk("korvtest_rw_sctlr_el3", {before | 1});
  callOk("korvtest_rw_sctlr_el1", {0x30D00800});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].el, 3u);
  EXPECT_EQ(seen[0].oldValue, before);
  EXPECT_EQ(seen[0].newValue, before | 1);
  EXPECT_EQ(seen[1].el, 1u);
  EXPECT_EQ(seen[1].newValue, 0x30D00800u);
}

TEST_F(SimTest, MaintenanceOperationsAreRecordedInOrder) {
  callOk("korvtest_maintenance", {0x12345678});
  const auto& ops = m.maintenanceOps();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].name, "DC CIVAC");
  EXPECT_EQ(ops[0].kind, korvsim::MaintenanceOp::Kind::DC);
  EXPECT_EQ(ops[0].operand, 0x12345678u);
  EXPECT_EQ(ops[0].pc, sym("korvtest_maintenance"));
  EXPECT_EQ(ops[1].name, "IC IALLU");
  EXPECT_EQ(ops[2].name, "TLBI ALLE3");
  EXPECT_EQ(ops[2].kind, korvsim::MaintenanceOp::Kind::TLBI);
}

// The trace and the maintenance log keep their newest records within their limits; a record's
// seq still counts every access since the last clear.
TEST(SimLimits, TraceAndMaintenanceLogStayWithinTheirLimits) {
  korvsim::MachineConfig cfg;
  cfg.traceReads = true;
  cfg.traceLimit = 16;
  cfg.maintenanceLimit = 8;
  korvsim::Machine small(cfg);
  small.load(korvtest::testImagePath());
  ASSERT_TRUE(small.call("korvtest_poll32", {0xE8005014, 100}).ok());
  const auto& t = small.trace();
  ASSERT_FALSE(t.empty());
  EXPECT_LE(t.size(), 16u);
  // The 100 polls are numbered 0 to 99. With at most 16 records kept, the last must still be 99,
  // and the loop below checks that records are dropped only from the old end, leaving no gap.
  EXPECT_EQ(t.back().seq, 99u);
  for (size_t i = 1; i < t.size(); i++) EXPECT_EQ(t[i].seq, t[i - 1].seq + 1);
  small.clearTrace();
  ASSERT_TRUE(small.call("korvtest_poll32", {0xE8005014, 1}).ok());
  EXPECT_EQ(small.trace().back().seq, 0u);

  for (uint64_t a = 0; a < 10; a++) ASSERT_TRUE(small.call("korvtest_maintenance", {a * 64}).ok());
  const auto& ops = small.maintenanceOps();
  EXPECT_LE(ops.size(), 8u);
  EXPECT_EQ(ops.back().name, "TLBI ALLE3");
  // Each call logs DC, IC and TLBI in that order, so the third record from the end is the DC of
  // the last call, whose operand is 9 * 64 = 576. Ten calls make 30 records against a limit of 8.
  EXPECT_EQ(ops[ops.size() - 3].operand, 9u * 64);
}

TEST_F(SimTest, DcZvaZeroesOneBlock) {
  uint64_t buf = m.alloc(256, 64);
  m.fillMem(buf, 0xEE, 256);
  // DC ZVA clears the whole aligned block that contains the address. buf + 72 lies inside the
  // second 64-byte block, so bytes 64 to 127 become zero and the rest stay 0xEE. This arithmetic
  // needs the 64-byte alignment asked of alloc.
  callOk("korvtest_dc_zva", {buf + 64 + 8});
  auto bytes = m.readBytes(buf, 256);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], (i >= 64 && i < 128) ? 0 : 0xEE) << i;
}

TEST_F(SimTest, ErrnoInThreadLocalStorage) {
  uint64_t value = m.alloc(8);
  // The number does not fit a 64-bit long, so strtol reports ERANGE. The guest's errno is compared
  // with the host's constant, so both C libraries must use the same number.
  EXPECT_EQ(callOk("korvtest_strtol_errno", {m.placeString("99999999999999999999999"), value}), ERANGE);
  // strtol never sets errno back to zero itself, so the 0 here also shows that the ERANGE of the
  // previous call is not carried over.
  EXPECT_EQ(callOk("korvtest_strtol_errno", {m.placeString("-0x10"), value}), 0u);
  EXPECT_EQ(m.read<int64_t>(value), -16);
}

// ---- Register blocks, trace, clock, stops --------------------------------------------------

TEST_F(SimTest, AccessSizesOnPlainStorage) {
  const uint64_t r = TestBlock::kBase + 0x10;
  EXPECT_EQ(callOk("korvtest_read8", {r + 1}), 0x77u);
  EXPECT_EQ(callOk("korvtest_read16", {r + 2}), 0x5566u);
  EXPECT_EQ(callOk("korvtest_read32", {r + 4}), 0x11223344u);
  callOk("korvtest_write8", {r + 7, 0xAB});
  EXPECT_EQ(block.peek(0x10, 8), 0xAB22334455667788u);
  // A 64-bit access reaches the model as two 32-bit accesses, low word first.
  callOk("korvtest_write64", {r, 0x0102030405060708});
  EXPECT_EQ(block.peek(0x10, 8), 0x0102030405060708u);
  EXPECT_EQ(callOk("korvtest_read64", {r}), 0x0102030405060708u);
  auto w = m.writesTo("testblk");
  // One record from the byte store and two from the halves of the 64-bit store; the reads do not
  // count, as writesTo returns writes only.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1].offset, 0x10u);
  EXPECT_EQ(w[1].size, 4u);
  EXPECT_EQ(w[2].offset, 0x14u);
}

TEST_F(SimTest, ModelStopEndsTheRunAtTheStore) {
  korvsim::CallResult r = call("korvtest_pulse32", {TestBlock::kBase + 0x0C, TestBlock::kResetMagic, 7});
  ASSERT_EQ(r.stop.reason, StopReason::SoftReset) << r.stop.message;
  EXPECT_EQ(r.stop.pc, sym("korvtest_pulse32"));
  EXPECT_THAT(r.stop.message, HasSubstr("soft reset requested"));
  // The run ended at the first store: the second never reached the block.
  EXPECT_EQ(m.writesTo("testblk", 0x0C).size(), 1u);
}

TEST_F(SimTest, SoftResetKeepsOnlySurvivingRegisters) {
  block.poke(0x20, 0x1111);
  block.poke(0x24, 0x2222);
  m.softReset();
  EXPECT_EQ(block.peek(0x20), 0x1111u);
  EXPECT_EQ(block.peek(0x24), 0x5Au);
  // Power-on restores even the register that a soft reset keeps: 0x20 goes from 0x1111 back to its
  // reset value 0xA5.
  m.powerOn();
  EXPECT_EQ(block.peek(0x20), 0xA5u);
}

TEST_F(SimTest, VirtualClockAndTraceAreDeterministic) {
  auto runOnce = [&]() {
    m.requireModel<korvsim::models::Uart>("uart0").flush();  // the line is idle at each start
    m.clearTrace();
    // Reads cost clock ticks as well, so they must be in the trace for the record count to account
    // for all the elapsed time.
    m.setTraceReads(true);
    uint64_t t0 = m.ticks();
    callOk("korvtest_hello");
    return std::make_pair(m.ticks() - t0, m.formatTrace(1000));
  };
  auto a = runOnce();
  auto b = runOnce();
  // runOnce clears the trace when it starts, so the trace now holds the second run. The first
  // run's time is checked against the second run's count, which works only if both made the same
  // number of accesses.
  EXPECT_EQ(a.first, m.trace().size() * korvsim::Machine::kTicksPerMmioAccess);
  EXPECT_EQ(a, b);
}

TEST_F(SimTest, ModelsAreFoundByName) {
  auto* u = m.model<korvsim::models::Uart>("uart2");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->base(), 0xE0033000u);
  EXPECT_EQ(m.modelAt(0xE0033014), u);
  // A model of another type under the given name yields null, not a wrongly cast pointer. The line
  // below adds a second TestBlock, whose name and address range are already taken by the fixture's
  // block.
  EXPECT_EQ(m.model<korvsim::models::Uart>("testblk"), nullptr);
  EXPECT_THROW(m.addModel(std::make_unique<TestBlock>()), korvsim::Error);
}

// A block with an interrupt line, next to TestBlock.
class LinedBlock : public korvsim::StorageModel {
public:
  LinedBlock() : StorageModel("linedblk", 0xEC3F1000, 0x100) { defineRegister(0x00); }
  // Public so that a test can connect the line before handing the block to the machine, which
  // addModel requires.
  korvsim::IrqLine irq{*this, "done"};
};

TEST_F(SimTest, AModelWithAnUnwiredLineIsRefused) {
  try {
    m.addModel(std::make_unique<LinedBlock>());
    // Reached only if addModel did not throw. The try block is used instead of EXPECT_THROW
    // because the message has to be checked too.
    ADD_FAILURE() << "a model with an unwired line was added";
  } catch (const korvsim::Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("block 'linedblk': interrupt line 'done' is not wired"));
  }
  // A refused model must leave nothing behind, otherwise the wired block added further down would
  // clash with its name.
  EXPECT_EQ(m.findModel("linedblk"), nullptr);
  LinedBlock loose;
  EXPECT_THROW(loose.irq.raise(), korvsim::Error);

  auto& gicd = m.requireModel<korvsim::models::GicDistributor>("gicd");
  auto wired = std::make_unique<LinedBlock>();
  // Wiring comes before addModel, which checks for unconnected lines. Moving the unique_ptr does
  // not move the block itself, so the line's reference to its owner stays valid.
  wired->irq.connect(gicd, 40);
  auto& added = static_cast<LinedBlock&>(m.addModel(std::move(wired)));
  added.irq.raise();
  EXPECT_TRUE(gicd.pending(40));
}

TEST_F(SimTest, SymbolsDescribeAddresses) {
  char expected[64];
  std::snprintf(expected, sizeof expected, "0x%08llx <korvtest_udf+0x4>",
                static_cast<unsigned long long>(sym("korvtest_udf") + 4));
  EXPECT_EQ(m.describe(sym("korvtest_udf") + 4), expected);
  EXPECT_THROW(m.symbol("no_such_symbol"), korvsim::Error);
}

// ---- Whole programs -------------------------------------------------------------------------

TEST_F(SimTest, HelloProgramPrintsOnUart0) {
  korvsim::StopEvent ev = m.runProgram();
  EXPECT_EQ(ev.reason, StopReason::WaitForInterrupt) << ev.message;
  EXPECT_EQ(ev.pc, sym("korvsim_stop_addr") + 4);
  EXPECT_EQ(m.requireModel<korvsim::models::Uart>("uart0").output(),
            "korvsoc: hello from core 0 of the emulated SoC\r\n");
  // An empty uart1 shows that the text went to the intended channel alone.
  EXPECT_EQ(m.requireModel<korvsim::models::Uart>("uart1").output(), "");
}

TEST_F(SimTest, ConsoleSinkSeesUartBytesLive) {
  std::string seen;
  m.setConsoleSink([&](unsigned ch, uint8_t b) {
    // Only channel 0 is collected. The exact match with "abc" also means that korvtest_uart0_line
    // sends no bytes of its own.
    if (ch == 0) seen += char(b);
  });
  callOk("korvtest_uart0_line");
  callOk("korvtest_puts", {m.placeString("abc")});
  EXPECT_EQ(seen, "abc");
}

TEST(SimLoad, LoadZeroesBssAndRejectsMissingFiles) {
  korvsim::Machine m;
  m.load(korvtest::testImagePath());
  uint64_t bss = m.symbol("__bss_start"), end = m.symbol("__bss_end");
  ASSERT_LT(bss, end);
  // Dirties memory that the first load already set up, so the zeros read afterwards can only come
  // from the second load.
  m.fillMem(bss, 0xCC, 64);
  m.load(korvtest::testImagePath());
  for (auto b : m.readBytes(bss, 64)) EXPECT_EQ(b, 0);
  EXPECT_THROW(m.load(korvtest::firmwarePath("no_such.elf")), korvsim::Error);
}

}  // namespace
