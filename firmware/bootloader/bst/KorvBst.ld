/*
 * The bootstrap: one 4096-byte block the boot ROM copies from NAND block 0 pages 0-1 into SRAM and
 * starts at its first byte. Linked at the SRAM address it runs from; every routine is position
 * independent (the second stage runs from DRAM 0x200).
 */
OUTPUT_ARCH(aarch64)
ENTRY(BST_Entry)

SECTIONS
{
    . = 0xFFFF0000;
    .text : {
        KEEP(*(.bst))
    }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) *(.data) *(.bss) *(.text) }
}

ASSERT(SIZEOF(.text) == 4096, "the bootstrap image must be exactly 4096 bytes")
ASSERT(BST_Entry == 0xFFFF0000, "the entry must be the image's first byte")
ASSERT(BST_DdrInit - BST_Entry == 0x068, "DDR bring-up must start at 0x068")
ASSERT(BST_RestoreTraining - BST_Entry == 0x498, "the training-record restore must start at 0x498")
ASSERT(BST_DramParamTable - BST_Entry == 0x618, "the DRAM parameter table must start at 0x618")
ASSERT(BST_Empty - BST_Entry == 0x6E8, "the empty routine must be at 0x6E8")
ASSERT(BST_Stage2 - BST_Entry == 0x6F0, "the second stage must start at 0x6F0")
ASSERT(BST_BootData - BST_Entry == 0x930, "the boot data block must start at 0x930")
ASSERT(BST_DramTrainingRecord - BST_Entry == 0xE00, "the DRAM training record must be at 0xE00")
