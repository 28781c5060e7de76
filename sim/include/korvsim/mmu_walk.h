// The MMU of the emulated SoC. Unicorn runs with physical addresses; when the code sets SCTLR.M
// at its exception level, the walk reads the translation tables the code built (TTBR0/TCR of that
// level, 4 KB granule) and
//   - maps every translated range whose virtual address differs from its physical one as an alias
//     of the same host memory (so a wrong table shows up as a wrong or missing mapping),
//   - makes every RAM or register-window address that the tables leave unmapped fault on that
//     core (access permission none), until the MMU goes off again;
//   - honours the leaves' permissions: a write through a read-only mapping, or an instruction
//     fetch from an execute-never or Device mapping, faults (StopReason::InvalidMemory).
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

// Contiguous leaves with the same va - pa and the same permissions, merged.
struct MmuRange {
  uint64_t va = 0;
  uint64_t pa = 0;
  uint64_t size = 0;
  uint32_t prot = 7;   // what the code at the walked level may do there: UC_PROT_READ | WRITE | EXEC
};

// The permissions a leaf descriptor gives the code of exception level `el` (1..3): read always;
// write unless AP[2] (bit 7) is set; execute unless the execute-never bit of that level is set
// (EL1: PXN, bit 53; EL2/EL3: XN, bit 54). The memory type does not take execution away: the
// architecture fetches from Device memory that is not marked execute-never (the bootloader runs
// its SRAM page that way); the register windows are marked execute-never by their tables.
uint32_t leafPermissions(uint64_t descriptor, unsigned el, uint64_t mair);

struct MmuWalkResult {
  bool walked = false;             // false: TCR not walkable (granule other than 4 KB, T0SZ out
                                   // of range); the address space is then left as it is
  std::vector<MmuLeaf> leaves;     // in virtual-address order
  std::vector<MmuRange> ranges;    // merged, in virtual-address order
  std::vector<std::string> errors; // unsupported granule, descriptor outside RAM, reserved types
};

// Walks the tables at ttbr0 with the given TCR value (4 KB granule only), reading physical memory.
// The ranges carry the permissions of level `el` with the memory types of `mair`.
MmuWalkResult walkTranslationTables(const Machine& m, uint64_t ttbr0, uint64_t tcr, unsigned el = 3,
                                    uint64_t mair = 0xFF);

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
