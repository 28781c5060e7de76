// SD host and SPI-NOR controller register blocks (see sd_nor.cpp).
#pragma once

#include <korvsim/block_model.h>

#include <cstdint>
#include <vector>

namespace korvsim::models {

class SdHost : public StorageModel {
public:
  static constexpr uint64_t kBase0 = 0xE0002000, kBase1 = 0xE001F000;
  static constexpr uint64_t kCmdArgument = 0x08, kTransferCtrl = 0x0C, kPresentState = 0x24,
                            kMiscCtrl0 = 0x28, kMiscCtrl1 = 0x2C, kAdmaAddr = 0x58, kRdLatencyCtrl = 0xF8;
  static constexpr uint32_t kLineResets = (1u << 25) | (1u << 26);
  explicit SdHost(unsigned channel);

protected:
  void onRead(uint64_t offset, unsigned size, uint64_t& value) override;
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;
};

class SpiNor : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE0031000;
  static constexpr uint64_t kCtrl = 0x00, kCmdFormat = 0x04, kClkTiming = 0x08, kCmdByte = 0x0C,
                            kIrqEnable = 0x30, kRawStatus = 0x38, kClear = 0x3C, kStart = 0x50;
  static constexpr uint32_t kCmdDone = 1u << 5;
  SpiNor();
  void powerOn() override;
  // Command bytes of the commands started since power-on.
  const std::vector<uint8_t>& commands() const { return commands_; }

protected:
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;

private:
  std::vector<uint8_t> commands_;
};

}  // namespace korvsim::models
