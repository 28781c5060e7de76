// SPDX-License-Identifier: GPL-2.0
/*
 * Clock providers of the Korvantis SoC: the PLLs of the clock/reset controller, the
 * video-out PLL, dividers and source selects, fixed-ratio bus clocks, and
 * /proc/korvantis/clock.
 *
 * The RTOS programs the same PLLs, so no rate is cached: every rate is read back from
 * the registers.
 */
#include <linux/clk.h>
#include <linux/clk-provider.h>
#include <linux/clkdev.h>
#include <linux/init.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/korvlink.h>
#include <linux/math64.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/proc_fs.h>
#include <linux/rational.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "clk-korvantis.h"

// Computes clock rates from the PLL registers, programs new ones, and registers the clocks that
// the device tree describes with the common clock framework. krv_pll_setup fills a struct krv_pll
// from a node, and the clock callbacks get back to it through the embedded hw. Ordinary and
// video-out PLLs share the rate, rounding and programming helpers; a post_scaler flag tells them
// whether the post-scaler takes part. A rate change is checked against the parent rate, written,
// then computed again from the registers to judge its precision. Composite and fixed-factor clocks
// use the framework's own operations, and the proc file finds clocks by the names that krv_clk_add
// registers.
struct krv_pll {
	struct clk_hw hw;
	// The first four are required and mapped for every registered PLL. pres_reg and post_reg may
	// be NULL, which counts as a scaler of 1.
	void __iomem *ctrl_reg, *frac_reg, *ctrl2_reg, *ctrl3_reg, *pres_reg, *post_reg;
	void __iomem *hdmi_clock_ctrl_reg, *seventh_reg;	/* video out only */
	// Selects the scaler encoding: when set, the register holds the divisor minus one from bit 4
	// up and is written with a pulse; when clear, it holds the plain divisor.
	u32 extra_pre_scaler : 1;
	u32 extra_post_scaler : 1;
	// Lets a new rate use the fraction register; without it, requests are rounded up to a multiple
	// of 12 MHz.
	u32 frac_mode : 1;
	// min_vco is in MHz. fix_divider is never 0 once set-up is done, since rates are divided by
	// it.
	u32 ctrl2_val, ctrl3_val, fix_divider, min_vco, hdmi_clock_ctrl_val;
};

#define to_krv_pll(_hw) container_of(_hw, struct krv_pll, hw)

/* v, then v with the write-enable bit, then v again */
static void krv_pll_write_pulse(u32 v, void __iomem *reg)
{
	writel(v, reg);
	// Only the write-enable bit may change between the three writes. If v already carried it, the
	// bit would never rise and fall.
	writel(v | KRV_PLL_WRITE_ENABLE, reg);
	writel(v, reg);
}

static u64 krv_scaler_div(void __iomem *reg, bool extra)
{
	u32 v;

	if (!reg)
		return 1;
	v = readl(reg);
	// An extra scaler that reads 0x30 divides by 4 and one that reads 0 divides by 1. A plain
	// scaler can return 0, so callers must check before dividing.
	return extra ? (v >> 4) + 1 : v;
}

static unsigned long krv_pll_rate(struct krv_pll *pll, unsigned long parent_rate, bool post_scaler)
{
	u64 p = parent_rate, pre, post, r, d, sdiv, f;
	u32 ctl = readl(pll->ctrl_reg);

	// A stopped PLL has no output, so its rate is 0 whatever the other fields say.
	if (ctl & (KRV_PLL_POWER_DOWN | KRV_PLL_HALT_VCO))
		return 0;
	f = readl(pll->frac_reg);
	pre = krv_scaler_div(pll->pres_reg, pll->extra_pre_scaler);
	post = post_scaler ? krv_scaler_div(pll->post_reg, pll->extra_post_scaler) : 1;

	// In bypass the multiplier and the fixed divider play no part: the output is the parent
	// divided by the two scalers.
	if (ctl & (KRV_PLL_BYPASS | KRV_PLL_FORCE_BYPASS))
		return pre && post ? div64_u64(p, pre * post) : 0;

	sdiv = KRV_PLL_SDIV(ctl) + 1;
	// Multiplier fields hold the value minus one. With a 24 MHz parent, fields 98 and 4 give 99 x
	// 5 x 24 MHz = 11880 MHz; a pre-scaler of 4 and a fixed divider of 10 bring that to 297 MHz.
	r = (KRV_PLL_INTPROG(ctl) + 1) * sdiv * p;
	// With sdiv 1 and a 24 MHz parent, f = 0x40000000 adds a quarter of the parent, 6 MHz, and f =
	// 0xc0000000 takes 6 MHz away.
	if (ctl & KRV_PLL_FRAC_MODE) {
		/* a signed fraction of 2^32 */
		if (!(f & 0x80000000))
			r += mul_u64_u64_shr((f & 0x7fffffff) * sdiv, p, 32);
		else
			r -= mul_u64_u64_shr((0x80000000 - (f & 0x7fffffff)) * sdiv, p, 32);
	}
	d = (KRV_PLL_SOUT(ctl) + 1) * (u64)pll->fix_divider * pre * post;
	// d is 0 when a plain scaler register reads 0; the rate is then reported as 0 instead of
	// dividing by zero.
	return d ? div64_u64(r, d) : 0;
}

static unsigned long korvantis_pll_recalc_rate(struct clk_hw *hw, unsigned long parent_rate)
{
	return krv_pll_rate(to_krv_pll(hw), parent_rate, true);
}

/*
 * The lowest rate the PLL reaches: the target (rate times the fixed divider, times 16
 * with a post-scaler) may not be below the parent rate.  The clock framework does not
 * pass a set_rate failure on, so rounding refuses such rates too, and a caller of
 * clk_set_rate sees the refusal.
 */
static bool krv_pll_too_slow(struct krv_pll *pll, unsigned long rate, unsigned long parent_rate,
			     bool post_scaler)
{
	// Example with a 24 MHz parent and a fixed divider of 1: 12 MHz is below the parent, but times
	// 16 it is 192 MHz and passes if there is a post-scaler. 1 MHz gives only 16 MHz and is
	// refused.
	unsigned long t = pll->fix_divider * rate;

	if (t < parent_rate && post_scaler && pll->post_reg)
		t *= 16;
	// A parent rate of 0 is refused for every target, which also keeps krv_pll_program from
	// dividing by it.
	if (parent_rate && t >= parent_rate)
		return false;
	pr_err("%s: Error: target rate is too slow: %ld!\n", clk_hw_get_name(&pll->hw), (long)t);
	return true;
}

static long krv_pll_round(struct krv_pll *pll, unsigned long rate, unsigned long parent_rate,
			  bool post_scaler)
{
	// Rounds before the limit is checked, so the check sees the rate that would be programmed: 100
	// MHz becomes 108 MHz. A fractional PLL keeps the requested rate.
	if (!pll->frac_mode)
		rate = roundup(rate, 12000000UL);
	if (krv_pll_too_slow(pll, rate, parent_rate, post_scaler))
		return -EINVAL;
	return rate;
}

static long korvantis_pll_round_rate(struct clk_hw *hw, unsigned long rate,
				     unsigned long *parent_rate)
{
	return krv_pll_round(to_krv_pll(hw), rate, *parent_rate, true);
}

/*
 * Programs the PLL for target t (rate times the fixed divider and post-scaler) from
 * parent rate p, with post-scaler post: steps shared by both PLL kinds.
 */
static void krv_pll_program(struct krv_pll *pll, unsigned long t, unsigned long p,
			    unsigned long post, bool post_scaler)
{
	unsigned long num, den;
	u32 ctl;

	// Finds the closest t / p with num up to 64 and den up to 16. For t = 100 MHz and p = 24 MHz
	// that is 25 / 6; as 25 x 24 = 600 is below a min_vco of 700, the loop turns it into 50 / 12,
	// the same ratio with the VCO at 1200 MHz.
	rational_best_approximation(t, p, 64, 16, &num, &den);
	/* aim the VCO at min_vco MHz at least */
	while (num * (p / 1000000) < pll->min_vco && num <= 64 && den <= 8) {
		// The limits are tested before doubling, so num can end at 128 and den at 16; both still
		// go into the register as the value minus one.
		num *= 2;
		den *= 2;
	}

	// The pre-scaler is always set to divide by 1, written as 0 in the extra encoding and as 1 in
	// the plain one.
	if (pll->pres_reg) {
		if (pll->extra_pre_scaler)
			krv_pll_write_pulse(0, pll->pres_reg);
		else
			writel(1, pll->pres_reg);
	}
	if (post_scaler && pll->post_reg) {
		// A post-scaler of 16 becomes 0xf0 here, which krv_scaler_div reads back as 16.
		if (pll->extra_post_scaler)
			krv_pll_write_pulse((post - 1) << 4, pll->post_reg);
		else
			writel(post, pll->post_reg);
	}

	ctl = readl(pll->ctrl_reg);
	// A PLL that is running in fractional mode gets a reset pulse before its dividers are changed.
	if (ctl & KRV_PLL_FRAC_MODE) {
		ctl |= KRV_PLL_FORCE_RESET;
		krv_pll_write_pulse(ctl, pll->ctrl_reg);
	}
	ctl &= ~(KRV_PLL_INTPROG_MASK | KRV_PLL_SDIV_MASK | KRV_PLL_SOUT_MASK | 0xfc |
		 KRV_PLL_FORCE_BYPASS | KRV_PLL_WRITE_ENABLE);
	// The SDIV field was just cleared and so multiplies by 1, leaving num / den as the whole
	// ratio: 50 / 12 is stored as 49 and 11.
	ctl |= ((num - 1) << 24) | ((den - 1) << 16) | KRV_PLL_BIT20;
	krv_pll_write_pulse(ctl, pll->ctrl_reg);

	if (pll->frac_mode) {
		// Reads back what the integer setting gives and scales it to the units of t, so the two
		// can be compared. This has to follow the pulse that loads the new dividers.
		u64 n = (u64)krv_pll_rate(pll, p, post_scaler) * pll->fix_divider * post;

		if (t == n) {
			krv_pll_write_pulse(ctl, pll->ctrl_reg);
		} else {
			u64 diff = t > n ? t - n : n - t;
			// The missing part of the multiplier in units of 2^-32, rounded to nearest. A
			// difference of 1 MHz with den 6 and a 24 MHz parent gives 6 / 24, so q is 0x40000000.
			u64 q = div64_u64((diff * den << 32) + p / 2, p);

			// The sign goes into bit 31 as two's complement: q = 0x40000000 is written as it is
			// when the rate must rise and as 0xc0000000 when it must fall.
			if (t > n)
				writel(q & 0x7fffffff, pll->frac_reg);
			else
				writel(0x80000000 | ((0x80000000 - q) & 0x7fffffff), pll->frac_reg);
			// Fractional mode is switched on only after the fraction register holds its new value.
			ctl |= KRV_PLL_FRAC_MODE;
			krv_pll_write_pulse(ctl, pll->ctrl_reg);
		}
	}

	writel(pll->ctrl2_val, pll->ctrl2_reg);
	writel(pll->ctrl3_val | (ctl & KRV_PLL_FRAC_MODE ? 0x1000 : 0), pll->ctrl3_reg);
}

static void krv_pll_check_precision(struct krv_pll *pll, unsigned long got, unsigned long want)
{
	// Subtracts the smaller from the larger because the rates are unsigned. A deviation above 10
	// Hz only logs a warning; the new rate stays in force.
	if ((got > want ? got - want : want - got) > 10)
		pr_warn("%s: rate is not very precise: %ld, %ld\n", clk_hw_get_name(&pll->hw),
			(long)got, (long)want);
}

static int korvantis_pll_set_rate(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate)
{
	struct krv_pll *pll = to_krv_pll(hw);
	unsigned long post = 1, t = pll->fix_divider * rate;

	/* a stopped parent (rate 0) has no ratio to aim for */
	if (krv_pll_too_slow(pll, rate, parent_rate, true))
		return -EINVAL;
	// Makes the same choice as the check above. A target below the parent passes that check only
	// if post_reg is mapped, so the factor of 16 does reach a register.
	if (t < parent_rate) {
		post = 16;
		t *= 16;
	}
	krv_pll_program(pll, t, parent_rate, post, true);
	// t still contains the fixed divider and the post-scaler; dividing both out gives the
	// requested rate to compare with.
	krv_pll_check_precision(pll, korvantis_pll_recalc_rate(hw, parent_rate),
				t / pll->fix_divider / post);
	return 0;
}

static const struct clk_ops korvantis_pll_ops = {
	.recalc_rate = korvantis_pll_recalc_rate,
	.round_rate = korvantis_pll_round_rate,
	.set_rate = korvantis_pll_set_rate,
};

/* ---- video out ---------------------------------------------------------------------- */

static unsigned long korvantis_vout_tv_pll_recalc_rate(struct clk_hw *hw,
						       unsigned long parent_rate)
{
	struct krv_pll *pll = to_krv_pll(hw);
	unsigned long rate = krv_pll_rate(pll, parent_rate, false);

	// Both fixed settings use the same multiplier and dividers, so the calculation yields 297 MHz
	// for either; ctrl2_reg tells the doubled one apart.
	if (rate == 297000000 && readl(pll->ctrl2_reg) == 0x3f701900)
		return 594000000;
	return rate;
}

static void krv_vout_seventh(struct krv_pll *pll)
{
	// Keeps the other bits of the register and sets bit 5. It ends both ways of programming the
	// video PLL and does nothing where the register is not mapped.
	if (pll->seventh_reg)
		krv_pll_write_pulse(readl(pll->seventh_reg) | BIT(5), pll->seventh_reg);
}

/* 297 MHz (594 MHz) from a 24 MHz parent: pre-scaler 4, multiplier 99 x 5, divider 10 */
static void krv_vout_recipe(struct krv_pll *pll, bool double_rate)
{
	u32 ctl;

	if (pll->pres_reg) {
		if (pll->extra_pre_scaler)
			krv_pll_write_pulse(0x30, pll->pres_reg);
		else
			writel(4, pll->pres_reg);
	}
	ctl = readl(pll->ctrl_reg) | KRV_PLL_FORCE_RESET;
	krv_pll_write_pulse(ctl, pll->ctrl_reg);
	ctl &= ~(KRV_PLL_INTPROG_MASK | KRV_PLL_SDIV_MASK | KRV_PLL_SOUT_MASK | 0xfc |
		 KRV_PLL_FORCE_BYPASS | KRV_PLL_WRITE_ENABLE);
	// 0x62 is 98, a multiplier of 99, and 4 in the SDIV field multiplies by 5. The ratio is
	// written outright, so parent_rate is not consulted.
	ctl |= (0x62 << 24) | (4 << 12) | KRV_PLL_BIT20;
	krv_pll_write_pulse(ctl, pll->ctrl_reg);
	writel(double_rate ? 0x3f701900 : 0x3f700900, pll->ctrl2_reg);
	writel(0x00068306, pll->ctrl3_reg);
	if (pll->hdmi_clock_ctrl_reg)
		writel(double_rate ? 0x11d : 0x1d, pll->hdmi_clock_ctrl_reg);
	krv_vout_seventh(pll);
}

static int korvantis_vout_tv_pll_set_rate(struct clk_hw *hw, unsigned long rate,
					  unsigned long parent_rate)
{
	struct krv_pll *pll = to_krv_pll(hw);
	unsigned long t = pll->fix_divider * rate;

	// These two rates use fixed register values and return before the lower limit and the
	// precision are checked.
	if (rate == 297000000 || rate == 594000000) {
		krv_vout_recipe(pll, rate == 594000000);
		return 0;
	}
	if (krv_pll_too_slow(pll, rate, parent_rate, false))
		return -EINVAL;
	krv_pll_program(pll, t, parent_rate, 1, false);
	// Puts the configured value back, since an earlier 297 or 594 MHz setting may have left its
	// own there.
	if (pll->hdmi_clock_ctrl_reg)
		writel(pll->hdmi_clock_ctrl_val, pll->hdmi_clock_ctrl_reg);
	krv_pll_check_precision(pll, korvantis_vout_tv_pll_recalc_rate(hw, parent_rate),
				t / pll->fix_divider);
	krv_vout_seventh(pll);
	return 0;
}

static long korvantis_vout_tv_pll_round_rate(struct clk_hw *hw, unsigned long rate,
					     unsigned long *parent_rate)
{
	return krv_pll_round(to_krv_pll(hw), rate, *parent_rate, false);
}

static const struct clk_ops korvantis_vout_tv_pll_ops = {
	.recalc_rate = korvantis_vout_tv_pll_recalc_rate,
	.round_rate = korvantis_vout_tv_pll_round_rate,
	.set_rate = korvantis_vout_tv_pll_set_rate,
};

/* ---- set-up from the device tree -------------------------------------------------------- */

static u32 krv_of_u32(struct device_node *np, const char *prop, u32 def)
{
	u32 v;

	// v is set only when the read succeeds; a property that is absent or malformed yields the
	// default.
	return of_property_read_u32(np, prop, &v) ? def : v;
}

static const char *krv_clk_name(struct device_node *np)
{
	const char *name = np->name;

	// A failed read leaves name alone, so the node's own name remains as the fallback.
	of_property_read_string(np, "clock-output-names", &name);
	return name;
}

static void krv_clk_add(struct device_node *np, struct clk_hw *hw, const char *name)
{
	// Makes the clock available to device-tree consumers through the node, and to clk_get by name
	// alone, which is how the proc file finds it.
	of_clk_add_hw_provider(np, of_clk_hw_simple_get, hw);
	clk_hw_register_clkdev(hw, name, NULL);
}

static void krv_pll_setup(struct device_node *np, const char *fn, bool vout)
{
	static const char * const req[] = { "ctrl_reg", "frac_reg", "ctrl2_reg", "ctrl3_reg" };
	void __iomem **regs[4];
	struct clk_init_data init = { };
	const char *parent;
	struct krv_pll *pll;
	int i, ret;

	parent = of_clk_get_parent_name(np, 0);
	if (!parent) {
		pr_err("%s: no parent found\n", np->name);
		return;
	}
	// Zeroed memory matters here: the error path unmaps whatever pointer is not NULL.
	pll = kzalloc(sizeof(*pll), GFP_KERNEL);
	if (!pll)
		return;
	// All four entries must be set before the loop, because err_unmap goes through the whole array
	// even if the first mapping fails.
	regs[0] = &pll->ctrl_reg;
	regs[1] = &pll->frac_reg;
	regs[2] = &pll->ctrl2_reg;
	regs[3] = &pll->ctrl3_reg;
	for (i = 0; i < 4; i++) {
		*regs[i] = of_iomap(np, i);
		if (!*regs[i]) {
			pr_err("%s: failed to map %s", np->name, req[i]);
			goto err_unmap;
		}
	}
	pll->pres_reg = of_iomap(np, 4);
	if (!vout) {
		pll->post_reg = of_iomap(np, 5);
	} else {
		// For video out, entry 5 is the HDMI clock control instead of a post-scaler, and entry 6
		// is tried only if entry 5 maps. A missing entry 5 is logged but does not stop the set-up.
		pll->hdmi_clock_ctrl_reg = of_iomap(np, 5);
		if (!pll->hdmi_clock_ctrl_reg)
			pr_err("%s: failed to map hdmi_clock_ctrl_reg", np->name);
		else
			pll->seventh_reg = of_iomap(np, 6);
	}

	pll->extra_pre_scaler = of_property_read_bool(np, "krv,extra-pre-scaler");
	pll->extra_post_scaler = of_property_read_bool(np, "krv,extra-post-scaler");
	pll->frac_mode = of_property_read_bool(np, "krv,frac-mode");
	pll->ctrl2_val = krv_of_u32(np, "krv,ctrl2-val", 0x3f770000);
	pll->ctrl3_val = krv_of_u32(np, "krv,ctrl3-val", 0x00068300);
	pll->fix_divider = krv_of_u32(np, "krv,fix-divider", 1);
	pll->min_vco = krv_of_u32(np, "krv,min-vco", 700);
	pll->hdmi_clock_ctrl_val = krv_of_u32(np, "krv,hdmi_clock_ctrl_val", 0x1d);
	/* a fixed divider of 0 would divide every rate by zero */
	if (!pll->fix_divider)
		pll->fix_divider = 1;
	if (vout) {
		// Only values given in the tree are written at set-up, and only if the register differs;
		// the defaults wait for the first generic rate change.
		if (of_property_present(np, "krv,ctrl2-val") && readl(pll->ctrl2_reg) != pll->ctrl2_val)
			writel(pll->ctrl2_val, pll->ctrl2_reg);
		if (of_property_present(np, "krv,ctrl3-val") && readl(pll->ctrl3_reg) != pll->ctrl3_val)
			writel(pll->ctrl3_val, pll->ctrl3_reg);
	}

	init.name = krv_clk_name(np);
	init.ops = vout ? &korvantis_vout_tv_pll_ops : &korvantis_pll_ops;
	init.parent_names = &parent;
	init.num_parents = 1;
	// Makes clk_get_rate run recalc_rate again instead of returning the stored rate.
	init.flags = CLK_GET_RATE_NOCACHE;
	pll->hw.init = &init;
	ret = clk_hw_register(NULL, &pll->hw);
	if (ret) {
		pr_err("%s: failed to register %s pll clock (%ld)\n", fn, init.name, (long)ret);
		goto err_unmap;
	}
	krv_clk_add(np, &pll->hw, init.name);
	return;

err_unmap:
	for (i = 0; i < 4; i++)
		if (*regs[i])
			iounmap(*regs[i]);
	if (pll->pres_reg)
		iounmap(pll->pres_reg);
	if (pll->post_reg)
		iounmap(pll->post_reg);
	if (pll->hdmi_clock_ctrl_reg)
		iounmap(pll->hdmi_clock_ctrl_reg);
	if (pll->seventh_reg)
		iounmap(pll->seventh_reg);
	kfree(pll);
}

void __init korvantis_pll_clocks_init(struct device_node *np)
{
	krv_pll_setup(np, __func__, false);
}
CLK_OF_DECLARE(korvantis_pll_clock, "korvantis,pll-clock", korvantis_pll_clocks_init);

void __init korvantis_vout_tv_clocks_init(struct device_node *np)
{
	krv_pll_setup(np, __func__, true);
}
CLK_OF_DECLARE(korvantis_vout_tv_clock, "korvantis,vout-tv-clock", korvantis_vout_tv_clocks_init);

void __init korvantis_composite_clocks_init(struct device_node *np)
{
	// One function serves three kinds of node. Neither flag is set for a composite clock, which
	// has its divider in register entry 0 and its mux in entry 1; a mux clock has its register in
	// entry 0.
	bool mux_only = of_device_is_compatible(np, "korvantis,mux-clock");
	bool div_only = of_device_is_compatible(np, "korvantis,div-clock");
	struct clk_divider *div = NULL;
	struct clk_mux *mux = NULL;
	const char **parents;
	const char *name;
	struct clk_hw *hw;
	void __iomem *reg;
	int n, i;

	n = of_clk_get_parent_count(np);
	if (n <= 0) {
		pr_err("%s: no parent found\n", np->name);
		return;
	}
	parents = kcalloc(n, sizeof(*parents), GFP_KERNEL);
	if (!parents) {
		pr_err("%s: no memory for parent_names\n", np->name);
		return;
	}
	for (i = 0; i < n; i++)
		parents[i] = of_clk_get_parent_name(np, i);
	name = krv_clk_name(np);

	if (!mux_only) {
		reg = of_iomap(np, 0);
		if (!reg) {
			// A half that cannot be set up is logged and left out, and the clock is registered
			// with what remains.
			pr_err("%s: failed to iomap reg for div clock\n", np->name);
		} else {
			div = kzalloc(sizeof(*div), GFP_KERNEL);
			if (!div) {
				pr_err("%s: no memory for div\n", np->name);
				iounmap(reg);
			} else {
				div->reg = reg;
				div->width = krv_of_u32(np, "krv,div-width", 24);
				// By default a field of 4 divides by 4. With krv,div-plus the flags stay 0 and the
				// framework divides by the field plus one, so 3 divides by 4.
				div->shift = krv_of_u32(np, "krv,div-shift", 0);
				/*
				 * A field of 0 (the RTOS or the boot may leave it so)
				 * reads as the parent's rate, not as a fault.
				 */
				if (!of_property_read_bool(np, "krv,div-plus"))
					div->flags = CLK_DIVIDER_ONE_BASED |
						     CLK_DIVIDER_ALLOW_ZERO;
			}
		}
	}
	if (!div_only) {
		reg = of_iomap(np, mux_only ? 0 : 1);
		if (!reg) {
			pr_err("%s: failed to iomap reg for mux clock\n", np->name);
		} else if (n < 2) {
			pr_err("%s: mux clock needs 2 more parents\n", np->name);
			iounmap(reg);
		} else {
			mux = kzalloc(sizeof(*mux), GFP_KERNEL);
			if (!mux) {
				pr_err("%s: no memory for mux\n", np->name);
				iounmap(reg);
			} else {
				mux->reg = reg;
				// The mask applies after the shift; the default of 3 is a two-bit field that can
				// select up to four parents.
				mux->mask = krv_of_u32(np, "krv,mux-mask", 3);
				mux->shift = krv_of_u32(np, "krv,mux-shift", 0);
			}
		}
	}

	// An absent half is passed as NULL for both its hw and its operations.
	// CLK_SET_RATE_NO_REPARENT keeps a rate change from switching the source.
	hw = clk_hw_register_composite(NULL, name, parents, n,
				       mux ? &mux->hw : NULL, mux ? &clk_mux_ops : NULL,
				       div ? &div->hw : NULL, div ? &clk_divider_ops : NULL,
				       NULL, NULL, CLK_GET_RATE_NOCACHE | CLK_SET_RATE_NO_REPARENT);
	if (IS_ERR(hw)) {
		pr_err("%s: failed to register %s composite clock (%ld)\n", __func__, name,
		       PTR_ERR(hw));
		// On failure the parts are still owned here and must be unmapped and freed; after success
		// the registered clock uses them, so they stay.
		if (div) {
			iounmap(div->reg);
			kfree(div);
		}
		if (mux) {
			iounmap(mux->reg);
			kfree(mux);
		}
	} else {
		krv_clk_add(np, hw, name);
	}
	// Freed on both paths, because the framework keeps its own copy of the parent names.
	kfree(parents);
}
CLK_OF_DECLARE(korvantis_mux_clock, "korvantis,mux-clock", korvantis_composite_clocks_init);
CLK_OF_DECLARE(korvantis_div_clock, "korvantis,div-clock", korvantis_composite_clocks_init);
CLK_OF_DECLARE(korvantis_composite_clock, "korvantis,composite-clock",
	       korvantis_composite_clocks_init);

void __init korvantis_fixed_factor_clocks_init(struct device_node *np)
{
	const char *parent = of_clk_get_parent_name(np, 0);
	const char *name = krv_clk_name(np);
	struct clk_hw *hw;
	u32 div, mult;

	if (!parent) {
		pr_err("%s: no parent found\n", np->name);
		return;
	}
	if (of_property_read_u32(np, "clock-div", &div)) {
		pr_err("%s Fixed factor clock <%s> must have a clock-div property\n", __func__,
		       np->name);
		return;
	}
	// The rate is the parent's times mult over div: a 24 MHz parent with clock-div 2 and no
	// clock-mult gives 12 MHz.
	mult = krv_of_u32(np, "clock-mult", 1);
	hw = clk_hw_register_fixed_factor(NULL, name, parent, 0, mult, div);
	if (IS_ERR(hw)) {
		pr_err("%s: failed to register %s fixed-factor clock (%ld)\n", __func__, name,
		       PTR_ERR(hw));
		return;
	}
	krv_clk_add(np, hw, name);
}
CLK_OF_DECLARE(korvantis_fixed_factor_clock, "korvantis,fixed-factor-clock",
	       korvantis_fixed_factor_clocks_init);

/* ---- /proc/korvantis/clock ---------------------------------------------------------- */

static const char * const krv_clock_names[] = {
	"pll_out_core", "pll_out_sd", "gclk_cortex", "gclk_axi", "smp_twd", "gclk_ddr",
	"gclk_core", "gclk_ahb", "gclk_apb", "gclk_idsp", "gclk_so", "gclk_vo2", "gclk_vo",
	"gclk_uart", "gclk_uart0", "gclk_uart1", "gclk_uart2", "gclk_uart3", "gclk_uart4",
	"gclk_uart5", "gclk_uart6", "gclk_audio", "gclk_sdxc", "gclk_sdio", "gclk_sd", "gclk_ir",
	"gclk_adc", "gclk_ssi", "gclk_ssi2", "gclk_ssi3", "gclk_pwm", "gclk_nand", "gclk_stereo",
	"gclk_vision",
};

static int korvantis_clock_proc_show(struct seq_file *m, void *v)
{
	int i;

	seq_puts(m, "\nClock Information:\n");
	for (i = 0; i < ARRAY_SIZE(krv_clock_names); i++) {
		struct clk *clk = clk_get(NULL, krv_clock_names[i]);

		// A name that is not registered on this system is skipped without ending the listing.
		if (IS_ERR(clk))
			continue;
		seq_printf(m, "\t%s:\t%lu Hz\n", krv_clock_names[i], clk_get_rate(clk));
		clk_put(clk);
	}
	return 0;
}

static int korvantis_clock_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, korvantis_clock_proc_show, NULL);
}

/* "<name> <rate>": sets a clock's rate */
static ssize_t korvantis_clock_proc_write(struct file *file, const char __user *buffer,
					  size_t count, loff_t *ppos)
{
	// Must hold the 32 characters that the sscanf below may store plus the terminating zero, so
	// the size and the width in that format have to change together.
	char name[KRV_CLOCK_NAME_MAX + 2], *buf;
	struct clk *clk;
	int rate, ret;

	pr_warn("!!!DANGEROUS!!! You must know what you are doning!\n");
	/* a name and a number: anything longer is not a request */
	if (count > KRV_CLOCK_WRITE_MAX)
		return -EINVAL;
	buf = kmalloc(count + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	if (copy_from_user(buf, buffer, count)) {
		kfree(buf);
		return -EFAULT;
	}
	// sscanf needs a terminated string and user data brings none; the allocation has one extra
	// byte for it.
	buf[count] = 0;
	/* one character more than a name may have, to see a longer one */
	ret = sscanf(buf, "%32s %d", name, &rate);
	kfree(buf);
	if (ret != 2 || strlen(name) > KRV_CLOCK_NAME_MAX || rate < 0)
		return -EINVAL;

	clk = clk_get(NULL, name);
	if (IS_ERR(clk)) {
		pr_err("Invalid clk name\n");
		return -EINVAL;
	}
	// A rate the PLL cannot reach is refused during rounding, and that error goes back to the
	// writer.
	ret = clk_set_rate(clk, rate);
	clk_put(clk);
	return ret ? ret : count;
}

static const struct proc_ops korvantis_clock_proc_ops = {
	.proc_open = korvantis_clock_proc_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_write = korvantis_clock_proc_write,
	.proc_release = single_release,
};

static int __init korvantis_init_clk(void)
{
	// Mode 0444 grants no write permission, so opening the entry for writing takes the capability
	// to override file modes.
	proc_create("clock", 0444, get_korvantis_proc_dir(), &korvantis_clock_proc_ops);
	return 0;
}
late_initcall(korvantis_init_clk);
