// Code replaced in the on-chip SRAM while a core had it translated: the next run of it on any
// core runs what the SRAM holds now, also on a core other than the one that noticed the change.
#include <gtest/gtest.h>
#include <korvsim/machine.h>

#include <cstdint>

namespace {

constexpr uint64_t kRoutine = 0xFFFF0200, kCopier = 0xFFFF0100;
constexpr uint32_t kMovW0_1 = 0x52800020, kMovW0_2 = 0x52800040, kRet = 0xD65F03C0;

struct ReplaceCase {
  const char* name;
  bool writerRunsIt;  // core 0 runs the new routine before core 1 does
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }
class SramCodeReplaced : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(SramCodeReplaced, TheOtherCoreRunsTheNewCode) {
  korvsim::MachineConfig cfg;
  cfg.cores = 2;
  korvsim::Machine m(cfg);
  const uint32_t routine[] = {kMovW0_1, kRet};
  const uint32_t copier[] = {0xB9000022, kRet};  // str w2, [x1]; ret
  m.writeMem(kRoutine, routine, sizeof routine);
  m.writeMem(kCopier, copier, sizeof copier);
  korvsim::CallOptions core1;
  core1.core = 1;

  korvsim::CallResult r = m.callAddress(kRoutine, {}, core1);
  ASSERT_TRUE(r.ok()) << r.stop.message;
  ASSERT_EQ(r.x0, 1u);

  r = m.callAddress(kCopier, {0, kRoutine, kMovW0_2});  // core 0 replaces the routine's first word
  ASSERT_TRUE(r.ok()) << r.stop.message;
  if (GetParam().writerRunsIt) {
    r = m.callAddress(kRoutine);
    ASSERT_TRUE(r.ok()) << r.stop.message;
    EXPECT_EQ(r.x0, 2u) << "core 0";
  }
  r = m.callAddress(kRoutine, {}, core1);
  ASSERT_TRUE(r.ok()) << r.stop.message;
  EXPECT_EQ(r.x0, 2u) << "core 1 ran its translation of the old routine";
}
INSTANTIATE_TEST_SUITE_P(Cases, SramCodeReplaced,
                         ::testing::Values(ReplaceCase{"core 0 runs the new code first", true},
                                           ReplaceCase{"core 0 only writes it", false}),
                         [](const auto& info) { return info.param.writerRunsIt ? "WriterRunsIt" : "WriterOnlyWrites"; });

}  // namespace
