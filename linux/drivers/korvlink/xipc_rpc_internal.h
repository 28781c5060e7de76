/* SPDX-License-Identifier: GPL-2.0 */
/* Internals of the RPC router that its tests reach. */
#ifndef _KORVLINK_XIPC_RPC_INTERNAL_H
#define _KORVLINK_XIPC_RPC_INTERNAL_H

#include <linux/korvlink/xipc_rpc.h>

struct rpmsg_device;
struct rpmsg_driver;
struct sock;

extern struct rpmsg_driver rpmsg_rpc_driver;

extern xipc_xprt_fn xipc_router_xprt[XIPC_HOST_NR];
extern struct sock *xipc_nl_sk[2];

int rpmsg_rpc_send_tx(void *msg, int len, u32 port);
struct rpmsg_device *rpmsg_rpc_get_bound(void);
long rpc_profile_update(const char __user *arg);
int rpc_profile_get_major(void);

#endif
