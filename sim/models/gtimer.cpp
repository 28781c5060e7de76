// The general-purpose timer block: see gtimer.h.
#include "gtimer.h"

#include <korvsim/machine.h>

#include <cmath>
#include <memory>

namespace korvsim::models {

namespace {

// A table, because TimerCtrl at 0x30 shifts timers 3-7 by 4 bytes from a plain 0x10 spacing.
constexpr uint64_t kRecord[GeneralTimer::kTimers] = {0x00, 0x10, 0x20, 0x34, 0x44, 0x54, 0x64, 0x74};

}  // namespace

GeneralTimer::GeneralTimer() : StorageModel("timer", kBase, 0x1000) {
  defineRegisters(0x00, 12);   // timers 0-2
  defineRegister(kTimerCtrl);
  defineRegisters(0x34, 20);   // timers 3-7
}

void GeneralTimer::powerOn() {
  StorageModel::powerOn();
  for (auto& t : timers_) t = Run{};
}

void GeneralTimer::onRead(uint64_t off, unsigned size, uint64_t& value) {
  (void)size;
  for (unsigned n = 0; n < kTimers; n++)
    if (off == kRecord[n] && timers_[n].running) value = count(n);
}

void GeneralTimer::onWrite(uint64_t off, unsigned size, uint64_t value) {
  (void)size;
  if (off == kTimerCtrl) {
    for (unsigned n = 0; n < kTimers; n++) {
      // Acts on a change of Enable alone, so rewriting TimerCtrl with the bit still set does not
      // restart a count.
      const bool on = (value >> (4 * n)) & 1;
      if (on && !timers_[n].running) start(n);
      if (!on && timers_[n].running) stop(n);
    }
    return;
  }
  for (unsigned n = 0; n < kTimers; n++) {
    if (!timers_[n].running) continue;
    if (off == kRecord[n]) start(n);                 // a new count: restarts from it
    if (off == kRecord[n] + 4) timers_[n].reload = static_cast<uint32_t>(value);
  }
}

// APB ticks counted since the start.
uint64_t GeneralTimer::elapsed(const Run& t) const {
  if (t.refPerTick <= 0) return 0;
  return static_cast<uint64_t>(double(machine().ticks() - t.t0) / t.refPerTick);
}

// Example with status0 5 and reload 3: elapsed 0 to 5 gives 5, 4, 3, 2, 1, 0, then 6 to 9 gives 3,
// 2, 1, 0, a period of 4.
uint32_t GeneralTimer::count(unsigned n) const {
  const Run& t = timers_[n];
  const uint64_t e = elapsed(t);
  if (e < t.status0) return static_cast<uint32_t>(t.status0 - e);
  if (t.reload == 0) return 0;
  const uint64_t period = uint64_t(t.reload) + 1;
  const uint64_t k = (e - t.status0) % period;
  return k == 0 ? 0 : static_cast<uint32_t>(period - k);
}

// Virtual tick of expiry number k (0 = the first).
uint64_t GeneralTimer::expiryTick(const Run& t, uint64_t k) const {
  const double apbTicks = double(t.status0) + double(k) * (double(t.reload) + 1.0);
  // Rounded up so the count has reached zero when the event runs: 5 APB ticks at 1.5 reference
  // ticks are 7.5, and at tick 7 elapsed() would still give 4.
  return t.t0 + static_cast<uint64_t>(std::ceil(apbTicks * t.refPerTick));
}

bool GeneralTimer::intEnabled(unsigned n) const { return (peek(kTimerCtrl) >> (4 * n + 2)) & 1; }

void GeneralTimer::start(unsigned n) {
  Run& t = timers_[n];
  // Must come before the Run is reset, which loses the event handle.
  if (t.event) machine().cancelEvent(t.event);
  const double apb = clock_.hz();
  t = Run{};
  t.running = true;
  t.t0 = machine().ticks();
  // With no clock the rate is 0: the timer counts as running, but elapsed() stays 0 and schedule()
  // sets no event.
  t.refPerTick = apb > 0 ? double(Machine::kRefHz) / apb : 0.0;
  t.status0 = static_cast<uint32_t>(peek(kRecord[n]));
  t.reload = static_cast<uint32_t>(peek(kRecord[n] + 4));
  schedule(n);
}

void GeneralTimer::stop(unsigned n) {
  Run& t = timers_[n];
  // Taken while the Run is intact; stored in Status below, it is where the next start() resumes.
  const uint32_t left = count(n);
  if (t.event) machine().cancelEvent(t.event);
  t = Run{};
  poke(kRecord[n], left);
}

void GeneralTimer::schedule(unsigned n) {
  Run& t = timers_[n];
  t.event = 0;
  // Reload 0 still allows the first expiry, then ends the chain.
  if (t.refPerTick <= 0 || (t.expiries > 0 && t.reload == 0)) return;
  t.event = machine().scheduleEvent(expiryTick(t, t.expiries), [this, n](Machine&) { expire(n); });
}

void GeneralTimer::expire(unsigned n) {
  // Counted before schedule(), which uses it as the index of the next expiry. That tick is worked
  // out from t0, so rounding does not add up over periods.
  timers_[n].expiries++;
  if (intEnabled(n)) irq_[n].raise();
  schedule(n);
}

std::optional<uint64_t> GeneralTimer::nextWake(int core) const {
  std::optional<uint64_t> best;
  for (unsigned n = 0; n < kTimers; n++) {
    const Run& t = timers_[n];
    // An event of 0 means nothing is scheduled, as after a one-shot expiry, so there is no wake
    // time to offer.
    if (!t.running || !t.event || !intEnabled(n)) continue;
    if (!irq_[n].reaches(core)) continue;
    const uint64_t at = expiryTick(t, t.expiries);
    if (!best || at < *best) best = at;
  }
  return best;
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(timer, [](korvsim::Machine& m) {
  auto t = std::make_unique<korvsim::models::GeneralTimer>();
  auto* p = t.get();
  m.addWakeSource([p](korvsim::Machine&, int core) { return p->nextWake(core); });
  return t;
});
