// The CPU's view of the FIO FIFO window: see fio_fifo.h.
#include "fio_fifo.h"

#include <korvsim/machine.h>

namespace korvsim::models {

FioFifoAlias::FioFifoAlias() : BlockModel("fio_fifo", kBase, kSize) {}

std::optional<uint64_t> FioFifoAlias::read(uint64_t offset, unsigned size) {
  uint64_t v = 0;
  machine().readMem(kSramBase + offset, &v, size);
  return v;
}

bool FioFifoAlias::write(uint64_t offset, unsigned size, uint64_t value) {
  machine().writeMem(kSramBase + offset, &value, size);
  return true;
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(fio_fifo, [](korvsim::Machine&) { return std::make_unique<korvsim::models::FioFifoAlias>(); });
