// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the clock providers. The clock/reset controller of the test machine is
 * a RAM page: the tests set the registers and read back what the providers wrote.
 */
#include <kunit/test.h>
#include <linux/clk.h>
#include <linux/fs.h>
#include <linux/io.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "clk-korvantis.h"
#include <linux/korvlink/test/korv_test_util.h>

#define RCT_BASE	0x7f210000
// Rate of the reference input behind the expected PLL rates: a multiplier of 50 gives 1200 MHz,
// and a bypassed PLL without scalers passes these 24 MHz straight through.
#define P		24000000UL

// One mapping serves all cases. Register values persist from one case to the next, so a test has
// to program the registers its expectations depend on before it reads a rate.
static void __iomem *rct;

static int krv_clk_test_init(struct kunit *test)
{
	// KUnit calls this before each case, but only the first call maps the page. If the mapping
	// fails the pointer stays NULL, so the case is failed with -ENOMEM and the next one tries
	// again.
	if (!rct)
		rct = ioremap(RCT_BASE, 0x1000);
	return rct ? 0 : -ENOMEM;
}

// Offsets are relative to the mapped page. Only pre and post are tested for 0; ctrl must not be,
// because the core PLL's control register really sits at offset 0x000.
struct t_pll {
	const char *name;
	unsigned int ctrl, frac, ctrl2, ctrl3, pre, post;	/* offsets; 0 = none */
};

static const struct t_pll core = { "pll_out_core", 0x000, 0x004, 0x100, 0x104 };
static const struct t_pll sd = { "pll_out_sd", 0x4ac, 0x4b0, 0x4b4, 0x4b8 };
static const struct t_pll audio = { "gclk_audio", 0x054, 0x058, 0x124, 0x12c, 0x060, 0x05c };
static const struct t_pll idsp = { "gclk_idsp", 0x0e4, 0x0e8, 0x108, 0x10c, 0, 0x1f4 };
static const struct t_pll cortex = { "gclk_cortex", 0x264, 0x268, 0x26c, 0x270 };
static const struct t_pll hdmi = { "gclk_vo", 0x164, 0x168, 0x150, 0x154, 0x170 };

static u32 r(unsigned int off)
{
	return readl(rct + off);
}

static void w(unsigned int off, u32 v)
{
	writel(v, rct + off);
}

// Sets up a PLL state behind the clock framework's back, so rates the framework has cached stay
// stale until the clock is read again. The pre and post values are ignored for a PLL without those
// registers; otherwise they would land in the register at offset 0.
static void t_pll_regs(const struct t_pll *p, u32 ctl, u32 frac, u32 pre, u32 post)
{
	w(p->ctrl, ctl);
	w(p->frac, frac);
	if (p->pre)
		w(p->pre, pre);
	if (p->post)
		w(p->post, post);
}

// Looks the clock up by name and drops the reference again. A missing clock aborts the test case,
// so callers never get an error encoded as a rate.
static unsigned long t_rate(struct kunit *test, const char *name)
{
	struct clk *clk = clk_get(NULL, name);
	unsigned long rate;

	KUNIT_ASSERT_FALSE_MSG(test, IS_ERR(clk), "%s", name);
	rate = clk_get_rate(clk);
	clk_put(clk);
	return rate;
}

static int t_set(struct kunit *test, const char *name, unsigned long rate)
{
	struct clk *clk = clk_get(NULL, name);
	int ret;

	KUNIT_ASSERT_FALSE_MSG(test, IS_ERR(clk), "%s", name);
	// Without this read, a target equal to a stale cached rate would make clk_set_rate return 0
	// without calling the provider, and the register checks after it would fail.
	clk_get_rate(clk);		/* the framework compares with the rate it last read */
	ret = clk_set_rate(clk, rate);
	clk_put(clk);
	return ret;
}

// The arguments are not in bit order: sdiv goes to bits 12 and up, sout to bits 16 and up. Each
// field holds its factor minus 1, so CTL(39, 0, 3) means 24 MHz * 40 * 1 / 4 = 240 MHz.
#define CTL(intprog, sdiv, sout) (((intprog) << 24) | ((sdiv) << 12) | ((sout) << 16))

/* the rate read back from the registers, for each PLL kind */
static void krv_clk_pll_rate_test(struct kunit *test)
{
	// The fraction is a signed 32-bit value in units of 1/2^32, added to the multiplier only in
	// fractional mode: 0xc0000000 is -1/4, so 49.75 * 24 MHz = 1194 MHz. The audio scalers hold
	// divisor - 1 from bit 4 up, so 0x10 and 0x30 divide by 2 and 4, in bypass too (24 / 8 = 3
	// MHz). The idsp post register holds the divisor itself, and 0 there must give rate 0 rather
	// than a division by zero.
	static const struct {
		const struct t_pll *pll;
		u32 ctl, frac, pre, post;
		unsigned long rate;
	} cases[] = {
		{ &core, CTL(49, 0, 0), 0, 0, 0, 1200000000 },
		{ &core, CTL(49, 1, 0), 0, 0, 0, 2400000000UL },
		{ &core, CTL(49, 0, 1), 0, 0, 0, 600000000 },
		{ &core, CTL(49, 0, 0) | 0x20, 0, 0, 0, 0 },			/* powered down */
		{ &core, CTL(49, 0, 0) | 0x40, 0, 0, 0, 0 },			/* VCO halted */
		{ &core, CTL(49, 0, 0) | 0x04, 0, 0, 0, P },			/* bypass */
		{ &core, CTL(49, 0, 0) | 0x200000, 0, 0, 0, P },		/* forced bypass */
		{ &core, CTL(49, 0, 0) | 0x08, 0x40000000, 0, 0, 1206000000 },	/* + 1/4 */
		{ &core, CTL(49, 0, 0) | 0x08, 0x80000000, 0, 0, 1188000000 },	/* - 1/2 */
		{ &core, CTL(49, 0, 0) | 0x08, 0xc0000000, 0, 0, 1194000000 },	/* - 1/4 */
		{ &core, CTL(49, 0, 0), 0x40000000, 0, 0, 1200000000 },	/* not fractional */
		{ &audio, CTL(49, 0, 0), 0, 0x10, 0x30, 150000000 },		/* / 2 / 4 */
		{ &audio, CTL(49, 0, 0) | 0x04, 0, 0x10, 0x30, 3000000 },
		{ &idsp, CTL(49, 0, 0), 0, 0, 3, 200000000 },		/* / 3 / fixed 2 */
		{ &idsp, CTL(49, 0, 0) | 0x04, 0, 0, 3, 8000000 },		/* no fixed divider */
		{ &idsp, CTL(49, 0, 0), 0, 0, 0, 0 },			/* divisor 0 */
		{ &idsp, CTL(49, 0, 0) | 0x04, 0, 0, 0, 0 },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		t_pll_regs(cases[i].pll, cases[i].ctl, cases[i].frac, cases[i].pre, cases[i].post);
		KUNIT_EXPECT_EQ_MSG(test, t_rate(test, cases[i].pll->name), cases[i].rate,
				    "case %d (%s)", i, cases[i].pll->name);
	}
}

static void krv_clk_round_test(struct kunit *test)
{
	struct clk *c = clk_get(NULL, "pll_out_core"), *s = clk_get(NULL, "pll_out_sd");

	KUNIT_ASSERT_FALSE(test, IS_ERR(c));
	KUNIT_ASSERT_FALSE(test, IS_ERR(s));
	// The core PLL cannot offer 100 MHz and goes up to 108 MHz (24 * 9 / 2), which must then round
	// to itself. The fractional SD PLL has to offer 100 MHz exactly. The set-rate test expects the
	// same 108 MHz to be programmed.
	KUNIT_EXPECT_EQ(test, clk_round_rate(c, 100000000), 108000000L);
	KUNIT_EXPECT_EQ(test, clk_round_rate(c, 108000000), 108000000L);
	KUNIT_EXPECT_EQ(test, clk_round_rate(s, 100000000), 100000000L);
	clk_put(c);
	clk_put(s);
}

/* set-rate: the fields written, and the rate read back */
static void krv_clk_pll_set_test(struct kunit *test)
{
	// Doubling multiplier and divider together raises the VCO without changing the output: for 240
	// MHz, 10/1 and 20/2 give a VCO of 240 and 480 MHz, and 40/4 reaches 960 MHz. With a
	// post-scaler the PLL itself runs faster: 6 MHz on the audio clock is 24 * 32 / 8 = 96 MHz
	// divided by 16, stored as 0xf0. The fraction -1/8 is stored as 0xe0000000.
	static const struct {
		const struct t_pll *pll;
		// Requested rate and the rate read back afterwards; they differ only where the PLL has to
		// round, as in the 100 MHz row.
		unsigned long rate, got;
		u32 ctl;		/* multiplier, divider, bit 20 and fractional mode */
		u32 frac;		/* 0x5a5a5a5a: not written */
		u32 pre, post, ctrl2, ctrl3;
	} cases[] = {
		{ &core, 1200000000, 1200000000, CTL(49, 0, 0) | BIT(20), 0x5a5a5a5a, 0, 0,
		  0x3f770000, 0x00068300 },
		/* 10/1 doubled up to a VCO of 700 MHz or more: 40/4 */
		{ &core, 240000000, 240000000, CTL(39, 0, 3) | BIT(20), 0x5a5a5a5a, 0, 0,
		  0x3f770000, 0x00068300 },
		/* rounded up to 108 MHz: 9/2 doubled to 36/8 */
		{ &core, 100000000, 108000000, CTL(35, 0, 7) | BIT(20), 0x5a5a5a5a, 0, 0,
		  0x3f770000, 0x00068300 },
		/* fractional PLL, exact ratio: no fraction */
		{ &sd, 1200000000, 1200000000, CTL(49, 0, 0) | BIT(20), 0x5a5a5a5a, 0, 0,
		  0x3f770000, 0x00068300 },
		/* 41.875 = 42 - 1/8 */
		{ &sd, 1005000000, 1005000000, CTL(41, 0, 0) | BIT(20) | 0x08, 0xe0000000, 0, 0,
		  0x3f770000, 0x00069300 },
		/* below the parent: post-scaler 16, pre-scaler 1 */
		{ &audio, 6000000, 6000000, CTL(31, 0, 7) | BIT(20), 0x5a5a5a5a, 0x00, 0xf0,
		  0x3f770000, 0x00068300 },
		/* fixed divider 2, raw post-scaler 1 */
		{ &idsp, 300000000, 300000000, CTL(49, 0, 1) | BIT(20), 0x5a5a5a5a, 0, 1,
		  0x3f770001, 0x00068300 },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		const struct t_pll *p = cases[i].pll;

		/* a fractional PLL that was running: reset first */
		t_pll_regs(p, CTL(10, 2, 2) | 0x0c | BIT(21), 0x5a5a5a5a, 0x70, 0x70);
		// Cleared so that the values expected below can only come from the provider.
		w(p->ctrl2, 0);
		w(p->ctrl3, 0);
		KUNIT_EXPECT_EQ_MSG(test, t_set(test, p->name, cases[i].rate), 0, "case %d", i);
		// The whole word is compared, so the bypass, forced-bypass and old divider bits of the
		// starting value must be gone, and no reset or write-enable bit may be left set.
		KUNIT_EXPECT_EQ_MSG(test, r(p->ctrl), cases[i].ctl, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(p->frac), cases[i].frac, "case %d", i);
		if (p->pre)
			KUNIT_EXPECT_EQ_MSG(test, r(p->pre), cases[i].pre, "case %d", i);
		if (p->post)
			KUNIT_EXPECT_EQ_MSG(test, r(p->post), cases[i].post, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(p->ctrl2), cases[i].ctrl2, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(p->ctrl3), cases[i].ctrl3, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, t_rate(test, p->name), cases[i].got, "case %d", i);
	}
}

static void krv_clk_too_slow_test(struct kunit *test)
{
	// Taken before the request so that an older message of the same text cannot satisfy the check.
	u64 mark = korv_log_mark();

	// The starting word is valid and distinct, which lets the later comparison show that a refused
	// request wrote nothing. The core PLL has no post-scaler, so 12 MHz, below its 24 MHz input,
	// is out of reach. For the audio clock, 1 MHz * 16 = 16 MHz is still below the input.
	t_pll_regs(&core, CTL(49, 0, 0), 0, 0, 0);
	KUNIT_EXPECT_EQ(test, t_set(test, "pll_out_core", 12000000), -EINVAL);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "pll_out_core: Error: target rate is too slow"));
	KUNIT_EXPECT_EQ(test, r(core.ctrl), CTL(49, 0, 0));	/* untouched */
	/* with a post-scaler: too slow even divided by 16 */
	KUNIT_EXPECT_EQ(test, t_set(test, "gclk_audio", 1000000), -EINVAL);
}

/* the video-out PLL's fixed recipes and its general path */
static void krv_clk_vout_test(struct kunit *test)
{
	// The first row works out as 24 MHz * 99 * 5 / 4 / 10 = 297 MHz, with the same division by 10
	// as the last row. The 594 MHz row expects the same control word and pre-scaler and differs
	// only in ctrl2 and the register at 0x008.
	static const struct {
		unsigned long rate;
		u32 ctl, ctrl2, ctrl3, pre, hdmi_ctrl;
	} cases[] = {
		{ 297000000, CTL(0x62, 4, 0) | BIT(20) | 0x10, 0x3f700900, 0x00068306, 0x30, 0x1d },
		{ 594000000, CTL(0x62, 4, 0) | BIT(20) | 0x10, 0x3f701900, 0x00068306, 0x30, 0x11d },
		/* 61.875 / 10: 62 - 1/8, pre-scaler 1 */
		{ 148500000, CTL(61, 0, 0) | BIT(20) | 0x08, 0x3f770000, 0x00069300, 0x00, 0x1d },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		t_pll_regs(&hdmi, CTL(10, 0, 0), 0, 0, 0);
		w(0x008, 0);
		// Bit 0 is set beforehand so that the later 0x21 proves the provider keeps existing bits
		// when it adds its own.
		w(0x010, 0x01);
		KUNIT_EXPECT_EQ_MSG(test, t_set(test, "gclk_vo", cases[i].rate), 0, "case %d", i);
		/* the recipe leaves the forced reset it set before the new value */
		KUNIT_EXPECT_EQ_MSG(test, r(hdmi.ctrl) & ~0x10u, cases[i].ctl & ~0x10u, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(hdmi.ctrl2), cases[i].ctrl2, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(hdmi.ctrl3), cases[i].ctrl3, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(hdmi.pre), cases[i].pre, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(0x008), cases[i].hdmi_ctrl, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, r(0x010), 0x21u, "case %d", i);	/* bit 5 added */
		KUNIT_EXPECT_EQ_MSG(test, t_rate(test, "gclk_vo"), cases[i].rate, "case %d", i);
	}
}

/* dividers, source selects and fixed ratios follow their parents */
static void krv_clk_composite_test(struct kunit *test)
{
	struct clk *uart = clk_get(NULL, "gclk_uart0");
	struct clk *cortex_clk = clk_get(NULL, "gclk_cortex");

	KUNIT_ASSERT_FALSE(test, IS_ERR(uart));
	KUNIT_ASSERT_FALSE(test, IS_ERR(cortex_clk));
	// The parent is programmed and read first, because the framework computes a child's rate from
	// the parent's cached rate.
	t_pll_regs(&cortex, CTL(49, 0, 0), 0, 0, 0);
	KUNIT_EXPECT_EQ(test, t_rate(test, "gclk_cortex"), 1200000000UL);
	KUNIT_EXPECT_EQ(test, clk_set_parent(uart, cortex_clk), 0);
	KUNIT_EXPECT_EQ(test, r(0x1c8) & 3, 1u);
	w(0x038, 4);			/* the divisor itself */
	KUNIT_EXPECT_EQ(test, clk_get_rate(uart), 300000000UL);
	// 1200 MHz / 150 MHz = 8, and the register must hold 8 itself, not 8 - 1 as in the PLL fields.
	KUNIT_EXPECT_EQ(test, clk_set_rate(uart, 150000000), 0);
	KUNIT_EXPECT_EQ(test, r(0x038), 8u);
	// A divisor of 0 counts as 1, so the UART clock then runs at the full parent rate.
	w(0x038, 0);			/* left at 0 */
	KUNIT_EXPECT_EQ(test, clk_get_rate(uart), 1200000000UL);
	clk_put(uart);
	clk_put(cortex_clk);

	t_pll_regs(&core, CTL(49, 0, 0), 0, 0, 0);
	KUNIT_EXPECT_EQ(test, t_rate(test, "pll_out_core"), 1200000000UL);
	KUNIT_EXPECT_EQ(test, t_rate(test, "gclk_core"), 600000000UL);
	KUNIT_EXPECT_EQ(test, t_rate(test, "gclk_apb"), 150000000UL);
	t_pll_regs(&sd, CTL(49, 0, 0), 0, 0, 0);
	// The result is dropped on purpose: the call refreshes the cached PLL rate from which the SD
	// clock's rate is derived.
	t_rate(test, "pll_out_sd");
	// The upper half is filled with ones to show that it is ignored: only the low 16 bits divide,
	// 1200 / 6 = 200 MHz.
	w(0x00c, 0xffff0006);		/* 16-bit field */
	KUNIT_EXPECT_EQ(test, t_rate(test, "gclk_sd"), 200000000UL);
}

/* a node the providers cannot set up leaves its clock unregistered, with a message */
static void krv_clk_setup_failures_test(struct kunit *test)
{
	static const struct { const char *name, *logged; } cases[] = {
		{ "krv_bad_noparent", "pll-noparent: no parent found" },
		{ "krv_bad_noreg", "pll-noreg: failed to map ctrl3_reg" },
		{ "krv_bad_nodiv", "Fixed factor clock <ff-nodiv> must have a clock-div property" },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		struct clk *clk = clk_get(NULL, cases[i].name);

		KUNIT_EXPECT_TRUE_MSG(test, IS_ERR(clk), "%s", cases[i].name);
		// A failed expectation does not end the test, so a clock that was found after all still
		// has its reference released.
		if (!IS_ERR(clk))
			clk_put(clk);
		// Searches from mark 0 because this test does not trigger the setup that logs these
		// messages; a fresh mark would miss them.
		KUNIT_EXPECT_TRUE_MSG(test, korv_log_since(0, cases[i].logged), "%s", cases[i].logged);
	}
	/* the other nodes are unaffected */
	KUNIT_EXPECT_GT(test, t_rate(test, "gclk_uart0"), 0UL);
}

/* ---- /proc/korvantis/clock ---------------------------------------------------------- */

static ssize_t t_proc_write(struct kunit *test, const char *text, size_t len)
{
	// Opens the file anew for each write and returns what vfs_write gave, a byte count or a
	// negative error. The text goes over without its terminating NUL, as from a program's write
	// call; len must fit the 256-byte user buffer.
	struct file *f = korv_test_proc_open(test, "korvantis/clock", O_WRONLY);
	char __user *ubuf = korv_test_user_buf(test, 256);
	loff_t pos = 0;
	ssize_t n;

	KUNIT_ASSERT_NOT_NULL(test, f);
	KUNIT_ASSERT_NOT_NULL(test, ubuf);
	KUNIT_EXPECT_EQ(test, copy_to_user(ubuf, text, len), 0ul);
	n = vfs_write(f, ubuf, len, &pos);
	korv_test_close(test, f);
	return n;
}

static void krv_clk_proc_read_test(struct kunit *test)
{
	struct file *f = korv_test_proc_open(test, "korvantis/clock", O_RDONLY);
	char __user *ubuf = korv_test_user_buf(test, 4096);
	char *buf = kunit_kzalloc(test, 4096, GFP_KERNEL);
	char line[64];
	loff_t pos = 0;
	ssize_t n;
	char *a, *b, *c;

	KUNIT_ASSERT_NOT_NULL(test, f);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, ubuf);
	t_pll_regs(&core, CTL(49, 0, 0), 0, 0, 0);
	// Reads at most 4095 bytes into a zeroed buffer of 4096, so a NUL always remains for the
	// string searches below. The checks rely on this single read returning the lines they look
	// for.
	n = vfs_read(f, ubuf, 4095, &pos);
	KUNIT_EXPECT_GT(test, n, 0L);
	if (n <= 0 || copy_from_user(buf, ubuf, n))
		return;
	KUNIT_EXPECT_EQ(test, strncmp(buf, "\nClock Information:\n", 20), 0);
	KUNIT_EXPECT_NOT_NULL(test, strstr(buf, "\tpll_out_core:\t1200000000 Hz\n"));
	snprintf(line, sizeof(line), "\tgclk_core:\t%lu Hz\n", 600000000UL);
	KUNIT_EXPECT_NOT_NULL(test, strstr(buf, line));
	/* in the file's order; names no provider registered are left out */
	a = strstr(buf, "\tpll_out_core:");
	b = strstr(buf, "\tpll_out_sd:");
	c = strstr(buf, "\tgclk_cortex:");
	KUNIT_EXPECT_TRUE(test, a && b && c && a < b && b < c);
	KUNIT_EXPECT_NULL(test, strstr(buf, "gclk_axi"));
	KUNIT_EXPECT_NULL(test, strstr(buf, "osc"));
}

static void krv_clk_proc_write_test(struct kunit *test)
{
	// A ret of 0 stands for success and is replaced below by the text's length, since an accepted
	// write must consume all its bytes.
	static const struct { const char *text; ssize_t ret; } cases[] = {
		{ "pll_out_core 1200000000\n", 0 },		/* 0: the count */
		{ "pll_out_core 240000000", 0 },
		{ "nosuch 1000\n", -EINVAL },
		{ "a_clock_name_of_thirty_two_chars 1000\n", -EINVAL },
		{ "pll_out_core -5\n", -EINVAL },
		{ "pll_out_core\n", -EINVAL },
		{ "pll_out_core x\n", -EINVAL },
		{ "pll_out_core 12000000\n", -EINVAL },	/* the provider's refusal */
		{ "pll_out_core                                                     1\n", -EINVAL },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		size_t len = strlen(cases[i].text);
		u64 mark = korv_log_mark();
		ssize_t n, want;

		// Starts each row at 24 * 11 = 264 MHz, a rate no row asks for, so a refused write that
		// still touched the PLL would show.
		t_pll_regs(&core, CTL(10, 0, 0), 0, 0, 0);
		n = t_proc_write(test, cases[i].text, len);
		want = cases[i].ret;
		if (!want)
			want = len;
		KUNIT_EXPECT_EQ_MSG(test, n, want, "%s", cases[i].text);
		KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "!!!DANGEROUS!!!"));
		/* looked up: only names of 31 characters or less */
		KUNIT_EXPECT_EQ_MSG(test, korv_log_since(mark, "Invalid clk name"), i == 2,
				    "%s", cases[i].text);
		if (cases[i].ret)	/* nothing set */
			KUNIT_EXPECT_EQ_MSG(test, r(core.ctrl), CTL(10, 0, 0), "%s", cases[i].text);
	}
	t_pll_regs(&core, CTL(10, 0, 0), 0, 0, 0);
	// 23 is the text's length with no newline, which must be accepted too. Unlike the table rows,
	// this write is followed by a check that the new rate really took effect.
	KUNIT_EXPECT_EQ(test, t_proc_write(test, "pll_out_core 1200000000", 23), 23L);
	KUNIT_EXPECT_EQ(test, t_rate(test, "pll_out_core"), 1200000000UL);
	/* a name of 31 characters is looked up */
	{
		u64 mark = korv_log_mark();

		// 31 characters of name, a blank and one digit make 33 bytes. Together with the
		// 32-character row this pins the limit from both sides.
		KUNIT_EXPECT_EQ(test, t_proc_write(test, "a_clock_name_of_thirty_one_char 1", 33), -EINVAL);
		KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "Invalid clk name"));
	}
}

/* the file as a program reads and writes it (linux/user/korv_clock_user.c) */
static void krv_clk_user_test(struct kunit *test)
{
	u64 mark = korv_log_mark();

	t_pll_regs(&core, CTL(10, 0, 0), 0, 0, 0);
	t_rate(test, "pll_out_core");
	KUNIT_EXPECT_EQ_MSG(test, korv_run_user("/bin/korv_clock_user", NULL), 0,
			    "checks failed (see korv_clock_user: lines)");
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_clock_user: 0 failed"));
	// Expects the program to leave the core PLL at 1200 MHz, with the same control word the
	// set-rate test expects for that rate. A change to the last rate the program sets must be
	// matched here.
	KUNIT_EXPECT_EQ(test, r(core.ctrl), CTL(49, 0, 0) | BIT(20));
}

// KUnit walks this array until the empty entry, so new cases go before it.
static struct kunit_case krv_clk_cases[] = {
	KUNIT_CASE(krv_clk_pll_rate_test),
	KUNIT_CASE(krv_clk_round_test),
	KUNIT_CASE(krv_clk_pll_set_test),
	KUNIT_CASE(krv_clk_too_slow_test),
	KUNIT_CASE(krv_clk_vout_test),
	KUNIT_CASE(krv_clk_composite_test),
	KUNIT_CASE(krv_clk_setup_failures_test),
	KUNIT_CASE(krv_clk_proc_read_test),
	KUNIT_CASE(krv_clk_proc_write_test),
	KUNIT_CASE(krv_clk_user_test),
	{}
};

static struct kunit_suite krv_clk_suite = {
	.name = "korvantis_clk",
	.init = krv_clk_test_init,
	.test_cases = krv_clk_cases,
};
kunit_test_suite(krv_clk_suite);
