// Watchdog (0xE800C000, "wdt"): CurCounter +0x00, Reload +0x04, Restart +0x08, Ctrl +0x0C (bit 0
// Enable, bit 1 SysResetEnable, bit 2 IrqEnable), TimeOutStatus +0x10, Clear +0x14, ResetWidth
// +0x18.
//
// Enabled, it counts its clock line (the APB clock) down from Reload; writing the restart value
// 0x4755 to Restart loads Reload again. At zero TimeOutStatus reads 1 and, with SysResetEnable,
// the chip resets: the watchdog pulses its reset line (the SoC wires it to the clock/reset
// controller's sticky watchdog status) and the run ends with StopReason::SoftReset. The expiry is
// an event of the virtual clock.
#pragma once

#include <korvsim/block_model.h>

#include <cstdint>
#include <optional>

namespace korvsim::models {

class Wdt : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE800C000;
  static constexpr uint64_t kCurCounter = 0x00, kReload = 0x04, kRestart = 0x08, kCtrl = 0x0C, kStatus = 0x10;
  static constexpr uint32_t kRestartValue = 0x4755;

  Wdt();
  void powerOn() override;

  // A running watchdog that resets the chip ends any wait at its expiry.
  std::optional<uint64_t> nextWake() const;

  ClockLine& clock() { return clock_; }
  ResetLine& chipReset() { return chipReset_; }

protected:
  void onRead(uint64_t off, unsigned size, uint64_t& value) override;
  void onWrite(uint64_t off, unsigned size, uint64_t value) override;

private:
  uint32_t count() const;
  void cancel();
  void restart();
  void expire(Machine& m);

  bool running_ = false;
  uint64_t t0_ = 0;
  uint32_t count0_ = 0;
  double refPerTick_ = 0;
  uint64_t event_ = 0;
  uint64_t at_ = 0;
  ClockLine clock_{*this, "APB clock"};
  ResetLine chipReset_{*this, "chip reset"};
};

}  // namespace korvsim::models
