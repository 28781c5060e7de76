/*
 * Ties the fixture to the firmware folder fixed at compile time by KORV_FW_DIR: the constructor
 * loads the test image into the machine, and both call wrappers run functions on it, one judging
 * the stop and one handing it back.
 */
#include "korv_fixture.h"

#ifndef KORV_FW_DIR
#error "KORV_FW_DIR must name the firmware build folder"
#endif

namespace korvtest {

std::string firmwarePath(std::string_view relative) {
  return std::string(KORV_FW_DIR) + "/" + std::string(relative);
}

std::string testImagePath() { return firmwarePath("korvsoc_testimg.elf"); }

std::string describeFailure(const korvsim::Machine& m, const korvsim::StopEvent& stop) {
  std::string s = std::string(korvsim::toString(stop.reason)) + ": " + stop.message;
  if (!m.trace().empty()) s += "\nlast MMIO accesses:\n" + m.formatTrace(20);
  return s;
}

TestImage::TestImage() { m.load(testImagePath()); }

korvsim::CallResult TestImage::call(std::string_view fn, std::initializer_list<uint64_t> args,
                                    const korvsim::CallOptions& options) {
  return m.call(fn, args, options);
}

uint64_t TestImage::callOk(std::string_view fn, std::initializer_list<uint64_t> args,
                           const korvsim::CallOptions& options) {
  korvsim::CallResult r = m.call(fn, args, options);
  if (!r.ok()) {
    // ADD_FAILURE does not leave the test, so the caller's next lines still run, with 0 in place
    // of X0.
    ADD_FAILURE() << "call " << fn << " did not return: " << describeFailure(m, r.stop);
    return 0;
  }
  return r.x0;
}

}  // namespace korvtest
