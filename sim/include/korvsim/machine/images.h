// The Machine's ELF images and their symbols. A facet of korvsim::Machine (see state.h); the
// globals by symbol (readGlobal / writeGlobal) are Machine's own, as they read memory too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <korvsim/elf.h>
#include <korvsim/machine/state.h>

namespace korvsim {

class MachineImages : protected virtual MachineState {
public:
  // Loads PT_LOAD segments (zero-filling up to memsz) and merges the symbols; the last loaded
  // image's entry and code range are used by runProgram() and strict fetch checks.
  const ElfImage& load(const std::string& path);
  const SymbolTable& symbols() const;
  uint64_t symbol(std::string_view name) const;  // throws Error when missing
  std::optional<uint64_t> findSymbol(std::string_view name) const;
  std::string describe(uint64_t addr) const;     // "0x... <sym+0x..>"
  const ElfImage* image() const;                 // last loaded image, or nullptr

protected:
  MachineImages() = default;
  ~MachineImages() = default;
};

}  // namespace korvsim
