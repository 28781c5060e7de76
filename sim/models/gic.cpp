// Interrupt controller (GIC-400 style) with 128 interrupt lines: the distributor registers the
// firmware sets per interrupt and the CPU interface's control register. Nothing is signalled: the
// programs never take an interrupt, they only configure lines.
//
//   distributor 0xF0041000 ("gicd"): IntGroup +0x080, IntSetEnable +0x100, IntClearEnable +0x180
//     (write 1 to set / clear; both read the enable state), IntPriority +0x400 and IntTarget
//     +0x800 (a byte per interrupt, byte and word accesses), IntConfig +0xC00 (2 bits each);
//   CPU interface 0xF0042000 ("gicc"): Ctrl +0x000.
// Any other offset (the distributor's own control register among them) is not a register here.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <array>
#include <memory>

namespace {

constexpr unsigned kNumInterrupt = 128;

class GicDistributor : public korvsim::StorageModel {
public:
  static constexpr uint64_t kIntGroup = 0x080;
  static constexpr uint64_t kIntSetEnable = 0x100;
  static constexpr uint64_t kIntClearEnable = 0x180;
  static constexpr uint64_t kIntPriority = 0x400;
  static constexpr uint64_t kIntTarget = 0x800;
  static constexpr uint64_t kIntConfig = 0xC00;
  static constexpr unsigned kEnableBytes = kNumInterrupt / 8;

  GicDistributor() : StorageModel("gicd", 0xF0041000, 0x1000) {
    defineRegisters(kIntGroup, kNumInterrupt / 32);
    defineRegisters(kIntSetEnable, kNumInterrupt / 32);
    defineRegisters(kIntClearEnable, kNumInterrupt / 32);
    defineRegisters(kIntPriority, kNumInterrupt / 4);
    defineRegisters(kIntTarget, kNumInterrupt / 4);
    defineRegisters(kIntConfig, kNumInterrupt / 16);
  }

  void powerOn() override {
    StorageModel::powerOn();
    enable_.fill(0);
  }

protected:
  void onWrite(uint64_t off, unsigned size, uint64_t value) override {
    bool set = off >= kIntSetEnable && off < kIntSetEnable + kEnableBytes;
    bool clear = off >= kIntClearEnable && off < kIntClearEnable + kEnableBytes;
    if (!set && !clear) return;
    unsigned first = static_cast<unsigned>(off - (set ? kIntSetEnable : kIntClearEnable));
    for (unsigned i = 0; i < size && first + i < kEnableBytes; i++) {
      uint8_t bits = static_cast<uint8_t>(value >> (8 * i));
      if (set) enable_[first + i] |= bits;
      else enable_[first + i] &= static_cast<uint8_t>(~bits);
    }
    // Both views read the enable state.
    for (unsigned b = 0; b < kEnableBytes; b++) {
      poke(kIntSetEnable + b, enable_[b], 1);
      poke(kIntClearEnable + b, enable_[b], 1);
    }
  }

private:
  std::array<uint8_t, kEnableBytes> enable_{};
};

class GicCpuInterface : public korvsim::StorageModel {
public:
  GicCpuInterface() : StorageModel("gicc", 0xF0042000, 0x1000) { defineRegister(0x000); }
};

}  // namespace

KORVSIM_REGISTER_MODELS(gic, [](korvsim::Machine&) {
  std::vector<std::unique_ptr<korvsim::BlockModel>> v;
  v.push_back(std::make_unique<GicDistributor>());
  v.push_back(std::make_unique<GicCpuInterface>());
  return v;
});
