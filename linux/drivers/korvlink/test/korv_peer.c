// SPDX-License-Identifier: GPL-2.0
/*
 * The simulated RTOS of the test kernels (see korv_peer.h): a kernel thread on the last
 * CPU that serves the RTOS's side of the shared rings and doorbells.
 */

#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/kthread.h>
#include <linux/korvlink.h>
#include <linux/memblock.h>
#include <linux/mfd/syscon.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/regmap.h>
#include <linux/rpmsg/ns.h>
#include <linux/slab.h>
#include <linux/virtio_ring.h>

#include "../../remoteproc/korvantis_rproc.h"
#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korvfs_peer.h>
#include <linux/korvlink/test/xipc_peer.h>

/* ---- the service table: one entry per channel or service the RTOS offers ------------ */

extern const struct korv_peer_service rpc_peer_rpc_service;
extern const struct korv_peer_service rpc_peer_rfs_service;
extern const struct korv_peer_service rpc_peer_clk_service;
extern const struct korv_peer_service linkctrl_peer_service;

// The position in this table is also the index into korv_peer.chans, and services are reset,
// announced and polled in this order. An entry without a name is reached only through its
// doorbells and its poll function.
static const struct korv_peer_service *const korv_peer_services[] = {
	&korv_peer_echo_ca9_b,
	&korv_peer_echo_arm11,
	&korv_peer_echo_cortex,
	&korvfs_peer_service,
	&xipc_peer_service,
	&rpc_peer_rpc_service,
	&rpc_peer_rfs_service,
	&rpc_peer_clk_service,
	&linkctrl_peer_service,
};

#define KORV_PEER_NSVC		ARRAY_SIZE(korv_peer_services)
// Size of struct korv_peer_hdr: three 32-bit and two 16-bit fields, 12 + 4 bytes.
#define KORV_RPMSG_HDR		16

// The little-endian header in front of each message in a ring buffer; the payload follows
// directly.
struct korv_peer_hdr {
	__le32 src;
	__le32 dst;
	__le32 reserved;
	__le16 len;
	__le16 flags;
} __packed;

// State of the one simulated RTOS. Any thread may send, so ring 0 and its indices are guarded by
// rx_lock; ring 1 is served by the peer thread alone. The thread reads modes without a lock, which
// is why they are changed only while it is paused.
struct korv_peer {
	struct task_struct *task;
	struct regmap *scr;
	struct of_phandle_args spi;	/* a GIC specifier of ours, for ringing Linux */
	// Linux interrupt for each doorbell bit, 0 until korv_peer_ring() first uses the bit.
	int virq[32];

	struct vring rx;		/* ring 0: the peer fills Linux's receive buffers */
	struct vring tx;		/* ring 1: Linux's messages to the peer */
	// Free-running counters that wrap at 65536, as the ring's own indices do; the slot is the
	// counter modulo the ring size.
	u16 rx_last_avail, rx_used;
	u16 tx_last_avail, tx_used;
	spinlock_t rx_lock;
	// Set once the rings are set up; nothing here clears it, so the link starts one time.
	bool up;
	// Ring 1 must be scanned although no new doorbell comes, because an earlier one was consumed
	// while messages were held.
	bool tx_rescan;

	u32 modes;
	bool pause_req, paused;
	wait_queue_head_t wq;

	u32 listen;			/* doorbell bits the peer polls */
	struct korv_peer_stats stats;
	struct korv_peer_chan chans[KORV_PEER_NSVC];
};

static struct korv_peer *korv_peer;

// Linux changes the rings concurrently, hence READ_ONCE and WRITE_ONCE; the casts turn the virtio
// types into the little-endian ones that the rings hold here.
#define RD16(x)		le16_to_cpu((__force __le16)READ_ONCE(x))
#define RD32(x)		le32_to_cpu((__force __le32)READ_ONCE(x))
#define RD64(x)		le64_to_cpu((__force __le64)READ_ONCE(x))
#define WR16(x, v)	WRITE_ONCE(x, (__force __virtio16)cpu_to_le16(v))
#define WR32(x, v)	WRITE_ONCE(x, (__force __virtio32)cpu_to_le32(v))

// NULL if korv_peer_start() gave up, so callers need to check before using it.
struct korv_peer *korv_peer_get(void)
{
	return korv_peer;
}

bool korv_peer_link_up(struct korv_peer *peer)
{
	return peer && READ_ONCE(peer->up);
}

const struct korv_peer_stats *korv_peer_stats(struct korv_peer *peer)
{
	return &peer->stats;
}

wait_queue_head_t *korv_peer_wq(struct korv_peer *peer)
{
	return &peer->wq;
}

struct korv_peer_chan *korv_peer_chan(struct korv_peer *peer, const char *name)
{
	int i;

	for (i = 0; i < KORV_PEER_NSVC; i++)
		if (peer->chans[i].svc->name && !strcmp(peer->chans[i].svc->name, name))
			return &peer->chans[i];
	return NULL;
}

static int korv_peer_ns(struct korv_peer *peer, const struct korv_peer_service *svc,
			u32 flags)
{
	struct rpmsg_ns_msg ns;

	// Clears the bytes behind the name too, as the whole record is sent.
	memset(&ns, 0, sizeof(ns));
	strscpy(ns.name, svc->name, sizeof(ns.name));
	ns.addr = cpu_to_le32(svc->addr);
	ns.flags = cpu_to_le32(flags);
	return korv_peer_send(peer, svc->addr, RPMSG_NS_ADDR, &ns, sizeof(ns), true);
}

int korv_peer_announce(struct korv_peer *peer, const char *name, bool create)
{
	struct korv_peer_chan *ch = korv_peer_chan(peer, name);

	if (!ch)
		return -ENOENT;
	return korv_peer_ns(peer, ch->svc, create ? RPMSG_NS_CREATE : RPMSG_NS_DESTROY);
}

// The length is compared first, so the fields are read only from a record of the full size.
bool korv_peer_is_hello(const void *data, u32 len)
{
	const struct rpmsg_hello *h = data;

	return len == sizeof(*h) && le32_to_cpu(h->any) == RPMSG_ADDR_ANY;
}

// Looks in the shared memory first and then in Linux's own mapped RAM. The sum is tested for
// wrapping before the last byte's address is used, and NULL means that neither holds the range.
void *korv_peer_mem(u64 phys, u64 len)
{
	void *va = korvlink_shm_to_virt(phys, len);

	if (va)
		return va;
	if (!len || phys + len < phys || !memblock_is_map_memory(phys) ||
	    !memblock_is_map_memory(phys + len - 1))
		return NULL;
	return phys_to_virt(phys);
}

/* ---- doorbells -------------------------------------------------------------------- */

int korv_peer_ring(struct korv_peer *peer, unsigned int bit)
{
	// Worked on as a copy, so the stored specifier remains a template for the other bits.
	struct of_phandle_args spi = peer->spi;

	if (bit >= 32)
		return -EINVAL;
	if (!peer->virq[bit]) {
		// Bit 3, for example, becomes SPI 10. The mapping is made on first use and kept.
		spi.args[1] = 7 + bit;	/* SPI number */
		spi.args[2] = IRQ_TYPE_LEVEL_HIGH;
		peer->virq[bit] = irq_create_of_mapping(&spi);
		if (!peer->virq[bit])
			return -ENXIO;
	}
	// Makes the interrupt pending in the interrupt controller, so Linux takes it as if a device
	// had raised it.
	return irq_set_irqchip_state(peer->virq[bit], IRQCHIP_STATE_PENDING, true);
}

/* the bits of mask that Linux rang, cleared; the ring is scanned only afterwards */
static u32 korv_peer_take_doorbells(struct korv_peer *peer, u32 mask)
{
	unsigned int v = 0;

	// Only the bits seen here are cleared. A second ring before the clear merges with the first,
	// and its message is still found because the scan follows; clearing after the scan could lose
	// it.
	regmap_read(peer->scr, SCRATCHPAD_SWI_SET, &v);
	v &= mask;
	if (v)
		regmap_update_bits(peer->scr, SCRATCHPAD_SWI_SET, v, 0);
	return v;
}

/* ---- ring 0: messages to Linux -------------------------------------------------- */

int korv_peer_send_raw(struct korv_peer *peer, u32 src, u32 dst, const void *data,
		       u32 len, u16 hdr_len, u32 used_len, bool ring)
{
	// hdr_len and used_len are separate from len so that a test can send a message whose stated
	// lengths differ from the bytes copied. The error paths leave before rx_last_avail moves, so a
	// refused message uses up no receive buffer.
	struct korv_peer_hdr *hdr;
	unsigned long flags;
	u16 avail, head;
	u32 dlen;
	int ret = 0;

	spin_lock_irqsave(&peer->rx_lock, flags);
	if (!peer->up) {
		ret = -ENOTCONN;
		goto out;
	}
	avail = RD16(peer->rx.avail->idx);
	virt_rmb();	/* the index before the entries it covers */
	// Equal counters mean Linux has no further receive buffer posted.
	if (peer->rx_last_avail == avail) {
		ret = -ENOBUFS;
		goto out;
	}
	head = RD16(peer->rx.avail->ring[peer->rx_last_avail % peer->rx.num]);
	// The index comes from shared memory, so it is checked before it selects a descriptor.
	if (head >= peer->rx.num) {
		peer->stats.bad_desc++;
		ret = -EIO;
		goto out;
	}
	dlen = RD32(peer->rx.desc[head].len);
	hdr = korvlink_shm_to_virt(RD64(peer->rx.desc[head].addr), dlen);
	// The address must lie in shared memory, and the descriptor must be one the peer may write to.
	if (!hdr || !(RD16(peer->rx.desc[head].flags) & VRING_DESC_F_WRITE)) {
		peer->stats.bad_desc++;
		ret = -EIO;
		goto out;
	}
	if (len > dlen - KORV_RPMSG_HDR || used_len > dlen) {
		ret = -EMSGSIZE;
		goto out;
	}

	hdr->src = cpu_to_le32(src);
	hdr->dst = cpu_to_le32(dst);
	hdr->reserved = 0;
	hdr->len = cpu_to_le16(hdr_len);
	hdr->flags = 0;
	memcpy(hdr + 1, data, len);

	peer->rx_last_avail++;
	// The slot is taken from the old count and the index then published is the new one: the first
	// message fills slot 0 and sets the index to 1.
	WR32(peer->rx.used->ring[peer->rx_used % peer->rx.num].id, head);
	WR32(peer->rx.used->ring[peer->rx_used % peer->rx.num].len, used_len);
	virt_wmb();	/* the entry before the index that shows it */
	WR16(peer->rx.used->idx, ++peer->rx_used);
	peer->stats.rx_msgs++;
out:
	spin_unlock_irqrestore(&peer->rx_lock, flags);
	// The doorbell follows the published index, otherwise Linux could look too early and find
	// nothing. Bit 0 stands for ring 0.
	if (!ret && ring)
		korv_peer_ring(peer, 0);
	return ret;
}

unsigned int korv_peer_rx_free(struct korv_peer *peer)
{
	unsigned long flags;
	u16 n;

	spin_lock_irqsave(&peer->rx_lock, flags);
	// The cast keeps the difference right across the wrap: index 2 against a counter of 65534
	// gives 4 free buffers.
	n = peer->up ? (u16)(RD16(peer->rx.avail->idx) - peer->rx_last_avail) : 0;
	spin_unlock_irqrestore(&peer->rx_lock, flags);
	return n;
}

// Messages Linux has queued and the peer has not taken yet. No lock is held, so the number may be
// old by the time it is used.
unsigned int korv_peer_tx_pending(struct korv_peer *peer)
{
	if (!READ_ONCE(peer->up))
		return 0;
	return (u16)(RD16(peer->tx.avail->idx) - READ_ONCE(peer->tx_last_avail));
}

int korv_peer_send(struct korv_peer *peer, u32 src, u32 dst, const void *data, u32 len,
		   bool ring)
{
	// The header's length field has 16 bits. An accepted payload of 40 bytes is stated as 40 in
	// the header and as 56 in the used ring.
	if (len > 0xffff)
		return -EMSGSIZE;
	return korv_peer_send_raw(peer, src, dst, data, len, len, KORV_RPMSG_HDR + len, ring);
}

int korv_peer_reply(struct korv_peer *peer, struct korv_peer_chan *ch, const void *data,
		    u32 len)
{
	// Linux's address is learnt from its hello message and is 0 before that, so a test must wait
	// for the hello.
	if (!ch->linux_addr)
		return -ENOTCONN;
	return korv_peer_send(peer, ch->svc->addr, ch->linux_addr, data, len, true);
}

/* ---- ring 1: Linux's messages ----------------------------------------------------- */

static struct korv_peer_chan *korv_peer_find(struct korv_peer *peer, u32 addr)
{
	int i;

	for (i = 0; i < KORV_PEER_NSVC; i++)
		if (peer->chans[i].svc->name && peer->chans[i].svc->addr == addr)
			return &peer->chans[i];
	return NULL;
}

static void korv_peer_dispatch(struct korv_peer *peer, const struct korv_peer_hdr *hdr,
			       u32 dlen)
{
	u32 src = le32_to_cpu(hdr->src), len = le16_to_cpu(hdr->len);
	const void *data = hdr + 1;
	struct korv_peer_chan *ch;

	ch = korv_peer_find(peer, le32_to_cpu(hdr->dst));
	// korv_peer_serve_tx() passes on no buffer shorter than the header, so the subtraction cannot
	// wrap.
	if (!ch || len > dlen - KORV_RPMSG_HDR) {
		peer->stats.unrouted++;
		return;
	}
	// A hello that carries the service's own name only records Linux's address; it is neither
	// counted as a message nor given to recv.
	if (korv_peer_is_hello(data, len) &&
	    !strncmp(data, ch->svc->name, sizeof(ch->hello.name))) {
		const struct rpmsg_hello *h = data;

		memcpy(ch->hello.name, h->name, sizeof(ch->hello.name));
		ch->hello.any = le32_to_cpu(h->any);
		ch->hello.dst = le32_to_cpu(h->dst);
		ch->linux_addr = src;
		ch->hellos++;
		return;
	}
	memcpy(ch->last, data, len);
	ch->last_len = len;
	ch->last_src = src;
	ch->msgs++;
	// recv is optional: the echo services have none and just keep the last message.
	if (ch->svc->recv)
		ch->svc->recv(peer, ch, data, len, src);
}

static bool korv_peer_serve_tx(struct korv_peer *peer)
{
	unsigned int returned = 0;
	u16 avail, head;
	u64 addr;
	u32 dlen;
	void *buf;

	// Takes one snapshot of the index. Messages queued later bring their own doorbell and are
	// served in a later pass.
	avail = RD16(peer->tx.avail->idx);
	virt_rmb();	/* the index before the entries it covers */
	while (peer->tx_last_avail != avail) {
		head = RD16(peer->tx.avail->ring[peer->tx_last_avail % peer->tx.num]);
		if (head >= peer->tx.num) {
			peer->stats.bad_desc++;
			break;
		}
		addr = RD64(peer->tx.desc[head].addr);
		dlen = RD32(peer->tx.desc[head].len);
		buf = korvlink_shm_to_virt(addr, dlen);
		// A bad buffer is counted but still returned below, so Linux does not lose it from the
		// ring.
		if (!buf || dlen < KORV_RPMSG_HDR)
			peer->stats.bad_desc++;
		else
			korv_peer_dispatch(peer, buf, dlen);
		if (peer->stats.tx_msgs < ARRAY_SIZE(peer->stats.tx_addr))
			peer->stats.tx_addr[peer->stats.tx_msgs] = addr;
		peer->stats.tx_last_addr = addr;
		peer->stats.tx_msgs++;

		// The buffer goes back only after the dispatch, since Linux may reuse it from then on; a
		// recv function must copy whatever it wants to keep. The used length is 0 because the peer
		// writes nothing into it.
		peer->tx_last_avail++;
		WR32(peer->tx.used->ring[peer->tx_used % peer->tx.num].id, head);
		WR32(peer->tx.used->ring[peer->tx_used % peer->tx.num].len, 0);
		virt_wmb();	/* the entry before the index that shows it */
		WR16(peer->tx.used->idx, ++peer->tx_used);
		returned++;
	}
	// In quiet mode the buffers are returned without an interrupt, so Linux learns of them only by
	// looking at the used index.
	if (returned && !(peer->modes & KORV_PEER_QUIET_TX))
		korv_peer_ring(peer, 1);
	return returned;
}

/* ---- link start: Linux's transport rang bit 3 ---------------------------------------- */

static void korv_peer_link_start(struct korv_peer *peer)
{
	size_t size = vring_size(KORVLINK_RING_NUM, KORVLINK_RING_ALIGN);
	void *r0 = korvlink_shm_to_virt(korvlink_guest_table[0].ring0, size);
	void *r1 = korvlink_shm_to_virt(korvlink_guest_table[0].ring1, size);
	unsigned long flags;
	unsigned int i, n;
	int ret;

	if (!r0 || !r1) {
		pr_err("korv_peer: rings outside the shared memory\n");
		return;
	}

	// Held until up is set, so a concurrent sender sees either no link or finished rings.
	spin_lock_irqsave(&peer->rx_lock, flags);
	// vring_init() only computes the pointers and clears nothing, so the receive buffers Linux has
	// already posted stay in place.
	vring_init(&peer->rx, KORVLINK_RING_NUM, r0, KORVLINK_RING_ALIGN);
	vring_init(&peer->tx, KORVLINK_RING_NUM, r1, KORVLINK_RING_ALIGN);
	peer->rx_last_avail = peer->rx_used = 0;
	peer->tx_last_avail = peer->tx_used = 0;

	n = RD16(peer->rx.avail->idx);
	virt_rmb();	/* the index before the entries it covers */
	// Records what Linux had posted when the link started, before a first message uses a buffer.
	peer->stats.ring0_init = n;
	for (i = 0; i < n && i < ARRAY_SIZE(peer->stats.ring0_addr); i++) {
		u16 head = RD16(peer->rx.avail->ring[i]) % peer->rx.num;

		peer->stats.ring0_addr[i] = RD64(peer->rx.desc[head].addr);
		peer->stats.ring0_len[i] = RD32(peer->rx.desc[head].len);
		peer->stats.ring0_flags[i] = RD16(peer->rx.desc[head].flags);
	}
	peer->up = true;
	// Has to be released before the announcements, because sending takes the same lock.
	spin_unlock_irqrestore(&peer->rx_lock, flags);

	for (i = 0; i < KORV_PEER_NSVC; i++) {
		struct korv_peer_chan *ch = &peer->chans[i];

		// Forgets any earlier Linux address before the service is announced, so that replies wait
		// for a new hello.
		ch->linux_addr = 0;
		if (ch->svc->reset)
			ch->svc->reset(peer, ch);
	}

	for (i = 0; i < KORV_PEER_NSVC; i++) {
		const struct korv_peer_service *svc = peer->chans[i].svc;

		if (!svc->name)
			continue;
		ret = korv_peer_ns(peer, svc, RPMSG_NS_CREATE);
		if (ret)
			pr_err("korv_peer: cannot announce %s: %d\n", svc->name, ret);
	}
}

/* ---- the loop ------------------------------------------------------------------------ */

static int korv_peer_thread(void *data)
{
	// One pass takes the doorbells, starts the link if asked, serves ring 1 and then lets the
	// services work. Their callbacks all run in this thread, one at a time.
	struct korv_peer *peer = data;
	int i;

	while (!kthread_should_stop()) {
		bool busy = false;
		u32 bits;

		// Pausing happens only here, so no ring scan and no service callback is under way while
		// paused is set.
		if (READ_ONCE(peer->pause_req)) {
			WRITE_ONCE(peer->paused, true);
			wake_up_all(&peer->wq);
			wait_event(peer->wq, !READ_ONCE(peer->pause_req) || kthread_should_stop());
			WRITE_ONCE(peer->paused, false);
			wake_up_all(&peer->wq);
			continue;
		}

		bits = korv_peer_take_doorbells(peer, peer->listen);
		for (i = 0; i < 32; i++)
			if (bits & BIT(i))
				peer->stats.rings[i]++;

		// Comes before the ring 1 check, so a message doorbell taken in the same pass finds the
		// rings ready. Later rings of bit 3 are only counted.
		if ((bits & BIT(3)) && !peer->up)
			korv_peer_link_start(peer);

		if (peer->up && ((bits & BIT(2)) || peer->tx_rescan)) {
			// The doorbell is already cleared, so the flag has to remember that messages are
			// waiting.
			if (peer->modes & KORV_PEER_HOLD_TX) {
				peer->tx_rescan = true;
			} else {
				peer->tx_rescan = false;
				busy |= korv_peer_serve_tx(peer);
			}
		}

		for (i = 0; i < KORV_PEER_NSVC; i++) {
			struct korv_peer_chan *ch = &peer->chans[i];

			// A service is handed only the bits it registered; its poll function runs in each
			// pass, even before the link is up.
			if ((bits & ch->svc->doorbells) && ch->svc->doorbell)
				ch->svc->doorbell(peer, ch, bits & ch->svc->doorbells);
			if (ch->svc->poll)
				ch->svc->poll(peer, ch);
		}

		// Waiters are woken after a pass that did something; an idle pass sleeps briefly instead.
		if (bits || busy)
			wake_up_all(&peer->wq);
		else
			usleep_range(50, 150);
	}
	return 0;
}

// Returns once the thread has stopped at the top of its loop. It must not be called from a service
// callback, which would wait for its own thread.
void korv_peer_pause(struct korv_peer *peer)
{
	WRITE_ONCE(peer->pause_req, true);
	wait_event(peer->wq, READ_ONCE(peer->paused));
}

void korv_peer_resume(struct korv_peer *peer)
{
	WRITE_ONCE(peer->pause_req, false);
	wake_up_all(&peer->wq);
	// Waits until the thread has cleared paused, otherwise a pause right afterwards could take the
	// old value for its own.
	wait_event(peer->wq, !READ_ONCE(peer->paused));
}

void korv_peer_set_mode(struct korv_peer *peer, u32 modes, bool on)
{
	// The thread is running again on return, even if the caller had paused it before.
	korv_peer_pause(peer);
	if (on) {
		peer->modes |= modes;
	} else {
		peer->modes &= ~modes;
		// Messages held back have no doorbell left, so the next pass has to scan ring 1 without
		// one.
		peer->tx_rescan = true;
	}
	korv_peer_resume(peer);
}

/* The RTOS runs before Linux's link drivers start. */
static int __init korv_peer_start(void)
{
	struct device_node *np;
	struct korv_peer *peer;
	unsigned int cpu;
	int i, ret;

	if (!korvlink_guest_table[0].pool) {
		pr_err("korv_peer: no shared memory, not started\n");
		// Returns 0 with korv_peer still NULL, so the kernel goes on booting without a simulated
		// RTOS.
		return 0;
	}
	peer = kzalloc(sizeof(*peer), GFP_KERNEL);
	if (!peer)
		return -ENOMEM;

	peer->scr = syscon_regmap_lookup_by_compatible("korvantis,scratchpad");
	np = of_find_compatible_node(NULL, NULL, "korvantis,rproc");
	// The remoteproc node's first interrupt supplies the controller and the specifier format;
	// three cells are required because korv_peer_ring() fills in the second and third.
	ret = np ? of_irq_parse_one(np, 0, &peer->spi) : -ENODEV;
	of_node_put(np);
	if (IS_ERR(peer->scr) || ret || peer->spi.args_count != 3) {
		pr_err("korv_peer: no scratchpad or doorbell interrupt, not started\n");
		kfree(peer);
		return 0;
	}

	spin_lock_init(&peer->rx_lock);
	init_waitqueue_head(&peer->wq);
	// Bit 2 announces messages in ring 1 and bit 3 the link start; the services add their own bits
	// below.
	peer->listen = BIT(2) | BIT(3);
	for (i = 0; i < KORV_PEER_NSVC; i++) {
		peer->chans[i].svc = korv_peer_services[i];
		peer->listen |= korv_peer_services[i]->doorbells;
	}

	cpu = num_online_cpus() - 1;
	peer->task = kthread_create_on_cpu(korv_peer_thread, peer, cpu, "korv_rtos/%u");
	if (IS_ERR(peer->task)) {
		kfree(peer);
		return 0;
	}
	// The thread was created stopped, so the pointer is set before a callback could ask for it
	// with korv_peer_get().
	korv_peer = peer;
	wake_up_process(peer->task);
	pr_info("korv_peer: simulated RTOS on CPU %u\n", cpu);
	return 0;
}
arch_initcall(korv_peer_start);
