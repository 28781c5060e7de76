/* SPDX-License-Identifier: GPL-2.0 */
/* Helpers of the link's KUnit suites. */
#ifndef _KORV_TEST_UTIL_H
#define _KORV_TEST_UTIL_H

#include <kunit/test.h>
#include <linux/types.h>

struct file;
struct mm_struct;

/* kernel log: a mark, then whether a line containing text was logged since it */
u64 korv_log_mark(void);
bool korv_log_since(u64 mark, const char *text);
/* wait up to ms for such a line */
bool korv_log_wait(u64 mark, const char *text, unsigned int ms);
/* polls cond(arg) every millisecond or so; false when it still fails after ms */
bool korv_until(bool (*cond)(void *), void *arg, unsigned int ms);

/*
 * User memory for calling file operations that copy to or from user space: gives the
 * test's thread an address space (released when the test ends) and maps size bytes.
 */
void __user *korv_test_user_buf(struct kunit *test, size_t size);

/* the same for a thread of the test's own: attach an address space, map, detach */
struct mm_struct *korv_user_mm_attach(void);
void __user *korv_user_map(size_t size);
void korv_user_mm_detach(struct mm_struct *mm);

/*
 * Open a file under a private mount of procfs (path relative to /proc); the file is
 * closed and the mount released when the test ends, or at once by korv_test_close().
 */
struct file *korv_test_proc_open(struct kunit *test, const char *path, int flags);
struct file *korv_test_proc_try_open(struct kunit *test, const char *path, int flags);
void korv_test_close(struct kunit *test, struct file *file);
/* the same under a private mount of sysfs (path relative to /sys) */
struct file *korv_test_sysfs_open(struct kunit *test, const char *path, int flags);

/*
 * Run the program path of the test guest's initramfs (built from linux/user/) as root
 * through the user-mode helper and wait for it: its exit code, or a negative errno when
 * it could not be run, or 128 + the signal that ended it.
 */
int korv_run_user(const char *path, char **argv);

/* the driver data of the platform device made for the first node compatible with compat */
void *korv_test_drvdata(struct kunit *test, const char *compat);

#endif
