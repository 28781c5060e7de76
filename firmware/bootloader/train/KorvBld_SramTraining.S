/*
 * The SRAM training routines and the reload stub, kept back to back in the bootloader's data.
 * Each begins with a routine that ends training at once: it clears the DDR controller's scratch
 * register (no window found) and stops the core; the real sweeps replace them.
 */
#define DDRC_SCRATCH    0xDFFE08B8

    .section .rodata.sram_training, "a"
    .balign 16

    .global BLD_SramReadTraining
    .type BLD_SramReadTraining, %object
BLD_SramReadTraining:
    ldr     x0, =DDRC_SCRATCH
    str     wzr, [x0]
1:  wfe
    b       1b
    .ltorg
    .org    BLD_SramReadTraining + 0xC70
    .size   BLD_SramReadTraining, 0xC70

    .global BLD_SramWriteTraining
    .type BLD_SramWriteTraining, %object
BLD_SramWriteTraining:
    ldr     x0, =DDRC_SCRATCH
    str     wzr, [x0]
1:  wfe
    b       1b
    .ltorg
    .org    BLD_SramWriteTraining + 0xA20
    .size   BLD_SramWriteTraining, 0xA20

    .global BLD_SramReloadStub
    .type BLD_SramReloadStub, %object
BLD_SramReloadStub:
1:  wfe
    b       1b
    .org    BLD_SramReloadStub + 0x240
    .size   BLD_SramReloadStub, 0x240
