#pragma once

#include <korvsim/block_model.h>

namespace korvsim::models {

// USB device controller (0xE0006000, "usb"): the device-control register (+0x404) whose bit 10
// is the soft disconnect; plain storage.
class UsbDevice : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE0006000;
  static constexpr uint64_t kDevCtrl = 0x404;
  static constexpr uint32_t kSoftDisconnect = 1u << 10;
  UsbDevice();
};

}  // namespace korvsim::models
