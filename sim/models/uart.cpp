#include "uart.h"

#include <korvsim/machine.h>

namespace korvsim::models {

Uart::Uart(unsigned channel)
    : BlockModel("uart" + std::to_string(channel), kBase[channel], kSize), channel_(channel) {}

std::optional<uint64_t> Uart::read(uint64_t offset, unsigned) {
  switch (offset) {
    case kThr: return 0;                     // no received byte
    case kLsr: return kLsrThre | kLsrTemt;   // transmitter always empty
    default: return std::nullopt;
  }
}

bool Uart::write(uint64_t offset, unsigned, uint64_t value) {
  if (offset != kThr) return false;
  uint8_t byte = static_cast<uint8_t>(value);
  out_ += static_cast<char>(byte);
  machine().emitConsole(channel_, byte);
  return true;
}

// The captured output is an observation, not device state: it survives resets.
void Uart::powerOn() {}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODELS(uart, [](korvsim::Machine&) {
  std::vector<std::unique_ptr<korvsim::BlockModel>> v;
  for (unsigned ch = 0; ch < 3; ++ch) v.push_back(std::make_unique<korvsim::models::Uart>(ch));
  return v;
});
