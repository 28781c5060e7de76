#pragma once

#include <korvsim/block_model.h>

namespace korvsim::models {

// AHB scratchpad block (0xE001B000, "scratchpad"): AhbCtrl (+0x0C), the doorbell set and clear
// registers (+0x10, +0x14) and the two hand-over words (+0x18, +0x1C); plain storage.
class Scratchpad : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE001B000;
  static constexpr uint64_t kAhbCtrl = 0x0C;
  Scratchpad();
};

}  // namespace korvsim::models
