// The emulated SoC: construction of the cores (Unicorn engines with their hooks and mappings),
// CPU state, the block-model list, power events and stop requests.
#include <sys/mman.h>

#include <algorithm>

#include <korvsim/mmu_walk.h>

#include "machine_impl.h"

namespace korvsim {

const char* toString(StopReason r) {
  switch (r) {
    case StopReason::None: return "none";
    case StopReason::StopAddress: return "returned to the stop address";
    case StopReason::SoftReset: return "chip soft reset";
    case StopReason::PowerOff: return "power off";
    case StopReason::WaitForInterrupt: return "core waiting for interrupt";
    case StopReason::BudgetExceeded: return "instruction budget exceeded";
    case StopReason::CpuException: return "CPU exception";
    case StopReason::InvalidMemory: return "invalid memory access";
    case StopReason::FetchOutsideCode: return "instruction fetch outside the loaded code";
    case StopReason::UnclaimedAccess: return "unclaimed register access";
    case StopReason::UnknownRegister: return "unknown register of a block";
    case StopReason::ModelStop: return "stopped by a block model";
    case StopReason::HostError: return "emulator error";
  }
  return "?";
}

// Unicorn numbers X0 to X28 in a row but keeps X29 and X30 elsewhere, so those two are picked by
// name. An n of 31 or more gives SP, not the zero register; sp() relies on this by passing 31.
uint64_t Machine::Impl::readX(CoreState& c, unsigned n) const {
  uint64_t v = 0;
  int reg = n < 29 ? UC_ARM64_REG_X0 + int(n) : n == 29 ? UC_ARM64_REG_X29 : n == 30 ? UC_ARM64_REG_X30 : UC_ARM64_REG_SP;
  uc_reg_read(c.uc, reg, &v);
  return v;
}

// Uses the same index mapping as readX(), so 31 sets SP; the two must change together.
void Machine::Impl::writeX(CoreState& c, unsigned n, uint64_t v) {
  int reg = n < 29 ? UC_ARM64_REG_X0 + int(n) : n == 29 ? UC_ARM64_REG_X29 : n == 30 ? UC_ARM64_REG_X30 : UC_ARM64_REG_SP;
  uc_reg_write(c.uc, reg, &v);
}

uint64_t Machine::Impl::readPc(CoreState& c) const {
  uint64_t v = 0;
  uc_reg_read(c.uc, UC_ARM64_REG_PC, &v);
  return v;
}

// Between runs a new event replaces the old one and no engine is stopped. During a run the event
// is stored before uc_emu_stop(), so it is in place when the engine returns.
void Machine::Impl::setStop(StopEvent ev) {
  if (stop.reason != StopReason::None && running) return;  // the first stop of a run wins
  stop = std::move(ev);
  if (running && cur) uc_emu_stop(cur->uc);
}

// Only builds the event; the caller hands it to setStop(). The access kind follows what directly:
// "CPU access to DRAM in self-refresh," becomes "CPU access to DRAM in self-refresh, write:
// address ...", hence the comma such callers pass.
StopEvent Machine::Impl::accessStop(StopReason reason, const std::string& what, uint64_t addr, unsigned size,
                     bool write, uint64_t pc, bool dma) {
  StopEvent ev;
  ev.reason = reason;
  ev.core = cur ? cur->id : 0;
  ev.pc = pc;
  ev.address = addr;
  ev.size = size;
  ev.write = write;
  ev.message = what + (write ? " write" : " read") + ": address " + hex(addr, 8, HexCase::Lower) + ", size " +
               std::to_string(size) + (dma ? ", by a DMA master" : "") + ", PC " + describe(pc);
  return ev;
}

// ---- Machine ----------------------------------------------------------------------------------

MachineState::~MachineState() = default;

Machine& MachineState::self() const { return *impl_->self; }

Machine::Machine(MachineConfig config) {
  impl_ = std::make_unique<Impl>();
  Impl& I = *impl_;
  I.self = this;
  I.cfg = config;
  I.traceReads = config.traceReads;
  if (config.cores < 1 || config.cores > 4) throw Error("a machine has 1 to 4 cores");
  // Anonymous pages read as zero and take host memory only once touched. restorePower() counts on
  // this when it overwrites just the resident pages.
  void* d = mmap(nullptr, kDramSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* s = mmap(nullptr, kSramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (d == MAP_FAILED || s == MAP_FAILED) throw Error("cannot reserve host memory for DRAM/SRAM");
  I.dram = static_cast<uint8_t*>(d);
  I.sram = static_cast<uint8_t*>(s);
  I.initDcache();
  // The call interface's fallback stop word.
  std::memcpy(I.dram + Impl::kFallbackStop, &kInsnWfi, 4);

  for (unsigned n = 0; n < config.cores; ++n) {
    auto c = std::make_unique<CoreState>();
    c->id = int(n);
    uc_err e = uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &c->uc);
    if (e != UC_ERR_OK) throw Error(std::string("uc_open: ") + uc_strerror(e));
    uc_engine* uc = c->uc;
    auto check = [&](uc_err err, const char* what) {
      if (err != UC_ERR_OK) throw Error(std::string(what) + ": " + uc_strerror(err));
    };
    // Every core's engine maps the same host buffers, so a store by one core lands in the memory
    // the others read. Unicorn does not own the buffers; they must outlive the engines.
    check(uc_mem_map_ptr(uc, kDramBase, kDramSize, UC_PROT_ALL, I.dram), "map DRAM");
    check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, I.sram), "map SRAM");
    // Register windows; the one holding the SRAM alias is mapped in two pieces around it.
    size_t piece = std::size(kRegisterWindows);
    for (size_t w = 0; w < std::size(kRegisterWindows); ++w) {
      const Window& win = kRegisterWindows[w];
      const uint64_t aliasEnd = kSramCpuAlias.base + kSramCpuAlias.size;
      const bool holdsAlias = kSramCpuAlias.base >= win.base && aliasEnd <= win.base + win.size;
      // A window at 0x1000 of size 0x8000 with the alias at 0x3000 to 0x4000 gets a first piece of
      // 0x2000 bytes; the second starts at 0x4000 and has 0x9000 - 0x4000 = 0x5000 bytes. A window
      // without the alias is mapped whole.
      const uint64_t firstSize = holdsAlias ? kSramCpuAlias.base - win.base : win.size;
      // Unicorn keeps the address of this context and passes its callbacks offsets from the start
      // of the mapping, so base must be that start. The context lives in the heap-allocated
      // CoreState, which stays put when its unique_ptr moves into cores.
      c->windows[w] = WindowCtx{&I, c.get(), win.base};
      check(uc_mmio_map(uc, win.base, firstSize, &Impl::mmioRead, &c->windows[w], &Impl::mmioWrite, &c->windows[w]),
            "map register window");
      if (holdsAlias) {
        // Offsets in the second piece count from aliasEnd, not from the window's base. The array
        // has one slot for such a piece, so only one window may hold the alias.
        c->windows[piece] = WindowCtx{&I, c.get(), aliasEnd};
        check(uc_mmio_map(uc, aliasEnd, win.base + win.size - aliasEnd, &Impl::mmioRead, &c->windows[piece],
                          &Impl::mmioWrite, &c->windows[piece]),
              "map register window");
        check(uc_mem_map_ptr(uc, kSramCpuAlias.base, kSramCpuAlias.size, UC_PROT_ALL, I.sram), "map SRAM alias");
      }
    }
    uc_hook h;
    // An instruction hook takes one instruction id, hence the loop. The range 1, 0, with begin
    // above end, is Unicorn's way to say every address.
    for (int ins : {UC_ARM64_INS_MRS, UC_ARM64_INS_MSR, UC_ARM64_INS_SYS, UC_ARM64_INS_SYSL}) {
      check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Impl::sysHook), c.get(), 1, 0, ins),
            "hook system instructions");
      c->hooks.push_back(h);
    }
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::blockHook), c.get(), 1, 0),
          "hook blocks");
    c->hooks.push_back(h);
    // Unicorn's end address is inclusive, hence the - 1 below: a range at 0x1000 of size 0x100
    // ends at 0x10FF.
    for (const Window& sram : {Window{kSramBase, kSramSize}, kSramCpuAlias}) {
      check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::sramBlockHook), c.get(), sram.base,
                        sram.base + sram.size - 1),
            "hook SRAM blocks");
      c->hooks.push_back(h);
    }
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::intrHook), c.get(), 1, 0),
          "hook exceptions");
    c->hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::invalidHook), c.get(), 1, 0),
          "hook invalid memory");
    c->hooks.push_back(h);
    I.resetSysregs(*c);
    I.cores.push_back(std::move(c));
  }
  if (config.instantiateRegisteredModels) {
    installMmuWalk(*this);
    // Wirings run once all registered models are in, as a line may join two of them, and the lines
    // are checked after that. built is still false, so addModel() does not yet ask for wired
    // lines.
    for (auto& m : instantiateRegisteredModels(*this)) addModel(std::move(m));
    runRegisteredWirings(*this);
    for (const auto& m : I.models)
      for (const Line* line : m->lines()) line->requireWired();
  }
  I.built = true;
}

Machine::~Machine() {
  Impl& I = *impl_;
  // The engines map the DRAM and SRAM buffers, so they are closed before munmap() takes those
  // away. The models also go while the buffers are still there.
  for (auto& c : I.cores) uc_close(c->uc);
  I.models.clear();
  munmap(I.dram, kDramSize);
  I.freeDcache();
  munmap(I.sram, kSramSize);
}

unsigned MachineRuns::cores() const { return unsigned(impl_->cores.size()); }

// ---- models ----
BlockModel& MachineModels::addModel(std::unique_ptr<BlockModel> model) {
  // Every check comes before the first change to the machine, so a refused model leaves models and
  // slots as they were and is destroyed with its unique_ptr.
  Impl& I = *impl_;
  if (!model) throw Error("addModel: null model");
  uint64_t b = model->base(), e = model->base() + model->size();
  bool inWindow = false;
  for (const auto& w : kRegisterWindows)
    if (b >= w.base && e <= w.base + w.size) inWindow = true;
  if (!inWindow || model->size() == 0)
    throw Error("block model '" + model->name() + "' at " + hex(b, 8, HexCase::Lower) +
                " is not inside one register window");
  for (const auto& s : I.slots)
    if (b < s.end && s.base < e)
      throw Error("block model '" + model->name() + "' overlaps '" + s.model->name() + "'");
  if (findModel(model->name())) throw Error("two block models named '" + model->name() + "'");
  // A model added to a built machine comes with its lines connected by the caller.
  if (I.built)
    for (const Line* line : model->lines()) line->requireWired();
  model->machine_ = &self();
  BlockModel* raw = model.get();
  I.models.push_back(std::move(model));
  I.slots.push_back(ModelSlot{b, e, raw});
  std::sort(I.slots.begin(), I.slots.end(), [](const ModelSlot& x, const ModelSlot& y) { return x.base < y.base; });
  // Runs last, when the model has its machine pointer and can be found by name and address.
  raw->powerOn();
  return *raw;
}
BlockModel* MachineModels::findModel(std::string_view name) const {
  for (const auto& m : impl_->models)
    if (m->name() == name) return m.get();
  return nullptr;
}
BlockModel* MachineModels::modelAt(uint64_t addr) const { return impl_->modelAt(addr); }
std::vector<BlockModel*> MachineModels::models() const {
  std::vector<BlockModel*> v;
  for (const auto& m : impl_->models) v.push_back(m.get());
  return v;
}

// ---- power ----
void MachinePower::powerOn() {
  setDramSelfRefresh(false);
  // Pending events must go before the models run, or events that a model schedules in its
  // powerOn() would be lost as well.
  impl_->events.clear();
  impl_->dropTranslations();
  impl_->resetDcache();
  impl_->holdCores();
  for (auto& c : impl_->cores) impl_->resetSysregs(*c);
  for (auto& m : impl_->models) m->powerOn();
  for (auto& h : impl_->resetHooks) h(self());
}
// Takes the same steps as powerOn(), but calls softReset() on the models and does not itself end
// DRAM self-refresh or training.
void MachinePower::softReset() {
  impl_->events.clear();
  impl_->dropTranslations();
  impl_->resetDcache();
  impl_->holdCores();
  for (auto& c : impl_->cores) impl_->resetSysregs(*c);
  for (auto& m : impl_->models) m->softReset();
  for (auto& h : impl_->resetHooks) h(self());
}
void MachinePower::onReset(ResetHook hook) { impl_->resetHooks.push_back(std::move(hook)); }

// ---- clock ----
uint64_t MachineClock::ticks() const { return impl_->ticks; }
void MachineClock::advanceTicks(uint64_t n) { impl_->ticks += n; }
void MachineClock::counterRead(const void* counter, BlockModel* block) { impl_->counterRead(counter, block); }

// A poll is a run of reads of one counter with no access to another block in between. Its reads
// move time on by a step that grows with the time waited so far, 1 + waited / kPollStepDivisor:
// a wait of n ticks takes about kPollStepDivisor * ln(n / kPollStepDivisor) reads (a few
// thousand for seconds) and ends a step or two (under 1 % of its length) late.
void Machine::Impl::counterRead(const void* source, BlockModel* block) {
  if (source != pollSource || block != pollBlock) {
    pollSource = source;
    pollBlock = block;
    pollStart = ticks;
  }
  // Integer division keeps the step at 1 until kPollStepDivisor ticks have passed; at three times
  // that many it is 4. The leading 1 makes every read move the clock, so a polling loop sees time
  // pass from its first read.
  ticks += 1 + (ticks - pollStart) / Machine::kPollStepDivisor;
}

// ---- stops ----
void MachineRuns::requestStop(StopReason reason, std::string message, uint32_t code) {
  Impl& I = *impl_;
  StopEvent ev;
  ev.reason = reason;
  ev.code = code;
  ev.core = I.cur ? I.cur->id : 0;
  ev.pc = I.currentPc();
  // A request made while a register access is being served also records that access; otherwise
  // these fields keep their defaults.
  if (I.inAccess) {
    ev.address = I.accAddr;
    ev.size = I.accSize;
    ev.write = I.accWrite;
  }
  ev.message = message + " (PC " + I.describe(ev.pc) + ")";
  I.setStop(std::move(ev));
}
const StopEvent& MachineRuns::lastStop() const { return impl_->stop; }

// ---- CPU state ----
uint64_t MachineCpu::x(unsigned n, int core) const { return impl_->readX(*impl_->cores.at(core), n); }
void MachineCpu::setX(unsigned n, uint64_t v, int core) { impl_->writeX(*impl_->cores.at(core), n, v); }
uint64_t MachineCpu::pc(int core) const { return impl_->readPc(*impl_->cores.at(core)); }
void MachineCpu::setPc(uint64_t v, int core) { uc_reg_write(impl_->cores.at(core)->uc, UC_ARM64_REG_PC, &v); }
uint64_t MachineCpu::sp(int core) const { return impl_->readX(*impl_->cores.at(core), 31); }
void MachineCpu::setSp(uint64_t v, int core) { impl_->writeX(*impl_->cores.at(core), 31, v); }
uc_struct* MachineCpu::unicorn(int core) const { return impl_->cores.at(core)->uc; }

}  // namespace korvsim
