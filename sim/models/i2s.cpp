// The I2S block's DMA routing word: see i2s.h.
#include "i2s.h"

#include <korvsim/machine.h>

namespace korvsim::models {

I2s::I2s() : StorageModel("i2s", kBase, 0x1000) {
  defineRegister(kBitmuxMode24, 4, 0xA);
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(i2s, [](korvsim::Machine&) { return std::make_unique<korvsim::models::I2s>(); });
