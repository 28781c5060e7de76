/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Model of the GPIO banks and the pin multiplexer of the test machine (test kernels).
 *
 * Banks: PIN_LEVEL reads and writes only the bits of PIN_MASK (outputs read their latch,
 * inputs the level a test set); INT_STATUS_RAW latches edges and levels by the trigger
 * registers, INT_STATUS is its enabled part, INT_CLEAR is write-one-to-clear, and the
 * bank's interrupt is raised while an enabled event is pending.  Every access records
 * whether cross-OS spinlock 0 was held.
 */
#ifndef _KRV_GPIO_MODEL_H
#define _KRV_GPIO_MODEL_H

#include <linux/types.h>

#define KRV_GM_BANKS		5
#define KRV_GM_GPIO_BASE	0x7f200000
#define KRV_GM_IOMUX_BASE	0x7f205000
#define KRV_GM_PAD_BASE		0x7f206080
#define KRV_GM_DS_BASE		0x7f210314

u32 krv_gm_reg(unsigned int bank, unsigned int off);
void krv_gm_set_reg(unsigned int bank, unsigned int off, u32 val);
/* the output latch behind PIN_LEVEL */
u32 krv_gm_out(unsigned int bank);
/* the level an input pin sees */
void krv_gm_set_input(unsigned int bank, unsigned int bit, bool high);

u32 krv_gm_mux(unsigned int word);		/* word = offset / 4 in the multiplexer */
void krv_gm_set_mux(unsigned int word, u32 val);
u32 krv_gm_mux_latched(unsigned int word);	/* as of the last update pulse */

/* keep the banks' state, and give it back (pending events dropped) */
void krv_gm_push(void);
void krv_gm_pop(void);

/* no interrupts raised while quiet (tests that write patterns into every register) */
void krv_gm_set_quiet(bool quiet);

/* accesses made without spinlock 0, and all accesses, since the last reset */
void krv_gm_reset_counts(void);
unsigned int krv_gm_unlocked(void);
unsigned int krv_gm_accesses(void);

#endif
