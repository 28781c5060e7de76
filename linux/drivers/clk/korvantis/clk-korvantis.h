/* SPDX-License-Identifier: GPL-2.0 */
/* PLL control register of the Korvantis clock/reset controller. */
#ifndef _CLK_KORVANTIS_H
#define _CLK_KORVANTIS_H

#include <linux/bits.h>

#define KRV_PLL_WRITE_ENABLE	BIT(0)
#define KRV_PLL_BYPASS		BIT(2)
#define KRV_PLL_FRAC_MODE	BIT(3)
#define KRV_PLL_FORCE_RESET	BIT(4)
#define KRV_PLL_POWER_DOWN	BIT(5)
#define KRV_PLL_HALT_VCO	BIT(6)
#define KRV_PLL_SDIV_MASK	GENMASK(15, 12)		/* input multiplier - 1 */
#define KRV_PLL_SOUT_MASK	GENMASK(19, 16)		/* output divider - 1 */
#define KRV_PLL_BIT20		BIT(20)			/* set on every rate change */
#define KRV_PLL_FORCE_BYPASS	BIT(21)
#define KRV_PLL_INTPROG_MASK	GENMASK(30, 24)		/* integer multiplier - 1 */

#define KRV_PLL_SDIV(c)		(((c) >> 12) & 0xf)
#define KRV_PLL_SOUT(c)		(((c) >> 16) & 0xf)
#define KRV_PLL_INTPROG(c)	(((c) >> 24) & 0x7f)

/* /proc/korvantis/clock writes: "<name> <rate>" */
#define KRV_CLOCK_NAME_MAX	31
#define KRV_CLOCK_WRITE_MAX	64

#endif
