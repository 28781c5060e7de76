// DRAM controller window (0xDFFE0000): the arbiter block ("dramc", +0x000 .. +0x7FF) as plain
// storage, and the DDR controller block ("ddrc", 0xDFFE0800) with its scratch register at +0xB8,
// which keeps its value across a chip soft reset and is cleared at power-on.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <memory>

namespace {

class DramArbiter : public korvsim::StorageModel {
public:
  DramArbiter() : StorageModel("dramc", 0xDFFE0000, 0x800) {
    defineRegister(0x000);          // Mode
    defineRegister(0x008);          // SmemDummyCycle
    defineRegisters(0x010, 28);     // RequestCredit
    defineRegisters(0x080, 32);     // Priority
    defineRegisters(0x100, 32);     // Throttle
    defineRegister(0x1FC);          // ArbitThrottleDeadline
    defineRegister(0x200);          // SmemThrootle
  }
};

class DdrController : public korvsim::StorageModel {
public:
  static constexpr uint64_t kScratch = 0xB8;
  DdrController() : StorageModel("ddrc", 0xDFFE0800, 0x800) {
    defineRegister(0x000);                          // control word
    defineRegister(kScratch, 4, 0, /*keepOnSoftReset=*/true);
  }
};

}  // namespace

KORVSIM_REGISTER_MODEL(dramc, [](korvsim::Machine&) { return std::make_unique<DramArbiter>(); });
KORVSIM_REGISTER_MODEL(ddrc, [](korvsim::Machine&) { return std::make_unique<DdrController>(); });
