// SPDX-License-Identifier: GPL-2.0
/*
 * The heap and DSP memory devices: korv_heapmem and korv_dspmem.
 *
 * The RTOS lends Linux programs two regions, a heap shared by both systems and the
 * memory the video DSP works in. Where they lie and how large they are only the RTOS
 * knows; it says so on every request (link control's memory information), so each
 * mmap and information ioctl asks again. A mapping covers the whole region from its
 * start, non-cached and never executable.
 *
 * The region is the RTOS's word on physical memory mapped straight into user space:
 * it is mapped only when it is page-aligned, lies in the RTOS's own memory and has no
 * byte of Linux's RAM.
 */

#include <linux/fs.h>
#include <linux/ioport.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/uaccess.h>

#include <linux/korvlink/korvmem.h>
#include <linux/korvlink/linkctrl.h>

#include "korv_memdev_internal.h"

static_assert(sizeof(struct korvmem_info) == 24);
static_assert(KORVMEM_IOC_GET_INFO == 0x80189901);
static_assert(KORVMEM_IOC_GET_MAGIC == 0x80089902);

static int korvmem_open(struct inode *inode, struct file *file)
{
	return 0;
}

static int korvmem_release(struct inode *inode, struct file *file)
{
	return 0;
}

static struct korvmem_dev *korvmem_of(struct file *file)
{
	return container_of(file->private_data, struct korvmem_dev, misc);
}

/* asks the RTOS where the region is now; under the device's mutex */
static int korvmem_query(struct korvmem_dev *d, const char *func)
{
	if (rpmsg_linkctrl_cmd_get_mem_info(d->desc->type, &d->base, &d->phys, &d->size) < 0) {
		printk(KERN_DEFAULT "%s: rpmsg_linkctrl_cmd_get_mem_info() fail !\n", func);
		return -EINVAL;
	}
	return 0;
}

bool korvmem_region_ok(u64 phys, u32 size)
{
	if (!size || !PAGE_ALIGNED(phys) || !PAGE_ALIGNED((u64)size))
		return false;
	if (region_intersects(phys, size, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE) !=
	    REGION_DISJOINT)
		return false;
	return rpmsg_linkctrl_is_rtos_mem(phys, size);
}

int korvmem_mmap(struct korvmem_dev *d, struct file *file, struct vm_area_struct *vma,
		 const char *func)
{
	unsigned long len = vma->vm_end - vma->vm_start;
	int ret;

	mutex_lock(&d->lock);
	ret = korvmem_query(d, func);
	if (ret)
		goto out;
	if (len != d->size) {
		printk(d->desc->size_fmt, func, len, d->size);
		ret = -EINVAL;
		goto out;
	}
	if (!korvmem_region_ok(d->phys, d->size)) {
		pr_err("%s: region %#llx+%#x is not RTOS memory\n", func, d->phys, d->size);
		ret = -EINVAL;
		goto out;
	}
	if (file->f_flags & O_DSYNC)
		printk(KERN_DEFAULT "korv_phys_mem_access_prot: set as noncached\n");

	/* normal non-cacheable memory, never executable; always from the region's start */
	vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	vma->vm_pgoff = PHYS_PFN(d->phys);
	ret = remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, len, vma->vm_page_prot);
out:
	mutex_unlock(&d->lock);
	return ret;
}

long korvmem_ioctl(struct korvmem_dev *d, unsigned int cmd, unsigned long arg,
		   const char *func)
{
	void __user *uarg = (void __user *)arg;
	struct korvmem_info info;
	u64 addr;
	long ret = 0;

	/*
	 * User memory is reached outside the device lock: mmap takes that lock under the
	 * caller's mmap lock, which a fault here would take under it.
	 */
	if (cmd == KORVMEM_IOC_GET_INFO) {
		mutex_lock(&d->lock);
		ret = korvmem_query(d, func);
		if (!ret) {
			memset(&info, 0, sizeof(info));
			info.base = d->base;
			info.phys = d->phys;
			info.size = d->size;
		}
		mutex_unlock(&d->lock);
		if (!ret && copy_to_user(uarg, &info, sizeof(info)))
			ret = -EFAULT;
	} else if (cmd == KORVMEM_IOC_GET_MAGIC && d->desc->has_magic) {
		if (copy_from_user(&addr, uarg, sizeof(addr)) ||
		    put_user(KORVMEM_MAGIC, (u64 __user *)(unsigned long)addr))
			ret = -EFAULT;
	} else {
		printk(KERN_DEFAULT "%s: unknown command 0x%08x", func, cmd);
		ret = -EINVAL;
	}
	return ret;
}

int korvmem_probe(struct korvmem_dev *d, struct platform_device *pdev,
		  const struct file_operations *fops)
{
	int ret;

	mutex_lock(&d->lock);
	if (d->registered) {
		dev_err(&pdev->dev, "%s already exists. Skip operation!\n", d->desc->name);
		mutex_unlock(&d->lock);
		return 0;
	}
	d->misc.minor = MISC_DYNAMIC_MINOR;
	d->misc.name = d->desc->name;
	d->misc.fops = fops;
	d->misc.mode = 0600;
	platform_set_drvdata(pdev, d);
	ret = misc_register(&d->misc);
	if (ret) {
		dev_err(&pdev->dev, "failed to misc_register %s.\n", d->desc->name);
		platform_set_drvdata(pdev, NULL);
	} else {
		d->registered = &d->misc;
		printk(d->desc->probe_fmt, d->desc->name);
	}
	mutex_unlock(&d->lock);
	return ret;
}

/* only the instance that registered the device deregisters it */
int korvmem_remove(struct korvmem_dev *d, struct platform_device *pdev)
{
	mutex_lock(&d->lock);
	if (platform_get_drvdata(pdev) == d && d->registered) {
		misc_deregister(&d->misc);
		d->registered = NULL;
		platform_set_drvdata(pdev, NULL);
	}
	mutex_unlock(&d->lock);
	return 0;
}

static int korvmem_suspend(struct platform_device *pdev, pm_message_t state)
{
	pr_debug("%s exit with %d @ %d\n", __func__, 0, state.event);
	return 0;
}

static int korvmem_resume(struct platform_device *pdev)
{
	pr_debug("%s exit with %d\n", __func__, 0);
	return 0;
}

/* ---- korv_heapmem ---------------------------------------------------------------------- */

static const struct korvmem_desc korv_heap_desc = {
	.name = "korv_heapmem",
	.type = LINKCTRL_MEM_HEAP,
	.has_magic = true,
	.size_fmt = "%s: wrong size(%lx)! heap_size= x%x\n",
	.probe_fmt = "Probe %s ok\n",
};

struct korvmem_dev korv_heap = {
	.desc = &korv_heap_desc,
	.lock = __MUTEX_INITIALIZER(korv_heap.lock),
};

static int korv_heap_mmap(struct file *file, struct vm_area_struct *vma)
{
	return korvmem_mmap(korvmem_of(file), file, vma, __func__);
}

static long korv_heap_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return korvmem_ioctl(korvmem_of(file), cmd, arg, __func__);
}

static const struct file_operations korv_heap_fops = {
	.owner		= THIS_MODULE,
	.open		= korvmem_open,
	.release	= korvmem_release,
	.mmap		= korv_heap_mmap,
	.unlocked_ioctl	= korv_heap_ioctl,
};

static int korv_heap_probe(struct platform_device *pdev)
{
	return korvmem_probe(&korv_heap, pdev, &korv_heap_fops);
}

static int korv_heap_remove(struct platform_device *pdev)
{
	return korvmem_remove(&korv_heap, pdev);
}

static const struct of_device_id korv_heap_of_match[] = {
	{ .compatible = "korvantis,korv_heapmem" },
	{ },
};

struct platform_driver korv_heap_driver = {
	.probe		= korv_heap_probe,
	.remove		= korv_heap_remove,
	.suspend	= korvmem_suspend,
	.resume		= korvmem_resume,
	.driver		= {
		.name		= "korv_heapmem",
		.of_match_table	= korv_heap_of_match,
	},
};

static int __init __korv_heap_init(void)
{
	return platform_driver_register(&korv_heap_driver);
}
device_initcall(__korv_heap_init);

/* ---- korv_dspmem ---------------------------------------------------------------------- */

static const struct korvmem_desc korv_dspmem_desc = {
	.name = "korv_dspmem",
	.type = LINKCTRL_MEM_DSP,
	.size_fmt = "%s: wrong size(x%lx)! dsp_size= x%x\n",
	.probe_fmt = "Probe %s successfully\n",
};

struct korvmem_dev korv_dspmem = {
	.desc = &korv_dspmem_desc,
	.lock = __MUTEX_INITIALIZER(korv_dspmem.lock),
};

static int korv_dspmem_mmap(struct file *file, struct vm_area_struct *vma)
{
	return korvmem_mmap(korvmem_of(file), file, vma, __func__);
}

static long korv_dspmem_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return korvmem_ioctl(korvmem_of(file), cmd, arg, __func__);
}

static const struct file_operations korv_dspmem_fops = {
	.owner		= THIS_MODULE,
	.open		= korvmem_open,
	.release	= korvmem_release,
	.mmap		= korv_dspmem_mmap,
	.unlocked_ioctl	= korv_dspmem_ioctl,
};

static int korv_dspmem_probe(struct platform_device *pdev)
{
	return korvmem_probe(&korv_dspmem, pdev, &korv_dspmem_fops);
}

static int korv_dspmem_remove(struct platform_device *pdev)
{
	return korvmem_remove(&korv_dspmem, pdev);
}

static const struct of_device_id korv_dspmem_of_match[] = {
	{ .compatible = "korvantis,korv_dspmem" },
	{ },
};

struct platform_driver korv_dspmem_driver = {
	.probe		= korv_dspmem_probe,
	.remove		= korv_dspmem_remove,
	.suspend	= korvmem_suspend,
	.resume		= korvmem_resume,
	.driver		= {
		.name		= "korv_dspmem",
		.of_match_table	= korv_dspmem_of_match,
	},
};

static int __init __korv_dspmem_init(void)
{
	return platform_driver_register(&korv_dspmem_driver);
}
device_initcall(__korv_dspmem_init);
