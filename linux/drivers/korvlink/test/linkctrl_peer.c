// SPDX-License-Identifier: GPL-2.0
/*
 * The simulated RTOS's end of "link_ctrl" (see linkctrl_peer.h).
 */
#include <linux/delay.h>
#include <linux/korvlink.h>
#include <linux/korvlink/linkctrl.h>
#include <linux/string.h>

#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/linkctrl_peer.h>

// Plays the RTOS side of the link from one shared state, lcp, which the test cases set and read
// directly. Each message reaches lcp_recv, which logs and counts it, writes any result into shared
// memory and then acknowledges it through lcp_ack. While hold is set, acknowledgements pile up in
// lcp_owed, and lcp_poll pays them out after release. lcp_poll also turns a wake request into one
// unasked ACK.
static struct linkctrl_peer lcp = {
	.total_pages = 64,
	.mem = {
		{ .base = 0x20090000, .phys = LCP_HEAP_PHYS, .size = LCP_HEAP_SIZE },
		{ .base = 0x200a0000, .phys = LCP_DSP_PHYS, .size = LCP_DSP_SIZE },
	},
};
static struct korv_peer_chan *lcp_chan;
static unsigned int lcp_owed;		/* answers held back */

struct linkctrl_peer *linkctrl_peer(void)
{
	return &lcp;
}

// Leaves acks, lcp_owed, mem and the page counts alone, so cases compare acks before and after.
// Since hold is cleared, answers still owed go out at the next poll.
void linkctrl_peer_reset(void)
{
	memset(lcp.log, 0, sizeof(lcp.log));
	lcp.nlog = 0;
	memset(lcp.count, 0, sizeof(lcp.count));
	lcp.hold = false;
	lcp.answer_delay_ms = 0;
	lcp.stray_acks = 0;
	WRITE_ONCE(lcp.wake, false);
}

void linkctrl_peer_wake(void)
{
	WRITE_ONCE(lcp.wake, true);
}

void linkctrl_peer_release(void)
{
	WRITE_ONCE(lcp.hold, false);
}

// Fails with -ENOTCONN until lcp_poll has run once, as only that sets lcp_chan.
int linkctrl_peer_send(const void *data, u32 len)
{
	struct korv_peer *peer = korv_peer_get();

	if (!peer || !lcp_chan)
		return -ENOTCONN;
	return korv_peer_reply(peer, lcp_chan, data, len);
}

static void lcp_ack(struct korv_peer *peer, struct korv_peer_chan *ch)
{
	static const __le32 ack = cpu_to_le32(LINK_CTRL_CMD_ACK);

	if (READ_ONCE(lcp.hold)) {
		lcp_owed++;
		return;
	}
	if (!korv_peer_reply(peer, ch, &ack, sizeof(ack)))
		lcp.acks++;
}

/* the area as the RTOS sets it up for each transition */
static void lcp_prepare(u64 where)
{
	struct korvlink_hiber_info *area = korv_peer_mem(LCP_AREA_PHYS, sizeof(*area));
	__le64 *word = korv_peer_mem(where, sizeof(*word));

	if (area) {
		memset(area, 0, sizeof(*area));
		area->total_pages = cpu_to_le32(lcp.total_pages);
		area->copy_pages = cpu_to_le32(lcp.copy_pages);
		area->table = cpu_to_le32(LCP_TABLE_PHYS);
	}
	if (word)
		*word = cpu_to_le64(LCP_AREA_PHYS);
}

/* answers to earlier requests, still on their way when the next request came */
static void lcp_stray_acks(struct korv_peer *peer, struct korv_peer_chan *ch)
{
	static const __le32 ack = cpu_to_le32(LINK_CTRL_CMD_ACK);

	// Sent directly, so neither hold nor the acks count applies to them.
	for (; lcp.stray_acks; lcp.stray_acks--)
		korv_peer_reply(peer, ch, &ack, sizeof(ack));
}

static void lcp_mem_info(u64 type, u64 where)
{
	struct link_ctrl_mem_info *info = korv_peer_mem(where, sizeof(*info));

	if (!info || type > 1)
		return;
	if (lcp.answer_delay_ms)
		msleep(lcp.answer_delay_ms);
	// Bytes that the three fields below don't cover read as nonzero filler, not as leftovers or
	// zeros.
	memset(info, 0xa5, sizeof(*info));
	info->base = cpu_to_le64(lcp.mem[type].base);
	info->phys = cpu_to_le64(lcp.mem[type].phys);
	info->size = cpu_to_le32(lcp.mem[type].size);
}

static void lcp_recv(struct korv_peer *peer, struct korv_peer_chan *ch, const void *data,
		     u32 len, u32 src)
{
	const struct linkctrl_msg *m = data;
	struct lcp_msg rec = { 0 };

	if (len < sizeof(*m))
		return;
	rec.cmd = le32_to_cpu(m->cmd);
	rec.p1 = le64_to_cpu(m->p1);
	rec.p2 = le64_to_cpu(m->p2);
	if (lcp.nlog < LCP_LOG)
		lcp.log[lcp.nlog] = rec;
	// Counts on past a full log, which keeps the first LCP_LOG messages.
	lcp.nlog++;
	if (rec.cmd < ARRAY_SIZE(lcp.count))
		lcp.count[rec.cmd]++;

	switch (rec.cmd) {
	case LINK_CTRL_CMD_SUSPEND_PREPARE:
		lcp_stray_acks(peer, ch);
		if (lcp.answer_delay_ms)
			msleep(lcp.answer_delay_ms);
		// The area must be complete before the ACK, which tells Linux to read it.
		lcp_prepare(rec.p1);
		lcp_ack(peer, ch);
		break;
	case LINK_CTRL_CMD_GET_MEM_INFO:
		lcp_stray_acks(peer, ch);
		// Just the low byte selects the region: 0x101 is served as 1, while the log keeps 0x101.
		lcp_mem_info(rec.p1 & 0xff, rec.p2);
		lcp_ack(peer, ch);
		break;
	case LINK_CTRL_CMD_SUSPEND_EXIT:
		lcp_ack(peer, ch);
		break;
	// SUSPEND_DONE ends here unanswered; the ACK that resumes Linux comes from linkctrl_peer_wake.
	default:
		break;
	}
}

static void lcp_poll(struct korv_peer *peer, struct korv_peer_chan *ch)
{
	lcp_chan = ch;
	if (!READ_ONCE(lcp.hold)) {
		for (; lcp_owed; lcp_owed--)
			lcp_ack(peer, ch);
	}
	if (READ_ONCE(lcp.wake)) {
		// Cleared before the ACK, so a wake requested meanwhile survives to the next poll.
		WRITE_ONCE(lcp.wake, false);
		lcp_ack(peer, ch);
	}
}

const struct korv_peer_service linkctrl_peer_service = {
	.name	= "link_ctrl",
	.addr	= LCP_ADDR,
	.recv	= lcp_recv,
	.poll	= lcp_poll,
};
