// DRAM controller window (0xDFFE0000): the arbiter block ("dramc", +0x000 .. +0x7FF) as plain
// storage, and the DDR controller block ("ddrc", 0xDFFE0800) with its scratch register at +0xB8,
// which keeps its value across a chip soft reset and is cleared at power-on.
//
// DDR controller registers of the bootstrap's bring-up (storage unless said otherwise):
//   +0x00 control word; +0x04-+0x10, +0x1C-+0x30, +0x38, +0x3C, +0x48, +0x4C, +0x90, +0xA4,
//   +0xA8, +0xB4, +0xCC;
//   +0x14 operation bits: a bit written 1 starts an operation and reads 1 until it is done
//         (kBusyReads reads later), then 0;
//   +0x18 mode-register command: bit 31 reads 1 while the command runs (kBusyReads reads); a
//         command with bit 24 set writes mode register bits 23:16 with bits 7:0 (MR13 bit 6
//         selects the frequency set point the following writes go to), one without bit 24 reads
//         that register back into bits 7:0 once done (from the set point MR13 bit 7 selects);
//   +0x44 bit 26 request, bit 27 acknowledge (reads as the request);
//   +0x9C bit 0 busy for kBusyReads reads after a write to +0x90;
//   +0x1C written 0xA0000000 puts DRAM into self-refresh (Machine::setDramSelfRefresh): from the
//         next instruction on any DRAM access ends the run, and a power-down keeps DRAM.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <memory>

namespace {

class DramArbiter : public korvsim::StorageModel {
public:
  DramArbiter() : StorageModel("dramc", 0xDFFE0000, 0x800) {
    defineRegister(0x000);          // Mode
    defineRegister(0x008);          // SmemDummyCycle
    defineRegisters(0x010, 28);     // RequestCredit
    defineRegisters(0x080, 32);     // Priority
    defineRegisters(0x100, 32);     // Throttle
    defineRegister(0x1FC);          // ArbitThrottleDeadline
    defineRegister(0x200);          // SmemThrootle
  }
};

class DdrController : public korvsim::StorageModel {
public:
  static constexpr uint64_t kScratch = 0xB8;
  static constexpr uint64_t kCmd = 0x14, kMrs = 0x18, kReqAck = 0x44, kPhyCmd = 0x90, kPhyBusy = 0x9C;
  static constexpr unsigned kBusyReads = 2;
  static constexpr uint64_t kSelfRefresh = 0x1C;
  static constexpr uint32_t kSelfRefreshEntry = 0xA0000000;
  DdrController() : StorageModel("ddrc", 0xDFFE0800, 0x800) {
    defineRegister(0x000);                          // control word
    defineRegister(kScratch, 4, 0, /*keepOnSoftReset=*/true);
    // Bring-up registers.
    defineRegisters(0x004, 4);                      // +0x04 .. +0x10
    defineRegister(kCmd);
    defineRegister(kMrs);
    defineRegisters(0x01C, 5);                      // +0x1C .. +0x2C
    defineRegister(0x030);
    defineRegisters(0x038, 2);                      // +0x38, +0x3C
    defineRegisters(kReqAck, 3);                    // +0x44 .. +0x4C
    defineRegister(kPhyCmd);
    defineRegister(kPhyBusy);
    defineRegisters(0x0A4, 2);                      // +0xA4, +0xA8
    defineRegister(0x0B4);
    defineRegister(0x0CC);
  }

  void powerOn() override {
    StorageModel::powerOn();
    resetState();
  }
  void softReset() override {
    StorageModel::softReset();
    resetState();
  }

protected:
  void onRead(uint64_t offset, unsigned size, uint64_t& value) override {
    (void)size;
    switch (offset) {
      case kCmd:
        if (cmdReads_ > 0 && --cmdReads_ == 0) poke(kCmd, 0);
        value = peek(kCmd);
        break;
      case kMrs:
        if (mrsReads_ > 0 && --mrsReads_ == 0) finishMrs();
        value = peek(kMrs);
        break;
      case kReqAck:
        value = (value & ~(1ull << 27)) | ((value >> 26 & 1u) << 27);
        break;
      case kPhyBusy:
        if (phyReads_ > 0) {
          --phyReads_;
          value |= 1u;
        } else {
          value &= ~1ull;
        }
        break;
      default:
        break;
    }
  }

  void onWrite(uint64_t offset, unsigned size, uint64_t value) override {
    (void)size;
    const uint32_t v = static_cast<uint32_t>(value);
    switch (offset) {
      case kCmd:
        cmdReads_ = v != 0 ? kBusyReads : 0;
        break;
      case kMrs:
        poke(kMrs, v | (1u << 31));
        mrsCommand_ = v;
        mrsReads_ = kBusyReads;
        break;
      case kPhyCmd:
        phyReads_ = kBusyReads;
        break;
      case kSelfRefresh:
        // DRAM keeps its content from here on only while nothing touches it.
        if (v == kSelfRefreshEntry) machine().setDramSelfRefresh(true);
        break;
      default:
        break;
    }
  }

private:
  void resetState() {
    cmdReads_ = mrsReads_ = phyReads_ = 0;
    mrsCommand_ = 0;
    for (auto& fsp : modeRegisters_)
      for (auto& r : fsp) r = 0;
  }
  // Completes the mode-register command in mrsCommand_: a write stores, a read returns the value.
  void finishMrs() {
    const uint32_t c = mrsCommand_;
    const unsigned mr = (c >> 16) & 0xFF;
    const unsigned mr13 = modeRegisters_[0][13];
    if (c & (1u << 24)) {
      if (mr == 13) {
        modeRegisters_[0][13] = modeRegisters_[1][13] = static_cast<uint8_t>(c);
      } else {
        modeRegisters_[(mr13 >> 6) & 1][mr] = static_cast<uint8_t>(c);
      }
      poke(kMrs, c & 0x7FFFFFFFu);
    } else {
      poke(kMrs, (c & 0x7FFFFF00u) | modeRegisters_[(mr13 >> 7) & 1][mr]);
    }
  }

  unsigned cmdReads_ = 0, mrsReads_ = 0, phyReads_ = 0;
  uint32_t mrsCommand_ = 0;
  uint8_t modeRegisters_[2][256] = {};
};

}  // namespace

KORVSIM_REGISTER_MODEL(dramc, [](korvsim::Machine&) { return std::make_unique<DramArbiter>(); });
KORVSIM_REGISTER_MODEL(ddrc, [](korvsim::Machine&) { return std::make_unique<DdrController>(); });
