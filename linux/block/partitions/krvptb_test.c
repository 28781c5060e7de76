// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit cases of the krvptb partition parser, on RAM disk 0: the test writes
 * a table where "krv,ptb_address" points and runs the parser on the disk.
 */
#include <kunit/test.h>
#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/major.h>
#include <linux/of.h>

#include "check.h"

// Tests the partition parser end to end: each case writes a sector image to the RAM disk, points
// the device-tree property at it, runs the parser and inspects the slots, the log text and the
// return value. kt_init builds the state that the cases reach through test->priv, and kt_exit
// takes the property away and wipes the sectors, so that no case sees another's table. This limit
// is the size of the slot array; slot 0 is not used by the parser, which leaves 7 for partitions.
#define KT_LIMIT	8

// An entry in CPU byte order; kt_table turns it into the little-endian disk form.
struct kt_entry {
	u32 start, size, attr;
	const char *name;
};

struct kt {
	struct block_device *bdev;
	struct parsed_partitions st;
	struct device_node *np;
	bool prop_added;
};

/* the property lives on after its removal (the tree keeps removed properties) */
static __be32 kt_addr_val;
// The value is reached through a pointer, so storing into kt_addr_val changes the property even
// while it is in the tree.
static struct property kt_addr_prop = {
	.name = "krv,ptb_address", .length = sizeof(kt_addr_val), .value = &kt_addr_val,
};

// Writes 512 bytes synchronously with a bio of its own, past the block device's page cache. The
// data is first copied to a fresh page, because a bio carries pages and the caller's buffer may
// lie on the stack.
static int kt_write_sector(struct block_device *bdev, sector_t sector, const u8 *buf)
{
	struct page *pg = alloc_page(GFP_KERNEL);
	struct bio *bio;
	int ret;

	if (!pg)
		return -ENOMEM;
	bio = bio_alloc(bdev, 1, REQ_OP_WRITE, GFP_KERNEL);
	bio->bi_iter.bi_sector = sector;
	memcpy(page_address(pg), buf, 512);
	__bio_add_page(bio, pg, 512, 0);
	ret = submit_bio_wait(bio);
	bio_put(bio);
	__free_page(pg);
	// Drops cached pages of the disk; otherwise the parser could read the sector as it was before
	// this write.
	invalidate_bdev(bdev);
	return ret;
}

/* a table with magic and entries at byte offset 0x40 of 512-byte sector `sector` */
static void kt_table(struct kunit *test, struct kt *t, sector_t sector, u32 magic,
		     const struct kt_entry *e, int n)
{
	// Zeroed, so entries beyond n have size 0 and the parser skips them.
	u8 *sec = kunit_kzalloc(test, 512, GFP_KERNEL);
	__le32 *w;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, sec);
	w = (__le32 *)(sec + 0x40);
	w[0] = cpu_to_le32(magic);
	for (i = 0; i < n; i++) {
		// The magic takes 4 bytes and an entry 20, so entry 2 starts at 0x40 + 4 + 40 = 0x6c.
		u8 *ent = sec + 0x40 + 4 + 20 * i;

		((__le32 *)ent)[0] = cpu_to_le32(e[i].start);
		((__le32 *)ent)[1] = cpu_to_le32(e[i].size);
		((__le32 *)ent)[2] = cpu_to_le32(e[i].attr);
		// A name of eight characters fills the field without a terminating zero; shorter ones keep
		// the zeros of the buffer.
		memcpy(ent + 12, e[i].name, min_t(size_t, strlen(e[i].name), 8));
	}
	KUNIT_ASSERT_EQ(test, kt_write_sector(t->bdev, sector, sec), 0);
}

static void kt_set_addr(struct kunit *test, struct kt *t, u32 p)
{
	kt_addr_val = cpu_to_be32(p);
	// Added once per test, as a second property of the same name would be refused; later calls
	// change just the value.
	if (!t->prop_added) {
		KUNIT_ASSERT_EQ(test, of_add_property(t->np, &kt_addr_prop), 0);
		t->prop_added = true;
	}
}

static int kt_parse(struct kt *t)
{
	// Clears what an earlier parse left, so the checks see this run's results alone.
	memset(t->st.parts, 0, KT_LIMIT * sizeof(*t->st.parts));
	t->st.pp_buf[0] = 0;
	t->st.access_beyond_eod = false;
	return krvptb_partition(&t->st);
}

static int kt_init(struct kunit *test)
{
	struct kt *t = kunit_kzalloc(test, sizeof(*t), GFP_KERNEL);

	if (!t)
		return -ENOMEM;
	t->bdev = blkdev_get_by_dev(MKDEV(RAMDISK_MAJOR, 0), FMODE_READ | FMODE_WRITE, test);
	if (IS_ERR(t->bdev))
		return PTR_ERR(t->bdev);
	t->st.disk = t->bdev->bd_disk;
	t->st.limit = KT_LIMIT;
	strscpy(t->st.name, "ram0", sizeof(t->st.name));
	t->st.parts = kunit_kcalloc(test, KT_LIMIT, sizeof(*t->st.parts), GFP_KERNEL);
	t->st.pp_buf = kunit_kzalloc(test, PAGE_SIZE, GFP_KERNEL);
	t->np = of_find_node_by_path("/chosen");
	if (!t->st.parts || !t->st.pp_buf || !t->np)
		return -ENOMEM;
	test->priv = t;
	return 0;
}

static void kt_exit(struct kunit *test)
{
	struct kt *t = test->priv;
	u8 zero[512] = { };

	if (!t)
		return;
	// Taken out again so that the next test starts without a table location.
	if (t->prop_added)
		of_remove_property(t->np, &kt_addr_prop);
	of_node_put(t->np);
	// Sectors 8 and 10 are the ones the cases write. A case that uses another sector needs it
	// wiped here too.
	kt_write_sector(t->bdev, 8, zero);
	kt_write_sector(t->bdev, 10, zero);
	blkdev_put(t->bdev, FMODE_READ | FMODE_WRITE);
}

/* P = 0 on 512-byte sectors: sector 8, offset 0x40; bit 1 of the attribute makes a partition */
static void krvptb_test_attribute_bit(struct kunit *test)
{
	static const struct kt_entry e[] = {
		{ 100, 50, 2, "bst" },
		{ 200, 0, 2, "empty" },		/* size 0: skipped */
		{ 300, 60, 1, "no" },		/* bit 1 clear */
		{ 400, 70, 3, "LINUXRFS" },	/* eight characters, no zero */
		{ 500, 80, 6, "k" },
	};
	struct kt *t = test->priv;

	// P = 0 gives byte 0x1040 = 4160 = 8 * 512 + 64.
	kt_set_addr(test, t, 0);
	kt_table(test, t, 8, 0x42405891, e, ARRAY_SIZE(e));
	KUNIT_EXPECT_EQ(test, kt_parse(t), 1);
	KUNIT_EXPECT_EQ(test, t->st.parts[1].from, 100);
	KUNIT_EXPECT_EQ(test, t->st.parts[1].size, 50);
	// Skipped entries use up no slot: the fourth entry lands in slot 2, and attribute 6 also has
	// bit 1 set.
	KUNIT_EXPECT_EQ(test, t->st.parts[2].from, 400);
	KUNIT_EXPECT_EQ(test, t->st.parts[3].from, 500);
	KUNIT_EXPECT_EQ(test, t->st.parts[3].size, 80);
	KUNIT_EXPECT_EQ(test, t->st.parts[4].size, 0);
	// The full eight-character name shows that the parser stops at the field's end without needing
	// a zero.
	KUNIT_EXPECT_STREQ(test, t->st.pp_buf, " ram01 bst ram02 LINUXRFS ram03 k\n");
}

// One parameterised case: the table to write, and the parser's return value and number of filled
// slots to expect.
struct kt_case {
	const char *desc;
	u32 p;			/* "krv,ptb_address" */
	sector_t sector;	/* where the test writes the table */
	u32 magic;
	u32 attr[2];
	int result;
	int parts;
};

// Attribute 7 has bit 1 set but is not 3, which separates the two rules. For P = 2 the position is
// 2 * 512 + 4160 = 5184 = 10 * 512 + 64.
static const struct kt_case kt_cases[] = {
	{ "attribute exactly 3", 0, 8, 0x33219fbd, { 3, 7 }, 1, 1 },
	{ "second magic", 0, 8, 0x4432a0ce, { 7, 3 }, 1, 1 },
	{ "no qualifying entry still ends the search", 0, 8, 0x33219fbd, { 2, 1 }, 1, 0 },
	{ "no magic: no table of this kind", 0, 8, 0x12345678, { 3, 3 }, 0, 0 },
	{ "P = 2: sector 10", 2, 10, 0x42405891, { 2, 2 }, 1, 2 },
	/* 4 MiB disk; a table position past it is not read */
	{ "position beyond the disk", 0x7fffffff, 8, 0x42405891, { 2, 2 }, -1, 0 },
};

static void kt_case_desc(const struct kt_case *c, char *desc)
{
	strscpy(desc, c->desc, KUNIT_PARAM_DESC_SIZE);
}
// Generates kt_gen_params, which the case list below refers to.
KUNIT_ARRAY_PARAM(kt, kt_cases, kt_case_desc);

static void krvptb_test_tables(struct kunit *test)
{
	const struct kt_case *c = test->param_value;
	// Both sizes are nonzero, so magic and attribute alone decide which entries count.
	struct kt_entry e[2] = {
		{ 10, 20, c->attr[0], "a" }, { 30, 40, c->attr[1], "b" },
	};
	struct kt *t = test->priv;
	int i, n = 0;

	kt_set_addr(test, t, c->p);
	kt_table(test, t, c->sector, c->magic, e, 2);
	KUNIT_EXPECT_EQ(test, kt_parse(t), c->result);
	for (i = 1; i < KT_LIMIT; i++)
		n += t->st.parts[i].size != 0;
	KUNIT_EXPECT_EQ(test, n, c->parts);
	// A failed read is the one expected negative result, and it must also have raised the flag for
	// reading past the end.
	KUNIT_EXPECT_EQ(test, t->st.access_beyond_eod, c->result < 0);
}

/* more qualifying entries than slots: the rest are ignored */
static void krvptb_test_slot_limit(struct kunit *test)
{
	struct kt_entry e[12];
	struct kt *t = test->priv;
	int i;

	// Start 0 in the first entry is fine, since size and attribute decide whether an entry counts.
	for (i = 0; i < ARRAY_SIZE(e); i++)
		e[i] = (struct kt_entry){ 100 * i, 10, 2, "x" };
	kt_set_addr(test, t, 0);
	kt_table(test, t, 8, 0x42405891, e, ARRAY_SIZE(e));
	KUNIT_EXPECT_EQ(test, kt_parse(t), 1);
	// Entry i goes to slot i + 1, so the last slot, 7, holds entry 6 with start 600.
	KUNIT_EXPECT_EQ(test, t->st.parts[KT_LIMIT - 1].from, 100 * (KT_LIMIT - 2));
}

/* without "krv,ptb_address" every disk has no table of this kind, and nothing is logged */
static void krvptb_test_no_location(struct kunit *test)
{
	static const struct kt_entry e[] = { { 100, 50, 2, "bst" } };
	struct kt *t = test->priv;

	// The table is valid, so a result of 0 can come only from the missing property.
	kt_table(test, t, 8, 0x42405891, e, 1);
	// Stops the test if the machine's own device tree has the property, because the parser would
	// then look there.
	KUNIT_ASSERT_NULL(test, of_find_node_with_property(NULL, "krv,ptb_address"));
	KUNIT_EXPECT_EQ(test, kt_parse(t), 0);
	KUNIT_EXPECT_STREQ(test, t->st.pp_buf, "");
	KUNIT_EXPECT_FALSE(test, t->st.access_beyond_eod);
}

static struct kunit_case krvptb_cases[] = {
	KUNIT_CASE(krvptb_test_attribute_bit),
	KUNIT_CASE_PARAM(krvptb_test_tables, kt_gen_params),
	KUNIT_CASE(krvptb_test_slot_limit),
	KUNIT_CASE(krvptb_test_no_location),
	{}
};

// The init and exit functions run around each test, which gives every one a fresh state.
static struct kunit_suite krvptb_suite = {
	.name = "krvptb",
	.init = kt_init,
	.exit = kt_exit,
	.test_cases = krvptb_cases,
};
kunit_test_suite(krvptb_suite);
