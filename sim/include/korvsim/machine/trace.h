// The Machine's records of what the code did: the MMIO trace (bounded by
// MachineConfig::traceLimit) and the console bytes of the UART models. A facet of
// korvsim::Machine (see state.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korvsim/machine/state.h>

namespace korvsim {

struct MmioRecord {
  uint64_t seq = 0;         // number of the access (0, 1, 2, ... since the last clearTrace())
  uint64_t tick = 0;        // virtual clock at the access
  uint64_t pc = 0;
  uint64_t address = 0;     // physical address
  uint64_t offset = 0;      // address - model base (address when unclaimed)
  uint64_t value = 0;       // value written, or value read (0 if the read failed)
  std::string_view block;   // model name; "" when unclaimed (lives as long as the Machine)
  uint8_t size = 0;
  bool write = false;
  uint8_t core = 0;
  bool dma = false;         // issued by a model through busRead/busWrite, not by a CPU
};

// Sink for console bytes from UART models (channel is the UART number); the runner prints
// channel 0 live on stdout.
using ConsoleSink = std::function<void(unsigned channel, uint8_t byte)>;

class MachineTrace : protected virtual MachineState {
public:
  // ---- MMIO trace ----
  const std::vector<MmioRecord>& trace() const;
  void clearTrace();
  void setTraceReads(bool on);
  // Writes (in order) to a block, optionally only those to one offset.
  std::vector<MmioRecord> writesTo(std::string_view block,
                                   std::optional<uint64_t> offset = std::nullopt) const;
  std::optional<uint64_t> lastWrite(std::string_view block, uint64_t offset) const;
  // One line per record, "W uart0+0x000 =0x48 (1) pc 0x... <sym+..>"; for failure messages.
  std::string formatTrace(size_t lastN = 50) const;

  // ---- Console ----
  void setConsoleSink(ConsoleSink sink);
  void emitConsole(unsigned channel, uint8_t byte);  // called by UART models

protected:
  MachineTrace() = default;
  ~MachineTrace() = default;
};

}  // namespace korvsim
