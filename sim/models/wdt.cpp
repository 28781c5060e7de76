// Watchdog (0xE800C000, "wdt"): CurCounter +0x00, Reload +0x04, Restart +0x08, Ctrl +0x0C (bit 0
// Enable, bit 1 SysResetEnable, bit 2 IrqEnable), TimeOutStatus +0x10, Clear +0x14, ResetWidth
// +0x18.
//
// Enabled, it counts the APB clock (see gtimer.cpp) down from Reload; writing the restart value
// 0x4755 to Restart loads Reload again. At zero TimeOutStatus reads 1 and, with SysResetEnable,
// the chip resets: the clock/reset controller's sticky watchdog status is set and the run ends
// with StopReason::SoftReset. The expiry is an event of the virtual clock.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include "rct.h"

#include <cmath>
#include <memory>
#include <optional>

namespace {

using korvsim::Machine;

class Wdt : public korvsim::StorageModel {
public:
  static constexpr uint64_t kCurCounter = 0x00, kReload = 0x04, kRestart = 0x08, kCtrl = 0x0C, kStatus = 0x10;
  static constexpr uint32_t kRestartValue = 0x4755;

  Wdt() : StorageModel("wdt", 0xE800C000, 0x1000) {
    defineRegisters(0x00, 7);  // CurCounter, Reload, Restart, Ctrl, TimeOutStatus, Clear, ResetWidth
  }
  void powerOn() override {
    StorageModel::powerOn();
    running_ = false;
    event_ = 0;
  }

protected:
  void onRead(uint64_t off, unsigned size, uint64_t& value) override {
    (void)size;
    if (off == kCurCounter && running_) value = count();
  }
  void onWrite(uint64_t off, unsigned size, uint64_t value) override {
    (void)size;
    if (off == kCtrl) {
      const bool on = value & 1;
      if (on && !running_) restart();
      if (!on && running_) {
        poke(kCurCounter, count());
        cancel();
        running_ = false;
      }
    } else if (off == kRestart && value == kRestartValue && running_) {
      restart();
    }
  }

public:
  // A running watchdog that resets the chip ends any wait at its expiry.
  std::optional<uint64_t> nextWake() const {
    if (!running_ || !event_ || !(peek(kCtrl) & 2)) return std::nullopt;
    return at_;
  }

private:
  uint32_t count() const {
    if (refPerTick_ <= 0) return count0_;
    const uint64_t e = static_cast<uint64_t>(double(machine().ticks() - t0_) / refPerTick_);
    return e >= count0_ ? 0 : static_cast<uint32_t>(count0_ - e);
  }
  void cancel() {
    if (event_) machine().cancelEvent(event_);
    event_ = 0;
  }
  void restart() {
    cancel();
    const auto* rct = machine().model<korvsim::models::Rct>("rct");
    const double apb = rct ? rct->apbHz() : 0.0;
    running_ = true;
    t0_ = machine().ticks();
    count0_ = static_cast<uint32_t>(peek(kReload));
    refPerTick_ = apb > 0 ? double(Machine::kRefHz) / apb : 0.0;
    if (refPerTick_ > 0) {
      at_ = t0_ + static_cast<uint64_t>(std::ceil(double(count0_) * refPerTick_));
      event_ = machine().scheduleEvent(at_, [this](Machine& m) { expire(m); });
    }
  }
  void expire(Machine& m) {
    event_ = 0;
    poke(kStatus, 1);
    if (peek(kCtrl) & 2) {
      if (auto* rct = m.model<korvsim::models::Rct>("rct")) rct->setWatchdogResetStatus();
      m.requestStop(korvsim::StopReason::SoftReset, "watchdog reset (counter expired)");
    }
  }

  bool running_ = false;
  uint64_t t0_ = 0;
  uint32_t count0_ = 0;
  double refPerTick_ = 0;
  uint64_t event_ = 0;
  uint64_t at_ = 0;
};

}  // namespace

KORVSIM_REGISTER_MODEL(wdt, [](korvsim::Machine& m) {
  auto w = std::make_unique<Wdt>();
  auto* p = w.get();
  m.addWakeSource([p](korvsim::Machine&, int) { return p->nextWake(); });
  return w;
});
