/*
 * Flash programmer: linked to run at 0x08000000, where the host loads it over USB boot.
 * Code, read-only data, the board tables and the firmware package are loaded; the no-init area
 * (translation tables, stacks, console buffers) and the BSS follow, all below the result block.
 */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(__korv_fwprog_header)

__memfwprog_base    = 0x08000000;
__memfwprog_result  = 0x0B960000;   /* KORV_FWPROG_RESULT_s, 96 bytes */
__memfwprog_command = 0x0B970000;   /* KORV_FWPROG_COMMAND_s */

MEMORY
{
    FWPROG (rwx) : ORIGIN = 0x08000000, LENGTH = 0x0B960000 - 0x08000000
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
        KEEP(*(.korv_fwprog_header))
        *(.text .text.*)
    } > FWPROG :image

    .rodata : ALIGN(16) {
        *(.rodata .rodata.*)
        *(.data.rel.ro .data.rel.ro.*)
        *(.got .got.*)
        . = ALIGN(8);
        __korv_init_array_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __korv_init_array_end = .;
    } > FWPROG :image

    .data : ALIGN(16) {
        *(.data .data.*)
        *(.sdata .sdata.*)
    } > FWPROG :image

    .tdata : ALIGN(16) {
        *(.tdata .tdata.*)
    } > FWPROG :image :tls
    PROVIDE(__tls_base = ADDR(.tdata));
    PROVIDE(__tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss)));
    PROVIDE(__arm64_tls_tcb_offset = MAX(16, __tls_align));

    /* The package: bounds words and images, one section. */
    .korv_fwprog_package : ALIGN(256) {
        KEEP(*(.korv_fwprog_package))
    } > FWPROG :image
    __korv_fwprog_image_end = .;

    /* Not cleared at start-up. */
    .noinit (NOLOAD) : ALIGN(4096) {
        *(.noinit._KorvMMU_PageTable)
        . = ALIGN(64);
        *(SORT_BY_NAME(.noinit.console.*))
        . = ALIGN(16);
        *(.noinit.stacks)
        *(.noinit .noinit.*)
    } > FWPROG :ram

    /* Thread-local zero data is cleared with the BSS. */
    .tbss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.tbss .tbss.*)
        *(.tcommon)
    } > FWPROG :ram :tls
    .tbss_space (NOLOAD) : {
        . = ADDR(.tbss) + SIZEOF(.tbss);
    } > FWPROG :ram

    .bss (NOLOAD) : ALIGN(16) {
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    } > FWPROG :ram

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.* .dtors .dtors.*)
    }
}

ASSERT(__korv_fwprog_header == 0x08000000, "the program header must be the image's first byte")
ASSERT(__vector_fwprog == 0x08000060, "the entry must be at offset 0x60 of the image")
ASSERT(__bss_end <= __memfwprog_result, "the programmer must end below its result block")
ASSERT(__memfwprog_command >= __memfwprog_result + 96, "result and command blocks overlap")
ASSERT(_KorvMMU_PageTable % 4096 == 0, "translation tables must be 4 KB aligned")
ASSERT(SIZEOF(.noinit) >= 8409088 + 4 * 0x2000 + 512 + 1024, "no-init area is missing a buffer")
ASSERT(__korv_init_array_end == __korv_init_array_start, "no static constructors: nothing would run them")
