// The emulated SoC: AArch64 cores (Unicorn), memory, register windows dispatched to block models,
// virtualised system registers, a deterministic virtual clock, stop events, the MMIO trace, ELF
// loading and a call interface for tests.
//
// Typical test use (see tests/support/korv_fixture.h for the ready-made fixture):
//
//   korvsim::Machine m;                        // one core, every registered block model
//   m.load(KORV_FW_DIR "/korvsoc_testimg.elf");
//   uint64_t buf = m.placeBytes("abc", 3);     // scratch buffer in emulated DRAM
//   korvsim::CallResult r = m.call("KorvUtility_Crc32", {buf, 3});
//   ASSERT_TRUE(r.ok()) << r.stop.message;
//   EXPECT_EQ(r.x0, 0x352441C2u);
//
// Its public face is split by concern, each in its own header under korvsim/machine/ (Machine
// derives from all of them; state.h holds what they share):
//   runs.h    run / runProgram, call / callAddress, stop events, cores, the scratch area
//   memory.h  the address map, readMem / writeMem, busRead / busWrite, dmaRead / dmaWrite, aliases
//   models.h  addModel, findModel / requireModel / modelAt, settings
//   power.h   powerOn, softReset, restorePower, DRAM self-refresh and training
//   clock.h   ticks, counter polls, timed events, wake sources
//   cpu.h     X registers, PC, SP, system registers and their hooks, maintenance log
//   images.h  load, symbols
//   trace.h   the MMIO trace, the console
//
// Errors of the host-side API (a missing symbol, a memory range outside RAM, overlapping models)
// throw korvsim::Error. Errors of the emulated code (exceptions, unclaimed registers, budget)
// never throw: they end the run with a StopEvent whose message says what happened, where (PC and
// nearest symbol) and, for accesses, the address, size and direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <korvsim/block_model.h>
#include <korvsim/elf.h>

#include <korvsim/machine/clock.h>
#include <korvsim/machine/cpu.h>
#include <korvsim/machine/images.h>
#include <korvsim/machine/memory.h>
#include <korvsim/machine/models.h>
#include <korvsim/machine/power.h>
#include <korvsim/machine/runs.h>
#include <korvsim/machine/state.h>
#include <korvsim/machine/trace.h>

namespace korvsim {

struct MachineConfig {
  unsigned cores = 1;        // 1..4; cores share memory and models
  // Instructions a core runs before the next started core takes its turn (runs of several cores).
  uint64_t quantum = 5000;
  bool traceReads = false;   // also record MMIO reads in the trace
  // The trace keeps at most this many records: when full, the older half is dropped (a record's
  // seq still counts from the last clearTrace()).
  size_t traceLimit = size_t(1) << 20;
  // The maintenance log keeps at most this many records, in the same way.
  size_t maintenanceLimit = size_t(1) << 20;
  bool instantiateRegisteredModels = true;  // add one instance of every registered model
};

class Machine final : public MachineRuns,
                      public MachineMemory,
                      public MachineModels,
                      public MachinePower,
                      public MachineClock,
                      public MachineCpu,
                      public MachineImages,
                      public MachineTrace {
public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Globals by symbol.
  template <class T> T readGlobal(std::string_view name) const { return read<T>(symbol(name)); }
  template <class T> void writeGlobal(std::string_view name, const T& v) { write<T>(symbol(name), v); }

  using MachineState::Impl;
};

}  // namespace korvsim
