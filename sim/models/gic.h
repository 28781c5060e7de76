// Interrupt controller (GIC-400 style) with 128 interrupt lines.
//
//   distributor 0xF0041000 ("gicd"): Ctrl +0x000 (bit 0 forwards group 0, bit 1 group 1),
//     IntGroup +0x080, IntSetEnable +0x100 and IntClearEnable +0x180 (sixteen words each; write 1
//     to set / clear, both read the enable state; words past the 128 lines read 0 and ignore
//     writes), IntSetPending +0x200 and IntClearPending +0x280 (four words each, the same way),
//     IntPriority +0x400 and IntTarget +0x800 (a byte per interrupt), IntConfig +0xC00;
//   CPU interface 0xF0042000 ("gicc"): Ctrl +0x000 (bits 0 and 1 signal groups 0 and 1).
//
// Delivery: a line reaches core c when it is pending and enabled, the distributor forwards its
// group, the CPU interface of the core signals that group and (for lines from 32 on) its target
// byte names core c. Among those the lowest priority value wins. A core waiting at WFI wakes as
// soon as a line reaches it; interrupts are not taken (the programs run with them masked), so the
// core goes on after the WFI and the line stays pending until it is cleared.
#pragma once

#include <korvsim/block_model.h>

#include <array>
#include <cstdint>
#include <optional>

namespace korvsim::models {

class GicCpuInterface : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xF0042000;
  static constexpr uint64_t kCtrl = 0x000;

  GicCpuInterface();
  // Whether the interface signals interrupts of `group` (0 or 1) to the core.
  bool signals(unsigned group) const { return (peek(kCtrl) >> group) & 1; }
};

class GicDistributor : public StorageModel, public InterruptController {
public:
  static constexpr unsigned kNumInterrupt = 128;
  static constexpr uint64_t kBase = 0xF0041000;
  static constexpr uint64_t kCtrl = 0x000;
  static constexpr uint64_t kIntGroup = 0x080;
  static constexpr uint64_t kIntSetEnable = 0x100;
  static constexpr uint64_t kIntClearEnable = 0x180;
  static constexpr uint64_t kIntSetPending = 0x200;
  static constexpr uint64_t kIntClearPending = 0x280;
  static constexpr uint64_t kIntPriority = 0x400;
  static constexpr uint64_t kIntTarget = 0x800;
  static constexpr uint64_t kIntConfig = 0xC00;
  static constexpr unsigned kEnableWords = 16;   // the register space; lines exist for 4 words

  GicDistributor();
  void powerOn() override;

  // A device raises / drops its line (through its IrqLine, or a test directly).
  void setPending(unsigned id, bool on = true) override;
  bool pending(unsigned id) const;
  bool enabled(unsigned id) const;
  // The pending line that reaches `core` with the highest priority (lowest value), if any.
  std::optional<unsigned> deliverable(int core) const;
  // Whether line `id` would reach `core` once pending.
  bool routes(unsigned id, int core) const override;

  // The CPU interface whose group enables delivery honours.
  PeerLink<GicCpuInterface>& cpuInterface() { return cpuInterface_; }

protected:
  void onWrite(uint64_t off, unsigned size, uint64_t value) override;

private:
  void mirror();
  std::array<uint8_t, kNumInterrupt / 8> enable_{};
  std::array<uint8_t, kNumInterrupt / 8> pending_{};
  PeerLink<GicCpuInterface> cpuInterface_{*this, "CPU interface"};
};

}  // namespace korvsim::models
