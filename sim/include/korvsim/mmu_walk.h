// The MMU of the emulated SoC. Unicorn runs with physical addresses; when the code sets SCTLR.M
// at its exception level, the walk reads the translation tables the code built (TTBR0/TCR of that
// level, 4 KB granule) and
//   - maps every translated range whose virtual address differs from its physical one as an alias
//     of the same host memory (so a wrong table shows up as a wrong or missing mapping),
//   - makes every RAM or register-window address that the tables leave unmapped fault on that
//     core (access permission none), until the MMU goes off again.
// Each walk is recorded (system registers and the leaf mappings) for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvsim {

class Machine;

// One leaf descriptor of the tables: a block (level 1: 1 GB, level 2: 2 MB) or a page (level 3).
struct MmuLeaf {
  uint64_t va = 0;
  uint64_t pa = 0;
  uint64_t size = 0;
  uint64_t descriptor = 0;
  unsigned level = 0;
  uint64_t descriptorAddress = 0;  // physical address of the descriptor
};

// Contiguous leaves with the same va - pa, merged.
struct MmuRange {
  uint64_t va = 0;
  uint64_t pa = 0;
  uint64_t size = 0;
};

struct MmuWalkResult {
  bool walked = false;             // false: TCR not walkable (granule other than 4 KB, T0SZ out
                                   // of range); the address space is then left as it is
  std::vector<MmuLeaf> leaves;     // in virtual-address order
  std::vector<MmuRange> ranges;    // merged, in virtual-address order
  std::vector<std::string> errors; // unsupported granule, descriptor outside RAM, reserved types
};

// Walks the tables at ttbr0 with the given TCR value (4 KB granule only), reading physical memory.
MmuWalkResult walkTranslationTables(const Machine& m, uint64_t ttbr0, uint64_t tcr);

// What the machine saw when a core turned its MMU on.
struct MmuEnableRecord {
  int core = 0;
  unsigned el = 0;
  uint64_t sctlr = 0, tcr = 0, mair = 0, ttbr0 = 0;
  MmuWalkResult walk;
  std::vector<MmuRange> aliases;     // ranges mapped as aliases (va != pa)
  std::vector<MmuRange> faulting;    // RAM / register-window ranges made to fault
};

// Every MMU enable of the machine, oldest first (empty when the walk is not installed).
std::vector<MmuEnableRecord> mmuEnableRecords(const Machine& m);
// Whether the MMU of the core is on as far as the walk knows.
bool mmuOn(const Machine& m, int core = 0);

// Plugs the walk into the machine's SCTLR and reset hooks. Every Machine that instantiates the
// registered block models gets it automatically.
void installMmuWalk(Machine& m);

}  // namespace korvsim
