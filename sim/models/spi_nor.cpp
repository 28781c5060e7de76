// The SPI-NOR controller ("spinor", 0xE0031000), as far as the chip soft reset drives it. No
// flash chip sits behind it: setting the start bit (+0x50 bit 0) completes the command at once
// (raw status +0x38 bit 5) and records the command byte (+0x0C); bits written to the clear
// register (+0x3C) clear the raw status.
#include "spi_nor.h"

#include <korvsim/machine.h>

namespace korvsim::models {

SpiNor::SpiNor() : StorageModel("spinor", kBase, 0x1000) {
  for (uint64_t off : {0x00, 0x04, 0x08, 0x0C, 0x2C, 0x30, 0x38, 0x3C, 0x40, 0x44, 0x50, 0x200}) defineRegister(off);
}

void SpiNor::onWrite(uint64_t offset, unsigned, uint64_t value) {
  if (offset == kStart && (value & 1)) {
    commands_.push_back(static_cast<uint8_t>(peek(kCmdByte)));
    poke(kRawStatus, peek(kRawStatus) | kCmdDone);
    poke(kStart, value & ~uint64_t(1));
  } else if (offset == kClear) {
    poke(kRawStatus, peek(kRawStatus) & ~value);
  }
}

void SpiNor::powerOn() {
  StorageModel::powerOn();
  commands_.clear();
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(spinor, [](korvsim::Machine&) { return std::make_unique<korvsim::models::SpiNor>(); });
