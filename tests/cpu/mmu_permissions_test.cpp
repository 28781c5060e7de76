// Permissions of the translation tables, as the MMU applies them: a write through a read-only
// mapping and an instruction fetch from an execute-never mapping (Normal or Device) fault; the
// same accesses through an ordinary mapping go through, and so does a fetch from Device memory
// not marked execute-never (the bootloader runs code copied to its SRAM page that way).
#include "cpu_fixture.h"

#include <korvsim/mmu_walk.h>
#include <unicorn/unicorn.h>

namespace sr = korvsim::sysreg;
using korvsim::StopReason;

namespace {

constexpr uint64_t kAf = 1ull << 10, kReadOnly = 1ull << 7, kXn = 1ull << 54;
constexpr uint64_t kNormal = 0 << 2, kDevice = 1 << 2;   // AttrIndx into MAIR 0x00FF
constexpr uint32_t kRet = 0xD65F03C0;

class MmuPermissionsTest : public CpuTest {
protected:
  uint64_t pages = 0;   // five pages: ordinary, read-only, execute-never, Device, Device execute-never
  uint64_t page(unsigned i) const { return pages + 0x1000ull * i; }

  // 4 GB of identity map at EL3: DRAM in 2 MB blocks except the 2 MB around the test pages (in
  // 4 KB pages), the top gigabyte (register windows, SRAM) one Device block.
  void SetUp() override {
    pages = m.alloc(0x5000, 0x1000);
    const uint64_t l1 = m.alloc(0x1000, 0x1000), l2 = m.alloc(0x1000, 0x1000), l3 = m.alloc(0x1000, 0x1000);
    const uint64_t block = pages >> 21;
    for (uint64_t i = 0; i < 512; i++)
      m.write<uint64_t>(l2 + 8 * i, i == block ? (l3 | 3) : ((i << 21) | kAf | kNormal | 1));
    for (uint64_t i = 0; i < 512; i++) {
      const uint64_t pa = (block << 21) + (i << 12);
      uint64_t attrs = kAf | kNormal;
      if (pa == page(1)) attrs |= kReadOnly;
      if (pa == page(2)) attrs |= kXn;
      if (pa == page(3)) attrs = kAf | kDevice;
      if (pa == page(4)) attrs = kAf | kDevice | kXn;
      m.write<uint64_t>(l3 + 8 * i, pa | attrs | 3);
    }
    m.write<uint64_t>(l1, l2 | 3);
    m.write<uint64_t>(l1 + 24, 0xC0000000ull | kAf | kDevice | 1);
    for (unsigned i = 0; i < 5; i++) m.write<uint32_t>(page(i), kRet);
    m.setSysreg(sr::TTBR0_EL3, l1);
    m.setSysreg(sr::TCR_EL3, 32);         // T0SZ 32: 4 GB, 4 KB granule
    m.setSysreg(sr::MAIR_EL3, 0x00FF);    // attribute 0 normal write-back, 1 Device-nGnRnE
    call("korvtest_rw_sctlr_el3", {m.sysreg(sr::SCTLR_EL3) | 1});
    ASSERT_TRUE(korvsim::mmuOn(m));
  }
};

TEST_F(MmuPermissionsTest, WriteThroughAReadOnlyMappingFaults) {
  EXPECT_EQ(call("korvtest_read32", {page(1)}), kRet);
  korvsim::CallResult r = tryCall("korvtest_write32", {page(1), 5});
  EXPECT_EQ(r.stop.reason, StopReason::InvalidMemory) << r.stop.message;
  EXPECT_EQ(r.stop.address, page(1));
  EXPECT_TRUE(r.stop.write);
  EXPECT_THAT(r.stop.message, ::testing::HasSubstr("not permitted by the translation tables"));
  EXPECT_EQ(m.read<uint32_t>(page(1)), kRet);
  call("korvtest_write32", {page(0), 5});   // the ordinary page takes the write
  EXPECT_EQ(m.read<uint32_t>(page(0)), 5u);
}

TEST_F(MmuPermissionsTest, FetchFromExecuteNeverMemoryFaults) {
  // The ordinary page and the Device page without execute-never may be executed: the fetch gets
  // past the MMU to the call interface's own check of where code may run.
  for (unsigned i : {0u, 3u}) {
    SCOPED_TRACE(i == 0 ? "ordinary" : "Device");
    EXPECT_EQ(tryCall("korvtest_jump", {page(i)}).stop.reason, StopReason::FetchOutsideCode);
  }
  for (unsigned i : {2u, 4u}) {
    SCOPED_TRACE(i == 2 ? "execute-never" : "Device, execute-never");
    korvsim::CallResult r = tryCall("korvtest_jump", {page(i)});
    EXPECT_EQ(r.stop.reason, StopReason::InvalidMemory) << r.stop.message;
    EXPECT_EQ(r.stop.address, page(i));
    EXPECT_THAT(r.stop.message, ::testing::HasSubstr("do not allow execution"));
  }
  EXPECT_EQ(call("korvtest_read32", {page(2)}), kRet);   // data accesses are fine there
}

TEST_F(MmuPermissionsTest, LeafPermissionsFollowTheDescriptorAndTheLevel) {
  struct Case { uint64_t desc; unsigned el; uint32_t prot; };
  const Case cases[] = {
      {kAf | 3, 3, UC_PROT_ALL},
      {kAf | kReadOnly | 3, 3, UC_PROT_READ | UC_PROT_EXEC},
      {kAf | kXn | 3, 3, UC_PROT_READ | UC_PROT_WRITE},
      {kAf | kXn | 3, 1, UC_PROT_ALL},                       // bit 54 is UXN at EL1
      {kAf | (1ull << 53) | 3, 1, UC_PROT_READ | UC_PROT_WRITE},  // PXN
      {kAf | kDevice | 3, 3, UC_PROT_ALL},
      {kAf | kDevice | kXn | 3, 3, UC_PROT_READ | UC_PROT_WRITE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(korvsim::leafPermissions(c.desc, c.el, 0x00FF), c.prot) << std::hex << c.desc << " EL" << c.el;
}

}  // namespace
