// General-purpose timer block (0xE800B000, "timer"): eight counter records {Status, Reload,
// FirstMatch, SecondMatch} (timers 0-2 at +0x00, +0x10, +0x20, timers 3-7 at +0x34 .. +0x74) and
// TimerCtrl at +0x30, as storage. The bootstrap starts counter 0 free-running and nothing reads
// it, so the model does not count.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <memory>

namespace {

class GeneralTimer : public korvsim::StorageModel {
public:
  GeneralTimer() : StorageModel("timer", 0xE800B000, 0x1000) {
    defineRegisters(0x00, 12);   // timers 0-2
    defineRegister(0x30);        // TimerCtrl
    defineRegisters(0x34, 20);   // timers 3-7
  }
};

}  // namespace

KORVSIM_REGISTER_MODEL(timer, [](korvsim::Machine&) { return std::make_unique<GeneralTimer>(); });
