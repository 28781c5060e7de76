// The Machine's virtual clock: 24 MHz reference ticks, moved on by instructions, register
// accesses and counter polls, with the timed events of the models and the wake sources of a
// core at WFI. A facet of korvsim::Machine (see state.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <korvsim/block_model.h>
#include <korvsim/machine/state.h>

namespace korvsim {

// Asked when a core executes WFI: the tick of the virtual clock at which something this source
// knows of wakes that core (now, or a scheduled event such as a timer expiry), or nullopt. The
// machine takes the earliest answer, moves the clock there and lets the core go on after the WFI;
// with no answer the run ends (StopReason::WaitForInterrupt, "sleeps forever").
using WakeSource = std::function<std::optional<uint64_t>(class Machine&, int core)>;
// A timed event of a model (a timer expiry, a watchdog timeout): runs once the virtual clock has
// reached its tick, at the next register access or when a core's WFI moves the clock past it. A
// model whose event ends a WFI (an interrupt it raises, a reset) is also a wake source.
using TimedEvent = std::function<void(class Machine&)>;

class MachineClock : protected virtual MachineState {
public:
  static constexpr uint64_t kRefHz = 24'000'000;       // virtual clock: 24 MHz reference ticks
  static constexpr uint64_t kTicksPerMmioAccess = 1;

  uint64_t ticks() const;
  void advanceTicks(uint64_t n);
  // A read of a free-running counter (`counter` names it; `block` is its model, nullptr for the
  // generic timer). Each read moves the clock on, so a poll of the counter ends; while the code
  // does nothing but poll one counter, the step grows with the time waited (see machine.cpp),
  // so a wait of seconds costs a few thousand reads, not one per tick.
  void counterRead(const void* counter, BlockModel* block);
  static constexpr uint64_t kPollStepDivisor = 256;

  // Schedules an event at `tick` (returns its id, never 0); cancelEvent of a fired or unknown id
  // does nothing.
  uint64_t scheduleEvent(uint64_t tick, TimedEvent event);
  void cancelEvent(uint64_t id);
  void addWakeSource(WakeSource source);

protected:
  MachineClock() = default;
  ~MachineClock() = default;
};

}  // namespace korvsim
