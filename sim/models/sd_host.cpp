// SD hosts ("sd0" 0xE0002000, "sd1" 0xE001F000) and the SPI-NOR controller ("spinor",
// 0xE0031000), as far as the chip soft reset drives them. No card or flash chip sits behind
// them: registers are plain storage, with these reactions:
//   - SD MiscCtrl1 (+0x2C): the internal-clock-stable bit (1) reads as the enable bit (0); the
//     command- and data-line reset bits (25, 26) clear themselves; PresentState (+0x24) reads
//     the lines free;
//   - SPI-NOR: setting the start bit (+0x50 bit 0) completes the command at once (raw status
//     +0x38 bit 5) and records the command byte (+0x0C); bits written to the clear register
//     (+0x3C) clear the raw status.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <memory>
#include <vector>

#include "sd_nor.h"

namespace korvsim::models {

SdHost::SdHost(unsigned channel)
    : StorageModel(channel == 0 ? "sd0" : "sd1", channel == 0 ? kBase0 : kBase1, 0x100) {
  defineRegisters(0x00, 16);   // DMA address .. AutoCmd12Status
  defineRegister(0x58);        // AdmaAddr
  defineRegister(0x60);        // SdxcCtrl
  defineRegister(0xF8);        // RdLatencyCtrl
}

void SdHost::onRead(uint64_t offset, unsigned, uint64_t& value) {
  if (offset == kMiscCtrl1) value = (value & ~uint64_t(2)) | ((value & 1) << 1);
}

void SdHost::onWrite(uint64_t offset, unsigned, uint64_t) {
  if (offset == kMiscCtrl1) poke(kMiscCtrl1, peek(kMiscCtrl1) & ~uint64_t(kLineResets));
}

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

KORVSIM_REGISTER_MODELS(sd_nor, [](korvsim::Machine&) {
  std::vector<std::unique_ptr<korvsim::BlockModel>> v;
  v.push_back(std::make_unique<korvsim::models::SdHost>(0));
  v.push_back(std::make_unique<korvsim::models::SdHost>(1));
  v.push_back(std::make_unique<korvsim::models::SpiNor>());
  return v;
});
