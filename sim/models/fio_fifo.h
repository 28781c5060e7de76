// 0xE0030000 seen by the CPU is the on-chip SRAM (0xFFFF0000) again, the alias the boot ROM's
// copy uses; the FDMA's FIFO accesses never go through it. The alias covers 4 KB, up to the
// SPI-NOR controller at 0xE0031000.
#pragma once

#include <korvsim/block_model.h>

namespace korvsim::models {

// CPU accesses to 0xE0030000 .. 0xE0030FFF: the SRAM at 0xFFFF0000 again.
class FioFifoAlias : public BlockModel {
public:
  static constexpr uint64_t kBase = 0xE0030000, kSize = 0x1000, kSramBase = 0xFFFF0000;
  FioFifoAlias();
  std::optional<uint64_t> read(uint64_t offset, unsigned size) override;
  bool write(uint64_t offset, unsigned size, uint64_t value) override;
};

}  // namespace korvsim::models
