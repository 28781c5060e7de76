/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The simulated RTOS's ends of "xipc_rpc", "xipc_rfs" and "KorvRpdev_CLK": each keeps
 * the messages Linux sends on its channel (a count and the last one); tests send the
 * RTOS's side from their own thread with rp_send() and wait for Linux's answer.
 * File-service buffers live in a part of the shared memory Linux does not use.
 */
#ifndef _KORVLINK_TEST_RPC_PEER_H
#define _KORVLINK_TEST_RPC_PEER_H

#include <linux/types.h>

enum rp_chan { RP_RPC, RP_RFS, RP_CLK, RP_NR };

bool rp_ready(enum rp_chan c);		/* the client greeted the channel */
int rp_send(enum rp_chan c, const void *msg, u32 len);
unsigned int rp_count(enum rp_chan c);	/* messages Linux sent after its hello */
/* wait until more than n messages came; false after ms */
bool rp_wait(enum rp_chan c, unsigned int n, unsigned int ms);
/* the last message: its length, at most size bytes copied */
u32 rp_last(enum rp_chan c, void *buf, u32 size);

/* RTOS memory in the shared area for file-service buffers */
#define RP_SHM_SIZE	0x10000
void *rp_shm(u32 off);
u64 rp_shm_phys(u32 off);

#endif
