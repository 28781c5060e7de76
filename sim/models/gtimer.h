// General-purpose timer block (0xE800B000, "timer"): eight counter records {Status, Reload,
// FirstMatch, SecondMatch} (timers 0-2 at +0x00, +0x10, +0x20, timers 3-7 at +0x34 .. +0x74) and
// TimerCtrl at +0x30 (four bits per timer n from bit 4n: Enable, ClkSel, IntEnable).
//
// An enabled timer counts its clock line (the APB clock) down from Status; the rate is taken when
// the timer starts or its count is written. At zero it expires: with IntEnable set it raises its
// interrupt line (the SoC wires timers 0-6 to interrupts 32-38 and timer 7 to 95); it then goes
// on from Reload (a period of Reload + 1 ticks) or, with Reload 0, stays at 0. Status reads the
// running count. Expiries are events of the virtual clock, so a core waiting at WFI for a timer
// interrupt wakes at the expiry.
#pragma once

#include <korvsim/block_model.h>

#include <array>
#include <cstdint>
#include <optional>

namespace korvsim::models {

class GeneralTimer : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xE800B000;
  static constexpr unsigned kTimers = 8;
  static constexpr uint64_t kTimerCtrl = 0x30;

  GeneralTimer();
  void powerOn() override;

  // Earliest expiry whose interrupt would reach `core`.
  std::optional<uint64_t> nextWake(int core) const;

  IrqLine& irq(unsigned timer) { return irq_.at(timer); }
  ClockLine& clock() { return clock_; }

protected:
  void onRead(uint64_t off, unsigned size, uint64_t& value) override;
  void onWrite(uint64_t off, unsigned size, uint64_t value) override;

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

  uint64_t elapsed(const Run& t) const;
  uint32_t count(unsigned n) const;
  uint64_t expiryTick(const Run& t, uint64_t k) const;
  bool intEnabled(unsigned n) const;
  void start(unsigned n);
  void stop(unsigned n);
  void schedule(unsigned n);
  void expire(unsigned n);

  std::array<Run, kTimers> timers_{};
  std::array<IrqLine, kTimers> irq_{{{*this, "timer 0"}, {*this, "timer 1"}, {*this, "timer 2"},
                                     {*this, "timer 3"}, {*this, "timer 4"}, {*this, "timer 5"},
                                     {*this, "timer 6"}, {*this, "timer 7"}}};
  ClockLine clock_{*this, "APB clock"};
};

}  // namespace korvsim::models
