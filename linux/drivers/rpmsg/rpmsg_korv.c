// SPDX-License-Identifier: GPL-2.0
/*
 * Korvantis link helpers of the rpmsg transport: the client hello and the profiling
 * hooks of the data path (no effect in this system).
 */

#include <linux/korvlink.h>
#include <linux/module.h>
#include <linux/rpmsg.h>
#include <linux/string.h>

/* {channel name, 0xffffffff, the RTOS's endpoint}, from the client's endpoint */
int rpmsg_send_hello(struct rpmsg_device *rpdev)
{
	struct rpmsg_hello hello;

	memset(&hello, 0, sizeof(hello));
	strncpy(hello.name, rpdev->id.name, sizeof(hello.name));
	hello.any = cpu_to_le32(RPMSG_ADDR_ANY);
	hello.dst = cpu_to_le32(rpdev->dst);
	return rpmsg_send(rpdev->ept, &hello, sizeof(hello));
}
EXPORT_SYMBOL(rpmsg_send_hello);

static_assert(sizeof(struct rpmsg_hello) == 40);

u64 read_xipc_timer(void)
{
	return 0;
}
EXPORT_SYMBOL(read_xipc_timer);

int to_get_svq_buf_profile(void)
{
	return 0;
}
EXPORT_SYMBOL(to_get_svq_buf_profile);

int get_svq_buf_done_profile(u64 stamp, int index)
{
	return 0;
}
EXPORT_SYMBOL(get_svq_buf_done_profile);

int lnx_response_profile(u64 stamp, int index)
{
	return 0;
}
EXPORT_SYMBOL(lnx_response_profile);

int finish_rpmsg_profile(u64 rx_stamp, u64 start_stamp, int index)
{
	return 0;
}
EXPORT_SYMBOL(finish_rpmsg_profile);
