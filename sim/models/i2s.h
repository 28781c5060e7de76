#pragma once

#include <korvsim/block_model.h>

namespace korvsim::models {

// The I2S block: only BitmuxMode24 (+0x50), whose FdmaBurst and DmaBootSel bits route the
// shared DMA; both are set after reset and the flash layer clears them.
class I2s : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE001A000, kBitmuxMode24 = 0x50;
  I2s();
};

}  // namespace korvsim::models
