// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit suites of the NAND controller driver, on the model of the flash I/O
 * block, the flash DMA and the chip (korvantis_nand_model.c).
 *
 * The board's controller (the node probed at boot) has a model that serves
 * the NAND image the programmer wrote on the emulated SoC, when QEMU loaded
 * it into the reserved "korv-nand-image" region.  The unit suites bind the
 * driver to nodes of their own under /korv-nand-tests, one probe a case, on
 * a second model that each case starts afresh.
 */
#include <kunit/test.h>
#include <linux/bio.h>
#include <linux/crc32.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/namei.h>
#include <linux/mount.h>
#include <linux/blkdev.h>
#include <linux/major.h>
#include <linux/delay.h>
#include <linux/io.h>
#include <linux/irq.h>
#include <linux/irqdesc.h>
#include <linux/kernel_stat.h>
#include <linux/korvlink.h>
#include <linux/kthread.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/mfd/syscon.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/mtd/rawnand.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_irq.h>
#include <linux/of_platform.h>
#include <linux/regmap.h>
#include <linux/slab.h>

#include <linux/korvlink/test/korv_test_util.h>
#include <linux/korvlink/test/xipc_peer.h>
#include "korvantis_nand.h"
#include "korvantis_nand_model.h"
#include "korvantis_nand_test.h"

// Strap words the cases write into RCT_SYS_CONFIG before they bind the driver. The 8-bit mode
// needs both BCH bits, the 6-bit mode has RCT_SYS_BCH alone, and with neither bit the driver comes
// up in 1-bit mode. The 512-byte-page cases spell out their own words without RCT_SYS_PAGE_2K.
#define SYS_BCH8	(RCT_SYS_BCH | RCT_SYS_BCH8 | RCT_SYS_READ_CONFIRM | RCT_SYS_PAGE_2K)
#define SYS_BCH6	(RCT_SYS_BCH | RCT_SYS_READ_CONFIRM | RCT_SYS_PAGE_2K)
#define SYS_HAMMING	(RCT_SYS_READ_CONFIRM | RCT_SYS_PAGE_2K)
// 2048 * 64 = 131072 bytes, or 256 sectors of 512. The product is a plain int: the highest block
// used here, 2047, still fits (2047 * 131072 = 268304384), while larger offsets need a loff_t cast
// first.
#define BLOCK_BYTES	(KRVM_PAGE * KRVM_PAGES_PER_BLOCK)

// Two models, so that the krvm_reset() at the start of a unit case cannot drop the image loaded
// for the board's controller.
struct krv_nand_model krv_board_model;
static struct krv_nand_model unit_model;

// Sets up both models' register windows and loads the board's image when there is one. A missing
// test node or image region is not an error: that part is passed over and the function still
// returns 0. The unit model gets no interrupt numbers here, because they depend on the node a case
// binds and nt_probe_spare() fills them in.
static int __init krv_nand_models_init(void)
{
	struct device_node *np, *rct;
	struct regmap *map;
	struct resource r;
	int i;

	np = of_find_node_by_path("/korv-nand-tests/nand-board");
	if (np) {
		// The three addresses are the flash I/O window, the flash DMA window and the FIFO as the
		// DMA sees it. The unit model below uses the same spacing 0x1000000 higher, so both models
		// can exist side by side.
		krvm_init(&krv_board_model, "nand", 0xe0001000, 0xe0012000,
			  0xe0000000);
		// The node's interrupts have to be listed in the order of the model's irq[]: command done,
		// FIO DMA, flash DMA.
		for (i = 0; i < 3; i++)
			krv_board_model.irq[i] = of_irq_get(np, i);
		rct = of_parse_phandle(np, "krv,rct-regmap", 0);
		// A missing phandle becomes an error pointer, so the one IS_ERR() test below covers both a
		// missing node and a failed lookup. The of_node_put() after it accepts NULL.
		map = rct ? syscon_node_to_regmap(rct) : ERR_PTR(-ENODEV);
		if (!IS_ERR(map))
			regmap_write(map, RCT_SYS_CONFIG, SYS_BCH8);
		of_node_put(rct);
		of_node_put(np);
	}
	np = of_find_node_by_path("/reserved-memory/korv-nand-image@78000000");
	// Without the region, or if it cannot be mapped, krv_board_image_result keeps its initial
	// -ENOENT, which board_test_programmer_image() reports as a failure on a machine that promises
	// an image.
	if (np && !of_address_to_resource(np, 0, &r)) {
		void *img = memremap(r.start, resource_size(&r), MEMREMAP_WB);

		if (img) {
			krv_board_image_result =
				krvm_load_image(&krv_board_model, img,
						resource_size(&r));
			// The mapping ends as soon as the loader returns, so nothing in the model may point
			// into img after this.
			memunmap(img);
		}
	}
	of_node_put(np);
	krvm_init(&unit_model, "nand-unit", 0xe1001000, 0xe1012000, 0xe1000000);
	return 0;
}
// Arch level comes before the device initcalls, at which drivers normally register, so the windows
// are modelled before a driver can touch them.
arch_initcall(krv_nand_models_init);

// 0 once the image is loaded, the loader's error code if it refused the image, -ENOENT if it was
// not tried.
int krv_board_image_result = -ENOENT;

/* ------------------------------------------------------------ fixture */

struct nt {
	// The device made from np. It exists even when the driver refused it; pdev->dev.driver tells
	// the two apart.
	struct platform_device *pdev;
	// Holds a reference taken by nt_find_mtd(), dropped in nt_exit(). NULL when the probe failed,
	// which is what the refusal cases look for.
	struct mtd_info *mtd;
	struct device_node *np;
	// Log position just before the probe, so that a search from here cannot match a message of an
	// earlier case's probe.
	u64 mark;
	int probe_err;
};

// Finds the MTD device that the driver registered for dev by trying the first 64 indices. The
// parent is compared and not the name, since the name does not say which node a device came from.
// A match is returned with its reference held and the caller must put it; the others are put again
// at once. Returns NULL if none matches.
static struct mtd_info *nt_find_mtd(struct device *dev)
{
	struct mtd_info *mtd;
	int i;

	for (i = 0; i < 64; i++) {
		mtd = get_mtd_device(NULL, i);
		// Indices may have gaps, for example after a partition was deleted, so an error means go
		// on and not stop.
		if (IS_ERR(mtd))
			continue;
		if (mtd->dev.parent == dev)
			return mtd;
		put_mtd_device(mtd);
	}
	return NULL;
}

/* binds the driver to /korv-nand-tests/<node> with the straps sys on a fresh chip */
static struct nt *nt_probe_spare(struct kunit *test, const char *node, u32 sys,
				 u32 spare, void (*prep)(struct krv_nand_model *m))
{
	// Allocated by KUnit, which frees it after the case; nt_exit() therefore releases what t
	// points to but not t itself.
	struct nt *t = kunit_kzalloc(test, sizeof(*t), GFP_KERNEL);
	struct device_node *rct;
	struct regmap *map;
	char path[64];
	int i;

	KUNIT_ASSERT_NOT_NULL(test, t);
	snprintf(path, sizeof(path), "/korv-nand-tests/%s", node);
	t->np = of_find_node_by_path(path);
	KUNIT_ASSERT_NOT_NULL(test, t->np);
	rct = of_parse_phandle(t->np, "krv,rct-regmap", 0);
	KUNIT_ASSERT_NOT_NULL(test, rct);
	map = syscon_node_to_regmap(rct);
	of_node_put(rct);
	KUNIT_ASSERT_FALSE(test, IS_ERR(map));
	// The straps choose the ECC mode during the probe, so they must be in the register before the
	// device is created. The register keeps its value between cases, which is why each probe
	// through here writes it.
	regmap_write(map, RCT_SYS_CONFIG, sys);

	// Order matters: the reset gives an empty chip, then prep plants its bad blocks, table pages
	// or ID bytes, and then the device is created. A prep before the reset would be lost, and one
	// after the creation would come too late for the ID read and the bad-block scan.
	krvm_reset(&unit_model, spare);
	for (i = 0; i < 3; i++)
		unit_model.irq[i] = of_irq_get(t->np, i);
	if (prep)
		prep(&unit_model);
	t->mark = korv_log_mark();
	// The driver is already registered, so the probe runs inside this call. A refused probe still
	// returns a device, just one without a driver, hence the separate check below.
	t->pdev = of_platform_device_create(t->np, NULL, NULL);
	KUNIT_ASSERT_NOT_NULL(test, t->pdev);
	// From here on nt_exit() can undo the probe, also when a later assertion ends the case early.
	test->priv = t;
	if (t->pdev->dev.driver)
		t->mtd = nt_find_mtd(&t->pdev->dev);
	return t;
}

// Shorthand for cases that need a working device with 128 spare bytes. Cases that expect a
// refusal, or another spare size, call nt_probe_spare() and look at t->mtd themselves.
static struct nt *nt_probe(struct kunit *test, const char *node, u32 sys,
			   void (*prep)(struct krv_nand_model *m))
{
	struct nt *t = nt_probe_spare(test, node, sys, KRVM_SPARE_MAX, prep);

	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	return t;
}

// Runs after each case of two suites, and once by hand in nand_test_probe_keeps_table_blocks(). It
// copes with a case that stopped before test->priv was set and with a probe that gave no MTD
// device.
static void nt_exit(struct kunit *test)
{
	struct nt *t = test->priv;

	if (!t)
		return;
	// The reference goes before the device: an MTD device still in use cannot be unregistered when
	// the driver unbinds.
	if (t->mtd)
		put_mtd_device(t->mtd);
	if (t->pdev)
		of_platform_device_destroy(&t->pdev->dev, NULL);
	of_node_put(t->np);
	// Makes a second call return at once, so a case may unbind early and KUnit's own call
	// afterwards does no harm.
	test->priv = NULL;
}

// Closing check of most cases: no register step out of place, no register write without mutex 9,
// and the mutex given back. It covers the whole case from the krvm_reset() in the probe, so a
// fault during the probe shows up here too.
static void nt_model_clean(struct kunit *test)
{
	KUNIT_EXPECT_STREQ(test, unit_model.fault, "");
	KUNIT_EXPECT_EQ(test, unit_model.unlocked_writes, 0u);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(XIPC_MUTEX_ID_NAND), 0);
}

static void nt_pattern(u8 *buf, size_t len, u32 seed)
{
	size_t i;

	// i * 7 alone repeats after 256 bytes; the i >> 8 term makes neighbouring runs differ, so
	// swapped sectors or pages are noticed. With seed 3, byte 0 is 3, byte 256 is 4 and byte 2048,
	// the start of a second page, is 11.
	for (i = 0; i < len; i++)
		buf[i] = (u8)(i * 7 + seed + (i >> 8));
}

/* the firmware's bad-block table copy: block 30 runtime bad, in block 2047 */
static void nt_prep_fw_bbt(struct krv_nand_model *m)
{
	u8 *main = kmalloc(KRVM_PAGE, GFP_KERNEL), *spare = kmalloc(KRVM_SPARE_MAX, GFP_KERNEL);
	unsigned int e;

	// A prep function cannot report an error. If memory runs out the chip stays without tables and
	// bad blocks, and the bad-block case then fails on its expectations.
	if (!main || !spare)
		goto out;
	memset(main, 0xff, KRVM_PAGE);
	// Two bits per entry, with block b at entry b + 20. For block 30 that is entry 50: byte 12,
	// bits 4 and 5. The byte goes from 0xff to 0xcf when the pair is cleared and to 0xdf when it
	// is set to 01. The untouched pairs stay 11, which the driver takes as good.
	e = 30 + 20;
	main[e / 4] &= ~(3 << (2 * (e % 4)));
	main[e / 4] |= 1 << (2 * (e % 4));
	memset(spare, 0xff, KRVM_SPARE_MAX);
	spare[2] = 0x42;
	spare[8] = 0x05;
	// One copy goes to the first page of block 2047 and one to block 2046; they differ in spare
	// byte 2 and in the parity filled in over it. krvm_write_page() takes the spare as const, so
	// the same buffers serve both.
	krvm_write_page(m, 2047 * KRVM_PAGES_PER_BLOCK, main, spare);
	spare[2] = 0x33;
	krvm_write_page(m, 2046 * KRVM_PAGES_PER_BLOCK, main, spare);
	// Block 20 is bad by its factory mark alone: its table entry, 40, still reads as good.
	// Together with block 30 this gives one bad block from each source.
	krvm_mark_factory_bad(m, 20);
out:
	kfree(main);
	kfree(spare);
}

/* ---------------------------------------------------------- probing */

static void nand_test_probe_board_straps(struct kunit *test)
{
	// The table copies are already on the chip, so the driver finds them at probe and the zero
	// program and erase counts below mean something.
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, nt_prep_fw_bbt);
	struct mtd_info *mtd = t->mtd;
	struct nand_chip *chip = mtd_to_nand(mtd);
	struct mtd_oob_region r;

	KUNIT_EXPECT_TRUE(test, korv_log_since(t->mark, "in ecc-[8]bit mode"));
	KUNIT_EXPECT_STREQ(test, mtd->name, "korv_nand");
	KUNIT_EXPECT_EQ(test, mtd->writesize, 2048u);
	/* the ID decodes to 64 spare bytes; the 8-bit straps need 128 */
	KUNIT_EXPECT_EQ(test, mtd->oobsize, 128u);
	KUNIT_EXPECT_EQ(test, mtd->erasesize, (u32)BLOCK_BYTES);
	KUNIT_EXPECT_EQ(test, mtd->size, 256ull << 20);
	KUNIT_EXPECT_EQ(test, chip->ecc.strength, 8);
	KUNIT_EXPECT_EQ(test, chip->ecc.bytes, 13);
	/* "nand-on-flash-bbt" does not make Linux keep a table on this chip */
	KUNIT_EXPECT_FALSE(test, chip->bbt_options & NAND_BBT_USE_FLASH);

	// The spare is four slices of 32 bytes. In slice 0, bytes 2 to 18 are free (17) and bytes 19
	// to 31 are parity (13). Slice 3 starts at 96, so its free bytes start at 98; the parity of
	// slice 1 starts at 32 + 19 = 51. Section 4 would be a fifth slice, hence -ERANGE.
	KUNIT_ASSERT_EQ(test, mtd_ooblayout_free(mtd, 0, &r), 0);
	KUNIT_EXPECT_EQ(test, r.offset, 2u);
	KUNIT_EXPECT_EQ(test, r.length, 17u);
	KUNIT_ASSERT_EQ(test, mtd_ooblayout_free(mtd, 3, &r), 0);
	KUNIT_EXPECT_EQ(test, r.offset, 98u);
	KUNIT_ASSERT_EQ(test, mtd_ooblayout_ecc(mtd, 1, &r), 0);
	KUNIT_EXPECT_EQ(test, r.offset, 51u);
	KUNIT_EXPECT_EQ(test, r.length, 13u);
	KUNIT_EXPECT_EQ(test, mtd_ooblayout_ecc(mtd, 4, &r), -ERANGE);
	KUNIT_EXPECT_EQ(test, mtd_ooblayout_free(mtd, 4, &r), -ERANGE);

	/* the probe wrote nothing: the firmware's table blocks are as they were */
	KUNIT_EXPECT_EQ(test, unit_model.programs, 0u);
	KUNIT_EXPECT_EQ(test, unit_model.erases, 0u);
	nt_model_clean(test);
}

/* blocks 2046 and 2047 hold the firmware's table copies: byte-identical after probe */
static void nand_test_probe_keeps_table_blocks(struct kunit *test)
{
	// Two blocks of raw pages: 2 * 64 * 2176 = 278528 bytes a buffer.
	u8 *before = kunit_kmalloc(test, 2 * KRVM_PAGES_PER_BLOCK * KRVM_RAW_MAX, GFP_KERNEL);
	u8 *after = kunit_kmalloc(test, 2 * KRVM_PAGES_PER_BLOCK * KRVM_RAW_MAX, GFP_KERNEL);
	u32 p, first = 2046 * KRVM_PAGES_PER_BLOCK;
	struct nt *t;

	KUNIT_ASSERT_NOT_NULL(test, before);
	KUNIT_ASSERT_NOT_NULL(test, after);
	t = nt_probe(test, "nand-bch", SYS_BCH8, nt_prep_fw_bbt);
	for (p = 0; p < 2 * KRVM_PAGES_PER_BLOCK; p++)
		krvm_get_raw(&unit_model, first + p, after + p * KRVM_RAW_MAX);
	// The driver must be unbound before the model under it is reset.
	nt_exit(test);

	// The expected bytes are made by running the same prep on a fresh chip without a driver. This
	// works because the prep and the parity rule are deterministic. Whole blocks are compared, so
	// a stray program to a page the prep left blank is found as well.
	krvm_reset(&unit_model, KRVM_SPARE_MAX);
	nt_prep_fw_bbt(&unit_model);
	for (p = 0; p < 2 * KRVM_PAGES_PER_BLOCK; p++)
		krvm_get_raw(&unit_model, first + p, before + p * KRVM_RAW_MAX);
	KUNIT_EXPECT_EQ(test, memcmp(before, after, 2 * KRVM_PAGES_PER_BLOCK * KRVM_RAW_MAX), 0);
}

struct nt_mode_case {
	const char *node;
	// Strap word for the probe; the software-ECC nodes are meant to ignore its ECC bits.
	u32 sys;
	// Spare bytes a page, given to the model and expected back as the MTD device's oobsize.
	u32 spare;
	// Part of the probe's log line that names the mode.
	const char *msg;
	int strength;
};

// On "nand-bch" the straps pick the mode. The two software rows carry straps that say something
// else (8-bit straps for a 6-bit node, 1-bit straps for an 8-bit node), which shows that the
// node's own setting wins.
static const struct nt_mode_case nt_mode_cases[] = {
	{ "nand-bch", SYS_BCH8, 128, "in ecc-[8]bit mode", 8 },
	{ "nand-bch", SYS_BCH6, 64, "in ecc-[6]bit mode", 6 },
	{ "nand-bch", SYS_HAMMING, 64, "in ecc-[1]bit mode", 1 },
	{ "nand-soft6", SYS_BCH8, 64, "in soft ecc-[6]bit mode", 6 },
	{ "nand-soft8", SYS_HAMMING, 128, "in soft ecc-[8]bit mode", 8 },
};

// The message is part of the name because three rows share a node.
static void nt_mode_desc(const struct nt_mode_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s %s", c->node, c->msg);
}
KUNIT_ARRAY_PARAM(nt_mode, nt_mode_cases, nt_mode_desc);

static void nand_test_probe_modes(struct kunit *test)
{
	const struct nt_mode_case *c = test->param_value;
	struct nt *t = nt_probe_spare(test, c->node, c->sys, c->spare, NULL);
	u8 *buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL), *rd;
	size_t n;

	// Checked here, before anything follows t->mtd, since nt_probe_spare() also returns when the
	// probe was refused.
	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	KUNIT_EXPECT_TRUE(test, korv_log_since(t->mark, c->msg));
	KUNIT_EXPECT_EQ(test, mtd_to_nand(t->mtd)->ecc.strength, c->strength);
	KUNIT_EXPECT_EQ(test, t->mtd->oobsize, c->spare);

	/* a page written in the mode reads back */
	rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, rd);
	nt_pattern(buf, KRVM_PAGE, c->strength);
	KUNIT_EXPECT_EQ(test, mtd_write(t->mtd, 5 * BLOCK_BYTES, KRVM_PAGE, &n, buf), 0);
	KUNIT_EXPECT_GE(test, mtd_read(t->mtd, 5 * BLOCK_BYTES, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_EQ(test, memcmp(buf, rd, KRVM_PAGE), 0);
	nt_model_clean(test);
}

/* ------------------------------------------------- read, program, erase */

static void nand_test_read_program_erase(struct kunit *test)
{
	// Block 10 starts at page 640 on the chip. The case walks through its first three pages: two
	// written in one call, the third with spare bytes, then an erase of the block.
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	u8 *buf = kunit_kmalloc(test, 2 * KRVM_PAGE, GFP_KERNEL);
	u8 *rd = kunit_kmalloc(test, 2 * KRVM_PAGE, GFP_KERNEL);
	u8 *raw = kunit_kmalloc(test, KRVM_RAW_MAX, GFP_KERNEL);
	u8 oob[17], spare[KRVM_SPARE_MAX];
	struct mtd_oob_ops ops = { .mode = MTD_OPS_AUTO_OOB };
	struct erase_info ei = { .addr = 10 * BLOCK_BYTES, .len = BLOCK_BYTES };
	u32 page = 10 * KRVM_PAGES_PER_BLOCK;
	size_t n;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, rd);
	KUNIT_ASSERT_NOT_NULL(test, raw);
	nt_pattern(buf, 2 * KRVM_PAGE, 3);
	KUNIT_ASSERT_EQ(test, mtd_write(t->mtd, ei.addr, 2 * KRVM_PAGE, &n, buf), 0);
	KUNIT_ASSERT_EQ(test, mtd_read(t->mtd, ei.addr, 2 * KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_EQ(test, memcmp(buf, rd, 2 * KRVM_PAGE), 0);

	/* on the chip: the data, and the controller's parity behind the free bytes */
	krvm_get_raw(&unit_model, page + 1, raw);
	KUNIT_EXPECT_EQ(test, memcmp(raw, buf + KRVM_PAGE, KRVM_PAGE), 0);
	// Parity also covers the slice bytes in front of it, so the expected spare must start as the
	// driver sends it when the caller gives no spare data: 0xff throughout. Then the whole spare
	// can be compared, free bytes included.
	memset(spare, 0xff, sizeof(spare));
	krvm_fill_parity(&unit_model, raw, spare);
	KUNIT_EXPECT_EQ(test, memcmp(raw + KRVM_PAGE, spare, KRVM_SPARE_MAX), 0);

	/* free spare bytes land in the slices' bytes 2-18 */
	for (i = 0; i < sizeof(oob); i++)
		oob[i] = 0xa0 + i;
	ops.oobbuf = oob;
	// 17 bytes fill exactly the free bytes of slice 0, so with automatic placement they land
	// together at spare offset 2. Byte 0, the bad-block mark, has to stay 0xff.
	ops.ooblen = sizeof(oob);
	ops.datbuf = buf;
	ops.len = KRVM_PAGE;
	KUNIT_ASSERT_EQ(test, mtd_write_oob(t->mtd, ei.addr + 2 * KRVM_PAGE, &ops), 0);
	krvm_get_raw(&unit_model, page + 2, raw);
	KUNIT_EXPECT_EQ(test, memcmp(raw + KRVM_PAGE + 2, oob, sizeof(oob)), 0);
	KUNIT_EXPECT_EQ(test, raw[KRVM_PAGE], 0xff);
	// Cleared first, so the values checked next must come from the chip. The ends suffice: oob[0]
	// was 0xa0 and oob[16] was 0xa0 + 16 = 0xb0.
	memset(oob, 0, sizeof(oob));
	ops.datbuf = rd;
	KUNIT_ASSERT_EQ(test, mtd_read_oob(t->mtd, ei.addr + 2 * KRVM_PAGE, &ops), 0);
	KUNIT_EXPECT_EQ(test, oob[0], 0xa0);
	KUNIT_EXPECT_EQ(test, oob[16], 0xb0);

	KUNIT_ASSERT_EQ(test, mtd_erase(t->mtd, &ei), 0);
	KUNIT_ASSERT_EQ(test, mtd_read(t->mtd, ei.addr, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_PTR_EQ(test, memchr_inv(rd, 0xff, KRVM_PAGE), NULL);
	// Exactly one: the probe must not have erased anything either.
	KUNIT_EXPECT_EQ(test, unit_model.erases, 1u);
	nt_model_clean(test);
}

static void nand_test_corrected_and_uncorrectable(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	u8 *buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	// A copy of the counters after the probe; the checks below compare differences, so whatever
	// the probe's own reads added does not matter.
	struct mtd_ecc_stats st = t->mtd->ecc_stats;
	loff_t at = 12 * BLOCK_BYTES;
	u32 page = 12 * KRVM_PAGES_PER_BLOCK;
	size_t n;
	u64 mark;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, rd);
	nt_pattern(buf, KRVM_PAGE, 9);
	KUNIT_ASSERT_EQ(test, mtd_write(t->mtd, at, KRVM_PAGE, &n, buf), 0);
	KUNIT_ASSERT_EQ(test, mtd_write(t->mtd, at + KRVM_PAGE, KRVM_PAGE, &n, buf), 0);

	/* three flips in sector 1: corrected, counted, no error */
	krvm_inject_flips(&unit_model, page, 1, 3);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, at, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_EQ(test, memcmp(buf, rd, KRVM_PAGE), 0);
	KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.corrected - st.corrected, 3u);
	KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.failed, st.failed);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "BCH correct [3]bit in block[1]"));

	/* nine flips are more than the strength: the read fails as uncorrectable */
	krvm_inject_flips(&unit_model, page + 1, 2, 9);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, at + KRVM_PAGE, KRVM_PAGE, &n, rd), -EBADMSG);
	KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.failed - st.failed, 1u);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "BCH corrected failed (0xc0000002), addr is 0x[180800]"));
	KUNIT_EXPECT_NE(test, memcmp(buf, rd, KRVM_PAGE), 0);
	nt_model_clean(test);
}

/*
 * Software BCH at both strengths reproduces the parity and corrects; an
 * erased page with few zero bits reads 0xFF, one with more than the
 * strength fails.
 */
struct nt_soft_case {
	// The strength is set by the node, so the row needs just the node and the spare size that goes
	// with it.
	const char *node;
	u32 spare;
};

static const struct nt_soft_case nt_soft_cases[] = {
	{ "nand-soft6", 64 },
	{ "nand-soft8", 128 },
};

static void nt_soft_desc(const struct nt_soft_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s", c->node);
}
KUNIT_ARRAY_PARAM(nt_soft, nt_soft_cases, nt_soft_desc);

static void nand_test_soft_bch(struct kunit *test)
{
	const struct nt_soft_case *c = test->param_value;
	// The straps ask for 1-bit ECC in both rows; the node overrides them with software BCH.
	struct nt *t = nt_probe_spare(test, c->node, SYS_HAMMING, c->spare, NULL);
	u8 *buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u8 *raw = kunit_kmalloc(test, KRVM_RAW_MAX, GFP_KERNEL);
	loff_t at = 7 * BLOCK_BYTES;
	u32 page = 7 * KRVM_PAGES_PER_BLOCK;
	struct mtd_ecc_stats st;
	size_t n;
	u64 mark;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, rd);
	KUNIT_ASSERT_NOT_NULL(test, raw);
	st = t->mtd->ecc_stats;
	nt_pattern(buf, KRVM_PAGE, 1);
	KUNIT_ASSERT_EQ(test, mtd_write(t->mtd, at, KRVM_PAGE, &n, buf), 0);
	// With software ECC the driver sends the parity as part of the page and the model stores it,
	// so a case can flip bits straight in the raw copy and write it back. What the driver then
	// computes no longer matches, and it has to correct.
	krvm_get_raw(&unit_model, page, raw);
	/* the software parity is on the chip */
	KUNIT_EXPECT_NOT_NULL(test, memchr_inv(raw + KRVM_PAGE, 0xff, c->spare));
	// One flip in step 0 (byte 100) and two in step 1 (bytes 600 and 601), three corrected bits in
	// total, within the strength of both rows.
	raw[100] ^= 0x10;
	raw[600] ^= 0x01;
	raw[601] ^= 0x80;
	krvm_set_raw(&unit_model, page, raw);
	KUNIT_EXPECT_GE(test, mtd_read(t->mtd, at, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_EQ(test, memcmp(buf, rd, KRVM_PAGE), 0);
	KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.corrected - st.corrected, 3u);
	KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.failed, st.failed);

	/* an erased page with two zero bits in one step */
	memset(raw, 0xff, KRVM_RAW_MAX);
	raw[1000] = 0xfc;
	krvm_set_raw(&unit_model, page + 1, raw);
	KUNIT_EXPECT_GE(test, mtd_read(t->mtd, at + KRVM_PAGE, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_PTR_EQ(test, memchr_inv(rd, 0xff, KRVM_PAGE), NULL);
	KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.failed, st.failed);

	/* nine zero bits in a step: unrecoverable */
	for (i = 0; i < 9; i++)
		raw[1100 + i] = 0xfe;
	krvm_set_raw(&unit_model, page + 2, raw);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, at + 2 * KRVM_PAGE, KRVM_PAGE, &n, rd), -EBADMSG);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "ecc unrecoverable error"));
	nt_model_clean(test);
}


/* ------------------------------------------------------- spare layouts */

struct nt_layout_case {
	const char *name;
	u32 sys;
	u32 writesize;
	u32 oobsize;
	// ECC bytes for one 512-byte step, parity and padding together.
	u32 ecc_bytes;
};

// The rows with 512-byte pages are still probed on a 2048-byte chip with the same ECC mode; just
// the layout callbacks are asked about the smaller page.
static const struct nt_layout_case nt_layout_cases[] = {
	{ "8-bit BCH, 2048", SYS_BCH8, 2048, 128, 13 },
	{ "6-bit BCH, 2048", SYS_BCH6, 2048, 64, 10 },
	{ "6-bit BCH, 512", SYS_BCH6, 512, 16, 10 },
	{ "1-bit, 2048", SYS_HAMMING, 2048, 64, 5 },
	{ "1-bit, 512", SYS_HAMMING, 512, 16, 5 },
};

static void nt_layout_desc(const struct nt_layout_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s", c->name);
}
KUNIT_ARRAY_PARAM(nt_layout, nt_layout_cases, nt_layout_desc);

/*
 * Every mode's layout, on each page size it serves: the ECC and free regions
 * lie inside the spare, overlap nowhere, leave the bad-block mark (byte 0)
 * alone, and the ECC regions hold exactly the ECC bytes of every step.
 */
static void nand_test_oob_layouts(struct kunit *test)
{
	const struct nt_layout_case *c = test->param_value;
	struct nt *t = nt_probe_spare(test, "nand-bch", c->sys,
				      c->sys == SYS_BCH8 ? 128 : 64, NULL);
	// Stands in for a device of the row's page size: page and spare size are set and the rest is
	// zero, so the layout callbacks must work from those two values alone.
	struct mtd_info *fake = kunit_kzalloc(test, sizeof(*fake), GFP_KERNEL);
	const struct mtd_ooblayout_ops *ops;
	u8 owner[KRVM_SPARE_MAX] = { 0 };
	u32 total[2] = { 0, 0 };
	struct mtd_oob_region r;
	int kind, s, ret;
	u32 b;

	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	KUNIT_ASSERT_NOT_NULL(test, fake);
	KUNIT_EXPECT_EQ(test, mtd_to_nand(t->mtd)->ecc.bytes, (int)c->ecc_bytes);
	KUNIT_EXPECT_EQ(test, mtd_to_nand(t->mtd)->badblockpos, 0);
	ops = t->mtd->ooblayout;
	KUNIT_ASSERT_NOT_NULL(test, ops);
	fake->writesize = c->writesize;
	fake->oobsize = c->oobsize;
	// kind 0 walks the ECC regions, kind 1 the free ones. owner[] keeps kind + 1 for each spare
	// byte already taken, so 0 means unused and an overlap is caught within a kind as well as
	// between the two.
	for (kind = 0; kind < 2; kind++) {
		// The limit keeps a callback that does not end with -ERANGE from looping for good; the
		// check after the loop then fails.
		for (s = 0; s < 64; s++) {
			memset(&r, 0, sizeof(r));
			ret = kind ? ops->free(fake, s, &r) : ops->ecc(fake, s, &r);
			if (ret == -ERANGE)
				break;
			KUNIT_ASSERT_EQ(test, ret, 0);
			KUNIT_EXPECT_GT_MSG(test, r.length, 0u, "%s %d", kind ? "free" : "ecc", s);
			KUNIT_EXPECT_LE_MSG(test, r.offset + r.length, c->oobsize,
					    "%s region %d: %u+%u", kind ? "free" : "ecc", s,
					    r.offset, r.length);
			KUNIT_EXPECT_GT_MSG(test, r.offset, 0u, "%s region %d on the bad-block mark",
					    kind ? "free" : "ecc", s);
			// The second condition keeps the index inside owner[] when a region is too long,
			// because a failed expectation above does not stop the case.
			for (b = r.offset; b < r.offset + r.length && b < c->oobsize; b++) {
				KUNIT_EXPECT_EQ_MSG(test, owner[b], 0,
						    "%s region %d: byte %u taken twice",
						    kind ? "free" : "ecc", s, b);
				owner[b] = kind + 1;
			}
			total[kind] += r.length;
		}
		KUNIT_EXPECT_LT(test, s, 64);
	}
	// For 8-bit BCH on 2048 bytes this is 4 * 13 = 52, for 6-bit on 512 bytes 1 * 10 = 10.
	KUNIT_EXPECT_EQ(test, total[0], c->writesize / 512 * c->ecc_bytes);
	KUNIT_EXPECT_GT(test, total[1], 0u);
	nt_model_clean(test);
}

/* a chip whose spare the mode's layout does not fit is refused */
static void nt_prep_small_spare(struct krv_nand_model *m)
{
	m->id4 = 0x91;		/* 8 spare bytes a 512: 32 a page */
}

// At 5 bytes a step the 1-bit mode needs 4 * 5 = 20 ECC bytes, which by count would go into 32.
// The refusal therefore rests on where the layout places its regions. The failed probe must also
// leave the device without a driver and mutex 9 free.
static void nand_test_layout_must_fit(struct kunit *test)
{
	struct nt *t = nt_probe_spare(test, "nand-bch", SYS_HAMMING, 64, nt_prep_small_spare);

	KUNIT_EXPECT_NULL(test, t->mtd);
	KUNIT_EXPECT_NULL(test, t->pdev->dev.driver);
	KUNIT_EXPECT_TRUE(test, korv_log_since(t->mark, "OOB layout does not fit in 32 spare bytes"));
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(XIPC_MUTEX_ID_NAND), 0);
}

struct nt_ham_case {
	const char *node;
	// Selects the checks that hold for software Hamming alone: the padding bytes and the flipped
	// bit.
	bool soft;
};

static const struct nt_ham_case nt_ham_cases[] = {
	{ "nand-bch", false },
	{ "nand-soft1", true },
};

static void nt_ham_desc(const struct nt_ham_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s", c->soft ? "software" : "controller");
}
KUNIT_ARRAY_PARAM(nt_ham, nt_ham_cases, nt_ham_desc);

/*
 * 1-bit ECC, by the controller and in software: a page written with its free
 * spare bytes puts them on the chip in the free regions (the bad-block mark
 * untouched) and reads them back; software Hamming corrects a flipped bit.
 */
static void nand_test_hamming_round_trip(struct kunit *test)
{
	const struct nt_ham_case *c = test->param_value;
	struct nt *t = nt_probe_spare(test, c->node, SYS_HAMMING, 64, NULL);
	u8 *buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u8 *raw = kunit_kmalloc(test, KRVM_RAW_MAX, GFP_KERNEL);
	u8 oob[64], got[64], ecc[64];
	struct mtd_oob_ops ops = { .mode = MTD_OPS_AUTO_OOB };
	// Page 899, the fourth page of block 14, so a driver that mixes up block and page addresses is
	// noticed.
	u32 page = 14 * KRVM_PAGES_PER_BLOCK + 3;
	loff_t at = (loff_t)page * KRVM_PAGE;
	struct mtd_ecc_stats st;
	struct nand_chip *chip;
	size_t n;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, rd);
	KUNIT_ASSERT_NOT_NULL(test, raw);
	chip = mtd_to_nand(t->mtd);
	KUNIT_EXPECT_EQ(test, chip->ecc.strength, 1);
	KUNIT_EXPECT_EQ(test, t->mtd->oobsize, 64u);
	KUNIT_ASSERT_GT(test, t->mtd->oobavail, 0u);
	// Upper bound of the free bytes: 64 less the mark byte and the 20 ECC bytes, so 43. It also
	// shows that oob[] and got[] are large enough.
	KUNIT_ASSERT_LE(test, t->mtd->oobavail, 64u - 1 - chip->ecc.total);

	nt_pattern(buf, KRVM_PAGE, 11);
	for (i = 0; i < sizeof(oob); i++)
		oob[i] = 0x30 + i;
	ops.datbuf = buf;
	ops.len = KRVM_PAGE;
	ops.oobbuf = oob;
	ops.ooblen = t->mtd->oobavail;
	KUNIT_ASSERT_EQ(test, mtd_write_oob(t->mtd, at, &ops), 0);
	KUNIT_EXPECT_EQ(test, ops.oobretlen, (size_t)t->mtd->oobavail);

	krvm_get_raw(&unit_model, page, raw);
	KUNIT_EXPECT_EQ(test, memcmp(raw, buf, KRVM_PAGE), 0);
	KUNIT_EXPECT_EQ(test, raw[KRVM_PAGE], 0xff);
	// Gathers the free regions from the raw spare in the same order in which automatic placement
	// filled them, so the result can be compared with oob[] without knowing the offsets.
	KUNIT_ASSERT_EQ(test, mtd_ooblayout_get_databytes(t->mtd, got, raw + KRVM_PAGE, 0,
							  t->mtd->oobavail), 0);
	KUNIT_EXPECT_EQ(test, memcmp(got, oob, t->mtd->oobavail), 0);
	if (c->soft) {
		/* three Hamming bytes a step; the rest of the step's ECC bytes stay erased */
		KUNIT_ASSERT_EQ(test, mtd_ooblayout_get_eccbytes(t->mtd, ecc, raw + KRVM_PAGE, 0,
								 chip->ecc.total), 0);
		// The ECC bytes come five to a step: the code is in the first three, and the fourth and
		// fifth (3 and 4 for step 0, 8 and 9 for step 1) must still be erased.
		for (i = 0; i < chip->ecc.steps; i++) {
			KUNIT_EXPECT_EQ_MSG(test, ecc[5 * i + 3], 0xff, "step %d", i);
			KUNIT_EXPECT_EQ_MSG(test, ecc[5 * i + 4], 0xff, "step %d", i);
		}
	}

	// Cleared, so that data left from before cannot pass for a good read.
	memset(rd, 0, KRVM_PAGE);
	memset(got, 0, sizeof(got));
	ops.datbuf = rd;
	ops.oobbuf = got;
	KUNIT_ASSERT_GE(test, mtd_read_oob(t->mtd, at, &ops), 0);
	KUNIT_EXPECT_EQ(test, memcmp(rd, buf, KRVM_PAGE), 0);
	KUNIT_EXPECT_EQ(test, memcmp(got, oob, t->mtd->oobavail), 0);

	// The controller row is left out because its model judges a raw page by whether the stored
	// parity matches: a bit changed through krvm_set_raw() would count as uncorrectable there, and
	// not as a flip.
	if (c->soft) {
		st = t->mtd->ecc_stats;
		raw[700] ^= 0x04;
		krvm_set_raw(&unit_model, page, raw);
		/* one bit is the strength: reported as corrected bitflips */
		KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, at, KRVM_PAGE, &n, rd), -EUCLEAN);
		KUNIT_EXPECT_EQ(test, memcmp(rd, buf, KRVM_PAGE), 0);
		KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.corrected - st.corrected, 1u);
	}
	nt_model_clean(test);
}

/* ---------------------------------------------------- 512-byte pages */

struct nt_small_case {
	const char *name;
	u32 sys;
	int strength;
};

// Neither word has RCT_SYS_PAGE_2K set. There is no 8-bit row.
static const struct nt_small_case nt_small_cases[] = {
	{ "6-bit BCH", RCT_SYS_BCH | RCT_SYS_READ_CONFIRM, 6 },
	{ "1-bit", RCT_SYS_READ_CONFIRM, 1 },
};

static void nt_small_desc(const struct nt_small_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s", c->name);
}
KUNIT_ARRAY_PARAM(nt_small, nt_small_cases, nt_small_desc);

static void nt_prep_small_page(struct krv_nand_model *m)
{
	// Set before the probe, since the driver takes the geometry from the ID. Block 9 is marked so
	// that the case can tell whether the mark is looked for in the right spare byte.
	m->dev_id = 0x75;		/* 32 MiB, 512 + 16 bytes a page */
	krvm_mark_factory_bad(m, 9);
}

/*
 * A chip of 512-byte pages: its geometry and size code, the factory mark in
 * spare byte 0 (where the firmware's layout keeps it), and a page with its
 * free spare bytes written, read back and erased.
 */
static void nand_test_small_pages(struct kunit *test)
{
	const struct nt_small_case *c = test->param_value;
	struct nt *t = nt_probe_spare(test, "nand-bch", c->sys, 16, nt_prep_small_page);
	struct mtd_oob_ops ops = { .mode = MTD_OPS_AUTO_OOB };
	// A block is 32 * 512 = 16384 bytes and page 321 is the second page of block 10, so erasing
	// that block must blank it.
	const u32 blk = 32 * 512, page = 10 * 32 + 1;
	struct erase_info ei = { .addr = 10 * blk, .len = blk };
	u8 buf[512], rd[512], raw[528], oob[16], got[16];
	size_t n;
	int i;
	u32 ctl;

	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	KUNIT_EXPECT_EQ(test, t->mtd->writesize, 512u);
	KUNIT_EXPECT_EQ(test, t->mtd->oobsize, 16u);
	KUNIT_EXPECT_EQ(test, t->mtd->erasesize, blk);
	KUNIT_EXPECT_EQ(test, t->mtd->size, 32ull << 20);
	KUNIT_EXPECT_EQ(test, mtd_to_nand(t->mtd)->ecc.strength, c->strength);
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(t->mtd, 9 * (loff_t)blk), 1);
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(t->mtd, 10 * (loff_t)blk), 0);

	nt_pattern(buf, sizeof(buf), 17);
	for (i = 0; i < sizeof(oob); i++)
		oob[i] = 0x50 + i;
	KUNIT_ASSERT_GT(test, t->mtd->oobavail, 0u);
	// The 16 spare bytes less the mark.
	KUNIT_ASSERT_LE(test, t->mtd->oobavail, 15u);
	ops.datbuf = buf;
	ops.len = sizeof(buf);
	ops.oobbuf = oob;
	ops.ooblen = t->mtd->oobavail;
	KUNIT_ASSERT_EQ(test, mtd_write_oob(t->mtd, (loff_t)page * 512, &ops), 0);
	krvm_get_raw(&unit_model, page, raw);
	KUNIT_EXPECT_EQ(test, memcmp(raw, buf, 512), 0);
	KUNIT_EXPECT_EQ(test, raw[512], 0xff);
	KUNIT_ASSERT_EQ(test, mtd_ooblayout_get_databytes(t->mtd, got, raw + 512, 0,
							  t->mtd->oobavail), 0);
	KUNIT_EXPECT_EQ(test, memcmp(got, oob, t->mtd->oobavail), 0);

	memset(rd, 0, sizeof(rd));
	memset(got, 0, sizeof(got));
	ops.datbuf = rd;
	ops.oobbuf = got;
	KUNIT_ASSERT_EQ(test, mtd_read_oob(t->mtd, (loff_t)page * 512, &ops), 0);
	KUNIT_EXPECT_EQ(test, memcmp(rd, buf, 512), 0);
	KUNIT_EXPECT_EQ(test, memcmp(got, oob, t->mtd->oobavail), 0);

	KUNIT_ASSERT_EQ(test, mtd_erase(t->mtd, &ei), 0);
	// Reads the page written above and not the first one of the block, which was blank from the
	// start.
	KUNIT_ASSERT_EQ(test, mtd_read(t->mtd, (loff_t)page * 512, 512, &n, rd), 0);
	KUNIT_EXPECT_PTR_EQ(test, memchr_inv(rd, 0xff, 512), NULL);
	// fio[] holds 32-bit registers, so a byte offset is divided by 4. The third page-address cycle
	// must be off: 32 MiB in pages of 512 bytes is exactly 65,536 pages, which two cycles still
	// reach.
	ctl = unit_model.fio[NAND_CTRL / 4];
	KUNIT_EXPECT_EQ(test, (ctl & NAND_CTRL_SIZE_MASK) >> NAND_CTRL_SIZE_SHIFT, 2u);
	KUNIT_EXPECT_FALSE(test, ctl & NAND_CTRL_PAGE_ADDR3);
	nt_model_clean(test);
}

/* --------------------------------------------------------- chip sizes */

struct nt_size_case {
	const char *name;
	u8 dev_id;
	// Expected size field of NAND_CTRL.
	u32 code;
	bool page_addr3;
	// Expected size in bytes; 0 marks a chip the driver has to refuse, and then code and
	// page_addr3 are not looked at.
	u64 size;
};

// The first two rows lie on either side of the limit: 128 MiB is 65,536 pages of 2048 bytes and
// needs no third address cycle, 256 MiB is 131,072 pages and does.
static const struct nt_size_case nt_size_cases[] = {
	{ "128 MiB", 0xf1, 4, false, 128ull << 20 },
	{ "256 MiB", 0xda, 5, true, 256ull << 20 },
	{ "2 GiB", 0xd5, 0, false, 0 },
};

static void nt_size_desc(const struct nt_size_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s", c->name);
}
KUNIT_ARRAY_PARAM(nt_size, nt_size_cases, nt_size_desc);

// A prep function receives just the model, so the current row reaches nt_prep_size() through this
// pointer. It must be set before the probe.
static const struct nt_size_case *nt_size_now;

static void nt_prep_size(struct krv_nand_model *m)
{
	m->dev_id = nt_size_now->dev_id;
}

/*
 * The chip's size gives the NAND Ctrl size code and, above 65,536 pages, the
 * third page-address cycle; every command runs with them (the model checks
 * each erase and transfer).  A size without a code refuses the probe.
 */
static void nand_test_chip_sizes(struct kunit *test)
{
	const struct nt_size_case *c = test->param_value;
	struct erase_info ei = { .addr = 3 * BLOCK_BYTES, .len = BLOCK_BYTES };
	u8 *buf, *rd;
	struct nt *t;
	size_t n;
	u32 ctl;

	nt_size_now = c;
	t = nt_probe_spare(test, "nand-bch", SYS_BCH8, KRVM_SPARE_MAX, nt_prep_size);
	// A refused chip has no MTD device to use, so the case ends here after checking the message,
	// the missing driver and the free mutex.
	if (!c->size) {
		KUNIT_EXPECT_NULL(test, t->mtd);
		KUNIT_EXPECT_NULL(test, t->pdev->dev.driver);
		KUNIT_EXPECT_TRUE(test, korv_log_since(t->mark,
			"Unexpected NAND flash chipsize 2147483648. Aborting"));
		KUNIT_EXPECT_EQ(test, xp_mutex_owner(XIPC_MUTEX_ID_NAND), 0);
		return;
	}
	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	KUNIT_EXPECT_EQ(test, t->mtd->size, c->size);
	buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, rd);
	KUNIT_EXPECT_EQ(test, mtd_erase(t->mtd, &ei), 0);
	nt_pattern(buf, KRVM_PAGE, 21);
	KUNIT_EXPECT_EQ(test, mtd_write(t->mtd, ei.addr, KRVM_PAGE, &n, buf), 0);
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, ei.addr, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_EQ(test, memcmp(rd, buf, KRVM_PAGE), 0);
	// Read after the last command, so it shows the value the driver really ran with and not one
	// left over from the probe.
	ctl = unit_model.fio[NAND_CTRL / 4];
	KUNIT_EXPECT_EQ(test, (ctl & NAND_CTRL_SIZE_MASK) >> NAND_CTRL_SIZE_SHIFT, c->code);
	KUNIT_EXPECT_EQ(test, !!(ctl & NAND_CTRL_PAGE_ADDR3), c->page_addr3);
	nt_model_clean(test);
}

/* ---------------------------------------------------------- bad blocks */

static void nand_test_bad_blocks(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, nt_prep_fw_bbt);

	// Block 20 is known from its own mark. The log line below counts the table's finding alone, so
	// it says 1 while the MTD counter says 2.
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(t->mtd, 20 * (loff_t)BLOCK_BYTES), 1);
	/* marked bad at run time in the firmware's table, no mark of its own */
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(t->mtd, 30 * (loff_t)BLOCK_BYTES), 1);
	// Blocks without a mark or an entry stay good: 21 next to the marked one, and 2045 just below
	// the two table copies.
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(t->mtd, 21 * (loff_t)BLOCK_BYTES), 0);
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(t->mtd, 2045 * (loff_t)BLOCK_BYTES), 0);
	KUNIT_EXPECT_EQ(test, t->mtd->ecc_stats.badblocks, 2u);
	KUNIT_EXPECT_TRUE(test, korv_log_since(t->mark, "1 blocks bad in the firmware's table"));
	nt_model_clean(test);
}

/* a program or erase the chip fails shows as an error */
static void nt_prep_fail(struct krv_nand_model *m)
{
	// One block for each kind of failure, so that the erase error and the program error cannot
	// hide one another.
	set_bit(40, m->fail_erase);
	set_bit(41, m->fail_program);
}

static void nand_test_chip_failures(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, nt_prep_fail);
	struct erase_info ei = { .addr = 40 * BLOCK_BYTES, .len = BLOCK_BYTES };
	u8 *buf = kunit_kzalloc(test, KRVM_PAGE, GFP_KERNEL);
	size_t n;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_EXPECT_EQ(test, mtd_erase(t->mtd, &ei), -EIO);
	KUNIT_EXPECT_EQ(test, mtd_write(t->mtd, 41 * BLOCK_BYTES, KRVM_PAGE, &n, buf), -EIO);
	// A failure reported by the chip is a normal outcome for the controller: the driver must still
	// have kept the register order and released the mutex.
	nt_model_clean(test);
}

/* ------------------------------------------------------------ mutex 9 */

struct nt_reader {
	// Borrowed from the case; the thread takes no reference of its own.
	struct mtd_info *mtd;
	struct completion done;
	// Valid once done is complete.
	int ret;
};

static int nt_reader_fn(void *arg)
{
	struct nt_reader *r = arg;
	u8 *buf = kmalloc(KRVM_PAGE, GFP_KERNEL);
	size_t n;

	// ret is stored before complete(), because the waiting case reads it, and may leave the stack
	// frame that r lives in, as soon as the completion arrives. Nothing may use r after
	// complete().
	r->ret = buf ? mtd_read(r->mtd, 3 * BLOCK_BYTES, KRVM_PAGE, &n, buf) : -ENOMEM;
	kfree(buf);
	complete(&r->done);
	return 0;
}

static void nand_test_waits_for_rtos(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	struct nt_reader r = { .mtd = t->mtd };
	unsigned int before;
	struct task_struct *th;

	init_completion(&r.done);
	// Takes mutex 9 as the RTOS side would. The count is read after that, so the reader thread
	// cannot have started a command before it.
	xp_mutex_hold(XIPC_MUTEX_ID_NAND);
	before = unit_model.commands;
	th = kthread_run(nt_reader_fn, &r, "nand-reader");
	KUNIT_ASSERT_FALSE(test, IS_ERR(th));
	// 0 means the wait ran out, which is wanted here: the reader is still blocked after 300 ms.
	KUNIT_EXPECT_EQ(test, wait_for_completion_timeout(&r.done, msecs_to_jiffies(300)), 0ul);
	/* the controller was not touched while the RTOS held it */
	KUNIT_EXPECT_EQ(test, unit_model.commands, before);
	xp_mutex_release(XIPC_MUTEX_ID_NAND);
	// Now a nonzero result is wanted: with the mutex free the read must finish, here with a
	// generous limit of 5 seconds.
	KUNIT_EXPECT_NE(test, wait_for_completion_timeout(&r.done, msecs_to_jiffies(5000)), 0ul);
	KUNIT_EXPECT_EQ(test, r.ret, 0);
	KUNIT_EXPECT_GT(test, unit_model.commands, before);
	nt_model_clean(test);
}

static unsigned int nt_irq_count(int irq)
{
	return kstat_irqs_usr(irq);
}

// Looks at the interrupt core's state of the lines and not at the controller's registers: what
// counts is whether Linux would take an interrupt raised by the RTOS's work.
static void nt_expect_lines_off(struct kunit *test)
{
	int i;

	for (i = 0; i < 3; i++)
		KUNIT_EXPECT_TRUE_MSG(test, irqd_irq_disabled(irq_get_irq_data(unit_model.irq[i])),
				      "line %d enabled while Linux is idle", i);
}

/*
 * Between Linux's commands the three lines are off: a transfer of the RTOS
 * that completes meanwhile is not taken by Linux (no handler runs, nothing
 * counts as unhandled, the status words stay for the RTOS's handlers).
 */
static void nand_test_rtos_transfer_while_idle(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	unsigned int count[3], unhandled[3];
	size_t n;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, rd);
	nt_expect_lines_off(test);
	// Baselines for both counters. The unhandled count matters because the kernel shuts off a line
	// that keeps raising interrupts nobody handles, and that would hit the RTOS's interrupts as
	// well as Linux's.
	for (i = 0; i < 3; i++) {
		count[i] = nt_irq_count(unit_model.irq[i]);
		unhandled[i] = irq_to_desc(unit_model.irq[i])->irqs_unhandled;
	}
	// The mutex is held as it would be during a real RTOS transfer, so Linux has no right to the
	// registers while the lines go up.
	xp_mutex_hold(XIPC_MUTEX_ID_NAND);
	krvm_rtos_transfer_done(&unit_model);
	// Time for a handler to run if a line were wrongly enabled; without the pause the counts could
	// be compared too early.
	msleep(50);
	for (i = 0; i < 3; i++) {
		KUNIT_EXPECT_EQ_MSG(test, nt_irq_count(unit_model.irq[i]), count[i], "line %d", i);
		KUNIT_EXPECT_EQ_MSG(test, irq_to_desc(unit_model.irq[i])->irqs_unhandled,
				    unhandled[i], "line %d", i);
	}
	// The done bits must still be set: a Linux handler that cleared them would take the completion
	// away from the RTOS.
	KUNIT_EXPECT_EQ(test, unit_model.fio[FIO_DMA_STATUS / 4] & FIO_DMA_DONE, FIO_DMA_DONE);
	KUNIT_EXPECT_EQ(test, unit_model.fdma[FDMA_STA / 4] & FDMA_STA_DONE, FDMA_STA_DONE);
	// Cleared before the mutex is released, so Linux's next command does not start on status bits
	// of a foreign transfer.
	krvm_rtos_clear(&unit_model);
	xp_mutex_release(XIPC_MUTEX_ID_NAND);

	/* Linux's own command still gets its interrupts, and leaves the lines off */
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, 2 * BLOCK_BYTES, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_GT(test, nt_irq_count(unit_model.irq[1]), count[1]);
	nt_expect_lines_off(test);
	nt_model_clean(test);
}

/* --------------------------------------------------------- time-outs */

static void nand_test_command_timeout(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	struct erase_info ei = { .addr = 9 * BLOCK_BYTES, .len = BLOCK_BYTES };
	unsigned long start;
	u64 mark = korv_log_mark();

	// Acts once, on the next command with this code. The erase has no effect on the chip, which
	// the erase count of 0 below confirms.
	unit_model.hang_code = NAND_KRV_CMD_ERASE;
	start = jiffies;
	KUNIT_EXPECT_EQ(test, mtd_erase(t->mtd, &ei), -EIO);
	// The driver waits about a second; 900 ms leaves room for the rounding of jiffies while still
	// proving that it did wait.
	KUNIT_EXPECT_GE(test, jiffies_to_msecs(jiffies - start), 900u);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "nand_krv_wait: cmd=0x9 timeout"));
	KUNIT_EXPECT_EQ(test, unit_model.erases, 0u);
	nt_model_clean(test);
}

struct nt_hang_case {
	const char *name;
	// The command as the NAND framework names it, passed to cmdfunc.
	unsigned int command;
	// The same command as the controller encodes it; the model hangs on this code and the driver
	// prints it in its message.
	u32 code;
};

static const struct nt_hang_case nt_hang_cases[] = {
	{ "reset", NAND_CMD_RESET, NAND_KRV_CMD_RESET },
	{ "read ID", NAND_CMD_READID, NAND_KRV_CMD_READ_ID },
	{ "status", NAND_CMD_STATUS, NAND_KRV_CMD_STATUS },
};

static void nt_hang_desc(const struct nt_hang_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s", c->name);
}
KUNIT_ARRAY_PARAM(nt_hang, nt_hang_cases, nt_hang_desc);

/*
 * A register command whose completion never comes ends after about a second
 * with the failure reported to the framework, mutex 9 released and the lines
 * off; the next command runs normally.
 */
static void nand_test_register_command_timeouts(struct kunit *test)
{
	const struct nt_hang_case *c = test->param_value;
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	struct nand_chip *chip = mtd_to_nand(t->mtd);
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	unsigned long start, ms;
	char msg[48];
	int status;
	u64 mark;
	size_t n;

	KUNIT_ASSERT_NOT_NULL(test, rd);
	unit_model.hang_code = c->code;
	mark = korv_log_mark();
	// The legacy hooks are called directly, so the case takes the locks the framework would hold,
	// the chip's first and then the controller's. No assertion may stand between here and the
	// unlocks: it would end the case with both locks held.
	mutex_lock(&chip->lock);
	mutex_lock(&chip->controller->lock);
	start = jiffies;
	// READ ID is given column 0 as its address; reset and status have none, which is written as
	// -1.
	chip->legacy.cmdfunc(chip, c->command, c->command == NAND_CMD_READID ? 0 : -1, -1);
	ms = jiffies_to_msecs(jiffies - start);
	// The command hook returns nothing, so the time-out must be remembered and come out here as
	// NAND_STATUS_FAIL.
	status = chip->legacy.waitfunc(chip);
	mutex_unlock(&chip->controller->lock);
	mutex_unlock(&chip->lock);

	// The model clears hang_code when it meets the command, so 0 proves that the wait was for this
	// command. The upper limit of 2000 ms below catches a driver that waits twice.
	KUNIT_EXPECT_EQ(test, unit_model.hang_code, 0u);	/* the command was issued */
	KUNIT_EXPECT_GE(test, ms, 900ul);
	KUNIT_EXPECT_LE(test, ms, 2000ul);
	KUNIT_EXPECT_EQ(test, status, NAND_STATUS_FAIL);
	snprintf(msg, sizeof(msg), "nand_krv_wait: cmd=0x%x timeout", c->code);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, msg));
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(XIPC_MUTEX_ID_NAND), 0);
	nt_expect_lines_off(test);

	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, 0, KRVM_PAGE, &n, rd), 0);
	nt_model_clean(test);
}

/*
 * Suspend and freeze take the command and FIO DMA lines off once more, resume,
 * thaw and restore give them back: commands afterwards get their interrupts.
 */
struct nt_pm_pass {
	const char *name;
	// Callback that takes the lines off, and below it the one that gives them back.
	int (*down)(struct device *dev);
	int (*up)(struct device *dev);
};

static void nand_test_suspend_resume(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	const struct dev_pm_ops *pm = t->pdev->dev.driver->pm;
	// Restore is paired with freeze because a resume from hibernation goes through freeze before
	// the restore callback runs.
	const struct nt_pm_pass passes[] = {
		{ "suspend", pm->suspend, pm->resume },
		{ "freeze", pm->freeze, pm->thaw },
		{ "restore", pm->freeze, pm->restore },
	};
	struct device *dev = &t->pdev->dev;
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	unsigned int depth[3];
	size_t n;
	int i, k;

	KUNIT_ASSERT_NOT_NULL(test, rd);
	// The disable depth while idle is the baseline. Disables nest, so the lines being off already
	// does not hide the extra one: the depth has to go up by one on the way down and return to
	// exactly this value. One enable too many would leave a line on while the RTOS may be using
	// the controller.
	for (i = 0; i < 3; i++)
		depth[i] = irq_to_desc(unit_model.irq[i])->depth;
	for (k = 0; k < ARRAY_SIZE(passes); k++) {
		const struct nt_pm_pass *p = &passes[k];

		KUNIT_ASSERT_NOT_NULL(test, p->down);
		KUNIT_ASSERT_NOT_NULL(test, p->up);
		KUNIT_EXPECT_EQ(test, p->down(dev), 0);
		// Checked for the command and FIO DMA lines alone; the flash DMA line is compared with its
		// baseline after the way up.
		KUNIT_EXPECT_EQ_MSG(test, irq_to_desc(unit_model.irq[0])->depth, depth[0] + 1,
				    "%s", p->name);
		KUNIT_EXPECT_EQ_MSG(test, irq_to_desc(unit_model.irq[1])->depth, depth[1] + 1,
				    "%s", p->name);
		KUNIT_EXPECT_EQ(test, p->up(dev), 0);
		for (i = 0; i < 3; i++)
			KUNIT_EXPECT_EQ_MSG(test, irq_to_desc(unit_model.irq[i])->depth, depth[i],
					    "%s line %d", p->name, i);
		// A read in each round shows that the driver can still turn the lines on and get its
		// interrupts.
		KUNIT_EXPECT_EQ_MSG(test, mtd_read(t->mtd, 0, KRVM_PAGE, &n, rd), 0, "%s", p->name);
	}
	nt_model_clean(test);
}

/* ---------------------------------------------------- clock changes */

static int nt_pre_fn(void *arg)
{
	// The thread may block here until a post-change event arrives; the completion tells the case
	// when it came through.
	korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL);
	complete(arg);
	return 0;
}

/* a second pre-change event waits for the post-change event */
static void nand_test_clock_change_events(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	struct completion done;
	struct task_struct *th;
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	size_t n;

	KUNIT_ASSERT_NOT_NULL(test, rd);
	init_completion(&done);
	// The first event returns at once and leaves a clock change open; the checks up to the
	// post-change event run in that state.
	KUNIT_EXPECT_EQ(test, korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL), NOTIFY_OK);
	/* NAND commands do not wait for the clock change */
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, 0, KRVM_PAGE, &n, rd), 0);
	th = kthread_run(nt_pre_fn, &done, "nand-pre");
	KUNIT_ASSERT_FALSE(test, IS_ERR(th));
	// Still blocked after 200 ms, as the first change is open. The post-change event then lets the
	// thread through, which opens a second change.
	KUNIT_EXPECT_EQ(test, wait_for_completion_timeout(&done, msecs_to_jiffies(200)), 0ul);
	korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL);
	KUNIT_EXPECT_NE(test, wait_for_completion_timeout(&done, msecs_to_jiffies(2000)), 0ul);
	// Closes the change opened by the thread, so that the driver is not left waiting when the next
	// case runs.
	KUNIT_EXPECT_EQ(test, korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL), NOTIFY_OK);
	/* other events are ignored */
	KUNIT_EXPECT_EQ(test, korvantis_set_event(0x20000001, NULL), NOTIFY_OK);
	nt_model_clean(test);
}

/* a page transfer that times out is stopped before mutex 9 goes to the RTOS */
static void nand_test_transfer_timeout(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	u8 *buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	size_t n;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, rd);
	nt_pattern(buf, KRVM_PAGE, 5);
	KUNIT_ASSERT_EQ(test, mtd_write(t->mtd, 8 * BLOCK_BYTES, KRVM_PAGE, &n, buf), 0);
	// The next page transfer does not complete by itself; the model remembers what it would have
	// done.
	unit_model.hang_transfers = 1;
	KUNIT_EXPECT_LT(test, mtd_read(t->mtd, 8 * BLOCK_BYTES, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_GE(test, unit_model.stops, 1u);
	/* a DMA finishing late has nothing left to do */
	krvm_finish_late(&unit_model);
	KUNIT_EXPECT_EQ(test, unit_model.late_landed, 0u);
	/* and the next command runs normally */
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, 8 * BLOCK_BYTES, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_EQ(test, memcmp(buf, rd, KRVM_PAGE), 0);
	nt_model_clean(test);
}

static void nand_test_dma_error(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, NULL);
	u8 *rd = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u64 mark = korv_log_mark();
	size_t n;

	KUNIT_ASSERT_NOT_NULL(test, rd);
	// The model reports this error bit with the next transfer. The text searched for below must
	// match the driver's message letter for letter, spelling included.
	unit_model.dma_error = FDMA_STA_MEM_ERROR;
	KUNIT_EXPECT_LT(test, mtd_read(t->mtd, 4 * BLOCK_BYTES, KRVM_PAGE, &n, rd), 0);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "Errors happend in DMA transaction"));
	nt_model_clean(test);
}

/* with "krv,enable-wp" the chip is write-protected except while it erases or programs */
static void nand_test_write_protect(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-wp", SYS_BCH8, NULL);
	u8 *buf = kunit_kzalloc(test, KRVM_PAGE, GFP_KERNEL);
	struct erase_info ei = { .addr = 6 * BLOCK_BYTES, .len = BLOCK_BYTES };
	size_t n;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	// The write and the erase must succeed, so the driver has to lift the protection for them; the
	// bit is then checked after each, to see that it was set again.
	KUNIT_EXPECT_EQ(test, mtd_write(t->mtd, ei.addr, KRVM_PAGE, &n, buf), 0);
	KUNIT_EXPECT_TRUE(test, unit_model.fio[NAND_CTRL / 4] & NAND_CTRL_WP);
	KUNIT_EXPECT_EQ(test, mtd_erase(t->mtd, &ei), 0);
	KUNIT_EXPECT_TRUE(test, unit_model.fio[NAND_CTRL / 4] & NAND_CTRL_WP);
	nt_model_clean(test);
}

/* a strength the controller has no layout for fails the probe */
static void nand_test_bad_strength(struct kunit *test)
{
	// The probe must end without an MTD device or a driver and with mutex 9 free, whatever it had
	// started by then.
	struct nt *t = nt_probe_spare(test, "nand-soft4", SYS_BCH8, 128, NULL);

	KUNIT_EXPECT_NULL(test, t->mtd);
	KUNIT_EXPECT_NULL(test, t->pdev->dev.driver);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(XIPC_MUTEX_ID_NAND), 0);
}

// Parameterised cases run once per row of their table, and the exit hook runs after each row, so a
// row always starts without a bound device. The empty entry ends the list.
static struct kunit_case korvantis_nand_cases[] = {
	KUNIT_CASE(nand_test_probe_board_straps),
	KUNIT_CASE(nand_test_probe_keeps_table_blocks),
	KUNIT_CASE_PARAM(nand_test_probe_modes, nt_mode_gen_params),
	KUNIT_CASE(nand_test_read_program_erase),
	KUNIT_CASE(nand_test_corrected_and_uncorrectable),
	KUNIT_CASE_PARAM(nand_test_soft_bch, nt_soft_gen_params),
	KUNIT_CASE(nand_test_bad_blocks),
	KUNIT_CASE(nand_test_chip_failures),
	KUNIT_CASE(nand_test_waits_for_rtos),
	KUNIT_CASE(nand_test_command_timeout),
	KUNIT_CASE_PARAM(nand_test_register_command_timeouts, nt_hang_gen_params),
	KUNIT_CASE(nand_test_rtos_transfer_while_idle),
	KUNIT_CASE(nand_test_suspend_resume),
	KUNIT_CASE_PARAM(nand_test_oob_layouts, nt_layout_gen_params),
	KUNIT_CASE(nand_test_layout_must_fit),
	KUNIT_CASE_PARAM(nand_test_hamming_round_trip, nt_ham_gen_params),
	KUNIT_CASE_PARAM(nand_test_chip_sizes, nt_size_gen_params),
	KUNIT_CASE_PARAM(nand_test_small_pages, nt_small_gen_params),
	KUNIT_CASE(nand_test_clock_change_events),
	KUNIT_CASE(nand_test_transfer_timeout),
	KUNIT_CASE(nand_test_dma_error),
	KUNIT_CASE(nand_test_write_protect),
	KUNIT_CASE(nand_test_bad_strength),
	{}
};

// There is no init hook, because each case probes with its own node, straps and prep.
static struct kunit_suite korvantis_nand_suite = {
	.name = "korvantis_nand",
	.exit = nt_exit,
	.test_cases = korvantis_nand_cases,
};
kunit_test_suite(korvantis_nand_suite);

/* ------------------------------------------ read-only block devices */

static int nt_bio(struct block_device *bdev, enum req_op op, sector_t sector, void *buf)
{
	// The 512 bytes go through a page of their own, since the callers pass buffers on their stack
	// and a bio needs real pages.
	struct page *pg = alloc_page(GFP_KERNEL);
	struct bio *bio;
	int ret;

	if (!pg)
		return -ENOMEM;
	// With GFP_KERNEL and a single vector this waits for memory and does not return NULL, hence no
	// check.
	bio = bio_alloc(bdev, 1, op, GFP_KERNEL);
	bio->bi_iter.bi_sector = sector;
	__bio_add_page(bio, pg, 512, 0);
	if (op == REQ_OP_WRITE)
		memcpy(page_address(pg), buf, 512);
	ret = submit_bio_wait(bio);
	// The copy is made whether or not the read worked, so buf has a meaning only when 0 is
	// returned.
	if (op == REQ_OP_READ)
		memcpy(buf, page_address(pg), 512);
	bio_put(bio);
	__free_page(pg);
	return ret;
}

struct nt_part {
	// Reference from nt_part_open(), dropped in nt_part_close() before the partition is deleted.
	struct mtd_info *mtd;
	struct block_device *bdev;
};

/* a partition of blocks [first, first + n) and its block device */
static void nt_part_open(struct kunit *test, struct nt *t, struct nt_part *p,
			 const char *name, u32 first, u32 n)
{
	// The cast comes first, so the products are computed in 64 bits. The block device's minor
	// number is the index of the MTD device, which is why the partition is looked up by name
	// before the open.
	KUNIT_ASSERT_EQ(test, mtd_add_partition(t->mtd, name, (loff_t)first * BLOCK_BYTES,
						(loff_t)n * BLOCK_BYTES), 0);
	p->mtd = get_mtd_device_nm(name);
	KUNIT_ASSERT_FALSE(test, IS_ERR(p->mtd));
	p->bdev = blkdev_get_by_dev(MKDEV(MTD_BLOCK_MAJOR, p->mtd->index), FMODE_READ, test);
	KUNIT_ASSERT_FALSE(test, IS_ERR(p->bdev));
}

static void nt_part_close(struct nt *t, struct nt_part *p)
{
	// Saved now, because p->mtd must not be used once its reference is gone. The order below is
	// the reverse of the opening: a partition that is still in use cannot be deleted.
	int idx = p->mtd->index;

	blkdev_put(p->bdev, FMODE_READ);
	put_mtd_device(p->mtd);
	mtd_del_partition(t->mtd, idx);
}

static void nt_prep_bad102(struct krv_nand_model *m)
{
	// In a partition that starts at block 100 this is the third block.
	krvm_mark_factory_bad(m, 102);
}

/* logical block n is the n-th good block; the tail the bad block takes away fails */
static void mtdblock_test_skips_bad_blocks(struct kunit *test)
{
	struct nt *t = nt_probe(test, "nand-bch", SYS_BCH8, nt_prep_bad102);
	u8 *buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL), sec[512];
	struct nt_part p, q;
	unsigned int i, before;
	size_t n;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	// Searched from the start of the log and not from t->mark, as the block driver announces
	// itself when it registers, long before this case.
	KUNIT_EXPECT_TRUE(test, korv_log_since(0, "Korvantis read-only mtdblock"));
	/* each physical block's first page holds its number */
	for (i = 0; i < 8; i++) {
		// Block 102 is the bad one; an MTD write to it would be refused.
		if (i == 2)
			continue;
		memset(buf, 0x10 + i, KRVM_PAGE);
		KUNIT_ASSERT_EQ(test, mtd_write(t->mtd, (100 + i) * (loff_t)BLOCK_BYTES,
						KRVM_PAGE, &n, buf), 0);
	}
	nt_part_open(test, t, &p, "t8", 100, 8);
	// The device keeps its nominal size of 8 * 256 = 2048 sectors; the bad block does not make it
	// shorter but leaves its last block unreadable.
	KUNIT_EXPECT_EQ(test, bdev_nr_sectors(p.bdev), (sector_t)8 * BLOCK_BYTES / 512);
	KUNIT_EXPECT_TRUE(test, bdev_read_only(p.bdev));
	KUNIT_ASSERT_EQ(test, nt_bio(p.bdev, REQ_OP_READ, 0, sec), 0);
	KUNIT_EXPECT_EQ(test, sec[0], 0x10);
	// Good blocks in order are 100, 101, 103 to 107. Logical block 2 is therefore block 103 and
	// reads 0x13; sector 2 * 256 + 3 = 515 is the last one of its first page. Logical block 6 is
	// block 107 with 0x17, and logical block 7 has nothing behind it.
	KUNIT_ASSERT_EQ(test, nt_bio(p.bdev, REQ_OP_READ, 2 * BLOCK_BYTES / 512 + 3, sec), 0);
	KUNIT_EXPECT_EQ(test, sec[100], 0x13);
	KUNIT_ASSERT_EQ(test, nt_bio(p.bdev, REQ_OP_READ, 6 * BLOCK_BYTES / 512, sec), 0);
	KUNIT_EXPECT_EQ(test, sec[511], 0x17);
	KUNIT_EXPECT_NE(test, nt_bio(p.bdev, REQ_OP_READ, 7 * BLOCK_BYTES / 512, sec), 0);

	/* writes are refused and reach no flash */
	before = unit_model.programs;
	memset(sec, 0, sizeof(sec));
	KUNIT_EXPECT_NE(test, nt_bio(p.bdev, REQ_OP_WRITE, 0, sec), 0);
	KUNIT_EXPECT_EQ(test, unit_model.programs, before);

	/* without bad blocks the device reads like the MTD device */
	nt_part_open(test, t, &q, "t4", 110, 4);
	for (i = 0; i < 4; i++) {
		memset(buf, 0x40 + i, KRVM_PAGE);
		KUNIT_ASSERT_EQ(test, mtd_write(q.mtd, i * (loff_t)BLOCK_BYTES + KRVM_PAGE,
						KRVM_PAGE, &n, buf), 0);
	}
	for (i = 0; i < 4; i++) {
		KUNIT_ASSERT_EQ(test, nt_bio(q.bdev, REQ_OP_READ,
					     (i * BLOCK_BYTES + KRVM_PAGE) / 512 + 1, sec), 0);
		KUNIT_EXPECT_EQ(test, sec[7], 0x40 + i);
	}
	// Both partitions must be gone before nt_exit() unbinds the chip they lie on.
	nt_part_close(t, &q);
	nt_part_close(t, &p);
	nt_model_clean(test);
}

/* a read the ECC had to correct many bits of is still good data */
static void mtdblock_test_corrected_is_success(struct kunit *test)
{
	// Software ECC, because the flips are put into the raw page and the driver itself has to
	// correct them.
	struct nt *t = nt_probe_spare(test, "nand-soft8", SYS_HAMMING, 128, NULL);
	u8 *buf = kunit_kmalloc(test, KRVM_PAGE, GFP_KERNEL);
	u8 *raw = kunit_kmalloc(test, KRVM_RAW_MAX, GFP_KERNEL), sec[512];
	struct nt_part p;
	size_t n;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, t->mtd);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, raw);
	nt_pattern(buf, KRVM_PAGE, 2);
	KUNIT_ASSERT_EQ(test, mtd_write(t->mtd, 120 * (loff_t)BLOCK_BYTES, KRVM_PAGE, &n, buf), 0);
	krvm_get_raw(&unit_model, 120 * KRVM_PAGES_PER_BLOCK, raw);
	// Seven flips in bytes 40 to 94, a different bit each time and all in step 0: one below the
	// strength of 8, yet enough for the MTD layer to answer -EUCLEAN.
	for (i = 0; i < 7; i++)
		raw[40 + 9 * i] ^= 1 << i;
	krvm_set_raw(&unit_model, 120 * KRVM_PAGES_PER_BLOCK, raw);
	// raw is free again and serves as the read buffer. This read proves that the page really gives
	// -EUCLEAN, which the block device must then turn into a plain success with the corrected
	// bytes.
	KUNIT_EXPECT_EQ(test, mtd_read(t->mtd, 120 * (loff_t)BLOCK_BYTES, KRVM_PAGE, &n, raw),
			-EUCLEAN);

	nt_part_open(test, t, &p, "tc", 120, 2);
	KUNIT_ASSERT_EQ(test, nt_bio(p.bdev, REQ_OP_READ, 0, sec), 0);
	KUNIT_EXPECT_EQ(test, memcmp(sec, buf, 512), 0);
	nt_part_close(t, &p);
	nt_model_clean(test);
}

static struct kunit_case korvantis_mtdblock_cases[] = {
	KUNIT_CASE(mtdblock_test_skips_bad_blocks),
	KUNIT_CASE(mtdblock_test_corrected_is_success),
	{}
};

// Shares the fixture with the suite above, so its cases store a struct nt in test->priv too.
static struct kunit_suite korvantis_mtdblock_suite = {
	.name = "korvantis_mtdblock",
	.exit = nt_exit,
	.test_cases = korvantis_mtdblock_cases,
};
kunit_test_suite(korvantis_mtdblock_suite);

/* ------------------------------------------ the programmer's flash */

struct nt_board {
	struct platform_device *pdev;
	// rfs and kernel hold references. master is just a pointer that stays valid while rfs is held,
	// so it is not put.
	struct mtd_info *rfs, *kernel, *master;
	struct vfsmount *mnt;
};

static void nt_board_exit(struct kunit *test)
{
	struct nt_board *b = test->priv;

	if (!b)
		return;
	// The mount goes first: it keeps the block device open, which keeps the partition in use, and
	// the partitions must be free before the device is destroyed.
	if (b->mnt) {
		mntput(b->mnt);
		/* a kernel thread's last mntput is done by a work item */
		msleep(200);
	}
	if (b->rfs)
		put_mtd_device(b->rfs);
	if (b->kernel)
		put_mtd_device(b->kernel);
	if (b->pdev)
		of_platform_device_destroy(&b->pdev->dev, NULL);
	test->priv = NULL;
}

static int nt_read_file(struct vfsmount *mnt, const char *path, void *buf, size_t len)
{
	// The path is taken relative to the root of mnt. Returns the number of bytes read, or a
	// negative errno from the open or the read.
	struct file *f = file_open_root_mnt(mnt, path, O_RDONLY, 0);
	loff_t pos = 0;
	ssize_t n;

	if (IS_ERR(f))
		return PTR_ERR(f);
	n = kernel_read(f, buf, len, &pos);
	fput(f);
	return n;
}

/* a block device node for devt at path (the test machine has no device nodes of its own) */
static int nt_mknod(const char *path, dev_t devt)
{
	struct path parent;
	struct dentry *d = kern_path_create(AT_FDCWD, path, &parent, 0);
	int ret;

	// A node left by an earlier run counts as success: its name carries the same index that gives
	// the minor number.
	if (IS_ERR(d))
		return PTR_ERR(d) == -EEXIST ? 0 : PTR_ERR(d);
	ret = vfs_mknod(mnt_user_ns(parent.mnt), d_inode(parent.dentry), d,
			S_IFBLK | 0600, devt);
	// On success kern_path_create() returns with the parent directory locked, so this must run
	// whether or not the node could be made.
	done_path_create(&parent, d);
	return ret;
}

/*
 * The image the flash programmer wrote on the emulated SoC: its partitions appear, the ext2
 * file system packed as LINUX_RFS mounts read-only over the block the programmer stepped
 * over, its files hold their bytes, and the kernel image's bytes match its header's CRC.
 * Every page reads without an ECC failure: the model's verdicts agree with the emulated
 * SoC's for the pages it programmed.
 */
static void board_test_programmer_image(struct kunit *test)
{
	struct device_node *np = of_find_node_by_path("/korv-nand-tests/nand-board");
	struct nt_board *b = kunit_kzalloc(test, sizeof(*b), GFP_KERNEL);
	// One byte more than data.bin holds, so that a file that is too long shows up as a wrong
	// length.
	u8 *buf = kunit_kmalloc(test, 300001, GFP_KERNEL);
	char path[32];
	u32 kern[2], bad, failed, i;
	size_t n, done;
	u32 crc = ~0u;
	int len;

	KUNIT_ASSERT_NOT_NULL(test, np);
	KUNIT_ASSERT_NOT_NULL(test, b);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	// These properties describe the image: kern[0] is the CRC, kern[1] the length, bad the block
	// the programmer stepped over. Without them there is nothing to compare. The node is put first
	// because kunit_skip() does not return.
	if (of_property_read_u32_array(np, "krv,test-kernel", kern, 2) ||
	    of_property_read_u32(np, "krv,test-bad-block", &bad)) {
		of_node_put(np);
		kunit_skip(test, "no programmer image on this machine (make linux-test builds it)");
	}
	KUNIT_ASSERT_EQ(test, krv_board_image_result, 0);
	// Set before the device is created; b is zeroed, so nt_board_exit() can undo whatever part has
	// been reached when an assertion fails.
	test->priv = b;
	b->pdev = of_platform_device_create(np, NULL, NULL);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL(test, b->pdev);
	KUNIT_ASSERT_NOT_NULL(test, b->pdev->dev.driver);

	b->rfs = get_mtd_device_nm("LINUX_RFS");
	// An error pointer is turned into NULL before the assertion, since nt_board_exit() tests for
	// NULL and would otherwise put a device that does not exist.
	if (IS_ERR(b->rfs))
		b->rfs = NULL;
	KUNIT_ASSERT_NOT_NULL(test, b->rfs);
	b->kernel = get_mtd_device_nm("LINUX_Kernel");
	if (IS_ERR(b->kernel))
		b->kernel = NULL;
	KUNIT_ASSERT_NOT_NULL(test, b->kernel);
	/* the partitions' chip, not registered itself; the partitions hold it */
	b->master = mtd_get_master(b->rfs);
	// Baseline taken on the master, where failures are counted for reads through either partition
	// and through the block device.
	failed = b->master->ecc_stats.failed;

	/* the bad block inside the partition */
	KUNIT_EXPECT_EQ(test, mtd_get_master_ofs(b->rfs, 0) + b->rfs->erasesize,
			(u64)bad * BLOCK_BYTES);
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(b->rfs, b->rfs->erasesize), 1);
	KUNIT_EXPECT_EQ(test, mtd_block_isbad(b->rfs, 0), 0);

	/* the kernel image */
	KUNIT_ASSERT_LE(test, kern[1], (u32)b->kernel->size);
	// Read in pieces of at most 65536 bytes, which fit buf; the CRC is carried from piece to
	// piece. Starting at ~0 and inverting at the end gives the usual CRC-32.
	for (done = 0; done < kern[1]; done += n) {
		size_t chunk = min_t(size_t, kern[1] - done, 65536);

		KUNIT_ASSERT_EQ(test, mtd_read(b->kernel, done, chunk, &n, buf), 0);
		crc = crc32_le(crc, buf, n);
	}
	KUNIT_EXPECT_EQ(test, crc ^ ~0u, kern[0]);

	/* the file system */
	snprintf(path, sizeof(path), "/krv_mtdblock%d", b->rfs->index);
	KUNIT_ASSERT_EQ(test, nt_mknod(path, MKDEV(MTD_BLOCK_MAJOR, b->rfs->index)), 0);
	b->mnt = vfs_kern_mount(get_fs_type("ext2"), SB_RDONLY, path, NULL);
	if (IS_ERR(b->mnt))
		b->mnt = NULL;
	KUNIT_ASSERT_NOT_NULL(test, b->mnt);
	KUNIT_EXPECT_TRUE(test, sb_rdonly(b->mnt->mnt_sb));
	// Asks for 64 bytes and expects 17, so both a short and an overlong file fail.
	len = nt_read_file(b->mnt, "etc/hello.txt", buf, 64);
	KUNIT_ASSERT_EQ(test, len, 17);
	KUNIT_EXPECT_EQ(test, memcmp(buf, "korvantis rootfs\n", 17), 0);
	len = nt_read_file(b->mnt, "data.bin", buf, 300001);
	KUNIT_ASSERT_EQ(test, len, 300000);
	// The file's bytes follow i * 31 + 7, cut to 8 bits: 7, 38, 69, and 30 at index 9 (286 - 256).
	// After a mismatch i holds its position, which the failed expectation then prints.
	for (i = 0; i < 300000; i++)
		if (buf[i] != (u8)(i * 31 + 7))
			break;
	KUNIT_EXPECT_EQ(test, i, 300000u);

	KUNIT_EXPECT_EQ(test, b->master->ecc_stats.failed, failed);
	KUNIT_EXPECT_STREQ(test, krv_board_model.fault, "");
	KUNIT_EXPECT_EQ(test, krv_board_model.unlocked_writes, 0u);
	// Neither the probe nor the mounted file system may have changed the flash.
	KUNIT_EXPECT_EQ(test, krv_board_model.programs, 0u);
	KUNIT_EXPECT_EQ(test, krv_board_model.erases, 0u);
}

static struct kunit_case korvantis_nand_board_cases[] = {
	KUNIT_CASE(board_test_programmer_image),
	{}
};

// A suite of its own because its exit hook expects a struct nt_board in test->priv and not a
// struct nt.
static struct kunit_suite korvantis_nand_board_suite = {
	.name = "korvantis_nand_board",
	.exit = nt_board_exit,
	.test_cases = korvantis_nand_board_cases,
};
kunit_test_suite(korvantis_nand_board_suite);
