// The Linux NAND test model's ECC rule and the Linux driver's register offsets, built as plain C
// (linux_nand_model.c) from the kernel tree's own headers, for comparison with the emulator.
#pragma once

#include <stddef.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lnm_verdict {
  bool unc, corr;
  uint32_t max_corr;
  int first;   // -1: no sector in error or corrected
};

struct lnm_reg {
  const char* name;   // the Linux macro
  uint32_t offset;    // from the start of its block (flash I/O or flash DMA)
};

unsigned lnm_strength(uint32_t page, uint32_t spare);
uint32_t lnm_covered(uint32_t page, uint32_t spare);
void lnm_fill_parity(uint32_t page, uint32_t spare, const uint8_t* main, uint8_t* spareBytes);
// raw: main then spare bytes, changed as the model's read changes them; flips: one count a sector
void lnm_check(uint32_t page, uint32_t spare, uint8_t* raw, const uint8_t* flips, bool skipBlank,
               struct lnm_verdict* v);

extern const struct lnm_reg lnm_fio_regs[];
extern const size_t lnm_fio_nregs;
extern const struct lnm_reg lnm_fdma_regs[];
extern const size_t lnm_fdma_nregs;

#ifdef __cplusplus
}
#endif
