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
// Address map (physical = what the CPU sees; the MMU is not emulated by Unicorn, see SctlrHook):
//   DRAM   0x00000000 .. 0x3FFFFFFF   RAM (host memory, reserved lazily)
//   SRAM   0xFFFF0000 .. 0xFFFFFFFF   RAM (64 KB on-chip SRAM)
//   register windows, every access dispatched to the block model claiming the address:
//          0xE0000000 4 MB, 0xE8000000 2 MB, 0xEC000000 4 MB, 0xF0000000 2 MB, 0xDFFE0000 64 KB
//          (except 0xE0030000 .. 0xE0030FFF, the CPU's RAM view of the SRAM: kSramCpuAlias)
//   anything else: an access stops the run (StopReason::InvalidMemory).
// Data caches (dcache.cpp): while a core's SCTLR has M and C set, DRAM as bus masters see it
// (dmaRead/dmaWrite, busRead/busWrite) is a second copy that the cores' stores reach only when
// cleaned and whose DMA writes the cores see only once their lines are invalidated; the setting
// "cache.coherent" = "1" (runner: --set cache.coherent=1) keeps the two one.
//
// System registers: every MRS/MSR/SYS/SYSL is served from the machine's own register file per
// core (keyed by sysregKey); CurrentEL reports the run's chosen level. An access the level may
// not make (op1 of the encoding: 0-2 EL1, 3 EL0 as SCTLR_EL1 allows, 4-5 EL2, 6-7 EL3) is
// UNDEFINED: the run stops with CpuException code 1, the message naming the instruction. Unicorn
// itself runs the code at EL1 with its MMU off; NZCV and DAIF are Unicorn's live flags, CNTPCT_EL0
// and CNTVCT_EL0 read the virtual clock. MSR DAIFSet/DAIFClr/SPSel immediates are not hooked.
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

struct uc_struct;

namespace korvsim {

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// ---- Address map ---------------------------------------------------------------------------------
constexpr uint64_t kDramBase = 0x00000000;
constexpr uint64_t kDramSize = 0x40000000;  // 1 GB
constexpr uint64_t kSramBase = 0xFFFF0000;
constexpr uint64_t kSramSize = 0x00010000;  // 64 KB
struct Window {
  uint64_t base, size;
};
constexpr Window kRegisterWindows[] = {
    {0xE0000000, 0x400000}, {0xE8000000, 0x200000}, {0xEC000000, 0x400000},
    {0xF0000000, 0x200000}, {0xDFFE0000, 0x10000},
};
// The CPU's view of the on-chip SRAM inside the flash I/O window (the boot ROM's copy and the SRAM
// routines use it): plain RAM, executable, the same bytes as kSramBase. The flash DMA's FIFO
// transfers never go through it.
constexpr Window kSramCpuAlias = {0xE0030000, 0x1000};
// The scratch area of the call interface (Machine::alloc): no firmware image lives here.
constexpr uint64_t kScratchBase = 0x30000000;
constexpr uint64_t kScratchSize = 0x10000000;  // up to the end of DRAM

// ---- Stop events ---------------------------------------------------------------------------------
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

// ---- MMIO trace ----------------------------------------------------------------------------------
struct MmioRecord {
  uint64_t seq = 0;         // number of the access (0, 1, 2, ... since the last clearTrace())
  uint64_t tick = 0;        // virtual clock at the access
  uint64_t pc = 0;
  uint64_t address = 0;     // physical address
  uint64_t offset = 0;      // address - model base (address when unclaimed)
  uint64_t value = 0;       // value written, or value read (0 if the read failed)
  std::string_view block;   // model name; "" when unclaimed (lives as long as the Machine)
  uint8_t size = 0;
  bool write = false;
  uint8_t core = 0;
  bool dma = false;         // issued by a model through busRead/busWrite, not by a CPU
};

// ---- System registers ----------------------------------------------------------------------------
// Key of a system register: the MRS/MSR encoding (op0, op1, CRn, CRm, op2).
constexpr uint32_t sysregKey(unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
  return (op0 << 14) | (op1 << 11) | (crn << 7) | (crm << 3) | op2;
}
namespace sysreg {
constexpr uint32_t MIDR_EL1 = sysregKey(3, 0, 0, 0, 0);
constexpr uint32_t MPIDR_EL1 = sysregKey(3, 0, 0, 0, 5);
constexpr uint32_t SCTLR_EL1 = sysregKey(3, 0, 1, 0, 0);
constexpr uint32_t ACTLR_EL1 = sysregKey(3, 0, 1, 0, 1);
constexpr uint32_t CPACR_EL1 = sysregKey(3, 0, 1, 0, 2);
constexpr uint32_t TTBR0_EL1 = sysregKey(3, 0, 2, 0, 0);
constexpr uint32_t TTBR1_EL1 = sysregKey(3, 0, 2, 0, 1);
constexpr uint32_t TCR_EL1 = sysregKey(3, 0, 2, 0, 2);
constexpr uint32_t MAIR_EL1 = sysregKey(3, 0, 10, 2, 0);
constexpr uint32_t VBAR_EL1 = sysregKey(3, 0, 12, 0, 0);
constexpr uint32_t SCTLR_EL2 = sysregKey(3, 4, 1, 0, 0);
constexpr uint32_t HCR_EL2 = sysregKey(3, 4, 1, 1, 0);
constexpr uint32_t TTBR0_EL2 = sysregKey(3, 4, 2, 0, 0);
constexpr uint32_t TCR_EL2 = sysregKey(3, 4, 2, 0, 2);
constexpr uint32_t MAIR_EL2 = sysregKey(3, 4, 10, 2, 0);
constexpr uint32_t VBAR_EL2 = sysregKey(3, 4, 12, 0, 0);
constexpr uint32_t SCTLR_EL3 = sysregKey(3, 6, 1, 0, 0);
constexpr uint32_t ACTLR_EL3 = sysregKey(3, 6, 1, 0, 1);
constexpr uint32_t SCR_EL3 = sysregKey(3, 6, 1, 1, 0);
constexpr uint32_t CPTR_EL3 = sysregKey(3, 6, 1, 1, 2);
constexpr uint32_t TTBR0_EL3 = sysregKey(3, 6, 2, 0, 0);
constexpr uint32_t TCR_EL3 = sysregKey(3, 6, 2, 0, 2);
constexpr uint32_t MAIR_EL3 = sysregKey(3, 6, 10, 2, 0);
constexpr uint32_t VBAR_EL3 = sysregKey(3, 6, 12, 0, 0);
constexpr uint32_t CurrentEL = sysregKey(3, 0, 4, 2, 2);
constexpr uint32_t DAIF = sysregKey(3, 3, 4, 2, 1);
constexpr uint32_t NZCV = sysregKey(3, 3, 4, 2, 0);
constexpr uint32_t SPSel = sysregKey(3, 0, 4, 2, 0);
constexpr uint32_t TPIDR_EL0 = sysregKey(3, 3, 13, 0, 2);
constexpr uint32_t CNTFRQ_EL0 = sysregKey(3, 3, 14, 0, 0);
constexpr uint32_t CNTPCT_EL0 = sysregKey(3, 3, 14, 0, 1);
constexpr uint32_t CNTVCT_EL0 = sysregKey(3, 3, 14, 0, 2);
constexpr uint32_t CLIDR_EL1 = sysregKey(3, 1, 0, 0, 1);
constexpr uint32_t CCSIDR_EL1 = sysregKey(3, 1, 0, 0, 0);
constexpr uint32_t CSSELR_EL1 = sysregKey(3, 2, 0, 0, 0);
constexpr uint32_t CTR_EL0 = sysregKey(3, 3, 0, 0, 1);
constexpr uint32_t DCZID_EL0 = sysregKey(3, 3, 0, 0, 7);
constexpr uint32_t CPUACTLR_EL1 = sysregKey(3, 1, 15, 2, 0);  // Cortex-A53 implementation defined
constexpr uint32_t CPUECTLR_EL1 = sysregKey(3, 1, 15, 2, 1);
}  // namespace sysreg
// "SCTLR_EL3", or "S3_6_C1_C0_0" for registers without a name here.
std::string sysregName(uint32_t key);

// A cache or TLB maintenance (or address translation) instruction: SYS/SYSL with op0 = 1.
struct MaintenanceOp {
  enum class Kind : uint8_t { DC, IC, TLBI, AT, Other };
  Kind kind = Kind::Other;
  std::string_view name; // "DC CIVAC", "IC IALLU", "TLBI ALLE3", "SYS #op1, Cn, Cm, #op2"
                         // (static storage: valid for the life of the program)
  uint32_t key = 0;     // sysregKey(1, op1, CRn, CRm, op2)
  uint64_t operand = 0; // value of Xt (0 for the forms without a register)
  uint64_t pc = 0;
  int core = 0;
};

// Called after SCTLR_EL1/2/3 is written with (core, el of the register, old value, new value).
// The MMU walk (mapping translated aliases when M goes 0 -> 1) plugs in here; by default nothing.
using SctlrHook = std::function<void(class Machine&, int core, unsigned el, uint64_t oldValue,
                                     uint64_t newValue)>;
// Per-register hooks. A read hook returns the value the code sees (given the stored one); a write
// hook runs after the value is stored. Used for registers with behaviour (the generic timer's
// counter from the virtual clock, GIC CPU-interface registers, ...).
using SysregReadHook = std::function<uint64_t(class Machine&, int core, uint64_t stored)>;
using SysregWriteHook = std::function<void(class Machine&, int core, uint64_t oldValue,
                                           uint64_t newValue)>;

// Called on a CPU exception before it ends the run (intno: Unicorn's exception number, as in
// StopEvent::code). Returning true means the hook dealt with it (for example an interrupt
// delivered to the code's vector) and the run goes on from the core's current PC.
using ExceptionHook = std::function<bool(class Machine&, int core, uint32_t intno)>;

// Called after Machine::powerOn() / softReset() have cleared the system registers and reset the
// models (the CPU side's own state that follows the registers: the MMU walk's mappings).
using ResetHook = std::function<void(class Machine&)>;

// Asked when a core executes WFI: the tick of the virtual clock at which something this source
// knows of wakes that core (now, or a scheduled event such as a timer expiry), or nullopt. The
// machine takes the earliest answer, moves the clock there and lets the core go on after the WFI;
// with no answer the run ends (StopReason::WaitForInterrupt, "sleeps forever").
using WakeSource = std::function<std::optional<uint64_t>(class Machine&, int core)>;
// A timed event of a model (a timer expiry, a watchdog timeout): runs once the virtual clock has
// reached its tick, at the next register access or when a core's WFI moves the clock past it. A
// model whose event ends a WFI (an interrupt it raises, a reset) is also a wake source.
using TimedEvent = std::function<void(class Machine&)>;

// ---- Runs and calls ------------------------------------------------------------------------------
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

// Where a core stands between runs of several cores (see Machine::startCore).
enum class CoreStatus : uint8_t {
  Held,                 // in reset, not started: takes no part in runs but as a run's own core
  Running,              // started: goes on from its PC in the next run
  WaitingForEvent,      // parked at a WFE until another core's SEV or an interrupt
  WaitingForInterrupt,  // at a WFI until an interrupt
};
const char* toString(CoreStatus s);

// Sink for console bytes from UART models (channel is the UART number); the runner prints
// channel 0 live on stdout.
using ConsoleSink = std::function<void(unsigned channel, uint8_t byte)>;

class Machine {
public:
  static constexpr uint64_t kRefHz = 24'000'000;       // virtual clock: 24 MHz reference ticks
  static constexpr uint64_t kTicksPerMmioAccess = 1;

  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  unsigned cores() const;

  // ---- Memory (DRAM and SRAM only; throws Error when [addr, addr+len) is not entirely RAM) ----
  void readMem(uint64_t addr, void* dst, size_t len) const;
  void writeMem(uint64_t addr, const void* src, size_t len);
  void fillMem(uint64_t addr, uint8_t byte, size_t len);
  template <class T> T read(uint64_t addr) const { T v; readMem(addr, &v, sizeof v); return v; }
  template <class T> void write(uint64_t addr, const T& v) { writeMem(addr, &v, sizeof v); }
  std::vector<uint8_t> readBytes(uint64_t addr, size_t len) const;
  std::string readCString(uint64_t addr, size_t maxLen = 4096) const;
  // Direct host pointer into RAM (fast DMA); throws when the range is not entirely in one RAM.
  uint8_t* hostPtr(uint64_t addr, size_t len);
  bool isRam(uint64_t addr, size_t len) const;

  // Bus access as a DMA master: RAM as dmaRead/dmaWrite see it, register windows through the
  // models (recorded in the trace with dma = true). An unknown/unclaimed address raises the corresponding stop and
  // returns nullopt / false.
  std::optional<uint64_t> busRead(uint64_t addr, unsigned size);
  bool busWrite(uint64_t addr, unsigned size, uint64_t value);

  // Memory as a bus master reads and writes it (flash DMA, the USB download). While the data
  // cache is on (see dcache.cpp) this is DRAM behind the caches: a core's stores reach it when
  // cleaned, and what is written here reaches the cores when their lines are invalidated.
  // readMem/writeMem are the host's view (what the cores see; host writes reach both).
  // While DRAM refuses accesses (self-refresh, training) a DRAM access ends the run
  // (StopReason::InvalidMemory, the message naming `master` and the access) and returns false;
  // nothing is read or written. Throws Error when the range is not RAM.
  bool dmaRead(uint64_t addr, void* dst, size_t len, std::string_view master = "DMA") const;
  bool dmaWrite(uint64_t addr, const void* src, size_t len, std::string_view master = "DMA");
  bool dataCacheOn() const;

  // Map host RAM of [pa, pa+size) a second time at va on every core (MMU aliases; 4 KB aligned).
  void mapAlias(uint64_t va, uint64_t pa, uint64_t size);
  void unmapAliases();

  // ---- Block models ----
  BlockModel& addModel(std::unique_ptr<BlockModel> model);  // throws on overlap / outside windows
  BlockModel* findModel(std::string_view name) const;
  template <class T> T* model(std::string_view name) const {
    return dynamic_cast<T*>(findModel(name));
  }
  template <class T> T& requireModel(std::string_view name) const {
    T* p = model<T>(name);
    if (!p) throw Error("no block model named '" + std::string(name) + "' of the requested type");
    return *p;
  }
  BlockModel* modelAt(uint64_t addr) const;
  std::vector<BlockModel*> models() const;

  // ---- Power ----
  void powerOn();    // models to reset values, system registers cleared, clock kept
  void softReset();  // models' softReset(); system registers cleared
  // Power comes back after the chip powered itself down (PowerCtrl): system registers cleared,
  // models' powerRestored() (the always-on domain keeps its state), DRAM kept when it was in
  // self-refresh and scrambled otherwise; self-refresh ends.
  void restorePower();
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

  // ---- ELF images and symbols ----
  // Loads PT_LOAD segments (zero-filling up to memsz) and merges the symbols; the last loaded
  // image's entry and code range are used by runProgram() and strict fetch checks.
  const ElfImage& load(const std::string& path);
  const SymbolTable& symbols() const;
  uint64_t symbol(std::string_view name) const;  // throws Error when missing
  std::optional<uint64_t> findSymbol(std::string_view name) const;
  std::string describe(uint64_t addr) const;     // "0x... <sym+0x..>"
  const ElfImage* image() const;                 // last loaded image, or nullptr
  // Globals by symbol.
  template <class T> T readGlobal(std::string_view name) const { return read<T>(symbol(name)); }
  template <class T> void writeGlobal(std::string_view name, const T& v) { write<T>(symbol(name), v); }

  // ---- Virtual clock ----
  uint64_t ticks() const;
  void advanceTicks(uint64_t n);
  // A read of a free-running counter (`counter` names it; `block` is its model, nullptr for the
  // generic timer). Each read moves the clock on, so a poll of the counter ends; while the code
  // does nothing but poll one counter, the step grows with the time waited (see machine.cpp),
  // so a wait of seconds costs a few thousand reads, not one per tick.
  void counterRead(const void* counter, BlockModel* block);
  static constexpr uint64_t kPollStepDivisor = 256;

  // ---- Stop events ----
  // Ends the current run after the current access/instruction with this reason. The first
  // request of a run wins. Callable from models and hooks; outside a run it sets lastStop().
  void requestStop(StopReason reason, std::string message, uint32_t code = 0);
  const StopEvent& lastStop() const;

  // ---- Trace (bounded by MachineConfig::traceLimit) ----
  const std::vector<MmioRecord>& trace() const;
  void clearTrace();
  void setTraceReads(bool on);
  // Writes (in order) to a block, optionally only those to one offset.
  std::vector<MmioRecord> writesTo(std::string_view block,
                                   std::optional<uint64_t> offset = std::nullopt) const;
  std::optional<uint64_t> lastWrite(std::string_view block, uint64_t offset) const;
  // One line per record, "W uart0+0x000 =0x48 (1) pc 0x... <sym+..>"; for failure messages.
  std::string formatTrace(size_t lastN = 50) const;

  // ---- CPU state ----
  uint64_t x(unsigned n, int core = 0) const;  // X0..X30
  void setX(unsigned n, uint64_t v, int core = 0);
  uint64_t pc(int core = 0) const;
  void setPc(uint64_t v, int core = 0);
  uint64_t sp(int core = 0) const;
  void setSp(uint64_t v, int core = 0);
  uc_struct* unicorn(int core = 0) const;  // escape hatch for the cpu/MMU code

  // ---- System registers ----
  unsigned el(int core = 0) const;
  void setEl(unsigned el, int core = 0);
  uint64_t sysreg(uint32_t key, int core = 0) const;  // stored value (0 if never written)
  void setSysreg(uint32_t key, uint64_t value, int core = 0);  // no hooks run
  bool sysregWritten(uint32_t key, int core = 0) const;
  const std::vector<MaintenanceOp>& maintenanceOps() const;
  void clearMaintenanceOps();
  void setSctlrHook(SctlrHook hook);
  void onSysregRead(uint32_t key, SysregReadHook hook);
  void onSysregWrite(uint32_t key, SysregWriteHook hook);
  void setExceptionHook(ExceptionHook hook);
  void onReset(ResetHook hook);
  void addWakeSource(WakeSource source);
  // Schedules an event at `tick` (returns its id, never 0); cancelEvent of a fired or unknown id
  // does nothing.
  uint64_t scheduleEvent(uint64_t tick, TimedEvent event);
  void cancelEvent(uint64_t id);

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

  // ---- Runs ----
  StopEvent run(const RunOptions& options);
  // From the loaded image's entry.
  StopEvent runProgram(unsigned el = 3, uint64_t budget = kDefaultBudget);
  // Instructions executed by the last run (exact for runs with a budget).
  uint64_t lastRunInstructions() const;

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

  // ---- Settings for models and runs (boot straps, NAND image path, fault injection, ...) ----
  void setSetting(const std::string& key, std::string value);
  std::string setting(const std::string& key, const std::string& fallback = "") const;
  int64_t settingInt(const std::string& key, int64_t fallback = 0) const;
  bool hasSetting(const std::string& key) const;

  // ---- Console ----
  void setConsoleSink(ConsoleSink sink);
  void emitConsole(unsigned channel, uint8_t byte);  // called by UART models

  struct Impl;
private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvsim
