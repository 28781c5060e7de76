// Watchdog (0xE800C000, "wdt"): its registers as storage. The programs never start it; its sticky
// reset status lives in the clock/reset controller (WdtReset, see rct.h).
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <memory>

namespace {

class Wdt : public korvsim::StorageModel {
public:
  Wdt() : StorageModel("wdt", 0xE800C000, 0x1000) {
    defineRegisters(0x00, 7);  // CurCounter, Reload, Restart, Ctrl, TimeOutStatus, Clear, ResetWidth
  }
};

}  // namespace

KORVSIM_REGISTER_MODEL(wdt, [](korvsim::Machine&) { return std::make_unique<Wdt>(); });
