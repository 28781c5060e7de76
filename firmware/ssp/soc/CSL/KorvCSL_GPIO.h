/*
 * GPIO register layer: the five GPIO groups (32 pins each), the pin multiplexer with its update
 * latch, and the pull and drive-strength registers of each group.
 */
#ifndef KORV_CSL_GPIO_H
#define KORV_CSL_GPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_GPIO_NUM_GROUP      5U
#define KORV_GPIO_PINS_PER_GROUP 32U
#define KORV_GPIO_IOMUX_BASE_ADDR 0xE8016000U

/* One GPIO group; bit i of each register is pin i of the group. */
typedef struct {
    volatile uint32_t PinLevel;       /* 0x00: data, through PinMask */
    volatile uint32_t PinDirection;   /* 0x04: 1 = output */
    volatile uint32_t IntType;        /* 0x08 */
    volatile uint32_t IntDualEdge;    /* 0x0C */
    volatile uint32_t IntPolarity;    /* 0x10 */
    volatile uint32_t IntEnable;      /* 0x14 */
    volatile uint32_t PinAltFuncSel;  /* 0x18 */
    volatile uint32_t IntStatusRaw;   /* 0x1C */
    volatile uint32_t IntStatus;      /* 0x20 */
    volatile uint32_t IntClear;       /* 0x24: write 1 to acknowledge a pin */
    volatile uint32_t PinMask;        /* 0x28: data-access mask */
    volatile uint32_t Enable;         /* 0x2C: bit 0 enables the group */
} KORV_GPIO_REG_s;

/* Pin multiplexer: three function-select words per group (bit k of a pin's function number in
 * word k), room for seven groups; RegUpdate bit 0 written 1 then 0 latches the selection. */
typedef struct {
    struct {
        volatile uint32_t FuncSelect0;
        volatile uint32_t FuncSelect1;
        volatile uint32_t FuncSelect2;
    } Group[7];                        /* 0x00 */
    uint32_t Reserved[39];             /* 0x54 */
    volatile uint32_t RegUpdate;       /* 0xF0 */
} KORV_GPIO_IOMUX_REG_s;

/* Pull and drive-strength registers of one group. */
typedef struct {
    volatile uint32_t *pPullEnableReg;
    volatile uint32_t *pPullSelectReg;
    volatile uint32_t *pDriveStrengthReg[2];   /* high bit, low bit of each pin's strength */
} KORV_GPIO_PHY_CTRL_REGS_ADDR_s;

extern KORV_GPIO_REG_s *const _pKorvGPIO_Reg[KORV_GPIO_NUM_GROUP];
extern KORV_GPIO_IOMUX_REG_s *_pKorvGPIO_IoMuxReg;
extern const KORV_GPIO_PHY_CTRL_REGS_ADDR_s _KorvGPIO_PhyCtrlRegsAddrTable[KORV_GPIO_NUM_GROUP];

/* Write the group's three function-select words, then latch them. */
void KorvCSL_GpioSetPinGrpFunc(uint32_t PinGroup, const uint32_t *pFunction);
/* Write the group's pull-enable and pull-select registers. */
void KorvCSL_GpioSetPinGrpPullCtrl(uint32_t PinGroup, uint32_t PullEnable, uint32_t PullSelect);
/* Write the group's two drive-strength registers (high-bit word, low-bit word). */
void KorvCSL_GpioSetPinGrpDriveStrength(uint32_t PinGroup, const uint32_t *pDriveStrength);

#ifdef __cplusplus
}
static_assert(__builtin_offsetof(KORV_GPIO_REG_s, IntStatus) == 0x20, "GPIO layout");
static_assert(__builtin_offsetof(KORV_GPIO_REG_s, IntClear) == 0x24, "GPIO layout");
static_assert(__builtin_offsetof(KORV_GPIO_REG_s, PinMask) == 0x28, "GPIO layout");
static_assert(__builtin_offsetof(KORV_GPIO_REG_s, Enable) == 0x2C, "GPIO layout");
static_assert(sizeof(KORV_GPIO_REG_s) == 0x30, "GPIO layout: size");
static_assert(__builtin_offsetof(KORV_GPIO_IOMUX_REG_s, Group[1].FuncSelect0) == 12, "IOMUX layout");
static_assert(__builtin_offsetof(KORV_GPIO_IOMUX_REG_s, RegUpdate) == 0xF0, "IOMUX layout");
#endif

#endif
