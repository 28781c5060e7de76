// SD hosts ("sd0" 0xE0002000, "sd1" 0xE001F000), as far as the chip soft reset drives them. No
// card sits behind them: registers are plain storage, except MiscCtrl1 (+0x2C), whose
// internal-clock-stable bit (1) reads as the enable bit (0) and whose command- and data-line
// reset bits (25, 26) clear themselves; PresentState (+0x24) reads the lines free.
#include "sd_host.h"

#include <korvsim/machine.h>

#include <memory>
#include <vector>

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

}  // namespace korvsim::models

KORVSIM_REGISTER_MODELS(sd_host, [](korvsim::Machine&) {
  std::vector<std::unique_ptr<korvsim::BlockModel>> v;
  v.push_back(std::make_unique<korvsim::models::SdHost>(0));
  v.push_back(std::make_unique<korvsim::models::SdHost>(1));
  return v;
});
