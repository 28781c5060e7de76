// SPDX-License-Identifier: GPL-2.0
/*
 * Memory shared with the RTOS: mapping of the regions it announces in the device tree,
 * the fixed layout of the shared area, and translation between kernel virtual and the
 * physical addresses the RTOS uses.
 */

#include <linux/io.h>
#include <linux/kasan.h>
#include <linux/korvlink.h>
#include <linux/memblock.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/vmalloc.h>

#include "../../korvlink_internal.h"

struct korvlink_region_s korvlink_region[KORVLINK_REGION_NR] = {
	[PPM]  = { .name = "PPM" },
	[PPM2] = { .name = "PPM2" },
};
EXPORT_SYMBOL(korvlink_region);

struct korvlink_guest_s korvlink_guest_table[2];
EXPORT_SYMBOL(korvlink_guest_table);

u64 korvlink_shm_layout[KORVLINK_SHM_NR];
EXPORT_SYMBOL(korvlink_shm_layout);

/* "guest2_shm" once mapped: no translation entry, but the lock areas may live there */
static struct korvlink_region_s korvlink_guest2 = { .name = "GUEST2" };

static const u64 korvlink_shm_offset[KORVLINK_SHM_NR] = {
	[KORVLINK_SHM_POOL]		= KORVLINK_POOL_OFFSET,
	[KORVLINK_SHM_RING0]		= KORVLINK_RING0_OFFSET,
	[KORVLINK_SHM_RING1]		= KORVLINK_RING1_OFFSET,
	[KORVLINK_SHM_RSVD3]		= KORVLINK_RSVD3_OFFSET,
	[KORVLINK_SHM_RPC_PROFILE]	= KORVLINK_RPC_PROFILE_OFFSET,
	[KORVLINK_SHM_RSVD5]		= KORVLINK_RSVD5_OFFSET,
	[KORVLINK_SHM_SPINLOCK]		= KORVLINK_SPINLOCK_OFFSET,
	[KORVLINK_SHM_MUTEX]		= KORVLINK_MUTEX_OFFSET,
};

/*
 * Map [base, base + size) at its linear-map address as normal cacheable, inner-shareable
 * memory, never executable. The memory must be outside the kernel's own linear map (a
 * no-map reservation, or not Linux memory at all); a partial mapping is removed again.
 */
int korvlink_ioremap_cache(phys_addr_t base, size_t size, unsigned long *virt)
{
	phys_addr_t p;
	int ret;

	if (!size || !PAGE_ALIGNED(base) || !PAGE_ALIGNED(size) || base + size < base)
		return -EINVAL;
	/* a page the kernel already maps would be mapped twice */
	for (p = base; p < base + size; p += PAGE_SIZE)
		if (memblock_is_map_memory(p))
			return -EEXIST;

	memblock_add(base, size);
	*virt = (unsigned long)phys_to_virt(base);
	ret = ioremap_page_range(*virt, *virt + size, base, __pgprot(PROT_NORMAL));
	/*
	 * The linear map of memory the kernel did not map at boot has no KASAN shadow:
	 * give it one that lets every access through (nothing Linux allocates lives here).
	 */
	if (!ret)
		ret = kasan_add_zero_shadow((void *)*virt, size);
	if (ret)
		vunmap_range(*virt, *virt + size);
	return ret;
}
EXPORT_SYMBOL(korvlink_ioremap_cache);

/* "reg" = <base size>, exactly two 32-bit cells */
static int korvlink_read_reg(const char *node, u64 *base, u64 *size)
{
	struct device_node *np;
	const __be32 *reg;
	int len = 0;

	np = of_find_node_by_name(NULL, node);
	if (!np)
		return -ENODEV;
	reg = of_get_property(np, "reg", &len);
	of_node_put(np);
	if (!reg || len != 2 * sizeof(__be32))
		return -EINVAL;
	*base = be32_to_cpu(reg[0]);
	*size = be32_to_cpu(reg[1]);
	return 0;
}

static void korvlink_map_failed(u64 base, u64 size, unsigned long virt)
{
	pr_info("%s: ioremap_page_range failed: 0x%08lx - 0x%08lx (0x%016lx)\n",
		"korvlink_init_mem", (unsigned long)base, (unsigned long)(base + size), virt);
}

/*
 * Read and map one region of at least min bytes; 0 when mapped. A region too short for
 * what both systems place in it is refused like one that cannot be mapped.
 */
static int korvlink_map_node(const char *node, korvlink_map_fn map, u64 min, u64 *base,
			     u64 *size, unsigned long *virt)
{
	int ret;

	ret = korvlink_read_reg(node, base, size);
	if (ret) {
		pr_err("korvlink_init_mem: node \"%s\" %s\n", node,
		       ret == -ENODEV ? "not found" : "has no reg of two 32-bit cells");
		return ret;
	}
	if (*size < min) {
		pr_err("korvlink_init_mem: node \"%s\" of 0x%llx bytes is shorter than its layout (0x%llx)\n",
		       node, *size, min);
		return -EINVAL;
	}
	*virt = 0;
	ret = map(*base, *size, virt);
	if (ret)
		korvlink_map_failed(*base, *size, *virt);
	return ret;
}

void korvlink_setup_guest(int guest, u64 base)
{
	korvlink_guest_table[guest].pool = base + KORVLINK_POOL_OFFSET;
	korvlink_guest_table[guest].ring0 = base + KORVLINK_RING0_OFFSET;
	korvlink_guest_table[guest].ring1 = base + KORVLINK_RING1_OFFSET;
}

/* the set-up of the regions, with the mapping function a test can replace */
void korvlink_init_mem_with(korvlink_map_fn map)
{
	unsigned long virt;
	u64 base, size;
	int i;

	if (korvlink_map_node("ppm2", map, 0, &base, &size, &virt))
		return;
	korvlink_region[PPM2].virt = virt;
	korvlink_region[PPM2].phys = base;
	korvlink_region[PPM2].size = size;
	pr_info("korvlink ppm2 memory (rtos region): 0x%08lx - 0x%08lx (0x%016lx)\n",
		(unsigned long)base, (unsigned long)(base + size), virt);

	if (korvlink_map_node("shm", map, KORVLINK_LAYOUT_END, &base, &size, &virt))
		return;
	korvlink_region[PPM].virt = virt;
	korvlink_region[PPM].phys = base;
	korvlink_region[PPM].size = size;
	pr_info("korvlink shm (shared memory): 0x%08lx - 0x%08lx (0x%016lx)\n",
		(unsigned long)base, (unsigned long)(base + size), virt);
	korvlink_setup_guest(0, base);
	for (i = 0; i < KORVLINK_SHM_NR; i++)
		korvlink_shm_layout[i] = base + korvlink_shm_offset[i];

	/*
	 * A second guest's region, optional. The cross-OS locks move there, and their
	 * exclusive-access loops need it cacheable and inner-shareable like the others.
	 */
	if (korvlink_read_reg("guest2_shm", &base, &size) == -ENODEV)
		return;
	if (korvlink_map_node("guest2_shm", map, KORVLINK_LAYOUT_END, &base, &size, &virt))
		return;
	korvlink_guest2.virt = virt;
	korvlink_guest2.phys = base;
	korvlink_guest2.size = size;
	pr_info("korvlink guest2_shm (guest2's shm): 0x%08lx - 0x%08lx (0x%016lx)\n",
		(unsigned long)base, (unsigned long)(base + size), virt);
	korvlink_setup_guest(1, base);
	korvlink_shm_layout[KORVLINK_SHM_SPINLOCK] = base + KORVLINK_SPINLOCK_OFFSET;
	korvlink_shm_layout[KORVLINK_SHM_MUTEX] = base + KORVLINK_MUTEX_OFFSET;
}

void korvlink_init_mem(void)
{
	korvlink_init_mem_with(korvlink_ioremap_cache);
}
EXPORT_SYMBOL(korvlink_init_mem);

static const struct korvlink_region_s *korvlink_find_phys(u64 phys)
{
	int i;

	for (i = 0; i < KORVLINK_REGION_NR; i++) {
		const struct korvlink_region_s *r = &korvlink_region[i];

		if (phys >= r->phys && phys - r->phys < r->size)
			return r;
	}
	return NULL;
}

void *korvlink_phys_to_virt(u64 phys)
{
	const struct korvlink_region_s *r = korvlink_find_phys(phys);

	if (r)
		return (void *)(unsigned long)(r->virt + (phys - r->phys));
	return phys_to_virt(phys);
}
EXPORT_SYMBOL(korvlink_phys_to_virt);

u64 korvlink_virt_to_phys(const void *virt)
{
	u64 v = (unsigned long)virt;
	int i;

	for (i = 0; i < KORVLINK_REGION_NR; i++) {
		const struct korvlink_region_s *r = &korvlink_region[i];

		if (v >= r->virt && v - r->virt < r->size)
			return r->phys + (v - r->virt);
	}
	return __virt_to_phys(v);	/* linear map or kernel image */
}
EXPORT_SYMBOL(korvlink_virt_to_phys);

static void *korvlink_region_to_virt(const struct korvlink_region_s *r, u64 phys, u64 len)
{
	if (!r || !r->size || phys < r->phys || phys - r->phys >= r->size ||
	    len > r->size - (phys - r->phys))
		return NULL;
	return (void *)(unsigned long)(r->virt + (phys - r->phys));
}

void *korvlink_shm_to_virt(u64 phys, u64 len)
{
	return korvlink_region_to_virt(korvlink_find_phys(phys), phys, len);
}
EXPORT_SYMBOL(korvlink_shm_to_virt);

void *korvlink_lock_to_virt(u64 phys, u64 len)
{
	void *v = korvlink_region_to_virt(&korvlink_guest2, phys, len);

	return v ? v : korvlink_region_to_virt(&korvlink_region[PPM], phys, len);
}
EXPORT_SYMBOL(korvlink_lock_to_virt);
