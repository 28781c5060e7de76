// The Machine's cores as the CPU side sees them: X registers, PC and SP, and the system registers
// the machine serves from its own register file, with the hooks of the registers that have
// behaviour and the log of maintenance instructions. A facet of korvsim::Machine (see state.h).
//
// System registers: every MRS/MSR/SYS/SYSL is served from the machine's own register file per
// core (keyed by sysregKey); CurrentEL reports the run's chosen level. An access the level may
// not make (op1 of the encoding: 0-2 EL1, 3 EL0 as SCTLR_EL1 allows, 4-5 EL2, 6-7 EL3) is
// UNDEFINED: the run stops with CpuException code 1, the message naming the instruction. Unicorn
// itself runs the code at EL1 with its MMU off; NZCV and DAIF are Unicorn's live flags, CNTPCT_EL0
// and CNTVCT_EL0 read the virtual clock. MSR DAIFSet/DAIFClr/SPSel immediates are not hooked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <korvsim/machine/state.h>

struct uc_struct;

namespace korvsim {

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

class MachineCpu : protected virtual MachineState {
public:
  // ---- Core registers ----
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

protected:
  MachineCpu() = default;
  ~MachineCpu() = default;
};

}  // namespace korvsim
