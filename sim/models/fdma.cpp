// The flash DMA: see fdma.h.
#include "fdma.h"

#include "fio.h"

#include <korvsim/format.h>
#include <korvsim/machine.h>

namespace korvsim::models {

// Offsets that are not defined here make write() return false before any of its rules apply.
Fdma::Fdma() : StorageModel("fdma", kBase, 0x1000) {
  defineRegisters(kSpareByteCount, 4);
  defineRegisters(kMainCtrl, 4);
  defineRegister(kDsmCtrl);
  defineRegister(kIrqStatus);
}

void Fdma::fail(const std::string& what) {
  machine().requestStop(StopReason::ModelStop, "fdma: " + what);
}

// sync() runs first so that a transfer whose end has been reached already shows in this read. The
// value is taken before the clock moves on, so a poll that finds its bit at 0 still returns 0, and
// the next access sees it set.
std::optional<uint64_t> Fdma::read(uint64_t offset, unsigned size) {
  fio_->sync();
  auto v = StorageModel::read(offset, size);
  // A poll of a done bit that reads 0 waits for the transfer (IrqStatus bit 0, channel bit 22).
  if (v && ((offset == kIrqStatus && (*v & 1u) == 0) ||
            ((offset == kMainStatus || offset == kSpareStatus) && (*v & (1u << 22)) == 0)))
    fio_->waitingForTransfer();
  return v;
}

bool Fdma::write(uint64_t offset, unsigned size, uint64_t value) {
  fio_->sync();
  if (!isDefined(offset, size)) return false;
  // From here on a refused write still returns true, since the offset exists: the run stops and
  // the register keeps its value.
  if (size != 4) {
    fail("write of " + std::to_string(size) + " bytes at +" + hex(offset));
    return true;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  if ((offset == kMainStatus || offset == kSpareStatus) && v != 0) {
    fail("channel status written with " + hex(v) + " (only 0 clears it)");
    return true;
  }
  if (offset == kMainCtrl && (v & (1u << 30))) {
    fail("descriptor mode is not used by the flash layer");
    return true;
  }
  // With IrqStatus at 1, writing 0 or 1 passes, while 2 or 3 stops the run.
  if (offset == kIrqStatus && (v & ~peek(kIrqStatus))) {
    fail("IrqStatus written with bits that were not set: " + hex(v));
    return true;
  }
  return StorageModel::write(offset, size, value);
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(fdma, [](korvsim::Machine&) { return std::make_unique<korvsim::models::Fdma>(); });
