// The flash DMA ("fdma", 0xE0012000): the main and spare channels the flash I/O block's page
// transfers move data through (see fio.h for what a transfer checks and sets). Channel statuses
// are cleared by writing 0; descriptor mode is not modelled.
#pragma once

#include <korvsim/block_model.h>

#include <string>

namespace korvsim::models {

class Fio;

class Fdma : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE0012000;
  static constexpr uint64_t kSpareByteCount = 0x200, kSpareSrc = 0x204, kSpareDest = 0x208, kSpareStatus = 0x20C,
                            kMainCtrl = 0x300, kMainSrc = 0x304, kMainDest = 0x308, kMainStatus = 0x30C,
                            kDsmCtrl = 0x3A0, kIrqStatus = 0x3F0;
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
