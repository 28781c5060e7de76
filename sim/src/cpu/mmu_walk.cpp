// The MMU walk of the emulated SoC (see korvsim/mmu_walk.h).
#include <korvsim/mmu_walk.h>

#include <korvsim/format.h>
#include <korvsim/machine.h>

#include <unicorn/unicorn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace korvsim {

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kAddrMask = 0x0000FFFFFFFFF000ULL;  // output address bits 47:12

// State of one core. While on is set, protectedRanges holds what restoreCore needs to undo the
// narrowing on that core's Unicorn engine.
struct CoreState {
  bool on = false;
  // Regions whose permissions were changed, with the permissions to restore.
  std::vector<std::pair<MmuRange, uint32_t>> protectedRanges;
};

// One per machine, shared by the SCTLR hook and the reset callback. lock is held around records,
// which mmuEnableRecords copies out.
struct WalkState {
  std::mutex lock;
  std::vector<MmuEnableRecord> records;
  std::map<int, CoreState> cores;
  std::vector<MmuRange> aliases;  // mapped on every core
};

std::mutex gRegistryLock;
// Weak entries: the callbacks given to the machine own the state, so an entry here does not keep
// it alive. stateOf returns null both for a machine without the walk and for an expired entry.
std::map<const Machine*, std::weak_ptr<WalkState>> gRegistry;

std::shared_ptr<WalkState> stateOf(const Machine& m) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  auto it = gRegistry.find(&m);
  return it == gRegistry.end() ? nullptr : it->second.lock();
}

// Recurses depth first with ascending indices, so leaves come out in rising VA order, which the
// merge in walkTranslationTables relies on. An entry covers 1 << shift bytes: 4 KB at level 3, 2
// MB at level 2, 1 GB at level 1.
void walkLevel(const Machine& m, uint64_t tableAddr, unsigned level, uint64_t vaBase,
               unsigned entries, MmuWalkResult& out) {
  const unsigned shift = 12 + 9 * (3 - level);
  for (unsigned i = 0; i < entries; i++) {
    uint64_t descAddr = tableAddr + 8ULL * i;
    uint64_t desc = 0;
    if (!m.isRam(descAddr, 8)) {
      out.errors.push_back("level " + std::to_string(level) + " table at " + hex(tableAddr) +
                           " is not in RAM");
      // Gives up on this table only, with one error instead of one per entry; leaves already found
      // stay, and the caller goes on with its next entry.
      return;
    }
    m.readMem(descAddr, &desc, 8);
    // Bit 0 clear marks an invalid entry, an ordinary hole in the map and no error. Bit 1 then
    // tells a table (or a level 3 page) from a block.
    if ((desc & 1) == 0) continue;
    uint64_t va = vaBase + (static_cast<uint64_t>(i) << shift);
    bool table = (desc & 2) != 0;
    if (level == 3) {
      if (!table) {
        out.errors.push_back("reserved level 3 descriptor " + hex(desc) + " at " + hex(descAddr));
        continue;
      }
      out.leaves.push_back({va, desc & kAddrMask, kPage, desc, 3, descAddr});
    } else if (table) {
      walkLevel(m, desc & kAddrMask, level + 1, va, 512, out);
    } else if (level == 0) {
      out.errors.push_back("block descriptor at level 0: " + hex(desc) + " at " + hex(descAddr));
    } else {
      uint64_t size = 1ULL << shift;
      // A block's output address is aligned to its size, so the bits below it are dropped: at
      // level 2 bits 20:12 go as well.
      out.leaves.push_back({va, desc & kAddrMask & ~(size - 1), size, desc, level, descAddr});
    }
  }
}

// Parts of from that no range in cut covers, by VA. Each cut works on the pieces left by the one
// before: [0x1000, 0x5000) minus [0x2000, 0x3000) leaves [0x1000, 0x2000) and [0x3000, 0x5000).
// Trimmed pieces get pa equal to va and do not carry prot over.
std::vector<MmuRange> subtract(std::vector<MmuRange> from, const std::vector<MmuRange>& cut) {
  for (const MmuRange& c : cut) {
    std::vector<MmuRange> next;
    for (const MmuRange& r : from) {
      uint64_t rEnd = r.va + r.size, cEnd = c.va + c.size;
      if (cEnd <= r.va || c.va >= rEnd) {
        next.push_back(r);
        continue;
      }
      if (c.va > r.va) next.push_back({r.va, r.va, c.va - r.va});
      if (cEnd < rEnd) next.push_back({cEnd, cEnd, rEnd - cEnd});
    }
    from = std::move(next);
  }
  return from;
}

uint32_t sysregOf(unsigned el, uint32_t k1, uint32_t k2, uint32_t k3) {
  return el == 1 ? k1 : el == 2 ? k2 : k3;
}

void restoreCore(Machine& m, int core, CoreState& cs) {
  uc_engine* uc = m.unicorn(core);
  for (auto& [r, perms] : cs.protectedRanges) uc_mem_protect(uc, r.va, r.size, perms);
  cs.protectedRanges.clear();
  cs.on = false;
}

// As Machine::mapAlias, but rolled back on every core when one refuses: a new mapping needs no
// flush (nothing was cached for an unmapped address), and uc_mem_unmap / uc_mem_protect flush
// their own range.
bool mapAlias(Machine& m, WalkState& st, const MmuRange& r) {
  uint8_t* host = m.hostPtr(r.pa, r.size);
  for (unsigned c = 0; c < m.cores(); c++) {
    // Every core maps the same host bytes, so a store through the alias shows at the physical
    // address and on the other cores. Unicorn refuses a range that overlaps an existing mapping.
    if (uc_mem_map_ptr(m.unicorn(c), r.va, r.size, r.prot, host) != UC_ERR_OK) {
      for (unsigned d = 0; d < c; d++) uc_mem_unmap(m.unicorn(d), r.va, r.size);
      return false;
    }
  }
  st.aliases.push_back(r);
  return true;
}

void unmapAliases(Machine& m, WalkState& st) {
  for (const MmuRange& r : st.aliases)
    for (unsigned c = 0; c < m.cores(); c++) uc_mem_unmap(m.unicorn(c), r.va, r.size);
  st.aliases.clear();
}

// Runs from the SCTLR hook with the new register value. The walk's ranges split into identity
// ranges, which stay reachable in place, and the others, which become aliases; the rest of the
// core's regions is then closed.
void onMmuEnable(Machine& m, WalkState& st, int core, unsigned el, uint64_t sctlr) {
  MmuEnableRecord rec;
  rec.core = core;
  rec.el = el;
  rec.sctlr = sctlr;
  rec.tcr = m.sysreg(sysregOf(el, sysreg::TCR_EL1, sysreg::TCR_EL2, sysreg::TCR_EL3), core);
  rec.mair = m.sysreg(sysregOf(el, sysreg::MAIR_EL1, sysreg::MAIR_EL2, sysreg::MAIR_EL3), core);
  rec.ttbr0 = m.sysreg(sysregOf(el, sysreg::TTBR0_EL1, sysreg::TTBR0_EL2, sysreg::TTBR0_EL3), core);
  rec.walk = walkTranslationTables(m, rec.ttbr0, rec.tcr, el, rec.mair);
  CoreState& cs = st.cores[core];
  // Must come before the regions are read below: otherwise permissions narrowed by an earlier
  // enable would be saved as the ones to restore.
  restoreCore(m, core, cs);
  // Set before the check on the walk, so mmuOn reports true for a regime that is only recorded
  // too.
  cs.on = true;
  if (!rec.walk.walked) {
    // A translation regime the walk does not model: recorded, the address space stays physical.
    std::lock_guard<std::mutex> g(st.lock);
    st.records.push_back(std::move(rec));
    return;
  }

  // Aliases: the translated ranges that are not identity.
  std::vector<MmuRange> identity;
  for (const MmuRange& r : rec.walk.ranges) {
    if (r.va == r.pa) {
      identity.push_back(r);
      continue;
    }
    // An alias needs host memory behind it. Identity ranges skip this test, as they keep whatever
    // mapping they have.
    if (!m.isRam(r.pa, r.size)) {
      rec.walk.errors.push_back("translated range " + hex(r.va) + " -> " + hex(r.pa) +
                                " is not RAM: no alias");
      continue;
    }
    bool mapped = std::any_of(st.aliases.begin(), st.aliases.end(), [&](const MmuRange& a) {
      return a.va == r.va && a.pa == r.pa && a.size == r.size && a.prot == r.prot;
    });  // by another core with the same tables
    if (mapped || mapAlias(m, st, r)) rec.aliases.push_back(r);
    else rec.walk.errors.push_back("alias " + hex(r.va) + " -> " + hex(r.pa) + ": address in use");
  }

  // Everything else this core can reach physically faults while its MMU is on.
  uc_engine* uc = m.unicorn(core);
  uc_mem_region* regions = nullptr;
  uint32_t count = 0;
  if (uc_mem_regions(uc, &regions, &count) == UC_ERR_OK) {
    std::vector<std::pair<MmuRange, uint32_t>> present;
    for (uint32_t i = 0; i < count; i++) {
      // Unicorn's region end is inclusive, hence the + 1: 0x80000000 to 0x80000FFF is 0x1000
      // bytes.
      MmuRange r{regions[i].begin, regions[i].begin, regions[i].end - regions[i].begin + 1};
      bool isAlias = std::any_of(st.aliases.begin(), st.aliases.end(), [&](const MmuRange& a) {
        return r.va >= a.va && r.va < a.va + a.size;
      });
      // Aliases lie outside the identity ranges, so leaving them in the list would make them fault
      // too.
      if (!isAlias) present.push_back({r, regions[i].perms});
    }
    uc_free(regions);
    for (auto& [r, perms] : present) {
      for (const MmuRange& f : subtract({r}, identity)) {
        if (uc_mem_protect(uc, f.va, f.size, UC_PROT_NONE) == UC_ERR_OK) {
          cs.protectedRanges.push_back({f, perms});
          rec.faulting.push_back(f);
        }
      }
      // Identity ranges the tables give less than everything: read-only or execute-never.
      for (const MmuRange& id : identity) {
        if (id.prot == UC_PROT_ALL) continue;
        const uint64_t b = std::max(id.va, r.va), e = std::min(id.va + id.size, r.va + r.size);
        // Skips identity ranges that miss this region, and regions that already had less than full
        // access, whose permissions stay as they are.
        if (b >= e || (perms & UC_PROT_ALL) != UC_PROT_ALL) continue;
        if (uc_mem_protect(uc, b, e - b, id.prot & perms) == UC_ERR_OK)
          cs.protectedRanges.push_back({MmuRange{b, b, e - b}, perms});
      }
    }
  }

  std::lock_guard<std::mutex> g(st.lock);
  st.records.push_back(std::move(rec));
}

void onMmuDisable(Machine& m, WalkState& st, int core) {
  // Clears this core's on flag before the test below, which therefore sees only the other cores.
  // Aliases are mapped on every core, so they stay until the last MMU goes off.
  restoreCore(m, core, st.cores[core]);
  bool anyOn = std::any_of(st.cores.begin(), st.cores.end(),
                           [](const auto& c) { return c.second.on; });
  if (!anyOn) unmapAliases(m, st);
}

// Power-on and soft reset clear the system registers: translation is off on every core.
void resetAll(Machine& m, WalkState& st) {
  // The enable records are kept across a reset; only the mappings and the per-core state are
  // undone.
  for (auto& [core, cs] : st.cores) restoreCore(m, core, cs);
  unmapAliases(m, st);
}

}  // namespace

// Reading is always granted. Bit 7 set takes writing away, and the execute-never bit is 53 at EL1
// and 54 at the other levels: at EL3, bit 7 set and bit 54 clear gives read and execute.
uint32_t leafPermissions(uint64_t descriptor, unsigned el, uint64_t mair) {
  (void)mair;
  uint32_t prot = UC_PROT_READ;
  if ((descriptor & (1ull << 7)) == 0) prot |= UC_PROT_WRITE;
  const bool xn = (descriptor >> (el == 1 ? 53 : 54)) & 1;
  if (!xn) prot |= UC_PROT_EXEC;
  return prot;
}

MmuWalkResult walkTranslationTables(const Machine& m, uint64_t ttbr0, uint64_t tcr, unsigned el,
                                    uint64_t mair) {
  MmuWalkResult out;
  unsigned tg0 = (tcr >> 14) & 3;
  if (tg0 != 0) {
    out.errors.push_back("TCR " + hex(tcr) + ": granule other than 4 KB (TG0 " +
                         std::to_string(tg0) + ") is not walked");
    return out;
  }
  unsigned t0sz = tcr & 0x3F;
  if (t0sz < 16 || t0sz > 39) {
    out.errors.push_back("TCR " + hex(tcr) + ": T0SZ " + std::to_string(t0sz) + " out of range");
    return out;
  }
  // Says that the regime is modelled, not that the tables are free of errors: walkLevel may still
  // add some.
  out.walked = true;
  unsigned vaBits = 64 - t0sz;
  // With T0SZ 32 the VA has 32 bits: 28 / 9 = 3, so the walk starts at level 1, with 1 << (32 -
  // 30) = 4 entries of 1 GB. T0SZ 16 gives level 0 and 512 entries.
  unsigned startLevel = 4 - (vaBits - 12 + 8) / 9;                 // 4 - ceil((bits - 12) / 9)
  unsigned entries = 1u << (vaBits - (12 + 9 * (3 - startLevel)));
  walkLevel(m, ttbr0 & kAddrMask, startLevel, 0, entries, out);

  for (const MmuLeaf& l : out.leaves) {
    const uint32_t prot = leafPermissions(l.descriptor, el, mair);
    if (!out.ranges.empty()) {
      MmuRange& last = out.ranges.back();
      // Joins a leaf to the last range only if VA, PA and permissions all continue, so a range has
      // one VA to PA offset and is either wholly identity or wholly alias.
      if (last.va + last.size == l.va && last.pa + last.size == l.pa && last.prot == prot) {
        last.size += l.size;
        continue;
      }
    }
    out.ranges.push_back({l.va, l.pa, l.size, prot});
  }
  return out;
}

std::vector<MmuEnableRecord> mmuEnableRecords(const Machine& m) {
  auto st = stateOf(m);
  if (!st) return {};
  std::lock_guard<std::mutex> g(st->lock);
  return st->records;
}

bool mmuOn(const Machine& m, int core) {
  auto st = stateOf(m);
  if (!st) return false;
  // Uses find, as indexing would add an entry for a core that never switched its MMU.
  auto it = st->cores.find(core);
  return it != st->cores.end() && it->second.on;
}

namespace {
std::shared_ptr<WalkState> install(Machine& m) {
  auto st = std::make_shared<WalkState>();
  {
    std::lock_guard<std::mutex> g(gRegistryLock);
    gRegistry[&m] = st;
  }
  m.setSctlrHook([st](Machine& mm, int core, unsigned el, uint64_t oldValue, uint64_t newValue) {
    // Only the register of the level the core runs at translates its accesses.
    if (el != mm.el(core)) return;
    // Only a change of bit 0 (M) acts; a write that leaves it as it was triggers no new walk.
    bool was = oldValue & 1, now = newValue & 1;
    if (!was && now) onMmuEnable(mm, *st, core, el, newValue);
    else if (was && !now) onMmuDisable(mm, *st, core);
  });
  return st;
}
}  // namespace

void installMmuWalk(Machine& m) {
  // Power-on and soft reset clear the system registers without a SCTLR write.
  m.onReset([st = install(m)](Machine& mm) { resetAll(mm, *st); });
}

}  // namespace korvsim

