/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The simulated RTOS's side of the cross-OS locks: it takes and releases the
 * same spinlock words and mutex entries as Linux, by exclusive accesses of
 * its own, and rings doorbell bit 5 when it releases a mutex Linux waits for.
 * Tests call these from their own thread, standing in for an RTOS core.
 */
#ifndef _KORVLINK_TEST_XIPC_PEER_H
#define _KORVLINK_TEST_XIPC_PEER_H

#include <linux/types.h>

#define XP_OWNER_RTOS	1	/* owner byte of an entry the RTOS holds */

u32 *xp_spin_word(int id);
void xp_spin_take(int id);
void xp_spin_release(int id);

void xp_mutex_hold(int id);
/* gives the entry back; rings bit 5 when Linux marked itself waiting */
void xp_mutex_release(int id);
u8 xp_mutex_owner(int id);
u8 xp_mutex_wait(int id);
void xp_mutex_set_wait(int id, u8 wait);

/* times the peer saw Linux ring doorbell bit (4 or 6) */
unsigned int xp_doorbells(unsigned int bit);

struct korv_peer_service;
extern const struct korv_peer_service xipc_peer_service;

#endif
