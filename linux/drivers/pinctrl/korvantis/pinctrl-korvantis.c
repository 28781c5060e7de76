// SPDX-License-Identifier: GPL-2.0
/*
 * Pin controller of the Korvantis SoC: pin multiplexer, pull resistors and drive strength.
 *
 * The RTOS drives the same GPIO bank, multiplexer, pull and strength registers, so every
 * read-modify-write here runs under cross-OS spinlock 0, like the GPIO driver's.
 */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/init.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/of_platform.h>
#include <linux/pinctrl/machine.h>
#include <linux/pinctrl/pinconf.h>
#include <linux/pinctrl/pinctrl.h>
#include <linux/pinctrl/pinmux.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/syscore_ops.h>

#include "../core.h"
#include "korvantis-pinctrl.h"

// Turns the pin nodes of the device tree into groups and functions and applies them to the
// registers when the pinctrl core asks. Probe maps the register blocks, marks the pins the machine
// does not have as used, parses the nodes, registers with the core and then creates the child
// devices. From then on the core calls in through the three operation tables, which find their
// state as driver data. A pin number splits into a bank (pin >> 5) and a bit (pin & 31)
// throughout. Claims for a function and claims as GPIO share one bitmap, and the system suspend
// and resume callbacks reach the state through a global pointer.
#define DRIVER_NAME	"korvantis-pinctrl"

// Null until probe has registered the controller. The suspend and resume callbacks are registered
// before the driver, so they test for null first.
struct krv_pinctrl *krv_pinctrl_state;

// Pin 70 gives 70 >> 5 = 2, the third bank. There is no range check, so the pin must lie below 32
// * nbanks: krv_parse_group filters the pins of groups, and the used bitmap refuses the others
// when they are requested.
static inline struct regmap *krv_bank(struct krv_pinctrl *pc, unsigned int pin)
{
	return pc->gpio[pin >> 5];
}

/* ---- groups ------------------------------------------------------------------------- */

static int krv_get_group_count(struct pinctrl_dev *pctldev)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	return pc->ngroups;
}

static const char *krv_get_group_name(struct pinctrl_dev *pctldev, unsigned int group)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	return pc->groups[group].name;
}

// Hands out the group's own array, which stays owned by the device. A node without a pinmux list
// gives a count of 0 and a null array.
static int krv_get_group_pins(struct pinctrl_dev *pctldev, unsigned int group,
			      const unsigned int **pins, unsigned int *npins)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	*pins = pc->groups[group].pins;
	*npins = pc->groups[group].npins;
	return 0;
}

static void krv_pin_dbg_show(struct pinctrl_dev *pctldev, struct seq_file *s,
			     unsigned int offset)
{
	struct pin_desc *desc;

	seq_printf(s, " %s", dev_name(pctldev->dev));
	desc = pin_desc_get(pctldev, offset);
	if (!desc) {
		seq_puts(s, " not registered");
		return;
	}
	// Prints both owners with a space between them, the one that is set, or NULL when the pin has
	// neither.
	seq_printf(s, " owner: %s%s%s%s",
		   desc->mux_owner ? desc->mux_owner : "",
		   desc->mux_owner && desc->gpio_owner ? " " : "",
		   desc->gpio_owner ? desc->gpio_owner : "",
		   !desc->mux_owner && !desc->gpio_owner ? "NULL" : "");
}

// Matches the whole name including the number, such as "uart2.1". The first match wins, and null
// means that no node produced the name.
static struct krv_pin_group *krv_find_group(struct krv_pinctrl *pc, const char *name)
{
	unsigned int i;

	for (i = 0; i < pc->ngroups; i++)
		if (!strcmp(pc->groups[i].name, name))
			return &pc->groups[i];
	return NULL;
}

// Builds the core's table for one pin node: one entry that selects the function, if the node has
// pins to switch, followed by one entry for each pin setting. The node was parsed at probe, so
// this only looks up its group and refers to the data kept there.
static int krv_dt_node_to_map(struct pinctrl_dev *pctldev, struct device_node *np,
			      struct pinctrl_map **map, unsigned int *num_maps)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);
	struct pinctrl_map *new_map;
	struct krv_pin_group *grp;
	unsigned int i, n, k = 0;
	char name[64];
	u32 reg;
	int ret;

	ret = of_property_read_u32(np, "reg", &reg);
	if (ret)
		return ret;
	// This format must stay the same as the one in krv_parse_group, or the lookup fails. A node
	// uart2 with reg 1 gives "uart2.1".
	snprintf(name, sizeof(name), "%pOFn.%d", np, reg);
	grp = krv_find_group(pc, name);
	if (!grp) {
		dev_err(pc->dev, "unable to find group for node %s\n", np->name);
		return -EINVAL;
	}

	// A group with two pins to switch and three settings needs 1 + 3 = 4 entries, because one mux
	// entry covers all the pins of the group.
	n = (grp->npins ? 1 : 0) + grp->nconfs;
	new_map = devm_kcalloc(pc->dev, n, sizeof(*new_map), GFP_KERNEL);
	if (!new_map)
		return -ENOMEM;
	// A node with settings only gets no mux entry, so its settings apply without changing any
	// function.
	if (grp->npins) {
		new_map[k].type = PIN_MAP_TYPE_MUX_GROUP;
		new_map[k].data.mux.group = grp->name;
		// The function carries the bare node name, which is what krv_pinctrl_parse_dt stored in
		// funcs[].name.
		new_map[k].data.mux.function = np->name;
		k++;
	}
	for (i = 0; i < grp->nconfs; i++, k++) {
		new_map[k].type = PIN_MAP_TYPE_CONFIGS_PIN;
		// The core finds the pin of a setting by name, so the number is turned into the name given
		// at probe: 45 becomes "io45".
		new_map[k].data.configs.group_or_pin =
			pin_get_name(pctldev, grp->conf_pins[i]);
		// Points into the group's array instead of copying the value, so the group must live as
		// long as the map. Both are released with the controller's device.
		new_map[k].data.configs.configs = &grp->confs[i];
		new_map[k].data.configs.num_configs = 1;
	}
	*map = new_map;
	*num_maps = n;
	return 0;
}

/* the maps are device-managed */
static void krv_dt_free_map(struct pinctrl_dev *pctldev, struct pinctrl_map *map,
			    unsigned int num_maps)
{
}

static const struct pinctrl_ops krv_pctrl_ops = {
	.get_groups_count = krv_get_group_count,
	.get_group_name = krv_get_group_name,
	.get_group_pins = krv_get_group_pins,
	.pin_dbg_show = krv_pin_dbg_show,
	.dt_node_to_map = krv_dt_node_to_map,
	.dt_free_map = krv_dt_free_map,
};

/* ---- multiplexing ------------------------------------------------------------------- */

/* the one writer of a pin's function */
static void krv_pinmux_set_altfunc(struct krv_pinctrl *pc, unsigned int pin, unsigned int func)
{
	struct regmap *bank = krv_bank(pc, pin);
	u32 bit = BIT(pin & 31);
	unsigned long flags;

	// One lock section covers the select, direction, mask and multiplexer writes, so the RTOS
	// cannot change the same registers between them.
	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	// Function 0 is plain GPIO. The cleared direction bit makes the pin an input, so a pin that
	// has just become GPIO does not drive its line.
	if (func == 0) {
		regmap_update_bits(bank, GPIO_PIN_ALT_FUNC_SEL, bit, 0);
		regmap_update_bits(bank, GPIO_PIN_DIRECTION, bit, 0);
	} else {
		regmap_update_bits(bank, GPIO_PIN_ALT_FUNC_SEL, bit, bit);
		// A pin handed to a peripheral leaves the data mask, so that level writes to the bank no
		// longer reach it.
		regmap_update_bits(bank, GPIO_PIN_MASK, bit, 0);
	}
	// The bank's select bit only tells GPIO from non-GPIO; the function number itself goes to the
	// multiplexer, if there is one. Pin 67 in function 3 passes bank 2, bit 3 and 3. The helper
	// runs with the spinlock already held.
	if (pc->iomux)
		krv_iomux_set(pc->iomux, pin >> 5, pin & 31, func);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
}

static int krv_pinmux_request(struct pinctrl_dev *pctldev, unsigned int pin)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	// The limit is tested first so that a large number never touches memory past the bitmap. Pins
	// below the limit but past the last bank are refused too, because probe set their bits.
	if (pin >= KRV_GPIO_PINS || test_and_set_bit(pin, pc->used))
		return -EBUSY;
	return 0;
}

static int krv_pinmux_free(struct pinctrl_dev *pctldev, unsigned int pin)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	// Bits past the banks must stay set, or a free would make a missing pin available. With five
	// banks, freeing pin 200 does nothing because 200 >= 160.
	if (pin < 32 * pc->nbanks)
		clear_bit(pin, pc->used);
	return 0;
}

static int krv_pinmux_get_fcount(struct pinctrl_dev *pctldev)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	return pc->nfuncs;
}

static const char *krv_pinmux_get_fname(struct pinctrl_dev *pctldev, unsigned int selector)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	return pc->funcs[selector].name;
}

static int krv_pinmux_get_groups(struct pinctrl_dev *pctldev, unsigned int selector,
				 const char * const **groups, unsigned int * const num_groups)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	*groups = pc->funcs[selector].groups;
	*num_groups = pc->funcs[selector].ngroups;
	return 0;
}

// The selector is not used: each pin of the group carries its own function number, so one group
// may mix several. The lock is taken anew for each pin, so the RTOS can get in between two pins of
// a group.
static int krv_pinmux_set_mux(struct pinctrl_dev *pctldev, unsigned int selector,
			      unsigned int group)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);
	struct krv_pin_group *grp = &pc->groups[group];
	unsigned int i;

	for (i = 0; i < grp->npins; i++)
		krv_pinmux_set_altfunc(pc, grp->pins[i], grp->altfunc[i]);
	return 0;
}

// The pinmux core calls this instead of .request when a pin is claimed as GPIO. Both set the same
// bitmap, so a pin in use by a peripheral is refused here and the other way round.
static int krv_pinmux_gpio_request_enable(struct pinctrl_dev *pctldev,
					  struct pinctrl_gpio_range *range, unsigned int pin)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	if (!range || !range->gc) {
		dev_err(pc->dev, "invalid range: %p\n", range);
		return -EINVAL;
	}
	// The claim comes before the register writes, so a refused request leaves the pin as its owner
	// set it.
	if (pin >= KRV_GPIO_PINS || test_and_set_bit(pin, pc->used))
		return -EBUSY;
	krv_pinmux_set_altfunc(pc, pin, 0);
	return 0;
}

// Counterpart of krv_pinmux_gpio_request_enable. It gives up the claim only; the registers keep
// their last GPIO setting.
static void krv_pinmux_gpio_disable_free(struct pinctrl_dev *pctldev,
					 struct pinctrl_gpio_range *range, unsigned int pin)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);

	dev_dbg(pc->dev, "disable pin %u as GPIO\n", pin);
	if (pin < 32 * pc->nbanks)
		clear_bit(pin, pc->used);
}

static int krv_pinmux_gpio_set_direction(struct pinctrl_dev *pctldev,
					 struct pinctrl_gpio_range *range, unsigned int pin,
					 bool input)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);
	struct regmap *bank = krv_bank(pc, pin);
	u32 bit = BIT(pin & 31);
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	// The pin is put back to GPIO before its direction is set, so the call also works on a pin
	// whose select bit still names a peripheral. A set direction bit means output.
	regmap_update_bits(bank, GPIO_PIN_ALT_FUNC_SEL, bit, 0);
	regmap_update_bits(bank, GPIO_PIN_DIRECTION, bit, input ? 0 : bit);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	return 0;
}

static const struct pinmux_ops krv_pinmux_ops = {
	.request = krv_pinmux_request,
	.free = krv_pinmux_free,
	.get_functions_count = krv_pinmux_get_fcount,
	.get_function_name = krv_pinmux_get_fname,
	.get_function_groups = krv_pinmux_get_groups,
	.set_mux = krv_pinmux_set_mux,
	.gpio_request_enable = krv_pinmux_gpio_request_enable,
	.gpio_disable_free = krv_pinmux_gpio_disable_free,
	.gpio_set_direction = krv_pinmux_gpio_set_direction,
};

/* ---- configuration ------------------------------------------------------------------ */

/* there is no read-back of pull and strength */
static int krv_pinconf_get(struct pinctrl_dev *pctldev, unsigned int pin,
			   unsigned long *config)
{
	// Logged once only, since a reader of the pin settings may ask for pin after pin.
	dev_dbg_once(pctldev->dev, "%s %s: NOT Implemented.\n", DRIVER_NAME,
		     dev_name(pctldev->dev));
	return -ENOTSUPP;
}

// Applies the setting words in order, so a later word overrides an earlier one for the same pin.
// The words are the upper halves of the device tree cells as krv_parse_group stored them.
static int krv_pinconf_set(struct pinctrl_dev *pctldev, unsigned int pin,
			   unsigned long *configs, unsigned int num_configs)
{
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);
	unsigned int bank = pin >> 5, i;
	u32 bit = BIT(pin & 31);
	unsigned long flags;

	// Checked before the lock is taken, so this return has nothing to release.
	if (pin >= 32 * pc->nbanks)
		return -EINVAL;
	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	for (i = 0; i < num_configs; i++) {
		unsigned long c = configs[i];

		// A word says by its flags which settings it holds; one with only a strength leaves the
		// pull alone. If the register block is not mapped, the setting is skipped and the call
		// still succeeds.
		if ((c & KRV_PINCONF_PULL) && pc->pad) {
			// The direction is chosen before the enable, so a pull that was off comes on already
			// pointing the right way.
			regmap_update_bits(pc->pad, krv_pad_select_reg(bank), bit,
					   c & KRV_PINCONF_PULL_UP ? bit : 0);
			regmap_update_bits(pc->pad, krv_pad_enable_reg(bank), bit,
					   c & KRV_PINCONF_PULL_EN ? bit : 0);
		}
		if ((c & KRV_PINCONF_DS) && pc->ds) {
			// The two-bit strength is split over two registers, the high bit in the first and the
			// low bit in the one 4 bytes on. Value 1 (4 mA) clears the pin's bit in the first and
			// sets it in the second; value 3 (12 mA) sets both.
			unsigned int ds = (c >> KRV_PINCONF_DS_SHIFT) & 3;

			regmap_update_bits(pc->ds, krv_ds_reg(bank), bit, ds & 2 ? bit : 0);
			regmap_update_bits(pc->ds, krv_ds_reg(bank) + 4, bit, ds & 1 ? bit : 0);
		}
	}
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	return 0;
}

static void krv_pinconf_dbg_show(struct pinctrl_dev *pctldev, struct seq_file *s,
				 unsigned int pin)
{
	static const char * const strength[] = { "2mA", "4mA", "8mA", "12mA" };
	struct krv_pinctrl *pc = pinctrl_dev_get_drvdata(pctldev);
	// The zeros stand in for blocks that are not mapped: such a pin prints as "disable" and "2mA".
	unsigned int bank = pin >> 5, en = 0, sel = 0, hi = 0, lo = 0;
	u32 bit = BIT(pin & 31);

	if (pc->pad) {
		regmap_read(pc->pad, krv_pad_enable_reg(bank), &en);
		regmap_read(pc->pad, krv_pad_select_reg(bank), &sel);
	}
	if (pc->ds) {
		regmap_read(pc->ds, krv_ds_reg(bank), &hi);
		regmap_read(pc->ds, krv_ds_reg(bank) + 4, &lo);
	}
	seq_printf(s, " pull: %s, ", !(en & bit) ? "disable" : (sel & bit) ? "up" : "down");
	// Puts the strength together again from its two registers: high bit set and low bit clear
	// gives 2 + 0, which is "8mA".
	seq_printf(s, "drive-strength: %s", strength[(hi & bit ? 2 : 0) + (lo & bit ? 1 : 0)]);
}

static const struct pinconf_ops krv_pinconf_ops = {
	.pin_config_get = krv_pinconf_get,
	.pin_config_set = krv_pinconf_set,
	.pin_config_dbg_show = krv_pinconf_dbg_show,
};

/* ---- probe -------------------------------------------------------------------------- */

static int krv_parse_group(struct krv_pinctrl *pc, struct device_node *np,
			   struct krv_pin_group *grp)
{
	unsigned int maxpin = 32 * pc->nbanks;
	int n, i, k;
	u32 reg, v;

	if (of_property_read_u32(np, "reg", &reg))
		return -EINVAL;
	grp->name = devm_kasprintf(pc->dev, GFP_KERNEL, "%pOFn.%d", np, reg);
	if (!grp->name)
		return -ENOMEM;

	/* pin numbers outside the banks are refused: they would index past the banks */
	n = of_property_count_u32_elems(np, "krv,pinmux-ids");
	// The count is negative when the property is missing, which is why n is signed. The group then
	// keeps a count of 0 and is still valid.
	if (n > 0) {
		// Sized for every cell, before any is dropped, so k never runs past the end.
		grp->pins = devm_kcalloc(pc->dev, n, sizeof(*grp->pins), GFP_KERNEL);
		grp->altfunc = devm_kcalloc(pc->dev, n, sizeof(*grp->altfunc), GFP_KERNEL);
		if (!grp->pins || !grp->altfunc)
			return -ENOMEM;
		for (i = 0, k = 0; i < n; i++) {
			of_property_read_u32_index(np, "krv,pinmux-ids", i, &v);
			if ((v & 0xfff) >= maxpin) {
				dev_err(pc->dev, "%s: pin %u is not on the banks\n", grp->name,
					v & 0xfff);
				continue;
			}
			// The cell 0x1046 gives pin 0x46 = 70 and function 1.
			grp->pins[k] = v & 0xfff;
			grp->altfunc[k++] = (v >> 12) & 0xf;
		}
		// Counts the accepted cells, not n. Dropped cells leave no gap, because k moves on only
		// when an entry is stored.
		grp->npins = k;
	}

	n = of_property_count_u32_elems(np, "krv,pinconf-ids");
	if (n > 0) {
		grp->conf_pins = devm_kcalloc(pc->dev, n, sizeof(*grp->conf_pins), GFP_KERNEL);
		grp->confs = devm_kcalloc(pc->dev, n, sizeof(*grp->confs), GFP_KERNEL);
		if (!grp->conf_pins || !grp->confs)
			return -ENOMEM;
		for (i = 0, k = 0; i < n; i++) {
			of_property_read_u32_index(np, "krv,pinconf-ids", i, &v);
			if ((v & 0xfff) >= maxpin) {
				dev_err(pc->dev, "%s: pin %u is not on the banks\n", grp->name,
					v & 0xfff);
				continue;
			}
			grp->conf_pins[k] = v & 0xfff;
			// Bits 12 to 15 of a setting cell are dropped here. The KRV_PINCONF_ flags therefore
			// apply to the shifted value, not to the cell.
			grp->confs[k++] = v >> 16;
		}
		grp->nconfs = k;
	}
	return 0;
}

static bool krv_is_gpio_node(struct device_node *np)
{
	return of_device_is_compatible(np, "korvantis,gpio");
}

// Walks the children three times: to size the arrays, to count the groups of each function, and to
// fill both. Each walk skips the GPIO node and starts a function when the name changes, so the
// indexes agree; a change to either rule must go into all three. Children uart2, uart2, uart2_flow
// give three groups and two functions.
static int krv_pinctrl_parse_dt(struct krv_pinctrl *pc, struct device_node *np)
{
	struct device_node *child;
	const char *prev = NULL;
	unsigned int g = 0, f = 0;
	int ret;

	for_each_child_of_node(np, child) {
		if (krv_is_gpio_node(child))
			continue;
		pc->ngroups++;
		// Only the previous name is compared, so the nodes of one function must stand next to each
		// other. The same name after another node counts as a new function.
		if (!prev || strcmp(prev, child->name))
			pc->nfuncs++;
		prev = child->name;
	}
	if (!pc->ngroups) {
		dev_err(pc->dev, "no group is defined\n");
		return -ENOENT;
	}
	pc->groups = devm_kcalloc(pc->dev, pc->ngroups, sizeof(*pc->groups), GFP_KERNEL);
	pc->funcs = devm_kcalloc(pc->dev, pc->nfuncs, sizeof(*pc->funcs), GFP_KERNEL);
	if (!pc->groups || !pc->funcs)
		return -ENOMEM;

	/* count each function's groups, then fill the lists */
	prev = NULL;
	for_each_child_of_node(np, child) {
		if (krv_is_gpio_node(child))
			continue;
		// The test of prev keeps the first node at index 0; f moves on only at a later change of
		// name.
		if (prev && strcmp(prev, child->name))
			f++;
		pc->funcs[f].name = child->name;
		pc->funcs[f].ngroups++;
		prev = child->name;
	}
	for (f = 0; f < pc->nfuncs; f++) {
		pc->funcs[f].groups = devm_kcalloc(pc->dev, pc->funcs[f].ngroups,
						   sizeof(char *), GFP_KERNEL);
		if (!pc->funcs[f].groups)
			return -ENOMEM;
		// The count has served its purpose as the array size and now restarts as the fill
		// position. The last walk brings it back to the same value.
		pc->funcs[f].ngroups = 0;
	}
	f = 0;
	prev = NULL;
	for_each_child_of_node(np, child) {
		struct krv_pmx_func *fn;

		if (krv_is_gpio_node(child))
			continue;
		if (prev && strcmp(prev, child->name))
			f++;
		prev = child->name;
		ret = krv_parse_group(pc, child, &pc->groups[g]);
		if (ret) {
			// The loop holds a reference on the current child and drops it only when it moves on,
			// so leaving early must drop it here.
			of_node_put(child);
			return ret == -ENOMEM ? ret : -EINVAL;
		}
		fn = &pc->funcs[f];
		// Must follow krv_parse_group, which allocates the name stored here.
		fn->groups[fn->ngroups++] = pc->groups[g].name;
		g++;
	}
	return 0;
}

// Has three results: a map, null when the device tree does not name the block, and an error
// pointer when mapping fails. Null passes the callers' IS_ERR test, which makes the block
// optional, and later code tests the pointer before use.
static struct regmap *krv_map_named(struct platform_device *pdev, const char *name)
{
	struct resource *res = platform_get_resource_byname(pdev, IORESOURCE_MEM, name);
	struct regmap *map;

	if (!res)
		return NULL;
	map = krv_devm_regmap(&pdev->dev, res, name);
	if (IS_ERR(map)) {
		dev_err(&pdev->dev, "%s devm_ioremap() failed\n", name);
		return map;
	}
	return map;
}

static int krv_pinctrl_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *gpio_np;
	struct pinctrl_pin_desc *pins;
	struct krv_pinctrl *pc;
	struct regmap *map;
	unsigned int i, npins;
	int nirq, ret;

	pc = devm_kzalloc(dev, sizeof(*pc), GFP_KERNEL);
	if (!pc) {
		dev_err(dev, "failed to allocate memory for private data\n");
		return -ENOMEM;
	}
	pc->dev = dev;

	gpio_np = of_get_child_by_name(dev->of_node, "gpio");
	if (!gpio_np) {
		dev_err(dev, "no gpio child node\n");
		return -ENODEV;
	}
	// The number of banks is the number of interrupts of the "gpio" child. Five interrupts give
	// five banks and 160 pins.
	nirq = of_irq_count(gpio_np);
	of_node_put(gpio_np);
	if (nirq < 1 || nirq > KRV_GPIO_MAX_BANKS) {
		dev_err(dev, "Invalid gpio bank(irq)\n");
		return -EINVAL;
	}
	pc->nbanks = nirq;

	// The banks are found by position, so they must be the first memory resources of the device.
	// The blocks mapped after this loop are found by name.
	for (i = 0; i < pc->nbanks; i++) {
		struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, i);

		if (!res) {
			dev_err(dev, "no mem resource for gpio[%d]!\n", i);
			return -ENXIO;
		}
		pc->gpio[i] = krv_devm_regmap(dev, res, NULL);
		if (IS_ERR(pc->gpio[i])) {
			dev_err(dev, "devm_ioremap() failed\n");
			return -ENOMEM;
		}
	}
	map = krv_map_named(pdev, "iomux");
	if (IS_ERR(map))
		return -ENOMEM;
	pc->iomux = map;
	map = krv_map_named(pdev, "pad");
	if (IS_ERR(map))
		return -ENOMEM;
	pc->pad = map;
	map = krv_map_named(pdev, "ds");
	if (IS_ERR(map))
		return -ENOMEM;
	pc->ds = map;

	npins = 32 * pc->nbanks;
	// Marks the pins past the last bank as taken for good. With five banks that starts at bit 160.
	// It must precede the registration, after which requests can arrive.
	bitmap_set(pc->used, npins, KRV_GPIO_PINS - npins);
	pins = devm_kcalloc(dev, npins, sizeof(*pins), GFP_KERNEL);
	if (!pins) {
		dev_err(dev, "No memory for pin desc\n");
		return -ENOMEM;
	}
	for (i = 0; i < npins; i++) {
		pins[i].number = i;
		pins[i].name = devm_kasprintf(dev, GFP_KERNEL, "io%d", i);
		if (!pins[i].name) {
			dev_err(dev, "No memory for pin names\n");
			return -ENOMEM;
		}
	}

	// The groups must be complete before the registration, because the core may call the
	// operations at once.
	ret = krv_pinctrl_parse_dt(pc, dev->of_node);
	if (ret)
		return ret;

	pc->desc.name = dev_name(dev);
	pc->desc.pins = pins;
	pc->desc.npins = npins;
	pc->desc.pctlops = &krv_pctrl_ops;
	pc->desc.pmxops = &krv_pinmux_ops;
	pc->desc.confops = &krv_pinconf_ops;
	pc->desc.owner = THIS_MODULE;
	// The last argument is the driver data that the operations fetch with pinctrl_dev_get_drvdata.
	pc->pctl = devm_pinctrl_register(dev, &pc->desc, pc);
	if (IS_ERR(pc->pctl)) {
		dev_err(dev, "could not register pinctrl driver\n");
		return -EINVAL;
	}
	platform_set_drvdata(pdev, pc);
	// Set only after the registration succeeded and before the child devices are created.
	krv_pinctrl_state = pc;
	dev_info(dev, "Korvantis pinctrl driver registered\n");

	/* the GPIO controller is the "gpio" child node */
	return devm_of_platform_populate(dev);
}

/* ---- suspend and resume ----------------------------------------------------------------- */

static int krv_pinctrl_suspend(void)
{
	struct krv_pinctrl *pc = krv_pinctrl_state;
	unsigned long flags;
	unsigned int b, k;

	if (!pc)
		return 0;
	for (b = 0; b < pc->nbanks; b++) {
		// Interrupts and other CPUs are already quiet at this stage, but the RTOS is not, so the
		// lock is still needed. Taking it per bank keeps the RTOS from waiting for the whole walk.
		xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
		if (pc->pad) {
			regmap_read(pc->pad, krv_pad_enable_reg(b), &pc->saved[b].pull_en);
			regmap_read(pc->pad, krv_pad_select_reg(b), &pc->saved[b].pull_sel);
		}
		if (pc->ds) {
			regmap_read(pc->ds, krv_ds_reg(b), &pc->saved[b].ds[0]);
			regmap_read(pc->ds, krv_ds_reg(b) + 4, &pc->saved[b].ds[1]);
		}
		if (pc->iomux)
			for (k = 0; k < 3; k++)
				regmap_read(pc->iomux, IOMUX_FUNC(b, k), &pc->saved[b].mux[k]);
		xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	}
	return 0;
}

/*
 * Only the pins of the Linux-only mask take their saved settings back; the RTOS keeps
 * running while Linux sleeps and its pins keep what it set meanwhile.
 */
static void krv_pinctrl_resume(void)
{
	struct krv_pinctrl *pc = krv_pinctrl_state;
	unsigned long flags;
	unsigned int b, k;

	if (!pc)
		return;
	for (b = 0; b < pc->nbanks; b++) {
		// One bit per pin of the bank; a set bit marks a pin that belongs to Linux alone.
		u32 m = korvantis_gpio_linux_only_word(b);

		xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
		if (pc->pad) {
			krv_restore_masked(pc->pad, krv_pad_enable_reg(b), pc->saved[b].pull_en, m);
			krv_restore_masked(pc->pad, krv_pad_select_reg(b), pc->saved[b].pull_sel, m);
		}
		if (pc->ds) {
			krv_restore_masked(pc->ds, krv_ds_reg(b), pc->saved[b].ds[0], m);
			krv_restore_masked(pc->ds, krv_ds_reg(b) + 4, pc->saved[b].ds[1], m);
		}
		if (pc->iomux)
			for (k = 0; k < 3; k++)
				krv_restore_masked(pc->iomux, IOMUX_FUNC(b, k),
						   pc->saved[b].mux[k], m);
		xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	}
	// The multiplexer words take effect only with the update pulse, a 1 followed by a 0. One pulse
	// after the loop latches the words of all banks together.
	if (pc->iomux) {
		xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
		regmap_write(pc->iomux, IOMUX_UPDATE, 1);
		regmap_write(pc->iomux, IOMUX_UPDATE, 0);
		xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	}
}

// Not static, because the tests call both callbacks directly.
struct syscore_ops krv_pinctrl_syscore_ops = {
	.suspend = krv_pinctrl_suspend,
	.resume = krv_pinctrl_resume,
};

static const struct of_device_id krv_pinctrl_dt_match[] = {
	{ .compatible = "korvantis,pinctrl" },
	{ }
};

// There is no remove callback, and the global pointer is never cleared. Suppressing the bind
// attributes keeps user space from unbinding the driver while suspend and resume still use that
// pointer.
static struct platform_driver krv_pinctrl_driver = {
	.probe = krv_pinctrl_probe,
	.driver = {
		.name = DRIVER_NAME,
		.of_match_table = krv_pinctrl_dt_match,
		.suppress_bind_attrs = true,
	},
};

static int __init krv_pinctrl_drv_register(void)
{
	register_syscore_ops(&krv_pinctrl_syscore_ops);
	return platform_driver_register(&krv_pinctrl_driver);
}
// Runs ahead of the ordinary device initcalls, so the controller can be there when drivers ask for
// their pins.
postcore_initcall(krv_pinctrl_drv_register);
