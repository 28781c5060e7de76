/* Stand-in bootloader of the demo package, run from its load address. */
ENTRY(_start)
SECTIONS
{
    . = 0x01000000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) }
}
