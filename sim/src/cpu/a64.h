// Small AArch64 instruction decoding helpers used for diagnostics and system-register dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvsim::a64 {

// A data access the instruction makes: effective address (from the given register values),
// length in bytes, direction.
struct MemAccess {
  uint64_t address;
  unsigned length;
  bool store;
};

// Reads register n (0..30 = Xn, 31 = SP) of the core.
using RegReader = uint64_t (*)(void* ctx, unsigned n);

// nullopt when the instruction is not a (decodable) load/store.
std::optional<MemAccess> decodeMemAccess(uint32_t insn, RegReader reg, void* ctx);
// True for instructions that end a translation block: branches of every kind, exception
// generation, ERET.
bool endsBlock(uint32_t insn);
// Name of a SYS-space (op0 = 1) maintenance instruction, kind 0 DC, 1 IC, 2 TLBI, 3 AT, 4 other.
// The view stays valid for the life of the program.
std::string_view maintenanceName(uint32_t key, int* kind);

}  // namespace korvsim::a64
