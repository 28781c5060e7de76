// SPDX-License-Identifier: GPL-2.0
/*
 * RPC router of the Korvantis link.
 *
 * Programs on Linux and tasks on the RTOS call each other's services by RPC messages
 * that name a client and a server, each as (host, port). The router only moves them
 * between hosts: host 0 is Linux user space, reached through the netlink units 25 and
 * 26 (the netlink port equals the RPC port); host 1 is the RTOS, reached through the
 * rpmsg channel "xipc_rpc". A call to a Linux port nobody listens on goes to the
 * binder program instead, and when that is not there either, the caller gets its
 * message back as an error reply (status 11).
 *
 * Beside the router: /proc/korvantis/rpc_debug and the rpc_profile character device,
 * through which programs keep timing counters in the shared RPC profile area.
 */
#define pr_fmt(fmt) fmt

#include <linux/ctype.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/korvlink.h>
#include <linux/korvlink/xipc_rpc.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/netlink.h>
#include <linux/proc_fs.h>
#include <linux/rpmsg.h>
#include <linux/rwsem.h>
#include <linux/sched.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>

#include "xipc_rpc_internal.h"

static_assert(XIPC_RPC_HDR_LEN == 80);
static_assert(offsetof(struct xipc_rpc_msg, binder_code) == 0x4c);
static_assert(RPC_PROFILE_IOC_READ_TIMER == 0x8004d000);
static_assert(RPC_PROFILE_IOC_UPDATE == 0x4004d001);

/* ---- the router ----------------------------------------------------------------------- */

/* written at initialisation only */
xipc_xprt_fn xipc_router_xprt[XIPC_HOST_NR];

int xipc_router_register_xprt(int host, xipc_xprt_fn xprt)
{
	if (host < 0 || host >= XIPC_HOST_NR) {
		pr_err("host id %d is out of range\n", host);
		return -EINVAL;
	}
	xipc_router_xprt[host] = xprt;
	return 0;
}
EXPORT_SYMBOL(xipc_router_register_xprt);

/* the transport of host, or NULL after logging why the message cannot go there */
static xipc_xprt_fn xipc_router_xprt_of(const char *who, int host, u32 port)
{
	xipc_xprt_fn xprt = host < XIPC_HOST_NR ? xipc_router_xprt[host] : NULL;

	if (!xprt || !port) {
		if (who)
			pr_err("%s xipc_router xprt error: host=%d, port=%u\n", who, host, port);
		else
			pr_err("xipc_router xprt error: host=%d, port=%u\n", host, port);
		return NULL;
	}
	return xprt;
}

int xipc_router_send(void *msg, int len)
{
	struct xipc_rpc_msg *m = msg;
	xipc_xprt_fn xprt;
	int host;
	u32 port;

	if (len < XIPC_RPC_HDR_LEN)
		return -EINVAL;
	if (le32_to_cpu(m->type) == XIPC_RPC_CALL) {
		host = m->server_host;
		port = le32_to_cpu(m->server_port);
	} else {
		host = m->client_host;
		port = le32_to_cpu(m->client_port);
	}
	xprt = xipc_router_xprt_of(NULL, host, port);
	if (!xprt)
		return -EHOSTUNREACH;
	return xprt(msg, len, port);
}
EXPORT_SYMBOL(xipc_router_send);

/* ---- host 0: Linux user space over netlink --------------------------------------------- */

struct sock *xipc_nl_sk[2];		/* units 25 and 26 */

/* a fresh netlink message with the RPC message to port: netlink_unicast's result */
static int xipc_nl_unicast(struct sock *sk, const void *msg, int len, u32 port)
{
	struct nlmsghdr *nlh;
	struct sk_buff *skb;

	skb = nlmsg_new(len, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	nlh = nlmsg_put(skb, 0, 0, NLMSG_DONE, len, 0);
	if (!nlh) {
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	memcpy(nlmsg_data(nlh), msg, len);
	/* consumes the skb whether or not it was delivered */
	return netlink_unicast(sk, skb, port, MSG_DONTWAIT);
}

int xipc_nl_send(void *msg, int len, u32 port)
{
	struct xipc_rpc_msg *m = msg;
	xipc_xprt_fn xprt;
	struct sock *sk;
	u32 cport;
	int ret;

	if (len < XIPC_RPC_HDR_LEN)
		return -EINVAL;
	switch (m->server_host) {
	case 0:
	case 1:
		sk = xipc_nl_sk[0];
		break;
	case 2:
	case 3:
		sk = xipc_nl_sk[1];
		break;
	default:
		pr_err("%s host address error!\n", __func__);
		return -EHOSTUNREACH;
	}
	if (!sk)
		return -ENOTCONN;

	ret = xipc_nl_unicast(sk, msg, len, port);
	if (ret >= 0)
		return 0;
	if (le32_to_cpu(m->type) != XIPC_RPC_CALL)
		return ret;		/* an undeliverable reply is dropped */

	/* nobody listens on the port: the binder gets the call */
	port = m->server_host >= 2 ? XIPC_BINDER_PORT_GUEST : XIPC_BINDER_PORT;
	m->server_port = cpu_to_le32(port);
	m->binder_arg = cpu_to_le64((s64)(s32)le32_to_cpu(m->binder_code));
	m->binder_code = cpu_to_le32(XIPC_RPC_BINDER_CODE);
	ret = xipc_nl_unicast(sk, msg, len, port);
	if (ret >= 0)
		return 0;

	if (m->no_err_reply) {
		printk(KERN_DEFAULT "[warning] %s: netlink transmission failed. Please check the port info and ipcbinder.\n",
		       __func__);
		return ret;
	}
	m->type = cpu_to_le32(XIPC_RPC_REPLY);
	m->status = cpu_to_le32(XIPC_RPC_UNDELIVERED);
	cport = le32_to_cpu(m->client_port);
	xprt = xipc_router_xprt_of(__func__, m->client_host, cport);
	if (!xprt)
		return -EHOSTUNREACH;
	ret = xprt(msg, len, cport);
	if (ret < 0)
		pr_err_ratelimited("%s: error reply to host %d port %u not sent: %d\n", __func__,
				   m->client_host, cport, ret);
	return ret;
}
EXPORT_SYMBOL(xipc_nl_send);

/*
 * Netlink input of both units, in the sender's context. Sending RPC messages to the
 * RTOS or to other programs' ports takes CAP_NET_ADMIN.
 */
static void data_handler(struct sk_buff *skb)
{
	struct nlmsghdr *nlh;
	u32 plen;

	if (!netlink_net_capable(skb, CAP_NET_ADMIN))
		return;
	if (skb->len < NLMSG_HDRLEN)
		return;
	nlh = nlmsg_hdr(skb);
	if (nlh->nlmsg_len < NLMSG_HDRLEN || nlh->nlmsg_len > skb->len)
		return;
	plen = nlh->nlmsg_len - NLMSG_HDRLEN;
	if (plen < XIPC_RPC_HDR_LEN)
		return;
	xipc_router_send(nlmsg_data(nlh), plen);
}

static int __init xipc_nl_init(void)
{
	/* receiving takes CAP_NET_ADMIN as sending does: no other process takes the calls */
	struct netlink_kernel_cfg cfg = { .input = data_handler, .flags = NL_CFG_F_ADMIN_RECV };
	static const int units[] = { NETLINK_XIPC, NETLINK_XIPC_GUEST };
	int i;

	for (i = 0; i < ARRAY_SIZE(units); i++) {
		xipc_nl_sk[i] = netlink_kernel_create(&init_net, units[i], &cfg);
		if (!xipc_nl_sk[i])
			pr_err("xipc: cannot create the netlink socket of unit %d\n", units[i]);
	}
	xipc_router_register_xprt(XIPC_HOST_LINUX, xipc_nl_send);
	return 0;
}

static int __init xipc_init(void)
{
	return xipc_nl_init();
}
device_initcall(xipc_init);

/* ---- host 1: the RTOS over "xipc_rpc" ------------------------------------------------- */

/*
 * The bound channel. Senders hold the lock for reading across the send, so that remove
 * (which takes it for writing) cannot free the endpoint under them.
 */
static struct rpmsg_device *rpc_rpdev;
static DECLARE_RWSEM(rpc_rpdev_lock);
/* the receive work while it routes a message from the RTOS: it must not wait to send */
static struct task_struct *rpc_rx_task;

int rpmsg_rpc_send_tx(void *msg, int len, u32 port)
{
	struct xipc_rpc_msg *m = msg;
	bool in_rx = current == READ_ONCE(rpc_rx_task);
	int ret;

	if (in_rx) {
		if (!down_read_trylock(&rpc_rpdev_lock))
			return -EBUSY;
	} else {
		down_read(&rpc_rpdev_lock);
	}
	if (!rpc_rpdev) {
		ret = -ENOTCONN;
	} else {
		m->tx_stamp = cpu_to_le32((u32)read_xipc_timer());
		ret = in_rx ? rpmsg_trysend(rpc_rpdev->ept, msg, len) :
			      rpmsg_send(rpc_rpdev->ept, msg, len);
	}
	up_read(&rpc_rpdev_lock);
	return ret;
}

/* The bound channel with a reference for the caller (put_device()), or NULL. */
struct rpmsg_device *rpmsg_rpc_get_bound(void)
{
	struct rpmsg_device *rpdev;

	down_read(&rpc_rpdev_lock);
	rpdev = rpc_rpdev;
	if (rpdev)
		get_device(&rpdev->dev);
	up_read(&rpc_rpdev_lock);
	return rpdev;
}

static int rpmsg_rpc_recv(struct rpmsg_device *rpdev, void *data, int len, void *priv,
			  u32 src)
{
	struct xipc_rpc_msg *m = data;

	if (len < XIPC_RPC_HDR_LEN)
		return 0;
	m->rx_stamp = cpu_to_le32((u32)read_xipc_timer());
	WRITE_ONCE(rpc_rx_task, current);
	xipc_router_send(data, len);
	WRITE_ONCE(rpc_rx_task, NULL);
	return 0;
}

/* ---- /proc/korvantis/rpc_debug ---------------------------------------------------------- */

static int rpc_debug;
static DEFINE_MUTEX(rpc_debug_lock);
static struct proc_dir_entry *rpc_debug_pde;

static ssize_t rpmsg_rpc_proc_read(struct file *file, char __user *buf, size_t count,
				   loff_t *ppos)
{
	char text[16];
	int n = scnprintf(text, sizeof(text), "%d", READ_ONCE(rpc_debug));

	return simple_read_from_buffer(buf, count, ppos, text, n);
}

static ssize_t rpmsg_rpc_proc_write(struct file *file, const char __user *buf, size_t count,
				    loff_t *ppos)
{
	char text[11];
	int val;

	if (count > 10) {
		pr_err("%s: count %d out of size!\n", __func__, (int)count);
		return -ENOSPC;
	}
	if (copy_from_user(text, buf, count)) {
		pr_err("%s: copy_from_user fail!\n", __func__);
		return -EFAULT;
	}
	text[count] = 0;
	mutex_lock(&rpc_debug_lock);
	if (sscanf(text, "%d", &val) == 1)
		WRITE_ONCE(rpc_debug, val);
	mutex_unlock(&rpc_debug_lock);
	return count;
}

static const struct proc_ops rpc_debug_ops = {
	.proc_read = rpmsg_rpc_proc_read,
	.proc_write = rpmsg_rpc_proc_write,
	.proc_lseek = default_llseek,
};

/* ---- the rpmsg client ----------------------------------------------------------------- */

static int rpmsg_rpc_probe(struct rpmsg_device *rpdev)
{
	int ret = 0;

	if (!rpc_debug_pde) {
		rpc_debug_pde = proc_create("rpc_debug", 0644, get_korvantis_proc_dir(),
					    &rpc_debug_ops);
		if (!rpc_debug_pde) {
			pr_err("%s: %s fail!\n", __func__, "rpc_debug");
			ret = -ENOMEM;
		}
	}
	if (!strcmp(rpdev->id.name, "xipc_rpc")) {
		down_write(&rpc_rpdev_lock);
		rpc_rpdev = ret ? NULL : rpdev;
		up_write(&rpc_rpdev_lock);
		rpmsg_send_hello(rpdev);
	}
	return ret;
}

static void rpmsg_rpc_remove(struct rpmsg_device *rpdev)
{
	down_write(&rpc_rpdev_lock);
	if (rpc_rpdev == rpdev)
		rpc_rpdev = NULL;
	up_write(&rpc_rpdev_lock);
	proc_remove(rpc_debug_pde);
	rpc_debug_pde = NULL;
}

static struct rpmsg_device_id rpmsg_rpc_id_table[] = {
	{ .name = "xipc_rpc" },
	{ },
};
MODULE_DEVICE_TABLE(rpmsg, rpmsg_rpc_id_table);

struct rpmsg_driver rpmsg_rpc_driver = {
	.drv.name = "rpmsg_rpc",
	.id_table = rpmsg_rpc_id_table,
	.probe = rpmsg_rpc_probe,
	.callback = rpmsg_rpc_recv,
	.remove = rpmsg_rpc_remove,
};

/* ---- the rpc_profile device -------------------------------------------------------------- */

static int rpc_profile_major;

static u32 *rpc_profile_area(void)
{
	u64 phys = korvlink_shm_layout[KORVLINK_SHM_RPC_PROFILE];

	return phys ? korvlink_shm_to_virt(phys, RPC_PROFILE_AREA_SIZE) : NULL;
}

static bool rpc_profile_offset_ok(u32 off)
{
	return off < RPC_PROFILE_AREA_SIZE && !(off & 3);
}

/*
 * The next blank-separated decimal number of *p, parsed at full width: a number that
 * does not fit 64 bits, or has anything but digits (and a sign where allowed), fails.
 */
static int rpc_profile_number(char **p, bool sign, s64 *v)
{
	char *tok = skip_spaces(*p), *end = tok;

	while (*end && !isspace(*end))
		end++;
	*p = *end ? end + 1 : end;
	*end = 0;
	if (!*tok)
		return -EINVAL;
	return sign ? kstrtos64(tok, 10, v) : kstrtou64(tok, 10, (u64 *)v);
}

long rpc_profile_update(const char __user *arg)
{
	char text[RPC_PROFILE_TEXT_MAX + 1], *p = text;
	u32 off, val, cur, now, *c;
	s64 nop, noff, nval;
	long n;
	int op;

	n = strncpy_from_user(text, arg, RPC_PROFILE_TEXT_MAX);
	if (n < 0)
		return -EFAULT;
	text[n] = 0;
	/* "%d %u %u", each number range-checked before it is narrowed */
	if (rpc_profile_number(&p, true, &nop) || rpc_profile_number(&p, false, &noff) ||
	    rpc_profile_number(&p, false, &nval))
		return -EINVAL;
	if (nop < INT_MIN || nop > INT_MAX || (u64)noff > U32_MAX || (u64)nval > U32_MAX)
		return -EINVAL;
	op = nop;
	off = noff;
	val = nval;
	c = rpc_profile_area();
	if (!c)
		return -ENODEV;
	if (!rpc_profile_offset_ok(off) || (op == 4 && !rpc_profile_offset_ok(val)))
		return -EINVAL;

	off /= 4;
	cur = READ_ONCE(c[off]);
	switch (op) {
	case 1:
		WRITE_ONCE(c[off], cur + val);
		break;
	case 2:
		WRITE_ONCE(c[off], max(cur, val));
		break;
	case 3:
		WRITE_ONCE(c[off], min(cur, val));
		break;
	case 4:
		now = (u32)read_xipc_timer();
		if (cur)
			WRITE_ONCE(c[val / 4], READ_ONCE(c[val / 4]) + (cur - now));
		WRITE_ONCE(c[off], now);
		break;
	default:
		break;
	}
	return RPC_PROFILE_DONE;
}

static long rpc_profile_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	char text[16];
	int n;

	switch (cmd) {
	case RPC_PROFILE_IOC_READ_TIMER:
		/* the timer as text with its zero byte: up to 11 bytes, more than the 4 of its number */
		n = scnprintf(text, sizeof(text), "%u", (u32)read_xipc_timer());
		if (copy_to_user((void __user *)arg, text, n + 1))
			return -EFAULT;
		return RPC_PROFILE_DONE;
	case RPC_PROFILE_IOC_UPDATE:
		return rpc_profile_update((const char __user *)arg);
	default:
		return -ENOTTY;
	}
}

static const struct file_operations rpc_profile_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = rpc_profile_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.llseek = noop_llseek,
};

int rpc_profile_get_major(void)
{
	return rpc_profile_major;
}

static int __init rpmsg_rpc_init(void)
{
	int ret;

	xipc_router_register_xprt(XIPC_HOST_RTOS, rpmsg_rpc_send_tx);

	ret = register_chrdev(0, "rpc_profile", &rpc_profile_fops);
	if (ret < 0) {
		printk(KERN_DEFAULT "Registering the rpc profile device failed with %d\n", ret);
	} else {
		rpc_profile_major = ret;
		printk(KERN_DEFAULT "Registering the rpc profile device successfully with %d\n",
		       ret);
	}
	return register_rpmsg_driver(&rpmsg_rpc_driver);
}
device_initcall(rpmsg_rpc_init);

MODULE_DESCRIPTION("RPC router of the Korvantis link");
MODULE_LICENSE("GPL");
