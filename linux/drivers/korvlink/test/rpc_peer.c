// SPDX-License-Identifier: GPL-2.0
/*
 * The simulated RTOS's ends of the RPC, file-service and clock channels (see rpc_peer.h).
 */
#include <linux/kernel.h>
#include <linux/korvlink.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/wait.h>

#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/rpc_peer.h>

// Keeps the latest message that Linux sent on three channels, so that a test can inspect it or
// send an answer. The service tables at the end route all three to one receive handler, and their
// priv pointers pick the record to fill. A caller takes rp_count first, triggers the traffic,
// waits in rp_wait for the count to pass that value, and then copies the message out with rp_last.
// A second arrival before that copy replaces the first.
struct rp_state {
	spinlock_t lock;
	unsigned int count;
	u32 len;
	u8 last[2048];
};

static struct rp_state rp_states[RP_NR] = {
	[RP_RPC] = { .lock = __SPIN_LOCK_UNLOCKED(rp_states[RP_RPC].lock) },
	[RP_RFS] = { .lock = __SPIN_LOCK_UNLOCKED(rp_states[RP_RFS].lock) },
	[RP_CLK] = { .lock = __SPIN_LOCK_UNLOCKED(rp_states[RP_CLK].lock) },
};

static const char *const rp_names[RP_NR] = { "xipc_rpc", "xipc_rfs", "KorvRpdev_CLK" };

static void rp_recv(struct korv_peer *peer, struct korv_peer_chan *ch, const void *data,
		    u32 len, u32 src)
{
	struct rp_state *s = ch->svc->priv;

	spin_lock(&s->lock);
	// Longer messages are cut: of 3000 bytes, 2048 are stored and rp_last then reports 2048.
	s->len = min_t(u32, len, sizeof(s->last));
	memcpy(s->last, data, s->len);
	s->count++;
	spin_unlock(&s->lock);
	// Comes after the count is raised, so a woken rp_wait caller finds the new value.
	wake_up_all(korv_peer_wq(peer));
}

static struct korv_peer_chan *rp_chan(enum rp_chan c)
{
	struct korv_peer *peer = korv_peer_get();

	return peer ? korv_peer_chan(peer, rp_names[c]) : NULL;
}

bool rp_ready(enum rp_chan c)
{
	struct korv_peer_chan *ch = rp_chan(c);

	return ch && READ_ONCE(ch->linux_addr);
}

int rp_send(enum rp_chan c, const void *msg, u32 len)
{
	struct korv_peer_chan *ch = rp_chan(c);

	return ch ? korv_peer_reply(korv_peer_get(), ch, msg, len) : -ENODEV;
}

unsigned int rp_count(enum rp_chan c)
{
	return READ_ONCE(rp_states[c].count);
}

bool rp_wait(enum rp_chan c, unsigned int n, unsigned int ms)
{
	struct korv_peer *peer = korv_peer_get();

	// With n = 3, the wait ends once the fourth message is in.
	return peer && korv_peer_wait(peer, rp_count(c) > n, ms);
}

u32 rp_last(enum rp_chan c, void *buf, u32 size)
{
	struct rp_state *s = &rp_states[c];
	u32 len;

	spin_lock(&s->lock);
	len = s->len;
	memcpy(buf, s->last, min(len, size));
	spin_unlock(&s->lock);
	// This is the stored length, not the copied one: a 100-byte message read with size 16 copies
	// 16 bytes and returns 100.
	return len;
}

/* the first 64 KB of the area after the profile counters, which Linux leaves alone */
void *rp_shm(u32 off)
{
	return korvlink_shm_to_virt(rp_shm_phys(off), 1);
}

u64 rp_shm_phys(u32 off)
{
	return korvlink_shm_layout[KORVLINK_SHM_RSVD5] + off;
}

const struct korv_peer_service rpc_peer_rpc_service = {
	.name = "xipc_rpc",
	.addr = 0x430,
	.recv = rp_recv,
	.priv = &rp_states[RP_RPC],
};

const struct korv_peer_service rpc_peer_rfs_service = {
	.name = "xipc_rfs",
	.addr = 0x431,
	.recv = rp_recv,
	.priv = &rp_states[RP_RFS],
};

const struct korv_peer_service rpc_peer_clk_service = {
	.name = "KorvRpdev_CLK",
	.addr = 0x432,
	.recv = rp_recv,
	.priv = &rp_states[RP_CLK],
};
