// The Machine's memory: the address map, RAM as the host and the cores see it, and the bus as a
// DMA master sees it. A facet of korvsim::Machine (see state.h).
//
// Address map (physical = what the CPU sees; the MMU is not emulated by Unicorn, see SctlrHook):
//   DRAM   0x00000000 .. 0x3FFFFFFF   RAM (host memory, reserved lazily)
//   SRAM   0xFFFF0000 .. 0xFFFFFFFF   RAM (64 KB on-chip SRAM)
//   register windows, every access dispatched to the block model claiming the address:
//          0xE0000000 4 MB, 0xE8000000 2 MB, 0xEC000000 4 MB, 0xF0000000 2 MB, 0xDFFE0000 64 KB
//          (except 0xE0030000 .. 0xE0030FFF, the CPU's RAM view of the SRAM: kSramCpuAlias)
//   anything else: an access stops the run (StopReason::InvalidMemory).
// Data caches (dcache.cpp): while a core's SCTLR has M and C set, DRAM as bus masters see it
// (dmaRead/dmaWrite, busRead/busWrite) is a second copy that the cores' stores reach only when
// cleaned and whose DMA writes the cores see only once their lines are invalidated; the setting
// "cache.coherent" = "1" (runner: --set cache.coherent=1) keeps the two one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korvsim/machine/state.h>

namespace korvsim {

constexpr uint64_t kDramBase = 0x00000000;
constexpr uint64_t kDramSize = 0x40000000;  // 1 GB
constexpr uint64_t kSramBase = 0xFFFF0000;
constexpr uint64_t kSramSize = 0x00010000;  // 64 KB
struct Window {
  uint64_t base, size;
};
constexpr Window kRegisterWindows[] = {
    {0xE0000000, 0x400000}, {0xE8000000, 0x200000}, {0xEC000000, 0x400000},
    {0xF0000000, 0x200000}, {0xDFFE0000, 0x10000},
};
// The CPU's view of the on-chip SRAM inside the flash I/O window (the boot ROM's copy and the SRAM
// routines use it): plain RAM, executable, the same bytes as kSramBase. The flash DMA's FIFO
// transfers never go through it.
constexpr Window kSramCpuAlias = {0xE0030000, 0x1000};
// The scratch area of the call interface (Machine::alloc): no firmware image lives here.
constexpr uint64_t kScratchBase = 0x30000000;
constexpr uint64_t kScratchSize = 0x10000000;  // up to the end of DRAM

class MachineMemory : protected virtual MachineState {
public:
  // ---- RAM (DRAM and SRAM only; throws Error when [addr, addr+len) is not entirely RAM) ----
  void readMem(uint64_t addr, void* dst, size_t len) const;
  void writeMem(uint64_t addr, const void* src, size_t len);
  void fillMem(uint64_t addr, uint8_t byte, size_t len);
  template <class T> T read(uint64_t addr) const { T v; readMem(addr, &v, sizeof v); return v; }
  template <class T> void write(uint64_t addr, const T& v) { writeMem(addr, &v, sizeof v); }
  std::vector<uint8_t> readBytes(uint64_t addr, size_t len) const;
  std::string readCString(uint64_t addr, size_t maxLen = 4096) const;
  // Direct host pointer into RAM (fast DMA); throws when the range is not entirely in one RAM.
  uint8_t* hostPtr(uint64_t addr, size_t len);
  bool isRam(uint64_t addr, size_t len) const;

  // ---- The bus as a DMA master ----
  // RAM as dmaRead/dmaWrite see it, register windows through the models (recorded in the trace
  // with dma = true). An unknown/unclaimed address raises the corresponding stop and returns
  // nullopt / false.
  std::optional<uint64_t> busRead(uint64_t addr, unsigned size);
  bool busWrite(uint64_t addr, unsigned size, uint64_t value);

  // Memory as a bus master reads and writes it (flash DMA, the USB download). While the data
  // cache is on (see dcache.cpp) this is DRAM behind the caches: a core's stores reach it when
  // cleaned, and what is written here reaches the cores when their lines are invalidated.
  // readMem/writeMem are the host's view (what the cores see; host writes reach both).
  // While DRAM refuses accesses (self-refresh, training) a DRAM access ends the run
  // (StopReason::InvalidMemory, the message naming `master` and the access) and returns false;
  // nothing is read or written. Throws Error when the range is not RAM.
  bool dmaRead(uint64_t addr, void* dst, size_t len, std::string_view master = "DMA") const;
  bool dmaWrite(uint64_t addr, const void* src, size_t len, std::string_view master = "DMA");
  bool dataCacheOn() const;

  // ---- MMU aliases ----
  // Map host RAM of [pa, pa+size) a second time at va on every core (4 KB aligned).
  void mapAlias(uint64_t va, uint64_t pa, uint64_t size);
  void unmapAliases();

protected:
  MachineMemory() = default;
  ~MachineMemory() = default;
};

}  // namespace korvsim
