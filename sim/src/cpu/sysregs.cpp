// The system-register file of each core: a table of the registers the machine knows (name and
// reset value), the MRS/MSR/SYS/SYSL dispatch from Unicorn, the cache/TLB maintenance log.
#include "cpu/a64.h"
#include "machine_impl.h"

namespace korvsim {

namespace {

struct SysregInfo {
  uint32_t key;
  const char* name;
  uint64_t reset;  // value after power-on and soft reset (0 for most)
};

// Cortex-A53 identification and every register the firmware touches by name. MPIDR_EL1 is set
// per core (resetSysregs); CurrentEL, NZCV, DAIF and the counters are served live (readSys).
constexpr SysregInfo kSysregs[] = {
    {sysreg::MIDR_EL1, "MIDR_EL1", 0x410FD034},
    {sysreg::MPIDR_EL1, "MPIDR_EL1", 0},
    {sysreg::SCTLR_EL1, "SCTLR_EL1", 0x00C50838},
    {sysreg::ACTLR_EL1, "ACTLR_EL1", 0},
    {sysreg::CPACR_EL1, "CPACR_EL1", 0},
    {sysreg::TTBR0_EL1, "TTBR0_EL1", 0},
    {sysreg::TTBR1_EL1, "TTBR1_EL1", 0},
    {sysreg::TCR_EL1, "TCR_EL1", 0},
    {sysreg::MAIR_EL1, "MAIR_EL1", 0},
    {sysreg::VBAR_EL1, "VBAR_EL1", 0},
    {sysreg::SCTLR_EL2, "SCTLR_EL2", 0x30C50838},
    {sysreg::HCR_EL2, "HCR_EL2", 0},
    {sysreg::TTBR0_EL2, "TTBR0_EL2", 0},
    {sysreg::TCR_EL2, "TCR_EL2", 0},
    {sysreg::MAIR_EL2, "MAIR_EL2", 0},
    {sysreg::VBAR_EL2, "VBAR_EL2", 0},
    {sysreg::SCTLR_EL3, "SCTLR_EL3", 0x00C50838},
    {sysreg::ACTLR_EL3, "ACTLR_EL3", 0},
    {sysreg::SCR_EL3, "SCR_EL3", 0},
    {sysreg::CPTR_EL3, "CPTR_EL3", 0},
    {sysreg::TTBR0_EL3, "TTBR0_EL3", 0},
    {sysreg::TCR_EL3, "TCR_EL3", 0},
    {sysreg::MAIR_EL3, "MAIR_EL3", 0},
    {sysreg::VBAR_EL3, "VBAR_EL3", 0},
    {sysreg::CurrentEL, "CurrentEL", 0},
    {sysreg::DAIF, "DAIF", 0},
    {sysreg::NZCV, "NZCV", 0},
    {sysreg::SPSel, "SPSel", 1},
    {sysreg::TPIDR_EL0, "TPIDR_EL0", 0},
    {sysreg::CNTFRQ_EL0, "CNTFRQ_EL0", Machine::kRefHz},
    {sysreg::CNTPCT_EL0, "CNTPCT_EL0", 0},
    {sysreg::CNTVCT_EL0, "CNTVCT_EL0", 0},
    {sysreg::CLIDR_EL1, "CLIDR_EL1", 0x0A200023},
    {sysreg::CCSIDR_EL1, "CCSIDR_EL1", 0},
    {sysreg::CSSELR_EL1, "CSSELR_EL1", 0},
    {sysreg::CTR_EL0, "CTR_EL0", 0x84448004},
    {sysreg::DCZID_EL0, "DCZID_EL0", 4},
    {sysreg::CPUACTLR_EL1, "CPUACTLR_EL1", 0},
    {sysreg::CPUECTLR_EL1, "CPUECTLR_EL1", 0},
};

}  // namespace

std::string sysregName(uint32_t key) {
  for (const SysregInfo& r : kSysregs)
    if (r.key == key) return r.name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "S%u_%u_C%u_C%u_%u", key >> 14, (key >> 11) & 7, (key >> 7) & 15,
                (key >> 3) & 15, key & 7);
  return buf;
}

void Machine::Impl::resetSysregs(CoreState& c) {
  c.sys.clear();
  c.written.clear();
  for (const SysregInfo& r : kSysregs)
    if (r.reset) c.sys[r.key] = r.reset;
  c.sys[sysreg::MPIDR_EL1] = 0x80000000u | unsigned(c.id);
}

uint64_t Machine::Impl::readSys(CoreState& c, uint32_t key) {
  uint64_t v;
  switch (key) {
    case sysreg::CurrentEL: v = uint64_t(c.el) << 2; break;
    case sysreg::NZCV: uc_reg_read(c.uc, UC_ARM64_REG_NZCV, &v); v &= 0xF0000000u; break;
    case sysreg::DAIF: uc_reg_read(c.uc, UC_ARM64_REG_PSTATE, &v); v &= 0x3C0; break;
    case sysreg::CNTPCT_EL0:
    case sysreg::CNTVCT_EL0:
      counterRead(&kSysregs, nullptr);  // each read moves time on, so polls end
      v = ticks;
      break;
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

void Machine::Impl::writeSys(CoreState& c, uint32_t key, uint64_t v) {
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
  if (key == sysreg::SCTLR_EL1 || key == sysreg::SCTLR_EL2 || key == sysreg::SCTLR_EL3) updateDcache();
  if (sctlrHook && (key == sysreg::SCTLR_EL1 || key == sysreg::SCTLR_EL2 || key == sysreg::SCTLR_EL3))
    sctlrHook(*self, c.id, key == sysreg::SCTLR_EL1 ? 1 : key == sysreg::SCTLR_EL2 ? 2 : 3, old, v);
  auto h = writeHooks.find(key);
  if (h != writeHooks.end()) h->second(*self, c.id, old, v);
}

uint64_t Machine::Impl::readSysStored(const CoreState& c, uint32_t key) const {
  auto it = c.sys.find(key);
  return it == c.sys.end() ? 0 : it->second;
}

namespace {

constexpr uint32_t kSctlrUma = 1u << 9, kSctlrDze = 1u << 14, kSctlrUct = 1u << 15,
                   kSctlrUci = 1u << 26;

// Whether an MRS/MSR/SYS/SYSL of `key` may execute at `el`. The encoding's op1 gives the lowest
// level: 0, 1, 2 EL1; 3 EL0 (where SCTLR_EL1 lets EL0 in); 4, 5 EL2; 6, 7 EL3.
bool allowedAt(uint32_t key, unsigned el, uint64_t sctlrEl1) {
  const unsigned op1 = (key >> 11) & 7;
  const unsigned lowest = op1 <= 2 ? 1 : op1 == 3 ? 0 : op1 <= 5 ? 2 : 3;
  if (el < lowest) return false;
  if (el > 0 || op1 != 3) return true;
  // EL0: the accesses SCTLR_EL1 opens to it.
  const unsigned op0 = key >> 14, crn = (key >> 7) & 15, crm = (key >> 3) & 15;
  if (op0 == 1) {
    if (crn == 7 && crm == 4) return (sctlrEl1 & kSctlrDze) != 0;                    // DC ZVA
    if (crn == 7 && (crm == 5 || crm == 10 || crm == 11 || crm == 12 || crm == 14))   // IC IVAU,
      return (sctlrEl1 & kSctlrUci) != 0;                                             // DC C*VA*
    return false;
  }
  if (key == sysreg::DAIF) return (sctlrEl1 & kSctlrUma) != 0;
  if (key == sysreg::CTR_EL0) return (sctlrEl1 & kSctlrUct) != 0;
  return true;
}

// "MSR SCTLR_EL3, X0", "MRS X1, CurrentEL", "DC CIVAC, X0", "TLBI ALLE1".
std::string mnemonic(uint32_t key, unsigned rt, bool isRead) {
  const std::string reg = rt == 31 ? "XZR" : "X" + std::to_string(rt);
  if ((key >> 14) == 1) {
    int kind = 4;
    std::string name(a64::maintenanceName(key, &kind));
    return name + ((rt == 31 && kind != 0 && kind != 3) ? "" : ", " + reg);
  }
  return isRead ? "MRS " + reg + ", " + sysregName(key) : "MSR " + sysregName(key) + ", " + reg;
}

}  // namespace

void Machine::Impl::sysInsn(CoreState& c) {
  uint64_t pc = readPc(c);
  auto insn = insnAt(pc);
  if (!insn) {
    setStop(StopEvent{StopReason::HostError, "system instruction outside RAM at " + hex(pc, 8, HexCase::Lower),
                      c.id, pc});
    return;
  }
  uint32_t key = (*insn >> 5) & 0xFFFF;
  unsigned rt = *insn & 31;
  bool isRead = (*insn >> 21) & 1;
  if (!allowedAt(key, c.el, readSysStored(c, sysreg::SCTLR_EL1))) {
    // UNDEFINED at this level: the exception is taken instead of the access.
    StopEvent ev;
    ev.reason = StopReason::CpuException;
    ev.core = c.id;
    ev.pc = pc;
    ev.code = 1;
    ev.message = "CPU exception: undefined instruction (1), " + mnemonic(key, rt, isRead) +
                 " is not accessible at EL" + std::to_string(c.el) + ", instruction " +
                 hex(*insn, 8, HexCase::Lower) + " at PC " + describe(pc);
    setStop(std::move(ev));
    return;
  }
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
    if (op.kind == MaintenanceOp::Kind::DC) dcacheMaintenance(c, op.name, op.operand);
    if (maint.size() >= cfg.maintenanceLimit) {
      // Bounded like the trace: the older half goes.
      maint.erase(maint.begin(), maint.begin() + std::ptrdiff_t(maint.size() / 2));
    }
    maint.push_back(op);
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

uint32_t Machine::Impl::sysHook(uc_engine*, uc_arm64_reg, const uc_arm64_cp_reg*, void* user) {
  auto* c = static_cast<CoreState*>(user);
  Impl* i = c->windows[0].impl;
  i->sysInsn(*c);
  return 1;
}

// ---- Machine: system registers ----
unsigned MachineCpu::el(int core) const { return impl_->cores.at(core)->el; }
void MachineCpu::setEl(unsigned el, int core) {
  if (el > 3) throw Error("exception level must be 0..3");
  impl_->cores.at(core)->el = el;
}
uint64_t MachineCpu::sysreg(uint32_t key, int core) const {
  CoreState& c = *impl_->cores.at(core);
  if (key == sysreg::CurrentEL) return uint64_t(c.el) << 2;
  return impl_->readSysStored(c, key);
}
void MachineCpu::setSysreg(uint32_t key, uint64_t value, int core) {
  CoreState& c = *impl_->cores.at(core);
  c.sys[key] = value;
}
bool MachineCpu::sysregWritten(uint32_t key, int core) const { return impl_->cores.at(core)->written.count(key) != 0; }
const std::vector<MaintenanceOp>& MachineCpu::maintenanceOps() const { return impl_->maint; }
void MachineCpu::clearMaintenanceOps() { impl_->maint.clear(); }
void MachineCpu::setSctlrHook(SctlrHook hook) { impl_->sctlrHook = std::move(hook); }
void MachineCpu::setExceptionHook(ExceptionHook hook) { impl_->exceptionHook = std::move(hook); }
void MachineCpu::onSysregRead(uint32_t key, SysregReadHook hook) { impl_->readHooks[key] = std::move(hook); }
void MachineCpu::onSysregWrite(uint32_t key, SysregWriteHook hook) { impl_->writeHooks[key] = std::move(hook); }

}  // namespace korvsim
