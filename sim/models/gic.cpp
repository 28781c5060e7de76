/*
 * Holds enable and pending state in two byte arrays and treats the register words as copies of
 * them: a write to a set or clear bank edits an array, then mirror() rewrites both views of it.
 * Devices come in through setPending(), which ends the same way. deliverable() scans the lines on
 * demand, with routes() reading group, target and control bits from register storage, so no
 * delivery result is cached. The registration at the end builds both blocks and lets the
 * distributor wake waiting cores.
 */
#include "gic.h"

#include <korvsim/machine.h>

#include <memory>

namespace korvsim::models {

GicCpuInterface::GicCpuInterface() : StorageModel("gicc", kBase, 0x1000) { defineRegister(kCtrl); }

GicDistributor::GicDistributor() : StorageModel("gicd", kBase, 0x1000) {
  defineRegister(kCtrl);
  defineRegisters(kIntGroup, kNumInterrupt / 32);
  defineRegisters(kIntSetEnable, kEnableWords);
  defineRegisters(kIntClearEnable, kEnableWords);
  defineRegisters(kIntSetPending, kNumInterrupt / 32);
  defineRegisters(kIntClearPending, kNumInterrupt / 32);
  defineRegisters(kIntPriority, kNumInterrupt / 4);
  defineRegisters(kIntTarget, kNumInterrupt / 4);
  defineRegisters(kIntConfig, kNumInterrupt / 16);
}

// The arrays lie outside the register storage, so the base class's reset cannot clear them.
void GicDistributor::powerOn() {
  StorageModel::powerOn();
  enable_.fill(0);
  pending_.fill(0);
}

void GicDistributor::mirror() {
  for (unsigned b = 0; b < kEnableWords * 4; b++) {
    // The bank has 64 bytes but enable_ 16; the rest is forced to 0.
    const uint8_t e = b < enable_.size() ? enable_[b] : 0;
    poke(kIntSetEnable + b, e, 1);
    poke(kIntClearEnable + b, e, 1);
  }
  for (unsigned b = 0; b < pending_.size(); b++) {
    poke(kIntSetPending + b, pending_[b], 1);
    poke(kIntClearPending + b, pending_[b], 1);
  }
}

void GicDistributor::onWrite(uint64_t off, unsigned size, uint64_t value) {
  struct Bank {
    uint64_t base;
    std::array<uint8_t, kNumInterrupt / 8>* bits;
    bool set;
    unsigned bytes;
  };
  const Bank banks[] = {{kIntSetEnable, &enable_, true, kEnableWords * 4},
                        {kIntClearEnable, &enable_, false, kEnableWords * 4},
                        {kIntSetPending, &pending_, true, kNumInterrupt / 8},
                        {kIntClearPending, &pending_, false, kNumInterrupt / 8}};
  for (const Bank& b : banks) {
    if (off < b.base || off >= b.base + b.bytes) continue;
    const unsigned first = static_cast<unsigned>(off - b.base);
    for (unsigned i = 0; i < size && first + i < b.bits->size(); i++) {
      const uint8_t v = static_cast<uint8_t>(value >> (8 * i));
      if (b.set) (*b.bits)[first + i] |= v;
      else (*b.bits)[first + i] &= static_cast<uint8_t>(~v);
    }
    mirror();
    return;
  }
}

void GicDistributor::setPending(unsigned id, bool on) {
  if (id >= kNumInterrupt) return;
  if (on) pending_[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
  else pending_[id / 8] &= static_cast<uint8_t>(~(1u << (id % 8)));
  mirror();
}

// & binds tighter than &&, so the range check comes before the array is indexed.
bool GicDistributor::pending(unsigned id) const { return id < kNumInterrupt && (pending_[id / 8] >> (id % 8)) & 1; }
bool GicDistributor::enabled(unsigned id) const { return id < kNumInterrupt && (enable_[id / 8] >> (id % 8)) & 1; }

// Leaves the pending state out, so a caller can ask before the line is raised.
bool GicDistributor::routes(unsigned id, int core) const {
  if (!enabled(id)) return false;
  const unsigned group = (peek(kIntGroup + 4 * (id / 32)) >> (id % 32)) & 1;
  if (((peek(kCtrl) >> group) & 1) == 0) return false;
  if (!cpuInterface_->signals(group)) return false;
  if (id >= 32 && ((peek(kIntTarget + id, 1) >> core) & 1) == 0) return false;
  return true;
}

std::optional<unsigned> GicDistributor::deliverable(int core) const {
  std::optional<unsigned> best;
  // One above the largest priority byte, so a line with 0xFF can still win. The strict comparison
  // below gives ties to the lowest id.
  uint64_t bestPriority = 0x100;
  for (unsigned id = 0; id < kNumInterrupt; id++) {
    if (!pending(id) || !routes(id, core)) continue;
    const uint64_t p = peek(kIntPriority + id, 1);
    if (p < bestPriority) {
      best = id;
      bestPriority = p;
    }
  }
  return best;
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODELS(gic, [](korvsim::Machine& m) {
  std::vector<std::unique_ptr<korvsim::BlockModel>> v;
  auto dist = std::make_unique<korvsim::models::GicDistributor>();
  // The raw pointer stays valid after the move below, which hands over ownership without moving
  // the object.
  auto* d = dist.get();
  // A core at WFI wakes once a pending line reaches it.
  m.addWakeSource([d](korvsim::Machine& mm, int core) -> std::optional<uint64_t> {
    if (d->deliverable(core)) return mm.ticks();
    return std::nullopt;
  });
  v.push_back(std::move(dist));
  v.push_back(std::make_unique<korvsim::models::GicCpuInterface>());
  return v;
});
