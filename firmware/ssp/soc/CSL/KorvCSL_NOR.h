/*
 * SPI-NOR controller register layer (0xE0031000), as far as the reset path and the clock set-up
 * use it.
 */
#ifndef KORV_CSL_NOR_H
#define KORV_CSL_NOR_H

#include <stddef.h>
#include <stdint.h>

#define KORV_NOR_BASE_ADDR 0xE0031000U

typedef struct {
    volatile uint32_t Ctrl;             /* 0x00 */
    volatile uint32_t CmdFormat;        /* 0x04 command/format word */
    volatile uint32_t ClkTiming;        /* 0x08 bits 17:10 clock divider */
    volatile uint32_t CmdByte;          /* 0x0C bits 7:0 */
    uint32_t Reserved0[7];              /* 0x10 */
    volatile uint32_t Reg2C;            /* 0x2C */
    volatile uint32_t IrqEnable;        /* 0x30 bit 5 command done */
    uint32_t Reserved1;                 /* 0x34 */
    volatile uint32_t IrqRawStatus;     /* 0x38 bit 5 command done */
    volatile uint32_t IrqClear;         /* 0x3C */
    volatile uint32_t Reg40;            /* 0x40 */
    volatile uint32_t Reg44;            /* 0x44 */
    uint32_t Reserved2[2];              /* 0x48 */
    volatile uint32_t Start;            /* 0x50 bit 0 */
} KORV_NOR_REG_s;

static_assert(offsetof(KORV_NOR_REG_s, CmdByte) == 0x0C);
static_assert(offsetof(KORV_NOR_REG_s, IrqEnable) == 0x30);
static_assert(offsetof(KORV_NOR_REG_s, IrqRawStatus) == 0x38);
static_assert(offsetof(KORV_NOR_REG_s, Start) == 0x50);

constexpr uint32_t KORV_NOR_CMD_DONE = 1U << 5;
constexpr uint32_t KORV_NOR_CTRL_CMD_ONLY = 0x40000000U;
constexpr uint32_t KORV_NOR_DIVIDER_SHIFT = 10U;
constexpr uint32_t KORV_NOR_DIVIDER_MASK = 0xFFU << KORV_NOR_DIVIDER_SHIFT;

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_NOR_REG_s *const _pKorvNOR_Reg;

void KorvCSL_NorReset(uint32_t Command);
void KorvCSL_NorWaitInt(void);

#ifdef __cplusplus
}
#endif

#endif
