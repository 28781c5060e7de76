/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Register windows of the SoC drivers, and the models that stand behind them in test
 * kernels.
 *
 * A driver maps a register window with krv_devm_regmap() and does all its register
 * accesses through the regmap it gets (32-bit registers, byte offsets from the window's
 * start).  In a normal kernel that is an MMIO regmap over the window.
 *
 * In a test kernel (CONFIG_KORV_REGMODEL) a test can stand a model behind any physical
 * window: it fills a struct krv_regmodel with the window's physical base and size and
 * its read and write functions and calls krv_regmodel_register() before the driver maps
 * the window -- at arch_initcall level for drivers that probe at boot, or before it binds
 * a driver to a device of its own.  From then on every regmap krv_devm_regmap() makes for
 * a window inside the model's range calls the model, with offsets relative to the model's
 * base (so several drivers mapping parts of one block share one model).  Windows without a
 * model stay plain MMIO, which is enough for blocks a driver only configures: the test
 * device tree puts those on reserved RAM pages.
 *
 *	static int bank_read(struct krv_regmodel *m, unsigned int off, unsigned int *val);
 *	static int bank_write(struct krv_regmodel *m, unsigned int off, unsigned int val);
 *	static struct krv_regmodel bank = {
 *		.name = "gpio0", .base = 0x7f200000, .size = 0x1000,
 *		.read = bank_read, .write = bank_write,
 *	};
 *	arch_initcall: krv_regmodel_register(&bank);
 *
 * A model's functions may be called in atomic context (from interrupt-chip callbacks and
 * under the cross-OS spinlocks): they must not sleep.  A model that raises an interrupt
 * does so with krv_regmodel_raise_irq(), which makes the interrupt pending at the
 * interrupt controller from an irq_work, so that the real interrupt path runs and no
 * descriptor lock is taken inside the driver's callback.
 */
#ifndef _LINUX_KORVLINK_REGMODEL_H
#define _LINUX_KORVLINK_REGMODEL_H

#include <linux/ioport.h>
#include <linux/list.h>
#include <linux/types.h>

struct device;
struct regmap;

/*
 * Maps the window res as 32-bit registers; device-managed.  Windows may overlap other
 * drivers' windows (no region is claimed).  Returns an error pointer on failure.
 */
struct regmap *krv_devm_regmap(struct device *dev, struct resource *res, const char *name);

struct krv_regmodel {
	const char *name;
	phys_addr_t base;
	resource_size_t size;
	int (*read)(struct krv_regmodel *m, unsigned int off, unsigned int *val);
	int (*write)(struct krv_regmodel *m, unsigned int off, unsigned int val);
	void *priv;
	struct list_head node;
};

#if IS_ENABLED(CONFIG_KORV_REGMODEL)
int krv_regmodel_register(struct krv_regmodel *m);
void krv_regmodel_unregister(struct krv_regmodel *m);
/* makes Linux interrupt irq pending at its interrupt controller, soon */
void krv_regmodel_raise_irq(unsigned int irq);
#endif

#endif
