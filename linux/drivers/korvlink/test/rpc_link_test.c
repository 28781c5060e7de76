// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit suites of the RPC router, the RTOS file service and the clock-change relay,
 * against the simulated RTOS's ends of "xipc_rpc", "xipc_rfs" and "KorvRpdev_CLK".
 * Netlink is driven through sockets of the test's own, as a program would use them.
 */

#include <kunit/test.h>
#include <linux/cred.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/types.h>
#include <linux/dirent.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/fs_struct.h>
#include <linux/init_syscalls.h>
#include <linux/korvlink.h>
#include <linux/korvlink/xipc_rpc.h>
#include <linux/ktime.h>
#include <linux/namei.h>
#include <linux/net.h>
#include <linux/netlink.h>
#include <linux/notifier.h>
#include <linux/rpmsg.h>
#include <linux/slab.h>
#include <linux/stat.h>
#include <linux/uaccess.h>
#include <net/net_namespace.h>

#include "../rpmsg_clk.h"
#include "../rpmsg_rfs.h"
#include "../xipc_rpc_internal.h"
#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korv_test_util.h>
#include <linux/korvlink/test/korvfs_peer.h>
#include <linux/korvlink/test/rpc_peer.h>

#define WAIT_MS		5000
#define QUIET_MS	200	/* how long "nothing arrives" is watched */

static void wait_ready(struct kunit *test, enum rp_chan c)
{
	int i;

	for (i = 0; i < 500 && !rp_ready(c); i++)
		msleep(10);
	if (!rp_ready(c))
		kunit_skip(test, "the channel is not bound");
}

/* ==== RPC router ========================================================================= */

static void rpc_msg_init(struct xipc_rpc_msg *m, u8 chost, u32 cport, u8 shost, u32 sport,
			 u32 type)
{
	memset(m, 0, sizeof(*m));
	m->client_host = chost;
	m->client_port = cpu_to_le32(cport);
	m->server_host = shost;
	m->server_port = cpu_to_le32(sport);
	m->type = cpu_to_le32(type);
}

/* a message with a payload behind the header, marked so that copies can be told apart */
struct rpc_test_msg {
	struct xipc_rpc_msg h;
	u8 body[40];
} __packed;

static void rpc_test_msg(struct rpc_test_msg *m, u8 chost, u32 cport, u8 shost, u32 sport,
			 u32 type, u8 mark)
{
	rpc_msg_init(&m->h, chost, cport, shost, sport, type);
	memset(m->body, mark, sizeof(m->body));
}

/* a netlink socket of the test on unit, bound to port; closed when the test ends */
static void nl_file_free(struct kunit_resource *res)
{
	__fput_sync(res->data);
}

static bool nl_file_match(struct kunit *test, struct kunit_resource *res, void *data)
{
	return res->free == nl_file_free && res->data == data;
}

static void nl_close(struct kunit *test, struct socket *sock)
{
	struct kunit_resource *res = kunit_find_resource(test, nl_file_match, sock->file);

	if (res) {
		kunit_remove_resource(test, res);
		kunit_put_resource(res);
	}
}

/* the test thread as a user without capabilities, until revert_creds() */
static const struct cred *nl_unprivileged(void)
{
	struct cred *cred = prepare_creds();
	const struct cred *old;

	if (!cred)
		return NULL;
	cred->uid = cred->euid = cred->fsuid = KUIDT_INIT(65534);
	cap_clear(cred->cap_effective);
	cap_clear(cred->cap_permitted);
	old = override_creds(cred);
	put_cred(cred);
	return old;
}

static struct socket *nl_open_cred(struct kunit *test, int unit, u32 port, bool privileged)
{
	struct sockaddr_nl sa = { .nl_family = AF_NETLINK, .nl_pid = port };
	const struct cred *old = NULL;
	struct socket *sock;
	struct file *f;
	int ret;

	ret = sock_create_kern(&init_net, AF_NETLINK, SOCK_RAW, unit, &sock);
	KUNIT_ASSERT_EQ(test, ret, 0);
	if (!privileged) {
		old = nl_unprivileged();
		KUNIT_ASSERT_NOT_NULL(test, old);
	}
	/* the opener's credentials, for the kernel's permission checks */
	f = sock_alloc_file(sock, 0, NULL);
	if (old)
		revert_creds(old);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_ASSERT_NOT_NULL(test, kunit_alloc_resource(test, NULL, nl_file_free, GFP_KERNEL, f));
	ret = kernel_bind(sock, (struct sockaddr *)&sa, sizeof(sa));
	KUNIT_ASSERT_EQ(test, ret, 0);
	return sock;
}

static struct socket *nl_open(struct kunit *test, int unit, u32 port)
{
	return nl_open_cred(test, unit, port, true);
}

/* send one netlink message with the payload to the kernel */
static int nl_send(struct socket *sock, const void *payload, u32 plen, u32 nlen)
{
	struct sockaddr_nl sa = { .nl_family = AF_NETLINK };
	struct msghdr msg = { .msg_name = &sa, .msg_namelen = sizeof(sa) };
	struct nlmsghdr *nlh;
	struct kvec kv;
	int ret;

	nlh = kzalloc(NLMSG_SPACE(plen), GFP_KERNEL);
	if (!nlh)
		return -ENOMEM;
	nlh->nlmsg_len = nlen;
	nlh->nlmsg_type = NLMSG_DONE;
	memcpy(NLMSG_DATA(nlh), payload, plen);
	kv.iov_base = nlh;
	kv.iov_len = NLMSG_SPACE(plen);
	ret = kernel_sendmsg(sock, &msg, &kv, 1, kv.iov_len);
	kfree(nlh);
	return ret;
}

/* a message that arrives on sock within ms: its payload length, or -EAGAIN */
static int nl_recv(struct socket *sock, struct nlmsghdr *buf, size_t size, unsigned int ms)
{
	struct msghdr msg = { };
	struct kvec kv = { .iov_base = buf, .iov_len = size };
	unsigned int waited;
	int ret;

	for (waited = 0;; waited += 10) {
		ret = kernel_recvmsg(sock, &msg, &kv, 1, size, MSG_DONTWAIT);
		if (ret != -EAGAIN || waited >= ms)
			break;
		msleep(10);
	}
	if (ret < 0)
		return ret;
	if (ret < NLMSG_HDRLEN || buf->nlmsg_len > ret)
		return -EBADMSG;
	return buf->nlmsg_len - NLMSG_HDRLEN;
}

struct nl_buf {
	struct nlmsghdr h;
	u8 data[2048];
};

static int rpc_init(struct kunit *test)
{
	wait_ready(test, RP_RPC);
	KUNIT_ASSERT_NOT_NULL(test, xipc_nl_sk[0]);
	test->priv = kunit_kzalloc(test, sizeof(struct nl_buf), GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, test->priv);
	return 0;
}

/* ---- routing by host and port --------------------------------------------------------- */

static atomic_t fake_calls[XIPC_HOST_NR];
static u32 fake_port[XIPC_HOST_NR];

static int fake_xprt(int host, u32 port)
{
	fake_port[host] = port;
	atomic_inc(&fake_calls[host]);
	return 0;
}

static int fake_xprt2(void *msg, int len, u32 port)
{
	return fake_xprt(2, port);
}

static int fake_xprt3(void *msg, int len, u32 port)
{
	return fake_xprt(3, port);
}

static void rpc_route_table_test(struct kunit *test)
{
	static const struct {
		u8 chost, shost;
		u32 cport, sport, type;
		int want_host;		/* transport called, -1: none, an error logged */
		u32 want_port;
		const char *log;
	} cases[] = {
		{ 0, 2, 10, 20, XIPC_RPC_CALL, 2, 20 },			/* call: the server */
		{ 3, 0, 30, 40, XIPC_RPC_REPLY, 3, 30 },		/* reply: the client */
		{ 3, 0, 30, 40, 7, 3, 30 },				/* any type but 0 replies */
		{ 0, 5, 10, 1, XIPC_RPC_CALL, -1, 0, "xipc_router xprt error: host=5, port=1" },
		{ 0, 2, 10, 0, XIPC_RPC_CALL, -1, 0, "xipc_router xprt error: host=2, port=0" },
		{ 9, 0, 8, 40, XIPC_RPC_REPLY, -1, 0, "xipc_router xprt error: host=9, port=8" },
	};
	xipc_xprt_fn saved[XIPC_HOST_NR];
	struct xipc_rpc_msg m;
	int i, h;

	memcpy(saved, xipc_router_xprt, sizeof(saved));
	KUNIT_EXPECT_PTR_EQ(test, saved[2], (xipc_xprt_fn)NULL);
	KUNIT_EXPECT_PTR_EQ(test, saved[3], (xipc_xprt_fn)NULL);
	KUNIT_EXPECT_EQ(test, xipc_router_register_xprt(4, fake_xprt2), -EINVAL);
	xipc_router_register_xprt(2, fake_xprt2);
	xipc_router_register_xprt(3, fake_xprt3);

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		int before[XIPC_HOST_NR];
		u64 mark = korv_log_mark();

		for (h = 0; h < XIPC_HOST_NR; h++)
			before[h] = atomic_read(&fake_calls[h]);
		rpc_msg_init(&m, cases[i].chost, cases[i].cport, cases[i].shost, cases[i].sport,
			     cases[i].type);
		xipc_router_send(&m, sizeof(m));
		for (h = 2; h < XIPC_HOST_NR; h++)
			KUNIT_EXPECT_EQ_MSG(test, atomic_read(&fake_calls[h]) - before[h],
					    (int)(h == cases[i].want_host), "case %d host %d", i, h);
		if (cases[i].want_host >= 0)
			KUNIT_EXPECT_EQ_MSG(test, fake_port[cases[i].want_host], cases[i].want_port,
					    "case %d", i);
		if (cases[i].log)
			KUNIT_EXPECT_TRUE_MSG(test, korv_log_since(mark, cases[i].log), "case %d", i);
	}

	/* a host without a transport */
	xipc_router_register_xprt(2, NULL);
	{
		u64 mark = korv_log_mark();

		rpc_msg_init(&m, 0, 1, 2, 6, XIPC_RPC_CALL);
		KUNIT_EXPECT_LT(test, xipc_router_send(&m, sizeof(m)), 0);
		KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "xipc_router xprt error: host=2, port=6"));
	}
	memcpy(xipc_router_xprt, saved, sizeof(saved));
}

/* ---- the RTOS calls Linux ports ------------------------------------------------------- */

/* a call from the RTOS to a port a program listens on arrives there unchanged */
static void rpc_rtos_to_linux_test(struct kunit *test)
{
	struct socket *s = nl_open(test, NETLINK_XIPC, 5000);
	struct nl_buf *b = test->priv;
	struct rpc_test_msg m;

	rpc_test_msg(&m, 1, 77, 0, 5000, XIPC_RPC_CALL, 0xa1);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	KUNIT_ASSERT_EQ(test, nl_recv(s, &b->h, sizeof(*b), WAIT_MS), (int)sizeof(m));
	KUNIT_EXPECT_EQ(test, b->h.nlmsg_type, (u16)NLMSG_DONE);
	KUNIT_EXPECT_EQ(test, b->h.nlmsg_seq, 0U);
	KUNIT_EXPECT_EQ(test, b->h.nlmsg_pid, 0U);
	KUNIT_EXPECT_EQ(test, memcmp(b->data, &m, sizeof(m)), 0);
}

/*
 * A call to a port nobody listens on goes to the binder with 0x4c = 4 and its old value
 * at 0x18; without the binder the RTOS gets it back as type 1, status 11; with the
 * no-error-reply flag only a warning is logged.
 */
static void rpc_redirect_test(struct kunit *test)
{
	struct nl_buf *b = test->priv;
	struct rpc_test_msg m, got;
	struct xipc_rpc_msg *g = &got.h;
	struct socket *binder;
	unsigned int n;
	u64 mark;

	binder = nl_open(test, NETLINK_XIPC, XIPC_BINDER_PORT);
	rpc_test_msg(&m, 1, 78, 0, 5001, XIPC_RPC_CALL, 0xb2);
	m.h.binder_code = cpu_to_le32(-2);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	KUNIT_ASSERT_EQ(test, nl_recv(binder, &b->h, sizeof(*b), WAIT_MS), (int)sizeof(m));
	memcpy(&got, b->data, sizeof(got));
	KUNIT_EXPECT_EQ(test, le32_to_cpu(g->server_port), (u32)XIPC_BINDER_PORT);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(g->binder_code), 4U);
	KUNIT_EXPECT_EQ(test, le64_to_cpu(g->binder_arg), (u64)-2);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(g->type), 0U);
	KUNIT_EXPECT_EQ(test, memcmp(got.body, m.body, sizeof(m.body)), 0);

	/* a reply to a port without listener is dropped, not given to the binder */
	n = rp_count(RP_RPC);
	rpc_test_msg(&m, 0, 5002, 1, 79, XIPC_RPC_REPLY, 0xb3);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	KUNIT_EXPECT_EQ(test, nl_recv(binder, &b->h, sizeof(*b), QUIET_MS), -EAGAIN);
	KUNIT_EXPECT_EQ(test, rp_count(RP_RPC), n);
	nl_close(test, binder);

	/* no binder: the error reply, through the RTOS's transport to the client's port */
	n = rp_count(RP_RPC);
	rpc_test_msg(&m, 1, 80, 0, 5003, XIPC_RPC_CALL, 0xb4);
	m.h.binder_code = cpu_to_le32(9);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	KUNIT_ASSERT_TRUE(test, rp_wait(RP_RPC, n, WAIT_MS));
	KUNIT_ASSERT_EQ(test, rp_last(RP_RPC, &got, sizeof(got)), (u32)sizeof(got));
	KUNIT_EXPECT_EQ(test, le32_to_cpu(g->type), (u32)XIPC_RPC_REPLY);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(g->status), 11U);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(g->client_port), 80U);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(g->server_port), (u32)XIPC_BINDER_PORT);
	KUNIT_EXPECT_EQ(test, le64_to_cpu(g->binder_arg), 9ULL);
	KUNIT_EXPECT_EQ(test, got.body[0], 0xb4);

	/* the same with the no-error-reply flag: a warning, no reply */
	mark = korv_log_mark();
	n = rp_count(RP_RPC);
	m.h.no_err_reply = cpu_to_le32(1);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	KUNIT_EXPECT_TRUE(test, korv_log_wait(mark,
		"[warning] xipc_nl_send: netlink transmission failed. Please check the port info and ipcbinder.",
		WAIT_MS));
	msleep(QUIET_MS);
	KUNIT_EXPECT_EQ(test, rp_count(RP_RPC), n);
}

/* ---- programs call the RTOS and each other --------------------------------------------- */

static void rpc_netlink_input_test(struct kunit *test)
{
	struct socket *s = nl_open(test, NETLINK_XIPC, 5010);
	struct socket *u = nl_open_cred(test, NETLINK_XIPC, 5011, false);
	struct nl_buf *b = test->priv;
	unsigned int n = rp_count(RP_RPC);
	const struct cred *old;
	struct rpc_test_msg m, got;
	int r1, r2;

	/* to the RTOS: it arrives on "xipc_rpc" as sent */
	rpc_test_msg(&m, 0, 5010, 1, 90, XIPC_RPC_CALL, 0xc1);
	KUNIT_ASSERT_GE(test, nl_send(s, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m)), 0);
	KUNIT_ASSERT_TRUE(test, rp_wait(RP_RPC, n, WAIT_MS));
	KUNIT_ASSERT_EQ(test, rp_last(RP_RPC, &got, sizeof(got)), (u32)sizeof(got));
	KUNIT_EXPECT_EQ(test, memcmp(&got, &m, sizeof(m)), 0);

	/* to its own port: back at once */
	rpc_test_msg(&m, 0, 5010, 0, 5010, XIPC_RPC_CALL, 0xc2);
	KUNIT_ASSERT_GE(test, nl_send(s, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m)), 0);
	KUNIT_ASSERT_EQ(test, nl_recv(s, &b->h, sizeof(*b), WAIT_MS), (int)sizeof(m));
	KUNIT_EXPECT_EQ(test, memcmp(b->data, &m, sizeof(m)), 0);

	/* to a port nobody listens on, without binder: back to the caller as the error reply */
	rpc_test_msg(&m, 0, 5010, 0, 5099, XIPC_RPC_CALL, 0xc5);
	KUNIT_ASSERT_GE(test, nl_send(s, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m)), 0);
	KUNIT_ASSERT_EQ(test, nl_recv(s, &b->h, sizeof(*b), WAIT_MS), (int)sizeof(m));
	memcpy(&got, b->data, sizeof(got));
	KUNIT_EXPECT_EQ(test, le32_to_cpu(got.h.type), (u32)XIPC_RPC_REPLY);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(got.h.status), 11U);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(got.h.server_port), (u32)XIPC_BINDER_PORT);
	KUNIT_EXPECT_EQ(test, got.body[0], 0xc5);

	/* dropped: a length beyond the data, a payload short of the header */
	KUNIT_ASSERT_GE(test, nl_send(s, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m) + 64), 0);
	KUNIT_ASSERT_GE(test, nl_send(s, &m, sizeof(m), NLMSG_HDRLEN + XIPC_RPC_HDR_LEN - 1), 0);
	KUNIT_EXPECT_EQ(test, nl_recv(s, &b->h, sizeof(*b), QUIET_MS), -EAGAIN);

	/* a sender without CAP_NET_ADMIN reaches nobody, not even itself */
	n = rp_count(RP_RPC);
	old = nl_unprivileged();
	KUNIT_ASSERT_NOT_NULL(test, old);
	rpc_test_msg(&m, 0, 5011, 0, 5011, XIPC_RPC_CALL, 0xc3);
	r1 = nl_send(u, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m));
	rpc_test_msg(&m, 0, 5011, 1, 91, XIPC_RPC_CALL, 0xc4);
	r2 = nl_send(u, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m));
	revert_creds(old);
	KUNIT_EXPECT_GE(test, r1, 0);
	KUNIT_EXPECT_GE(test, r2, 0);
	KUNIT_EXPECT_EQ(test, nl_recv(u, &b->h, sizeof(*b), QUIET_MS), -EAGAIN);
	KUNIT_EXPECT_EQ(test, rp_count(RP_RPC), n);
}

/*
 * Receiving takes CAP_NET_ADMIN as sending does: a socket opened without it, on the
 * binder's port or on the port called, gets nothing of the RTOS, whose call comes back
 * as the error reply.
 */
static void rpc_unprivileged_receiver_test(struct kunit *test)
{
	static const u32 ports[] = { XIPC_BINDER_PORT, 5021 };
	struct nl_buf *b = test->priv;
	struct rpc_test_msg m, got;
	int i;

	for (i = 0; i < ARRAY_SIZE(ports); i++) {
		struct socket *u = nl_open_cred(test, NETLINK_XIPC, ports[i], false);
		unsigned int n = rp_count(RP_RPC);

		rpc_test_msg(&m, 1, 82 + i, 0, 5021, XIPC_RPC_CALL, 0xd0 + i);
		KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
		KUNIT_EXPECT_TRUE_MSG(test, rp_wait(RP_RPC, n, WAIT_MS), "port %u", ports[i]);
		KUNIT_EXPECT_EQ(test, rp_last(RP_RPC, &got, sizeof(got)), (u32)sizeof(got));
		KUNIT_EXPECT_EQ_MSG(test, le32_to_cpu(got.h.type), (u32)XIPC_RPC_REPLY,
				    "port %u", ports[i]);
		KUNIT_EXPECT_EQ_MSG(test, le32_to_cpu(got.h.status), 11U, "port %u", ports[i]);
		KUNIT_EXPECT_EQ(test, le32_to_cpu(got.h.client_port), 82U + i);
		KUNIT_EXPECT_EQ(test, nl_recv(u, &b->h, sizeof(*b), QUIET_MS), -EAGAIN);
		nl_close(test, u);
	}
}

/* an RTOS message shorter than the header is dropped */
static void rpc_short_rpmsg_test(struct kunit *test)
{
	struct socket *s = nl_open(test, NETLINK_XIPC, 5020);
	struct nl_buf *b = test->priv;
	struct rpc_test_msg m;

	rpc_test_msg(&m, 1, 77, 0, 5020, XIPC_RPC_CALL, 0xd1);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, XIPC_RPC_HDR_LEN - 1), 0);
	KUNIT_EXPECT_EQ(test, nl_recv(s, &b->h, sizeof(*b), QUIET_MS), -EAGAIN);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, XIPC_RPC_HDR_LEN), 0);
	KUNIT_EXPECT_EQ(test, nl_recv(s, &b->h, sizeof(*b), WAIT_MS), (int)XIPC_RPC_HDR_LEN);
}

/* a reply for a program whose server host is 2 or 3 goes out on unit 26 */
static void rpc_guest_unit_test(struct kunit *test)
{
	struct socket *s = nl_open(test, NETLINK_XIPC_GUEST, 5030);
	struct socket *s25 = nl_open(test, NETLINK_XIPC, 5030);
	struct nl_buf *b = test->priv;
	struct rpc_test_msg m;

	KUNIT_ASSERT_NOT_NULL(test, xipc_nl_sk[1]);
	rpc_test_msg(&m, 0, 5030, 2, 60, XIPC_RPC_REPLY, 0xe1);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	KUNIT_EXPECT_EQ(test, nl_recv(s, &b->h, sizeof(*b), WAIT_MS), (int)sizeof(m));
	KUNIT_EXPECT_EQ(test, memcmp(b->data, &m, sizeof(m)), 0);
	KUNIT_EXPECT_EQ(test, nl_recv(s25, &b->h, sizeof(*b), QUIET_MS), -EAGAIN);
}

/*
 * Unbinding the client clears its channel: a program's call to the RTOS is then dropped
 * (nothing sent on a freed endpoint); binding it again greets the RTOS and calls pass.
 */
static void rpc_rebind_test(struct kunit *test)
{
	struct korv_peer_chan *ch = korv_peer_chan(korv_peer_get(), "xipc_rpc");
	struct socket *s = nl_open(test, NETLINK_XIPC, 5040);
	unsigned int hellos, n;
	struct rpmsg_device *rpdev;
	struct rpc_test_msg m;
	struct device *dev;
	struct file *f;

	KUNIT_ASSERT_NOT_NULL(test, ch);
	/*
	 * The channel the client is bound to, greeted, and held across the unbind and
	 * the bind: not just any device on the driver's list.
	 */
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(korv_peer_get(), READ_ONCE(ch->hellos) > 0,
					       WAIT_MS));
	rpdev = rpmsg_rpc_get_bound();
	KUNIT_ASSERT_NOT_NULL(test, rpdev);
	dev = &rpdev->dev;
	hellos = READ_ONCE(ch->hellos);
	device_release_driver(dev);
	KUNIT_EXPECT_NULL(test, dev->driver);

	rpc_test_msg(&m, 0, 5040, 1, 92, XIPC_RPC_CALL, 0xf1);
	KUNIT_EXPECT_EQ(test, rpmsg_rpc_send_tx(&m, sizeof(m), 92), -ENOTCONN);
	n = rp_count(RP_RPC);
	KUNIT_EXPECT_GE(test, nl_send(s, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m)), 0);
	f = korv_test_proc_try_open(test, "korvantis/rpc_debug", O_RDONLY);
	KUNIT_EXPECT_TRUE(test, IS_ERR(f));

	KUNIT_EXPECT_EQ(test, device_attach(dev), 1);
	put_device(dev);
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(korv_peer_get(), READ_ONCE(ch->hellos) > hellos,
					       WAIT_MS));
	KUNIT_EXPECT_EQ(test, rp_count(RP_RPC), n);
	KUNIT_EXPECT_GE(test, nl_send(s, &m, sizeof(m), NLMSG_HDRLEN + sizeof(m)), 0);
	KUNIT_EXPECT_TRUE(test, rp_wait(RP_RPC, n, WAIT_MS));
	f = korv_test_proc_try_open(test, "korvantis/rpc_debug", O_RDONLY);
	KUNIT_EXPECT_FALSE(test, IS_ERR(f));
}

/*
 * With every transmit buffer in flight the error reply from the receive work is dropped
 * at once instead of waiting (up to 15 s) for a buffer: the next message from the RTOS is
 * still delivered promptly.
 */
static void rpc_error_reply_nowait_test(struct kunit *test)
{
	struct korv_peer *peer = korv_peer_get();
	struct socket *s = nl_open(test, NETLINK_XIPC, 5051);
	struct nl_buf *b = test->priv;
	struct rpmsg_device *rpdev;
	struct rpc_test_msg m;
	unsigned int n, sent = 0;
	struct device *dev;
	u64 mark = korv_log_mark();
	unsigned long t0;

	rpdev = rpmsg_rpc_get_bound();
	KUNIT_ASSERT_NOT_NULL(test, rpdev);
	dev = &rpdev->dev;
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, !korv_peer_tx_pending(peer), WAIT_MS));
	n = rp_count(RP_RPC);

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, true);
	rpc_test_msg(&m, 0, 5051, 1, 93, XIPC_RPC_REPLY, 0xf2);
	while (sent < 4096 && !rpmsg_trysend(rpdev->ept, &m, sizeof(m)))
		sent++;
	KUNIT_EXPECT_EQ(test, sent, 1024U);

	t0 = jiffies;
	rpc_test_msg(&m, 1, 81, 0, 5050, XIPC_RPC_CALL, 0xf3);	/* nobody, no binder */
	KUNIT_EXPECT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	rpc_test_msg(&m, 1, 82, 0, 5051, XIPC_RPC_CALL, 0xf4);
	KUNIT_EXPECT_EQ(test, rp_send(RP_RPC, &m, sizeof(m)), 0);
	KUNIT_EXPECT_EQ(test, nl_recv(s, &b->h, sizeof(*b), 3000), (int)sizeof(m));
	KUNIT_EXPECT_LT(test, jiffies - t0, msecs_to_jiffies(3000));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"xipc_nl_send: error reply to host 1 port 81 not sent: -12"));

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, false);
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(peer, !korv_peer_tx_pending(peer), WAIT_MS));
	KUNIT_EXPECT_EQ(test, rp_count(RP_RPC), n + sent);
	put_device(dev);
}

/* ---- rpc_debug and the profile counters ------------------------------------------------ */

/* a read or write of the proc file through user memory, as a program does it */
static ssize_t proc_rw(struct kunit *test, const char *path, bool write, char *text,
		       size_t len)
{
	struct file *f = korv_test_proc_open(test, path, write ? O_WRONLY : O_RDONLY);
	char __user *ubuf = korv_test_user_buf(test, PAGE_SIZE);
	loff_t pos = 0;
	ssize_t ret;

	if (!f || !ubuf)
		return -ENOENT;
	if (write) {
		if (copy_to_user(ubuf, text, len))
			return -EFAULT;
		ret = vfs_write(f, ubuf, len, &pos);
	} else {
		ret = vfs_read(f, ubuf, len, &pos);
		if (ret > 0 && copy_from_user(text, ubuf, ret))
			return -EFAULT;
	}
	korv_test_close(test, f);
	return ret;
}

static void rpc_debug_proc_test(struct kunit *test)
{
	char buf[16] = "";
	u64 mark = korv_log_mark();

	KUNIT_EXPECT_EQ(test, proc_rw(test, "korvantis/rpc_debug", true, "-42\n", 4), 4);
	KUNIT_EXPECT_EQ(test, proc_rw(test, "korvantis/rpc_debug", false, buf, sizeof(buf) - 1), 3);
	KUNIT_EXPECT_STREQ(test, buf, "-42");
	KUNIT_EXPECT_EQ(test, proc_rw(test, "korvantis/rpc_debug", true, "12345678901", 11),
			(ssize_t)-ENOSPC);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "rpmsg_rpc_proc_write: count 11 out of size!"));
	proc_rw(test, "korvantis/rpc_debug", true, "0", 1);
}

static u32 *profile_area(void)
{
	return korvlink_phys_to_virt(korvlink_shm_layout[KORVLINK_SHM_RPC_PROFILE]);
}

static long profile_update(struct kunit *test, char __user *ubuf, const char *text)
{
	KUNIT_ASSERT_EQ(test, copy_to_user(ubuf, text, strlen(text) + 1), 0UL);
	return rpc_profile_update(ubuf);
}

static void rpc_profile_update_test(struct kunit *test)
{
	static const struct {
		const char *text;
		long ret;
		u32 c8, c12;		/* the counters at 8 and 12 afterwards */
	} cases[] = {
		{ "2 8 100", 200, 100, 5 },	/* 50 raised to 100 */
		{ "3 8 20", 200, 20, 5 },	/* lowered to 20 */
		{ "2 8 10", 200, 20, 5 },	/* stays 20 */
		{ "1 8 7", 200, 27, 5 },
		{ "4 8 12", 200, 0, 32 },	/* 12 gains 27 - timer (0), 8 := timer */
		{ "4 8 12", 200, 0, 32 },	/* 8 is 0: 12 unchanged */
		{ "9 8 1", 200, 0, 32 },	/* other operations change nothing */
		{ "1 4294967304 5", -EINVAL, 0, 32 },	/* 2^32 + 8 is no offset 8 */
		{ "1 8 4294967297", -EINVAL, 0, 32 },	/* nor 2^32 + 1 a value 1 */
		{ "4294967297 8 1", -EINVAL, 0, 32 },	/* nor an operation 1 */
		{ "4 8 18446744073709551628", -EINVAL, 0, 32 },	/* 2^64 + 12 */
		{ "1 4096 1", -EINVAL, 0, 32 },	/* outside the area */
		{ "1 10 1", -EINVAL, 0, 32 },	/* not a counter's offset */
		{ "4 12 4096", -EINVAL, 0, 32 },	/* second offset outside */
		{ "4 12 4000000000", -EINVAL, 0, 32 },
		{ "1 8", -EINVAL, 0, 32 },	/* two numbers */
		{ "", -EINVAL, 0, 32 },
	};
	char __user *ubuf = korv_test_user_buf(test, PAGE_SIZE * 2);
	u32 *c = profile_area(), save[4];
	int i;

	KUNIT_ASSERT_NOT_NULL(test, ubuf);
	memcpy(save, c, sizeof(save));
	c[2] = 50;
	c[3] = 5;
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		KUNIT_EXPECT_EQ_MSG(test, profile_update(test, ubuf, cases[i].text), cases[i].ret,
				    "\"%s\"", cases[i].text);
		KUNIT_EXPECT_EQ_MSG(test, c[2], cases[i].c8, "\"%s\"", cases[i].text);
		KUNIT_EXPECT_EQ_MSG(test, c[3], cases[i].c12, "\"%s\"", cases[i].text);
	}
	/* a short text at the very end of readable memory is read up to its zero */
	KUNIT_EXPECT_EQ(test, vm_munmap((unsigned long)ubuf + PAGE_SIZE, PAGE_SIZE), 0);
	KUNIT_EXPECT_EQ(test, profile_update(test, ubuf + PAGE_SIZE - 8, "1 8 3"), 200L);
	KUNIT_EXPECT_EQ(test, c[2], 3U);
	/* an address that cannot be read */
	KUNIT_EXPECT_EQ(test, rpc_profile_update(ubuf + PAGE_SIZE), (long)-EFAULT);
	KUNIT_EXPECT_EQ(test, c[2], 3U);
	memcpy(c, save, sizeof(save));
}

static struct kunit_case rpc_cases[] = {
	KUNIT_CASE(rpc_route_table_test),
	KUNIT_CASE(rpc_rtos_to_linux_test),
	KUNIT_CASE(rpc_redirect_test),
	KUNIT_CASE(rpc_netlink_input_test),
	KUNIT_CASE(rpc_unprivileged_receiver_test),
	KUNIT_CASE(rpc_short_rpmsg_test),
	KUNIT_CASE(rpc_guest_unit_test),
	KUNIT_CASE(rpc_rebind_test),
	KUNIT_CASE(rpc_error_reply_nowait_test),
	KUNIT_CASE(rpc_debug_proc_test),
	KUNIT_CASE(rpc_profile_update_test),
	{}
};

static struct kunit_suite rpc_suite = {
	.name = "xipc_rpc",
	.init = rpc_init,
	.test_cases = rpc_cases,
};

/* ==== RTOS file service ===================================================================== */

#define RFS_DIR		"/rfs_test"
#define BUF_OFF		0x1000		/* RTOS data buffer in the shared memory */
#define STAT_OFF	0x100		/* stat and device records */
#define RFS_REPLY_LEN	0x130		/* room for a directory entry */

struct rfs_t {
	u8 m[RFS_MSG_MAX];
};

static int rfs_init(struct kunit *test)
{
	wait_ready(test, RP_RFS);
	test->priv = kunit_kzalloc(test, sizeof(struct rfs_t), GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, test->priv);
	init_mkdir(RFS_DIR, 0755);
	return 0;
}

/* a fresh request in the test's message buffer */
static u8 *rq(struct kunit *test, u8 cmd)
{
	u8 *m = ((struct rfs_t *)test->priv)->m;

	memset(m, 0, RFS_MSG_MAX);
	m[0] = cmd;
	m[2] = RFS_REPLY_LEN & 0xff;	/* the reply length the RTOS asks for */
	m[3] = RFS_REPLY_LEN >> 8;
	return m;
}

static void put64(u8 *m, int off, u64 v)
{
	memcpy(m + off, &v, 8);
}

static void put32(u8 *m, int off, u32 v)
{
	memcpy(m + off, &v, 4);
}

static s64 get64(const u8 *m, int off)
{
	s64 v;

	memcpy(&v, m + off, 8);
	return v;
}

static s32 get32(const u8 *m, int off)
{
	s32 v;

	memcpy(&v, m + off, 4);
	return v;
}

/* send len bytes of m and wait for the reply, copied back into m; its length */
static int rfs_call(struct kunit *test, u8 *m, u32 len)
{
	unsigned int n = rp_count(RP_RFS);

	if (rp_send(RP_RFS, m, len))
		return -EIO;
	if (!rp_wait(RP_RFS, n, WAIT_MS))
		return -ETIMEDOUT;
	return rp_last(RP_RFS, m, RFS_MSG_MAX);
}

/* a request with one path at off */
static int rfs_path_req(struct kunit *test, u8 cmd, int off, const char *path, u8 **out)
{
	u8 *m = rq(test, cmd);

	strcpy(m + off, path);
	*out = m;
	return rfs_call(test, m, off + strlen(path) + 1);
}

static s64 rfs_path_cmd(struct kunit *test, u8 cmd, const char *path)
{
	u8 *m;

	KUNIT_EXPECT_GE(test, rfs_path_req(test, cmd, RFS_F_PATH, path, &m), 16);
	return get64(m, 8);
}

static u64 rfs_open_h(struct kunit *test, const char *path, u32 mode)
{
	u8 *m = rq(test, RFS_OPEN);
	int len;

	put32(m, 8, mode);
	strcpy(m + 0xc, path);
	len = rfs_call(test, m, 0xc + strlen(path) + 1);
	KUNIT_EXPECT_EQ(test, len, 16);
	return m[0] == RFS_DONE ? get64(m, 8) : 0;
}

/* close answers with 8 bytes: byte 0 is all it says */
static int rfs_close_h(struct kunit *test, u64 h)
{
	u8 *m = rq(test, RFS_CLOSE);

	put64(m, 8, h);
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 16), 8);
	return m[0];
}

static s64 rfs_handle_cmd(struct kunit *test, u8 cmd, u64 h)
{
	u8 *m = rq(test, cmd);

	put64(m, 8, h);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 16), 8);
	return get64(m, 8);
}

static s64 rfs_io(struct kunit *test, u8 cmd, u64 h, s32 size, u64 phys)
{
	u8 *m = rq(test, cmd);

	put64(m, 8, h);
	put32(m, 0x10, size);
	put64(m, 0x18, phys);
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 0x20), 16);
	KUNIT_EXPECT_EQ(test, m[0], RFS_DONE);
	return get64(m, 8);
}

static s64 rfs_seek(struct kunit *test, u64 h, u32 origin, s64 off)
{
	u8 *m = rq(test, RFS_SEEK);

	put64(m, 8, h);
	put32(m, 0x10, origin);
	put64(m, 0x18, off);
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 0x20), 16);
	return get64(m, 8);
}

static int kfile_put(const char *path, const char *data, size_t len)
{
	struct file *f = filp_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	loff_t pos = 0;
	ssize_t n;

	if (IS_ERR(f))
		return PTR_ERR(f);
	n = kernel_write(f, data, len, &pos);
	filp_close(f, NULL);
	return n == len ? 0 : -EIO;
}

static bool kpath_exists(const char *path)
{
	struct path p;

	if (kern_path(path, 0, &p))
		return false;
	path_put(&p);
	return true;
}

static umode_t kpath_mode(const char *path)
{
	struct kstat st;
	struct path p;

	if (kern_path(path, 0, &p))
		return 0;
	if (vfs_getattr(&p, &st, STATX_MODE, AT_STATX_SYNC_AS_STAT))
		st.mode = 0;
	path_put(&p);
	return st.mode;
}

/* open, write, seek, tell, read, feof, fsync, close */
static void rfs_file_io_test(struct kunit *test)
{
	const char *path = RFS_DIR "/io";
	u8 *buf = rp_shm(BUF_OFF);
	u64 phys = rp_shm_phys(BUF_OFF);
	u64 w, r;
	u8 *m;

	init_unlink(path);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	/* only modes 1 and 2 */
	m = rq(test, RFS_OPEN);
	put32(m, 8, 3);
	strcpy(m + 0xc, path);
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 0xc + strlen(path) + 1), 16);
	KUNIT_EXPECT_EQ(test, m[0], RFS_FAILED);
	/* reading a file that is not there fails */
	KUNIT_EXPECT_EQ(test, rfs_open_h(test, path, RFS_MODE_READ), 0ULL);

	w = rfs_open_h(test, path, RFS_MODE_WRITE);
	KUNIT_ASSERT_NE(test, w, 0ULL);
	KUNIT_EXPECT_EQ(test, (umode_t)(kpath_mode(path) & 07777), (umode_t)0644);
	memcpy(buf, "hello, rtos", 11);
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_WRITE, w, 11, phys), 11LL);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_TELL, w), 11LL);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_FSYNC, w), 0LL);
	/* a read on a file opened for writing is the kernel's error */
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, w, 4, phys), (s64)-EBADF);
	KUNIT_EXPECT_EQ(test, rfs_close_h(test, w), 0LL);

	r = rfs_open_h(test, path, RFS_MODE_READ);
	KUNIT_ASSERT_NE(test, r, 0ULL);
	/* feof after opening a non-empty file: -1, the position stays 0 */
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_FEOF, r), -1LL);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_TELL, r), 0LL);
	/* size 0 reads nothing */
	memset(buf, 0, 32);
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, r, 0, 0), 0LL);
	KUNIT_EXPECT_EQ(test, rfs_seek(test, r, 0, 7), 7LL);	/* from the start */
	KUNIT_EXPECT_EQ(test, rfs_seek(test, r, 1, -2), 5LL);	/* from here */
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, r, 32, phys), 6LL);
	KUNIT_EXPECT_EQ(test, memcmp(buf, ", rtos", 6), 0);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_FEOF, r), 0LL);
	KUNIT_EXPECT_EQ(test, rfs_seek(test, r, 2, -5), 6LL);	/* from the end */
	KUNIT_EXPECT_EQ(test, rfs_seek(test, r, 0, -1), (s64)-EINVAL);
	/* negative sizes are refused */
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, r, -1, phys), (s64)-EINVAL);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_TELL, r), 6LL);
	KUNIT_EXPECT_EQ(test, rfs_close_h(test, r), 0LL);
	init_unlink(path);
}

/* buffers outside the shared memory, handles that name nothing, short requests */
static void rfs_refused_test(struct kunit *test)
{
	const char *path = RFS_DIR "/refused";
	u8 *kbuf = kunit_kzalloc(test, 64, GFP_KERNEL);
	u64 kphys = virt_to_phys(kbuf);
	u64 shm_end = korvlink_region[PPM].phys + korvlink_region[PPM].size;
	u64 h, stale;
	u8 *m;

	KUNIT_ASSERT_EQ(test, kfile_put(path, "secret", 6), 0);
	h = rfs_open_h(test, path, RFS_MODE_READ);
	KUNIT_ASSERT_NE(test, h, 0ULL);
	/* Linux's own memory is not the RTOS's to name */
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, h, 6, kphys), (s64)-EFAULT);
	KUNIT_EXPECT_EQ(test, memcmp(kbuf, "secret", 6) == 0, false);
	/* nor a range that runs off the end of the shared memory */
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, h, 16, shm_end - 8), (s64)-EFAULT);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_TELL, h), 0LL);
	m = rq(test, RFS_STAT);
	put64(m, 0x10, kphys);
	strcpy(m + 0x18, path);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x18 + strlen(path) + 1), 16);
	KUNIT_EXPECT_EQ(test, get32(m, 8), -EFAULT);
	KUNIT_EXPECT_PTR_EQ(test, memchr_inv(kbuf, 0, 64), NULL);

	/* handles: closed, made up, of the other kind */
	KUNIT_EXPECT_EQ(test, rfs_close_h(test, h), 0LL);
	stale = h;
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_TELL, stale), (s64)-EBADF);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_FSYNC, 0x1234), (s64)-EBADF);
	KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, 0, 1, rp_shm_phys(BUF_OFF)), (s64)-EBADF);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_READDIR, stale), -1LL);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_CLOSEDIR, 0), -1LL);
	/* a close that cannot be done says so, with the reason */
	m = rq(test, RFS_CLOSE);
	put64(m, 8, stale);
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 16), 16);
	KUNIT_EXPECT_EQ(test, m[0], (u8)RFS_FAILED);
	KUNIT_EXPECT_EQ(test, get64(m, 8), (s64)-EBADF);
	m = rq(test, RFS_CLOSE);
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 12), 16);
	KUNIT_EXPECT_EQ(test, m[0], (u8)RFS_FAILED);
	KUNIT_EXPECT_EQ(test, get64(m, 8), (s64)-EINVAL);
	/* a new open may take the slot again; the old handle still names nothing */
	h = rfs_open_h(test, path, RFS_MODE_READ);
	KUNIT_ASSERT_NE(test, h, 0ULL);
	KUNIT_EXPECT_NE(test, h, stale);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_TELL, stale), (s64)-EBADF);
	KUNIT_EXPECT_EQ(test, rfs_close_h(test, h), 0LL);

	/* a request without its fixed fields */
	m = rq(test, RFS_SEEK);
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 0x10), 16);
	KUNIT_EXPECT_EQ(test, get64(m, 8), (s64)-EINVAL);
	/* a path without its zero byte */
	m = rq(test, RFS_MKDIR);
	memset(m + 0xc, 'a', 8);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0xc + 8), 16);
	KUNIT_EXPECT_EQ(test, get64(m, 8), (s64)-ENAMETOOLONG);
	init_unlink(path);
}

/* open files are bounded: the table full, open fails and nothing stays open */
static void rfs_handle_table_test(struct kunit *test)
{
	const char *path = RFS_DIR "/many";
	u64 *h = kunit_kcalloc(test, RFS_HANDLES, sizeof(*h), GFP_KERNEL);
	int i;

	KUNIT_ASSERT_EQ(test, kfile_put(path, "x", 1), 0);
	for (i = 0; i < RFS_HANDLES; i++) {
		h[i] = rfs_open_h(test, path, RFS_MODE_READ);
		KUNIT_ASSERT_NE_MSG(test, h[i], 0ULL, "open %d", i);
	}
	KUNIT_EXPECT_EQ(test, rfs_open_h(test, path, RFS_MODE_READ), 0ULL);
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_OPENDIR, RFS_DIR), -1LL);
	for (i = 0; i < RFS_HANDLES; i++)
		KUNIT_EXPECT_EQ(test, rfs_close_h(test, h[i]), 0LL);
	h[0] = rfs_open_h(test, path, RFS_MODE_READ);
	KUNIT_EXPECT_NE(test, h[0], 0ULL);
	rfs_close_h(test, h[0]);
	init_unlink(path);
}

/* remove, mkdir, rmdir, move, chmod, stat, getdev */
static void rfs_path_ops_test(struct kunit *test)
{
	const char *d = RFS_DIR "/d", *a = RFS_DIR "/a", *b = RFS_DIR "/b";
	struct rfs_stat *st = rp_shm(STAT_OFF);
	struct rfs_dev *dev = rp_shm(STAT_OFF + 0x100);
	u8 *m;
	int n;

	init_rmdir(d);
	init_unlink(a);
	init_unlink(b);
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_MKDIR, d), 0LL);
	/* a directory its users can search */
	KUNIT_EXPECT_EQ(test, kpath_mode(d), (umode_t)(S_IFDIR | 0755));
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_MKDIR, d), (s64)-EEXIST);
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_RMDIR, d), 0LL);
	KUNIT_EXPECT_FALSE(test, kpath_exists(d));
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_RMDIR, d), (s64)-ENOENT);

	/* move: link, then unlink of the old name */
	KUNIT_ASSERT_EQ(test, kfile_put(a, "0123456789", 10), 0);
	m = rq(test, RFS_MOVE);
	put32(m, 8, strlen(a));
	put32(m, 0xc, strlen(b));
	memcpy(m + 0x10, a, strlen(a));
	memcpy(m + 0x10 + strlen(a), b, strlen(b));
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x10 + strlen(a) + strlen(b)), 16);
	KUNIT_EXPECT_EQ(test, get64(m, 8), 0LL);
	KUNIT_EXPECT_FALSE(test, kpath_exists(a));
	KUNIT_EXPECT_TRUE(test, kpath_exists(b));
	/* lengths beyond 499 or beyond the message copy nothing */
	{
		static const struct { s32 olen; u32 nlen; u32 msglen; } bad[] = {
			{ 600, 4, 0x200 }, { -1, 4, 0x200 }, { 4, 500, 0x400 }, { 40, 40, 0x10 + 79 },
		};
		int i;

		for (i = 0; i < ARRAY_SIZE(bad); i++) {
			m = rq(test, RFS_MOVE);
			put32(m, 8, bad[i].olen);
			put32(m, 0xc, bad[i].nlen);
			memcpy(m + 0x10, b, strlen(b));
			KUNIT_EXPECT_GE(test, rfs_call(test, m, bad[i].msglen), 16);
			KUNIT_EXPECT_EQ_MSG(test, get64(m, 8), (s64)-ENAMETOOLONG, "case %d", i);
		}
		KUNIT_EXPECT_TRUE(test, kpath_exists(b));
	}

	/* chmod and its twin */
	m = rq(test, RFS_CHMOD);
	put32(m, 8, 0600);
	strcpy(m + 0xc, b);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0xc + strlen(b) + 1), 16);
	KUNIT_EXPECT_EQ(test, get64(m, 8), 0LL);
	KUNIT_EXPECT_EQ(test, kpath_mode(b), (umode_t)(S_IFREG | 0600));
	m = rq(test, RFS_CHDMOD);
	put32(m, 8, 0640);
	strcpy(m + 0xc, b);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0xc + strlen(b) + 1), 16);
	KUNIT_EXPECT_EQ(test, kpath_mode(b), (umode_t)(S_IFREG | 0640));

	/* stat into the RTOS's record */
	memset(st, 0xee, sizeof(*st));
	m = rq(test, RFS_STAT);
	put64(m, 0x10, rp_shm_phys(STAT_OFF));
	strcpy(m + 0x18, b);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x18 + strlen(b) + 1), 16);
	KUNIT_EXPECT_EQ(test, get32(m, 8), 0);
	KUNIT_EXPECT_EQ(test, le64_to_cpu(st->size), 10ULL);
	KUNIT_EXPECT_EQ(test, le16_to_cpu(st->mode), (u16)(S_IFREG | 0640));
	KUNIT_EXPECT_EQ(test, le32_to_cpu(st->nlink), 1U);
	KUNIT_EXPECT_NE(test, le64_to_cpu(st->ino), 0ULL);
	KUNIT_EXPECT_NE(test, le64_to_cpu(st->mtime.sec), 0ULL);
	/* a record at physical address 0 is not the RTOS's memory */
	n = rfs_path_req(test, RFS_STAT, 0x18, b, &m);
	KUNIT_EXPECT_GE(test, n, 16);
	KUNIT_EXPECT_EQ(test, get32(m, 8), -EFAULT);
	/* stat of a missing path: the error, the record untouched */
	memset(st, 0xee, sizeof(*st));
	m = rq(test, RFS_STAT);
	put64(m, 0x10, rp_shm_phys(STAT_OFF));
	strcpy(m + 0x18, RFS_DIR "/none");
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x18 + strlen(RFS_DIR "/none") + 1), 16);
	KUNIT_EXPECT_EQ(test, get32(m, 8), -ENOENT);
	KUNIT_EXPECT_EQ(test, ((u8 *)st)[0], 0xee);

	/* getdev: the file system's blocks */
	memset(dev, 0xee, sizeof(*dev));
	m = rq(test, RFS_GETDEV);
	put64(m, 0x10, rp_shm_phys(STAT_OFF + 0x100));
	strcpy(m + 0x18, RFS_DIR);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x18 + strlen(RFS_DIR) + 1), 16);
	KUNIT_EXPECT_EQ(test, get32(m, 8), 0);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(dev->sector), 512U);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(dev->sectors), (u32)(PAGE_SIZE / 512));
	KUNIT_EXPECT_EQ(test, le32_to_cpu(dev->one), 1U);
	KUNIT_EXPECT_EQ(test, le32_to_cpu(dev->two), 2U);
	KUNIT_EXPECT_EQ(test, dev->free, dev->avail);
	/* failing: the record is zeroed */
	memset(dev, 0xee, sizeof(*dev));
	m = rq(test, RFS_GETDEV);
	put64(m, 0x10, rp_shm_phys(STAT_OFF + 0x100));
	strcpy(m + 0x18, RFS_DIR "/none");
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x18 + strlen(RFS_DIR "/none") + 1), 16);
	KUNIT_EXPECT_EQ(test, get32(m, 8), -ENOENT);
	KUNIT_EXPECT_PTR_EQ(test, memchr_inv(dev, 0, sizeof(*dev)), NULL);

	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_REMOVE, b), 0LL);
	KUNIT_EXPECT_FALSE(test, kpath_exists(b));
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_REMOVE, b), (s64)-ENOENT);
}

/* a listing longer than one getdents batch: every entry once, then -1 */
static void rfs_listing_test(struct kunit *test)
{
	const char *dir = RFS_DIR "/list";
	const int nfiles = 60;		/* about 40 bytes an entry: three batches */
	char name[64];
	unsigned long *seen = kunit_kcalloc(test, BITS_TO_LONGS(nfiles), sizeof(long),
					    GFP_KERNEL);
	int i, entries = 0, dots = 0;
	u64 h;
	u8 *m;

	init_mkdir(dir, 0755);
	for (i = 0; i < nfiles; i++) {
		snprintf(name, sizeof(name), "%s/entry_with_a_long_name_%03d", dir, i);
		KUNIT_ASSERT_EQ(test, kfile_put(name, "", 0), 0);
	}
	h = rfs_path_cmd(test, RFS_OPENDIR, dir);
	KUNIT_ASSERT_GT(test, (s64)h, 0LL);
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_OPENDIR, RFS_DIR "/none"), -1LL);
	for (;;) {
		struct linux_dirent64 *e;
		int k;

		m = rq(test, RFS_READDIR);
		put64(m, 8, h);
		KUNIT_ASSERT_GE(test, rfs_call(test, m, 16), 16);
		if (get64(m, 8) != 1) {
			KUNIT_EXPECT_EQ(test, get64(m, 8), -1LL);
			break;
		}
		e = (struct linux_dirent64 *)(m + 0x10);
		KUNIT_EXPECT_NE(test, e->d_ino, 0ULL);
		KUNIT_EXPECT_EQ(test, e->d_reclen % 8, 0);
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) {
			dots++;
			continue;
		}
		KUNIT_ASSERT_EQ_MSG(test, sscanf(e->d_name, "entry_with_a_long_name_%d", &k), 1,
				    "%s", e->d_name);
		KUNIT_ASSERT_TRUE(test, k >= 0 && k < nfiles);
		KUNIT_EXPECT_FALSE_MSG(test, test_and_set_bit(k, seen), "%s twice", e->d_name);
		if (++entries > nfiles + 2)
			break;
	}
	KUNIT_EXPECT_EQ(test, entries, nfiles);
	KUNIT_EXPECT_EQ(test, dots, 2);
	/* the end stays the end */
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_READDIR, h), -1LL);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_CLOSEDIR, h), 0LL);
	KUNIT_EXPECT_EQ(test, rfs_handle_cmd(test, RFS_CLOSEDIR, h), -1LL);
	for (i = 0; i < nfiles; i++) {
		snprintf(name, sizeof(name), "%s/entry_with_a_long_name_%03d", dir, i);
		init_unlink(name);
	}
	init_rmdir(dir);
}

/* chdir moves the service's directory, not the kernel's */
static void rfs_chdir_test(struct kunit *test)
{
	struct path root, pwd;
	u8 *m;

	KUNIT_ASSERT_EQ(test, kfile_put(RFS_DIR "/rel", "r", 1), 0);
	KUNIT_EXPECT_GE(test, rfs_path_req(test, RFS_CHDIR, RFS_F_PATH, RFS_DIR, &m), 0);
	/* a relative path now resolves in RFS_DIR */
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_REMOVE, "rel"), 0LL);
	KUNIT_EXPECT_FALSE(test, kpath_exists(RFS_DIR "/rel"));
	/* the kernel threads' directory is still the root */
	get_fs_root(current->fs, &root);
	get_fs_pwd(current->fs, &pwd);
	KUNIT_EXPECT_TRUE(test, path_equal(&root, &pwd));
	path_put(&root);
	path_put(&pwd);
	/* a chdir that fails changes nothing */
	rfs_path_req(test, RFS_CHDIR, RFS_F_PATH, "/no/such/dir", &m);
	KUNIT_ASSERT_EQ(test, kfile_put(RFS_DIR "/rel", "r", 1), 0);
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_REMOVE, "rel"), 0LL);
	rfs_path_req(test, RFS_CHDIR, RFS_F_PATH, "/", &m);
}

/* sync, and commands that are not there: logged, no reply, the next one answered */
static void rfs_sync_unknown_test(struct kunit *test)
{
	u64 mark = korv_log_mark();
	unsigned int n;
	u8 *m;

	m = rq(test, RFS_SYNC);
	put64(m, 8, 0x55);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 16), 16);
	KUNIT_EXPECT_EQ(test, m[0], RFS_DONE);
	KUNIT_EXPECT_EQ(test, get64(m, 8), 0LL);

	n = rp_count(RP_RFS);
	m = rq(test, RFS_CMD_NR);
	KUNIT_ASSERT_EQ(test, rp_send(RP_RFS, m, 16), 0);
	KUNIT_EXPECT_TRUE(test, korv_log_wait(mark, "unknown rfs command 23", WAIT_MS));
	msleep(QUIET_MS);
	KUNIT_EXPECT_EQ(test, rp_count(RP_RFS), n);
	/* the reply length field bounds what is sent back, and the buffer bounds it */
	m = rq(test, RFS_TELL);
	m[2] = 0xff;
	m[3] = 0xff;
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 16), 16);
	m = rq(test, RFS_CHDIR);
	m[2] = 0xff;
	m[3] = 0xff;
	strcpy(m + 0xc, "/");
	KUNIT_EXPECT_EQ(test, rfs_call(test, m, 0xe), RFS_MSG_MAX);
}

/* the RTOS mounts korvfs drive c at dst through the service: the result */
static s64 rfs_mount_korvfs(struct kunit *test, const char *dst)
{
	static const char src[] = "c", type[] = "korvfs";
	u8 *m = rq(test, RFS_MOUNT);
	int off = 0x14;

	put32(m, 8, strlen(src));
	put32(m, 0xc, strlen(dst));
	put32(m, 0x10, strlen(type));
	memcpy(m + off, src, strlen(src));
	off += strlen(src);
	memcpy(m + off, dst, strlen(dst));
	off += strlen(dst);
	memcpy(m + off, type, strlen(type));
	off += strlen(type);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, off), 16);
	return get64(m, 8);
}

/*
 * mount and umount; and a request on a korvfs path, whose own requests go to the RTOS
 * and come back through the link's receive work while the service waits for them
 */
static void rfs_mount_korvfs_test(struct kunit *test)
{
	static const char dst[] = RFS_DIR "/kvfs";
	static const char file[] = RFS_DIR "/kvfs/data.bin";
	struct rfs_stat *st = rp_shm(STAT_OFF);
	u8 *buf = rp_shm(BUF_OFF);
	u64 h;
	u8 *m;

	kp_reset();
	KUNIT_ASSERT_EQ(test, kp_put("data.bin", "from the rtos side", 18), 0);
	init_mkdir(dst, 0755);

	/* lengths beyond the buffers are refused */
	m = rq(test, RFS_MOUNT);
	put32(m, 8, 1);
	put32(m, 0xc, 1);
	put32(m, 0x10, 24);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x14 + 26), 16);
	KUNIT_EXPECT_EQ(test, get64(m, 8), (s64)-ENAMETOOLONG);

	KUNIT_ASSERT_EQ(test, rfs_mount_korvfs(test, dst), 0LL);

	memset(st, 0, sizeof(*st));
	m = rq(test, RFS_STAT);
	put64(m, 0x10, rp_shm_phys(STAT_OFF));
	strcpy(m + 0x18, file);
	KUNIT_EXPECT_GE(test, rfs_call(test, m, 0x18 + sizeof(file)), 16);
	KUNIT_EXPECT_EQ(test, get32(m, 8), 0);
	KUNIT_EXPECT_EQ(test, le64_to_cpu(st->size), 18ULL);

	h = rfs_open_h(test, file, RFS_MODE_READ);
	KUNIT_EXPECT_NE(test, h, 0ULL);
	if (h) {
		memset(buf, 0, 32);
		KUNIT_EXPECT_EQ(test, rfs_io(test, RFS_READ, h, 32, rp_shm_phys(BUF_OFF)), 18LL);
		KUNIT_EXPECT_EQ(test, memcmp(buf, "from the rtos side", 18), 0);
		/* mounted read-only */
		rfs_close_h(test, h);
		KUNIT_EXPECT_EQ(test, rfs_open_h(test, RFS_DIR "/kvfs/new", RFS_MODE_WRITE), 0ULL);
	}

	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_UMOUNT, dst), 0LL);
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_UMOUNT, dst), (s64)-EINVAL);
	init_rmdir(dst);
}

/*
 * While the service waits on a slow korvfs reply the link goes on receiving: further
 * requests queue up to the bound, those beyond it are answered at once with -EAGAIN
 * (byte 0 failed), and the queued ones are answered once the slow one is done. Every
 * request gets its answer; the longest wait is that of the last queued one.
 */
static void rfs_queue_bound_test(struct kunit *test)
{
	static const char dst[] = RFS_DIR "/kvq";
	const int extra = RFS_QUEUE_MAX + 8;
	u64 mark = korv_log_mark();
	struct kp_modes md = { .late = ~0U, .late_ms = 500 };
	u8 *m, *got = kunit_kzalloc(test, RFS_MSG_MAX, GFP_KERNEL);
	unsigned int n;
	ktime_t t0;
	s64 wait_ms;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, got);
	kp_reset();
	KUNIT_ASSERT_EQ(test, kp_put("slow.bin", "s", 1), 0);
	init_mkdir(dst, 0755);
	KUNIT_ASSERT_EQ(test, rfs_mount_korvfs(test, dst), 0LL);
	kp_set_modes(&md);

	n = rp_count(RP_RFS);
	t0 = ktime_get();
	m = rq(test, RFS_STAT);
	put64(m, 0x10, rp_shm_phys(STAT_OFF));
	strcpy(m + 0x18, RFS_DIR "/kvq/slow.bin");
	KUNIT_ASSERT_EQ(test, rp_send(RP_RFS, m, 0x18 + strlen(RFS_DIR "/kvq/slow.bin") + 1), 0);
	msleep(100);			/* the service has taken it and waits for korvfs */
	m = rq(test, RFS_TELL);
	for (i = 0; i < extra; i++)
		KUNIT_ASSERT_EQ(test, rp_send(RP_RFS, m, 16), 0);
	/* the refused ones, answered while the slow one still waits */
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(korv_peer_get(),
					       rp_count(RP_RFS) >= n + extra - RFS_QUEUE_MAX,
					       WAIT_MS));
	KUNIT_EXPECT_EQ(test, rp_last(RP_RFS, got, RFS_MSG_MAX), 16U);
	KUNIT_EXPECT_EQ(test, got[0], (u8)RFS_FAILED);
	KUNIT_EXPECT_EQ(test, get64(got, 8), (s64)-EAGAIN);
	KUNIT_EXPECT_EQ(test, rp_count(RP_RFS), n + extra - RFS_QUEUE_MAX);
	KUNIT_EXPECT_TRUE(test, korv_log_wait(mark, "rfs: too many requests, command 4 refused",
					      WAIT_MS));
	KUNIT_EXPECT_TRUE(test, korv_peer_wait(korv_peer_get(),
					       rp_count(RP_RFS) >= n + 1 + extra, WAIT_MS));
	wait_ms = ktime_ms_delta(ktime_get(), t0);
	msleep(QUIET_MS);
	KUNIT_EXPECT_EQ(test, rp_count(RP_RFS), n + 1 + extra);
	/* the slow one's korvfs request waits 500 ms; the queue adds little to it */
	kunit_info(test, "the longest RTOS request waited %lld ms for its reply\n", wait_ms);
	KUNIT_EXPECT_LT(test, wait_ms, 2000LL);

	md.late = 0;
	kp_set_modes(&md);
	KUNIT_EXPECT_EQ(test, rfs_path_cmd(test, RFS_UMOUNT, dst), 0LL);
	init_rmdir(dst);
}

static struct kunit_case rfs_cases[] = {
	KUNIT_CASE(rfs_file_io_test),
	KUNIT_CASE(rfs_refused_test),
	KUNIT_CASE(rfs_handle_table_test),
	KUNIT_CASE(rfs_path_ops_test),
	KUNIT_CASE(rfs_listing_test),
	KUNIT_CASE(rfs_chdir_test),
	KUNIT_CASE(rfs_sync_unknown_test),
	KUNIT_CASE(rfs_mount_korvfs_test),
	KUNIT_CASE(rfs_queue_bound_test),
	{}
};

static struct kunit_suite rfs_suite = {
	.name = "rpmsg_rfs",
	.init = rfs_init,
	.test_cases = rfs_cases,
};

/* ==== clock-change relay ===================================================================== */

struct clk_listener {
	struct notifier_block nb;
	atomic_t pre, post;
	int ret;
};

static struct clk_listener clk_l;

static int clk_event(struct notifier_block *nb, unsigned long event, void *data)
{
	struct clk_listener *l = container_of(nb, struct clk_listener, nb);

	if (event == KORV_EVENT_PRE_CPUFREQ)
		atomic_inc(&l->pre);
	else if (event == KORV_EVENT_POST_CPUFREQ)
		atomic_inc(&l->post);
	return l->ret;
}

static void clk_unregister(struct kunit_resource *res)
{
	korvantis_unregister_event_notifier(res->data);
}

static int clk_init(struct kunit *test)
{
	wait_ready(test, RP_CLK);
	return 0;
}

static void clk_listen(struct kunit *test, int ret)
{
	memset(&clk_l, 0, sizeof(clk_l));
	clk_l.nb.notifier_call = clk_event;
	clk_l.ret = ret;
	KUNIT_ASSERT_EQ(test, korvantis_register_event_notifier(&clk_l.nb), 0);
	KUNIT_ASSERT_NOT_NULL(test, kunit_alloc_resource(test, NULL, clk_unregister, GFP_KERNEL,
							 &clk_l.nb));
}

/* send a notice; true when it was acknowledged with {2, 0, 0, 0} */
static bool clk_notice(struct kunit *test, u32 cmd)
{
	struct clk_msg msg = { .cmd = cpu_to_le32(cmd) }, ack;
	static const struct clk_msg want = { .cmd = cpu_to_le32(RPMSG_CLK_ACK_RTOS) };
	unsigned int n = rp_count(RP_CLK);

	KUNIT_EXPECT_EQ(test, rp_send(RP_CLK, &msg, sizeof(msg)), 0);
	if (!rp_wait(RP_CLK, n, cmd == RPMSG_CLK_CHANGED_PRE_NOTIFY ||
			      cmd == RPMSG_CLK_CHANGED_POST_NOTIFY ? WAIT_MS : QUIET_MS))
		return false;
	KUNIT_EXPECT_EQ(test, rp_last(RP_CLK, &ack, sizeof(ack)), (u32)sizeof(ack));
	KUNIT_EXPECT_EQ(test, memcmp(&ack, &want, sizeof(ack)), 0);
	return rp_count(RP_CLK) == n + 1;
}

static void clk_notices_test(struct kunit *test)
{
	clk_listen(test, NOTIFY_OK);
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_PRE_NOTIFY));
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.pre), 1);
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.post), 0);
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_POST_NOTIFY));
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.post), 1);
	/* not a notice: neither handled nor acknowledged */
	KUNIT_EXPECT_FALSE(test, clk_notice(test, 6));
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.pre) + atomic_read(&clk_l.post), 2);
	/* the RTOS's acknowledgement completes the completion */
	reinit_completion(&rpmsg_clk_completion);
	KUNIT_EXPECT_FALSE(test, clk_notice(test, RPMSG_CLK_ACK_LINUX));
	KUNIT_EXPECT_GT(test, wait_for_completion_timeout(&rpmsg_clk_completion,
							  msecs_to_jiffies(WAIT_MS)), 0UL);
}

/*
 * A second pre-change notice before the post-change one is acknowledged without raising
 * the event again (a listener that takes a semaphore on it would wait forever in the
 * receive work); so is a post-change notice without a change under way.
 */
static void clk_repeated_pre_test(struct kunit *test)
{
	clk_listen(test, NOTIFY_OK);
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_PRE_NOTIFY));
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_PRE_NOTIFY));
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.pre), 1);
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_POST_NOTIFY));
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_POST_NOTIFY));
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.post), 1);
	/* and the next change is relayed again */
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_PRE_NOTIFY));
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_POST_NOTIFY));
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.pre), 2);
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.post), 2);
}

/* a failing listener is logged with its errno, and the RTOS is still acknowledged */
static void clk_failing_listener_test(struct kunit *test)
{
	u64 mark = korv_log_mark();

	clk_listen(test, notifier_from_errno(-EIO));
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_PRE_NOTIFY));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"rpmsg_clk_changed_pre_notify: KORV_EVENT_PRE_CPUFREQ failed(-5)"));
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_POST_NOTIFY));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"rpmsg_clk_changed_post_notify: KORV_EVENT_POST_CPUFREQ failed(-5)"));
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.pre), 1);
	KUNIT_EXPECT_EQ(test, atomic_read(&clk_l.post), 1);
}

/* without a listener a notice is acknowledged at once */
static void clk_no_listener_test(struct kunit *test)
{
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_PRE_NOTIFY));
	KUNIT_EXPECT_TRUE(test, clk_notice(test, RPMSG_CLK_CHANGED_POST_NOTIFY));
}

static struct kunit_case clk_cases[] = {
	KUNIT_CASE(clk_notices_test),
	KUNIT_CASE(clk_repeated_pre_test),
	KUNIT_CASE(clk_failing_listener_test),
	KUNIT_CASE(clk_no_listener_test),
	{}
};

static struct kunit_suite clk_suite = {
	.name = "rpmsg_clk",
	.init = clk_init,
	.test_cases = clk_cases,
};

/* ==== from user space ======================================================================== */

/* netlink, rpc_debug and the profile ioctls from a program (linux/user/korv_rpc_user.c) */
static void user_rpc_test(struct kunit *test)
{
	u32 *c = profile_area(), save[3];
	u64 mark = korv_log_mark();
	int ret;

	wait_ready(test, RP_RPC);
	memcpy(save, c + 64, sizeof(save));
	c[64] = 50;		/* offset 256 */
	c[65] = 7;		/* 260 */
	c[66] = 0;		/* 264 */
	ret = korv_run_user("/bin/korv_rpc_user", NULL);
	KUNIT_EXPECT_EQ_MSG(test, ret, 0, "checks failed (see korv_rpc_user: lines)");
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_rpc_user: netlink as root: done"));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_rpc_user: rpc_profile: done"));
	KUNIT_EXPECT_EQ(test, c[64], 20U);
	KUNIT_EXPECT_EQ(test, c[65], 7U);
	KUNIT_EXPECT_EQ(test, c[66], 5U);
	memcpy(c + 64, save, sizeof(save));
}

static struct kunit_case user_cases[] = {
	KUNIT_CASE(user_rpc_test),
	{}
};

static struct kunit_suite user_suite = {
	.name = "korv_user_rpc",
	.test_cases = user_cases,
};

kunit_test_suites(&rpc_suite, &rfs_suite, &clk_suite, &user_suite);
