/* SPDX-License-Identifier: GPL-2.0 */
/* State of the cross-OS locks, shared with their KUnit tests. */
#ifndef _KORVLINK_XIPC_MUTEX_INTERNAL_H
#define _KORVLINK_XIPC_MUTEX_INTERNAL_H

#include <linux/completion.h>
#include <linux/interrupt.h>
#include <linux/of.h>
#include <linux/semaphore.h>
#include <linux/korvlink.h>
#include <linux/korvlink/xipc_mutex.h>


struct xipc_slock_state {
	int count;		/* usable ids; 0 before set-up */
	void *virt;		/* the slot area */
	bool ready;
};

struct xipc_mutex_local {
	/* Serialises the Linux users of the id; released by whoever holds it. */
	struct semaphore sem;
	struct completion released;	/* signalled by the release interrupt */
	unsigned int count;		/* Linux users past the shared acquisition */
	void *holder;			/* task (or proc file) holding the Linux side */
};

struct xipc_lock_set {
	struct xipc_mutex_local local[XIPC_MUTEX_NUM];
	void *virt;			/* the mutex entries */
	struct regmap *regmap;		/* scratchpad */
	unsigned int irq;
	bool ready;
};

extern struct xipc_slock_state xipc_slock;
extern struct xipc_lock_set lock_set;
extern char xipc_mutex_proc_holder;

int xipc_mutex_lock_holder(int id, void *holder, bool interruptible);
void xipc_mutex_unlock_holder(int id, void *holder);
int xipc_mutex_of_init(struct device_node *np);
irqreturn_t ipc_mutex_isr(int irq, void *dev_id);

#endif
