/*
 * Models the GPIO groups and the pin multiplexer as register storage with a little state beside
 * it. A group keeps its pin data in level_, which register accesses reach through PinMask. The
 * multiplexer copies its select words into latched_ when bit 0 of RegUpdate falls, and function()
 * decodes that copy, so select words written since then do not show yet.
 */
#include "gpio.h"

#include <korvsim/machine.h>

#include <memory>
#include <string>
#include <vector>

namespace korvsim::models {

GpioGroup::GpioGroup(unsigned group)
    : StorageModel("gpio" + std::to_string(group), kBases[group], 0x1000) {
  defineRegisters(0x00, 12);  // PinLevel .. Enable
}

void GpioGroup::powerOn() {
  StorageModel::powerOn();
  level_ = 0;
}

void GpioGroup::raise(uint32_t pins) {
  poke(kIntStatusRaw, peek(kIntStatusRaw) | pins);
  poke(kIntStatus, peek(kIntStatus) | pins);
}

void GpioGroup::onRead(uint64_t offset, unsigned size, uint64_t& value) {
  (void)size;
  if (offset == kPinLevel) value = level_ & static_cast<uint32_t>(peek(kPinMask));
}

void GpioGroup::onWrite(uint64_t offset, unsigned size, uint64_t value) {
  (void)size;
  const uint32_t v = static_cast<uint32_t>(value);
  if (offset == kPinLevel) {
    const uint32_t mask = static_cast<uint32_t>(peek(kPinMask));
    // With PinMask 0x0F and level_ 0xF0, writing 0x35 gives 0xF5, and a read then returns 0x05.
    level_ = (level_ & ~mask) | (v & mask);
  } else if (offset == kIntClear) {
    poke(kIntStatusRaw, peek(kIntStatusRaw) & ~v);
    poke(kIntStatus, peek(kIntStatus) & ~v);
  }
}

IoMux::IoMux() : StorageModel("iomux", kBase, 0x1000) {
  defineRegisters(0x00, kGroups * 3);
  defineRegister(kRegUpdate);
}

void IoMux::powerOn() {
  StorageModel::powerOn();
  latched_.fill(0);
  prevUpdate_ = 0;
  latches_ = 0;
}

unsigned IoMux::function(unsigned group, unsigned bit) const {
  unsigned f = 0;
  // Word k of the group supplies bit k of the number: group 2 uses words 6 to 8, and bits 1, 0, 1
  // there give 5.
  for (unsigned k = 0; k < 3; ++k) f |= ((latched_[group * 3 + k] >> bit) & 1u) << k;
  return f;
}

void IoMux::onWrite(uint64_t offset, unsigned size, uint64_t value) {
  (void)size;
  if (offset != kRegUpdate) return;
  const uint32_t v = static_cast<uint32_t>(value);
  if ((prevUpdate_ & 1u) != 0 && (v & 1u) == 0) {  // 1 then 0: latch
    for (unsigned i = 0; i < kGroups * 3; ++i) latched_[i] = static_cast<uint32_t>(peek(i * 4));
    ++latches_;
  }
  // Updated on each RegUpdate write, so a second 0 in a row does not latch again.
  prevUpdate_ = v;
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODELS(gpio, [](korvsim::Machine&) {
  std::vector<std::unique_ptr<korvsim::BlockModel>> v;
  for (unsigned g = 0; g < 5; ++g) v.push_back(std::make_unique<korvsim::models::GpioGroup>(g));
  v.push_back(std::make_unique<korvsim::models::IoMux>());
  return v;
});
