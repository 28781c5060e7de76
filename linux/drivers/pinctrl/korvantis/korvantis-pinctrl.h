/* SPDX-License-Identifier: GPL-2.0 */
/*
 * GPIO banks and pin multiplexer of the Korvantis SoC, shared by the pin controller
 * and the GPIO driver.  Pin p is bit p & 31 of bank p >> 5.
 */
#ifndef _KORVANTIS_PINCTRL_H
#define _KORVANTIS_PINCTRL_H

#include <linux/bitmap.h>
#include <linux/korvlink/gpio.h>
#include <linux/pinctrl/pinctrl.h>
#include <linux/regmap.h>
#include <linux/types.h>

struct device;
struct pinctrl_dev;

#define KRV_GPIO_MAX_BANKS	8
#define KRV_GPIO_PINS		256	/* 8 banks of 32 */

/* GPIO bank registers */
#define GPIO_PIN_LEVEL		0x00	/* data, through PIN_MASK */
#define GPIO_PIN_DIRECTION	0x04	/* 1 = output */
#define GPIO_INT_TYPE		0x08	/* 1 = level */
#define GPIO_INT_DUAL_EDGE	0x0c	/* 1 = both edges */
#define GPIO_INT_POLARITY	0x10	/* 1 = rising or high */
#define GPIO_INT_ENABLE		0x14
#define GPIO_PIN_ALT_FUNC_SEL	0x18	/* 1 = pin given to a peripheral */
#define GPIO_INT_STATUS_RAW	0x1c
#define GPIO_INT_STATUS		0x20
#define GPIO_INT_CLEAR		0x24	/* write 1 to clear */
#define GPIO_PIN_MASK		0x28	/* only these bits are read or written in PIN_LEVEL */
#define GPIO_ENABLE		0x2c	/* bit 0 enables the bank */

/* pin multiplexer: bits 0-2 of each pin's function in three words per bank */
#define IOMUX_FUNC(bank, k)	((bank) * 12 + (k) * 4)
#define IOMUX_UPDATE		0xf0	/* write 1, then 0, to latch */

/* pull enable and select */
static inline unsigned int krv_pad_enable_reg(unsigned int bank)
{
	return bank < 5 ? 4 * bank : 0x6c + 4 * bank;
}

static inline unsigned int krv_pad_select_reg(unsigned int bank)
{
	return bank < 5 ? 0x14 + 4 * bank : 0x78 + 4 * bank;
}

/* drive strength: high bit word, low bit word is 4 bytes after it */
static inline unsigned int krv_ds_reg(unsigned int bank)
{
	return bank < 4 ? 8 * bank : 0x104 + 8 * bank;
}

/* sets pin bit's function in the multiplexer and latches it */
static inline void krv_iomux_set(struct regmap *iomux, unsigned int bank, unsigned int bit,
				 unsigned int func)
{
	int k;

	for (k = 0; k < 3; k++)
		regmap_update_bits(iomux, IOMUX_FUNC(bank, k), BIT(bit),
				   (func >> k) & 1 ? BIT(bit) : 0);
	regmap_write(iomux, IOMUX_UPDATE, 1);
	regmap_write(iomux, IOMUX_UPDATE, 0);
}

/* ((current ^ saved) & mask) ^ current: the masked bits take the saved value */
static inline void krv_restore_masked(struct regmap *map, unsigned int reg, u32 saved, u32 mask)
{
	unsigned int cur;

	regmap_read(map, reg, &cur);
	regmap_write(map, reg, ((cur ^ saved) & mask) ^ cur);
}

/* ---- pin controller state (kept in krv_pinctrl_state for the syscore hooks) ---------- */

struct krv_pin_group {
	const char *name;
	unsigned int *pins;
	unsigned int npins;
	u8 *altfunc;			/* per pin */
	unsigned int *conf_pins;
	unsigned int nconfs;
	unsigned long *confs;		/* one configuration word per configured pin */
};

struct krv_pmx_func {
	const char *name;
	const char **groups;
	unsigned int ngroups;
};

struct krv_pinctrl {
	struct device *dev;
	struct pinctrl_dev *pctl;
	struct pinctrl_desc desc;
	struct regmap *gpio[KRV_GPIO_MAX_BANKS];
	struct regmap *iomux, *pad, *ds;
	unsigned int nbanks;
	DECLARE_BITMAP(used, KRV_GPIO_PINS);
	struct krv_pmx_func *funcs;
	unsigned int nfuncs;
	struct krv_pin_group *groups;
	unsigned int ngroups;
	struct {
		u32 pull_en, pull_sel, ds[2], mux[3];
	} saved[KRV_GPIO_MAX_BANKS];
};

/* pin configuration word */
#define KRV_PINCONF_PULL		BIT(3)	/* pull settings present */
#define KRV_PINCONF_PULL_EN		BIT(1)
#define KRV_PINCONF_PULL_UP		BIT(0)
#define KRV_PINCONF_DS			BIT(7)	/* drive strength present */
#define KRV_PINCONF_DS_SHIFT		4	/* 0 2 mA, 1 4 mA, 2 8 mA, 3 12 mA */

extern struct krv_pinctrl *krv_pinctrl_state;
extern struct syscore_ops krv_pinctrl_syscore_ops;
extern struct syscore_ops krv_gpio_syscore_ops;

#endif
