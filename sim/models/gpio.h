// GPIO models: the five GPIO groups ("gpio0" .. "gpio4" at 0xE8009000, 0xE800A000, 0xE800E000,
// 0xE8010000, 0xE8011000) and the pin multiplexer ("iomux", 0xE8016000).
//
// A group: PinLevel reads and writes only the pins set in PinMask; IntClear is write-1-to-clear
// on the pending bits (IntStatus and IntStatusRaw) and, like the other registers, reads back what
// was last written; raise() makes pins pending as the pin logic would. The multiplexer's
// FuncSelect words are storage; bit 0 of RegUpdate written 1 and then 0 latches them into the
// selection the pins use (latched()).
#pragma once

#include <korvsim/block_model.h>

#include <array>
#include <cstdint>

namespace korvsim::models {

class GpioGroup : public StorageModel {
public:
  static constexpr uint64_t kPinLevel = 0x00;
  static constexpr uint64_t kPinDirection = 0x04;
  static constexpr uint64_t kPinAltFuncSel = 0x18;
  static constexpr uint64_t kIntStatusRaw = 0x1C;
  static constexpr uint64_t kIntStatus = 0x20;
  static constexpr uint64_t kIntClear = 0x24;
  static constexpr uint64_t kPinMask = 0x28;
  static constexpr uint64_t kEnable = 0x2C;
  static constexpr uint64_t kBases[5] = {0xE8009000, 0xE800A000, 0xE800E000, 0xE8010000,
                                         0xE8011000};

  explicit GpioGroup(unsigned group);
  void powerOn() override;

  void raise(uint32_t pins);                   // pins become pending
  uint32_t level() const { return level_; }    // the pins' data, whatever the mask

protected:
  void onRead(uint64_t offset, unsigned size, uint64_t& value) override;
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;

private:
  uint32_t level_ = 0;
};

class IoMux : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE8016000;
  static constexpr uint64_t kRegUpdate = 0xF0;
  static constexpr unsigned kGroups = 7;

  IoMux();
  void powerOn() override;

  // Function number (0-7) of pin `bit` of `group` as last latched.
  unsigned function(unsigned group, unsigned bit) const;
  uint32_t latched(unsigned group, unsigned word) const { return latched_[group * 3 + word]; }
  unsigned latches() const { return latches_; }

protected:
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;

private:
  std::array<uint32_t, kGroups * 3> latched_{};
  uint32_t prevUpdate_ = 0;
  unsigned latches_ = 0;
};

}  // namespace korvsim::models
