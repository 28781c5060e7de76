// SPDX-License-Identifier: GPL-2.0
/*
 * The simulated RTOS's side of the cross-OS spinlocks and mutexes.
 */
#include <linux/atomic.h>
#include <linux/bits.h>
#include <linux/kernel.h>
#include <linux/korvlink.h>
#include <linux/korvlink/xipc_mutex.h>

#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/xipc_peer.h>

// Plays the RTOS end of the shared locks, working on the same spin words and mutex entries as the
// Linux driver. Mutex ownership changes only under the entry's spin word, and a release rings
// Linux if its wait bit is set. In the other direction, doorbells from Linux are counted here per
// bit and wake the peer's wait queue. Nothing resets the counts, so compare against an earlier
// reading.
static atomic_t xp_rings[8];

static void xp_lock_word(u32 *word)
{
	u32 val, fail;

	// The store fails if the word was written after the exclusive load, so the loop restarts from
	// the load; acquire ordering keeps the critical section after it.
	asm volatile(
	"1:	ldaxr	%w0, [%2]\n"
	"	cbnz	%w0, 1b\n"
	"	stxr	%w1, %w3, [%2]\n"
	"	cbnz	%w1, 1b\n"
	: "=&r" (val), "=&r" (fail)
	: "r" (word), "r" (1)
	: "memory");
}

static void xp_unlock_word(u32 *word)
{
	/* the holder's writes before the lock word frees */
	smp_store_release(word, 0);
}

u32 *xp_spin_word(int id)
{
	u8 *area = korvlink_phys_to_virt(korvlink_shm_layout[KORVLINK_SHM_SPINLOCK]);

	// The offset is in bytes, hence the u8 pointer: with 16-byte slots, id 3 is at byte 48. The id
	// must be in range.
	return (u32 *)(area + id * XIPC_SLOCK_SLOT_SIZE);
}

void xp_spin_take(int id)
{
	xp_lock_word(xp_spin_word(id));
}

void xp_spin_release(int id)
{
	xp_unlock_word(xp_spin_word(id));
}

static struct xipc_mutex_entry *xp_entry(int id)
{
	struct xipc_mutex_entry *area =
		korvlink_phys_to_virt(korvlink_shm_layout[KORVLINK_SHM_MUTEX]);

	return &area[id];
}

/* The RTOS holds the entry's spin word only with its interrupts off. */
void xp_mutex_hold(int id)
{
	struct xipc_mutex_entry *e = xp_entry(id);
	unsigned long flags;

	// Polls without setting a wait bit; the spin word is dropped between tries so that the owner
	// can release the entry.
	for (;;) {
		local_irq_save(flags);
		xp_lock_word(&e->spin);
		if (!READ_ONCE(e->owner)) {
			WRITE_ONCE(e->owner, XP_OWNER_RTOS);
			xp_unlock_word(&e->spin);
			local_irq_restore(flags);
			return;
		}
		xp_unlock_word(&e->spin);
		local_irq_restore(flags);
		cpu_relax();
	}
}

void xp_mutex_release(int id)
{
	struct xipc_mutex_entry *e = xp_entry(id);
	unsigned long flags;
	bool ring;

	local_irq_save(flags);
	xp_lock_word(&e->spin);
	WRITE_ONCE(e->owner, 0);
	// Linux sets its wait bit under this spin word after seeing an owner, so it either finds the
	// entry free or has its bit seen here.
	ring = READ_ONCE(e->wait) & XIPC_MUTEX_WAIT_LINUX;
	xp_unlock_word(&e->spin);
	local_irq_restore(flags);
	if (ring)
		korv_peer_ring(korv_peer_get(), XIPC_MUTEX_DB_RTOS);
}

u8 xp_mutex_owner(int id)
{
	return READ_ONCE(xp_entry(id)->owner);
}

u8 xp_mutex_wait(int id)
{
	return READ_ONCE(xp_entry(id)->wait);
}

void xp_mutex_set_wait(int id, u8 wait)
{
	WRITE_ONCE(xp_entry(id)->wait, wait);
}

unsigned int xp_doorbells(unsigned int bit)
{
	return bit < ARRAY_SIZE(xp_rings) ? atomic_read(&xp_rings[bit]) : 0;
}

static void xp_doorbell(struct korv_peer *peer, struct korv_peer_chan *ch, u32 bits)
{
	unsigned int b;

	for (b = 0; b < ARRAY_SIZE(xp_rings); b++)
		if (bits & BIT(b))
			atomic_inc(&xp_rings[b]);
	// Wake after counting, so that a woken waiter finds the new count.
	wake_up_all(korv_peer_wq(peer));
}

const struct korv_peer_service xipc_peer_service = {
	.name		= NULL,
	.addr		= 0x4f0,
	.doorbells	= BIT(XIPC_MUTEX_DB_RELEASE) | BIT(XIPC_MUTEX_DB_RELEASE2),
	.doorbell	= xp_doorbell,
};
