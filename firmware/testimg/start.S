/*
 * Start code of the library test image, the emulator's stop address, and small test-only
 * helpers the emulator tests call by symbol (system registers, raw accesses, exceptions).
 */
	.section .text.start, "ax"
	.global _start
	.type _start, %function
_start:
	ldr	x0, =__stack_top
	mov	sp, x0
	ldr	x0, =korvsim_tls_tp
	msr	tpidr_el0, x0
	/* Clear .tbss and .bss (from the start of .tbss to the end of .bss). */
	ldr	x0, =__tbss_start
	ldr	x1, =__bss_end
1:	cmp	x0, x1
	b.hs	2f
	str	xzr, [x0], #8
	b	1b
2:	bl	korvtest_hello
	b	korvsim_stop_addr
	.size _start, . - _start

/* Calls made by the emulator return here; the emulator stops when PC reaches it. */
	.global korvsim_stop_addr
	.type korvsim_stop_addr, %function
	.balign 8
korvsim_stop_addr:
	wfi
	b	korvsim_stop_addr
	.size korvsim_stop_addr, . - korvsim_stop_addr

	.section .text.korvtest, "ax"

.macro SYSREG_RW name, reg
	.global korvtest_rw_\name
	.type korvtest_rw_\name, %function
/* uint64_t korvtest_rw_<reg>(uint64_t v): write v, return what reads back. */
korvtest_rw_\name:
	msr	\reg, x0
	isb
	mrs	x0, \reg
	ret
	.size korvtest_rw_\name, . - korvtest_rw_\name
.endm
	SYSREG_RW sctlr_el3, sctlr_el3
	SYSREG_RW vbar_el3, vbar_el3
	SYSREG_RW mair_el3, mair_el3
	SYSREG_RW tcr_el3, tcr_el3
	SYSREG_RW ttbr0_el3, ttbr0_el3
	SYSREG_RW scr_el3, scr_el3
	SYSREG_RW sctlr_el1, sctlr_el1
	SYSREG_RW tpidr_el0, tpidr_el0
	SYSREG_RW cpuectlr_el1, s3_1_c15_c2_1

	.global korvtest_current_el
	.type korvtest_current_el, %function
korvtest_current_el:
	mrs	x0, CurrentEL
	lsr	x0, x0, #2
	ret

	.global korvtest_read8, korvtest_write8
korvtest_read8:
	ldrb	w0, [x0]
	ret
korvtest_write8:
	strb	w1, [x0]
	ret
	.global korvtest_read16, korvtest_write16
korvtest_read16:
	ldrh	w0, [x0]
	ret
korvtest_write16:
	strh	w1, [x0]
	ret
	.global korvtest_read32, korvtest_write32
korvtest_read32:
	ldr	w0, [x0]
	ret
korvtest_write32:
	str	w1, [x0]
	ret
	.global korvtest_read64, korvtest_write64
korvtest_read64:
	ldr	x0, [x0]
	ret
korvtest_write64:
	str	x1, [x0]
	ret
	.type korvtest_read8, %function
	.type korvtest_write8, %function
	.type korvtest_read16, %function
	.type korvtest_write16, %function
	.type korvtest_read32, %function
	.type korvtest_write32, %function
	.type korvtest_read64, %function
	.type korvtest_write64, %function

/* Two writes to one register from one block: write32(addr, a) then write32(addr, b). */
	.global korvtest_pulse32
	.type korvtest_pulse32, %function
korvtest_pulse32:
	str	w1, [x0]
	nop
	str	w2, [x0]
	ret

	.global korvtest_udf
	.type korvtest_udf, %function
korvtest_udf:
	nop
	udf	#0
	ret

	.global korvtest_brk
	.type korvtest_brk, %function
korvtest_brk:
	brk	#0x42
	ret

/* uint64_t korvtest_spin(uint64_t n): n loop iterations, returns n. */
	.global korvtest_spin
	.type korvtest_spin, %function
korvtest_spin:
	mov	x1, x0
1:	cbz	x1, 2f
	sub	x1, x1, #1
	b	1b
2:	ret

/* void korvtest_jump(uint64_t addr): branch to addr. */
	.global korvtest_jump
	.type korvtest_jump, %function
korvtest_jump:
	br	x0

	.global korvtest_wfi
	.type korvtest_wfi, %function
korvtest_wfi:
	wfi
	ret

/* void korvtest_maintenance(uint64_t addr): one data-cache, instruction-cache and TLB operation. */
	.global korvtest_maintenance
	.type korvtest_maintenance, %function
korvtest_maintenance:
	dc	civac, x0
	dsb	sy
	ic	iallu
	tlbi	alle3
	dsb	sy
	isb
	ret

	.global korvtest_dc_zva
	.type korvtest_dc_zva, %function
korvtest_dc_zva:
	dc	zva, x0
	ret

/* uint64_t korvtest_sum8(a0..a7): a0 + 2*a1 + 3*a2 + ... + 8*a7 (shows every argument's place). */
	.global korvtest_sum8
	.type korvtest_sum8, %function
korvtest_sum8:
	add	x0, x0, x1, lsl #1
	mov	x9, #3
	madd	x0, x2, x9, x0
	add	x0, x0, x3, lsl #2
	mov	x9, #5
	madd	x0, x4, x9, x0
	mov	x9, #6
	madd	x0, x5, x9, x0
	mov	x9, #7
	madd	x0, x6, x9, x0
	add	x0, x0, x7, lsl #3
	ret

/*
 * uint64_t korvtest_sysreg_midblock(uint64_t x): x + 4, with system-register reads between the
 * additions: one the emulator's CPU model serves itself at its own level (the block goes on after
 * it), one it cannot (EL3 register) and one it does not know. Every addition must run once.
 */
	.global korvtest_sysreg_midblock
	.type korvtest_sysreg_midblock, %function
korvtest_sysreg_midblock:
	add	x0, x0, #1
	mrs	x1, tpidr_el0
	add	x0, x0, #1
	mrs	x2, scr_el3
	add	x0, x0, #1
	mrs	x3, s3_6_c15_c7_7
	add	x0, x0, #1
	msr	s3_6_c15_c7_7, x0
	ret

/* uint32_t korvtest_poll32(uint64_t addr, uint64_t n): n 32-bit reads of addr, returns the last. */
	.global korvtest_poll32
	.type korvtest_poll32, %function
korvtest_poll32:
	mov	x2, x0
	mov	w0, #0
1:	cbz	x1, 2f
	ldr	w0, [x2]
	sub	x1, x1, #1
	b	1b
2:	ret

	.global korvtest_cntpct
	.type korvtest_cntpct, %function
korvtest_cntpct:
	mrs	x0, cntpct_el0
	ret

/*
 * void korvtest_smp_count(uint32_t *lock, uint64_t n, uint32_t *log): n rounds of: take the spin
 * lock lock[0] (waiting with WFE while another core holds it), read the count lock[1], stay in
 * the lock a while (several blocks), write this core's number to log[count], store count + 1,
 * release the lock (store-release, then SEV).
 */
	.global korvtest_smp_count
	.type korvtest_smp_count, %function
korvtest_smp_count:
	mrs	x9, mpidr_el1
	and	x9, x9, #3
	mov	w10, #1
1:	cbz	x1, 6f
2:	ldaxr	w11, [x0]
	cbnz	w11, 3f
	stxr	w12, w10, [x0]
	cbnz	w12, 2b
	b	4f
3:	wfe
	b	2b
4:	ldr	w13, [x0, #4]
	mov	x14, #20
5:	subs	x14, x14, #1
	b.ne	5b
	str	w9, [x2, x13, lsl #2]
	add	w13, w13, #1
	str	w13, [x0, #4]
	stlr	wzr, [x0]
	sev
	sub	x1, x1, #1
	b	1b
6:	ret

/* uint64_t korvtest_wfe_wait(uint32_t *flag): waits with WFE until *flag is not 0; returns how
 * many times it read the flag. */
	.global korvtest_wfe_wait
	.type korvtest_wfe_wait, %function
korvtest_wfe_wait:
	mov	x1, #0
1:	add	x1, x1, #1
	ldr	w2, [x0]
	cbnz	w2, 2f
	wfe
	b	1b
2:	mov	x0, x1
	ret

/* void korvtest_set_sev(uint32_t *flag, uint32_t value): *flag = value, then SEV. */
	.global korvtest_set_sev
	.type korvtest_set_sev, %function
korvtest_set_sev:
	str	w1, [x0]
	dsb	sy
	sev
	ret
