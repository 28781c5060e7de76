// RTC and power-controller model (0xE8015000, "pwc"): the write side of the time, the alarm and
// the PWC status reaches the read side only on the PCRST strobe (RtcReset bit 0 going from 0 to
// 1). The block lives in the always-on domain: everything survives a chip soft reset. The same
// page holds the GPIO pull registers (pull enable +0x80 + 4g, pull select +0x94 + 4g), plain
// storage.
#pragma once

#include <korvsim/block_model.h>

#include <cstdint>

namespace korvsim::models {

class Pwc : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE8015000;
  static constexpr uint64_t kAlarmWrite = 0x2C;
  static constexpr uint64_t kCurTimeWrite = 0x30;
  static constexpr uint64_t kCurTimeRead = 0x34;
  static constexpr uint64_t kAlarmRead = 0x38;
  static constexpr uint64_t kRtcReset = 0x40;
  static constexpr uint64_t kPullEnable = 0x80;
  static constexpr uint64_t kPullSelect = 0x94;
  static constexpr uint64_t kPwcStatusRead = 0xB4;
  static constexpr uint64_t kPwcStatusWrite = 0xC0;
  static constexpr uint64_t kPwcBc = 0xFC;

  Pwc();
  void powerOn() override;
  void softReset() override {}      // always-on domain
  void powerRestored() override {}  // the chip's power-down leaves it running
  unsigned strobes() const { return strobes_; }  // commits seen since power-on

protected:
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;

private:
  unsigned strobes_ = 0;
  uint32_t prevRtcReset_ = 0;
};

}  // namespace korvsim::models
