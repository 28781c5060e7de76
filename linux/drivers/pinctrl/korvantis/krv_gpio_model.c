// SPDX-License-Identifier: GPL-2.0
/* Model of the GPIO banks and the pin multiplexer (test kernels). */
#include <linux/atomic.h>
#include <linux/init.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/spinlock.h>

#include "korvantis-pinctrl.h"
#include "krv_gpio_model.h"
#include <linux/korvlink/test/xipc_peer.h>

// Simulates the GPIO banks and the multiplexer behind register callbacks, so the real drivers can
// run against memory. A bank write or a change of an outside input compares pin levels before and
// after, latches matching edges and raises the bank's interrupt. Each callback also counts
// accesses made while cross-OS spinlock 0 is free. The krv_gm_ functions let tests inspect,
// preset, save and restore the state without being counted. gm_lock guards the bank state during
// updates.
#define NREGS	12

struct krv_gm_bank {
	u32 reg[NREGS];
	u32 out;		/* output latch */
	u32 input;		/* levels of the pins from outside */
	unsigned int irq;
};

static struct krv_gm_bank gm_bank[KRV_GM_BANKS];
// The first array holds what was written, the second what was in effect at the last latch, so a
// test can detect a missing update sequence.
static u32 gm_mux[0x100 / 4], gm_mux_latched[0x100 / 4];
static DEFINE_RAW_SPINLOCK(gm_lock);
static atomic_t gm_unlocked, gm_accesses;
static bool gm_quiet;

// A zero lock word means nobody holds the spinlock. The check sees that it is held, not by whom.
static void gm_count(void)
{
	atomic_inc(&gm_accesses);
	if (!READ_ONCE(*xp_spin_word(XIPC_SLOCK_ID_GPIO)))
		atomic_inc(&gm_unlocked);
}

// Output pins show the latch, input pins the outside level. Direction 0x3, latch 0x1 and input 0x6
// give 0x1 | 0x4 = 0x5.
static u32 gm_level(struct krv_gm_bank *b)
{
	u32 dir = b->reg[GPIO_PIN_DIRECTION / 4];

	return (b->out & dir) | (b->input & ~dir);
}

/*
 * Level-triggered pins show their live level in the raw status (clearing does not stay);
 * raise the bank's interrupt while an enabled event is pending.
 */
static void gm_update(struct krv_gm_bank *b)
{
	u32 type = b->reg[GPIO_INT_TYPE / 4], pol = b->reg[GPIO_INT_POLARITY / 4];
	u32 lvl = gm_level(b), *raw = &b->reg[GPIO_INT_STATUS_RAW / 4];

	*raw = (*raw & ~type) | (type & ~(lvl ^ pol));
	b->reg[GPIO_INT_STATUS / 4] = b->reg[GPIO_INT_STATUS_RAW / 4] & b->reg[GPIO_INT_ENABLE / 4];
	if (b->reg[GPIO_INT_STATUS / 4] && !READ_ONCE(gm_quiet))
		krv_regmodel_raise_irq(b->irq);
}

// Latches edges for pins not in level mode, whether or not they are enabled, so an edge on a
// masked line shows up once it is unmasked. A 0-to-1 change counts with polarity 1 or dual set.
static void gm_edges(struct krv_gm_bank *b, u32 before)
{
	u32 after = gm_level(b), changed = before ^ after;
	u32 type = b->reg[GPIO_INT_TYPE / 4], dual = b->reg[GPIO_INT_DUAL_EDGE / 4];
	u32 pol = b->reg[GPIO_INT_POLARITY / 4];
	u32 rising = changed & after, falling = changed & ~after;

	b->reg[GPIO_INT_STATUS_RAW / 4] |= ~type & ((dual & changed) | (~dual & pol & rising) |
						    (~dual & ~pol & falling));
	gm_update(b);
}

static int gm_bank_read(struct krv_regmodel *m, unsigned int off, unsigned int *val)
{
	// Banks are 0x1000 apart: offset 0x2020 is bank 2, register 0x20.
	struct krv_gm_bank *b = &gm_bank[off >> 12];
	unsigned long flags;

	off &= 0xfff;
	gm_count();
	raw_spin_lock_irqsave(&gm_lock, flags);
	if (off == GPIO_PIN_LEVEL)
		*val = gm_level(b) & b->reg[GPIO_PIN_MASK / 4];
	else if (off == GPIO_INT_CLEAR)
		*val = 0;
	else
		*val = off / 4 < NREGS ? b->reg[off / 4] : 0;
	raw_spin_unlock_irqrestore(&gm_lock, flags);
	return 0;
}

static int gm_bank_write(struct krv_regmodel *m, unsigned int off, unsigned int val)
{
	struct krv_gm_bank *b = &gm_bank[off >> 12];
	unsigned long flags;
	u32 before, mask;

	off &= 0xfff;
	gm_count();
	raw_spin_lock_irqsave(&gm_lock, flags);
	// Taken before any register changes, because a write to the latch or to the direction can move
	// a pin and so cause an edge.
	before = gm_level(b);
	switch (off) {
	case GPIO_PIN_LEVEL:
		mask = b->reg[GPIO_PIN_MASK / 4];
		b->out = (b->out & ~mask) | (val & mask);
		break;
	case GPIO_INT_CLEAR:
		// Edge events stay cleared, while gm_update() sets a level pin again if it is still
		// active.
		b->reg[GPIO_INT_STATUS_RAW / 4] &= ~val;
		break;
	case GPIO_INT_STATUS_RAW:
	case GPIO_INT_STATUS:
		break;			/* read-only */
	default:
		if (off / 4 < NREGS)
			b->reg[off / 4] = val;
	}
	gm_edges(b, before);
	raw_spin_unlock_irqrestore(&gm_lock, flags);
	return 0;
}

static int gm_mux_read(struct krv_regmodel *m, unsigned int off, unsigned int *val)
{
	gm_count();
	*val = off < sizeof(gm_mux) ? READ_ONCE(gm_mux[off / 4]) : 0;
	return 0;
}

static int gm_mux_write(struct krv_regmodel *m, unsigned int off, unsigned int val)
{
	gm_count();
	if (off >= sizeof(gm_mux))
		return 0;
	/* the update register latches the selection on its 1-to-0 edge */
	if (off == IOMUX_UPDATE && gm_mux[off / 4] == 1 && val == 0)
		memcpy(gm_mux_latched, gm_mux, sizeof(gm_mux));
	// Stored after the latch check, which needs the previous value of the update register.
	WRITE_ONCE(gm_mux[off / 4], val);
	return 0;
}

static struct krv_regmodel gm_banks_model = {
	.name = "gpio banks",
	.base = KRV_GM_GPIO_BASE,
	.size = KRV_GM_BANKS * 0x1000,
	.read = gm_bank_read,
	.write = gm_bank_write,
};

static struct krv_regmodel gm_mux_model = {
	.name = "iomux",
	.base = KRV_GM_IOMUX_BASE,
	.size = 0x1000,
	.read = gm_mux_read,
	.write = gm_mux_write,
};

// Unlike a driver read, PIN_LEVEL is returned here without applying PIN_MASK.
u32 krv_gm_reg(unsigned int bank, unsigned int off)
{
	unsigned int v;

	if (off == GPIO_PIN_LEVEL)
		return gm_level(&gm_bank[bank]);
	raw_spin_lock_irq(&gm_lock);
	v = gm_bank[bank].reg[off / 4];
	raw_spin_unlock_irq(&gm_lock);
	return v;
}

// Presets a register without edge detection, so changing the latch or direction creates no edge
// event; level events are still evaluated. PIN_LEVEL replaces the whole latch, whatever the mask.
void krv_gm_set_reg(unsigned int bank, unsigned int off, u32 val)
{
	struct krv_gm_bank *b = &gm_bank[bank];

	raw_spin_lock_irq(&gm_lock);
	if (off == GPIO_PIN_LEVEL)
		b->out = val;
	else
		b->reg[off / 4] = val;
	gm_update(b);
	raw_spin_unlock_irq(&gm_lock);
}

u32 krv_gm_out(unsigned int bank)
{
	return READ_ONCE(gm_bank[bank].out);
}

void krv_gm_set_input(unsigned int bank, unsigned int bit, bool high)
{
	struct krv_gm_bank *b = &gm_bank[bank];
	unsigned long flags;
	u32 before;

	raw_spin_lock_irqsave(&gm_lock, flags);
	before = gm_level(b);
	if (high)
		b->input |= BIT(bit);
	else
		b->input &= ~BIT(bit);
	gm_edges(b, before);
	raw_spin_unlock_irqrestore(&gm_lock, flags);
}

u32 krv_gm_mux(unsigned int word)
{
	return READ_ONCE(gm_mux[word]);
}

void krv_gm_set_mux(unsigned int word, u32 val)
{
	WRITE_ONCE(gm_mux[word], val);
}

u32 krv_gm_mux_latched(unsigned int word)
{
	return READ_ONCE(gm_mux_latched[word]);
}

static struct krv_gm_bank gm_pushed[KRV_GM_BANKS];

// There is one save slot, so a second push overwrites the first. The _irq lock variant turns
// interrupts on at unlock, so call this with them enabled.
void krv_gm_push(void)
{
	raw_spin_lock_irq(&gm_lock);
	memcpy(gm_pushed, gm_bank, sizeof(gm_bank));
	raw_spin_unlock_irq(&gm_lock);
}

void krv_gm_pop(void)
{
	unsigned int b;

	raw_spin_lock_irq(&gm_lock);
	for (b = 0; b < KRV_GM_BANKS; b++) {
		memcpy(gm_bank[b].reg, gm_pushed[b].reg, sizeof(gm_bank[b].reg));
		gm_bank[b].out = gm_pushed[b].out;
		gm_bank[b].input = gm_pushed[b].input;
		// Edges latched before or since the push are forgotten, while gm_update() brings back
		// level events that are still active.
		gm_bank[b].reg[GPIO_INT_STATUS_RAW / 4] = 0;
		gm_update(&gm_bank[b]);
	}
	raw_spin_unlock_irq(&gm_lock);
}

// Leaving quiet mode raises nothing by itself; a pending event is signalled at the bank's next
// update.
void krv_gm_set_quiet(bool quiet)
{
	WRITE_ONCE(gm_quiet, quiet);
}

void krv_gm_reset_counts(void)
{
	atomic_set(&gm_unlocked, 0);
	atomic_set(&gm_accesses, 0);
}

unsigned int krv_gm_unlocked(void)
{
	return atomic_read(&gm_unlocked);
}

unsigned int krv_gm_accesses(void)
{
	return atomic_read(&gm_accesses);
}

/* before the pin controller and GPIO devices are created (arch_initcall_sync) */
static int __init krv_gpio_model_init(void)
{
	// Without this node the interrupt numbers stay 0, but both models are still registered.
	struct device_node *np = of_find_compatible_node(NULL, NULL, "korvantis,gpio");
	unsigned int b;

	for (b = 0; np && b < KRV_GM_BANKS; b++)
		gm_bank[b].irq = irq_of_parse_and_map(np, b);
	of_node_put(np);
	krv_regmodel_register(&gm_banks_model);
	krv_regmodel_register(&gm_mux_model);
	return 0;
}
arch_initcall(krv_gpio_model_init);
