// Code the cores copy into the on-chip SRAM and then run there: the bootloader replaces the
// bootstrap with its self-refresh routine, the training routines are copied in the same way.
// Unicorn does not take those stores as changes of code it has translated, so without this a
// core would run the bootstrap's old blocks from the SRAM. Each block about to run from the SRAM
// is compared with the bytes it was translated from; when they differ its translation is dropped
// and the core starts the block again, translated from what the SRAM holds now. The bytes kept are
// shared by the cores, so the stale translation goes on every core: once the bytes are brought up
// to date here, another core's old translation would no longer be told apart.
#include "machine_impl.h"

namespace korvsim {

void Machine::Impl::sramBlockHook(uc_engine* uc, uint64_t addr, uint32_t size, void* user) {
  auto* c = static_cast<CoreState*>(user);
  Impl* i = c->windows[0].impl;
  if (i->stop.reason != StopReason::None || size == 0) return;
  const uint8_t* now = i->ramPtr(addr, size);
  if (now == nullptr) return;   // a block running off the end of the SRAM: the fetch faults
  auto [it, fresh] = i->sramBlocks.try_emplace({addr, size}, now, now + size);
  if (fresh || std::memcmp(it->second.data(), now, size) == 0) return;
  // Stale: none of its instructions has run yet. Changing PC from a hook makes Unicorn leave the
  // block and go on at the new PC, which is translated afresh.
  it->second.assign(now, now + size);
  for (auto& k : i->cores) uc_ctl_remove_cache(k->uc, addr, addr + size);
  uc_reg_write(uc, UC_ARM64_REG_PC, &addr);
}

}  // namespace korvsim
