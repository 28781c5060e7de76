// SPDX-License-Identifier: GPL-2.0
/*
 * RTOS file service of the Korvantis link: tasks on the RTOS use files of the Linux
 * side (the root file system and whatever is mounted on it) over the channel "xipc_rfs".
 * Each RTOS message is one request; the service carries it out with the kernel's file
 * and path calls and sends the message back, changed in place, as the reply.
 *
 * Requests are served one at a time, in arrival order, by a kernel thread of the
 * service's own. The receive callback only queues them: a request on a path of korvfs
 * (whose replies arrive through the same receive work) must not hold that work up, and
 * the thread's working directory, which chdir changes, is its own. Its root follows the
 * kernel's (the initial root until the real root file system is mounted).
 *
 * Everything in a request is the RTOS's word and is checked before use: the fixed fields
 * must be in the message, paths end inside it, handles name an open file or listing of
 * the service, and buffers the RTOS names by physical address lie in the shared memory.
 */
#define pr_fmt(fmt) fmt

#include <linux/types.h>
#include <linux/dirent.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/fs_struct.h>
#include <linux/init.h>
#include <linux/init_syscalls.h>
#include <linux/init_task.h>
#include <linux/kernel.h>
#include <linux/korvlink.h>
#include <linux/kthread.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/rpmsg.h>
#include <linux/rwsem.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/statfs.h>
#include <linux/syscalls.h>
#include <linux/wait.h>

#include <asm/unaligned.h>

#include "rpmsg_rfs.h"

static_assert(sizeof(struct rfs_stat) == 104);
static_assert(sizeof(struct rfs_dev) == 28);

/* ---- requests ------------------------------------------------------------------------- */

struct rfs_req {
	struct list_head node;
	int len;			/* bytes received */
	u8 msg[RFS_MSG_MAX];		/* the message, zero beyond len; the reply is built here */
};

static u64 rfs_get64(const struct rfs_req *r, int off)
{
	return get_unaligned_le64(r->msg + off);
}

static u32 rfs_get32(const struct rfs_req *r, int off)
{
	return get_unaligned_le32(r->msg + off);
}

static void rfs_put64(struct rfs_req *r, int off, s64 v)
{
	put_unaligned_le64(v, r->msg + off);
}

static void rfs_put32(struct rfs_req *r, int off, s32 v)
{
	put_unaligned_le32(v, r->msg + off);
}

static void rfs_set_len(struct rfs_req *r, u16 len)
{
	((struct rfs_msg *)r->msg)->reply_len = cpu_to_le16(len);
}

static void rfs_result(struct rfs_req *r, s64 v)
{
	rfs_put64(r, RFS_F_RESULT, v);
}

/* the message holds its command's fixed fields up to end; else -EINVAL as the result */
static bool rfs_has(struct rfs_req *r, int end)
{
	if (r->len >= end)
		return true;
	rfs_result(r, -EINVAL);
	return false;
}

/* the zero-terminated path at off, ending inside the message; else -ENAMETOOLONG */
static const char *rfs_path(struct rfs_req *r, int off)
{
	if (off < r->len && memchr(r->msg + off, 0, r->len - off))
		return r->msg + off;
	rfs_result(r, r->len < off ? -EINVAL : -ENAMETOOLONG);
	return NULL;
}

/* an RTOS buffer of len bytes at the physical address at off, inside the shared memory */
static void *rfs_buf(struct rfs_req *r, int off, u64 len)
{
	return korvlink_shm_to_virt(rfs_get64(r, off), len);
}

/* ---- handles: open files and listings --------------------------------------------------
 *
 * A handle is (generation << 32) | (slot + 1): nonzero, and a closed slot's old handle
 * names nothing once the slot is reused.
 */
struct rfs_dir {
	struct file *file;
	int pos;			/* next entry in buf */
	int valid;			/* bytes of buf filled */
	int size;
	u8 *buf;
};

enum rfs_kind { RFS_FREE, RFS_FILE, RFS_DIR };

struct rfs_slot {
	enum rfs_kind kind;
	u32 gen;
	struct file *file;
	struct rfs_dir *dir;
};

/* touched by the service thread only */
static struct rfs_slot rfs_slots[RFS_HANDLES];
static u32 rfs_gen;
static bool rfs_cwd_set;		/* chdir gave the thread a directory of its own */

static u64 rfs_handle_new(enum rfs_kind kind, struct file *file, struct rfs_dir *dir)
{
	int i;

	for (i = 0; i < RFS_HANDLES; i++) {
		struct rfs_slot *s = &rfs_slots[i];

		if (s->kind != RFS_FREE)
			continue;
		if (!++rfs_gen)
			rfs_gen = 1;
		s->kind = kind;
		s->gen = rfs_gen;
		s->file = file;
		s->dir = dir;
		return (u64)s->gen << 32 | (i + 1);
	}
	return 0;
}

static struct rfs_slot *rfs_slot_of(u64 handle, enum rfs_kind kind)
{
	u32 i = (u32)handle - 1;

	if (i >= RFS_HANDLES || rfs_slots[i].kind != kind || rfs_slots[i].gen != handle >> 32)
		return NULL;
	return &rfs_slots[i];
}

/* the open file named at +8; else -EBADF as the result */
static struct file *rfs_file(struct rfs_req *r)
{
	struct rfs_slot *s = rfs_slot_of(rfs_get64(r, RFS_F_RESULT), RFS_FILE);

	if (s)
		return s->file;
	rfs_result(r, -EBADF);
	return NULL;
}

/* read, write, tell, seek: fixed fields up to end, the open file at +8, reply length 16 */
static struct file *rfs_file_req(struct rfs_req *r, int end)
{
	rfs_set_len(r, 16);
	return rfs_has(r, end) ? rfs_file(r) : NULL;
}

static void rfs_dir_free(struct rfs_dir *d)
{
	u8 *buf = d->buf;

	if (d->file)
		filp_close(d->file, NULL);
	kfree(buf);
	kfree(d);
}

/* ---- the commands ------------------------------------------------------------------------ */

static void rfs_open(struct rfs_req *r)
{
	const char *path;
	struct file *file;
	u64 h = 0;
	u32 mode;

	rfs_set_len(r, 16);
	r->msg[0] = RFS_FAILED;
	if (!rfs_has(r, RFS_F_PATH))
		return;
	path = rfs_path(r, RFS_F_PATH);
	if (!path)
		return;
	mode = rfs_get32(r, 8);
	if (mode == RFS_MODE_READ)
		file = filp_open(path, O_RDONLY, 0);
	else if (mode == RFS_MODE_WRITE)
		file = filp_open(path, O_WRONLY | O_CREAT, 0644);
	else
		return;
	if (IS_ERR(file))
		return;
	h = rfs_handle_new(RFS_FILE, file, NULL);
	if (!h) {
		filp_close(file, NULL);
		return;
	}
	r->msg[0] = RFS_DONE;
	rfs_put64(r, 8, h);
}

static void rfs_close(struct rfs_req *r)
{
	struct rfs_slot *s;
	int ret;
	u64 h;

	rfs_set_len(r, 8);
	r->msg[0] = RFS_DONE;
	if (!rfs_has(r, 16))
		goto failed;
	h = rfs_get64(r, 8);
	if (!h)
		return;
	s = rfs_slot_of(h, RFS_FILE);
	if (!s) {
		rfs_result(r, -EBADF);
		goto failed;
	}
	ret = filp_close(s->file, NULL);
	s->kind = RFS_FREE;
	s->file = NULL;
	if (!ret)
		return;
	rfs_result(r, ret);
failed:
	/* the reason travels in the result field */
	r->msg[0] = RFS_FAILED;
	rfs_set_len(r, 16);
}

static void rfs_rw(struct rfs_req *r, bool write)
{
	struct file *file;
	ssize_t ret;
	void *buf;
	s32 size;
	fmode_t need = write ? FMODE_WRITE | FMODE_CAN_WRITE : FMODE_READ | FMODE_CAN_READ;

	r->msg[0] = RFS_DONE;
	file = rfs_file_req(r, 0x20);
	if (!file)
		return;
	size = (s32)rfs_get32(r, 0x10);
	if (size < 0) {
		ret = -EINVAL;
	} else if (!size) {
		ret = 0;
	} else if ((file->f_mode & need) != need) {
		ret = -EBADF;		/* not open for it */
	} else {
		buf = rfs_buf(r, 0x18, size);
		if (!buf)
			ret = -EFAULT;
		else if (write)
			ret = kernel_write(file, buf, size, &file->f_pos);
		else
			ret = kernel_read(file, buf, size, &file->f_pos);
	}
	if (ret < 0)
		printk(KERN_DEFAULT "%s error %d\n", write ? "rfs_write" : "rfs_read", (int)ret);
	rfs_result(r, ret);
}

static void rfs_read(struct rfs_req *r)
{
	rfs_rw(r, false);
}

static void rfs_write(struct rfs_req *r)
{
	rfs_rw(r, true);
}

static void rfs_tell(struct rfs_req *r)
{
	struct file *file;

	file = rfs_file_req(r, 16);
	if (file)
		rfs_result(r, file->f_pos);
}

static void rfs_seek(struct rfs_req *r)
{
	struct file *file;
	int whence;

	r->msg[0] = RFS_DONE;
	file = rfs_file_req(r, 0x20);
	if (!file)
		return;
	switch (rfs_get32(r, 0x10)) {
	case 1:
		whence = SEEK_CUR;
		break;
	case 2:
		whence = SEEK_END;
		break;
	default:
		whence = SEEK_SET;
		break;
	}
	rfs_result(r, vfs_llseek(file, (s64)rfs_get64(r, 0x18), whence));
}

/* commands that run one path call on the path at +0xc, result at +8 */
static void rfs_path_call(struct rfs_req *r, int (*call)(const char *path))
{
	const char *path;

	if (!rfs_has(r, RFS_F_PATH))
		return;
	path = rfs_path(r, RFS_F_PATH);
	if (path)
		rfs_result(r, call(path));
}

static void rfs_remove(struct rfs_req *r)
{
	rfs_set_len(r, 16);
	rfs_path_call(r, init_unlink);
}

/* a directory others can search: 0644 would leave it without search permission */
static int rfs_do_mkdir(const char *path)
{
	return init_mkdir(path, 0755);
}

static void rfs_mkdir(struct rfs_req *r)
{
	rfs_set_len(r, 16);
	rfs_path_call(r, rfs_do_mkdir);
}

static void rfs_rmdir(struct rfs_req *r)
{
	rfs_set_len(r, 16);
	rfs_path_call(r, init_rmdir);
}

/*
 * Copy n string bytes from off into a zeroed buffer of size bytes (n < size), checking
 * that they lie in the message; false after -ENAMETOOLONG as the result.
 */
static bool rfs_take(struct rfs_req *r, int *off, s32 n, char *buf, int size)
{
	if (n < 0 || n >= size || *off + n > r->len) {
		rfs_result(r, -ENAMETOOLONG);
		return false;
	}
	memset(buf, 0, size);
	memcpy(buf, r->msg + *off, n);
	*off += n;
	return true;
}

static void rfs_move(struct rfs_req *r)
{
	char oldp[RFS_MOVE_PATH], newp[RFS_MOVE_PATH];
	s32 olen, nlen;
	int off = 0x10, ret;

	if (!rfs_has(r, 0x10))
		return;
	olen = (s32)rfs_get32(r, 8);
	nlen = (s32)rfs_get32(r, 0xc);
	if (olen < 0 || nlen < 0 || olen >= RFS_MOVE_PATH || nlen >= RFS_MOVE_PATH) {
		rfs_result(r, -ENAMETOOLONG);
		return;
	}
	if (!rfs_take(r, &off, olen, oldp, sizeof(oldp)) ||
	    !rfs_take(r, &off, nlen, newp, sizeof(newp)))
		return;
	ret = init_link(oldp, newp);
	if (!ret)
		ret = init_unlink(oldp);
	rfs_result(r, ret);
}

static void rfs_chmod(struct rfs_req *r)
{
	const char *path;

	if (!rfs_has(r, RFS_F_PATH))
		return;
	path = rfs_path(r, RFS_F_PATH);
	if (path)
		rfs_result(r, init_chmod(path, get_unaligned_le16(r->msg + 8)));
}

static void rfs_mount(struct rfs_req *r)
{
	char src[RFS_MOUNT_PATH], dst[RFS_MOUNT_PATH], type[RFS_MOUNT_TYPE];
	s32 slen, dlen, tlen;
	int off = 0x14;

	if (!rfs_has(r, 0x14))
		return;
	slen = (s32)rfs_get32(r, 8);
	dlen = (s32)rfs_get32(r, 0xc);
	tlen = (s32)rfs_get32(r, 0x10);
	if (slen < 0 || dlen < 0 || tlen < 0 || slen >= RFS_MOUNT_PATH ||
	    dlen >= RFS_MOUNT_PATH || tlen >= RFS_MOUNT_TYPE) {
		rfs_result(r, -ENAMETOOLONG);
		return;
	}
	if (!rfs_take(r, &off, slen, src, sizeof(src)) ||
	    !rfs_take(r, &off, dlen, dst, sizeof(dst)) ||
	    !rfs_take(r, &off, tlen, type, sizeof(type)))
		return;
	rfs_result(r, init_mount(src, dst, type, RFS_MOUNT_FLAGS, NULL));
}

static int rfs_do_umount(const char *path)
{
	return init_umount(path, MNT_DETACH);
}

static void rfs_umount(struct rfs_req *r)
{
	rfs_path_call(r, rfs_do_umount);
}

static void rfs_sync(struct rfs_req *r)
{
	ksys_sync();
	r->msg[0] = RFS_DONE;
	rfs_result(r, 0);
}

static void rfs_fsync(struct rfs_req *r)
{
	struct file *file;

	if (!rfs_has(r, 16))
		return;
	file = rfs_file(r);
	if (file)
		rfs_result(r, vfs_fsync(file, 0));
}

static void rfs_put_time(__le64 *sec, __le64 *nsec, const struct timespec64 *t)
{
	*sec = cpu_to_le64(t->tv_sec);
	*nsec = cpu_to_le64(t->tv_nsec);
}

static int rfs_do_stat(const char *path, struct rfs_stat *out)
{
	struct kstat st;
	struct path p;
	int ret;

	ret = kern_path(path, LOOKUP_FOLLOW, &p);
	if (ret)
		return ret;
	ret = vfs_getattr(&p, &st, STATX_BASIC_STATS, AT_STATX_SYNC_AS_STAT);
	path_put(&p);
	if (ret)
		return ret;
	memset(out, 0, sizeof(*out));
	out->ino = cpu_to_le64(st.ino);
	out->dev = cpu_to_le32(new_encode_dev(st.dev));
	out->mode = cpu_to_le16(st.mode);
	out->nlink = cpu_to_le32(st.nlink);
	out->uid = cpu_to_le32(from_kuid_munged(&init_user_ns, st.uid));
	out->gid = cpu_to_le32(from_kgid_munged(&init_user_ns, st.gid));
	out->rdev = cpu_to_le32(new_encode_dev(st.rdev));
	out->size = cpu_to_le64(st.size);
	rfs_put_time(&out->atime.sec, &out->atime.nsec, &st.atime);
	rfs_put_time(&out->mtime.sec, &out->mtime.nsec, &st.mtime);
	rfs_put_time(&out->ctime.sec, &out->ctime.nsec, &st.ctime);
	out->blksize = cpu_to_le64(st.blksize);
	out->blocks = cpu_to_le64(st.blocks);
	return 0;
}

/*
 * stat and getdev: the path at +0x18 and the RTOS's record of size bytes at the address
 * at +0x10; NULL after the error is put in the (32-bit) result
 */
static void *rfs_record(struct rfs_req *r, size_t size, const char **path)
{
	void *buf;

	if (!rfs_has(r, 0x18))
		return NULL;
	*path = rfs_path(r, 0x18);
	if (!*path)
		return NULL;
	buf = rfs_buf(r, 0x10, size);
	if (!buf)
		rfs_put32(r, 8, -EFAULT);
	return buf;
}

static void rfs_stat(struct rfs_req *r)
{
	struct rfs_stat st, *buf;
	const char *path;
	int ret;

	buf = rfs_record(r, sizeof(*buf), &path);
	if (!buf)
		return;
	ret = rfs_do_stat(path, &st);
	if (!ret)
		memcpy(buf, &st, sizeof(st));
	rfs_put32(r, 8, ret);
}

static void rfs_getdev(struct rfs_req *r)
{
	struct kstatfs sfs;
	const char *path;
	struct rfs_dev *d;
	struct path p;
	int ret;

	d = rfs_record(r, sizeof(*d), &path);
	if (!d)
		return;
	memset(d, 0, sizeof(*d));
	ret = kern_path(path, LOOKUP_FOLLOW, &p);
	if (!ret) {
		ret = vfs_statfs(&p, &sfs);
		path_put(&p);
	}
	if (!ret) {
		d->total = cpu_to_le32((u32)sfs.f_blocks);
		d->free = cpu_to_le32((u32)sfs.f_bfree);
		d->sector = cpu_to_le32(512);
		d->sectors = cpu_to_le32((u32)(sfs.f_bsize / 512));
		d->one = cpu_to_le32(1);
		d->avail = cpu_to_le32((u32)sfs.f_bfree);
		d->two = cpu_to_le32(2);
	}
	rfs_put32(r, 8, ret);
}

static void rfs_feof(struct rfs_req *r)
{
	struct file *file;
	loff_t pos, end;

	if (!rfs_has(r, 16))
		return;
	file = rfs_file(r);
	if (!file)
		return;
	pos = file->f_pos;
	end = vfs_llseek(file, 0, SEEK_END);
	if (end < 0) {
		rfs_result(r, end);
	} else if (end == pos) {
		rfs_result(r, 0);
	} else {
		vfs_llseek(file, pos, SEEK_SET);
		rfs_result(r, -1);
	}
}

static void rfs_opendir(struct rfs_req *r)
{
	const char *path;
	struct rfs_dir *d;
	u64 h = 0;

	if (!rfs_has(r, RFS_F_PATH))
		return;
	path = rfs_path(r, RFS_F_PATH);
	if (!path)
		return;
	/* the path overlaps the result: it is used up before the result is written */
	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (d) {
		d->size = RFS_DIR_BUF;
		d->buf = kmalloc(d->size, GFP_KERNEL);
		d->file = filp_open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0);
		if (IS_ERR(d->file))
			d->file = NULL;
		h = d->buf && d->file ? rfs_handle_new(RFS_DIR, NULL, d) : 0;
		if (!h)
			rfs_dir_free(d);
	}
	rfs_result(r, h ? (s64)h : -1);
}

/* getdents64 into a kernel buffer */
struct rfs_getdents {
	struct dir_context ctx;
	u8 *buf;
	int used, size;
	struct linux_dirent64 *prev;
	int error;
};

static bool rfs_filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset,
			u64 ino, unsigned int d_type)
{
	struct rfs_getdents *g = container_of(ctx, struct rfs_getdents, ctx);
	int reclen = ALIGN(offsetof(struct linux_dirent64, d_name) + namlen + 1, sizeof(u64));
	struct linux_dirent64 *d;

	if (reclen > g->size - g->used) {
		if (!g->used)
			g->error = -EINVAL;
		return false;
	}
	if (g->prev)
		g->prev->d_off = offset;
	d = (struct linux_dirent64 *)(g->buf + g->used);
	memset(d, 0, reclen);
	d->d_ino = ino;
	d->d_reclen = reclen;
	d->d_type = d_type;
	memcpy(d->d_name, name, namlen);
	g->prev = d;
	g->used += reclen;
	return true;
}

static int rfs_getdents64(struct file *file, u8 *buf, int size)
{
	struct rfs_getdents g = {
		.ctx.actor = rfs_filldir,
		.buf = buf,
		.size = size,
	};
	int ret = iterate_dir(file, &g.ctx);

	if (g.error)
		ret = g.error;
	if (ret < 0)
		return ret;
	if (g.prev)
		g.prev->d_off = g.ctx.pos;
	return g.used;
}

static void rfs_readdir(struct rfs_req *r)
{
	struct linux_dirent64 *e;
	struct rfs_slot *s;
	struct rfs_dir *d;
	int n;

	if (!rfs_has(r, 16))
		return;
	s = rfs_slot_of(rfs_get64(r, 8), RFS_DIR);
	rfs_result(r, -1);
	if (!s)
		return;
	d = s->dir;
	for (;;) {
		if (d->pos >= d->valid) {
			n = rfs_getdents64(d->file, d->buf, d->size);
			if (n <= 0)
				return;
			d->pos = 0;
			d->valid = n;
		}
		e = (struct linux_dirent64 *)(d->buf + d->pos);
		d->pos += e->d_reclen;
		if (e->d_ino)
			break;
	}
	rfs_result(r, 1);
	memcpy(r->msg + 0x10, e, e->d_reclen);
}

static void rfs_closedir(struct rfs_req *r)
{
	struct rfs_slot *s;

	if (!rfs_has(r, 16))
		return;
	s = rfs_slot_of(rfs_get64(r, 8), RFS_DIR);
	if (!s) {
		rfs_result(r, -1);
		return;
	}
	rfs_dir_free(s->dir);
	s->kind = RFS_FREE;
	s->dir = NULL;
	rfs_result(r, 0);
}

static void rfs_chdir(struct rfs_req *r)
{
	const char *path;
	int off = RFS_F_PATH;

	if (r->len <= off || !memchr(r->msg + off, 0, r->len - off))
		return;
	path = r->msg + off;
	if (!init_chdir(path))
		rfs_cwd_set = true;
}

static void (*const rfs_handlers[RFS_CMD_NR])(struct rfs_req *r) = {
	rfs_open, rfs_close, rfs_read, rfs_write, rfs_tell, rfs_seek, rfs_remove, rfs_mkdir,
	rfs_rmdir, rfs_move, rfs_chmod, rfs_chmod, rfs_mount, rfs_umount, rfs_sync, rfs_fsync,
	rfs_stat, rfs_getdev, rfs_feof, rfs_opendir, rfs_readdir, rfs_closedir, rfs_chdir,
};

/* ---- the channel and the service thread -------------------------------------------------- */

static struct rpmsg_device *rfs_rpdev;
static DECLARE_RWSEM(rfs_rpdev_lock);

static LIST_HEAD(rfs_queue);
static DEFINE_SPINLOCK(rfs_queue_lock);
static unsigned int rfs_queued;
static DECLARE_WAIT_QUEUE_HEAD(rfs_wq);
static struct task_struct *rfs_task;

/* the thread's root follows the kernel's; so does its directory until the first chdir */
static void rfs_follow_root(void)
{
	struct path root, pwd;

	get_fs_root(&init_fs, &root);
	set_fs_root(current->fs, &root);
	if (!rfs_cwd_set) {
		get_fs_pwd(&init_fs, &pwd);
		set_fs_pwd(current->fs, &pwd);
		path_put(&pwd);
	}
	path_put(&root);
}

static void rpmsg_rfs_serve(struct rfs_req *r)
{
	u8 cmd = r->msg[0];
	int len;

	if (cmd >= RFS_CMD_NR) {
		printk(KERN_DEFAULT "unknown rfs command %d\n", cmd);
		return;
	}
	rfs_follow_root();
	rfs_handlers[cmd](r);
	len = min_t(int, le16_to_cpu(((struct rfs_msg *)r->msg)->reply_len), RFS_MSG_MAX);

	down_read(&rfs_rpdev_lock);
	if (rfs_rpdev && rpmsg_send(rfs_rpdev->ept, r->msg, len))
		pr_err("rfs: reply to command %d not sent\n", cmd);
	up_read(&rfs_rpdev_lock);
}

static struct rfs_req *rfs_next(void)
{
	struct rfs_req *r = NULL;

	spin_lock(&rfs_queue_lock);
	if (!list_empty(&rfs_queue)) {
		r = list_first_entry(&rfs_queue, struct rfs_req, node);
		list_del(&r->node);
		rfs_queued--;
	}
	spin_unlock(&rfs_queue_lock);
	return r;
}

static int rfs_thread(void *unused)
{
	struct rfs_req *r;
	int ret;

	/* a working directory of its own */
	ret = unshare_fs_struct();
	if (ret) {
		pr_err("rfs: no fs_struct of its own (%d), not serving\n", ret);
		return ret;
	}
	while (!kthread_should_stop()) {
		wait_event_idle(rfs_wq, !list_empty(&rfs_queue) || kthread_should_stop());
		while ((r = rfs_next())) {
			rpmsg_rfs_serve(r);
			kfree(r);
		}
	}
	return 0;
}

/*
 * A request the service cannot take is answered at once, in the receive path, so that
 * no RTOS task waits for an answer that never comes: byte 0 failed, the result err,
 * 16 bytes. The transport's receive work must not wait for a transmit buffer: without
 * one the answer is lost, and that is logged.
 */
static void rfs_refuse(struct rpmsg_device *rpdev, const u8 *data, int len, int err)
{
	u8 reply[16] = { 0 };

	if (data[0] >= RFS_CMD_NR) {
		printk(KERN_DEFAULT "unknown rfs command %d\n", data[0]);
		return;
	}
	memcpy(reply, data, min_t(int, len, sizeof(reply)));
	reply[0] = RFS_FAILED;
	put_unaligned_le16(sizeof(reply), reply + 2);
	put_unaligned_le64((s64)err, reply + RFS_F_RESULT);
	if (rpmsg_trysend(rpdev->ept, reply, sizeof(reply)))
		pr_err_ratelimited("rfs: no buffer for the refusal of command %d\n", data[0]);
}

static int rpmsg_rfs_recv(struct rpmsg_device *rpdev, void *data, int len, void *priv,
			  u32 src)
{
	struct rfs_req *r;

	if (len <= 0 || len > RFS_MSG_MAX)
		return 0;
	r = kzalloc(sizeof(*r), GFP_KERNEL);
	if (!r) {
		rfs_refuse(rpdev, data, len, -ENOMEM);
		return 0;
	}
	memcpy(r->msg, data, len);
	r->len = len;
	spin_lock(&rfs_queue_lock);
	if (rfs_queued >= RFS_QUEUE_MAX) {
		spin_unlock(&rfs_queue_lock);
		pr_err_ratelimited("rfs: too many requests, command %d refused\n", r->msg[0]);
		rfs_refuse(rpdev, r->msg, len, -EAGAIN);
		kfree(r);
		return 0;
	}
	list_add_tail(&r->node, &rfs_queue);
	rfs_queued++;
	spin_unlock(&rfs_queue_lock);
	wake_up(&rfs_wq);
	return 0;
}

static int rpmsg_rfs_probe(struct rpmsg_device *rpdev)
{
	down_write(&rfs_rpdev_lock);
	rfs_rpdev = rpdev;
	up_write(&rfs_rpdev_lock);
	rpmsg_send_hello(rpdev);
	return 0;
}

static void rpmsg_rfs_remove(struct rpmsg_device *rpdev)
{
	down_write(&rfs_rpdev_lock);
	if (rfs_rpdev == rpdev)
		rfs_rpdev = NULL;
	up_write(&rfs_rpdev_lock);
}

static struct rpmsg_device_id rpmsg_rfs_id_table[] = {
	{ .name = "xipc_rfs" },
	{ },
};
MODULE_DEVICE_TABLE(rpmsg, rpmsg_rfs_id_table);

struct rpmsg_driver rpmsg_rfs_driver = {
	.drv.name = "rpmsg_rfs",
	.id_table = rpmsg_rfs_id_table,
	.probe = rpmsg_rfs_probe,
	.callback = rpmsg_rfs_recv,
	.remove = rpmsg_rfs_remove,
};

static int __init rpmsg_rfs_init(void)
{
	rfs_task = kthread_run(rfs_thread, NULL, "xipc_rfs");
	if (IS_ERR(rfs_task)) {
		pr_err("rfs: cannot start the service thread: %ld\n", PTR_ERR(rfs_task));
		return PTR_ERR(rfs_task);
	}
	return register_rpmsg_driver(&rpmsg_rfs_driver);
}
device_initcall(rpmsg_rfs_init);

MODULE_DESCRIPTION("RTOS file service of the Korvantis link");
MODULE_LICENSE("GPL");
