/*
 * DRAM arbiter block at 0xDFFE0000 and the DDR controller block at 0xDFFE0800 (only its scratch
 * register is used by the library: 32 bits that survive a chip soft reset).
 */
#ifndef KORV_CSL_DRAMC_H
#define KORV_CSL_DRAMC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The base is a plain 32-bit constant, and the register offsets below are added to it. The two
   blocks lie 0x800 bytes apart. KORV_DRAMC_REG_s ends at 0x204, so the arbiter's map stops well
   short of the DDR controller's. */
#define KORV_DRAMC_BASE_ADDR 0xDFFE0000U
#define KORV_DDRC_BASE_ADDR  0xDFFE0800U

/* Priority word: bits 2:0 Normal, 6:4 Throttle, 10:8 SmemHighPriority. */
typedef struct {
    volatile uint32_t Mode;                    /* 0x000 */
    uint32_t Reserved0;                        /* 0x004 */
    volatile uint32_t SmemDummyCycle;          /* 0x008: bits 2:0 AutoActiveDelay */
    uint32_t Reserved1;                        /* 0x00C */
    /* One array fills the gap to the next: 28 words from 0x010 take 0x70 bytes and end at 0x080,
       where Priority starts. Changing the length moves every later register. */
    volatile uint32_t RequestCredit[28];       /* 0x010 */
    volatile uint32_t Priority[32];            /* 0x080 */
    volatile uint32_t Throttle[32];            /* 0x100 */
    uint32_t Reserved2[31];                    /* 0x180 */
    volatile uint32_t ArbitThrottleDeadline;   /* 0x1FC */
    volatile uint32_t SmemThrootle;            /* 0x200: bits 7:0 TargetUsage, bit 8 ThrottleEnable */
} KORV_DRAMC_REG_s;

typedef struct {
    volatile uint32_t Ctrl;                    /* 0x000 */
    /* Padding of 45 words, 0xB4 bytes, carries the layout from 0x004 to Scratch at 0x0B8. These
       words are not volatile because they only hold the distance and are not meant to be accessed. */
    uint32_t Reserved0[45];                    /* 0x004 */
    volatile uint32_t Scratch;                 /* 0x0B8: kept across a chip soft reset */
} KORV_DDRC_REG_s;

/* SmemDummyCycle. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t AutoActiveDelay: 3;   /* [2:0] */
        uint32_t Reserved:       29;   /* [31:3] */
    } Bits;
} KORV_DRAMC_SMEM_DUMMY_CYCLE_REG_u;

/* One Priority word. */
typedef union {
    uint32_t Data;
    struct {
        /* Normal 2, Throttle 3 and SmemHighPriority 1 give Data 0x132. Each field takes 0 to 7,
           and the gap bits 3 and 7 keep each field in its own hex digit. */
        uint32_t Normal:           3;  /* [2:0] */
        uint32_t Reserved0:        1;  /* [3] */
        uint32_t Throttle:         3;  /* [6:4] */
        uint32_t Reserved1:        1;  /* [7] */
        uint32_t SmemHighPriority: 3;  /* [10:8] */
        uint32_t Reserved2:       21;  /* [31:11] */
    } Bits;
} KORV_DRAMC_PRIORITY_REG_u;

/* SmemThrootle. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t TargetUsage:    8;    /* [7:0] */
        uint32_t ThrottleEnable: 1;    /* [8] */
        uint32_t Reserved:      23;    /* [31:9] */
    } Bits;
} KORV_DRAMC_SMEM_THROTTLE_REG_u;

extern KORV_DRAMC_REG_s *_pKorvDRAMC_Reg;
extern KORV_DDRC_REG_s *_pKorvDDRC_Reg;

#ifdef __cplusplus
}
/* These checks sit inside the C++ branch, so a C file that includes the header compiles without
   them. A wrong padding count stops the C++ build instead of sending writes to the wrong register. */
static_assert(__builtin_offsetof(KORV_DRAMC_REG_s, SmemDummyCycle) == 0x008, "DRAMC layout");
static_assert(__builtin_offsetof(KORV_DRAMC_REG_s, RequestCredit) == 0x010, "DRAMC layout");
static_assert(__builtin_offsetof(KORV_DRAMC_REG_s, Priority) == 0x080, "DRAMC layout");
static_assert(__builtin_offsetof(KORV_DRAMC_REG_s, Throttle) == 0x100, "DRAMC layout");
static_assert(__builtin_offsetof(KORV_DRAMC_REG_s, ArbitThrottleDeadline) == 0x1FC, "DRAMC layout");
static_assert(__builtin_offsetof(KORV_DRAMC_REG_s, SmemThrootle) == 0x200, "DRAMC layout");
static_assert(__builtin_offsetof(KORV_DDRC_REG_s, Scratch) == 0x0B8, "DDRC layout");

/* Field positions. */
#define KORV_DRAMC_FIELD_BITS(Union, Field, Value) \
    ([] { decltype(Union::Bits) b{}; b.Field = Value; return __builtin_bit_cast(uint32_t, b); }())
/* The macro sets one field in an otherwise zero struct and reads the word back at compile time.
   The language leaves bit-field placement to the compiler, so this proves that the first field
   starts at bit 0. Using the field's largest value checks its width too. */
static_assert(KORV_DRAMC_FIELD_BITS(KORV_DRAMC_SMEM_DUMMY_CYCLE_REG_u, AutoActiveDelay, 7) == 0x7U);
static_assert(KORV_DRAMC_FIELD_BITS(KORV_DRAMC_PRIORITY_REG_u, Normal, 7) == 0x7U);
static_assert(KORV_DRAMC_FIELD_BITS(KORV_DRAMC_PRIORITY_REG_u, Throttle, 7) == 0x70U);
static_assert(KORV_DRAMC_FIELD_BITS(KORV_DRAMC_PRIORITY_REG_u, SmemHighPriority, 7) == 0x700U);
static_assert(KORV_DRAMC_FIELD_BITS(KORV_DRAMC_SMEM_THROTTLE_REG_u, TargetUsage, 0xFF) == 0xFFU);
static_assert(KORV_DRAMC_FIELD_BITS(KORV_DRAMC_SMEM_THROTTLE_REG_u, ThrottleEnable, 1) == 0x100U);
#undef KORV_DRAMC_FIELD_BITS
static_assert(sizeof(KORV_DRAMC_SMEM_DUMMY_CYCLE_REG_u) == 4 && sizeof(KORV_DRAMC_PRIORITY_REG_u) == 4 &&
              sizeof(KORV_DRAMC_SMEM_THROTTLE_REG_u) == 4, "DRAMC field unions are one word");
#endif

/* A word of the DDR controller's block at KORV_DDRC_BASE_ADDR + Offset. */
static inline uint32_t KorvCSL_DdrcRead(uint32_t Offset)
{
    /* Offset counts bytes and should be a multiple of 4. For example, 0xB8 reaches 0xDFFE08B8, the
       word that KORV_DDRC_REG_s calls Scratch. The address comes from the constant, so changing
       _pKorvDDRC_Reg does not redirect this access. */
    return *(volatile uint32_t *)(uintptr_t)(KORV_DDRC_BASE_ADDR + Offset);
}
static inline void KorvCSL_DdrcWrite(uint32_t Offset, uint32_t Value)
{
    *(volatile uint32_t *)(uintptr_t)(KORV_DDRC_BASE_ADDR + Offset) = Value;
}

#endif
