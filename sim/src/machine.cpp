// The emulated SoC: Unicorn AArch64 cores, memory map, MMIO dispatch, system registers, runs.
#include <korvsim/machine.h>

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "a64.h"

namespace korvsim {

std::vector<std::unique_ptr<BlockModel>> instantiateRegisteredModels(Machine& m);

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

namespace {

std::string hex(uint64_t v, int width = 8) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llx", width, static_cast<unsigned long long>(v));
  return buf;
}

constexpr uint32_t kInsnWfi = 0xD503207F;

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

struct ResetValue {
  uint32_t key;
  uint64_t value;
};
// Cortex-A53 identification and the registers with non-zero reset values the code reads.
constexpr ResetValue kSysregReset[] = {
    {sysreg::MIDR_EL1, 0x410FD034},   {sysreg::CTR_EL0, 0x84448004},
    {sysreg::DCZID_EL0, 4},           {sysreg::CLIDR_EL1, 0x0A200023},
    {sysreg::CNTFRQ_EL0, Machine::kRefHz}, {sysreg::SPSel, 1},
    {sysreg::SCTLR_EL1, 0x00C50838},  {sysreg::SCTLR_EL2, 0x30C50838},
    {sysreg::SCTLR_EL3, 0x00C50838},
};

}  // namespace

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
  WindowCtx windows[std::size(kRegisterWindows)];
  std::vector<uc_hook> hooks;
};

struct ModelSlot {
  uint64_t base, end;
  BlockModel* model;
};

struct Machine::Impl {
  Machine* self = nullptr;
  MachineConfig cfg;
  uint8_t* dram = nullptr;
  uint8_t* sram = nullptr;
  std::vector<std::unique_ptr<CoreState>> cores;
  std::vector<std::unique_ptr<BlockModel>> models;
  std::vector<ModelSlot> slots;  // sorted by base
  std::vector<MmioRecord> trace;
  bool traceReads = false;
  uint64_t ticks = 0;

  // Current run.
  bool running = false;
  CoreState* cur = nullptr;
  StopEvent stop;
  uint64_t executed = 0;
  uint64_t budget = 0;
  bool strict = false;
  std::optional<uint64_t> stopAddr;
  // The MMIO access being served (for requestStop from inside a model).
  bool inAccess = false;
  uint64_t accAddr = 0;
  unsigned accSize = 0;
  bool accWrite = false;
  bool accDma = false;

  std::vector<ElfImage> images;
  SymbolTable symbols;

  std::vector<MaintenanceOp> maint;
  SctlrHook sctlrHook;
  ExceptionHook exceptionHook;
  std::unordered_map<uint32_t, SysregReadHook> readHooks;
  std::unordered_map<uint32_t, SysregWriteHook> writeHooks;

  uint64_t scratchNext = kScratchBase + 0x40;
  static constexpr uint64_t kFallbackStop = kScratchBase;  // holds a WFI

  std::map<std::string, std::string> settings;
  ConsoleSink console;
  std::vector<std::pair<uint64_t, uint64_t>> aliases;

  // ---- helpers ----
  uint8_t* ramPtr(uint64_t addr, size_t len) const {
    if (addr < kDramBase + kDramSize && len <= kDramBase + kDramSize - addr) return dram + (addr - kDramBase);
    if (addr >= kSramBase && addr - kSramBase < kSramSize && len <= kSramSize - (addr - kSramBase))
      return sram + (addr - kSramBase);
    return nullptr;
  }
  std::string describe(uint64_t a) const { return symbols.describe(a); }

  uint64_t readX(CoreState& c, unsigned n) const {
    uint64_t v = 0;
    int reg = n < 29 ? UC_ARM64_REG_X0 + int(n) : n == 29 ? UC_ARM64_REG_X29 : n == 30 ? UC_ARM64_REG_X30 : UC_ARM64_REG_SP;
    uc_reg_read(c.uc, reg, &v);
    return v;
  }
  void writeX(CoreState& c, unsigned n, uint64_t v) {
    int reg = n < 29 ? UC_ARM64_REG_X0 + int(n) : n == 29 ? UC_ARM64_REG_X29 : n == 30 ? UC_ARM64_REG_X30 : UC_ARM64_REG_SP;
    uc_reg_write(c.uc, reg, &v);
  }
  uint64_t readPc(CoreState& c) const {
    uint64_t v = 0;
    uc_reg_read(c.uc, UC_ARM64_REG_PC, &v);
    return v;
  }
  // The instruction word at pc: RAM directly, otherwise through the core's mappings (MMU
  // aliases mapped by the translation-table walk).
  std::optional<uint32_t> insnAt(uint64_t pc) const {
    uint32_t w;
    if (const uint8_t* p = ramPtr(pc, 4)) {
      std::memcpy(&w, p, 4);
      return w;
    }
    for (const auto& win : kRegisterWindows)
      if (pc >= win.base && pc - win.base < win.size) return std::nullopt;  // never a model access
    const CoreState* c = cur ? cur : (cores.empty() ? nullptr : cores[0].get());
    if (c && uc_mem_read(c->uc, pc, &w, 4) == UC_ERR_OK) return w;
    return std::nullopt;
  }

  // The instruction that made an MMIO or invalid access: Unicorn reports only the start of the
  // translation block, so decode forward from there and take the load/store whose effective
  // address covers the access.
  uint64_t accessPc(CoreState& c, uint64_t addr, bool write) {
    struct Ctx { Impl* i; CoreState* c; } ctx{this, &c};
    auto rd = [](void* p, unsigned n) -> uint64_t {
      auto* k = static_cast<Ctx*>(p);
      return k->i->readX(*k->c, n);
    };
    for (int pass = 0; pass < 2; ++pass) {
      uint64_t pc = (pass == 0 && c.lastMatch >= c.tbPc && c.lastMatch) ? c.lastMatch + 4 : c.tbPc;
      for (int i = 0; i < 1024; ++i, pc += 4) {
        auto insn = insnAt(pc);
        if (!insn) break;
        if (auto a = a64::decodeMemAccess(*insn, rd, &ctx)) {
          if (a->store == write && addr >= a->address && addr - a->address < a->length) {
            c.lastMatch = pc;
            return pc;
          }
        }
        if (a64::endsBlock(*insn)) break;
      }
    }
    return c.tbPc;
  }

  BlockModel* modelAt(uint64_t addr) const {
    auto it = std::upper_bound(slots.begin(), slots.end(), addr,
                               [](uint64_t a, const ModelSlot& s) { return a < s.base; });
    if (it == slots.begin()) return nullptr;
    --it;
    return addr < it->end ? it->model : nullptr;
  }

  void setStop(StopEvent ev) {
    if (stop.reason != StopReason::None && running) return;  // the first stop of a run wins
    stop = std::move(ev);
    if (running && cur) uc_emu_stop(cur->uc);
  }

  StopEvent accessStop(StopReason reason, const std::string& what, uint64_t addr, unsigned size,
                       bool write, uint64_t pc, bool dma) {
    StopEvent ev;
    ev.reason = reason;
    ev.core = cur ? cur->id : 0;
    ev.pc = pc;
    ev.address = addr;
    ev.size = size;
    ev.write = write;
    ev.message = what + (write ? " write" : " read") + ": address " + hex(addr) + ", size " +
                 std::to_string(size) + (dma ? ", by a DMA master" : "") + ", PC " + describe(pc);
    return ev;
  }

  // ---- MMIO dispatch ----
  uint64_t access(CoreState* c, uint64_t addr, unsigned size, bool write, uint64_t value, bool dma,
                  bool* ok) {
    if (ok) *ok = true;
    if (running && stop.reason != StopReason::None) {
      if (ok) *ok = false;
      return 0;  // the run is ending; the rest of the block has no effect on models
    }
    ticks += kTicksPerMmioAccess;
    BlockModel* m = modelAt(addr);
    bool record = write || traceReads || !m;
    uint64_t pc = 0;
    bool havePc = false;
    auto getPc = [&]() {
      if (!havePc) {
        pc = (c && !dma) ? accessPc(*c, addr, write) : (c ? readPc(*c) : 0);
        havePc = true;
      }
      return pc;
    };
    size_t idx = trace.size();
    if (record) {
      MmioRecord r;
      r.seq = trace.size();
      r.tick = ticks;
      r.pc = getPc();
      r.address = addr;
      r.offset = m ? addr - m->base() : addr;
      r.value = write ? value : 0;
      r.block = m ? std::string_view(m->name()) : std::string_view();
      r.size = static_cast<uint8_t>(size);
      r.write = write;
      r.core = static_cast<uint8_t>(c ? c->id : 0);
      r.dma = dma;
      trace.push_back(r);
    }
    if (!m) {
      setStop(accessStop(StopReason::UnclaimedAccess, "unclaimed register", addr, size, write,
                         getPc(), dma));
      if (ok) *ok = false;
      return 0;
    }
    bool saveIn = inAccess;
    uint64_t sA = accAddr; unsigned sS = accSize; bool sW = accWrite, sD = accDma;
    auto sPc = pendingPc;
    CoreState* sCore = pendingCore;
    inAccess = true; accAddr = addr; accSize = size; accWrite = write; accDma = dma;
    pendingPc = havePc ? std::optional<uint64_t>(pc) : std::nullopt;
    pendingCore = c;
    uint64_t off = addr - m->base();
    uint64_t result = 0;
    bool known;
    if (write) {
      known = m->write(off, size, value);
    } else {
      auto v = m->read(off, size);
      known = v.has_value();
      result = v.value_or(0);
      if (record && idx < trace.size()) trace[idx].value = result;
    }
    if (!havePc && pendingPc) {
      pc = *pendingPc;  // found while the model asked for a stop
      havePc = true;
    }
    inAccess = saveIn; accAddr = sA; accSize = sS; accWrite = sW; accDma = sD;
    pendingPc = sPc;
    pendingCore = sCore;
    if (!known) {
      StopEvent ev = accessStop(StopReason::UnknownRegister,
                                "block '" + m->name() + "' has no register at offset " +
                                    hex(off, 3) + ";",
                                addr, size, write, getPc(), dma);
      setStop(std::move(ev));
      if (ok) *ok = false;
      return 0;
    }
    return result;
  }
  std::optional<uint64_t> pendingPc;
  CoreState* pendingCore = nullptr;

  uint64_t currentPc() {
    if (inAccess && pendingCore && !accDma) {
      if (!pendingPc) pendingPc = accessPc(*pendingCore, accAddr, accWrite);
      return *pendingPc;
    }
    return cur ? readPc(*cur) : 0;
  }

  // ---- system registers ----
  void resetSysregs(CoreState& c) {
    c.sys.clear();
    c.written.clear();
    for (const auto& r : kSysregReset) c.sys[r.key] = r.value;
    c.sys[sysreg::MPIDR_EL1] = 0x80000000u | unsigned(c.id);
  }

  uint64_t readSys(CoreState& c, uint32_t key) {
    uint64_t v;
    switch (key) {
      case sysreg::CurrentEL: v = uint64_t(c.el) << 2; break;
      case sysreg::NZCV: uc_reg_read(c.uc, UC_ARM64_REG_NZCV, &v); v &= 0xF0000000u; break;
      case sysreg::DAIF: uc_reg_read(c.uc, UC_ARM64_REG_PSTATE, &v); v &= 0x3C0; break;
      case sysreg::CNTPCT_EL0:
      case sysreg::CNTVCT_EL0: v = ++ticks; break;  // each read moves time on, so polls end
      case sysreg::CCSIDR_EL1: {
        uint64_t sel = c.sys[sysreg::CSSELR_EL1];
        v = sel == 0 ? 0x700FE01A : sel == 1 ? 0x201FE00A : sel == 2 ? 0x703FE07A : 0;
        break;
      }
      default: {
        auto it = c.sys.find(key);
        v = it == c.sys.end() ? 0 : it->second;
      }
    }
    auto h = readHooks.find(key);
    if (h != readHooks.end()) v = h->second(*self, c.id, v);
    return v;
  }

  void writeSys(CoreState& c, uint32_t key, uint64_t v) {
    uint64_t old = readSysStored(c, key);
    switch (key) {
      case sysreg::NZCV: { uint64_t n = v & 0xF0000000u; uc_reg_write(c.uc, UC_ARM64_REG_NZCV, &n); break; }
      case sysreg::DAIF: {
        uint64_t ps = 0;
        uc_reg_read(c.uc, UC_ARM64_REG_PSTATE, &ps);
        ps = (ps & ~uint64_t(0x3C0)) | (v & 0x3C0);
        uc_reg_write(c.uc, UC_ARM64_REG_PSTATE, &ps);
        break;
      }
      case sysreg::CurrentEL: return;  // read-only
      default: break;
    }
    c.sys[key] = v;
    c.written.insert(key);
    if (sctlrHook && (key == sysreg::SCTLR_EL1 || key == sysreg::SCTLR_EL2 || key == sysreg::SCTLR_EL3))
      sctlrHook(*self, c.id, key == sysreg::SCTLR_EL1 ? 1 : key == sysreg::SCTLR_EL2 ? 2 : 3, old, v);
    auto h = writeHooks.find(key);
    if (h != writeHooks.end()) h->second(*self, c.id, old, v);
  }
  uint64_t readSysStored(CoreState& c, uint32_t key) {
    auto it = c.sys.find(key);
    return it == c.sys.end() ? 0 : it->second;
  }

  void sysInsn(CoreState& c) {
    uint64_t pc = readPc(c);
    auto insn = insnAt(pc);
    if (!insn) {
      setStop(StopEvent{StopReason::HostError, "system instruction outside RAM at " + hex(pc), c.id, pc});
      return;
    }
    uint32_t key = (*insn >> 5) & 0xFFFF;
    unsigned rt = *insn & 31;
    bool isRead = (*insn >> 21) & 1;
    if ((key >> 14) == 1) {
      MaintenanceOp op;
      int kind = 4;
      op.name = a64::maintenanceName(key, &kind);
      op.kind = static_cast<MaintenanceOp::Kind>(kind);
      op.key = key;
      op.operand = rt == 31 ? 0 : readX(c, rt);
      op.pc = pc;
      op.core = c.id;
      if (op.name == "DC ZVA") {
        uint64_t a = op.operand & ~uint64_t(63);
        if (uint8_t* p = ramPtr(a, 64)) {
          std::memset(p, 0, 64);
        } else {
          setStop(accessStop(StopReason::InvalidMemory, "DC ZVA outside RAM:", a, 64, true, pc, false));
        }
      }
      maint.push_back(std::move(op));
      if (isRead && rt != 31) writeX(c, rt, 0);
    } else if (isRead) {
      uint64_t v = readSys(c, key);
      if (rt != 31) writeX(c, rt, v);
    } else {
      writeSys(c, key, rt == 31 ? 0 : readX(c, rt));
    }
    // Unicorn skips the instruction when the hook returns 1. Where its translator ends the
    // block at this instruction (registers it does not know or that are not accessible at its
    // own exception level, and writes that end a block), nothing sets PC past it and the core
    // would run it again: set PC by hand. Where the block goes on after the instruction, PC
    // must stay untouched, or the rest of the block would run twice.
    if (pc + 4 >= c.tbPc + c.tbSize) {
      uint64_t next = pc + 4;
      uc_reg_write(c.uc, UC_ARM64_REG_PC, &next);
    }
  }

  // ---- Unicorn callbacks ----
  static uint64_t mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* w = static_cast<WindowCtx*>(user);
    return w->impl->access(w->core, w->base + offset, size, false, 0, false, nullptr);
  }
  static void mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* w = static_cast<WindowCtx*>(user);
    w->impl->access(w->core, w->base + offset, size, true, value, false, nullptr);
  }
  static uint32_t sysHook(uc_engine*, uc_arm64_reg, const uc_arm64_cp_reg*, void* user) {
    auto* c = static_cast<CoreState*>(user);
    Impl* i = c->windows[0].impl;
    i->sysInsn(*c);
    return 1;
  }
  static void blockHook(uc_engine*, uint64_t addr, uint32_t size, void* user) {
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
  static void intrHook(uc_engine*, uint32_t intno, void* user) {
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
                 "), instruction " + (insn ? hex(*insn) : std::string("?")) + " at PC " + i->describe(pc);
    i->setStop(std::move(ev));
  }
  static bool invalidHook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
    auto* c = static_cast<CoreState*>(user);
    Impl* i = c->windows[0].impl;
    bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    if (fetch) {
      i->setStop(StopEvent{StopReason::InvalidMemory,
                           "instruction fetch from unmapped address " + hex(addr) +
                               " (no RAM or code there)",
                           c->id, addr, addr, 4});
    } else {
      uint64_t pc = i->accessPc(*c, addr, write);
      i->setStop(i->accessStop(StopReason::InvalidMemory, "access outside RAM and register windows,",
                               addr, unsigned(size), write, pc, false));
    }
    return false;
  }

  bool inCode(uint64_t addr) const {
    for (const auto& img : images)
      if (addr >= img.codeBegin && addr < img.codeEnd) return true;
    return false;
  }

  void flushCode(uint64_t begin, uint64_t end) {
    for (auto& c : cores) uc_ctl_remove_cache(c->uc, begin, end);
  }
};

// ---- Machine ----------------------------------------------------------------------------------

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>()) {
  Impl& I = *impl_;
  I.self = this;
  I.cfg = config;
  I.traceReads = config.traceReads;
  if (config.cores < 1 || config.cores > 4) throw Error("a machine has 1 to 4 cores");
  void* d = mmap(nullptr, kDramSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* s = mmap(nullptr, kSramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (d == MAP_FAILED || s == MAP_FAILED) throw Error("cannot reserve host memory for DRAM/SRAM");
  I.dram = static_cast<uint8_t*>(d);
  I.sram = static_cast<uint8_t*>(s);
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
    check(uc_mem_map_ptr(uc, kDramBase, kDramSize, UC_PROT_ALL, I.dram), "map DRAM");
    check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, I.sram), "map SRAM");
    for (size_t w = 0; w < std::size(kRegisterWindows); ++w) {
      c->windows[w] = WindowCtx{&I, c.get(), kRegisterWindows[w].base};
      check(uc_mmio_map(uc, kRegisterWindows[w].base, kRegisterWindows[w].size, &Impl::mmioRead,
                        &c->windows[w], &Impl::mmioWrite, &c->windows[w]),
            "map register window");
    }
    uc_hook h;
    for (int ins : {UC_ARM64_INS_MRS, UC_ARM64_INS_MSR, UC_ARM64_INS_SYS, UC_ARM64_INS_SYSL}) {
      check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Impl::sysHook), c.get(), 1, 0, ins),
            "hook system instructions");
      c->hooks.push_back(h);
    }
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::blockHook), c.get(), 1, 0),
          "hook blocks");
    c->hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::intrHook), c.get(), 1, 0),
          "hook exceptions");
    c->hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::invalidHook), c.get(), 1, 0),
          "hook invalid memory");
    c->hooks.push_back(h);
    I.resetSysregs(*c);
    I.cores.push_back(std::move(c));
  }
  if (config.instantiateRegisteredModels)
    for (auto& m : instantiateRegisteredModels(*this)) addModel(std::move(m));
}

Machine::~Machine() {
  Impl& I = *impl_;
  for (auto& c : I.cores) uc_close(c->uc);
  I.models.clear();
  munmap(I.dram, kDramSize);
  munmap(I.sram, kSramSize);
}

unsigned Machine::cores() const { return unsigned(impl_->cores.size()); }

// ---- memory ----
void Machine::readMem(uint64_t addr, void* dst, size_t len) const {
  const uint8_t* p = impl_->ramPtr(addr, len);
  if (!p) throw Error("readMem: [" + hex(addr) + ", +" + std::to_string(len) + ") is not RAM");
  std::memcpy(dst, p, len);
}
void Machine::writeMem(uint64_t addr, const void* src, size_t len) {
  uint8_t* p = impl_->ramPtr(addr, len);
  if (!p) throw Error("writeMem: [" + hex(addr) + ", +" + std::to_string(len) + ") is not RAM");
  std::memcpy(p, src, len);
  for (const auto& img : impl_->images)
    if (addr < img.codeEnd && addr + len > img.codeBegin) { impl_->flushCode(addr, addr + len); break; }
}
void Machine::fillMem(uint64_t addr, uint8_t byte, size_t len) {
  uint8_t* p = impl_->ramPtr(addr, len);
  if (!p) throw Error("fillMem: [" + hex(addr) + ", +" + std::to_string(len) + ") is not RAM");
  std::memset(p, byte, len);
}
std::vector<uint8_t> Machine::readBytes(uint64_t addr, size_t len) const {
  std::vector<uint8_t> v(len);
  if (len) readMem(addr, v.data(), len);
  return v;
}
std::string Machine::readCString(uint64_t addr, size_t maxLen) const {
  std::string s;
  for (size_t i = 0; i < maxLen; ++i) {
    char ch = static_cast<char>(read<uint8_t>(addr + i));
    if (!ch) break;
    s += ch;
  }
  return s;
}
uint8_t* Machine::hostPtr(uint64_t addr, size_t len) {
  uint8_t* p = impl_->ramPtr(addr, len);
  if (!p) throw Error("hostPtr: [" + hex(addr) + ", +" + std::to_string(len) + ") is not RAM");
  return p;
}
bool Machine::isRam(uint64_t addr, size_t len) const { return impl_->ramPtr(addr, len) != nullptr; }

std::optional<uint64_t> Machine::busRead(uint64_t addr, unsigned size) {
  if (const uint8_t* p = impl_->ramPtr(addr, size)) {
    uint64_t v = 0;
    std::memcpy(&v, p, size);
    return v;
  }
  for (const auto& w : kRegisterWindows)
    if (addr >= w.base && addr - w.base < w.size) {
      bool ok;
      uint64_t v = impl_->access(impl_->cur ? impl_->cur : impl_->cores[0].get(), addr, size, false, 0, true, &ok);
      return ok ? std::optional<uint64_t>(v) : std::nullopt;
    }
  impl_->setStop(impl_->accessStop(StopReason::InvalidMemory, "DMA outside RAM and register windows,",
                                   addr, size, false, impl_->currentPc(), true));
  return std::nullopt;
}
bool Machine::busWrite(uint64_t addr, unsigned size, uint64_t value) {
  if (uint8_t* p = impl_->ramPtr(addr, size)) {
    std::memcpy(p, &value, size);
    return true;
  }
  for (const auto& w : kRegisterWindows)
    if (addr >= w.base && addr - w.base < w.size) {
      bool ok;
      impl_->access(impl_->cur ? impl_->cur : impl_->cores[0].get(), addr, size, true, value, true, &ok);
      return ok;
    }
  impl_->setStop(impl_->accessStop(StopReason::InvalidMemory, "DMA outside RAM and register windows,",
                                   addr, size, true, impl_->currentPc(), true));
  return false;
}

void Machine::mapAlias(uint64_t va, uint64_t pa, uint64_t size) {
  if ((va | pa | size) & 0xFFF) throw Error("mapAlias: addresses and size must be 4 KB aligned");
  uint8_t* p = hostPtr(pa, size);
  for (auto& c : impl_->cores) {
    uc_err e = uc_mem_map_ptr(c->uc, va, size, UC_PROT_ALL, p);
    if (e != UC_ERR_OK) throw Error("mapAlias " + hex(va) + ": " + uc_strerror(e));
    uc_ctl_flush_tlb(c->uc);
  }
  impl_->aliases.emplace_back(va, size);
}
void Machine::unmapAliases() {
  for (auto& c : impl_->cores) {
    for (auto [va, size] : impl_->aliases) uc_mem_unmap(c->uc, va, size);
    uc_ctl_flush_tlb(c->uc);
  }
  impl_->aliases.clear();
}

// ---- models ----
BlockModel& Machine::addModel(std::unique_ptr<BlockModel> model) {
  Impl& I = *impl_;
  if (!model) throw Error("addModel: null model");
  uint64_t b = model->base(), e = model->base() + model->size();
  bool inWindow = false;
  for (const auto& w : kRegisterWindows)
    if (b >= w.base && e <= w.base + w.size) inWindow = true;
  if (!inWindow || model->size() == 0)
    throw Error("block model '" + model->name() + "' at " + hex(b) + " is not inside one register window");
  for (const auto& s : I.slots)
    if (b < s.end && s.base < e)
      throw Error("block model '" + model->name() + "' overlaps '" + s.model->name() + "'");
  if (findModel(model->name())) throw Error("two block models named '" + model->name() + "'");
  model->machine_ = this;
  BlockModel* raw = model.get();
  I.models.push_back(std::move(model));
  I.slots.push_back(ModelSlot{b, e, raw});
  std::sort(I.slots.begin(), I.slots.end(), [](const ModelSlot& x, const ModelSlot& y) { return x.base < y.base; });
  raw->powerOn();
  return *raw;
}
BlockModel* Machine::findModel(std::string_view name) const {
  for (const auto& m : impl_->models)
    if (m->name() == name) return m.get();
  return nullptr;
}
BlockModel* Machine::modelAt(uint64_t addr) const { return impl_->modelAt(addr); }
std::vector<BlockModel*> Machine::models() const {
  std::vector<BlockModel*> v;
  for (const auto& m : impl_->models) v.push_back(m.get());
  return v;
}

// ---- power ----
void Machine::powerOn() {
  for (auto& c : impl_->cores) impl_->resetSysregs(*c);
  for (auto& m : impl_->models) m->powerOn();
}
void Machine::softReset() {
  for (auto& c : impl_->cores) impl_->resetSysregs(*c);
  for (auto& m : impl_->models) m->softReset();
}

// ---- ELF ----
const ElfImage& Machine::load(const std::string& path) {
  ElfImage img = readElf(path);
  for (const auto& s : img.segments) {
    uint8_t* p = impl_->ramPtr(s.address, s.memSize);
    if (!p) throw Error("ELF '" + path + "': segment at " + hex(s.address) + " is not in RAM");
    std::memcpy(p, s.data.data(), s.data.size());
    std::memset(p + s.data.size(), 0, s.memSize - s.data.size());
    impl_->flushCode(s.address, s.address + s.memSize);
  }
  impl_->images.push_back(std::move(img));
  // Rebuild the merged table newest image first: a name defined by several images resolves to
  // the last loaded one (SymbolTable keeps the first definition it sees).
  impl_->symbols = SymbolTable();
  for (auto it = impl_->images.rbegin(); it != impl_->images.rend(); ++it)
    for (const auto& sym : it->symbols.all()) impl_->symbols.add(sym);
  return impl_->images.back();
}
const SymbolTable& Machine::symbols() const { return impl_->symbols; }
uint64_t Machine::symbol(std::string_view name) const {
  auto v = impl_->symbols.find(name);
  if (!v) throw Error("no symbol '" + std::string(name) + "' in the loaded image");
  return *v;
}
std::optional<uint64_t> Machine::findSymbol(std::string_view name) const { return impl_->symbols.find(name); }
std::string Machine::describe(uint64_t addr) const { return impl_->describe(addr); }
const ElfImage* Machine::image() const { return impl_->images.empty() ? nullptr : &impl_->images.back(); }

// ---- clock ----
uint64_t Machine::ticks() const { return impl_->ticks; }
void Machine::advanceTicks(uint64_t n) { impl_->ticks += n; }

// ---- stops ----
void Machine::requestStop(StopReason reason, std::string message, uint32_t code) {
  Impl& I = *impl_;
  StopEvent ev;
  ev.reason = reason;
  ev.code = code;
  ev.core = I.cur ? I.cur->id : 0;
  ev.pc = I.currentPc();
  if (I.inAccess) {
    ev.address = I.accAddr;
    ev.size = I.accSize;
    ev.write = I.accWrite;
  }
  ev.message = message + " (PC " + I.describe(ev.pc) + ")";
  I.setStop(std::move(ev));
}
const StopEvent& Machine::lastStop() const { return impl_->stop; }

// ---- trace ----
const std::vector<MmioRecord>& Machine::trace() const { return impl_->trace; }
void Machine::clearTrace() { impl_->trace.clear(); }
void Machine::setTraceReads(bool on) { impl_->traceReads = on; }
std::vector<MmioRecord> Machine::writesTo(std::string_view block, std::optional<uint64_t> offset) const {
  std::vector<MmioRecord> out;
  for (const auto& r : impl_->trace)
    if (r.write && r.block == block && (!offset || r.offset == *offset)) out.push_back(r);
  return out;
}
std::optional<uint64_t> Machine::lastWrite(std::string_view block, uint64_t offset) const {
  for (auto it = impl_->trace.rbegin(); it != impl_->trace.rend(); ++it)
    if (it->write && it->block == block && it->offset == offset) return it->value;
  return std::nullopt;
}
std::string Machine::formatTrace(size_t lastN) const {
  const auto& t = impl_->trace;
  size_t from = t.size() > lastN ? t.size() - lastN : 0;
  std::string out;
  for (size_t i = from; i < t.size(); ++i) {
    const MmioRecord& r = t[i];
    char buf[160];
    std::snprintf(buf, sizeof buf, "%c %s+0x%03llx %s0x%llx (%u) ", r.write ? 'W' : 'R',
                  r.block.empty() ? "<unclaimed>" : std::string(r.block).c_str(),
                  static_cast<unsigned long long>(r.offset), r.write ? "=" : "-> ",
                  static_cast<unsigned long long>(r.value), unsigned(r.size));
    out += buf;
    out += r.dma ? "dma" : "pc " + describe(r.pc);
    out += "\n";
  }
  return out;
}

// ---- CPU state ----
uint64_t Machine::x(unsigned n, int core) const { return impl_->readX(*impl_->cores.at(core), n); }
void Machine::setX(unsigned n, uint64_t v, int core) { impl_->writeX(*impl_->cores.at(core), n, v); }
uint64_t Machine::pc(int core) const { return impl_->readPc(*impl_->cores.at(core)); }
void Machine::setPc(uint64_t v, int core) { uc_reg_write(impl_->cores.at(core)->uc, UC_ARM64_REG_PC, &v); }
uint64_t Machine::sp(int core) const { return impl_->readX(*impl_->cores.at(core), 31); }
void Machine::setSp(uint64_t v, int core) { impl_->writeX(*impl_->cores.at(core), 31, v); }
uc_struct* Machine::unicorn(int core) const { return impl_->cores.at(core)->uc; }

// ---- sysregs ----
unsigned Machine::el(int core) const { return impl_->cores.at(core)->el; }
void Machine::setEl(unsigned el, int core) {
  if (el > 3) throw Error("exception level must be 0..3");
  impl_->cores.at(core)->el = el;
}
uint64_t Machine::sysreg(uint32_t key, int core) const {
  CoreState& c = *impl_->cores.at(core);
  if (key == sysreg::CurrentEL) return uint64_t(c.el) << 2;
  return impl_->readSysStored(c, key);
}
void Machine::setSysreg(uint32_t key, uint64_t value, int core) {
  CoreState& c = *impl_->cores.at(core);
  c.sys[key] = value;
}
bool Machine::sysregWritten(uint32_t key, int core) const { return impl_->cores.at(core)->written.count(key) != 0; }
const std::vector<MaintenanceOp>& Machine::maintenanceOps() const { return impl_->maint; }
void Machine::clearMaintenanceOps() { impl_->maint.clear(); }
void Machine::setSctlrHook(SctlrHook hook) { impl_->sctlrHook = std::move(hook); }
void Machine::setExceptionHook(ExceptionHook hook) { impl_->exceptionHook = std::move(hook); }
void Machine::onSysregRead(uint32_t key, SysregReadHook hook) { impl_->readHooks[key] = std::move(hook); }
void Machine::onSysregWrite(uint32_t key, SysregWriteHook hook) { impl_->writeHooks[key] = std::move(hook); }

std::string sysregName(uint32_t key) {
  struct N { uint32_t k; const char* n; };
  static const N names[] = {
      {sysreg::MIDR_EL1, "MIDR_EL1"}, {sysreg::MPIDR_EL1, "MPIDR_EL1"}, {sysreg::SCTLR_EL1, "SCTLR_EL1"},
      {sysreg::ACTLR_EL1, "ACTLR_EL1"}, {sysreg::CPACR_EL1, "CPACR_EL1"}, {sysreg::TTBR0_EL1, "TTBR0_EL1"},
      {sysreg::TTBR1_EL1, "TTBR1_EL1"}, {sysreg::TCR_EL1, "TCR_EL1"}, {sysreg::MAIR_EL1, "MAIR_EL1"},
      {sysreg::VBAR_EL1, "VBAR_EL1"}, {sysreg::SCTLR_EL2, "SCTLR_EL2"}, {sysreg::HCR_EL2, "HCR_EL2"},
      {sysreg::TTBR0_EL2, "TTBR0_EL2"}, {sysreg::TCR_EL2, "TCR_EL2"}, {sysreg::MAIR_EL2, "MAIR_EL2"},
      {sysreg::VBAR_EL2, "VBAR_EL2"}, {sysreg::SCTLR_EL3, "SCTLR_EL3"}, {sysreg::ACTLR_EL3, "ACTLR_EL3"},
      {sysreg::SCR_EL3, "SCR_EL3"}, {sysreg::CPTR_EL3, "CPTR_EL3"}, {sysreg::TTBR0_EL3, "TTBR0_EL3"},
      {sysreg::TCR_EL3, "TCR_EL3"}, {sysreg::MAIR_EL3, "MAIR_EL3"}, {sysreg::VBAR_EL3, "VBAR_EL3"},
      {sysreg::CurrentEL, "CurrentEL"}, {sysreg::DAIF, "DAIF"}, {sysreg::NZCV, "NZCV"},
      {sysreg::SPSel, "SPSel"}, {sysreg::TPIDR_EL0, "TPIDR_EL0"}, {sysreg::CNTFRQ_EL0, "CNTFRQ_EL0"},
      {sysreg::CNTPCT_EL0, "CNTPCT_EL0"}, {sysreg::CNTVCT_EL0, "CNTVCT_EL0"}, {sysreg::CLIDR_EL1, "CLIDR_EL1"},
      {sysreg::CCSIDR_EL1, "CCSIDR_EL1"}, {sysreg::CSSELR_EL1, "CSSELR_EL1"}, {sysreg::CTR_EL0, "CTR_EL0"},
      {sysreg::DCZID_EL0, "DCZID_EL0"}, {sysreg::CPUACTLR_EL1, "CPUACTLR_EL1"},
      {sysreg::CPUECTLR_EL1, "CPUECTLR_EL1"},
  };
  for (const N& n : names)
    if (n.k == key) return n.n;
  char buf[32];
  std::snprintf(buf, sizeof buf, "S%u_%u_C%u_C%u_%u", key >> 14, (key >> 11) & 7, (key >> 7) & 15,
                (key >> 3) & 15, key & 7);
  return buf;
}

// ---- runs ----
StopEvent Machine::run(const RunOptions& o) {
  Impl& I = *impl_;
  if (I.running) throw Error("run: the machine is already running");
  CoreState& c = *I.cores.at(o.core);
  c.el = o.el;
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
  uc_err err = uc_emu_start(c.uc, o.entry, until, 0, 0);
  I.running = false;
  uint64_t pc = I.readPc(c);
  if (I.stop.reason == StopReason::None) {
    if (err != UC_ERR_OK) {
      I.stop = StopEvent{StopReason::HostError,
                         std::string("emulation failed: ") + uc_strerror(err) + " at PC " + I.describe(pc), c.id, pc};
    } else if (o.stopAddress && pc == *o.stopAddress) {
      I.stop = StopEvent{StopReason::StopAddress, "returned to the stop address " + I.describe(pc), c.id, pc};
    } else if (auto w = I.insnAt(pc - 4); w && *w == kInsnWfi) {
      I.stop = StopEvent{StopReason::WaitForInterrupt,
                         "core " + std::to_string(c.id) + " waiting for interrupt (WFI) at PC " + I.describe(pc - 4),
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
  return a;
}
uint64_t Machine::placeBytes(const void* data, size_t len, size_t align) {
  uint64_t a = alloc(len, align);
  if (len) std::memcpy(impl_->dram + a, data, len);
  return a;
}
uint64_t Machine::placeString(std::string_view s) {
  uint64_t a = alloc(s.size() + 1, 8);
  std::memcpy(impl_->dram + a, s.data(), s.size());
  return a;
}
void Machine::resetScratch() { impl_->scratchNext = kScratchBase + 0x40; }

// ---- settings / console ----
void Machine::setSetting(const std::string& key, std::string value) { impl_->settings[key] = std::move(value); }
std::string Machine::setting(const std::string& key, const std::string& fallback) const {
  auto it = impl_->settings.find(key);
  return it == impl_->settings.end() ? fallback : it->second;
}
int64_t Machine::settingInt(const std::string& key, int64_t fallback) const {
  auto it = impl_->settings.find(key);
  if (it == impl_->settings.end()) return fallback;
  return std::stoll(it->second, nullptr, 0);
}
bool Machine::hasSetting(const std::string& key) const { return impl_->settings.count(key) != 0; }
void Machine::setConsoleSink(ConsoleSink sink) { impl_->console = std::move(sink); }
void Machine::emitConsole(unsigned channel, uint8_t byte) {
  if (impl_->console) impl_->console(channel, byte);
}

}  // namespace korvsim
