/* SPDX-License-Identifier: GPL-2.0 */
/* Internals of the heap and DSP memory devices, shared with their tests. */
#ifndef _KORV_MEMDEV_INTERNAL_H
#define _KORV_MEMDEV_INTERNAL_H

#include <linux/miscdevice.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>

struct korvmem_desc {
	const char *name;
	u8 type;			/* region type of the memory-information query */
	bool has_magic;			/* KORVMEM_IOC_GET_MAGIC */
	const char *size_fmt;		/* mmap of the wrong size: function, length, size */
	const char *probe_fmt;
};

struct korvmem_dev {
	const struct korvmem_desc *desc;
	struct miscdevice misc;
	struct miscdevice *registered;	/* NULL when not registered */
	struct mutex lock;		/* mmap, ioctl, probe and remove */
	u64 base, phys;			/* the region as last reported */
	u32 size;
};

extern struct korvmem_dev korv_heap, korv_dspmem;
extern struct platform_driver korv_heap_driver, korv_dspmem_driver;

bool korvmem_region_ok(u64 phys, u32 size);
int korvmem_probe(struct korvmem_dev *d, struct platform_device *pdev,
		  const struct file_operations *fops);
int korvmem_remove(struct korvmem_dev *d, struct platform_device *pdev);
int korvmem_mmap(struct korvmem_dev *d, struct file *file, struct vm_area_struct *vma,
		 const char *func);
long korvmem_ioctl(struct korvmem_dev *d, unsigned int cmd, unsigned long arg,
		   const char *func);

#endif
