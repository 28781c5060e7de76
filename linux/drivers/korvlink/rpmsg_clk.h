/* SPDX-License-Identifier: GPL-2.0 */
/* Messages of the clock-change channel "KorvRpdev_CLK". */
#ifndef _KORVLINK_RPMSG_CLK_H
#define _KORVLINK_RPMSG_CLK_H

#include <linux/completion.h>
#include <linux/types.h>

#define RPMSG_CLK_ACK_RTOS		2	/* Linux -> RTOS: the notice was handled */
#define RPMSG_CLK_ACK_LINUX		3	/* RTOS -> Linux: completes rpmsg_clk_completion */
#define RPMSG_CLK_CHANGED_PRE_NOTIFY	4	/* RTOS -> Linux: a clock is about to change */
#define RPMSG_CLK_CHANGED_POST_NOTIFY	5	/* RTOS -> Linux: the change is done */

struct clk_msg {
	__le32 cmd;
	u8 rsvd[12];
} __packed;

extern struct completion rpmsg_clk_completion;

struct rpmsg_driver;
extern struct rpmsg_driver rpmsg_clk_driver;

#endif
