// SD host register blocks ("sd0" 0xE0002000, "sd1" 0xE001F000): see sd_host.cpp.
#pragma once

#include <korvsim/block_model.h>

#include <cstdint>

namespace korvsim::models {

// Storage-backed register block, one instance per channel; the two access hooks below add the SD
// behaviour on top of the stored registers.
class SdHost : public StorageModel {
public:
  static constexpr uint64_t kBase0 = 0xE0002000, kBase1 = 0xE001F000;
  static constexpr uint64_t kCmdArgument = 0x08, kTransferCtrl = 0x0C, kPresentState = 0x24,
                            kMiscCtrl0 = 0x28, kMiscCtrl1 = 0x2C, kAdmaAddr = 0x58, kRdLatencyCtrl = 0xF8;
  // Mask 0x06000000, bits 25 and 26.
  static constexpr uint32_t kLineResets = (1u << 25) | (1u << 26);
  explicit SdHost(unsigned channel);

protected:
  // value is a reference, so the hook can replace what the read returns.
  void onRead(uint64_t offset, unsigned size, uint64_t& value) override;
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;
};

}  // namespace korvsim::models
