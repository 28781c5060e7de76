// The Machine's power: power-on, the chip soft reset, power restored after the chip powered
// itself down, and DRAM refusing accesses in self-refresh or training. A facet of
// korvsim::Machine (see state.h).
#pragma once

#include <functional>

#include <korvsim/machine/state.h>

namespace korvsim {

// Called after Machine::powerOn() / softReset() have cleared the system registers and reset the
// models (the CPU side's own state that follows the registers: the MMU walk's mappings).
using ResetHook = std::function<void(class Machine&)>;

class MachinePower : protected virtual MachineState {
public:
  void powerOn();    // models to reset values, system registers cleared, clock kept
  void softReset();  // models' softReset(); system registers cleared
  // Power comes back after the chip powered itself down (PowerCtrl): system registers cleared,
  // models' powerRestored() (the always-on domain keeps its state), DRAM kept when it was in
  // self-refresh and scrambled otherwise; self-refresh ends.
  void restorePower();
  void onReset(ResetHook hook);

  // DRAM self-refresh: while it is on, any DRAM access by a core (directly or through an MMU
  // alias) or by a DMA master ends the run (StopReason::InvalidMemory). Set by the DDR
  // controller model on its self-refresh command; a run goes on with the next instruction fetched
  // afresh.
  void setDramSelfRefresh(bool on);
  bool dramSelfRefresh() const;
  // DRAM training (the DDR controller model, from the training request until its release): DRAM
  // refuses every access as in self-refresh, the stop message saying that it is under training;
  // it is not kept over a power-down. Ends with setDramTraining(false), a reset or a power-on.
  void setDramTraining(bool on);
  bool dramTraining() const;

protected:
  MachinePower() = default;
  ~MachinePower() = default;
};

}  // namespace korvsim
