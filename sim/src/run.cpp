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
    return;
  }
  if (i->smp) i->smpBlock(*c, addr, size);
}

// A block a core is about to run, in a run of several cores. A WFE ends the block it is in, so
// the core's next block starting just after it means the WFE ran: with the event register set it
// completed at once (the register is cleared), else the core parks there. A turn that has had its
// instructions ends before the next block. A stop from this hook keeps the block from running:
// the core goes on from its start. SEV and SEVL take effect when their block starts (an event
// early by a few instructions is one a WFE loop must allow for anyway).
void Machine::Impl::smpBlock(CoreState& c, uint64_t addr, uint32_t size) {
  const uint64_t afterWfe = c.wfeEnd;
  c.wfeEnd = 0;
  auto endTurn = [&] {
    executed -= size / 4;
    c.turnEnded = true;
    uc_emu_stop(c.uc);
  };
  if (afterWfe != 0 && afterWfe == addr) {
    if (c.eventReg) {
      c.eventReg = false;
    } else {
      c.status = CoreStatus::WaitingForEvent;
      endTurn();
      return;
    }
  }
  if (executed - size / 4 >= turnEnd) {
    endTurn();
    return;
  }
  const uint32_t n = size / 4;
  const uint8_t* p = ramPtr(addr, size);
  for (uint32_t k = 0; k < n; k++) {
    uint32_t w = 0;
    if (p) std::memcpy(&w, p + 4 * k, 4);
    else if (auto v = insnAt(addr + 4 * k)) w = *v;
    if (w == kInsnSev) {
      for (auto& o : cores) o->eventReg = true;
    } else if (w == kInsnSevl) {
      c.eventReg = true;
    } else if (w == kInsnWfe && k + 1 == n) {
      c.wfeEnd = addr + size;
    }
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
               "), instruction " + (insn ? hex(*insn, 8, HexCase::Lower) : std::string("?")) + " at PC " +
               i->describe(pc);
  i->setStop(std::move(ev));
}

// ---- cores ----
void Machine::Impl::holdCores() {
  for (auto& c : cores) {
    c->status = CoreStatus::Held;
    c->eventReg = false;
    c->wfeEnd = 0;
  }
}

// One core alone. The run goes on after a WFI that something wakes (the clock moves to the
// wake-up), and after a model asked for the next instruction to be fetched afresh (the DRAM
// self-refresh command). WFE goes on at once.
Machine::Impl::RunEnd Machine::Impl::runOne(CoreState& c, uint64_t entry, uint64_t until) {
  RunEnd r;
  r.core = &c;
  for (;;) {
    r.err = uc_emu_start(c.uc, entry, until, 0, 0);
    r.pc = readPc(c);
    if (stop.reason != StopReason::None || r.err != UC_ERR_OK) break;
    if (resumeRun) {
      resumeAfterDramChange(c);
      entry = readPc(c);
      continue;
    }
    if (stopAddr && r.pc == *stopAddr) break;
    auto w = insnAt(r.pc - 4);
    if (!w || *w != kInsnWfi) break;
    std::optional<uint64_t> wake = wakeTick(c);
    if (stop.reason != StopReason::None) break;   // an event on the way ended the run
    if (!wake) {
      r.sleeps = true;
      c.status = CoreStatus::WaitingForInterrupt;
      break;
    }
    if (*wake > ticks) ticks = *wake;
    entry = r.pc;
  }
  c.instructions = executed;
  return r;
}

// The run's own core and the started cores, in turns (see Machine::run in machine.h).
Machine::Impl::RunEnd Machine::Impl::runCores(CoreState& own, uint64_t entry, uint64_t until) {
  RunEnd r;
  r.core = &own;
  std::vector<CoreState*> turns;  // the own core first, then the others in core order
  for (size_t k = 0; k < cores.size(); k++) {
    CoreState* c = cores[(size_t(own.id) + k) % cores.size()].get();
    if (c == &own || c->status != CoreStatus::Held) turns.push_back(c);
  }
  uc_reg_write(own.uc, UC_ARM64_REG_PC, &entry);
  own.status = CoreStatus::Running;
  own.wfeEnd = 0;
  const uint64_t quantum = std::max<uint64_t>(cfg.quantum, 1);
  auto wakeIfDue = [&](CoreState& c) {
    if (c.status == CoreStatus::WaitingForEvent && c.eventReg) {
      c.eventReg = false;
      c.status = CoreStatus::Running;
    } else if (c.status == CoreStatus::WaitingForEvent || c.status == CoreStatus::WaitingForInterrupt) {
      std::optional<uint64_t> w = nextWake(c);
      if (w && *w <= ticks) c.status = CoreStatus::Running;
    }
  };
  smp = true;
  size_t next = 0;
  for (;;) {
    for (CoreState* c : turns) wakeIfDue(*c);
    size_t at = turns.size();
    for (size_t k = 0; k < turns.size(); k++) {
      const size_t t = (next + k) % turns.size();
      if (turns[t]->status == CoreStatus::Running) {
        at = t;
        break;
      }
    }
    if (at == turns.size()) {
      // Every core waits: the clock moves on to the earliest wake-up; with none, they sleep forever.
      std::optional<uint64_t> best;
      for (CoreState* c : turns) {
        std::optional<uint64_t> w = nextWake(*c);
        if (w && (!best || *w < *best)) best = w;
      }
      if (!best) {
        r.sleeps = true;
        break;
      }
      if (*best > ticks) ticks = *best;
      fireDueEvents();
      if (stop.reason != StopReason::None) break;
      continue;
    }
    CoreState& c = *turns[at];
    next = (at + 1) % turns.size();
    cur = &c;
    c.turnEnded = false;
    turnEnd = executed + quantum;
    const uint64_t before = executed;
    r.err = uc_emu_start(c.uc, readPc(c), &c == &own ? until : 1, 0, 0);
    c.instructions += executed - before;
    r.pc = readPc(c);
    r.core = &c;
    if (stop.reason != StopReason::None || r.err != UC_ERR_OK) break;
    if (resumeRun) {
      resumeAfterDramChange(c);
      next = at;  // the same core goes on with the next instruction
      continue;
    }
    if (c.turnEnded) continue;  // parked at a WFE, or its turn is over
    if (&c == &own && stopAddr && r.pc == *stopAddr) break;
    auto w = insnAt(r.pc - 4);
    if (!w || *w != kInsnWfi) break;
    c.status = CoreStatus::WaitingForInterrupt;
  }
  smp = false;
  return r;
}

// "core 0 waiting for interrupt (WFI) at PC ...; cores 1-3 waiting for an event (WFE) at PC ...":
// the waiting cores from `first` on, those waiting alike at the same place together.
std::string Machine::Impl::sleepersText(const CoreState* first) const {
  struct Group {
    std::vector<int> ids;
    CoreStatus status;
    uint64_t pc;
  };
  std::vector<Group> groups;
  for (size_t k = 0; k < cores.size(); k++) {
    CoreState& c = *cores[(size_t(first->id) + k) % cores.size()];
    if (c.status != CoreStatus::WaitingForInterrupt && c.status != CoreStatus::WaitingForEvent) continue;
    const uint64_t pc = readPc(c) - 4;  // the WFI, or the WFE the core parked after
    if (!groups.empty() && groups.back().status == c.status && groups.back().pc == pc &&
        groups.back().ids.back() + 1 == c.id)
      groups.back().ids.push_back(c.id);
    else
      groups.push_back(Group{{c.id}, c.status, pc});
  }
  std::string s;
  for (const Group& g : groups) {
    if (!s.empty()) s += "; ";
    s += g.ids.size() == 1 ? "core " + std::to_string(g.ids[0])
                           : "cores " + std::to_string(g.ids.front()) + "-" + std::to_string(g.ids.back());
    s += g.status == CoreStatus::WaitingForInterrupt ? " waiting for interrupt (WFI) at PC "
                                                     : " waiting for an event (WFE) at PC ";
    s += describe(g.pc);
  }
  return s;
}

const char* toString(CoreStatus s) {
  switch (s) {
    case CoreStatus::Held: return "held";
    case CoreStatus::Running: return "running";
    case CoreStatus::WaitingForEvent: return "waiting for an event (WFE)";
    case CoreStatus::WaitingForInterrupt: return "waiting for interrupt (WFI)";
  }
  return "?";
}

void MachineRuns::startCore(int core, uint64_t entry, unsigned el) {
  CoreState& c = *impl_->cores.at(core);
  if (impl_->running) throw Error("startCore: the machine is running");
  c.status = CoreStatus::Running;
  c.el = el;
  c.eventReg = false;
  c.wfeEnd = 0;
  c.tbPc = entry;
  c.lastMatch = 0;
  uc_reg_write(c.uc, UC_ARM64_REG_PC, &entry);
}
void MachineRuns::holdCore(int core) {
  CoreState& c = *impl_->cores.at(core);
  c.status = CoreStatus::Held;
  c.eventReg = false;
  c.wfeEnd = 0;
}
CoreStatus MachineRuns::coreStatus(int core) const { return impl_->cores.at(core)->status; }
bool MachineRuns::eventRegister(int core) const { return impl_->cores.at(core)->eventReg; }
uint64_t MachineRuns::coreInstructions(int core) const { return impl_->cores.at(core)->instructions; }

// ---- Machine: runs and calls ----
StopEvent MachineRuns::run(const RunOptions& o) {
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
  bool others = false;
  for (auto& k : I.cores) {
    k->instructions = 0;
    if (o.otherCores && k.get() != &c && k->status != CoreStatus::Held) others = true;
  }
  // A core the SoC holds may still be a run's own core; it stays held afterwards.
  const bool wasHeld = c.status == CoreStatus::Held;
  c.status = CoreStatus::Running;
  // `until`: the stop address, or an address no instruction can have. Unicorn makes an address
  // a stop when it translates the code there: code translated before it became the stop would
  // run through it, and the stop's own block would end a later run that starts there. So when
  // the stop moves, both places are translated afresh.
  const uint64_t until = o.stopAddress ? *o.stopAddress : 1;
  if (until != c.until) {
    for (uint64_t a : {c.until, until})
      if (a != 1) uc_ctl_remove_cache(c.uc, a, a + 4);
    c.until = until;
  }
  Impl::RunEnd r = others ? I.runCores(c, o.entry, until) : I.runOne(c, o.entry, until);
  I.running = false;
  I.resumeRun = false;
  const CoreState& e = *r.core;
  if (I.stop.reason == StopReason::None) {
    if (r.err != UC_ERR_OK) {
      I.stop = StopEvent{StopReason::HostError,
                         std::string("emulation failed: ") + uc_strerror(r.err) + " at PC " + I.describe(r.pc), e.id,
                         r.pc};
    } else if (o.stopAddress && &e == &c && r.pc == *o.stopAddress) {
      I.stop = StopEvent{StopReason::StopAddress, "returned to the stop address " + I.describe(r.pc), c.id, r.pc};
    } else if (r.sleeps && !others) {
      I.stop = StopEvent{StopReason::WaitForInterrupt,
                         "core " + std::to_string(c.id) + " waiting for interrupt (WFI) at PC " + I.describe(r.pc - 4) +
                             ": sleeps forever (no enabled interrupt is pending or scheduled)",
                         c.id, r.pc};
    } else if (r.sleeps) {
      // The first core at a WFI (in turn order) is the one the event names.
      const CoreState* w = &c;
      for (size_t k = 0; k < I.cores.size(); k++) {
        const CoreState* t = I.cores[(size_t(c.id) + k) % I.cores.size()].get();
        if (t->status == CoreStatus::WaitingForInterrupt) {
          w = t;
          break;
        }
      }
      const uint64_t pc = I.readPc(const_cast<CoreState&>(*w));
      I.stop = StopEvent{StopReason::WaitForInterrupt,
                         I.sleepersText(w) + ": every core sleeps forever (no enabled interrupt is pending or "
                                             "scheduled, no event to come)",
                         w->id, pc};
    } else {
      I.stop = StopEvent{StopReason::HostError, "emulation ended without a stop event at PC " + I.describe(r.pc),
                         e.id, r.pc};
    }
  } else if (others && I.stop.message.rfind("core ", 0) != 0) {
    I.stop.message = "core " + std::to_string(I.stop.core) + ": " + I.stop.message;
  }
  if (wasHeld) c.status = CoreStatus::Held;
  I.cur = nullptr;
  return I.stop;
}

StopEvent MachineRuns::runProgram(unsigned el, uint64_t budget) {
  const ElfImage* img = self().image();
  if (!img) throw Error("runProgram: no image loaded");
  RunOptions o;
  o.entry = img->entry;
  o.el = el;
  o.budget = budget;
  return run(o);
}

uint64_t MachineRuns::lastRunInstructions() const { return impl_->executed; }

CallResult MachineRuns::call(std::string_view function, std::initializer_list<uint64_t> args,
                         const CallOptions& options) {
  return callAddress(self().symbol(function), std::span<const uint64_t>(args.begin(), args.size()), options);
}

CallResult MachineRuns::call(std::string_view function, std::span<const uint64_t> args, const CallOptions& options) {
  return callAddress(self().symbol(function), args, options);
}

CallResult MachineRuns::callAddress(uint64_t address, std::initializer_list<uint64_t> args,
                                const CallOptions& options) {
  return callAddress(address, std::span<const uint64_t>(args.begin(), args.size()), options);
}

CallResult MachineRuns::callAddress(uint64_t address, std::span<const uint64_t> args, const CallOptions& options) {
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
  o.otherCores = false;
  CallResult r;
  r.stop = run(o);
  r.x0 = I.readX(c, 0);
  return r;
}

uint64_t MachineRuns::alloc(size_t size, size_t align) {
  Impl& I = *impl_;
  if (align == 0 || (align & (align - 1))) throw Error("alloc: alignment must be a power of two");
  uint64_t a = (I.scratchNext + align - 1) & ~uint64_t(align - 1);
  if (a + size > kScratchBase + kScratchSize) throw Error("alloc: scratch area exhausted");
  I.scratchNext = a + size;
  std::memset(I.dram + a, 0, size);
  I.hostWrote(a, size);
  return a;
}
uint64_t MachineRuns::placeBytes(const void* data, size_t len, size_t align) {
  uint64_t a = alloc(len, align);
  if (len) std::memcpy(impl_->dram + a, data, len);
  impl_->hostWrote(a, len);
  return a;
}
uint64_t MachineRuns::placeString(std::string_view s) {
  uint64_t a = alloc(s.size() + 1, 8);
  std::memcpy(impl_->dram + a, s.data(), s.size());
  impl_->hostWrote(a, s.size());
  return a;
}
void MachineRuns::resetScratch() { impl_->scratchNext = kScratchBase + 0x40; }

}  // namespace korvsim
