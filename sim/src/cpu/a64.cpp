/*
 * Turns raw AArch64 instruction words and SYS keys into facts for the rest of the simulator: the
 * memory an instruction touches, whether it ends a block, and what a maintenance operation is
 * called. The memory decoder matches one encoding class after another by fixed opcode bits and
 * asks the caller's register reader for the base and index values, so it must run while those
 * registers still hold their values from before the instruction. Only the name lookup keeps state,
 * a mutex-guarded cache of generated names.
 */
#include "cpu/a64.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace korvsim::a64 {

namespace {
// Flips the sign bit and subtracts it again: for 9 bits, 0x1FF ^ 0x100 = 0xFF, and 0xFF - 0x100 =
// -1. bits must be 1 to 63, since a shift by 64 is undefined.
int64_t sext(uint64_t v, unsigned bits) {
  uint64_t m = uint64_t(1) << (bits - 1);
  v &= (uint64_t(1) << bits) - 1;
  return static_cast<int64_t>((v ^ m) - m);
}
uint64_t extendReg(uint64_t v, unsigned option) {
  switch (option) {
    case 2: return v & 0xFFFFFFFFu;                          // UXTW
    case 3: return v;                                        // LSL / UXTX
    case 6: return static_cast<uint64_t>(sext(v, 32));       // SXTW
    case 7: return v;                                        // SXTX
    default: return v;
  }
}
}  // namespace

std::optional<MemAccess> decodeMemAccess(uint32_t insn, RegReader reg, void* ctx) {
  const unsigned rn = (insn >> 5) & 31;
  const unsigned size = insn >> 30;
  const bool v = (insn >> 26) & 1;
  // Load/store register, unsigned immediate.
  if ((insn & 0x3B000000) == 0x39000000) {
    unsigned opc = (insn >> 22) & 3;
    unsigned scale = size;
    bool store = opc == 0;
    // For SIMD registers the high opc bit marks a 16-byte transfer, where opc 2 stores and 3
    // loads.
    if (v && (opc & 2)) { scale = 4; store = opc == 2; }
    if (!v && size == 3 && opc == 2) return std::nullopt;  // PRFM
    // The immediate counts units of the access size: 0xF9400421 has size 3 and field 1, so it
    // reads 8 bytes at X1 + 8.
    uint64_t imm = uint64_t((insn >> 10) & 0xFFF) << scale;
    return MemAccess{reg(ctx, rn) + imm, 1u << scale, store};
  }
  // Load/store register: unscaled, post-index, unprivileged, pre-index, register offset.
  if ((insn & 0x3B000000) == 0x38000000) {
    unsigned opc = (insn >> 22) & 3;
    unsigned scale = size;
    bool store = opc == 0;
    if (v && (opc & 2)) { scale = 4; store = opc == 2; }
    if ((insn >> 21) & 1) {
      if (((insn >> 10) & 3) != 2) return std::nullopt;  // atomics etc.
      unsigned rm = (insn >> 16) & 31;
      unsigned option = (insn >> 13) & 7;
      bool s = (insn >> 12) & 1;
      // Index 31 means the zero register here, but the reader would return SP for it, so zero is
      // put in. Extension comes before the shift: a W index of 0xFFFFFFFF under SXTW with S set
      // and scale 3 gives -8.
      uint64_t off = extendReg(rm == 31 ? 0 : reg(ctx, rm), option) << (s ? scale : 0);
      return MemAccess{reg(ctx, rn) + off, 1u << scale, store};
    }
    int64_t imm9 = sext((insn >> 12) & 0x1FF, 9);
    unsigned mode = (insn >> 10) & 3;
    uint64_t base = reg(ctx, rn);
    uint64_t ea = mode == 1 ? base : base + imm9;  // post-index uses the old base
    return MemAccess{ea, 1u << scale, store};
  }
  // Load/store pair (no-allocate, post-index, offset, pre-index).
  if ((insn & 0x3A000000) == 0x28000000) {
    unsigned opc = insn >> 30;
    bool load = (insn >> 22) & 1;
    unsigned scale = v ? 2 + opc : (opc & 2 ? 3 : 2);
    // Multiplied rather than shifted because the offset may be negative: field 0x7E is -2, which
    // at scale 3 becomes -16.
    int64_t imm7 = sext((insn >> 15) & 0x7F, 7) * (int64_t(1) << scale);
    unsigned mode = (insn >> 23) & 3;
    uint64_t base = reg(ctx, rn);
    uint64_t ea = mode == 1 ? base : base + imm7;
    // The length covers both registers, hence 2 << scale.
    return MemAccess{ea, 2u << scale, !load};
  }
  // Load/store exclusive, load-acquire/store-release.
  if ((insn & 0x3F000000) == 0x08000000) {
    bool load = (insn >> 22) & 1;
    return MemAccess{reg(ctx, rn), 1u << size, !load};
  }
  return std::nullopt;
}

// Each mask leaves out the bits that tell siblings apart: BL, 0x94000000, loses bit 31 and matches
// the same pattern as B.
bool endsBlock(uint32_t insn) {
  if ((insn & 0x7C000000) == 0x14000000) return true;  // B, BL
  if ((insn & 0xFE000000) == 0x54000000) return true;  // B.cond
  if ((insn & 0x7E000000) == 0x34000000) return true;  // CBZ/CBNZ
  if ((insn & 0x7E000000) == 0x36000000) return true;  // TBZ/TBNZ
  if ((insn & 0xFE000000) == 0xD6000000) return true;  // BR/BLR/RET/ERET
  if ((insn & 0xFF000000) == 0xD4000000) return true;  // SVC/HVC/SMC/BRK/HLT
  return false;
}

std::string_view maintenanceName(uint32_t key, int* kind) {
  // Unpacks the key, e.g. 0x5BF1 gives op1 3, CRn 7, CRm 14, op2 1, which is DC CIVAC.
  unsigned op1 = (key >> 11) & 7, crn = (key >> 7) & 15, crm = (key >> 3) & 15, op2 = key & 7;
  struct Row { unsigned op1, crn, crm, op2; int kind; const char* name; };
  static const Row rows[] = {
      {0, 7, 1, 0, 1, "IC IALLUIS"}, {0, 7, 5, 0, 1, "IC IALLU"},  {3, 7, 5, 1, 1, "IC IVAU"},
      {0, 7, 6, 1, 0, "DC IVAC"},    {0, 7, 6, 2, 0, "DC ISW"},    {0, 7, 10, 2, 0, "DC CSW"},
      {0, 7, 14, 2, 0, "DC CISW"},   {3, 7, 4, 1, 0, "DC ZVA"},    {3, 7, 10, 1, 0, "DC CVAC"},
      {3, 7, 11, 1, 0, "DC CVAU"},   {3, 7, 14, 1, 0, "DC CIVAC"}, {3, 7, 12, 1, 0, "DC CVAP"},
      {0, 7, 8, 0, 3, "AT S1E1R"},   {0, 7, 8, 1, 3, "AT S1E1W"},  {6, 7, 8, 0, 3, "AT S1E3R"},
      {6, 7, 8, 1, 3, "AT S1E3W"},   {4, 7, 8, 0, 3, "AT S1E2R"},  {4, 7, 8, 1, 3, "AT S1E2W"},
      {0, 8, 3, 0, 2, "TLBI VMALLE1IS"}, {0, 8, 7, 0, 2, "TLBI VMALLE1"},
      {0, 8, 7, 1, 2, "TLBI VAE1"},  {0, 8, 3, 1, 2, "TLBI VAE1IS"},
      {0, 8, 7, 2, 2, "TLBI ASIDE1"}, {0, 8, 7, 3, 2, "TLBI VAAE1"},
      {4, 8, 7, 0, 2, "TLBI ALLE2"}, {4, 8, 3, 0, 2, "TLBI ALLE2IS"}, {4, 8, 7, 1, 2, "TLBI VAE2"},
      {6, 8, 7, 0, 2, "TLBI ALLE3"}, {6, 8, 3, 0, 2, "TLBI ALLE3IS"}, {6, 8, 7, 1, 2, "TLBI VAE3"},
      {6, 8, 3, 1, 2, "TLBI VAE3IS"}, {4, 8, 7, 4, 2, "TLBI ALLE1"}, {4, 8, 3, 4, 2, "TLBI ALLE1IS"},
  };
  for (const Row& r : rows)
    if (r.op1 == op1 && r.crn == crn && r.crm == crm && r.op2 == op2) {
      *kind = r.kind;
      return r.name;
    }
  *kind = crn == 7 ? (crm == 5 || crm == 1 ? 1 : crm == 8 || crm == 9 ? 3 : 0) : crn == 8 ? 2 : 4;
  // Other forms get their name once; the names live as long as the program.
  static std::mutex lock;
  // Map nodes stay put when the table rehashes and are never erased, which keeps returned views
  // valid.
  static std::unordered_map<uint32_t, std::string> others;
  std::lock_guard<std::mutex> g(lock);
  auto it = others.find(key);
  if (it == others.end()) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "SYS #%u, C%u, C%u, #%u", op1, crn, crm, op2);
    it = others.emplace(key, buf).first;
  }
  return it->second;
}

}  // namespace korvsim::a64
