// Power and wake-up of the emulated SoC: DRAM self-refresh (accesses refused while it lasts), the
// return of power after the chip powered itself down, and the wake-up of a core waiting at WFI.
#include "machine_impl.h"

#include <sys/mman.h>
#include <unistd.h>

namespace korvsim {

bool Machine::Impl::isDramAddress(uint64_t addr) const {
  if (addr < kDramBase + kDramSize) return true;
  for (size_t i = 0; i < aliases.size(); i++) {
    const auto [va, size] = aliases[i];
    if (addr >= va && addr - va < size) return i < aliasPa.size() && aliasPa[i] < kDramBase + kDramSize;
  }
  return false;
}

void Machine::Impl::selfRefreshHook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
  auto* c = static_cast<CoreState*>(user);
  Impl* i = c->windows[0].impl;
  if (!i->selfRefresh || !i->isDramAddress(addr)) return;
  const bool write = type == UC_MEM_WRITE;
  if (type == UC_MEM_FETCH) {
    i->setStop(StopEvent{StopReason::InvalidMemory,
                         std::string("instruction fetch from DRAM ") + i->dramRefusal() + " at " + i->describe(addr),
                         c->id, addr, addr, 4});
  } else {
    i->setStop(i->accessStop(StopReason::InvalidMemory, std::string("CPU access to DRAM ") + i->dramRefusal() + ",",
                             addr, unsigned(size),
                             write, i->accessPc(*c, addr, write), false));
  }
}

void Machine::Impl::selfRefreshFetchHook(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  selfRefreshHook(uc, UC_MEM_FETCH, addr, 4, 0, user);
}

void Machine::Impl::armSelfRefresh() {
  if (!selfRefreshHooks.empty()) return;
  for (auto& c : cores) {
    uc_hook h;
    // Every address: DRAM and its MMU aliases are told apart in the hook.
    if (uc_hook_add(c->uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&Impl::selfRefreshHook), c.get(), 1, 0) == UC_ERR_OK)
      selfRefreshHooks.push_back(h);
    if (uc_hook_add(c->uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::selfRefreshFetchHook), c.get(), 1,
                    0) == UC_ERR_OK)
      selfRefreshHooks.push_back(h);
  }
  // Code translated before the command would run without the hooks.
  dropTranslations();
}

// Every range code can be in is translated again (a whole flush costs seconds).
void Machine::Impl::dropTranslations() {
  for (auto& c : cores) {
    uc_ctl_remove_cache(c->uc, kDramBase, kDramBase + kDramSize);
    uc_ctl_remove_cache(c->uc, kSramBase, kSramBase + kSramSize);
    uc_ctl_remove_cache(c->uc, kSramCpuAlias.base, kSramCpuAlias.base + kSramCpuAlias.size);
    for (auto [va, size] : aliases) uc_ctl_remove_cache(c->uc, va, va + size);
  }
}

void Machine::Impl::disarmSelfRefresh() {
  for (auto& c : cores)
    for (uc_hook h : selfRefreshHooks) uc_hook_del(c->uc, h);
  selfRefreshHooks.clear();
}

void Machine::Impl::fireDueEvents() {
  while (!events.empty() && events.begin()->first <= ticks) {
    TimedEvent ev = std::move(events.begin()->second.second);
    events.erase(events.begin());
    ev(*self);
  }
}

std::optional<uint64_t> Machine::Impl::nextWake(CoreState& c) {
  std::optional<uint64_t> best;
  for (auto& src : wakeSources) {
    std::optional<uint64_t> t = src(*self, c.id);
    if (t && (!best || *t < *best)) best = t;
  }
  return best;
}

std::optional<uint64_t> Machine::Impl::wakeTick(CoreState& c) {
  std::optional<uint64_t> best = nextWake(c);
  if (!best) return std::nullopt;
  // The clock moves on to the wake-up; what falls due on the way happens first.
  if (*best > ticks) ticks = *best;
  fireDueEvents();
  return best;
}

uint64_t MachineClock::scheduleEvent(uint64_t tick, TimedEvent event) {
  const uint64_t id = impl_->nextEventId++;
  impl_->events.emplace(tick, std::make_pair(id, std::move(event)));
  return id;
}

void MachineClock::cancelEvent(uint64_t id) {
  auto& ev = impl_->events;
  for (auto it = ev.begin(); it != ev.end(); ++it)
    if (it->second.first == id) {
      ev.erase(it);
      return;
    }
}

void Machine::Impl::refuseDram(bool on) {
  if (on == selfRefresh) return;
  selfRefresh = on;
  if (!on) {
    disarmSelfRefresh();
    return;
  }
  if (running && cur) {
    // Armed between two instructions: the run goes on from the next one, fetched afresh. Inside
    // a register access Unicorn's PC still names the start of the translation block: the run
    // goes on after the accessing instruction (else the block's first instructions ran again).
    resumePc = inAccess && !accDma ? std::optional<uint64_t>(currentPc() + 4) : std::nullopt;
    resumeRun = true;
    uc_emu_stop(cur->uc);
  } else {
    armSelfRefresh();
  }
}

bool Machine::Impl::refuseDma(uint64_t addr, size_t len, bool write, std::string_view master) {
  setStop(accessStop(StopReason::InvalidMemory, std::string(master) + " access to DRAM " + dramRefusal() + ",", addr,
                     unsigned(len), write, currentPc(), true));
  return true;
}

void Machine::Impl::resumeAfterDramChange(CoreState& c) {
  resumeRun = false;
  if (selfRefresh) armSelfRefresh();
  if (resumePc) uc_reg_write(c.uc, UC_ARM64_REG_PC, &*resumePc);
  resumePc.reset();
}

void MachinePower::setDramSelfRefresh(bool on) {
  impl_->dramTraining = false;
  impl_->refuseDram(on);
}

bool MachinePower::dramSelfRefresh() const { return impl_->selfRefresh && !impl_->dramTraining; }

void MachinePower::setDramTraining(bool on) {
  Impl& I = *impl_;
  if (on == I.dramTraining || (on && I.selfRefresh)) return;
  I.dramTraining = on;
  I.refuseDram(on);
}

bool MachinePower::dramTraining() const { return impl_->dramTraining; }

void MachineClock::addWakeSource(WakeSource source) { impl_->wakeSources.push_back(std::move(source)); }

void MachinePower::restorePower() {
  Impl& I = *impl_;
  I.resetDcache();
  if (!dramSelfRefresh()) {
    // DRAM without refresh loses its content: every page the host holds is overwritten.
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(kDramSize / page);
    if (mincore(I.dram, kDramSize, resident.data()) == 0) {
      for (size_t p = 0; p < resident.size(); p++)
        if (resident[p] & 1) std::memset(I.dram + p * page, 0xA5 ^ static_cast<int>(p & 0x5A), page);
    }
  }
  setDramSelfRefresh(false);
  I.events.clear();
  I.holdCores();
  I.dropTranslations();
  for (auto& c : I.cores) I.resetSysregs(*c);
  for (auto& m : I.models) m->powerRestored();
  for (auto& h : I.resetHooks) h(self());
}

}  // namespace korvsim
