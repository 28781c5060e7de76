// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of korvfs: mounted on the simulated RTOS's file server and
 * driven through the VFS (kernel mounts, opens, reads, writes, listings,
 * attribute changes); the server reports what reached it.
 */
#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/dcache.h>
#include <linux/file.h>
#include <linux/kthread.h>
#include <linux/fs.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/pagemap.h>
#include <linux/rpmsg.h>
#include <linux/slab.h>
#include <linux/stat.h>
#include <linux/vmalloc.h>
#include <linux/writeback.h>

#include "../internal.h"
#include "korvfs.h"
#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korv_test_util.h>
#include <linux/korvlink/test/korvfs_peer.h>


// Runs before each case, so no case depends on what an earlier one left in the server: kp_reset
// starts the command counters from zero again, which is why many cases compare them with absolute
// numbers.
static int kt_init(struct kunit *test)
{
	int i;

	// Binding the channel is asynchronous to the suite, hence the polling: 500 rounds of at least
	// 10 ms give it about five seconds. Without a channel each case is skipped rather than failed.
	for (i = 0; i < 500 && !READ_ONCE(korvfs_rpdev); i++)
		usleep_range(10000, 11000);
	if (!READ_ONCE(korvfs_rpdev))
		kunit_skip(test, "channel xipc_vfs not bound");
	kp_reset();
	return 0;
}

// Returns a mount that the caller ends with kern_unmount, or an ERR_PTR. src goes through
// unchanged, NULL included, so the mount test can see how the file system itself treats it.
static struct vfsmount *kt_mount(const char *src)
{
	struct file_system_type *t = get_fs_type("korvfs");
	struct vfsmount *m;

	if (!t)
		return ERR_PTR(-ENODEV);
	/* a kernel-internal mount goes away at once on kern_unmount */
	m = vfs_kern_mount(t, SB_KERNMOUNT, src, NULL);
	// get_fs_type took a reference that only had to last for the mount call; it is dropped whether
	// the mount worked or not, since a live superblock holds its own.
	put_filesystem(t);
	return m;
}

// For the cases where mounting is not the subject: a failed assertion ends the case here, so
// callers use the result without a check.
static struct vfsmount *kt_mount_c(struct kunit *test)
{
	struct vfsmount *m = kt_mount("c");

	KUNIT_ASSERT_FALSE_MSG(test, IS_ERR(m), "mount: %ld", PTR_ERR(m));
	return m;
}

// name is taken relative to the root of the mount. The 0644 matters only when O_CREAT makes a new
// file. The result is a file for kt_close, or an ERR_PTR.
static struct file *kt_open(struct vfsmount *m, const char *name, int flags)
{
	return file_open_root_mnt(m, name, flags, 0644);
}

/* The last reference, released here and now (the test runs in a kthread). */
static void kt_close(struct file *f)
{
	// A plain fput in a kthread leaves the final release to a work item. The cases read the
	// server's counters right after closing, so the release, with its write-back and CLOSE, must
	// be over when this returns.
	__fput_sync(f);
}

// On success the caller owes a path_put. The walk goes through the dentry cache and its
// revalidation, so a lookup may itself send requests; korvfs_test_quick_stat relies on that.
static int kt_path(struct vfsmount *m, const char *name, struct path *p)
{
	return vfs_path_lookup(m->mnt_root, m, name, 0, p);
}

enum kt_op { KT_MKDIR, KT_UNLINK, KT_RMDIR };

// Does what the system calls do around vfs_mkdir, vfs_unlink and vfs_rmdir: the parent stays
// locked from the lookup to the end of the operation, as both steps require, so the dentry cannot
// change in between. Only names directly under the root of the mount work.
static int kt_dirop(struct vfsmount *m, const char *name, enum kt_op op)
{
	struct dentry *parent = m->mnt_root, *d;
	struct inode *dir = d_inode(parent);
	int ret;

	inode_lock_nested(dir, I_MUTEX_PARENT);
	d = lookup_one_len(name, parent, strlen(name));
	if (IS_ERR(d)) {
		inode_unlock(dir);
		return PTR_ERR(d);
	}
	switch (op) {
	case KT_MKDIR:
		ret = vfs_mkdir(&init_user_ns, dir, d, 0755);
		break;
	case KT_UNLINK:
		// A lookup of a missing name succeeds with a negative dentry, not with an error, so the
		// missing name has to be turned into -ENOENT here.
		ret = d_really_is_negative(d) ? -ENOENT :
			vfs_unlink(&init_user_ns, dir, d, NULL);
		break;
	default:
		ret = d_really_is_negative(d) ? -ENOENT :
			vfs_rmdir(&init_user_ns, dir, d);
		break;
	}
	dput(d);
	inode_unlock(dir);
	return ret;
}

// Both names lie in the root directory, so the old and new parent are the same and lock_rename
// takes a single lock. An existing target is allowed: the cases use this to rename over files and
// directories.
static int kt_rename(struct vfsmount *m, const char *from, const char *to)
{
	struct dentry *parent = m->mnt_root, *od, *nd;
	// Zeroed so that the fields not set below, the rename flags among them, ask for a plain rename
	// that may replace its target.
	struct renamedata rd = { };
	int ret;

	lock_rename(parent, parent);
	od = lookup_one_len(from, parent, strlen(from));
	nd = lookup_one_len(to, parent, strlen(to));
	// Both lookups have run by now, even if the first failed. The first error wins, and each
	// dentry is released below on its own, depending on whether its lookup succeeded.
	ret = IS_ERR(od) ? PTR_ERR(od) : IS_ERR(nd) ? PTR_ERR(nd) : 0;
	if (!ret) {
		rd.old_mnt_userns = &init_user_ns;
		rd.new_mnt_userns = &init_user_ns;
		rd.old_dir = d_inode(parent);
		rd.new_dir = d_inode(parent);
		rd.old_dentry = od;
		rd.new_dentry = nd;
		ret = vfs_rename(&rd);
	}
	if (!IS_ERR(od))
		dput(od);
	if (!IS_ERR(nd))
		dput(nd);
	unlock_rename(parent, parent);
	return ret;
}

// Does a fresh lookup and then asks for the attributes as stat(2) would, leaving it to the file
// system whether the server is asked. korvfs_test_getattr_after_listing counts the requests that
// result.
static int kt_getattr(struct vfsmount *m, const char *name, struct kstat *st)
{
	struct path p;
	int ret = kt_path(m, name, &p);

	if (ret)
		return ret;
	ret = vfs_getattr(&p, st, STATX_BASIC_STATS, AT_STATX_SYNC_AS_STAT);
	path_put(&p);
	return ret;
}

// Truncates by path, without an open file, so SET_SIZE is reached through the attribute change and
// not through an open with O_TRUNC.
static int kt_truncate(struct vfsmount *m, const char *name, loff_t size)
{
	struct path p;
	int ret = kt_path(m, name, &p);

	if (ret)
		return ret;
	ret = vfs_truncate(&p, size);
	path_put(&p);
	return ret;
}

// How often the server has seen cmd since the last kp_reset. The copy of the statistics lives on
// the heap only for the call; if it cannot be allocated the result is 0.
static u32 kt_count(unsigned int cmd)
{
	struct kp_stats *s = kmalloc(sizeof(*s), GFP_KERNEL);
	u32 n = 0;

	if (s) {
		kp_get_stats(s);
		n = s->ncmd[cmd];
		kfree(s);
	}
	return n;
}

// A snapshot, which does not move on with the server: cases take a new one after each step. The
// memory belongs to the test and goes at its end, so callers never free it.
static struct kp_stats *kt_stats(struct kunit *test)
{
	struct kp_stats *s = kunit_kzalloc(test, sizeof(*s), GFP_KERNEL);

	KUNIT_ASSERT_NOT_NULL(test, s);
	kp_get_stats(s);
	return s;
}

// Callers name just the modes they want, and the rest of the struct is zero. A later call
// therefore also ends earlier modes, as korvfs_test_volume_fails does to let VOLUME succeed again.
// Volume type 0 is replaced by 3 so that cases about something else get an ordinary volume.
static void kt_modes(struct kp_modes m)
{
	if (!m.volume_type)
		m.volume_type = 3;
	kp_set_modes(&m);
}

// The expected byte depends on the seed and the index, so buf must start at offset 0 of the file.
// Pages that were swapped or shifted show up as well as damaged ones. A length of 0 matches.
static bool kt_matches(const u8 *buf, size_t len, u32 seed)
{
	size_t i;

	for (i = 0; i < len; i++)
		if (buf[i] != kp_pattern_byte(seed, i))
			return false;
	return true;
}

/* ------------------------------------------------------------------- mount */

static void korvfs_test_mount(struct kunit *test)
{
	static const struct {
		const char *src;
		int err;
		const char *sent;
	} table[] = {
		{ "c", 0, "c:/*" },			/* a drive letter */
		{ "c:/media/", 0, "c:/media/*" },	/* one trailing slash goes */
		{ "c:/media", 0, "c:/media/*" },
		{ "c:/nothere", -ENODEV, "c:/nothere/*" },
	};
	int i;

	KUNIT_ASSERT_EQ(test, kp_mkdir("media"), 0);
	for (i = 0; i < ARRAY_SIZE(table); i++) {
		struct vfsmount *m = kt_mount(table[i].src);
		// Taken before the result is looked at, because a refused mount has sent its path too; the
		// "c:/nothere" row checks both the path and the error.
		struct kp_stats *s = kt_stats(test);

		KUNIT_EXPECT_STREQ_MSG(test, s->last_mount, table[i].sent, "%s", table[i].src);
		if (table[i].err) {
			KUNIT_EXPECT_EQ_MSG(test, IS_ERR(m) ? PTR_ERR(m) : 0L,
					    (long)table[i].err, "%s", table[i].src);
		} else {
			KUNIT_EXPECT_FALSE_MSG(test, IS_ERR(m), "%s", table[i].src);
			if (!IS_ERR(m))
				kern_unmount(m);
		}
	}
	// Without a source there is no path to build, so the mount is refused with -EINVAL.
	KUNIT_EXPECT_EQ(test, PTR_ERR(kt_mount(NULL)), -EINVAL);
}

/* -------------------------------------------------------------- page reads */

static void korvfs_test_read(struct kunit *test)
{
	// 160 KiB are 40 pages of 4 KiB, more than the 32 that one READ carries, so the read has to be
	// split.
	const size_t len = 160 * 1024;
	struct vfsmount *m;
	struct kp_stats *s;
	struct file *f;
	loff_t pos = 0;
	u8 *buf;

	KUNIT_ASSERT_EQ(test, kp_put_pattern("big", len, 7), 0);
	m = kt_mount_c(test);
	// One page longer than the file: the read asks for more than there is and must come back with
	// exactly len bytes at the end of the file.
	buf = vzalloc(len + 4096);
	KUNIT_ASSERT_NOT_NULL(test, buf);

	f = kt_open(m, "big", O_RDONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, kernel_read(f, buf, len + 4096, &pos), (ssize_t)len);
	KUNIT_EXPECT_TRUE(test, kt_matches(buf, len, 7));
	kt_close(f);

	/* 40 pages: one READ of 32 pages and one of 8 */
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->nreads, 2u);
	KUNIT_EXPECT_EQ(test, s->read_pages[0], 32u);
	KUNIT_EXPECT_EQ(test, s->read_pages[1], 8u);
	// Both READs go through one handle, opened once and closed once.
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_OPEN], 1u);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_CLOSE], 1u);
	vfree(buf);
	kern_unmount(m);
}

static void korvfs_test_read_fails(struct kunit *test)
{
	// Marks the present end of the log, so that a message from an earlier case cannot satisfy the
	// check below.
	u64 mark = korv_log_mark();
	struct vfsmount *m;
	struct file *f;
	loff_t pos = 0;
	char buf[64];

	KUNIT_ASSERT_EQ(test, kp_put_pattern("f", 8192, 1), 0);
	m = kt_mount_c(test);
	// Only READ fails, so the open still succeeds and the error has to come from filling the page.
	// The mode is a bit mask indexed by command number.
	kt_modes((struct kp_modes){ .fail = BIT(KORVFS_CMD_READ) });
	f = kt_open(m, "f", O_RDONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, kernel_read(f, buf, sizeof(buf), &pos), (ssize_t)-EIO);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "readpage failed"));
	kt_close(f);
	kern_unmount(m);
}

/* The RTOS need not zero a page past the end of the file; Linux does. */
static void korvfs_test_read_tail_zero(struct kunit *test)
{
	struct vfsmount *m;
	struct page *page;
	struct file *f;
	loff_t pos = 0;
	u8 *buf, *p;
	int i, bad = 0;

	// 5000 bytes are one full page and 904 bytes of a second, which leaves 3192 bytes of that page
	// beyond the end of the file.
	KUNIT_ASSERT_EQ(test, kp_put_pattern("t", 5000, 3), 0);
	m = kt_mount_c(test);
	kt_modes((struct kp_modes){ .dirty_tail = true });
	buf = kunit_kzalloc(test, 8192, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	f = kt_open(m, "t", O_RDONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, kernel_read(f, buf, 8192, &pos), 5000L);
	KUNIT_EXPECT_TRUE(test, kt_matches(buf, 5000, 3));

	// kernel_read stops at the file size and can never show the tail, though a memory mapping
	// would. So the cached page with index 1 is inspected directly, under a reference of its own.
	page = find_get_page(file_inode(f)->i_mapping, 1);
	KUNIT_ASSERT_NOT_NULL(test, page);
	p = kmap_local_page(page);
	// Starts at 5000 - 4096 = 904, the first byte of the page that lies past the end of the file.
	for (i = 5000 - 4096; i < PAGE_SIZE; i++)
		bad += p[i] != 0;
	kunmap_local(p);
	put_page(page);
	KUNIT_EXPECT_EQ(test, bad, 0);
	kt_close(f);
	kern_unmount(m);
}

/* A reply naming other pages than the request cannot complete them. */
static void korvfs_test_reply_pages_ignored(struct kunit *test)
{
	// 40 pages make more than one READ, and the 33 pages written further down make more than one
	// WRITE, so replies with wrong page lists are met for full and for short requests.
	const size_t len = 40 * 4096;
	struct vfsmount *m;
	struct file *f;
	loff_t pos = 0;
	u8 *buf;
	int i;

	KUNIT_ASSERT_EQ(test, kp_put_pattern("r", len, 9), 0);
	m = kt_mount_c(test);
	kt_modes((struct kp_modes){ .spoil_pages = true });
	buf = vzalloc(len);
	KUNIT_ASSERT_NOT_NULL(test, buf);

	f = kt_open(m, "r", O_RDONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, kernel_read(f, buf, len, &pos), (ssize_t)len);
	KUNIT_EXPECT_TRUE(test, kt_matches(buf, len, 9));
	kt_close(f);

	f = kt_open(m, "w", O_WRONLY | O_CREAT);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	// The read left pos at the end of "r"; the new file has to be written from its start for the
	// pattern to line up.
	pos = 0;
	for (i = 0; i < 33; i++)
		KUNIT_EXPECT_EQ(test, kernel_write(f, buf + i * 4096, 4096, &pos), 4096L);
	kt_close(f);	/* write-back completes all 33 pages */
	// Cleared so that the comparison proves what the server stored and not what the buffer still
	// held from the read.
	memset(buf, 0, len);
	KUNIT_EXPECT_EQ(test, kp_get("w", buf, len), (ssize_t)(33 * 4096));
	KUNIT_EXPECT_TRUE(test, kt_matches(buf, 33 * 4096, 9));
	vfree(buf);
	kern_unmount(m);
}

/* ------------------------------------------------------------- page writes */

static void korvfs_test_write_33_pages(struct kunit *test)
{
	struct vfsmount *m;
	struct kp_stats *s;
	struct file *f;
	loff_t pos = 0;
	u8 *buf, *back;
	int i;

	// Watches when dirty pages leave: 31 pages stay in the cache, the 32nd sends one full WRITE,
	// and the 33rd waits for the close.
	m = kt_mount_c(test);
	buf = vzalloc(33 * 4096);
	back = vzalloc(33 * 4096);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, back);
	for (i = 0; i < 33 * 4096; i++)
		buf[i] = kp_pattern_byte(5, i);

	f = kt_open(m, "new", O_WRONLY | O_CREAT | O_TRUNC);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	for (i = 0; i < 31; i++)
		KUNIT_EXPECT_EQ(test, kernel_write(f, buf + i * 4096, 4096, &pos), 4096L);
	// Gives a WRITE sent too early the time to arrive; a count of zero taken at once would prove
	// nothing. The same wait follows the 33rd page.
	msleep(20);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_WRITE), 0u);

	/* the 32nd dirty page pushes all 32 */
	KUNIT_EXPECT_EQ(test, kernel_write(f, buf + 31 * 4096, 4096, &pos), 4096L);
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_WRITE, 1, 1000));
	KUNIT_EXPECT_EQ(test, kernel_write(f, buf + 32 * 4096, 4096, &pos), 4096L);
	msleep(20);
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->nwrites, 1u);
	KUNIT_EXPECT_EQ(test, s->write_pages[0], 32u);

	/* the close flushes the rest */
	kt_close(f);
	// Valid straight after kt_close, because the release has run to its end by then: the second
	// WRITE carries the one page left over.
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->nwrites, 2u);
	KUNIT_EXPECT_EQ(test, s->write_pages[1], 1u);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_CLOSE], 1u);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_CREATE], 1u);
	KUNIT_EXPECT_STREQ(test, s->last_mode, "w");
	// kp_get reads the server's own copy, so the comparison does not pass through the page cache.
	KUNIT_EXPECT_EQ(test, kp_get("new", back, 33 * 4096), (ssize_t)(33 * 4096));
	KUNIT_EXPECT_EQ(test, memcmp(buf, back, 33 * 4096), 0);
	vfree(buf);
	vfree(back);
	kern_unmount(m);
}

// Checks the mode string twice for each row: as the server received it at the open, and as
// korvfs_open_mode computes it from the same flags.
static void korvfs_test_open_modes(struct kunit *test)
{
	// O_APPEND is decided before O_CREAT, so appending gives "r+" even with O_CREAT. Otherwise
	// O_RDWR is "r+" until O_CREAT or O_TRUNC turns it into "w+", and O_WRONLY is "w" with or
	// without them.
	static const struct {
		unsigned int flags;
		const char *mode;
	} table[] = {
		{ O_RDONLY, "r" },
		{ O_WRONLY | O_APPEND, "r+" },
		{ O_WRONLY | O_APPEND | O_CREAT, "r+" },
		{ O_RDWR, "r+" },
		{ O_RDWR | O_CREAT, "w+" },
		{ O_RDWR | O_TRUNC, "w+" },
		{ O_WRONLY, "w" },
		{ O_WRONLY | O_CREAT | O_TRUNC, "w" },
	};
	struct vfsmount *m;
	int i;

	// The file must exist beforehand, since several rows open it without O_CREAT.
	KUNIT_ASSERT_EQ(test, kp_put("m", "x", 1), 0);
	m = kt_mount_c(test);
	for (i = 0; i < ARRAY_SIZE(table); i++) {
		struct file *f = kt_open(m, "m", table[i].flags);
		struct kp_stats *s;

		KUNIT_ASSERT_FALSE_MSG(test, IS_ERR(f), "flags 0%o", table[i].flags);
		s = kt_stats(test);
		KUNIT_EXPECT_STREQ_MSG(test, s->last_mode, table[i].mode,
				       "flags 0%o", table[i].flags);
		KUNIT_EXPECT_STREQ(test, korvfs_open_mode(table[i].flags), table[i].mode);
		kt_close(f);
	}
	kern_unmount(m);
}

/* O_SYNC pushes every written page; fsync writes each dirty page alone. */
static void korvfs_test_sync_writes(struct kunit *test)
{
	struct vfsmount *m;
	struct kp_stats *s;
	struct file *f;
	loff_t pos = 0;
	u8 *buf;
	int i;

	buf = kunit_kzalloc(test, 3 * 4096, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	memset(buf, 0x3c, 3 * 4096);
	m = kt_mount_c(test);

	f = kt_open(m, "sync", O_WRONLY | O_CREAT | O_SYNC);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, kernel_write(f, buf, 4096, &pos), 4096L);
	// Waits for the WRITE while the file is still open, so that it is known to come from the
	// O_SYNC write and not from the close. The total of 1 after the close then shows that nothing
	// was sent twice.
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_WRITE, 1, 1000));
	kt_close(f);
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->nwrites, 1u);
	KUNIT_EXPECT_EQ(test, s->write_pages[0], 1u);

	// Sets the counters back while the mount stays, so the second half can again compare with
	// absolute numbers.
	kp_reset();
	f = kt_open(m, "fs", O_WRONLY | O_CREAT);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	pos = 0;
	for (i = 0; i < 3; i++)
		KUNIT_EXPECT_EQ(test, kernel_write(f, buf + i * 4096, 4096, &pos), 4096L);
	KUNIT_EXPECT_EQ(test, vfs_fsync(f, 0), 0);
	s = kt_stats(test);
	// Three dirty pages lie next to each other and would fit into one WRITE; fsync is expected to
	// send three requests of one page each.
	KUNIT_EXPECT_EQ(test, s->nwrites, 3u);
	for (i = 0; i < 3; i++)
		KUNIT_EXPECT_EQ(test, s->write_pages[i], 1u);
	/* the file's own handle: no second OPEN */
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_OPEN], 1u);
	kt_close(f);
	// The pages were clean after the fsync, so the close has nothing left to send and the count
	// stays at 3.
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_WRITE), 3u);
	// With no buffer, kp_get is used just for the size of the server's file.
	KUNIT_EXPECT_EQ(test, kp_get("fs", NULL, 0), 3L * 4096);
	kern_unmount(m);
}

/* An open that truncates: the size goes at once, the times at the release. */
static void korvfs_test_truncating_open(struct kunit *test)
{
	struct vfsmount *m;
	struct kp_stats *s;
	struct file *f;
	loff_t pos = 0;

	KUNIT_ASSERT_EQ(test, kp_put_pattern("f", 9000, 1), 0);
	m = kt_mount_c(test);
	f = kt_open(m, "f", O_WRONLY | O_TRUNC);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	// Taken with the file still open, which is what separates the two steps: SET_SIZE with size 0
	// has been sent, SET_TIME has not. The second snapshot, after the close, must show exactly one
	// SET_TIME.
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_SET_SIZE], 1u);
	KUNIT_EXPECT_EQ(test, s->last_size, 0ULL);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_SET_TIME], 0u);
	KUNIT_EXPECT_EQ(test, kernel_write(f, "abc", 3, &pos), 3L);
	kt_close(f);
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_SET_TIME], 1u);
	// A size of 3 shows that the old 9000 bytes went and that the release did not bring the old
	// length back.
	KUNIT_EXPECT_EQ(test, kp_get("f", NULL, 0), 3L);
	kern_unmount(m);
}

/* A partial write into the file's last page: bytes past the old end are zeros. */
static void korvfs_test_write_begin_tail(struct kunit *test)
{
	struct vfsmount *m;
	struct file *f;
	loff_t pos;
	u8 *back;
	int i, bad = 0;

	back = kunit_kzalloc(test, 4096, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, back);
	memset(back, 'A', 100);
	// The server's file has 100 bytes. Ten bytes written at offset 200 leave a gap from 100 to
	// 199, which the server fills with junk in its reply to the page read and which must reach the
	// file as zeros.
	KUNIT_ASSERT_EQ(test, kp_put("t", back, 100), 0);
	m = kt_mount_c(test);
	kt_modes((struct kp_modes){ .dirty_tail = true });

	f = kt_open(m, "t", O_WRONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	pos = 200;
	KUNIT_EXPECT_EQ(test, kernel_write(f, "BBBBBBBBBB", 10, &pos), 10L);
	kt_close(f);

	// Filled with a value that is none of the expected ones, so bytes that kp_get did not deliver
	// cannot pass for the zeros of the gap.
	memset(back, 0x77, 4096);
	KUNIT_EXPECT_EQ(test, kp_get("t", back, 4096), 210L);
	// Expected are 'A' for 0 to 99, zero for 100 to 199 and 'B' for 200 to 209, together the 210
	// bytes of the new size.
	for (i = 0; i < 210; i++)
		bad += back[i] != (i < 100 ? 'A' : i < 200 ? 0 : 'B');
	KUNIT_EXPECT_EQ(test, bad, 0);

	/*
	 * the page cannot be read: the write fails instead of writing garbage
	 * (a fresh mount, so that no cached copy of the page spares the read)
	 */
	kern_unmount(m);
	m = kt_mount_c(test);
	kt_modes((struct kp_modes){ .fail = BIT(KORVFS_CMD_READ) });
	f = kt_open(m, "t", O_WRONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	// Offset 50 lies inside existing data, so the rest of the page has to be fetched before one
	// byte of it can be changed. With READ failing the write returns -EIO, and the server's file
	// keeps its size and its 'A'.
	pos = 50;
	KUNIT_EXPECT_EQ(test, kernel_write(f, "C", 1, &pos), (ssize_t)-EIO);
	kt_close(f);
	KUNIT_EXPECT_EQ(test, kp_get("t", back, 4096), 210L);
	KUNIT_EXPECT_EQ(test, back[50], 'A');
	kern_unmount(m);
}

/* Without the volume's limit (VOLUME failed) reads and writes still work. */
static void korvfs_test_volume_fails(struct kunit *test)
{
	struct vfsmount *m;
	struct file *f;
	loff_t pos = 0;
	u8 *buf;

	KUNIT_ASSERT_EQ(test, kp_put_pattern("v", 8192, 4), 0);
	m = kt_mount_c(test);
	// Set after the mount and still in time, because the volume is queried at an open: the count
	// below is 1 after the first open and 2 after the second.
	kt_modes((struct kp_modes){ .fail = BIT(KORVFS_CMD_VOLUME) });
	buf = kunit_kzalloc(test, 8192, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, buf);

	f = kt_open(m, "v", O_RDWR);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, kernel_read(f, buf, 8192, &pos), 8192L);
	KUNIT_EXPECT_TRUE(test, kt_matches(buf, 8192, 4));
	// The read moved pos to 8192, so these four bytes extend the file to 8196.
	KUNIT_EXPECT_EQ(test, kernel_write(f, "tail", 4, &pos), 4L);
	kt_close(f);
	KUNIT_EXPECT_EQ(test, kp_get("v", NULL, 0), 8196L);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_VOLUME), 1u);

	/* the query is repeated at the next open; type 3 raises the limit */
	kt_modes((struct kp_modes){ .volume_type = 3 });
	f = kt_open(m, "v", O_RDONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	// The limit is 2^41 - 1024 bytes, and it is set on the superblock, so it holds for the whole
	// mount and not just for this file.
	KUNIT_EXPECT_EQ(test, file_inode(f)->i_sb->s_maxbytes, 0x1FFFFFFFC00LL);
	kt_close(f);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_VOLUME), 2u);
	kern_unmount(m);
}

/* Write-back of an inode whose dentry has gone sends nothing (no path). */
static void korvfs_test_writeback_no_dentry(struct kunit *test)
{
	// Asks for the whole file, from offset 0 to the largest possible one, waiting for the result,
	// as a sync would.
	struct writeback_control wbc = {
		.sync_mode = WB_SYNC_ALL,
		.nr_to_write = LONG_MAX,
		.range_end = LLONG_MAX,
	};
	struct inode *inode;
	struct vfsmount *m;
	struct path p;
	u32 opens;

	KUNIT_ASSERT_EQ(test, kp_put("g", "data", 4), 0);
	m = kt_mount_c(test);
	KUNIT_ASSERT_EQ(test, kt_path(m, "g", &p), 0);
	// A reference of its own keeps the inode alive when the path is put. d_invalidate then
	// unhashes the dentry, so the last put frees it instead of leaving it in the cache for
	// write-back to find.
	inode = igrab(d_inode(p.dentry));
	KUNIT_ASSERT_NOT_NULL(test, inode);
	d_invalidate(p.dentry);
	path_put(&p);		/* the dentry is freed; the inode stays */

	opens = kt_count(KORVFS_CMD_OPEN);
	// writepages is called directly because the inode has no dirty pages and the ordinary
	// write-back would not get this far. The error must come without an OPEN having been sent.
	KUNIT_EXPECT_LT(test, inode->i_mapping->a_ops->writepages(inode->i_mapping, &wbc), 0);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_OPEN), opens);
	// Must precede the unmount, which would otherwise find an inode still in use.
	iput(inode);
	kern_unmount(m);
}

/* ----------------------------------------------------------------- listing */

struct kt_dir {
	// The VFS hands only this member to the actor, which gets back to the whole struct with
	// container_of.
	struct dir_context ctx;
	// limit and this_call belong to one iterate_dir call; total, dups and bad add up over all the
	// calls of a listing.
	int limit, this_call, total, dups, bad;
	// One bit for each possible file number, 0 to 127, which is why the cases name their files "f"
	// and a number.
	unsigned long seen[BITS_TO_LONGS(128)];
};

// Plays the part of a getdents buffer with room for limit entries. Returning false stops the
// listing, and the refused entry has not been counted, so the file system has to offer it again in
// the next call; if it did not, total would fall short. Wrong names and types are counted in bad
// and the listing goes on.
static bool kt_actor(struct dir_context *ctx, const char *name, int len,
		     loff_t off, u64 ino, unsigned int type)
{
	struct kt_dir *d = container_of(ctx, struct kt_dir, ctx);
	char tmp[8];
	int idx;

	if (d->this_call == d->limit)
		return false;	/* the caller's buffer is full */
	d->this_call++;
	d->total++;
	// The length limit also keeps tmp within bounds: at most three digits and the terminator. "."
	// and ".." would be counted as bad here, so a case that expects bad to be 0 also checks that
	// they are not passed on.
	if (len < 2 || len > 4 || name[0] != 'f') {
		d->bad++;
		return true;
	}
	memcpy(tmp, name + 1, len - 1);
	tmp[len - 1] = 0;
	// Base 10 is given explicitly because of the leading zeros: "f010" has to be 10, not an octal
	// 8. Anything but a regular file is bad as well.
	if (kstrtoint(tmp, 10, &idx) || idx < 0 || idx >= 128 || type != DT_REG) {
		d->bad++;
		return true;
	}
	if (__test_and_set_bit(idx, d->seen))
		d->dups++;
	return true;
}

/* One getdents of at most limit entries into d, counted afresh. */
static int kt_list_once(struct file *f, struct kt_dir *d, int limit)
{
	// Clearing the context does not restart the listing: iterate_dir takes the position from the
	// file, so a second call on the same file goes on where the first stopped.
	memset(d, 0, sizeof(*d));
	d->ctx.actor = kt_actor;
	d->limit = limit;
	return iterate_dir(f, &d->ctx);
}

/* Lists a directory, limit entries a call, until a call gives nothing. */
static int kt_list(struct vfsmount *m, const char *name, struct kt_dir *d, int limit)
{
	struct file *f = kt_open(m, name, O_RDONLY | O_DIRECTORY);
	int ret = 0, calls = 0;

	if (IS_ERR(f))
		return PTR_ERR(f);
	memset(d, 0, sizeof(*d));
	d->ctx.actor = kt_actor;
	d->limit = limit;
	// 100 entries at 7 a call take 15 calls, the last with 2 entries, and a 16th that gives
	// nothing and ends the loop. The bound of 1000 calls ends a listing that would never run dry.
	do {
		d->this_call = 0;
		ret = iterate_dir(f, &d->ctx);
	} while (!ret && d->this_call && ++calls < 1000);
	kt_close(f);
	return ret;
}

static void korvfs_test_listing(struct kunit *test)
{
	struct kt_dir *d = kunit_kzalloc(test, sizeof(*d), GFP_KERNEL);
	struct vfsmount *m;
	struct kp_stats *s;
	char name[16];
	int i;

	KUNIT_ASSERT_NOT_NULL(test, d);
	KUNIT_ASSERT_EQ(test, kp_mkdir("d"), 0);
	KUNIT_ASSERT_EQ(test, kp_mkdir("e"), 0);
	for (i = 0; i < 100; i++) {
		snprintf(name, sizeof(name), "d/f%03d", i);
		KUNIT_ASSERT_EQ(test, kp_put(name, "x", 1), 0);
	}
	m = kt_mount_c(test);

	/* 7 entries a call: the kept listing continues across calls */
	KUNIT_EXPECT_EQ(test, kt_list(m, "d", d, 7), 0);
	KUNIT_EXPECT_EQ(test, d->total, 100);
	KUNIT_EXPECT_EQ(test, d->dups, 0);
	KUNIT_EXPECT_EQ(test, d->bad, 0);
	KUNIT_EXPECT_EQ(test, (int)bitmap_weight(d->seen, 128), 100);
	// The end of the listing is sent without waiting for the server, so its arrival has to be
	// awaited before the counters are compared.
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_LS_EXIT, 1, 1000));
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_LS_INIT], 1u);
	/* ".", ".." and 100 names in replies of 16, then the empty reply */
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_LS_NEXT], 7u);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_LS_EXIT], 1u);

	/* an empty directory ends at once */
	KUNIT_EXPECT_EQ(test, kt_list(m, "e", d, 7), 0);
	KUNIT_EXPECT_EQ(test, d->total, 0);
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_LS_EXIT, 2, 1000));
	s = kt_stats(test);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_LS_INIT], 2u);
	// Still 7 from the first listing, since the counters run on: the empty directory needed no
	// LS_NEXT at all.
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_LS_NEXT], 7u);
	KUNIT_EXPECT_EQ(test, s->ncmd[KORVFS_CMD_LS_EXIT], 2u);

	/* a listing closed before its end is ended on the RTOS too */
	{
		struct file *f = kt_open(m, "d", O_RDONLY | O_DIRECTORY);

		KUNIT_ASSERT_FALSE(test, IS_ERR(f));
		KUNIT_EXPECT_EQ(test, kt_list_once(f, d, 3), 0);
		KUNIT_EXPECT_EQ(test, d->total, 3);
		kt_close(f);
		KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_LS_EXIT, 3, 1000));
	}

	/* a directory gone on the RTOS: no records, "start_readdir nodev" */
	{
		u64 mark = korv_log_mark();
		struct file *f = kt_open(m, "e", O_RDONLY | O_DIRECTORY);

		KUNIT_ASSERT_FALSE(test, IS_ERR(f));
		// Removed behind the mount's back after the open succeeded, so the loss is first noticed
		// when the listing starts. The caller sees an empty directory and no error; only the log
		// tells the difference.
		kp_remove("e");
		memset(d, 0, sizeof(*d));
		d->ctx.actor = kt_actor;
		d->limit = 7;
		KUNIT_EXPECT_EQ(test, iterate_dir(f, &d->ctx), 0);
		KUNIT_EXPECT_EQ(test, d->total, 0);
		KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "start_readdir nodev"));
		kt_close(f);
	}
	kern_unmount(m);
}

/* Attributes from a listing spare the next getattr's STAT, not the one after. */
static void korvfs_test_getattr_after_listing(struct kunit *test)
{
	struct kt_dir *d = kunit_kzalloc(test, sizeof(*d), GFP_KERNEL);
	struct vfsmount *m;
	struct kstat st;
	u32 stats;

	KUNIT_ASSERT_NOT_NULL(test, d);
	KUNIT_ASSERT_EQ(test, kp_put("f01", "hello", 5), 0);
	m = kt_mount_c(test);
	// The limit of 64 lets the single entry and the end of the directory pass without the actor
	// ever refusing one.
	KUNIT_EXPECT_EQ(test, kt_list(m, ".", d, 64), 0);
	KUNIT_EXPECT_EQ(test, d->total, 1);

	// Taken after the listing, so the next getattr, its path lookup included, must leave the count
	// as it is. The attributes are used up by that one call, and the second getattr costs one
	// STAT.
	stats = kt_count(KORVFS_CMD_STAT);
	KUNIT_EXPECT_EQ(test, kt_getattr(m, "f01", &st), 0);
	KUNIT_EXPECT_EQ(test, st.size, 5LL);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_STAT), stats);
	KUNIT_EXPECT_EQ(test, kt_getattr(m, "f01", &st), 0);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_STAT), stats + 1);
	kern_unmount(m);
}

/* Listing replies that do not hold what they claim. */
static void korvfs_test_listing_spoiled(struct kunit *test)
{
	static const struct {
		enum kp_ls_spoil spoil;
		int min_names;	/* names that must come through */
	} table[] = {
		{ KP_LS_COUNT_200, 20 },
		{ KP_LS_BAD_NAMES, 20 },
		{ KP_LS_PAST_END, 18 },	/* the cut record of each full reply is lost */
	};
	struct kt_dir *d = kunit_kzalloc(test, sizeof(*d), GFP_KERNEL);
	char name[16];
	int i, c;

	KUNIT_ASSERT_NOT_NULL(test, d);
	for (c = 0; c < ARRAY_SIZE(table); c++) {
		struct vfsmount *m;

		// Each row starts afresh, because it creates "d" again and waits for the first LS_EXIT of
		// its own.
		kp_reset();
		KUNIT_ASSERT_EQ(test, kp_mkdir("d"), 0);
		for (i = 0; i < 20; i++) {
			snprintf(name, sizeof(name), "d/f%02d", i);
			KUNIT_ASSERT_EQ(test, kp_put(name, "x", 1), 0);
		}
		m = kt_mount_c(test);
		kt_modes((struct kp_modes){ .ls_spoil = table[c].spoil });
		KUNIT_EXPECT_EQ_MSG(test, kt_list(m, "d", d, 5), 0, "case %d", c);
		// However a reply is damaged, no invented name may reach the actor and no name may come
		// twice. Names may be missing down to the row's minimum, and there can never be more than
		// the 20 files.
		KUNIT_EXPECT_EQ_MSG(test, d->bad, 0, "case %d", c);
		KUNIT_EXPECT_EQ_MSG(test, d->dups, 0, "case %d", c);
		KUNIT_EXPECT_GE_MSG(test, d->total, table[c].min_names, "case %d", c);
		KUNIT_EXPECT_LE_MSG(test, d->total, 20, "case %d", c);
		KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_LS_EXIT, 1, 1000));
		kern_unmount(m);
	}
}

/* ------------------------------------------------------- directory changes */

static void korvfs_test_dir_changes(struct kunit *test)
{
	struct vfsmount *m;
	struct kstat st;
	struct file *f;

	KUNIT_ASSERT_EQ(test, kp_put("a", "1234", 4), 0);
	m = kt_mount_c(test);

	// Each change is checked on the server as well as by its return value, so a change made only
	// in the dentry cache would be found out.
	KUNIT_EXPECT_EQ(test, kt_dirop(m, "sub", KT_MKDIR), 0);
	KUNIT_EXPECT_TRUE(test, kp_exists("sub"));
	KUNIT_EXPECT_EQ(test, kt_rename(m, "a", "b"), 0);
	KUNIT_EXPECT_FALSE(test, kp_exists("a"));
	KUNIT_EXPECT_TRUE(test, kp_exists("b"));
	// The size of 4 shows that "b" is the old "a" and not a new, empty file.
	KUNIT_EXPECT_EQ(test, kt_getattr(m, "b", &st), 0);
	KUNIT_EXPECT_EQ(test, st.size, 4LL);
	KUNIT_EXPECT_EQ(test, kt_dirop(m, "b", KT_UNLINK), 0);
	KUNIT_EXPECT_FALSE(test, kp_exists("b"));
	KUNIT_EXPECT_EQ(test, kt_dirop(m, "sub", KT_RMDIR), 0);
	KUNIT_EXPECT_FALSE(test, kp_exists("sub"));

	f = kt_open(m, "created", O_WRONLY | O_CREAT | O_EXCL);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	kt_close(f);
	KUNIT_EXPECT_TRUE(test, kp_exists("created"));
	kern_unmount(m);
}

// Reads the count from the inode after a lookup, without a getattr, so it shows what the file
// system keeps locally. 0 means that the name was not found.
static unsigned int kt_nlink(struct vfsmount *m, const char *name)
{
	struct path p;
	unsigned int n;

	if (kt_path(m, name, &p))
		return 0;
	n = d_inode(p.dentry)->i_nlink;
	path_put(&p);
	return n;
}

/*
 * Link counts as on a disk: 1 for a file, 2 + subdirectories for a directory;
 * renames and removals keep them (and the console free of warnings).
 */
static void korvfs_test_dir_links(struct kunit *test)
{
	struct kt_dir *d = kunit_kzalloc(test, sizeof(*d), GFP_KERNEL);
	struct inode *root;
	struct vfsmount *m;
	struct file *f;
	u32 moves;

	KUNIT_ASSERT_NOT_NULL(test, d);
	KUNIT_ASSERT_EQ(test, kp_put("f", "1234", 4), 0);
	m = kt_mount_c(test);
	root = d_inode(m->mnt_root);
	// The root already holds "f" but no subdirectory, and files do not count: 2. After two mkdirs
	// it is 2 + 2 = 4.
	KUNIT_EXPECT_EQ(test, root->i_nlink, 2u);

	KUNIT_EXPECT_EQ(test, kt_dirop(m, "d1", KT_MKDIR), 0);
	KUNIT_EXPECT_EQ(test, kt_dirop(m, "d2", KT_MKDIR), 0);
	KUNIT_EXPECT_EQ(test, root->i_nlink, 4u);
	KUNIT_EXPECT_EQ(test, kt_nlink(m, "d1"), 2u);
	KUNIT_EXPECT_EQ(test, kt_nlink(m, "f"), 1u);

	/* a directory over an empty one: one subdirectory less */
	KUNIT_EXPECT_EQ(test, kt_rename(m, "d1", "d2"), 0);
	KUNIT_EXPECT_FALSE(test, kp_exists("d1"));
	KUNIT_EXPECT_TRUE(test, kp_exists("d2"));
	KUNIT_EXPECT_EQ(test, root->i_nlink, 3u);
	KUNIT_EXPECT_EQ(test, kt_nlink(m, "d2"), 2u);

	/* a directory over a file and a file over a directory never reach the RTOS */
	moves = kt_count(KORVFS_CMD_MOVE);
	// The VFS compares the types of source and target before it calls the file system, so both
	// errors come back with the number of MOVE requests unchanged.
	KUNIT_EXPECT_EQ(test, kt_rename(m, "d2", "f"), -ENOTDIR);
	KUNIT_EXPECT_EQ(test, kt_rename(m, "f", "d2"), -EISDIR);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_MOVE), moves);
	KUNIT_EXPECT_TRUE(test, kp_exists("f"));
	KUNIT_EXPECT_EQ(test, root->i_nlink, 3u);

	/* a file over a file */
	KUNIT_ASSERT_EQ(test, kp_put("g", "56", 2), 0);
	KUNIT_EXPECT_EQ(test, kt_nlink(m, "g"), 1u);
	KUNIT_EXPECT_EQ(test, kt_rename(m, "f", "g"), 0);
	KUNIT_EXPECT_EQ(test, kt_nlink(m, "g"), 1u);
	KUNIT_EXPECT_EQ(test, root->i_nlink, 3u);

	KUNIT_EXPECT_EQ(test, kt_dirop(m, "d2", KT_RMDIR), 0);
	KUNIT_EXPECT_EQ(test, kt_dirop(m, "g", KT_UNLINK), 0);
	KUNIT_EXPECT_EQ(test, root->i_nlink, 2u);

	/* a listing counts the subdirectories, not "." and ".." */
	KUNIT_ASSERT_EQ(test, kp_mkdir("L"), 0);
	KUNIT_ASSERT_EQ(test, kp_mkdir("L/a"), 0);
	KUNIT_ASSERT_EQ(test, kp_mkdir("L/b"), 0);
	KUNIT_ASSERT_EQ(test, kp_put("L/f1", "x", 1), 0);
	f = kt_open(m, "L", O_RDONLY | O_DIRECTORY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	KUNIT_EXPECT_EQ(test, kt_list_once(f, d, 100), 0);
	// "a", "b" and "f1" make 3. bad is left unchecked, since the actor accepts neither the names
	// nor the type of the two directories. The link count is 2 + 2 = 4.
	KUNIT_EXPECT_EQ(test, d->total, 3);
	KUNIT_EXPECT_EQ(test, file_inode(f)->i_nlink, 4u);
	kt_close(f);
	kern_unmount(m);
}

enum kt_errop { E_UNLINK, E_RMDIR, E_RENAME, E_CREATE, E_MKDIR, E_OPEN,
		E_UTIMES, E_TRUNC, E_GETATTR_GONE, E_OPEN_GONE };

/* The status of each failing request becomes the caller's errno. */
static void korvfs_test_status_errno(struct kunit *test)
{
	// cmd is the request that the server fails and op the call that sends it. The errno depends on
	// the request: the same kind of failure is -EBUSY for a DELETE, -ENODEV for a CREATE and -EIO
	// for a SET_SIZE. In the rows with cmd 0 no request fails; the file has vanished instead.
	static const struct {
		unsigned int cmd;
		enum kt_errop op;
		int err;
	} table[] = {
		{ KORVFS_CMD_DELETE, E_UNLINK, -EBUSY },
		{ KORVFS_CMD_RMDIR, E_RMDIR, -EBUSY },
		{ KORVFS_CMD_MOVE, E_RENAME, -EBUSY },
		{ KORVFS_CMD_CREATE, E_CREATE, -ENODEV },
		{ KORVFS_CMD_MKDIR, E_MKDIR, -ENODEV },
		{ KORVFS_CMD_OPEN, E_OPEN, -EBUSY },
		{ KORVFS_CMD_SET_TIME, E_UTIMES, -EIO },
		{ KORVFS_CMD_SET_SIZE, E_TRUNC, -EIO },
		{ 0, E_GETATTR_GONE, -ENOENT },
		{ 0, E_OPEN_GONE, -ENOENT },
	};
	int c;

	for (c = 0; c < ARRAY_SIZE(table); c++) {
		struct timespec64 t[2] = { { .tv_sec = 1000000 }, { .tv_sec = 2000000 } };
		struct vfsmount *m;
		struct kstat st;
		struct file *f;
		struct path p;
		int ret = 0;

		kp_reset();
		KUNIT_ASSERT_EQ(test, kp_put("f", "data", 4), 0);
		KUNIT_ASSERT_EQ(test, kp_mkdir("d"), 0);
		m = kt_mount_c(test);
		/* look the names up before the server starts failing */
		KUNIT_ASSERT_EQ(test, kt_getattr(m, "f", &st), 0);
		// cmd 0 stands for no failing request and needs its own case, because BIT(0) is 1 and
		// would select command number 0.
		kt_modes((struct kp_modes){ .fail = table[c].cmd ? BIT(table[c].cmd) : 0 });

		switch (table[c].op) {
		case E_UNLINK:
			ret = kt_dirop(m, "f", KT_UNLINK);
			break;
		case E_RMDIR:
			ret = kt_dirop(m, "d", KT_RMDIR);
			break;
		case E_RENAME:
			ret = kt_rename(m, "f", "g");
			break;
		case E_MKDIR:
			ret = kt_dirop(m, "n", KT_MKDIR);
			break;
		case E_CREATE:
		case E_OPEN:
			// OPEN is tried on the existing file, so that no CREATE comes first; CREATE needs a
			// name that is not there yet.
			f = kt_open(m, table[c].op == E_OPEN ? "f" : "n",
				    table[c].op == E_OPEN ? O_RDONLY : O_WRONLY | O_CREAT);
			ret = IS_ERR(f) ? PTR_ERR(f) : 0;
			if (!IS_ERR(f))
				kt_close(f);
			break;
		case E_UTIMES:
			ret = kt_path(m, "f", &p);
			if (!ret) {
				ret = vfs_utimes(&p, t);
				path_put(&p);
			}
			break;
		case E_TRUNC:
			ret = kt_truncate(m, "f", 2);
			break;
		case E_GETATTR_GONE:
		case E_OPEN_GONE:
			// The getattr above has left a dentry for "f" in the cache. Neither a new getattr nor
			// an open may trust it once the server has lost the file.
			kp_remove("f");
			if (table[c].op == E_GETATTR_GONE) {
				ret = kt_getattr(m, "f", &st);
			} else {
				f = kt_open(m, "f", O_RDONLY);
				ret = IS_ERR(f) ? PTR_ERR(f) : 0;
				if (!IS_ERR(f))
					kt_close(f);
			}
			break;
		}
		KUNIT_EXPECT_EQ_MSG(test, ret, table[c].err, "case %d", c);
		kern_unmount(m);
	}
}

/*
 * A STAT type the RTOS has no meaning for is an I/O error, whichever call asked: never
 * a pointer for the path walk, never an errno of its own.
 */
static void korvfs_test_stat_type(struct kunit *test)
{
	static const u32 types[] = { 3, 0xfffffff0, 0x80000000, 0xffffffff };
	int c;

	for (c = 0; c < ARRAY_SIZE(types); c++) {
		struct vfsmount *m;
		struct kstat st;
		struct file *f;

		kp_reset();
		KUNIT_ASSERT_EQ(test, kp_put("f", "data", 4), 0);
		KUNIT_ASSERT_EQ(test, kp_put("g", "data", 4), 0);
		m = kt_mount_c(test);
		KUNIT_ASSERT_EQ(test, kt_getattr(m, "g", &st), 0);
		kt_modes((struct kp_modes){ .stat_type = types[c] });

		/* lookup of a new name, getattr of a known one, open */
		KUNIT_EXPECT_EQ_MSG(test, kt_getattr(m, "f", &st), -EIO, "type %#x", types[c]);
		KUNIT_EXPECT_EQ_MSG(test, kt_getattr(m, "g", &st), -EIO, "type %#x", types[c]);
		f = kt_open(m, "g", O_RDONLY);
		KUNIT_EXPECT_EQ_MSG(test, IS_ERR(f) ? PTR_ERR(f) : 0, (long)-EIO,
				    "type %#x", types[c]);
		if (!IS_ERR(f))
			kt_close(f);
		KUNIT_EXPECT_GT(test, kt_count(KORVFS_CMD_STAT), 0U);
		kt_modes((struct kp_modes){ });
		KUNIT_EXPECT_EQ(test, kt_getattr(m, "f", &st), 0);
		kern_unmount(m);
	}
}

/* ---------------------------------------------------------------- protocol */

static int kt_busy_slots(void)
{
	// Counts the slots with a reference, without a lock: the number may change at once, so the
	// cases poll it or read it when no request should be under way.
	int i, n = 0;

	for (i = 0; i < KORVFS_NR_XFR; i++)
		n += READ_ONCE(korvfs_xfr[i].ref) != 0;
	return n;
}

/* A reply after the time limit: -1, dropped when it comes, slot kept until then. */
static void korvfs_test_exec_timeout_late(struct kunit *test)
{
	struct korvfs_msg *msg = kunit_kzalloc(test, KORVFS_PATH_BUF, GFP_KERNEL);
	int busy = kt_busy_slots(), i;

	KUNIT_ASSERT_NOT_NULL(test, msg);
	KUNIT_ASSERT_EQ(test, kp_put("f", "data", 4), 0);
	kt_modes((struct kp_modes){ .late = BIT(KORVFS_CMD_STAT), .late_ms = 300 });

	msg->cmd = KORVFS_CMD_STAT;
	// The length 5 in the calls below is "c:/f" and its terminator. The larger size is the room
	// for the reply, which comes back into the same buffer.
	strscpy((char *)msg->payload, "c:/f", 64);
	// The answer is held back for 300 ms against a limit of 25, so the caller gives up first. Its
	// slot must stay taken, or the late reply could meet a new request in it.
	KUNIT_EXPECT_EQ(test, korvfs_rpmsg_exec_timeout(msg, 5, KORVFS_PATH_BUF, 25), -1);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), busy + 1);
	for (i = 0; i < 100 && kt_busy_slots() > busy; i++)
		usleep_range(10000, 11000);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), busy);
	/* the late reply did not land in the caller's buffer */
	KUNIT_EXPECT_EQ(test, msg->status, 0);
	KUNIT_EXPECT_STREQ(test, (char *)msg->payload, "c:/f");

	/* in time */
	kt_modes((struct kp_modes){ .late = BIT(KORVFS_CMD_STAT), .late_ms = 10 });
	KUNIT_EXPECT_EQ(test, korvfs_rpmsg_exec_timeout(msg, 5, KORVFS_PATH_BUF, 250), 0);
	KUNIT_EXPECT_EQ(test, msg->status, 1);
	/* the reply's reference goes just after it has woken the waiter */
	for (i = 0; i < 100 && kt_busy_slots() > busy; i++)
		usleep_range(10000, 11000);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), busy);
}

// Atomic because the callbacks run in the context that handles replies while the test resets and
// reads the counter.
static atomic_t kt_cb_runs;

static void kt_cb(void *arg, void *data, int len)
{
	atomic_inc(&kt_cb_runs);
}

// Shared by a test and its sender thread. The thread writes ret and the reply in msg; the test may
// rely on them once done is complete.
struct kt_sender {
	struct korvfs_msg *msg;
	int ret;
	struct completion done;
};

static int kt_send_fn(void *arg)
{
	struct kt_sender *s = arg;

	// ret is stored before done is completed, so whoever has waited for done reads the final
	// value.
	s->ret = korvfs_rpmsg_exec(s->msg, 5, KORVFS_PATH_BUF, NULL);
	complete(&s->done);
	return 0;
}

/* With 32 requests outstanding, the 33rd sender sleeps until a reply frees a slot. */
static void korvfs_test_slots_exhausted(struct kunit *test)
{
	struct korvfs_msg *msg = kunit_kzalloc(test, KORVFS_PATH_BUF, GFP_KERNEL);
	struct kt_sender *s = kunit_kzalloc(test, sizeof(*s), GFP_KERNEL);
	struct task_struct *t;
	int i, busy = kt_busy_slots();

	KUNIT_ASSERT_NOT_NULL(test, msg);
	KUNIT_ASSERT_NOT_NULL(test, s);
	// Needed because the case fills all the slots and compares with absolute numbers; one left
	// busy would make the loop below block.
	KUNIT_ASSERT_EQ(test, busy, 0);
	KUNIT_ASSERT_EQ(test, kp_put("f", "data", 4), 0);
	kt_modes((struct kp_modes){ .late = BIT(KORVFS_CMD_STAT), .late_ms = 300 });
	atomic_set(&kt_cb_runs, 0);

	msg->cmd = KORVFS_CMD_STAT;
	strscpy((char *)msg->payload, "c:/f", 64);
	for (i = 0; i < KORVFS_NR_XFR; i++)
		KUNIT_ASSERT_EQ(test, korvfs_rpmsg_send(msg, 5, kt_cb, NULL), 0);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), KORVFS_NR_XFR);

	s->msg = kunit_kzalloc(test, KORVFS_PATH_BUF, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, s->msg);
	// The sender gets a copy of its own, since the reply is written into the buffer that it waits
	// on.
	memcpy(s->msg, msg, KORVFS_PATH_BUF);
	init_completion(&s->done);
	t = kthread_run(kt_send_fn, s, "kt_send");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	// 100 ms is well under the 300 ms by which the answers are held back, so all the slots are
	// still taken and the sender has to be asleep.
	msleep(100);
	KUNIT_EXPECT_FALSE(test, completion_done(&s->done));	/* no slot yet */

	KUNIT_EXPECT_TRUE(test, wait_for_completion_timeout(&s->done, 5 * HZ) > 0);
	KUNIT_EXPECT_EQ(test, s->ret, 0);
	KUNIT_EXPECT_EQ(test, s->msg->status, 1);
	// The sender needs just one free slot and may be done before the other replies are in, so the
	// remaining callbacks are waited for.
	for (i = 0; i < 100 && atomic_read(&kt_cb_runs) < KORVFS_NR_XFR; i++)
		usleep_range(10000, 11000);
	KUNIT_EXPECT_EQ(test, atomic_read(&kt_cb_runs), KORVFS_NR_XFR);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), 0);
}

// The cookie sits at byte 8 of the message that the peer received last. Call it only after the
// request has been counted by the server, or it is the cookie of the one before.
static u64 kt_last_cookie(struct korv_peer_chan *ch)
{
	u64 c;

	memcpy(&c, ch->last + 8, sizeof(c));
	return c;
}

// The predicates here have the form that korv_until polls; arg is not used.
static bool kt_no_slots(void *arg)
{
	return !kt_busy_slots();
}

static bool kt_one_slot(void *arg)
{
	return kt_busy_slots() == 1;
}

/* A waited STAT of "c:/f" from a thread of its own. */
static struct kt_sender *kt_start_stat(struct kunit *test)
{
	struct kt_sender *s = kunit_kzalloc(test, sizeof(*s), GFP_KERNEL);
	struct task_struct *t;

	KUNIT_ASSERT_NOT_NULL(test, s);
	s->msg = kunit_kzalloc(test, KORVFS_PATH_BUF, GFP_KERNEL);
	KUNIT_ASSERT_NOT_NULL(test, s->msg);
	s->msg->cmd = KORVFS_CMD_STAT;
	strscpy((char *)s->msg->payload, "c:/f", 64);
	// Must come before the thread starts, which may complete it at once.
	init_completion(&s->done);
	t = kthread_run(kt_send_fn, s, "kt_send");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	return s;
}

/* The peer answers a request itself, with a cookie and status of the test's choice. */
static void kt_reply(struct kunit *test, struct korv_peer_chan *ch, u64 cookie, u8 status)
{
	// Only the header is sent, with no payload. Status values such as 0x77 are chosen by the cases
	// to tell this reply from the server's.
	struct korvfs_msg r = { .cmd = KORVFS_CMD_STAT, .status = status, .cookie = cookie };

	KUNIT_EXPECT_EQ(test, korv_peer_reply(korv_peer_get(), ch, &r, sizeof(r)), 0);
}

/*
 * A reply is taken once, by the slot and generation its cookie names: other
 * generations, other slots, junk above the slot and repeats change nothing,
 * also after the waiter has returned and its buffer is someone else's.
 */
static void korvfs_test_reply_matching(struct kunit *test)
{
	struct korv_peer_chan *ch = korv_peer_chan(korv_peer_get(), "xipc_vfs");
	struct kt_sender *s;
	u64 cookie, foreign[4], next;
	u32 seen;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, ch);
	KUNIT_ASSERT_EQ(test, kt_busy_slots(), 0);
	KUNIT_ASSERT_EQ(test, kp_put("f", "data", 4), 0);
	// The server counts the STATs but does not answer them, so every reply in this case is one
	// that the test made.
	kt_modes((struct kp_modes){ .silent = BIT(KORVFS_CMD_STAT) });

	seen = kt_count(KORVFS_CMD_STAT);
	s = kt_start_stat(test);
	KUNIT_ASSERT_TRUE(test, kp_wait_count(KORVFS_CMD_STAT, seen + 1, 1000));
	cookie = kt_last_cookie(ch);
	// The low half of a cookie is the slot's index plus one, so 1 to 32, and 0 names no slot. The
	// high half is the slot's generation.
	KUNIT_ASSERT_NE(test, lower_32_bits(cookie), 0u);
	KUNIT_ASSERT_LE(test, lower_32_bits(cookie), (u32)KORVFS_NR_XFR);

	// With slot number 1 and generation 5 the cookie is 0x500000001. The four replies then name
	// generation 6, generation 4, a generation with its top bit flipped, and slot number 2 with
	// generation 5; the modulo makes slot number 32 wrap to 1.
	foreign[0] = cookie + BIT_ULL(32);		/* the slot's next generation */
	foreign[1] = cookie - BIT_ULL(32);		/* and its previous one */
	foreign[2] = cookie ^ BIT_ULL(63);
	foreign[3] = lower_32_bits(cookie) % KORVFS_NR_XFR + 1 + (cookie & ~0xffffffffULL);
	for (i = 0; i < ARRAY_SIZE(foreign); i++)
		kt_reply(test, ch, foreign[i], 0x77);
	msleep(50);
	KUNIT_EXPECT_FALSE(test, completion_done(&s->done));
	KUNIT_EXPECT_EQ(test, s->msg->status, 0);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), 1);

	kt_reply(test, ch, cookie, 5);
	KUNIT_ASSERT_GT(test, wait_for_completion_timeout(&s->done, 5 * HZ), 0UL);
	KUNIT_EXPECT_EQ(test, s->ret, 0);
	KUNIT_EXPECT_EQ(test, s->msg->status, 5);
	KUNIT_EXPECT_TRUE(test, korv_until(kt_no_slots, NULL, 1000));

	/* the same reply twice more: the returned caller's buffer is left alone */
	s->msg->status = 0;
	// The waiter has returned and status was set back to 0, so a reply still written through the
	// slot would show as 9.
	kt_reply(test, ch, cookie, 9);
	kt_reply(test, ch, cookie, 9);
	msleep(50);
	KUNIT_EXPECT_EQ(test, s->msg->status, 0);
	// Each slot is checked for exactly 0: a repeated reply that dropped a second reference would
	// leave a count other than zero.
	for (i = 0; i < KORVFS_NR_XFR; i++)
		KUNIT_EXPECT_EQ(test, READ_ONCE(korvfs_xfr[i].ref), 0u);

	/* the slot's next request is not answered by the old cookie */
	s = kt_start_stat(test);
	KUNIT_ASSERT_TRUE(test, kp_wait_count(KORVFS_CMD_STAT, seen + 2, 1000));
	next = kt_last_cookie(ch);
	// The same slot is used again, so the low halves agree, and the whole cookies differ by the
	// generation alone. That is what keeps the old reply from answering the new request.
	KUNIT_EXPECT_EQ(test, lower_32_bits(next), lower_32_bits(cookie));
	KUNIT_EXPECT_NE(test, next, cookie);
	kt_reply(test, ch, cookie, 0x77);
	msleep(50);
	KUNIT_EXPECT_FALSE(test, completion_done(&s->done));
	kt_reply(test, ch, next, 1);
	KUNIT_ASSERT_GT(test, wait_for_completion_timeout(&s->done, 5 * HZ), 0UL);
	KUNIT_EXPECT_EQ(test, s->msg->status, 1);
	KUNIT_EXPECT_TRUE(test, korv_until(kt_no_slots, NULL, 1000));
}

/*
 * A slot is armed before its request leaves: with every transmit buffer in
 * flight the sender waits in the transport holding an armed slot; a reply
 * with the slot's previous cookie changes nothing, one with its own is its
 * reply, and the server's later answer is dropped.
 */
static void korvfs_test_reply_before_send(struct kunit *test)
{
	struct korv_peer *peer = korv_peer_get();
	struct korv_peer_chan *ch = korv_peer_chan(peer, "xipc_vfs");
	struct kt_sender *s;
	int n = 0, ret, i, slot = -1;
	u64 cookie;
	u32 seen;

	KUNIT_ASSERT_NOT_NULL(test, ch);
	KUNIT_ASSERT_EQ(test, kt_busy_slots(), 0);
	KUNIT_ASSERT_EQ(test, kp_put("f", "data", 4), 0);
	// The transmit buffers must all be back first, so that none is returned while the loop below
	// fills the queue.
	KUNIT_ASSERT_TRUE(test, korv_peer_wait(peer, !korv_peer_tx_pending(peer), 5000));

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, true);
	/* too short for the file server, which drops them when they come */
	while ((ret = rpmsg_trysend(korvfs_rpdev->ept, "x", 1)) == 0 && n < 4096)
		n++;
	// The loop must have ended because the buffers ran out, not because it reached its bound of
	// 4096.
	KUNIT_EXPECT_EQ(test, ret, -ENOMEM);

	seen = kt_count(KORVFS_CMD_STAT);
	s = kt_start_stat(test);
	// The STAT cannot leave, yet a slot becomes busy: it is taken before the message is handed to
	// the transport.
	KUNIT_EXPECT_TRUE(test, korv_until(kt_one_slot, NULL, 1000));
	for (i = 0; i < KORVFS_NR_XFR; i++)
		if (READ_ONCE(korvfs_xfr[i].ref))
			slot = i;
	// A failed assertion ends the case, so the hold is lifted first; otherwise it would stay in
	// force for the cases that follow.
	if (slot < 0)
		korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, false);
	KUNIT_ASSERT_GE(test, slot, 0);
	// The request has not reached the peer, so kt_last_cookie cannot supply the cookie. It is
	// built from the slot instead: generation in the high half, index plus one in the low half.
	cookie = ((u64)READ_ONCE(korvfs_xfr[slot].gen) << 32) | (slot + 1);

	kt_reply(test, ch, cookie - BIT_ULL(32), 0x77);
	msleep(50);
	KUNIT_EXPECT_EQ(test, READ_ONCE(s->msg->status), 0);
	KUNIT_EXPECT_FALSE(test, completion_done(&s->done));

	kt_reply(test, ch, cookie, 6);
	// Polls the status and not the completion, because the sender is still stuck in the transport
	// and cannot return although its reply has come.
	for (i = 0; i < 100 && READ_ONCE(s->msg->status) != 6; i++)
		usleep_range(10000, 11000);
	KUNIT_EXPECT_EQ(test, READ_ONCE(s->msg->status), 6);

	korv_peer_set_mode(peer, KORV_PEER_HOLD_TX, false);
	KUNIT_ASSERT_GT(test, wait_for_completion_timeout(&s->done, 5 * HZ), 0UL);
	KUNIT_EXPECT_EQ(test, s->ret, 0);
	// Once the buffers are free the STAT does reach the server, which answers it with its own
	// status. The slot has had its reply, so the status must still be 6 afterwards.
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_STAT, seen + 1, 2000));
	msleep(50);
	KUNIT_EXPECT_EQ(test, s->msg->status, 6);
	KUNIT_EXPECT_TRUE(test, korv_until(kt_no_slots, NULL, 1000));
}

static bool kt_unbound(void *arg)
{
	return !READ_ONCE(korvfs_rpdev);
}

/*
 * The RTOS withdraws "xipc_vfs" while a WRITE and a waited request are in
 * flight: the waiter gets -ENODEV, the pages leave write-back, and every
 * request after it fails at once with -ENODEV; announced again, it serves.
 */
static void korvfs_test_channel_withdrawn(struct kunit *test)
{
	struct korv_peer *peer = korv_peer_get();
	struct korv_peer_chan *ch = korv_peer_chan(peer, "xipc_vfs");
	u8 *buf = kunit_kzalloc(test, 4096, GFP_KERNEL);
	struct korvfs_msg *msg = kunit_kzalloc(test, KORVFS_PATH_BUF, GFP_KERNEL);
	unsigned int hellos;
	struct kt_sender *s;
	struct vfsmount *m;
	struct page *page;
	struct file *f;
	loff_t pos = 0;
	u32 writes;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, ch);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_NOT_NULL(test, msg);
	KUNIT_ASSERT_EQ(test, kp_put("f", "data", 4), 0);
	// Remembered so that the end of the case can tell a new greeting from the one that was there
	// before.
	hellos = READ_ONCE(ch->hellos);
	m = kt_mount_c(test);
	f = kt_open(m, "w", O_WRONLY | O_CREAT);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));

	/* the 32nd dirty page sends a WRITE, which the server leaves unanswered */
	kt_modes((struct kp_modes){ .silent = BIT(KORVFS_CMD_WRITE) | BIT(KORVFS_CMD_STAT) });
	writes = kt_count(KORVFS_CMD_WRITE);
	for (i = 0; i < KORVFS_MAX_PAGES; i++)
		KUNIT_EXPECT_EQ(test, kernel_write(f, buf, 4096, &pos), 4096L);
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_WRITE, writes + 1, 1000));
	// The reference keeps the page for the checks after the withdrawal. It is under write-back now
	// because its WRITE has no answer.
	page = find_get_page(f->f_mapping, 0);
	KUNIT_ASSERT_NOT_NULL(test, page);
	KUNIT_EXPECT_TRUE(test, PageWriteback(page));
	// The variable is used again, now for the number of STATs.
	writes = kt_count(KORVFS_CMD_STAT);
	s = kt_start_stat(test);
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_STAT, writes + 1, 1000));

	KUNIT_ASSERT_EQ(test, korv_peer_announce(peer, "xipc_vfs", false), 0);
	KUNIT_EXPECT_TRUE(test, korv_until(kt_unbound, NULL, 2000));
	KUNIT_EXPECT_GT(test, wait_for_completion_timeout(&s->done, 2 * HZ), 0UL);
	KUNIT_EXPECT_EQ(test, s->ret, -ENODEV);
	KUNIT_EXPECT_FALSE(test, PageWriteback(page));
	KUNIT_EXPECT_FALSE(test, PageLocked(page));
	put_page(page);
	// Both requests have given back their slots, although neither was ever answered.
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), 0);

	/* after it: no slot is taken, nothing waits */
	msg->cmd = KORVFS_CMD_STAT;
	strscpy((char *)msg->payload, "c:/f", 64);
	KUNIT_EXPECT_EQ(test, korvfs_rpmsg_exec(msg, 5, KORVFS_PATH_BUF, NULL), -ENODEV);
	KUNIT_EXPECT_EQ(test, korvfs_rpmsg_send(msg, 5, kt_cb, NULL), -ENODEV);
	KUNIT_EXPECT_EQ(test, korvfs_rpmsg_exec_timeout(msg, 5, KORVFS_PATH_BUF, 25), -ENODEV);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), 0);
	KUNIT_EXPECT_TRUE(test, IS_ERR(kt_open(m, "f", O_RDONLY)));
	// A write into the page cache still succeeds: it starts a new page past the old end, so
	// nothing needs to be read, and one dirty page is too few to send a WRITE.
	KUNIT_EXPECT_EQ(test, kernel_write(f, buf, 4096, &pos), 4096L);
	kt_close(f);
	kern_unmount(m);
	KUNIT_EXPECT_TRUE(test, IS_ERR(kt_mount("c")));

	/* announced again: bound, greeted, mounted */
	KUNIT_ASSERT_EQ(test, korv_peer_announce(peer, "xipc_vfs", true), 0);
	// Waits up to about two seconds for both signs, the bound device and a new greeting, since the
	// mount below needs the channel in service again. The next case needs it too, or kt_init would
	// skip it.
	for (i = 0; i < 200 && !(READ_ONCE(korvfs_rpdev) && READ_ONCE(ch->hellos) > hellos); i++)
		usleep_range(10000, 11000);
	KUNIT_ASSERT_TRUE(test, READ_ONCE(korvfs_rpdev) && READ_ONCE(ch->hellos) > hellos);
	m = kt_mount_c(test);
	kern_unmount(m);
}

/* Replies naming no waiting slot change nothing. */
static void korvfs_test_stray_replies(struct kunit *test)
{
	struct korv_peer *peer = korv_peer_get();
	struct korv_peer_chan *ch;
	struct korvfs_msg *msg = kunit_kzalloc(test, 64, GFP_KERNEL);
	// 0 names no slot, 1, 7 and 32 name slots that are idle, and 33 and the all-ones value lie
	// beyond the last slot.
	static const u64 cookies[] = { 0, 1, 7, KORVFS_NR_XFR, KORVFS_NR_XFR + 1, ~0ULL };
	int i;

	KUNIT_ASSERT_NOT_NULL(test, peer);
	KUNIT_ASSERT_NOT_NULL(test, msg);
	ch = korv_peer_chan(peer, "xipc_vfs");
	KUNIT_ASSERT_NOT_NULL(test, ch);
	KUNIT_ASSERT_EQ(test, kt_busy_slots(), 0);

	msg->cmd = KORVFS_CMD_READ;
	msg->status = KORVFS_READ_FAILED;
	for (i = 0; i < ARRAY_SIZE(cookies); i++) {
		msg->cookie = cookies[i];
		KUNIT_EXPECT_EQ(test, korv_peer_reply(peer, ch, msg, 40), 0);
	}
	// Eight bytes end just where the cookie would begin, so such a reply cannot name a slot at
	// all.
	KUNIT_EXPECT_EQ(test, korv_peer_reply(peer, ch, msg, 8), 0);	/* too short */
	msleep(50);
	KUNIT_EXPECT_EQ(test, kt_busy_slots(), 0);
	for (i = 0; i < KORVFS_NR_XFR; i++)
		KUNIT_EXPECT_EQ(test, READ_ONCE(korvfs_xfr[i].ref), 0u);
}

static void korvfs_test_quick_stat(struct kunit *test)
{
	void *qbuf = korvfs_qstat_buffer();
	struct vfsmount *m;
	struct path p;
	int first, second = -1, i;
	u32 sent;

	KUNIT_ASSERT_EQ(test, kp_mkdir("q"), 0);
	m = kt_mount_c(test);
	KUNIT_ASSERT_EQ(test, kt_path(m, "q", &p), 0);
	// Without a dentry there is nothing to ask about, and the answer is 0, the value for "does not
	// exist".
	KUNIT_EXPECT_EQ(test, korvfs_get_qstat(NULL, qbuf, 1024), 0);

	/*
	 * The record answers when it comes within the polls; one that comes
	 * later answers the next quick stat.
	 */
	sent = kt_count(KORVFS_CMD_QUICK_STAT);
	first = korvfs_get_qstat(p.dentry, qbuf, 1024);
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_QUICK_STAT, sent + 1, 1000));
	msleep(20);
	// 2 is the answer for a directory that exists. The first call may run out of polls before the
	// record arrives; the record then answers the second call, so one of the two has to be 2.
	if (first != 2)
		second = korvfs_get_qstat(p.dentry, qbuf, 1024);
	KUNIT_EXPECT_TRUE_MSG(test, first == 2 || second == 2, "%d %d", first, second);

	/* a directory's dentry whose time stamp has passed is checked by quick stat */
	msleep(20);
	sent = kt_count(KORVFS_CMD_QUICK_STAT);
	path_put(&p);
	// The sleep has let the stamp expire, so walking the path again makes the revalidation send a
	// quick stat of its own.
	KUNIT_ASSERT_EQ(test, kt_path(m, "q", &p), 0);
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_QUICK_STAT, sent + 1, 1000));

	/* another quick stat running: 2 at once, nothing sent */
	msleep(20);
	sent = kt_count(KORVFS_CMD_QUICK_STAT);
	// Holding the mutex stands in for a second caller that is inside its quick stat.
	mutex_lock(&qstat_mutex);
	KUNIT_EXPECT_EQ(test, korvfs_get_qstat(p.dentry, qbuf, 1024), 2);
	mutex_unlock(&qstat_mutex);
	msleep(20);
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_QUICK_STAT), sent);

	/* never answered: once no late record is left, "does not exist" */
	kt_modes((struct kp_modes){ .silent = BIT(KORVFS_CMD_QUICK_STAT) });
	// A record from an earlier quick stat may still be waiting and would answer one of these
	// calls; the loop uses it up and stops at the first 0.
	for (i = 0; i < 3 && korvfs_get_qstat(p.dentry, qbuf, 1024); i++)
		;
	sent = kt_count(KORVFS_CMD_QUICK_STAT);
	KUNIT_EXPECT_EQ(test, korvfs_get_qstat(p.dentry, qbuf, 1024), 0);
	KUNIT_EXPECT_TRUE(test, kp_wait_count(KORVFS_CMD_QUICK_STAT, sent + 1, 1000));
	path_put(&p);
	kern_unmount(m);
}

/*
 * A directory's dentry that the quick stat confirms stays valid for one more
 * tick (20 us, rounded up to a whole jiffy). The confirmation is a record that
 * came too late for an earlier quick stat and waits in the buffer, so the
 * attempt is answered at its first poll however slow the kernel is; the RTOS
 * stays silent so that no answer of its own changes the record meanwhile.
 */
static void korvfs_test_revalidate_stamp(struct kunit *test)
{
	struct korvfs_msg *q = korvfs_qstat_buffer();
	unsigned long j0 = 0, j1 = 1, stale = 0;
	struct vfsmount *m;
	struct path p;
	int i;

	KUNIT_ASSERT_EQ(test, kp_mkdir("r"), 0);
	m = kt_mount_c(test);
	KUNIT_ASSERT_EQ(test, kt_path(m, "r", &p), 0);
	kt_modes((struct kp_modes){ .silent = BIT(KORVFS_CMD_QUICK_STAT) });

	/* an attempt that begins and ends within one tick */
	for (i = 0; i < 100; i++) {
		WRITE_ONCE(*(u32 *)(q->payload + 0x28), KORVFS_TYPE_DIR);
		WRITE_ONCE(*(u32 *)(q->payload + 0x2c), KORVFS_QSTAT_MARKER);
		stale = jiffies - 10;
		WRITE_ONCE(p.dentry->d_time, stale);
		j0 = jiffies;
		KUNIT_EXPECT_EQ(test, p.dentry->d_op->d_revalidate(p.dentry, 0), 1);
		j1 = jiffies;
		if (j0 == j1)
			break;
	}
	KUNIT_ASSERT_LT(test, i, 100);
	KUNIT_EXPECT_EQ(test, READ_ONCE(*(u32 *)(q->payload + 0x2c)), 0u);
	KUNIT_EXPECT_EQ(test, READ_ONCE(p.dentry->d_time), j0 + 1);
	path_put(&p);
	kern_unmount(m);
}

/* SET_SIZE unanswered: the truncate succeeds locally and remote sizes stop. */
static void korvfs_test_set_size_timeout(struct kunit *test)
{
	u64 mark = korv_log_mark();
	struct vfsmount *m;
	struct kstat st;
	unsigned long t0;

	KUNIT_ASSERT_EQ(test, kp_put_pattern("s", 10000, 2), 0);
	m = kt_mount_c(test);
	kt_modes((struct kp_modes){ .silent = BIT(KORVFS_CMD_SET_SIZE) });

	t0 = jiffies;
	KUNIT_EXPECT_EQ(test, kt_truncate(m, "s", 100), 0);
	// The call must have waited for about a second before giving up; 990 ms leaves a little room
	// for rounding to ticks.
	KUNIT_EXPECT_GE(test, jiffies - t0, (unsigned long)msecs_to_jiffies(990));
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_SET_SIZE), 1u);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
			  "korvfs_remote_set_size not support remote size"));
	KUNIT_EXPECT_EQ(test, kt_getattr(m, "s", &st), 0);

	t0 = jiffies;
	// The second truncate must not wait again: remote sizes are off by now, so it is quick and the
	// number of SET_SIZE requests stays at 1.
	KUNIT_EXPECT_EQ(test, kt_truncate(m, "s", 50), 0);
	KUNIT_EXPECT_LT(test, jiffies - t0, (unsigned long)msecs_to_jiffies(500));
	KUNIT_EXPECT_EQ(test, kt_count(KORVFS_CMD_SET_SIZE), 1u);
	kern_unmount(m);
}

/* ------------------------------------------------------------- measurement */

/* Requests per MiB of sequential I/O against ceil(pages / 32). */
static void korvfs_test_measure(struct kunit *test)
{
	const size_t len = 1 << 20, chunk = 64 * 1024;
	// 1 MiB is 256 pages, and at 32 pages a request that makes 8.
	const u32 minimum = DIV_ROUND_UP(len / PAGE_SIZE, KORVFS_MAX_PAGES);
	struct vfsmount *m;
	struct kp_stats *s;
	struct file *f;
	loff_t pos = 0;
	size_t done;
	u8 *buf;

	buf = vzalloc(len);
	KUNIT_ASSERT_NOT_NULL(test, buf);
	KUNIT_ASSERT_EQ(test, kp_put_pattern("seq", len, 11), 0);
	m = kt_mount_c(test);

	f = kt_open(m, "seq", O_RDONLY);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	// A chunk of 64 KiB is 16 pages, half a request, so reaching the minimum takes requests that
	// span two chunks. The same holds for the writes below.
	for (done = 0; done < len; done += chunk)
		KUNIT_EXPECT_EQ(test, kernel_read(f, buf + done, chunk, &pos), (ssize_t)chunk);
	kt_close(f);
	KUNIT_EXPECT_TRUE(test, kt_matches(buf, len, 11));
	s = kt_stats(test);
	kunit_info(test, "sequential read of 1 MiB: %u READ requests (minimum %u)\n",
		   s->nreads, minimum);
	KUNIT_EXPECT_EQ(test, s->nreads, minimum);

	kp_reset();
	f = kt_open(m, "out", O_WRONLY | O_CREAT | O_TRUNC);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	pos = 0;
	for (done = 0; done < len; done += chunk)
		KUNIT_EXPECT_EQ(test, kernel_write(f, buf + done, chunk, &pos), (ssize_t)chunk);
	// Closed before counting, so that pages still in the cache would be included in the number of
	// WRITEs.
	kt_close(f);
	s = kt_stats(test);
	kunit_info(test, "sequential write of 1 MiB: %u WRITE requests (minimum %u)\n",
		   s->nwrites, minimum);
	KUNIT_EXPECT_EQ(test, s->nwrites, minimum);
	KUNIT_EXPECT_EQ(test, kp_get("out", NULL, 0), (ssize_t)len);
	vfree(buf);
	kern_unmount(m);
}

static struct kunit_case korvfs_cases[] = {
	KUNIT_CASE(korvfs_test_mount),
	KUNIT_CASE(korvfs_test_read),
	KUNIT_CASE(korvfs_test_read_fails),
	KUNIT_CASE(korvfs_test_read_tail_zero),
	KUNIT_CASE(korvfs_test_reply_pages_ignored),
	KUNIT_CASE(korvfs_test_write_33_pages),
	KUNIT_CASE(korvfs_test_open_modes),
	KUNIT_CASE(korvfs_test_truncating_open),
	KUNIT_CASE(korvfs_test_sync_writes),
	KUNIT_CASE(korvfs_test_write_begin_tail),
	KUNIT_CASE(korvfs_test_volume_fails),
	KUNIT_CASE(korvfs_test_writeback_no_dentry),
	KUNIT_CASE(korvfs_test_listing),
	KUNIT_CASE(korvfs_test_getattr_after_listing),
	KUNIT_CASE(korvfs_test_listing_spoiled),
	KUNIT_CASE(korvfs_test_dir_changes),
	KUNIT_CASE(korvfs_test_dir_links),
	KUNIT_CASE(korvfs_test_status_errno),
	KUNIT_CASE(korvfs_test_stat_type),
	KUNIT_CASE(korvfs_test_exec_timeout_late),
	KUNIT_CASE(korvfs_test_slots_exhausted),
	KUNIT_CASE(korvfs_test_stray_replies),
	KUNIT_CASE(korvfs_test_reply_matching),
	KUNIT_CASE(korvfs_test_reply_before_send),
	KUNIT_CASE(korvfs_test_quick_stat),
	KUNIT_CASE(korvfs_test_revalidate_stamp),
	KUNIT_CASE(korvfs_test_measure),
	KUNIT_CASE(korvfs_test_channel_withdrawn),
	/* last: it switches remote size setting off for good */
	KUNIT_CASE(korvfs_test_set_size_timeout),
	{}
};

// There is no exit hook, so each case has to unmount what it mounted and release its files itself.
static struct kunit_suite korvfs_suite = {
	.name = "korvfs",
	.init = kt_init,
	.test_cases = korvfs_cases,
};

kunit_test_suite(korvfs_suite);
