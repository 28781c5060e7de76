/* SPDX-License-Identifier: GPL-2.0 */
/* Echo client of the Korvantis link. */
#ifndef _RPMSG_ECHO_H
#define _RPMSG_ECHO_H

#include <linux/moduleparam.h>
#include <linux/rpmsg.h>

extern struct rpmsg_device *rpmsg_echo_rpdev;	/* the channel probed last */
extern char *example_printk;
extern struct kparam_string example_printk_kps;

int rpmsg_echo_cb(struct rpmsg_device *rpdev, void *data, int len, void *priv, u32 src);
int rpmsg_example_printk(const char *val, const struct kernel_param *kp);
int rpmsg_echo_send(const void *data, int len);

#endif
