/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The simulated RTOS's end of "link_ctrl".
 *
 * It answers SUSPEND_PREPARE with the address of its hibernation area (in "ppm2"),
 * GET_MEM_INFO with the region of the type asked for, and both and SUSPEND_EXIT with
 * an ACK; it notes every message of Linux in order. A test makes it send the ACK with
 * which it resumes Linux (linkctrl_peer_wake), and sends its other messages through it.
 */
#ifndef _LINKCTRL_PEER_H
#define _LINKCTRL_PEER_H

#include <linux/types.h>

#define LCP_ADDR		0x440
#define LCP_AREA_PHYS		0x7f080000ULL	/* hibernation area */
#define LCP_TABLE_PHYS		0x7f081000ULL	/* its page-copy table */
#define LCP_TEXT_PHYS		0x7f0b0000ULL	/* room for texts Linux reads */
#define LCP_HEAP_PHYS		0x7f090000ULL
#define LCP_HEAP_SIZE		0x10000
#define LCP_DSP_PHYS		0x7f0a0000ULL
#define LCP_DSP_SIZE		0x8000
#define LCP_LOG			64

struct lcp_msg {
	u32 cmd;
	u64 p1, p2;
};

struct linkctrl_peer {
	/* what Linux sent, in order (the first LCP_LOG), and how many of each */
	struct lcp_msg log[LCP_LOG];
	unsigned int nlog;
	unsigned int count[16];

	/* set by tests */
	u32 total_pages, copy_pages;	/* the area's start values at each PREPARE */
	bool hold;			/* answer nothing */
	unsigned int answer_delay_ms;	/* wait before answering GET_MEM_INFO */
	unsigned int stray_acks;	/* ACKs of earlier requests, sent before the next answer */
	struct {
		u64 base, phys;
		u32 size;
	} mem[2];			/* GET_MEM_INFO's answers for types 0 and 1 */

	bool wake;			/* send the resume ACK on the next turn */
	unsigned int acks;		/* ACKs sent */
};

struct linkctrl_peer *linkctrl_peer(void);
void linkctrl_peer_reset(void);
void linkctrl_peer_wake(void);
/* a message of the RTOS on the channel; 0 or a negative errno */
int linkctrl_peer_send(const void *data, u32 len);
/* the answers held back while hold was set, given now */
void linkctrl_peer_release(void);

#endif
