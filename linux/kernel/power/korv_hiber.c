// SPDX-License-Identifier: GPL-2.0
/*
 * Hibernation on the Korvantis SoC: the RTOS, not Linux, saves the memory image.
 *
 * While the snapshot copies the pages to save, every copy is recorded in the RTOS's
 * page-copy table (home address, address of the copy, size), runs of pages that are
 * consecutive on both sides merged into one record; at the end of the snapshot Linux
 * writes the requested state into the hibernation area, tells the RTOS SUSPEND_DONE and
 * parks the CPU. The RTOS saves what the table describes and, when it restores the
 * system, puts every range back at its home address and starts the CPU at cpu_resume.
 *
 * The recorder runs inside the snapshot with interrupts off and the other CPUs offline:
 * its state needs no lock.
 */

#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/pfn.h>
#include <linux/printk.h>
#include <linux/suspend.h>

#include <asm/barrier.h>

#include <linux/korvlink.h>
#include <linux/korvlink/linkctrl.h>

/*
 * Set when SUSPEND_DONE went out since the last prepare: Linux went down, and the RTOS
 * acknowledges its resume or restore. The hand-over sets it in the image too, so that
 * the system the RTOS restores knows.
 */
bool korv_went_down;
EXPORT_SYMBOL(korv_went_down);

static struct korvlink_hiber_info *korv_hiber;
/* pages recorded in this hibernation; 0 until the first one */
static u32 korv_hiber_pages;
static bool korv_hiber_bad_table;
/*
 * The snapshot's copy of the page that holds korv_went_down, as Linux recorded it in this
 * hibernation (0: not recorded). The hand-over sets the flag there and nowhere else: the
 * table lies in the RTOS's memory, and what it says is the RTOS's word.
 */
static unsigned long korv_hiber_flag_copy_pfn;

/* the area named by the RTOS's answer to SUSPEND_PREPARE; a new hibernation starts */
void korv_hiber_set_area(struct korvlink_hiber_info *area)
{
	korv_hiber = area;
	korv_hiber_pages = 0;
	korv_hiber_bad_table = false;
	korv_hiber_flag_copy_pfn = 0;
	if (area)
		krvcache_inv_range(area, sizeof(*area));
}
EXPORT_SYMBOL(korv_hiber_set_area);

struct korvlink_hiber_info *korv_hiber_area(void)
{
	return korv_hiber;
}
EXPORT_SYMBOL(korv_hiber_area);

static struct page_info *korv_hiber_table(struct korvlink_hiber_info *area, u32 total)
{
	u32 addr = le32_to_cpu(area->table);
	struct page_info *table;

	table = korvlink_shm_to_virt(addr, (u64)total * sizeof(*table));
	if (!table && !korv_hiber_bad_table) {
		korv_hiber_bad_table = true;
		pr_err("PM: page-copy table at %#x of %u records is not RTOS memory\n",
		       addr, total);
	}
	return table;
}

static void korv_hiber_full(u32 total)
{
	pr_info("%s: copy_pages[%d] >= total_pages[%d].\n", "increase_page_info",
		korv_hiber_pages, total);
}

static void korv_hiber_record(struct page_info *rec, u64 home, u64 copy)
{
	rec->home = cpu_to_le64(home);
	rec->copy = cpu_to_le64(copy);
	rec->size = cpu_to_le32(PAGE_SIZE);
	rec->pad = 0;
}

void arch_copy_data_page(unsigned long copy_pfn, unsigned long home_pfn)
{
	struct korvlink_hiber_info *area = korv_hiber;
	u64 home = PFN_PHYS(home_pfn), copy = PFN_PHYS(copy_pfn);
	struct page_info *table, *cur;
	u32 total, idx, size;

	if (!area)
		return;
	total = le32_to_cpu(area->total_pages);
	idx = le32_to_cpu(area->copy_pages);
	if (idx >= total) {
		korv_hiber_full(total);
		return;
	}
	table = korv_hiber_table(area, total);
	if (!table)
		return;
	cur = &table[idx];
	pr_debug("%s: page_info %p offset %d, cur %p \n", "increase_page_info", table, idx, cur);

	size = le32_to_cpu(cur->size);
	if (!korv_hiber_pages) {
		korv_hiber_record(cur, home, copy);
	} else if (le64_to_cpu(cur->home) + size == home &&
		   le64_to_cpu(cur->copy) + size == copy && size <= U32_MAX - PAGE_SIZE) {
		cur->size = cpu_to_le32(size + PAGE_SIZE);
	} else {
		if (idx + 1 >= total) {
			korv_hiber_full(total);
			return;
		}
		area->copy_pages = cpu_to_le32(++idx);
		cur = &table[idx];
		korv_hiber_record(cur, home, copy);
	}
	korv_hiber_pages++;
	if (home_pfn == PHYS_PFN(__pa_symbol(&korv_went_down)))
		korv_hiber_flag_copy_pfn = copy_pfn;
	pr_debug("%s: copy [0x%012llx] to [0x%012llx], size [0x%012llx] %d\n",
		 "increase_page_info", le64_to_cpu(cur->home), le64_to_cpu(cur->copy),
		 (u64)le32_to_cpu(cur->size), idx);
}

/* the snapshot's copy of the went-down flag, or NULL when this hibernation recorded none */
static bool *korv_hiber_image_flag(void)
{
	if (!korv_hiber_flag_copy_pfn)
		return NULL;
	return (bool *)((u8 *)pfn_to_kaddr(korv_hiber_flag_copy_pfn) +
			offset_in_page(&korv_went_down));
}

/* the state word, the area and the records written back to memory, then SUSPEND_DONE */
int korv_hiber_hand_over(void)
{
	struct korvlink_hiber_info *area = korv_hiber;
	struct page_info *table;
	bool *image_went_down;
	u32 total, used;
	int ret;

	if (!area)
		return -EFAULT;
	WRITE_ONCE(area->state, cpu_to_le32(korv_pm_state));
	krvcache_clean_range(area, sizeof(*area));
	total = le32_to_cpu(area->total_pages);
	used = min(le32_to_cpu(area->copy_pages) + 1, total);
	table = used ? korv_hiber_table(area, total) : NULL;
	if (table)
		krvcache_clean_range(table, used * sizeof(*table));

	/* the restored system waits for the RTOS's ACK before it sends SUSPEND_EXIT */
	image_went_down = korv_hiber_image_flag();
	if (image_went_down)
		*image_went_down = true;
	ret = rpmsg_linkctrl_cmd_suspend_done(PM_SUSPEND_MAX);
	if (ret && image_went_down)
		*image_went_down = false;
	return ret;
}

/*
 * Instead of the kernel's image writer: hands over to the RTOS and waits to be restored
 * by it; returns only when the hand-over failed.
 */
int arch_swsusp_write(int unused)
{
	int ret = korv_hiber_hand_over();

	if (ret)
		return ret;
	for (;;)
		wfe();
}
