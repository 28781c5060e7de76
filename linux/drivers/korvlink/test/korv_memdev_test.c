// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit suite of the heap and DSP memory devices: their files used as a program uses
 * them (mmap and ioctl from the test's own address space, then from the guest's program
 * korv_linkctrl_user, which also reads the Wi-Fi file), the regions asked from the
 * simulated RTOS.
 */

#include <kunit/test.h>
#include <linux/anon_inodes.h>
#include <linux/delay.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/mman.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include <asm/unaligned.h>

#include <linux/korvlink.h>
#include <linux/korvlink/korvmem.h>
#include <linux/korvlink/linkctrl.h>

#include "../korv_memdev_internal.h"
#include "../rpmsg_linkctrl_internal.h"
#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korv_test_util.h>
#include <linux/korvlink/test/linkctrl_peer.h>

// Drives the file operations of korv_heap and korv_dspmem directly and checks return values, user
// memory and kernel log together. The mmap and ioctl cases open their files with mem_open(), which
// leaves the release to KUnit, and first call korv_test_user_buf(), because vm_mmap() and the user
// copies need an address space in the test thread. The cases share the simulated RTOS's region
// record linkctrl_peer()->mem[0]; one that changes it must restore it, or later cases see the
// wrong heap. A log mark is taken just before the call under test, so that older lines cannot
// satisfy the search.
static void mem_fput(struct kunit_resource *res)
{
	fput(res->data);
}

/* the device's file, as misc_open leaves it */
static struct file *mem_open(struct kunit *test, struct korvmem_dev *d, int flags)
{
	struct file *f;

	// The file operations are taken from the miscdevice, so the device has to be registered first.
	KUNIT_ASSERT_NOT_NULL(test, d->registered);
	// An anonymous inode stands in for a device node; the private data is the miscdevice, the same
	// pointer misc_open() stores.
	f = anon_inode_getfile(d->desc->name, d->misc.fops, &d->misc, flags);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	// With no init function KUnit takes f itself as the resource's data, which is what mem_fput()
	// gets when the case ends.
	kunit_alloc_resource(test, NULL, mem_fput, GFP_KERNEL, f);
	return f;
}

// Maps into current->mm and returns the address or a negative errno; the signed type lets a case
// compare directly with -EINVAL. off is in bytes and must be page aligned, otherwise vm_mmap()
// returns -EINVAL before the driver is asked.
static long mem_mmap(struct file *f, unsigned long len, unsigned long off)
{
	return (long)vm_mmap(f, 0, len, PROT_READ | PROT_WRITE, MAP_SHARED, off);
}

static void memdev_probe_test(struct kunit *test)
{
	struct platform_device *pdev;
	struct device_node *np;

	KUNIT_EXPECT_NOT_NULL(test, korv_heap.registered);
	KUNIT_EXPECT_NOT_NULL(test, korv_dspmem.registered);
	KUNIT_EXPECT_EQ(test, korv_heap.misc.mode, (umode_t)0600);
	KUNIT_EXPECT_EQ(test, korv_dspmem.misc.mode, (umode_t)0600);
	// The probes ran before this case, so mark 0 is used to search as far back as the log reaches.
	KUNIT_EXPECT_TRUE(test, korv_log_since(0, "Probe korv_heapmem ok"));
	KUNIT_EXPECT_TRUE(test, korv_log_since(0, "Probe korv_dspmem successfully"));
	KUNIT_EXPECT_TRUE(test, korv_log_since(0, "korv_heapmem already exists. Skip operation!"));

	/* the skipped second instance goes and comes back; the device stays the first one's */
	np = of_find_node_by_path("/korvlink/korv-heapmem-second");
	KUNIT_ASSERT_NOT_NULL(test, np);
	// The lookup takes a reference on the device, which keeps pdev valid across unbinding and
	// rebinding until put_device() below.
	pdev = of_find_device_by_node(np);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL(test, pdev);
	// The second instance is bound but has no driver data, which tells it from the one that owns
	// the device.
	KUNIT_EXPECT_NULL(test, platform_get_drvdata(pdev));
	// Unbinding the skipped instance must leave the first one's registration alone; the pointer
	// check after it would show a deregistration.
	device_release_driver(&pdev->dev);
	KUNIT_EXPECT_PTR_EQ(test, korv_heap.registered, &korv_heap.misc);
	// device_attach() returns 1 when a driver was bound, so the repeated probe has to succeed
	// although it is skipped again.
	KUNIT_EXPECT_EQ(test, device_attach(&pdev->dev), 1);
	KUNIT_EXPECT_PTR_EQ(test, korv_heap.registered, &korv_heap.misc);
	put_device(&pdev->dev);
}

static void memdev_mmap_test(struct kunit *test)
{
	u8 *rtos = korv_peer_mem(LCP_HEAP_PHYS, LCP_HEAP_SIZE);
	struct vm_area_struct *vma;
	struct file *f;
	u8 got[8];
	long addr;
	u64 mark;

	KUNIT_ASSERT_NOT_NULL(test, rtos);
	// Only the address space is wanted here; the buffer itself is not used.
	KUNIT_ASSERT_NOT_NULL(test, korv_test_user_buf(test, PAGE_SIZE));
	// The pattern goes in through the RTOS's view of the region and is read back through the user
	// mapping, so a match shows that both reach the same memory.
	memcpy(rtos, "korvheap", 8);
	f = mem_open(test, &korv_heap, O_RDWR);

	/* one page short */
	mark = korv_log_mark();
	// The length has to match the region exactly: 0x10000 less one page of 0x1000 is the f000 in
	// the message.
	KUNIT_EXPECT_EQ(test, mem_mmap(f, LCP_HEAP_SIZE - PAGE_SIZE, 0), (long)-EINVAL);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"korv_heap_mmap: wrong size(f000)! heap_size= x10000"));

	/* the whole region, non-cached and not executable, from its start at any offset */
	addr = mem_mmap(f, LCP_HEAP_SIZE, 3 * PAGE_SIZE);
	KUNIT_ASSERT_GT(test, addr, 0L);
	KUNIT_EXPECT_EQ(test, copy_from_user(got, (void __user *)addr, 8), 0UL);
	KUNIT_EXPECT_EQ(test, memcmp(got, "korvheap", 8), 0);
	// find_vma() and the fields read from its result need the mmap lock held.
	mmap_read_lock(current->mm);
	vma = find_vma(current->mm, addr);
	KUNIT_ASSERT_NOT_NULL(test, vma);
	// The first page frame is that of the region itself; the three pages passed as offset are not
	// added to it.
	KUNIT_EXPECT_EQ(test, vma->vm_pgoff, PHYS_PFN(LCP_HEAP_PHYS));
	// On arm64 the attribute index in the page protection selects the memory type, so only those
	// bits are compared.
	KUNIT_EXPECT_EQ(test, pgprot_val(vma->vm_page_prot) & PTE_ATTRINDX_MASK,
			(u64)PTE_ATTRINDX(MT_NORMAL_NC));
	KUNIT_EXPECT_TRUE(test, pgprot_val(vma->vm_page_prot) & PTE_UXN);
	mmap_read_unlock(current->mm);
	vm_munmap(addr, LCP_HEAP_SIZE);

	/* O_DSYNC only says so */
	f = mem_open(test, &korv_heap, O_RDWR);
	// anon_inode_getfile() keeps just the access mode and O_NONBLOCK of its flags, so O_DSYNC has
	// to be set on the finished file.
	f->f_flags |= O_DSYNC;
	mark = korv_log_mark();
	addr = mem_mmap(f, LCP_HEAP_SIZE, 0);
	KUNIT_EXPECT_GT(test, addr, 0L);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_phys_mem_access_prot: set as noncached"));
	// A failed EXPECT does not end the case, so an error value can get here and must not be
	// unmapped.
	if (addr > 0)
		vm_munmap(addr, LCP_HEAP_SIZE);

	/* the DSP device likewise */
	f = mem_open(test, &korv_dspmem, O_RDWR);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, mem_mmap(f, LCP_DSP_SIZE - PAGE_SIZE, 0), (long)-EINVAL);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"korv_dspmem_mmap: wrong size(x7000)! dsp_size= x8000"));
	addr = mem_mmap(f, LCP_DSP_SIZE, 0);
	KUNIT_EXPECT_GT(test, addr, 0L);
	if (addr > 0)
		vm_munmap(addr, LCP_DSP_SIZE);
}

/* a region the RTOS places in Linux's RAM, off a page or outside its memory is refused */
static void memdev_mmap_outside_test(struct kunit *test)
{
	struct linkctrl_peer *lcp = linkctrl_peer();
	// Two pages, so that one whole page remains after rounding the address up: a buffer starting
	// 0x800 into a page loses 0x800 bytes and still holds the next 0x1000.
	void *page = kunit_kzalloc(test, 2 * PAGE_SIZE, GFP_KERNEL);
	u64 ram;
	const struct {
		u64 phys;
		u32 size;
		// The refusal expected in the log; it tells a bad place from a bad size, as both return
		// -EINVAL.
		const char *msg;
	} cases[] = {
		{ 0, PAGE_SIZE, "is not RTOS memory" },		/* filled in: Linux's RAM */
		{ LCP_HEAP_PHYS + 0x10, PAGE_SIZE, "is not RTOS memory" },	/* off a page */
		{ LCP_HEAP_PHYS, PAGE_SIZE + 0x10, "heap_size= x1010" },	/* no mapping fits */
		{ 0x7f0ff000, 2 * PAGE_SIZE, "is not RTOS memory" },	/* past the end of ppm2 */
		{ 0x10000000, PAGE_SIZE, "is not RTOS memory" },	/* neither */
		{ 0x7e000000, PAGE_SIZE, "is not RTOS memory" },	/* shared, not the RTOS's */
	};
	struct file *f;
	int i;

	KUNIT_ASSERT_NOT_NULL(test, page);
	KUNIT_ASSERT_NOT_NULL(test, korv_test_user_buf(test, PAGE_SIZE));
	ram = PAGE_ALIGN(virt_to_phys(page));
	f = mem_open(test, &korv_heap, O_RDWR);
	// One open file serves the whole table, so the cases pass only if the region is asked for at
	// each mmap and not remembered from an earlier one.
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		u64 mark = korv_log_mark();

		// A phys of 0 selects the address of the page allocated above, which is known only at run
		// time.
		lcp->mem[0].phys = cases[i].phys ?: ram;
		lcp->mem[0].size = cases[i].size;
		// The length is the region's size rounded up to pages, so a page-sized region is not
		// refused for its length. Size 0x1010 becomes 0x2000, which differs from it, and that case
		// gets the size message instead.
		KUNIT_EXPECT_EQ_MSG(test, mem_mmap(f, PAGE_ALIGN(cases[i].size), 0),
				    (long)-EINVAL, "case %d", i);
		KUNIT_EXPECT_TRUE(test, korv_log_since(mark, cases[i].msg));
	}
	KUNIT_EXPECT_FALSE(test, korvmem_region_ok(ram, PAGE_SIZE));
	// The loop has only EXPECT checks, so the record is restored even after a failed case.
	lcp->mem[0].phys = LCP_HEAP_PHYS;
	lcp->mem[0].size = LCP_HEAP_SIZE;
	KUNIT_EXPECT_TRUE(test, korvmem_region_ok(LCP_HEAP_PHYS, LCP_HEAP_SIZE));
}

static void memdev_ioctl_test(struct kunit *test)
{
	struct korvmem_info __user *uinfo = korv_test_user_buf(test, PAGE_SIZE);
	// One user page holds three things in a row: the information record, the 64-bit ioctl argument
	// and the variable that argument points to.
	u64 __user *uarg = (u64 __user *)(uinfo + 1);
	u64 __user *uvar = uarg + 1;
	struct korvmem_info info;
	u64 kvar = 7, v;
	struct file *f;
	u64 mark;

	KUNIT_ASSERT_NOT_NULL(test, uinfo);
	f = mem_open(test, &korv_heap, O_RDWR);

	/* the information record, its padding zero */
	memset(&info, 0xff, sizeof(info));
	KUNIT_ASSERT_EQ(test, copy_to_user(uinfo, &info, sizeof(info)), 0UL);
	KUNIT_EXPECT_EQ(test, f->f_op->unlocked_ioctl(f, KORVMEM_IOC_GET_INFO,
						      (unsigned long)uinfo), 0L);
	KUNIT_ASSERT_EQ(test, copy_from_user(&info, uinfo, sizeof(info)), 0UL);
	KUNIT_EXPECT_EQ(test, info.base, linkctrl_peer()->mem[0].base);
	KUNIT_EXPECT_EQ(test, info.phys, (u64)LCP_HEAP_PHYS);
	KUNIT_EXPECT_EQ(test, info.size, (u32)LCP_HEAP_SIZE);
	KUNIT_EXPECT_EQ(test, info.pad, 0U);

	/* the magic, written to the user address the argument holds */
	v = (unsigned long)uvar;
	KUNIT_ASSERT_EQ(test, copy_to_user(uarg, &v, sizeof(v)), 0UL);
	KUNIT_EXPECT_EQ(test, f->f_op->unlocked_ioctl(f, KORVMEM_IOC_GET_MAGIC,
						      (unsigned long)uarg), 0L);
	KUNIT_ASSERT_EQ(test, get_user(v, uvar), 0);
	KUNIT_EXPECT_EQ(test, v, 0xFEEDDA0BULL);
	// Now the inner address is a kernel one. The call must fail with -EFAULT, and kvar must keep
	// its 7 to show that nothing was written through it.
	v = (unsigned long)&kvar;
	KUNIT_ASSERT_EQ(test, copy_to_user(uarg, &v, sizeof(v)), 0UL);
	KUNIT_EXPECT_EQ(test, f->f_op->unlocked_ioctl(f, KORVMEM_IOC_GET_MAGIC,
						      (unsigned long)uarg), (long)-EFAULT);
	KUNIT_EXPECT_EQ(test, kvar, 7ULL);

	/* the DSP device has no magic */
	f = mem_open(test, &korv_dspmem, O_RDWR);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, f->f_op->unlocked_ioctl(f, KORVMEM_IOC_GET_MAGIC,
						      (unsigned long)uarg), (long)-EINVAL);
	// A record without a line end stays open for continuation and log readers do not get it; this
	// next message closes it, so it must come before the search.
	pr_info("memdev test: the message above has no line end\n");
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark,
		"korv_dspmem_ioctl: unknown command 0x80089902"));
	KUNIT_EXPECT_EQ(test, f->f_op->unlocked_ioctl(f, KORVMEM_IOC_GET_INFO,
						      (unsigned long)uinfo), 0L);
	KUNIT_ASSERT_EQ(test, copy_from_user(&info, uinfo, sizeof(info)), 0UL);
	// uinfo still held the heap's record, so the DSP address shows that it was filled anew.
	KUNIT_EXPECT_EQ(test, info.phys, (u64)LCP_DSP_PHYS);
}

/* the same as a program uses them: the Wi-Fi file, ioctls and mmap from user space */
static void memdev_user_test(struct kunit *test)
{
	static const char text[] = "ssid=korv-user\n";
	static char *argv_in[] = { "/bin/korv_linkctrl_user", "inside", (char *)text, NULL };
	static char *argv_out[] = { "/bin/korv_linkctrl_user", "outside", NULL };
	struct linkctrl_peer *lcp = linkctrl_peer();
	u8 *rtos = korv_peer_mem(LCP_HEAP_PHYS, LCP_HEAP_SIZE);
	void *page = kunit_kzalloc(test, 2 * PAGE_SIZE, GFP_KERNEL);
	// Four bytes of command followed by the text; sizeof counts the terminating zero, which is
	// sent as well.
	u8 msg[4 + sizeof(text)];
	int i, ret;
	u64 mark;

	KUNIT_ASSERT_NOT_NULL(test, rtos);
	KUNIT_ASSERT_NOT_NULL(test, page);
	memcpy(rtos, "korvheap", 8);
	put_unaligned_le32(LINK_CTRL_CMD_SET_WIFI_CONF, msg);
	memcpy(msg + 4, text, sizeof(text));
	KUNIT_ASSERT_EQ(test, linkctrl_peer_send(msg, sizeof(msg)), 0);
	// The message is handled asynchronously, so the case polls for up to 250 times 20 ms, about 5
	// seconds, before the program is started with the same text.
	for (i = 0; i < 250 && strcmp(linkctrl_wifi_text(), text); i++)
		msleep(20);
	KUNIT_ASSERT_STREQ(test, linkctrl_wifi_text(), text);

	mark = korv_log_mark();
	ret = korv_run_user(argv_in[0], argv_in);
	KUNIT_EXPECT_EQ_MSG(test, ret, 0, "checks failed (see korv_linkctrl_user: lines)");
	// The exit code alone would not show that each part ran, so the closing line of each is looked
	// for too.
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_linkctrl_user: wifi.conf: done"));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_linkctrl_user: dsp: done"));
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_linkctrl_user: heap inside: done"));

	/* the RTOS names a page of Linux's RAM */
	lcp->mem[0].phys = PAGE_ALIGN(virt_to_phys(page));
	lcp->mem[0].size = PAGE_SIZE;
	mark = korv_log_mark();
	ret = korv_run_user(argv_out[0], argv_out);
	// Restored as soon as the program has ended and before the checks, so that the result cannot
	// affect later users of the record.
	lcp->mem[0].phys = LCP_HEAP_PHYS;
	lcp->mem[0].size = LCP_HEAP_SIZE;
	KUNIT_EXPECT_EQ_MSG(test, ret, 0, "checks failed (see korv_linkctrl_user: lines)");
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "korv_linkctrl_user: heap outside: done"));
}

static struct kunit_case memdev_cases[] = {
	KUNIT_CASE(memdev_probe_test),
	KUNIT_CASE(memdev_mmap_test),
	KUNIT_CASE(memdev_mmap_outside_test),
	KUNIT_CASE(memdev_ioctl_test),
	KUNIT_CASE(memdev_user_test),
	{}
};

static struct kunit_suite memdev_suite = {
	.name = "korv_memdev",
	.test_cases = memdev_cases,
};

kunit_test_suites(&memdev_suite);
