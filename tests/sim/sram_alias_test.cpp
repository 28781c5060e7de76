// The CPU's view of the on-chip SRAM at 0xE0030000: the same bytes as 0xFFFF0000, and code copied
// there runs (the SRAM routines do), while the flash tests keep the FIFO path of the flash DMA.
#include <gtest/gtest.h>
#include <korvsim/machine.h>

#include <cstdint>

namespace {

TEST(SramAlias, SameBytesAsTheSram) {
  korvsim::Machine m;
  m.write<uint32_t>(0xFFFF0200, 0x11223344);
  EXPECT_EQ(m.read<uint32_t>(0xE0030200), 0x11223344u);
  m.write<uint32_t>(0xE0030FFC, 0xCAFEF00D);
  EXPECT_EQ(m.read<uint32_t>(0xFFFF0FFC), 0xCAFEF00Du);
  EXPECT_EQ(*m.busRead(0xE0030200, 4), 0x11223344u);
}

TEST(SramAlias, CodeRunsThereAndSeesTheSram) {
  korvsim::Machine m;
  // ldr w0, [x1]; add w0, w0, #1; str w0, [x1]; ret  -- at 0xFFFF0100, called through the alias.
  const uint32_t code[] = {0xB9400020, 0x11000400, 0xB9000020, 0xD65F03C0};
  m.writeMem(0xFFFF0100, code, sizeof code);
  m.write<uint32_t>(0xFFFF0800, 41);
  korvsim::CallResult r = m.callAddress(0xE0030100, {0, 0xE0030800});
  ASSERT_TRUE(r.ok()) << r.stop.message;
  EXPECT_EQ(r.x0, 42u);
  EXPECT_EQ(m.read<uint32_t>(0xFFFF0800), 42u);
}

}  // namespace
