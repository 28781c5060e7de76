// The USB device controller block: see usb_device.h.
#include "usb_device.h"

#include <korvsim/machine.h>

namespace korvsim::models {

UsbDevice::UsbDevice() : StorageModel("usb", kBase, 0x1000) { defineRegister(kDevCtrl, 4); }

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(usb, [](korvsim::Machine&) { return std::make_unique<korvsim::models::UsbDevice>(); });
