// SPDX-License-Identifier: GPL-2.0
/*
 * Korvantis SD/MMC/SDIO host controllers under the MMC core.
 *
 * Requests: the request operation maps the data and builds the descriptor table under the
 * host lock and hands the command to a work item, which waits for the bus, applies the bus
 * settings (they may sleep: clock rates) and starts the command. The interrupt handler saves
 * and clears the status; its thread finishes the command (recovery, the next command of the
 * request, or the completion). The 5-second timer and the thread both may end a request:
 * whichever takes the recorded request from the record under the lock ends it.
 */
#include <linux/clk.h>
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/dma-mapping.h>
#include <linux/gpio.h>
#include <linux/iopoll.h>
#include <linux/korvlink.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/mfd/syscon.h>
#include <linux/mmc/card.h>
#include <linux/mmc/host.h>
#include <linux/mmc/mmc.h>
#include <linux/mmc/sd.h>
#include <linux/mmc/slot-gpio.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/of.h>
#include <linux/of_gpio.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/proc_fs.h>
#include <linux/reboot.h>
#include <linux/scatterlist.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>

#include "../core/core.h"
#include "korvantis_sd.h"

// Drives the SD, eMMC and SDIO controllers for the MMC core: requests, bus settings, card
// detection, voltage switching and PHY tuning. A request's data is described in one descriptor
// table per host, and the work item, the interrupt handler, its thread and the timer hand the
// current command along in the host record under its lock. Module parameters and the proc files
// find their hosts through the slot table below. The controller reset polls with sleeps, so
// whatever leads to it runs in process context. Probe fills the record before it requests the
// interrupt, and needs the interrupt working before it adds the host.
struct mmc_host *korvantis_sd_slots[KORVANTIS_SD_SLOTS];
EXPORT_SYMBOL_GPL(korvantis_sd_slots);
// One flag for all hosts. Suspend sets it before taking the host's semaphore, so that a frequency
// change announced from then on does not block on a semaphore that is given back only in resume.
static bool korvantis_sd_suspended;

static u32 sd_rd(struct korvantis_sd_host *h, unsigned int off)
{
	// The result of regmap_read is not looked at, so v starts at 0: a failed read that stores
	// nothing then reads as 0, which the interrupt handler takes as "not ours".
	unsigned int v = 0;

	regmap_read(h->regbase, off, &v);
	return v;
}

static void sd_wr(struct korvantis_sd_host *h, unsigned int off, u32 v)
{
	regmap_write(h->regbase, off, v);
}

/* the controller's byte and halfword fields, as read-modify-write of their register */
static void sd_update(struct korvantis_sd_host *h, unsigned int off, u32 mask, u32 v)
{
	regmap_update_bits(h->regbase, off, mask, v);
}

// The PHY window is optional: the pointer is set only when the device has a second memory
// resource. Reset, recovery and tuning ask here before they touch a PHY register, and tuning
// without a PHY simply succeeds.
static bool sd_has_phy(struct korvantis_sd_host *h)
{
	return h->phy_ctrl01;
}

// Registers 0 and 1 are words at offsets 0 and 4 of the first PHY window. Register 2 goes through
// its own regmap and offset, because it may lie in a window of its own.
static u32 phy_rd(struct korvantis_sd_host *h, unsigned int n)
{
	unsigned int v = 0;

	if (n == 2)
		regmap_read(h->phy_ctrl2, h->phy_ctrl2_off, &v);
	else
		regmap_read(h->phy_ctrl01, 4 * n, &v);
	return v;
}

static void phy_wr(struct korvantis_sd_host *h, unsigned int n, u32 v)
{
	if (n == 2)
		regmap_write(h->phy_ctrl2, h->phy_ctrl2_off, v);
	else
		regmap_write(h->phy_ctrl01, 4 * n, v);
}

// Returns 0 once the masked bits equal want, or a negative error at the time limit. With want 0 it
// waits for a bit the controller clears itself (the reset), with want equal to mask for a bit to
// come up (the stable clock).
static int sd_poll(struct korvantis_sd_host *h, unsigned int off, u32 mask, u32 want)
{
	unsigned int v;

	/* process context only: the polls sleep between reads, bounded to 100 ms */
	return regmap_read_poll_timeout(h->regbase, off, v, (v & mask) == want, 10, 100000);
}

/* ---------------------------------------------------------------- parameters */

static int sdio_host_odly = -1, sdio_host_ocly = -1, sdio_host_idly = -1;
static int sdio_clk_ds = -1, sdio_data_ds = -1, sdio_cmd_ds = -1;
static int sdio_host_max_frequency = -1, force_sdio_host_high_speed = -1;

// Filled when the SDIO slot is probed. A NULL pointer turns the matching helpers into no-ops. base
// is cleared on remove because that regmap belongs to the device and goes away with it.
static struct {
	struct regmap *base;	/* the SDIO controller */
	struct regmap *rct;
} korvantis_sd_para;

#define RCT_DS0		0x32c
#define RCT_DS1		0x330
#define DS_CLK		BIT(3)
#define DS_CMD		BIT(4)
#define DS_DATA		(0xf << 5)

// All ones stands for "cannot be read", both without a regmap and on a failed read. The sdio_info
// file then finds each strength bit set and shows code 3, 12 mA.
static u32 read_rct_reg(unsigned int off)
{
	unsigned int v;

	if (!korvantis_sd_para.rct || regmap_read(korvantis_sd_para.rct, off, &v))
		return 0xffffffff;
	return v;
}

// The mask covers the whole register, so v replaces all of it; regmap_update_bits leaves out the
// bus write when the register already holds v.
static int write_rct_reg(unsigned int off, u32 v)
{
	if (!korvantis_sd_para.rct)
		return -1;
	return regmap_update_bits(korvantis_sd_para.rct, off, 0xffffffff, v);
}

// Finds the drive strength registers through the "sd2" alias, which of_find_node_by_path resolves
// because the name has no leading slash. Probe ignores a failure: the host works without them, and
// only the strength settings have no effect.
static int init_sd_para(struct regmap *base)
{
	struct device_node *np;

	korvantis_sd_para.base = base;
	np = of_find_node_by_path("sd2");
	if (!np) {
		pr_err("%s:%s err of_find_node_by_path\n", __func__, "sd2");
		return -1;
	}
	korvantis_sd_para.rct = syscon_regmap_lookup_by_phandle(np, "krv,rct-regmap");
	of_node_put(np);
	if (IS_ERR(korvantis_sd_para.rct)) {
		// The other helpers test rct for NULL only, so an error pointer must not stay here: it
		// would pass their test and be used as a regmap.
		korvantis_sd_para.rct = NULL;
		pr_err("%s: err krv,rct-regmap\n", __func__);
		return -1;
	}
	return 0;
}

// Changes the delay fields whose argument is not -1 and keeps the others. The first register has
// four copies of each 3-bit data delay: output at bits 9, 15, 21 and 27, input at bits 6, 12, 18
// and 24. An odly of 3 thus sets the output fields to 0x18618600.
static void korv_sdio_delay_post_apply(int odly, int ocly, int idly)
{
	struct regmap *b = korvantis_sd_para.base;
	unsigned int v, n, i;

	if (!b)
		return;
	regmap_read(b, SD_DELAY_CTRL0, &v);
	pr_debug("readl 0x%zx = 0x%08x\n", (size_t)SD_DELAY_CTRL0, v);
	n = v;
	for (i = 0; i < 4; i++) {
		if (odly != -1)
			n = (n & ~(7 << (9 + 6 * i))) | (odly & 7) << (9 + 6 * i);
		if (idly != -1)
			n = (n & ~(7 << (6 + 6 * i))) | (idly & 7) << (6 + 6 * i);
	}
	if (n != v) {
		regmap_write(b, SD_DELAY_CTRL0, n);
		pr_debug("writel 0x%zx 0x%x\n", (size_t)SD_DELAY_CTRL0, n);
	}
	regmap_read(b, SD_DELAY_CTRL1, &v);
	n = v;
	// The clock has a single delay field, bits 22 to 24 of the second register. As above, the
	// register is written only when its value changes.
	if (ocly != -1)
		n = (n & ~(7 << 22)) | (ocly & 7) << 22;
	if (n != v)
		regmap_write(b, SD_DELAY_CTRL1, n);
}

// A strength code has two bits, spread over two registers: bit 0 goes to RCT_DS0 and bit 1 to
// RCT_DS1, at the same position in both. Code 2 for the clock clears DS_CLK in RCT_DS0 and sets it
// in RCT_DS1. An argument of -1 leaves that signal as it is.
static void korv_sdio_ds_post_apply(int clk, int data, int cmd)
{
	unsigned int w;

	if (!korvantis_sd_para.rct)
		return;
	for (w = 0; w < 2; w++) {
		unsigned int off = w ? RCT_DS1 : RCT_DS0;
		u32 v = read_rct_reg(off), n = v;

		pr_debug("readl 0x%08x = 0x%08x\n", off, v);
		if (clk != -1)
			n = (clk >> w) & 1 ? n | DS_CLK : n & ~DS_CLK;
		// The four data bits are switched together, so the data lines share one strength.
		if (data != -1)
			n = (data >> w) & 1 ? n | DS_DATA : n & ~DS_DATA;
		if (cmd != -1)
			n = (cmd >> w) & 1 ? n | DS_CMD : n & ~DS_CMD;
		if (n != v) {
			write_rct_reg(off, n);
			pr_debug("writel 0x%x 0x%x\n", off, n);
		}
	}
}

// The strength does not rise with the code: code 1 is 8 mA and code 2 only 4 mA. A code above 3 is
// logged and gives 0.
static unsigned int korvantis_sdio_ds_value_2ma(unsigned int code)
{
	static const unsigned int ma[] = { 2, 8, 4, 12 };

	if (code > 3) {
		pr_err("%s: unknown driving strength\n", __func__);
		return 0;
	}
	return ma[code];
}

// NULL while no SDIO slot is registered; callers must expect that, since parameters can be set
// before probe and after remove.
static struct korvantis_sd_host *korvantis_sdio_host(void)
{
	struct mmc_host *mmc = korvantis_sd_slots[KORVANTIS_SDIO_SLOT];

	return mmc ? mmc_priv(mmc) : NULL;
}

// Selects both the range check and the hardware field in korvantis_sd_set_para.
enum sd_para { P_ODLY, P_OCLY, P_IDLY, P_CLK_DS, P_DATA_DS, P_CMD_DS, P_MAX_FREQ, P_HS };

/*
 * One parse of the text (any base, as the value is stored), range-checked before it is
 * stored: -1 (not set) or the field's range.
 */
static int korvantis_sd_set_para(const char *val, int *var, enum sd_para which)
{
	struct korvantis_sd_host *h;
	int v, ret;

	ret = kstrtoint(val, 0, &v);
	if (ret)
		return ret;
	switch (which) {
	case P_ODLY:
	case P_OCLY:
	case P_IDLY:
		if (v != -1 && (v < 0 || v > 7))
			return -EINVAL;
		break;
	case P_CLK_DS:
	case P_DATA_DS:
	case P_CMD_DS:
		if (v != -1 && (v < 0 || v > 3))
			return -EINVAL;
		break;
	case P_MAX_FREQ:
		if (v <= 0)
			return -EINVAL;
		break;
	case P_HS:
		break;
	}
	*var = v;
	// Without an SDIO host the value is only stored. The delays are picked up later by
	// korvantis_sd_set_bus, which reads the stored values each time it sets the bus.
	h = korvantis_sdio_host();
	if (!h)
		return 0;
	switch (which) {
	case P_ODLY:
		// The -1 arguments keep the neighbouring fields: a parameter write touches its own field
		// only.
		korv_sdio_delay_post_apply(v, -1, -1);
		break;
	case P_OCLY:
		korv_sdio_delay_post_apply(-1, v, -1);
		break;
	case P_IDLY:
		korv_sdio_delay_post_apply(-1, -1, v);
		break;
	case P_CLK_DS:
		korv_sdio_ds_post_apply(v, -1, -1);
		break;
	case P_DATA_DS:
		korv_sdio_ds_post_apply(-1, v, -1);
		break;
	case P_CMD_DS:
		korv_sdio_ds_post_apply(-1, -1, v);
		break;
	case P_MAX_FREQ:
		// Only the limit changes here. The running clock keeps its rate until korvantis_sd_set_clk
		// runs again and caps the controller clock at f_max.
		h->mmc->f_max = v;
		pr_debug("mmc->f_max = %u\n", h->mmc->f_max);
		break;
	case P_HS:
		if (v == 1)
			sd_update(h, SD_MISC_CTRL0, SD_MC0_HIGH_SPEED, SD_MC0_HIGH_SPEED);
		else if (v == 0)
			sd_update(h, SD_MISC_CTRL0, SD_MC0_HIGH_SPEED, 0);
		break;
	}
	return 0;
}

/* each parameter carries its variable as data and its kind as the ops' argument */
struct korv_sd_param {
	int *var;
	enum sd_para which;
};

static int korvantis_sd_param_set(const char *val, const struct kernel_param *kp)
{
	const struct korv_sd_param *p = kp->arg;

	return korvantis_sd_set_para(val, p->var, p->which);
}

static int korvantis_sd_param_get(char *buf, const struct kernel_param *kp)
{
	const struct korv_sd_param *p = kp->arg;

	return sysfs_emit(buf, "%d\n", *p->var);
}

static const struct kernel_param_ops korvantis_sd_param_ops = {
	.set = korvantis_sd_param_set,
	.get = korvantis_sd_param_get,
};

// Builds a constant descriptor that ties the variable to its kind and passes its address as the
// parameter's argument, so one get/set pair serves all the parameters below. The cast drops the
// const, which the set and get functions put back.
#define KORV_SD_MODULE_PARAM(name, kind) \
	static const struct korv_sd_param korv_sd_param_##name = { &name, kind }; \
	module_param_cb(name, &korvantis_sd_param_ops, (void *)&korv_sd_param_##name, 0644)

KORV_SD_MODULE_PARAM(sdio_host_odly, P_ODLY);
KORV_SD_MODULE_PARAM(sdio_host_ocly, P_OCLY);
KORV_SD_MODULE_PARAM(sdio_host_idly, P_IDLY);
KORV_SD_MODULE_PARAM(sdio_clk_ds, P_CLK_DS);
KORV_SD_MODULE_PARAM(sdio_data_ds, P_DATA_DS);
KORV_SD_MODULE_PARAM(sdio_cmd_ds, P_CMD_DS);
KORV_SD_MODULE_PARAM(sdio_host_max_frequency, P_MAX_FREQ);
KORV_SD_MODULE_PARAM(force_sdio_host_high_speed, P_HS);

/* ---------------------------------------------------------------- controller */

static void korvantis_sd_reset_all(struct korvantis_sd_host *h)
{
	// Interrupts are masked before the reset, so that it cannot raise one halfway, and enabled
	// again once the internal clock is stable.
	sd_wr(h, SD_IRQ_ENABLE, 0);
	sd_wr(h, SD_IRQ_SIGNAL_ENABLE, 0);
	if (sd_has_phy(h)) {
		phy_wr(h, 2, 0);
		phy_wr(h, 1, 0);
		phy_wr(h, 0, SD_PHY0_BYPASS);
	}
	sd_update(h, SD_MISC_CTRL1, SD_MC1_SOFT_RESET_ALL, SD_MC1_SOFT_RESET_ALL);
	if (sd_poll(h, SD_MISC_CTRL1, SD_MC1_SOFT_RESET_ALL, 0))
		dev_err(&h->dev->dev, "controller reset does not end\n");
	// This replaces the whole low half of the register, the clock divider included. A caller that
	// needs the card clock afterwards has to program the divider and switch the clock on again, as
	// korvantis_sd_recovery does.
	sd_update(h, SD_MISC_CTRL1, 0xffff, SD_MC1_INT_CLK_ENABLE);
	if (sd_poll(h, SD_MISC_CTRL1, SD_MC1_INT_CLK_STABLE, SD_MC1_INT_CLK_STABLE))
		dev_err(&h->dev->dev, "internal clock not stable\n");
	sd_wr(h, SD_IRQ_ENABLE, SD_IRQ_ALL);
	sd_wr(h, SD_IRQ_SIGNAL_ENABLE, SD_IRQ_ALL);
}

// Stops the clock to the card but not the controller's internal clock. The divider and the 1.8 V
// switch are changed between this and korvantis_sd_clk_on, so that the card gets no clock during
// the change.
static void korvantis_sd_clk_off(struct korvantis_sd_host *h)
{
	sd_update(h, SD_MISC_CTRL1, SD_MC1_SD_CLK_ENABLE, 0);
	udelay(10);
}

static void korvantis_sd_clk_on(struct korvantis_sd_host *h)
{
	sd_update(h, SD_MISC_CTRL1, SD_MC1_SD_CLK_ENABLE, SD_MC1_SD_CLK_ENABLE);
	udelay(10);
}

/* the smallest power-of-two divider (1 to 256: SdClkDivider holds d / 2) with rate / d <= clock */
static u32 korvantis_sd_divider(unsigned long rate, u32 clock)
{
	u32 d;

	// With a rate of 200 MHz and 52 MHz asked, 200 and 100 are too high and 50 is not, so d ends
	// at 4. At 256 the loop stops even if the result is still above the clock.
	for (d = 1; d < 256 && rate / d > clock; d <<= 1)
		;
	return d;
}

static void korvantis_sd_set_clk(struct korvantis_sd_host *h, u32 clock)
{
	struct mmc_host *mmc = h->mmc;
	unsigned long rate;
	u32 d;

	korvantis_sd_clk_off(h);
	// Recorded as stopped first, so that each early return below leaves a record that matches the
	// hardware. korvantis_sd_set_ios then sees a difference from the wanted clock and tries again.
	h->clock = 0;
	mmc->actual_clock = 0;
	if (!clock)
		return;
	// The controller clock is asked for at least 24 MHz, but no more than f_max; the divider does
	// the rest. For 400 kHz and a real 24 MHz, dividing by 32 gives 750 kHz, too fast, so d
	// becomes 64 and the card gets 375 kHz.
	clk_set_rate(h->clk, min_t(u32, max_t(u32, clock, 24000000), mmc->f_max));
	rate = clk_get_rate(h->clk);
	if (!rate)
		return;
	/*
	 * The divider field ends at 256: a clock below rate / 256 asks the controller clock
	 * for a lower rate first, and what is left is the real rate / 256, recorded as such.
	 */
	if (rate / 256 > clock) {
		clk_set_rate(h->clk, (unsigned long)clock * 256);
		rate = clk_get_rate(h->clk);
		if (!rate)
			return;
	}
	d = korvantis_sd_divider(rate, clock);
	h->clock = rate / d;
	if (!h->clock)
		return;
	if (h->clock > clock)
		dev_warn_once(&h->dev->dev, "SD clock %u Hz for %u Hz asked\n", h->clock, clock);
	// Rounded up to whole nanoseconds: 375 kHz gives 2667. korvantis_sd_cmd_work uses it to turn
	// timeouts into clocks.
	h->ns_per_clk = DIV_ROUND_UP(NSEC_PER_SEC, h->clock);
	// The longest timeout the controller can count is 2^27 clocks, the upper end in
	// korvantis_sd_timeout_counter. Divided by the clock in kHz this is in milliseconds: 2684 at
	// 50 MHz. The max() keeps a clock below 1 kHz from dividing by zero.
	mmc->max_busy_timeout = (1U << 27) / max(h->clock / 1000, 1U);
	mmc->actual_clock = h->clock;
	// Shifting d by 7 puts d / 2 at bit 8: a d of 64 becomes 0x2000, which is 32 there. The SD
	// clock stays off until the internal clock is stable with the new divider.
	sd_update(h, SD_MISC_CTRL1, 0xffff, ((d << 7) & SD_MC1_DIVIDER_MASK) | SD_MC1_INT_CLK_ENABLE);
	if (sd_poll(h, SD_MISC_CTRL1, SD_MC1_INT_CLK_STABLE, SD_MC1_INT_CLK_STABLE))
		dev_err(&h->dev->dev, "internal clock not stable\n");
	korvantis_sd_clk_on(h);
}

// Writes the complete bus setup rather than a difference, so recovery can call it after a reset
// with the recorded width and timing. A width that is neither 4 nor 8 leaves both width bits
// clear, the 1-bit bus.
static void korvantis_sd_set_bus(struct korvantis_sd_host *h, u8 width, u8 timing)
{
	u32 mc0 = SD_MC0_DMA_SELECT;

	if (width == MMC_BUS_WIDTH_4)
		mc0 |= SD_MC0_DATA_WIDTH;
	else if (width == MMC_BUS_WIDTH_8)
		mc0 |= SD_MC0_DATA_BIT_MODE;
	// DDR50 needs its mode bit in two registers and always runs in high speed mode. For the other
	// timings both bits are cleared, and high speed is set only when the module parameter forces
	// it.
	if (timing == MMC_TIMING_UHS_DDR50) {
		sd_update(h, SD_SDXC_CTRL, SD_SDXC_DDR_MODE, SD_SDXC_DDR_MODE);
		sd_update(h, SD_AUTO_CMD12_STATUS, SD_AC12_DDR_MODE, SD_AC12_DDR_MODE);
		mc0 |= SD_MC0_HIGH_SPEED;
	} else {
		sd_update(h, SD_SDXC_CTRL, SD_SDXC_DDR_MODE, 0);
		sd_update(h, SD_AUTO_CMD12_STATUS, SD_AC12_DDR_MODE, 0);
		if (force_sdio_host_high_speed == 1)
			mc0 |= SD_MC0_HIGH_SPEED;
	}
	sd_update(h, SD_MISC_CTRL0, SD_MC0_DATA_WIDTH | SD_MC0_DATA_BIT_MODE |
		  SD_MC0_DMA_SELECT | SD_MC0_HIGH_SPEED, mc0);
	// These go to the SDIO controller's registers, whichever host's bus is being set, and do
	// nothing before the SDIO slot has been probed.
	if (sdio_host_odly != -1 || sdio_host_ocly != -1 || sdio_host_idly != -1)
		korv_sdio_delay_post_apply(sdio_host_odly, sdio_host_ocly, sdio_host_idly);
}

// A number outside 0 to 511 means the slot has no such line: neither the level nor the wait is
// applied. The wait sleeps, so callers must be in process context.
static void korvantis_sd_gpio(int gpio, int level, unsigned int ms)
{
	if (gpio < 0 || gpio > 511)
		return;
	gpio_set_value_cansleep(gpio, level);
	msleep(ms);
}

static void korvantis_sd_set_ios(struct mmc_host *mmc, struct mmc_ios *ios)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);

	// Called by the core and again by korvantis_sd_cmd_work before each command, so each group of
	// settings is compared with its record and applied only when it differs.
	if (ios->power_mode != h->power_mode) {
		switch (ios->power_mode) {
		case MMC_POWER_OFF:
			korvantis_sd_reset_all(h);
			sd_update(h, SD_MISC_CTRL0, SD_MC0_POWER_MASK, 0);
			// The line's "on" level equals its flag: with pwr_gpio_low at 1, power up drives 1 and
			// power off drives 0. korvantis_sd_request_gpios claims the line at the same "off"
			// level.
			korvantis_sd_gpio(h->pwr_gpio, !h->pwr_gpio_low, 300);
			korvantis_sd_gpio(h->v18_gpio, !h->v18_gpio_low, 10);
			break;
		case MMC_POWER_UP:
			// The signal voltage is put back to 3.3 V before the slot gets power, so that a card
			// never starts with the 1.8 V setting of the one before it.
			korvantis_sd_gpio(h->v18_gpio, !h->v18_gpio_low, 10);
			korvantis_sd_gpio(h->pwr_gpio, h->pwr_gpio_low, 300);
			sd_update(h, SD_MISC_CTRL0, SD_MC0_POWER_MASK, SD_MC0_POWER_3V3);
			break;
		default:
			break;
		}
		h->power_mode = ios->power_mode;
	}
	// h->clock is the rate reached, not the one asked: 375000 reached for 400000 asked counts as a
	// difference.
	if (ios->clock != h->clock)
		korvantis_sd_set_clk(h, ios->clock);
	if (ios->bus_width != h->bus_width || ios->timing != h->timing) {
		korvantis_sd_set_bus(h, ios->bus_width, ios->timing);
		h->bus_width = ios->bus_width;
		h->timing = ios->timing;
	}
}

// The first source that has an answer wins: the device tree's fixed value, then the slot's
// write-protect GPIO, then the controller's own pin. A negative result from mmc_gpio_get_ro means
// there is no usable GPIO.
static int korvantis_sd_get_ro(struct mmc_host *mmc)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);
	int ret;

	if (h->fixed_wp >= 0)
		return h->fixed_wp != 0;
	ret = mmc_gpio_get_ro(mmc);
	if (ret >= 0)
		return ret;
	return !!(sd_rd(h, SD_PRESENT_STATE) & SD_PS_WP_PIN);
}

// Same order as for write protection. fixed_cd is -1 for automatic detection, 0 for "no card" and
// otherwise "card present"; the proc and debugfs files can change it at run time.
// korvantis_sd_cmd_work asks here before each command.
static int korvantis_sd_get_cd(struct mmc_host *mmc)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);
	int ret;

	if (h->fixed_cd >= 0)
		return h->fixed_cd != 0;
	ret = mmc_gpio_get_cd(mmc);
	if (ret >= 0)
		return ret;
	return !!(sd_rd(h, SD_PRESENT_STATE) & SD_PS_CARD_INSERTED);
}

// Both registers are switched together, the one that lets the status appear and the one that
// raises the interrupt. The handler turns these bits off when the card interrupts; the core calls
// this to turn them on again after it has served the card.
static void korvantis_sd_enable_sdio_irq(struct mmc_host *mmc, int enable)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);
	u32 v = enable ? SD_IRQ_CARD_IRQ : 0;

	sd_update(h, SD_IRQ_ENABLE, SD_IRQ_CARD_IRQ, v);
	sd_update(h, SD_IRQ_SIGNAL_ENABLE, SD_IRQ_CARD_IRQ, v);
}

// For 1.8 V the card clock is stopped before the voltage changes and started again only after the
// switch delay, as the SD voltage switch sequence asks. Voltages other than 3.3 V and 1.8 V are
// accepted without a change.
static int korvantis_sd_switch_voltage(struct mmc_host *mmc, struct mmc_ios *ios)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);

	switch (ios->signal_voltage) {
	case MMC_SIGNAL_VOLTAGE_330:
		sd_update(h, SD_MISC_CTRL0, SD_MC0_POWER_MASK, SD_MC0_POWER_3V3);
		korvantis_sd_gpio(h->v18_gpio, !h->v18_gpio_low, h->switch_1v8_dly);
		break;
	case MMC_SIGNAL_VOLTAGE_180:
		korvantis_sd_clk_off(h);
		sd_update(h, SD_MISC_CTRL0, SD_MC0_POWER_MASK, SD_MC0_POWER_1V8);
		korvantis_sd_gpio(h->v18_gpio, h->v18_gpio_low, h->switch_1v8_dly);
		korvantis_sd_clk_on(h);
		break;
	default:
		break;
	}
	return 0;
}

// A busy card holds its lines low, so it counts as busy only when all the masked line bits read 0.
static int korvantis_sd_card_busy(struct mmc_host *mmc)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);

	return !(sd_rd(h, SD_PRESENT_STATE) & SD_PS_LINES);
}

/* ---------------------------------------------------------------- requests */

int korvantis_sd_fill_desc(struct korvantis_adma_desc *desc, unsigned int max,
			   struct scatterlist *sgl, int n)
{
	struct scatterlist *sg;
	unsigned int k = 0;
	int i;

	// A segment becomes a descriptor counted in words and, for the rest, one counted in bytes.
	// 1026 bytes at 0x1000 give 256 words at 0x1000 and 2 bytes at 0x1400; a segment under 4 bytes
	// needs only the second kind. Both are checked against max before they are written.
	for_each_sg(sgl, sg, n, i) {
		u32 len = sg_dma_len(sg), addr = sg_dma_address(sg);

		if (len >= 4) {
			if (k >= max)
				return -EINVAL;
			desc[k].attr = cpu_to_le16(SD_ADMA_VALID | SD_ADMA_TRAN | SD_ADMA_WORD);
			desc[k].len = cpu_to_le16(len / 4);
			desc[k++].addr = cpu_to_le32(addr);
		}
		if (len % 4) {
			if (k >= max)
				return -EINVAL;
			desc[k].attr = cpu_to_le16(SD_ADMA_VALID | SD_ADMA_TRAN);
			desc[k].len = cpu_to_le16(len % 4);
			desc[k++].addr = cpu_to_le32(addr + 4 * (len / 4));
		}
	}
	// The last entry must carry the end mark, so an empty table is an error. Otherwise the result
	// is the number of entries used, always above 0.
	if (!k)
		return -EINVAL;
	desc[k - 1].attr |= cpu_to_le16(SD_ADMA_END);
	return k;
}
EXPORT_SYMBOL_GPL(korvantis_sd_fill_desc);

// Turns a timeout in clocks into the controller's code, where code c stands for 2^(13 + c) clocks,
// rounding up. 1000000 clocks need 2^20, so the code is 7. Up to 8192 clocks give 0, and anything
// beyond 2^27 is held at 14.
u32 korvantis_sd_timeout_counter(u64 t)
{
	u32 log;

	// 0 means the timeout is unknown and selects the longest one. 1 is handled apart because the
	// logarithm below would be taken of 0.
	if (t == 0)
		return 14;
	if (t == 1)
		return 0;
	log = ilog2(t - 1) + 1;		/* ceil(log2 t) */
	return clamp(log, 13U, 27U) - 13;
}
EXPORT_SYMBOL_GPL(korvantis_sd_timeout_counter);

// sg_count doubles as the "is mapped" mark: 0 means there is nothing to undo, and it is reset so
// that a second call does nothing. The unmap takes sg_len, the length given to dma_map_sg, not the
// possibly smaller count it returned.
static void korvantis_sd_unmap(struct korvantis_sd_host *h, struct mmc_data *data)
{
	if (data && data->sg_count) {
		dma_unmap_sg(mmc_dev(h->mmc), data->sg, data->sg_len, mmc_get_dma_dir(data));
		data->sg_count = 0;
	}
}

/* takes the recorded request from the record: only one path may end it */
static struct mmc_request *korvantis_sd_take(struct korvantis_sd_host *h)
{
	// Called with the lock held. Clearing cmd is what the work item and the thread notice when
	// they compare h->cmd with the command they were handling; clearing finish keeps the thread
	// from completing a request that is gone.
	struct mmc_request *mrq = h->mrq;

	h->mrq = NULL;
	h->cmd = NULL;
	h->next_cmd = NULL;
	h->finish = false;
	return mrq;
}

// Called after the lock has been dropped. mrq is NULL when another path has already taken the
// request, and then nothing is done. The pages are unmapped before the core is told, because they
// are the caller's again after that.
static void korvantis_sd_end(struct korvantis_sd_host *h, struct mmc_request *mrq)
{
	if (!mrq)
		return;
	korvantis_sd_unmap(h, mrq->data);
	mmc_request_done(h->mmc, mrq);
}

// Called with the lock held, as next_cmd is shared with the work item that picks it up.
static void korvantis_sd_queue_cmd(struct korvantis_sd_host *h, struct mmc_command *cmd)
{
	h->next_cmd = cmd;
	queue_work(system_highpri_wq, &h->cmd_work);
}

static void korvantis_sd_request(struct mmc_host *mmc, struct mmc_request *mrq)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);
	struct mmc_data *data = mrq->data;
	unsigned long flags;
	int n;

	spin_lock_irqsave(&h->lock, flags);
	h->mrq = mrq;
	if (data) {
		// Set to 0 before mapping, so that a failed mapping is not unmapped by korvantis_sd_end.
		data->sg_count = 0;
		n = dma_map_sg(mmc_dev(mmc), data->sg, data->sg_len, mmc_get_dma_dir(data));
		if (n > 0) {
			data->sg_count = n;
			// n now holds the number of descriptors or an error, so the check below catches both a
			// failed mapping (0) and a table that does not fit (negative). In the second case
			// sg_count is set and korvantis_sd_end undoes the mapping.
			n = korvantis_sd_fill_desc(h->desc_virt, SD_ADMA_ENTRIES, data->sg, n);
		}
		if (n <= 0) {
			mrq->cmd->error = -EIO;
			korvantis_sd_take(h);
			spin_unlock_irqrestore(&h->lock, flags);
			korvantis_sd_end(h, mrq);
			return;
		}
	}
	// A request with a block count command starts with that one; the interrupt thread queues the
	// main command once it has succeeded.
	korvantis_sd_queue_cmd(h, mrq->sbc ? mrq->sbc : mrq->cmd);
	spin_unlock_irqrestore(&h->lock, flags);
}

// Resets the controller after an error and puts back what the reset loses: divider, bus width and
// timing, read latency and the PHY's tuning. They are read from the registers before the reset. It
// sleeps, so it must be called without the lock.
static void korvantis_sd_recovery(struct korvantis_sd_host *h)
{
	u32 rdl = sd_rd(h, SD_RD_LATENCY_CTRL), div = sd_rd(h, SD_MISC_CTRL1) & SD_MC1_DIVIDER_MASK;
	u32 phy[3] = {};
	int i;

	if (sd_has_phy(h))
		for (i = 0; i < 3; i++)
			phy[i] = phy_rd(h, i);
	korvantis_sd_reset_all(h);
	korvantis_sd_clk_off(h);
	sd_update(h, SD_MISC_CTRL1, 0xffff, div | SD_MC1_INT_CLK_ENABLE);
	sd_poll(h, SD_MISC_CTRL1, SD_MC1_INT_CLK_STABLE, SD_MC1_INT_CLK_STABLE);
	korvantis_sd_clk_on(h);
	korvantis_sd_set_bus(h, h->bus_width, h->timing);
	sd_wr(h, SD_RD_LATENCY_CTRL, rdl);
	if (sd_has_phy(h)) {
		// Register 0 comes last and with a reset pulse, so that the PHY starts with the restored
		// values of the other two.
		phy_wr(h, 2, phy[2]);
		phy_wr(h, 1, phy[1]);
		phy_wr(h, 0, phy[0] | SD_PHY0_RESET);
		udelay(5);
		phy_wr(h, 0, phy[0]);
		udelay(5);
	}
}

// Ends a request whose command could not be started. If the timer has taken it in the meantime,
// h->cmd no longer matches, mrq stays NULL and korvantis_sd_end does nothing.
static void korvantis_sd_fail(struct korvantis_sd_host *h, struct mmc_command *cmd, int err)
{
	struct mmc_request *mrq = NULL;
	unsigned long flags;

	spin_lock_irqsave(&h->lock, flags);
	if (h->cmd == cmd) {
		cmd->error = err;
		del_timer(&h->timer);
		mrq = korvantis_sd_take(h);
	}
	spin_unlock_irqrestore(&h->lock, flags);
	korvantis_sd_end(h, mrq);
}

/* sends h->next_cmd: process context, so the bus wait and the bus settings may sleep */
static void korvantis_sd_cmd_work(struct work_struct *work)
{
	struct korvantis_sd_host *h = container_of(work, struct korvantis_sd_host, cmd_work);
	struct mmc_host *mmc = h->mmc;
	struct mmc_command *cmd;
	struct mmc_request *mrq;
	struct mmc_data *data;
	unsigned long flags;
	u32 mask, ps, mode = 0, cmdw, tmo;
	u64 t;
	int ret;

	// Moves the command from next_cmd to cmd in one locked step. From here the timer and the
	// interrupt handler see it as the current one.
	spin_lock_irqsave(&h->lock, flags);
	cmd = h->next_cmd;
	mrq = h->mrq;
	h->next_cmd = NULL;
	if (cmd)
		h->cmd = cmd;
	spin_unlock_irqrestore(&h->lock, flags);
	if (!cmd || !mrq)
		return;
	data = cmd->data;

	if (!korvantis_sd_get_cd(mmc)) {
		korvantis_sd_fail(h, cmd, -ENOMEDIUM);
		return;
	}
	// Each command needs the command line free. One with data or a busy response also needs the
	// data lines, except the stop command: it has to go out while a transfer still occupies them.
	mask = SD_PS_CMD_INHIBIT;
	if ((data || (cmd->flags & MMC_RSP_BUSY)) && cmd != mrq->stop)
		mask |= SD_PS_DATA_INHIBIT;
	ret = regmap_read_poll_timeout(h->regbase, SD_PRESENT_STATE, ps, !(ps & mask),
				       100, USEC_PER_SEC);
	if (ret) {
		dev_err(&h->dev->dev, "Wait bus idle timeout [0x%08x]\n", 0);
		korvantis_sd_recovery(h);
		korvantis_sd_fail(h, cmd, -ETIMEDOUT);
		return;
	}
	korvantis_sd_set_ios(mmc, &mmc->ios);

	// t is the timeout in card clocks. 100 ms at 20 ns per clock is 5000000 clocks, which needs
	// 2^23 and gives code 10. Without a known clock, or without a busy timeout in a command that
	// has no data, t is 0 and the longest timeout is used.
	if (!h->ns_per_clk)
		t = 0;
	else if (data)
		t = DIV_ROUND_UP(data->timeout_ns, h->ns_per_clk) + data->timeout_clks;
	else
		t = div_u64((u64)cmd->busy_timeout * NSEC_PER_MSEC, h->ns_per_clk);
	tmo = korvantis_sd_timeout_counter(t);

	cmdw = SD_CMD_INDEX(cmd->opcode);
	if (cmd->flags & MMC_RSP_PRESENT) {
		if (cmd->flags & MMC_RSP_136)
			cmdw |= SD_CMD_RESP_136;
		else if (cmd->flags & MMC_RSP_BUSY)
			cmdw |= SD_CMD_RESP_48_BUSY;
		else
			cmdw |= SD_CMD_RESP_48;
	}
	if (cmd->flags & MMC_RSP_CRC)
		cmdw |= SD_CMD_CRC_CHECK;
	if (cmd->flags & MMC_RSP_OPCODE)
		cmdw |= SD_CMD_INDEX_CHECK;
	if (data)
		cmdw |= SD_CMD_DATA_PRESENT;

	// The registers are set and the command started in one locked section, so that the timer
	// cannot take the request halfway and the handler does not see a half-started command.
	spin_lock_irqsave(&h->lock, flags);
	if (h->cmd != cmd) {		/* ended by the timer meanwhile */
		spin_unlock_irqrestore(&h->lock, flags);
		return;
	}
	if (data) {
		mode = SD_XFER_DMA_ENABLE;
		if (cmd->opcode == MMC_READ_MULTIPLE_BLOCK ||
		    cmd->opcode == MMC_WRITE_MULTIPLE_BLOCK || data->blocks > 1)
			mode |= SD_XFER_BLK_COUNT | SD_XFER_MULTI_BLK;
		if (data->flags & MMC_DATA_READ)
			mode |= SD_XFER_READ;
		// The controller sends the stop command itself only when no block count was set beforehand
		// and the request has one. Where this bit is not set, korvantis_sd_irq_thread decides
		// whether to send it by hand.
		if (h->auto_cmd12 && !mrq->sbc && data->stop)
			mode |= SD_XFER_AUTO_CMD12;
		sd_update(h, SD_AUTO_CMD12_STATUS, SD_AC12_CMD23_DISABLE,
			  mrq->sbc ? SD_AC12_CMD23_DISABLE : 0);
		sd_wr(h, SD_ADMA_ADDR, h->desc_dma);
		// Block size in the low 12 bits, block count from bit 16: 8 blocks of 512 bytes give
		// 0x00080200.
		sd_wr(h, SD_BLK_CTRL, (data->blksz & 0xfff) | data->blocks << 16);
	}
	sd_update(h, SD_MISC_CTRL1, SD_MC1_TIMEOUT_MASK, tmo << 16);
	sd_wr(h, SD_CMD_ARGUMENT, cmd->arg);
	dev_dbg(&h->dev->dev, "Start %s[%u], arg = %u\n", data ? "data" : "cmd",
		cmd->opcode, cmd->arg);
	mod_timer(&h->timer, jiffies + 5 * HZ);
	// The command is in the upper half, the transfer mode in the lower, and this write starts it.
	// The argument, descriptor address, block setup, timeout and timer must all be in place
	// before.
	sd_wr(h, SD_TRANSFER_CTRL, mode | cmdw << 16);
	spin_unlock_irqrestore(&h->lock, flags);
}

/*
 * The 5-second timeout. The request is taken from the record at once (so that a late
 * interrupt cannot end it too), but it is handed back only after the controller reset has
 * stopped its DMA: the pages are the caller's again once it is done. The reset is the
 * recovery's, which puts the clock, the bus settings and the tuning back, so that the next
 * command runs as the recorded settings say. The reset polls sleep: a work item does it.
 */
static void korvantis_sd_timer_timeout(struct timer_list *t)
{
	struct korvantis_sd_host *h = from_timer(h, t, timer);
	struct mmc_command *cmd;
	unsigned long flags;

	spin_lock_irqsave(&h->lock, flags);
	cmd = h->cmd;
	if (!h->mrq || !cmd) {
		dev_err(&h->dev->dev, "pending mrq: %s[%u]\n", "", 9999);
	} else {
		dev_err(&h->dev->dev, "pending mrq: %s[%u]\n", cmd->data ? "data" : "cmd",
			cmd->opcode);
		cmd->error = -ETIMEDOUT;
	}
	// NULL when there was no request. The work item then still resets the controller, and
	// korvantis_sd_end has nothing to end.
	h->timed_out = korvantis_sd_take(h);
	spin_unlock_irqrestore(&h->lock, flags);
	schedule_work(&h->reset_work);
}

static void korvantis_sd_reset_work(struct work_struct *work)
{
	struct korvantis_sd_host *h = container_of(work, struct korvantis_sd_host, reset_work);
	struct mmc_request *mrq;
	unsigned long flags;

	korvantis_sd_recovery(h);
	spin_lock_irqsave(&h->lock, flags);
	mrq = h->timed_out;
	h->timed_out = NULL;
	spin_unlock_irqrestore(&h->lock, flags);
	korvantis_sd_end(h, mrq);
}

// Maps status bits to an error, the first match winning: CRC or end bit, then timeout, then the
// rest; 0 when none is set. The masks are arguments so that it serves the command, data and
// automatic stop bits alike.
static int korvantis_sd_err(u32 st, u32 crc, u32 tmo, u32 other)
{
	if (st & crc)
		return -EILSEQ;
	if (st & tmo)
		return -ETIMEDOUT;
	if (st & other)
		return -EIO;
	return 0;
}

static irqreturn_t korvantis_sd_irq(int irq, void *dev_id)
{
	struct korvantis_sd_host *h = dev_id;
	struct mmc_command *cmd;
	struct mmc_data *data;
	irqreturn_t ret = IRQ_HANDLED;
	u32 st, eis;
	bool sdio = false;

	spin_lock(&h->lock);
	h->ac12es = sd_rd(h, SD_AUTO_CMD12_STATUS);
	st = sd_rd(h, SD_IRQ_STATUS);
	h->irq_status = st;
	// The interrupt line is shared, so an empty status means that another device raised it.
	if (!st) {
		spin_unlock(&h->lock);
		return IRQ_NONE;
	}
	// Writing back exactly the bits that were read clears those and no others: an event that
	// arrives in between stays set and raises the next interrupt.
	sd_wr(h, SD_IRQ_STATUS, st);
	cmd = h->cmd;
	if (!cmd || (cmd->opcode != MMC_SEND_TUNING_BLOCK &&
		     cmd->opcode != MMC_SEND_TUNING_BLOCK_HS200))
		dev_dbg(&h->dev->dev, "irq_status = 0x%08x, ac12es = 0x%08x\n", st, h->ac12es);
	// The card holds this interrupt until its driver has served it, so it is masked here;
	// otherwise the handler would be entered again and again. The core enables it again through
	// korvantis_sd_enable_sdio_irq.
	if (st & SD_IRQ_CARD_IRQ) {
		sd_update(h, SD_IRQ_ENABLE, SD_IRQ_CARD_IRQ, 0);
		sd_update(h, SD_IRQ_SIGNAL_ENABLE, SD_IRQ_CARD_IRQ, 0);
		sdio = true;
	}
	// Insert and removal events count only with automatic detection. The 500 ms let the contacts
	// settle before the core looks for the card.
	if ((st & (SD_IRQ_CARD_INSERTION | SD_IRQ_CARD_REMOVAL)) && h->fixed_cd == -1) {
		dev_dbg(&h->dev->dev, "0x%08x, card %s\n", st,
			st & SD_IRQ_CARD_INSERTION ? "Insert" : "Removed");
		mmc_detect_change(h->mmc, msecs_to_jiffies(500));
	}
	// Without a command there is nothing to end. With finish already set, the result is recorded
	// and waits for the thread, so later status bits must not change it.
	if (!cmd || h->finish)
		goto out;
	data = cmd->data;
	eis = st >> 16;
	if (st & SD_IRQ_ERROR) {
		cmd->error = korvantis_sd_err(st, SD_IRQ_CMD_CRC | SD_IRQ_CMD_END_BIT,
					      SD_IRQ_CMD_TIMEOUT, SD_IRQ_CMD_INDEX);
		// A command without data can still run into the data timeout while it waits for the card's
		// busy signal; the error then belongs to the command.
		if (!cmd->error && !data && (st & SD_IRQ_DATA_TIMEOUT))
			cmd->error = -ETIMEDOUT;
		if (data)
			data->error = korvantis_sd_err(st, SD_IRQ_DATA_CRC | SD_IRQ_DATA_END_BIT,
						       SD_IRQ_DATA_TIMEOUT, SD_IRQ_ADMA);
		if (data && data->stop && (st & SD_IRQ_AUTO_CMD12))
			data->stop->error = korvantis_sd_err(h->ac12es,
							     SD_AC12_CRC | SD_AC12_END_BIT,
							     SD_AC12_TIMEOUT,
							     SD_AC12_NOT_EXE | SD_AC12_INDEX);
		// The error bit is set but none of the known causes is. The command gets -EIO, or the
		// request would be completed as a success.
		if (!cmd->error && !(data && data->error) &&
		    !(data && data->stop && data->stop->error)) {
			dev_warn(&h->dev->dev, "Miss error: 0x%04x, 0x%04x!\n", st & 0xffff, eis);
			cmd->error = -EIO;
		}
		if (cmd->opcode != MMC_SEND_TUNING_BLOCK &&
		    cmd->opcode != MMC_SEND_TUNING_BLOCK_HS200)
			dev_dbg(&h->dev->dev, "%s[%u] error: nis[0x%04x], eis[0x%04x], ac12es[0x%08x]!\n",
				data ? "data" : "cmd", cmd->opcode, st & 0xffff, eis, h->ac12es);
		h->finish = true;
	} else if (st & SD_IRQ_CMD_DONE) {
		if (cmd->flags & MMC_RSP_136) {
			u32 r[4];
			int i;

			for (i = 0; i < 4; i++)
				r[i] = sd_rd(h, SD_RESPONSE(i));
			// The response registers hold the 136-bit response without its last byte, so each word
			// moves up by 8 bits and takes in the top byte of the next. With r[3] = 0x00112233 and
			// r[2] = 0x44556677, resp[0] is 0x11223344. The low byte of resp[3] stays 0.
			cmd->resp[0] = r[3] << 8 | r[2] >> 24;
			cmd->resp[1] = r[2] << 8 | r[1] >> 24;
			cmd->resp[2] = r[1] << 8 | r[0] >> 24;
			cmd->resp[3] = r[0] << 8;
		} else {
			cmd->resp[0] = sd_rd(h, SD_RESPONSE(0));
		}
		// The end of the command is not the end of the transfer. With data, or with a busy
		// response, finish waits for the transfer bit, which may come in this interrupt or in a
		// later one; the branch below takes the later one.
		if (data) {
			if (st & SD_IRQ_TRANSFER_DONE) {
				data->bytes_xfered = data->blksz * data->blocks;
				h->finish = true;
			}
		} else if (!(cmd->flags & MMC_RSP_BUSY) || (st & SD_IRQ_TRANSFER_DONE)) {
			h->finish = true;
		}
	} else if (st & SD_IRQ_TRANSFER_DONE) {
		if (data)
			data->bytes_xfered = data->blksz * data->blocks;
		h->finish = true;
	}
out:
	if (h->finish)
		ret = IRQ_WAKE_THREAD;
	spin_unlock(&h->lock);
	if (sdio)
		sdio_signal_irq(h->mmc);
	return ret;
}

/* the completion: process context (the interrupt's thread) */
static irqreturn_t korvantis_sd_irq_thread(int irq, void *dev_id)
{
	struct korvantis_sd_host *h = dev_id;
	struct mmc_request *mrq;
	struct mmc_command *cmd;
	struct mmc_data *data;
	unsigned long flags;
	bool failed;

	spin_lock_irqsave(&h->lock, flags);
	mrq = h->mrq;
	cmd = h->cmd;
	if (!mrq || !cmd || !h->finish) {
		spin_unlock_irqrestore(&h->lock, flags);
		return IRQ_HANDLED;
	}
	// Finish is cleared and the timer stopped before the recovery, which sleeps: the timer should
	// not strike while the request is already being ended.
	h->finish = false;
	del_timer(&h->timer);
	data = cmd->data;
	failed = cmd->error || (data && (data->error || (data->stop && data->stop->error)));
	dev_dbg(&h->dev->dev, "End %s[%u], arg = %u\n", data ? "data" : "cmd",
		cmd->opcode, cmd->arg);
	spin_unlock_irqrestore(&h->lock, flags);

	// Done without the lock because it sleeps. The record can change meanwhile, which is why
	// h->cmd is compared again afterwards.
	if (failed)
		korvantis_sd_recovery(h);

	spin_lock_irqsave(&h->lock, flags);
	if (h->cmd != cmd) {		/* ended by the timer meanwhile */
		spin_unlock_irqrestore(&h->lock, flags);
		return IRQ_HANDLED;
	}
	if (cmd == mrq->sbc && !cmd->error) {
		korvantis_sd_queue_cmd(h, mrq->cmd);
		spin_unlock_irqrestore(&h->lock, flags);
		return IRQ_HANDLED;
	}
	// After a failed transfer with a preset block count the card may still be transferring, and no
	// automatic stop was set up for it, so one is sent. Without automatic stop the next branch
	// sends it for each open-ended transfer. The stop command has no data of its own, so when it
	// ends the last branch completes the request.
	if (data && cmd == mrq->cmd && mrq->sbc && data->error && data->stop) {
		dev_warn(&h->dev->dev, "SBC|DATA cmd error, send STOP manually!\n");
		korvantis_sd_queue_cmd(h, data->stop);
	} else if (data && cmd == mrq->cmd && !h->auto_cmd12 && !mrq->sbc && data->stop) {
		korvantis_sd_queue_cmd(h, data->stop);
	} else {
		mrq = korvantis_sd_take(h);
		spin_unlock_irqrestore(&h->lock, flags);
		korvantis_sd_end(h, mrq);
		return IRQ_HANDLED;
	}
	spin_unlock_irqrestore(&h->lock, flags);
	return IRQ_HANDLED;
}

/* ---------------------------------------------------------------- PHY tuning */

static void korvantis_sd_phy_round(struct korvantis_sd_host *h, unsigned int r,
				   unsigned int settle_us)
{
	// The four rounds are the combinations of two settings: bit 1 of r goes to bit 19 of PHY
	// register 0, bit 0 selects a read latency of 1 or 2, repeated in four nibbles. Round 3 sets
	// bit 19 and writes 0x2222.
	u32 c0 = (phy_rd(h, 0) & 0xffff) | ((r >> 1) & 1) << 19;
	u32 v = (r & 1) + 1;

	phy_wr(h, 0, c0 | SD_PHY0_RESET);
	usleep_range(settle_us, 2 * settle_us);
	phy_wr(h, 0, c0);
	usleep_range(settle_us, 2 * settle_us);
	sd_wr(h, SD_RD_LATENCY_CTRL, v | v << 4 | v << 8 | v << 12);
}

static void korvantis_sd_phy_tap(struct korvantis_sd_host *h, unsigned int s)
{
	// The tap code is not linear in the step: steps 0 to 31 use codes 63 down to 32, steps 32 to
	// 63 use 0 up to 31. The code is written to three byte fields: step 5 gives 58, written as
	// 0x3a3a3a.
	unsigned int f = s & 63, x = f <= 31 ? 63 - f : f - 32;

	phy_wr(h, 1, x | x << 8 | x << 16);
}

/*
 * The tuning's lower clock: the MMC core's bus settings take it too, so that the commands
 * after it (the tuning's own, re-applied before each command, and all later ones) keep it.
 */
static void korvantis_sd_lower_clock(struct korvantis_sd_host *h, u32 clock)
{
	h->mmc->ios.clock = clock;
	korvantis_sd_set_clk(h, clock);
}

int korvantis_sd_execute_tuning(struct mmc_host *mmc, u32 opcode)
{
	struct korvantis_sd_host *h = mmc_priv(mmc);
	int best_len = 0, best_round = 0, best_start = 0, best_end = 0;
	unsigned int r, s, pass;
	u32 clock;

	if (!sd_has_phy(h))
		return 0;
	/* a re-tune starts 10 MHz below the clock that needed it */
	if (mmc_doing_retune(mmc)) {
		// A clock of 10 MHz or less gives 0 rather than wrapping around. At 50 MHz or below the
		// re-tune is given up with -ECANCELED.
		clock = h->clock > 10000000 ? h->clock - 10000000 : 0;
		dev_dbg(&h->dev->dev, "doing return, clock = %d\n", clock);
		if (clock <= 50000000)
			return -ECANCELED;
		korvantis_sd_lower_clock(h, clock);
	}
	/* at most 15 searches of 1024 tuning commands: 200 MHz down to 60 MHz */
	for (pass = 0;; pass++) {
		for (r = 0; r < 4; r++) {
			int start = -1, len = 0;

			phy_wr(h, 2, SD_PHY2_DLL);
			korvantis_sd_phy_round(h, r, 5);
			for (s = 0; s < 256; s++) {
				bool ok;

				// A step s combines a coarse delay, its bits 6 and 7, with a tap, its low six
				// bits. Step 130 is coarse 2 and tap step 2, which is code 61. The coarse field is
				// changed first, with time to settle before the tap is set.
				phy_wr(h, 2, (phy_rd(h, 2) & ~SD_PHY2_COARSE_MASK) | (s >> 6) << 1);
				usleep_range(50, 100);
				korvantis_sd_phy_tap(h, s);
				ok = !mmc_send_tuning(mmc, opcode, NULL);
				if (ok) {
					if (start < 0)
						start = s;
					len++;
				}
				// A run of good steps ends at the first failure or at the last step. Only a longer
				// run replaces the best one, so of equal runs the first found stays.
				if ((!ok || s == 255) && len) {
					dev_dbg(&h->dev->dev, ok ?
						"tuning last: misc[0x%x], count[%d](%d - %d)\n" :
						"tuning: misc[0x%x], count[%d](%d - %d)\n",
						r, len, start, start + len - 1);
					if (len > best_len) {
						best_len = len;
						best_round = r;
						best_start = start;
						best_end = start + len - 1;
					}
					start = -1;
					len = 0;
				}
			}
		}
		if (best_len)
			break;
		/* no window at this clock: lower it, down to 50 MHz */
		if (h->clock <= 50000000)
			return -EIO;
		clock = h->clock - 10000000;
		dev_dbg(&h->dev->dev, "doing return, clock = %d\n", clock);
		if (clock <= 50000000 || pass + 1 >= KORVANTIS_SD_TUNING_PASSES)
			return -ECANCELED;
		korvantis_sd_lower_clock(h, clock);
	}

	// Takes the middle of the best window, farthest from both edges. s is the sum of its ends, so
	// the middle is s >> 1 and its coarse part s >> 7. A window of 40 to 99 gives 139: middle 69,
	// coarse 1, tap step 5.
	s = best_start + best_end;
	phy_wr(h, 2, SD_PHY2_DLL | ((s >> 7) & 3) << 1);
	korvantis_sd_phy_tap(h, (s >> 1) & 63);
	// The variable holds a PHY register value from here on, no longer a rate. The round's settings
	// are applied as in korvantis_sd_phy_round, with a longer settling time.
	clock = (phy_rd(h, 0) & 0xffff) | ((best_round >> 1) & 1) << 19;
	phy_wr(h, 0, clock | SD_PHY0_RESET);
	usleep_range(1000, 1100);
	phy_wr(h, 0, clock);
	usleep_range(1000, 1100);
	r = (best_round & 1) + 1;
	sd_wr(h, SD_RD_LATENCY_CTRL, r | r << 4 | r << 8 | r << 12);
	return 0;
}
EXPORT_SYMBOL_GPL(korvantis_sd_execute_tuning);

static const struct mmc_host_ops korvantis_sd_ops = {
	.request		= korvantis_sd_request,
	.set_ios		= korvantis_sd_set_ios,
	.get_ro			= korvantis_sd_get_ro,
	.get_cd			= korvantis_sd_get_cd,
	.enable_sdio_irq	= korvantis_sd_enable_sdio_irq,
	.start_signal_voltage_switch = korvantis_sd_switch_voltage,
	.card_busy		= korvantis_sd_card_busy,
	.execute_tuning		= korvantis_sd_execute_tuning,
};

/* ---------------------------------------------------------------- files */

static int sdio_info_show(struct seq_file *m, void *v)
{
	struct korvantis_sd_host *h = korvantis_sdio_host();
	u32 d0 = 0, d1 = 0, mc0 = 0, w0 = read_rct_reg(RCT_DS0), w1 = read_rct_reg(RCT_DS1);
	int data, clk, cmd;

	// Without an SDIO host the values stay 0 and the file can still be read.
	if (h) {
		mc0 = sd_rd(h, SD_MISC_CTRL0);
		d0 = sd_rd(h, SD_DELAY_CTRL0);
		d1 = sd_rd(h, SD_DELAY_CTRL1);
	}
	// Rebuilds the two-bit codes that korv_sdio_ds_post_apply spreads over the two registers. For
	// the data lines one set bit out of the four is enough to count.
	data = (w0 & DS_DATA ? 1 : 0) | (w1 & DS_DATA ? 2 : 0);
	clk = (w0 & DS_CLK ? 1 : 0) | (w1 & DS_CLK ? 2 : 0);
	cmd = (w0 & DS_CMD ? 1 : 0) | (w1 & DS_CMD ? 2 : 0);
	seq_printf(m, "SDIO high speed mode:            %s\n",
		   mc0 & SD_MC0_HIGH_SPEED ? "yes" : "no");
	seq_printf(m, "SDIO output data delay:          %u\n", (d0 >> 9) & 7);
	seq_printf(m, "SDIO output clock delay:         %u\n", (d1 >> 22) & 7);
	seq_printf(m, "SDIO input data delay:           %u\n", (d0 >> 6) & 7);
	seq_printf(m, "SDIO data driving strength:      %u mA(%d)\n",
		   korvantis_sdio_ds_value_2ma(data), data);
	seq_printf(m, "SDIO clock driving strength:     %u mA(%d)\n",
		   korvantis_sdio_ds_value_2ma(clk), clk);
	seq_printf(m, "SDIO command driving strength:   %u mA(%d)\n",
		   korvantis_sdio_ds_value_2ma(cmd), cmd);
	return 0;
}

static int sdio_info_open(struct inode *inode, struct file *file)
{
	return single_open(file, sdio_info_show, NULL);
}

static const struct proc_ops sdio_info_fops = {
	.proc_open = sdio_info_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int mmc_fixed_cd_show(struct seq_file *m, void *v)
{
	int i;

	for (i = 0; i < KORVANTIS_SD_SLOTS; i++)
		if (korvantis_sd_slots[i])
			seq_printf(m, "mmc%d fixed_cd=%d\n", i,
				   ((struct korvantis_sd_host *)mmc_priv(korvantis_sd_slots[i]))->fixed_cd);
	return 0;
}

static int mmc_fixed_cd_open(struct inode *inode, struct file *file)
{
	return single_open(file, mmc_fixed_cd_show, NULL);
}

static ssize_t mmc_fixed_cd_proc_write(struct file *file, const char __user *buf,
				       size_t count, loff_t *ppos)
{
	struct korvantis_sd_host *h;
	char c[3];
	int slot;

	// The input is exactly four bytes, such as "1 0" and a newline: the slot digit, a separator,
	// the state digit and one more that is not copied.
	if (count != 4) {
		pr_err("0 0=remove mmc0; 0 1=insert mmc0; 0 2=mmc0 auto\n");
		return -EFAULT;
	}
	if (copy_from_user(c, buf, 3)) {
		pr_err("%s: copy_from_user fail!\n", __func__);
		return -EFAULT;
	}
	slot = c[0] - '0';
	if (slot < 0 || slot >= KORVANTIS_SD_SLOTS || !korvantis_sd_slots[slot]) {
		pr_err("%s: err!\n", __func__);
		return -EFAULT;
	}
	h = mmc_priv(korvantis_sd_slots[slot]);
	// State 0 means no card, 1 a card, 2 a return to automatic detection, stored as -1.
	if (c[2] == '0')
		h->fixed_cd = 0;
	else if (c[2] == '2')
		h->fixed_cd = -1;
	else
		h->fixed_cd = c[2] - '0';
	// The core does not look again for a card marked as non-removable, and resume sets that mark
	// on hosts that keep power, so it is dropped before the rescan is asked for.
	h->mmc->caps &= ~MMC_CAP_NONREMOVABLE;
	mmc_detect_change(h->mmc, msecs_to_jiffies(40));
	return 4;
}

static const struct proc_ops mmc_fixed_cd_fops = {
	.proc_open = mmc_fixed_cd_open,
	.proc_read_iter = seq_read_iter,
	.proc_write = mmc_fixed_cd_proc_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static ssize_t fixed_cd_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	struct korvantis_sd_host *h = file->private_data;
	char buf[4] = {};

	snprintf(buf, sizeof(buf), "%d\n", h->fixed_cd);
	buf[3] = '\n';
	return simple_read_from_buffer(ubuf, count, ppos, buf, sizeof(buf));
}

static ssize_t fixed_cd_write(struct file *file, const char __user *ubuf, size_t count,
			      loff_t *ppos)
{
	struct korvantis_sd_host *h = file->private_data;
	char buf[20] = {};
	unsigned long v;
	size_t n = min(count, sizeof(buf) - 1);

	if (copy_from_user(buf, ubuf, n))
		return -EFAULT;
	// Numbers in any base are taken, and a non-zero one counts as 1. A negative number is refused,
	// so automatic detection can be chosen only through the proc file.
	if (kstrtoul(strim(buf), 0, &v))
		return -EINVAL;
	h->fixed_cd = v ? 1 : 0;
	mmc_detect_change(h->mmc, 0);
	return n;
}

static const struct file_operations fixed_cd_fops = {
	.open = simple_open,
	.read = fixed_cd_read,
	.write = fixed_cd_write,
	.llseek = default_llseek,
};

// Lets other kernel code report a card in a slot that cannot detect one. The device is found
// through its "sdN" alias; a slot whose probe has not stored its driver data gives -ENODEV. Both
// references, to the node and to the device, are dropped again here.
int korvantis_detect_sd_slot(int slot, int fixed_cd)
{
	struct platform_device *pdev;
	struct korvantis_sd_host *h;
	struct device_node *np;
	char alias[8];

	snprintf(alias, sizeof(alias), "sd%d", slot);
	np = of_find_node_by_path(alias);
	if (!np) {
		pr_err("%s: No np found for %s\n", __func__, alias);
		return -ENODEV;
	}
	pdev = of_find_device_by_node(np);
	of_node_put(np);
	h = pdev ? platform_get_drvdata(pdev) : NULL;
	if (pdev)
		put_device(&pdev->dev);
	if (!h) {
		pr_err("%s: No device found for %s\n", __func__, alias);
		return -ENODEV;
	}
	h->fixed_cd = fixed_cd;
	mmc_detect_change(h->mmc, 0);
	return 0;
}
EXPORT_SYMBOL_GPL(korvantis_detect_sd_slot);

/* ---------------------------------------------------------------- events and power */

static int korvantis_sd_system_event(struct notifier_block *nb, unsigned long val, void *data)
{
	// The semaphore has a count of 1 and is held from the notice before a frequency change to the
	// one after it, so a suspend waits until the change is over. pre_change records that this path
	// holds it.
	struct korvantis_sd_host *h = container_of(nb, struct korvantis_sd_host, system_event);

	switch (val) {
	case KORV_EVENT_PRE_CPUFREQ:
		/* a suspend holds the semaphore: a change then is not waited for */
		if (READ_ONCE(korvantis_sd_suspended))
			break;
		dev_dbg(&h->dev->dev, "%s[0x%08lx]: Pre Change\n", __func__, 0UL);
		down(&h->system_event_sem);
		h->pre_change = true;
		break;
	case KORV_EVENT_POST_CPUFREQ:
		dev_dbg(&h->dev->dev, "%s[0x%08lx]: Post Change\n", __func__, 0UL);
		/*
		 * Given back only when a pre-change took it, and then also while a suspend is
		 * under way: that suspend (of this host or another) is waiting for it.
		 */
		if (h->pre_change) {
			h->pre_change = false;
			up(&h->system_event_sem);
		}
		break;
	}
	return NOTIFY_OK;
}

// A node with another name than the first two is taken as the SDIO slot.
static unsigned int korvantis_sd_slot_of(struct device_node *np)
{
	if (of_node_name_eq(np, "sdmmc0"))
		return 0;
	if (of_node_name_eq(np, "sdmmc1"))
		return 1;
	return KORVANTIS_SDIO_SLOT;
}

static int korvantis_sd_get_gpio(struct device_node *np, const char *name, u8 *low)
{
	enum of_gpio_flags fl;
	int gpio = of_get_named_gpio_flags(np, name, 0, &fl);

	*low = !!(fl & OF_GPIO_ACTIVE_LOW);
	return gpio;
}

static bool gpio_ok(int gpio)
{
	return gpio >= 0 && gpio <= 511;
}

/* The register windows, the interrupt and the clock of the controller. */
static int korvantis_sd_map(struct platform_device *pdev, struct korvantis_sd_host *h)
{
	struct resource *res;

	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		dev_err(&pdev->dev, "Get SD/MMC mem resource failed!\n");
		return -ENXIO;
	}
	// The regmaps and the clock are tied to the device, so the error returns here have nothing to
	// undo.
	h->regbase = krv_devm_regmap(&pdev->dev, res, "sd");
	if (IS_ERR(h->regbase)) {
		dev_err(&pdev->dev, "devm_ioremap() failed\n");
		return PTR_ERR(h->regbase);
	}
	res = platform_get_resource(pdev, IORESOURCE_MEM, 1);
	if (res) {
		h->phy_ctrl01 = krv_devm_regmap(&pdev->dev, res, "phy01");
		if (IS_ERR(h->phy_ctrl01)) {
			dev_err(&pdev->dev, "devm_ioremap() failed for phy_ctrl0_reg\n");
			return PTR_ERR(h->phy_ctrl01);
		}
		// PHY register 2 is reached through the first PHY window unless the device tree gives it
		// one of its own.
		h->phy_ctrl2 = h->phy_ctrl01;
		res = platform_get_resource(pdev, IORESOURCE_MEM, 2);
		if (res) {
			h->phy_ctrl2 = krv_devm_regmap(&pdev->dev, res, "phy2");
			if (IS_ERR(h->phy_ctrl2)) {
				dev_err(&pdev->dev, "devm_ioremap() failed for phy_ctrl2_reg\n");
				return PTR_ERR(h->phy_ctrl2);
			}
		}
	}
	h->irq = platform_get_irq(pdev, 0);
	if (h->irq < 0)
		return h->irq;
	h->clk = devm_clk_get(&pdev->dev, NULL);
	if (IS_ERR(h->clk)) {
		dev_err(&pdev->dev, "Get PLL failed!\n");
		return PTR_ERR(h->clk);
	}
	return 0;
}

/* The device tree's settings of the host and its slot. */
static int korvantis_sd_parse(struct korvantis_sd_host *h, struct device_node *np)
{
	struct device_node *slot_np;
	u32 v;
	int ret;

	ret = mmc_of_parse(h->mmc);
	if (ret)
		return ret;

	h->switch_1v8_dly = 100;
	of_property_read_u32(np, "krv,switch-1v8-dly", &h->switch_1v8_dly);
	// An absent property gives -1, which makes korvantis_sd_get_ro and korvantis_sd_get_cd ask the
	// hardware.
	h->fixed_wp = of_property_read_u32(np, "krv,fixed-wp", &v) ? -1 : v;
	h->fixed_cd = of_property_read_u32(np, "krv,fixed-cd", &v) ? -1 : v;
	h->emmc_boot = of_property_read_bool(np, "krv,emmc-boot");
	h->auto_cmd12 = !of_property_read_bool(np, "krv,no-auto-cmd12");
	h->force_1v8 = of_property_read_bool(np, "krv,sd-force-1_8v");
	slot_np = of_get_child_by_name(np, "slot");
	// Without a "slot" child the controller's own node holds the GPIOs. The extra reference
	// balances the of_node_put below, which serves both cases.
	if (!slot_np)
		slot_np = of_node_get(np);
	h->pwr_gpio = korvantis_sd_get_gpio(slot_np, "pwr-gpios", &h->pwr_gpio_low);
	// With 1.8 V forced there is nothing to switch, so the line is left out.
	h->v18_gpio = h->force_1v8 ? -1 :
		      korvantis_sd_get_gpio(slot_np, "v18-gpios", &h->v18_gpio_low);
	of_node_put(slot_np);

	return 0;
}

/* What the host offers the MMC core: capabilities, clocks and request limits. */
static void korvantis_sd_set_caps(struct korvantis_sd_host *h, struct device_node *np)
{
	struct mmc_host *mmc = h->mmc;

	mmc->ops = &korvantis_sd_ops;
	mmc->caps |= MMC_CAP_4_BIT_DATA | MMC_CAP_SDIO_IRQ | MMC_CAP_BUS_WIDTH_TEST;
	/* erase is always offered by this kernel's core: "krv,no-cap-erase" has no effect */
	if (!of_property_read_bool(np, "krv,no-cap-cmd23"))
		mmc->caps |= MMC_CAP_CMD23;
	mmc->caps2 |= MMC_CAP2_HS200_1_8V_SDR;
	// The lowest clock the divider reaches from the 24 MHz minimum of the controller clock:
	// 24000000 / 256.
	mmc->f_min = 93750;
	mmc->ocr_avail = MMC_VDD_32_33 | MMC_VDD_33_34;
	if (gpio_ok(h->v18_gpio) || h->force_1v8)
		mmc->ocr_avail |= MMC_VDD_165_195;
	/*
	 * Each segment may need a word and a byte descriptor: 256 segments keep the worst
	 * case inside the 512-entry table.
	 */
	mmc->max_segs = SD_ADMA_ENTRIES / 2;
	mmc->max_seg_size = 0x40000;
	mmc->max_req_size = SD_MAX_REQ;
	mmc->max_blk_size = 1024;
	// 127 blocks of 1024 bytes are 130048 bytes or 32512 words, so the word count of a descriptor
	// fits its 16-bit length.
	mmc->max_blk_count = 127;
	if (!mmc->f_max)
		mmc->f_max = 24000000;
	// The clock may not reach the rate asked for, so f_max becomes the real one, unless the clock
	// reports 0.
	clk_set_rate(h->clk, mmc->f_max);
	if (clk_get_rate(h->clk))
		mmc->f_max = clk_get_rate(h->clk);
	mmc->max_busy_timeout = (1U << 27) / max(mmc->f_max / 1000, 1U);
}

/* The slot's power and 1.8 V switch lines; one that cannot be had is left out. */
static void korvantis_sd_request_gpios(struct platform_device *pdev, struct korvantis_sd_host *h)
{
	if (gpio_ok(h->pwr_gpio) &&
	    devm_gpio_request_one(&pdev->dev, h->pwr_gpio,
				  h->pwr_gpio_low ? GPIOF_OUT_INIT_LOW : GPIOF_OUT_INIT_HIGH,
				  "sd ext power")) {
		dev_err(&pdev->dev, "Failed to request pwr-gpios!\n");
		h->pwr_gpio = -1;
	}
	if (gpio_ok(h->v18_gpio) &&
	    devm_gpio_request_one(&pdev->dev, h->v18_gpio,
				  h->v18_gpio_low ? GPIOF_OUT_INIT_LOW : GPIOF_OUT_INIT_HIGH,
				  "sd 1v8 switch")) {
		dev_err(&pdev->dev, "Failed to request v18-gpios!\n");
		h->v18_gpio = -1;
	}
}

static int korvantis_sd_probe(struct platform_device *pdev)
{
	struct device_node *np = pdev->dev.of_node;
	struct korvantis_sd_host *h;
	struct mmc_host *mmc;
	int ret;

	mmc = mmc_alloc_host(sizeof(*h), &pdev->dev);
	if (!mmc) {
		dev_err(&pdev->dev, "Failed to alloc mmc host!\n");
		return -ENOMEM;
	}
	h = mmc_priv(mmc);
	h->mmc = mmc;
	h->dev = pdev;
	h->slot = korvantis_sd_slot_of(np);
	spin_lock_init(&h->lock);
	sema_init(&h->system_event_sem, 1);
	INIT_WORK(&h->cmd_work, korvantis_sd_cmd_work);
	INIT_WORK(&h->reset_work, korvantis_sd_reset_work);
	timer_setup(&h->timer, korvantis_sd_timer_timeout, 0);

	// Allocated once and reused for each request, which works because the host handles one request
	// at a time.
	h->desc_virt = dma_alloc_coherent(&pdev->dev, SD_ADMA_ENTRIES * sizeof(*h->desc_virt),
					  &h->desc_dma, GFP_KERNEL);
	if (!h->desc_virt) {
		dev_err(&pdev->dev, "Can't alloc DMA memory");
		ret = -ENOMEM;
		goto out_host;
	}

	ret = korvantis_sd_map(pdev, h);
	if (ret)
		goto out_desc;
	ret = korvantis_sd_parse(h, np);
	if (ret)
		goto out_desc;
	korvantis_sd_set_caps(h, np);
	korvantis_sd_request_gpios(pdev, h);
	/* a GPIO that could not be had leaves the slot without it, not the controller unreset */
	korvantis_sd_reset_all(h);

	// On a shared line the handler can run as soon as it is registered, so the lock, the work
	// items, the timer and the register map are set up before this.
	ret = request_threaded_irq(h->irq, korvantis_sd_irq, korvantis_sd_irq_thread,
				   IRQF_SHARED | IRQF_TRIGGER_HIGH, dev_name(&pdev->dev), h);
	if (ret) {
		dev_err(&pdev->dev, "Can't Request IRQ%u!\n", h->irq);
		goto out_desc;
	}
	platform_set_drvdata(pdev, h);
	korvantis_sd_slots[h->slot] = mmc;
	if (h->slot == KORVANTIS_SDIO_SLOT) {
		init_sd_para(h->regbase);
		proc_create("mmc_fixed_cd", 0644, get_korvantis_proc_dir(), &mmc_fixed_cd_fops);
		proc_create("sdio_info", 0644, get_korvantis_proc_dir(), &sdio_info_fops);
	}
	// From here the core may look for a card and send requests, so the interrupt, the slot entry
	// and the SDIO parameters come first.
	ret = mmc_add_host(mmc);
	if (ret) {
		dev_err(&pdev->dev, "Can't add mmc host!\n");
		goto out_slot;
	}
	h->system_event.notifier_call = korvantis_sd_system_event;
	korvantis_register_event_notifier(&h->system_event);
	if (mmc->debugfs_root) {
		h->debugfs_dir = debugfs_create_dir("krvhost", mmc->debugfs_root);
		debugfs_create_file("fixed_cd", 0644, h->debugfs_dir, h, &fixed_cd_fops);
	}
	dev_info(&pdev->dev, "Max frequency is %uHz\n", mmc->f_max);
	return 0;

// Undoes the steps in reverse order. The regmaps, GPIOs and the clock are not listed because they
// are released with the device.
out_slot:
	if (h->slot == KORVANTIS_SDIO_SLOT) {
		remove_proc_entry("mmc_fixed_cd", get_korvantis_proc_dir());
		remove_proc_entry("sdio_info", get_korvantis_proc_dir());
		korvantis_sd_para.base = NULL;
	}
	korvantis_sd_slots[h->slot] = NULL;
	free_irq(h->irq, h);
out_desc:
	dma_free_coherent(&pdev->dev, SD_ADMA_ENTRIES * sizeof(*h->desc_virt), h->desc_virt,
			  h->desc_dma);
out_host:
	mmc_free_host(mmc);
	return ret;
}

static int korvantis_sd_remove(struct platform_device *pdev)
{
	struct korvantis_sd_host *h = platform_get_drvdata(pdev);

	if (h->slot == KORVANTIS_SDIO_SLOT) {
		remove_proc_entry("mmc_fixed_cd", get_korvantis_proc_dir());
		remove_proc_entry("sdio_info", get_korvantis_proc_dir());
		korvantis_sd_para.base = NULL;
	}
	debugfs_remove_recursive(h->debugfs_dir);
	korvantis_unregister_event_notifier(&h->system_event);
	korvantis_sd_slots[h->slot] = NULL;
	// Removing the host can still send commands and power the slot down, so the interrupt, the
	// timer, the work items and the descriptor table must outlive it.
	mmc_remove_host(h->mmc);
	free_irq(h->irq, h);
	// The timer queues the reset work, so it is stopped before that work is cancelled.
	del_timer_sync(&h->timer);
	cancel_work_sync(&h->cmd_work);
	cancel_work_sync(&h->reset_work);
	dma_free_coherent(&pdev->dev, SD_ADMA_ENTRIES * sizeof(*h->desc_virt), h->desc_virt,
			  h->desc_dma);
	mmc_free_host(h->mmc);
	dev_info(&pdev->dev, "Remove Korvantis SD/MMC Host Controller.\n");
	return 0;
}

/*
 * The boot eMMC is put into pre-idle before the system halts or restarts (the boot ROM
 * starts it afresh); the host stays claimed so that nothing follows. True when it was.
 */
bool korvantis_sd_pre_idle(struct korvantis_sd_host *h, enum system_states state)
{
	struct mmc_command cmd = {
		.opcode = MMC_GO_IDLE_STATE, .arg = 0xf0f0f0f0, .flags = MMC_RSP_NONE | MMC_CMD_BC,
	};

	if (!h || !h->emmc_boot)
		return false;
	if (state != SYSTEM_HALT && state != SYSTEM_RESTART && state != SYSTEM_POWER_OFF)
		return false;
	mmc_claim_host(h->mmc);
	mmc_wait_for_cmd(h->mmc, &cmd, 0);
	return true;
}
EXPORT_SYMBOL_GPL(korvantis_sd_pre_idle);

static void korvantis_sd_shutdown(struct platform_device *pdev)
{
	korvantis_sd_pre_idle(platform_get_drvdata(pdev), system_state);
}

#ifdef CONFIG_PM
static int korvantis_sd_suspend(struct platform_device *pdev, pm_message_t state)
{
	struct korvantis_sd_host *h = platform_get_drvdata(pdev);
	u32 v;

	// Set before the wait: a frequency change announced after this no longer takes the semaphore,
	// and one already under way is waited for by the down().
	WRITE_ONCE(korvantis_sd_suspended, true);
	down(&h->system_event_sem);
	if (h->mmc->pm_caps & MMC_PM_KEEP_POWER) {
		// The card interrupt is switched off before the registers are saved, so the saved values
		// have it off. Resume enables it only after the clock and the bus are back.
		korvantis_sd_enable_sdio_irq(h->mmc, 0);
		v = sd_rd(h, SD_IRQ_ENABLE);
		// Each register is kept as a low and a high half, which resume joins again.
		h->saved_irq[0] = v;
		h->saved_irq[1] = v >> 16;
		v = sd_rd(h, SD_IRQ_SIGNAL_ENABLE);
		h->saved_irq[2] = v;
		h->saved_irq[3] = v >> 16;
	}
	disable_irq(h->irq);
	return 0;
}

static int korvantis_sd_resume(struct platform_device *pdev)
{
	struct korvantis_sd_host *h = platform_get_drvdata(pdev);
	u32 clock = h->clock;

	up(&h->system_event_sem);
	if (gpio_ok(h->pwr_gpio))
		gpio_set_value_cansleep(h->pwr_gpio, h->pwr_gpio_low);
	if (h->mmc->pm_caps & MMC_PM_KEEP_POWER) {
		sd_wr(h, SD_IRQ_ENABLE, h->saved_irq[0] | h->saved_irq[1] << 16);
		sd_wr(h, SD_IRQ_SIGNAL_ENABLE, h->saved_irq[2] | h->saved_irq[3] << 16);
		// The card kept its power, so it is marked as non-removable and the core does not treat it
		// as a new one.
		h->mmc->caps |= MMC_CAP_NONREMOVABLE;
		msleep(10);
		korvantis_sd_set_clk(h, clock);
		korvantis_sd_set_bus(h, h->bus_width, h->timing);
		msleep(10);
		korvantis_sd_enable_sdio_irq(h->mmc, 1);
	} else {
		// The slot did not keep its power, so nothing is restored: the controller starts from its
		// reset state and the core sets up the card anew.
		clk_set_rate(h->clk, h->mmc->f_max);
		korvantis_sd_reset_all(h);
	}
	// The interrupt comes back only after the registers are set up, so the handler does not run on
	// a half-restored controller.
	enable_irq(h->irq);
	WRITE_ONCE(korvantis_sd_suspended, false);
	return 0;
}
#else
#define korvantis_sd_suspend NULL
#define korvantis_sd_resume NULL
#endif

static const struct of_device_id korvantis_sd_of_match[] = {
	{ .compatible = "korvantis,sdmmc" },
	{ }
};
MODULE_DEVICE_TABLE(of, korvantis_sd_of_match);

static struct platform_driver korvantis_sd_driver = {
	.probe = korvantis_sd_probe,
	.remove = korvantis_sd_remove,
	.shutdown = korvantis_sd_shutdown,
	.suspend = korvantis_sd_suspend,
	.resume = korvantis_sd_resume,
	.driver = {
		.name = "korvantis-sd",
		.of_match_table = korvantis_sd_of_match,
		.probe_type = PROBE_FORCE_SYNCHRONOUS,
	},
};

static int __init korvantis_sd_init(void)
{
	int ret = platform_driver_register(&korvantis_sd_driver);

	if (ret)
		pr_err("%s: Register failed %d!\n", __func__, ret);
	return ret;
}
// Built into the kernel, this registers the driver ahead of those that use the ordinary device
// initcall level.
fs_initcall(korvantis_sd_init);

static void __exit korvantis_sd_exit(void)
{
	platform_driver_unregister(&korvantis_sd_driver);
}
module_exit(korvantis_sd_exit);

MODULE_DESCRIPTION("Korvantis SD/MMC/SDIO host");
MODULE_LICENSE("GPL");
