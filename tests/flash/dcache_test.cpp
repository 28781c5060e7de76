// The flash DMA against the data cache: with the cache on, a core's stores reach the DMA only
// once cleaned and the DMA's writes reach the core only once its lines are invalidated; turning
// the cache off without a clean leaves the dirty lines out of memory. Each case runs the layer's
// routine as it is, with its maintenance taken out (the routine returns at once), and with it
// taken out on a machine set coherent.
#include "flash_fixture.h"

#include <korvsim/machine.h>

namespace {

using namespace flashtest;

enum class Op { Program, Read, TurnOff };
enum class Variant { Maintained, Skipped, SkippedCoherent };

struct DcacheCase {
  Op op;
  Variant variant;
};
void PrintTo(const DcacheCase& c, std::ostream* os) { *os << int(c.op) << "/" << int(c.variant); }

class DataCache : public FlashTest, public ::testing::WithParamInterface<DcacheCase> {
protected:
  static constexpr uint32_t kPage = 600 * kPagesPerBlk;
  static constexpr uint32_t kRet = 0xD65F03C0;
  std::vector<uint8_t> data = std::vector<uint8_t>(kPageSize);
  uint64_t main = 0, spare = 0;

  void SetUp() override {
    bringUp();
    for (uint32_t i = 0; i < kPageSize; i++) data[i] = uint8_t(i * 7 + 1);
    main = m.alloc(kPageSize);
    spare = m.alloc(kSpareSize);
  }
  uint64_t sctlr() { return m.sysreg(korvsim::sysreg::SCTLR_EL3); }
  void cacheOn() { m.setSysreg(korvsim::sysreg::SCTLR_EL3, sctlr() | 5); }  // M and C
  void cpuFill(uint8_t byte) { callOk("memset", {main, byte, kPageSize}); }
  void skip(const char* routine) { m.write<uint32_t>(sym(routine), kRet); }
};

TEST_P(DataCache, DmaSeesWhatTheRoutinesMaintain) {
  const DcacheCase& c = GetParam();
  if (c.variant == Variant::SkippedCoherent) m.setSetting("cache.coherent", "1");
  const bool skipped = c.variant != Variant::Maintained;
  const bool fresh = c.variant != Variant::Skipped;
  switch (c.op) {
    case Op::Program: {
      cacheOn();
      cpuFill(0x5A);  // the buffer the core just wrote, still in its cache
      if (skipped) skip("KorvRTSL_CacheCleanDataCacheRange");
      ASSERT_EQ(callInt("KorvRTSL_NandProgram", {kPage, 1, main, spare}), 0);
      EXPECT_EQ(chip().mainData(kPage), std::vector<uint8_t>(kPageSize, fresh ? 0x5A : 0x00));
      break;
    }
    case Op::Read: {
      m.writeMem(main, data.data(), kPageSize);
      ASSERT_EQ(callInt("KorvRTSL_NandProgram", {kPage, 1, main, spare}), 0);
      cacheOn();
      cpuFill(0x00);  // the core's lines hold the buffer's old bytes
      if (skipped) skip("KorvRTSL_CacheInvalidateDataCacheRange");
      ASSERT_EQ(callInt("KorvRTSL_NandRead", {kPage, 1, main, spare}), 0);
      EXPECT_EQ(m.readBytes(main, kPageSize), fresh ? data : std::vector<uint8_t>(kPageSize, 0x00));
      break;
    }
    case Op::TurnOff: {
      cacheOn();
      cpuFill(0x5A);
      if (!skipped) callOk("KorvRTSL_CacheCleanDataCacheRange", {main, kPageSize});
      callOk("KorvRTSL_CpuWriteSysCtrl", {sctlr() & ~uint64_t(4)});
      EXPECT_FALSE(m.dataCacheOn());
      EXPECT_EQ(m.readBytes(main, kPageSize), std::vector<uint8_t>(kPageSize, fresh ? 0x5A : 0x00));
      break;
    }
  }
}

std::string caseName(const DcacheCase& c) {
  static const char* const kOp[] = {"Program", "Read", "TurnOff"};
  static const char* const kVariant[] = {"Maintained", "Skipped", "SkippedCoherent"};
  return std::string(kOp[int(c.op)]) + kVariant[int(c.variant)];
}

INSTANTIATE_TEST_SUITE_P(
    Flash, DataCache,
    ::testing::Values(DcacheCase{Op::Program, Variant::Maintained}, DcacheCase{Op::Program, Variant::Skipped},
                      DcacheCase{Op::Program, Variant::SkippedCoherent},
                      DcacheCase{Op::Read, Variant::Maintained}, DcacheCase{Op::Read, Variant::Skipped},
                      DcacheCase{Op::Read, Variant::SkippedCoherent},
                      DcacheCase{Op::TurnOff, Variant::Maintained}, DcacheCase{Op::TurnOff, Variant::Skipped},
                      DcacheCase{Op::TurnOff, Variant::SkippedCoherent}),
    [](const auto& info) { return caseName(info.param); });

// A cache turned off with dirty lines still holds them: a set/way clean afterwards writes them
// back, an invalidate drops them, and turning it on again shows them to the core again.
TEST_F(DataCache, DirtyLinesOfACacheTurnedOffAreCleanedOrDropped) {
  cacheOn();
  const uint64_t on = sctlr();
  cpuFill(0x5A);
  callOk("KorvRTSL_CpuWriteSysCtrl", {on & ~uint64_t(4)});
  ASSERT_EQ(m.read<uint8_t>(main), 0x00);
  callOk("KorvRTSL_CpuWriteSysCtrl", {on});
  EXPECT_EQ(m.read<uint8_t>(main), 0x5A);  // a hit again
  callOk("KorvRTSL_CpuWriteSysCtrl", {on & ~uint64_t(4)});
  callOk("CACHE_DataCacheCleanAll", {0});
  EXPECT_EQ(m.readBytes(main, kPageSize), std::vector<uint8_t>(kPageSize, 0x5A));

  callOk("KorvRTSL_CpuWriteSysCtrl", {on});
  cpuFill(0x33);
  callOk("KorvRTSL_CpuWriteSysCtrl", {on & ~uint64_t(4)});
  callOk("KorvRTSL_CacheInvalidateDataCacheRange", {main, kPageSize});
  callOk("KorvRTSL_CpuWriteSysCtrl", {on});
  EXPECT_EQ(m.readBytes(main, kPageSize), std::vector<uint8_t>(kPageSize, 0x5A));
}

}  // namespace
