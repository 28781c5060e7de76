// SPDX-License-Identifier: GPL-2.0
/*
 * Spinlocks and mutexes shared with the RTOS.
 *
 * Spinlocks: 256 slots of 16 bytes in the shared memory, the first word of
 * each is the lock (0 free, 1 held), taken by an exclusive load/store loop on
 * both systems.  Slot 255 is never used.
 *
 * Mutexes: 13 entries of 16 bytes {spin word, owner, wait flags}.  Linux owns
 * an entry with owner 2; the Linux users of one id are serialised among
 * themselves by a per-id lock.  A Linux waiter sets wait bit 1 and polls;
 * the RTOS rings doorbell bit 5 when it releases an entry Linux waits for,
 * and Linux rings bit 4 (or 6) when it releases an entry the RTOS waits for.
 */
#define pr_fmt(fmt) fmt

#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/init.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/kernel.h>
#include <linux/mfd/syscon.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/preempt.h>
#include <linux/proc_fs.h>
#include <linux/regmap.h>
#include <linux/sched.h>
#include <linux/semaphore.h>
#include <linux/uaccess.h>

#include <linux/korvlink.h>
#include <linux/korvlink/xipc_mutex.h>
#include "xipc_mutex_internal.h"

/* ---------------------------------------------------------------- spinlocks */

struct xipc_slock_state xipc_slock;

static inline void xipc_raw_lock(u32 *word)
{
	u32 val, fail;

	asm volatile(
	"1:	ldaxr	%w0, [%2]\n"
	"	cbnz	%w0, 1b\n"
	"	stxr	%w1, %w3, [%2]\n"
	"	cbnz	%w1, 1b\n"
	: "=&r" (val), "=&r" (fail)
	: "r" (word), "r" (1)
	: "memory");
}

static inline void xipc_raw_unlock(u32 *word)
{
	/* the holder's writes before the lock word frees */
	smp_store_release(word, 0);
}

void __xipc_spin_lock(u32 *word)
{
	xipc_raw_lock(word);
}
EXPORT_SYMBOL(__xipc_spin_lock);

void __xipc_spin_unlock(u32 *word)
{
	xipc_raw_unlock(word);
}
EXPORT_SYMBOL(__xipc_spin_unlock);

void __xipc_spin_lock_irqsave(u32 *word, unsigned long *flags)
{
	local_irq_save(*flags);
	preempt_disable();
	xipc_raw_lock(word);
}
EXPORT_SYMBOL(__xipc_spin_lock_irqsave);

void __xipc_spin_unlock_irqrestore(u32 *word, unsigned long flags)
{
	xipc_raw_unlock(word);
	preempt_enable_no_resched();
	local_irq_restore(flags);
	preempt_check_resched();
}
EXPORT_SYMBOL(__xipc_spin_unlock_irqrestore);

int xipc_spin_lock_setup(u64 phys)
{
	if (xipc_slock.ready)
		return 0;
	/* Without shared memory there is no area to map (physical 0). */
	if (!phys)
		return 0;

	/* the whole area must lie in the region the RTOS announced for it */
	xipc_slock.virt = korvlink_lock_to_virt(phys, XIPC_SLOCK_SLOTS * XIPC_SLOCK_SLOT_SIZE);
	if (!xipc_slock.virt) {
		pr_err("%s: no room for the spinlocks at 0x%llx\n", "xipc_spin_lock_setup", phys);
		return 0;
	}
	xipc_slock.count = XIPC_SLOCK_SLOTS;
	pr_notice("%s: xipc_slock@0x%016lx\n", "xipc_spin_lock_setup",
		  (unsigned long)xipc_slock.virt);
	xipc_slock.ready = true;
	xipc_slock.count = XIPC_SLOCK_SLOTS - 1;
	return 0;
}
EXPORT_SYMBOL(xipc_spin_lock_setup);

static u32 *xipc_slock_word(int id, const char *fn, bool lock)
{
	if (lock && !xipc_slock.ready)
		xipc_spin_lock_setup(korvlink_shm_layout[KORVLINK_SHM_SPINLOCK]);
	if (id < 0 || id >= xipc_slock.count) {
		pr_err("%s: invalid id %d\n", fn, id);
		return NULL;
	}
	return (u32 *)((u8 *)xipc_slock.virt + id * XIPC_SLOCK_SLOT_SIZE);
}

void xipc_spin_lock_irqsave(int id, unsigned long *flags)
{
	u32 *word = xipc_slock_word(id, __func__, true);

	if (word)
		__xipc_spin_lock_irqsave(word, flags);
}
EXPORT_SYMBOL(xipc_spin_lock_irqsave);

void xipc_spin_unlock_irqrestore(int id, unsigned long flags)
{
	u32 *word = xipc_slock_word(id, __func__, false);

	if (word)
		__xipc_spin_unlock_irqrestore(word, flags);
}
EXPORT_SYMBOL(xipc_spin_unlock_irqrestore);

void xipc_spin_lock(int id)
{
	u32 *word = xipc_slock_word(id, __func__, true);

	if (word) {
		preempt_disable();
		xipc_raw_lock(word);
	}
}
EXPORT_SYMBOL(xipc_spin_lock);

void xipc_spin_unlock(int id)
{
	u32 *word = xipc_slock_word(id, __func__, false);

	if (word) {
		xipc_raw_unlock(word);
		preempt_enable();
	}
}
EXPORT_SYMBOL(xipc_spin_unlock);

static int __init xipc_spin_lock_init(void)
{
	return xipc_spin_lock_setup(korvlink_shm_layout[KORVLINK_SHM_SPINLOCK]);
}

static void __exit __maybe_unused xipc_spin_lock_exit(void)
{
}

/* ------------------------------------------------------------------ mutexes */

struct xipc_lock_set lock_set;

static bool xipc_mutex_id_ok(int id, const char *fn)
{
	if (id < 0 || id >= XIPC_MUTEX_NUM) {
		pr_err("%s: invalid id %d\n", fn, id);
		return false;
	}
	return true;
}

static struct xipc_mutex_entry *xipc_mutex_entry(int id)
{
	return &((struct xipc_mutex_entry *)lock_set.virt)[id];
}

static void xipc_mutex_ring(unsigned int bit)
{
	if (lock_set.regmap)
		regmap_update_bits_base(lock_set.regmap, SCRATCHPAD_SWI_SET,
					BIT(bit), BIT(bit), NULL, false, true);
}

/*
 * Gives the shared entry back when the last Linux user leaves it, ringing
 * the other side if it waits.  Called with the entry's spin word held.
 */
static void xipc_mutex_leave(int id, struct xipc_mutex_entry *e)
{
	u8 wait;

	if (--lock_set.local[id].count)
		return;
	WRITE_ONCE(e->owner, XIPC_MUTEX_OWNER_FREE);
	wait = READ_ONCE(e->wait);
	if (wait)
		xipc_mutex_ring(wait & XIPC_MUTEX_WAIT_BIT6 ?
				XIPC_MUTEX_DB_RELEASE2 : XIPC_MUTEX_DB_RELEASE);
}

/*
 * Takes mutex id for holder (a task, or the proc file's token).  Returns 0,
 * or -EINTR when an interruptible wait for the Linux side was interrupted;
 * the shared entry is then left as if this caller had never come.
 */
int xipc_mutex_lock_holder(int id, void *holder, bool interruptible)
{
	struct xipc_mutex_entry *e;
	struct xipc_mutex_local *l;
	unsigned long flags;

	if (!lock_set.ready)
		return 0;
	if (!xipc_mutex_id_ok(id, "xipc_mutex_lock"))
		return 0;

	e = xipc_mutex_entry(id);
	l = &lock_set.local[id];

	__xipc_spin_lock_irqsave(&e->spin, &flags);
	while (READ_ONCE(e->owner) & XIPC_MUTEX_OTHER_MASK) {
		WRITE_ONCE(e->wait, READ_ONCE(e->wait) | XIPC_MUTEX_WAIT_LINUX);
		__xipc_spin_unlock_irqrestore(&e->spin, flags);
		wait_for_completion_timeout(&l->released, 1);
		msleep(1);
		__xipc_spin_lock_irqsave(&e->spin, &flags);
	}
	WRITE_ONCE(e->owner, XIPC_MUTEX_OWNER_LINUX);
	WRITE_ONCE(e->wait, READ_ONCE(e->wait) & ~XIPC_MUTEX_WAIT_LINUX);
	l->count++;
	__xipc_spin_unlock_irqrestore(&e->spin, flags);

	if (interruptible) {
		if (down_interruptible(&l->sem)) {
			__xipc_spin_lock_irqsave(&e->spin, &flags);
			xipc_mutex_leave(id, e);
			__xipc_spin_unlock_irqrestore(&e->spin, flags);
			return -EINTR;
		}
	} else {
		down(&l->sem);
	}
	l->holder = holder;
	return 0;
}

void xipc_mutex_unlock_holder(int id, void *holder)
{
	struct xipc_mutex_entry *e;
	struct xipc_mutex_local *l;
	unsigned long flags;

	if (!lock_set.ready)
		return;
	if (!xipc_mutex_id_ok(id, "xipc_mutex_unlock"))
		return;

	e = xipc_mutex_entry(id);
	l = &lock_set.local[id];

	/* Linux must own the entry, and this holder the Linux side of it. */
	if (READ_ONCE(e->owner) != XIPC_MUTEX_OWNER_LINUX || l->holder != holder) {
		pr_err("xipc_mutex_unlock(%d) non-owner error\n", id);
		return;
	}

	l->holder = NULL;
	up(&l->sem);

	__xipc_spin_lock_irqsave(&e->spin, &flags);
	xipc_mutex_leave(id, e);
	__xipc_spin_unlock_irqrestore(&e->spin, flags);
}

void xipc_mutex_lock(int id)
{
	xipc_mutex_lock_holder(id, current, false);
}
EXPORT_SYMBOL(xipc_mutex_lock);

void xipc_mutex_unlock(int id)
{
	xipc_mutex_unlock_holder(id, current);
}
EXPORT_SYMBOL(xipc_mutex_unlock);

irqreturn_t ipc_mutex_isr(int irq, void *dev_id)
{
	struct xipc_mutex_entry *area = lock_set.virt;
	struct irq_data *d = irq_get_irq_data(irq);
	int i;

	if (lock_set.regmap && d)
		regmap_write(lock_set.regmap, SCRATCHPAD_SWI_CLEAR,
			     BIT(irqd_to_hwirq(d) - 39));

	for (i = 0; i < XIPC_MUTEX_NUM; i++)
		if (READ_ONCE(area[i].wait) & XIPC_MUTEX_WAIT_LINUX)
			complete_all(&lock_set.local[i].released);

	return IRQ_HANDLED;
}

/* ---------------------------------------------------------------- proc file */

/* The holder of a mutex taken through /proc/korvantis/mutex. */
char xipc_mutex_proc_holder;

static ssize_t xipc_mutex_proc_read(struct file *file, char __user *buf,
				    size_t count, loff_t *ppos)
{
	static const char usage[] =
		"\nusage: echo id [op] > /proc/korvantis/mutex\n"
		"    \"echo n +\" to lock mutex n\n"
		"    \"echo n -\" to unlock mutex n\n\n";

	return simple_read_from_buffer(buf, count, ppos, usage,
				       sizeof(usage) - 1);
}

static ssize_t xipc_mutex_proc_write(struct file *file, const char __user *ubuf,
				     size_t count, loff_t *ppos)
{
	char buf[128];
	size_t n = min_t(size_t, count, sizeof(buf) - 1);
	int id = -1;
	char op = 0;
	int ret;

	if (copy_from_user(buf, ubuf, n)) {
		pr_err("copy_from_user failed, aborting\n");
		return -EFAULT;
	}
	buf[n] = 0;

	if (sscanf(buf, "%d %c", &id, &op) < 2)
		op = 0;

	switch (op) {
	case '+':
		printk("try to lock mutex %d, %p\n", id, current);
		/*
		 * The lock outlives this write; it belongs to the file, not to
		 * the writing task, and a second "n +" waits interruptibly.
		 */
		ret = xipc_mutex_lock_holder(id, &xipc_mutex_proc_holder, true);
		if (ret)
			return ret;
		printk("done\n");
		break;
	case '-':
		printk("unlock mutex %d, %p\n", id, current);
		xipc_mutex_unlock_holder(id, &xipc_mutex_proc_holder);
		break;
	default:
		printk("unknow operations, try \"cat /proc/korvantis/mutex\" for details\n");
		break;
	}
	return count;
}

static const struct proc_ops xipc_mutex_proc_ops = {
	.proc_read	= xipc_mutex_proc_read,
	.proc_write	= xipc_mutex_proc_write,
	.proc_lseek	= default_llseek,
};

/* ------------------------------------------------------------------- set-up */

int xipc_mutex_of_init(struct device_node *np)
{
	struct regmap *regmap;
	unsigned int irq;
	void *area;
	int i, ret;

	if (!korvlink_shm_layout[KORVLINK_SHM_MUTEX]) {
		pr_err("%s: no shared memory\n", "xipc_mutex_of_init");
		return -ENODEV;
	}
	/* the whole area must lie in the region the RTOS announced for it */
	area = korvlink_lock_to_virt(korvlink_shm_layout[KORVLINK_SHM_MUTEX],
				     XIPC_MUTEX_NUM * sizeof(struct xipc_mutex_entry));
	if (!area) {
		pr_err("%s: no room for the mutexes at 0x%llx\n", "xipc_mutex_of_init",
		       korvlink_shm_layout[KORVLINK_SHM_MUTEX]);
		return -ENODEV;
	}
	lock_set.virt = area;
	pr_notice("%s: xipc_mutex@0x%016lx\n", "xipc_mutex_of_init",
		  (unsigned long)lock_set.virt);

	for (i = 0; i < XIPC_MUTEX_NUM; i++) {
		sema_init(&lock_set.local[i].sem, 1);
		init_completion(&lock_set.local[i].released);
		lock_set.local[i].count = 0;
		lock_set.local[i].holder = NULL;
	}

	/* the release interrupt clears its doorbell bit: the register map comes first */
	regmap = syscon_regmap_lookup_by_phandle(np, "krv,scr-regmap");
	if (IS_ERR(regmap)) {
		pr_err("no scr regmap!\n");
		return PTR_ERR(regmap);
	}
	lock_set.regmap = regmap;

	irq = irq_of_parse_and_map(np, 0);
	ret = request_irq(irq, ipc_mutex_isr, IRQF_SHARED | IRQF_TRIGGER_HIGH,
			  "xipc_mutex", &lock_set);
	if (ret) {
		pr_err("xipc_mutex_init err %d while requesting irq %d\n", ret, irq);
		lock_set.regmap = NULL;
		return ret;
	}
	lock_set.irq = irq;

	proc_create("mutex", 0644, get_korvantis_proc_dir(), &xipc_mutex_proc_ops);
	lock_set.ready = true;
	return 0;
}

static int __init xipc_mutex_probe(void)
{
	struct device_node *np;

	for_each_compatible_node(np, NULL, "korvantis,ipc-mutex")
		if (of_device_is_available(np))
			xipc_mutex_of_init(np);
	return 0;
}

subsys_initcall(xipc_spin_lock_init);
subsys_initcall(xipc_mutex_probe);
