/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Spinlocks and mutexes shared with the RTOS.
 *
 * The lock words live in the shared memory (spinlock slots at layout entry 6,
 * mutex entries at layout entry 7).  Both systems take them with exclusive
 * accesses: 0 = free, 1 = held.
 */
#ifndef _LINUX_KORVLINK_XIPC_MUTEX_H
#define _LINUX_KORVLINK_XIPC_MUTEX_H

#include <linux/types.h>

#define XIPC_SLOCK_ID_GPIO	0	/* every GPIO register sequence */
#define XIPC_MUTEX_ID_NAND	9	/* every NAND controller command */

#define XIPC_SLOCK_SLOTS	256	/* slots of 16 bytes; ids 0-254 usable */
#define XIPC_SLOCK_SLOT_SIZE	16
#define XIPC_MUTEX_NUM		13	/* mutex ids 0-12 */

/* Owner byte of a mutex entry. */
#define XIPC_MUTEX_OWNER_FREE	0
#define XIPC_MUTEX_OWNER_LINUX	2
#define XIPC_MUTEX_OTHER_MASK	0xfd	/* any of these bits: held by the RTOS */

/* Wait byte of a mutex entry. */
#define XIPC_MUTEX_WAIT_LINUX	0x02	/* a Linux task waits */
#define XIPC_MUTEX_WAIT_BIT6	0x04	/* the other side wants doorbell bit 6 */

/* Doorbells of the mutexes. */
#define XIPC_MUTEX_DB_RELEASE	4	/* Linux released, RTOS waits */
#define XIPC_MUTEX_DB_RELEASE2	6	/* same, waiter marked with wait bit 2 */
#define XIPC_MUTEX_DB_RTOS	5	/* RTOS released, Linux waits (SPI 12) */

struct xipc_mutex_entry {
	u32 spin;	/* entry spin word, taken like a spinlock slot */
	u8 owner;
	u8 wait;
	u8 rsv[10];
} __packed;
static_assert(sizeof(struct xipc_mutex_entry) == 16);

/* Lock words by address. */
void __xipc_spin_lock(u32 *word);
void __xipc_spin_unlock(u32 *word);
void __xipc_spin_lock_irqsave(u32 *word, unsigned long *flags);
void __xipc_spin_unlock_irqrestore(u32 *word, unsigned long flags);

/* Spinlocks by id (0-254). */
int xipc_spin_lock_setup(u64 phys);
void xipc_spin_lock_irqsave(int id, unsigned long *flags);
void xipc_spin_unlock_irqrestore(int id, unsigned long flags);
/*
 * Without irqsave: preemption is disabled while the slot is held, interrupts
 * are left as they are.  A lock that is also taken from interrupt context
 * must use the irqsave form.
 */
void xipc_spin_lock(int id);
void xipc_spin_unlock(int id);

/* Mutexes by id (0-12); may sleep. */
void xipc_mutex_lock(int id);
void xipc_mutex_unlock(int id);

#endif
