// SPDX-License-Identifier: GPL-2.0
/*
 * korvfs: a directory tree served by the RTOS, mounted as a Linux file system.
 *
 * Names, attributes and file contents come from the RTOS; the page cache
 * holds file data in between.  Page reads and writes move whole pages by
 * physical address, up to 32 contiguous pages a request, and complete in the
 * transport's receive work; metadata operations wait for their reply.
 */
#include <linux/backing-dev.h>
#include <linux/dcache.h>
#include <linux/fs.h>
#include <linux/highmem.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/module.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/pagemap.h>
#include <linux/pagevec.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/statfs.h>
#include <linux/string.h>
#include <linux/time.h>
#include <linux/writeback.h>

#include <linux/korvlink.h>
#include "korvfs.h"

// Payload bytes left in a path request after the header. A path's closing zero counts, so a single
// path may have at most 495 characters.
#define KORVFS_ROOM		(KORVFS_PATH_BUF - KORVFS_HDR_SIZE)	/* 496 */
#define KORVFS_LS_ROOM		KORVFS_MAX_PAYLOAD			/* 2016 */
// Offset of the path in a SET_TIME request: three times of six u32 fields each come first, 3 * 6 *
// 4 = 72 = 0x48 bytes.
#define KORVFS_SET_TIME_PATH	0x48
#define KORVFS_MAXBYTES_TYPE3	0x1FFFFFFFC00LL
// The smaller of the two limits, 4 GiB - 1. korvfs_file_open raises it to the other one only when
// the fourth VOLUME word is 3.
#define KORVFS_MAXBYTES		0xFFFFFFFFLL
/* Listing finished: the mark kept in the directory file's private data. */
#define KORVFS_LS_DONE		((void *)LLONG_MAX)

static const struct inode_operations korvfs_dir_iops;
static const struct file_operations korvfs_dir_fops;
static const struct inode_operations korvfs_file_iops;
static const struct file_operations korvfs_file_fops;
static const struct address_space_operations korvfs_aops;
static const struct dentry_operations korvfs_dops;
static const struct super_operations korvfs_sops;

/* Setting the remote size; switched off for good when the RTOS does not answer. */
static bool korvfs_remote_size_on = true;
static atomic_t korvfs_bdi_seq = ATOMIC_INIT(0);

// Per-mount state. korvfs_mount allocates it, and korvfs_umount frees it once korvfs_fill_super
// has hung it on the super block; until then korvfs_mount's failure path does.
struct korvfs_sb_info {
	// Kept without a trailing slash, because the paths appended to it begin with one: "C:" and
	// "/a/b" give "C:/a/b".
	char *root;		/* mount root, as the RTOS names it */
	bool maxbytes_known;	/* the VOLUME query of the first open succeeded */
};

static inline struct korvfs_sb_info *KSB(struct super_block *sb)
{
	return sb->s_fs_info;
}

/* ------------------------------------------------------------ small helpers */

static void korvfs_iflag_set(struct inode *inode, unsigned short f)
{
	// i_opflags is shared with the VFS, which updates its own bits under i_lock. Without the lock
	// this read-modify-write could lose one of them, or be lost itself.
	spin_lock(&inode->i_lock);
	inode->i_opflags |= f;
	spin_unlock(&inode->i_lock);
}

static void korvfs_iflag_clear(struct inode *inode, unsigned short f)
{
	spin_lock(&inode->i_lock);
	inode->i_opflags &= ~f;
	spin_unlock(&inode->i_lock);
}

static bool korvfs_iflag(struct inode *inode, unsigned short f)
{
	// A lone load needs no lock, but the answer may be out of date as soon as it is returned.
	return READ_ONCE(inode->i_opflags) & f;
}

static struct korvfs_msg *korvfs_msg_alloc(void)
{
	// One buffer carries the request out and the reply back, so callers read status and payload
	// from the same message after the exchange and then free it. The zeroing also clears the gaps
	// between fields and the path.
	return kzalloc(KORVFS_PATH_BUF, GFP_KERNEL);
}

// Writes the mount root followed by the dentry's path, with a closing zero, and returns the length
// without that zero. For root "C:" and path "/a/b" it returns 6 and needs a room of 7. A result
// that does not fit gives -ENAMETOOLONG and leaves buf untouched.
int korvfs_get_full_path(struct dentry *dentry, char *buf, int room)
{
	const char *root = KSB(dentry->d_sb)->root;
	int rl = strlen(root), pl;
	char *tmp, *p;

	// The root dentry's own path would be "/", which would leave a trailing slash after the root
	// name, so the root name is used alone.
	if (IS_ROOT(dentry)) {
		if (rl + 1 > room)
			return -ENAMETOOLONG;
		memcpy(buf, root, rl + 1);
		return rl;
	}

	tmp = __getname();
	if (!tmp)
		return -ENOMEM;
	// dentry_path_raw builds the name from the end of tmp backwards, so p points inside tmp and
	// must be copied before __putname.
	p = dentry_path_raw(dentry, tmp, PATH_MAX);
	if (IS_ERR(p)) {
		__putname(tmp);
		return -ENAMETOOLONG;
	}
	pl = strlen(p);
	if (rl + pl + 1 > room) {
		__putname(tmp);
		return -ENAMETOOLONG;
	}
	memcpy(buf, root, rl);
	memcpy(buf + rl, p, pl + 1);
	__putname(tmp);
	return rl + pl;
}

/* Puts cmd and the dentry's path at payload offset off; returns the payload length. */
static int korvfs_path_req(struct korvfs_msg *m, u8 cmd, struct dentry *d, int off)
{
	int n;

	m->cmd = cmd;
	// The path may use only what is left after off, and the length returned covers off, the path
	// and its zero: off 8 with a path of 6 characters gives 15.
	n = korvfs_get_full_path(d, (char *)m->payload + off, KORVFS_ROOM - off);
	return n < 0 ? n : off + n + 1;
}

static int korvfs_exec_path(struct korvfs_msg *m, u8 cmd, struct dentry *d)
{
	// A return of 0 says only that the exchange worked; the RTOS's verdict is in m->status, whose
	// sense depends on the command. Nonzero means found for STAT and moved for MOVE, but refused
	// for DELETE, RMDIR and VOLUME.
	int n = korvfs_path_req(m, cmd, d, 0);

	return n < 0 ? n : korvfs_rpmsg_exec(m, n, KORVFS_PATH_BUF, NULL);
}

static void korvfs_set_times(struct inode *inode, const struct korvfs_stat *st)
{
	// The RTOS's times are whole seconds, which agrees with the one-second s_time_gran set in
	// korvfs_fill_super.
	inode->i_atime.tv_sec = st->atime;
	inode->i_atime.tv_nsec = 0;
	inode->i_mtime.tv_sec = st->mtime;
	inode->i_mtime.tv_nsec = 0;
	inode->i_ctime.tv_sec = st->ctime;
	inode->i_ctime.tv_nsec = 0;
}

/* ------------------------------------------------------------------ inodes */

static struct inode *korvfs_new_inode(struct super_block *sb,
				      const struct korvfs_stat *st)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return NULL;
	// iunique hands out numbers above 256 that are unused in this super block. They are not tied
	// to the RTOS's object, so a file whose inode was dropped comes back under another number.
	inode->i_ino = iunique(sb, 256);
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	if (st->type == KORVFS_TYPE_FILE) {
		inode->i_mode = S_IFREG | 0755;
		inode->i_op = &korvfs_file_iops;
		inode->i_fop = &korvfs_file_fops;
		inode->i_mapping->a_ops = &korvfs_aops;
	} else {
		// Every type other than KORVFS_TYPE_FILE ends up as a directory here; korvfs_lookup and
		// korvfs_make therefore check the type before they call.
		inode->i_mode = S_IFDIR | 0755;
		inode->i_op = &korvfs_dir_iops;
		inode->i_fop = &korvfs_dir_fops;
		set_nlink(inode, 2);	/* "." and its name in the parent */
	}
	korvfs_set_times(inode, st);
	i_size_write(inode, st->size);
	return inode;
}

/* Takes the RTOS's attributes unless the local ones are newer or pending. */
static void korvfs_update_inode(struct inode *inode, struct dentry *dentry,
				const struct korvfs_stat *st)
{
	loff_t size = i_size_read(inode);

	// Equal size and modification second count as unchanged, so the cached pages survive. A change
	// that keeps both goes unnoticed.
	if (st->size == size && st->mtime == inode->i_mtime.tv_sec)
		return;
	// A later local time means Linux has changed the file since the RTOS stamped it, and taking
	// the record would undo that.
	if (inode->i_mtime.tv_sec > (s64)st->mtime)
		return;
	// While a file opened with O_CREAT or O_TRUNC is being written, the RTOS's size lags behind
	// the cached data. A local size of 0 has nothing to protect, so the record is taken then.
	if (korvfs_iflag(inode, KORVFS_I_LOCAL_SIZE) && size > 0)
		return;

	// The cached pages belong to the old contents. invalidate_mapping_pages drops only clean,
	// unused pages, so dirty data waiting for write-back is kept.
	if (size)
		invalidate_mapping_pages(inode->i_mapping, 0, -1);
	if (dentry)
		dentry->d_time = jiffies;
	korvfs_set_times(inode, st);
	i_size_write(inode, st->size);
}

/*
 * STAT of dentry: the type (0-2) with *st filled for an existing object, or an error.
 * The type is the RTOS's u32: any value but the three it has is an I/O error.
 */
static int korvfs_get_stat(struct dentry *dentry, struct korvfs_stat *st)
{
	struct korvfs_msg *m;
	int ret;

	if (!dentry) {
		pr_err("%s: dentry == NULL \r\n", "korvfs_get_stat");
		return KORVFS_TYPE_NONE;
	}
	m = korvfs_msg_alloc();
	if (!m)
		return -ENOMEM;
	ret = korvfs_exec_path(m, KORVFS_CMD_STAT, dentry);
	if (!ret) {
		if (m->status) {
			memcpy(st, m->payload, sizeof(*st));
			switch (st->type) {
			case KORVFS_TYPE_NONE:
			case KORVFS_TYPE_FILE:
			case KORVFS_TYPE_DIR:
				ret = st->type;
				break;
			default:
				pr_err_ratelimited("korvfs: STAT type %u of the RTOS refused\n",
						   st->type);
				ret = -EIO;
				break;
			}
		} else {
			ret = KORVFS_TYPE_NONE;
		}
	}
	kfree(m);
	return ret;
}

/* STAT and refresh of a regular file; -ENOENT when it is not one. */
static int check_stat(struct dentry *dentry)
{
	struct korvfs_stat st;
	// korvfs_file_open and korvfs_file_release both come through here, so the size and times are
	// brought up to date at either end of a file's use.
	int type = korvfs_get_stat(dentry, &st);

	if (type < 0)
		return type;
	if (type != KORVFS_TYPE_FILE)
		return -ENOENT;
	korvfs_update_inode(d_inode(dentry), dentry, &st);
	return 0;
}

/* --------------------------------------------------------- super block */

static int korvfs_volume(struct super_block *sb, u64 vol[4])
{
	// Fills vol with total blocks, free blocks, block size and volume type, in that order, as
	// korvfs_statfs and korvfs_file_open use them. vol is written only when 0 is returned.
	struct korvfs_msg *m = korvfs_msg_alloc();
	const char *root = KSB(sb)->root;
	int n = strlen(root) + 1, ret;

	if (!m)
		return -ENOMEM;
	m->cmd = KORVFS_CMD_VOLUME;
	memcpy(m->payload, root, n);
	ret = korvfs_rpmsg_exec(m, n, KORVFS_PATH_BUF, NULL);
	if (!ret && m->status)
		ret = -EIO;
	if (!ret)
		memcpy(vol, m->payload, 4 * sizeof(u64));
	kfree(m);
	return ret;
}

static int korvfs_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	u64 vol[4];

	buf->f_type = KORVFS_MAGIC;
	buf->f_namelen = NAME_MAX;
	// A failed query is reported as an empty volume of zeros rather than as an error, so statfs on
	// the mount still succeeds.
	if (!korvfs_volume(dentry->d_sb, vol)) {
		buf->f_blocks = vol[0];
		buf->f_bfree = vol[1];
		buf->f_bavail = vol[1];
		buf->f_bsize = vol[2];
	} else {
		buf->f_bsize = 0;
		buf->f_blocks = 0;
		buf->f_bfree = 0;
		buf->f_bavail = 0;
	}
	return 0;
}

static const struct super_operations korvfs_sops = {
	.drop_inode	= generic_delete_inode,
	.statfs		= korvfs_statfs,
};

// Lives on korvfs_mount's stack. That is enough, because mount_nodev calls korvfs_fill_super
// before it returns.
struct korvfs_mount_data {
	struct korvfs_sb_info *sbi;
};

static int korvfs_fill_super(struct super_block *sb, void *data, int silent)
{
	struct korvfs_mount_data *md = data;
	struct inode *inode;
	struct dentry *root;
	int ret;

	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = KORVFS_MAGIC;
	/*
	 * Until the first open learns the volume's limit, files may grow to
	 * the limit every volume type allows.
	 */
	sb->s_maxbytes = KORVFS_MAXBYTES;
	sb->s_op = &korvfs_sops;
	sb->s_d_op = &korvfs_dops;
	// Makes the VFS cut its timestamps to whole seconds, so local times compare equal with those
	// the RTOS returns.
	sb->s_time_gran = NSEC_PER_SEC;

	ret = super_setup_bdi_name(sb, "korvfs_bdi-%d",
				   atomic_inc_return(&korvfs_bdi_seq));
	if (ret)
		return ret;
	// Keeps read-ahead within the number of pages one READ request can describe.
	sb->s_bdi->ra_pages = KORVFS_MAX_PAGES;
	sb->s_bdi->io_pages = KORVFS_MAX_PAGES;

	inode = new_inode(sb);
	if (!inode)
		return -ENOMEM;
	inode->i_ino = iunique(sb, 256);
	inode->i_mode = S_IFDIR | 0755;
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_op = &korvfs_dir_iops;
	inode->i_fop = &korvfs_dir_fops;
	set_nlink(inode, 2);

	root = d_make_root(inode);
	// d_make_root drops the inode itself when it fails, so there is nothing to release here.
	if (!root)
		return -ENOMEM;
	root->d_time = jiffies;
	sb->s_root = root;
	// Set last on purpose: on any earlier failure s_fs_info is still NULL, korvfs_umount then
	// frees nothing, and korvfs_mount frees sbi exactly once.
	sb->s_fs_info = md->sbi;
	return 0;
}

static struct dentry *korvfs_mount(struct file_system_type *fs_type, int flags,
				   const char *dev_name, void *data)
{
	struct korvfs_mount_data md;
	struct korvfs_sb_info *sbi;
	struct korvfs_msg *m = NULL;
	struct dentry *ret;
	size_t n;

	if (!dev_name || !*dev_name)
		return ERR_PTR(-EINVAL);
	n = strlen(dev_name);
	if (n > KORVFS_ROOM)
		return ERR_PTR(-ENAMETOOLONG);

	sbi = kzalloc(sizeof(*sbi), GFP_KERNEL);
	if (!sbi)
		return ERR_PTR(-ENOMEM);
	// Two spare bytes: one for a ':' that may be appended below and one for the closing zero.
	sbi->root = kzalloc(n + 2, GFP_KERNEL);
	m = korvfs_msg_alloc();
	if (!sbi->root || !m) {
		ret = ERR_PTR(-ENOMEM);
		goto fail;
	}
	memcpy(sbi->root, dev_name, n);
	// Brings the device name into the form the path code expects. A single character gets a colon,
	// "C" becoming "C:", and a longer name loses one trailing slash, "C:/" becoming "C:".
	if (n == 1)
		sbi->root[n++] = ':';
	else if (sbi->root[n - 1] == '/')
		sbi->root[--n] = 0;
	/* the root, its "/" "*" and a zero must fit the MOUNT request */
	if (n + 3 > KORVFS_ROOM) {
		ret = ERR_PTR(-ENAMETOOLONG);
		goto fail;
	}

	m->cmd = KORVFS_CMD_MOUNT;
	memcpy(m->payload, sbi->root, n);
	memcpy(m->payload + n, "/*", 3);
	if (korvfs_rpmsg_exec(m, n + 3, KORVFS_PATH_BUF, NULL) || !m->status) {
		ret = ERR_PTR(-ENODEV);
		goto fail;
	}
	kfree(m);

	md.sbi = sbi;
	ret = mount_nodev(fs_type, flags, &md, korvfs_fill_super);
	if (IS_ERR(ret)) {
		// The message has been freed already, so the pointer is cleared to keep the shared failure
		// path from freeing it again.
		m = NULL;
		goto fail;
	}
	return ret;

fail:
	kfree(m);
	kfree(sbi->root);
	kfree(sbi);
	return ret;
}

static void korvfs_umount(struct super_block *sb)
{
	// sbi is fetched first and freed only after kill_anon_super, because write-back and eviction
	// during the teardown may still build paths from its root. It is NULL when korvfs_fill_super
	// failed.
	struct korvfs_sb_info *sbi = sb->s_fs_info;

	kill_anon_super(sb);
	if (sbi) {
		kfree(sbi->root);
		kfree(sbi);
	}
}

static struct file_system_type korvfs_fs_type = {
	.owner		= THIS_MODULE,
	.name		= "korvfs",
	.mount		= korvfs_mount,
	.kill_sb	= korvfs_umount,
};

/* -------------------------------------------------------------- dentries */

static bool korvfs_stamp_passed(struct dentry *d)
{
	// The comparison is strict, so a dentry stamped with the current jiffies holds for the rest of
	// that tick: a stamp of 1000 is good at 1000 and has passed at 1001.
	return time_before(d->d_time, jiffies);
}

// Decides whether a cached name may be used without a new lookup: 1 keeps it, 0 makes the VFS look
// it up again. The stamp in d_time limits how long an answer is reused.
static int korvfs_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct inode *inode = d_inode_rcu(dentry);
	struct dentry *parent;
	int type;

	// A missing name is believed only until its stamp passes, so an object created on the RTOS
	// side shows up soon.
	if (!inode) {
		if (korvfs_stamp_passed(dentry))
			return 0;
		return !(flags & LOOKUP_REVAL);
	}
	if (is_bad_inode(inode))
		return 0;
	if (!korvfs_stamp_passed(dentry) && !(flags & LOOKUP_REVAL))
		return 1;
	// The query below can sleep, which an RCU path walk must not do; -ECHILD makes the VFS repeat
	// the step with references held.
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	// Regular files stay valid by name; korvfs_getattr and korvfs_file_open ask the RTOS about
	// them.
	if (!S_ISDIR(inode->i_mode))
		return 1;

	parent = dget_parent(dentry);
	// The answer only decides whether the stamp is renewed; the directory's dentry is kept in
	// either case.
	type = korvfs_get_qstat(dentry, NULL, 1024);
	dput(parent);
	/* 20 us, rounded up: the dentry stays valid for one more tick */
	if (type == KORVFS_TYPE_DIR)
		dentry->d_time = jiffies + usecs_to_jiffies(20);
	return 1;
}

static const struct dentry_operations korvfs_dops = {
	.d_revalidate	= korvfs_d_revalidate,
};

/* ----------------------------------------------------- directory operations */

static struct dentry *korvfs_lookup(struct inode *dir, struct dentry *dentry,
				    unsigned int flags)
{
	struct korvfs_stat st;
	struct inode *inode;
	struct dentry *res;
	int type;

	dentry->d_time = jiffies;
	type = korvfs_get_stat(dentry, &st);
	if (type < 0)
		return ERR_PTR(type);
	// The dentry is returned negative and without being hashed, so the next use of the name asks
	// the RTOS again. korvfs_make hashes it if the name is then created.
	if (type == KORVFS_TYPE_NONE)
		return NULL;

	inode = korvfs_new_inode(dir->i_sb, &st);
	if (!inode)
		return NULL;
	// d_splice_alias takes over the inode reference even when it fails. A non-NULL result is the
	// dentry to use in place of the one passed in.
	res = d_splice_alias(inode, dentry);
	if (IS_ERR(res))
		return res;
	korvfs_update_inode(inode, res ? res : dentry, &st);
	return res;
}

/* CREATE or MKDIR: the new object's record must have the wanted type. */
static int korvfs_make(struct inode *dir, struct dentry *dentry, u8 cmd,
		       u32 want)
{
	struct korvfs_stat st;
	struct korvfs_msg *m;
	struct inode *inode;
	int ret;

	m = korvfs_msg_alloc();
	if (!m)
		return -ENOMEM;
	ret = korvfs_exec_path(m, cmd, dentry);
	if (ret)
		goto out;
	// The reply to CREATE and MKDIR is the new object's record, so no separate STAT is needed.
	memcpy(&st, m->payload, sizeof(st));
	ret = -ENODEV;
	if (st.type != want)
		goto out;
	inode = korvfs_new_inode(dir->i_sb, &st);
	if (!inode)
		goto out;
	dentry->d_time = jiffies;
	d_instantiate(dentry, inode);
	// After a lookup that found nothing the dentry is not in the hash, and without this the new
	// name would not be found in the cache.
	if (d_unhashed(dentry))
		d_rehash(dentry);
	korvfs_update_inode(inode, dentry, &st);
	// The new subdirectory's ".." is one more link to the parent.
	if (want == KORVFS_TYPE_DIR)
		inc_nlink(dir);
	ret = 0;
out:
	kfree(m);
	return ret;
}

static int korvfs_create(struct user_namespace *mnt_userns, struct inode *dir,
			 struct dentry *dentry, umode_t mode, bool excl)
{
	return korvfs_make(dir, dentry, KORVFS_CMD_CREATE, KORVFS_TYPE_FILE);
}

static int korvfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir,
			struct dentry *dentry, umode_t mode)
{
	return korvfs_make(dir, dentry, KORVFS_CMD_MKDIR, KORVFS_TYPE_DIR);
}

/* DELETE or RMDIR: status 0 = removed. */
static int korvfs_remove(struct dentry *dentry, u8 cmd)
{
	struct korvfs_msg *m = korvfs_msg_alloc();
	int ret;

	if (!m)
		return -ENOMEM;
	ret = korvfs_exec_path(m, cmd, dentry);
	// Here a nonzero status is a refusal, whatever its cause, and is reported as -EBUSY.
	if (!ret && m->status)
		ret = -EBUSY;
	kfree(m);
	return ret;
}

/*
 * Link counts as a disk file system keeps them: 1 for a file, 2 + its
 * subdirectories for a directory.  A count learnt from a listing can be
 * off from what Linux has seen, so none is taken below its floor.
 */
static void korvfs_drop_nlink(struct inode *inode, unsigned int floor)
{
	if (inode->i_nlink > floor)
		drop_nlink(inode);
}

static int korvfs_unlink(struct inode *dir, struct dentry *dentry)
{
	int ret = korvfs_remove(dentry, KORVFS_CMD_DELETE);

	if (!ret)
		korvfs_drop_nlink(d_inode(dentry), 0);
	return ret;
}

static int korvfs_rmdir(struct inode *dir, struct dentry *dentry)
{
	int ret = korvfs_remove(dentry, KORVFS_CMD_RMDIR);

	if (!ret) {
		// The removed directory loses both its name and its "." at once, and the parent loses the
		// link held by "..".
		clear_nlink(d_inode(dentry));
		korvfs_drop_nlink(dir, 2);
	}
	return ret;
}

static int korvfs_rename(struct user_namespace *mnt_userns,
			 struct inode *old_dir, struct dentry *old_dentry,
			 struct inode *new_dir, struct dentry *new_dentry,
			 unsigned int flags)
{
	struct inode *target = d_inode(new_dentry);
	struct korvfs_msg *m;
	int n, o, ret;
	bool isdir;

	// RENAME_NOREPLACE needs no work here, as the VFS has already refused an existing target.
	// Exchange and whiteout have no counterpart in the MOVE request.
	if (flags & ~RENAME_NOREPLACE)
		return -EINVAL;

	m = korvfs_msg_alloc();
	if (!m)
		return -ENOMEM;
	m->cmd = KORVFS_CMD_MOVE;
	n = korvfs_get_full_path(new_dentry, (char *)m->payload, KORVFS_ROOM);
	ret = n;
	if (n < 0)
		goto out;
	// MOVE carries the new path first and the old one after its zero, and both must fit in the 496
	// bytes. For "C:/b" and "C:/a" the old path starts at offset 5 and the payload is 4 + 1 + 4 +
	// 1 = 10 bytes.
	o = korvfs_get_full_path(old_dentry, (char *)m->payload + n + 1,
				 KORVFS_ROOM - n - 1);
	ret = o;
	if (o < 0)
		goto out;
	ret = korvfs_rpmsg_exec(m, n + 1 + o + 1, KORVFS_PATH_BUF, NULL);
	if (ret)
		goto out;
	ret = -EBUSY;
	if (!m->status)
		goto out;
	ret = 0;

	/*
	 * What moved is what Linux knows it to be; the VFS allows a directory
	 * only onto an empty directory and a file only onto a file.
	 */
	isdir = d_is_dir(old_dentry);
	// A directory that replaces another leaves new_dir's count alone, since one ".." goes and one
	// comes; only old_dir loses a link. With no target, the link moves from old_dir to new_dir.
	// Files do not affect the parents' counts.
	if (target) {
		if (isdir) {
			clear_nlink(target);
			korvfs_drop_nlink(old_dir, 2);
		} else {
			korvfs_drop_nlink(target, 0);
		}
	} else if (isdir) {
		korvfs_drop_nlink(old_dir, 2);
		inc_nlink(new_dir);
	}
out:
	kfree(m);
	return ret;
}

/*
 * Listing state, one page per open directory:
 *   0x00 cursor (offset of the next record in the payload)
 *   0x08 directory counter
 *   0x10 bytes of the current reply
 *   0x18 the listing message (header, then payload from 0x28)
 */
struct korvfs_ls {
	u64 cursor;
	u64 ndirs;
	u64 rlen;
	struct korvfs_msg msg;
} __packed;

// Bytes a reply may fill, header included: what the page has left after the three counters, 4096 -
// 24 = 4072 with 4 KiB pages.
#define KORVFS_LS_CAP	(PAGE_SIZE - offsetof(struct korvfs_ls, msg))

static int korvfs_ls_exec(struct korvfs_ls *ls, u32 len)
{
	u32 rlen = 0;
	int ret;

	// On the way out status is the number of records wanted; in the reply it is the number
	// delivered, which korvfs_dir_readdir counts down to 0.
	ls->msg.status = KORVFS_LS_PARAM;
	ret = korvfs_rpmsg_exec(&ls->msg, len, KORVFS_LS_CAP, &rlen);
	ls->cursor = 0;
	ls->rlen = rlen;
	/* never more records than asked for */
	if (ls->msg.status > KORVFS_LS_PARAM)
		ls->msg.status = KORVFS_LS_PARAM;
	// A reply shorter than its header holds no records. Setting status to 0 also keeps
	// korvfs_ls_record from being called with an rlen that would wrap in its subtraction.
	if (rlen < KORVFS_HDR_SIZE)
		ls->msg.status = 0;
	return ret;
}

/*
 * The record at the cursor, when the reply holds all of it: *name and *nlen
 * are set, and the return is the record's length; 0 when the rest of the
 * reply cannot be walked.
 */
static u32 korvfs_ls_record(struct korvfs_ls *ls, struct korvfs_stat **rec,
			    const char **name, int *nlen)
{
	u64 end = ls->rlen - KORVFS_HDR_SIZE;
	struct korvfs_stat *st;
	const char *p;
	size_t max;

	// The fixed fields and at least the name's zero must lie within the reply. A cursor that the
	// last step carried past the end is caught here too.
	if (ls->cursor + KORVFS_STAT_FIELDS + 1 > end)
		return 0;
	st = (struct korvfs_stat *)(ls->msg.payload + ls->cursor);
	p = (const char *)st->name;
	// Bytes from the start of the name to the end of the reply; the search for the zero must not
	// go further.
	max = end - ls->cursor - KORVFS_STAT_FIELDS;
	*nlen = strnlen(p, max);
	if (*nlen == max)
		return 0;	/* unterminated within the reply */
	*rec = st;
	*name = p;
	return KORVFS_LS_RECLEN(*nlen);
}

static bool korvfs_ls_name_ok(const char *name, int nlen)
{
	// An empty name, one longer than NAME_MAX or one containing the path separator could not be
	// looked up again.
	return nlen > 0 && nlen <= NAME_MAX && !memchr(name, '/', nlen);
}

/* Finds or makes the dentry and inode of one listing record. */
static struct inode *korvfs_ls_inode(struct dentry *dir, struct korvfs_stat *st,
				     const char *name, int nlen)
{
	struct qstr q = QSTR_INIT(name, nlen);
	struct dentry *d = d_hash_and_lookup(dir, &q);
	struct inode *inode;

	if (IS_ERR(d))
		return NULL;
	// A name already in the cache keeps its inode, and with it its number and cached pages; only
	// the attributes are refreshed.
	if (d && d_really_is_positive(d)) {
		inode = d_inode(d);
		korvfs_update_inode(inode, d, st);
		dput(d);
		return inode;
	}

	inode = korvfs_new_inode(dir->d_sb, st);
	if (!inode) {
		dput(d);
		return NULL;
	}
	if (d) {
		/* a cached negative entry of the name takes the inode */
		d->d_time = jiffies;
		d_instantiate(d, inode);
	} else {
		// d_alloc_name measures the name itself, so it relies on the zero that korvfs_ls_record
		// has checked for.
		d = d_alloc_name(dir, name);
		if (!d) {
			// No dentry owns the inode yet, so its reference must be dropped by hand.
			iput(inode);
			return NULL;
		}
		d->d_time = jiffies;
		d_add(d, inode);
	}
	korvfs_update_inode(inode, d, st);
	dput(d);
	return inode;
}

// Closes a listing that has reached its end: tells the RTOS, frees the page and leaves the DONE
// mark, so that further reads of the directory return nothing until it is rewound.
static void korvfs_ls_end(struct file *file, struct korvfs_ls *ls, bool nlink)
{
	struct inode *dir = file_inode(file);

	if (nlink)
		set_nlink(dir, min_t(u64, ls->ndirs, U32_MAX));
	ls->msg.cmd = KORVFS_CMD_LS_EXIT;
	ls->msg.status = 0;
	korvfs_rpmsg_send(&ls->msg, 4, NULL, NULL);
	free_page((unsigned long)ls);
	file->private_data = KORVFS_LS_DONE;
}

/* Ends a listing left before its end, on the RTOS too. */
static void korvfs_ls_abandon(struct file *file)
{
	struct korvfs_ls *ls = file->private_data;

	// private_data has three states: NULL before any listing, the DONE mark after a finished one,
	// and otherwise the state page. Only the last has something to end and free.
	if (ls && ls != KORVFS_LS_DONE) {
		ls->msg.cmd = KORVFS_CMD_LS_EXIT;
		ls->msg.status = 0;
		korvfs_rpmsg_send(&ls->msg, 4, NULL, NULL);
		free_page((unsigned long)ls);
	}
	file->private_data = NULL;
}

// Fills the caller's buffer from the current reply and asks for another when that is used up. The
// state page keeps the place between calls, so a listing can be spread over many of them; position
// 0 always begins a new one.
static int korvfs_dir_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dir = file->f_path.dentry;
	struct korvfs_ls *ls;
	bool next_sent = false;
	int n, ret;

	if (ctx->pos == 0) {
		// Position 0 also comes from a rewind, when an earlier listing may still be open on the
		// RTOS.
		korvfs_ls_abandon(file);
		ls = (struct korvfs_ls *)get_zeroed_page(GFP_KERNEL);
		if (!ls)
			return -ENOMEM;
		file->private_data = ls;
		ls->ndirs = 2;
		ls->msg.cmd = KORVFS_CMD_LS_INIT;
		n = korvfs_get_full_path(dir, (char *)ls->msg.payload,
					 KORVFS_LS_ROOM - 2);
		if (n < 0) {
			free_page((unsigned long)ls);
			file->private_data = NULL;
			return n;
		}
		memcpy(ls->msg.payload + n, "/*", 3);
		ret = korvfs_ls_exec(ls, n + 3);
		if (ret) {
			free_page((unsigned long)ls);
			file->private_data = NULL;
			return ret;
		}
		// No records at all: the listing is closed at once, and the link count is left as it was.
		if (!ls->msg.status) {
			if ((s32)((struct korvfs_stat *)ls->msg.payload)->type < 0)
				pr_err("start_readdir nodev\n");
			korvfs_ls_end(file, ls, false);
			return 0;
		}
	} else {
		if (file->private_data == KORVFS_LS_DONE)
			return 0;
		ls = file->private_data;
		if (!ls)
			return 0;
	}

	for (;;) {
		while (ls->msg.status) {
			struct korvfs_stat *st;
			const char *name;
			struct inode *inode;
			u32 reclen;
			int nlen;

			reclen = korvfs_ls_record(ls, &st, &name, &nlen);
			if (!reclen) {
				ls->msg.status = 0;	/* the rest is unusable */
				break;
			}
			/* a name no directory entry can have is passed over */
			if (!korvfs_ls_name_ok(name, nlen))
				goto next;
			// The RTOS's own "." and ".." advance the position but are neither shown nor counted
			// as subdirectories.
			if ((nlen == 1 && name[0] == '.') ||
			    (nlen == 2 && name[0] == '.' && name[1] == '.')) {
				ctx->pos++;
				goto next;
			}
			if (st->type == KORVFS_TYPE_DIR)
				ls->ndirs++;

			inode = korvfs_ls_inode(dir, st, name, nlen);
			if (!inode) {
				pr_err("readdir fail for new node\n");
				return -ENOMEM;
			}
			// The attributes have just arrived, so the next korvfs_getattr of this inode may use
			// them without a STAT of its own. That saves an exchange per entry when a listing is
			// followed by a stat of each name.
			korvfs_iflag_set(inode, KORVFS_I_FROM_LISTING);
			if (!dir_emit(ctx, name, nlen, inode->i_ino,
				      st->type == KORVFS_TYPE_FILE ? DT_REG : DT_DIR)) {
				// The caller's buffer is full. The cursor has not moved, so the next call meets
				// this record again; the count is taken back so that the directory is not counted
				// twice.
				if (st->type == KORVFS_TYPE_DIR)
					ls->ndirs--;
				return 0;
			}
			ctx->pos++;
next:
			ls->cursor += reclen;
			ls->msg.status--;
		}

		/* reply used up: ask for the next one */
		ls->msg.cmd = KORVFS_CMD_LS_NEXT;
		// The next reply overwrites this one in the same page and puts the cursor back to 0. A
		// status of 0 then means that the listing is complete.
		ret = korvfs_ls_exec(ls, 4);
		if (ret)
			return ret;
		next_sent = true;
		if (!ls->msg.status)
			break;
	}
	korvfs_ls_end(file, ls, next_sent);
	return 0;
}

static int korvfs_dir_release(struct inode *inode, struct file *file)
{
	korvfs_ls_abandon(file);
	return 0;
}

static const struct inode_operations korvfs_dir_iops = {
	.lookup		= korvfs_lookup,
	.create		= korvfs_create,
	.unlink		= korvfs_unlink,
	.mkdir		= korvfs_mkdir,
	.rmdir		= korvfs_rmdir,
	.rename		= korvfs_rename,
};

// With .iterate rather than a shared variant, the VFS holds the directory's inode lock exclusively
// during korvfs_dir_readdir.
static const struct file_operations korvfs_dir_fops = {
	.read		= generic_read_dir,
	.iterate	= korvfs_dir_readdir,
	.llseek		= generic_file_llseek,
	.release	= korvfs_dir_release,
};

/* ------------------------------------------------------------ regular files */

static u64 korvfs_remote_open(struct dentry *dentry, const char *mode)
{
	struct korvfs_msg *m = korvfs_msg_alloc();
	u64 handle = 0;
	int n;

	if (!m)
		return 0;
	// The path starts at offset 8; the mode text goes in the first bytes, and the reply's handle
	// is read from the same place.
	n = korvfs_path_req(m, KORVFS_CMD_OPEN, dentry, 8);
	if (n >= 0) {
		strncpy((char *)m->payload, mode, 4);
		if (!korvfs_rpmsg_exec(m, n, KORVFS_PATH_BUF, NULL))
			memcpy(&handle, m->payload, sizeof(handle));
	}
	kfree(m);
	return handle;
}

static void korvfs_remote_close(u64 handle)
{
	struct korvfs_msg *m = korvfs_msg_alloc();

	if (!m)
		return;
	m->cmd = KORVFS_CMD_CLOSE;
	memcpy(m->payload, &handle, sizeof(handle));
	korvfs_rpmsg_exec(m, sizeof(handle), KORVFS_PATH_BUF, NULL);
	kfree(m);
}

/* The mode text of an open. */
const char *korvfs_open_mode(unsigned int flags)
{
	unsigned int acc = flags & O_ACCMODE;
	bool create = flags & (O_CREAT | O_TRUNC);

	// Tested first so that appending wins over creating: O_WRONLY | O_CREAT | O_APPEND gives "r+",
	// which keeps the contents, where "w" would empty the file. O_RDWR | O_TRUNC gives "w+".
	if (acc == O_WRONLY && (flags & O_APPEND))
		return "r+";
	if (acc == O_RDWR)
		return create ? "w+" : "r+";
	if (acc == O_WRONLY || create)
		return "w";
	return "r";
}

static int korvfs_file_open(struct inode *inode, struct file *file)
{
	struct super_block *sb = inode->i_sb;
	struct korvfs_sb_info *sbi = KSB(sb);
	struct dentry *dentry = file->f_path.dentry;
	u64 vol[4], handle;
	int ret;

	// Asked until it succeeds once per mount. A failure leaves the smaller limit in force and does
	// not stop the open.
	if (!sbi->maxbytes_known && !korvfs_volume(sb, vol)) {
		sb->s_maxbytes = vol[3] == 3 ? KORVFS_MAXBYTES_TYPE3 : KORVFS_MAXBYTES;
		sbi->maxbytes_known = true;
	}

	ret = check_stat(dentry);
	// A file the RTOS does not have is an error only for an open that reads; for a write-only one
	// the remote open below decides.
	if (ret == -ENOENT && !(file->f_mode & FMODE_READ))
		ret = 0;
	if (ret)
		return ret;

	// From here until a writer's release the local size leads, and korvfs_update_inode will not
	// replace a nonzero one with the RTOS's.
	if (file->f_flags & (O_CREAT | O_TRUNC))
		korvfs_iflag_set(inode, KORVFS_I_LOCAL_SIZE);

	handle = korvfs_remote_open(dentry, korvfs_open_mode(file->f_flags));
	if (!handle)
		return -EBUSY;
	file->private_data = (void *)(uintptr_t)handle;
	return 0;
}

static u64 korvfs_handle(struct file *file)
{
	return (u64)(uintptr_t)file->private_data;
}

// Write-back gets no struct file, so the handle to write through is left in the mapping for
// korvfs_writepages. With 0 there, it opens one of its own.
static void korvfs_set_write_handle(struct inode *inode, u64 handle)
{
	WRITE_ONCE(inode->i_mapping->private_data, (void *)(uintptr_t)handle);
}

static int korvfs_remote_set_timestamp(struct dentry *dentry,
				       const struct timespec64 *t3)
{
	struct korvfs_msg *m = korvfs_msg_alloc();
	u32 *f;
	u64 res;
	int i, n, ret;

	if (!m)
		return -ENOMEM;
	n = korvfs_path_req(m, KORVFS_CMD_SET_TIME, dentry, KORVFS_SET_TIME_PATH);
	ret = n;
	if (n < 0)
		goto out;
	f = (u32 *)m->payload;
	for (i = 0; i < 3; i++) {
		struct tm tm;

		time64_to_tm(t3[i].tv_sec, 0, &tm);
		// The fields go out as struct tm has them, in UTC: years since 1900 and months from 0.
		// Second 0 of the epoch is sent as 70, 0, 1, 0, 0, 0.
		f[6 * i + 0] = tm.tm_year;
		f[6 * i + 1] = tm.tm_mon;
		f[6 * i + 2] = tm.tm_mday;
		f[6 * i + 3] = tm.tm_hour;
		f[6 * i + 4] = tm.tm_min;
		f[6 * i + 5] = tm.tm_sec;
	}
	ret = korvfs_rpmsg_exec(m, n, KORVFS_PATH_BUF, NULL);
	if (!ret) {
		// For this command the result is the first 8 bytes of the reply's payload, where 0 means
		// success; the header's status is not used.
		memcpy(&res, m->payload, sizeof(res));
		if (res)
			ret = -EIO;
	}
out:
	kfree(m);
	return ret;
}

static int korvfs_remote_set_size(struct dentry *dentry, loff_t size)
{
	struct korvfs_msg *m;
	u64 res, sz = size;
	int n, ret;

	// Once switched off, a size change is local only and reports success. The switch is shared by
	// every mount.
	if (!READ_ONCE(korvfs_remote_size_on))
		return 0;
	m = korvfs_msg_alloc();
	if (!m)
		return -ENOMEM;
	n = korvfs_path_req(m, KORVFS_CMD_SET_SIZE, dentry, 8);
	ret = n;
	if (n < 0)
		goto out;
	memcpy(m->payload, &sz, sizeof(sz));
	ret = korvfs_rpmsg_exec_timeout(m, n, KORVFS_PATH_BUF, 250);
	// -1 is taken to mean that no answer came in time. The call still succeeds, and later ones no
	// longer wait for an RTOS that does not know the command.
	if (ret == -1) {
		pr_err("%s not support remote size\n", "korvfs_remote_set_size");
		WRITE_ONCE(korvfs_remote_size_on, false);
		ret = 0;
	} else if (!ret) {
		memcpy(&res, m->payload, sizeof(res));
		if (res)
			ret = -EIO;
	}
out:
	kfree(m);
	return ret;
}

static int korvfs_file_release(struct inode *inode, struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	u64 handle = korvfs_handle(file);
	bool writer = file->f_mode & FMODE_WRITE;

	// The order matters: the handle is published for write-back, the dirty pages are written and
	// waited for, and only then is the handle withdrawn and closed. Closing earlier would leave
	// writes naming a dead handle.
	korvfs_set_write_handle(inode, handle);
	if (writer)
		filemap_write_and_wait(inode->i_mapping);
	korvfs_set_write_handle(inode, 0);
	korvfs_remote_close(handle);

	// korvfs_setattr put these times off while the file was being written. They are sent after the
	// data and the close, so that no write through this handle follows them.
	if (korvfs_iflag(inode, KORVFS_I_TIMES_PENDING)) {
		struct timespec64 t3[3] = { inode->i_atime, inode->i_mtime,
					    inode->i_ctime };

		korvfs_remote_set_timestamp(dentry, t3);
		korvfs_iflag_clear(inode, KORVFS_I_TIMES_PENDING);
	}
	// Cleared before check_stat, which could not otherwise take over the size the RTOS now
	// reports.
	if (writer)
		korvfs_iflag_clear(inode, KORVFS_I_LOCAL_SIZE);
	check_stat(dentry);
	return 0;
}

static int korvfs_file_fsync(struct file *file, loff_t start, loff_t end,
			     int datasync)
{
	struct inode *inode = file_inode(file);
	int ret, err;

	if (is_bad_inode(inode))
		return -EIO;
	// Writers take the same lock, so none adds pages while the range is written out. Each step
	// runs even after a failure, and the first error is the one returned.
	inode_lock(inode);
	korvfs_set_write_handle(inode, korvfs_handle(file));
	ret = filemap_write_and_wait_range(inode->i_mapping, start, end);
	err = filemap_check_errors(inode->i_mapping);
	if (!ret)
		ret = err;
	err = sync_inode_metadata(inode, 1);
	if (!ret)
		ret = err;
	inode_unlock(inode);
	return ret;
}

static int korvfs_getattr(struct user_namespace *mnt_userns,
			  const struct path *path, struct kstat *stat,
			  u32 request_mask, unsigned int flags)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = d_inode(dentry);
	struct korvfs_stat st;
	int type;

	// The mark left by a listing is good for one call only; after that the RTOS is asked each
	// time.
	if (korvfs_iflag(inode, KORVFS_I_FROM_LISTING)) {
		korvfs_iflag_clear(inode, KORVFS_I_FROM_LISTING);
	} else {
		type = korvfs_get_stat(dentry, &st);
		if (type < 0)
			return type;
		if (type == KORVFS_TYPE_NONE)
			return -ENOENT;
		if (type == KORVFS_TYPE_FILE)
			korvfs_update_inode(inode, dentry, &st);
	}
	return simple_getattr(mnt_userns, path, stat, request_mask, flags);
}

static int korvfs_setattr(struct user_namespace *mnt_userns,
			  struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	int ret = 0, err;

	err = setattr_prepare(mnt_userns, dentry, attr);
	if (err)
		return err;

	if (attr->ia_valid & ATTR_SIZE) {
		// The local size changes and the cached pages beyond it go before the RTOS is told.
		truncate_setsize(inode, attr->ia_size);
		ret = korvfs_remote_set_size(dentry, attr->ia_size);
	}
	if (attr->ia_valid & (ATTR_ATIME | ATTR_MTIME | ATTR_CTIME)) {
		// While the file is still being written, later writes would move the RTOS's times again,
		// so korvfs_file_release sends them instead.
		if (korvfs_iflag(inode, KORVFS_I_LOCAL_SIZE)) {
			korvfs_iflag_set(inode, KORVFS_I_TIMES_PENDING);
		} else {
			// The request always carries all three times, so those the caller did not set are
			// filled in from the inode.
			struct timespec64 t3[3] = {
				attr->ia_valid & ATTR_ATIME ? attr->ia_atime : inode->i_atime,
				attr->ia_valid & ATTR_MTIME ? attr->ia_mtime : inode->i_mtime,
				attr->ia_valid & ATTR_CTIME ? attr->ia_ctime : inode->i_ctime,
			};

			ret = korvfs_remote_set_timestamp(dentry, t3);
		}
	}
	setattr_copy(mnt_userns, inode, attr);
	return ret;
}

static const struct inode_operations korvfs_file_iops = {
	.setattr	= korvfs_setattr,
	.getattr	= korvfs_getattr,
};

static const struct file_operations korvfs_file_fops = {
	.llseek		= generic_file_llseek,
	.read_iter	= generic_file_read_iter,
	.write_iter	= generic_file_write_iter,
	.mmap		= generic_file_mmap,
	.splice_read	= generic_file_splice_read,
	.open		= korvfs_file_open,
	.release	= korvfs_file_release,
	.fsync		= korvfs_file_fsync,
};

/* ------------------------------------------------------------ address space */

/* The page's bytes beyond the end of the file read as zeros. */
static void korvfs_zero_tail(struct page *page, loff_t isize)
{
	// With 4 KiB pages and a size of 5000, page 0 is left alone, page 1 is zeroed from byte 904
	// on, and page 2 is zeroed whole.
	loff_t start = page_offset(page);

	if (start + PAGE_SIZE <= isize)
		return;
	if (start >= isize)
		zero_user_segment(page, 0, PAGE_SIZE);
	else
		zero_user_segment(page, isize - start, PAGE_SIZE);
}

// Completes a READ. A missing reply fails the whole batch just as a failed status does. The page
// flags must be set before unlock_page, because readers waiting for the lock look at them next.
void readpage_cb(void *arg, void *data, int len)
{
	struct korvfs_pages *pl = arg;
	struct korvfs_msg *msg = data;
	bool failed = !msg || msg->status == KORVFS_READ_FAILED;
	unsigned int i;

	if (failed)
		pr_err("readpage failed\n");
	for (i = 0; i < pl->count; i++) {
		struct page *page = pl->page[i];

		if (failed) {
			SetPageError(page);
		} else {
			korvfs_zero_tail(page, i_size_read(page->mapping->host));
			flush_dcache_page(page);
			SetPageUptodate(page);
		}
		unlock_page(page);
	}
}

// Describes one page to the RTOS by its place in the file and its physical address. The index is
// widened before the shift so that large offsets are not cut off.
static void korvfs_fill_desc(struct korvfs_page_desc *d, struct page *page,
			     u32 len)
{
	d->offset = (u64)page->index << PAGE_SHIFT;
	d->phys = page_to_phys(page);
	d->len = len;
	d->rsv = 0;
}

/* Sends one READ of the pages (all locked); they complete in readpage_cb. */
static void korvfs_send_read(u64 handle, struct korvfs_pages *pl)
{
	u8 buf[KORVFS_PAGES_BUF] __aligned(8);
	struct korvfs_msg *m = (struct korvfs_msg *)buf;
	struct korvfs_page_list *list = (struct korvfs_page_list *)m->payload;
	unsigned int i;

	if (!pl->count)
		return;
	memset(buf, 0, KORVFS_HDR_SIZE + KORVFS_PAGE_LIST_SIZE(pl->count));
	m->cmd = KORVFS_CMD_READ;
	list->handle = handle;
	list->count = pl->count;
	for (i = 0; i < pl->count; i++)
		korvfs_fill_desc(&list->desc[i], pl->page[i], PAGE_SIZE);
	if (korvfs_rpmsg_send_pages(m, KORVFS_PAGE_LIST_SIZE(pl->count),
				    readpage_cb, pl)) {
		// The request did not go out, so the pages are marked and unlocked here; otherwise readers
		// would wait on the locks for ever.
		for (i = 0; i < pl->count; i++) {
			SetPageError(pl->page[i]);
			unlock_page(pl->page[i]);
		}
	}
	// Empties the batch in either case, so korvfs_readahead can fill the same list again.
	pl->count = 0;
}

static int korvfs_read_folio(struct file *file, struct folio *folio)
{
	struct korvfs_pages pl = { .count = 1, .page = { &folio->page } };

	// 0 means only that the read was started or given up; the outcome shows in the page's flags
	// once it is unlocked.
	korvfs_send_read(korvfs_handle(file), &pl);
	return 0;
}

static void korvfs_readahead(struct readahead_control *rac)
{
	u64 handle = korvfs_handle(rac->file);
	struct korvfs_pages pl = { .count = 0 };
	struct page *page;
	pgoff_t last = 0;

	while ((page = readahead_page(rac))) {
		// A gap in the indexes ends the batch, so each request covers one contiguous run. Forty
		// pages in a row go out as 32 and then 8.
		if (pl.count && (page->index != last + 1 ||
				 pl.count == KORVFS_MAX_PAGES))
			korvfs_send_read(handle, &pl);
		pl.page[pl.count++] = page;
		last = page->index;
		// The page is still locked, which keeps it in the page cache until the read completes, so
		// the extra reference can go now.
		put_page(page);
		if (pl.count == KORVFS_MAX_PAGES)
			korvfs_send_read(handle, &pl);
	}
	korvfs_send_read(handle, &pl);
}

/* One-page READ that waits: 0, or -EIO when the RTOS reports a failure. */
static int korvfs_read_page_sync(u64 handle, struct page *page)
{
	u8 buf[KORVFS_PAGE1_BUF] __aligned(8);
	struct korvfs_msg *m = (struct korvfs_msg *)buf;
	struct korvfs_page_list *list = (struct korvfs_page_list *)m->payload;
	int ret;

	memset(buf, 0, sizeof(buf));
	m->cmd = KORVFS_CMD_READ;
	list->handle = handle;
	list->count = 1;
	korvfs_fill_desc(&list->desc[0], page, PAGE_SIZE);
	ret = korvfs_rpmsg_exec(m, KORVFS_PAGE_LIST_SIZE(1), sizeof(buf), NULL);
	if (!ret && m->status == KORVFS_READ_FAILED)
		ret = -EIO;
	return ret;
}

static int korvfs_write_begin(struct file *file, struct address_space *mapping,
			      loff_t pos, unsigned int len,
			      struct page **pagep, void **fsdata)
{
	struct inode *inode = mapping->host;
	struct page *page;
	loff_t isize;
	int ret;

	page = grab_cache_page_write_begin(mapping, pos >> PAGE_SHIFT);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	// A full-page write replaces everything, so nothing is read. The page is not marked up to date
	// yet; korvfs_write_end does that once the copy is complete.
	if (PageUptodate(page) || len == PAGE_SIZE)
		return 0;

	/*
	 * A page wholly beyond the end of the file has nothing to read; one
	 * that holds the end is read and everything after the end zeroed, as
	 * the RTOS need not zero it.
	 */
	isize = i_size_read(inode);
	if (page_offset(page) >= isize) {
		zero_user_segment(page, 0, PAGE_SIZE);
	} else {
		// This read must wait, as the caller copies its bytes into the page right after this
		// function returns.
		ret = korvfs_read_page_sync(korvfs_handle(file), page);
		if (ret) {
			unlock_page(page);
			put_page(page);
			return ret;
		}
		korvfs_zero_tail(page, isize);
	}
	flush_dcache_page(page);
	return 0;
}

void writepage_cb(void *arg, void *data, int len)
{
	struct korvfs_pages *pl = arg;
	unsigned int i;

	for (i = 0; i < pl->count; i++) {
		/* no reply: the channel went with the write in flight */
		if (!data)
			mapping_set_error(pl->page[i]->mapping, -EIO);
		end_page_writeback(pl->page[i]);
		unlock_page(pl->page[i]);
	}
}

/*
 * Pushes the dirty pages (referenced by the caller) in one WRITE.  Each page
 * is locked, and stays locked until its write completes.
 */
static void perform_writepages(struct address_space *mapping,
			       struct page **pages, unsigned int count,
			       u64 handle)
{
	u8 buf[KORVFS_PAGES_BUF] __aligned(8);
	struct korvfs_msg *m = (struct korvfs_msg *)buf;
	struct korvfs_page_list *list = (struct korvfs_page_list *)m->payload;
	struct korvfs_pages pl = { .count = 0 };
	loff_t isize = i_size_read(mapping->host);
	unsigned int i;

	memset(buf, 0, KORVFS_HDR_SIZE + 16);
	for (i = 0; i < count; i++) {
		struct page *page = pages[i];
		loff_t off = page_offset(page);

		lock_page(page);
		/* gone from the file, or cleaned by an earlier push meanwhile */
		if (page->mapping != mapping || off >= isize ||
		    !clear_page_dirty_for_io(page)) {
			unlock_page(page);
			continue;
		}
		set_page_writeback(page);
		// The last page is cut at the end of the file, so the RTOS's copy does not grow to a page
		// boundary: with a size of 5000, page 1 is sent with 904 bytes.
		korvfs_fill_desc(&list->desc[pl.count], page,
				 min_t(loff_t, isize - off, PAGE_SIZE));
		pl.page[pl.count++] = page;
	}
	if (!pl.count)
		return;

	m->cmd = KORVFS_CMD_WRITE;
	list->handle = handle;
	list->count = pl.count;
	if (korvfs_rpmsg_send_pages(m, KORVFS_PAGE_LIST_SIZE(pl.count),
				    writepage_cb, &pl)) {
		// Nothing was sent: the error is recorded, and the pages are made dirty again so that
		// their data stays for another attempt.
		mapping_set_error(mapping, -EIO);
		for (i = 0; i < pl.count; i++) {
			redirty_page_for_writepage(&(struct writeback_control){},
						   pl.page[i]);
			end_page_writeback(pl.page[i]);
			unlock_page(pl.page[i]);
		}
	}
}

static int korvfs_write_end(struct file *file, struct address_space *mapping,
			    loff_t pos, unsigned int len, unsigned int copied,
			    struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	struct page *pages[KORVFS_MAX_PAGES];
	pgoff_t index = 0;
	unsigned int n, i;

	/*
	 * A short copy into a page that holds no file data yet is not kept:
	 * zeros in its place would reach the RTOS at write-back.  The caller
	 * tries again with what it could copy.
	 */
	if (!PageUptodate(page)) {
		if (copied < len) {
			unlock_page(page);
			put_page(page);
			return 0;
		}
		SetPageUptodate(page);
	}
	// The size must grow before the push below, because perform_writepages skips pages beyond the
	// end and cuts the last one there.
	if (pos + copied > inode->i_size)
		i_size_write(inode, pos + copied);
	set_page_dirty(page);
	// perform_writepages locks each page itself, so holding this lock any longer would deadlock
	// when this page is in the batch.
	unlock_page(page);
	put_page(page);

	// Looks for dirty pages anywhere in the file. With 32 of them, or for a synchronous file, they
	// are pushed now; otherwise they stay dirty and only the references taken here are dropped.
	n = find_get_pages_range_tag(mapping, &index, (pgoff_t)-1,
				     PAGECACHE_TAG_DIRTY, KORVFS_MAX_PAGES, pages);
	if (n == KORVFS_MAX_PAGES || (file->f_flags & (O_SYNC | O_DSYNC)))
		perform_writepages(mapping, pages, n, korvfs_handle(file));
	for (i = 0; i < n; i++)
		put_page(pages[i]);
	return copied;
}

static int korvfs_writepages(struct address_space *mapping,
			     struct writeback_control *wbc)
{
	u64 handle = (u64)(uintptr_t)READ_ONCE(mapping->private_data);
	struct page *pages[KORVFS_MAX_PAGES];
	pgoff_t index, end;
	bool opened = false;
	xa_mark_t tag;
	unsigned int n, i;
	bool done = false;

	// No file has lent its handle, so the file is opened by path. "r+" is used because the
	// contents must not be emptied.
	if (!handle) {
		/*
		 * The inode may be held by write-back after its last dentry
		 * went; then there is no path to open.
		 */
		struct dentry *d = d_find_any_alias(mapping->host);

		if (!d)
			return -1;
		handle = korvfs_remote_open(d, "r+");
		dput(d);
		if (!handle)
			return -1;
		opened = true;
	}

	index = wbc->range_start >> PAGE_SHIFT;
	end = wbc->range_end >> PAGE_SHIFT;
	if (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages) {
		// For a sync, the pages dirty at this moment get a mark of their own, so pages dirtied
		// during the loop cannot keep it running without end.
		tag_pages_for_writeback(mapping, index, end);
		tag = PAGECACHE_TAG_TOWRITE;
	} else {
		tag = PAGECACHE_TAG_DIRTY;
	}

	while (!done && index <= end) {
		n = find_get_pages_range_tag(mapping, &index, end, tag,
					     KORVFS_MAX_PAGES, pages);
		if (!n)
			break;
		for (i = 0; i < n; i++) {
			if (done)
				break;
			perform_writepages(mapping, &pages[i], 1, handle);
			wbc->nr_to_write--;
			// Only background write-back may stop when its budget is spent; a sync has to cover
			// the whole range.
			if (wbc->sync_mode == WB_SYNC_NONE && wbc->nr_to_write <= 0)
				done = true;
		}
		// The search took a reference on all n pages, including those passed over when the loop
		// stopped early.
		for (i = 0; i < n; i++)
			put_page(pages[i]);
	}

	if (opened)
		korvfs_remote_close(handle);
	return 0;
}

static const struct address_space_operations korvfs_aops = {
	.read_folio	= korvfs_read_folio,
	.readahead	= korvfs_readahead,
	.writepages	= korvfs_writepages,
	.write_begin	= korvfs_write_begin,
	.write_end	= korvfs_write_end,
	.dirty_folio	= filemap_dirty_folio,
};

/* ------------------------------------------------------------------ init */

static int __init korvfs_init(void)
{
	int ret;

	// Must be ready before the file system is registered, since any mount can lead to code that
	// takes it.
	mutex_init(&qstat_mutex);
	ret = korvfs_rpmsg_init();
	if (ret)
		return ret;
	ret = register_filesystem(&korvfs_fs_type);
	// Undoes the transport's start, so that a failed load leaves nothing running.
	if (ret)
		korvfs_rpmsg_exit();
	return ret;
}

static void __exit korvfs_exit(void)
{
	korvfs_rpmsg_exit();
	unregister_filesystem(&korvfs_fs_type);
}

module_init(korvfs_init);
module_exit(korvfs_exit);
MODULE_LICENSE("GPL");
