// The MMIO trace, and the attribution of an access to the instruction that made it.
#include "cpu/a64.h"
#include "machine_impl.h"

namespace korvsim {

// The instruction that made an MMIO or invalid access: Unicorn reports only the start of the
// translation block, so decode forward from there and take the load/store whose effective
// address covers the access.
uint64_t Machine::Impl::accessPc(CoreState& c, uint64_t addr, bool write) {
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

uint64_t Machine::Impl::currentPc() {
  if (inAccess && pendingCore && !accDma) {
    if (!pendingPc) pendingPc = accessPc(*pendingCore, accAddr, accWrite);
    return *pendingPc;
  }
  return cur ? readPc(*cur) : 0;
}

// ---- Machine: trace ----
const std::vector<MmioRecord>& MachineTrace::trace() const { return impl_->trace; }
void MachineTrace::clearTrace() {
  impl_->trace.clear();
  impl_->traceDropped = 0;
}
void MachineTrace::setTraceReads(bool on) { impl_->traceReads = on; }
std::vector<MmioRecord> MachineTrace::writesTo(std::string_view block, std::optional<uint64_t> offset) const {
  std::vector<MmioRecord> out;
  for (const auto& r : impl_->trace)
    if (r.write && r.block == block && (!offset || r.offset == *offset)) out.push_back(r);
  return out;
}
std::optional<uint64_t> MachineTrace::lastWrite(std::string_view block, uint64_t offset) const {
  for (auto it = impl_->trace.rbegin(); it != impl_->trace.rend(); ++it)
    if (it->write && it->block == block && it->offset == offset) return it->value;
  return std::nullopt;
}
std::string MachineTrace::formatTrace(size_t lastN) const {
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
    out += r.dma ? "dma" : "pc " + self().describe(r.pc);
    out += "\n";
  }
  return out;
}

}  // namespace korvsim
