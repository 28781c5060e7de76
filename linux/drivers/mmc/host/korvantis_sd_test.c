// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the Korvantis SD/SDIO host, on a model of the controller, its SD PHY and a
 * small SDHC card.
 *
 * The controller model runs each command when the command half of TransferCtrl is written:
 * the card answers the commands the MMC core sends to bring up, read and write an SD card,
 * data moves by walking the descriptor table at AdmaAddr, and the tuning command passes only
 * inside the window (round and taps) a test chooses, from the PHY and latency registers.
 * Status bits are raised at the GIC while they are pending and signal-enabled. A command
 * finds no card answering while the SD clock is off, and data moved on a bus width other
 * than the card's (ACMD6) fails its CRC. For the fault paths a test can make
 * the card's tuning command never answer, add error bits to the status of one command,
 * leave a data command pending with its DMA armed until a controller reset, and hold
 * command or data lines busy. Each command's SD clock is worked out from the SD PLL's rate
 * (the test gives it), the gclk_sd divider register and the controller's divider.
 */
#include <kunit/test.h>
#include <linux/blkdev.h>
#include <linux/clk.h>
#include <linux/bio.h>
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/io.h>
#include <linux/irq.h>
#include <linux/kthread.h>
#include <linux/korvlink.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/mfd/syscon.h>
#include <linux/mmc/card.h>
#include <linux/mmc/host.h>
#include <linux/mmc/mmc.h>
#include <linux/mount.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/scatterlist.h>
#include <linux/vmalloc.h>

#include <linux/korvlink/test/korv_test_util.h>
#include "../core/core.h"
#include "../core/host.h"
#include "../core/mmc_ops.h"
#include "korvantis_sd.h"

// Runs the driver against register callbacks instead of hardware. ksm_start registers three
// register ranges and then creates the platform device, so probe, card detection and block I/O
// pass through ksm_read and ksm_write. A write to the transfer register calls ksm_command, which
// finishes the command at once and leaves status bits that ksm_update turns into an interrupt. The
// cases compare the driver's state, the model's registers and the card's backing store. They share
// one model and one bound device, so what a case changes is seen by the cases after it.
#define KSM_SECTORS	2048		/* 1 MB card */
#define KSM_RCA		0x1234

// The block the card returns for CMD19 on a 4-bit bus. The model hands it out only while the PHY
// settings lie inside the test's window.
static const u8 ksm_tuning_4bit[64] = {
	0xff, 0x0f, 0xff, 0x00, 0xff, 0xcc, 0xc3, 0xcc, 0xc3, 0x3c, 0xcc, 0xff, 0xfe, 0xff, 0xfe, 0xef,
	0xff, 0xdf, 0xff, 0xdd, 0xff, 0xfb, 0xff, 0xfb, 0xbf, 0xff, 0x7f, 0xff, 0x77, 0xf7, 0xbd, 0xef,
	0xff, 0xf0, 0xff, 0xf0, 0x0f, 0xfc, 0xcc, 0x3c, 0xcc, 0x33, 0xcc, 0xcf, 0xff, 0xef, 0xff, 0xee,
	0xff, 0xfd, 0xff, 0xfd, 0xdf, 0xff, 0xbf, 0xff, 0xbb, 0xff, 0xf7, 0xff, 0xf7, 0x7f, 0x7b, 0xde,
};

struct ksm {
	struct krv_regmodel rm, phy01, phy2;
	raw_spinlock_t lock;
	unsigned int irq;
	u32 reg[0x100 / 4];
	u32 phy[3];
	u8 *store;
	bool app, present;
	/* tuning window: round and first and last passing tap */
	int win_round, win_first, win_last;
	unsigned int tunings, cmds, writes_25, reads_18, resets;
	u32 last_mode, mode_25;
	/* the last commands: opcode, argument and command half of TransferCtrl */
	u32 op_log[16], arg_log[16], xfer_log[16];
	unsigned int nlog;
	u32 mode_18, ac12_data;		/* ac12_data: AutoCmd12Status at the last data command */
	/* the SD clock of each command */
	void __iomem *gclk_sd;
	unsigned long pll_rate;
	u32 last_clock;
	/* tuning: the clock of each search and its CMD19s */
	bool tune_mute;
	unsigned int npass;
	u32 pass_clock[20], pass_cmds[20];
	/* one command of opcode inject_op gets inject_st (and AutoCmd12Status inject_ac12) */
	int inject_op;
	u32 inject_st, inject_ac12;
	/* a data command of opcode hang_op never ends; its DMA stays armed until a reset */
	int hang_op;
	u32 dma_armed;
	u32 busy;			/* PresentState lines held in use */
	bool card_4bit;			/* the card's bus width (ACMD6), 1 bit after CMD0 */
};

static struct ksm ksm;

// Takes a byte offset below 0x100 and can be assigned to. The test cases read registers through it
// without taking the lock.
#define R(off)	ksm.reg[(off) / 4]

// Rebuilds the error summary from bits 31:16 each time, so it disappears once the driver has
// cleared the last error bit. Called after every register write: if an enabled bit is still
// pending after another was cleared, the interrupt is raised again, as a level-triggered line
// would do.
static void ksm_update(void)
{
	u32 st = R(SD_IRQ_STATUS) & ~SD_IRQ_ERROR;

	if (st >> 16)
		st |= SD_IRQ_ERROR;
	R(SD_IRQ_STATUS) = st;
	if (st & R(SD_IRQ_SIGNAL_ENABLE))
		krv_regmodel_raise_irq(ksm.irq);
}

/* the 128 bits of a long response (as the MMC core holds them) into Response[0..3] */
static void ksm_resp136(const u32 *c)
{
	// The controller drops the checksum byte, so bits 127:8 move down by 8 across the four
	// registers. With the CID below, c[0] 0x034b5253 and c[1] 0x444b5256 give Response[3]
	// 0x00034b52 and Response[2] 0x53444b52.
	R(SD_RESPONSE(3)) = c[0] >> 8;
	R(SD_RESPONSE(2)) = c[0] << 24 | c[1] >> 8;
	R(SD_RESPONSE(1)) = c[1] << 24 | c[2] >> 8;
	R(SD_RESPONSE(0)) = c[2] << 24 | c[3] >> 8;
}

/* moves len bytes between buf and the memory the descriptor table describes */
static bool ksm_dma(u8 *buf, u32 len, bool to_mem)
{
	// Treats bus addresses as physical addresses in the kernel's linear map, so the table and the
	// buffers must be reachable without an IOMMU translation.
	struct korvantis_adma_desc *d = phys_to_virt(R(SD_ADMA_ADDR));
	u32 done = 0;
	int i;

	for (i = 0; i < SD_ADMA_ENTRIES && done < len; i++) {
		u16 attr = le16_to_cpu(d[i].attr);
		u32 n = le16_to_cpu(d[i].len);
		void *p = phys_to_virt(le32_to_cpu(d[i].addr));

		// Only valid transfer descriptors are accepted; any other action in bits 5:4 fails the
		// whole transfer.
		if (!(attr & SD_ADMA_VALID) || (attr & 0x30) != SD_ADMA_TRAN)
			return false;
		if (attr & SD_ADMA_WORD)
			n *= 4;
		// The last descriptor may cover more than the card sends, so the copy is cut to what is
		// left of len.
		n = min(n, len - done);
		if (to_mem)
			memcpy(p, buf + done, n);
		else
			memcpy(buf + done, p, n);
		done += n;
		if (attr & SD_ADMA_END)
			break;
	}
	// False when the END descriptor came before len bytes were moved; the callers turn that into
	// an ADMA error.
	return done == len;
}

// Turns the PHY delay settings back into one linear scale, the inverse of what tuning programs.
// Within a coarse step of 64 taps, fine settings 63 down to 32 are taps 0 to 31, and settings 0 to
// 31 are taps 32 to 63. Coarse 1 with fine 4 is 64 + 36 = 100; coarse 3 with fine 55 is 192 + 8 =
// 200.
static int ksm_tap(void)
{
	u32 x = ksm.phy[1] & 0xff, coarse = (ksm.phy[2] >> 1) & 7;
	u32 f = x >= 32 ? 63 - x : x + 32;

	return coarse * 64 + f;
}

// Numbers the four combinations of clock polarity and read latency: polarity is bit 1 and latency
// minus one is bit 0. Polarity 1 with latency 1 is round 2, and polarity 0 with latency 2 is round
// 1.
static int ksm_round(void)
{
	return ((ksm.phy[0] >> 19) & 1) << 1 | ((R(SD_RD_LATENCY_CTRL) & 0xf) - 1);
}

/* the SD clock the card sees now: 0 while it is off */
static u32 ksm_clock(void)
{
	u32 div = ksm.gclk_sd ? readl(ksm.gclk_sd) & 0xffff : 1;
	u32 sd = (R(SD_MISC_CTRL1) >> 8) & 0xff;

	if (!(R(SD_MISC_CTRL1) & SD_MC1_SD_CLK_ENABLE) || !ksm.pll_rate)
		return 0;
	return ksm.pll_rate / max(div, 1U) / (sd ? 2 * sd : 1);
}

static void ksm_command(u32 xfer)
{
	u32 op = (xfer >> 24) & 0x3f, arg = R(SD_CMD_ARGUMENT), mode = xfer & 0xffff;
	u32 bs = R(SD_BLK_CTRL) & 0xfff, cnt = R(SD_BLK_CTRL) >> 16;
	u32 r1 = 4 << 9 | BIT(8), st = SD_IRQ_CMD_DONE;
	bool app = ksm.app, data = xfer & (SD_CMD_DATA_PRESENT << 16);
	u8 small[64] = {};

	ksm.app = false;
	ksm.cmds++;
	ksm.last_mode = mode;
	ksm.op_log[ksm.nlog % 16] = op;
	ksm.arg_log[ksm.nlog % 16] = arg;
	ksm.xfer_log[ksm.nlog % 16] = xfer >> 16;
	ksm.nlog++;
	ksm.last_clock = ksm_clock();
	if (data)
		ksm.ac12_data = R(SD_AUTO_CMD12_STATUS);
	if (!ksm.present || !(R(SD_MISC_CTRL1) & SD_MC1_SD_CLK_ENABLE)) {
		R(SD_IRQ_STATUS) |= SD_IRQ_CMD_TIMEOUT;
		return;
	}
	if (op == ksm.inject_op && !app) {
		ksm.inject_op = -1;
		R(SD_AUTO_CMD12_STATUS) |= ksm.inject_ac12;
		R(SD_IRQ_STATUS) |= SD_IRQ_CMD_DONE | ksm.inject_st;
		return;
	}
	if (op == ksm.hang_op && data) {
		ksm.dma_armed = 1;
		return;
	}
	if (op == 19) {
		if (!ksm.npass || ksm.pass_clock[ksm.npass - 1] != ksm.last_clock) {
			if (ksm.npass < ARRAY_SIZE(ksm.pass_clock))
				ksm.npass++;
			ksm.pass_clock[ksm.npass - 1] = ksm.last_clock;
			ksm.pass_cmds[ksm.npass - 1] = 0;
		}
		ksm.pass_cmds[ksm.npass - 1]++;
		/* the card never answers; after 16 full searches it answers at any tap */
		if (ksm.tune_mute && ksm.tunings < 16 * 1024) {
			ksm.tunings++;
			R(SD_IRQ_STATUS) |= SD_IRQ_CMD_TIMEOUT;
			return;
		}
	}
	/* data on a bus of another width than the card's arrives garbled */
	if (data && !!(R(SD_MISC_CTRL0) & SD_MC0_DATA_WIDTH) != ksm.card_4bit) {
		R(SD_IRQ_STATUS) |= SD_IRQ_CMD_DONE | SD_IRQ_DATA_CRC;
		return;
	}
	switch (app ? op | 0x100 : op) {
	case 0:
		ksm.card_4bit = false;
		break;
	case 8:
		R(SD_RESPONSE(0)) = arg & 0xfff;
		break;
	case 55:
		R(SD_RESPONSE(0)) = r1 | BIT(5);
		ksm.app = true;
		break;
	case 0x100 | 41:
		R(SD_RESPONSE(0)) = 0xc0300000;
		break;
	case 2: case 10: {
		static const u32 cid[4] = { 0x034b5253, 0x444b5256, 0x10000001, 0x2a016300 };

		ksm_resp136(cid);
		break;
	}
	case 9: {
		/* CSD 2.0: 25 MHz, classes 0x5b5, 512-byte blocks, C_SIZE 1 (1 MB) */
		static const u32 csd[4] = { 0x400e0032, 0x5b590000, 0x00017f80, 0x0a400000 };

		ksm_resp136(csd);
		break;
	}
	case 3:
		R(SD_RESPONSE(0)) = KSM_RCA << 16 | 0x0500;
		break;
	case 7:
	case 12:
		R(SD_RESPONSE(0)) = r1;
		st |= SD_IRQ_TRANSFER_DONE;
		break;
	case 0x100 | 6:
		ksm.card_4bit = (arg & 3) == 2;
		R(SD_RESPONSE(0)) = r1;
		break;
	case 13: case 16: case 23:
		R(SD_RESPONSE(0)) = r1;
		break;
	case 0x100 | 51:		/* SCR: spec 1.0, 1- and 4-bit */
		small[1] = 0x05;
		R(SD_RESPONSE(0)) = r1;
		if (!ksm_dma(small, 8, true))
			st = SD_IRQ_ADMA;
		else
			st |= SD_IRQ_TRANSFER_DONE;
		break;
	case 0x100 | 13:		/* SD status */
		R(SD_RESPONSE(0)) = r1;
		st |= ksm_dma(small, 64, true) ? SD_IRQ_TRANSFER_DONE : SD_IRQ_ADMA;
		break;
	case 19:
		ksm.tunings++;
		R(SD_RESPONSE(0)) = r1;
		if (ksm.tune_mute || (ksm_round() == ksm.win_round && ksm_tap() >= ksm.win_first &&
				      ksm_tap() <= ksm.win_last)) {
			memcpy(small, ksm_tuning_4bit, 64);
			st |= ksm_dma(small, 64, true) ? SD_IRQ_TRANSFER_DONE : SD_IRQ_ADMA;
		} else {
			st |= SD_IRQ_DATA_CRC;
		}
		break;
	case 17: case 18: case 24: case 25: {
		bool rd = op == 17 || op == 18;

		if (!data || bs != 512 || arg + cnt > KSM_SECTORS || !cnt) {
			st |= SD_IRQ_DATA_TIMEOUT;
			break;
		}
		if (op == 18) {
			ksm.reads_18++;
			ksm.mode_18 = mode;
		}
		if (op == 25) {
			ksm.writes_25++;
			ksm.mode_25 = mode;
		}
		R(SD_RESPONSE(0)) = r1;
		if (!ksm_dma(ksm.store + (size_t)arg * 512, cnt * 512, rd))
			st |= SD_IRQ_ADMA;
		else
			st |= SD_IRQ_TRANSFER_DONE;
		break;
	}
	default:			/* SDIO and MMC commands: no answer */
		st = SD_IRQ_CMD_TIMEOUT;
		break;
	}
	R(SD_IRQ_STATUS) |= st;
}

static int ksm_read(struct krv_regmodel *m, unsigned int off, unsigned int *val)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ksm.lock, flags);
	if (m == &ksm.phy01)
		*val = ksm.phy[off / 4];
	else if (m == &ksm.phy2)
		*val = ksm.phy[2];
	else if (off == SD_PRESENT_STATE)
		*val = (ksm.present ? SD_PS_CARD_INSERTED : 0) | SD_PS_LINES | ksm.busy;
	else
		*val = ksm.reg[(off & 0xff) / 4];
	raw_spin_unlock_irqrestore(&ksm.lock, flags);
	return 0;
}

static int ksm_write(struct krv_regmodel *m, unsigned int off, unsigned int val)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ksm.lock, flags);
	if (m == &ksm.phy01) {
		ksm.phy[off / 4] = val;
	} else if (m == &ksm.phy2) {
		ksm.phy[2] = val;
	} else {
		off &= 0xff;
		switch (off) {
		case SD_IRQ_STATUS:
			R(off) &= ~val;
			break;
		case SD_MISC_CTRL1:
			if (val & SD_MC1_SOFT_RESET_ALL) {
				u32 dly0 = R(SD_DELAY_CTRL0), dly1 = R(SD_DELAY_CTRL1);

				memset(ksm.reg, 0, sizeof(ksm.reg));
				R(SD_DELAY_CTRL0) = dly0;
				R(SD_DELAY_CTRL1) = dly1;
				ksm.resets++;
				ksm.dma_armed = 0;
				break;
			}
			R(off) = (val & ~SD_MC1_INT_CLK_STABLE) |
				 (val & SD_MC1_INT_CLK_ENABLE ? SD_MC1_INT_CLK_STABLE : 0);
			break;
		case SD_TRANSFER_CTRL:
			R(off) = val;
			ksm_command(val);
			break;
		default:
			R(off) = val;
		}
	}
	ksm_update();
	raw_spin_unlock_irqrestore(&ksm.lock, flags);
	return 0;
}

static struct platform_device *ksm_pdev;

// NULL when there is no device or when no driver has set its data, which is how ksm_start notices
// that probe did not succeed.
static struct korvantis_sd_host *ksm_host(void)
{
	return ksm_pdev ? platform_get_drvdata(ksm_pdev) : NULL;
}

// Polls for the core's detection work to add or remove the card, for up to 500 * 20 ms = 10 s. It
// needs a bound host, as the pointer is used unchecked.
static bool ksm_wait_card(bool present)
{
	struct korvantis_sd_host *h = ksm_host();
	int i;

	for (i = 0; i < 500; i++) {
		if (!!READ_ONCE(h->mmc->card) == present)
			return true;
		msleep(20);
	}
	return false;
}

static int ksm_start(struct kunit_suite *suite)
{
	struct device_node *np = of_find_node_by_path("/korv-sd-tests/sdmmc2@e001f000");

	if (!np)
		return -ENODEV;
	raw_spin_lock_init(&ksm.lock);
	ksm.store = vzalloc(KSM_SECTORS * 512);
	if (!ksm.store)
		return -ENOMEM;
	ksm.present = true;
	ksm.win_round = -1;
	ksm.inject_op = -1;
	ksm.hang_op = -1;
	/* gclk_sd's divider register in the clock/reset controller (plain memory) */
	ksm.gclk_sd = ioremap(0x7f21000c, 4);
	ksm.irq = irq_of_parse_and_map(np, 0);
	ksm.rm = (struct krv_regmodel){ .name = "sd", .base = 0xe001f000, .size = 0x1000,
					 .read = ksm_read, .write = ksm_write };
	ksm.phy01 = (struct krv_regmodel){ .name = "sdphy01", .base = 0x7f2104c8, .size = 8,
					    .read = ksm_read, .write = ksm_write };
	ksm.phy2 = (struct krv_regmodel){ .name = "sdphy2", .base = 0x7f2106f4, .size = 4,
					   .read = ksm_read, .write = ksm_write };
	krv_regmodel_register(&ksm.rm);
	krv_regmodel_register(&ksm.phy01);
	krv_regmodel_register(&ksm.phy2);
	ksm_pdev = of_platform_device_create(np, NULL, NULL);
	of_node_put(np);
	if (!ksm_pdev || !ksm_host())
		return -ENODEV;
	ksm.pll_rate = clk_get_rate(clk_get_parent(ksm_host()->clk));
	return 0;
}

static void ksm_stop(struct kunit_suite *suite)
{
	if (ksm_pdev)
		of_platform_device_destroy(&ksm_pdev->dev, NULL);
	ksm_pdev = NULL;
	krv_regmodel_unregister(&ksm.rm);
	krv_regmodel_unregister(&ksm.phy01);
	krv_regmodel_unregister(&ksm.phy2);
	if (ksm.gclk_sd)
		iounmap(ksm.gclk_sd);
	vfree(ksm.store);
}

/* ---------------------------------------------------------------- cases */

static void krv_sd_desc_test(struct kunit *test)
{
	// Each scatter entry yields a descriptor in words plus one in bytes for a remainder of 1 to 3.
	// 6 bytes become 1 word (0x29) and 2 bytes (0x23), while 3 bytes need only the second kind.
	// The END bit, 0x02, appears on the last descriptor of the list only: 512 and 7 bytes give 128
	// words, 1 word and 3 bytes.
	static const struct {
		u32 len[2];
		int n, count;
		u16 attr[3], dlen[3];
	} cases[] = {
		{ { 65536 }, 1, 1, { 0x2b }, { 16384 } },
		{ { 6 }, 1, 2, { 0x29, 0x23 }, { 1, 2 } },
		{ { 3 }, 1, 1, { 0x23 }, { 3 } },
		{ { 512, 7 }, 2, 3, { 0x29, 0x29, 0x23 }, { 128, 1, 3 } },
	};
	struct korvantis_adma_desc d[4];
	struct scatterlist sg[2];
	int i, j, n;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		sg_init_table(sg, cases[i].n);
		for (j = 0; j < cases[i].n; j++) {
			sg_dma_address(&sg[j]) = 0x40000000 + j * 0x10000;
			sg_dma_len(&sg[j]) = cases[i].len[j];
		}
		n = korvantis_sd_fill_desc(d, ARRAY_SIZE(d), sg, cases[i].n);
		KUNIT_ASSERT_EQ_MSG(test, n, cases[i].count, "case %d", i);
		for (j = 0; j < n; j++) {
			KUNIT_EXPECT_EQ_MSG(test, le16_to_cpu(d[j].attr), cases[i].attr[j], "case %d", i);
			KUNIT_EXPECT_EQ_MSG(test, le16_to_cpu(d[j].len), cases[i].dlen[j], "case %d", i);
		}
	}
	/* a list needing more descriptors than the table has is refused */
	sg_init_table(sg, 2);
	// 7 bytes take two descriptors, so two such entries need four and the table of three is one
	// short.
	sg_dma_len(&sg[0]) = 7;
	sg_dma_len(&sg[1]) = 7;
	KUNIT_EXPECT_EQ(test, korvantis_sd_fill_desc(d, 3, sg, 2), -EINVAL);
	/* the worst case of the host's segment limit fits the table */
	KUNIT_EXPECT_LE(test, ksm_host()->mmc->max_segs * 2, (unsigned int)SD_ADMA_ENTRIES);

	/* timeout counters: 100 ms at 40 ns per clock, and no timeout at all */
	KUNIT_EXPECT_EQ(test, korvantis_sd_timeout_counter(2500000), 9u);
	// Zero stands for no limit and gets the largest counter, 14; a wait too long to express is
	// capped at the same value.
	KUNIT_EXPECT_EQ(test, korvantis_sd_timeout_counter(0), 14u);
	KUNIT_EXPECT_EQ(test, korvantis_sd_timeout_counter(1), 0u);
	KUNIT_EXPECT_EQ(test, korvantis_sd_timeout_counter(1ULL << 40), 14u);
}

// Sends one page fragment straight to the block layer and sleeps until it completes. The page
// cache is not involved, so a read really goes to the card. len must not exceed the page.
static int ksm_bio(struct block_device *bdev, enum req_op op, sector_t sector,
		   struct page *page, unsigned int len)
{
	struct bio *bio = bio_alloc(bdev, 1, op | REQ_SYNC, GFP_KERNEL);
	int ret;

	bio->bi_iter.bi_sector = sector;
	bio_add_page(bio, page, len, 0);
	ret = submit_bio_wait(bio);
	bio_put(bio);
	return ret;
}

// Takes the card from detection to block I/O and checks each write twice: in the model's store,
// and by reading it back through the driver.
static void krv_sd_card_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();
	struct page *wp, *rp;
	struct block_device *bdev;
	dev_t devt;
	int i;

	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	KUNIT_EXPECT_TRUE(test, mmc_card_sd(h->mmc->card));
	KUNIT_EXPECT_EQ(test, h->mmc->ios.bus_width, (unsigned char)MMC_BUS_WIDTH_4);
	/* the disk comes up after the card: wait until it can be opened */
	bdev = ERR_PTR(-ENODEV);
	// Starts from an error pointer so that the loop is entered, then retries up to 250 times with
	// 20 ms sleeps, about 5 s. The device number is zero until the disk is registered.
	for (i = 0; i < 250 && IS_ERR(bdev); i++) {
		devt = name_to_dev_t("/dev/mmcblk0");
		if (devt)
			bdev = blkdev_get_by_dev(devt, FMODE_READ | FMODE_WRITE, NULL);
		if (IS_ERR(bdev))
			msleep(20);
	}
	KUNIT_ASSERT_FALSE(test, IS_ERR(bdev));
	KUNIT_EXPECT_EQ(test, bdev_nr_sectors(bdev), (sector_t)KSM_SECTORS);

	wp = alloc_page(GFP_KERNEL);
	rp = alloc_page(GFP_KERNEL);
	for (i = 0; i < PAGE_SIZE; i++)
		((u8 *)page_address(wp))[i] = i * 7 + 3;
	memset(page_address(rp), 0, PAGE_SIZE);

	// Cleared here so that only the commands of the page-sized write and the reads below are
	// counted, not those from bringing up the card.
	ksm.writes_25 = ksm.reads_18 = 0;
	KUNIT_EXPECT_EQ(test, ksm_bio(bdev, REQ_OP_WRITE, 64, wp, PAGE_SIZE), 0);
	// Looks into the store directly; a read-back alone could not show that the data landed at
	// sector 64.
	KUNIT_EXPECT_EQ(test, memcmp(ksm.store + 64 * 512, page_address(wp), PAGE_SIZE), 0);
	KUNIT_EXPECT_GT(test, ksm.writes_25, 0u);
	/* a multi-block write without CMD23 ends with the controller's own stop command */
	KUNIT_EXPECT_TRUE(test, ksm.mode_25 & SD_XFER_AUTO_CMD12);
	KUNIT_EXPECT_TRUE(test, ksm.mode_25 & SD_XFER_MULTI_BLK);
	KUNIT_EXPECT_EQ(test, ksm_bio(bdev, REQ_OP_READ, 64, rp, PAGE_SIZE), 0);
	KUNIT_EXPECT_EQ(test, memcmp(page_address(rp), page_address(wp), PAGE_SIZE), 0);
	/* one block, at the card's last sector */
	KUNIT_EXPECT_EQ(test, ksm_bio(bdev, REQ_OP_WRITE, KSM_SECTORS - 1, wp, 512), 0);
	// The page still holds the same pattern from the previous read and would match even if the
	// next read moved nothing.
	memset(page_address(rp), 0, PAGE_SIZE);
	KUNIT_EXPECT_EQ(test, ksm_bio(bdev, REQ_OP_READ, KSM_SECTORS - 1, rp, 512), 0);
	KUNIT_EXPECT_EQ(test, memcmp(page_address(rp), page_address(wp), 512), 0);
	KUNIT_EXPECT_EQ(test, memcmp(ksm.store + (KSM_SECTORS - 1) * 512, page_address(wp), 512), 0);

	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	__free_page(wp);
	__free_page(rp);
}

static void krv_sd_tuning_test(struct kunit *test)
{
	// win_first and win_last surround the tap tuning must settle on. For 70 to 130 the middle is
	// 100: coarse 1 goes to bits 3:1 of ctrl2 (0x8001 + 2 = 0x8003) and fine setting 4 is repeated
	// in three bytes of ctrl1. rdl holds the round's latency in each of four nibbles, and pol its
	// clock polarity.
	static const struct {
		int round, first, last;
		u32 ctrl1, ctrl2, rdl, pol;
	} cases[] = {
		/* middle tap 100: coarse 1, fine 36 -> 4 */
		{ 2, 70, 130, 0x040404, 0x8003, 0x1111, 1 },
		/* middle tap 10: coarse 0, fine 10 -> 53 */
		{ 1, 0, 20, 0x353535, 0x8001, 0x2222, 0 },
		/* middle tap 200: coarse 3, fine 8 -> 55 */
		{ 3, 150, 250, 0x373737, 0x8007, 0x2222, 1 },
	};
	struct korvantis_sd_host *h = ksm_host();
	int i, ret;

	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		u32 clock = h->clock;

		ksm.win_round = cases[i].round;
		ksm.win_first = cases[i].first;
		ksm.win_last = cases[i].last;
		ksm.tunings = 0;
		// Claiming the host keeps the core's own requests away while tuning commands are being
		// counted.
		mmc_claim_host(h->mmc);
		ret = korvantis_sd_execute_tuning(h->mmc, MMC_SEND_TUNING_BLOCK);
		mmc_release_host(h->mmc);
		KUNIT_EXPECT_EQ_MSG(test, ret, 0, "case %d", i);
		// Equals four rounds of 256 taps, so the scan must not stop early even when a window has
		// already been found.
		KUNIT_EXPECT_EQ_MSG(test, ksm.tunings, 1024u, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, ksm.phy[1], cases[i].ctrl1, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, ksm.phy[2], cases[i].ctrl2, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, R(SD_RD_LATENCY_CTRL), cases[i].rdl, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, (ksm.phy[0] >> 19) & 1, cases[i].pol, "case %d", i);
		/* a window found: the clock stays */
		KUNIT_EXPECT_EQ_MSG(test, h->clock, clock, "case %d", i);
	}
	/* no window at 50 MHz or below: -EIO, the clock unchanged */
	ksm.win_round = -1;
	mmc_claim_host(h->mmc);
	// Checked only at low clocks; above 50 MHz this case asserts nothing about the failure.
	if (h->clock <= 50000000) {
		u32 clock = h->clock;

		KUNIT_EXPECT_EQ(test, korvantis_sd_execute_tuning(h->mmc, MMC_SEND_TUNING_BLOCK),
				-EIO);
		KUNIT_EXPECT_EQ(test, h->clock, clock);
	}
	mmc_release_host(h->mmc);
	/* the card still reads after the failed tunings and their recoveries */
	mmc_claim_host(h->mmc);
	// A plain CMD13, which succeeds only if the host can still complete commands.
	KUNIT_EXPECT_EQ(test, mmc_send_status(h->mmc->card, NULL), 0);
	mmc_release_host(h->mmc);
}

static const char *ksm_param_path(const char *name, char *buf, size_t len)
{
	snprintf(buf, len, "module/korvantis_sd/parameters/%s", name);
	return buf;
}

// Returns what the write returned: the text's length when the parameter accepts it, or a negative
// error. The text goes in without a trailing newline.
static ssize_t ksm_param_write(struct kunit *test, const char *name, const char *val)
{
	char path[96];
	struct file *f = korv_test_sysfs_open(test, ksm_param_path(name, path, sizeof(path)),
					      O_WRONLY);
	loff_t pos = 0;
	ssize_t n;

	n = kernel_write(f, val, strlen(val), &pos);
	korv_test_close(test, f);
	return n;
}

// Reads at most 1023 bytes into a zeroed buffer of 1024, so the result is a terminated string. It
// closes f; the buffer belongs to the test and is freed with it.
static char *ksm_read_file(struct kunit *test, struct file *f)
{
	char *buf = kunit_kzalloc(test, 1024, GFP_KERNEL);
	loff_t pos = 0;
	ssize_t n = kernel_read(f, buf, 1023, &pos);

	KUNIT_EXPECT_GE(test, n, (ssize_t)0);
	korv_test_close(test, f);
	return buf;
}

static char *ksm_sdio_info(struct kunit *test)
{
	return ksm_read_file(test, korv_test_proc_open(test, "korvantis/sdio_info", O_RDONLY));
}

// Writes the module parameters through sysfs and checks three effects: refusal of bad text, the
// bits reaching the controller and pad registers, and the report in sdio_info. The later checks
// build on values set by the table, such as input delay 7 and output clock delay 3.
static void krv_sd_param_test(struct kunit *test)
{
	static const struct { const char *name, *val; bool ok; } cases[] = {
		{ "sdio_host_odly", "8", false },
		{ "sdio_host_odly", "-2", false },
		{ "sdio_host_idly", "7", true },
		{ "sdio_host_ocly", "0x3", true },
		{ "sdio_clk_ds", "4", false },
		{ "sdio_cmd_ds", "3", true },
		{ "sdio_data_ds", "-1", true },
		{ "sdio_host_max_frequency", "0", false },
		{ "sdio_host_max_frequency", "abc", false },
		{ "force_sdio_host_high_speed", "1x", false },
	};
	struct korvantis_sd_host *h = ksm_host();
	struct device_node *np;
	struct regmap *rct;
	unsigned int w0, w1;
	u32 f_max = h->mmc->f_max;
	char *info;
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		ssize_t n = ksm_param_write(test, cases[i].name, cases[i].val);

		if (cases[i].ok)
			KUNIT_EXPECT_EQ_MSG(test, n, (ssize_t)strlen(cases[i].val), "case %d", i);
		else
			KUNIT_EXPECT_LT_MSG(test, n, (ssize_t)0, "case %d", i);
	}
	KUNIT_EXPECT_EQ(test, (R(SD_DELAY_CTRL1) >> 22) & 7, 3u);
	// The refused frequencies 0 and abc must not have touched the limit.
	KUNIT_EXPECT_EQ(test, h->mmc->f_max, f_max);

	/* output data delay 5 in its four fields, input fields left alone */
	KUNIT_EXPECT_GT(test, ksm_param_write(test, "sdio_host_odly", "5"), 0L);
	// From bit 6 upwards the register holds four groups of six bits, each 0x2f: output delay 5 in
	// the upper three bits and the earlier input delay 7 in the lower three.
	KUNIT_EXPECT_EQ(test, R(SD_DELAY_CTRL0), 0x2fbefbc0u);
	/* hex is applied as stored */
	KUNIT_EXPECT_GT(test, ksm_param_write(test, "sdio_host_max_frequency", "0x1000000"), 0L);
	KUNIT_EXPECT_EQ(test, h->mmc->f_max, 0x1000000u);
	// Put back by hand, so that the limit does not stay lowered for the cases that follow.
	h->mmc->f_max = f_max;

	np = of_find_node_by_path("sd2");
	KUNIT_ASSERT_NOT_NULL(test, np);
	rct = syscon_regmap_lookup_by_phandle(np, "krv,rct-regmap");
	of_node_put(np);
	KUNIT_ASSERT_FALSE(test, IS_ERR(rct));
	// Opposite starting values make both clearing and setting visible. Strength 2 is binary 10:
	// its low bit clears bits 8:5 in the first word and its high bit sets bits 8:5 in the second,
	// while all other bits must stay.
	regmap_write(rct, 0x32c, 0xffffffff);
	regmap_write(rct, 0x330, 0);
	KUNIT_EXPECT_GT(test, ksm_param_write(test, "sdio_data_ds", "2"), 0L);
	regmap_read(rct, 0x32c, &w0);
	regmap_read(rct, 0x330, &w1);
	KUNIT_EXPECT_EQ(test, w0, 0xfffffe1fu);
	KUNIT_EXPECT_EQ(test, w1, 0x1e0u);

	KUNIT_EXPECT_GT(test, ksm_param_write(test, "force_sdio_host_high_speed", "1"), 0L);
	KUNIT_EXPECT_TRUE(test, R(SD_MISC_CTRL0) & SD_MC0_HIGH_SPEED);
	KUNIT_EXPECT_GT(test, ksm_param_write(test, "force_sdio_host_high_speed", "3"), 0L);
	KUNIT_EXPECT_TRUE(test, R(SD_MISC_CTRL0) & SD_MC0_HIGH_SPEED);

	info = ksm_sdio_info(test);
	KUNIT_EXPECT_NOT_NULL(test, strstr(info, "SDIO high speed mode:            yes\n"));
	KUNIT_EXPECT_NOT_NULL(test, strstr(info, "SDIO output data delay:          5\n"));
	KUNIT_EXPECT_NOT_NULL(test, strstr(info, "SDIO output clock delay:         3\n"));
	KUNIT_EXPECT_NOT_NULL(test, strstr(info, "SDIO input data delay:           7\n"));
	KUNIT_EXPECT_NOT_NULL(test, strstr(info, "SDIO data driving strength:      4 mA(2)\n"));
	// Clock and command strengths come from the pad registers, not from the parameters. The
	// presets above left their low bit 1 and high bit 0, hence 1, although sdio_cmd_ds was written
	// as 3.
	KUNIT_EXPECT_NOT_NULL(test, strstr(info, "SDIO clock driving strength:     8 mA(1)\n"));
	KUNIT_EXPECT_NOT_NULL(test, strstr(info, "SDIO command driving strength:   8 mA(1)\n"));

	KUNIT_EXPECT_GT(test, ksm_param_write(test, "force_sdio_host_high_speed", "0"), 0L);
	KUNIT_EXPECT_FALSE(test, R(SD_MISC_CTRL0) & SD_MC0_HIGH_SPEED);
	ksm_param_write(test, "force_sdio_host_high_speed", "-1");
}

/* writes and reads of files without kernel-buffer I/O, through a user buffer */
static ssize_t ksm_uwrite(struct kunit *test, struct file *f, const char *text, size_t len)
{
	char __user *ubuf = korv_test_user_buf(test, 64);
	loff_t pos = 0;

	KUNIT_ASSERT_NOT_NULL(test, ubuf);
	KUNIT_EXPECT_EQ(test, copy_to_user(ubuf, text, len), 0ul);
	return vfs_write(f, ubuf, len, &pos);
}

// Starts at position 0 every time, so a file kept open can be read again after a write. Only the n
// bytes actually read are copied to buf, which gets no terminator.
static ssize_t ksm_uread(struct kunit *test, struct file *f, char *buf, size_t len)
{
	char __user *ubuf = korv_test_user_buf(test, 64);
	loff_t pos = 0;
	ssize_t n;

	KUNIT_ASSERT_NOT_NULL(test, ubuf);
	n = vfs_read(f, ubuf, len, &pos);
	if (n > 0)
		KUNIT_EXPECT_EQ(test, copy_from_user(buf, ubuf, n), 0ul);
	return n;
}

static ssize_t ksm_fixed_cd_write(struct kunit *test, const char *text, size_t len)
{
	struct file *f = korv_test_proc_open(test, "korvantis/mmc_fixed_cd", O_WRONLY);
	ssize_t n = ksm_uwrite(test, f, text, len);

	korv_test_close(test, f);
	return n;
}

// Drives the card-detect override through procfs and debugfs while the model's card stays present
// throughout, so each removal or return is caused by fixed_cd alone.
static void krv_sd_files_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();
	struct file_system_type *fs;
	struct vfsmount *mnt;
	struct file *f;
	char buf[8] = {};
	char path[64];
	char *text;

	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	KUNIT_EXPECT_EQ(test, ksm_fixed_cd_write(test, "0 1", 3), (ssize_t)-EFAULT);
	KUNIT_EXPECT_EQ(test, ksm_fixed_cd_write(test, "1 1\n", 4), (ssize_t)-EFAULT);
	KUNIT_EXPECT_EQ(test, ksm_fixed_cd_write(test, "2 0\n", 4), 4L);
	KUNIT_EXPECT_EQ(test, h->fixed_cd, 0);
	text = ksm_read_file(test, korv_test_proc_open(test, "korvantis/mmc_fixed_cd", O_RDONLY));
	KUNIT_EXPECT_STREQ(test, text, "mmc2 fixed_cd=0\n");
	/* card forced out: the core removes it */
	KUNIT_EXPECT_TRUE(test, ksm_wait_card(false));

	/* the debugfs file of the host */
	fs = get_fs_type("debugfs");
	KUNIT_ASSERT_NOT_NULL(test, fs);
	// A mount private to this test, so it does not matter whether user space has mounted debugfs.
	// The file system reference from get_fs_type is dropped once the mount exists.
	mnt = kern_mount(fs);
	put_filesystem(fs);
	KUNIT_ASSERT_FALSE(test, IS_ERR(mnt));
	snprintf(path, sizeof(path), "%s/krvhost/fixed_cd", mmc_hostname(h->mmc));
	f = file_open_root_mnt(mnt, path, O_RDWR, 0);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, ksm_uread(test, f, buf, sizeof(buf)), 4L);
	// The file gives four bytes: the number and a newline padded with NUL to three, then another
	// newline. The embedded NUL is why bytes are compared and not strings.
	KUNIT_EXPECT_EQ(test, memcmp(buf, "0\n\0\n", 4), 0);
	KUNIT_EXPECT_EQ(test, ksm_uwrite(test, f, "0x10", 4), 4L);
	// 0x10 is accepted as hex and ends up as 1, not as 16.
	KUNIT_EXPECT_EQ(test, h->fixed_cd, 1);
	KUNIT_EXPECT_EQ(test, ksm_uread(test, f, buf, sizeof(buf)), 4L);
	KUNIT_EXPECT_EQ(test, memcmp(buf, "1\n\0\n", 4), 0);
	fput(f);
	KUNIT_EXPECT_TRUE(test, ksm_wait_card(true));

	/* back to automatic detection: the card is there */
	KUNIT_EXPECT_EQ(test, ksm_fixed_cd_write(test, "2 2\n", 4), 4L);
	KUNIT_EXPECT_EQ(test, h->fixed_cd, -1);
	f = file_open_root_mnt(mnt, path, O_RDONLY, 0);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, ksm_uread(test, f, buf, sizeof(buf)), 4L);
	KUNIT_EXPECT_EQ(test, memcmp(buf, "-1\n\n", 4), 0);
	fput(f);
	// Both opened files have been released by now; an open file would keep the mount busy.
	kern_unmount(mnt);
	KUNIT_EXPECT_TRUE(test, ksm_wait_card(true));
}

// Checks the pairing of frequency change events: the semaphore is taken once by the pre-change
// event and given back once. Surplus post-change events, before or after a pair, must leave the
// count at 1, since a count of 2 would let a second holder in.
static void krv_sd_events_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();

	/* a post-change without a pre-change gives nothing back */
	korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 1u);
	korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 0u);
	KUNIT_EXPECT_TRUE(test, h->pre_change);
	korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 1u);
	korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 1u);
}

static u32 ksm_get(u32 *field)
{
	unsigned long flags;
	u32 v;

	raw_spin_lock_irqsave(&ksm.lock, flags);
	v = *field;
	raw_spin_unlock_irqrestore(&ksm.lock, flags);
	return v;
}

/* the opcodes of the commands since mark, as a string of "op," */
static void ksm_ops_since(unsigned int mark, char *buf, size_t len)
{
	unsigned int i, n = 0;

	buf[0] = 0;
	for (i = mark; i < ksm_get(&ksm.nlog) && n + 4 < len; i++)
		n += scnprintf(buf + n, len - n, "%u,", ksm.op_log[i % 16]);
}

/* the SD PLL at rate for the test's clocks; returns the rate it had */
static unsigned long ksm_pll(struct kunit *test, unsigned long rate)
{
	struct clk *pll = clk_get_parent(ksm_host()->clk);
	unsigned long old = clk_get_rate(pll);

	KUNIT_ASSERT_EQ(test, clk_set_rate(pll, rate), 0);
	ksm.pll_rate = clk_get_rate(pll);
	return old;
}

static void ksm_pll_restore(unsigned long rate)
{
	clk_set_rate(clk_get_parent(ksm_host()->clk), rate);
	ksm.pll_rate = clk_get_rate(clk_get_parent(ksm_host()->clk));
}

/*
 * A tuning from 200 MHz with a card that never answers CMD19: every search runs at its own
 * clock, each at least 10 MHz below the last, and the tuning ends with -ECANCELED before
 * the clock would reach 50 MHz, in at most 15 searches.
 */
static void krv_sd_tuning_bound_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();
	struct mmc_host *mmc = h->mmc;
	u32 f_max = mmc->f_max, clock, old_clock;
	unsigned long pll;
	unsigned int i, total = 0;
	ktime_t t0;
	s64 ms;
	int ret;

	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	pll = ksm_pll(test, 1512000000);
	mmc_claim_host(mmc);
	old_clock = mmc->ios.clock;
	mmc->f_max = 200000000;
	mmc_set_clock(mmc, 200000000);
	KUNIT_EXPECT_GT(test, h->clock, 150000000u);
	ksm.npass = 0;
	ksm.tunings = 0;
	ksm.tune_mute = true;
	t0 = ktime_get();
	ret = korvantis_sd_execute_tuning(mmc, MMC_SEND_TUNING_BLOCK);
	ms = ktime_ms_delta(ktime_get(), t0);
	ksm.tune_mute = false;
	KUNIT_EXPECT_EQ(test, ret, -ECANCELED);
	KUNIT_EXPECT_GE(test, ksm.npass, 2u);
	KUNIT_EXPECT_LE(test, ksm.npass, (unsigned int)KORVANTIS_SD_TUNING_PASSES);
	for (i = 0; i < ksm.npass; i++) {
		total += ksm.pass_cmds[i];
		KUNIT_EXPECT_EQ_MSG(test, ksm.pass_cmds[i], 1024u, "search %u at %u Hz", i,
				    ksm.pass_clock[i]);
		if (i)
			KUNIT_EXPECT_LE_MSG(test, ksm.pass_clock[i],
					    ksm.pass_clock[i - 1] - 10000000, "search %u", i);
	}
	KUNIT_EXPECT_GT(test, ksm.pass_clock[ksm.npass - 1], 50000000u);
	KUNIT_EXPECT_LE(test, ksm.pass_clock[ksm.npass - 1], 60000000u);
	kunit_info(test, "tuning of a card that never answers: %u CMD19s in %u searches, %lld ms\n",
		   total, ksm.npass, ms);

	/* a re-tune lowers the clock by 10 MHz first; at 55 MHz or below it gives up at once */
	mmc_set_clock(mmc, 200000000);
	ksm.npass = 0;
	ksm.win_round = 1;
	ksm.win_first = 10;
	ksm.win_last = 40;
	clock = h->clock;
	mmc->doing_retune = 1;
	ret = korvantis_sd_execute_tuning(mmc, MMC_SEND_TUNING_BLOCK);
	mmc->doing_retune = 0;
	KUNIT_EXPECT_EQ(test, ret, 0);
	KUNIT_EXPECT_LE(test, h->clock, clock - 10000000);
	KUNIT_EXPECT_EQ(test, ksm.npass, 1u);
	KUNIT_EXPECT_EQ(test, ksm.pass_clock[0], h->clock);
	/* the commands after it keep the lower clock */
	clock = h->clock;
	KUNIT_EXPECT_EQ(test, mmc_send_status(mmc->card, NULL), 0);
	KUNIT_EXPECT_EQ(test, h->clock, clock);
	KUNIT_EXPECT_EQ(test, ksm.last_clock, clock);

	mmc_set_clock(mmc, 55000000);
	ksm.npass = 0;
	mmc->doing_retune = 1;
	ret = korvantis_sd_execute_tuning(mmc, MMC_SEND_TUNING_BLOCK);
	mmc->doing_retune = 0;
	KUNIT_EXPECT_EQ(test, ret, -ECANCELED);
	KUNIT_EXPECT_EQ(test, ksm.npass, 0u);
	ksm.win_round = -1;

	/* below the controller clock / 256: the divider field never wraps to "undivided" */
	/* (below f_min, so not through the core's clock setting) */
	mmc->ios.clock = 50000;
	mmc->ops->set_ios(mmc, &mmc->ios);
	KUNIT_EXPECT_NE(test, (R(SD_MISC_CTRL1) >> 8) & 0xff, 0u);
	KUNIT_EXPECT_GT(test, h->clock, 0u);
	KUNIT_EXPECT_LE(test, h->clock, 50000u);
	KUNIT_EXPECT_EQ(test, h->clock, (u32)(clk_get_rate(h->clk) /
					      (2 * ((R(SD_MISC_CTRL1) >> 8) & 0xff))));
	KUNIT_EXPECT_EQ(test, ksm_clock(), h->clock);

	mmc->f_max = f_max;
	mmc_release_host(mmc);
	ksm_pll_restore(pll);
	mmc_claim_host(mmc);
	mmc_set_clock(mmc, old_clock);
	KUNIT_EXPECT_EQ(test, mmc_send_status(mmc->card, NULL), 0);
	mmc_release_host(mmc);
}

enum ksm_kind { K_CMD, K_DATA, K_STOP };

/* one request on the card: CMD13, a CMD17 read or a CMD18 read of two blocks with stop */
struct ksm_req {
	struct mmc_request mrq;
	struct mmc_command sbc, cmd, stop;
	struct mmc_data data;
	struct scatterlist sg;
	u8 *buf;
};

static void ksm_req_init(struct kunit *test, struct ksm_req *r, u32 op, u32 sector,
			 unsigned int blocks, bool write, bool sbc)
{
	struct mmc_card *card = ksm_host()->mmc->card;

	memset(r, 0, sizeof(*r));
	r->mrq.cmd = &r->cmd;
	r->cmd.opcode = op;
	if (op == MMC_SEND_STATUS) {
		r->cmd.arg = card->rca << 16;
		r->cmd.flags = MMC_RSP_R1 | MMC_CMD_AC;
		return;
	}
	r->buf = kunit_kzalloc(test, blocks * 512, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, r->buf);
	r->cmd.arg = sector;
	r->cmd.flags = MMC_RSP_R1 | MMC_CMD_ADTC;
	r->data.blksz = 512;
	r->data.blocks = blocks;
	r->data.flags = write ? MMC_DATA_WRITE : MMC_DATA_READ;
	r->data.timeout_ns = 100 * NSEC_PER_MSEC;
	sg_init_one(&r->sg, r->buf, blocks * 512);
	r->data.sg = &r->sg;
	r->data.sg_len = 1;
	r->mrq.data = &r->data;
	if (blocks > 1) {
		r->stop.opcode = MMC_STOP_TRANSMISSION;
		r->stop.flags = MMC_RSP_R1B | MMC_CMD_AC;
		r->mrq.stop = &r->stop;
	}
	if (sbc) {
		r->sbc.opcode = MMC_SET_BLOCK_COUNT;
		r->sbc.arg = blocks;
		r->sbc.flags = MMC_RSP_R1 | MMC_CMD_AC;
		r->mrq.sbc = &r->sbc;
	}
}

/*
 * Runs the request with the host claimed; with op >= 0 the first command op on the card
 * then gets the status bits st (and AutoCmd12Status ac12): set only once the host is ours,
 * so that no command of the core's (a detect's CMD13) takes them.
 */
static void ksm_req_inject(struct ksm_req *r, int op, u32 st, u32 ac12)
{
	struct mmc_host *mmc = ksm_host()->mmc;

	mmc_claim_host(mmc);
	ksm.inject_st = st;
	ksm.inject_ac12 = ac12;
	WRITE_ONCE(ksm.inject_op, op);
	mmc_wait_for_req(mmc, &r->mrq);
	mmc_release_host(mmc);
}

static void ksm_req_run(struct ksm_req *r)
{
	ksm_req_inject(r, -1, 0, 0);
}

/* the controller's error bits as the MMC core's codes, and a recovery after each */
static void krv_sd_errors_test(struct kunit *test)
{
	static const struct {
		const char *what;
		enum ksm_kind kind;
		u32 st, ac12;
		int cmd, data, stop;
	} cases[] = {
		{ "cmd crc", K_CMD, SD_IRQ_CMD_CRC, 0, -EILSEQ, 0, 0 },
		{ "cmd end bit", K_CMD, SD_IRQ_CMD_END_BIT, 0, -EILSEQ, 0, 0 },
		{ "cmd timeout", K_CMD, SD_IRQ_CMD_TIMEOUT, 0, -ETIMEDOUT, 0, 0 },
		{ "cmd index", K_CMD, SD_IRQ_CMD_INDEX, 0, -EIO, 0, 0 },
		{ "crc before timeout", K_CMD, SD_IRQ_CMD_CRC | SD_IRQ_CMD_TIMEOUT, 0,
		  -EILSEQ, 0, 0 },
		{ "busy timeout without data", K_CMD, SD_IRQ_DATA_TIMEOUT, 0, -ETIMEDOUT, 0, 0 },
		/* an error bit the driver has no code for: "Miss error", the command fails */
		{ "current limit", K_CMD, BIT(23), 0, -EIO, 0, 0 },
		{ "data crc", K_DATA, SD_IRQ_DATA_CRC, 0, 0, -EILSEQ, 0 },
		{ "data end bit", K_DATA, SD_IRQ_DATA_END_BIT, 0, 0, -EILSEQ, 0 },
		{ "data timeout", K_DATA, SD_IRQ_DATA_TIMEOUT, 0, 0, -ETIMEDOUT, 0 },
		{ "adma", K_DATA, SD_IRQ_ADMA, 0, 0, -EIO, 0 },
		{ "cmd and data", K_DATA, SD_IRQ_CMD_TIMEOUT | SD_IRQ_DATA_CRC, 0,
		  -ETIMEDOUT, -EILSEQ, 0 },
		{ "auto cmd12 crc", K_STOP, SD_IRQ_AUTO_CMD12, SD_AC12_CRC, 0, 0, -EILSEQ },
		{ "auto cmd12 end bit", K_STOP, SD_IRQ_AUTO_CMD12, SD_AC12_END_BIT, 0, 0, -EILSEQ },
		{ "auto cmd12 timeout", K_STOP, SD_IRQ_AUTO_CMD12, SD_AC12_TIMEOUT, 0, 0,
		  -ETIMEDOUT },
		{ "auto cmd12 crc and timeout", K_STOP, SD_IRQ_AUTO_CMD12,
		  SD_AC12_CRC | SD_AC12_TIMEOUT, 0, 0, -EILSEQ },
		{ "auto cmd12 not executed", K_STOP, SD_IRQ_AUTO_CMD12, SD_AC12_NOT_EXE, 0, 0, -EIO },
		{ "auto cmd12 index", K_STOP, SD_IRQ_AUTO_CMD12, SD_AC12_INDEX, 0, 0, -EIO },
	};
	struct korvantis_sd_host *h = ksm_host();
	struct ksm_req *r = kunit_kzalloc(test, sizeof(*r), GFP_KERNEL);
	unsigned int i, resets;
	u64 mark = korv_log_mark();

	KUNIT_ASSERT_NOT_NULL(test, r);
	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		static const u32 kind_op[] = {
			[K_CMD] = MMC_SEND_STATUS, [K_DATA] = MMC_READ_SINGLE_BLOCK,
			[K_STOP] = MMC_READ_MULTIPLE_BLOCK,
		};
		static const unsigned int kind_blocks[] = { [K_CMD] = 1, [K_DATA] = 1, [K_STOP] = 2 };
		u32 op = kind_op[cases[i].kind];
		unsigned int blocks = kind_blocks[cases[i].kind];

		ksm_req_init(test, r, op, 8, blocks, false, false);
		resets = ksm_get(&ksm.resets);
		ksm_req_inject(r, op, cases[i].st, cases[i].ac12);
		KUNIT_EXPECT_EQ_MSG(test, ksm.inject_op, -1, "%s: not injected", cases[i].what);
		KUNIT_EXPECT_EQ_MSG(test, r->cmd.error, cases[i].cmd, "%s", cases[i].what);
		if (cases[i].kind != K_CMD)
			KUNIT_EXPECT_EQ_MSG(test, r->data.error, cases[i].data, "%s", cases[i].what);
		if (cases[i].kind == K_STOP)
			KUNIT_EXPECT_EQ_MSG(test, r->stop.error, cases[i].stop, "%s", cases[i].what);
		KUNIT_EXPECT_EQ_MSG(test, ksm_get(&ksm.resets), resets + 1, "%s: recovery",
				    cases[i].what);
	}
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "Miss error: 0x8001, 0x0080!"));
	/* the recoveries kept the clock: the card still answers at the recorded clock */
	mmc_claim_host(h->mmc);
	KUNIT_EXPECT_EQ(test, mmc_send_status(h->mmc->card, NULL), 0);
	mmc_release_host(h->mmc);
	KUNIT_EXPECT_EQ(test, ksm.last_clock, h->clock);
}

/* CMD23 before a multi-block transfer, the manual stop after a failed one, and without auto CMD12 */
static void krv_sd_cmd23_stop_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();
	struct ksm_req *r = kunit_kzalloc(test, sizeof(*r), GFP_KERNEL);
	u64 mark = korv_log_mark();
	unsigned int nlog;
	char ops[64];
	int i;

	KUNIT_ASSERT_NOT_NULL(test, r);
	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));

	/* CMD23, then the write without auto CMD12 and with Cmd23Disable, and no stop */
	ksm_req_init(test, r, MMC_WRITE_MULTIPLE_BLOCK, 100, 2, true, true);
	for (i = 0; i < 1024; i++)
		r->buf[i] = i ^ 0x5a;
	nlog = ksm_get(&ksm.nlog);
	ksm_req_run(r);
	KUNIT_EXPECT_EQ(test, r->sbc.error, 0);
	KUNIT_EXPECT_EQ(test, r->cmd.error, 0);
	KUNIT_EXPECT_EQ(test, r->data.error, 0);
	KUNIT_EXPECT_EQ(test, r->data.bytes_xfered, 1024u);
	ksm_ops_since(nlog, ops, sizeof(ops));
	KUNIT_EXPECT_STREQ(test, ops, "23,25,");
	KUNIT_EXPECT_EQ(test, ksm.arg_log[nlog % 16], 2u);
	KUNIT_EXPECT_FALSE(test, ksm.mode_25 & SD_XFER_AUTO_CMD12);
	KUNIT_EXPECT_TRUE(test, ksm.ac12_data & SD_AC12_CMD23_DISABLE);
	KUNIT_EXPECT_EQ(test, memcmp(ksm.store + 100 * 512, r->buf, 1024), 0);

	/* the write's data fails: the driver sends the stop itself */
	ksm_req_init(test, r, MMC_WRITE_MULTIPLE_BLOCK, 100, 2, true, true);
	nlog = ksm_get(&ksm.nlog);
	ksm_req_inject(r, MMC_WRITE_MULTIPLE_BLOCK, SD_IRQ_DATA_CRC, 0);
	KUNIT_EXPECT_EQ(test, r->data.error, -EILSEQ);
	KUNIT_EXPECT_EQ(test, r->stop.error, 0);
	ksm_ops_since(nlog, ops, sizeof(ops));
	KUNIT_EXPECT_STREQ(test, ops, "23,25,12,");
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "SBC|DATA cmd error, send STOP manually!"));

	/* without CMD23: auto CMD12, and Cmd23Disable cleared */
	ksm_req_init(test, r, MMC_READ_MULTIPLE_BLOCK, 100, 2, false, false);
	nlog = ksm_get(&ksm.nlog);
	ksm_req_run(r);
	KUNIT_EXPECT_EQ(test, r->data.error, 0);
	ksm_ops_since(nlog, ops, sizeof(ops));
	KUNIT_EXPECT_STREQ(test, ops, "18,");
	KUNIT_EXPECT_TRUE(test, ksm.mode_18 & SD_XFER_AUTO_CMD12);
	KUNIT_EXPECT_FALSE(test, ksm.ac12_data & SD_AC12_CMD23_DISABLE);

	/* "krv,no-auto-cmd12": the driver sends the stop after the data */
	h->auto_cmd12 = 0;
	ksm_req_init(test, r, MMC_READ_MULTIPLE_BLOCK, 100, 2, false, false);
	nlog = ksm_get(&ksm.nlog);
	ksm_req_run(r);
	h->auto_cmd12 = 1;
	KUNIT_EXPECT_EQ(test, r->data.error, 0);
	KUNIT_EXPECT_EQ(test, r->stop.error, 0);
	ksm_ops_since(nlog, ops, sizeof(ops));
	KUNIT_EXPECT_STREQ(test, ops, "18,12,");
	KUNIT_EXPECT_FALSE(test, ksm.mode_18 & SD_XFER_AUTO_CMD12);
	KUNIT_EXPECT_EQ(test, memcmp(ksm.store + 100 * 512, r->buf, 1024), 0);
}

/* a command waits up to a second for its lines; then -ETIMEDOUT and a recovery */
static void krv_sd_bus_idle_test(struct kunit *test)
{
	static const struct { u32 busy, op; int err; } cases[] = {
		{ SD_PS_CMD_INHIBIT, MMC_SEND_STATUS, -ETIMEDOUT },
		/* a command without data or busy does not wait for the data lines */
		{ SD_PS_DATA_INHIBIT, MMC_SEND_STATUS, 0 },
		{ SD_PS_DATA_INHIBIT, MMC_READ_SINGLE_BLOCK, -ETIMEDOUT },
	};
	struct korvantis_sd_host *h = ksm_host();
	struct ksm_req *r = kunit_kzalloc(test, sizeof(*r), GFP_KERNEL);
	unsigned int i;

	KUNIT_ASSERT_NOT_NULL(test, r);
	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		unsigned int cmds, resets = ksm_get(&ksm.resets);
		u64 mark = korv_log_mark();
		ktime_t t0 = ktime_get();
		s64 ms;

		ksm_req_init(test, r, cases[i].op, 8, 1, false, false);
		mmc_claim_host(h->mmc);
		ksm.busy = cases[i].busy;
		cmds = ksm_get(&ksm.cmds);
		mmc_wait_for_req(h->mmc, &r->mrq);
		ms = ktime_ms_delta(ktime_get(), t0);
		ksm.busy = 0;
		mmc_release_host(h->mmc);
		KUNIT_EXPECT_EQ_MSG(test, r->cmd.error, cases[i].err, "case %u", i);
		if (cases[i].err) {
			KUNIT_EXPECT_EQ_MSG(test, ksm_get(&ksm.cmds), cmds, "case %u: sent", i);
			KUNIT_EXPECT_GE_MSG(test, ms, 1000LL, "case %u", i);
			KUNIT_EXPECT_LT_MSG(test, ms, 3000LL, "case %u", i);
			KUNIT_EXPECT_EQ_MSG(test, ksm_get(&ksm.resets), resets + 1, "case %u", i);
			KUNIT_EXPECT_TRUE_MSG(test, korv_log_since(mark,
					      "Wait bus idle timeout [0x00000000]"), "case %u", i);
		}
	}
	mmc_claim_host(h->mmc);
	KUNIT_EXPECT_EQ(test, mmc_send_status(h->mmc->card, NULL), 0);
	mmc_release_host(h->mmc);
	KUNIT_EXPECT_EQ(test, ksm.last_clock, h->clock);
}

struct ksm_done {
	struct completion done;
	bool armed;		/* the DMA was still armed when the request came back */
};

static struct ksm_done ksm_timeout_done;

static void ksm_timeout_cb(struct mmc_request *mrq)
{
	ksm_timeout_done.armed = ksm_get(&ksm.dma_armed);
	complete(&ksm_timeout_done.done);
}

/*
 * A read whose data never comes: after 5 seconds the request ends with -ETIMEDOUT, and
 * only once the controller is reset, so that its DMA cannot write into the pages it hands
 * back. The card then works at its clock.
 */
static void krv_sd_timeout_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();
	struct ksm_req *r = kunit_kzalloc(test, sizeof(*r), GFP_KERNEL);
	unsigned int resets = ksm_get(&ksm.resets);
	u64 mark = korv_log_mark();
	unsigned long pll;
	u32 old_clock;
	ktime_t t0;
	s64 ms;
	int ret;

	KUNIT_ASSERT_NOT_NULL(test, r);
	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	/* a clock the controller meets exactly, divided: 24 MHz / 2 */
	pll = ksm_pll(test, 1512000000);
	mmc_claim_host(h->mmc);
	old_clock = h->mmc->ios.clock;
	mmc_set_clock(h->mmc, 12000000);
	mmc_release_host(h->mmc);
	KUNIT_EXPECT_EQ(test, h->clock, 12000000u);
	ksm_req_init(test, r, MMC_READ_SINGLE_BLOCK, 8, 1, false, false);
	init_completion(&ksm_timeout_done.done);
	ksm_timeout_done.armed = true;
	r->mrq.done = ksm_timeout_cb;
	ksm.hang_op = MMC_READ_SINGLE_BLOCK;
	mmc_claim_host(h->mmc);
	t0 = ktime_get();
	ret = mmc_start_request(h->mmc, &r->mrq);
	KUNIT_EXPECT_EQ(test, ret, 0);
	if (!ret)
		KUNIT_EXPECT_TRUE(test, wait_for_completion_timeout(&ksm_timeout_done.done,
								   msecs_to_jiffies(10000)));
	ms = ktime_ms_delta(ktime_get(), t0);
	mmc_retune_release(h->mmc);
	ksm.hang_op = -1;
	KUNIT_EXPECT_EQ(test, ksm_get(&ksm.dma_armed), 0u);
	KUNIT_EXPECT_FALSE_MSG(test, ksm_timeout_done.armed,
			       "request handed back with its DMA still running");
	KUNIT_EXPECT_EQ(test, r->cmd.error, -ETIMEDOUT);
	KUNIT_EXPECT_GE(test, ms, 5000LL);
	KUNIT_EXPECT_LT(test, ms, 7000LL);
	KUNIT_EXPECT_GE(test, ksm_get(&ksm.resets), resets + 1);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "pending mrq: data[17]"));
	/* whatever the time-out reset left behind is done: the next command runs as recorded */
	flush_work(&h->reset_work);
	KUNIT_EXPECT_EQ(test, mmc_send_status(h->mmc->card, NULL), 0);
	KUNIT_EXPECT_EQ(test, ksm.last_clock, h->clock);
	mmc_release_host(h->mmc);
	/* with its bus width: a read works */
	ksm_req_init(test, r, MMC_READ_SINGLE_BLOCK, 8, 1, false, false);
	ksm_req_run(r);
	KUNIT_EXPECT_EQ(test, r->cmd.error, 0);
	KUNIT_EXPECT_EQ(test, r->data.error, 0);
	KUNIT_EXPECT_EQ(test, memcmp(r->buf, ksm.store + 8 * 512, 512), 0);
	KUNIT_EXPECT_EQ(test, ksm.last_clock, 12000000u);
	ksm_pll_restore(pll);
	mmc_claim_host(h->mmc);
	mmc_set_clock(h->mmc, old_clock);
	mmc_release_host(h->mmc);
}

static void ksm_set(unsigned int off, u32 mask, u32 v)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ksm.lock, flags);
	R(off) = (R(off) & ~mask) | v;
	raw_spin_unlock_irqrestore(&ksm.lock, flags);
}

static void krv_sd_suspend_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();
	struct platform_driver *drv = to_platform_driver(ksm_pdev->dev.driver);
	struct irq_data *irqd = irq_get_irq_data(h->irq);
	struct mmc_host *mmc = h->mmc;
	u32 caps = mmc->caps, pm_caps = mmc->pm_caps;
	unsigned int resets;

	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	KUNIT_ASSERT_NOT_NULL(test, irqd);

	/* power kept (an SDIO card that stays on): the interrupt enables and clock come back */
	mmc->pm_caps |= MMC_PM_KEEP_POWER;
	KUNIT_EXPECT_EQ(test, drv->suspend(ksm_pdev, PMSG_SUSPEND), 0);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 0u);
	KUNIT_EXPECT_TRUE(test, irqd_irq_disabled(irqd));
	KUNIT_EXPECT_FALSE(test, R(SD_IRQ_ENABLE) & SD_IRQ_CARD_IRQ);
	/* the controller lost its settings meanwhile */
	ksm_set(SD_IRQ_ENABLE, ~0u, 0);
	ksm_set(SD_IRQ_SIGNAL_ENABLE, ~0u, 0);
	ksm_set(SD_MISC_CTRL1, SD_MC1_DIVIDER_MASK | SD_MC1_SD_CLK_ENABLE, 0);
	KUNIT_EXPECT_EQ(test, drv->resume(ksm_pdev), 0);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 1u);
	KUNIT_EXPECT_FALSE(test, irqd_irq_disabled(irqd));
	KUNIT_EXPECT_EQ(test, R(SD_IRQ_ENABLE), (u32)SD_IRQ_ALL);
	KUNIT_EXPECT_EQ(test, R(SD_IRQ_SIGNAL_ENABLE), (u32)SD_IRQ_ALL);
	KUNIT_EXPECT_TRUE(test, mmc->caps & MMC_CAP_NONREMOVABLE);
	KUNIT_EXPECT_EQ(test, ksm_clock(), h->clock);
	mmc_claim_host(mmc);
	KUNIT_EXPECT_EQ(test, mmc_send_status(mmc->card, NULL), 0);
	mmc_release_host(mmc);
	mmc->caps = caps;
	mmc->pm_caps = pm_caps;

	/* power not kept: the core powered the card off first; the controller reset at resume */
	mmc_claim_host(mmc);
	mmc_power_off(mmc);
	mmc_release_host(mmc);
	KUNIT_EXPECT_EQ(test, drv->suspend(ksm_pdev, PMSG_SUSPEND), 0);
	resets = ksm_get(&ksm.resets);
	KUNIT_EXPECT_EQ(test, drv->resume(ksm_pdev), 0);
	KUNIT_EXPECT_EQ(test, ksm_get(&ksm.resets), resets + 1);
	KUNIT_EXPECT_EQ(test, clk_get_rate(h->clk), (unsigned long)mmc->f_max);
	KUNIT_EXPECT_EQ(test, R(SD_IRQ_ENABLE), (u32)SD_IRQ_ALL);
	KUNIT_EXPECT_FALSE(test, irqd_irq_disabled(irqd));
	/* and the card comes up again */
	mmc_claim_host(mmc);
	KUNIT_EXPECT_EQ(test, mmc_hw_reset(mmc->card), 0);
	KUNIT_EXPECT_EQ(test, mmc_send_status(mmc->card, NULL), 0);
	mmc_release_host(mmc);
	KUNIT_EXPECT_EQ(test, ksm.last_clock, h->clock);
}

static int ksm_suspend_thread(void *arg)
{
	struct completion *done = arg;
	struct platform_driver *drv = to_platform_driver(ksm_pdev->dev.driver);

	drv->suspend(ksm_pdev, PMSG_SUSPEND);
	complete(done);
	return 0;
}

/* a clock change in progress holds the suspend back until it ends */
static void krv_sd_suspend_clock_change_test(struct kunit *test)
{
	struct korvantis_sd_host *h = ksm_host();
	struct platform_driver *drv = to_platform_driver(ksm_pdev->dev.driver);
	DECLARE_COMPLETION_ONSTACK(done);
	struct task_struct *t;
	bool ended;

	korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL);
	KUNIT_ASSERT_EQ(test, h->system_event_sem.count, 0u);
	t = kthread_run(ksm_suspend_thread, &done, "ksm-suspend");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	KUNIT_EXPECT_FALSE(test, wait_for_completion_timeout(&done, msecs_to_jiffies(100)));
	korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL);
	ended = wait_for_completion_timeout(&done, msecs_to_jiffies(1000));
	KUNIT_EXPECT_TRUE_MSG(test, ended, "suspend still waits after the clock change ended");
	if (!ended) {
		up(&h->system_event_sem);
		wait_for_completion(&done);
	}
	KUNIT_EXPECT_FALSE(test, h->pre_change);
	KUNIT_EXPECT_EQ(test, drv->resume(ksm_pdev), 0);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 1u);
	/* a pre-change while suspended is not waited for (the suspend holds the semaphore) */
	KUNIT_EXPECT_EQ(test, drv->suspend(ksm_pdev, PMSG_SUSPEND), 0);
	korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL);
	korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL);
	KUNIT_EXPECT_EQ(test, drv->resume(ksm_pdev), 0);
	KUNIT_EXPECT_EQ(test, h->system_event_sem.count, 1u);
	mmc_claim_host(h->mmc);
	KUNIT_EXPECT_EQ(test, mmc_send_status(h->mmc->card, NULL), 0);
	mmc_release_host(h->mmc);
}

/* the boot eMMC's pre-idle CMD0 at halt, restart and power-off, and nothing otherwise */
static void krv_sd_shutdown_test(struct kunit *test)
{
	static const struct { enum system_states state; bool emmc_boot, sent; } cases[] = {
		{ SYSTEM_RUNNING, true, false },
		{ SYSTEM_HALT, true, true },
		{ SYSTEM_RESTART, true, true },
		{ SYSTEM_POWER_OFF, true, true },
		{ SYSTEM_RESTART, false, false },
	};
	struct korvantis_sd_host *h = ksm_host();
	unsigned int i;

	KUNIT_ASSERT_TRUE(test, ksm_wait_card(true));
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		unsigned int nlog = ksm_get(&ksm.nlog);
		bool sent;

		h->emmc_boot = cases[i].emmc_boot;
		sent = korvantis_sd_pre_idle(h, cases[i].state);
		h->emmc_boot = 0;
		KUNIT_EXPECT_EQ_MSG(test, sent, cases[i].sent, "case %u", i);
		if (!cases[i].sent) {
			KUNIT_EXPECT_EQ_MSG(test, ksm_get(&ksm.nlog), nlog, "case %u", i);
			continue;
		}
		/* sent with no response; the host stays claimed */
		KUNIT_EXPECT_EQ_MSG(test, ksm_get(&ksm.nlog), nlog + 1, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, ksm.op_log[nlog % 16], 0u, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, ksm.arg_log[nlog % 16], 0xf0f0f0f0u, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, ksm.xfer_log[nlog % 16] & 3, (u32)SD_CMD_RESP_NONE,
				    "case %u", i);
		KUNIT_EXPECT_TRUE_MSG(test, h->mmc->claimed, "case %u", i);
		/* the card left in idle: bring it back for the next case */
		KUNIT_EXPECT_EQ(test, mmc_hw_reset(h->mmc->card), 0);
		mmc_release_host(h->mmc);
	}
}

static struct kunit_case krv_sd_cases[] = {
	KUNIT_CASE(krv_sd_desc_test),
	KUNIT_CASE(krv_sd_card_test),
	KUNIT_CASE(krv_sd_tuning_test),
	KUNIT_CASE(krv_sd_param_test),
	KUNIT_CASE(krv_sd_files_test),
	KUNIT_CASE(krv_sd_events_test),
	KUNIT_CASE(krv_sd_tuning_bound_test),
	KUNIT_CASE(krv_sd_errors_test),
	KUNIT_CASE(krv_sd_cmd23_stop_test),
	KUNIT_CASE(krv_sd_bus_idle_test),
	KUNIT_CASE(krv_sd_timeout_test),
	KUNIT_CASE(krv_sd_suspend_test),
	KUNIT_CASE(krv_sd_suspend_clock_change_test),
	KUNIT_CASE(krv_sd_shutdown_test),
	{}
};

// The device is set up once for the whole suite rather than per case, so the cases run one after
// another on the same card.
static struct kunit_suite krv_sd_suite = {
	.name = "korvantis_sd",
	.suite_init = ksm_start,
	.suite_exit = ksm_stop,
	.test_cases = krv_sd_cases,
};
kunit_test_suite(krv_sd_suite);
MODULE_LICENSE("GPL");
