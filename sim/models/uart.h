// UART model: the three console UARTs (0xE8005000, 0xE0032000, 0xE0033000). Captures every byte
// written to the transmit holding register, per channel, in order, and forwards it to the
// machine's console sink; the transmitter always reports empty.
#pragma once

#include <korvsim/block_model.h>

#include <string>

namespace korvsim::models {

class Uart : public BlockModel {
public:
  static constexpr uint64_t kBase[3] = {0xE8005000, 0xE0032000, 0xE0033000};
  static constexpr uint64_t kSize = 0x1000;
  static constexpr uint64_t kThr = 0x00;  // transmit holding (write) / receive buffer (read)
  static constexpr uint64_t kLsr = 0x14;  // line status
  static constexpr uint32_t kLsrThre = 1u << 5;
  static constexpr uint32_t kLsrTemt = 1u << 6;

  explicit Uart(unsigned channel);

  std::optional<uint64_t> read(uint64_t offset, unsigned size) override;
  bool write(uint64_t offset, unsigned size, uint64_t value) override;
  void powerOn() override;

  unsigned channel() const { return channel_; }
  // Everything transmitted since the model was created (or clearOutput()).
  const std::string& output() const { return out_; }
  void clearOutput() { out_.clear(); }

private:
  unsigned channel_;
  std::string out_;
};

}  // namespace korvsim::models
