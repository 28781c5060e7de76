/*
 * The bare-metal memory map: the reserved low-memory window and what lives in it.
 *
 * The window is the first 0x3400 bytes of DRAM. The bootstrap writes it at its physical
 * addresses (the MMU is off); the programmer and the bootloader see it at
 * KORV_RSVD_WIN_VIRT, the rest of DRAM identity-mapped. Every program, the bootstrap's
 * assembly and the host tests take their addresses from here.
 *
 *   +0x0000  trampoline: the programmer's ldr/br for a core released at physical 0 (16 bytes)
 *   +0x0040  boot magic (16 bytes)
 *   +0x0050  bootstrap ID string (16 bytes); the boot data block the bootstrap copies starts here
 *   +0x0060  NAND timing words of the boot data block
 *   +0x0200  the bootstrap's second stage, run from DRAM
 *   +0x1400  system partition table
 *   +0x1C00  user partition table
 *   +0x2400  bad-block table (to the window's end); while the bootstrap loads the tables'
 *            first pages their spare bytes go to +0x2C00, past the page it reads here
 *
 * The assembler reads this file too: numbers through KORV_UL, C only below __ASSEMBLER__.
 */
#ifndef KORV_MEM_MAP_H
#define KORV_MEM_MAP_H

/* An unsigned long constant in C and C++, a plain number for the assembler. */
#ifdef __ASSEMBLER__
#define KORV_UL(x) x
#else
#define KORV_UL(x) x##UL
#endif

#define KORV_RSVD_WIN_VIRT          KORV_UL(0xFF700000)
#define KORV_RSVD_WIN_PHYS          KORV_UL(0x00000000)
#define KORV_RSVD_WIN_SIZE          KORV_UL(0x3400)

#define KORV_RSVD_TRAMPOLINE_OFF    KORV_UL(0x0000)
#define KORV_RSVD_TRAMPOLINE_SIZE   KORV_UL(0x10)
#define KORV_RSVD_BOOT_MAGIC_OFF    KORV_UL(0x0040)
#define KORV_RSVD_BST_ID_OFF        KORV_UL(0x0050)
#define KORV_RSVD_MAGIC_SIZE        KORV_UL(0x10)      /* boot magic and bootstrap ID, each */
#define KORV_RSVD_BOOT_DATA_OFF     KORV_UL(0x0050)    /* the boot data block, from the bootstrap ID on */
#define KORV_RSVD_NAND_TIMING_OFF   KORV_UL(0x0060)
#define KORV_RSVD_NAND_TIMING_WORDS KORV_UL(6)
#define KORV_RSVD_STAGE2_OFF        KORV_UL(0x0200)
#define KORV_RSVD_STAGE2_SIZE       KORV_UL(0x240)     /* the second stage's room */
#define KORV_RSVD_SYS_PTB_OFF       KORV_UL(0x1400)
#define KORV_RSVD_SYS_PTB_SIZE      KORV_UL(0x800)
#define KORV_RSVD_USER_PTB_OFF      KORV_UL(0x1C00)
#define KORV_RSVD_USER_PTB_SIZE     KORV_UL(0x800)
#define KORV_RSVD_BBT_OFF           KORV_UL(0x2400)
#define KORV_RSVD_BBT_SIZE          (KORV_RSVD_WIN_SIZE - KORV_RSVD_BBT_OFF)
#define KORV_RSVD_TABLE_SPARE_OFF   KORV_UL(0x2C00)    /* the bootstrap's spare bytes of the table pages */

/* The window's addresses as the programs see them (translation on). */
#define KORV_RSVD_VIRT(off)         (KORV_RSVD_WIN_VIRT + (off))

#ifndef __ASSEMBLER__

#ifdef __cplusplus
#define KORV_MEMMAP_ASSERT(c, m) static_assert(c, m)
#else
#define KORV_MEMMAP_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Each piece lies in the window, after the one before it. */
KORV_MEMMAP_ASSERT(KORV_RSVD_TRAMPOLINE_OFF + KORV_RSVD_TRAMPOLINE_SIZE <= KORV_RSVD_BOOT_MAGIC_OFF,
                   "the trampoline runs into the boot magic");
KORV_MEMMAP_ASSERT(KORV_RSVD_BOOT_MAGIC_OFF + KORV_RSVD_MAGIC_SIZE <= KORV_RSVD_BST_ID_OFF,
                   "the boot magic runs into the bootstrap ID");
KORV_MEMMAP_ASSERT(KORV_RSVD_BST_ID_OFF + KORV_RSVD_MAGIC_SIZE <= KORV_RSVD_NAND_TIMING_OFF,
                   "the bootstrap ID runs into the NAND timing words");
KORV_MEMMAP_ASSERT(KORV_RSVD_NAND_TIMING_OFF + 4 * KORV_RSVD_NAND_TIMING_WORDS <= KORV_RSVD_STAGE2_OFF,
                   "the NAND timing words run into the second stage");
KORV_MEMMAP_ASSERT(KORV_RSVD_STAGE2_OFF + KORV_RSVD_STAGE2_SIZE <= KORV_RSVD_SYS_PTB_OFF,
                   "the second stage runs into the system table");
KORV_MEMMAP_ASSERT(KORV_RSVD_SYS_PTB_OFF + KORV_RSVD_SYS_PTB_SIZE <= KORV_RSVD_USER_PTB_OFF,
                   "the system table's room runs into the user table");
KORV_MEMMAP_ASSERT(KORV_RSVD_USER_PTB_OFF + KORV_RSVD_USER_PTB_SIZE <= KORV_RSVD_BBT_OFF,
                   "the user table's room runs into the bad-block table");
KORV_MEMMAP_ASSERT(KORV_RSVD_TABLE_SPARE_OFF >= KORV_RSVD_BBT_OFF + 0x800 &&
                   KORV_RSVD_TABLE_SPARE_OFF < KORV_RSVD_WIN_SIZE,
                   "the table pages' spare bytes lie past the bad-block page the bootstrap reads");
KORV_MEMMAP_ASSERT((KORV_RSVD_WIN_VIRT & 0xFFF) == 0 && (KORV_RSVD_WIN_PHYS & 0xFFF) == 0,
                   "the window is mapped in 4 KB pages from a page boundary");

/* A table or buffer of Bytes fits its room in the window. */
#define KORV_MEMMAP_FITS(Bytes, Room) ((Bytes) <= (Room))

#endif /* __ASSEMBLER__ */

#endif
