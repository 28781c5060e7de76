/*
 * Bootstrap: the 4096 bytes of NAND block 0 pages 0-1.
 *
 * The boot ROM copies this image into on-chip SRAM and starts it at its first byte with the MMU
 * off. The image is seen at 0xFFFF0000, where it runs, and at 0xE0030000, where it reads its DRAM
 * training record. No stack, no library, no console: all state is in registers.
 *
 * First stage (SRAM): start the general timer, apply the training record to the DRAM parameter
 * table below and seed the DDR controller's scratch register, bring up the PLLs and the DDR
 * controller from the table, copy the second stage to DRAM 0x200 and the boot data block to
 * DRAM 0x50, jump to 0x200.
 *
 * Second stage (DRAM 0x200): set up the flash controller for 2048-byte pages and 64 pages a block
 * (the spare size from the strap), read the system partition table, the user partition table and
 * the primary bad-block table one page each into the reserved low-memory window, load the
 * BOOTLOADER partition block by block over the good blocks of its span to its RAM load address and
 * jump there.
 *
 * Every part sits at a fixed offset of the image (.org below; the assembler refuses a part that
 * runs into the next one, and the linker script checks the offsets and the total size).
 */

/* The second stage with its register, window and geometry names */
#include "KorvBst_SecondStage.inc"

/* Register blocks */
#define DDRC_BASE           0xDFFE0800
#define DDRC_SCRATCH        0xDFFE08B8
#define GTIMER_BASE         0xE800B000
#define SRAM_IMAGE          0xFFFF0000      /* the image where it runs */
#define RECORD_VIEW         0xE0030E00      /* training record, read through the FIFO view */

/* Clock/reset controller offsets */
#define RCT_CORE_PLL_CTRL       0x000
#define RCT_CORE_PLL_CTRL2      0x100
#define RCT_CORE_PLL_CTRL3      0x104
#define RCT_DDR_PLL_CTRL        0x0DC
#define RCT_DDR_PLL_CTRL2       0x110
#define RCT_DDR_PLL_CTRL3       0x114
#define RCT_CORTEX_PLL_CTRL     0x264
#define RCT_CORTEX_PLL_CTRL2    0x26C
#define RCT_CORTEX_PLL_CTRL3    0x270
#define RCT_DLL_SETTING0        0x090
#define RCT_DLL_SETTING1        0x094
#define RCT_DLL_SETTING2        0x0F0
#define RCT_DLL_SETTING3        0x0F4
#define RCT_DLL_CTRL_SEL0       0x23C
#define RCT_DLL_CTRL_MISC       0x158
#define RCT_TIMER0_COUNTER      0x254
#define RCT_TIMER0_CTRL         0x258

/* DDR controller offsets */
#define DDRC_CTRL           0x00
#define DDRC_CMD            0x14            /* operation bits: read 1 until done */
#define DDRC_MRS            0x18            /* mode-register command, bit 31 busy */

/* General timer */
#define GT_STATUS           0x00
#define GT_RELOAD           0x04
#define GT_FIRST_MATCH      0x08
#define GT_SECOND_MATCH     0x0C
#define GT_CTRL             0x30

/* Image offsets */
#define OFF_DDR_INIT        0x068
#define OFF_RESTORE         0x498
#define OFF_PARAM_TABLE     0x618
#define OFF_EMPTY           0x6E8
#define OFF_STAGE2          0x6F0
#define OFF_BOOT_DATA       0x930
#define OFF_RECORD          0xE00
#define BOOT_DATA_SIZE      0x30

/* A word of the DRAM parameter table, as an offset from the table's first word */
#define T(image_offset)     ((image_offset) - OFF_PARAM_TABLE)

    .section .bst, "ax"
    .balign 4

/* ---- 0x000: entry sequence of the first stage ---------------------------------------------- */
    .global BST_Entry
    .type BST_Entry, %function
BST_Entry:
    bl      BST_RestoreTraining
    bl      BST_Empty
    bl      BST_DdrInit

    /* Second stage to DRAM 0x200, 16 bytes at a time. */
    adr     x0, BST_Stage2
    mov     x1, #WIN_STAGE2
    mov     x2, #STAGE2_SIZE
    KORV_COPY16

    /* Boot data block to DRAM 0x50. */
    adr     x0, BST_BootData
    mov     x1, #WIN_BOOT_DATA
    mov     x2, #BOOT_DATA_SIZE
    KORV_COPY16

    KORV_ENTER_SECOND_STAGE
    .ltorg

/* ---- 0x068: DDR bring-up -------------------------------------------------------------------- */
/*
 * Registers: x19 clock/reset controller, x20 DDR controller, x21 parameter table, w22 the control
 * word base K, x28 the return address. BST_Wait and BST_DdrcOp/BST_DdrcMrs are leaves;
 * BST_PllPulse keeps its return address in x27.
 */
    .org    OFF_DDR_INIT
    .global BST_DdrInit
    .type BST_DdrInit, %function
BST_DdrInit:
    mov     x28, x30
    ldr     x19, =RCT_BASE
    ldr     x20, =DDRC_BASE
    adr     x21, BST_DramParamTable

    /* 1. DDR PLL from the table. */
    ldr     w1, [x21, #T(0x630)]
    str     w1, [x19, #RCT_DDR_PLL_CTRL]
    ldr     w2, [x21, #T(0x634)]
    str     w2, [x19, #RCT_DDR_PLL_CTRL2]
    ldr     w2, [x21, #T(0x638)]
    str     w2, [x19, #RCT_DDR_PLL_CTRL3]
    add     x0, x19, #RCT_DDR_PLL_CTRL
    bl      BST_PllPulse

    /* 2. Core PLL from literals. */
    ldr     w1, =0x1F100000
    str     w1, [x19, #RCT_CORE_PLL_CTRL]
    ldr     w2, =0x3F770000
    str     w2, [x19, #RCT_CORE_PLL_CTRL2]
    ldr     w2, =0x00068300
    str     w2, [x19, #RCT_CORE_PLL_CTRL3]
    add     x0, x19, #RCT_CORE_PLL_CTRL
    bl      BST_PllPulse

    /* 3. Cortex PLL from the table. */
    ldr     w1, [x21, #T(0x618)]
    str     w1, [x19, #RCT_CORTEX_PLL_CTRL]
    ldr     w2, [x21, #T(0x61C)]
    str     w2, [x19, #RCT_CORTEX_PLL_CTRL2]
    ldr     w2, [x21, #T(0x620)]
    str     w2, [x19, #RCT_CORTEX_PLL_CTRL3]
    add     x0, x19, #RCT_CORTEX_PLL_CTRL
    bl      BST_PllPulse

    /* 4. DLLs, then let them settle. */
    ldr     w1, [x21, #T(0x640)]
    str     w1, [x19, #RCT_DLL_SETTING0]
    ldr     w1, [x21, #T(0x644)]
    str     w1, [x19, #RCT_DLL_SETTING1]
    ldr     w1, [x21, #T(0x648)]
    str     w1, [x19, #RCT_DLL_SETTING2]
    ldr     w1, [x21, #T(0x64C)]
    str     w1, [x19, #RCT_DLL_SETTING3]
    ldr     w1, [x21, #T(0x650)]
    str     w1, [x19, #RCT_DLL_CTRL_SEL0]
    ldr     w1, [x21, #T(0x654)]
    str     w1, [x19, #RCT_DLL_CTRL_SEL0 + 4]
    ldr     w1, [x21, #T(0x658)]
    str     w1, [x19, #RCT_DLL_CTRL_SEL0 + 8]
    ldr     w1, [x21, #T(0x65C)]
    str     w1, [x19, #RCT_DLL_CTRL_SEL0 + 12]
    ldr     w1, [x21, #T(0x660)]
    str     w1, [x19, #RCT_DLL_CTRL_MISC]
    mov     w0, #120
    bl      BST_Wait
    mov     w0, #960
    bl      BST_Wait
    ldr     w0, [x21, #T(0x668)]
    bl      BST_Wait

    /* 5. Reference voltage. */
    ldr     w1, [x21, #T(0x69C)]
    str     w1, [x20, #0xB4]
    mov     w1, #0x100
    str     w1, [x20, #0x2C]

    /* 6. K = table base word without bits 6:0, plus bit 3 of the control word as found. */
    ldr     w22, [x21, #T(0x66C)]
    and     w22, w22, #~0x7F
    ldr     w1, [x20, #DDRC_CTRL]
    and     w1, w1, #0x8
    orr     w22, w22, w1
    str     w22, [x20, #DDRC_CTRL]
    mov     w0, #0x8
    bl      BST_DdrcOp

    /* 7. Timing and delay registers. */
    ldr     w1, [x21, #T(0x684)]
    str     w1, [x20, #0x20]
    ldr     w1, [x21, #T(0x670)]
    str     w1, [x20, #0x04]
    ldr     w1, [x21, #T(0x674)]
    str     w1, [x20, #0x08]
    ldr     w1, [x21, #T(0x678)]
    str     w1, [x20, #0x0C]
    ldr     w1, [x21, #T(0x67C)]
    str     w1, [x20, #0x10]
    ldr     w1, [x21, #T(0x698)]
    str     w1, [x20, #0x44]
    ldr     w1, [x21, #T(0x68C)]
    str     w1, [x20, #0x24]
    ldr     w1, [x21, #T(0x690)]
    str     w1, [x20, #0x48]
    ldr     w1, [x21, #T(0x694)]
    str     w1, [x20, #0x4C]
    ldr     w1, [x21, #T(0x680)]
    str     w1, [x20, #0x30]
    ldr     w1, [x21, #T(0x6A4)]
    str     w1, [x20, #0xA8]
    ldr     w1, [x21, #T(0x6A0)]
    str     w1, [x20, #0xA4]
    mov     w1, #0x860
    str     w1, [x20, #0x28]
    ldr     w1, [x21, #T(0x6A8)]
    str     w1, [x20, #0xCC]
    mov     w0, #24
    bl      BST_Wait

    /* 8. */
    orr     w1, w22, #0x8
    str     w1, [x20, #DDRC_CTRL]
    ldr     w0, =48024
    bl      BST_Wait
    orr     w1, w22, #0xC
    str     w1, [x20, #DDRC_CTRL]
    mov     w0, #264
    bl      BST_Wait

    /* 9. Only with bit 3 of K: request, acknowledge, +0x90, wait for +0x9C, release. */
    tbz     w22, #3, 9f
    ldr     w1, [x20, #0x44]
    orr     w1, w1, #(1 << 26)
    str     w1, [x20, #0x44]
1:  ldr     w1, [x20, #0x44]
    tbz     w1, #27, 1b
    mov     w1, #0xF0000000
    str     w1, [x20, #0x90]
2:  ldr     w1, [x20, #0x9C]
    tbnz    w1, #0, 2b
    ldr     w1, [x20, #0x44]
    and     w1, w1, #~(1 << 26)
    str     w1, [x20, #0x44]
9:
    /* 10. Mode registers, set point 0, then (MR13 bit 6) set point 1, then MR13 again. */
    ldr     w0, [x21, #T(0x6DC)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6C4)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6BC)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6B4)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6CC)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6E0)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6D4)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6DC)]
    orr     w0, w0, #0x40
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6C8)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6C0)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6B8)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6D0)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6E4)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6D8)]
    bl      BST_DdrcMrs
    ldr     w0, [x21, #T(0x6DC)]
    bl      BST_DdrcMrs

    /* 11. */
    orr     w23, w22, #0x60000000
    and     w1, w23, #~(1 << 30)
    orr     w1, w1, #0xC
    str     w1, [x20, #DDRC_CTRL]
    mov     w0, #0x10
    bl      BST_DdrcOp
    and     w1, w23, #~(1 << 29)
    orr     w1, w1, #0xC
    str     w1, [x20, #DDRC_CTRL]
    mov     w0, #0x10
    bl      BST_DdrcOp
    orr     w1, w23, #0xC
    str     w1, [x20, #DDRC_CTRL]
    mov     w0, #24
    bl      BST_Wait
    mov     w0, #0x20
    bl      BST_DdrcOp
    mov     w0, #0x4
    bl      BST_DdrcOp

    /* 12. */
    ldr     w1, [x21, #T(0x688)]
    str     w1, [x20, #0x20]
    mov     w1, #0x860
    str     w1, [x20, #0x28]
    ldr     w1, [x21, #T(0x6AC)]
    str     w1, [x20, #0x3C]
    orr     w1, w22, #0xE
    str     w1, [x20, #DDRC_CTRL]
    mov     w1, #1
    str     w1, [x20, #0x1C]
    ldr     w1, [x21, #T(0x6B0)]
    str     w1, [x20, #0x38]
    orr     w1, w22, #0xF
    str     w1, [x20, #DDRC_CTRL]
    ret     x28

/* Wait until reference counter 0 has counted w0 ticks of 24 MHz (x19: clock/reset controller). */
    .type BST_Wait, %function
BST_Wait:
    mov     w1, #1
    str     w1, [x19, #RCT_TIMER0_CTRL]     /* reset */
    str     wzr, [x19, #RCT_TIMER0_CTRL]    /* run */
1:  mov     w1, #2
    str     w1, [x19, #RCT_TIMER0_CTRL]     /* latch */
    ldr     w2, [x19, #RCT_TIMER0_COUNTER]
    str     wzr, [x19, #RCT_TIMER0_CTRL]    /* release */
    cmp     w2, w0
    b.lo    1b
    ret

/* Write-enable pulse of the PLL control register at x0 holding w1, then wait 120 ticks. */
    .type BST_PllPulse, %function
BST_PllPulse:
    mov     x27, x30
    orr     w2, w1, #1
    str     w2, [x0]
    and     w2, w1, #~1
    str     w2, [x0]
    mov     w0, #120
    bl      BST_Wait
    ret     x27

/* Start the DDR controller operation(s) w0 and poll until their bits read 0. */
    .type BST_DdrcOp, %function
BST_DdrcOp:
    str     w0, [x20, #DDRC_CMD]
1:  ldr     w1, [x20, #DDRC_CMD]
    tst     w1, w0
    b.ne    1b
    ret

/* Issue the mode-register command w0 and poll until the busy bit 31 reads 0. */
    .type BST_DdrcMrs, %function
BST_DdrcMrs:
    str     w0, [x20, #DDRC_MRS]
1:  ldr     w1, [x20, #DDRC_MRS]
    tbnz    w1, #31, 1b
    ret
    .ltorg

/* ---- 0x498: training-record restore --------------------------------------------------------- */
    .org    OFF_RESTORE
    .global BST_RestoreTraining
    .type BST_RestoreTraining, %function
BST_RestoreTraining:
    /* General timer counter 0, free running (nothing here reads it). */
    ldr     x0, =GTIMER_BASE
    str     wzr, [x0, #GT_CTRL]
    mov     w1, #0xFFFFFFFF
    str     w1, [x0, #GT_STATUS]
    str     wzr, [x0, #GT_RELOAD]
    str     wzr, [x0, #GT_FIRST_MATCH]
    str     wzr, [x0, #GT_SECOND_MATCH]
    ldr     w1, =0x3FFFFFFF
    str     w1, [x0, #GT_RELOAD]
    mov     w1, #0x40000000
    str     w1, [x0, #GT_STATUS]
    ldr     w1, [x0, #GT_CTRL]
    orr     w1, w1, #1
    str     w1, [x0, #GT_CTRL]

    ldr     x2, =RECORD_VIEW
    ldr     w3, [x2, #0x00]                 /* valid word */
    cbz     w3, 9f                          /* no record */
    ldr     x4, =DDRC_SCRATCH
    ldr     w5, =0x4B6F7276
    str     w5, [x4]
    tbnz    w3, #31, 9f                     /* present, not applied */

    /* Patch the parameter table where it runs. */
    ldr     w5, [x2, #0x04]
    ldr     x6, =(SRAM_IMAGE + 0x6A0)       /* DQ write delay */
    str     w5, [x6]
    ldr     w5, [x2, #0x08]
    ldr     x6, =(SRAM_IMAGE + 0x69C)       /* reference voltage */
    str     w5, [x6]
    ldr     w5, [x2, #0x0C]
    ldr     x6, =(SRAM_IMAGE + 0x640)       /* DLL settings 0-3 */
    str     w5, [x6]
    ldr     w5, [x2, #0x10]
    ldr     x6, =(SRAM_IMAGE + 0x644)
    str     w5, [x6]
    ldr     w5, [x2, #0x14]
    ldr     x6, =(SRAM_IMAGE + 0x648)
    str     w5, [x6]
    ldr     w5, [x2, #0x18]
    ldr     x6, =(SRAM_IMAGE + 0x64C)
    str     w5, [x6]
    ldr     w5, [x2, #0x1C]
    ldr     x6, =(SRAM_IMAGE + 0x6E0)       /* MR14, both set points */
    str     w5, [x6]
    ldr     x6, =(SRAM_IMAGE + 0x6E4)
    str     w5, [x6]
    ldr     w5, [x2, #0x24]
    ldr     x6, =(SRAM_IMAGE + 0x6A4)       /* DQ read delay */
    str     w5, [x6]

    /* Scratch seed: state S < 3 gives S << 24, otherwise the marker. */
    ldr     w5, [x2, #0x40]
    cmp     w5, #3
    b.ge    1f
    lsl     w5, w5, #24
    b       2f
1:  ldr     w5, [x2, #0x20]
2:  str     w5, [x4]
9:  ret
    .ltorg

/* ---- 0x618: DRAM parameter table (52 words) ------------------------------------------------- */
    .org    OFF_PARAM_TABLE
    .global BST_DramParamTable
    .type BST_DramParamTable, %object
BST_DramParamTable:
    .word   0x1C100000, 0x3F770000, 0x00068300      /* 0x618 Cortex PLL Ctrl, Ctrl2, Ctrl3 */
    .word   0x1F100000, 0x3F770000, 0x00068300      /* 0x624 core PLL (not read) */
    .word   0x31101000, 0x3F711000, 0x00028302      /* 0x630 DDR PLL Ctrl, Ctrl2, Ctrl3 */
    .word   0x00001000                              /* 0x63C not read */
    .word   0x002F080A, 0x002F080A, 0x002F080A, 0x002F080A  /* 0x640 DllSetting0-3 */
    .word   0x0041B9B1, 0x0041B9B1, 0x0041B9B1, 0x0041B9B1  /* 0x650 DllCtrlSel */
    .word   0x12F18000                              /* 0x660 DllCtrlMisc */
    .word   0x0000B041                              /* 0x664 not read */
    .word   10000                                   /* 0x668 second settling delay (ticks) */
    .word   0x6D002E8F                              /* 0x66C control word base */
    .word   0x702862D8, 0x862D2212, 0x455E9CF3, 0x60000124  /* 0x670 +0x04, +0x08, +0x0C, +0x10 */
    .word   0x000000E4                              /* 0x680 +0x30 */
    .word   0x000000A0                              /* 0x684 +0x20, first write */
    .word   0x000000A0                              /* 0x688 +0x20, second write */
    .word   0x000200BC                              /* 0x68C +0x24 */
    .word   0x0B07BB07                              /* 0x690 +0x48 */
    .word   0x00AA7000                              /* 0x694 +0x4C */
    .word   0xA1FC1200                              /* 0x698 +0x44 */
    .word   0x0468D1A3                              /* 0x69C +0xB4 CA/DQ reference voltage */
    .word   0xC52A54A9                              /* 0x6A0 +0xA4 DQ write delay */
    .word   0x000CE739                              /* 0x6A4 +0xA8 DQ read delay */
    .word   0x00000034                              /* 0x6A8 +0xCC */
    .word   0x00005C44                              /* 0x6AC +0x3C */
    .word   0x00000030                              /* 0x6B0 +0x38 */
    .word   0x01010044, 0x01010044                  /* 0x6B4 MR1, set points 0 and 1 */
    .word   0x01020024, 0x01020024                  /* 0x6BC MR2 */
    .word   0x01030031, 0x01030031                  /* 0x6C4 MR3 */
    .word   0x010B0015, 0x010B0015                  /* 0x6CC MR11 */
    .word   0x010C0014, 0x010C0014                  /* 0x6D4 MR12 */
    .word   0x010D0000                              /* 0x6DC MR13 */
    .word   0x010E0007, 0x010E0007                  /* 0x6E0 MR14, set points 0 and 1 */

/* ---- 0x6E8: empty routine -------------------------------------------------------------------- */
    .org    OFF_EMPTY
    .global BST_Empty
    .type BST_Empty, %function
BST_Empty:
    ret

/* ---- 0x6F0: second stage, run at DRAM 0x200 ------------------------------------------------- */
/* KorvBst_SecondStage.inc; the bootloader's reload stub is the same code without the timing copy. */
    .org    OFF_STAGE2
    .global BST_Stage2
    .type BST_Stage2, %function
BST_Stage2:
    KORV_BST_SECOND_STAGE 1

/* ---- 0x930: boot data block, copied to DRAM 0x50 -------------------------------------------- */
    .org    OFF_BOOT_DATA
    .global BST_BootData
    .type BST_BootData, %object
BST_BootData:
    .asciz  "KorvantisCamera"                                   /* 0x50: BST ID string */
    .word   0x20202020, 0x20202020, 0x20204020                  /* 0x60: NAND Timing0-5 */
    .word   0x20202020, 0x20202020, 0x20202020
    .word   0, 0                                                /* 0x78 */

/* ---- 0xE00: DRAM training record (none as built) -------------------------------------------- */
    .org    OFF_RECORD
    .global BST_DramTrainingRecord
    .type BST_DramTrainingRecord, %object
BST_DramTrainingRecord:
    .fill   17, 4, 0
    .size   BST_DramTrainingRecord, 0x44

    .org    0x1000
