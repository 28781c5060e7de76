// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit suites of the link's platform base: the shared-memory regions, layout and
 * address translation, /proc/korvantis, the SoC event chains and krvsync files.
 *
 * The test machine's tree announces shm at 0x7e000000 (8 MiB) and ppm2 at 0x7f000000
 * (1 MiB); its second configuration adds guest2_shm at 0x7c000000 and /iavmem.
 */

#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/kthread.h>
#include <linux/korvlink.h>
#include <linux/of.h>
#include <linux/pgtable.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "../korvlink_internal.h"
#include "../xipc_mutex_internal.h"
#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korv_test_util.h>

#define SHM_BASE	0x7e000000ULL
#define SHM_SIZE	0x800000ULL
#define PPM2_BASE	0x7f000000ULL
#define PPM2_SIZE	0x100000ULL
#define G2_BASE		0x7c000000ULL
#define G2_SIZE		0x800000ULL

static const u64 layout_offsets[KORVLINK_SHM_NR] = {
	0x0, 0x400000, 0x40a000, 0x414000, 0x434000, 0x435000, 0x446000, 0x447000,
};

/* the tables as set up at boot, kept while a test replaces them */
struct korvlink_tables {
	struct korvlink_region_s region[KORVLINK_REGION_NR];
	struct korvlink_guest_s guest[2];
	u64 layout[KORVLINK_SHM_NR];
};

static void tables_save(struct korvlink_tables *t, bool clear)
{
	struct korv_peer *peer = korv_peer_get();

	/* the simulated RTOS reads the tables too */
	if (peer)
		korv_peer_pause(peer);
	memcpy(t->region, korvlink_region, sizeof(t->region));
	memcpy(t->guest, korvlink_guest_table, sizeof(t->guest));
	memcpy(t->layout, korvlink_shm_layout, sizeof(t->layout));
	if (clear) {
		int i;

		for (i = 0; i < KORVLINK_REGION_NR; i++) {
			korvlink_region[i].virt = 0;
			korvlink_region[i].phys = 0;
			korvlink_region[i].size = 0;
		}
		memset(korvlink_guest_table, 0, sizeof(korvlink_guest_table));
		memset(korvlink_shm_layout, 0, sizeof(korvlink_shm_layout));
	}
}

static void tables_restore(const struct korvlink_tables *t)
{
	struct korv_peer *peer = korv_peer_get();

	memcpy(korvlink_region, t->region, sizeof(t->region));
	memcpy(korvlink_guest_table, t->guest, sizeof(t->guest));
	memcpy(korvlink_shm_layout, t->layout, sizeof(t->layout));
	if (peer)
		korv_peer_resume(peer);
}

/* the descriptor that maps a kernel virtual address (a page or a block) */
static bool kernel_pte(unsigned long va, u64 *val)
{
	pgd_t *pgd = pgd_offset_k(va);
	p4d_t *p4d;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;

	if (pgd_none(*pgd))
		return false;
	p4d = p4d_offset(pgd, va);
	if (p4d_none(*p4d))
		return false;
	pud = pud_offset(p4d, va);
	if (pud_none(*pud))
		return false;
	if (pud_sect(*pud)) {
		*val = pud_val(*pud);
		return true;
	}
	pmd = pmd_offset(pud, va);
	if (pmd_none(*pmd))
		return false;
	if (pmd_sect(*pmd)) {
		*val = pmd_val(*pmd);
		return true;
	}
	pte = pte_offset_kernel(pmd, va);
	if (!pte_valid(*pte))
		return false;
	*val = pte_val(*pte);
	return true;
}

/* mapped as normal cacheable, inner-shareable, never-executable memory */
static void expect_cacheable(struct kunit *test, u64 phys, u64 size)
{
	u64 off, val = 0;

	for (off = 0; off < size; off += size / 4) {
		unsigned long va = (unsigned long)phys_to_virt(phys + off);

		KUNIT_ASSERT_TRUE_MSG(test, kernel_pte(va, &val), "0x%llx not mapped", phys + off);
		KUNIT_EXPECT_EQ(test, val & PTE_ATTRINDX_MASK, (u64)PTE_ATTRINDX(MT_NORMAL));
		KUNIT_EXPECT_EQ(test, val & PTE_SHARED, (u64)PTE_SHARED);
		KUNIT_EXPECT_TRUE(test, (val & PTE_PXN) && (val & PTE_UXN));
	}
}

/* ---- korvlink_mem: the regions and layout of the test machine --------------------------- */

static void korvlink_regions_test(struct kunit *test)
{
	const struct korvlink_region_s *ppm = &korvlink_region[PPM];
	const struct korvlink_region_s *ppm2 = &korvlink_region[PPM2];
	int i;

	KUNIT_EXPECT_STREQ(test, ppm->name, "PPM");
	KUNIT_EXPECT_STREQ(test, ppm2->name, "PPM2");
	KUNIT_EXPECT_EQ(test, ppm->phys, SHM_BASE);
	KUNIT_EXPECT_EQ(test, ppm->size, SHM_SIZE);
	KUNIT_EXPECT_EQ(test, ppm->virt, (u64)(unsigned long)phys_to_virt(SHM_BASE));
	KUNIT_EXPECT_EQ(test, ppm2->phys, PPM2_BASE);
	KUNIT_EXPECT_EQ(test, ppm2->size, PPM2_SIZE);
	KUNIT_EXPECT_EQ(test, ppm2->virt, (u64)(unsigned long)phys_to_virt(PPM2_BASE));

	KUNIT_EXPECT_EQ(test, korvlink_guest_table[0].pool, SHM_BASE);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[0].ring0, SHM_BASE + 0x400000);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[0].ring1, SHM_BASE + 0x40a000);
	/* no second guest on this machine */
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[1].pool, 0ULL);
	for (i = 0; i < KORVLINK_SHM_NR; i++)
		KUNIT_EXPECT_EQ_MSG(test, korvlink_shm_layout[i], SHM_BASE + layout_offsets[i],
				    "layout entry %d", i);

	expect_cacheable(test, SHM_BASE, SHM_SIZE);
	expect_cacheable(test, PPM2_BASE, PPM2_SIZE);
	/* the mapping is real memory, readable and writable */
	{
		u32 *w = korvlink_phys_to_virt(korvlink_shm_layout[KORVLINK_SHM_RSVD3]);
		u32 old = READ_ONCE(*w);

		WRITE_ONCE(*w, 0x5a5aa5a5);
		KUNIT_EXPECT_EQ(test, READ_ONCE(*w), 0x5a5aa5a5U);
		WRITE_ONCE(*w, old);
	}
}

/* translation through a region table with addresses the linear map would not give */
static void korvlink_translate_test(struct kunit *test)
{
	const u64 p0 = 0x100000000ULL, s0 = 0x10000, p1 = 0x100100000ULL, s1 = 0x1000;
	const u64 v0 = 0xffff000012340000ULL, v1 = 0xffff000056780000ULL;
	static const struct { u64 phys; int region; u64 off; } table[] = {
		{ 0x100000000ULL, 0, 0 },		/* first byte */
		{ 0x10000ffffULL, 0, 0xffff },		/* last byte */
		{ 0x100010000ULL, -1, 0 },		/* one past the end */
		{ 0x0ffffffffULL, -1, 0 },		/* one before */
		{ 0x100100800ULL, 1, 0x800 },		/* the second region */
		{ 0x100101000ULL, -1, 0 },
	};
	struct korvlink_tables saved;
	u8 *heap = kunit_kzalloc(test, 64, GFP_KERNEL);
	int i;

	tables_save(&saved, true);
	korvlink_region[PPM].virt = v0;
	korvlink_region[PPM].phys = p0;
	korvlink_region[PPM].size = s0;
	korvlink_region[PPM2].virt = v1;
	korvlink_region[PPM2].phys = p1;
	korvlink_region[PPM2].size = s1;

	for (i = 0; i < ARRAY_SIZE(table); i++) {
		u64 base = table[i].region == 0 ? v0 : v1;
		u64 want = table[i].region < 0 ? (u64)(unsigned long)phys_to_virt(table[i].phys) :
						 base + table[i].off;

		KUNIT_EXPECT_EQ_MSG(test, (u64)(unsigned long)korvlink_phys_to_virt(table[i].phys),
				    want, "phys 0x%llx", table[i].phys);
		if (table[i].region >= 0)
			KUNIT_EXPECT_EQ_MSG(test, korvlink_virt_to_phys((void *)(unsigned long)want),
					    table[i].phys, "virt 0x%llx", want);
	}
	/* one past the end of a region's virtual range is not in it */
	KUNIT_EXPECT_EQ(test, korvlink_virt_to_phys((void *)(unsigned long)(v0 + s0)),
			(u64)__virt_to_phys((unsigned long)(v0 + s0)));
	/* outside: the kernel's own translation, linear map and kernel image alike */
	KUNIT_EXPECT_EQ(test, korvlink_virt_to_phys(heap), (u64)virt_to_phys(heap));
	KUNIT_EXPECT_EQ(test, korvlink_virt_to_phys(&korvlink_region),
			(u64)__pa_symbol(&korvlink_region));

	/* before set-up every address goes through the linear map */
	memset(korvlink_region, 0, sizeof(korvlink_region));
	KUNIT_EXPECT_PTR_EQ(test, korvlink_phys_to_virt(0), phys_to_virt(0));
	KUNIT_EXPECT_PTR_EQ(test, korvlink_phys_to_virt(SHM_BASE), phys_to_virt(SHM_BASE));
	KUNIT_EXPECT_EQ(test, korvlink_virt_to_phys(phys_to_virt(SHM_BASE)), SHM_BASE);
	KUNIT_EXPECT_NULL(test, korvlink_shm_to_virt(SHM_BASE, 1));
	tables_restore(&saved);
}

/* memory the RTOS names must lie wholly in shm or ppm2 */
static void korvlink_shm_range_test(struct kunit *test)
{
	static const struct { u64 phys, len; bool ok; } table[] = {
		{ SHM_BASE, 1, true },
		{ SHM_BASE, SHM_SIZE, true },
		{ SHM_BASE, SHM_SIZE + 1, false },
		{ SHM_BASE + SHM_SIZE - 1, 1, true },
		{ SHM_BASE + SHM_SIZE - 1, 2, false },
		{ SHM_BASE + SHM_SIZE, 1, false },
		{ SHM_BASE - 1, 2, false },
		{ SHM_BASE + 16, U64_MAX, false },		/* the end wraps */
		{ PPM2_BASE + 0x1000, 0x1000, true },
		{ PPM2_BASE + PPM2_SIZE - 8, 16, false },
		{ 0x40000000, 16, false },			/* Linux's own memory */
		{ G2_BASE, 16, false },				/* a second guest's region */
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(table); i++) {
		void *v = korvlink_shm_to_virt(table[i].phys, table[i].len);

		if (table[i].ok)
			KUNIT_EXPECT_PTR_EQ_MSG(test, v, phys_to_virt(table[i].phys),
						"0x%llx + 0x%llx", table[i].phys, table[i].len);
		else
			KUNIT_EXPECT_NULL_MSG(test, v, "0x%llx + 0x%llx", table[i].phys,
					      table[i].len);
	}
}

static u64 fail_base;

static int fake_map(phys_addr_t base, size_t size, unsigned long *virt)
{
	*virt = (unsigned long)phys_to_virt(base);
	return base == fail_base ? -ENOMEM : 0;
}

/* a region that cannot be mapped ends the set-up there */
static void korvlink_setup_failure_test(struct kunit *test)
{
	struct korvlink_tables saved;
	u64 mark;
	int i;

	tables_save(&saved, true);

	mark = korv_log_mark();
	fail_base = PPM2_BASE;
	korvlink_init_mem_with(fake_map);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"korvlink_init_mem: ioremap_page_range failed: 0x7f000000 - 0x7f100000"));
	for (i = 0; i < KORVLINK_REGION_NR; i++)
		KUNIT_EXPECT_EQ(test, korvlink_region[i].size, 0ULL);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[0].pool, 0ULL);
	KUNIT_EXPECT_EQ(test, korvlink_shm_layout[KORVLINK_SHM_MUTEX], 0ULL);

	fail_base = SHM_BASE;
	korvlink_init_mem_with(fake_map);
	KUNIT_EXPECT_EQ(test, korvlink_region[PPM2].phys, PPM2_BASE);
	KUNIT_EXPECT_EQ(test, korvlink_region[PPM].size, 0ULL);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[0].pool, 0ULL);
	KUNIT_EXPECT_EQ(test, korvlink_shm_layout[KORVLINK_SHM_POOL], 0ULL);

	fail_base = 0;
	korvlink_init_mem_with(fake_map);
	KUNIT_EXPECT_EQ(test, korvlink_region[PPM].phys, SHM_BASE);
	KUNIT_EXPECT_EQ(test, korvlink_shm_layout[KORVLINK_SHM_MUTEX], SHM_BASE + 0x447000);

	tables_restore(&saved);
}

/*
 * A "shm" shorter than the layout is refused like one that cannot be mapped, and lock
 * areas are found only where they fit inside their region.
 */
static void korvlink_short_shm_test(struct kunit *test)
{
	struct device_node *np = of_find_node_by_name(NULL, "shm");
	/* properties replaced in the tree stay allocated with it */
	struct property *short_reg = kzalloc(sizeof(*short_reg) + 8, GFP_KERNEL);
	struct property *full_reg = kzalloc(sizeof(*full_reg) + 8, GFP_KERNEL);
	struct korvlink_tables saved;
	struct property *reg;
	void *virt_before;
	__be32 *cells;
	u64 mark;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, np);
	KUNIT_ASSERT_NOT_NULL(test, short_reg);
	KUNIT_ASSERT_NOT_NULL(test, full_reg);
	reg = of_find_property(np, "reg", NULL);
	KUNIT_ASSERT_NOT_NULL(test, reg);
	KUNIT_ASSERT_EQ(test, reg->length, 8);
	*full_reg = (struct property){ .name = "reg", .length = 8, .value = full_reg + 1 };
	memcpy(full_reg->value, reg->value, 8);
	*short_reg = *full_reg;
	short_reg->value = short_reg + 1;
	cells = short_reg->value;
	cells[0] = cpu_to_be32(SHM_BASE);
	cells[1] = cpu_to_be32(KORVLINK_MUTEX_OFFSET + 0x10);

	tables_save(&saved, true);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, of_update_property(np, short_reg), 0);
	korvlink_init_mem_with(fake_map);
	KUNIT_EXPECT_EQ(test, of_update_property(np, full_reg), 0);
	of_node_put(np);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"korvlink_init_mem: node \"shm\" of 0x447010 bytes is shorter than its layout (0x4470d0)"));
	KUNIT_EXPECT_EQ(test, korvlink_region[PPM2].phys, PPM2_BASE);
	KUNIT_EXPECT_EQ(test, korvlink_region[PPM].size, 0ULL);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[0].pool, 0ULL);
	for (i = 0; i < KORVLINK_SHM_NR; i++)
		KUNIT_EXPECT_EQ(test, korvlink_shm_layout[i], 0ULL);

	/* lock areas: inside "shm" or nowhere */
	korvlink_region[PPM].virt = (unsigned long)phys_to_virt(SHM_BASE);
	korvlink_region[PPM].phys = SHM_BASE;
	korvlink_region[PPM].size = KORVLINK_MUTEX_OFFSET + 0x10;
	KUNIT_EXPECT_PTR_EQ(test, korvlink_lock_to_virt(SHM_BASE + 0x446000, 0x1000),
			    phys_to_virt(SHM_BASE + 0x446000));
	KUNIT_EXPECT_NULL(test, korvlink_lock_to_virt(SHM_BASE + 0x446800, 0x1000));
	KUNIT_EXPECT_NULL(test, korvlink_lock_to_virt(SHM_BASE + 0x447000, 0xd0));
	KUNIT_EXPECT_NULL(test, korvlink_lock_to_virt(PPM2_BASE, 0x10));
	KUNIT_EXPECT_NULL(test, korvlink_lock_to_virt(SHM_BASE - 0x1000, 0x10));
	/* the mutexes refuse an area that does not fit and keep the one they have */
	korvlink_shm_layout[KORVLINK_SHM_MUTEX] = SHM_BASE + KORVLINK_MUTEX_OFFSET;
	virt_before = lock_set.virt;
	KUNIT_EXPECT_EQ(test, xipc_mutex_of_init(NULL), -ENODEV);
	KUNIT_EXPECT_PTR_EQ(test, lock_set.virt, virt_before);

	tables_restore(&saved);
}

/* memory the kernel already maps is not mapped a second time */
static void korvlink_ioremap_refuse_test(struct kunit *test)
{
	void *page = (void *)__get_free_page(GFP_KERNEL);
	unsigned long virt = 0;

	KUNIT_ASSERT_NOT_NULL(test, page);
	KUNIT_EXPECT_EQ(test, korvlink_ioremap_cache(virt_to_phys(page), PAGE_SIZE, &virt),
			-EEXIST);
	KUNIT_EXPECT_EQ(test, korvlink_ioremap_cache(SHM_BASE + 1, PAGE_SIZE, &virt), -EINVAL);
	KUNIT_EXPECT_EQ(test, korvlink_ioremap_cache(SHM_BASE, 0, &virt), -EINVAL);
	/* the page is still the kernel's */
	memset(page, 0x11, PAGE_SIZE);
	free_page((unsigned long)page);
}

static struct kunit_case korvlink_mem_cases[] = {
	KUNIT_CASE(korvlink_regions_test),
	KUNIT_CASE(korvlink_translate_test),
	KUNIT_CASE(korvlink_shm_range_test),
	KUNIT_CASE(korvlink_setup_failure_test),
	KUNIT_CASE(korvlink_short_shm_test),
	KUNIT_CASE(korvlink_ioremap_refuse_test),
	{}
};

static struct kunit_suite korvlink_mem_suite = {
	.name = "korvlink_mem",
	.test_cases = korvlink_mem_cases,
};

/* ---- korvlink_guest2: the machine whose RTOS also announces guest2_shm ---------------- */

static int korvlink_guest2_init(struct kunit *test)
{
	struct device_node *np = of_find_node_by_name(NULL, "guest2_shm");

	if (!np)
		kunit_skip(test, "no guest2_shm on this machine");
	of_node_put(np);
	return 0;
}

static void korvlink_guest2_layout_test(struct kunit *test)
{
	int i;

	/* the lock areas move to the second guest's region, pool and rings stay */
	for (i = 0; i < KORVLINK_SHM_NR; i++) {
		u64 base = (i == KORVLINK_SHM_SPINLOCK || i == KORVLINK_SHM_MUTEX) ? G2_BASE :
										     SHM_BASE;

		KUNIT_EXPECT_EQ_MSG(test, korvlink_shm_layout[i], base + layout_offsets[i],
				    "layout entry %d", i);
	}
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[0].pool, SHM_BASE);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[1].pool, G2_BASE);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[1].ring0, G2_BASE + 0x400000);
	KUNIT_EXPECT_EQ(test, korvlink_guest_table[1].ring1, G2_BASE + 0x40a000);
	/* no region entry: translated by the linear map, refused as RTOS-named memory */
	KUNIT_EXPECT_PTR_EQ(test, korvlink_phys_to_virt(G2_BASE + 0x10), phys_to_virt(G2_BASE + 0x10));
	KUNIT_EXPECT_NULL(test, korvlink_shm_to_virt(G2_BASE, 16));
	/* cacheable like the other two: the lock areas' exclusive accesses need it */
	expect_cacheable(test, G2_BASE, G2_SIZE);
}

/* this machine's /iavmem has a "reg" of one cell */
static void korvlink_guest2_iavmem_test(struct kunit *test)
{
	u64 mark = korv_log_mark();

	KUNIT_EXPECT_EQ(test, get_korvantis_iavmem_phys(), (phys_addr_t)0x12340000);
	KUNIT_EXPECT_EQ(test, get_korvantis_iavmem_size(), 0U);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
				"get_korvantis_iavmem_size: Invalid np for iavmem"));
}

static struct kunit_case korvlink_guest2_cases[] = {
	KUNIT_CASE(korvlink_guest2_layout_test),
	KUNIT_CASE(korvlink_guest2_iavmem_test),
	{}
};

static struct kunit_suite korvlink_guest2_suite = {
	.name = "korvlink_guest2",
	.init = korvlink_guest2_init,
	.test_cases = korvlink_guest2_cases,
};

/* ---- korvantis_misc: /proc/korvantis, event chains, iavmem ------------------------------ */

static int chain_calls[8], chain_n;

static int chain_cb(struct notifier_block *nb, unsigned long val, void *v)
{
	chain_calls[chain_n++] = nb->priority;
	return nb->priority == 5 ? NOTIFY_STOP : NOTIFY_OK;
}

static void korvantis_event_chain_test(struct kunit *test)
{
	struct notifier_block a = { .notifier_call = chain_cb, .priority = 1 };
	struct notifier_block b = { .notifier_call = chain_cb, .priority = 9 };
	struct notifier_block c = { .notifier_call = chain_cb, .priority = 5 };

	/* nobody answered */
	KUNIT_EXPECT_EQ(test, korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL), NOTIFY_DONE);

	korvantis_register_event_notifier(&a);
	korvantis_register_event_notifier(&b);
	chain_n = 0;
	KUNIT_EXPECT_EQ(test, korvantis_set_event(KORV_EVENT_POST_CPUFREQ, NULL), NOTIFY_OK);
	KUNIT_EXPECT_EQ(test, chain_n, 2);
	KUNIT_EXPECT_EQ(test, chain_calls[0], 9);	/* priority order */
	KUNIT_EXPECT_EQ(test, chain_calls[1], 1);

	korvantis_register_event_notifier(&c);
	chain_n = 0;
	KUNIT_EXPECT_EQ(test, korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL), NOTIFY_STOP);
	KUNIT_EXPECT_EQ(test, chain_n, 2);		/* 9, then 5 stops the chain */
	KUNIT_EXPECT_EQ(test, NOTIFY_STOP & 0x8000, 0x8000);

	korvantis_unregister_event_notifier(&a);
	korvantis_unregister_event_notifier(&b);
	korvantis_unregister_event_notifier(&c);
	KUNIT_EXPECT_EQ(test, korvantis_set_event(KORV_EVENT_PRE_CPUFREQ, NULL), NOTIFY_DONE);

	korvantis_register_raw_event_notifier(&b);
	chain_n = 0;
	KUNIT_EXPECT_EQ(test, korvantis_set_raw_event(KORV_EVENT_PRE_CPUFREQ, NULL), NOTIFY_OK);
	KUNIT_EXPECT_EQ(test, chain_n, 1);
	korvantis_unregister_raw_event_notifier(&b);
}

static void korvantis_proc_dir_test(struct kunit *test)
{
	struct file *f;

	KUNIT_ASSERT_NOT_NULL(test, get_korvantis_proc_dir());
	f = korv_test_proc_open(test, "korvantis", O_RDONLY | O_DIRECTORY);
	KUNIT_EXPECT_NOT_NULL(test, f);
}

static void korvantis_iavmem_missing_test(struct kunit *test)
{
	u64 mark = korv_log_mark();

	if (of_find_node_by_path("/iavmem"))
		kunit_skip(test, "this machine has /iavmem");
	KUNIT_EXPECT_EQ(test, get_korvantis_iavmem_phys(), (phys_addr_t)0);
	KUNIT_EXPECT_EQ(test, get_korvantis_iavmem_size(), 0U);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
				"get_korvantis_iavmem_phys: No np found for iavmem"));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
				"get_korvantis_iavmem_size: No np found for iavmem"));
}

/* ---- krvsync: an event file of the test's own ---------------------------------------- */

static struct krvsync_proc_hinfo sync_head;
static const char *sync_record = "ab";
static atomic_t sync_calls;

static int sync_read_cb(char *start, void *data)
{
	size_t n = strlen(sync_record);

	atomic_inc(&sync_calls);
	if (n > krvsync_proc_room(start))
		return -ENOSPC;
	memcpy(start, sync_record, n);
	return n;
}

static const struct proc_ops sync_ops = {
	.proc_open = krvsync_proc_open,
	.proc_release = krvsync_proc_release,
	.proc_read = krvsync_proc_read,
	.proc_write = krvsync_proc_write,
	.proc_lseek = noop_llseek,
};

#define SYNC_FILE	"korvantis/krvsync_test"

static int krvsync_init(struct kunit *test)
{
	struct proc_dir_entry *pde;

	krvsync_proc_hinit(&sync_head);
	sync_head.sync_read_proc = sync_read_cb;
	sync_head.tlimit = 0;
	sync_record = "ab";
	atomic_set(&sync_calls, 0);
	pde = proc_create_data("krvsync_test", 0600, get_korvantis_proc_dir(), &sync_ops,
			       &sync_head);
	KUNIT_ASSERT_NOT_NULL(test, pde);
	test->priv = pde;
	return 0;
}

static void krvsync_exit(struct kunit *test)
{
	proc_remove(test->priv);
}

static ssize_t sync_read(struct kunit *test, struct file *f, char *out, size_t count)
{
	char __user *ubuf = korv_test_user_buf(test, PAGE_SIZE);
	loff_t pos = 0;
	ssize_t n;

	n = vfs_read(f, ubuf, count, &pos);
	if (n > 0 && copy_from_user(out, ubuf, n))
		return -EFAULT;
	return n;
}

static void krvsync_ids_test(struct kunit *test)
{
	struct file *files[KRVSYNC_MAX_ID + 1], *f;
	int i;

	for (i = 0; i <= KRVSYNC_MAX_ID; i++) {
		files[i] = korv_test_proc_open(test, SYNC_FILE, O_RDWR);
		KUNIT_ASSERT_NOT_NULL(test, files[i]);
		KUNIT_EXPECT_EQ(test, ((struct krvsync_proc_info *)files[i]->private_data)->id, i);
	}
	/* the 33rd reader */
	f = korv_test_proc_try_open(test, SYNC_FILE, O_RDWR);
	KUNIT_EXPECT_EQ(test, PTR_ERR_OR_ZERO(f), -ENOMEM);

	/* a released id is given to the next reader */
	korv_test_close(test, files[7]);
	f = korv_test_proc_open(test, SYNC_FILE, O_RDWR);
	KUNIT_ASSERT_NOT_NULL(test, f);
	KUNIT_EXPECT_EQ(test, ((struct krvsync_proc_info *)f->private_data)->id, 7);
	KUNIT_EXPECT_EQ(test, ((struct krvsync_proc_info *)f->private_data)->mask, 1UL << 7);
}

/* without a time limit a read never waits and gathers records up to the count */
static void krvsync_gather_test(struct kunit *test)
{
	static const struct { size_t count; const char *record; ssize_t ret; int calls; } table[] = {
		{ 6, "ab", 6, 3 },		/* the last record fills the count exactly */
		{ 7, "ab", 6, 4 },		/* the fourth would not fit: dropped */
		{ 1, "ab", -EFAULT, 1 },	/* the first record is already too long */
		{ 8000, "abcd", 4080, 1020 },	/* a read gathers at most 4080 bytes */
		{ 6, "", -EFAULT, 1 },		/* nothing to give ends the read */
	};
	char *out = kunit_kzalloc(test, PAGE_SIZE, GFP_KERNEL);
	struct file *f = korv_test_proc_open(test, SYNC_FILE, O_RDWR);
	int i;

	KUNIT_ASSERT_NOT_NULL(test, out);
	KUNIT_ASSERT_NOT_NULL(test, f);
	for (i = 0; i < ARRAY_SIZE(table); i++) {
		ssize_t n;

		sync_record = table[i].record;
		atomic_set(&sync_calls, 0);
		n = sync_read(test, f, out, table[i].count);
		KUNIT_EXPECT_EQ_MSG(test, n, table[i].ret, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, atomic_read(&sync_calls), table[i].calls, "case %d", i);
		if (n == 6)
			KUNIT_EXPECT_EQ(test, memcmp(out, "ababab", 6), 0);
	}
}

struct sync_reader {
	struct kunit *test;
	struct file *file;
	struct completion done;
	ssize_t ret;
};

static int sync_reader_fn(void *data)
{
	struct sync_reader *r = data;
	struct mm_struct *mm = korv_user_mm_attach();
	loff_t pos = 0;

	if (IS_ERR(mm)) {
		r->ret = PTR_ERR(mm);
	} else {
		r->ret = vfs_read(r->file, korv_user_map(PAGE_SIZE), 2, &pos);
		korv_user_mm_detach(mm);
	}
	complete(&r->done);
	return 0;
}

/* one write wakes every blocked reader; each read then waits for the next event */
static void krvsync_wake_test(struct kunit *test)
{
	struct sync_reader r[2];
	struct file *w = korv_test_proc_open(test, SYNC_FILE, O_RDWR);
	char __user *ubuf = korv_test_user_buf(test, PAGE_SIZE);
	int round, i;

	KUNIT_ASSERT_NOT_NULL(test, w);
	sync_head.tlimit = 20 * HZ;
	for (i = 0; i < 2; i++) {
		r[i].file = korv_test_proc_open(test, SYNC_FILE, O_RDWR);
		KUNIT_ASSERT_NOT_NULL(test, r[i].file);
	}
	for (round = 0; round < 2; round++) {
		loff_t pos = 0;

		for (i = 0; i < 2; i++) {
			init_completion(&r[i].done);
			kthread_run(sync_reader_fn, &r[i], "krvsync_rd%d", i);
		}
		msleep(100);
		for (i = 0; i < 2; i++)
			KUNIT_EXPECT_FALSE(test, completion_done(&r[i].done));
		KUNIT_EXPECT_EQ(test, vfs_write(w, ubuf, 3, &pos), (ssize_t)3);
		for (i = 0; i < 2; i++) {
			KUNIT_EXPECT_GT(test, wait_for_completion_timeout(&r[i].done, 5 * HZ), 0UL);
			KUNIT_EXPECT_EQ(test, r[i].ret, (ssize_t)2);
		}
	}
	sync_head.tlimit = 0;
}

static struct kunit_case korvantis_misc_cases[] = {
	KUNIT_CASE(korvantis_event_chain_test),
	KUNIT_CASE(korvantis_proc_dir_test),
	KUNIT_CASE(korvantis_iavmem_missing_test),
	{}
};

static struct kunit_suite korvantis_misc_suite = {
	.name = "korvantis_misc",
	.test_cases = korvantis_misc_cases,
};

static struct kunit_case krvsync_cases[] = {
	KUNIT_CASE(krvsync_ids_test),
	KUNIT_CASE(krvsync_gather_test),
	KUNIT_CASE(krvsync_wake_test),
	{}
};

static struct kunit_suite krvsync_suite = {
	.name = "krvsync",
	.init = krvsync_init,
	.exit = krvsync_exit,
	.test_cases = krvsync_cases,
};

kunit_test_suites(&korvlink_mem_suite, &korvlink_guest2_suite, &korvantis_misc_suite,
		  &krvsync_suite);
