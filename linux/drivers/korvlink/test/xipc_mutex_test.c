// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the cross-OS spinlocks and mutexes, against the simulated
 * RTOS's lock partner (it holds lock words from the test's thread and rings
 * doorbell bit 5 through the GIC).
 */
#include <kunit/test.h>
#include <linux/completion.h>
#include <linux/cpumask.h>
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/irqflags.h>
#include <linux/kthread.h>
#include <linux/korvlink.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/sched/signal.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korv_test_util.h>
#include <linux/korvlink/test/xipc_peer.h>
#include "../xipc_mutex_internal.h"

// Runs the Linux lock calls in helper kthreads and in the test thread, and checks the result in
// the shared lock words, the local counts and the doorbell counters. A helper reports progress
// through an atomic and a completion in a struct it shares with the test, which polls them before
// it allows the next step. Both suites use this init, so their cases are skipped unless both lock
// areas are ready. The mutex id case expects free mutexes at its start, so the cases give back the
// locks they take.
static int xt_init(struct kunit *test)
{
	if (!xipc_slock.ready || !lock_set.ready)
		kunit_skip(test, "cross-OS locks not set up");
	return 0;
}

/*
 * A CPU for a Linux spinner: neither the test's, nor the peer's (the last),
 * and preferably not CPU 0, which keeps the time.
 */
static int xt_other_cpu(void)
{
	int cpu, pick = -1, self = smp_processor_id();

	// The last match wins. With CPUs 0 to 3 and the test on 1, both 0 and 2 qualify and 2 is
	// returned. With two CPUs and the test on 0, none qualifies and the test's own CPU is the
	// fallback.
	for_each_online_cpu(cpu)
		if (cpu != self && cpu != num_online_cpus() - 1)
			pick = cpu;
	return pick < 0 ? self : pick;
}

/* ---------------------------------------------------------------- spinlocks */

struct xt_spinner {
	int id;
	atomic_t got;
	// Sampled while the lock is held; the test reads it only after done has completed.
	bool irqs_off_inside;
	struct completion done;
};

static int xt_spin_fn(void *arg)
{
	struct xt_spinner *s = arg;
	unsigned long flags;

	xipc_spin_lock_irqsave(s->id, &flags);
	s->irqs_off_inside = irqs_disabled();
	atomic_set(&s->got, 1);
	xipc_spin_unlock_irqrestore(s->id, flags);
	// The last use of s, which lives on the test's stack: once this completes, the test may
	// return.
	complete(&s->done);
	return 0;
}

// Condition callback for korv_until, which hands back the pointer it was given.
static bool xt_got(void *arg)
{
	return atomic_read(&((struct xt_spinner *)arg)->got);
}

static void xipc_test_spin_held_by_peer(struct kunit *test)
{
	struct xt_spinner s = { .id = XIPC_SLOCK_ID_GPIO };
	struct task_struct *t;
	int self;

	/*
	 * The spinner keeps its CPU with interrupts off: the test, which
	 * releases the lock, must not be woken up there.
	 */
	self = get_cpu();
	put_cpu();
	KUNIT_ASSERT_EQ(test, set_cpus_allowed_ptr(current, cpumask_of(self)), 0);
	init_completion(&s.done);
	// Taken before the thread exists, so the spinner is certain to find the word held.
	xp_spin_take(s.id);

	t = kthread_create(xt_spin_fn, &s, "xt_spin");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	kthread_bind(t, xt_other_cpu());
	wake_up_process(t);

	/* the spinner has interrupts off: wait on the counter, not on jiffies */
	mdelay(50);
	KUNIT_EXPECT_EQ(test, atomic_read(&s.got), 0);	/* still spinning */

	xp_spin_release(s.id);
	KUNIT_EXPECT_TRUE(test, korv_until(xt_got, &s, 1000));
	// got is set inside the lock, so it says nothing about the unlock. Waiting for done makes the
	// check for a released word below valid, and keeps s alive until the spinner has finished with
	// it.
	wait_for_completion(&s.done);
	set_cpus_allowed_ptr(current, cpu_possible_mask);
	KUNIT_EXPECT_TRUE(test, s.irqs_off_inside);
	KUNIT_EXPECT_EQ(test, READ_ONCE(*xp_spin_word(s.id)), 0u);	/* released */
}

static void xipc_test_spin_ids(struct kunit *test)
{
	// 255 is the first id above the usable range, and -1 covers the negative side.
	static const int bad[] = { 255, 256, -1, 1000 };
	unsigned long flags = 0x5a5a;
	int i, pc;

	/* the highest usable id works in both forms */
	xipc_spin_lock_irqsave(254, &flags);
	KUNIT_EXPECT_TRUE(test, irqs_disabled());
	KUNIT_EXPECT_EQ(test, READ_ONCE(*xp_spin_word(254)), 1u);
	xipc_spin_unlock_irqrestore(254, flags);
	KUNIT_EXPECT_FALSE(test, irqs_disabled());
	KUNIT_EXPECT_EQ(test, READ_ONCE(*xp_spin_word(254)), 0u);

	/* the plain form keeps the holder from being preempted, irqs untouched */
	pc = preempt_count();
	xipc_spin_lock(7);
	// Without CONFIG_PREEMPT_COUNT, disabling preemption leaves no trace in preempt_count(), so
	// there would be nothing to compare.
	if (IS_ENABLED(CONFIG_PREEMPT_COUNT))
		KUNIT_EXPECT_EQ(test, preempt_count(), pc + 1);
	KUNIT_EXPECT_FALSE(test, irqs_disabled());
	KUNIT_EXPECT_EQ(test, READ_ONCE(*xp_spin_word(7)), 1u);
	xipc_spin_unlock(7);
	KUNIT_EXPECT_EQ(test, preempt_count(), pc);
	KUNIT_EXPECT_EQ(test, READ_ONCE(*xp_spin_word(7)), 0u);

	for (i = 0; i < ARRAY_SIZE(bad); i++) {
		// A marker, not a saved interrupt state. The refused lock must leave it unwritten, and the
		// matching unlock must ignore it rather than restore it.
		flags = 0x5a5a;
		pc = preempt_count();
		xipc_spin_lock_irqsave(bad[i], &flags);
		KUNIT_EXPECT_FALSE_MSG(test, irqs_disabled(), "id %d", bad[i]);
		KUNIT_EXPECT_EQ_MSG(test, flags, 0x5a5aUL, "id %d", bad[i]);
		xipc_spin_unlock_irqrestore(bad[i], flags);
		xipc_spin_lock(bad[i]);
		xipc_spin_unlock(bad[i]);
		// Checked after both forms: a lock that was refused while its unlock still dropped a
		// preemption level, or the reverse, would show up here.
		KUNIT_EXPECT_EQ_MSG(test, preempt_count(), pc, "id %d", bad[i]);
	}
	/* slot 255 lies past the usable ids and stays untouched */
	KUNIT_EXPECT_EQ(test, READ_ONCE(*xp_spin_word(255)), 0u);
}

/* ------------------------------------------------------------------ mutexes */

struct xt_locker {
	int id;
	atomic_t state;		/* 0 waiting, 1 holding, 2 released */
	// The test completes go_unlock, the thread completes done.
	struct completion go_unlock, done;
};

static int xt_lock_fn(void *arg)
{
	struct xt_locker *l = arg;

	xipc_mutex_lock(l->id);
	atomic_set(&l->state, 1);
	// Parks while holding the mutex, so the test can look at the owner and count for as long as it
	// needs. The same thread then does the unlock.
	wait_for_completion(&l->go_unlock);
	xipc_mutex_unlock(l->id);
	atomic_set(&l->state, 2);
	complete(&l->done);
	return 0;
}

static void xt_start_locker(struct kunit *test, struct xt_locker *l, int id)
{
	struct task_struct *t;

	// All fields are set before the thread starts, since it may lock, and wait on go_unlock, at
	// once.
	l->id = id;
	atomic_set(&l->state, 0);
	init_completion(&l->go_unlock);
	init_completion(&l->done);
	t = kthread_run(xt_lock_fn, l, "xt_lock%d", id);
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
}

// Takes a pointer to the mutex id. The bit in the shared wait byte tells the RTOS that Linux wants
// the mutex, so seeing it proves that a locker has got as far as waiting.
static bool xt_waiting(void *arg)
{
	return xp_mutex_wait(*(int *)arg) & XIPC_MUTEX_WAIT_LINUX;
}

// korv_until passes a single pointer, so this carries both lockers to xt_one_holds.
struct xt_pair {
	struct xt_locker *a, *b;
};

static bool xt_one_holds(void *arg)
{
	struct xt_pair *p = arg;

	return atomic_read(&p->a->state) == 1 || atomic_read(&p->b->state) == 1;
}

static bool xt_holds(void *arg)
{
	return atomic_read(&((struct xt_locker *)arg)->state) == 1;
}

static void xipc_test_mutex_two_waiters(struct kunit *test)
{
	struct xt_locker *a, *b, *first, *second;
	struct xt_pair pair;
	int id = XIPC_MUTEX_ID_NAND;

	a = kunit_kzalloc(test, sizeof(*a), GFP_KERNEL);
	b = kunit_kzalloc(test, sizeof(*b), GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, a);
	KUNIT_ASSERT_NOT_NULL(test, b);

	// Must come before the lockers start, or one of them would get the mutex without waiting.
	xp_mutex_hold(id);
	xt_start_locker(test, a, id);
	xt_start_locker(test, b, id);

	KUNIT_EXPECT_TRUE(test, korv_until(xt_waiting, &id, 1000));
	// The wait bit shows only that one locker has arrived. The pause gives the other time to queue
	// too, and gives a wrongly granted lock time to appear.
	msleep(30);
	KUNIT_EXPECT_EQ(test, atomic_read(&a->state), 0);
	KUNIT_EXPECT_EQ(test, atomic_read(&b->state), 0);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(id), XP_OWNER_RTOS);

	/* the RTOS lets go and rings bit 5: one task gets it, the other queues */
	xp_mutex_release(id);
	pair.a = a;
	pair.b = b;
	KUNIT_ASSERT_TRUE(test, korv_until(xt_one_holds, &pair, 2000));
	// Either locker may win, so the roles are taken from what is observed rather than from the
	// start order.
	first = atomic_read(&a->state) == 1 ? a : b;
	second = first == a ? b : a;
	KUNIT_EXPECT_TRUE(test, korv_until(xt_holds, first, 10));
	msleep(30);
	KUNIT_EXPECT_EQ(test, atomic_read(&second->state), 0);
	// The count covers the holder as well as those queued: one holding plus one waiting makes 2.
	KUNIT_EXPECT_EQ(test, lock_set.local[id].count, 2u);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(id), XIPC_MUTEX_OWNER_LINUX);
	// The remaining waiter is queued behind a Linux holder, not behind the RTOS, so the RTOS must
	// not be asked to ring for it.
	KUNIT_EXPECT_EQ(test, xp_mutex_wait(id) & XIPC_MUTEX_WAIT_LINUX, 0);

	complete(&first->go_unlock);
	wait_for_completion(&first->done);
	KUNIT_EXPECT_TRUE(test, korv_until(xt_holds, second, 1000));
	// The shared owner is Linux again for the second task; it becomes free only after the last
	// Linux user unlocks, as checked below.
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(id), XIPC_MUTEX_OWNER_LINUX);

	complete(&second->go_unlock);
	wait_for_completion(&second->done);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(id), XIPC_MUTEX_OWNER_FREE);
	KUNIT_EXPECT_EQ(test, lock_set.local[id].count, 0u);
}

struct xt_ring_case {
	u8 wait;
	int bit;		/* -1: no doorbell */
};

static void xipc_test_release_doorbell(struct kunit *test)
{
	// 0x04 selects the second doorbell even with 0x02 set beside it, as in 0x06, while 0x01 and
	// 0x08 select the first. An empty wait byte rings neither.
	static const struct xt_ring_case cases[] = {
		{ 0x01, XIPC_MUTEX_DB_RELEASE },
		{ 0x08, XIPC_MUTEX_DB_RELEASE },
		{ 0x04, XIPC_MUTEX_DB_RELEASE2 },
		{ 0x06, XIPC_MUTEX_DB_RELEASE2 },
		{ 0x00, -1 },
	};
	struct korv_peer *peer = korv_peer_get();
	int i, id = 3;

	KUNIT_ASSERT_NOT_NULL(test, peer);
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		// The counters run on across passes, so each pass compares against its own starting
		// values.
		unsigned int b4 = xp_doorbells(4), b6 = xp_doorbells(6);
		const struct xt_ring_case *c = &cases[i];

		xipc_mutex_lock(id);
		// Set while Linux holds the mutex, because the unlock picks the doorbell from this byte.
		xp_mutex_set_wait(id, c->wait);
		xipc_mutex_unlock(id);
		KUNIT_EXPECT_EQ(test, xp_mutex_owner(id), XIPC_MUTEX_OWNER_FREE);
		if (c->bit >= 0) {
			KUNIT_EXPECT_TRUE_MSG(test, korv_peer_wait(peer,
				xp_doorbells(c->bit) > (c->bit == 4 ? b4 : b6), 1000),
				"wait 0x%02x", c->wait);
		} else {
			// There is no event to wait for, so this leaves time for an unwanted ring to arrive.
			msleep(30);
		}
		// Summing both counters catches a ring on the wrong line as well. Starting from 2 and 1,
		// the sum must be 4 after wait 0x06, so ringing both lines would give 5 and fail; after
		// wait 0x00 it must stay 3.
		KUNIT_EXPECT_EQ_MSG(test, xp_doorbells(4) + xp_doorbells(6),
				    b4 + b6 + (c->bit >= 0), "wait 0x%02x", c->wait);
		/* the wait byte is the waiter's to clear */
		KUNIT_EXPECT_EQ(test, xp_mutex_wait(id), c->wait);
		// The next pass, and later users of this mutex, need to start with no waiter recorded.
		xp_mutex_set_wait(id, 0);
	}
}

static void xipc_test_mutex_ids(struct kunit *test)
{
	static const int bad[] = { 13, -1, 100 };
	int i;

	// Refused ids have no slot of their own to check, so the loop after this one looks for stray
	// changes in the valid slots.
	for (i = 0; i < ARRAY_SIZE(bad); i++) {
		xipc_mutex_lock(bad[i]);
		xipc_mutex_unlock(bad[i]);
	}
	for (i = 0; i < XIPC_MUTEX_NUM; i++) {
		KUNIT_EXPECT_EQ(test, xp_mutex_owner(i), 0);
		KUNIT_EXPECT_EQ(test, lock_set.local[i].count, 0u);
	}
	/* unlocking a mutex Linux does not own changes nothing */
	xp_mutex_hold(5);
	xipc_mutex_unlock(5);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(5), XP_OWNER_RTOS);
	xp_mutex_release(5);
}

/* ---------------------------------------------------------------- proc file */

/* Writes text to the file from ubuf, user memory of the calling thread. */
static ssize_t xt_proc_write(struct kunit *test, char __user *ubuf,
			     const char *text, size_t len)
{
	struct file *f = korv_test_proc_try_open(test, "korvantis/mutex", O_WRONLY);
	loff_t pos = 0;
	ssize_t ret;

	if (IS_ERR(f))
		return PTR_ERR(f);
	// copy_to_user returns the number of bytes it could not copy, so any nonzero result becomes
	// -EFAULT and nothing is written.
	ret = copy_to_user(ubuf, text, len) ? -EFAULT : vfs_write(f, ubuf, len, &pos);
	// Closing does not drop a mutex taken through the file: the proc case still finds mutex 9
	// owned by Linux after this returns.
	korv_test_close(test, f);
	return ret;
}

struct xt_proc_waiter {
	struct kunit *test;
	atomic_t state;		/* 0 running, 1 returned */
	ssize_t ret;
	struct completion done;
};

static int xt_proc_fn(void *arg)
{
	struct xt_proc_waiter *w = arg;

	// A kthread has no user address space, and the write needs a user buffer, so one is attached
	// for the duration.
	struct mm_struct *mm = korv_user_mm_attach();
	char __user *ubuf = IS_ERR(mm) ? NULL : korv_user_map(PAGE_SIZE);

	// Kthreads ignore signals by default; without this the test's SIGKILL would not end the wait
	// for the mutex.
	allow_signal(SIGKILL);
	w->ret = ubuf ? xt_proc_write(w->test, ubuf, "9 +", 3) : -ENOMEM;
	if (!IS_ERR(mm))
		korv_user_mm_detach(mm);
	atomic_set(&w->state, 1);
	complete(&w->done);
	// Stays alive after reporting, so that the thread ends only when the test calls kthread_stop.
	while (!kthread_should_stop())
		usleep_range(1000, 2000);
	return 0;
}

static void xipc_test_proc_file(struct kunit *test)
{
	char *long_text, buf[256];
	char __user *ubuf;
	struct xt_proc_waiter *w;
	struct task_struct *t;
	struct file *f;
	loff_t pos = 0;
	ssize_t n;

	ubuf = korv_test_user_buf(test, PAGE_SIZE);
	KUNIT_ASSERT_NOT_NULL(test, ubuf);
	f = korv_test_proc_open(test, "korvantis/mutex", O_RDONLY);
	KUNIT_ASSERT_NOT_NULL(test, f);
	n = vfs_read(f, ubuf, sizeof(buf) - 1, &pos);
	korv_test_close(test, f);
	KUNIT_ASSERT_GT(test, n, 0);
	KUNIT_ASSERT_EQ(test, copy_from_user(buf, ubuf, n), 0UL);
	// The read asks for at most 255 bytes, so n is a valid index into the 256-byte buffer.
	buf[n] = 0;
	KUNIT_EXPECT_STREQ(test, buf,
		"\nusage: echo id [op] > /proc/korvantis/mutex\n"
		"    \"echo n +\" to lock mutex n\n"
		"    \"echo n -\" to unlock mutex n\n\n");

	KUNIT_EXPECT_EQ(test, xt_proc_write(test, ubuf, "9 +", 3), 3);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(9), XIPC_MUTEX_OWNER_LINUX);

	/* the file holds it, not the writer: a task's unlock is refused */
	xipc_mutex_unlock(9);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(9), XIPC_MUTEX_OWNER_LINUX);

	/* a second "9 +" waits, and a fatal signal ends the wait */
	w = kunit_kzalloc(test, sizeof(*w), GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, w);
	init_completion(&w->done);
	w->test = test;
	t = kthread_run(xt_proc_fn, w, "xt_proc");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	// Holds the task_struct for send_sig and kthread_stop, even if the thread should exit early.
	get_task_struct(t);
	msleep(50);
	KUNIT_EXPECT_EQ(test, atomic_read(&w->state), 0);
	// One for the hold taken through the file and one for the blocked writer.
	KUNIT_EXPECT_EQ(test, lock_set.local[9].count, 2u);
	send_sig(SIGKILL, t, 1);
	KUNIT_EXPECT_TRUE(test, wait_for_completion_timeout(&w->done, HZ) > 0);
	KUNIT_EXPECT_EQ(test, w->ret, (ssize_t)-EINTR);
	// The interrupted writer has withdrawn its own entry, and the file's hold is untouched.
	KUNIT_EXPECT_EQ(test, lock_set.local[9].count, 1u);
	kthread_stop(t);
	put_task_struct(t);

	// An unknown operator is consumed like any other write, with all 3 bytes reported, but leaves
	// the mutex as it was.
	KUNIT_EXPECT_EQ(test, xt_proc_write(test, ubuf, "9 x", 3), 3);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(9), XIPC_MUTEX_OWNER_LINUX);
	KUNIT_EXPECT_EQ(test, xt_proc_write(test, ubuf, "9 -", 3), 3);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(9), XIPC_MUTEX_OWNER_FREE);
	KUNIT_EXPECT_EQ(test, lock_set.local[9].count, 0u);

	/* a long write is parsed from its first 127 bytes */
	long_text = kunit_kzalloc(test, 300, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, long_text);
	// Fills 299 of the 300 zeroed bytes, so the text stays terminated. The "4 -" at offset 130
	// lies beyond the parsed part: were it obeyed, mutex 4 would not be held afterwards. The
	// return value still covers all 299 bytes.
	memset(long_text, ' ', 299);
	memcpy(long_text, "4 +", 3);
	memcpy(long_text + 130, "4 -", 3);
	KUNIT_EXPECT_EQ(test, xt_proc_write(test, ubuf, long_text, 299), 299);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(4), XIPC_MUTEX_OWNER_LINUX);
	KUNIT_EXPECT_EQ(test, xt_proc_write(test, ubuf, "4 -", 3), 3);
	KUNIT_EXPECT_EQ(test, xp_mutex_owner(4), XIPC_MUTEX_OWNER_FREE);
}

static struct kunit_case xipc_cases[] = {
	KUNIT_CASE(xipc_test_spin_ids),
	KUNIT_CASE(xipc_test_spin_held_by_peer),
	KUNIT_CASE(xipc_test_mutex_ids),
	KUNIT_CASE(xipc_test_mutex_two_waiters),
	KUNIT_CASE(xipc_test_release_doorbell),
	KUNIT_CASE(xipc_test_proc_file),
	{}
};

static struct kunit_suite xipc_suite = {
	.name = "korvlink_xipc",
	.init = xt_init,
	.test_cases = xipc_cases,
};

/* With "guest2_shm", the lock areas live in the second guest's region. */
static void xipc_test_guest2_areas(struct kunit *test)
{
	u64 g = korvlink_guest_table[1].pool;
	unsigned long flags;

	if (!g)
		kunit_skip(test, "no guest2_shm on this machine");
	KUNIT_EXPECT_EQ(test, korvlink_shm_layout[KORVLINK_SHM_SPINLOCK], g + 0x446000);
	KUNIT_EXPECT_EQ(test, korvlink_shm_layout[KORVLINK_SHM_MUTEX], g + 0x447000);
	KUNIT_EXPECT_PTR_EQ(test, xipc_slock.virt, korvlink_phys_to_virt(g + 0x446000));
	KUNIT_EXPECT_PTR_EQ(test, lock_set.virt, korvlink_phys_to_virt(g + 0x447000));

	xipc_spin_lock_irqsave(1, &flags);
	// Lock words are 16 bytes apart, so id 1 is at offset 16. Reading through the mapped base
	// checks that the lock call really uses this area.
	KUNIT_EXPECT_EQ(test, READ_ONCE(*(u32 *)((u8 *)xipc_slock.virt + 16)), 1u);
	xipc_spin_unlock_irqrestore(1, flags);
	xipc_mutex_lock(2);
	// Mutex entries form an array indexed by id, so mutex 2 is the third entry.
	KUNIT_EXPECT_EQ(test, READ_ONCE(((struct xipc_mutex_entry *)lock_set.virt)[2].owner),
			XIPC_MUTEX_OWNER_LINUX);
	xipc_mutex_unlock(2);
}

static struct kunit_case xipc_guest2_cases[] = {
	KUNIT_CASE(xipc_test_guest2_areas),
	{}
};

static struct kunit_suite xipc_guest2_suite = {
	.name = "korvlink_guest2_xipc",
	.init = xt_init,
	.test_cases = xipc_guest2_cases,
};

kunit_test_suites(&xipc_suite, &xipc_guest2_suite);
