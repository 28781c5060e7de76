/*
 * The DRAM training routines that run from the on-chip SRAM, kept back to back in the bootloader's
 * read-only data: the read-training routine, the write-training routine and the reload stub.
 *
 * The training start functions copy 0xD00 bytes from the start of a routine to 0xE0030000, the
 * reload stub to 0xE0030DC0, and jump to 0xE0030000 with the MMU and caches off on core 0. A
 * routine uses no DRAM at all until its very end: code, work area, stack and log lie in SRAM.
 * It enters the controller's training mode, sweeps the DDR controller's delays and reference
 * voltages against the LPDDR4 calibration patterns, programs the centre of the passing region
 * (DQ read delay +0xA8, reference voltages +0xB4, DllSetting0-3; or DQ write delay +0xA4 and MR14
 * of both channels), leaves training mode, copies the reload stub to DRAM 0x200 and jumps there.
 * The stub (the bootstrap's second stage without the NAND timing copy) reloads the bootloader
 * from NAND, since DRAM contents can no longer be trusted.
 *
 * Results: the scratch register keeps its state byte and has bits 23:0 cleared on success; a lane
 * without a window (no accumulated sweep point, or a margin range missing) or a read training
 * whose overall window got no lane clears the whole register, and then every register the
 * routine would program gets back the value it had on entry.
 *
 * SRAM while a routine runs:
 *   0xE0030000  the routine (read 0xC70 bytes, write 0xA20 bytes)
 *   0xE0030D40  log header {write pointer, bit accumulator, bit count}; below it the work area
 *               (WORK_BYTES, SP starts under it; the routines push nothing)
 *   0xE0030D4C  log words, up to the reload stub (entries beyond are dropped)
 *   0xE0030DC0  the reload stub, 0x240 bytes
 *
 * Log: each routine appends 8-bit and 32-bit entries, packed bit-wise from the accumulator's bit 0
 * upwards. Read training: per pass and lane the voltage centre and the DLL centre (24 bytes), then
 * the overall voltage window word: 28 bytes. Write training: per lane the voltage centre minus 6
 * and the write-delay centre (8 bytes), then the last lane's accumulated word: 12 bytes.
 *
 * Every routine reaches its constants through its own literal pool and branches only inside its
 * own bytes: it is position independent and calls nothing outside itself. The assembler refuses a
 * routine that grows past its size (.org), and a check below refuses sizes that would reach into
 * the work area.
 *
 * Register use inside a routine:
 *   level-2 leaves (mwr, phy, logput) clobber x0-x7 only;
 *   level-1 routines (prep, sweeps, lane result, ...) keep their return address in x17 and may
 *   clobber x0-x16; the voltage sweeps are leaves and also use x25-x27;
 *   the main flow keeps x18-x24, x28 and x29:
 *     x18 pass count, x19 DDR controller, x20 clock/reset controller, x21 log header,
 *     w22 lane, w23 the lane's byte mask, w24 failure flag, w28 sweep point, w29 sweep mode
 *     (bit 0: 0 accumulate, 1 margins; bits 15:8 the sweep's end).
 */
#include "../bst/KorvBst_SecondStage.inc"

#define DDRC_BASE           0xDFFE0800
#define DDRC_CTRL           0x00
#define DDRC_CMD            0x14            /* operation bits: read 1 until done */
#define DDRC_MRS            0x18            /* mode-register command, bit 31 busy */
#define DDRC_REQ            0x44            /* bit 26 training request, bit 27 acknowledge */
#define DDRC_EXPECT         0x50            /* eight expected-pattern words */
#define DDRC_READBACK       0x70            /* eight read-back words */
#define DDRC_PHY_CMD        0x90            /* 31:28 type, 15:8 mode register, 7:0 data */
#define DDRC_PHY_BUSY       0x9C
#define DDRC_WDELAY         0xA4            /* DQ write delay: four 7-bit fields */
#define DDRC_RDELAY         0xA8            /* DQ read delay: a 4-bit field per lane at 1 + 5 x lane */
#define DDRC_VREF           0xB4            /* reference voltages: four 7-bit fields */
#define DDRC_SCRATCH        0xB8

#define RCT_DLL_SETTING0    0x090
#define RCT_DLL_SETTING1    0x094
#define RCT_DLL_SETTING2    0x0F0
#define RCT_DLL_SETTING3    0x0F4
#define RCT_TIMER0_COUNTER  0x254
#define RCT_TIMER0_CTRL     0x258
#define RCT_RING_OSC_OBSV   0x710
#define RCT_DDRIO_DLL_STAT0 0x76C           /* + 4 x lane; bits 20:16 the lock value L */

#define SRAM_ROUTINE        0xE0030000
#define SRAM_LOG_HEADER     0xE0030D40
#define SRAM_LOG_START      0xE0030D4C
#define SRAM_STUB           0xE0030DC0
#define SRAM_LOG_END        SRAM_STUB       /* the log stays below the reload stub */

#define READ_SIZE           0xC70
#define WRITE_SIZE          0xA20
#define RELOAD_SIZE         0x240

/* Work area, as offsets from the log header (x21). */
#define W_EXPECT            (-32)           /* the eight expected words */
#define W_ACC               (-36)           /* the lane's accumulated window extremes */
#define W_MARGIN            (-40)           /* first top, last top, first bottom, last bottom */
#define W_PROGRESS          (-44)           /* the margin sweep's progress, 0-3 */
#define W_OVERALL           (-48)           /* read: the overall accumulated word */
#define W_SAVE              (-64)           /* four saved words of a sweep */
#define W_ENTRY             (-96)           /* entry values of the registers programmed */
#define WORK_BYTES          96

/* Each routine's room (.org at its end) lies below its work area. */
#if READ_SIZE > SRAM_LOG_HEADER - SRAM_ROUTINE - WORK_BYTES || \
    WRITE_SIZE > SRAM_LOG_HEADER - SRAM_ROUTINE - WORK_BYTES
#error "a training routine's room reaches into its work area"
#endif

#define NO_POINT            0xFF            /* "none yet" for a window start or a margin point */
#define EMPTY_ACC           0x00FF00FF
#define PATTERN             0xAAAA5555

#define CMD_ENTER           0xF0000001
#define CMD_EXIT            0xF0000000
#define CMD_FINISH          0xB0000007
#define CMD_READ_CAL        0x30000002      /* multi-purpose command: read calibration */
#define CMD_WRITE_FIFO      0x10000000
#define CMD_WRITE_CHECK     0x20000002
#define CMD_MRW             0x40000000      /* | mode register << 8 | data */

    .section .rodata.sram_training, "aR"      /* kept: the start functions reach it by address */
    .balign 16

/* ==== building blocks, instantiated in each routine ========================================= */

/* Routine entry: registers, log header, work area, training mode (steps common to both). */
    .macro  TRAIN_ENTER p
    ldr     x21, =SRAM_LOG_HEADER
    sub     x0, x21, #WORK_BYTES
    mov     sp, x0
    ldr     w0, =SRAM_LOG_START
    stp     w0, wzr, [x21]
    str     wzr, [x21, #8]
    ldr     x19, =DDRC_BASE
    ldr     x20, =RCT_BASE
    mov     w24, #0
    /* Training request, and its acknowledge. */
    add     x0, x19, #DDRC_REQ
    mov     w1, #(1 << 26)
    mov     w2, w1
    bl      \p\()_mwr
1:  ldr     w0, [x19, #DDRC_REQ]
    tbz     w0, #27, 1b
    add     x0, x19, #DDRC_SCRATCH
    mov     w1, #0xFFFFFF
    mov     w2, #0
    bl      \p\()_mwr
    mov     x0, x19                         /* control word bits 1 and 0 */
    mov     w1, #3
    mov     w2, #0
    bl      \p\()_mwr
    ldr     w0, =CMD_ENTER
    bl      \p\()_phy
    .endm

/* Level-2 leaves. */
    .macro  TRAIN_LEAVES p
/* mwr: the word at x0 := (word AND NOT w1) OR (w2 AND w1). Clobbers w3, w4. */
\p\()_mwr:
    ldr     w3, [x0]
    bic     w3, w3, w1
    and     w4, w2, w1
    orr     w3, w3, w4
    str     w3, [x0]
    ret

/* phy: controller command w0 (+0x90), then wait until it is done. Clobbers w1. */
\p\()_phy:
    str     w0, [x19, #DDRC_PHY_CMD]
1:  ldr     w1, [x19, #DDRC_PHY_BUSY]
    tbnz    w1, #0, 1b
    ret

/* logput: append the low w1 bits (8 or 32) of w0 to the log. Clobbers x0-x7. */
\p\()_logput:
    cmp     w1, #32
    b.hs    1f
    and     w0, w0, #0xFF
1:  ldp     w2, w3, [x21]                   /* write pointer, accumulator */
    ldr     w4, [x21, #8]                   /* bit count */
    lsl     x5, x0, x4
    orr     x3, x3, x5
    add     w4, w4, w1
    cmp     w4, #32
    b.lo    3f
    ldr     w6, =SRAM_LOG_END - 4
    cmp     w2, w6
    b.hi    2f                              /* full: the word is dropped */
    str     w3, [x2]
    add     w2, w2, #4
2:  lsr     x3, x3, #32
    sub     w4, w4, #32
3:  stp     w2, w3, [x21]
    str     w4, [x21, #8]
    ret
    .endm

/* w\reg := the lane's byte mask: 0x00FF00FF for a channel's first byte, 0xFF00FF00 for its second. */
    .macro  LANE_MASK reg
    ldr     w\reg, =0x00FF00FF
    tst     w22, #1
    lsl     w16, w\reg, #8
    csel    w\reg, w16, w\reg, ne
    .endm

/* Select the lane's channel: control bits 31:29 := 0b001 (channel A) or 0b101 (channel B). */
    .macro  SELECT_CHANNEL p, lane
    mov     x0, x19
    mov     w1, #0xE0000000
    mov     w2, #0x20000000
    tst     \lane, #2
    mov     w3, #0xA0000000
    csel    w2, w3, w2, ne
    bl      \p\()_mwr
    .endm

/* The eight expected-pattern words, into the controller and into the work area. */
    .macro  SET_EXPECTED
    ldr     w0, =PATTERN
    add     x1, x19, #DDRC_EXPECT
    sub     x2, x21, #-W_EXPECT
    mov     w3, #8
1:  str     w0, [x1], #4
    str     w0, [x2], #4
    subs    w3, w3, #1
    b.ne    1b
    .endm

/*
 * Pattern check of the eight read-back words against the expected words under the lane's mask
 * (w23), for each of the eight word rotations. w17 := 1 when one rotation matches, else 0.
 * Clobbers w0-w17.
 */
    .macro  PATTERN_CHECK
    ldr     w8, [x19, #DDRC_READBACK + 0x00]
    ldr     w9, [x19, #DDRC_READBACK + 0x04]
    ldr     w10, [x19, #DDRC_READBACK + 0x08]
    ldr     w11, [x19, #DDRC_READBACK + 0x0C]
    ldr     w12, [x19, #DDRC_READBACK + 0x10]
    ldr     w13, [x19, #DDRC_READBACK + 0x14]
    ldr     w14, [x19, #DDRC_READBACK + 0x18]
    ldr     w15, [x19, #DDRC_READBACK + 0x1C]
    ldp     w0, w1, [x21, #W_EXPECT]
    ldp     w2, w3, [x21, #W_EXPECT + 8]
    ldp     w4, w5, [x21, #W_EXPECT + 16]
    ldp     w6, w7, [x21, #W_EXPECT + 24]
    mov     w16, #8
.Lrot\@:
    /* read word i against expected word (i + r) mod 8: w0-w7 hold the expected words rotated */
    eor     w17, w8, w0
    tst     w17, w23
    b.ne    .Lnext\@
    eor     w17, w9, w1
    tst     w17, w23
    b.ne    .Lnext\@
    eor     w17, w10, w2
    tst     w17, w23
    b.ne    .Lnext\@
    eor     w17, w11, w3
    tst     w17, w23
    b.ne    .Lnext\@
    eor     w17, w12, w4
    tst     w17, w23
    b.ne    .Lnext\@
    eor     w17, w13, w5
    tst     w17, w23
    b.ne    .Lnext\@
    eor     w17, w14, w6
    tst     w17, w23
    b.ne    .Lnext\@
    eor     w17, w15, w7
    tst     w17, w23
    b.ne    .Lnext\@
    mov     w17, #1
    b       .Ldone\@
.Lnext\@:
    mov     w17, w0
    mov     w0, w1
    mov     w1, w2
    mov     w2, w3
    mov     w3, w4
    mov     w4, w5
    mov     w5, w6
    mov     w6, w7
    mov     w7, w17
    subs    w16, w16, #1
    b.ne    .Lrot\@
    mov     w17, #0
.Ldone\@:
    .endm

/* Controller command w0 inline (for the leaves' inner loops). Clobbers w1. */
    .macro  PHY_INLINE
    str     w0, [x19, #DDRC_PHY_CMD]
.Lbusy\@:
    ldr     w1, [x19, #DDRC_PHY_BUSY]
    tbnz    w1, #0, .Lbusy\@
    .endm

/*
 * Voltage sweep end, shared by both sweeps: w17 the check result for point w25 updates the window
 * [w26 first, w27 last]; the loop runs w25 = 0-47; the window is returned in w0, w1.
 */
    .macro  VSWEEP_POINT_END loop
    cbz     w17, .Lfail\@
    cmp     w26, #NO_POINT
    csel    w26, w25, w26, eq
    mov     w27, w25
.Lfail\@:
    add     w25, w25, #1
    cmp     w25, #48
    b.lo    \loop
    mov     w0, w26
    mov     w1, w27
    ret
    .endm

/*
 * Window extremes: w\acc := the accumulated word w\acc with the window [w\s, w\e] folded in
 * (byte 0 smallest start, byte 1 largest start, byte 2 smallest end, byte 3 largest end).
 * Clobbers w4-w7.
 */
    .macro  FOLD acc, s, e
    ubfx    w4, w\acc, #0, #8
    cmp     w\s, w4
    csel    w4, w\s, w4, lo
    ubfx    w5, w\acc, #8, #8
    cmp     w\s, w5
    csel    w5, w\s, w5, hi
    ubfx    w6, w\acc, #16, #8
    cmp     w\e, w6
    csel    w6, w\e, w6, lo
    ubfx    w7, w\acc, #24, #8
    cmp     w\e, w7
    csel    w7, w\e, w7, hi
    orr     w\acc, w4, w5, lsl #8
    orr     w\acc, w\acc, w6, lsl #16
    orr     w\acc, w\acc, w7, lsl #24
    .endm

/*
 * One sweep point (w28) with the voltage window [w0, w1] (w0 = NO_POINT: nothing passed), for a
 * minimum window of \width codes. Mode 0 (w29 bit 0 clear) accumulates the extremes into W_ACC;
 * mode 1 builds the margin ranges in W_MARGIN against the accumulated word and steps the progress
 * in scratch bits 3:0. Leaf; clobbers x0-x9.
 */
    .macro  SWEEP_POINT p, width
\p\()_point:
    cmp     w0, #NO_POINT
    b.eq    9f
    sub     w2, w1, w0
    add     w2, w2, #1
    cmp     w2, #\width
    b.lo    9f
    ldr     w3, [x21, #W_ACC]
    tbnz    w29, #0, 1f
    FOLD    3, 0, 1
    str     w3, [x21, #W_ACC]
    ret
1:  /* bottom: start <= byte 0 + 2; top: end >= byte 3 - 2 (0 when byte 3 is below 2) */
    and     w4, w3, #0xFF
    add     w4, w4, #2
    cmp     w0, w4
    cset    w8, ls                          /* w8: reaches the bottom */
    lsr     w5, w3, #24
    subs    w5, w5, #2
    csel    w5, wzr, w5, lo
    cmp     w1, w5
    cset    w9, hs                          /* w9: reaches the top */
    ldr     w2, [x21, #W_MARGIN]
    cbz     w9, 2f
    and     w6, w2, #0xFF                   /* first top */
    cmp     w6, #NO_POINT
    bfi     w2, w28, #8, #8                 /* last top */
    b.ne    2f
    bfi     w2, w28, #0, #8
2:  cbz     w8, 3f
    ubfx    w6, w2, #16, #8                 /* first bottom */
    cmp     w6, #NO_POINT
    bfi     w2, w28, #24, #8                /* last bottom */
    b.ne    3f
    bfi     w2, w28, #16, #8
3:  str     w2, [x21, #W_MARGIN]
    /* progress: 0 -> 1 (both reached) -> 2 (fewer) -> 3 (both again) */
    and     w8, w8, w9
    ldr     w4, [x21, #W_PROGRESS]
    mov     w5, w4
    cmp     w4, #1
    b.eq    4f
    cbz     w8, 9f
    cmp     w4, #0
    mov     w6, #1
    csel    w5, w6, w5, eq
    cmp     w4, #2
    mov     w6, #3
    csel    w5, w6, w5, eq
    b       5f
4:  cbnz    w8, 9f
    mov     w5, #2
5:  cmp     w5, w4
    b.eq    9f
    str     w5, [x21, #W_PROGRESS]
    ldr     w6, [x19, #DDRC_SCRATCH]
    bfi     w6, w5, #0, #4
    str     w6, [x19, #DDRC_SCRATCH]
9:  ret
    .endm

/* Start of a sweep in mode w29: W_ACC := empty (mode 0), or the margins and progress := none. */
    .macro  SWEEP_START
    tbnz    w29, #0, 1f
    ldr     w0, =EMPTY_ACC
    str     w0, [x21, #W_ACC]
    b       2f
1:  mov     w0, #-1
    str     w0, [x21, #W_MARGIN]
    str     wzr, [x21, #W_PROGRESS]
2:
    .endm

/*
 * Lane result: the voltage centre (byte 0 + byte 3) / 2 of W_ACC (less \vsub, not below 0) and the
 * sweep centre, the middle of the overlap of the two margin ranges, go to the log (8 bits each).
 * A lane with no accumulated point or without both margin ranges fails: scratch := 0, w24 := 1.
 * Level 1.
 */
    .macro  LANE_RESULT p, vsub
\p\()_lane_result:
    mov     x17, x30
    ldr     w3, [x21, #W_ACC]
    ldr     w2, [x21, #W_MARGIN]
    ldr     w0, =EMPTY_ACC
    cmp     w3, w0
    b.eq    1f
    and     w0, w2, #0xFF
    cmp     w0, #NO_POINT
    b.eq    1f
    ubfx    w0, w2, #16, #8
    cmp     w0, #NO_POINT
    b.ne    2f
1:  mov     w24, #1
    str     wzr, [x19, #DDRC_SCRATCH]
2:  and     w0, w3, #0xFF
    add     w0, w0, w3, lsr #24
    lsr     w0, w0, #1
    .if \vsub
    subs    w0, w0, #\vsub
    csel    w0, wzr, w0, lo
    .endif
    and     w10, w2, #0xFF                  /* first top */
    ubfx    w11, w2, #8, #8                 /* last top */
    ubfx    w12, w2, #16, #8                /* first bottom */
    lsr     w13, w2, #24                    /* last bottom */
    cmp     w10, w12
    csel    w10, w10, w12, hi               /* the larger first */
    cmp     w11, w13
    csel    w11, w11, w13, lo               /* the smaller last */
    add     w10, w10, w11
    lsr     w10, w10, #1
    mov     w1, #8
    bl      \p\()_logput
    mov     w0, w10
    mov     w1, #8
    bl      \p\()_logput
    ret     x17
    .endm

/* Leave training mode, copy the reload stub to DRAM 0x200 and jump to it. */
    .macro  TRAIN_LEAVE_AND_RELOAD p
    mov     x0, x19                         /* control bits 31:29 := 3 */
    mov     w1, #0xE0000000
    mov     w2, #0x60000000
    bl      \p\()_mwr
    ldr     w0, =CMD_EXIT
    bl      \p\()_phy
    /* 120 reference-clock ticks on RctTimer0: reset, run; latch, read, release. */
    mov     w0, #1
    str     w0, [x20, #RCT_TIMER0_CTRL]
    str     wzr, [x20, #RCT_TIMER0_CTRL]
    mov     w1, #2
1:  str     w1, [x20, #RCT_TIMER0_CTRL]
    ldr     w0, [x20, #RCT_TIMER0_COUNTER]
    str     wzr, [x20, #RCT_TIMER0_CTRL]
    cmp     w0, #120
    b.lo    1b
    ldr     w0, =CMD_FINISH
    bl      \p\()_phy
    mov     x0, x19                         /* control bit 1 := 1 */
    mov     w1, #2
    mov     w2, #2
    bl      \p\()_mwr
    add     x0, x19, #DDRC_REQ              /* release the training request */
    mov     w1, #(1 << 26)
    mov     w2, #0
    bl      \p\()_mwr
    mov     w0, #4
    str     w0, [x19, #DDRC_CMD]
2:  ldr     w0, [x19, #DDRC_CMD]
    tbnz    w0, #2, 2b
    mov     x0, x19                         /* control bit 0 := 1 */
    mov     w1, #1
    mov     w2, #1
    bl      \p\()_mwr
    /* DRAM is usable again: the stub to 0x200 and on to it. */
    ldr     x0, =SRAM_STUB
    mov     x1, #WIN_STAGE2
    mov     x2, #RELOAD_SIZE
    KORV_COPY16
    KORV_ENTER_SECOND_STAGE
    .endm

/* ==== read-training routine ================================================================== */
    .global BLD_SramReadTraining
    .type BLD_SramReadTraining, %object
BLD_SramReadTraining:
    TRAIN_ENTER rd
    /* Entry values of what the routine programs: +0xA8, +0xB4, DllSetting0-3. */
    ldr     w0, [x19, #DDRC_RDELAY]
    ldr     w1, [x19, #DDRC_VREF]
    stp     w0, w1, [x21, #W_ENTRY]
    sub     x0, x21, #-(W_ENTRY + 8)
    bl      dll_save
    ldr     w0, =EMPTY_ACC
    str     w0, [x21, #W_OVERALL]

    mov     w18, #3                         /* three passes over the four lanes */
rd_pass:
    mov     w22, #0
rd_lane:
    LANE_MASK 23

    /* Coarse read delay: DLLs at 0x30 - L, d = 0-15, the widest voltage window (first on a tie). */
    bl      rd_prep
    bl      lock_value
    mov     w1, #0x30
    sub     w0, w1, w0
    bl      dll_all
    mov     w28, #0
    mov     w29, #0                         /* best width << 8 | its delay */
rd_coarse:
    mov     w0, w28
    bl      rd_field
    bl      vsweep
    sub     w2, w1, w0
    add     w2, w2, #1
    cmp     w0, #NO_POINT
    csel    w2, wzr, w2, eq
    cmp     w2, w29, lsr #8
    b.ls    1f
    orr     w29, w28, w2, lsl #8
1:  add     w28, w28, #1
    cmp     w28, #16
    b.lo    rd_coarse
    and     w0, w29, #0xFF
    bl      rd_field

    /* Two DLL sweeps, c = 0x20 - L .. 0x3F - L: the first accumulates, the second the margins. */
    mov     w29, #0
rd_dll_sweep:
    bl      rd_prep
    sub     x0, x21, #-W_SAVE
    bl      dll_save
    SWEEP_START
    bl      lock_value
    mov     w1, #0x40
    sub     w1, w1, w0
    bfi     w29, w1, #8, #8                 /* end */
    mov     w1, #0x20
    sub     w28, w1, w0                     /* first code */
rd_dll_point:
    mov     w0, w28
    bl      dll_all
    bl      vsweep
    bl      rd_point
    add     w28, w28, #1
    ubfx    w0, w29, #8, #8
    cmp     w28, w0
    b.lo    rd_dll_point
    sub     x0, x21, #-W_SAVE
    bl      dll_restore
    tbnz    w29, #0, 2f
    mov     w29, #1
    b       rd_dll_sweep
2:
    bl      rd_lane_result
    /* Fold the lane's common window (bytes 1, 2) into the overall word when 16 codes or wider. */
    ldr     w3, [x21, #W_ACC]
    ldr     w0, =EMPTY_ACC
    cmp     w3, w0
    b.eq    3f
    ubfx    w0, w3, #8, #8
    ubfx    w1, w3, #16, #8
    cmp     w1, w0
    b.lo    3f
    sub     w2, w1, w0
    cmp     w2, #15
    b.lo    3f
    ldr     w3, [x21, #W_OVERALL]
    FOLD    3, 0, 1
    str     w3, [x21, #W_OVERALL]
3:  add     w22, w22, #1
    cmp     w22, #4
    b.lo    rd_lane
    subs    w18, w18, #1
    b.ne    rd_pass

    ldr     w0, [x21, #W_OVERALL]
    mov     w1, #32
    bl      rd_logput
sram_rd_results:
    ldr     w3, [x21, #W_OVERALL]
    ldr     w0, =EMPTY_ACC
    cmp     w3, w0
    b.ne    1f
    mov     w24, #1                         /* no lane's window in the overall word */
1:  cbnz    w24, rd_failed
    /* Reference voltage: m = (byte 1 + byte 2 - 1) / 2 (+5 on a fast ring oscillator). */
    ubfx    w0, w3, #8, #8
    ubfx    w1, w3, #16, #8
    adds    w0, w0, w1
    b.eq    2f
    sub     w0, w0, #1
2:  lsr     w0, w0, #1
    ldr     w1, [x20, #RCT_RING_OSC_OBSV]
    ubfx    w1, w1, #8, #8
    add     w2, w0, #5
    cmp     w1, #0x4C
    csel    w0, w2, w0, hs
    mov     w1, #47
    subs    w0, w1, w0
    csel    w0, wzr, w0, lo
    orr     w2, w0, w0, lsl #7
    orr     w2, w2, w2, lsl #14
    add     x0, x19, #DDRC_VREF
    mov     w1, #0x0FFFFFFF
    bl      rd_mwr
    /* DLL centres of the first pass: bytes 1 and 3 of the first two log words, one lane each. */
    ldr     x9, =SRAM_LOG_START
    mov     w22, #0
4:  lsr     w10, w22, #1
    ldr     w10, [x9, w10, uxtw #2]
    tst     w22, #1
    ubfx    w11, w10, #8, #8
    ubfx    w12, w10, #24, #8
    csel    w0, w12, w11, ne
    bl      dll_encode
    mov     w2, w0
    bl      dll_addr
    mov     w1, #0x3F
    bl      rd_mwr
    add     w22, w22, #1
    cmp     w22, #4
    b.lo    4b
    add     x0, x19, #DDRC_SCRATCH
    mov     w1, #0xFFFFFF
    mov     w2, #0
    bl      rd_mwr
    b       rd_leave
rd_failed:
    /* Keep what the DRAM ran with: the entry values back; the state machine starts again. */
    ldp     w0, w1, [x21, #W_ENTRY]
    str     w0, [x19, #DDRC_RDELAY]
    str     w1, [x19, #DDRC_VREF]
    sub     x0, x21, #-(W_ENTRY + 8)
    bl      dll_restore
    str     wzr, [x19, #DDRC_SCRATCH]
rd_leave:
    TRAIN_LEAVE_AND_RELOAD rd
    .ltorg

/* Level 1: channel and LPDDR4 read-calibration pattern for the lane; scratch bits 3:0 := 0. */
rd_prep:
    mov     x17, x30
    SELECT_CHANNEL rd, w22
    ldr     w0, =CMD_MRW | (13 << 8) | 0xC0
    bl      rd_phy
    add     x0, x19, #DDRC_SCRATCH
    mov     w1, #0xF
    mov     w2, #0
    bl      rd_mwr
    ldr     w0, =CMD_MRW | (15 << 8) | 0x55
    bl      rd_phy
    ldr     w0, =CMD_MRW | (20 << 8) | 0x55
    bl      rd_phy
    ldr     w0, =CMD_MRW | (32 << 8) | 0xAA
    bl      rd_phy
    ldr     w0, =CMD_MRW | (40 << 8) | 0xAA
    bl      rd_phy
    SET_EXPECTED
    ret     x17

/* Level 1: the lane's DQ read-delay field of +0xA8 := w0. */
rd_field:
    mov     x17, x30
    mov     w1, #5
    mul     w1, w22, w1
    add     w1, w1, #1
    lsl     w2, w0, w1
    mov     w3, #0xF
    lsl     w1, w3, w1
    add     x0, x19, #DDRC_RDELAY
    bl      rd_mwr
    ret     x17

/* Leaf: w0 := the lane's DLL lock value L (DdrioDllStatus bits 20:16). */
lock_value:
    add     x0, x20, #RCT_DDRIO_DLL_STAT0
    ldr     w0, [x0, w22, uxtw #2]
    ubfx    w0, w0, #16, #5
    ret

/* Leaf: w0 := the DLL setting code of sweep code w0 (32 the zero point; bit 5 sign). */
dll_encode:
    cbz     w0, 1f
    cmp     w0, #32
    b.hs    2f
    mov     w1, #32
    sub     w0, w1, w0
    orr     w0, w0, #0x20
    ret
2:  sub     w0, w0, #32
1:  ret

/* Leaf: x0 := the address of DllSetting<w22>. */
dll_addr:
    adr     x0, dll_offsets
    ldrb    w0, [x0, w22, uxtw]
    add     x0, x20, x0
    ret
dll_offsets:
    .byte   RCT_DLL_SETTING0, RCT_DLL_SETTING1, RCT_DLL_SETTING2, RCT_DLL_SETTING3
    .balign 4

/* Leaves: the four DllSetting registers to, or back from, the four words at x0. Clobber w1, w2. */
dll_save:
    ldr     w1, [x20, #RCT_DLL_SETTING0]
    ldr     w2, [x20, #RCT_DLL_SETTING1]
    stp     w1, w2, [x0]
    ldr     w1, [x20, #RCT_DLL_SETTING2]
    ldr     w2, [x20, #RCT_DLL_SETTING3]
    stp     w1, w2, [x0, #8]
    ret
dll_restore:
    ldp     w1, w2, [x0]
    str     w1, [x20, #RCT_DLL_SETTING0]
    str     w2, [x20, #RCT_DLL_SETTING1]
    ldp     w1, w2, [x0, #8]
    str     w1, [x20, #RCT_DLL_SETTING2]
    str     w2, [x20, #RCT_DLL_SETTING3]
    ret

/* Level 1: all four DLL settings (bits 5:0) := the code of sweep code w0. */
dll_all:
    mov     x17, x30
    bl      dll_encode
    mov     w2, w0
    mov     w1, #0x3F
    add     x0, x20, #RCT_DLL_SETTING0
    bl      rd_mwr
    add     x0, x20, #RCT_DLL_SETTING1
    bl      rd_mwr
    add     x0, x20, #RCT_DLL_SETTING2
    bl      rd_mwr
    add     x0, x20, #RCT_DLL_SETTING3
    bl      rd_mwr
    ret     x17

/* Leaf: read voltage sweep v = 0-47 (+0xB4 bits 27:0 := k replicated, k = 47 - v). */
vsweep:
    mov     w25, #0
    mov     w26, #NO_POINT
    mov     w27, #0
1:  mov     w0, #47
    sub     w0, w0, w25
    orr     w0, w0, w0, lsl #7
    orr     w0, w0, w0, lsl #14
    ldr     w1, [x19, #DDRC_VREF]
    and     w1, w1, #0xF0000000
    orr     w1, w1, w0
    str     w1, [x19, #DDRC_VREF]
    ldr     w0, =CMD_READ_CAL
    PHY_INLINE
    PATTERN_CHECK
    VSWEEP_POINT_END 1b

    SWEEP_POINT rd, 16
    LANE_RESULT rd, 0
    TRAIN_LEAVES rd
    .ltorg
    .org    BLD_SramReadTraining + READ_SIZE
    .size   BLD_SramReadTraining, READ_SIZE

/* ==== write-training routine ================================================================= */
    .global BLD_SramWriteTraining
    .type BLD_SramWriteTraining, %object
BLD_SramWriteTraining:
    TRAIN_ENTER wr
    /* Entry values: +0xA4 and MR14 of each channel (mode-register reads). */
    ldr     w0, [x19, #DDRC_WDELAY]
    str     w0, [x21, #W_ENTRY]
    mov     w22, #0
    bl      mr14_read
    str     w0, [x21, #W_ENTRY + 4]
    mov     w22, #2
    bl      mr14_read
    str     w0, [x21, #W_ENTRY + 8]

    mov     w22, #0
wr_lane:
    LANE_MASK 23
    mov     w29, #0
wr_sweep:
    bl      wr_prep
    SWEEP_START
    mov     w28, #0
wr_delay:
    mov     w9, #0xD0000000
    /* +0xA4 := 0xD0000000 | c replicated at bits 0, 7, 14, 21 */
    orr     w0, w28, w28, lsl #7
    orr     w0, w0, w0, lsl #14
    orr     w0, w0, w9
    str     w0, [x19, #DDRC_WDELAY]
    bl      vsweep_w
    bl      wr_point
    add     w28, w28, #1
    cmp     w28, #64
    b.lo    wr_delay
    ldr     w0, [x21, #W_SAVE]
    orr     w1, w0, #(1 << 28)
    str     w1, [x19, #DDRC_WDELAY]
    and     w1, w0, #~(1 << 28)
    str     w1, [x19, #DDRC_WDELAY]
    tbnz    w29, #0, 1f
    mov     w29, #1
    b       wr_sweep
1:  bl      wr_lane_result
    /* Between lanes the progress nibbles move up: scratch bits 23:0 <<= 4. */
    cmp     w22, #3
    b.eq    2f
    ldr     w0, [x19, #DDRC_SCRATCH]
    lsl     w1, w0, #4
    bfi     w0, w1, #0, #24
    str     w0, [x19, #DDRC_SCRATCH]
2:  add     w22, w22, #1
    cmp     w22, #4
    b.lo    wr_lane

    ldr     w0, [x21, #W_ACC]
    mov     w1, #32
    bl      wr_logput
sram_wr_results:
    cbnz    w24, wr_failed
    /* MR14 of channel A from log word 0, of channel B from word 1: i = (byte 0 + byte 2) / 2. */
    ldr     x9, =SRAM_LOG_START
    mov     w22, #0
3:  lsl     w10, w22, #1                    /* word 0 for lane 0, word 1 for lane 2 */
    ldr     w10, [x9, w10, uxtw]
    and     w0, w10, #0xFF
    ubfx    w1, w10, #16, #8
    add     w0, w0, w1
    lsr     w0, w0, #1
    bl      mr14_code
    mov     w10, w0
    SELECT_CHANNEL wr, w22
    ldr     w0, =CMD_MRW | (14 << 8)
    orr     w0, w0, w10
    bl      wr_phy
    add     w22, w22, #2
    cmp     w22, #4
    b.lo    3b
    /* +0xA4 := 0xD0000000 | the four write-delay centres (bytes 1 and 3 of words 0 and 1) */
    ldp     w10, w11, [x9]
    ubfx    w0, w10, #8, #7
    ubfx    w1, w10, #24, #7
    orr     w0, w0, w1, lsl #7
    ubfx    w1, w11, #8, #7
    orr     w0, w0, w1, lsl #14
    ubfx    w1, w11, #24, #7
    orr     w0, w0, w1, lsl #21
    mov     w1, #0xD0000000
    orr     w0, w0, w1
    str     w0, [x19, #DDRC_WDELAY]
    add     x0, x19, #DDRC_SCRATCH
    mov     w1, #0xFFFFFF
    mov     w2, #0
    bl      wr_mwr
    b       wr_leave
wr_failed:
    /* Keep what the DRAM ran with: +0xA4 and both MR14 values back. */
    ldr     w0, [x21, #W_ENTRY]
    orr     w1, w0, #(1 << 28)
    str     w1, [x19, #DDRC_WDELAY]
    str     w0, [x19, #DDRC_WDELAY]
    mov     w22, #0
4:  SELECT_CHANNEL wr, w22
    sub     x0, x21, #-(W_ENTRY + 4)
    lsl     w10, w22, #1
    ldr     w10, [x0, w10, uxtw]
    ldr     w0, =CMD_MRW | (14 << 8)
    orr     w0, w0, w10
    bl      wr_phy
    add     w22, w22, #2
    cmp     w22, #4
    b.lo    4b
    str     wzr, [x19, #DDRC_SCRATCH]
wr_leave:
    TRAIN_LEAVE_AND_RELOAD wr
    .ltorg

/* Level 1: channel, MR13, the saved +0xA4, expected words; scratch bits 3:0 := 0. */
wr_prep:
    mov     x17, x30
    SELECT_CHANNEL wr, w22
    ldr     w0, =CMD_MRW | (13 << 8) | 0xC0
    bl      wr_phy
    ldr     w0, [x19, #DDRC_WDELAY]
    str     w0, [x21, #W_SAVE]
    ldr     w0, =CMD_MRW | (13 << 8) | 0xC0
    bl      wr_phy
    SET_EXPECTED
    add     x0, x19, #DDRC_SCRATCH
    mov     w1, #0xF
    mov     w2, #0
    bl      wr_mwr
    ret     x17

/* Level 1: w0 := MR14 of lane w22's channel (mode-register read through +0x18). */
mr14_read:
    mov     x17, x30
    SELECT_CHANNEL wr, w22
    mov     w0, #0x000E0000
    str     w0, [x19, #DDRC_MRS]
1:  ldr     w0, [x19, #DDRC_MRS]
    tbnz    w0, #31, 1b
    and     w0, w0, #0xFF
    ret     x17

/* Leaf: w0 := the MR14 code of Vref index w0 (above 50: range 2, (i - 30) | 0x40). */
mr14_code:
    cmp     w0, #50
    b.ls    1f
    sub     w0, w0, #30
    orr     w0, w0, #0x40
1:  and     w0, w0, #0x7F
    ret

/* Leaf: write voltage sweep i = 0-47: MR14 := i, five writes, one write-read check. */
vsweep_w:
    mov     w25, #0
    mov     w26, #NO_POINT
    mov     w27, #0
1:  ldr     w0, =CMD_MRW | (14 << 8)
    orr     w0, w0, w25
    PHY_INLINE
    mov     w2, #5
2:  mov     w0, #CMD_WRITE_FIFO
    PHY_INLINE
    subs    w2, w2, #1
    b.ne    2b
    ldr     w0, =CMD_WRITE_CHECK
    PHY_INLINE
    PATTERN_CHECK
    VSWEEP_POINT_END 1b

    SWEEP_POINT wr, 18
    LANE_RESULT wr, 6
    TRAIN_LEAVES wr
    .ltorg
    .org    BLD_SramWriteTraining + WRITE_SIZE
    .size   BLD_SramWriteTraining, WRITE_SIZE

/* ==== reload stub: the bootstrap's second stage without the NAND timing copy ================== */
    .global BLD_SramReloadStub
    .type BLD_SramReloadStub, %object
BLD_SramReloadStub:
    KORV_BST_SECOND_STAGE 0
    .org    BLD_SramReloadStub + RELOAD_SIZE
    .size   BLD_SramReloadStub, RELOAD_SIZE
