// The flash DMA ("fdma", 0xE0012000): the main and spare channels the flash I/O block's page
// transfers move data through (see fio.h for what a transfer checks and sets). Channel statuses
// are cleared by writing 0; descriptor mode is not modelled.
#pragma once

#include <korvsim/block_model.h>

#include "KorvCSL_FIO.h"

#include <string>

namespace korvsim::models {

class Fio;

class Fdma : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE0012000;
  // registers: the firmware's layout of the block (channel 0)
  static constexpr uint64_t kSpareByteCount = offsetof(KORV_FDMA_REG_s, Chan0Spare.ByteCount),
                            kSpareSrc = offsetof(KORV_FDMA_REG_s, Chan0Spare.SrcAddr),
                            kSpareDest = offsetof(KORV_FDMA_REG_s, Chan0Spare.DestAddr),
                            kSpareStatus = offsetof(KORV_FDMA_REG_s, Chan0Spare.Status),
                            kMainCtrl = offsetof(KORV_FDMA_REG_s, Chan0Main.Ctrl),
                            kMainSrc = offsetof(KORV_FDMA_REG_s, Chan0Main.SrcAddr),
                            kMainDest = offsetof(KORV_FDMA_REG_s, Chan0Main.DestAddr),
                            kMainStatus = offsetof(KORV_FDMA_REG_s, Chan0Main.Status),
                            kDsmCtrl = offsetof(KORV_FDMA_REG_s, Chan0DsmCtrl), kIrqStatus = offsetof(KORV_FDMA_REG_s, IrqStatus);
  Fdma();
  bool write(uint64_t offset, unsigned size, uint64_t value) override;
  std::optional<uint64_t> read(uint64_t offset, unsigned size) override;

  // The flash I/O block whose page transfers the channels carry.
  PeerLink<Fio>& fio() { return fio_; }

private:
  friend class Fio;
  void fail(const std::string& what);
  PeerLink<Fio> fio_{*this, "flash I/O"};
};

}  // namespace korvsim::models
