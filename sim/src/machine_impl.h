// The machine's own state, shared by the files that implement korvsim::Machine:
//   machine.cpp   construction, cores, CPU state, power, the model list, stop requests
//   bus.cpp       memory map, register-window dispatch, DMA-master access, MMU aliases
//   trace.cpp     the MMIO trace and the attribution of an access to its instruction
//   cpu/sysregs.cpp  the system-register file (a table), MRS/MSR/SYS dispatch, maintenance log
//   loader.cpp    ELF images and symbols
//   run.cpp       the run loop, its Unicorn hooks, the call interface and its scratch area
//   settings.cpp  settings and the console sink
#pragma once

#include <korvsim/format.h>
#include <korvsim/machine.h>

#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvsim {

constexpr uint32_t kInsnWfi = 0xD503207F;
constexpr uint32_t kInsnWfe = 0xD503205F;
constexpr uint32_t kInsnSev = 0xD503209F;
constexpr uint32_t kInsnSevl = 0xD50320BF;


std::vector<std::unique_ptr<BlockModel>> instantiateRegisteredModels(Machine& m);
void runRegisteredWirings(Machine& m);

struct CoreState;

struct WindowCtx {
  Machine::Impl* impl;
  CoreState* core;
  uint64_t base;
};

struct CoreState {
  int id = 0;
  uc_engine* uc = nullptr;
  unsigned el = 3;
  std::unordered_map<uint32_t, uint64_t> sys;
  std::unordered_set<uint32_t> written;
  uint64_t tbPc = 0;       // start of the translation block being executed
  uint64_t tbSize = 0;     // its size in bytes
  uint64_t lastMatch = 0;  // last instruction an MMIO access was attributed to, in this block
  WindowCtx windows[std::size(kRegisterWindows) + 1];  // + the window piece after the SRAM alias
  std::vector<uc_hook> hooks;
  // Scheduling (run.cpp): status between runs, the event register, the address just after a WFE
  // that ends the block being executed (the next block of this core starts there when the WFE
  // ran), whether the core's turn ended (its PC is where it goes on) and its instructions.
  CoreStatus status = CoreStatus::Held;
  bool eventReg = false;
  uint64_t wfeEnd = 0;
  bool turnEnded = false;
  uint64_t instructions = 0;
  uint64_t until = 1;  // the stop address Unicorn was last given for this core (1: none)
};

struct ModelSlot {
  uint64_t base, end;
  BlockModel* model;
};

struct MachineImpl {
  using Impl = MachineImpl;
  Machine* self = nullptr;
  MachineConfig cfg;
  uint8_t* dram = nullptr;
  uint8_t* sram = nullptr;
  std::vector<std::unique_ptr<CoreState>> cores;
  std::vector<std::unique_ptr<BlockModel>> models;
  bool built = false;  // the constructor is done: the registered models are in and wired
  std::vector<ModelSlot> slots;  // sorted by base
  std::vector<MmioRecord> trace;
  uint64_t traceDropped = 0;  // records dropped from the front since the last clearTrace()
  bool traceReads = false;
  uint64_t ticks = 0;
  // The counter poll under way (Machine::counterRead): the counter, its block (nullptr for the
  // generic timer), the tick at which the poll began.
  const void* pollSource = nullptr;
  BlockModel* pollBlock = nullptr;
  uint64_t pollStart = 0;
  void counterRead(const void* source, BlockModel* block);

  // Current run.
  bool running = false;
  CoreState* cur = nullptr;
  StopEvent stop;
  uint64_t executed = 0;
  uint64_t budget = 0;
  bool strict = false;
  std::optional<uint64_t> stopAddr;
  // A run of several cores: WFE and SEV take effect, a turn ends after turnEnd instructions.
  bool smp = false;
  uint64_t turnEnd = 0;
  // The MMIO access being served (for requestStop from inside a model).
  bool inAccess = false;
  uint64_t accAddr = 0;
  unsigned accSize = 0;
  bool accWrite = false;
  bool accDma = false;
  std::optional<uint64_t> pendingPc;
  CoreState* pendingCore = nullptr;

  std::vector<ElfImage> images;
  SymbolTable symbols;

  std::vector<MaintenanceOp> maint;
  SctlrHook sctlrHook;
  ExceptionHook exceptionHook;
  std::unordered_map<uint32_t, SysregReadHook> readHooks;
  std::unordered_map<uint32_t, SysregWriteHook> writeHooks;
  std::vector<ResetHook> resetHooks;
  std::vector<WakeSource> wakeSources;
  std::multimap<uint64_t, std::pair<uint64_t, TimedEvent>> events;  // by tick: id, event
  uint64_t nextEventId = 1;
  // DRAM self-refresh (power.cpp): the flag, the memory hooks that enforce it, and a run that
  // must go on after the command with the next instruction fetched afresh.
  bool selfRefresh = false;   // DRAM refuses accesses: self-refresh, or training when dramTraining
  bool dramTraining = false;
  const char* dramRefusal() const { return dramTraining ? "under training" : "in self-refresh"; }
  void refuseDram(bool on);
  // A bus master's access to DRAM while it refuses accesses: ends the run naming the master and
  // the access (true), else false. One flag test on the way of every DMA transfer.
  bool dmaRefused(uint64_t addr, size_t len, bool write, std::string_view master) {
    return selfRefresh && addr < kDramBase + kDramSize && refuseDma(addr, len, write, master);
  }
  bool refuseDma(uint64_t addr, size_t len, bool write, std::string_view master);
  std::optional<uint64_t> resumePc;   // where the run goes on after the change (see refuseDram)
  void resumeAfterDramChange(CoreState& c);  // between two runs of the core: hooks, PC
  bool resumeRun = false;
  std::vector<uc_hook> selfRefreshHooks;
  // Code run from the on-chip SRAM (sram_code.cpp): each translated block's bytes, by its address
  // and size, as they were when it was translated.
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> sramBlocks;

  uint64_t scratchNext = kScratchBase + 0x40;
  static constexpr uint64_t kFallbackStop = kScratchBase;  // holds a WFI

  std::map<std::string, std::string> settings;
  ConsoleSink console;
  std::vector<std::pair<uint64_t, uint64_t>> aliases;
  std::vector<uint64_t> aliasPa;  // physical address of each alias, in the same order

  // ---- memory (bus.cpp) ----
  uint8_t* ramPtr(uint64_t addr, size_t len) const {
    if (addr < kDramBase + kDramSize && len <= kDramBase + kDramSize - addr) return dram + (addr - kDramBase);
    if (addr >= kSramBase && addr - kSramBase < kSramSize && len <= kSramSize - (addr - kSramBase))
      return sram + (addr - kSramBase);
    if (addr >= kSramCpuAlias.base && addr - kSramCpuAlias.base < kSramCpuAlias.size &&
        len <= kSramCpuAlias.size - (addr - kSramCpuAlias.base))
      return sram + (addr - kSramCpuAlias.base);
    return nullptr;
  }
  std::optional<uint32_t> insnAt(uint64_t pc) const;
  BlockModel* modelAt(uint64_t addr) const;
  uint64_t access(CoreState* c, uint64_t addr, unsigned size, bool write, uint64_t value, bool dma,
                  bool* ok);
  static uint64_t mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user);
  static void mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user);
  static bool invalidHook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user);

  // ---- CPU registers (machine.cpp) ----
  uint64_t readX(CoreState& c, unsigned n) const;
  void writeX(CoreState& c, unsigned n, uint64_t v);
  uint64_t readPc(CoreState& c) const;

  // ---- trace and PC attribution (trace.cpp) ----
  uint64_t accessPc(CoreState& c, uint64_t addr, bool write);
  uint64_t currentPc();

  // ---- stops (machine.cpp) ----
  std::string describe(uint64_t a) const { return symbols.describe(a); }
  void setStop(StopEvent ev);
  StopEvent accessStop(StopReason reason, const std::string& what, uint64_t addr, unsigned size,
                       bool write, uint64_t pc, bool dma);

  // ---- system registers (cpu/sysregs.cpp) ----
  void resetSysregs(CoreState& c);
  uint64_t readSys(CoreState& c, uint32_t key);
  void writeSys(CoreState& c, uint32_t key, uint64_t v);
  uint64_t readSysStored(const CoreState& c, uint32_t key) const;
  void sysInsn(CoreState& c);
  static uint32_t sysHook(uc_engine*, uc_arm64_reg, const uc_arm64_cp_reg*, void* user);

  // ---- runs (run.cpp) ----
  static void blockHook(uc_engine*, uint64_t addr, uint32_t size, void* user);
  void smpBlock(CoreState& c, uint64_t addr, uint32_t size);
  void holdCores();
  struct RunEnd {
    uc_err err = UC_ERR_OK;
    uint64_t pc = 0;
    CoreState* core = nullptr;  // the core whose turn ended the run
    bool sleeps = false;        // every core waits with nothing to wake it
  };
  RunEnd runOne(CoreState& c, uint64_t entry, uint64_t until);
  RunEnd runCores(CoreState& own, uint64_t entry, uint64_t until);
  std::string sleepersText(const CoreState* first) const;
  static void intrHook(uc_engine*, uint32_t intno, void* user);

  // ---- power and wake-up (power.cpp) ----
  bool isDramAddress(uint64_t addr) const;  // DRAM, or an MMU alias of it
  void armSelfRefresh();
  void disarmSelfRefresh();
  // Every translated block goes: at a reset or power-up the code in RAM is what the boot loads,
  // which DMA writes do not announce to the translator.
  void dropTranslations();
  static void selfRefreshHook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user);
  static void selfRefreshFetchHook(uc_engine*, uint64_t addr, uint32_t size, void* user);
  // A block about to run from the SRAM or its CPU alias (sram_code.cpp).
  static void sramBlockHook(uc_engine*, uint64_t addr, uint32_t size, void* user);
  // At a WFI of core c: the tick it wakes at, or nullopt.
  std::optional<uint64_t> wakeTick(CoreState& c);
  // The earliest tick a wake source gives for core c (the clock does not move).
  std::optional<uint64_t> nextWake(CoreState& c);
  void fireDueEvents();

  // ---- data caches (dcache.cpp) ----
  uint8_t* shadow = nullptr;  // DRAM as bus masters see it while the data cache is on
  bool dcacheOn = false;
  std::unordered_map<uint64_t, std::array<uint8_t, 64>> savedLines;  // dirty lines held while off
  void initDcache();
  void freeDcache();
  template <class F> void forEachHeldPage(F f);
  void viewChanged(uint64_t pa, uint64_t len);  // the cores' view of DRAM changed behind Unicorn
  void updateDcache();  // after SCTLR writes and level changes: on when a core's C and M are set
  void invalidateAll();
  void cleanAll();
  void putBackSavedLines();
  void resetDcache();   // reset or power loss: the caches' contents are gone
  std::optional<uint64_t> dramLineOf(uint64_t va) const;  // DRAM offset of va's line
  void cleanLine(uint64_t line);
  void invalidateLine(uint64_t line);
  void dcacheMaintenance(const CoreState& c, std::string_view name, uint64_t operand);
  bool cacheOn(const CoreState& c) const;  // the core's MMU and data cache are on
  void hostWrote(uint64_t addr, uint64_t len);  // the host wrote the view: memory too
  uint8_t* memoryPtr(uint64_t addr, size_t len) const;  // RAM as a bus master sees it

  // ---- images (loader.cpp) ----
  bool inCode(uint64_t addr) const;
  void flushCode(uint64_t begin, uint64_t end);
};

}  // namespace korvsim
