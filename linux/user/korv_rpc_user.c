// SPDX-License-Identifier: GPL-2.0
/*
 * The RPC router and the rpc_profile device as a program uses them, run in the test
 * guest from the kernel's tests (the user-mode helper, as root):
 *   - a call sent on netlink unit 25 to the program's own port comes back to it;
 *   - the same from an unprivileged user reaches nobody, neither itself nor another port;
 *   - /proc/korvantis/rpc_debug keeps the number written to it;
 *   - the rpc_profile ioctls, on counters the kernel test set up before and checks after:
 *     at byte offset 256: 50 -> max 100 -> min 20 -> max 10 (stays 20);
 *     at 260: 7, left alone by refused requests; at 264: 0 -> + 5 from a text that ends
 *     at the end of readable memory.
 * Lines go to the kernel log; the exit code is the number of failed checks.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/netlink.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#define NETLINK_XIPC		25
#define RPC_HDR_LEN		80
#define RPC_PROFILE_READ_TIMER	0x8004d000UL
#define RPC_PROFILE_UPDATE	0x4004d001UL
#define RPC_PROFILE_DONE	200

#define KORV_USER_NAME		"korv_rpc_user"
#include "korv_user.h"

static void put32(unsigned char *p, unsigned int v)
{
	memcpy(p, &v, 4);
}

/* an RPC call from (0, port) to (0, to), with a body of mark bytes */
static void rpc_call(unsigned char *m, size_t len, unsigned int port, unsigned int to,
		     unsigned char mark)
{
	memset(m, 0, len);
	put32(m + 0x08, port);		/* client port, host 0 */
	put32(m + 0x10, to);		/* server port, host 0 */
	memset(m + RPC_HDR_LEN, mark, len - RPC_HDR_LEN);
}

/*
 * How long a message that must come is waited for: it goes round through the RTOS, and
 * a slow or loaded machine (a checking kernel) may take seconds. recv() returns as soon
 * as it is there. A message that must not come is watched for QUIET_MS.
 */
#define ARRIVE_MS	30000
#define QUIET_MS	500

static int nl_open(unsigned int port, int timeout_ms)
{
	struct sockaddr_nl sa = { .nl_family = AF_NETLINK, .nl_pid = port };
	struct timeval tv = { timeout_ms / 1000, (timeout_ms % 1000) * 1000 };
	int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_XIPC);

	if (fd < 0)
		return -1;
	if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) ||
	    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv))) {
		close(fd);
		return -1;
	}
	return fd;
}

struct nl_msg {
	struct nlmsghdr h;
	unsigned char m[RPC_HDR_LEN + 16];
};

static int nl_send(int fd, const struct nl_msg *out)
{
	struct sockaddr_nl kernel = { .nl_family = AF_NETLINK };

	return sendto(fd, out, out->h.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof(kernel));
}

static void nl_prepare(struct nl_msg *out, unsigned int port, unsigned int to,
		       unsigned char mark)
{
	memset(out, 0, sizeof(*out));
	out->h.nlmsg_len = NLMSG_LENGTH(sizeof(out->m));
	rpc_call(out->m, sizeof(out->m), port, to, mark);
}

static void netlink_root(void)
{
	struct nl_msg out, in;
	int fd = nl_open(6000, ARRIVE_MS);
	ssize_t n;

	CHECK(fd >= 0);
	if (fd < 0)
		return;
	nl_prepare(&out, 6000, 6000, 0x5a);
	CHECK(nl_send(fd, &out) == (ssize_t)out.h.nlmsg_len);
	n = recv(fd, &in, sizeof(in), 0);
	CHECK(n == (ssize_t)NLMSG_LENGTH(sizeof(out.m)));
	if (n > 0) {
		CHECK(in.h.nlmsg_type == NLMSG_DONE);
		CHECK(in.h.nlmsg_pid == 0);
		CHECK(memcmp(in.m, out.m, sizeof(out.m)) == 0);
	}
	close(fd);
	say("netlink as root: done\n");
}

/* the child: an unprivileged user sends to itself and to the root's port 6002 */
static int netlink_user_child(void)
{
	struct nl_msg out, in;
	int fd;

	if (setgroups(0, NULL) || setgid(65534) || setuid(65534))
		return 10;
	fd = nl_open(6001, QUIET_MS);
	if (fd < 0)
		return 11;
	nl_prepare(&out, 6001, 6001, 0x11);
	if (nl_send(fd, &out) != (ssize_t)out.h.nlmsg_len)
		return 12;
	nl_prepare(&out, 6001, 6002, 0x12);
	if (nl_send(fd, &out) != (ssize_t)out.h.nlmsg_len)
		return 13;
	if (recv(fd, &in, sizeof(in), 0) >= 0 || errno != EAGAIN)
		return 14;
	return 0;
}

static void netlink_user(void)
{
	int fd = nl_open(6002, QUIET_MS), status = -1;
	struct nl_msg in;
	pid_t pid;

	CHECK(fd >= 0);
	pid = fork();
	if (pid == 0)
		_exit(netlink_user_child());
	CHECK(pid > 0);
	if (pid > 0)
		waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	if (WIFEXITED(status) && WEXITSTATUS(status))
		say("unprivileged child: %d\n", WEXITSTATUS(status));
	if (fd >= 0) {
		CHECK(recv(fd, &in, sizeof(in), 0) < 0 && errno == EAGAIN);
		close(fd);
	}
	say("netlink as an unprivileged user: done\n");
}

static void rpc_debug(void)
{
	char buf[16] = "";
	int fd = open("/proc/korvantis/rpc_debug", O_RDWR);
	ssize_t n;

	CHECK(fd >= 0);
	if (fd < 0)
		return;
	CHECK(write(fd, "77", 2) == 2);
	CHECK(pread(fd, buf, sizeof(buf) - 1, 0) == 2 && !strcmp(buf, "77"));
	n = write(fd, "12345678901", 11);
	CHECK(n < 0 && errno == ENOSPC);
	CHECK(write(fd, "0", 1) == 1);
	close(fd);
}

static int profile_major(void)
{
	FILE *f = fopen("/proc/devices", "r");
	char line[128], name[64];
	int major = -1, m;

	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "%d %63s", &m, name) == 2 && !strcmp(name, "rpc_profile"))
			major = m;
	fclose(f);
	return major;
}

static void profile(void)
{
	static const struct {
		const char *text;
		int ret, err;
	} cases[] = {
		{ "2 256 100", RPC_PROFILE_DONE, 0 },
		{ "3 256 20", RPC_PROFILE_DONE, 0 },
		{ "2 256 10", RPC_PROFILE_DONE, 0 },
		{ "4 260 4096", -1, EINVAL },		/* second offset outside the area */
		{ "1 4096 1", -1, EINVAL },
		{ "1 260", -1, EINVAL },
		{ "8 260 1", RPC_PROFILE_DONE, 0 },	/* no such operation: nothing changes */
	};
	long page = sysconf(_SC_PAGESIZE);
	int major = profile_major(), fd, i;
	char timer[16], *mem;

	CHECK(major > 0);
	unlink("/dev/rpc_profile");
	CHECK(mknod("/dev/rpc_profile", S_IFCHR | 0600, makedev(major, 0)) == 0);
	fd = open("/dev/rpc_profile", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		return;

	/* the timer as text with its zero byte; the link timer reads 0 here */
	memset(timer, 0x7f, sizeof(timer));
	CHECK(ioctl(fd, RPC_PROFILE_READ_TIMER, timer) == RPC_PROFILE_DONE);
	CHECK(!strcmp(timer, "0") && timer[2] == 0x7f);
	CHECK(ioctl(fd, RPC_PROFILE_READ_TIMER, NULL) < 0 && errno == EFAULT);

	for (i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++) {
		int ret;

		errno = 0;
		ret = ioctl(fd, RPC_PROFILE_UPDATE, cases[i].text);
		if (ret != cases[i].ret || (ret < 0 && errno != cases[i].err)) {
			failures++;
			say("FAIL update \"%s\": %d errno %d\n", cases[i].text, ret, errno);
		}
	}
	CHECK(ioctl(fd, RPC_PROFILE_UPDATE, NULL) < 0 && errno == EFAULT);

	/* a short text right before an unmapped page */
	mem = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(mem != MAP_FAILED);
	if (mem != MAP_FAILED) {
		CHECK(munmap(mem + page, page) == 0);
		strcpy(mem + page - 8, "1 264 5");
		CHECK(ioctl(fd, RPC_PROFILE_UPDATE, mem + page - 8) == RPC_PROFILE_DONE);
		munmap(mem, page);
	}
	CHECK(ioctl(fd, 0x4004d002UL, "1 264 1") < 0 && errno == ENOTTY);
	close(fd);
	unlink("/dev/rpc_profile");
	say("rpc_profile: done\n");
}

int main(void)
{
	korv_user_start();

	netlink_root();
	netlink_user();
	rpc_debug();
	profile();

	return korv_user_finish();
}
