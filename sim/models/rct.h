// Clock/reset controller model (0xEC170000, "rct").
//
// PLL, divider, clock-select and pad registers are plain storage. Power-on values describe the
// board after the boot ROM: running, locked, non-bypassed PLLs (core PLL 768 MHz, Cortex 696 MHz,
// DDR 2400 MHz, IDSP 480 MHz, SD 150 MHz, ENET 100 MHz, ...) and dividers of 1 or more, so every
// clock getter gives a real rate. Behaviour:
//   - RawSysConfig (+0x2FC), the boot straps, reads the per-run setting "straps" when it is set
//     (default 0x10: NAND boot);
//   - the reference counters RctTimer0 (+0x254 count, +0x258 control) and RctTimer1 (+0x494,
//     +0x498) count 24 MHz ticks of the machine's virtual clock: control 1 holds the count at 0,
//     0 runs it (from 0 when it was held), 2 latches the count for reading while it keeps running;
//     both run from power-on;
//   - SoftReset0 (+0x068) written 6 and then 7 stops the run with StopReason::SoftReset;
//   - PowerCtrl (+0x050) with bit 5 (PwcPowerDown) set stops the run with StopReason::PowerOff;
//   - WdtReset (+0x078) bit 0 is the watchdog's sticky reset status: it survives a soft reset,
//     starts from the setting "wdt_reset_status" at power-on, and is cleared only by a write with
//     bit 0 set while UnlockWdtClear (+0x260) is 1; other writes leave it.
//   - DllSetting0-3 (+0x090, +0x094, +0x0F0, +0x0F4) are storage the DDR controller's eye reads
//     (one per byte lane: bits 5:0, bit 5 sign, bits 4:0 magnitude);
//   - DdrioDllStatus0-3 (+0x76C .. +0x778) report lane N's DLL lock value L in bits 20:16: the
//     setting "ddr.dll_lock.N", else "ddr.dll_lock", else 16;
//   - RingOscCtrl (+0x70C) is storage; RingOscObsv (+0x710), the ring-oscillator count, reads the
//     setting "ring_osc_obsv" (default 0x4800: bits 15:8 below the fast-silicon mark 0x4C).
#pragma once

#include <korvsim/block_model.h>

#include <cstdint>

namespace korvsim::models {

class Rct : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xEC170000;
  static constexpr uint64_t kPowerCtrl = 0x050;
  static constexpr uint64_t kSoftReset0 = 0x068;
  static constexpr uint64_t kWdtReset = 0x078;
  static constexpr uint64_t kRctTimer0Counter = 0x254;
  static constexpr uint64_t kRctTimer0Ctrl = 0x258;
  static constexpr uint64_t kUnlockWdtClear = 0x260;
  static constexpr uint64_t kRawSysConfig = 0x2FC;
  static constexpr uint64_t kRctTimer1Counter = 0x494;
  static constexpr uint64_t kRctTimer1Ctrl = 0x498;
  static constexpr uint64_t kRingOscCtrl = 0x70C;
  static constexpr uint64_t kRingOscObsv = 0x710;
  static constexpr uint64_t kDdrioDllStatus0 = 0x76C;
  static constexpr uint32_t kDefaultDllLock = 16;
  static constexpr uint32_t kDefaultRingOscObsv = 0x4800;
  static constexpr uint32_t kDefaultStraps = 0x10;

  Rct();
  void powerOn() override;
  void softReset() override;

  // Output of the core PLL from its registers (24 MHz reference), and the APB clock the timers
  // and the watchdog count (a quarter of the core clock, which is half the PLL's output).
  double corePllHz() const;
  double apbHz() const { return corePllHz() / 8.0; }

  // The watchdog fired: its sticky reset status reads 1 until the firmware clears it.
  void setWatchdogResetStatus() { wdtStatus_ = true; }
  bool watchdogResetStatus() const { return wdtStatus_; }

protected:
  void onRead(uint64_t offset, unsigned size, uint64_t& value) override;
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;

private:
  struct Counter {
    uint32_t ctrl = 0;
    uint64_t start = 0;   // virtual tick at which the count was 0
    uint32_t latched = 0;
  };
  Counter& counterFor(uint64_t offset);
  uint32_t liveCount(const Counter& c) const;

  Counter counters_[2];
  uint32_t lastSoftReset0_ = 0;
  bool wdtStatus_ = false;
};

}  // namespace korvsim::models
