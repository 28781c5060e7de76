// Test support: a GoogleTest fixture that runs the library test image on the emulated SoC.
//
//   class CrcTest : public korvtest::TestImage {};
//   TEST_F(CrcTest, Abc) {
//     uint64_t buf = m.placeString("abc");                  // buffer in emulated DRAM
//     EXPECT_EQ(callOk("KorvUtility_Crc32", {buf, 3}), 0x352441C2u);
//   }
//
// `m` is a fresh Machine (one core, every registered block model) with korvsoc_testimg.elf
// loaded, for each test. callOk() calls a function by symbol and fails the test (with the stop
// message and the last MMIO accesses) unless the function returned; call() returns the result for
// tests that expect a failure. Other firmware ELFs are found with korvtest::firmwarePath().
//
// Firmware headers are on the include path (struct layouts are the same: LP64 little-endian).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <korvsim/machine.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvtest {

// Path of a file in the firmware build folder ("korvsoc_testimg.elf", "ssp/fwprog/...").
std::string firmwarePath(std::string_view relative);
// Path of the library test image.
std::string testImagePath();

// Describes a failed call: the stop message plus the tail of the MMIO trace.
std::string describeFailure(const korvsim::Machine& m, const korvsim::StopEvent& stop);

class TestImage : public ::testing::Test {
protected:
  TestImage();

  // Calls `fn` and returns X0; a stop other than the return is a test failure (ADD_FAILURE, 0).
  uint64_t callOk(std::string_view fn, std::initializer_list<uint64_t> args = {},
                  const korvsim::CallOptions& options = {});
  korvsim::CallResult call(std::string_view fn, std::initializer_list<uint64_t> args = {},
                           const korvsim::CallOptions& options = {});
  // Address of a symbol (fails the test when missing).
  uint64_t sym(std::string_view name) { return m.symbol(name); }

  korvsim::Machine m;
};

}  // namespace korvtest
