// SPDX-License-Identifier: GPL-2.0
/*
 * Korvantis platform helpers: /proc/korvantis, the SoC event chains, data-cache
 * maintenance by range, the "/iavmem" node and the krvsync event-driven proc files.
 */

#include <linux/fs.h>
#include <linux/init.h>
#include <linux/korvlink.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include <asm/cacheflush.h>

// Gives the other Korvantis drivers a common /proc directory, two notifier chains, cache
// maintenance by address range, the "/iavmem" region, and proc files whose readers sleep until an
// event. Each open of such a proc file takes a small id from its hinfo, and that id is the open's
// bit in sync_proc_flag. A read waits for its bit, clears it, then collects text from the
// sync_read_proc callback. The core initcall creates the directory and starts the link memory
// setup, ahead of the fs and device initcalls that register the channel drivers.
static struct proc_dir_entry *korvantis_proc_dir;

// Returns NULL before the core initcall has run or when creating the directory failed;
// proc_create() takes a NULL parent as /proc itself.
struct proc_dir_entry *get_korvantis_proc_dir(void)
{
	return korvantis_proc_dir;
}
EXPORT_SYMBOL(get_korvantis_proc_dir);

/* ---- SoC event chains ---------------------------------------------------------------- */

static BLOCKING_NOTIFIER_HEAD(korvantis_event_chain);
// A raw chain has no lock of its own: callers must serialise registration, removal and calls
// themselves. The blocking chain above takes a rwsem, so its listeners may sleep and it must be
// called from process context.
static RAW_NOTIFIER_HEAD(korvantis_raw_event_chain);

int korvantis_register_event_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&korvantis_event_chain, nb);
}
EXPORT_SYMBOL(korvantis_register_event_notifier);

int korvantis_unregister_event_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&korvantis_event_chain, nb);
}
EXPORT_SYMBOL(korvantis_unregister_event_notifier);

// Returns the value of the last listener called, with NOTIFY_STOP_MASK still set if that one ended
// the chain; the clock relay masks that bit off before judging the result.
int korvantis_set_event(unsigned long val, void *v)
{
	return blocking_notifier_call_chain(&korvantis_event_chain, val, v);
}
EXPORT_SYMBOL(korvantis_set_event);

int korvantis_register_raw_event_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_register(&korvantis_raw_event_chain, nb);
}
EXPORT_SYMBOL(korvantis_register_raw_event_notifier);

int korvantis_unregister_raw_event_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_unregister(&korvantis_raw_event_chain, nb);
}
EXPORT_SYMBOL(korvantis_unregister_raw_event_notifier);

int korvantis_set_raw_event(unsigned long val, void *v)
{
	return raw_notifier_call_chain(&korvantis_raw_event_chain, val, v);
}
EXPORT_SYMBOL(korvantis_set_raw_event);

/* ---- data cache ---------------------------------------------------------------------- */

/* write every line of the range back to the point of coherency */
void krvcache_clean_range(void *virt, u32 size)
{
	unsigned long start = (unsigned long)virt;

	// The end address is exclusive: start 0x1000 with size 0x40 covers bytes 0x1000 to 0x103f.
	dcache_clean_poc(start, start + size);
}
EXPORT_SYMBOL(krvcache_clean_range);

/* invalidate the range; lines only partly inside it are cleaned and invalidated */
void krvcache_inv_range(void *virt, u32 size)
{
	unsigned long start = (unsigned long)virt;

	dcache_inval_poc(start, start + size);
}
EXPORT_SYMBOL(krvcache_inv_range);

/* ---- "/iavmem" ----------------------------------------------------------------------- */

static const __be32 *korvantis_iavmem_reg(const char *func, int need)
{
	struct device_node *np;
	const __be32 *reg;
	int len = 0;

	np = of_find_node_by_path("/iavmem");
	if (!np) {
		pr_err("%s: No np found for iavmem\n", func);
		return NULL;
	}
	reg = of_get_property(np, "reg", &len);
	of_node_put(np);
	// need is the number of bytes the caller will read, so a 4-byte property still yields the
	// address while the size query fails and returns 0. The caller's name goes into the log to
	// tell the two apart.
	if (!reg || len < need) {
		pr_err("%s: Invalid np for iavmem\n", func);
		return NULL;
	}
	return reg;
}

phys_addr_t get_korvantis_iavmem_phys(void)
{
	const __be32 *reg = korvantis_iavmem_reg(__func__, 4);

	return reg ? be32_to_cpu(reg[0]) : 0;
}
EXPORT_SYMBOL(get_korvantis_iavmem_phys);

u32 get_korvantis_iavmem_size(void)
{
	const __be32 *reg = korvantis_iavmem_reg(__func__, 8);

	// Address and size are read as one 32-bit big-endian cell each, address first; 0 stands for a
	// missing or too short property.
	return reg ? be32_to_cpu(reg[1]) : 0;
}
EXPORT_SYMBOL(get_korvantis_iavmem_size);

/* ---- krvsync ------------------------------------------------------------------------- */

int krvsync_proc_hinit(struct krvsync_proc_hinfo *hinfo)
{
	hinfo->maxid = KRVSYNC_MAX_ID;
	init_waitqueue_head(&hinfo->sync_proc_head);
	hinfo->sync_proc_flag = 0;
	idr_init(&hinfo->sync_proc_idr);
	mutex_init(&hinfo->sync_proc_lock);
	// Set the callback after this call, not before: it is reset here, and reads return -EPERM as
	// long as it is NULL.
	hinfo->sync_read_proc = NULL;
	return 0;
}
EXPORT_SYMBOL(krvsync_proc_hinit);

int krvsync_proc_open(struct inode *inode, struct file *file)
{
	struct krvsync_proc_hinfo *hinfo = pde_data(inode);
	struct krvsync_proc_info *info;
	int id;

	if (!hinfo || hinfo->maxid > KRVSYNC_MAX_ID || file->private_data)
		return -EPERM;

	info = kzalloc(sizeof(*info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;

	mutex_lock(&hinfo->sync_proc_lock);
	// An end of 0 means no upper limit to idr_alloc(), which hands out the lowest free id, so the
	// bound is checked afterwards and an id above maxid is given back.
	id = idr_alloc(&hinfo->sync_proc_idr, info, 0, 0, GFP_KERNEL);
	if (id > hinfo->maxid) {
		idr_remove(&hinfo->sync_proc_idr, id);
		id = -ENOMEM;
	}
	mutex_unlock(&hinfo->sync_proc_lock);
	if (id < 0) {
		kfree(info);
		return id;
	}

	info->page = (char *)__get_free_page(GFP_KERNEL);
	if (!info->page) {
		// The id is already in the idr, so it has to come out under the lock before info is freed.
		mutex_lock(&hinfo->sync_proc_lock);
		idr_remove(&hinfo->sync_proc_idr, id);
		mutex_unlock(&hinfo->sync_proc_lock);
		kfree(info);
		return -ENOMEM;
	}

	file->f_version = 0;
	file->private_data = info;
	// Without this mode bit the VFS refuses pwrite() on the file; plain write() still works.
	file->f_mode &= ~FMODE_PWRITE;
	info->id = id;
	// The same bit that test_bit(id) looks at in sync_proc_flag: id 3 gives 0x8.
	info->mask = 1UL << id;
	return 0;
}
EXPORT_SYMBOL(krvsync_proc_open);

int krvsync_proc_release(struct inode *inode, struct file *file)
{
	struct krvsync_proc_hinfo *hinfo = pde_data(inode);
	struct krvsync_proc_info *info = file->private_data;

	if (!hinfo)
		return -EPERM;
	if (!info)
		return -ENOMEM;

	// Out of the idr first, freed second, so that a lookup under the lock cannot return a freed
	// info.
	mutex_lock(&hinfo->sync_proc_lock);
	idr_remove(&hinfo->sync_proc_idr, info->id);
	mutex_unlock(&hinfo->sync_proc_lock);
	free_page((unsigned long)info->page);
	kfree(info);
	file->private_data = NULL;
	return 0;
}
EXPORT_SYMBOL(krvsync_proc_release);

ssize_t krvsync_proc_write(struct file *file, const char __user *buf, size_t count,
			   loff_t *ppos)
{
	struct krvsync_proc_hinfo *hinfo = pde_data(file_inode(file));

	if (!hinfo)
		return -EPERM;
	// The written bytes are never looked at: a write of whatever content serves as the trigger and
	// is reported as fully consumed.
	krvsync_proc_signal(hinfo);
	return count;
}
EXPORT_SYMBOL(krvsync_proc_write);

ssize_t krvsync_proc_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct krvsync_proc_hinfo *hinfo = pde_data(file_inode(file));
	struct krvsync_proc_info *info = file->private_data;
	char *pos;
	size_t len;

	if (!hinfo || !hinfo->sync_read_proc)
		return -EPERM;
	if (!info)
		return -ENOMEM;

	if (count > KRVSYNC_READ_MAX)
		count = KRVSYNC_READ_MAX;
	pos = info->page;

	for (;;) {
		int n;

		// The result of the wait is ignored, so a timeout or a signal also goes on to the
		// callback. With tlimit 0 there is no wait at all.
		if (!test_bit(info->id, &hinfo->sync_proc_flag) && hinfo->tlimit)
			wait_event_interruptible_timeout(hinfo->sync_proc_head,
							 test_bit(info->id, &hinfo->sync_proc_flag),
							 hinfo->tlimit);
		// Cleared before the callback runs: an event that arrives while the text is being produced
		// sets the bit again and the next pass does not wait.
		clear_bit(info->id, &hinfo->sync_proc_flag);

		n = hinfo->sync_read_proc(pos, hinfo->sync_read_data);
		/* nothing more to give: without this a reader that never waits would spin */
		if (n <= 0)
			break;
		// Pieces are gathered while room is left. With count 100 and pieces of 40, two are kept,
		// the third exceeds the remaining 20 and is left out, and the read returns 80.
		if (count > n) {
			pos += n;
			count -= n;
			continue;
		}
		if (count == n)
			pos += n;
		break;
	}

	// The length counts from the start of the page and *ppos is not moved, so each read delivers
	// newly produced text.
	len = pos - info->page;
	if (!len || copy_to_user(buf, info->page, len))
		return -EFAULT;
	return len;
}
EXPORT_SYMBOL(krvsync_proc_read);

/* ---- core initcall ------------------------------------------------------------------- */

static int __init korvantis_init_misc(void)
{
	korvantis_proc_dir = proc_mkdir("korvantis", NULL);
	// A failure here is only logged, as the memory setup below must run either way.
	if (!korvantis_proc_dir)
		pr_err("failed to create korvantis root proc dir\n");

	korvlink_init_mem();
	return 0;
}
core_initcall(korvantis_init_misc);
