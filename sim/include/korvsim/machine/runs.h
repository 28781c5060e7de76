// Running the Machine: runs from an entry or the loaded image's, calls of firmware functions,
// stop events, the cores a run takes turns between and the call interface's scratch area. A facet
// of korvsim::Machine (see state.h).
//
// Errors of the emulated code (exceptions, unclaimed registers, budget) never throw: they end the
// run with a StopEvent whose message says what happened, where (PC and nearest symbol) and, for
// accesses, the address, size and direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <korvsim/machine/state.h>

namespace korvsim {

enum class StopReason : uint8_t {
  None,              // still running / never ran
  StopAddress,       // reached the run's stop address (a call returned)
  SoftReset,         // a model saw a chip soft reset request
  PowerOff,          // a model saw a power-off request
  WaitForInterrupt,  // the core executed WFI (PC is just after it)
  BudgetExceeded,    // the instruction budget ran out
  CpuException,      // undefined instruction, SVC/HVC/SMC, BRK, alignment fault, ...
  InvalidMemory,     // access or fetch outside RAM and the register windows (or not permitted)
  FetchOutsideCode,  // instruction fetch outside the loaded code (call interface / strict runs)
  UnclaimedAccess,   // access inside a register window that no model claims
  UnknownRegister,   // a model said the offset is not one of its registers
  ModelStop,         // a model ended the run for its own reason (see message / code)
  HostError,         // the emulator itself failed (message says why)
};
const char* toString(StopReason r);

struct StopEvent {
  StopReason reason = StopReason::None;
  std::string message;  // complete description, e.g.
                        // "unclaimed register read: address 0xE0001234, size 4, PC 0x10000120 <f+0x20>"
  int core = 0;
  uint64_t pc = 0;       // PC of the instruction that caused the stop (for WFI: just after it)
  uint64_t address = 0;  // accessed address (access stops), or 0
  unsigned size = 0;     // access size in bytes (access stops), or 0
  bool write = false;    // access direction (access stops)
  uint32_t code = 0;     // CpuException: Unicorn's exception number (1 UDEF, 2 SWI, 7 BKPT, ...)
                         // ModelStop / SoftReset / PowerOff: a model-defined code
  explicit operator bool() const { return reason != StopReason::None; }
};

constexpr uint64_t kDefaultBudget = 2'000'000'000;  // instructions

struct RunOptions {
  uint64_t entry = 0;
  // The cores the SoC started (Machine::startCore) take turns with this run's core; false runs
  // this core alone (calls do).
  bool otherCores = true;
  unsigned el = 3;                     // exception level CurrentEL reports
  uint64_t budget = kDefaultBudget;    // instructions; 0 = no limit
  std::optional<uint64_t> sp;          // initial SP (default: the image's stack symbol if any)
  std::optional<uint64_t> stopAddress; // the run stops with StopAddress when PC reaches it
  bool strictFetch = false;            // fetch outside the loaded ELF's code -> FetchOutsideCode
  int core = 0;
};

struct CallOptions {
  unsigned el = 3;
  uint64_t budget = kDefaultBudget;
  std::optional<uint64_t> sp;
  int core = 0;
};

struct CallResult {
  StopEvent stop;    // reason StopAddress when the function returned normally
  uint64_t x0 = 0;   // X0 after the run
  bool ok() const { return stop.reason == StopReason::StopAddress; }
};

// Where a core stands between runs of several cores (see Machine::startCore).
enum class CoreStatus : uint8_t {
  Held,                 // in reset, not started: takes no part in runs but as a run's own core
  Running,              // started: goes on from its PC in the next run
  WaitingForEvent,      // parked at a WFE until another core's SEV or an interrupt
  WaitingForInterrupt,  // at a WFI until an interrupt
};
const char* toString(CoreStatus s);

class MachineRuns : protected virtual MachineState {
public:
  unsigned cores() const;

  // ---- Runs ----
  StopEvent run(const RunOptions& options);
  // From the loaded image's entry.
  StopEvent runProgram(unsigned el = 3, uint64_t budget = kDefaultBudget);
  // Instructions executed by the last run (exact for runs with a budget).
  uint64_t lastRunInstructions() const;

  // ---- Stop events ----
  // Ends the current run after the current access/instruction with this reason. The first
  // request of a run wins. Callable from models and hooks; outside a run it sets lastStop().
  void requestStop(StopReason reason, std::string message, uint32_t code = 0);
  const StopEvent& lastStop() const;

  // ---- Cores ----
  // A run runs its own core (RunOptions::core) and, unless RunOptions::otherCores is false, every
  // core the SoC started: each that is not waiting gets a turn of MachineConfig::quantum
  // instructions, in core order, on the one virtual clock (same input, same interleaving). The
  // budget counts the instructions of all cores; the first stop event of any core ends the run
  // and names that core. A core at WFI waits until a wake source wakes it; one at WFE whose event
  // register is clear is parked (it costs nothing) until another core's SEV or an interrupt. The
  // run ends "sleeps forever" only when every core waits and nothing can wake any of them. With
  // no started core a run is the one core's run (WFE then goes on at once, as before).
  //
  // startCore: the SoC releases a core: it begins at entry, at exception level el, in the next
  // run. holdCore, powerOn(), softReset() and restorePower() hold the cores again.
  void startCore(int core, uint64_t entry, unsigned el = 3);
  void holdCore(int core);
  CoreStatus coreStatus(int core) const;
  bool eventRegister(int core) const;
  // Instructions the core executed in the last run.
  uint64_t coreInstructions(int core) const;

  // ---- Call interface ----
  // Calls a firmware function by symbol with up to eight integer/pointer arguments (X0..X7).
  // LR = the image's stop address (symbol korvsim_stop_addr, or a word the machine reserves),
  // SP = the image's stack (symbol __stack_top) unless given, TPIDR_EL0 = the image's TLS block.
  CallResult call(std::string_view function, std::initializer_list<uint64_t> args = {},
                  const CallOptions& options = {});
  CallResult callAddress(uint64_t address, std::initializer_list<uint64_t> args = {},
                         const CallOptions& options = {});
  // The same over a span of arguments (at most eight), for callers that build them at run time.
  CallResult call(std::string_view function, std::span<const uint64_t> args, const CallOptions& options = {});
  CallResult callAddress(uint64_t address, std::span<const uint64_t> args, const CallOptions& options = {});

  // Scratch allocator in DRAM at kScratchBase (zero-filled blocks; never overlaps images).
  uint64_t alloc(size_t size, size_t align = 64);
  uint64_t placeBytes(const void* data, size_t len, size_t align = 64);
  uint64_t placeString(std::string_view s);  // NUL-terminated copy
  void resetScratch();

protected:
  MachineRuns() = default;
  ~MachineRuns() = default;
};

}  // namespace korvsim
