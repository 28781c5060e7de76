/*
 * Clock/reset controller (RCT) register block at 0xEC170000: PLLs, dividers, clock-source selects,
 * reset and power controls, the boot straps, the two reference-clock counters and the pad drive
 * strengths. Field meanings are given by the unions below and by the layers that use them.
 */
#ifndef KORV_CSL_RCT_H
#define KORV_CSL_RCT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_RCT_BASE_ADDR 0xEC170000U

/* Members follow address order, not function, so one PLL's registers are scattered: the sensor PLL
   has its control at 0x024, pre-scaler at 0x04C and control 2 at 0x11C. That is why the PLL layer
   looks registers up in a per-PLL address table instead of using a fixed stride. To name a word
   inside a reserved run, split the run and keep the total number of words unchanged. */
typedef struct {
    volatile uint32_t CorePllCtrl;                 /* 0x000 */
    volatile uint32_t CorePllFraction;             /* 0x004 */
    volatile uint32_t HdmiClkSelect;               /* 0x008 */
    volatile uint32_t Sd0ClkDivider;               /* 0x00C */
    volatile uint32_t HdmiPhyCtrl;                 /* 0x010 */
    /* Each reserved array is a word count, not a byte count: 4 words from 0x014 end at 0x024,
       where SensorPllCtrl sits. The reserved members are not volatile because no code should
       access them by name. */
    uint32_t Reserved0[4];                  /* 0x014 */
    volatile uint32_t SensorPllCtrl;               /* 0x024 */
    volatile uint32_t SensorPllFraction;           /* 0x028 */
    uint32_t Reserved1[1];                  /* 0x02C */
    volatile uint32_t SensorPllPostscaler;         /* 0x030 */
    volatile uint32_t SysConfig;                   /* 0x034 */
    volatile uint32_t Uart0ClkDivider;             /* 0x038 */
    volatile uint32_t Spi0ClkDivider;              /* 0x03C */
    uint32_t Reserved2[3];                  /* 0x040 */
    volatile uint32_t SensorPllPrescaler;          /* 0x04C */
    volatile uint32_t PowerCtrl;                   /* 0x050 */
    volatile uint32_t AudioPllCtrl;                /* 0x054 */
    volatile uint32_t AudioPllFraction;            /* 0x058 */
    volatile uint32_t AudioPllPostscaler;          /* 0x05C */
    volatile uint32_t AudioPllPrescaler;           /* 0x060 */
    uint32_t Reserved3[1];                  /* 0x064 */
    /* KorvCSL_RctChipSoftReset writes 6 and then 7 here, so bits 1 and 2 stay set across both
       writes and only bit 0 changes, from 0 to 1. The busy loop between the writes holds bit 0 low
       for a while first. */
    volatile uint32_t SoftReset0;                  /* 0x068 */
    uint32_t Reserved4[2];                  /* 0x06C */
    volatile uint32_t FioReset;                    /* 0x074 */
    /* KorvCSL_WdtClearWdtResetStatus sets bit 0 here with a read-modify-write, placed between
       writing 1 and 0 to UnlockWdtClear at 0x260. The order matters, because the clear has to
       happen while the unlock is open. */
    volatile uint32_t WdtReset;                    /* 0x078 */
    uint32_t Reserved5[2];                  /* 0x07C */
    volatile uint32_t PwmClkDivider;               /* 0x084 */
    uint32_t Reserved6[1];                  /* 0x088 */
    volatile uint32_t VdspClkCtrl;                 /* 0x08C */
    /* The four DLL lane settings are not contiguous: lanes 0 and 1 are here, lanes 2 and 3 are at
       0x0F0. Indexing past DllSetting1 would reach reserved words, so use the get and set helpers
       at the end of the file. */
    volatile uint32_t DllSetting0;                 /* 0x090 */
    volatile uint32_t DllSetting1;                 /* 0x094 */
    uint32_t Reserved7[3];                  /* 0x098 */
    volatile uint32_t AudioRefClkCtrl0;            /* 0x0A4 */
    volatile uint32_t AudioExtClkCtrl;             /* 0x0A8 */
    volatile uint32_t VoutTvRefClkCtrl0;           /* 0x0AC */
    uint32_t Reserved8[1];                  /* 0x0B0 */
    volatile uint32_t AudioRefClkCtrl1;            /* 0x0B4 */
    volatile uint32_t VoutTvRefClkCtrl1;           /* 0x0B8 */
    uint32_t Reserved9[1];                  /* 0x0BC */
    volatile uint32_t VoutLcdPllCtrl;              /* 0x0C0 */
    volatile uint32_t VoutLcdPllFraction;          /* 0x0C4 */
    volatile uint32_t VoutLcdPllPrescaler;         /* 0x0C8 */
    volatile uint32_t VoutLcdPllPostscaler;        /* 0x0CC */
    /* In this pair control 1 comes before control 0, at 0x0D0 and 0x0D8, with a reserved word
       between them. The audio and TV pairs have control 0 first. */
    volatile uint32_t VoutLcdRefClkCtrl1;          /* 0x0D0 */
    uint32_t Reserved10[1];                 /* 0x0D4 */
    volatile uint32_t VoutLcdRefClkCtrl0;          /* 0x0D8 */
    volatile uint32_t DdrPllCtrl;                  /* 0x0DC */
    volatile uint32_t DdrPllFraction;              /* 0x0E0 */
    volatile uint32_t IdspPllCtrl;                 /* 0x0E4 */
    volatile uint32_t IdspPllFraction;             /* 0x0E8 */
    uint32_t Reserved11[1];                 /* 0x0EC */
    volatile uint32_t DllSetting2;                 /* 0x0F0 */
    volatile uint32_t DllSetting3;                 /* 0x0F4 */
    uint32_t Reserved12[2];                 /* 0x0F8 */
    volatile uint32_t CorePllCtrl2;                /* 0x100 */
    volatile uint32_t CorePllCtrl3;                /* 0x104 */
    volatile uint32_t IdspPllCtrl2;                /* 0x108 */
    volatile uint32_t IdspPllCtrl3;                /* 0x10C */
    volatile uint32_t DdrPllCtrl2;                 /* 0x110 */
    volatile uint32_t DdrPllCtrl3;                 /* 0x114 */
    uint32_t Reserved13[1];                 /* 0x118 */
    volatile uint32_t SensorPllCtrl2;              /* 0x11C */
    volatile uint32_t SensorPllCtrl3;              /* 0x120 */
    /* The audio PLL has a reserved word between control 2 and control 3, at 0x124 and 0x12C. The
       sensor PLL just above has them side by side, so the address of one cannot be derived from
       the other by a common step. */
    volatile uint32_t AudioPllCtrl2;               /* 0x124 */
    uint32_t Reserved14[1];                 /* 0x128 */
    volatile uint32_t AudioPllCtrl3;               /* 0x12C */
    uint32_t Reserved15[3];                 /* 0x130 */
    volatile uint32_t VoutLcdPllCtrl2;             /* 0x13C */
    volatile uint32_t VoutLcdPllCtrl3;             /* 0x140 */
    uint32_t Reserved16[3];                 /* 0x144 */
    volatile uint32_t HdmiPllCtrl2;                /* 0x150 */
    volatile uint32_t HdmiPllCtrl3;                /* 0x154 */
    volatile uint32_t DllCtrlMisc;                 /* 0x158 */
    uint32_t Reserved17[2];                 /* 0x15C */
    volatile uint32_t HdmiPllCtrl;                 /* 0x164 */
    volatile uint32_t HdmiPllFraction;             /* 0x168 */
    uint32_t Reserved18[1];                 /* 0x16C */
    volatile uint32_t HdmiPhyPrescaler;            /* 0x170 */
    uint32_t Reserved19[10];                /* 0x174 */
    volatile uint32_t Spi0RefClkSelect;            /* 0x19C */
    uint32_t Reserved20[9];                 /* 0x1A0 */
    volatile uint32_t PwmClkSrcSelect;             /* 0x1C4 */
    volatile uint32_t Uart0ClkSrcSelect;           /* 0x1C8 */
    uint32_t Reserved21[2];                 /* 0x1CC */
    volatile uint32_t VoutLcdClkSelect;            /* 0x1D4 */
    uint32_t Reserved22[7];                 /* 0x1D8 */
    volatile uint32_t IdspPllPostscaler;           /* 0x1F4 */
    uint32_t Reserved23[14];                /* 0x1F8 */
    volatile uint32_t Vin0ClkDivider;              /* 0x230 */
    uint32_t Reserved24[2];                 /* 0x234 */
    volatile uint32_t DllCtrlSel[4];               /* 0x23C */
    uint32_t Reserved25[2];                 /* 0x24C */
    /* The count comes before its control word, and timer 1 has the same pair at 0x494. Freeze the
       timer through the control word before reading the count. */
    volatile uint32_t RctTimer0Counter;            /* 0x254 */
    volatile uint32_t RctTimer0Ctrl;               /* 0x258 */
    uint32_t Reserved26[1];                 /* 0x25C */
    volatile uint32_t UnlockWdtClear;              /* 0x260 */
    volatile uint32_t CortexPllCtrl;               /* 0x264 */
    volatile uint32_t CortexPllFraction;           /* 0x268 */
    volatile uint32_t CortexPllCtrl2;              /* 0x26C */
    volatile uint32_t CortexPllCtrl3;              /* 0x270 */
    uint32_t Reserved27[19];                /* 0x274 */
    volatile uint32_t UsbPhySelect;                /* 0x2C0 */
    uint32_t Reserved28[2];                 /* 0x2C4 */
    volatile uint32_t UsbReset;                    /* 0x2CC */
    uint32_t Reserved29[11];                /* 0x2D0 */
    /* This is a separate register from SysConfig at 0x034, despite the similar name. The straps
       are read from here, while the switchable clock modes are in SysConfig. */
    volatile uint32_t RawSysConfig;                /* 0x2FC */
    uint32_t Reserved30[5];                 /* 0x300 */
    /* Eight consecutive words end at 0x334. The two Gpio4DriveStrength words are apart from them
       at 0x438, so they cannot be reached by indexing this array further. */
    volatile uint32_t GpioDriveStrength[8];        /* 0x314 */
    uint32_t Reserved31[50];                /* 0x334 */
    /* One register shared by several PLLs: ResetBitOffset in KorvCSL_PllProg.h gives the bit of
       each pre-scaler that has one. A change for one PLL must leave the other bits as they were. */
    volatile uint32_t ScalerReset;                 /* 0x3FC */
    uint32_t Reserved32[13];                /* 0x400 */
    volatile uint32_t Sd1ClkDivider;               /* 0x434 */
    volatile uint32_t Gpio4DriveStrength[2];       /* 0x438 */
    uint32_t Reserved33[17];                /* 0x440 */
    volatile uint32_t MuxedLvdsSpclk;              /* 0x484 */
    uint32_t Reserved34[3];                 /* 0x488 */
    volatile uint32_t RctTimer1Counter;            /* 0x494 */
    volatile uint32_t RctTimer1Ctrl;               /* 0x498 */
    uint32_t Reserved35[4];                 /* 0x49C */
    volatile uint32_t SdPllCtrl;                   /* 0x4AC */
    volatile uint32_t SdPllFraction;               /* 0x4B0 */
    volatile uint32_t SdPllCtrl2;                  /* 0x4B4 */
    volatile uint32_t SdPllCtrl3;                  /* 0x4B8 */
    uint32_t Reserved36[1];                 /* 0x4BC */
    volatile uint32_t Sd0PhyCtrl0;                 /* 0x4C0 */
    volatile uint32_t Sd0PhyCtrl1;                 /* 0x4C4 */
    volatile uint32_t Sd1PhyCtrl0;                 /* 0x4C8 */
    volatile uint32_t Sd1PhyCtrl1;                 /* 0x4CC */
    uint32_t Reserved37[10];                /* 0x4D0 */
    volatile uint32_t CortexClkSrcSelect;          /* 0x4F8 */
    uint32_t Reserved38[7];                 /* 0x4FC */
    volatile uint32_t Spi2ClkDivider;              /* 0x518 */
    volatile uint32_t Spi2RefClkSelect;            /* 0x51C */
    volatile uint32_t EnetPllCtrl;                 /* 0x520 */
    volatile uint32_t EnetPllFraction;             /* 0x524 */
    volatile uint32_t EnetPllCtrl2;                /* 0x528 */
    volatile uint32_t EnetPllCtrl3;                /* 0x52C */
    uint32_t Reserved39[1];                 /* 0x530 */
    volatile uint32_t EnetPllPostscaler;           /* 0x534 */
    uint32_t Reserved40[97];                /* 0x538 */
    /* Here the fraction register comes after control 3, at 0x6C8. For the first HDMI PLL it
       directly follows the control register, at 0x168 after 0x164, so the two blocks cannot share
       one set of relative offsets. */
    volatile uint32_t Hdmi2PllCtrl;                /* 0x6BC */
    volatile uint32_t Hdmi2PllCtrl2;               /* 0x6C0 */
    volatile uint32_t Hdmi2PllCtrl3;               /* 0x6C4 */
    volatile uint32_t Hdmi2PllFraction;            /* 0x6C8 */
    uint32_t Reserved41[9];                 /* 0x6CC */
    volatile uint32_t Sd0PhyCtrl2;                 /* 0x6F0 */
    volatile uint32_t Sd1PhyCtrl2;                 /* 0x6F4 */
    /* The last of these six words, at 0x70C, is in use: it is the ring oscillator's control word,
       which KorvCSL_RctSetRingOscCtrl writes by absolute address. */
    uint32_t Reserved42[6];                 /* 0x6F8 */
    volatile uint32_t RingOscObsv;                 /* 0x710 */
    uint32_t Reserved43[12];                /* 0x714 */
    volatile uint32_t SoPipClkDivider;             /* 0x744 */
    volatile uint32_t Sensor2PllCtrl;              /* 0x748 */
    volatile uint32_t Sensor2PllFraction;          /* 0x74C */
    volatile uint32_t Sensor2PllCtrl2;             /* 0x750 */
    volatile uint32_t Sensor2PllCtrl3;             /* 0x754 */
    uint32_t Reserved44[1];                 /* 0x758 */
    /* UART 1 and UART 2 each keep divider and source select in neighbouring words, while UART 0
       has them far apart, at 0x038 and 0x1C8. */
    volatile uint32_t Uart1ClkDivider;             /* 0x75C */
    volatile uint32_t Uart1ClkSrcSelect;           /* 0x760 */
    volatile uint32_t Uart2ClkDivider;             /* 0x764 */
    volatile uint32_t Uart2ClkSrcSelect;           /* 0x768 */
    volatile uint32_t DdrioDllStatus[4];           /* 0x76C */
} KORV_RCT_REG_s;

/* The clock/reset controller, reached through its physical address. */
extern KORV_RCT_REG_s *_pKorvRCT_Reg;

/* Reference-counter control values (RctTimer0Ctrl, RctTimer1Ctrl). */
typedef enum {
    /* These are whole register values, not flags to be combined. To time an interval, write RESET
       to bring the count to zero and ENABLE to start it, then write FREEZE before reading the
       counter, so that the value does not move during the read. */
    KORV_RCT_TIMER_ENABLE = 0,   /* run */
    KORV_RCT_TIMER_RESET  = 1,   /* hold at zero */
    KORV_RCT_TIMER_FREEZE = 2,   /* latch the count for reading */
} KORV_RCT_TIMER_CTRL_e;

/* PLL control register. */
typedef union {
    /* Change a PLL by loading Data, editing fields and writing Data back as one word, since
       assigning through a bit-field of a live register would cause a separate access for each
       field. The multiplier and divider fields store the value minus one: integer multiplier 50,
       input multiplier 2 and output divider 1 give 0x31001000 with all other fields clear. */
    uint32_t Data;
    struct {
        /* KorvCSL_PllUpdateCtrlReg writes the value with this bit clear, then set, then clear
           again. KorvCSL_PllSetCtrlReg skips that pulse, so the two functions are not
           interchangeable. */
        uint32_t WriteEnable:        1;  /* [0] */
        uint32_t Reserved0:          1;  /* [1] */
        uint32_t Bypass:             1;  /* [2] output = reference */
        /* Mask 0x8, changed by KorvCSL_PllSetFractionMode. The matching Fraction value is held as
           a signed 32-bit number in KORV_PLL_CTRL_REGS_VAL_s, so it must not be treated as
           unsigned when it is computed. */
        uint32_t FractionalMode:     1;  /* [3] */
        uint32_t ForcePllReset:      1;  /* [4] */
        /* Mask 0x20, the bit that KorvCSL_PllPowerDown sets. */
        uint32_t PowerDown:          1;  /* [5] */
        uint32_t HaltVCO:            1;  /* [6] */
        uint32_t TristateLoopFilter: 1;  /* [7] */
        uint32_t PllToutAsync:       4;  /* [11:8] */
        uint32_t Sdiv:               4;  /* [15:12] input multiplier - 1 */
        uint32_t Sout:               4;  /* [19:16] output divider - 1 */
        uint32_t Reserved1:          1;  /* [20] */
        uint32_t ForcePllBypass:     1;  /* [21] */
        uint32_t DsmReset:           1;  /* [22] */
        uint32_t Reserved2:          1;  /* [23] */
        /* Seven bits hold 0 to 127, so the multiplier runs from 1 to 128. Assigning a larger
           number drops the high bits without an error: multiplier 129 would store 128, which
           becomes 0 and selects a multiplier of 1. */
        uint32_t IntProg:            7;  /* [30:24] integer multiplier - 1 */
        uint32_t Reserved3:          1;  /* [31] */
    } Bits;
} KORV_PLL_CTRL_REG_u;

/* PLL control register 2. */
typedef union {
    uint32_t Data;
    struct {
        /* The field is kept as one 16-bit number because the bits that matter differ by PLL. Code
           for the HDMI PLLs has to mask single bits: bit 8 is 0x100 and bit 12 is 0x1000. */
        uint32_t CtrlAbility:       16;  /* [15:0]; HDMI PLLs: bits 8, 9, 10, 12 shape the output */
        uint32_t ChargePumpCurrent:  8;  /* [23:16] */
        uint32_t Reserved:           8;  /* [31:24] */
    } Bits;
} KORV_PLL_CTRL2_REG_u;

/* PLL control register 3. */
typedef union {
    uint32_t Data;
    struct {
        /* The fields are packed without regard to hex digits, so build values through the union
           rather than by hand. For example, VcoRange 2 with VcoClamp 1 gives 0x0C: 2 shifted left
           by 1 is 4, and 1 shifted left by 3 is 8. */
        uint32_t VcoSlow:         1;  /* [0] */
        uint32_t VcoRange:        2;  /* [2:1] */
        uint32_t VcoClamp:        2;  /* [4:3] */
        uint32_t DsmDitherEnable: 1;  /* [5] */
        uint32_t Reserved0:       1;  /* [6] */
        uint32_t DsmDitherGain:   2;  /* [8:7] */
        uint32_t Reserved1:       4;  /* [12:9] */
        uint32_t LpfRz:           4;  /* [16:13] */
        uint32_t IrefCtrl:        3;  /* [19:17] */
        uint32_t BypassJDiv:      1;  /* [20] */
        uint32_t BypassJDout:     1;  /* [21] */
        uint32_t SelI15UB:        1;  /* [22] */
        uint32_t Reserved2:       9;  /* [31:23] */
    } Bits;
} KORV_PLL_CTRL3_REG_u;

/* Pre-/post-scaler and 4-bit divider registers: divide by Divider + 1. */
typedef union {
    uint32_t Data;
    struct {
        /* KorvCSL_PllGetRegsVal returns pre-scaler values with this bit clear, so a value that was
           read can be edited without carrying an old write strobe into the next write. */
        uint32_t WriteEnable: 1;   /* [0] */
        uint32_t Reserved0:   3;   /* [3:1] */
        /* Dividing by 4 stores 3 here, which is 0x30 in the register. The field covers divisors 1
           to 16, and a divisor of 0 has no encoding: 0 minus one would wrap to 15 and divide by
           16. */
        uint32_t Divider:     4;   /* [7:4] */
        uint32_t Reserved1:  24;   /* [31:8] */
    } Bits;
} KORV_PLL_DIVIDER_4BIT_REG_u;

/* 16-bit divider (VoutLcdPllPostscaler, Sd0ClkDivider, Sd1ClkDivider): the divisor itself. */
typedef union {
    uint32_t Data;
    struct {
        /* Unlike the 4-bit form, no one is subtracted: dividing by 4 stores 4. Mixing up the two
           encodings gives a clock that is wrong by one divider step. */
        uint32_t Divider:  16;   /* [15:0] */
        uint32_t Reserved: 16;   /* [31:16] */
    } Bits;
} KORV_PLL_DIVIDER_16BIT_REG_u;

/* 24-bit peripheral divider: the divisor; the upper byte is kept by every writer. */
typedef union {
    uint32_t Data;
    struct {
        /* Load the register first and replace only this field. Writing a bare divisor to Data
           would clear the upper byte, and in Spi2ClkDivider that byte holds the clock gate at bit
           24. */
        uint32_t Divider:  24;   /* [23:0] */
        uint32_t Reserved:  8;   /* [31:24]; Spi2ClkDivider bit 24 gates the clock */
    } Bits;
} KORV_PLL_DIVIDER_24BIT_REG_u;

/* HdmiClkSelect: the HDMI PLL's reference and the video-out PHY clock path. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t RefClkSel:         1;  /* [0] PHY reference from the TV reference select */
        uint32_t PhyTestModeEnable: 1;  /* [1] */
        uint32_t UsePhyClkVo:       1;  /* [2] video out from the PHY clock */
        /* Set selects the HDMI PLL and clear selects HDMI2, so changing this bit moves the PHY to
           another PLL. UsePhyClkVo decides separately whether video out takes the PHY clock. */
        uint32_t PhyPllSrcSel:      1;  /* [3] PHY clock from the HDMI PLL, else HDMI2 */
        uint32_t PowerDown:         1;  /* [4] */
        uint32_t Reserved0:         3;  /* [7:5] */
        uint32_t ClkRatioSelect:    2;  /* [9:8] */
        uint32_t Reserved1:         5;  /* [14:10] */
        uint32_t PllCascade:        1;  /* [15] */
        uint32_t OscSelect:         2;  /* [17:16] */
        uint32_t Reserved2:        14;  /* [31:18] */
    } Bits;
} KORV_RCT_HDMI_CLK_SELECT_REG_u;

/* SysConfig: clock modes switched around core-clock changes. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t Reserved0:        20;  /* [19:0] */
        /* The NAND controller's clock depends on this bit, so a change of the core clock also
           affects NAND timing while it is set. Change it by read-modify-write, because the same
           word holds OrcClkMode and two reserved ranges. */
        uint32_t PeripheralClkMode: 1;  /* [20] NAND controller from the core clock */
        uint32_t Reserved1:         9;  /* [29:21] */
        uint32_t OrcClkMode:        1;  /* [30] */
        uint32_t Reserved2:         1;  /* [31] */
    } Bits;
} KORV_RCT_SYS_CONFIG_REG_u;

/* PowerCtrl. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t Reserved0:    5;  /* [4:0] */
        uint32_t PwcPowerDown: 1;  /* [5] the chip powers off */
        uint32_t Reserved1:   26;  /* [31:6] */
    } Bits;
} KORV_RCT_POWER_CTRL_REG_u;

/* SoftReset0. */
typedef union {
    uint32_t Data;
    struct {
        /* KorvCSL_RctChipSoftReset triggers the reset by taking this bit from 0 to 1 and then
           loops forever, so nothing placed after that call runs. */
        uint32_t ChipSoftReset: 1;  /* [0] */
        uint32_t Dll0Reset:     1;  /* [1] */
        uint32_t Reserved:     30;  /* [31:2] */
    } Bits;
} KORV_RCT_SOFT_RESET0_REG_u;

/* RawSysConfig (the boot straps). */
typedef union {
    uint32_t Data;
    struct {
        uint32_t Reserved0:      13;  /* [12:0] */
        uint32_t RefClk48mSelect: 1;  /* [13] */
        uint32_t Reserved1:      18;  /* [31:14] */
    } Bits;
} KORV_RCT_RAW_SYS_CONFIG_REG_u;

/* AudioExtClkCtrl. */
typedef union {
    uint32_t Data;
    struct {
        uint32_t AudioClkSrc: 1;   /* [0] external audio clock */
        uint32_t Reserved:   31;   /* [31:1] */
    } Bits;
} KORV_RCT_AUDIO_EXT_CLK_CTRL_REG_u;

/* Bits of other RCT registers used by the library. */
#define KORV_RCT_POWER_CTRL_PWC_POWER_DOWN   (1U << 5)   /* PowerCtrl */
/* These masks repeat union fields for code that works on the raw word. The static assertions
   further down compare each mask with its field, so both have to be changed together. */
#define KORV_RCT_SOFT_RESET0_CHIP_SOFT_RESET (1U << 0)   /* SoftReset0 */
#define KORV_RCT_SOFT_RESET0_DLL0_RESET      (1U << 1)
/* Bit 20, value 0x00100000; the ORC mode mask below is bit 30, value 0x40000000. Both belong to
   SysConfig, while the 48 MHz mask after them belongs to RawSysConfig and must not be applied to
   the same value. */
#define KORV_RCT_SYS_CONFIG_PERIPHERAL_CLK_MODE (1U << 20) /* SysConfig */
#define KORV_RCT_SYS_CONFIG_ORC_CLK_MODE     (1U << 30)
#define KORV_RCT_RAW_SYS_CONFIG_REF_CLK_48M  (1U << 13)  /* RawSysConfig */
#define KORV_RCT_HDMI_CLK_SEL_REF_CLK_SEL    (1U << 0)   /* HdmiClkSelect */
#define KORV_RCT_HDMI_CLK_SEL_USE_PHY_CLK_VO (1U << 2)
#define KORV_RCT_HDMI_CLK_SEL_PHY_PLL_SRC_SEL (1U << 3)
#define KORV_RCT_HDMI_CLK_SEL_PLL_CASCADE    (1U << 15)

/* Chip soft reset: SoftReset0 := 6, a fixed busy count, SoftReset0 := 7; does not return. */
void KorvCSL_RctChipSoftReset(void);
/* Clear the watchdog's sticky reset status (WdtReset bit 0 under UnlockWdtClear). */
void KorvCSL_WdtClearWdtResetStatus(void);

#ifdef __cplusplus
}

/* The macro turns the field name into text for the message, so a failed check names the register
   that moved. It is removed again after the last use, which keeps the helper out of files that
   include this header. */
#define KORV_RCT_OFFSET_CHECK(field, off) \
    static_assert(__builtin_offsetof(KORV_RCT_REG_s, field) == (off), "RCT layout: " #field)
/* The offsets are written out a second time instead of being derived from the struct, so a wrong
   reserved count cannot pass unnoticed. One missing word shifts every register after it, and the
   first failing check in this list shows where the error starts. */
KORV_RCT_OFFSET_CHECK(CorePllCtrl, 0x000);
KORV_RCT_OFFSET_CHECK(CorePllFraction, 0x004);
KORV_RCT_OFFSET_CHECK(HdmiClkSelect, 0x008);
KORV_RCT_OFFSET_CHECK(Sd0ClkDivider, 0x00C);
KORV_RCT_OFFSET_CHECK(HdmiPhyCtrl, 0x010);
KORV_RCT_OFFSET_CHECK(SensorPllCtrl, 0x024);
KORV_RCT_OFFSET_CHECK(SensorPllFraction, 0x028);
KORV_RCT_OFFSET_CHECK(SensorPllPostscaler, 0x030);
KORV_RCT_OFFSET_CHECK(SysConfig, 0x034);
KORV_RCT_OFFSET_CHECK(Uart0ClkDivider, 0x038);
KORV_RCT_OFFSET_CHECK(Spi0ClkDivider, 0x03C);
KORV_RCT_OFFSET_CHECK(SensorPllPrescaler, 0x04C);
KORV_RCT_OFFSET_CHECK(PowerCtrl, 0x050);
KORV_RCT_OFFSET_CHECK(AudioPllCtrl, 0x054);
KORV_RCT_OFFSET_CHECK(AudioPllFraction, 0x058);
KORV_RCT_OFFSET_CHECK(AudioPllPostscaler, 0x05C);
KORV_RCT_OFFSET_CHECK(AudioPllPrescaler, 0x060);
KORV_RCT_OFFSET_CHECK(SoftReset0, 0x068);
KORV_RCT_OFFSET_CHECK(FioReset, 0x074);
KORV_RCT_OFFSET_CHECK(WdtReset, 0x078);
KORV_RCT_OFFSET_CHECK(PwmClkDivider, 0x084);
KORV_RCT_OFFSET_CHECK(VdspClkCtrl, 0x08C);
KORV_RCT_OFFSET_CHECK(DllSetting0, 0x090);
KORV_RCT_OFFSET_CHECK(DllSetting1, 0x094);
KORV_RCT_OFFSET_CHECK(AudioRefClkCtrl0, 0x0A4);
KORV_RCT_OFFSET_CHECK(AudioExtClkCtrl, 0x0A8);
KORV_RCT_OFFSET_CHECK(VoutTvRefClkCtrl0, 0x0AC);
KORV_RCT_OFFSET_CHECK(AudioRefClkCtrl1, 0x0B4);
KORV_RCT_OFFSET_CHECK(VoutTvRefClkCtrl1, 0x0B8);
KORV_RCT_OFFSET_CHECK(VoutLcdPllCtrl, 0x0C0);
KORV_RCT_OFFSET_CHECK(VoutLcdPllFraction, 0x0C4);
KORV_RCT_OFFSET_CHECK(VoutLcdPllPrescaler, 0x0C8);
KORV_RCT_OFFSET_CHECK(VoutLcdPllPostscaler, 0x0CC);
KORV_RCT_OFFSET_CHECK(VoutLcdRefClkCtrl1, 0x0D0);
KORV_RCT_OFFSET_CHECK(VoutLcdRefClkCtrl0, 0x0D8);
KORV_RCT_OFFSET_CHECK(DdrPllCtrl, 0x0DC);
KORV_RCT_OFFSET_CHECK(DdrPllFraction, 0x0E0);
KORV_RCT_OFFSET_CHECK(IdspPllCtrl, 0x0E4);
KORV_RCT_OFFSET_CHECK(IdspPllFraction, 0x0E8);
/* This check and the next pin the second pair of DLL lanes to 0x0F0 and 0x0F4, apart from the
   first pair at 0x090. */
KORV_RCT_OFFSET_CHECK(DllSetting2, 0x0F0);
KORV_RCT_OFFSET_CHECK(DllSetting3, 0x0F4);
KORV_RCT_OFFSET_CHECK(CorePllCtrl2, 0x100);
KORV_RCT_OFFSET_CHECK(CorePllCtrl3, 0x104);
KORV_RCT_OFFSET_CHECK(IdspPllCtrl2, 0x108);
KORV_RCT_OFFSET_CHECK(IdspPllCtrl3, 0x10C);
KORV_RCT_OFFSET_CHECK(DdrPllCtrl2, 0x110);
KORV_RCT_OFFSET_CHECK(DdrPllCtrl3, 0x114);
KORV_RCT_OFFSET_CHECK(SensorPllCtrl2, 0x11C);
KORV_RCT_OFFSET_CHECK(SensorPllCtrl3, 0x120);
KORV_RCT_OFFSET_CHECK(AudioPllCtrl2, 0x124);
KORV_RCT_OFFSET_CHECK(AudioPllCtrl3, 0x12C);
KORV_RCT_OFFSET_CHECK(VoutLcdPllCtrl2, 0x13C);
KORV_RCT_OFFSET_CHECK(VoutLcdPllCtrl3, 0x140);
KORV_RCT_OFFSET_CHECK(HdmiPllCtrl2, 0x150);
KORV_RCT_OFFSET_CHECK(HdmiPllCtrl3, 0x154);
KORV_RCT_OFFSET_CHECK(DllCtrlMisc, 0x158);
KORV_RCT_OFFSET_CHECK(HdmiPllCtrl, 0x164);
KORV_RCT_OFFSET_CHECK(HdmiPllFraction, 0x168);
KORV_RCT_OFFSET_CHECK(HdmiPhyPrescaler, 0x170);
KORV_RCT_OFFSET_CHECK(Spi0RefClkSelect, 0x19C);
KORV_RCT_OFFSET_CHECK(PwmClkSrcSelect, 0x1C4);
KORV_RCT_OFFSET_CHECK(Uart0ClkSrcSelect, 0x1C8);
KORV_RCT_OFFSET_CHECK(VoutLcdClkSelect, 0x1D4);
KORV_RCT_OFFSET_CHECK(IdspPllPostscaler, 0x1F4);
KORV_RCT_OFFSET_CHECK(Vin0ClkDivider, 0x230);
/* For an array only the first element's offset is checked. A wrong element count shows up at the
   next register instead, here RctTimer0Counter, which must still land on 0x254. */
KORV_RCT_OFFSET_CHECK(DllCtrlSel, 0x23C);
KORV_RCT_OFFSET_CHECK(RctTimer0Counter, 0x254);
KORV_RCT_OFFSET_CHECK(RctTimer0Ctrl, 0x258);
KORV_RCT_OFFSET_CHECK(UnlockWdtClear, 0x260);
KORV_RCT_OFFSET_CHECK(CortexPllCtrl, 0x264);
KORV_RCT_OFFSET_CHECK(CortexPllFraction, 0x268);
KORV_RCT_OFFSET_CHECK(CortexPllCtrl2, 0x26C);
KORV_RCT_OFFSET_CHECK(CortexPllCtrl3, 0x270);
KORV_RCT_OFFSET_CHECK(UsbPhySelect, 0x2C0);
KORV_RCT_OFFSET_CHECK(UsbReset, 0x2CC);
KORV_RCT_OFFSET_CHECK(RawSysConfig, 0x2FC);
KORV_RCT_OFFSET_CHECK(GpioDriveStrength, 0x314);
KORV_RCT_OFFSET_CHECK(ScalerReset, 0x3FC);
KORV_RCT_OFFSET_CHECK(Sd1ClkDivider, 0x434);
KORV_RCT_OFFSET_CHECK(Gpio4DriveStrength, 0x438);
KORV_RCT_OFFSET_CHECK(MuxedLvdsSpclk, 0x484);
KORV_RCT_OFFSET_CHECK(RctTimer1Counter, 0x494);
KORV_RCT_OFFSET_CHECK(RctTimer1Ctrl, 0x498);
KORV_RCT_OFFSET_CHECK(SdPllCtrl, 0x4AC);
KORV_RCT_OFFSET_CHECK(SdPllFraction, 0x4B0);
KORV_RCT_OFFSET_CHECK(SdPllCtrl2, 0x4B4);
KORV_RCT_OFFSET_CHECK(SdPllCtrl3, 0x4B8);
KORV_RCT_OFFSET_CHECK(Sd0PhyCtrl0, 0x4C0);
KORV_RCT_OFFSET_CHECK(Sd0PhyCtrl1, 0x4C4);
KORV_RCT_OFFSET_CHECK(Sd1PhyCtrl0, 0x4C8);
KORV_RCT_OFFSET_CHECK(Sd1PhyCtrl1, 0x4CC);
KORV_RCT_OFFSET_CHECK(CortexClkSrcSelect, 0x4F8);
KORV_RCT_OFFSET_CHECK(Spi2ClkDivider, 0x518);
KORV_RCT_OFFSET_CHECK(Spi2RefClkSelect, 0x51C);
KORV_RCT_OFFSET_CHECK(EnetPllCtrl, 0x520);
KORV_RCT_OFFSET_CHECK(EnetPllFraction, 0x524);
KORV_RCT_OFFSET_CHECK(EnetPllCtrl2, 0x528);
KORV_RCT_OFFSET_CHECK(EnetPllCtrl3, 0x52C);
KORV_RCT_OFFSET_CHECK(EnetPllPostscaler, 0x534);
/* The second HDMI PLL is checked in its own order, with the fraction register last. */
KORV_RCT_OFFSET_CHECK(Hdmi2PllCtrl, 0x6BC);
KORV_RCT_OFFSET_CHECK(Hdmi2PllCtrl2, 0x6C0);
KORV_RCT_OFFSET_CHECK(Hdmi2PllCtrl3, 0x6C4);
KORV_RCT_OFFSET_CHECK(Hdmi2PllFraction, 0x6C8);
KORV_RCT_OFFSET_CHECK(Sd0PhyCtrl2, 0x6F0);
KORV_RCT_OFFSET_CHECK(Sd1PhyCtrl2, 0x6F4);
KORV_RCT_OFFSET_CHECK(RingOscObsv, 0x710);
KORV_RCT_OFFSET_CHECK(SoPipClkDivider, 0x744);
KORV_RCT_OFFSET_CHECK(Sensor2PllCtrl, 0x748);
KORV_RCT_OFFSET_CHECK(Sensor2PllFraction, 0x74C);
KORV_RCT_OFFSET_CHECK(Sensor2PllCtrl2, 0x750);
KORV_RCT_OFFSET_CHECK(Sensor2PllCtrl3, 0x754);
KORV_RCT_OFFSET_CHECK(Uart1ClkDivider, 0x75C);
KORV_RCT_OFFSET_CHECK(Uart1ClkSrcSelect, 0x760);
KORV_RCT_OFFSET_CHECK(Uart2ClkDivider, 0x764);
KORV_RCT_OFFSET_CHECK(Uart2ClkSrcSelect, 0x768);
KORV_RCT_OFFSET_CHECK(DdrioDllStatus, 0x76C);
/* No register follows DdrioDllStatus, so only the total size can catch a wrong length of that
   array: 0x76C plus four words of 4 bytes gives 0x77C. */
static_assert(sizeof(KORV_RCT_REG_s) == 0x77C, "RCT layout: size");
/* For the PLL unions only the size is checked here, which catches fields that add up to more than
   32 bits. Two widths changed in opposite directions would still pass, so compare any edit with
   the bit ranges noted beside the fields. */
static_assert(sizeof(KORV_PLL_CTRL_REG_u) == 4 && sizeof(KORV_PLL_CTRL2_REG_u) == 4 &&
              sizeof(KORV_PLL_CTRL3_REG_u) == 4 && sizeof(KORV_PLL_DIVIDER_4BIT_REG_u) == 4 &&
              sizeof(KORV_PLL_DIVIDER_16BIT_REG_u) == 4 && sizeof(KORV_PLL_DIVIDER_24BIT_REG_u) == 4,
              "RCT field unions are one word");
#undef KORV_RCT_OFFSET_CHECK

/* The named fields sit at the bits the register layer uses. */
#define KORV_RCT_FIELD_BITS(Union, Field, Value) \
    ([] { decltype(Union::Bits) b{}; b.Field = Value; return __builtin_bit_cast(uint32_t, b); }())
/* Each check sets a single field in a zeroed struct and compares the resulting word with the mask
   used by raw-register code. The comparison happens at compile time and costs nothing at run time. */
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_POWER_CTRL_REG_u, PwcPowerDown, 1) == KORV_RCT_POWER_CTRL_PWC_POWER_DOWN);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_SOFT_RESET0_REG_u, ChipSoftReset, 1) == KORV_RCT_SOFT_RESET0_CHIP_SOFT_RESET);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_SOFT_RESET0_REG_u, Dll0Reset, 1) == KORV_RCT_SOFT_RESET0_DLL0_RESET);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_SYS_CONFIG_REG_u, PeripheralClkMode, 1) ==
              KORV_RCT_SYS_CONFIG_PERIPHERAL_CLK_MODE);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_SYS_CONFIG_REG_u, OrcClkMode, 1) == KORV_RCT_SYS_CONFIG_ORC_CLK_MODE);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_RAW_SYS_CONFIG_REG_u, RefClk48mSelect, 1) ==
              KORV_RCT_RAW_SYS_CONFIG_REF_CLK_48M);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, RefClkSel, 1) == KORV_RCT_HDMI_CLK_SEL_REF_CLK_SEL);
/* No mask is defined for this bit, so its position is compared with a literal shift. */
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, PhyTestModeEnable, 1) == (1U << 1));
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, UsePhyClkVo, 1) ==
              KORV_RCT_HDMI_CLK_SEL_USE_PHY_CLK_VO);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, PhyPllSrcSel, 1) ==
              KORV_RCT_HDMI_CLK_SEL_PHY_PLL_SRC_SEL);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, PowerDown, 1) == (1U << 4));
/* A two-bit field is tested with 3 so that the check covers both its bits: the result must be
   0x300. A test with 1 would still pass if the field had shrunk to one bit. */
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, ClkRatioSelect, 3) == (3U << 8));
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, PllCascade, 1) == KORV_RCT_HDMI_CLK_SEL_PLL_CASCADE);
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_HDMI_CLK_SELECT_REG_u, OscSelect, 3) == (3U << 16));
static_assert(KORV_RCT_FIELD_BITS(KORV_RCT_AUDIO_EXT_CLK_CTRL_REG_u, AudioClkSrc, 1) == 1U);
#undef KORV_RCT_FIELD_BITS
static_assert(sizeof(KORV_RCT_HDMI_CLK_SELECT_REG_u) == 4 && sizeof(KORV_RCT_SYS_CONFIG_REG_u) == 4 &&
              sizeof(KORV_RCT_POWER_CTRL_REG_u) == 4 && sizeof(KORV_RCT_SOFT_RESET0_REG_u) == 4 &&
              sizeof(KORV_RCT_RAW_SYS_CONFIG_REG_u) == 4 && sizeof(KORV_RCT_AUDIO_EXT_CLK_CTRL_REG_u) == 4,
              "RCT field unions are one word");
#endif

/* Named accesses for the programs and the board: the boot straps, the DLL lanes, the reference
 * counter of timer 0, the USB reset and the ring oscillator's measurement. */
static inline uint32_t KorvCSL_RctGetRawSysConfig(void) { return _pKorvRCT_Reg->RawSysConfig; }
/* Replaces all 32 bits. To switch one clock mode, the caller must start from the register's
   current value, because any bit left out of Value is cleared. */
static inline void KorvCSL_RctSetSysConfig(uint32_t Value) { _pKorvRCT_Reg->SysConfig = Value; }

/* The four DLL settings, lanes 0-3 in order (DllSetting0-3). */
static inline void KorvCSL_RctGetDllSettings(uint32_t *pDll)
{
    /* pDll must have room for four words. The lanes are read one after another, so the result is
       not a single snapshot if a setting changes in between. */
    pDll[0] = _pKorvRCT_Reg->DllSetting0;
    pDll[1] = _pKorvRCT_Reg->DllSetting1;
    pDll[2] = _pKorvRCT_Reg->DllSetting2;
    pDll[3] = _pKorvRCT_Reg->DllSetting3;
}
static inline void KorvCSL_RctSetDllSettings(const uint32_t *pDll)
{
    /* Takes the same lane order that KorvCSL_RctGetDllSettings fills in, so an array saved by that
       function can be passed back unchanged. The four writes are separate volatile accesses, and
       for a short time the lanes hold a mix of old and new settings. */
    _pKorvRCT_Reg->DllSetting0 = pDll[0];
    _pKorvRCT_Reg->DllSetting1 = pDll[1];
    _pKorvRCT_Reg->DllSetting2 = pDll[2];
    _pKorvRCT_Reg->DllSetting3 = pDll[3];
}

static inline uint32_t KorvCSL_RctGetTimer0Ctrl(void) { return _pKorvRCT_Reg->RctTimer0Ctrl; }
/* Takes one of the KORV_RCT_TIMER_CTRL_e values and replaces the whole control word. Reading the
   control word first with the getter above lets a caller put the previous mode back afterwards. */
static inline void KorvCSL_RctSetTimer0Ctrl(uint32_t Value) { _pKorvRCT_Reg->RctTimer0Ctrl = Value; }
/* Reads the count without freezing it. A caller that needs a stable value writes
   KORV_RCT_TIMER_FREEZE first. */
static inline uint32_t KorvCSL_RctGetTimer0Counter(void) { return _pKorvRCT_Reg->RctTimer0Counter; }

/* Holds the USB controller in reset (UsbReset bit 0). */
static inline void KorvCSL_RctAssertUsbReset(void) { _pKorvRCT_Reg->UsbReset |= 1U; }

/* The ring oscillator's measurement control, the word before RingOscObsv. */
#define KORV_RCT_RING_OSC_CTRL_ADDR 0xEC17070CU
/* The address is fixed at compile time as the block base plus 0x70C, so this write does not go
   through _pKorvRCT_Reg and does not follow a change of that pointer. The volatile access keeps
   the compiler from dropping or merging the write. */
static inline void KorvCSL_RctSetRingOscCtrl(uint32_t Value)
{
    *(volatile uint32_t *)(uintptr_t)KORV_RCT_RING_OSC_CTRL_ADDR = Value;
}

#endif
