// The AHB scratchpad block: see scratchpad.h.
#include "scratchpad.h"

#include <korvsim/machine.h>

namespace korvsim::models {

Scratchpad::Scratchpad() : StorageModel("scratchpad", kBase, 0x50) {
  defineRegister(kAhbCtrl, 4);
  defineRegisters(0x10, 4);   // doorbell set, clear, hand-over words
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(scratchpad,
                       [](korvsim::Machine&) { return std::make_unique<korvsim::models::Scratchpad>(); });
