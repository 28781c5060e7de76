// SPDX-License-Identifier: GPL-2.0
/*
 * Register windows of the SoC drivers: MMIO regmaps, or in test kernels the register
 * models that tests stand behind them (see <linux/soc/korvantis/regmodel.h>).
 */
#include <linux/bitmap.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/irq.h>
#include <linux/irq_work.h>
#include <linux/regmap.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/spinlock.h>

#if IS_ENABLED(CONFIG_KORV_REGMODEL)

// Gives a driver a regmap over its register window, backed either by MMIO or, in test kernels, by
// a registered model. krv_devm_regmap() looks for a model that covers the window and routes
// accesses to its callbacks with the window's offset added; without one it maps the hardware.
// Models can also raise interrupts, which are collected in a bitmap and made pending from an
// irq_work.
static LIST_HEAD(krv_regmodels);
static DEFINE_SPINLOCK(krv_regmodels_lock);

struct krv_regmodel_map {
	struct krv_regmodel *model;
	unsigned int offset;		/* of the window within the model */
};

int krv_regmodel_register(struct krv_regmodel *m)
{
	spin_lock(&krv_regmodels_lock);
	list_add(&m->node, &krv_regmodels);
	spin_unlock(&krv_regmodels_lock);
	return 0;
}
EXPORT_SYMBOL_GPL(krv_regmodel_register);

void krv_regmodel_unregister(struct krv_regmodel *m)
{
	spin_lock(&krv_regmodels_lock);
	list_del(&m->node);
	spin_unlock(&krv_regmodels_lock);
}
EXPORT_SYMBOL_GPL(krv_regmodel_unregister);

// The window must lie wholly inside the model. With base 0x1000 and size 0x100, a window ending at
// 0x10ff fits and one ending at 0x1100 does not. The lock is dropped on return, so a model must
// stay registered while a regmap uses it.
static struct krv_regmodel *krv_regmodel_find(struct resource *res)
{
	struct krv_regmodel *m, *found = NULL;

	spin_lock(&krv_regmodels_lock);
	list_for_each_entry(m, &krv_regmodels, node) {
		if (res->start >= m->base && res->end <= m->base + m->size - 1) {
			found = m;
			break;
		}
	}
	spin_unlock(&krv_regmodels_lock);
	return found;
}

static int krv_regmodel_reg_read(void *ctx, unsigned int reg, unsigned int *val)
{
	struct krv_regmodel_map *map = ctx;

	return map->model->read(map->model, map->offset + reg, val);
}

static int krv_regmodel_reg_write(void *ctx, unsigned int reg, unsigned int val)
{
	struct krv_regmodel_map *map = ctx;

	return map->model->write(map->model, map->offset + reg, val);
}

#define KRV_RAISE_MAX	1024
static DECLARE_BITMAP(krv_raise_pending, KRV_RAISE_MAX);

static void krv_regmodel_raise_work(struct irq_work *work)
{
	unsigned int irq;

	// Each bit is cleared before its interrupt is raised, so a request arriving meanwhile sets it
	// again and is kept. Repeated requests before the work runs merge into one.
	for_each_set_bit(irq, krv_raise_pending, KRV_RAISE_MAX)
		if (test_and_clear_bit(irq, krv_raise_pending))
			irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true);
}

static DEFINE_IRQ_WORK(krv_raise_work, krv_regmodel_raise_work);

void krv_regmodel_raise_irq(unsigned int irq)
{
	if (!irq || irq >= KRV_RAISE_MAX)
		return;
	// The bit is set before queueing so that the work finds it.
	set_bit(irq, krv_raise_pending);
	irq_work_queue(&krv_raise_work);
}
EXPORT_SYMBOL_GPL(krv_regmodel_raise_irq);

#endif

struct regmap *krv_devm_regmap(struct device *dev, struct resource *res, const char *name)
{
	/*
	 * No regmap lock: each driver serialises its own register sequences (the GPIO
	 * banks under the cross-OS spinlock, which a regmap lock could not replace).
	 */
	struct regmap_config cfg = {
		.name = name,
		.reg_bits = 32,
		.val_bits = 32,
		.reg_stride = 4,
		.max_register = resource_size(res) - 4,
		.disable_locking = true,
		.fast_io = true,
	};
	void __iomem *base;

	// At least one 32-bit register must fit. A window of 0x100 bytes has its last register at
	// 0xfc.
	if (resource_size(res) < 4)
		return ERR_PTR(-EINVAL);
#if IS_ENABLED(CONFIG_KORV_REGMODEL)
	{
		struct krv_regmodel *m = krv_regmodel_find(res);
		struct krv_regmodel_map *map;

		if (m) {
			// Allocated before the regmap, so devres frees it after the regmap that uses it.
			map = devm_kzalloc(dev, sizeof(*map), GFP_KERNEL);
			if (!map)
				return ERR_PTR(-ENOMEM);
			map->model = m;
			map->offset = res->start - m->base;
			cfg.reg_read = krv_regmodel_reg_read;
			cfg.reg_write = krv_regmodel_reg_write;
			return devm_regmap_init(dev, NULL, map, &cfg);
		}
	}
#endif
	base = devm_ioremap(dev, res->start, resource_size(res));
	if (!base)
		return ERR_PTR(-ENOMEM);
	return devm_regmap_init_mmio(dev, base, &cfg);
}
EXPORT_SYMBOL_GPL(krv_devm_regmap);
