// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit suites of the link itself: the remote processor's resource table and doorbells,
 * the rpmsg transport over the shared rings and the echo client, against the simulated
 * RTOS (korv_peer), which has been serving the rings since boot.
 */

#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/kernel_stat.h>
#include <linux/kthread.h>
#include <linux/korvlink.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/regmap.h>
#include <linux/remoteproc.h>
#include <linux/rpmsg.h>
#include <linux/sched/signal.h>
#include <linux/slab.h>
#include <linux/virtio_ring.h>

#include "../../remoteproc/korvantis_rproc.h"
#include "../../rpmsg/rpmsg_echo.h"
#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korv_test_util.h>

#define SHM_BASE	0x7e000000ULL
#define POOL_TX		(SHM_BASE + 0x200000)
#define BUF_SIZE	2048
#define WAIT_MS		5000

static const char *const echo_channels[] = { "echo_ca9_b", "echo_arm11", "echo_cortex" };

/* ---- korvantis_rsc_table ---------------------------------------------------------------- */

static void put32(u8 *t, int off, u32 v)
{
	memcpy(t + off, &v, 4);
}

static void rsc_table_bytes_test(struct kunit *test)
{
	static const struct {
		struct resource_table *(*gen)(size_t *size, int guest);
		u32 notifyid;
	} table[] = {
		{ gen_rsc_table_cortex, 124 },
		{ gen_rsc_table2_cortex, 123 },
	};
	u8 want[KORV_RSC_TABLE_SIZE];
	int i;

	for (i = 0; i < ARRAY_SIZE(table); i++) {
		struct resource_table *t, *t2;
		size_t size = 0;

		memset(want, 0, sizeof(want));
		put32(want, 0, 1);			/* version */
		put32(want, 4, 1);			/* one entry */
		put32(want, 16, 0x14);			/* at 0x14 */
		put32(want, 20, 3);			/* a virtio device */
		put32(want, 24, 7);			/* rpmsg */
		put32(want, 28, table[i].notifyid);
		put32(want, 32, 1);			/* name service */
		want[45] = 2;				/* two rings */
		put32(want, 48, SHM_BASE + 0x400000);
		put32(want, 52, 4096);
		put32(want, 56, 1024);
		put32(want, 60, 111);
		put32(want, 68, SHM_BASE + 0x40a000);
		put32(want, 72, 4096);
		put32(want, 76, 1024);
		put32(want, 80, 112);

		t = table[i].gen(&size, 0);
		KUNIT_ASSERT_NOT_NULL(test, t);
		KUNIT_EXPECT_EQ(test, size, (size_t)KORV_RSC_TABLE_SIZE);
		KUNIT_EXPECT_EQ_MSG(test, memcmp(t, want, sizeof(want)), 0, "table %d", i);
		/* every request gets a table of its own */
		t2 = table[i].gen(&size, 0);
		KUNIT_EXPECT_PTR_NE(test, t, t2);
		kfree(t);
		kfree(t2);
	}
}

/* ring addresses above 4 GB do not fit the table: refused, not truncated */
static void rsc_table_high_rings_test(struct kunit *test)
{
	struct korvlink_guest_s saved = korvlink_guest_table[0];
	size_t size;

	korvlink_guest_table[0].ring1 = 0x17e40a000ULL;
	KUNIT_EXPECT_NULL(test, gen_rsc_table_cortex(&size, 0));
	korvlink_guest_table[0] = saved;
}

/* the framework's live copy: our table with the ring notify ids it allocated */
static void rsc_table_live_test(struct kunit *test)
{
	struct rproc *rproc = korvantis_guest1.rproc;
	struct korvantis_rsc_table *t;

	KUNIT_ASSERT_NOT_NULL(test, rproc);
	KUNIT_EXPECT_EQ(test, rproc->state, RPROC_ATTACHED);
	t = (struct korvantis_rsc_table *)rproc->table_ptr;
	KUNIT_ASSERT_NOT_NULL(test, t);
	KUNIT_EXPECT_EQ(test, t->vdev.notifyid, 124U);
	KUNIT_EXPECT_EQ(test, t->vring[0].notifyid, 0U);
	KUNIT_EXPECT_EQ(test, t->vring[1].notifyid, 1U);
	KUNIT_EXPECT_EQ(test, t->vring[0].da, (u32)(SHM_BASE + 0x400000));
	KUNIT_EXPECT_EQ(test, t->vring[1].da, (u32)(SHM_BASE + 0x40a000));
}

/* without shared memory for the guest there is no remote processor */
static void rproc_probe_no_shm_test(struct kunit *test)
{
	struct korvlink_guest_s saved = korvlink_guest_table[0];
	u64 pool = korvantis_guest1.pool;
	struct platform_device *pdev;
	struct device_node *np;
	u64 mark = korv_log_mark();
	int ret;

	np = of_find_compatible_node(NULL, NULL, "korvantis,rproc");
	KUNIT_ASSERT_NOT_NULL(test, np);
	pdev = platform_device_alloc("korvantis-rproc-test", PLATFORM_DEVID_NONE);
	KUNIT_ASSERT_NOT_NULL(test, pdev);
	pdev->dev.of_node = np;
	pdev->dev.driver = &korvantis_rproc_driver.driver;

	korvlink_guest_table[0].pool = 0;
	ret = korvantis_rproc_probe(pdev);
	korvlink_guest_table[0] = saved;
	korvantis_guest1.pool = pool;

	KUNIT_EXPECT_EQ(test, ret, -ENOMEM);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"korvantis_rproc_probe: guest1 shared memory is NULL, skip korvantis"));
	pdev->dev.driver = NULL;
	pdev->dev.of_node = NULL;
	platform_device_put(pdev);
	of_node_put(np);
}

static struct kunit_case rsc_table_cases[] = {
	KUNIT_CASE(rsc_table_bytes_test),
	KUNIT_CASE(rsc_table_high_rings_test),
	KUNIT_CASE(rsc_table_live_test),
	KUNIT_CASE(rproc_probe_no_shm_test),
	{}
};

static struct kunit_suite rsc_table_suite = {
	.name = "korvantis_rsc_table",
	.test_cases = rsc_table_cases,
};

/* ---- korvantis_link ---------------------------------------------------------------------- */

/* an endpoint of the test's own on the last echo channel, for the peer to send to */
struct test_ept {
	struct rpmsg_endpoint *ept;
	atomic_t count;
	int last_len;
	u32 last_src;
	u8 last[BUF_SIZE];
	void (*hook)(struct test_ept *te, int n);
};

static struct test_ept the_ept;
static struct korv_peer *peer;

static int test_ept_cb(struct rpmsg_device *rpdev, void *data, int len, void *priv, u32 src)
{
	struct test_ept *te = priv;
	int n;

	memcpy(te->last, data, min(len, BUF_SIZE));
	te->last_len = len;
	te->last_src = src;
	n = atomic_inc_return(&te->count);
	if (te->hook)
		te->hook(te, n);
	wake_up_all(korv_peer_wq(peer));
	return 0;
}

static bool all_hellos(void)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(echo_channels); i++) {
		struct korv_peer_chan *ch = korv_peer_chan(peer, echo_channels[i]);

		if (!ch || !READ_ONCE(ch->hellos))
			return false;
	}
	return true;
}

static int link_init(struct kunit *test)
{
	struct rpmsg_channel_info chinfo = {
		.name = "korv_test", .src = RPMSG_ADDR_ANY, .dst = RPMSG_ADDR_ANY,
	};

	peer = korv_peer_get();
	KUNIT_ASSERT_NOT_NULL_MSG(test, peer, "the simulated RTOS did not start");
	KUNIT_ASSERT_TRUE_MSG(test, korv_peer_wait(peer, all_hellos(), WAIT_MS),
			      "the link did not come up");
	KUNIT_ASSERT_NOT_NULL(test, rpmsg_echo_rpdev);

	memset(&the_ept, 0, sizeof(the_ept));
	the_ept.ept = rpmsg_create_ept(rpmsg_echo_rpdev, test_ept_cb, &the_ept, chinfo);
	KUNIT_ASSERT_NOT_NULL(test, the_ept.ept);
	test->priv = &the_ept;
	return 0;
}

static void link_exit(struct kunit *test)
{
	if (the_ept.ept)
		rpmsg_destroy_ept(the_ept.ept);
	the_ept.ept = NULL;
}

/* a message from the peer to the test's endpoint */
static int peer_to_ept(const void *data, u32 len, bool ring)
{
	return korv_peer_send(peer, 0x500, the_ept.ept->addr, data, len, ring);
}

static bool ept_got(int n)
{
	return korv_peer_wait(peer, atomic_read(&the_ept.count) >= n, WAIT_MS);
}

/* the link came up at boot: transport online, channels probed, every client greeted */
static void link_up_test(struct kunit *test)
{
	const struct korv_peer_stats *st = korv_peer_stats(peer);
	u32 addrs[ARRAY_SIZE(echo_channels)];
	int i, j;

	KUNIT_EXPECT_TRUE(test, korv_log_since(0, "rpmsg host is online"));
	/* receive buffers are announced once, when the transport starts */
	KUNIT_EXPECT_EQ(test, st->rings[3], 1U);

	/* ring 0 holds the pool's first half, in order, device-writable */
	KUNIT_EXPECT_EQ(test, st->ring0_init, 1024U);
	for (i = 0; i < 1024; i++) {
		KUNIT_EXPECT_EQ_MSG(test, st->ring0_addr[i], SHM_BASE + i * BUF_SIZE, "entry %d", i);
		KUNIT_EXPECT_EQ(test, st->ring0_len[i], (u32)BUF_SIZE);
		KUNIT_EXPECT_EQ(test, st->ring0_flags[i], (u16)VRING_DESC_F_WRITE);
		if (st->ring0_addr[i] != SHM_BASE + i * BUF_SIZE)
			break;
	}

	for (i = 0; i < ARRAY_SIZE(echo_channels); i++) {
		struct korv_peer_chan *ch = korv_peer_chan(peer, echo_channels[i]);
		char msg[64];

		KUNIT_ASSERT_NOT_NULL(test, ch);
		snprintf(msg, sizeof(msg), "creating channel %s addr 0x%x", echo_channels[i],
			 ch->svc->addr);
		KUNIT_EXPECT_TRUE_MSG(test, korv_log_since(0, msg), "%s", msg);
		KUNIT_EXPECT_EQ_MSG(test, ch->hellos, 1U, "%s", echo_channels[i]);
		KUNIT_EXPECT_STREQ(test, ch->hello.name, echo_channels[i]);
		KUNIT_EXPECT_EQ(test, ch->hello.any, 0xffffffffU);
		KUNIT_EXPECT_EQ(test, ch->hello.dst, ch->svc->addr);
		KUNIT_EXPECT_GE(test, ch->linux_addr, 1024U);
		addrs[i] = ch->linux_addr;
		for (j = 0; j < i; j++)
			KUNIT_EXPECT_NE(test, addrs[i], addrs[j]);
	}
	/* the echo client's hello came from its own endpoint; it keeps the last channel */
	KUNIT_EXPECT_STREQ(test, rpmsg_echo_rpdev->id.name, "echo_cortex");
	KUNIT_EXPECT_EQ(test, rpmsg_echo_rpdev->ept->addr,
			korv_peer_chan(peer, "echo_cortex")->linux_addr);
	KUNIT_EXPECT_EQ(test, korv_peer_stats(peer)->bad_desc, 0U);
}

/* the kick rings one bit of SWI_SET: ring 0's for queue 0, ring 1's for any other */
static void link_kick_test(struct kunit *test)
{
	static const struct { int guest, vqid; unsigned int bit; } table[] = {
		{ 1, 0, 3 }, { 1, 1, 2 }, { 1, 7, 2 },
		{ 2, 0, 8 }, { 2, 1, 7 },
	};
	struct korvantis_rproc_guest *g1 = &korvantis_guest1, g2 = korvantis_guest2;
	struct rproc *fake = kunit_kzalloc(test, sizeof(*fake), GFP_KERNEL);
	unsigned int v;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, fake);
	KUNIT_ASSERT_NOT_NULL(test, g1->scr);
	g2.scr = g1->scr;
	fake->priv = &g2;

	korv_peer_pause(peer);
	regmap_write(g1->scr, SCRATCHPAD_SWI_SET, 0);
	for (i = 0; i < ARRAY_SIZE(table); i++) {
		korvantis_rproc_kick(table[i].guest == 1 ? g1->rproc : fake, table[i].vqid);
		regmap_read(g1->scr, SCRATCHPAD_SWI_SET, &v);
		KUNIT_EXPECT_EQ_MSG(test, v, BIT(table[i].bit), "guest %d queue %d",
				    table[i].guest, table[i].vqid);
		/* a bit already set is written again */
		korvantis_rproc_kick(table[i].guest == 1 ? g1->rproc : fake, table[i].vqid);
		regmap_read(g1->scr, SCRATCHPAD_SWI_SET, &v);
		KUNIT_EXPECT_EQ(test, v, BIT(table[i].bit));
		regmap_write(g1->scr, SCRATCHPAD_SWI_SET, 0);
	}
	korv_peer_resume(peer);
}

/* a doorbell interrupt clears its own bit through SWI_CLEAR and runs the ring's work */
static void link_doorbell_clear_test(struct kunit *test)
{
	struct korvantis_rproc_guest *g = &korvantis_guest1;
	const struct { int irq; unsigned int bit; struct work_struct *work; } table[] = {
		{ g->rvq_irq, 0, &g->rvq_work },
		{ g->svq_irq, 1, &g->svq_work },
	};
	unsigned int v, before;
	int i, waited;

	korv_peer_pause(peer);
	for (i = 0; i < ARRAY_SIZE(table); i++) {
		regmap_write(g->scr, SCRATCHPAD_SWI_CLEAR, 0);
		before = kstat_irqs_usr(table[i].irq);
		KUNIT_ASSERT_EQ(test, irq_set_irqchip_state(table[i].irq, IRQCHIP_STATE_PENDING,
							    true), 0);
		for (waited = 0, v = 0; waited < 1000 && !v; waited++) {
			regmap_read(g->scr, SCRATCHPAD_SWI_CLEAR, &v);
			if (!v)
				usleep_range(1000, 2000);
		}
		KUNIT_EXPECT_EQ_MSG(test, v, BIT(table[i].bit), "SPI %u", 7 + table[i].bit);
		KUNIT_EXPECT_EQ(test, kstat_irqs_usr(table[i].irq), before + 1);
		flush_work(table[i].work);
	}
	regmap_write(g->scr, SCRATCHPAD_SWI_CLEAR, 0);
	korv_peer_resume(peer);
}

/* what the RTOS sends on an echo channel comes back unchanged */
static void link_echo_test(struct kunit *test)
{
	static const u32 sizes[] = { 1, 2, 3, 1000, 2032 };
	struct korv_peer_chan *ch = korv_peer_chan(peer, "echo_cortex");
	u8 *buf = kunit_kmalloc(test, BUF_SIZE, GFP_KERNEL);
	u64 mark = korv_log_mark();
	int i, j;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	for (i = 0; i < ARRAY_SIZE(sizes); i++) {
		unsigned int n0 = READ_ONCE(ch->msgs);

		for (j = 0; j < sizes[i]; j++)
			buf[j] = 'a' + j % 26;
		KUNIT_ASSERT_EQ(test, korv_peer_reply(peer, ch, buf, sizes[i]), 0);
		KUNIT_ASSERT_TRUE_MSG(test, korv_peer_wait(peer, READ_ONCE(ch->msgs) > n0, WAIT_MS),
				      "no echo of %u bytes", sizes[i]);
		KUNIT_EXPECT_EQ(test, ch->last_len, sizes[i]);
		KUNIT_EXPECT_EQ(test, memcmp(ch->last, buf, sizes[i]), 0);
		KUNIT_EXPECT_EQ(test, ch->last_src, ch->linux_addr);
	}
	/* the text is logged up to its length: the RTOS's data has no terminating zero */
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "recv msg: [abc] from 0x402 and len 3"));
}

/* payload limits and addresses of a send */
static void link_send_limits_test(struct kunit *test)
{
	static const struct { int len; u32 dst; int ret; } table[] = {
		{ 2032, 0x402, 0 },
		{ 2033, 0x402, -EMSGSIZE },
		{ 1, RPMSG_ADDR_ANY, -EINVAL },
	};
	u8 *buf = kunit_kzalloc(test, 4096, GFP_KERNEL);
	u64 mark = korv_log_mark();
	int i;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	for (i = 0; i < ARRAY_SIZE(table); i++)
		KUNIT_EXPECT_EQ_MSG(test, rpmsg_sendto(the_ept.ept, buf, table[i].len, table[i].dst),
				    table[i].ret, "len %d", table[i].len);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "message is too big (2033)"));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "invalid addr (src 0x"));
}

/* a name-service message of any length but 40 is refused */
static void link_ns_malformed_test(struct kunit *test)
{
	static const u32 lens[] = { 39, 41 };
	u8 ns[48] = "bogus_ch";
	u64 mark = korv_log_mark();
	int i, n0 = atomic_read(&the_ept.count);
	char msg[40];

	for (i = 0; i < ARRAY_SIZE(lens); i++)
		KUNIT_ASSERT_EQ(test, korv_peer_send(peer, 0x410, 53, ns, lens[i], true), 0);
	KUNIT_ASSERT_EQ(test, peer_to_ept("sync", 4, true), 0);
	KUNIT_ASSERT_TRUE(test, ept_got(n0 + 1));
	for (i = 0; i < ARRAY_SIZE(lens); i++) {
		snprintf(msg, sizeof(msg), "malformed ns msg (%u)", lens[i]);
		KUNIT_EXPECT_TRUE_MSG(test, korv_log_since(mark, msg), "%s", msg);
	}
	KUNIT_EXPECT_FALSE(test, korv_log_since(mark, "channel bogus_ch"));
}

/*
 * Messages the peer puts on ring 0 without ringing wait for the next doorbell, which
 * then delivers all of them, in order, in one run.
 */
static void link_rx_no_kick_test(struct kunit *test)
{
	int irq = korvantis_guest1.rvq_irq, i, n0 = atomic_read(&the_ept.count);
	unsigned int irqs = kstat_irqs_usr(irq);
	char msg[8];

	for (i = 0; i < 5; i++) {
		snprintf(msg, sizeof(msg), "q%d", i);
		KUNIT_ASSERT_EQ(test, peer_to_ept(msg, 3, false), 0);
	}
	msleep(50);
	KUNIT_EXPECT_EQ(test, atomic_read(&the_ept.count), n0);
	KUNIT_EXPECT_EQ(test, kstat_irqs_usr(irq), irqs);

	KUNIT_ASSERT_EQ(test, peer_to_ept("q5", 3, true), 0);
	KUNIT_ASSERT_TRUE(test, ept_got(n0 + 6));
	KUNIT_EXPECT_STREQ(test, (char *)the_ept.last, "q5");
	KUNIT_EXPECT_EQ(test, kstat_irqs_usr(irq), irqs + 1);
}

static void put_second(struct test_ept *te, int n)
{
	if (!strcmp(te->last, "first"))
		korv_peer_send(peer, 0x500, te->ept->addr, "second", 7, false);
}

/* a message that arrives while ring 0 is drained is delivered in the same run */
static void link_rx_during_drain_test(struct kunit *test)
{
	int irq = korvantis_guest1.rvq_irq, n0 = atomic_read(&the_ept.count);
	unsigned int irqs = kstat_irqs_usr(irq);

	the_ept.hook = put_second;
	KUNIT_ASSERT_EQ(test, peer_to_ept("first", 6, true), 0);
	KUNIT_EXPECT_TRUE(test, ept_got(n0 + 2));
	the_ept.hook = NULL;
	KUNIT_EXPECT_STREQ(test, (char *)the_ept.last, "second");
	KUNIT_EXPECT_EQ(test, kstat_irqs_usr(irq), irqs + 1);
}

static int many_next, many_bad;

static void many_hook(struct test_ept *te, int n)
{
	char want[8];

	snprintf(want, sizeof(want), "m%d", many_next++);
	if (strcmp(te->last, want))
		many_bad++;
}

/*
 * More messages than receive buffers: the peer finds the buffers Linux posts again by
 * itself, never told about them; every message arrives once, in order.
 */
static void link_rx_many_test(struct kunit *test)
{
	const struct korv_peer_stats *st = korv_peer_stats(peer);
	int n0 = atomic_read(&the_ept.count), i, ret, tries;
	char msg[8];

	many_next = many_bad = 0;
	the_ept.hook = many_hook;
	for (i = 0; i < 3000; i++) {
		snprintf(msg, sizeof(msg), "m%d", i);
		for (tries = 0; tries < 1000; tries++) {
			ret = peer_to_ept(msg, strlen(msg) + 1, i % 64 == 63 || i == 2999);
			if (ret != -ENOBUFS)
				break;
			korv_peer_ring(peer, 0);
			usleep_range(1000, 2000);
		}
		KUNIT_ASSERT_EQ_MSG(test, ret, 0, "message %d", i);
	}
	KUNIT_EXPECT_TRUE(test, ept_got(n0 + 3000));
	the_ept.hook = NULL;
	KUNIT_EXPECT_EQ(test, many_bad, 0);
	KUNIT_EXPECT_EQ(test, many_next, 3000);
	KUNIT_EXPECT_EQ(test, st->rings[3], 1U);
}

static bool rx_free_is(unsigned int want)
{
	return korv_peer_wait(peer, korv_peer_rx_free(peer) == want, 1000);
}

/* a payload longer than its buffer's used length stops the round; that buffer is lost */
static void link_rx_bad_length_test(struct kunit *test)
{
	/* used lengths below the header must not wrap into a huge payload */
	static const struct {
		u16 hdr_len;
		u32 used;
		const char *log;
	} table[] = {
		{ 100, 50, "inbound msg too big: (50, 100)" },
		{ 3000, 8, "inbound msg too short: 8" },
		{ 0, 0, "inbound msg too short: 0" },
		{ 3, 15, "inbound msg too short: 15" },
		{ 1, 16, "inbound msg too big: (16, 1)" },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(table); i++) {
		int n0 = atomic_read(&the_ept.count);
		unsigned int free0 = korv_peer_rx_free(peer);
		u64 mark = korv_log_mark();

		KUNIT_ASSERT_GT(test, free0, 2U);
		KUNIT_ASSERT_EQ(test, korv_peer_send_raw(peer, 0x500, the_ept.ept->addr, "bad",
							 3, table[i].hdr_len, table[i].used,
							 false), 0);
		KUNIT_ASSERT_EQ(test, peer_to_ept("good", 5, true), 0);
		KUNIT_ASSERT_TRUE(test, ept_got(n0 + 1));
		KUNIT_EXPECT_STREQ(test, (char *)the_ept.last, "good");
		KUNIT_EXPECT_TRUE_MSG(test, korv_log_since(mark, table[i].log), "%s",
				      table[i].log);
		/* the good buffer is posted again, the bad one is not */
		KUNIT_EXPECT_TRUE(test, rx_free_is(free0 - 1));
		msleep(20);
		KUNIT_EXPECT_EQ_MSG(test, atomic_read(&the_ept.count), n0 + 1, "case %d", i);
	}
}

/* a message for no endpoint is dropped with a warning, its buffer posted again */
static void link_rx_no_recipient_test(struct kunit *test)
{
	int n0 = atomic_read(&the_ept.count);
	unsigned int free0 = korv_peer_rx_free(peer);
	u64 mark = korv_log_mark();

	KUNIT_ASSERT_EQ(test, korv_peer_send(peer, 0x500, 0x7777, "lost", 5, true), 0);
	KUNIT_ASSERT_EQ(test, peer_to_ept("sync", 5, true), 0);
	KUNIT_ASSERT_TRUE(test, ept_got(n0 + 1));
	KUNIT_EXPECT_TRUE(test, rx_free_is(free0));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "msg received with no recipient"));
}

struct waiting_send {
	struct completion done;
	int ret;
};

static int waiting_send_fn(void *data)
{
	struct waiting_send *ws = data;

	ws->ret = rpmsg_send(the_ept.ept, "w", 1);
	complete(&ws->done);
	return 0;
}

/*
 * With the RTOS holding every transmit buffer a non-waiting send fails at once; a
 * waiting one sleeps until the RTOS returns buffers (and rings bit 1).
 */
static u16 ring1_avail_flags(void)
{
	struct vring vr;

	vring_init(&vr, KORVLINK_RING_NUM, korvlink_phys_to_virt(korvlink_guest_table[0].ring1),
		   KORVLINK_RING_ALIGN);
	return le16_to_cpu((__force __le16)READ_ONCE(vr.avail->flags));
}

static void link_tx_exhaust_test(struct kunit *test)
{
	struct waiting_send ws;
	int n = 0, ret;

	/* transmit-done interrupts are wanted only while a sender waits */
	KUNIT_EXPECT_TRUE(test, ring1_avail_flags() & VRING_AVAIL_F_NO_INTERRUPT);

	/* nothing in flight: the RTOS has taken every earlier message */
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, !korv_peer_tx_pending(peer), WAIT_MS));

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, true);
	while ((ret = rpmsg_trysend(the_ept.ept, "x", 1)) == 0 && n < 4096)
		n++;
	KUNIT_EXPECT_EQ(test, ret, -ENOMEM);
	KUNIT_EXPECT_EQ(test, n, 1024);

	init_completion(&ws.done);
	kthread_run(waiting_send_fn, &ws, "korv_wsend");
	msleep(200);
	KUNIT_EXPECT_FALSE(test, completion_done(&ws.done));
	KUNIT_EXPECT_FALSE(test, ring1_avail_flags() & VRING_AVAIL_F_NO_INTERRUPT);

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, false);
	KUNIT_ASSERT_GT(test, wait_for_completion_timeout(&ws.done, 5 * HZ), 0UL);
	KUNIT_EXPECT_EQ(test, ws.ret, 0);
	KUNIT_EXPECT_TRUE(test, ring1_avail_flags() & VRING_AVAIL_F_NO_INTERRUPT);
}

/* a sender with a signal pending waits uninterruptibly; returned buffers still wake it */
static int signalled_send_fn(void *data)
{
	struct waiting_send *ws = data;

	allow_signal(SIGUSR1);
	send_sig(SIGUSR1, current, 1);
	ws->ret = rpmsg_send(the_ept.ept, "s", 1);
	flush_signals(current);
	complete(&ws->done);
	return 0;
}

static void link_tx_signalled_wake_test(struct kunit *test)
{
	/* static: the sender outlives a failed assertion */
	static struct waiting_send ws;
	unsigned int n = 0;

	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, !korv_peer_tx_pending(peer), WAIT_MS));
	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, true);
	while (rpmsg_trysend(the_ept.ept, "x", 1) == 0 && n < 4096)
		n++;

	init_completion(&ws.done);
	kthread_run(signalled_send_fn, &ws, "korv_ssend");
	msleep(200);
	KUNIT_EXPECT_FALSE(test, completion_done(&ws.done));

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, false);
	/* well before the 15-second limit */
	KUNIT_ASSERT_GT(test, wait_for_completion_timeout(&ws.done, 5 * HZ), 0UL);
	KUNIT_EXPECT_EQ(test, ws.ret, 0);
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(peer, !korv_peer_tx_pending(peer), WAIT_MS));
}

struct timed_send {
	struct completion done;
	int ret;
	unsigned long waited;
	u64 runtime;
};

static int timed_send_fn(void *data)
{
	struct timed_send *ts = data;
	unsigned long start;
	u64 rt;

	/* a signal pending for the whole wait */
	allow_signal(SIGUSR1);
	send_sig(SIGUSR1, current, 1);
	start = jiffies;
	rt = current->se.sum_exec_runtime;
	ts->ret = rpmsg_send(the_ept.ept, "t", 1);
	ts->waited = jiffies - start;
	ts->runtime = current->se.sum_exec_runtime - rt;
	flush_signals(current);
	complete(&ts->done);
	return 0;
}

/*
 * No buffer for 15 seconds: the waiting send gives up with -ERESTARTSYS. A signal
 * does not end the wait early, nor turn it into a busy loop.
 */
static void link_tx_timeout_test(struct kunit *test)
{
	struct timed_send ts;
	u64 mark = korv_log_mark();
	unsigned int sent = 0;

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, true);
	while (rpmsg_trysend(the_ept.ept, "x", 1) == 0 && sent < 4096)
		sent++;
	init_completion(&ts.done);
	kthread_run(timed_send_fn, &ts, "korv_tsend");
	KUNIT_EXPECT_GT(test, wait_for_completion_timeout(&ts.done, 20 * HZ), 0UL);
	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, false);

	KUNIT_EXPECT_EQ(test, ts.ret, -ERESTARTSYS);
	KUNIT_EXPECT_GE(test, ts.waited, 15UL * HZ);
	KUNIT_EXPECT_LT(test, ts.waited, 16UL * HZ);
	KUNIT_EXPECT_LT(test, ts.runtime, 1000000000ULL);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "timeout waiting for a tx buffer"));
	/* the peer takes what it held */
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(peer, !korv_peer_tx_pending(peer), WAIT_MS));
}

/* the first 1024 sends take the pool's second half in order, later ones recycle */
static void link_tx_order_test(struct kunit *test)
{
	const struct korv_peer_stats *st = korv_peer_stats(peer);
	unsigned int tx0;
	int i;

	KUNIT_ASSERT_GE(test, READ_ONCE(st->tx_msgs), 1024U);
	for (i = 0; i < 1024; i++) {
		KUNIT_EXPECT_EQ_MSG(test, st->tx_addr[i], POOL_TX + i * BUF_SIZE, "send %d", i);
		if (st->tx_addr[i] != POOL_TX + i * BUF_SIZE)
			break;
	}
	tx0 = READ_ONCE(st->tx_msgs);
	KUNIT_ASSERT_EQ(test, rpmsg_send(the_ept.ept, "r", 1), 0);
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, READ_ONCE(st->tx_msgs) > tx0, WAIT_MS));
	KUNIT_EXPECT_GE(test, st->tx_last_addr, POOL_TX);
	KUNIT_EXPECT_LT(test, st->tx_last_addr, POOL_TX + 1024 * BUF_SIZE);
	KUNIT_EXPECT_EQ(test, (st->tx_last_addr - POOL_TX) % BUF_SIZE, 0ULL);
	/* receive buffers are never announced again */
	KUNIT_EXPECT_EQ(test, st->rings[3], 1U);
}

/* example_printk: stripped, sent with its zero byte on the last channel, stored */
static void link_example_printk_test(struct kunit *test)
{
	struct korv_peer_chan *ch = korv_peer_chan(peer, "echo_cortex");
	struct kernel_param kp = { .name = "example_printk", .str = &example_printk_kps };
	char *val = kunit_kzalloc(test, PAGE_SIZE, GFP_KERNEL);
	unsigned int n0 = READ_ONCE(ch->msgs);

	KUNIT_ASSERT_NOT_NULL(test, val);
	KUNIT_EXPECT_STREQ(test, example_printk_kps.string,
			   "written Message will be printed on Remote Processor");
	KUNIT_ASSERT_EQ(test, rpmsg_example_printk("  hello \n", &kp), 0);
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, READ_ONCE(ch->msgs) > n0, WAIT_MS));
	KUNIT_EXPECT_EQ(test, ch->last_len, 6U);
	KUNIT_EXPECT_EQ(test, memcmp(ch->last, "hello", 6), 0);
	KUNIT_EXPECT_EQ(test, ch->last_src, rpmsg_echo_rpdev->ept->addr);
	KUNIT_EXPECT_GT(test, param_get_string(val, &kp), 0);
	KUNIT_EXPECT_STREQ(test, val, "hello\n");
}

static bool echo_bound(void)
{
	return READ_ONCE(rpmsg_echo_rpdev);
}

static const struct kernel_param echo_kp = {
	.name = "example_printk", .str = &example_printk_kps,
};

struct echo_writer {
	atomic_t writes;
	bool stop;
	struct completion done;
};

static int echo_writer_fn(void *data)
{
	struct echo_writer *w = data;

	/* until the channel has gone */
	while (!READ_ONCE(w->stop) && echo_bound()) {
		rpmsg_example_printk("busy", &echo_kp);
		atomic_inc(&w->writes);
		/* leave the channel's removal a turn at the client's lock */
		usleep_range(200, 400);
	}
	complete(&w->done);
	return 0;
}

/*
 * The RTOS withdraws the echo channel probed last: writes under way finish or fail,
 * later writes are only stored, and a new announcement binds it again.
 */
static void link_echo_withdrawn_test(struct kunit *test)
{
	struct korv_peer_chan *ch = korv_peer_chan(peer, "echo_cortex");
	/* static: the writer outlives a failed assertion */
	static struct echo_writer w;
	char *val = kunit_kzalloc(test, PAGE_SIZE, GFP_KERNEL);
	unsigned int hellos = READ_ONCE(ch->hellos), msgs;
	struct task_struct *t;
	u64 mark;

	KUNIT_ASSERT_NOT_NULL(test, val);
	/* the test's own endpoint lives on that channel */
	rpmsg_destroy_ept(the_ept.ept);
	the_ept.ept = NULL;

	w.stop = false;
	atomic_set(&w.writes, 0);
	init_completion(&w.done);
	t = kthread_run(echo_writer_fn, &w, "korv_echo_w");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, atomic_read(&w.writes) > 10, WAIT_MS));

	KUNIT_ASSERT_EQ(test, korv_peer_announce(peer, "echo_cortex", false), 0);
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(peer, !echo_bound(), WAIT_MS));
	msleep(20);
	WRITE_ONCE(w.stop, true);
	KUNIT_ASSERT_GT(test, wait_for_completion_timeout(&w.done, 20 * HZ), 0UL);

	/* after it: nothing is sent, the value is stored */
	msleep(50);
	msgs = READ_ONCE(ch->msgs);
	KUNIT_EXPECT_EQ(test, rpmsg_echo_send("x", 2), -ENODEV);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, rpmsg_example_printk(" after ", &echo_kp), 0);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "no echo channel, \"after\" not sent"));
	KUNIT_EXPECT_GT(test, param_get_string(val, &echo_kp), 0);
	KUNIT_EXPECT_STREQ(test, val, "after\n");
	msleep(50);
	KUNIT_EXPECT_EQ(test, READ_ONCE(ch->msgs), msgs);

	/* announced again: probed, greeted, sent on */
	KUNIT_ASSERT_EQ(test, korv_peer_announce(peer, "echo_cortex", true), 0);
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, READ_ONCE(ch->hellos) > hellos &&
					       echo_bound(), WAIT_MS));
	KUNIT_EXPECT_EQ(test, rpmsg_echo_send("y", 2), 0);
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(peer, READ_ONCE(ch->msgs) > msgs, WAIT_MS));
}

static struct kunit_case link_cases[] = {
	KUNIT_CASE(link_up_test),
	KUNIT_CASE(link_kick_test),
	KUNIT_CASE(link_doorbell_clear_test),
	KUNIT_CASE(link_echo_test),
	KUNIT_CASE(link_send_limits_test),
	KUNIT_CASE(link_ns_malformed_test),
	KUNIT_CASE(link_rx_no_kick_test),
	KUNIT_CASE(link_rx_during_drain_test),
	KUNIT_CASE(link_rx_many_test),
	KUNIT_CASE(link_rx_bad_length_test),
	KUNIT_CASE(link_rx_no_recipient_test),
	KUNIT_CASE(link_tx_exhaust_test),
	KUNIT_CASE(link_tx_signalled_wake_test),
	KUNIT_CASE(link_tx_timeout_test),
	KUNIT_CASE(link_tx_order_test),
	KUNIT_CASE(link_example_printk_test),
	KUNIT_CASE(link_echo_withdrawn_test),
	{}
};

static struct kunit_suite link_suite = {
	.name = "korvantis_link",
	.init = link_init,
	.exit = link_exit,
	.test_cases = link_cases,
};

kunit_test_suites(&rsc_table_suite, &link_suite);
