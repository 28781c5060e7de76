/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The simulated RTOS of the test kernels.
 *
 * A kernel thread bound to the last CPU plays the RTOS's side of the link, from the
 * shared memory only, as the real RTOS would:
 *   - it polls the doorbell page (the scratchpad's SWI_SET word) for the bits Linux rings
 *     (2: a message in ring 1, 3: receive buffers in ring 0, and any bit a service
 *     claims), clears each bit it sees, then scans the ring;
 *   - it fills Linux's receive buffers in ring 0 and returns Linux's transmit buffers on
 *     ring 1, and rings Linux by making the doorbell's GIC interrupt pending
 *     (irq_set_irqchip_state(..., IRQCHIP_STATE_PENDING, true)), so the real
 *     interrupt path runs;
 *   - once Linux's transport has rung bit 3, it announces every channel of its service
 *     table to endpoint 53 and dispatches what Linux sends to the service by endpoint.
 *
 * Extending it (a new channel server, the lock partner, ...):
 *   1. Write a struct korv_peer_service (below) in a file of its own under test/:
 *        .name       the channel to announce ("xipc_vfs"), or NULL for a service with no
 *                    channel (the lock partner);
 *        .addr       the peer's endpoint for that channel (unique in the table);
 *        .recv       called in the peer thread for every message Linux sends to .addr
 *                    after the client's 40-byte hello (the peer records the hello, the
 *                    client's endpoint and the last message in the korv_peer_chan);
 *        .poll       called on every turn of the peer loop (deferred replies, timed
 *                    releases); keep it short;
 *        .doorbells  doorbell bits Linux rings for this service (e.g. BIT(4) | BIT(6));
 *        .doorbell   called in the peer thread with the bits seen (already cleared);
 *        .reset      called when Linux's transport (re)starts, before the announcements;
 *        .priv       the service's own state.
 *   2. Add it to korv_peer_services[] in korv_peer.c.
 *   3. Reply with korv_peer_send(), ring other doorbells with korv_peer_ring(), reach
 *      memory Linux names with korv_peer_mem(); wait in tests with korv_peer_wait().
 * The service callbacks run in the peer thread only; korv_peer_send() may also be called
 * from tests and from Linux callbacks (it takes the ring-0 lock).
 */
#ifndef _KORV_PEER_H
#define _KORV_PEER_H

#include <linux/types.h>
#include <linux/wait.h>

struct korv_peer;
struct korv_peer_service;

/* state the peer keeps for every service */
struct korv_peer_chan {
	const struct korv_peer_service *svc;
	u32 linux_addr;			/* source of the client's hello, 0 before it */
	unsigned int hellos;		/* hellos seen */
	struct {			/* the last hello, as received */
		char name[32];
		u32 any, dst;
	} hello;
	unsigned int msgs;		/* messages from Linux, hellos excluded */
	u32 last_len, last_src;		/* the last of them */
	u8 last[2048];
};

struct korv_peer_service {
	const char *name;
	u32 addr;
	void (*recv)(struct korv_peer *peer, struct korv_peer_chan *ch, const void *data,
		     u32 len, u32 src);
	void (*poll)(struct korv_peer *peer, struct korv_peer_chan *ch);
	u32 doorbells;
	void (*doorbell)(struct korv_peer *peer, struct korv_peer_chan *ch, u32 bits);
	void (*reset)(struct korv_peer *peer, struct korv_peer_chan *ch);
	void *priv;
};

/* what the tests can see of the peer */
struct korv_peer_stats {
	unsigned int rings[32];		/* times each doorbell bit was seen set */
	unsigned int ring0_init;	/* receive buffers Linux had posted when bit 3 rang first */
	u64 ring0_addr[1024];		/* their descriptors, in avail order */
	u32 ring0_len[1024];
	u16 ring0_flags[1024];
	unsigned int tx_msgs;		/* messages taken from ring 1 */
	u64 tx_addr[1024];		/* buffer address of the first 1024 of them */
	u64 tx_last_addr;		/* and of the last one */
	unsigned int rx_msgs;		/* messages put on ring 0 */
	unsigned int unrouted;		/* messages from Linux to no service */
	unsigned int bad_desc;		/* descriptors outside the shared memory */
};

/* test modes */
#define KORV_PEER_HOLD_TX	BIT(0)	/* leave Linux's messages in ring 1 */
#define KORV_PEER_QUIET_TX	BIT(1)	/* return ring-1 buffers without ringing bit 1 */

/* the services of the peer's table */
extern const struct korv_peer_service korv_peer_echo_ca9_b;
extern const struct korv_peer_service korv_peer_echo_arm11;
extern const struct korv_peer_service korv_peer_echo_cortex;

struct korv_peer *korv_peer_get(void);		/* NULL when the peer did not start */
bool korv_peer_link_up(struct korv_peer *peer);	/* bit 3 seen, channels announced */
const struct korv_peer_stats *korv_peer_stats(struct korv_peer *peer);
struct korv_peer_chan *korv_peer_chan(struct korv_peer *peer, const char *name);

/* wait until cond holds, woken by every event of the peer; false after ms */
#define korv_peer_wait(peer, cond, ms) \
	(wait_event_timeout(*korv_peer_wq(peer), (cond), msecs_to_jiffies(ms)) > 0 || (cond))
wait_queue_head_t *korv_peer_wq(struct korv_peer *peer);

/* stop and restart the peer loop (returns once the thread is idle) */
void korv_peer_pause(struct korv_peer *peer);
void korv_peer_resume(struct korv_peer *peer);
void korv_peer_set_mode(struct korv_peer *peer, u32 modes, bool on);

/*
 * Put a message for Linux in ring 0 from endpoint src to dst and, when ring is set,
 * ring doorbell bit 0. -ENOBUFS when Linux has no receive buffer posted, -EMSGSIZE
 * when it does not fit the buffer.
 */
int korv_peer_send(struct korv_peer *peer, u32 src, u32 dst, const void *data, u32 len,
		   bool ring);
/* the same with the header's length and the used length chosen by the caller */
int korv_peer_send_raw(struct korv_peer *peer, u32 src, u32 dst, const void *data,
		       u32 len, u16 hdr_len, u32 used_len, bool ring);
/* send on a service's channel, to the client that greeted it */
int korv_peer_reply(struct korv_peer *peer, struct korv_peer_chan *ch, const void *data,
		    u32 len);

/* announce (create) or withdraw a channel of the service table by name */
int korv_peer_announce(struct korv_peer *peer, const char *name, bool create);

/* receive buffers Linux has posted that the peer has not filled yet */
unsigned int korv_peer_rx_free(struct korv_peer *peer);
/* messages Linux has queued on ring 1 that the peer has not taken yet */
unsigned int korv_peer_tx_pending(struct korv_peer *peer);

/* raise doorbell bit n on Linux's side (GIC SPI 7 + n) */
int korv_peer_ring(struct korv_peer *peer, unsigned int bit);

/* memory Linux names by physical address (shared memory or Linux's own pages) */
void *korv_peer_mem(u64 phys, u64 len);

bool korv_peer_is_hello(const void *data, u32 len);

#endif
