// SPDX-License-Identifier: GPL-2.0
/* Helpers of the link's KUnit suites. */

#include <linux/delay.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kmsg_dump.h>
#include <linux/kthread.h>
#include <linux/mman.h>
#include <linux/mount.h>
#include <linux/sched/mm.h>
#include <linux/sched/signal.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/umh.h>

#include <linux/korvlink/test/korv_test_util.h>

// Provides the link's KUnit suites with log searches, timed waits, a user address space, private
// procfs and sysfs mounts and a way to run a program. A log check takes korv_log_mark() before the
// action and passes the mark to korv_log_since() or korv_log_wait() afterwards. The address space,
// mounts and opened files are KUnit resources recognised by their free function, so calls within
// one case share the first two. KUnit releases them newest first, which closes a file before its
// mount goes.
u64 korv_log_mark(void)
{
	struct kmsg_dump_iter iter;

	kmsg_dump_rewind(&iter);
	// After the rewind next_seq is the number the next record will get, so lines already logged
	// lie below the mark.
	return iter.next_seq;
}

bool korv_log_since(u64 mark, const char *text)
{
	struct kmsg_dump_iter iter;
	// Static to keep 1 KiB off the stack, hence the mutex around its use.
	static char line[1024];
	static DEFINE_MUTEX(lock);
	bool found = false;
	size_t len;

	mutex_lock(&lock);
	// The rewind starts at the oldest record available; the position is then moved up to the mark,
	// never back.
	kmsg_dump_rewind(&iter);
	if (iter.cur_seq < mark)
		iter.cur_seq = mark;
	// One byte is kept free for the terminator added below. Records are searched one by one, so a
	// text split over two of them is not found.
	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[len] = 0;
		if (strstr(line, text)) {
			found = true;
			break;
		}
	}
	mutex_unlock(&lock);
	return found;
}

bool korv_until(bool (*cond)(void *), void *arg, unsigned int ms)
{
	unsigned long end = jiffies + msecs_to_jiffies(ms);

	while (!cond(arg)) {
		// The condition is asked once more at the deadline, since it may have come true during the
		// last sleep.
		if (time_after(jiffies, end))
			return cond(arg);
		usleep_range(1000, 2000);
	}
	return true;
}

bool korv_log_wait(u64 mark, const char *text, unsigned int ms)
{
	unsigned int waited;

	// Counts sleeps of 10 ms and not the time spent searching: with ms = 25 the log is searched at
	// 0, 10 and 20, and with 0 still once.
	for (waited = 0; waited <= ms; waited += 10) {
		if (korv_log_since(mark, text))
			return true;
		usleep_range(10000, 11000);
	}
	return false;
}

/* ---- user memory -------------------------------------------------------------------- */

struct mm_struct *korv_user_mm_attach(void)
{
	struct mm_struct *mm;

	// Only a thread without an address space can take one on, so a second attach is refused.
	if (current->mm)
		return ERR_PTR(-EBUSY);
	mm = mm_alloc();
	if (!mm)
		return ERR_PTR(-ENOMEM);
	// A fresh mm has no layout; the size limit and the mmap base must be set before vm_mmap() can
	// look for a free range.
	mm->task_size = TASK_SIZE;
	arch_pick_mmap_layout(mm, &current->signal->rlim[RLIMIT_STACK]);
	kthread_use_mm(mm);
	return mm;
}

void korv_user_mm_detach(struct mm_struct *mm)
{
	kthread_unuse_mm(mm);
	// Dropping the last user tears down the mappings, so those made by korv_user_map() need no
	// unmapping of their own.
	mmput(mm);
}

void __user *korv_user_map(size_t size)
{
	unsigned long addr;

	// Works on the current address space, so korv_user_mm_attach() has to come first in a kernel
	// thread. Errors come back as NULL.
	addr = vm_mmap(NULL, 0, size, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, 0);
	return IS_ERR_VALUE(addr) ? NULL : (void __user *)addr;
}

static int korv_user_mm_init(struct kunit_resource *res, void *context)
{
	struct mm_struct *mm = korv_user_mm_attach();

	if (IS_ERR(mm))
		return PTR_ERR(mm);
	res->data = mm;
	return 0;
}

static void korv_user_mm_free(struct kunit_resource *res)
{
	korv_user_mm_detach(res->data);
}

static bool korv_user_mm_match(struct kunit *test, struct kunit_resource *res, void *data)
{
	// The free function identifies the kind of resource, so no name is needed.
	return res->free == korv_user_mm_free;
}

void __user *korv_test_user_buf(struct kunit *test, size_t size)
{
	struct kunit_resource *res;
	void __user *buf;

	// The first call in a case creates the address space, later ones only add a mapping. The
	// reference from the lookup can go at once, because the case's own list still holds the
	// resource.
	res = kunit_find_resource(test, korv_user_mm_match, NULL);
	if (res) {
		kunit_put_resource(res);
	} else if (!kunit_alloc_resource(test, korv_user_mm_init, korv_user_mm_free,
					 GFP_KERNEL, NULL)) {
		// This marks the case as failed but does not stop it, so callers must still check for
		// NULL.
		KUNIT_FAIL(test, "no address space for the test");
		return NULL;
	}
	buf = korv_user_map(size);
	if (!buf)
		KUNIT_FAIL(test, "vm_mmap failed");
	return buf;
}

/* ---- procfs -------------------------------------------------------------------------- */

static void korv_proc_mnt_free(struct kunit_resource *res)
{
	kern_unmount(res->data);
}

/* a private mount of the file system named data */
static bool korv_proc_mnt_match(struct kunit *test, struct kunit_resource *res, void *data)
{
	// The free function is compared first, because only then is data known to be a mount.
	return res->free == korv_proc_mnt_free &&
	       !strcmp(((struct vfsmount *)res->data)->mnt_sb->s_type->name, data);
}

/*
 * At once in the case's own kernel thread; after a case that ended early the runner
 * cleans up, which is no kernel thread and may not close files synchronously.
 */
static void korv_proc_file_free(struct kunit_resource *res)
{
	if (current->flags & PF_KTHREAD)
		__fput_sync(res->data);
	else
		fput(res->data);
}

static bool korv_file_match(struct kunit *test, struct kunit_resource *res, void *data)
{
	return res->free == korv_proc_file_free && res->data == data;
}

static struct file *korv_test_fs_open(struct kunit *test, const char *fs, const char *path,
				      int flags)
{
	struct kunit_resource *res;
	struct vfsmount *mnt;
	struct file *file;

	res = kunit_find_resource(test, korv_proc_mnt_match, (void *)fs);
	if (res) {
		mnt = res->data;
		kunit_put_resource(res);
	} else {
		struct file_system_type *proc = get_fs_type(fs);

		if (!proc)
			return ERR_PTR(-ENODEV);
		mnt = kern_mount(proc);
		// The mount is made by now, so the reference from get_fs_type() is no longer needed,
		// whether it succeeded or not.
		put_filesystem(proc);
		if (IS_ERR(mnt))
			return ERR_CAST(mnt);
		// Registered ahead of the file, so that the file is closed before the mount is released.
		kunit_alloc_resource(test, NULL, korv_proc_mnt_free, GFP_KERNEL, mnt);
	}
	// The path is relative to the root of the private mount, so nothing has to be mounted at /proc
	// or /sys.
	file = file_open_root_mnt(mnt, path, flags, 0);
	if (!IS_ERR(file))
		kunit_alloc_resource(test, NULL, korv_proc_file_free, GFP_KERNEL, file);
	return file;
}

// Hands back the error pointer without failing the case, for tests that expect a refusal;
// korv_test_proc_open() fails the case and returns NULL instead.
struct file *korv_test_proc_try_open(struct kunit *test, const char *path, int flags)
{
	return korv_test_fs_open(test, "proc", path, flags);
}

struct file *korv_test_sysfs_open(struct kunit *test, const char *path, int flags)
{
	struct file *file = korv_test_fs_open(test, "sysfs", path, flags);

	if (IS_ERR(file)) {
		KUNIT_FAIL(test, "cannot open /sys/%s: %ld", path, PTR_ERR(file));
		return NULL;
	}
	return file;
}

struct file *korv_test_proc_open(struct kunit *test, const char *path, int flags)
{
	struct file *file = korv_test_proc_try_open(test, path, flags);

	if (IS_ERR(file)) {
		KUNIT_FAIL(test, "cannot open %s: %ld", path, PTR_ERR(file));
		return NULL;
	}
	return file;
}

void korv_test_close(struct kunit *test, struct file *file)
{
	// Closes a file before the case ends. The lookup took a reference of its own, so it is dropped
	// along with the list's; a file not opened through these helpers is ignored.
	struct kunit_resource *res = kunit_find_resource(test, korv_file_match, file);

	if (res) {
		kunit_remove_resource(test, res);	/* closes it */
		kunit_put_resource(res);
	}
}

/* ---- user space ------------------------------------------------------------------------- */

int korv_run_user(const char *path, char **argv)
{
	static char *envp[] = { "HOME=/", "PATH=/bin", NULL };
	char *def_argv[] = { (char *)path, NULL };
	int ret;

	// Waiting for the process to end is what makes its wait status available here.
	ret = call_usermodehelper(path, argv ? argv : def_argv, envp, UMH_WAIT_PROC);
	if (ret < 0)
		return ret;
	// The low seven bits hold the signal that ended the program, reported as a shell does: signal
	// 9 gives 137. Otherwise status 0x0100 gives exit code 1, and a negative value above means the
	// program could not be run.
	if (ret & 0x7f)
		return 128 + (ret & 0x7f);
	return (ret >> 8) & 0xff;
}

void *korv_test_drvdata(struct kunit *test, const char *compat)
{
	struct device_node *np = of_find_compatible_node(NULL, NULL, compat);
	struct platform_device *pdev;
	void *data;

	KUNIT_ASSERT_NOT_NULL_MSG(test, np, "%s", compat);
	pdev = of_find_device_by_node(np);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL_MSG(test, pdev, "%s", compat);
	data = platform_get_drvdata(pdev);
	// The device reference is dropped before returning, so the data is valid only as long as the
	// driver stays bound.
	put_device(&pdev->dev);
	KUNIT_ASSERT_NOT_NULL_MSG(test, data, "%s", compat);
	return data;
}
