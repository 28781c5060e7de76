/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The heap and DSP memory devices (/dev/korv_heapmem, /dev/korv_dspmem): regions the
 * RTOS lends to Linux programs, mapped whole with mmap; their addresses and size by ioctl.
 */
#ifndef _LINUX_KORVLINK_KORVMEM_H
#define _LINUX_KORVLINK_KORVMEM_H

#include <linux/ioctl.h>
#include <linux/types.h>

struct korvmem_info {
	__u64 base;	/* the region's address as the RTOS uses it */
	__u64 phys;
	__u32 size;
	__u32 pad;	/* 0 */
};

#define KORVMEM_IOC_MAGIC	0x99
#define KORVMEM_IOC_GET_INFO	_IOR(KORVMEM_IOC_MAGIC, 1, struct korvmem_info)
/* heap only: the argument holds a user address, which receives the u64 KORVMEM_MAGIC */
#define KORVMEM_IOC_GET_MAGIC	_IOR(KORVMEM_IOC_MAGIC, 2, __u64)
#define KORVMEM_MAGIC		0xFEEDDA0BULL

#endif
