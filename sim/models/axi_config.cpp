// AXI configuration block (0xF0010000, "axi"): the system-timer control register at +0x14
// (bit 0 Enable, bits 4:1 ClkDivider, bits 6:5 ClkRateSelect), as storage. The programs only
// read it when the Cortex clock changes.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <memory>

namespace {

class AxiConfig : public korvsim::StorageModel {
public:
  AxiConfig() : StorageModel("axi", 0xF0010000, 0x1000) {
    defineRegister(0x14, 4, 0x1);   // SysTimerCtrl: enabled, divider 0, rate 0
  }
};

}  // namespace

KORVSIM_REGISTER_MODEL(axi, [](korvsim::Machine&) { return std::make_unique<AxiConfig>(); });
