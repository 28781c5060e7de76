/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The RPC router of the Korvantis link: RPC messages between programs on Linux (host 0,
 * reached through netlink) and tasks on the RTOS (host 1, the rpmsg channel "xipc_rpc").
 */
#ifndef _LINUX_KORVLINK_XIPC_RPC_H
#define _LINUX_KORVLINK_XIPC_RPC_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define NETLINK_XIPC		25	/* messages whose server host is 0 or 1 */
#define NETLINK_XIPC_GUEST	26	/* server hosts 2 and 3 */

#define XIPC_HOST_LINUX		0
#define XIPC_HOST_RTOS		1
#define XIPC_HOST_NR		4

#define XIPC_BINDER_PORT	111	/* ipcbinder, for server host 0 */
#define XIPC_BINDER_PORT_GUEST	113	/* for server hosts 2 and 3 */

#define XIPC_RPC_CALL		0
#define XIPC_RPC_REPLY		1
#define XIPC_RPC_UNDELIVERED	11	/* status of the error reply to an undeliverable call */
#define XIPC_RPC_BINDER_CODE	4	/* set at 0x4c when a call goes to the binder */

/* The header fields the router reads and writes; the rest of a message is carried as is. */
struct xipc_rpc_msg {
	u8 client_host;			/* 0x00 */
	u8 server_host;			/* 0x01 */
	u8 rsvd0[6];
	__le32 client_port;		/* 0x08 */
	u8 rsvd1[4];
	__le32 server_port;		/* 0x10 */
	__le32 no_err_reply;		/* 0x14: nonzero = no error reply */
	__le64 binder_arg;		/* 0x18: the old value at 0x4c after a redirect */
	u8 rsvd2[16];
	__le32 rx_stamp;		/* 0x30: link timer when it came from the RTOS */
	u8 rsvd3[8];
	__le32 tx_stamp;		/* 0x3c: link timer when it left for the RTOS */
	__le32 type;			/* 0x40: 0 call, else reply */
	__le32 status;			/* 0x44 */
	u8 rsvd4[4];
	__le32 binder_code;		/* 0x4c, signed */
} __packed;

#define XIPC_RPC_HDR_LEN	sizeof(struct xipc_rpc_msg)	/* 80 */

/* a transport: sends one message to a port of its host */
typedef int (*xipc_xprt_fn)(void *msg, int len, u32 port);

int xipc_router_register_xprt(int host, xipc_xprt_fn xprt);
int xipc_router_send(void *msg, int len);
int xipc_nl_send(void *msg, int len, u32 port);

/* the rpc_profile character device */
#define RPC_PROFILE_IOC_MAGIC		0xd0
#define RPC_PROFILE_IOC_READ_TIMER	_IOR(RPC_PROFILE_IOC_MAGIC, 0, int)	/* 0x8004d000 */
#define RPC_PROFILE_IOC_UPDATE		_IOW(RPC_PROFILE_IOC_MAGIC, 1, int)	/* 0x4004d001 */
#define RPC_PROFILE_DONE		200	/* what both requests return */
#define RPC_PROFILE_TEXT_MAX		200
#define RPC_PROFILE_AREA_SIZE		0x1000

#endif
