/* SPDX-License-Identifier: GPL-2.0 */
/* Internals of the link's platform base, shared with its tests. */
#ifndef _KORVLINK_INTERNAL_H
#define _KORVLINK_INTERNAL_H

#include <linux/korvlink.h>

/* maps [base, base + size), stores the kernel address; 0 or a negative errno */
typedef int (*korvlink_map_fn)(phys_addr_t base, size_t size, unsigned long *virt);

void korvlink_init_mem_with(korvlink_map_fn map);
void korvlink_setup_guest(int guest, u64 base);

#endif
