// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit suites of link control, the hibernation recorder and hand-over, and the heap
 * and DSP memory devices, against the simulated RTOS's end of "link_ctrl".
 */

#include <kunit/test.h>
#include <linux/anon_inodes.h>
#include <linux/delay.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/ioport.h>
#include <linux/kernel_stat.h>
#include <linux/kthread.h>
#include <linux/mm.h>
#include <linux/mman.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/pid.h>
#include <linux/rpmsg.h>
#include <linux/sched/signal.h>
#include <linux/slab.h>
#include <linux/suspend.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>

#include <asm/suspend.h>
#include <asm/unaligned.h>

#include <linux/korvlink.h>
#include <linux/korvlink/gpio.h>
#include <linux/korvlink/korvmem.h>
#include <linux/korvlink/linkctrl.h>

#include "../../remoteproc/korvantis_rproc.h"
#include "../korv_memdev_internal.h"
#include "../rpmsg_linkctrl_internal.h"
#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korv_test_util.h>
#include <linux/korvlink/test/linkctrl_peer.h>

// Drives link control from both ends: the cases call its functions and its PM notifier directly,
// and send it messages of the RTOS through the simulated peer. What Linux did is then read from
// the peer's log and counts, the kernel log, the resource tree, the proc file and the pin words.
// Cases that talk to the peer start with lc_peer, which clears what the previous case left there.
// The recorder cases mostly bypass the peer and lay out an area and table of their own in its
// memory. korv_pm_state, korv_pm_result and the hibernation area are global, so a case that leaves
// an odd value there has to put it back.
#define WAIT_MS		5000

static struct korv_peer *lc_peer(struct kunit *test)
{
	struct korv_peer *peer = korv_peer_get();
	struct korv_peer_chan *ch;

	KUNIT_ASSERT_TRUE(test, korv_peer_link_up(peer));
	ch = korv_peer_chan(peer, "link_ctrl");
	KUNIT_ASSERT_NOT_NULL(test, ch);
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, ch->linux_addr != 0, WAIT_MS));
	/* no answer of an earlier case still on its way */
	linkctrl_peer_reset();
	msleep(20);
	while (linkctrl_take_ack())
		;
	return peer;
}

/* polls cond every 2 ms for up to ms */
#define lc_poll(cond, ms) ({						\
	unsigned int __w;						\
	for (__w = 0; !(cond) && __w < (ms); __w += 2)			\
		usleep_range(2000, 3000);				\
	(cond);								\
})

/* the longest Linux's ring-0 work may stay busy before a message counts as stuck */
#define LC_RX_BUSY_MS	60000

/*
 * Linux has handled a message of the RTOS once it posted the message's receive buffer
 * again. On a slow kernel (KASAN) the ring-0 work may take a long time to get round to
 * it, behind other channels' messages or a callback that sleeps: while that work is
 * queued or running Linux is still at it, and only the time it is neither counts
 * against WAIT_MS. A doorbell Linux never took and a buffer it did not post again thus
 * still fail after WAIT_MS; a receive path that never finishes after LC_RX_BUSY_MS.
 */
static void lc_rx_wait(struct kunit *test, struct korv_peer *peer, unsigned int free,
		       unsigned int irqs)
{
	struct work_struct *rx = &korvantis_guest1.rvq_work;
	unsigned int idle = 0, busy = 0;

	while (korv_peer_rx_free(peer) < free) {
		if (work_busy(rx)) {
			idle = 0;
			busy += 2;
		} else {
			idle += 2;
		}
		KUNIT_ASSERT_LT_MSG(test, idle, WAIT_MS,
				    "receive buffer not posted again (%u of %u free, %u interrupts)",
				    korv_peer_rx_free(peer), free,
				    kstat_irqs_usr(korvantis_guest1.rvq_irq) - irqs);
		KUNIT_ASSERT_LT_MSG(test, busy, LC_RX_BUSY_MS,
				    "ring-0 work busy for %u ms", busy);
		usleep_range(2000, 3000);
	}
}

/* a message of the RTOS, returning once Linux has handled it */
static void lc_send(struct kunit *test, const void *data, u32 len)
{
	struct korv_peer *peer = korv_peer_get();
	unsigned int free = korv_peer_rx_free(peer);
	unsigned int irqs = kstat_irqs_usr(korvantis_guest1.rvq_irq);

	KUNIT_ASSERT_EQ(test, linkctrl_peer_send(data, len), 0);
	lc_rx_wait(test, peer, free, irqs);
}

// len cuts the message short of the whole struct: 4 sends the command alone, 16 the command and
// p1, 24 also p2, which is zero here.
static void lc_send_cmd(struct kunit *test, u32 cmd, u64 p1, u32 len)
{
	struct linkctrl_msg m = {
		.cmd = cpu_to_le32(cmd),
		.p1 = cpu_to_le64(p1),
	};

	lc_send(test, &m, len);
}

// cmd indexes the peer's 16 counters unchecked. READ_ONCE makes lc_poll see a fresh value on each
// turn, as the peer counts while the test waits.
static unsigned int lc_count(u32 cmd)
{
	return READ_ONCE(linkctrl_peer()->count[cmd]);
}

// Points into the live log, or is NULL when nothing has come in since the reset. With nlog at 2 it
// is log[1]; from 64 on it stays at log[63], even if newer messages were counted. lcp_recv stores
// the record before it raises the command's count, so a case first polls lc_count and then looks
// here.
static const struct lcp_msg *lc_last(void)
{
	struct linkctrl_peer *p = linkctrl_peer();

	return p->nlog ? &p->log[min_t(unsigned int, p->nlog, LCP_LOG) - 1] : NULL;
}

// Looks at the direct children of parent and not below them, and returns the first one of that
// name.
static struct resource *lc_find_res(struct resource *parent, const char *name)
{
	struct resource *r;

	for (r = parent->child; r; r = r->sibling)
		if (r->name && !strcmp(r->name, name))
			return r;
	return NULL;
}

// Counts top-level entries, so that a region left behind by an earlier SET_RTOS_MEM shows up as a
// second one.
static unsigned int lc_count_res(const char *name)
{
	struct resource *r;
	unsigned int n = 0;

	for (r = iomem_resource.child; r; r = r->sibling)
		n += r->name && !strcmp(r->name, name);
	return n;
}

/* ---- messages and their lengths ------------------------------------------------------ */

static void linkctrl_hello_test(struct kunit *test)
{
	struct korv_peer *peer = lc_peer(test);
	struct korv_peer_chan *ch = korv_peer_chan(peer, "link_ctrl");

	// A lower bound, because each new binding of the client greets the RTOS again.
	KUNIT_EXPECT_GE(test, ch->hellos, 1U);
	KUNIT_EXPECT_STREQ(test, ch->hello.name, "link_ctrl");
	KUNIT_EXPECT_EQ(test, ch->hello.any, 0xffffffffU);
	KUNIT_EXPECT_EQ(test, ch->hello.dst, (u32)LCP_ADDR);
}

/* unbound, the requests find no channel; bound again, the client greets the RTOS */
static void linkctrl_rebind_test(struct kunit *test)
{
	struct korv_peer *peer = lc_peer(test);
	struct korv_peer_chan *ch = korv_peer_chan(peer, "link_ctrl");
	struct rpmsg_device *rpdev = linkctrl_rpdev();
	unsigned int hellos = READ_ONCE(ch->hellos);
	u64 base, phys;
	u32 size;

	KUNIT_ASSERT_NOT_NULL(test, rpdev);
	// The test goes on using the device after its driver is gone, so it holds a reference until
	// device_attach has bound it again.
	get_device(&rpdev->dev);
	device_release_driver(&rpdev->dev);
	KUNIT_EXPECT_NULL(test, linkctrl_rpdev());
	KUNIT_EXPECT_EQ(test, rpmsg_linkctrl_cmd_get_mem_info(0, &base, &phys, &size), -ENODEV);
	// device_attach returns 1 when a driver was bound and 0 when none matched.
	KUNIT_EXPECT_EQ(test, device_attach(&rpdev->dev), 1);
	put_device(&rpdev->dev);
	// The greeting has to be a new one, hence the comparison with the count taken before the
	// unbinding. After it the request must work as before.
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(peer, READ_ONCE(ch->hellos) > hellos, WAIT_MS));
	KUNIT_EXPECT_EQ(test, rpmsg_linkctrl_cmd_get_mem_info(0, &base, &phys, &size), 0);
	KUNIT_EXPECT_EQ(test, phys, (u64)LCP_HEAP_PHYS);
}

/* every command is read only when the message holds it whole */
static void linkctrl_lengths_test(struct kunit *test)
{
	static const struct {
		u32 cmd;
		u32 len;	/* the command's size */
	} cases[] = {
		{ LINK_CTRL_CMD_ACK, 4 },
		{ LINK_CTRL_CMD_SUSPEND, 16 },
		{ LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST, 16 },
		{ LINK_CTRL_CMD_SET_RTOS_MEM, 72 },
		{ LINK_CTRL_CMD_SET_WIFI_CONF, 5 },
	};
	u8 buf[80];
	char want[64];
	int i;

	lc_peer(test);
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		u64 mark = korv_log_mark();
		// One byte less than the command needs. For the ACK that is 3 bytes, too few even for the
		// command word, so the log names no command; SUSPEND at 15 bytes is logged with its
		// number.
		u32 len = cases[i].len - 1;

		memset(buf, 0, sizeof(buf));
		put_unaligned_le32(cases[i].cmd, buf);
		// These bytes are the region's start and end in SET_RTOS_MEM. Were the short message
		// obeyed, a region would appear in the resource tree, which is checked after the loop.
		put_unaligned_le64(0x91000000, buf + 8);	/* a range, not RAM */
		put_unaligned_le64(0x91000fff, buf + 16);
		lc_send(test, buf, len);
		if (len < 4)
			snprintf(want, sizeof(want), "message of %u bytes dropped", len);
		else
			snprintf(want, sizeof(want), "command %u of %u bytes dropped",
				 cases[i].cmd, len);
		KUNIT_EXPECT_TRUE_MSG(test, korv_log_since(mark, want), "%s", want);
	}
	/* none of them did anything */
	KUNIT_EXPECT_FALSE(test, linkctrl_take_ack());
	KUNIT_EXPECT_EQ(test, lc_count_res("RTOS memory region"), 0U);
	// A SUSPEND is answered some time after its message has been handled, so a wrongly accepted
	// one gets 20 ms to produce its EXIT.
	msleep(20);
	KUNIT_EXPECT_EQ(test, lc_count(LINK_CTRL_CMD_SUSPEND_EXIT), 0U);

	/* at their size they do */
	lc_send_cmd(test, LINK_CTRL_CMD_ACK, 0, 4);
	KUNIT_EXPECT_TRUE(test, linkctrl_take_ack());
	memset(buf, 0, sizeof(buf));
	put_unaligned_le32(LINK_CTRL_CMD_SET_WIFI_CONF, buf);
	buf[4] = 'W';			/* the text ends with the message */
	// Four bytes of command and one of text, with no zero at the end: Linux has to terminate the
	// string itself.
	lc_send(test, buf, 5);
	KUNIT_EXPECT_STREQ(test, linkctrl_wifi_text(), "W");

	/* GET_MEM_INFO from the RTOS changes nothing */
	lc_send_cmd(test, LINK_CTRL_CMD_GET_MEM_INFO, 0, 24);
	KUNIT_EXPECT_FALSE(test, linkctrl_take_ack());
	// Still empty since the reset, so Linux did not answer the request either.
	KUNIT_EXPECT_EQ(test, linkctrl_peer()->nlog, 0U);
}

/* an unknown state is refused before the PM core starts: the RTOS hears the error */
static void linkctrl_suspend_refused_test(struct kunit *test)
{
	// The low 32 bits of the last value are 1, a state that is accepted. It would slip through if
	// the 64-bit argument were cut to 32 bits before the check.
	static const u64 states[] = { 2, 7, 0x100000001ULL };
	int i;

	lc_peer(test);
	for (i = 0; i < ARRAY_SIZE(states); i++) {
		unsigned int exits = lc_count(LINK_CTRL_CMD_SUSPEND_EXIT);

		lc_send_cmd(test, LINK_CTRL_CMD_SUSPEND, states[i], 16);
		KUNIT_ASSERT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_EXIT) > exits,
						WAIT_MS));
		// The error travels in an unsigned 64-bit field, so both sides are compared as signed
		// values.
		KUNIT_EXPECT_EQ(test, (s64)lc_last()->p1, (s64)-EINVAL);
		KUNIT_EXPECT_EQ(test, korv_pm_result, -EINVAL);
	}
	// No PREPARE was sent, which shows that the refusal came before the PM notifiers ran.
	KUNIT_EXPECT_EQ(test, lc_count(LINK_CTRL_CMD_SUSPEND_PREPARE), 0U);
	korv_pm_result = 0;
}

/*
 * A SUSPEND while another transition holds the PM core is refused: the RTOS gets EXIT
 * with the refusal, and the words of the transition under way stay as they are.
 */
static void linkctrl_suspend_busy_test(struct kunit *test)
{
	static const struct {
		u64 state;
		s64 exit;
	} cases[] = {
		{ 1, -EBUSY },
		{ 0, -EBUSY },		/* not a hibernation that waits for this one */
		{ 7, -EINVAL },
	};
	unsigned int flags;
	struct file *f;
	loff_t pos = 0;
	int i;

	lc_peer(test);
	f = korv_test_sysfs_open(test, "power/state", O_WRONLY);
	KUNIT_ASSERT_NOT_NULL(test, f);
	/* a hibernation under way */
	flags = lock_system_sleep();
	korv_pm_state = 0;
	korv_pm_result = 0;
	/* no assertion may end the case while it holds the PM core */
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		unsigned int exits = lc_count(LINK_CTRL_CMD_SUSPEND_EXIT);
		struct linkctrl_msg m = {
			.cmd = cpu_to_le32(LINK_CTRL_CMD_SUSPEND),
			.p1 = cpu_to_le64(cases[i].state),
		};
		bool got;

		KUNIT_EXPECT_EQ(test, linkctrl_peer_send(&m, 16), 0);
		got = lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_EXIT) > exits, WAIT_MS);
		KUNIT_EXPECT_TRUE_MSG(test, got, "state %llu", cases[i].state);
		if (!got)
			break;
		KUNIT_EXPECT_EQ_MSG(test, (s64)lc_last()->p1, cases[i].exit,
				    "state %llu", cases[i].state);
		KUNIT_EXPECT_EQ_MSG(test, korv_pm_state, 0, "state %llu", cases[i].state);
		KUNIT_EXPECT_EQ_MSG(test, korv_pm_result, 0, "state %llu", cases[i].state);
	}
	/* nor does "mem" written to /sys/power/state meanwhile */
	KUNIT_EXPECT_EQ(test, kernel_write(f, "mem", 3, &pos), (ssize_t)-EBUSY);
	KUNIT_EXPECT_EQ(test, korv_pm_state, 0);
	unlock_system_sleep(flags);
	korv_test_close(test, f);
	KUNIT_EXPECT_EQ(test, lc_count(LINK_CTRL_CMD_SUSPEND_PREPARE), 0U);
	korv_pm_state = 1;
}

/* ---- the RTOS's memory ----------------------------------------------------------------- */

static void lc_rtos_mem(struct kunit *test, const u64 r[8])
{
	// The eight values fill the fields that follow the command in order: start and end of the
	// whole region, of the system part, of the cached heap and of the non-cached heap. The
	// region's end is its last byte, the other three ends are one past it: in the first set below,
	// 0x90ffffff against 0x90100000.
	struct linkctrl_rtos_mem m = { .cmd = cpu_to_le32(LINK_CTRL_CMD_SET_RTOS_MEM) };
	__le64 *f = &m.rtos_start;
	int i;

	for (i = 0; i < 8; i++)
		f[i] = cpu_to_le64(r[i]);
	lc_send(test, &m, sizeof(m));
}

static void lc_expect_rtos_mem(struct kunit *test, const u64 r[8])
{
	static const char *const names[] = { "RTOS System", "Cached heap", "Non-Cached heap" };
	static const unsigned long flags[] = {
		IORESOURCE_MEM | IORESOURCE_BUSY | IORESOURCE_EXCLUSIVE,
		IORESOURCE_MEM, IORESOURCE_MEM,
	};
	struct resource *top, *c;
	int i;

	top = lc_find_res(&iomem_resource, "RTOS memory region");
	KUNIT_ASSERT_NOT_NULL_MSG(test, top, "no RTOS memory region");
	KUNIT_EXPECT_EQ(test, (u64)top->start, r[0]);
	KUNIT_EXPECT_EQ(test, (u64)top->end, r[1]);
	KUNIT_EXPECT_EQ(test, top->flags, (unsigned long)(IORESOURCE_MEM | IORESOURCE_BUSY));
	for (i = 0; i < 3; i++) {
		c = lc_find_res(top, names[i]);
		KUNIT_EXPECT_NOT_NULL_MSG(test, c, "%s", names[i]);
		if (!c)
			continue;
		// Pair i starts at r[2 + 2 * i]. For the cached heap, i = 1, the first set gives r[4] =
		// 0x90100000 and r[5] - 1 = 0x901fffff, as a resource's end is inclusive.
		KUNIT_EXPECT_EQ(test, (u64)c->start, r[2 + 2 * i]);
		KUNIT_EXPECT_EQ(test, (u64)c->end, r[3 + 2 * i] - 1);
		KUNIT_EXPECT_EQ(test, c->flags & ~IORESOURCE_UNSET, flags[i]);
	}
}

/* a second SET_RTOS_MEM replaces the first one's resources in the tree */
static void linkctrl_rtos_mem_twice_test(struct kunit *test)
{
	// The first two sets share no address, so anything left of the first cannot be mistaken for
	// part of the second.
	static const u64 first[8] = {
		0x90000000, 0x90ffffff, 0x90000000, 0x90100000,
		0x90100000, 0x90200000, 0x90200000, 0x90300000,
	};
	static const u64 second[8] = {
		0xa0000000, 0xa07fffff, 0xa0000000, 0xa0010000,
		0xa0400000, 0xa0600000, 0xa0600000, 0xa0800000,
	};
	// The cached heap runs backwards, from 0xb0200000 to 0xb0100000. The non-cached heap is well
	// formed but lies outside the region that should contain it.
	static const u64 bad[8] = {
		0xb0000000, 0xb0ffffff, 0xb0000000, 0xb0100000,
		0xb0200000, 0xb0100000, 0x40000000, 0x40100000,
	};
	u64 mark;

	lc_peer(test);
	lc_rtos_mem(test, first);
	lc_expect_rtos_mem(test, first);
	KUNIT_EXPECT_TRUE(test, rpmsg_linkctrl_is_rtos_mem(0x90ff0000, 0x10000));

	lc_rtos_mem(test, second);
	lc_expect_rtos_mem(test, second);
	KUNIT_EXPECT_EQ(test, lc_count_res("RTOS memory region"), 1U);
	KUNIT_EXPECT_FALSE(test, rpmsg_linkctrl_is_rtos_mem(0x90ff0000, 0x10000));
	// Exactly the whole region is accepted. The range below it starts inside but ends at
	// 0xa0801000, 0x1000 bytes past the region, and one byte outside is enough to refuse it.
	KUNIT_EXPECT_TRUE(test, rpmsg_linkctrl_is_rtos_mem(0xa0000000, 0x800000));
	KUNIT_EXPECT_FALSE(test, rpmsg_linkctrl_is_rtos_mem(0xa07ff000, 0x2000));

	/* a range that ends before it starts is logged; a conflict is passed over */
	mark = korv_log_mark();
	lc_rtos_mem(test, bad);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"Korvantis RTOS cached heap memory resource"));
	KUNIT_EXPECT_FALSE(test, korv_log_since(mark, "Korvantis RTOS system memory resource"));
	KUNIT_EXPECT_FALSE(test, korv_log_since(mark,
		"Korvantis RTOS non-cached heap memory resource"));
	KUNIT_EXPECT_EQ(test, lc_count_res("RTOS memory region"), 1U);

	// A good set must still take over after the bad one, whose region is in the tree at this
	// point.
	lc_rtos_mem(test, second);
	lc_expect_rtos_mem(test, second);
}

/* ---- the Wi-Fi text ----------------------------------------------------------------------- */

static void lc_wifi(struct kunit *test, const char *text, size_t len)
{
	u8 *m = kunit_kzalloc(test, 4 + len, GFP_KERNEL);

	KUNIT_ASSERT_NOT_NULL(test, m);
	put_unaligned_le32(LINK_CTRL_CMD_SET_WIFI_CONF, m);
	memcpy(m + 4, text, len);
	lc_send(test, m, 4 + len);
}

static ssize_t lc_read_proc(struct kunit *test, const char *path, char *buf, size_t size)
{
	struct file *f = korv_test_proc_open(test, path, O_RDONLY);
	loff_t pos = 0;
	ssize_t n;

	if (!f)
		return -ENOENT;
	// One byte is kept back for the terminator. A failed read leaves an empty string in buf and
	// its error in the return value.
	n = kernel_read(f, buf, size - 1, &pos);
	buf[n > 0 ? n : 0] = 0;
	korv_test_close(test, f);
	return n;
}

static void linkctrl_wifi_test(struct kunit *test)
{
	char *buf = kunit_kzalloc(test, 1024, GFP_KERNEL);
	char *big = kunit_kzalloc(test, 600, GFP_KERNEL);
	struct file *f;
	u64 mark;

	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, big);
	lc_peer(test);

	mark = korv_log_mark();
	// 21 characters and the terminating zero. The file must give back 21 bytes, so the zero is not
	// part of its contents.
	lc_wifi(test, "ssid=korv\npsk=secret\n", 22);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "set /proc/korvantis/wifi.conf"));
	f = korv_test_proc_open(test, "korvantis/wifi.conf", O_RDONLY);
	KUNIT_ASSERT_NOT_NULL(test, f);
	KUNIT_EXPECT_EQ(test, file_inode(f)->i_mode & 0777, 0400);
	KUNIT_EXPECT_TRUE(test, uid_eq(file_inode(f)->i_uid, GLOBAL_ROOT_UID));
	korv_test_close(test, f);
	KUNIT_EXPECT_EQ(test, lc_read_proc(test, "korvantis/wifi.conf", buf, 1024), 21L);
	KUNIT_EXPECT_STREQ(test, buf, "ssid=korv\npsk=secret\n");

	/* the next text replaces it, the file stays the one there is */
	mark = korv_log_mark();
	lc_wifi(test, "ssid=b", 7);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "set /proc/korvantis/wifi.conf"));
	// procfs logs this when a name is created a second time, so its absence shows that the entry
	// was kept and just its text changed.
	KUNIT_EXPECT_FALSE(test, korv_log_since(mark, "already registered"));
	lc_read_proc(test, "korvantis/wifi.conf", buf, 1024);
	KUNIT_EXPECT_STREQ(test, buf, "ssid=b");

	/* longer texts are cut at 511 bytes */
	memset(big, 'x', 599);
	lc_wifi(test, big, 600);
	KUNIT_EXPECT_EQ(test, lc_read_proc(test, "korvantis/wifi.conf", buf, 1024), 511L);
}

/* holds a lock for a while from a thread of its own, as a slow receive path would */
static struct lc_holder {
	struct mutex *lock;
	struct completion held;
	unsigned int ms;
	bool released;
} lc_holder;

static int lc_hold_thread(void *arg)
{
	struct lc_holder *h = arg;

	mutex_lock(h->lock);
	complete(&h->held);
	msleep(h->ms);
	WRITE_ONCE(h->released, true);
	mutex_unlock(h->lock);
	return 0;
}

/*
 * A message whose handling takes longer than WAIT_MS, the channel's receive path held
 * meanwhile as a slow kernel may hold it, is waited for and handled, not taken for lost.
 */
static void linkctrl_slow_rx_test(struct kunit *test)
{
	static const u8 msg[] = { LINK_CTRL_CMD_SET_WIFI_CONF, 0, 0, 0, 's', 'l', 'o', 'w' };
	struct lc_holder *h = &lc_holder;
	struct rpmsg_device *rpdev;
	struct task_struct *t;
	unsigned long start;

	lc_peer(test);
	rpdev = linkctrl_rpdev();
	KUNIT_ASSERT_NOT_NULL(test, rpdev);
	h->lock = &rpdev->ept->cb_lock;
	h->ms = 2 * WAIT_MS;
	h->released = false;
	init_completion(&h->held);
	t = kthread_run(lc_hold_thread, h, "lc_hold");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	wait_for_completion(&h->held);

	start = jiffies;
	lc_send(test, msg, sizeof(msg));
	KUNIT_EXPECT_TRUE(test, READ_ONCE(h->released));
	KUNIT_EXPECT_GE(test, jiffies_to_msecs(jiffies - start), 2U * WAIT_MS);
	KUNIT_EXPECT_STREQ(test, linkctrl_wifi_text(), "slow");
}

/* ---- the Linux-owned pins ------------------------------------------------------------------ */

static void linkctrl_pin_list_test(struct kunit *test)
{
	char *text = korv_peer_mem(LCP_TEXT_PHYS, 4096);
	char *ram = kunit_kzalloc(test, 64, GFP_KERNEL);
	u32 before[8];
	u64 mark;
	int w;

	KUNIT_ASSERT_NOT_NULL(test, text);
	KUNIT_ASSERT_NOT_NULL(test, ram);
	lc_peer(test);

	/* a list Linux may not read: outside RTOS memory, or without its end in reach */
	mark = korv_log_mark();
	// A well-formed list, but in Linux's own memory: it has to be refused for its address, not for
	// its text.
	strscpy(ram, "1,2", 64);
	lc_send_cmd(test, LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST, virt_to_phys(ram), 16);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "is not RTOS memory"));
	// The whole 4096 bytes are filled without a zero, so the search runs into its limit of 2048
	// bytes while still inside the text room.
	memset(text, '1', 4096);
	lc_send_cmd(test, LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST, LCP_TEXT_PHYS, 16);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "not terminated within 2048 bytes"));

	for (w = 0; w < 8; w++)
		before[w] = korvantis_gpio_linux_only_word(w);
	// Each word covers 32 pins. Pins 3, 17 and 18 are bits of word 0; 200 = 6 * 32 + 8 and 201 = 6
	// * 32 + 9 are bits 8 and 9 of word 6. They must be clear now, or the checks below would pass
	// without any list being read.
	KUNIT_EXPECT_EQ(test, before[0] & (BIT(3) | BIT(17) | BIT(18)), 0U);
	KUNIT_EXPECT_EQ(test, before[6] & (BIT(8) | BIT(9)), 0U);

	/* numbers past 255 and empty lists hand over nothing */
	strscpy(text, "300", 4096);
	lc_send_cmd(test, LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST, LCP_TEXT_PHYS, 16);
	strscpy(text, "", 4096);
	lc_send_cmd(test, LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST, LCP_TEXT_PHYS, 16);
	// Pin 300 would be in word 9, beyond the eight words there are.
	for (w = 0; w < 8; w++)
		KUNIT_EXPECT_EQ(test, korvantis_gpio_linux_only_word(w), before[w]);

	/* blank after comma is an empty token; the text is parsed from a copy */
	strscpy(text, "3, 17,200", 4096);
	lc_send_cmd(test, LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST, LCP_TEXT_PHYS, 16);
	KUNIT_EXPECT_STREQ(test, text, "3, 17,200");
	KUNIT_EXPECT_EQ(test, korvantis_gpio_linux_only_word(0), before[0] | BIT(3) | BIT(17));
	KUNIT_EXPECT_EQ(test, korvantis_gpio_linux_only_word(6), before[6] | BIT(8));
	// Numbers may be hexadecimal, 0x12 being pin 18, and a token that is no number is skipped
	// without ending the list, as 201 after it still counts. The pins of the list before stay set:
	// lists add up.
	strscpy(text, "0x12,x,201", 4096);
	lc_send_cmd(test, LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST, LCP_TEXT_PHYS, 16);
	KUNIT_EXPECT_EQ(test, korvantis_gpio_linux_only_word(0),
			before[0] | BIT(3) | BIT(17) | BIT(18));
	KUNIT_EXPECT_EQ(test, korvantis_gpio_linux_only_word(6), before[6] | BIT(8) | BIT(9));
}

/* ---- memory information --------------------------------------------------------------- */

static void linkctrl_mem_info_test(struct kunit *test)
{
	struct linkctrl_peer *lcp;
	struct korv_peer *peer;
	u64 base, phys;
	unsigned int acks;
	u32 size;

	peer = lc_peer(test);
	lcp = linkctrl_peer();

	KUNIT_ASSERT_EQ(test, rpmsg_linkctrl_cmd_get_mem_info(LINKCTRL_MEM_HEAP, &base, &phys,
							      &size), 0);
	KUNIT_EXPECT_EQ(test, base, lcp->mem[0].base);
	KUNIT_EXPECT_EQ(test, phys, (u64)LCP_HEAP_PHYS);
	KUNIT_EXPECT_EQ(test, size, (u32)LCP_HEAP_SIZE);
	KUNIT_EXPECT_EQ(test, lc_last()->cmd, (u32)LINK_CTRL_CMD_GET_MEM_INFO);
	KUNIT_EXPECT_EQ(test, lc_last()->p1, 0ULL);
	KUNIT_EXPECT_NE(test, lc_last()->p2, 0ULL);

	/* a stray ACK (the answer to an earlier exit) does not answer the next request */
	acks = lcp->acks;
	linkctrl_peer_wake();
	KUNIT_ASSERT_TRUE(test, lc_poll(READ_ONCE(lcp->acks) > acks, WAIT_MS));
	msleep(20);
	lcp->answer_delay_ms = 50;
	KUNIT_ASSERT_EQ(test, rpmsg_linkctrl_cmd_get_mem_info(LINKCTRL_MEM_DSP, &base, &phys,
							      &size), 0);
	KUNIT_EXPECT_EQ(test, phys, (u64)LCP_DSP_PHYS);
	KUNIT_EXPECT_EQ(test, size, (u32)LCP_DSP_SIZE);
	KUNIT_EXPECT_EQ(test, lc_last()->p1, 1ULL);

	/*
	 * The ACK of an exit still on its way when the next request goes out (the heap
	 * device's mmap right after a resume) does not answer that request either.
	 */
	lcp->stray_acks = 1;
	KUNIT_ASSERT_EQ(test, rpmsg_linkctrl_cmd_get_mem_info(LINKCTRL_MEM_HEAP, &base, &phys,
							      &size), 0);
	KUNIT_EXPECT_EQ(test, lcp->stray_acks, 0U);
	KUNIT_EXPECT_EQ(test, phys, (u64)LCP_HEAP_PHYS);
	KUNIT_EXPECT_EQ(test, size, (u32)LCP_HEAP_SIZE);
	lcp->stray_acks = 1;
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_SUSPEND_PREPARE), NOTIFY_OK);
	KUNIT_EXPECT_EQ(test, lcp->stray_acks, 0U);
	KUNIT_EXPECT_PTR_EQ(test, (void *)korv_hiber_area(),
			    korv_peer_mem(LCP_AREA_PHYS, sizeof(struct korvlink_hiber_info)));
	acks = READ_ONCE(lcp->acks);
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_SUSPEND), NOTIFY_OK);
	/* the exit's own ACK, not left for the next case */
	KUNIT_EXPECT_TRUE(test, lc_poll(READ_ONCE(lcp->acks) > acks, WAIT_MS));
	msleep(20);
	korv_hiber_set_area(NULL);
	lcp->answer_delay_ms = 0;
}

// Shared by the test and the thread. The thread fills in the results before it completes done and
// does not touch them afterwards, so the test reads them once done has fired.
struct lc_waiter {
	struct completion done;
	int ret;
	u64 base, phys;
	u32 size;
};

static int lc_mem_info_thread(void *arg)
{
	struct lc_waiter *w = arg;

	// A kernel thread ignores signals unless it allows them. Without this the SIGKILL would not
	// end the wait.
	allow_signal(SIGKILL);
	w->ret = rpmsg_linkctrl_cmd_get_mem_info(LINKCTRL_MEM_HEAP, &w->base, &w->phys,
						 &w->size);
	complete(&w->done);
	return 0;
}

/* a memory-device caller that is killed while the RTOS is silent gets out */
static void linkctrl_mem_info_killed_test(struct kunit *test)
{
	struct lc_waiter *w = kunit_kzalloc(test, sizeof(*w), GFP_KERNEL);
	struct linkctrl_peer *lcp;
	struct task_struct *t;
	u64 base, phys;
	u32 size;

	KUNIT_ASSERT_NOT_NULL(test, w);
	lc_peer(test);
	lcp = linkctrl_peer();
	init_completion(&w->done);
	// Set before the thread starts, so that its request is sure to stay unanswered. The peer still
	// logs and counts it.
	lcp->hold = true;
	t = kthread_run(lc_mem_info_thread, w, "lc_mem_info");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	// The count was zero after lc_peer, so 1 means that the request has reached the peer. The
	// thread must then still be waiting, which the next lines check before killing it.
	KUNIT_ASSERT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_GET_MEM_INFO) == 1, WAIT_MS));
	msleep(20);
	KUNIT_EXPECT_FALSE(test, completion_done(&w->done));
	send_sig(SIGKILL, t, 1);
	KUNIT_ASSERT_TRUE(test, wait_for_completion_timeout(&w->done, msecs_to_jiffies(WAIT_MS)));
	KUNIT_EXPECT_EQ(test, w->ret, -EINTR);

	/* the late answer is taken by the next request, which then gets its own */
	lcp->mem[0].size = 0x20000;
	// The peer now sends the ACK it owes for the heap request. The DSP request has to come back
	// with the DSP's address and size in spite of it.
	linkctrl_peer_release();
	KUNIT_ASSERT_EQ(test, rpmsg_linkctrl_cmd_get_mem_info(LINKCTRL_MEM_DSP, &base, &phys,
							      &size), 0);
	KUNIT_EXPECT_EQ(test, phys, (u64)LCP_DSP_PHYS);
	KUNIT_EXPECT_EQ(test, size, (u32)LCP_DSP_SIZE);
	// linkctrl_peer_reset does not restore mem, so a later case would see the changed size.
	lcp->mem[0].size = LCP_HEAP_SIZE;
}

/* ---- suspend: prepare, done with interrupts off, exit ---------------------------------- */

static void linkctrl_suspend_done_test(struct kunit *test)
{
	struct korvlink_hiber_info *area;
	const struct lcp_msg *m;
	int ret;

	lc_peer(test);
	// The notifier is called directly and no real suspend takes place. The peer answers this
	// PREPARE with the address of its area, which korv_hiber_area() then has to return.
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_SUSPEND_PREPARE), NOTIFY_OK);
	m = lc_last();
	KUNIT_ASSERT_NOT_NULL(test, m);
	KUNIT_EXPECT_EQ(test, m->cmd, (u32)LINK_CTRL_CMD_SUSPEND_PREPARE);
	// p1 is the address of the word in which the peer stores the address of its area.
	KUNIT_EXPECT_NE(test, m->p1, 0ULL);
	KUNIT_EXPECT_EQ(test, m->p2, 0ULL);
	area = korv_hiber_area();
	KUNIT_EXPECT_PTR_EQ(test, (void *)area, korv_peer_mem(LCP_AREA_PHYS, sizeof(*area)));

	/* the system suspend entry: interrupts off, the buffer taken at prepare */
	local_irq_disable();
	ret = rpmsg_linkctrl_cmd_suspend_done(PM_SUSPEND_MEM);
	local_irq_enable();
	KUNIT_EXPECT_EQ(test, ret, 0);
	KUNIT_ASSERT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_DONE) == 1, WAIT_MS));
	m = lc_last();
	// p1 names the kind of transition, 1 for suspend to RAM and 0 for the hand-over in
	// rec_hand_over_test. p2 is the physical address at which the RTOS has to resume Linux.
	KUNIT_EXPECT_EQ(test, m->p1, 1ULL);
	KUNIT_EXPECT_EQ(test, m->p2, (u64)__pa_symbol(cpu_resume));

	/* one buffer a prepare */
	local_irq_disable();
	// The buffer of this PREPARE went out with the first call, and with interrupts off there is no
	// waiting for another, so the call has to fail at once.
	ret = rpmsg_linkctrl_cmd_suspend_done(PM_SUSPEND_MEM);
	local_irq_enable();
	KUNIT_EXPECT_EQ(test, ret, -ENOBUFS);

	/* exit waits for the RTOS to resume Linux, then tells it the outcome */
	korv_pm_result = 0;
	// Asked for beforehand, because the notifier blocks until this ACK arrives and the test could
	// not send it from there. The peer does so on its own turn.
	linkctrl_peer_wake();
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_SUSPEND), NOTIFY_OK);
	KUNIT_ASSERT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_EXIT) == 1, WAIT_MS));
	KUNIT_EXPECT_EQ(test, lc_last()->p1, 1ULL);

	/* a transition the RTOS did not ask for reports its argument, not an old result */
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_HIBERNATION_PREPARE), NOTIFY_OK);
	korv_pm_result = -EBUSY;
	// No wake is needed this time: without a SUSPEND_DONE the RTOS never took over, so the exit
	// has no resume to wait for. The -EBUSY set above must not appear in the EXIT, which carries 0
	// for hibernation.
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_HIBERNATION), NOTIFY_OK);
	KUNIT_ASSERT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_EXIT) == 2, WAIT_MS));
	KUNIT_EXPECT_EQ(test, lc_last()->p1, 0ULL);
	korv_pm_result = 0;

	// Events that are not for link control are passed over with NOTIFY_DONE.
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_RESTORE_PREPARE), NOTIFY_DONE);
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_RESTORE + 100), NOTIFY_DONE);
}

static struct korv_peer *lc_s2idle_peer __maybe_unused;

/* all devices are down and the CPUs about to idle: the RTOS wakes the system */
static void lc_s2idle_check(void)
{
	linkctrl_peer_wake();
}

static const struct platform_s2idle_ops lc_s2idle_ops = {
	.check = lc_s2idle_check,
};

/*
 * The doorbell of ring 0 wakes the system; the KUnit runner (pid 1), which waits for the
 * test in an uninterruptible sleep, is left out of the freezing.
 */
static void lc_s2idle_cycle(struct kunit *test, void (*start)(struct kunit *test), s64 exit)
{
	struct task_struct *runner;
	int irq = korvantis_guest1.rvq_irq;
	unsigned int exits;
	bool nofreeze;
	u64 mark;

	/* pid 1 never exits: the task outlives the RCU section */
	rcu_read_lock();
	runner = pid_task(find_vpid(1), PIDTYPE_PID);
	rcu_read_unlock();
	lc_s2idle_peer = lc_peer(test);
	KUNIT_ASSERT_NOT_NULL(test, runner);
	exits = lc_count(LINK_CTRL_CMD_SUSPEND_EXIT);
	// Keeps the doorbell able to end the idle state. It has to be paired with the disable_irq_wake
	// below.
	KUNIT_ASSERT_EQ(test, enable_irq_wake(irq), 0);
	s2idle_set_ops(&lc_s2idle_ops);
	// The old flag is remembered, so that the end of the cycle clears it just if it was set here.
	// Without the flag the freezer would wait in vain for pid 1 and give up the suspend.
	nofreeze = runner->flags & PF_NOFREEZE;
	runner->flags |= PF_NOFREEZE;
	mark = korv_log_mark();

	// A start by message returns when the SUSPEND has been handled, with the cycle still ahead; a
	// write to power/state returns after the cycle. The wait for a new EXIT serves both.
	start(test);
	KUNIT_EXPECT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_EXIT) > exits, 20000));

	if (!nofreeze)
		runner->flags &= ~PF_NOFREEZE;
	s2idle_set_ops(NULL);
	disable_irq_wake(irq);
	// EXIT is sent by a PM notifier, before the PM core logs the end of the suspend, so this line
	// may still be on its way.
	KUNIT_EXPECT_TRUE(test, korv_log_wait(mark, "PM: suspend exit", WAIT_MS));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "PM: suspend entry (s2idle)"));
	KUNIT_EXPECT_FALSE(test, korv_log_since(mark, "sleeping function called"));
	KUNIT_EXPECT_FALSE(test, korv_log_since(mark, "BUG"));
	// Exactly two messages: suspend-to-idle does not go through the system suspend entry, so no
	// SUSPEND_DONE comes between PREPARE and EXIT.
	KUNIT_EXPECT_EQ(test, linkctrl_peer()->nlog, 2U);
	KUNIT_EXPECT_EQ(test, linkctrl_peer()->log[0].cmd, (u32)LINK_CTRL_CMD_SUSPEND_PREPARE);
	KUNIT_EXPECT_EQ(test, linkctrl_peer()->log[1].cmd, (u32)LINK_CTRL_CMD_SUSPEND_EXIT);
	KUNIT_EXPECT_EQ(test, (s64)linkctrl_peer()->log[1].p1, exit);
}

static void lc_suspend_by_rtos(struct kunit *test)
{
	// A value that no outcome leaves here: the caller can tell that the result it reads was stored
	// by this cycle.
	korv_pm_result = -1;
	lc_send_cmd(test, LINK_CTRL_CMD_SUSPEND, 1, 16);
}

/* the firmware of the test machine: what "mem" is here */
static void linkctrl_mem_sleep_test(struct kunit *test)
{
	struct file *f = korv_test_sysfs_open(test, "power/mem_sleep", O_RDONLY);
	char buf[64] = "";
	loff_t pos = 0;
	ssize_t n;

	KUNIT_ASSERT_NOT_NULL(test, f);
	n = kernel_read(f, buf, sizeof(buf) - 1, &pos);
	KUNIT_ASSERT_GT(test, n, 0L);
	buf[n] = 0;
	kunit_info(test, "/sys/power/mem_sleep: %s", buf);
	// The file lists the modes the machine has, with the chosen one in brackets; s2idle passes
	// either way.
	KUNIT_EXPECT_TRUE(test, strstr(buf, "s2idle") != NULL);
}

/* SUSPEND(1) from the RTOS: a whole suspend-to-idle cycle with its handshakes */
static void linkctrl_s2idle_test(struct kunit *test)
{
	lc_s2idle_cycle(test, lc_suspend_by_rtos, 1);
	KUNIT_EXPECT_EQ(test, korv_pm_state, 1);
	// Polled, since the result may be stored after the EXIT for which the cycle waited.
	KUNIT_EXPECT_TRUE(test, lc_poll(READ_ONCE(korv_pm_result) == 0, WAIT_MS));
	KUNIT_EXPECT_EQ(test, lc_count(LINK_CTRL_CMD_SUSPEND_DONE), 0U);
}

/* a device that refuses to suspend while armed */
static bool lc_fail_armed;

static int lc_fail_suspend(struct device *dev)
{
	return READ_ONCE(lc_fail_armed) ? -EIO : 0;
}

static const struct dev_pm_ops lc_fail_pm = {
	.suspend = lc_fail_suspend,
};

static struct platform_driver lc_fail_driver = {
	.driver = {
		.name = "lc_fail",
		.pm = &lc_fail_pm,
	},
};

/* a suspend that fails after PREPARE: no wait for a resume, EXIT carries the error */
static void linkctrl_suspend_failed_test(struct kunit *test)
{
	struct platform_device *pdev;

	// The driver comes first, so that the device is bound as soon as it is registered. Its suspend
	// callback runs just for a bound device.
	KUNIT_ASSERT_EQ(test, platform_driver_register(&lc_fail_driver), 0);
	pdev = platform_device_register_simple("lc_fail", -1, NULL, 0);
	if (IS_ERR(pdev)) {
		platform_driver_unregister(&lc_fail_driver);
		KUNIT_FAIL(test, "no lc_fail device: %ld", PTR_ERR(pdev));
		return;
	}
	WRITE_ONCE(lc_fail_armed, true);
	// The refusal comes while devices are being suspended, after PREPARE and before the CPUs idle.
	// lc_s2idle_check is not reached, so no wake is sent, and an exit that waited for one would
	// run into the timeout.
	lc_s2idle_cycle(test, lc_suspend_by_rtos, -EIO);
	WRITE_ONCE(lc_fail_armed, false);
	platform_device_unregister(pdev);
	platform_driver_unregister(&lc_fail_driver);
	KUNIT_EXPECT_EQ(test, korv_pm_result, -EIO);
	KUNIT_EXPECT_EQ(test, lc_count(LINK_CTRL_CMD_SUSPEND_DONE), 0U);
	korv_pm_result = 0;
}

static void lc_write_state(struct kunit *test, const char *state)
{
	struct file *f = korv_test_sysfs_open(test, "power/state", O_WRONLY);
	loff_t pos = 0;

	KUNIT_ASSERT_NOT_NULL(test, f);
	// The write runs the whole cycle and returns after the resume. A failed suspend would return
	// its error in place of the length.
	KUNIT_EXPECT_EQ(test, kernel_write(f, state, strlen(state), &pos),
			(ssize_t)strlen(state));
	korv_test_close(test, f);
}

static void lc_write_mem(struct kunit *test)
{
	lc_write_state(test, "mem");
}

static void lc_write_freeze(struct kunit *test)
{
	lc_write_state(test, "freeze");
}

/* "mem" in /sys/power/state records state 1; "freeze" leaves the word */
static void linkctrl_state_store_test(struct kunit *test)
{
	korv_pm_state = 0;
	lc_s2idle_cycle(test, lc_write_mem, 1);
	KUNIT_EXPECT_EQ(test, korv_pm_state, 1);
	// Neither 0 nor 1, so any write to the word by the "freeze" path would show. It is set back to
	// 1 at the end.
	korv_pm_state = 5;
	lc_s2idle_cycle(test, lc_write_freeze, 1);
	KUNIT_EXPECT_EQ(test, korv_pm_state, 5);
	korv_pm_state = 1;
}

static struct kunit_case linkctrl_cases[] = {
	KUNIT_CASE(linkctrl_hello_test),
	KUNIT_CASE(linkctrl_rebind_test),
	KUNIT_CASE(linkctrl_lengths_test),
	KUNIT_CASE(linkctrl_suspend_refused_test),
	KUNIT_CASE(linkctrl_suspend_busy_test),
	KUNIT_CASE(linkctrl_rtos_mem_twice_test),
	KUNIT_CASE(linkctrl_wifi_test),
	KUNIT_CASE(linkctrl_slow_rx_test),
	KUNIT_CASE(linkctrl_pin_list_test),
	KUNIT_CASE(linkctrl_mem_info_test),
	KUNIT_CASE(linkctrl_mem_info_killed_test),
	KUNIT_CASE(linkctrl_suspend_done_test),
	KUNIT_CASE(linkctrl_mem_sleep_test),
	KUNIT_CASE(linkctrl_s2idle_test),
	KUNIT_CASE(linkctrl_suspend_failed_test),
	KUNIT_CASE(linkctrl_state_store_test),
	{}
};

static struct kunit_suite linkctrl_suite = {
	.name = "linkctrl",
	.test_cases = linkctrl_cases,
};

/* ---- the hibernation recorder ------------------------------------------------------------- */

#define REC_AREA	(LCP_AREA_PHYS + 0x40000)	/* the recorder's own area for tests */
// The pair sits at 0x7f0c0000 and 0x7f0c1000, clear of the area, table and text room the peer
// uses, so neither side overwrites the other's records.
#define REC_TABLE	(LCP_AREA_PHYS + 0x41000)

struct rec_fixture {
	struct korvlink_hiber_info *area;
	struct page_info *table;
};

// Installs an area without a PREPARE. total is the number of records the table may hold and start
// the index of the first one to use. Sixteen records are cleared whatever total says, so a size of
// 0 later proves that a record was not written.
static struct rec_fixture *rec_setup(struct kunit *test, u32 total, u32 start)
{
	struct rec_fixture *f = kunit_kzalloc(test, sizeof(*f), GFP_KERNEL);

	KUNIT_ASSERT_NOT_NULL(test, f);
	f->area = korv_peer_mem(REC_AREA, sizeof(*f->area));
	f->table = korv_peer_mem(REC_TABLE, 16 * sizeof(*f->table));
	KUNIT_ASSERT_NOT_NULL(test, f->area);
	KUNIT_ASSERT_NOT_NULL(test, f->table);
	memset(f->area, 0, sizeof(*f->area));
	memset(f->table, 0, 16 * sizeof(*f->table));
	f->area->total_pages = cpu_to_le32(total);
	f->area->copy_pages = cpu_to_le32(start);
	f->area->table = cpu_to_le32(REC_TABLE);
	korv_hiber_set_area(f->area);
	return f;
}

static void rec_expect(struct kunit *test, const struct page_info *r, u64 home, u64 copy,
		       u32 size)
{
	KUNIT_EXPECT_EQ(test, le64_to_cpu(r->home), home);
	KUNIT_EXPECT_EQ(test, le64_to_cpu(r->copy), copy);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(r->size), size);
}

#define PFN(a)	PHYS_PFN(a)

/* runs of pages consecutive on both sides merge; a gap on either side starts a record */
static void rec_merge_test(struct kunit *test)
{
	struct rec_fixture *f = rec_setup(test, 8, 0);

	// The first argument is the page of the copy, the second the page's home; a record names them
	// the other way round.
	arch_copy_data_page(PFN(0x60000000), PFN(0x41000000));
	arch_copy_data_page(PFN(0x60001000), PFN(0x41001000));
	arch_copy_data_page(PFN(0x60002000), PFN(0x41002000));
	// The copy goes on from 0x60002000 to 0x60003000, but the home jumps from 0x41002000 to
	// 0x41005000. On the next line it is the home that goes on and the copy that jumps.
	arch_copy_data_page(PFN(0x60003000), PFN(0x41005000));	/* home gap */
	arch_copy_data_page(PFN(0x60008000), PFN(0x41006000));	/* copy gap */
	arch_copy_data_page(PFN(0x60009000), PFN(0x41007000));

	// Three pages of 4096 bytes in one run.
	rec_expect(test, &f->table[0], 0x41000000, 0x60000000, 12288);
	rec_expect(test, &f->table[1], 0x41005000, 0x60003000, 4096);
	rec_expect(test, &f->table[2], 0x41006000, 0x60008000, 8192);
	// The index of the last record in use, not their number: three records give 2.
	KUNIT_EXPECT_EQ(test, le32_to_cpu(f->area->copy_pages), 2U);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(f->table[3].size), 0U);
	korv_hiber_set_area(NULL);
}

/* a table of one record: the first run fits, the next page is logged and left out */
static void rec_full_test(struct kunit *test)
{
	struct rec_fixture *f = rec_setup(test, 1, 0);
	u64 mark = korv_log_mark();

	arch_copy_data_page(PFN(0x60000000), PFN(0x41000000));
	arch_copy_data_page(PFN(0x60001000), PFN(0x41001000));
	arch_copy_data_page(PFN(0x60005000), PFN(0x41005000));
	rec_expect(test, &f->table[0], 0x41000000, 0x60000000, 8192);
	// The page that did not fit has not moved the index.
	KUNIT_EXPECT_EQ(test, le32_to_cpu(f->area->copy_pages), 0U);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(f->table[1].size), 0U);
	// The first number matches the pages recorded so far, 2 here and 0 in the second half, and not
	// the index in the area, which is 0 here and 2 there.
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"increase_page_info: copy_pages[2] >= total_pages[1]."));

	/* a start index at the end records nothing */
	f = rec_setup(test, 2, 2);
	mark = korv_log_mark();
	arch_copy_data_page(PFN(0x60000000), PFN(0x41000000));
	KUNIT_EXPECT_EQ(test, le32_to_cpu(f->table[0].size), 0U);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"increase_page_info: copy_pages[0] >= total_pages[2]."));
	korv_hiber_set_area(NULL);
}

/* a table the RTOS places or sizes beyond its memory is not written */
static void rec_table_bounds_test(struct kunit *test)
{
	// A record takes 24 bytes. 0x10000000 of them are 6 GB, more than 32 bits can hold, so a
	// product cut to 32 bits would look smaller than it is. 0x8000 of them take 0xc0000 bytes and
	// would reach from 0x7f0c1000 to 0x7f181000.
	static const struct {
		u32 total;
		u32 table;
	} cases[] = {
		{ 0x10000000, REC_TABLE },		/* 6 GB of records */
		{ 0x8000, REC_TABLE },			/* past the end of ppm2 */
		{ 4, 0x41000000 },			/* Linux's RAM */
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		struct rec_fixture *f = rec_setup(test, cases[i].total, 0);
		u64 mark = korv_log_mark();

		// rec_setup has already installed the area, so the recorder has to take the table's
		// address from it when a page arrives.
		f->area->table = cpu_to_le32(cases[i].table);
		arch_copy_data_page(PFN(0x60000000), PFN(0x41000000));
		arch_copy_data_page(PFN(0x60008000), PFN(0x41008000));
		KUNIT_EXPECT_EQ_MSG(test, le32_to_cpu(f->table[0].size), 0U, "case %d", i);
		KUNIT_EXPECT_EQ(test, le32_to_cpu(f->area->copy_pages), 0U);
		KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "is not RTOS memory"));
	}
	korv_hiber_set_area(NULL);
}

/* each hibernation's PREPARE starts a fresh record, whatever the last one held */
static void rec_second_hibernation_test(struct kunit *test)
{
	struct page_info *table = korv_peer_mem(LCP_TABLE_PHYS, 2 * sizeof(*table));

	KUNIT_ASSERT_NOT_NULL(test, table);
	lc_peer(test);
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_HIBERNATION_PREPARE), NOTIFY_OK);
	// The peer clears its area at PREPARE but not the table, so old records are wiped here.
	memset(table, 0, 2 * sizeof(*table));
	arch_copy_data_page(PFN(0x60000000), PFN(0x41000000));
	arch_copy_data_page(PFN(0x60001000), PFN(0x41001000));
	rec_expect(test, &table[0], 0x41000000, 0x60000000, 8192);
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_HIBERNATION), NOTIFY_OK);

	/* the RTOS starts the table over; the next page continues the old run */
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_HIBERNATION_PREPARE), NOTIFY_OK);
	// This page follows the last one on both sides. A recorder that still remembered the run would
	// extend it to 12288 bytes; a fresh one writes record 0 anew with 4096.
	arch_copy_data_page(PFN(0x60002000), PFN(0x41002000));
	rec_expect(test, &table[0], 0x41002000, 0x60002000, 4096);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(korv_hiber_area()->copy_pages), 0U);
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_HIBERNATION), NOTIFY_OK);
	// Drops the area, so that later cases do not record into the peer's table by accident.
	korv_hiber_set_area(NULL);
}

/* the hand-over: state word, SUSPEND_DONE(0, resume entry) with interrupts off */
static void rec_hand_over_test(struct kunit *test)
{
	struct korvlink_hiber_info *area;
	int saved = korv_pm_state, ret;
	struct page_info *table;
	u8 *copy;
	u64 home;

	korv_hiber_set_area(NULL);
	KUNIT_EXPECT_EQ(test, arch_swsusp_write(0), -EFAULT);

	lc_peer(test);
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_HIBERNATION_PREPARE), NOTIFY_OK);
	area = korv_hiber_area();
	KUNIT_ASSERT_NOT_NULL(test, area);
	area->state = cpu_to_le32(0x55);
	korv_pm_state = 0;

	/* the snapshot holds a copy of the page with the went-down flag */
	copy = kunit_kzalloc(test, 2 * PAGE_SIZE, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, copy);
	copy = PTR_ALIGN(copy, PAGE_SIZE);
	table = korv_peer_mem(LCP_TABLE_PHYS, sizeof(*table));
	home = __pa_symbol(&korv_went_down);
	arch_copy_data_page(PFN(virt_to_phys(copy)), PFN(home));
	rec_expect(test, table, home & PAGE_MASK, virt_to_phys(copy), PAGE_SIZE);

	local_irq_disable();
	ret = korv_hiber_hand_over();
	local_irq_enable();
	KUNIT_EXPECT_EQ(test, ret, 0);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(area->state), 0U);
	KUNIT_EXPECT_EQ(test, copy[offset_in_page(home)], (u8)true);
	KUNIT_EXPECT_TRUE(test, korv_went_down);
	KUNIT_ASSERT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_DONE) == 1, WAIT_MS));
	KUNIT_EXPECT_EQ(test, lc_last()->p1, 0ULL);
	KUNIT_EXPECT_EQ(test, lc_last()->p2, (u64)__pa_symbol(cpu_resume));
	linkctrl_peer_wake();
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_HIBERNATION), NOTIFY_OK);
	KUNIT_EXPECT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_EXIT) == 1, WAIT_MS));
	KUNIT_EXPECT_EQ(test, lc_last()->p1, 0ULL);
	KUNIT_EXPECT_FALSE(test, korv_went_down);
	korv_hiber_set_area(NULL);
	korv_pm_state = saved;
}

/*
 * The hand-over writes only into the snapshot's own copy of a page Linux recorded: the
 * RTOS's records below the start index, and a record whose copy the RTOS changed after
 * Linux wrote it, name a page of Linux's RAM that stays as it was.
 */
static void rec_hand_over_rtos_records_test(struct kunit *test)
{
	struct linkctrl_peer *lcp = linkctrl_peer();
	u8 *copy, *victim, *victim2;
	struct page_info *table;
	u64 home, off;
	int ret;

	copy = kunit_kzalloc(test, 4 * PAGE_SIZE, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, copy);
	copy = PTR_ALIGN(copy, PAGE_SIZE);
	victim = copy + PAGE_SIZE;
	victim2 = copy + 2 * PAGE_SIZE;
	memset(victim, 0x5a, 2 * PAGE_SIZE);
	home = __pa_symbol(&korv_went_down);
	off = offset_in_page(home);

	lc_peer(test);
	lcp->copy_pages = 2;
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_HIBERNATION_PREPARE), NOTIFY_OK);
	lcp->copy_pages = 0;
	KUNIT_ASSERT_NOT_NULL(test, korv_hiber_area());
	table = korv_peer_mem(LCP_TABLE_PHYS, 4 * sizeof(*table));
	KUNIT_ASSERT_NOT_NULL(test, table);
	table[0].home = cpu_to_le64(home & PAGE_MASK);
	table[0].copy = cpu_to_le64(virt_to_phys(victim));
	table[0].size = cpu_to_le32(PAGE_SIZE);
	table[1] = table[0];

	arch_copy_data_page(PFN(virt_to_phys(copy)), PFN(home));
	rec_expect(test, &table[2], home & PAGE_MASK, virt_to_phys(copy), PAGE_SIZE);
	table[2].copy = cpu_to_le64(virt_to_phys(victim2));

	local_irq_disable();
	ret = korv_hiber_hand_over();
	local_irq_enable();
	KUNIT_EXPECT_EQ(test, ret, 0);
	KUNIT_EXPECT_EQ(test, victim[off], (u8)0x5a);
	KUNIT_EXPECT_EQ(test, victim2[off], (u8)0x5a);
	KUNIT_EXPECT_EQ(test, copy[off], (u8)true);
	KUNIT_ASSERT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_DONE) == 1, WAIT_MS));
	linkctrl_peer_wake();
	KUNIT_EXPECT_EQ(test, linkctrl_pm_event(PM_POST_HIBERNATION), NOTIFY_OK);
	KUNIT_EXPECT_TRUE(test, lc_poll(lc_count(LINK_CTRL_CMD_SUSPEND_EXIT) == 1, WAIT_MS));
	KUNIT_EXPECT_FALSE(test, korv_went_down);
	korv_hiber_set_area(NULL);
}

static struct kunit_case hiber_cases[] = {
	KUNIT_CASE(rec_merge_test),
	KUNIT_CASE(rec_full_test),
	KUNIT_CASE(rec_table_bounds_test),
	KUNIT_CASE(rec_second_hibernation_test),
	KUNIT_CASE(rec_hand_over_test),
	KUNIT_CASE(rec_hand_over_rtos_records_test),
	{}
};

static struct kunit_suite hiber_suite = {
	.name = "korv_hiber",
	.test_cases = hiber_cases,
};

kunit_test_suites(&linkctrl_suite, &hiber_suite);
