/*
 * KorvRTSL_EnterDramSelfRefresh: the last steps of suspend to RAM, run from a copy in on-chip
 * SRAM (DRAM stops answering once it is in self-refresh). Position-independent: no literal pool,
 * no stack, no absolute branch; every address is built with MOVZ/MOVK.
 *
 *   1. System control register of the current exception level := 0 (MMU, caches and alignment
 *      checks off); ISB, DSB.
 *   2. DDR controller control word (0xDFFE0800) bit 0 cleared: the controller stops.
 *   3. DDR controller +0x1C := 0xA0000000: DRAM enters self-refresh.
 *   4. Clock/reset controller PowerCtrl (0xEC170050) := 0x20 (PwcPowerDown).
 *   5. Wait for events forever.
 *
 * The routine is copied as KORV_SELF_REFRESH_COPY_SIZE bytes from its start: the build fails
 * when it grows beyond that.
 */
#include "KorvRTSL_PllStandby.h"

	.section .text.KorvRTSL_EnterDramSelfRefresh, "ax", %progbits
	.balign 8
	.global KorvRTSL_EnterDramSelfRefresh
	.type KorvRTSL_EnterDramSelfRefresh, %function
KorvRTSL_EnterDramSelfRefresh:
	mrs	x0, CurrentEL
	ubfx	x0, x0, #2, #2
	cmp	x0, #1
	b.eq	1f
	cmp	x0, #2
	b.eq	2f
	msr	sctlr_el3, xzr		/* EL3, and any other value */
	b	3f
1:	msr	sctlr_el1, xzr
	b	3f
2:	msr	sctlr_el2, xzr
3:	isb
	dsb	sy

	movz	x1, #0x0800
	movk	x1, #0xDFFE, lsl #16	/* DDR controller */
	ldr	w2, [x1]
	bic	w2, w2, #1
	str	w2, [x1]
	movz	w2, #0xA000, lsl #16
	str	w2, [x1, #0x1C]		/* self-refresh: DRAM untouched from here on */

	movz	x3, #0x0050
	movk	x3, #0xEC17, lsl #16	/* PowerCtrl */
	mov	w2, #0x20
	str	w2, [x3]
4:	wfe
	b	4b
KorvRTSL_EnterDramSelfRefresh_End:
	.size KorvRTSL_EnterDramSelfRefresh, KorvRTSL_EnterDramSelfRefresh_End - KorvRTSL_EnterDramSelfRefresh

	.if (KorvRTSL_EnterDramSelfRefresh_End - KorvRTSL_EnterDramSelfRefresh) > KORV_SELF_REFRESH_COPY_SIZE
	.error "KorvRTSL_EnterDramSelfRefresh is larger than its SRAM copy"
	.endif

	/* Bytes of the routine, for the image's users. */
	.section .rodata.KorvRTSL_EnterDramSelfRefreshSize, "a", %progbits
	.balign 4
	.global KorvRTSL_EnterDramSelfRefreshSize
	.type KorvRTSL_EnterDramSelfRefreshSize, %object
KorvRTSL_EnterDramSelfRefreshSize:
	.word KorvRTSL_EnterDramSelfRefresh_End - KorvRTSL_EnterDramSelfRefresh
	.size KorvRTSL_EnterDramSelfRefreshSize, 4
