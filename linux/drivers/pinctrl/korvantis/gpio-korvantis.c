// SPDX-License-Identifier: GPL-2.0
/*
 * GPIO controller of the Korvantis SoC: one gpiolib chip for all banks, an interrupt
 * domain with one interrupt per line, demultiplexed from the banks' interrupts.
 *
 * The RTOS drives the same banks at the same time: every register sequence holds
 * cross-OS spinlock 0, except the probe's writes to the bank enables, made before the
 * chip exists.  At system resume only the pins of the Linux-only mask are restored.
 */
#include <linux/bitops.h>
#include <linux/gpio/driver.h>
#include <linux/init.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/irqchip/chained_irq.h>
#include <linux/irqdomain.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_irq.h>
#include <linux/pinctrl/consumer.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/syscore_ops.h>

#include "korvantis-pinctrl.h"

// Serves the SoC's GPIO banks as one gpio_chip and splits each bank's interrupt into line
// interrupts. Probe maps the banks, publishes the state in krv_gpio, registers the chip and last
// installs the chained handlers. The gpiolib callbacks get the state from the chip data; the
// interrupt callbacks get their bank's regmap as chip data and use krv_gpio for the rest. Requests
// and directions go through the pin controller, while levels are accessed here by briefly
// narrowing the bank's pin mask. The syscore hooks save every bank at suspend and merge the saved
// bits back at resume.
#define DRIVER_NAME	"korvantis-gpio"

struct krv_gpio_bank {
	struct regmap *regs;
	int irq;			/* the bank's own interrupt */
	// Lines armed for wakeup, kept only in memory by irq_set_wake and written to the interrupt
	// enable register at suspend.
	u32 wake_mask;
	// Suspend snapshot: filled by krv_gpio_irq_suspend() and used only by krv_gpio_irq_resume().
	// data_mask is computed from afsel, not read from the hardware.
	u32 level, direction, int_type, dual_edge, polarity, int_enable, afsel, data_mask;
};

struct krv_gpio {
	struct device *dev;
	// NULL when the parent node has no such resource or it cannot be mapped; users test it before
	// each access.
	struct regmap *iomux;
	struct krv_gpio_bank bank[KRV_GPIO_MAX_BANKS];
	unsigned int nbanks;
	struct gpio_chip chip;
	struct irq_domain *domain;
};

// The single instance. The syscore hooks take no argument and the interrupt chip data holds just a
// regmap, so both need this pointer; it is NULL until probe has set up the banks and the domain.
static struct krv_gpio *krv_gpio;
static u32 krv_linux_only_mask[KRV_GPIO_PINS / 32];

// Marks a pin as used by Linux alone, so that resume writes its saved settings back. Pin 37 sets
// bit 5 of word 1. Pins out of range are ignored, and there is no call to remove a mark.
void korvantis_gpio_create_linux_only_mask(unsigned int pin)
{
	if (pin >= KRV_GPIO_PINS)
		return;
	WRITE_ONCE(krv_linux_only_mask[pin >> 5], krv_linux_only_mask[pin >> 5] | BIT(pin & 31));
}
EXPORT_SYMBOL(korvantis_gpio_create_linux_only_mask);

// Returns the mask for one bank of 32 pins. A word past the array gives 0, which makes the masked
// restore keep the current register value.
u32 korvantis_gpio_linux_only_word(unsigned int word)
{
	return word < ARRAY_SIZE(krv_linux_only_mask) ? READ_ONCE(krv_linux_only_mask[word]) : 0;
}
EXPORT_SYMBOL(korvantis_gpio_linux_only_word);

static inline struct regmap *krv_line_bank(struct krv_gpio *kg, unsigned int line)
{
	return kg->bank[line >> 5].regs;
}

/* ---- gpiolib ------------------------------------------------------------------------ */

static int krv_gpio_request(struct gpio_chip *chip, unsigned int offset)
{
	// The pin controller is asked by global GPIO number here, hence chip->base is added; the
	// direction calls pass the chip and the offset instead.
	return pinctrl_gpio_request(chip->base + offset);
}

static void krv_gpio_free(struct gpio_chip *chip, unsigned int offset)
{
	pinctrl_gpio_free(chip->base + offset);
}

static int krv_gpio_direction_input(struct gpio_chip *chip, unsigned int offset)
{
	return pinctrl_gpio_direction_input(chip, offset);
}

// PIN_LEVEL takes only the bits selected in PIN_MASK, so the mask is narrowed to one pin and
// neighbouring outputs keep their level without a read-modify-write. Offset 37 uses bank 1 with
// mask 0x20. Writing 0 with that bit selected drives the pin low.
static void krv_gpio_set(struct gpio_chip *chip, unsigned int offset, int value)
{
	struct krv_gpio *kg = gpiochip_get_data(chip);
	struct regmap *regs = krv_line_bank(kg, offset);
	u32 bit = BIT(offset & 31);
	unsigned int mask;
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_read(regs, GPIO_PIN_MASK, &mask);
	regmap_write(regs, GPIO_PIN_MASK, bit);
	regmap_write(regs, GPIO_PIN_LEVEL, value ? bit : 0);
	// The previous mask goes back before the lock is dropped, because the RTOS shares this
	// register and relies on its own selection.
	regmap_write(regs, GPIO_PIN_MASK, mask);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
}

static int krv_gpio_get(struct gpio_chip *chip, unsigned int offset)
{
	struct krv_gpio *kg = gpiochip_get_data(chip);
	struct regmap *regs = krv_line_bank(kg, offset);
	u32 bit = BIT(offset & 31);
	unsigned int mask, level;
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_read(regs, GPIO_PIN_MASK, &mask);
	regmap_write(regs, GPIO_PIN_MASK, bit);
	regmap_read(regs, GPIO_PIN_LEVEL, &level);
	regmap_write(regs, GPIO_PIN_MASK, mask);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	// Reduced to 0 or 1: for bit 31 the raw value 0x80000000 would turn into a negative int, which
	// gpiolib takes as an error code.
	return !!(level & bit);
}

static int krv_gpio_direction_output(struct gpio_chip *chip, unsigned int offset, int value)
{
	int ret = pinctrl_gpio_direction_output(chip, offset);

	if (ret)
		return ret;
	// Reached only when the pin controller accepted the switch to output; after a refusal the
	// level register stays untouched.
	krv_gpio_set(chip, offset, value);
	return 0;
}

static int krv_gpio_to_irq(struct gpio_chip *chip, unsigned int offset)
{
	struct krv_gpio *kg = gpiochip_get_data(chip);

	// Creates the mapping on first use and returns the existing one on later calls, so a line
	// keeps its interrupt number.
	return irq_create_mapping(kg->domain, offset);
}

// Prints every line, with a header before each bank. The registers are read once, at the bank's
// first line, and the following 31 lines are decoded from that snapshot, so they describe a single
// moment.
static void krv_gpio_dbg_show(struct seq_file *s, struct gpio_chip *chip)
{
	struct krv_gpio *kg = gpiochip_get_data(chip);
	unsigned int afsel = 0, dir = 0, mask = 0, data = 0, mux[3] = { 0 };
	unsigned int line, b, k;
	unsigned long flags;

	for (line = 0; line < chip->ngpio; line++) {
		struct regmap *regs = krv_line_bank(kg, line);
		u32 bit = BIT(line & 31);
		const char *label;

		b = line >> 5;
		if ((line & 31) == 0) {
			xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
			regmap_read(regs, GPIO_PIN_MASK, &mask);
			regmap_read(regs, GPIO_PIN_ALT_FUNC_SEL, &afsel);
			regmap_read(regs, GPIO_PIN_DIRECTION, &dir);
			// Selects the pins not given to a peripheral, so GPIO_DATA shows 0 for peripheral
			// pins. The old mask is put back two steps later under the same lock.
			regmap_write(regs, GPIO_PIN_MASK, ~afsel);
			regmap_read(regs, GPIO_PIN_LEVEL, &data);
			regmap_write(regs, GPIO_PIN_MASK, mask);
			if (kg->iomux)
				for (k = 0; k < 3; k++)
					regmap_read(kg->iomux, IOMUX_FUNC(b, k), &mux[k]);
			xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);

			seq_printf(s, "\nGPIO[%d]:\t[%d - %d]\n", b, line, line + 31);
			seq_printf(s, "GPIO_AFSEL:\t0x%08X\n", afsel);
			seq_printf(s, "GPIO_DIR:\t0x%08X\n", dir);
			seq_printf(s, "GPIO_MASK:\t0x%08X:0x%08X\n", mask, ~afsel);
			seq_printf(s, "GPIO_DATA:\t0x%08X\n", data);
			if (kg->iomux)
				for (k = 0; k < 3; k++)
					seq_printf(s, "IOMUX_REG%d_%d:\t0x%08X\n", b, k, mux[k]);
		}
		seq_printf(s, " gpio-%-3d", chip->base + line);
		if (kg->iomux) {
			unsigned int func = 0;

			// Collects the pin's bit from the three words into its function number: set in words 0
			// and 2 but not in 1 gives 1 + 4 = 5, printed as alt5. Function 0 is GPIO and falls
			// through to the level print.
			for (k = 0; k < 3; k++)
				func |= (mux[k] & bit ? 1 : 0) << k;
			if (func) {
				seq_printf(s, " [HW  ] (alt%d)\n", func);
				continue;
			}
		} else if (afsel & bit) {
			seq_puts(s, " [HW  ]\n");
			continue;
		}
		label = gpiochip_is_requested(chip, line);
		seq_printf(s, " [GPIO] (%-20.20s) %s %s\n", label ? label : "",
			   dir & bit ? "out" : "in ", data & bit ? "hi" : "lo");
	}
}

/* ---- interrupts --------------------------------------------------------------------- */

static inline struct regmap *krv_irq_bank(struct irq_data *d)
{
	// The map callback stored the bank's regmap here, so callers need only hwirq & 31 to find
	// their bit.
	return irq_data_get_irq_chip_data(d);
}

static void krv_gpio_irq_ack(struct irq_data *d)
{
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_write(krv_irq_bank(d), GPIO_INT_CLEAR, BIT(d->hwirq & 31));
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
}

// Clears the enable bit but leaves a latched event alone, so an edge that arrives while the line
// is masked can still be delivered after unmasking.
static void krv_gpio_irq_mask(struct irq_data *d)
{
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_update_bits(krv_irq_bank(d), GPIO_INT_ENABLE, BIT(d->hwirq & 31), 0);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
}

// Also serves as irq_disable. Enable and clear are changed in one locked sequence, with the line
// masked first so that clearing it cannot let a new event through.
static void krv_gpio_irq_mask_ack(struct irq_data *d)
{
	struct regmap *regs = krv_irq_bank(d);
	u32 bit = BIT(d->hwirq & 31);
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_update_bits(regs, GPIO_INT_ENABLE, bit, 0);
	regmap_write(regs, GPIO_INT_CLEAR, bit);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
}

static void krv_gpio_irq_unmask(struct irq_data *d)
{
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_update_bits(krv_irq_bank(d), GPIO_INT_ENABLE, BIT(d->hwirq & 31),
			   BIT(d->hwirq & 31));
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
}

// Starts a line, which may be used as an interrupt without ever being requested through gpiolib. A
// requested line keeps its mux and direction, since its owner has set them up already.
static void krv_gpio_irq_enable(struct irq_data *d)
{
	struct krv_gpio *kg = krv_gpio;
	struct regmap *regs = krv_irq_bank(d);
	unsigned int line = d->hwirq, bit = BIT(line & 31);
	bool requested = gpiochip_is_requested(&kg->chip, line);
	unsigned long flags;
	int k;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	if (!requested) {
		/* a line not requested as GPIO becomes a GPIO input first */
		regmap_update_bits(regs, GPIO_PIN_ALT_FUNC_SEL, bit, 0);
		regmap_update_bits(regs, GPIO_PIN_DIRECTION, bit, 0);
		if (kg->iomux) {
			for (k = 0; k < 3; k++)
				regmap_update_bits(kg->iomux, IOMUX_FUNC(line >> 5, k), bit, 0);
			// The multiplexer takes the new selection only on this 1-then-0 sequence, so one latch
			// after all three words moves the pin straight to function 0.
			regmap_write(kg->iomux, IOMUX_UPDATE, 1);
			regmap_write(kg->iomux, IOMUX_UPDATE, 0);
		}
	}
	// Events latched before this point, perhaps caused by the mux change above, are dropped before
	// the line is enabled; the reverse order would deliver them.
	regmap_write(regs, GPIO_INT_CLEAR, bit);
	regmap_update_bits(regs, GPIO_INT_ENABLE, bit, bit);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
}

// Works out all three trigger words in local variables first, so an unsupported type returns
// -EINVAL with the registers unchanged. Rising edge, for example, clears the line's type and dual
// bits and sets its polarity bit.
static int krv_gpio_irq_set_type(struct irq_data *d, unsigned int type)
{
	struct regmap *regs = krv_irq_bank(d);
	u32 bit = BIT(d->hwirq & 31);
	unsigned int itype, dual, pol;
	irq_flow_handler_t handler;
	unsigned long flags;

	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_read(regs, GPIO_INT_TYPE, &itype);
	regmap_read(regs, GPIO_INT_DUAL_EDGE, &dual);
	regmap_read(regs, GPIO_INT_POLARITY, &pol);
	switch (type) {
	case IRQ_TYPE_EDGE_RISING:
		itype &= ~bit; dual &= ~bit; pol |= bit;
		handler = handle_edge_irq;
		break;
	case IRQ_TYPE_EDGE_FALLING:
		itype &= ~bit; dual &= ~bit; pol &= ~bit;
		handler = handle_edge_irq;
		break;
	// With the dual bit set both edges count, so polarity is merely put into a known state.
	case IRQ_TYPE_EDGE_BOTH:
		itype &= ~bit; dual |= bit; pol &= ~bit;
		handler = handle_edge_irq;
		break;
	case IRQ_TYPE_LEVEL_HIGH:
		itype |= bit; dual &= ~bit; pol |= bit;
		handler = handle_level_irq;
		break;
	case IRQ_TYPE_LEVEL_LOW:
		itype |= bit; dual &= ~bit; pol &= ~bit;
		handler = handle_level_irq;
		break;
	default:
		pr_err("%s: irq[%d] type[%d] fail!\n", "krv_gpio_irq_set_type", d->irq, type);
		xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
		return -EINVAL;
	}
	// The flow handler must match the trigger: edge lines are acknowledged before their handler
	// runs, level lines stay masked until it is done. The _locked variant is used because the
	// interrupt core already holds the descriptor lock.
	irq_set_handler_locked(d, handler);
	regmap_write(regs, GPIO_INT_TYPE, itype);
	regmap_write(regs, GPIO_INT_DUAL_EDGE, dual);
	regmap_write(regs, GPIO_INT_POLARITY, pol);
	// Changing type or polarity can itself latch an event, so the line is cleared after the new
	// settings are in place.
	regmap_write(regs, GPIO_INT_CLEAR, bit);
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	return 0;
}

static int krv_gpio_irq_set_wake(struct irq_data *d, unsigned int on)
{
	struct krv_gpio_bank *bank = &krv_gpio->bank[d->hwirq >> 5];
	u32 bit = BIT(d->hwirq & 31);

	if (on)
		bank->wake_mask |= bit;
	else
		bank->wake_mask &= ~bit;
	return 0;
}

// SET_TYPE_MASKED makes the core mask a line while its trigger changes. MASK_ON_SUSPEND makes it
// mask lines that are not wakeup sources.
static struct irq_chip krv_gpio_irq_chip = {
	.name = "GPIO",
	.irq_enable = krv_gpio_irq_enable,
	.irq_disable = krv_gpio_irq_mask_ack,
	.irq_ack = krv_gpio_irq_ack,
	.irq_mask = krv_gpio_irq_mask,
	.irq_mask_ack = krv_gpio_irq_mask_ack,
	.irq_unmask = krv_gpio_irq_unmask,
	.irq_set_type = krv_gpio_irq_set_type,
	.irq_set_wake = krv_gpio_irq_set_wake,
	.flags = IRQCHIP_SET_TYPE_MASKED | IRQCHIP_MASK_ON_SUSPEND,
};

/* lines of one class: their descriptors nest in no other GPIO line's */
static struct lock_class_key krv_gpio_lock_class, krv_gpio_request_class;

static int krv_gpio_irqdomain_map(struct irq_domain *d, unsigned int irq, irq_hw_number_t hw)
{
	struct krv_gpio *kg = d->host_data;

	irq_set_lockdep_class(irq, &krv_gpio_lock_class, &krv_gpio_request_class);
	// Level handling is just the starting point; irq_set_type replaces the handler once a trigger
	// is chosen.
	irq_set_chip_and_handler(irq, &krv_gpio_irq_chip, handle_level_irq);
	irq_set_chip_data(irq, kg->bank[hw >> 5].regs);
	irq_set_status_flags(irq, IRQ_NOPROBE);
	return 0;
}

static const struct irq_domain_ops krv_gpio_irq_domain_ops = {
	.map = krv_gpio_irqdomain_map,
	.xlate = irq_domain_xlate_twocell,
};

/* the bank's interrupt: hand each pending line to its own interrupt */
static void krv_gpio_bank_handler(struct irq_desc *desc)
{
	struct krv_gpio_bank *bank = irq_desc_get_handler_data(desc);
	struct irq_chip *chip = irq_desc_get_chip(desc);
	// The bank number comes from the element's position in the array, so the handler data must
	// point into krv_gpio->bank. Bank 2, bit 5 becomes hardware interrupt 2 * 32 + 5 = 69.
	unsigned int b = bank - krv_gpio->bank;
	unsigned long pending, flags;
	unsigned int status, bit;

	chained_irq_enter(chip, desc);
	xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
	regmap_read(bank->regs, GPIO_INT_STATUS, &status);
	// Released before dispatching, because the flow handlers call the ack, mask and unmask
	// callbacks, which take the same lock.
	xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	pending = status;
	for_each_set_bit(bit, &pending, 32)
		generic_handle_domain_irq(krv_gpio->domain, 32 * b + bit);
	chained_irq_exit(chip, desc);
}

/* ---- suspend and resume ------------------------------------------------------------- */

static int krv_gpio_irq_suspend(void)
{
	struct krv_gpio *kg = krv_gpio;
	unsigned long flags;
	unsigned int b;

	// The hooks are registered before the platform driver, so they can exist without a probed
	// device.
	if (!kg) {
		pr_err("No device for korvantis gpio irq\n");
		return -ENODEV;
	}
	for (b = 0; b < kg->nbanks; b++) {
		struct krv_gpio_bank *bank = &kg->bank[b];
		struct regmap *r = bank->regs;

		xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
		regmap_read(r, GPIO_PIN_ALT_FUNC_SEL, &bank->afsel);
		regmap_read(r, GPIO_PIN_DIRECTION, &bank->direction);
		regmap_read(r, GPIO_INT_TYPE, &bank->int_type);
		regmap_read(r, GPIO_INT_DUAL_EDGE, &bank->dual_edge);
		regmap_read(r, GPIO_INT_POLARITY, &bank->polarity);
		regmap_read(r, GPIO_INT_ENABLE, &bank->int_enable);
		// Peripheral pins are left out of the mask that resume will use: afsel 0x0000000f gives
		// 0xfffffff0.
		bank->data_mask = ~bank->afsel;
		regmap_read(r, GPIO_PIN_LEVEL, &bank->level);
		// The normal enable word was saved above, so it can be replaced by the wakeup lines now. A
		// bank without any keeps its current enables.
		if (bank->wake_mask) {
			regmap_write(r, GPIO_INT_ENABLE, bank->wake_mask);
			pr_info("gpio_irq[%p]: irq_wake[0x%08X]\n", r, bank->wake_mask);
		}
		xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	}
	return 0;
}

static void krv_gpio_irq_resume(void)
{
	struct krv_gpio *kg = krv_gpio;
	unsigned long flags;
	unsigned int b;

	if (!kg) {
		pr_err("No device for korvantis gpio irq\n");
		return;
	}
	// Only bits in m take their saved value; the others are written back as just read, under the
	// lock, which preserves what the RTOS has set since.
	for (b = 0; b < kg->nbanks; b++) {
		struct krv_gpio_bank *bank = &kg->bank[b];
		struct regmap *r = bank->regs;
		u32 m = korvantis_gpio_linux_only_word(b);

		xipc_spin_lock_irqsave(XIPC_SLOCK_ID_GPIO, &flags);
		krv_restore_masked(r, GPIO_PIN_ALT_FUNC_SEL, bank->afsel, m);
		krv_restore_masked(r, GPIO_PIN_DIRECTION, bank->direction, m);
		// Must come before the level, which passes through this mask.
		krv_restore_masked(r, GPIO_PIN_MASK, bank->data_mask, m);
		krv_restore_masked(r, GPIO_PIN_LEVEL, bank->level, m);
		krv_restore_masked(r, GPIO_INT_TYPE, bank->int_type, m);
		krv_restore_masked(r, GPIO_INT_DUAL_EDGE, bank->dual_edge, m);
		krv_restore_masked(r, GPIO_INT_POLARITY, bank->polarity, m);
		// Enabled after type, edge and polarity are back, so no line is live with a half-restored
		// trigger.
		krv_restore_masked(r, GPIO_INT_ENABLE, bank->int_enable, m);
		regmap_write(r, GPIO_ENABLE, 1);
		xipc_spin_unlock_irqrestore(XIPC_SLOCK_ID_GPIO, flags);
	}
}

struct syscore_ops krv_gpio_syscore_ops = {
	.suspend = krv_gpio_irq_suspend,
	.resume = krv_gpio_irq_resume,
};

/* ---- probe -------------------------------------------------------------------------- */

static int krv_gpio_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *np = dev->of_node, *parent = dev->parent->of_node;
	struct resource res;
	struct krv_gpio *kg;
	unsigned int b;
	int n, ret;

	kg = devm_kzalloc(dev, sizeof(*kg), GFP_KERNEL);
	if (!kg) {
		dev_err(dev, "failed to allocate memory for krv_gpio\n");
		return -ENOMEM;
	}
	kg->dev = dev;
	// The number of interrupts defines the number of banks. The parent's memory resources must
	// follow the same order, with the multiplexer directly after the last bank: for 8 banks,
	// resources 0-7 and then 8.
	n = of_irq_count(np);
	if (n <= 0 || n > KRV_GPIO_MAX_BANKS) {
		dev_err(dev, "Invalid gpio bank num(irq)\n");
		return -EINVAL;
	}
	kg->nbanks = n;

	for (b = 0; b < kg->nbanks; b++) {
		struct regmap *regs;

		if (of_address_to_resource(parent, b, &res)) {
			dev_err(dev, "devm_ioremap() failed\n");
			return -ENOMEM;
		}
		regs = krv_devm_regmap(dev, &res, NULL);
		if (IS_ERR(regs)) {
			dev_err(dev, "devm_ioremap() failed\n");
			return -ENOMEM;
		}
		kg->bank[b].regs = regs;
		kg->bank[b].irq = platform_get_irq(pdev, b);
		if (kg->bank[b].irq < 0) {
			dev_err(dev, "no irq for gpio[%d]!\n", b);
			return -ENXIO;
		}
		/* bit 0 is the bank's one enable bit; resume writes the same */
		regmap_write(regs, GPIO_ENABLE, 1);
	}
	if (!of_address_to_resource(parent, kg->nbanks, &res)) {
		kg->iomux = krv_devm_regmap(dev, &res, "iomux");
		// The multiplexer is optional, so a mapping error becomes NULL and probe goes on.
		if (IS_ERR(kg->iomux))
			kg->iomux = NULL;
	}

	kg->chip.label = DRIVER_NAME;
	kg->chip.parent = dev;
	kg->chip.owner = THIS_MODULE;
	kg->chip.base = 0;
	kg->chip.ngpio = 32 * kg->nbanks;
	kg->chip.request = krv_gpio_request;
	kg->chip.free = krv_gpio_free;
	kg->chip.direction_input = krv_gpio_direction_input;
	kg->chip.direction_output = krv_gpio_direction_output;
	kg->chip.get = krv_gpio_get;
	kg->chip.set = krv_gpio_set;
	kg->chip.to_irq = krv_gpio_to_irq;
	kg->chip.dbg_show = krv_gpio_dbg_show;

	kg->domain = irq_domain_add_linear(np, kg->chip.ngpio, &krv_gpio_irq_domain_ops, kg);
	if (!kg->domain) {
		dev_err(dev, "%s: Failed to create irqdomain\n", np->full_name);
		return -ENOSYS;
	}
	// Set before the chip is registered, since the interrupt callbacks use this pointer as soon as
	// lines can be requested.
	krv_gpio = kg;
	// Erases earlier marks, so korvantis_gpio_create_linux_only_mask() has an effect only when
	// called after this point.
	memset(krv_linux_only_mask, 0, sizeof(krv_linux_only_mask));

	ret = devm_gpiochip_add_data(dev, &kg->chip, kg);
	if (ret) {
		dev_err(dev, "failed to register gpio_chip %s\n", kg->chip.label);
		krv_gpio = NULL;
		// The domain is not device-managed and must be removed by hand; the other allocations go
		// away with the failed probe.
		irq_domain_remove(kg->domain);
		return ret;
	}
	// Comes last because a pending bank interrupt may run the handler at once, and it needs the
	// domain and krv_gpio.
	for (b = 0; b < kg->nbanks; b++)
		irq_set_chained_handler_and_data(kg->bank[b].irq, krv_gpio_bank_handler,
						 &kg->bank[b]);
	platform_set_drvdata(pdev, kg);
	dev_info(dev, "Korvantis GPIO driver registered\n");
	return 0;
}

static const struct of_device_id krv_gpio_dt_match[] = {
	{ .compatible = "korvantis,gpio" },
	{ }
};

// Binding through sysfs is suppressed: there is no remove callback to take down the chained
// handlers, the domain and the global pointer.
static struct platform_driver krv_gpio_driver = {
	.probe = krv_gpio_probe,
	.driver = {
		.name = DRIVER_NAME,
		.of_match_table = krv_gpio_dt_match,
		.suppress_bind_attrs = true,
	},
};

static int __init krv_gpio_drv_register(void)
{
	register_syscore_ops(&krv_gpio_syscore_ops);
	return platform_driver_register(&krv_gpio_driver);
}
postcore_initcall(krv_gpio_drv_register);
