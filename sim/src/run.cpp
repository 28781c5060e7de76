// Runs of the emulated SoC: the run loop and its Unicorn hooks (blocks, exceptions), the call
// interface for tests and its scratch area in DRAM.
#include "machine_impl.h"

namespace korvsim {

namespace {

const char* exceptionName(uint32_t intno) {
  switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "supervisor call (SVC)";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 5: return "IRQ";
    case 6: return "FIQ";
    case 7: return "breakpoint (BRK)";
    case 11: return "hypervisor call (HVC)";
    case 12: return "hypervisor trap";
    case 13: return "secure monitor call (SMC)";
    case 16: return "semihosting call";
    case 22: return "alignment fault";
    default: return "exception";
  }
}

}  // namespace

void Machine::Impl::blockHook(uc_engine*, uint64_t addr, uint32_t size, void* user) {
  auto* c = static_cast<CoreState*>(user);
  Impl* i = c->windows[0].impl;
  c->tbPc = addr;
  c->tbSize = size;
  c->lastMatch = 0;
  i->executed += size / 4;
  if (i->stop.reason != StopReason::None) return;
  if (i->budget && i->executed > i->budget) {
    i->setStop(StopEvent{StopReason::BudgetExceeded,
                         "instruction budget of " + std::to_string(i->budget) +
                             " exceeded at PC " + i->describe(addr),
                         c->id, addr});
    return;
  }
  if (i->strict && !(i->stopAddr && addr == *i->stopAddr) && !i->inCode(addr)) {
    i->setStop(StopEvent{StopReason::FetchOutsideCode,
                         "instruction fetch outside the loaded code at " + i->describe(addr),
                         c->id, addr});
  }
}

void Machine::Impl::intrHook(uc_engine*, uint32_t intno, void* user) {
  auto* c = static_cast<CoreState*>(user);
  Impl* i = c->windows[0].impl;
  if (i->exceptionHook && i->stop.reason == StopReason::None && i->exceptionHook(*i->self, c->id, intno))
    return;
  uint64_t pc = i->readPc(*c);
  if (intno == 2 || intno == 11 || intno == 13) pc -= 4;  // reported after the call instruction
  auto insn = i->insnAt(pc);
  StopEvent ev;
  ev.reason = StopReason::CpuException;
  ev.core = c->id;
  ev.pc = pc;
  ev.code = intno;
  ev.message = std::string("CPU exception: ") + exceptionName(intno) + " (" + std::to_string(intno) +
               "), instruction " + (insn ? hexWord(*insn) : std::string("?")) + " at PC " + i->describe(pc);
  i->setStop(std::move(ev));
}

// ---- Machine: runs and calls ----
StopEvent Machine::run(const RunOptions& o) {
  Impl& I = *impl_;
  if (I.running) throw Error("run: the machine is already running");
  CoreState& c = *I.cores.at(o.core);
  c.el = o.el;
  I.updateDcache();
  I.stop = StopEvent{};
  I.executed = 0;
  I.budget = o.budget;
  I.strict = o.strictFetch;
  I.stopAddr = o.stopAddress;
  I.cur = &c;
  I.running = true;
  c.tbPc = o.entry;
  c.lastMatch = 0;
  if (o.sp) I.writeX(c, 31, *o.sp);
  else if (auto st = I.symbols.find("__stack_top")) I.writeX(c, 31, *st);
  // `until`: the stop address, or an address no instruction can have.
  uint64_t until = o.stopAddress ? *o.stopAddress : 1;
  uint64_t entry = o.entry;
  uc_err err;
  uint64_t pc;
  bool sleeps = false;
  // The run goes on after a WFI that something wakes, and after a model asked for the next
  // instruction to be fetched afresh (the DRAM self-refresh command).
  for (;;) {
    err = uc_emu_start(c.uc, entry, until, 0, 0);
    pc = I.readPc(c);
    if (I.stop.reason != StopReason::None || err != UC_ERR_OK) break;
    if (I.resumeRun) {
      I.resumeRun = false;
      if (I.selfRefresh) I.armSelfRefresh();
      entry = pc;
      continue;
    }
    if (o.stopAddress && pc == *o.stopAddress) break;
    auto w = I.insnAt(pc - 4);
    if (!w || *w != kInsnWfi) break;
    std::optional<uint64_t> wake = I.wakeTick(c);
    if (I.stop.reason != StopReason::None) break;   // an event on the way ended the run
    if (!wake) {
      sleeps = true;
      break;
    }
    if (*wake > I.ticks) I.ticks = *wake;
    entry = pc;
  }
  I.running = false;
  I.resumeRun = false;
  if (I.stop.reason == StopReason::None) {
    if (err != UC_ERR_OK) {
      I.stop = StopEvent{StopReason::HostError,
                         std::string("emulation failed: ") + uc_strerror(err) + " at PC " + I.describe(pc), c.id, pc};
    } else if (o.stopAddress && pc == *o.stopAddress) {
      I.stop = StopEvent{StopReason::StopAddress, "returned to the stop address " + I.describe(pc), c.id, pc};
    } else if (sleeps) {
      I.stop = StopEvent{StopReason::WaitForInterrupt,
                         "core " + std::to_string(c.id) + " waiting for interrupt (WFI) at PC " + I.describe(pc - 4) +
                             ": sleeps forever (no enabled interrupt is pending or scheduled)",
                         c.id, pc};
    } else {
      I.stop = StopEvent{StopReason::HostError, "emulation ended without a stop event at PC " + I.describe(pc), c.id, pc};
    }
  }
  I.cur = nullptr;
  return I.stop;
}

StopEvent Machine::runProgram(unsigned el, uint64_t budget) {
  const ElfImage* img = image();
  if (!img) throw Error("runProgram: no image loaded");
  RunOptions o;
  o.entry = img->entry;
  o.el = el;
  o.budget = budget;
  return run(o);
}

uint64_t Machine::lastRunInstructions() const { return impl_->executed; }

CallResult Machine::call(std::string_view function, std::initializer_list<uint64_t> args,
                         const CallOptions& options) {
  return callAddress(symbol(function), args, options);
}

CallResult Machine::callAddress(uint64_t address, std::initializer_list<uint64_t> args,
                                const CallOptions& options) {
  Impl& I = *impl_;
  if (args.size() > 8) throw Error("call: at most eight arguments");
  CoreState& c = *I.cores.at(options.core);
  unsigned n = 0;
  for (uint64_t a : args) I.writeX(c, n++, a);
  for (; n < 8; ++n) I.writeX(c, n, 0);
  uint64_t stopAt = I.symbols.find("korvsim_stop_addr").value_or(Impl::kFallbackStop);
  I.writeX(c, 30, stopAt);
  I.writeX(c, 29, 0);
  if (auto tp = I.symbols.find("korvsim_tls_tp")) c.sys[sysreg::TPIDR_EL0] = *tp;
  RunOptions o;
  o.entry = address;
  o.el = options.el;
  o.budget = options.budget;
  o.sp = options.sp;
  if (!o.sp && !I.symbols.find("__stack_top")) o.sp = kDramBase + kDramSize - 0x1000;
  o.stopAddress = stopAt;
  o.strictFetch = !I.images.empty();
  o.core = options.core;
  CallResult r;
  r.stop = run(o);
  r.x0 = I.readX(c, 0);
  return r;
}

uint64_t Machine::alloc(size_t size, size_t align) {
  Impl& I = *impl_;
  if (align == 0 || (align & (align - 1))) throw Error("alloc: alignment must be a power of two");
  uint64_t a = (I.scratchNext + align - 1) & ~uint64_t(align - 1);
  if (a + size > kScratchBase + kScratchSize) throw Error("alloc: scratch area exhausted");
  I.scratchNext = a + size;
  std::memset(I.dram + a, 0, size);
  I.hostWrote(a, size);
  return a;
}
uint64_t Machine::placeBytes(const void* data, size_t len, size_t align) {
  uint64_t a = alloc(len, align);
  if (len) std::memcpy(impl_->dram + a, data, len);
  impl_->hostWrote(a, len);
  return a;
}
uint64_t Machine::placeString(std::string_view s) {
  uint64_t a = alloc(s.size() + 1, 8);
  std::memcpy(impl_->dram + a, s.data(), s.size());
  impl_->hostWrote(a, s.size());
  return a;
}
void Machine::resetScratch() { impl_->scratchNext = kScratchBase + 0x40; }

}  // namespace korvsim
