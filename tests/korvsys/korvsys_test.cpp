// CRC-32, the no-RTOS kernel-abstraction stubs and the board's partition configuration, run as
// the cross-compiled AArch64 code of the library test image.
#include "korv_fixture.h"

#include <KorvNVM_Partition.h>
#include <korv_image.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The host image tool's CRC-32, written apart from the firmware's.
uint32_t referenceCrc32(const uint8_t* p, size_t n) { return korvimg::crc32({p, n}); }

class Crc32 : public korvtest::TestImage {};

TEST_F(Crc32, KnownValues) {
  struct Case {
    std::string input;
    uint32_t crc;
  };
  // The empty input gives 0 because the all-ones start value and the final inversion of CRC-32
  // cancel when no byte is processed.
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    uint64_t buf = m.placeString(c.input);
    EXPECT_EQ(callOk("KorvUtility_Crc32", {buf, c.input.size()}), c.crc) << '"' << c.input << '"';
  }
}

TEST_F(Crc32, EmptyBufferIsZeroEvenWithNullPointer) {
  EXPECT_EQ(callOk("KorvUtility_Crc32", {0, 0}), 0u);
}

TEST_F(Crc32, MultiMegabyteBufferAtOddAddressMatchesReference) {
  // 3 MiB plus 5 gives 3145733 bytes, which is no multiple of 2, 4 or 8, so bytes are left over
  // after any word-sized steps.
  std::vector<uint8_t> data(3 * 1024 * 1024 + 5);
  // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // The one extra byte allocated keeps the shifted buffer inside its allocation.
  uint64_t buf = m.alloc(data.size() + 1) + 1;  // unaligned start
  m.writeMem(buf, data.data(), data.size());
  EXPECT_EQ(callOk("KorvUtility_Crc32", {buf, data.size()}),
            referenceCrc32(data.data(), data.size()));
}

TEST_F(Crc32, TableIsReadOnlyDataBuiltAtCompileTime) {
  // Read from the loaded image before any code ran: the table needs no start-up code.
  uint64_t table = sym("KorvCrc32Table");
  EXPECT_EQ(m.read<uint32_t>(table + 0 * 4), 0x00000000u);
  EXPECT_EQ(m.read<uint32_t>(table + 1 * 4), 0x77073096u);
  // Entry 128 is the reflected polynomial itself: 0x80 shifted right seven times is 1, and the
  // eighth step shifts that bit out and XORs the polynomial into 0.
  EXPECT_EQ(m.read<uint32_t>(table + 128 * 4), 0xEDB88320u);
  EXPECT_EQ(m.read<uint32_t>(table + 255 * 4), 0x2D02EF8Du);
  const korvsim::Symbol* s = m.symbols().get("KorvCrc32Table");
  // Stops here on a missing symbol, since the next line dereferences the pointer.
  ASSERT_NE(s, nullptr);
  // 256 entries of 4 bytes.
  EXPECT_EQ(s->size, 1024u);
}

class Kal : public korvtest::TestImage {};

TEST_F(Kal, StubsSucceedForAnyArguments) {
  uint64_t mutex = sym("_KorvNewlibMutex");
  // Null, a real mutex, an arbitrary address and all ones: the result must not depend on the
  // handle.
  const std::vector<uint64_t> pointers = {0, mutex, 0xDEADBEEF0, ~0ull};
  for (uint64_t p : pointers) {
    EXPECT_EQ(callOk("KorvKAL_MutexTake", {p, 0}), 0u) << std::hex << p;
    // Together with the call above, this covers both ends of a 32-bit second argument.
    EXPECT_EQ(callOk("KorvKAL_MutexTake", {p, 0xFFFFFFFFu}), 0u) << std::hex << p;
    EXPECT_EQ(callOk("KorvKAL_MutexGive", {p}), 0u) << std::hex << p;
  }
  EXPECT_EQ(callOk("KorvKAL_IsInISR"), 0u);
}

TEST_F(Kal, HeapLockHooksReturnAndLeaveTheMutexUntouched) {
  uint64_t mutex = sym("_KorvNewlibMutex");
  // The snapshot has to be taken before the first hook call, or a change made by that call would
  // already be part of it.
  std::vector<uint8_t> before = m.readBytes(mutex, 96);
  call("__malloc_lock", {0});
  call("__malloc_unlock", {0});
  korvsim::CallResult lock = call("__malloc_lock", {0});
  EXPECT_TRUE(lock.ok()) << lock.stop.message;
  korvsim::CallResult unlock = call("__malloc_unlock", {0});
  EXPECT_TRUE(unlock.ok()) << unlock.stop.message;
  EXPECT_EQ(m.readBytes(mutex, 96), before);
}

// picolibc's allocator takes the library-wide recursive lock through its retarget hooks: that
// lock reaches the heap lock hooks, any other lock does not.
TEST_F(Kal, LibraryHeapLockRunsTheHeapLockHooks) {
  const uint64_t heapLock = sym("__lock___libc_recursive_mutex");
  const uint64_t other = m.placeBytes(std::vector<uint8_t>(16, 0).data(), 16);
  // Each retarget hook is paired with the heap hook it must reach when given the library-wide
  // lock.
  const std::pair<const char*, const char*> hooks[] = {
      {"__retarget_lock_acquire_recursive", "__malloc_lock"},
      {"__retarget_lock_release_recursive", "__malloc_unlock"},
  };
  for (auto [hook, heapHook] : hooks) {
    SCOPED_TRACE(hook);
    korvsim::RunOptions o;
    o.entry = sym(hook);
    // Execution ends on arrival at the heap hook, so the stop reason alone shows that the hook was
    // reached.
    o.stopAddress = sym(heapHook);
    // Bounds the run: if the heap hook is never reached, the restarts set up through x30 end with
    // another stop reason instead of looping forever.
    o.budget = 10000;
    m.setX(0, heapLock);
    m.setX(30, sym(hook));   // a return would start the hook again, never reaching the heap hook
    EXPECT_EQ(m.run(o).reason, korvsim::StopReason::StopAddress);
    m.setX(0, other);
    korvsim::CallResult r = call(hook, {other});
    EXPECT_TRUE(r.ok()) << r.stop.message;
  }
}

// The configuration rows as the loaded ELF holds them.
struct Row {
  std::string name;
  // Bit mask of KORV_PARTITION_ATTR_ flags; 0 means none is set.
  uint32_t attribute;
  uint32_t bytes;
};

// Copies the first rows entries of a table out of simulated memory in table order, so an index
// here is the row number in the firmware's table.
std::vector<Row> readConfig(const korvsim::Machine& m, std::string_view table, int rows) {
  std::vector<Row> out;
  uint64_t base = m.symbol(table);
  for (int i = 0; i < rows; i++) {
    // The host's struct layout must match the target's: an 8-byte pointer and two 4-byte fields,
    // so row 2 starts at base + 32.
    auto row = m.read<KORV_PARTITION_CONFIG_s>(base + i * sizeof(KORV_PARTITION_CONFIG_s));
    // The name pointer is an address in the simulated machine, so it is read through m and must
    // never be dereferenced on the host.
    out.push_back({m.readCString(reinterpret_cast<uint64_t>(row.pPartitionName), 64),
                   row.Attribute, row.ByteCount});
  }
  return out;
}

class PartitionConfig : public korvtest::TestImage {};

constexpr uint32_t RO = KORV_PARTITION_ATTR_READ_ONLY;
constexpr uint32_t EXEC = KORV_PARTITION_ATTR_EXECUTABLE;
constexpr uint32_t FTL = KORV_PARTITION_ATTR_FTL;

TEST_F(PartitionConfig, SystemRows) {
  const std::vector<Row> expected = {
      {"BOOTSTRAP", RO, 4096},       {"BOOTLOADER", RO, 262144},
      {"FW_UPDATER", RO, 1048576},   {"ARM_TRUST_FW", RO, 1048576},
      {"HYPERVISOR", RO, 0},
  };
  auto rows = readConfig(m, "KorvNAND_SysPartConfig", KORV_NUM_SYS_PARTITION);
  // A differing row count must end the test here, because the loop indexes expected by the
  // position in rows.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(rows[i].name, expected[i].name) << "row " << i;
    EXPECT_EQ(rows[i].attribute, expected[i].attribute) << expected[i].name;
    EXPECT_EQ(rows[i].bytes, expected[i].bytes) << expected[i].name;
  }
}

TEST_F(PartitionConfig, UserRows) {
  // Twelve named rows and five empty ones make up the 17 entries. Order matters, as rows are
  // compared by index.
  const std::vector<Row> expected = {
      {"VENDOR_DATA", 0, 4096},           {"SYS_SW", RO | EXEC, 16777216},
      {"DSP_uCode", RO, 6291456},         {"SYS_DATA", RO, 25165824},
      {"LINUX_Kernel", RO | EXEC, 10485760}, {"LINUX_RFS", 0, 26214400},
      {"LINUX_HIBER_IMG", 0, 25165824},   {"VIDEO_REC_IDX", FTL, 12582912},
      {"CALIB", FTL, 1048576},            {"USER_SETTING", FTL, 262144},
      {"DRIVE_A", FTL, 124780544},        {"DRIVE_B", FTL, 0},
      {"", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"", 0, 0},
  };
  auto rows = readConfig(m, "KorvNAND_UserPartConfig", KORV_NUM_USER_PARTITION);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(rows[i].name, expected[i].name) << "row " << i;
    // Failures are labelled by row number because the empty rows share the same name.
    EXPECT_EQ(rows[i].attribute, expected[i].attribute) << "row " << i;
    EXPECT_EQ(rows[i].bytes, expected[i].bytes) << "row " << i;
  }
}

TEST_F(PartitionConfig, TablesAreTheSizeOfTheirRows) {
  // The counts are literals rather than the KORV_NUM_ constants, so adding a row means updating
  // this test too. Five rows of 16 bytes are 80 bytes, and 17 are 272.
  EXPECT_EQ(m.symbols().get("KorvNAND_SysPartConfig")->size, 5u * 16u);
  EXPECT_EQ(m.symbols().get("KorvNAND_UserPartConfig")->size, 17u * 16u);
}

}  // namespace
