/*
 * Declares the block's registers and, on a 0-to-1 change of RtcReset bit 0, copies the pending
 * status, time and alarm to their read-side registers.
 */
#include "pwc.h"

#include <korvsim/machine.h>

#include <memory>

namespace korvsim::models {

Pwc::Pwc() : StorageModel("pwc", kBase, 0x100) {
  defineRegister(kAlarmWrite);
  defineRegister(kCurTimeWrite);
  defineRegister(kCurTimeRead);
  defineRegister(kAlarmRead);
  defineRegister(kRtcReset);
  defineRegisters(kPullEnable, 5);
  defineRegisters(kPullSelect, 5);
  defineRegister(kPwcStatusRead);
  defineRegister(kPwcStatusWrite);
  defineRegister(kPwcBc);
}

void Pwc::powerOn() {
  StorageModel::powerOn();
  strobes_ = 0;
  // Makes the first RtcReset write after power-on commit if its bit 0 is set.
  prevRtcReset_ = 0;
}

void Pwc::onWrite(uint64_t offset, unsigned size, uint64_t value) {
  (void)size;
  if (offset != kRtcReset) return;
  const bool strobe = (value & 1u) != 0;
  // Writing 1, 1, 0, 1 commits twice: the repeated 1 is no edge, and the 0 re-arms the strobe.
  if (strobe && (prevRtcReset_ & 1u) == 0) {
    ++strobes_;
    // Only the status is cut to its low byte, so 0x123 arrives as 0x23.
    poke(kPwcStatusRead, peek(kPwcStatusWrite) & 0xFF);
    poke(kCurTimeRead, peek(kCurTimeWrite));
    poke(kAlarmRead, peek(kAlarmWrite));
  }
  prevRtcReset_ = static_cast<uint32_t>(value);
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(pwc, [](korvsim::Machine&) { return std::make_unique<korvsim::models::Pwc>(); });
