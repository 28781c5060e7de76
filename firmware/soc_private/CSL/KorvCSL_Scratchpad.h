/*
 * AHB scratchpad block: the control word and the two scratch words the bootloader hands the
 * trusted firmware its entry in.
 */
#ifndef KORV_CSL_SCRATCHPAD_H
#define KORV_CSL_SCRATCHPAD_H

#include <stdint.h>

#define KORV_AHB_SCRATCHPAD_BASE_ADDR   0xE001B000U
#define KORV_AHB_SCRATCHPAD_CTRL        0x0CU     /* AhbCtrl */
#define KORV_AHB_SCRATCHPAD_WORD0       0x18U     /* scratch words 0 and 1 */
#define KORV_AHB_SCRATCHPAD_CTRL_BIT27  (1U << 27)

static inline void KorvCSL_ScratchpadClearCtrl(uint32_t Bits)
{
    *(volatile uint32_t *)(uintptr_t)(KORV_AHB_SCRATCHPAD_BASE_ADDR + KORV_AHB_SCRATCHPAD_CTRL) &= ~Bits;
}

/* Scratch word i (0 or 1). */
static inline void KorvCSL_ScratchpadSetWord(uint32_t Index, uint32_t Value)
{
    ((volatile uint32_t *)(uintptr_t)(KORV_AHB_SCRATCHPAD_BASE_ADDR + KORV_AHB_SCRATCHPAD_WORD0))[Index] = Value;
}

#endif
