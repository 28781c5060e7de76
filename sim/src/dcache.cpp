// The data caches between the cores and DRAM, as the architecture lets them behave.
//
// Any cacheable line may stay in the cache (and dirty) until it is cleaned, and any line may be
// allocated (hiding what a bus master later writes to memory) until it is invalidated. The
// strictest such cache keeps every line: the model holds two copies of DRAM.
//   - the cores' view: Unicorn's memory (what loads and stores see, i.e. the caches), and
//   - memory: `shadow`, what bus masters (flash DMA, the USB download) read and write.
// While the data cache is on (SCTLR.C and M of a core's current level, and the machine not set
// coherent with "cache.coherent"):
//   DC CVAC/CVAU/CVAP/CVADP/CIVAC copy the line from the view to memory; DC IVAC copies it from
//   memory to the view (dirty bytes are lost); a DMA read takes memory, a DMA write changes
//   memory only. Set/way operations: a cache of unbounded associativity has no sets or ways to
//   map to lines, so the operation for set 0 / way 0 of a level acts on the whole cache and the
//   other set/way operations do nothing (firmware uses them only in full sweeps, which begin
//   there).
// While it is off, accesses are uncached and the view is memory. Turning the cache off keeps the
// lines the view held that memory did not (the dirty lines) aside: a clean then writes such a line
// back, an invalidate drops it, and turning the cache on again makes it visible again (a hit).
// A reset or a power loss discards the cache's contents. Host-side writes (images, tests) reach
// both the view and memory.
//
// Lines are found without a store hook: the pages the host has touched (mincore) are compared.
// Only DRAM is modelled; the on-chip SRAM is coherent.
#include <sys/mman.h>
#include <unistd.h>

#include "machine_impl.h"

namespace korvsim {

namespace {
constexpr uint64_t kLine = 64;
constexpr uint32_t kSctlrM = 1u << 0, kSctlrC = 1u << 2;
}  // namespace

void Machine::Impl::initDcache() {
  void* s = mmap(nullptr, kDramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (s == MAP_FAILED) throw Error("cannot reserve host memory for the DRAM behind the caches");
  shadow = static_cast<uint8_t*>(s);
}

void Machine::Impl::freeDcache() { munmap(shadow, kDramSize); }

// Calls f(offset, length) for every DRAM page either copy holds (pages neither holds are zero).
template <class F>
void Machine::Impl::forEachHeldPage(F f) {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t n = kDramSize / page;
  std::vector<unsigned char> a(n), b(n);
  if (mincore(dram, kDramSize, a.data()) != 0 || mincore(shadow, kDramSize, b.data()) != 0)
    throw Error("mincore failed on the DRAM copies");
  for (size_t p = 0; p < n; p++)
    if ((a[p] | b[p]) & 1) f(uint64_t(p) * page, uint64_t(page));
}

void Machine::Impl::viewChanged(uint64_t pa, uint64_t len) {
  for (const auto& img : images)
    if (pa < img.codeEnd && pa + len > img.codeBegin) {
      flushCode(pa, pa + len);
      return;
    }
}

bool Machine::Impl::cacheOn(const CoreState& c) const {
  const uint32_t key = c.el == 3 ? sysreg::SCTLR_EL3 : c.el == 2 ? sysreg::SCTLR_EL2 : sysreg::SCTLR_EL1;
  return (readSysStored(c, key) & (kSctlrM | kSctlrC)) == (kSctlrM | kSctlrC);
}

void Machine::Impl::updateDcache() {
  bool want = false;
  auto coherent = settings.find("cache.coherent");
  if (coherent == settings.end() || coherent->second != "1")
    for (auto& c : cores)
      if (cacheOn(*c)) want = true;
  if (want == dcacheOn) return;
  if (want) {
    // Memory is what the view showed; the lines kept aside are hits again.
    cleanAll();
    putBackSavedLines();
  } else {
    forEachHeldPage([&](uint64_t off, uint64_t len) {
      if (std::memcmp(dram + off, shadow + off, len) == 0) return;
      for (uint64_t l = off; l < off + len; l += kLine)
        if (std::memcmp(dram + l, shadow + l, kLine) != 0)
          std::memcpy(savedLines[l].data(), dram + l, kLine);
      std::memcpy(dram + off, shadow + off, len);
      viewChanged(off, len);
    });
  }
  dcacheOn = want;
}

// Cache on: what the view holds that memory does not is gone (the view becomes memory), or reaches
// memory.
void Machine::Impl::invalidateAll() {
  forEachHeldPage([&](uint64_t off, uint64_t len) {
    if (std::memcmp(dram + off, shadow + off, len) == 0) return;
    std::memcpy(dram + off, shadow + off, len);
    viewChanged(off, len);
  });
}
void Machine::Impl::cleanAll() {
  forEachHeldPage([&](uint64_t off, uint64_t len) { std::memcpy(shadow + off, dram + off, len); });
}

// The lines kept aside while the cache is off go into the view (off: written back to memory; on
// again: hits).
void Machine::Impl::putBackSavedLines() {
  for (auto& [pa, bytes] : savedLines) {
    std::memcpy(dram + pa, bytes.data(), kLine);
    viewChanged(pa, kLine);
  }
  savedLines.clear();
}

void Machine::Impl::resetDcache() {
  if (dcacheOn) invalidateAll();
  dcacheOn = false;
  savedLines.clear();
}

std::optional<uint64_t> Machine::Impl::dramLineOf(uint64_t va) const {
  uint64_t pa = va;
  for (size_t i = 0; i < aliases.size(); i++)
    if (va >= aliases[i].first && va - aliases[i].first < aliases[i].second) {
      pa = aliasPa[i] + (va - aliases[i].first);
      break;
    }
  if (pa >= kDramBase + kDramSize) return std::nullopt;
  return (pa - kDramBase) & ~(kLine - 1);
}

void Machine::Impl::cleanLine(uint64_t l) {
  if (dcacheOn) {
    std::memcpy(shadow + l, dram + l, kLine);
    return;
  }
  auto it = savedLines.find(l);
  if (it == savedLines.end()) return;
  std::memcpy(dram + l, it->second.data(), kLine);
  viewChanged(l, kLine);
  savedLines.erase(it);
}

void Machine::Impl::invalidateLine(uint64_t l) {
  if (!dcacheOn) {
    savedLines.erase(l);
    return;
  }
  if (std::memcmp(dram + l, shadow + l, kLine) == 0) return;
  std::memcpy(dram + l, shadow + l, kLine);
  viewChanged(l, kLine);
}

void Machine::Impl::dcacheMaintenance(const CoreState& c, std::string_view name, uint64_t operand) {
  if (!dcacheOn && savedLines.empty()) return;  // uncached and nothing held: nothing to do
  bool clean = name == "DC CVAC" || name == "DC CVAU" || name == "DC CVAP" || name == "DC CVADP" ||
               name == "DC CIVAC";
  if (clean || name == "DC IVAC") {
    auto l = dramLineOf(operand);
    if (!l) return;
    if (clean) cleanLine(*l);
    else invalidateLine(*l);
    return;
  }
  clean = name == "DC CSW" || name == "DC CISW";
  if (!clean && name != "DC ISW") return;
  if ((operand & ~uint64_t(0xE)) != 0) return;  // not set 0 / way 0: the sweep acted at its start
  // The lines held here are those of the cores whose caches are on. A sweep of its own level 1
  // (level field 0) by a core whose data cache is off finds none of them: it must not discard
  // another core's dirty lines (a secondary core preparing its MMU while core 0 runs cached).
  if (dcacheOn && ((operand >> 1) & 7) == 0 && !cacheOn(c)) return;
  if (!dcacheOn) {
    if (clean) putBackSavedLines();
    savedLines.clear();
    return;
  }
  if (clean) cleanAll();
  else invalidateAll();
}

void Machine::Impl::hostWrote(uint64_t addr, uint64_t len) {
  if (len == 0 || addr >= kDramBase + kDramSize) return;
  const uint64_t off = addr - kDramBase;
  if (dcacheOn) {
    std::memcpy(shadow + off, dram + off, len);
    return;
  }
  if (savedLines.empty()) return;
  for (uint64_t l = off & ~(kLine - 1); l < off + len; l += kLine) {
    auto it = savedLines.find(l);
    if (it == savedLines.end()) continue;
    const uint64_t b = std::max(l, off), e = std::min(l + kLine, off + len);
    std::memcpy(it->second.data() + (b - l), dram + b, e - b);
  }
}

uint8_t* Machine::Impl::memoryPtr(uint64_t addr, size_t len) const {
  uint8_t* p = ramPtr(addr, len);
  if (p && dcacheOn && p >= dram && p < dram + kDramSize) return shadow + (p - dram);
  return p;
}

// ---- Machine: bus masters and the caches ----
bool MachineMemory::dmaRead(uint64_t addr, void* dst, size_t len, std::string_view master) const {
  const uint8_t* p = impl_->memoryPtr(addr, len);
  if (!p) throw Error("dmaRead: [" + hex(addr, 8, HexCase::Lower) + ", +" + std::to_string(len) + ") is not RAM");
  if (impl_->dmaRefused(addr, len, false, master)) return false;
  std::memcpy(dst, p, len);
  return true;
}

bool MachineMemory::dmaWrite(uint64_t addr, const void* src, size_t len, std::string_view master) {
  uint8_t* p = impl_->memoryPtr(addr, len);
  if (!p)
    throw Error("dmaWrite: [" + hex(addr, 8, HexCase::Lower) + ", +" + std::to_string(len) + ") is not RAM");
  if (impl_->dmaRefused(addr, len, true, master)) return false;
  std::memcpy(p, src, len);
  if (!impl_->dcacheOn) impl_->viewChanged(addr, len);
  return true;
}

bool MachineMemory::dataCacheOn() const { return impl_->dcacheOn; }

}  // namespace korvsim
