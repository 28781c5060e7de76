// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the pin controller and the GPIO driver, against the model of the GPIO
 * banks and the multiplexer that stands behind them since boot (krv_gpio_model.c).
 */
#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/gpio.h>
#include <linux/gpio/driver.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/irq.h>
#include <linux/kthread.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/pinctrl/consumer.h>
#include <linux/pinctrl/pinconf.h>
#include <linux/pinctrl/pinctrl.h>
#include <linux/pinctrl/pinmux.h>
#include <linux/syscore_ops.h>

#include "korvantis-pinctrl.h"
#include "krv_gpio_model.h"
#include <linux/korvlink/test/korv_test_util.h>
#include <linux/korvlink/test/xipc_peer.h>

// Drives the live pin controller and GPIO driver through their operation tables, the pinctrl and
// GPIO interfaces, real interrupts and the suspend callbacks, and compares the registers with
// expected values. Bank and multiplexer registers are read through the model's functions, pull and
// strength through the two mappings here, which are made once and kept between cases. The access
// counters restart before each case, so a final check for zero unlocked accesses speaks for that
// case alone. All cases share one device, so those that write patterns into every bank register
// save and restore the bank state.
static void __iomem *t_pad, *t_ds;

// Runs before each case. A driver that has not probed shows up as a failed init with -ENODEV, not
// as a null pointer in a case.
static int krv_pin_test_init(struct kunit *test)
{
	if (!t_pad)
		t_pad = ioremap(KRV_GM_PAD_BASE, 0x100);
	if (!t_ds)
		t_ds = ioremap(KRV_GM_DS_BASE, 0x130);
	if (!t_pad || !t_ds || !krv_pinctrl_state)
		return -ENODEV;
	krv_gm_reset_counts();
	return 0;
}

static struct krv_pinctrl *pc(void)
{
	return krv_pinctrl_state;
}

// Returns the index because that is the selector set_mux takes. The callers must rule out -1
// before using it.
static int t_group(const char *name)
{
	unsigned int i;

	for (i = 0; i < pc()->ngroups; i++)
		if (!strcmp(pc()->groups[i].name, name))
			return i;
	return -1;
}

static int t_func(const char *name)
{
	unsigned int i;

	for (i = 0; i < pc()->nfuncs; i++)
		if (!strcmp(pc()->funcs[i].name, name))
			return i;
	return -1;
}

/* ---- pin controller ----------------------------------------------------------------- */

/* consecutive nodes of one name form one function; a pin off the banks is left out */
static void krv_pin_groups_test(struct kunit *test)
{
	int f = t_func("uart2"), g;

	KUNIT_ASSERT_GE(test, f, 0);
	// The nodes uart2.0 to uart2.4 form one function. uart2_flow begins with the same letters but
	// stays apart, because the parser compares whole names.
	KUNIT_EXPECT_EQ(test, pc()->funcs[f].ngroups, 5u);
	KUNIT_EXPECT_STREQ(test, pc()->funcs[f].groups[0], "uart2.0");
	KUNIT_EXPECT_STREQ(test, pc()->funcs[f].groups[4], "uart2.4");
	f = t_func("uart2_flow");
	KUNIT_ASSERT_GE(test, f, 0);
	KUNIT_EXPECT_EQ(test, pc()->funcs[f].ngroups, 1u);
	KUNIT_EXPECT_STREQ(test, pc()->funcs[f].groups[0], "uart2_flow.0");

	g = t_group("badpin.0");
	KUNIT_ASSERT_GE(test, g, 0);
	// The surviving pin sits at index 0 and the count is 1, so a dropped cell leaves neither a gap
	// nor a wrong count.
	KUNIT_EXPECT_EQ(test, pc()->groups[g].npins, 1u);
	KUNIT_EXPECT_EQ(test, pc()->groups[g].pins[0], 70u);
	KUNIT_EXPECT_EQ(test, pc()->nbanks, 5u);
}

static void krv_pin_request_test(struct kunit *test)
{
	const struct pinmux_ops *ops = pc()->desc.pmxops;
	struct pinctrl_dev *p = pc()->pctl;

	KUNIT_EXPECT_EQ(test, ops->request(p, 160), -EBUSY);	/* past five banks */
	KUNIT_EXPECT_EQ(test, ops->request(p, 255), -EBUSY);
	KUNIT_EXPECT_EQ(test, ops->request(p, 300), -EBUSY);
	// Pin 100 is free, so the sequence shows the bitmap at work: granted, refused while held,
	// granted again after a free. The free that follows gives it back for other users.
	KUNIT_EXPECT_EQ(test, ops->request(p, 100), 0);
	KUNIT_EXPECT_EQ(test, ops->request(p, 100), -EBUSY);
	KUNIT_EXPECT_EQ(test, ops->free(p, 100), 0);
	KUNIT_EXPECT_EQ(test, ops->request(p, 100), 0);
	ops->free(p, 100);
	/* freeing a pin past the banks does not make it available */
	ops->free(p, 200);
	KUNIT_EXPECT_EQ(test, ops->request(p, 200), -EBUSY);
}

/* function numbers spread over the three multiplexer words, latched by the update pulse */
static void krv_pin_mux_test(struct kunit *test)
{
	// Function 4 is binary 100, so pin 58 (bank 1, bit 26) must be set in word 5 only. Function 3
	// is binary 011, so pin 67 (bank 2, bit 3) must be set in words 6 and 7 and clear in word 8.
	static const struct { const char *group; unsigned int pin, func; } cases[] = {
		{ "uart2_flow.0", 58, 4 },
		{ "uart2.1", 66, 2 },
		{ "uart2.2", 67, 3 },
		{ "uart2.0", 64, 1 },
	};
	const struct pinmux_ops *ops = pc()->desc.pmxops;
	int i, k;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		unsigned int bank = cases[i].pin >> 5, bit = BIT(cases[i].pin & 31);
		int g = t_group(cases[i].group);

		KUNIT_ASSERT_GE(test, g, 0);
		// Starts with every mask bit set, so that the cleared bit checked below can only come from
		// set_mux.
		krv_gm_set_reg(bank, GPIO_PIN_MASK, 0xffffffff);
		// The selector 0 need not match the group, since the driver takes the function numbers
		// from the group itself.
		KUNIT_EXPECT_EQ(test, ops->set_mux(pc()->pctl, 0, g), 0);
		for (k = 0; k < 3; k++) {
			// Takes bit k of the function number and moves it to the pin's position: function 2
			// gives 0, bit and 0 for the three words.
			u32 want = ((cases[i].func >> k) & 1) * bit;

			KUNIT_EXPECT_EQ_MSG(test, krv_gm_mux(bank * 3 + k) & bit, want,
					    "%s word %d", cases[i].group, k);
			// The latched copy changes only at an update pulse, so this fails if the pulse is
			// missing or comes before the word is written.
			KUNIT_EXPECT_EQ_MSG(test, krv_gm_mux_latched(bank * 3 + k) & bit, want,
					    "%s word %d latched", cases[i].group, k);
		}
		KUNIT_EXPECT_EQ(test, krv_gm_reg(bank, GPIO_PIN_ALT_FUNC_SEL) & bit, bit);
		KUNIT_EXPECT_EQ(test, krv_gm_reg(bank, GPIO_PIN_MASK) & bit, 0u);
	}
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

/* a consumer's state: mux group and per-pin pull and strength from the device tree */
static void krv_pin_consumer_state_test(struct kunit *test)
{
	struct device_node *np = of_find_compatible_node(NULL, NULL, "korvantis,test-pin-user");
	struct platform_device *pdev;
	struct pinctrl_state *st;
	struct pinctrl *p;

	KUNIT_ASSERT_NOT_NULL(test, np);
	// This takes a reference on the device, which is dropped with put_device at the end.
	pdev = of_find_device_by_node(np);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL(test, pdev);

	/* the RTOS's bits stay as they are */
	writel(0x80000000, t_pad + krv_pad_enable_reg(1));
	// The starting values are the opposite of what the state should set for the tested pins. Bank
	// 1 starts with the select bits clear because pin 45 is pulled up, bank 2 with them set
	// because pin 70 is pulled down.
	writel(0, t_pad + krv_pad_select_reg(1));
	writel(0xffffffff, t_pad + krv_pad_enable_reg(2));
	writel(0xffffffff, t_pad + krv_pad_select_reg(2));
	writel(0, t_ds + krv_ds_reg(1));
	writel(0, t_ds + krv_ds_reg(1) + 4);
	writel(0xffffffff, t_ds + krv_ds_reg(2));
	writel(0, t_ds + krv_ds_reg(2) + 4);

	p = pinctrl_get(&pdev->dev);
	KUNIT_ASSERT_FALSE(test, IS_ERR(p));
	st = pinctrl_lookup_state(p, "default");
	KUNIT_ASSERT_FALSE(test, IS_ERR(st));
	// Runs the maps made by krv_dt_node_to_map, the function first and then the settings of each
	// pin.
	KUNIT_EXPECT_EQ(test, pinctrl_select_state(p, st), 0);

	/* pin 45 in function 1, pull-up, 12 mA */
	KUNIT_EXPECT_EQ(test, krv_gm_mux(3) & BIT(13), BIT(13));
	// Pin 45 is bank 1, bit 13, and the words of bank 1 start at 1 * 3 = 3. Function 1 sets the
	// bit in word 3 and leaves it clear in word 4.
	KUNIT_EXPECT_EQ(test, krv_gm_mux(4) & BIT(13), 0u);
	// Expects 0x80002000: bit 31 from the starting value has to survive next to the new bit 13,
	// which a plain write would lose.
	KUNIT_EXPECT_EQ(test, readl(t_pad + krv_pad_enable_reg(1)), 0x80000000 | BIT(13));
	KUNIT_EXPECT_EQ(test, readl(t_pad + krv_pad_select_reg(1)), BIT(13));
	KUNIT_EXPECT_EQ(test, readl(t_ds + krv_ds_reg(1)), BIT(13));
	KUNIT_EXPECT_EQ(test, readl(t_ds + krv_ds_reg(1) + 4), BIT(13));
	/* pin 70: pull-down, 4 mA */
	KUNIT_EXPECT_EQ(test, readl(t_pad + krv_pad_enable_reg(2)), 0xffffffffu);
	// The cast matters on 64-bit: ~BIT(6) is an unsigned long with its upper half set and would
	// never equal a 32-bit register. The expected value is 0xffffffbf.
	KUNIT_EXPECT_EQ(test, readl(t_pad + krv_pad_select_reg(2)), (u32)~BIT(6));
	// 4 mA is strength 1, high bit 0 and low bit 1, so the first register loses bit 6 and the
	// second gains it.
	KUNIT_EXPECT_EQ(test, readl(t_ds + krv_ds_reg(2)), (u32)~BIT(6));
	KUNIT_EXPECT_EQ(test, readl(t_ds + krv_ds_reg(2) + 4), BIT(6));

	pinctrl_put(p);
	put_device(&pdev->dev);
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

/* there is no read-back: a plain refusal, no warning */
static void krv_pin_conf_get_test(struct kunit *test)
{
	unsigned long cfg;
	// Only messages logged after this mark are searched, so older warnings do not count.
	u64 mark = korv_log_mark();

	KUNIT_EXPECT_EQ(test, pc()->desc.confops->pin_config_get(pc()->pctl, 45, &cfg), -ENOTSUPP);
	KUNIT_EXPECT_EQ(test, pc()->desc.confops->pin_config_get(pc()->pctl, 46, &cfg), -ENOTSUPP);
	KUNIT_EXPECT_FALSE(test, korv_log_since(mark, "WARNING"));
}

/* resume gives Linux's pins their saved settings back, and only them */
static void krv_pin_resume_test(struct kunit *test)
{
	u32 m1, m4, v;
	int k;

	// Pin 37 is bank 1, bit 5. The mask may already hold other pins, so both words are read back
	// below instead of being assumed.
	korvantis_gpio_create_linux_only_mask(32 + 5);
	m1 = korvantis_gpio_linux_only_word(1);
	m4 = korvantis_gpio_linux_only_word(4);
	KUNIT_ASSERT_TRUE(test, m1 & BIT(5));

	// Each register gets its own pattern, so a value restored to the wrong register would show.
	writel(0x0000ffff, t_pad + krv_pad_enable_reg(1));
	writel(0x00ff00ff, t_pad + krv_pad_select_reg(4));
	writel(0x0f0f0f0f, t_ds + krv_ds_reg(1) + 4);
	writel(0x12345678, t_ds + krv_ds_reg(4));
	for (k = 0; k < 3; k++)
		krv_gm_set_mux(1 * 3 + k, 0x1111 << k);
	krv_gm_set_mux(4 * 3, 0xa5a5a5a5);
	KUNIT_ASSERT_EQ(test, krv_pinctrl_syscore_ops.suspend(), 0);

	/* the RTOS changes its pins (and Linux's) while Linux sleeps */
	writel(0xffff0000, t_pad + krv_pad_enable_reg(1));
	// This is the complement of the saved pattern, so each bit tells whether it came from the
	// saved value or from the RTOS.
	writel(0xff00ff00, t_pad + krv_pad_select_reg(4));
	writel(0xf0f0f0f0, t_ds + krv_ds_reg(1) + 4);
	writel(0x87654321, t_ds + krv_ds_reg(4));
	for (k = 0; k < 3; k++)
		krv_gm_set_mux(1 * 3 + k, ~(0x1111u << k));
	krv_gm_set_mux(4 * 3, 0x5a5a5a5a);
	// From here only the accesses of the resume are counted.
	krv_gm_reset_counts();
	krv_pinctrl_syscore_ops.resume();

// Takes the bits in m from saved and the rest from cur. With cur 0xf0, saved 0x0f and m 0x20, the
// XOR is 0xff, the mask leaves 0x20, and the result is 0xd0: bit 5 comes from saved, all others
// stay.
#define RESTORED(cur, saved, m) ((((cur) ^ (saved)) & (m)) ^ (cur))
	v = readl(t_pad + krv_pad_enable_reg(1));
	KUNIT_EXPECT_EQ(test, v, RESTORED(0xffff0000, 0x0000ffff, m1));
	KUNIT_EXPECT_EQ(test, v & BIT(5), BIT(5));	/* Linux's pin back */
	// Relies on pin 52 (bank 1, bit 20) not being in the Linux-only mask. Bit 20 is 0 in the saved
	// pattern and would be cleared if it were.
	KUNIT_EXPECT_EQ(test, v & BIT(20), BIT(20));	/* the RTOS's pin kept */
	KUNIT_EXPECT_EQ(test, readl(t_pad + krv_pad_select_reg(4)),
			RESTORED(0xff00ff00, 0x00ff00ff, m4));
	KUNIT_EXPECT_EQ(test, readl(t_ds + krv_ds_reg(1) + 4), RESTORED(0xf0f0f0f0, 0x0f0f0f0f, m1));
	KUNIT_EXPECT_EQ(test, readl(t_ds + krv_ds_reg(4)), RESTORED(0x87654321, 0x12345678, m4));
	for (k = 0; k < 3; k++)
		KUNIT_EXPECT_EQ(test, krv_gm_mux(1 * 3 + k),
				RESTORED(~(0x1111u << k), 0x1111u << k, m1));
	KUNIT_EXPECT_EQ(test, krv_gm_mux(4 * 3), RESTORED(0x5a5a5a5a, 0xa5a5a5a5, m4));
	// Equal only if the resume pulsed the update register after its last write to this word.
	KUNIT_EXPECT_EQ(test, krv_gm_mux_latched(1 * 3), krv_gm_mux(1 * 3));
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

/* ---- GPIO --------------------------------------------------------------------------- */

static struct gpio_chip *t_chip(void)
{
	return gpiod_to_chip(gpio_to_desc(0));
}

/* a line's value goes through the data mask and leaves the mask as it was */
static void krv_gpio_value_test(struct kunit *test)
{
	static const u32 masks[] = { 0, 0xffffffff, 0x00000020, 0x12345678 };
	struct gpio_chip *chip = t_chip();
	int i;

	KUNIT_ASSERT_NOT_NULL(test, chip);
	KUNIT_EXPECT_EQ(test, chip->ngpio, 160);
	// Quiet comes before the patterns and ends after the pop, so that no pattern raises an
	// interrupt.
	krv_gm_set_quiet(true);
	krv_gm_push();
	krv_gm_set_reg(1, GPIO_PIN_DIRECTION, 0xffffffff);
	for (i = 0; i < ARRAY_SIZE(masks); i++) {
		krv_gm_set_reg(1, GPIO_PIN_MASK, masks[i]);
		// Loads the output latch whatever the mask holds: with mask 0 the checks below still
		// expect this pattern.
		krv_gm_set_reg(1, GPIO_PIN_LEVEL, 0x0f0f0f0f);
		chip->set(chip, 37, 1);
		KUNIT_EXPECT_EQ(test, krv_gm_out(1), 0x0f0f0f0f | BIT(5));
		KUNIT_EXPECT_EQ(test, krv_gm_reg(1, GPIO_PIN_MASK), masks[i]);
		KUNIT_EXPECT_EQ(test, chip->get(chip, 37), 1);
		chip->set(chip, 32, 0);
		KUNIT_EXPECT_EQ(test, krv_gm_out(1), 0x0f0f0f0e | BIT(5));
		KUNIT_EXPECT_EQ(test, chip->get(chip, 32), 0);
		KUNIT_EXPECT_EQ(test, krv_gm_reg(1, GPIO_PIN_MASK), masks[i]);
	}
	krv_gm_set_reg(1, GPIO_PIN_DIRECTION, 0);
	krv_gm_set_input(1, 3, true);
	KUNIT_EXPECT_EQ(test, chip->get(chip, 35), 1);
	krv_gm_set_input(1, 3, false);
	KUNIT_EXPECT_EQ(test, chip->get(chip, 35), 0);
	krv_gm_pop();
	krv_gm_set_quiet(false);
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

/* requests and directions go through the pin controller */
static void krv_gpio_direction_test(struct kunit *test)
{
	unsigned int bit = BIT(104 & 31);

	krv_gm_set_reg(3, GPIO_PIN_ALT_FUNC_SEL, 0xffffffff);
	krv_gm_set_mux(3 * 3, 0xffffffff);
	KUNIT_ASSERT_EQ(test, gpio_request_one(104, GPIOF_OUT_INIT_HIGH, "krv-test"), 0);
	KUNIT_EXPECT_EQ(test, krv_gm_reg(3, GPIO_PIN_ALT_FUNC_SEL), ~bit);
	KUNIT_EXPECT_EQ(test, krv_gm_mux(3 * 3), ~bit);
	KUNIT_EXPECT_EQ(test, krv_gm_reg(3, GPIO_PIN_DIRECTION) & bit, bit);
	KUNIT_EXPECT_EQ(test, krv_gm_out(3) & bit, bit);
	/* the pin is taken */
	KUNIT_EXPECT_EQ(test, pc()->desc.pmxops->request(pc()->pctl, 104), -EBUSY);

	KUNIT_EXPECT_EQ(test, gpio_direction_input(104), 0);
	KUNIT_EXPECT_EQ(test, krv_gm_reg(3, GPIO_PIN_DIRECTION) & bit, 0u);
	krv_gm_set_input(3, 8, true);
	KUNIT_EXPECT_EQ(test, gpio_get_value(104), 1);
	gpio_free(104);
	// The request works again only because gpio_free cleared the pin's bit in the used bitmap. The
	// free after it gives the pin back.
	KUNIT_EXPECT_EQ(test, pc()->desc.pmxops->request(pc()->pctl, 104), 0);
	pc()->desc.pmxops->free(pc()->pctl, 104);
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

// Shared between a case and its interrupt handler, hence the atomic count. It lives on the case's
// stack, so free_irq must run before it goes out of scope.
struct t_irq_ctx {
	atomic_t count;
	unsigned int bank, bit;
	bool level, idle;
};

static irqreturn_t t_irq_handler(int irq, void *data)
{
	struct t_irq_ctx *c = data;

	atomic_inc(&c->count);
	// A level trigger would fire again for as long as the line stays active, so the handler sets
	// it back to idle. An edge needs no such step.
	if (c->level)	/* the device lets go of the line */
		krv_gm_set_input(c->bank, c->bit, c->idle);
	return IRQ_HANDLED;
}

// Polls about once a millisecond and reads the count once more at the end, so an interrupt during
// the last sleep still counts. It proves at least n; the caller checks for extra ones.
static bool t_wait_count(struct t_irq_ctx *c, int n, unsigned int ms)
{
	while (atomic_read(&c->count) < n && ms--)
		msleep(1);
	return atomic_read(&c->count) >= n;
}

/* a line's interrupt arrives through its bank's interrupt and is acknowledged */
static void krv_gpio_irq_test(struct kunit *test)
{
	static const struct {
		unsigned int line;
		unsigned long trigger;
		bool first, second;	/* input levels set, in order */
	} cases[] = {
		{ 41, IRQF_TRIGGER_RISING, true, false },
		{ 74, IRQF_TRIGGER_FALLING, false, true },
		{ 42, IRQF_TRIGGER_HIGH, true, false },
		{ 140, IRQF_TRIGGER_LOW, false, true },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		struct t_irq_ctx c = {
			.bank = cases[i].line >> 5, .bit = cases[i].line & 31,
			.level = cases[i].trigger & (IRQF_TRIGGER_HIGH | IRQF_TRIGGER_LOW),
			.idle = !cases[i].first,
		};
		u32 bit = BIT(c.bit);
		int irq = gpio_to_irq(cases[i].line);

		KUNIT_ASSERT_GT(test, irq, 0);
		/* idle level first: the opposite of the first change */
		krv_gm_set_input(c.bank, c.bit, !cases[i].first);
		// Puts the line in a peripheral function, so that the check after request_irq can see it
		// turned into GPIO.
		krv_gm_set_reg(c.bank, GPIO_PIN_ALT_FUNC_SEL, bit);
		// The line must already be idle here; a level trigger on an active line would fire as soon
		// as it is enabled.
		KUNIT_ASSERT_EQ(test, request_irq(irq, t_irq_handler, cases[i].trigger,
						  "krv-test", &c), 0);
		/* a line not requested as GPIO became a GPIO input */
		KUNIT_EXPECT_EQ(test, krv_gm_reg(c.bank, GPIO_PIN_ALT_FUNC_SEL) & bit, 0u);
		KUNIT_EXPECT_EQ(test, krv_gm_reg(c.bank, GPIO_INT_ENABLE) & bit, bit);

		if (c.level) {
			/* the handler lets go of the line: one interrupt */
			krv_gm_set_input(c.bank, c.bit, cases[i].first);
			KUNIT_EXPECT_TRUE_MSG(test, t_wait_count(&c, 1, 1000), "line %u", cases[i].line);
		} else {
			krv_gm_set_input(c.bank, c.bit, cases[i].first);
			KUNIT_EXPECT_TRUE_MSG(test, t_wait_count(&c, 1, 1000), "line %u", cases[i].line);
			/* the other edge is not this line's trigger */
			krv_gm_set_input(c.bank, c.bit, cases[i].second);
		}
		// Leaves time for an unwanted second interrupt, from the other edge or a missing
		// acknowledge, before the exact count is checked.
		msleep(20);
		KUNIT_EXPECT_EQ_MSG(test, atomic_read(&c.count), 1, "line %u", cases[i].line);
		KUNIT_EXPECT_EQ(test, krv_gm_reg(c.bank, GPIO_INT_STATUS_RAW) & bit, 0u);
		free_irq(irq, &c);
		// Releasing the interrupt must also disable it in the bank, or the next level change could
		// raise it with no handler there.
		KUNIT_EXPECT_EQ(test, krv_gm_reg(c.bank, GPIO_INT_ENABLE) & bit, 0u);
	}
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

static void krv_gpio_irq_type_test(struct kunit *test)
{
	static const struct { unsigned int type; u32 itype, dual, pol; } cases[] = {
		{ IRQ_TYPE_EDGE_RISING, 0, 0, 1 },
		{ IRQ_TYPE_EDGE_FALLING, 0, 0, 0 },
		{ IRQ_TYPE_EDGE_BOTH, 0, 1, 0 },
		{ IRQ_TYPE_LEVEL_HIGH, 1, 0, 1 },
		{ IRQ_TYPE_LEVEL_LOW, 1, 0, 0 },
	};
	int irq = gpio_to_irq(43), i;
	u32 bit = BIT(11);

	KUNIT_ASSERT_GT(test, irq, 0);
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		KUNIT_EXPECT_EQ(test, irq_set_irq_type(irq, cases[i].type), 0);
		KUNIT_EXPECT_EQ(test, krv_gm_reg(1, GPIO_INT_TYPE) & bit, cases[i].itype * bit);
		KUNIT_EXPECT_EQ(test, krv_gm_reg(1, GPIO_INT_DUAL_EDGE) & bit, cases[i].dual * bit);
		KUNIT_EXPECT_EQ(test, krv_gm_reg(1, GPIO_INT_POLARITY) & bit, cases[i].pol * bit);
	}
	/* falling and level high at once is no trigger of this chip */
	KUNIT_EXPECT_EQ(test, irq_set_irq_type(irq, 6), -EINVAL);
	// Zero means that the spinlock is free, so the refused type did not leave it held.
	KUNIT_EXPECT_EQ(test, READ_ONCE(*xp_spin_word(XIPC_SLOCK_ID_GPIO)), 0u);
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

/* ---- spinlock 0 held by the RTOS: Linux waits for it ------------------------------------ */

struct t_setter {
	struct gpio_chip *chip;
	atomic_t done;
	// Tells the test that the thread is finished with this structure, which lies on the test's
	// stack.
	struct completion exited;
};

static int t_setter_fn(void *arg)
{
	struct t_setter *s = arg;

	s->chip->set(s->chip, 36, 1);
	// Set only after the write returned, so done stays 0 while the thread waits for the spinlock.
	// complete() must come last, as the structure may vanish after it.
	atomic_set(&s->done, 1);
	complete(&s->exited);
	return 0;
}

// Picks the last online CPU that is neither the caller's nor number num_online_cpus() - 1. With
// four CPUs and the caller on 0 that is 2; with two CPUs there is none, and the caller's own is
// returned. The caller must be pinned, or its own number could change meanwhile.
static int t_other_cpu(void)
{
	int cpu, pick = -1, self = smp_processor_id();

	for_each_online_cpu(cpu)
		if (cpu != self && cpu != num_online_cpus() - 1)
			pick = cpu;
	return pick < 0 ? self : pick;
}

static void krv_gpio_waits_for_rtos_test(struct kunit *test)
{
	struct t_setter s = { .chip = t_chip() };
	struct task_struct *t;
	unsigned int before;
	int self;

	krv_gm_set_reg(1, GPIO_PIN_LEVEL, 0);
	krv_gm_set_reg(1, GPIO_PIN_MASK, 0);
	init_completion(&s.exited);
	/* the setter spins with interrupts off: the test must not be woken on its CPU */
	self = get_cpu();
	put_cpu();
	KUNIT_ASSERT_EQ(test, set_cpus_allowed_ptr(current, cpumask_of(self)), 0);
	xp_spin_take(XIPC_SLOCK_ID_GPIO);
	// Read while the lock is held and before the thread runs, so any later difference would be a
	// register access made without waiting.
	before = krv_gm_accesses();
	t = kthread_create(t_setter_fn, &s, "krv_gpio_set");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	// The thread must be bound before it is first woken.
	kthread_bind(t, t_other_cpu());
	wake_up_process(t);

	// Waits without sleeping, so the test keeps its CPU while the other thread spins.
	mdelay(50);
	KUNIT_EXPECT_EQ(test, atomic_read(&s.done), 0);
	KUNIT_EXPECT_EQ(test, krv_gm_accesses(), before);	/* not one register touched */
	KUNIT_EXPECT_EQ(test, krv_gm_out(1) & BIT(4), 0u);

	xp_spin_release(XIPC_SLOCK_ID_GPIO);
	// The thread can get on only after the release. Returning before it has finished would pull
	// the structure away from under it.
	wait_for_completion(&s.exited);
	set_cpus_allowed_ptr(current, cpu_possible_mask);
	KUNIT_EXPECT_EQ(test, krv_gm_out(1) & BIT(4), BIT(4));
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
}

/* ---- suspend and resume ------------------------------------------------------------- */

static const unsigned int t_resume_regs[] = {
	GPIO_PIN_ALT_FUNC_SEL, GPIO_PIN_DIRECTION, GPIO_PIN_MASK, GPIO_PIN_LEVEL,
	GPIO_INT_TYPE, GPIO_INT_DUAL_EDGE, GPIO_INT_POLARITY, GPIO_INT_ENABLE,
};

/* only the pins of the Linux-only mask take their saved state back */
static void krv_gpio_resume_test(struct kunit *test)
{
	// The second index follows t_resume_regs: 0 is the function select, 1 the direction, 2 the
	// data mask, 3 the level. The special cases below rely on that order.
	u32 saved[KRV_GM_BANKS][ARRAY_SIZE(t_resume_regs)], m[KRV_GM_BANKS];
	unsigned int b, r;

	korvantis_gpio_create_linux_only_mask(32 + 5);
	korvantis_gpio_create_linux_only_mask(300);	/* ignored */
	krv_gm_set_quiet(true);
	krv_gm_push();
	for (b = 0; b < KRV_GM_BANKS; b++) {
		m[b] = korvantis_gpio_linux_only_word(b);
		// Gives each register its own value: bank 1, register 4 holds 0x5a5a5a5a ^ 0x100 ^ 0x40000
		// = 0x5a5e5b5a. A mix-up of banks or registers therefore shows.
		for (r = 0; r < ARRAY_SIZE(t_resume_regs); r++)
			saved[b][r] = 0x5a5a5a5a ^ (b << 8) ^ (r << 16);
		saved[b][1] = 0xffffffff;		/* outputs: the data is the latch */
		saved[b][2] = ~saved[b][0];		/* the data mask the suspend saves */
		for (r = 0; r < ARRAY_SIZE(t_resume_regs); r++)
			krv_gm_set_reg(b, t_resume_regs[r], saved[b][r]);
		// Cleared so that the check for 1 at the end proves that the resume wrote it.
		krv_gm_set_reg(b, GPIO_ENABLE, 0);
	}
	KUNIT_EXPECT_TRUE(test, m[1] & BIT(5));
	KUNIT_EXPECT_EQ(test, korvantis_gpio_linux_only_word(8), 0u);
	KUNIT_ASSERT_EQ(test, krv_gpio_syscore_ops.suspend(), 0);

	/* the RTOS changes everything meanwhile */
	for (b = 0; b < KRV_GM_BANKS; b++)
		for (r = 0; r < ARRAY_SIZE(t_resume_regs); r++)
			krv_gm_set_reg(b, t_resume_regs[r], ~saved[b][r]);
	krv_gm_reset_counts();
	krv_gpio_syscore_ops.resume();

	for (b = 0; b < KRV_GM_BANKS; b++) {
		for (r = 0; r < ARRAY_SIZE(t_resume_regs); r++) {
			// The current value is the full complement of the saved one, so each bit shows which
			// side it came from.
			u32 want = RESTORED(~saved[b][r], saved[b][r], m[b]);

			if (t_resume_regs[r] == GPIO_PIN_LEVEL) {
				/* Linux's outputs, written through the restored data mask */
				u32 sel = m[b] & saved[b][2];

				KUNIT_EXPECT_EQ_MSG(test, krv_gm_out(b) & sel, saved[b][r] & sel,
						    "bank %u data", b);
				continue;
			}
			KUNIT_EXPECT_EQ_MSG(test, krv_gm_reg(b, t_resume_regs[r]), want,
					    "bank %u reg %#x", b, t_resume_regs[r]);
		}
		KUNIT_EXPECT_EQ(test, krv_gm_reg(b, GPIO_ENABLE), 1u);
	}
	/* bank 1 pin 5 is Linux's: its saved state in all eight registers */
	KUNIT_EXPECT_EQ(test, saved[1][2] & BIT(5), BIT(5));
	for (r = 0; r < ARRAY_SIZE(t_resume_regs); r++) {
		// The level is compared through the output latch, since a read of the level register
		// depends on the data mask.
		u32 v = t_resume_regs[r] == GPIO_PIN_LEVEL ? krv_gm_out(1) :
			krv_gm_reg(1, t_resume_regs[r]);

		KUNIT_EXPECT_EQ(test, v & BIT(5), saved[1][r] & BIT(5));
	}
	KUNIT_EXPECT_EQ(test, krv_gm_unlocked(), 0u);
	krv_gm_pop();
	krv_gm_set_quiet(false);
}

/* wake-up lines replace the enabled interrupts while asleep */
static void krv_gpio_wake_test(struct kunit *test)
{
	int irq = gpio_to_irq(44);

	krv_gm_set_quiet(true);
	krv_gm_push();
	krv_gm_set_reg(1, GPIO_INT_ENABLE, 0x00f0);
	KUNIT_ASSERT_EQ(test, krv_gpio_syscore_ops.suspend(), 0);
	// With no wake-up line chosen, the suspend leaves the enabled interrupts alone.
	KUNIT_EXPECT_EQ(test, krv_gm_reg(1, GPIO_INT_ENABLE), 0x00f0u);	/* wake mask 0 */

	KUNIT_ASSERT_GT(test, irq, 0);
	// Calls the chip's own callback, so the wake count of the interrupt core is not involved.
	KUNIT_EXPECT_EQ(test, irq_get_irq_data(irq)->chip->irq_set_wake(irq_get_irq_data(irq), 1),
			0);
	KUNIT_ASSERT_EQ(test, krv_gpio_syscore_ops.suspend(), 0);
	// 0x00f0 has given way to 0x1000: only the wake-up line stays enabled during sleep.
	KUNIT_EXPECT_EQ(test, krv_gm_reg(1, GPIO_INT_ENABLE), BIT(12));
	// The wake setting lives in the driver, not in the banks, so krv_gm_pop would not undo it.
	irq_get_irq_data(irq)->chip->irq_set_wake(irq_get_irq_data(irq), 0);
	krv_gm_pop();
	krv_gm_set_quiet(false);
}

static void krv_gpio_probe_test(struct kunit *test)
{
	unsigned int b;

	/* the enables the probe wrote are the resume's */
	for (b = 0; b < KRV_GM_BANKS; b++)
		KUNIT_EXPECT_NE(test, krv_gm_reg(b, GPIO_ENABLE) & 1, 0u);
	KUNIT_EXPECT_EQ(test, korvantis_gpio_linux_only_word(8), 0u);
}

// KUnit runs the cases in this order. The probe check stands first and so reads the enables before
// another case has touched the banks. The empty entry ends the list.
static struct kunit_case krv_pin_cases[] = {
	KUNIT_CASE(krv_gpio_probe_test),
	KUNIT_CASE(krv_pin_groups_test),
	KUNIT_CASE(krv_pin_request_test),
	KUNIT_CASE(krv_pin_mux_test),
	KUNIT_CASE(krv_pin_consumer_state_test),
	KUNIT_CASE(krv_pin_conf_get_test),
	KUNIT_CASE(krv_pin_resume_test),
	KUNIT_CASE(krv_gpio_value_test),
	KUNIT_CASE(krv_gpio_direction_test),
	KUNIT_CASE(krv_gpio_irq_test),
	KUNIT_CASE(krv_gpio_irq_type_test),
	KUNIT_CASE(krv_gpio_waits_for_rtos_test),
	KUNIT_CASE(krv_gpio_resume_test),
	KUNIT_CASE(krv_gpio_wake_test),
	{}
};

static struct kunit_suite krv_pin_suite = {
	.name = "korvantis_pinctrl_gpio",
	.init = krv_pin_test_init,
	.test_cases = krv_pin_cases,
};
kunit_test_suite(krv_pin_suite);
