// General-purpose timer block (0xE800B000, "timer"): eight counter records {Status, Reload,
// FirstMatch, SecondMatch} (timers 0-2 at +0x00, +0x10, +0x20, timers 3-7 at +0x34 .. +0x74) and
// TimerCtrl at +0x30 (four bits per timer n from bit 4n: Enable, ClkSel, IntEnable).
//
// An enabled timer counts the APB clock (the clock/reset controller's core PLL / 8, taken when
// the timer starts or its count is written) down from Status. At zero it expires: with IntEnable
// set it raises its line in the interrupt controller (timers 0-6: 32-38, timer 7: 95); it then
// goes on from Reload (a period of Reload + 1 ticks) or, with Reload 0, stays at 0. Status reads
// the running count. Expiries are events of the virtual clock, so a core waiting at WFI for a
// timer interrupt wakes at the expiry.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include "gic.h"
#include "rct.h"

#include <array>
#include <cmath>
#include <memory>
#include <optional>

namespace {

using korvsim::Machine;

constexpr uint64_t kRecord[8] = {0x00, 0x10, 0x20, 0x34, 0x44, 0x54, 0x64, 0x74};
constexpr unsigned kIntId[8] = {32, 33, 34, 35, 36, 37, 38, 95};
constexpr uint64_t kTimerCtrl = 0x30;

class GeneralTimer : public korvsim::StorageModel {
public:
  GeneralTimer() : StorageModel("timer", 0xE800B000, 0x1000) {
    defineRegisters(0x00, 12);   // timers 0-2
    defineRegister(kTimerCtrl);
    defineRegisters(0x34, 20);   // timers 3-7
  }

  void powerOn() override {
    StorageModel::powerOn();
    for (auto& t : timers_) t = Run{};
  }

protected:
  void onRead(uint64_t off, unsigned size, uint64_t& value) override {
    (void)size;
    for (unsigned n = 0; n < 8; n++)
      if (off == kRecord[n] && timers_[n].running) value = count(n);
  }

  void onWrite(uint64_t off, unsigned size, uint64_t value) override {
    (void)size;
    if (off == kTimerCtrl) {
      for (unsigned n = 0; n < 8; n++) {
        const bool on = (value >> (4 * n)) & 1;
        if (on && !timers_[n].running) start(n);
        if (!on && timers_[n].running) stop(n);
      }
      return;
    }
    for (unsigned n = 0; n < 8; n++) {
      if (!timers_[n].running) continue;
      if (off == kRecord[n]) start(n);                 // a new count: restarts from it
      if (off == kRecord[n] + 4) timers_[n].reload = static_cast<uint32_t>(value);
    }
  }

private:
  struct Run {
    bool running = false;
    uint64_t t0 = 0;          // virtual tick of the start
    double refPerTick = 0;    // reference ticks per APB tick (0: no clock)
    uint32_t status0 = 0;
    uint32_t reload = 0;
    uint64_t expiries = 0;    // expiries so far
    uint64_t event = 0;
  };

  // APB ticks counted since the start.
  uint64_t elapsed(const Run& t) const {
    if (t.refPerTick <= 0) return 0;
    return static_cast<uint64_t>(double(machine().ticks() - t.t0) / t.refPerTick);
  }
  uint32_t count(unsigned n) const {
    const Run& t = timers_[n];
    const uint64_t e = elapsed(t);
    if (e < t.status0) return static_cast<uint32_t>(t.status0 - e);
    if (t.reload == 0) return 0;
    const uint64_t period = uint64_t(t.reload) + 1;
    const uint64_t k = (e - t.status0) % period;
    return k == 0 ? 0 : static_cast<uint32_t>(period - k);
  }
  // Virtual tick of expiry number k (0 = the first).
  uint64_t expiryTick(const Run& t, uint64_t k) const {
    const double apbTicks = double(t.status0) + double(k) * (double(t.reload) + 1.0);
    return t.t0 + static_cast<uint64_t>(std::ceil(apbTicks * t.refPerTick));
  }

  void start(unsigned n) {
    Run& t = timers_[n];
    if (t.event) machine().cancelEvent(t.event);
    const auto* rct = machine().model<korvsim::models::Rct>("rct");
    const double apb = rct ? rct->apbHz() : 0.0;
    t = Run{};
    t.running = true;
    t.t0 = machine().ticks();
    t.refPerTick = apb > 0 ? double(Machine::kRefHz) / apb : 0.0;
    t.status0 = static_cast<uint32_t>(peek(kRecord[n]));
    t.reload = static_cast<uint32_t>(peek(kRecord[n] + 4));
    schedule(n);
  }
  void stop(unsigned n) {
    Run& t = timers_[n];
    const uint32_t left = count(n);
    if (t.event) machine().cancelEvent(t.event);
    t = Run{};
    poke(kRecord[n], left);
  }
  void schedule(unsigned n) {
    Run& t = timers_[n];
    t.event = 0;
    if (t.refPerTick <= 0 || (t.expiries > 0 && t.reload == 0)) return;
    t.event = machine().scheduleEvent(expiryTick(t, t.expiries), [this, n](Machine&) { expire(n); });
  }
  void expire(unsigned n) {
    Run& t = timers_[n];
    t.expiries++;
    if ((peek(kTimerCtrl) >> (4 * n + 2)) & 1) {
      if (auto* gic = machine().model<korvsim::models::GicDistributor>("gicd")) gic->setPending(kIntId[n]);
    }
    schedule(n);
  }

public:
  // Earliest expiry whose interrupt would reach `core`.
  std::optional<uint64_t> nextWake(int core) const {
    const auto* gic = machine().model<korvsim::models::GicDistributor>("gicd");
    std::optional<uint64_t> best;
    for (unsigned n = 0; n < 8; n++) {
      const Run& t = timers_[n];
      if (!t.running || !t.event || !((peek(kTimerCtrl) >> (4 * n + 2)) & 1)) continue;
      if (!gic || !gic->routes(kIntId[n], core)) continue;
      const uint64_t at = expiryTick(t, t.expiries);
      if (!best || at < *best) best = at;
    }
    return best;
  }

private:
  std::array<Run, 8> timers_{};
};

}  // namespace

KORVSIM_REGISTER_MODEL(timer, [](korvsim::Machine& m) {
  auto t = std::make_unique<GeneralTimer>();
  auto* p = t.get();
  m.addWakeSource([p](korvsim::Machine&, int core) { return p->nextWake(core); });
  return t;
});
