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

struct rpmsg_device *korvfs_rpdev;
static void *korvfs_qstat_alloc;
DEFINE_MUTEX(qstat_mutex);

static struct korvfs_xfr *find_free_xfr(void)
{
	struct korvfs_xfr *x = NULL;
	unsigned long flags;
	int i;

	down(&korvfs_xfr_sem);
	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	for (i = 0; i < KORVFS_NR_XFR; i++) {
		if (!korvfs_xfr[i].ref) {
			x = &korvfs_xfr[i];
			reinit_completion(&x->done);
			x->ref = 1;
			break;
		}
	}
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
	return x;
}

static void xfr_get(struct korvfs_xfr *x)
{
	unsigned long flags;

	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	x->ref++;
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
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

static u64 xfr_cookie(struct korvfs_xfr *x)
{
	return (x - korvfs_xfr) + 1;
}

/* Copies the reply over the waiting sender's message. */
static void exec_cb(void *arg, void *data, int len)
{
	struct korvfs_xfr *x = arg;
	unsigned long flags;

	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	if (x->buf) {
		x->rlen = min_t(u32, len, x->cap);
		memcpy(x->buf, data, x->rlen);
	}
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
	complete(&x->done);
}

static int korvfs_xmit(struct korvfs_msg *msg, u32 len)
{
	struct rpmsg_device *rpdev = READ_ONCE(korvfs_rpdev);

	if (!rpdev)
		return -ENODEV;
	return rpmsg_send(rpdev->ept, msg, KORVFS_HDR_SIZE + len);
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

	if (!READ_ONCE(korvfs_rpdev))
		return -ENODEV;

	x = find_free_xfr();
	x->cb = exec_cb;
	x->arg = x;
	x->buf = msg;
	x->cap = cap;
	x->rlen = 0;
	msg->cookie = xfr_cookie(x);
	xfr_get(x);

	ret = korvfs_xmit(msg, len);
	if (ret) {
		xfr_put(x);
		xfr_put(x);
		return ret;
	}

	if (!timeout) {
		wait_for_completion(&x->done);
	} else if (!wait_for_completion_timeout(&x->done, timeout)) {
		bool copied;

		/*
		 * A reply that was copied just before the limit still counts;
		 * one that comes from now on is dropped, even if its completion
		 * is signalled before we look.
		 */
		spin_lock_irqsave(&korvfs_xfr_lock, flags);
		copied = x->rlen != 0;
		x->buf = NULL;
		spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
		if (!copied) {
			xfr_put(x);
			return -1;
		}
	}
	if (rlen)
		*rlen = x->rlen;
	xfr_put(x);
	return 0;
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

int korvfs_rpmsg_send(struct korvfs_msg *msg, u32 len, korvfs_cb_t cb,
		      void *arg)
{
	struct korvfs_xfr *x;
	int ret;

	if (!READ_ONCE(korvfs_rpdev))
		return -ENODEV;
	if (!cb) {
		msg->cookie = 0;
		return korvfs_xmit(msg, len);
	}

	x = find_free_xfr();
	x->cb = cb;
	x->arg = arg;
	msg->cookie = xfr_cookie(x);
	ret = korvfs_xmit(msg, len);
	if (ret)
		xfr_put(x);
	return ret;
}

/*
 * As korvfs_rpmsg_send for a READ or WRITE: the slot keeps Linux's own list
 * of the pages, and the callback gets that list as its argument, so that a
 * reply cannot name pages of its own.
 */
int korvfs_rpmsg_send_pages(struct korvfs_msg *msg, u32 len, korvfs_cb_t cb,
			    const struct korvfs_pages *pages)
{
	struct korvfs_xfr *x;
	int ret;

	if (!READ_ONCE(korvfs_rpdev))
		return -ENODEV;

	x = find_free_xfr();
	x->pages.count = pages->count;
	memcpy(x->pages.page, pages->page, pages->count * sizeof(pages->page[0]));
	x->cb = cb;
	x->arg = &x->pages;
	msg->cookie = xfr_cookie(x);
	ret = korvfs_xmit(msg, len);
	if (ret)
		xfr_put(x);
	return ret;
}

static int rpmsg_vfs_recv(struct rpmsg_device *rpdev, void *data, int len,
			  void *priv, u32 src)
{
	struct korvfs_msg *msg = data;
	struct korvfs_xfr *x;
	unsigned long flags;
	u64 cookie;
	bool used;

	if (len < KORVFS_HDR_SIZE)
		return 0;
	cookie = msg->cookie;
	if (!cookie || cookie > KORVFS_NR_XFR)
		return 0;

	x = &korvfs_xfr[cookie - 1];
	spin_lock_irqsave(&korvfs_xfr_lock, flags);
	used = x->ref != 0;
	spin_unlock_irqrestore(&korvfs_xfr_lock, flags);
	if (!used)
		return 0;

	x->cb(x->arg, data, len);
	xfr_put(x);
	return 0;
}

/* The 1024 bytes of the quick-stat buffer, starting on a cache line. */
void *korvfs_qstat_buffer(void)
{
	if (!korvfs_qstat_alloc)
		return NULL;
	return (void *)(ALIGN_DOWN((unsigned long)korvfs_qstat_alloc, 64) + 64);
}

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
	if (!msg || buflen < KORVFS_HDR_SIZE + 0x30)
		return 0;
	if (!mutex_trylock(&qstat_mutex))
		return KORVFS_TYPE_DIR;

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

	korvfs_qstat_alloc = kzalloc(KORVFS_QSTAT_ALLOC, GFP_KERNEL | GFP_DMA);
	if (!korvfs_qstat_alloc)
		return -ENOMEM;
	WRITE_ONCE(korvfs_rpdev, rpdev);
	return 0;
}

static void rpmsg_vfs_remove(struct rpmsg_device *rpdev)
{
	if (korvfs_rpdev != rpdev)
		return;
	WRITE_ONCE(korvfs_rpdev, NULL);
	mutex_lock(&qstat_mutex);
	kfree(korvfs_qstat_alloc);
	korvfs_qstat_alloc = NULL;
	mutex_unlock(&qstat_mutex);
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
	}
	return register_rpmsg_driver(&korvvfs_rpmsg_driver);
}

void korvfs_rpmsg_exit(void)
{
	unregister_rpmsg_driver(&korvvfs_rpmsg_driver);
}
