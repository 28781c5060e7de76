/*
 * The library test image: the whole SoC library linked in DRAM at 0x18000000, an area no program
 * of the system uses (the programmer lives at 0x08000000, the low-memory window is 0..0x3400).
 * The emulator loads it, calls library functions by symbol and returns to korvsim_stop_addr.
 */
ENTRY(_start)

MEMORY
{
	ram (rwx) : ORIGIN = 0x18000000, LENGTH = 0x01000000
}

PHDRS
{
	text PT_LOAD FLAGS(5);
	data PT_LOAD FLAGS(6);
	tls PT_TLS FLAGS(4);
}

SECTIONS
{
	.text : {
		KEEP(*(.text.start))
		*(.text.unlikely .text.unlikely.*)
		*(.text.startup .text.startup.*)
		*(.text .text.*)
		. = ALIGN(8);
	} >ram :text

	.rodata : {
		*(.rodata .rodata.*)
		*(.data.rel.ro .data.rel.ro.*)
		*(.got .got.*)
		. = ALIGN(8);
		PROVIDE_HIDDEN(__init_array_start = .);
		KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
		KEEP(*(.init_array))
		PROVIDE_HIDDEN(__init_array_end = .);
	} >ram :text

	.data : ALIGN(4096) {
		__data_start = .;
		*(.data .data.*)
		*(.sdata .sdata.*)
		. = ALIGN(8);
	} >ram :data

	/* Thread-local storage of picolibc (errno): the only TLS block, used in place. */
	.tdata : ALIGN(16) {
		*(.tdata .tdata.*)
		PROVIDE(__tdata_end = .);
	} >ram :data :tls
	PROVIDE(__tls_base = ADDR(.tdata));
	PROVIDE(__tdata_start = ADDR(.tdata));
	PROVIDE(__tdata_source = LOADADDR(.tdata));
	PROVIDE(__tdata_size = SIZEOF(.tdata));
	.tbss (NOLOAD) : {
		*(.tbss .tbss.*)
		*(.tcommon)
		PROVIDE(__tls_end = .);
		PROVIDE(__tbss_end = .);
	} >ram :data :tls
	PROVIDE(__tbss_start = ADDR(.tbss));
	PROVIDE(__tbss_size = SIZEOF(.tbss));
	PROVIDE(__tls_size = __tls_end - __tls_base);
	PROVIDE(__tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss)));
	PROVIDE(__arm64_tls_tcb_offset = MAX(16, __tls_align));
	/* TPIDR_EL0 for the TLS block above (AArch64 variant I: the block follows a 16-byte TCB). */
	korvsim_tls_tp = __tls_base - __arm64_tls_tcb_offset;

	/* The linker does not advance over .tbss: make room for it. */
	.tbss_space (NOLOAD) : {
		. = ADDR(.tbss) + SIZEOF(.tbss);
	} >ram :data

	.bss (NOLOAD) : ALIGN(16) {
		__bss_start = .;
		*(.bss .bss.*)
		*(.sbss .sbss.*)
		*(COMMON)
		. = ALIGN(16);
		__bss_end = .;
	} >ram :data

	/* Not cleared by the start code. */
	.noinit (NOLOAD) : ALIGN(16) {
		*(.noinit .noinit.*)
		. = ALIGN(16);
	} >ram :data

	.heap (NOLOAD) : ALIGN(16) {
		__heap_start = .;
		. += 0x100000;
		__heap_end = .;
	} >ram :data

	.stack (NOLOAD) : ALIGN(16) {
		__stack_bottom = .;
		. += 0x10000;
		__stack_top = .;
	} >ram :data
	PROVIDE(__stack = __stack_top);
	PROVIDE(__end = __bss_end);
	PROVIDE(end = __bss_end);

	/DISCARD/ : {
		*(.note .note.*)
		*(.eh_frame .eh_frame.*)
		*(.comment)
	}
}

ASSERT(__stack_top <= ORIGIN(ram) + LENGTH(ram), "test image does not fit its 16 MB area")
ASSERT((korvsim_stop_addr & 3) == 0, "stop address must be word aligned")
