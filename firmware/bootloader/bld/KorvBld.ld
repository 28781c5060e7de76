/*
 * Bootloader: linked and loaded at 0x10000000, where the bootstrap puts the BOOTLOADER partition
 * and jumps. Code, read-only data and the initialised data are the image; the no-init area
 * (translation tables, stacks, console buffers) and the BSS follow it.
 */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)

MEMORY
{
    BLD (rwx) : ORIGIN = 0x10000000, LENGTH = 0x01000000
}

PHDRS
{
    image PT_LOAD;
    tls PT_TLS;
    ram PT_LOAD;
}

SECTIONS
{
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    } > BLD :image

    .rodata : ALIGN(16) {
        *(.rodata .rodata.*)
        *(.data.rel.ro .data.rel.ro.*)
        *(.got .got.*)
        . = ALIGN(8);
        __korv_init_array_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __korv_init_array_end = .;
    } > BLD :image

    .data : ALIGN(16) {
        *(.data .data.*)
        *(.sdata .sdata.*)
    } > BLD :image

    .tdata : ALIGN(16) {
        *(.tdata .tdata.*)
        . = ALIGN(16);
    } > BLD :image :tls
    PROVIDE(__tls_base = ADDR(.tdata));
    PROVIDE(__tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss)));
    PROVIDE(__arm64_tls_tcb_offset = MAX(16, __tls_align));
    __bld_image_end = .;

    .noinit (NOLOAD) : ALIGN(4096) {
        *(.noinit._KorvMMU_PageTable)
        . = ALIGN(64);
        *(SORT_BY_NAME(.noinit.console.*))
        . = ALIGN(16);
        *(.noinit.stacks)
        *(.noinit .noinit.*)
    } > BLD :ram

    .tbss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.tbss .tbss.*)
        *(.tcommon)
    } > BLD :ram :tls
    .tbss_space (NOLOAD) : {
        . = ADDR(.tbss) + SIZEOF(.tbss);
    } > BLD :ram

    .bss (NOLOAD) : ALIGN(16) {
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    } > BLD :ram
    __bld_end = .;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.* .dtors .dtors.*)
    }
}

ASSERT(_start == 0x10000000, "the start code must be the image's first byte")
ASSERT(_KorvMMU_PageTable % 4096 == 0, "translation tables must be 4 KB aligned")
ASSERT(__korv_init_array_end == __korv_init_array_start, "no static constructors: nothing would run them")
