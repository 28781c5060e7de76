// The watchdog: see wdt.h.
#include "wdt.h"

#include <korvsim/machine.h>

#include <cmath>
#include <memory>

namespace korvsim::models {

Wdt::Wdt() : StorageModel("wdt", kBase, 0x1000) {
  defineRegisters(0x00, 7);  // CurCounter, Reload, Restart, Ctrl, TimeOutStatus, Clear, ResetWidth
}

void Wdt::powerOn() {
  StorageModel::powerOn();
  running_ = false;
  event_ = 0;
}

void Wdt::onRead(uint64_t off, unsigned size, uint64_t& value) {
  (void)size;
  if (off == kCurCounter && running_) value = count();
}

void Wdt::onWrite(uint64_t off, unsigned size, uint64_t value) {
  (void)size;
  if (off == kCtrl) {
    const bool on = value & 1;
    // Writing Ctrl again with Enable already set does not reload the counter.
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

std::optional<uint64_t> Wdt::nextWake() const {
  if (!running_ || !event_ || !(peek(kCtrl) & 2)) return std::nullopt;
  return at_;
}

// Clamps at 0, so a late read cannot wrap. With refPerTick_ 2 and count0_ 100, 50 reference ticks
// leave 75.
uint32_t Wdt::count() const {
  if (refPerTick_ <= 0) return count0_;
  const uint64_t e = static_cast<uint64_t>(double(machine().ticks() - t0_) / refPerTick_);
  return e >= count0_ ? 0 : static_cast<uint32_t>(count0_ - e);
}

void Wdt::cancel() {
  if (event_) machine().cancelEvent(event_);
  event_ = 0;
}

void Wdt::restart() {
  cancel();
  const double apb = clock_.hz();
  running_ = true;
  t0_ = machine().ticks();
  count0_ = static_cast<uint32_t>(peek(kReload));
  refPerTick_ = apb > 0 ? double(Machine::kRefHz) / apb : 0.0;
  // Without a clock rate no expiry is scheduled and count() stays at count0_.
  if (refPerTick_ > 0) {
    // Rounded up so the event is not ahead of the count: 3 ticks at 2.5 end at 7.5, so it fires at
    // 8; at 7, count() still gives 1.
    at_ = t0_ + static_cast<uint64_t>(std::ceil(double(count0_) * refPerTick_));
    event_ = machine().scheduleEvent(at_, [this](Machine& m) { expire(m); });
  }
}

void Wdt::expire(Machine& m) {
  // The fired event's handle is dropped, so a later cancel() skips it. running_ stays true, so the
  // count reads 0 and a Restart write can start it again.
  event_ = 0;
  poke(kStatus, 1);
  if (peek(kCtrl) & 2) {
    chipReset_.pulse();
    m.requestStop(StopReason::SoftReset, "watchdog reset (counter expired)");
  }
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(wdt, [](korvsim::Machine& m) {
  auto w = std::make_unique<korvsim::models::Wdt>();
  auto* p = w.get();
  m.addWakeSource([p](korvsim::Machine&, int) { return p->nextWake(); });
  return w;
});
