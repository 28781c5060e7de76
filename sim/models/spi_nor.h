// The SPI-NOR controller register block ("spinor", 0xE0031000): see spi_nor.cpp.
#pragma once

#include <korvsim/block_model.h>

#include <cstdint>
#include <vector>

namespace korvsim::models {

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
