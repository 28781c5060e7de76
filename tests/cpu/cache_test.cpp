// Caches and CPU control: the lines a range operation touches, the set/way operands and order of
// the whole-cache operations, the system control register by exception level, the core number.
#include "cpu_fixture.h"

#include "KorvRTSL_CPU.h"
#include "KorvRTSL_Cache.h"

namespace {

using korvsim::sysreg::SCTLR_EL1;
using korvsim::sysreg::SCTLR_EL2;
using korvsim::sysreg::SCTLR_EL3;

// Every set/way operand of one level, ways outer, sets inner.
std::vector<MaintOp> setWay(const std::string& name, unsigned level) {
  std::vector<MaintOp> v;
  unsigned ways = level == 1 ? 4 : 16, sets = level == 1 ? 128 : 256, shift = level == 1 ? 30 : 28;
  for (uint64_t w = 0; w < ways; w++)
    for (uint64_t s = 0; s < sets; s++)
      v.push_back({name, (w << shift) | (s << 6) | ((level - 1) << 1)});
  return v;
}

std::vector<MaintOp> concat(std::initializer_list<std::vector<MaintOp>> parts) {
  std::vector<MaintOp> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

class CacheTest : public CpuTest {};

TEST_F(CacheTest, RangeOperationsTouchEveryLineOfTheRangeOnly) {
  struct Case { uint64_t addr; uint32_t size; std::vector<uint64_t> lines; };
  const Case cases[] = {
      {0x1000003F, 1, {0x10000000}},
      {0x1000003F, 2, {0x10000000, 0x10000040}},
      {0x10000000, 0, {}},
      {0x10000000, 0x40, {0x10000000}},                // last byte ends a line
      {0x10000001, 0x7F, {0x10000000, 0x10000040}},
      {0x10000010, 0xC0, {0x10000000, 0x10000040, 0x10000080, 0x100000C0}},
      {0xFFFFFFC0, 0x80, {0xFFFFFFC0, 0x100000000}},   // end computed in 64 bits
  };
  const std::pair<const char*, const char*> fns[] = {
      {"KorvRTSL_CacheInvalidateDataCacheRange", "DC IVAC"},
      {"KorvRTSL_CacheCleanDataCacheRange", "DC CVAC"},
      {"KorvRTSL_CacheFlushDataCacheRange", "DC CIVAC"},
  };
  for (const auto& [fn, op] : fns)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fn) + " size " + std::to_string(c.size));
      m.clearMaintenanceOps();
      call(fn, {c.addr, c.size});
      std::vector<Op> want;
      for (uint64_t l : c.lines) want.push_back({op, l});
      EXPECT_EQ(ops(), want);
    }
}

TEST_F(CacheTest, SizeZeroIssuesNoBarrierEither) {
  // The routine returns straight away (size check, return): it never reaches the loop's DSB.
  for (const char* fn : {"KorvRTSL_CacheInvalidateDataCacheRange", "KorvRTSL_CacheCleanDataCacheRange",
                         "KorvRTSL_CacheFlushDataCacheRange"}) {
    call(fn, {0x10000000, 0});
    EXPECT_LE(m.lastRunInstructions(), 4u) << fn;
  }
}

TEST_F(CacheTest, WholeCacheOperationsBySetAndWay) {
  struct Case { const char* fn; std::initializer_list<uint64_t> args; std::vector<Op> want; };
  const Case cases[] = {
      {"CACHE_DataCacheCleanAll", {0}, setWay("DC CSW", 1)},
      {"CACHE_DataCacheCleanAll", {1}, setWay("DC CSW", 2)},
      {"CACHE_DataCacheCleanAll", {7}, setWay("DC CSW", 1)},
      {"KorvRTSL_CacheCleanEntireDataCache", {}, concat({setWay("DC CSW", 1), setWay("DC CSW", 2)})},
      {"KorvRTSL_CacheInvalidateEntireDataCache", {}, concat({setWay("DC ISW", 2), setWay("DC ISW", 1)})},
      {"KorvRTSL_CacheFlushEntireDataCache", {},
       concat({setWay("DC CSW", 1), setWay("DC CISW", 2), setWay("DC CISW", 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    m.clearMaintenanceOps();
    call(c.fn, c.args);
    EXPECT_TRUE(ops() == c.want) << ops().size() << " operations, " << c.want.size() << " wanted";
  }
}

TEST_F(CacheTest, SystemControlRegisterOfTheCurrentLevel) {
  // At EL0 the routines cannot run: reading CurrentEL is UNDEFINED there.
  for (const char* fn : {"KorvRTSL_CpuReadSysCtrl", "KorvRTSL_CpuWriteSysCtrl"}) {
    korvsim::CallResult r = tryCall(fn, {0}, 0);
    EXPECT_EQ(r.stop.reason, korvsim::StopReason::CpuException) << fn;
    EXPECT_THAT(r.stop.message, ::testing::HasSubstr("CurrentEL is not accessible at EL0")) << fn;
  }
  const uint32_t keys[] = {SCTLR_EL1, SCTLR_EL2, SCTLR_EL3};
  for (unsigned el = 1; el <= 3; el++) {
    SCOPED_TRACE(el);
    for (unsigned k = 0; k < 3; k++) m.setSysreg(keys[k], 0x1001 + k);
    EXPECT_EQ(call("KorvRTSL_CpuReadSysCtrl", {}, el), 0x1000u + el);

    // Only the low 32 bits of the argument are the value (M stays clear: no translation).
    call("KorvRTSL_CpuWriteSysCtrl", {0xFFFFFFFF80001004ULL}, el);
    for (unsigned k = 0; k < 3; k++)
      EXPECT_EQ(m.sysreg(keys[k]), k + 1 == el ? 0x80001004u : 0x1001u + k) << "SCTLR_EL" << k + 1;
  }
}

TEST_F(CacheTest, CoreNumberIsTheLowTwoBitsOfMpidr) {
  for (uint64_t mpidr : {0x80000000ULL, 0x80000001ULL, 0x80000102ULL, 0x81000003ULL}) {
    m.setSysreg(korvsim::sysreg::MPIDR_EL1, mpidr);
    EXPECT_EQ(call("KorvRTSL_CpuGetCoreID"), mpidr & 3);
  }
}

}  // namespace
