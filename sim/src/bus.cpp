// The bus of the emulated SoC: the memory map (DRAM, SRAM, register windows), the dispatch of
// register-window accesses to the block models, DMA-master access and the MMU's aliases.
#include <algorithm>

#include "machine_impl.h"

namespace korvsim {

// The instruction word at pc: RAM directly, otherwise through the core's mappings (MMU aliases
// mapped by the translation-table walk).
std::optional<uint32_t> Machine::Impl::insnAt(uint64_t pc) const {
  uint32_t w;
  // The word is copied with memcpy because pc need not be aligned for a host uint32_t.
  if (const uint8_t* p = ramPtr(pc, 4)) {
    std::memcpy(&w, p, 4);
    return w;
  }
  for (const auto& win : kRegisterWindows)
    if (pc >= win.base && pc - win.base < win.size) return std::nullopt;  // never a model access
  // With no core executing, core 0's mappings stand in; with no cores at all there is no word to
  // give.
  const CoreState* c = cur ? cur : (cores.empty() ? nullptr : cores[0].get());
  if (c && uc_mem_read(c->uc, pc, &w, 4) == UC_ERR_OK) return w;
  return std::nullopt;
}

BlockModel* Machine::Impl::modelAt(uint64_t addr) const {
  // Relies on slots being sorted by base. upper_bound finds the first slot starting after addr, so
  // the one before it is the only candidate. With slots 0x1000..0x2000 and 0x3000..0x4000, address
  // 0x2800 steps back to the first slot, lies past its end and yields null.
  auto it = std::upper_bound(slots.begin(), slots.end(), addr,
                             [](uint64_t a, const ModelSlot& s) { return a < s.base; });
  if (it == slots.begin()) return nullptr;
  --it;
  return addr < it->end ? it->model : nullptr;
}

// ---- register-window dispatch ----
uint64_t Machine::Impl::access(CoreState* c, uint64_t addr, unsigned size, bool write, uint64_t value, bool dma,
                bool* ok) {
  if (ok) *ok = true;
  // Only applies during a run: between runs, a stop left from the last one does not block
  // host-side accesses.
  if (running && stop.reason != StopReason::None) {
    if (ok) *ok = false;
    return 0;  // the run is ending; the rest of the block has no effect on models
  }
  // Time advances and due events fire before the model is called, so the model sees the state as
  // of this access.
  ticks += Machine::kTicksPerMmioAccess;
  if (!events.empty() && events.begin()->first <= ticks) fireDueEvents();
  BlockModel* m = modelAt(addr);
  if (m != pollBlock) pollSource = nullptr;  // the code does something else than watch a counter
  // Writes and unclaimed accesses are always recorded, claimed reads only when traceReads is on.
  bool record = write || traceReads || !m;
  uint64_t pc = 0;
  bool havePc = false;
  // Finding the pc is put off until something needs it and is done at most once per access. For
  // DMA the core's current pc is taken, as no load or store of the core at addr made the access.
  auto getPc = [&]() {
    if (!havePc) {
      pc = (c && !dma) ? accessPc(*c, addr, write) : (c ? readPc(*c) : 0);
      havePc = true;
    }
    return pc;
  };
  // Counts dropped records too, so a record keeps its number when the trace is trimmed. With a
  // limit of 1000, a full trace drops 500 and the next seq is 500 + 500, still 1000.
  uint64_t seq = traceDropped + trace.size();
  if (record) {
    if (trace.size() >= cfg.traceLimit) {
      // Bounded: the older half goes (tests that look further back clear the trace first).
      const size_t half = trace.size() / 2;
      trace.erase(trace.begin(), trace.begin() + std::ptrdiff_t(half));
      traceDropped += half;
      seq = traceDropped + trace.size();
    }
    MmioRecord r;
    r.seq = seq;
    r.tick = ticks;
    r.pc = getPc();
    r.address = addr;
    r.offset = m ? addr - m->base() : addr;
    // A read's value is not known yet; it is filled in after the model answers.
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
  // A model may start DMA from its read or write and so re-enter this method. The outer access's
  // details are saved here and put back afterwards, or a stop raised later by the outer model
  // would describe the inner access.
  bool saveIn = inAccess;
  uint64_t sA = accAddr; unsigned sS = accSize; bool sW = accWrite, sD = accDma;
  auto sPc = pendingPc;
  CoreState* sCore = pendingCore;
  inAccess = true; accAddr = addr; accSize = size; accWrite = write; accDma = dma;
  // Hands over the pc if already found; otherwise it stays empty and is looked up only if needed.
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
    // Nested accesses may have trimmed the trace meanwhile, so the record is found again by seq,
    // not by a kept index: seq 1000 with 500 dropped is entry 500. If the record itself was
    // dropped, nothing is stored.
    if (record && seq >= traceDropped && seq - traceDropped < trace.size())
      trace[seq - traceDropped].value = result;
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
                                  hex(off, 3, HexCase::Lower) + ";",
                              addr, size, write, getPc(), dma);
    // The outer access state is already restored here, so the stop is built from this call's own
    // arguments.
    setStop(std::move(ev));
    if (ok) *ok = false;
    return 0;
  }
  return result;
}

// The engine passes an offset within the window, hence the added base. No ok flag is needed: a
// failed access reads as 0 and the recorded stop tells why.
uint64_t Machine::Impl::mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* w = static_cast<WindowCtx*>(user);
  return w->impl->access(w->core, w->base + offset, size, false, 0, false, nullptr);
}

void Machine::Impl::mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* w = static_cast<WindowCtx*>(user);
  w->impl->access(w->core, w->base + offset, size, true, value, false, nullptr);
}

bool Machine::Impl::invalidHook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
  auto* c = static_cast<CoreState*>(user);
  // The hook's user pointer is the core, so the machine is reached through the core's first
  // window.
  Impl* i = c->windows[0].impl;
  bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  // *_PROT: the address exists but the MMU walk took the permission away (unmapped by the
  // tables, read-only, execute-never).
  bool prot = type == UC_MEM_FETCH_PROT || type == UC_MEM_WRITE_PROT || type == UC_MEM_READ_PROT;
  if (fetch) {
    // For a refused fetch the pc is the address itself, so no accessPc look-up is made.
    i->setStop(StopEvent{StopReason::InvalidMemory,
                         "instruction fetch from " + hex(addr, 8, HexCase::Lower) +
                             (prot ? ": the translation tables do not allow execution there "
                                     "(unmapped or execute-never)"
                                   : ": unmapped address (no RAM or code there)"),
                         c->id, addr, addr, 4});
  } else {
    uint64_t pc = i->accessPc(*c, addr, write);
    i->setStop(i->accessStop(StopReason::InvalidMemory,
                             prot ? "access not permitted by the translation tables (unmapped or read-only),"
                                  : "access outside RAM and register windows,",
                             addr, unsigned(size), write, pc, false));
  }
  // False tells the engine the fault was not repaired, which ends emulation.
  return false;
}

// ---- Machine: memory ----
void MachineMemory::readMem(uint64_t addr, void* dst, size_t len) const {
  const uint8_t* p = impl_->ramPtr(addr, len);
  if (!p) throw Error("readMem: [" + hex(addr, 8, HexCase::Lower) + ", +" + std::to_string(len) + ") is not RAM");
  std::memcpy(dst, p, len);
}
void MachineMemory::writeMem(uint64_t addr, const void* src, size_t len) {
  uint8_t* p = impl_->ramPtr(addr, len);
  if (!p)
    throw Error("writeMem: [" + hex(addr, 8, HexCase::Lower) + ", +" + std::to_string(len) + ") is not RAM");
  std::memcpy(p, src, len);
  impl_->hostWrote(addr, len);
  // Code the engine has already translated would go on running the old instructions, so a write
  // touching an image's code range is flushed. For code 0x1000..0x2000, 8 bytes at 0x1FFC overlap.
  // One flush covers the whole write, hence the break.
  for (const auto& img : impl_->images)
    if (addr < img.codeEnd && addr + len > img.codeBegin) { impl_->flushCode(addr, addr + len); break; }
}
void MachineMemory::fillMem(uint64_t addr, uint8_t byte, size_t len) {
  uint8_t* p = impl_->ramPtr(addr, len);
  if (!p) throw Error("fillMem: [" + hex(addr, 8, HexCase::Lower) + ", +" + std::to_string(len) + ") is not RAM");
  std::memset(p, byte, len);
  impl_->hostWrote(addr, len);
}
std::vector<uint8_t> MachineMemory::readBytes(uint64_t addr, size_t len) const {
  std::vector<uint8_t> v(len);
  // An empty request returns an empty vector without checking the address.
  if (len) readMem(addr, v.data(), len);
  return v;
}
// Reads byte by byte, so a string that ends just before the end of RAM is readable even when
// maxLen reaches beyond it. Without a terminator the result is cut at maxLen.
std::string MachineMemory::readCString(uint64_t addr, size_t maxLen) const {
  std::string s;
  for (size_t i = 0; i < maxLen; ++i) {
    char ch = static_cast<char>(read<uint8_t>(addr + i));
    if (!ch) break;
    s += ch;
  }
  return s;
}
// Writes through this pointer bypass hostWrote and flushCode, unlike writeMem. The check covers
// only the len bytes asked for.
uint8_t* MachineMemory::hostPtr(uint64_t addr, size_t len) {
  uint8_t* p = impl_->ramPtr(addr, len);
  if (!p) throw Error("hostPtr: [" + hex(addr, 8, HexCase::Lower) + ", +" + std::to_string(len) + ") is not RAM");
  return p;
}
bool MachineMemory::isRam(uint64_t addr, size_t len) const { return impl_->ramPtr(addr, len) != nullptr; }

// Tries the refusal check first, then memory, then the register windows. An address in none of
// them stops the run, and a failed read gives nullopt, not zero.
std::optional<uint64_t> MachineMemory::busRead(uint64_t addr, unsigned size) {
  if (impl_->dmaRefused(addr, size, false, "DMA")) return std::nullopt;
  if (const uint8_t* p = impl_->memoryPtr(addr, size)) {
    // Zeroed first because only size bytes are copied; the upper ones must read as 0.
    uint64_t v = 0;
    std::memcpy(&v, p, size);
    return v;
  }
  for (const auto& w : kRegisterWindows)
    if (addr >= w.base && addr - w.base < w.size) {
      bool ok;
      // The access is charged to the executing core, or to core 0 when none is executing.
      uint64_t v = impl_->access(impl_->cur ? impl_->cur : impl_->cores[0].get(), addr, size, false, 0, true, &ok);
      return ok ? std::optional<uint64_t>(v) : std::nullopt;
    }
  impl_->setStop(impl_->accessStop(StopReason::InvalidMemory, "DMA outside RAM and register windows,",
                                   addr, size, false, impl_->currentPc(), true));
  return std::nullopt;
}
// Same order as busRead. False means the write was refused or failed.
bool MachineMemory::busWrite(uint64_t addr, unsigned size, uint64_t value) {
  if (impl_->dmaRefused(addr, size, true, "DMA")) return false;
  if (impl_->ramPtr(addr, size)) return dmaWrite(addr, &value, size);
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

// A new mapping needs no flush: nothing was cached for an address that was not mapped (and
// uc_mem_map_ptr refuses an address in use). uc_mem_unmap drops the TLB entries and the
// translated-block look-ups of exactly its own range. (uc_ctl_flush_tlb throws away every
// translated block of the engine and clears its whole TLB: the dearest call a fixture could make.)
void MachineMemory::mapAlias(uint64_t va, uint64_t pa, uint64_t size) {
  // OR-ing the three tests them at once: a single low bit set in any one, such as a size of
  // 0x1200, leaves a non-zero remainder.
  if ((va | pa | size) & 0xFFF) throw Error("mapAlias: addresses and size must be 4 KB aligned");
  // Throws when the target is not RAM, before any core's mappings change.
  uint8_t* p = hostPtr(pa, size);
  for (auto& c : impl_->cores) {
    // Each core maps the same host memory, so a store through the alias is seen at the physical
    // address as well.
    uc_err e = uc_mem_map_ptr(c->uc, va, size, UC_PROT_ALL, p);
    if (e != UC_ERR_OK) throw Error("mapAlias " + hex(va, 8, HexCase::Lower) + ": " + uc_strerror(e));
  }
  // aliases and aliasPa are parallel lists: entry i of one belongs to entry i of the other, so
  // they grow and are cleared together.
  impl_->aliases.emplace_back(va, size);
  impl_->aliasPa.push_back(pa);
}
void MachineMemory::unmapAliases() {
  // The ranges must be unmapped from every core before the list is cleared, since it is the record
  // of what to unmap.
  for (auto& c : impl_->cores)
    for (auto [va, size] : impl_->aliases) uc_mem_unmap(c->uc, va, size);
  impl_->aliases.clear();
  impl_->aliasPa.clear();
}

}  // namespace korvsim
