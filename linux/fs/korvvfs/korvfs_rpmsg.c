// SPDX-License-Identifier: GPL-2.0
/*
 * korvfs: the client end of the channel "xipc_vfs".
 *
 * Every request names one of 32 transfer slots in its cookie (slot index + 1,
 * never 0); the reply carries the cookie back and runs the slot's callback in
 * the transport's receive work.  A waited request holds two references on
 * its slot (waiter and reply), a request with a callback one (reply).
 */
#include <linux/completion.h>
#include <linux/dcache.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/rpmsg.h>
#include <linux/semaphore.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include <linux/korvlink.h>
#include "korvfs.h"

#define KORVFS_QSTAT_ALLOC	1088
#define KORVFS_QSTAT_SIZE	1024

struct korvfs_xfr korvfs_xfr[KORVFS_NR_XFR];
static struct semaphore korvfs_xfr_sem;
static DEFINE_SPINLOCK(korvfs_xfr_lock);

/*
 * The bound channel.  Senders use it under the read side; remove clears it
 * under the write side, so that no send runs on a channel that is going.
 */
struct rpmsg_device *korvfs_rpdev;
static DECLARE_RWSEM(korvfs_chan_sem);
/*
 * The quick-stat buffer, allocated at the first probe and kept: the RTOS
 * writes into it by physical address, also after a channel went away.
 */
static void *korvfs_qstat_alloc;
DEFINE_MUTEX(qstat_mutex);

/* Slot index + 1 in the low half (never 0), the slot's generation above. */
static u64 xfr_cookie(struct korvfs_xfr *x)
{
	return ((u64)x->gen << 32) | ((x - korvfs_xfr) + 1);
}

/*
 * Takes a free slot and arms it with everything its reply needs, before its
 * cookie can reach the RTOS: refs references (2 for a waited request, 1 for
 * one with a callback), the callback and its argument, or the waiting
 * sender's buffer and capacity, or a copy of the pages of a READ or WRITE
 * (then the argument is that copy).  Returns NULL only when the counts say
 * no slot is free, which the semaphore rules out.
 */
static struct korvfs_xfr *xfr_arm(u32 refs, korvfs_cb_t cb, void *arg,
				  void *buf, u32 cap,
				  const struct korvfs_pages *pages)
{
	struct korvfs_xfr *x = NULL;
	unsigned long flags;
	int i;

	down(&korvfs_xfr_sem);
	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	for (i = 0; i < KORVFS_NR_XFR; i++) {
		if (!korvfs_xfr[i].ref) {
			x = &korvfs_xfr[i];
			break;
		}
	}
	if (x) {
		reinit_completion(&x->done);
		x->ref = refs;
		x->gen++;
		x->err = 0;
		x->cb = cb;
		x->arg = arg;
		x->buf = buf;
		x->cap = cap;
		x->rlen = 0;
		if (pages) {
			x->pages.count = pages->count;
			memcpy(x->pages.page, pages->page,
			       pages->count * sizeof(pages->page[0]));
			x->arg = &x->pages;
		}
		x->armed = true;
	}
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
	if (!x)
		up(&korvfs_xfr_sem);
	return x;
}

static void xfr_put(struct korvfs_xfr *x)
{
	unsigned long flags;
	bool freed;

	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	freed = --x->ref == 0;
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
	if (freed)
		up(&korvfs_xfr_sem);
}

/*
 * Disarms x when it is still armed (under the lock) and, for a waited
 * request, copies the reply (data, len; NULL when there is none) over the
 * sender's buffer.  Returns whether this call disarmed it: only then may the
 * caller complete the request and drop the reply's reference.
 */
static bool __xfr_disarm(struct korvfs_xfr *x, const void *data, int len)
{
	if (!x->armed)
		return false;
	x->armed = false;
	if (x->buf && data) {
		x->rlen = min_t(u32, len, x->cap);
		memcpy(x->buf, data, x->rlen);
	}
	x->buf = NULL;
	return true;
}

/* Completes a disarmed request with its reply, or with none. */
static void xfr_complete(struct korvfs_xfr *x, void *data, int len)
{
	if (x->cb)
		x->cb(x->arg, data, len);
	else
		complete(&x->done);
	xfr_put(x);
}

/* A request that could not be sent: its reply's reference goes, if still there. */
static void xfr_cancel(struct korvfs_xfr *x)
{
	unsigned long flags;
	bool mine;

	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	mine = __xfr_disarm(x, NULL, 0);
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
	if (mine)
		xfr_put(x);
}

static int korvfs_xmit(struct korvfs_msg *msg, u32 len)
{
	int ret = -ENODEV;

	down_read(&korvfs_chan_sem);
	if (korvfs_rpdev)
		ret = rpmsg_send(korvfs_rpdev->ept, msg, KORVFS_HDR_SIZE + len);
	up_read(&korvfs_chan_sem);
	return ret;
}

static bool korvfs_bound(void)
{
	return READ_ONCE(korvfs_rpdev);
}

/*
 * Sends msg (payload of len bytes) and waits for the reply, which replaces
 * the message up to cap bytes.  timeout 0 waits without a limit.
 */
static int korvfs_exec(struct korvfs_msg *msg, u32 len, u32 cap,
		       unsigned long timeout, u32 *rlen)
{
	struct korvfs_xfr *x;
	unsigned long flags;
	int ret;

	if (!korvfs_bound())
		return -ENODEV;

	x = xfr_arm(2, NULL, NULL, msg, cap, NULL);
	if (!x)
		return -EBUSY;
	msg->cookie = xfr_cookie(x);

	ret = korvfs_xmit(msg, len);
	if (ret) {
		xfr_cancel(x);
		xfr_put(x);
		return ret;
	}

	if (!timeout) {
		wait_for_completion(&x->done);
	} else if (!wait_for_completion_timeout(&x->done, timeout)) {
		bool late;

		/*
		 * A reply taken just before we look still counts; one that
		 * comes from now on lands nowhere, and frees the slot.
		 */
		spin_lock_irqsave(&korvfs_xfr_lock, flags);
		late = x->armed;
		if (late)
			x->buf = NULL;
		spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
		if (late) {
			xfr_put(x);
			return -1;
		}
	}
	ret = x->err;
	if (rlen)
		*rlen = x->rlen;
	xfr_put(x);
	return ret;
}

int korvfs_rpmsg_exec(struct korvfs_msg *msg, u32 len, u32 cap, u32 *rlen)
{
	return korvfs_exec(msg, len, cap, 0, rlen);
}

int korvfs_rpmsg_exec_timeout(struct korvfs_msg *msg, u32 len, u32 cap,
			      unsigned long timeout)
{
	return korvfs_exec(msg, len, cap, timeout ? timeout : 1, NULL);
}

static int korvfs_send_armed(struct korvfs_msg *msg, u32 len, korvfs_cb_t cb,
			     void *arg, const struct korvfs_pages *pages)
{
	struct korvfs_xfr *x;
	int ret;

	if (!korvfs_bound())
		return -ENODEV;
	x = xfr_arm(1, cb, arg, NULL, 0, pages);
	if (!x)
		return -EBUSY;
	msg->cookie = xfr_cookie(x);
	ret = korvfs_xmit(msg, len);
	if (ret)
		xfr_cancel(x);
	return ret;
}

int korvfs_rpmsg_send(struct korvfs_msg *msg, u32 len, korvfs_cb_t cb,
		      void *arg)
{
	if (!cb) {
		msg->cookie = 0;
		return korvfs_xmit(msg, len);
	}
	return korvfs_send_armed(msg, len, cb, arg, NULL);
}

/*
 * As korvfs_rpmsg_send for a READ or WRITE: the slot keeps Linux's own list
 * of the pages, and the callback gets that list as its argument, so that a
 * reply cannot name pages of its own.
 */
int korvfs_rpmsg_send_pages(struct korvfs_msg *msg, u32 len, korvfs_cb_t cb,
			    const struct korvfs_pages *pages)
{
	return korvfs_send_armed(msg, len, cb, NULL, pages);
}

/*
 * A reply is taken only for an armed slot of the generation its cookie
 * names; taking it disarms the slot, so a second, late or foreign reply
 * changes nothing.
 */
static int rpmsg_vfs_recv(struct rpmsg_device *rpdev, void *data, int len,
			  void *priv, u32 src)
{
	struct korvfs_msg *msg = data;
	struct korvfs_xfr *x = NULL;
	unsigned long flags;
	u64 cookie;
	u32 idx;

	if (len < KORVFS_HDR_SIZE)
		return 0;
	cookie = msg->cookie;
	idx = lower_32_bits(cookie);
	if (!idx || idx > KORVFS_NR_XFR)
		return 0;

	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	if (korvfs_xfr[idx - 1].gen == upper_32_bits(cookie) &&
	    __xfr_disarm(&korvfs_xfr[idx - 1], data, len))
		x = &korvfs_xfr[idx - 1];
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
	if (x)
		xfr_complete(x, data, len);
	return 0;
}

/*
 * The channel went: every request still waiting for its reply completes
 * without one; waiters see -ENODEV.
 */
static void korvfs_fail_armed(void)
{
	unsigned long flags;
	int i;

	for (i = 0; i < KORVFS_NR_XFR; i++) {
		struct korvfs_xfr *x = &korvfs_xfr[i];
		bool mine;

		spin_lock_irqsave(&korvfs_xfr_lock, flags);
		mine = __xfr_disarm(x, NULL, 0);
		if (mine)
			x->err = -ENODEV;
		spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
		if (mine)
			xfr_complete(x, NULL, 0);
	}
}

/* The 1024 bytes of the quick-stat buffer, starting on a cache line. */
void *korvfs_qstat_buffer(void)
{
	if (!korvfs_qstat_alloc)
		return NULL;
	return (void *)(ALIGN_DOWN((unsigned long)korvfs_qstat_alloc, 64) + 64);
}

/*
 * buf NULL: the channel's quick-stat buffer (taken under the quick-stat
 * mutex, of at most KORVFS_QSTAT_SIZE bytes).
 */
int korvfs_get_qstat(struct dentry *dentry, void *buf, u32 buflen)
{
	struct korvfs_msg *msg = buf;
	u32 *marker;
	u64 phys;
	int n, i, type = 0;

	if (!dentry) {
		pr_err("%s: dentry == NULL \r\n", __func__);
		return 0;
	}
	if (!mutex_trylock(&qstat_mutex))
		return KORVFS_TYPE_DIR;
	if (!msg) {
		msg = korvfs_qstat_buffer();
		buflen = min_t(u32, buflen, KORVFS_QSTAT_SIZE);
	}
	if (!msg || buflen < KORVFS_HDR_SIZE + 0x30)
		goto out;

	/*
	 * A record that came too late for the previous quick stat stays in
	 * the buffer and answers this one.
	 */
	n = korvfs_get_full_path(dentry, (char *)msg->payload + 8, buflen - 24);
	if (n < 0)
		goto out;
	phys = korvlink_virt_to_phys(msg->payload);
	memcpy(msg->payload, &phys, sizeof(phys));
	msg->cmd = KORVFS_CMD_QUICK_STAT;
	if (korvfs_rpmsg_send(msg, n + 9, NULL, NULL))
		goto out;

	marker = (u32 *)(msg->payload + 0x2c);
	for (i = 0; i < KORVFS_QSTAT_POLLS; i++) {
		if (READ_ONCE(*marker) == KORVFS_QSTAT_MARKER) {
			WRITE_ONCE(*marker, 0);
			type = READ_ONCE(*(u32 *)(msg->payload + 0x28));
			break;
		}
	}
out:
	mutex_unlock(&qstat_mutex);
	return type;
}

static int rpmsg_vfs_probe(struct rpmsg_device *rpdev)
{
	if (strcmp(rpdev->id.name, "xipc_vfs"))
		return 0;

	rpmsg_send_hello(rpdev);

	mutex_lock(&qstat_mutex);
	if (!korvfs_qstat_alloc)
		korvfs_qstat_alloc = kzalloc(KORVFS_QSTAT_ALLOC,
					     GFP_KERNEL | GFP_DMA);
	mutex_unlock(&qstat_mutex);
	if (!korvfs_qstat_alloc)
		return -ENOMEM;
	down_write(&korvfs_chan_sem);
	WRITE_ONCE(korvfs_rpdev, rpdev);
	up_write(&korvfs_chan_sem);
	return 0;
}

/*
 * Waits for the sends under way, then fails what still waits for a reply:
 * the channel's endpoint goes when this returns.
 */
static void rpmsg_vfs_remove(struct rpmsg_device *rpdev)
{
	down_write(&korvfs_chan_sem);
	if (korvfs_rpdev != rpdev) {
		up_write(&korvfs_chan_sem);
		return;
	}
	WRITE_ONCE(korvfs_rpdev, NULL);
	up_write(&korvfs_chan_sem);
	korvfs_fail_armed();
}

static const struct rpmsg_device_id rpmsg_vfs_id_table[] = {
	{ .name = "xipc_vfs" },
	{ },
};

static struct rpmsg_driver korvvfs_rpmsg_driver = {
	.drv.name	= "korvvfs",
	.id_table	= rpmsg_vfs_id_table,
	.probe		= rpmsg_vfs_probe,
	.remove		= rpmsg_vfs_remove,
	.callback	= rpmsg_vfs_recv,
};

int korvfs_rpmsg_init(void)
{
	int i;

	sema_init(&korvfs_xfr_sem, KORVFS_NR_XFR);
	for (i = 0; i < KORVFS_NR_XFR; i++) {
		init_completion(&korvfs_xfr[i].done);
		korvfs_xfr[i].ref = 0;
		korvfs_xfr[i].armed = false;
	}
	return register_rpmsg_driver(&korvvfs_rpmsg_driver);
}

void korvfs_rpmsg_exit(void)
{
	unregister_rpmsg_driver(&korvvfs_rpmsg_driver);
	kfree(korvfs_qstat_alloc);
	korvfs_qstat_alloc = NULL;
}
