/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Link control: the rpmsg channel "link_ctrl" between Linux and the RTOS, which carries
 * the suspend and hibernation handshakes, the memory regions the RTOS lends to Linux,
 * the RTOS's own memory ranges, the Linux-owned pin list and the Wi-Fi text.
 *
 * Linux sends 24-byte messages {u32 command; u32 0; u64 p1; u64 p2}; the RTOS's
 * messages have the layouts given with the commands. All little-endian.
 */
#ifndef _LINUX_KORVLINK_LINKCTRL_H
#define _LINUX_KORVLINK_LINKCTRL_H

#include <linux/errno.h>
#include <linux/types.h>

enum link_ctrl_cmd {
	LINK_CTRL_CMD_SUSPEND_PREPARE,		/* p1 = where the RTOS writes its area's address */
	LINK_CTRL_CMD_SUSPEND_DONE,		/* p1 = 1 suspend to RAM, 0 else; p2 = resume entry */
	LINK_CTRL_CMD_SUSPEND_EXIT,		/* p1 = result of the transition */
	LINK_CTRL_CMD_ACK,			/* RTOS: {3} */
	LINK_CTRL_CMD_SUSPEND,			/* RTOS: {4; 0; u64 state} */
	LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST,	/* RTOS: {5; 0; u64 address of the text} */
	LINK_CTRL_CMD_GET_MEM_INFO,		/* p1 = type; p2 = the 32-byte reply area */
	LINK_CTRL_CMD_SET_RTOS_MEM,		/* RTOS: 72 bytes, struct linkctrl_rtos_mem */
	LINK_CTRL_CMD_SET_WIFI_CONF,		/* RTOS: {8; text from offset 4} */
};

struct linkctrl_msg {
	__le32 cmd;
	__le32 reserved;
	__le64 p1;
	__le64 p2;
} __packed;

struct linkctrl_rtos_mem {
	__le32 cmd;
	__le32 reserved;
	__le64 rtos_start, rtos_end;		/* end inclusive */
	__le64 sys_start, sys_end;		/* these three ends one past the last byte */
	__le64 cached_start, cached_end;
	__le64 noncached_start, noncached_end;
} __packed;

#define LINKCTRL_WIFI_CONF_SIZE	512

/* the RTOS's answer to GET_MEM_INFO, in the 32-byte reply area */
struct link_ctrl_mem_info {
	__le64 base;		/* the region's address as the RTOS uses it */
	__le64 phys;
	__le32 size;
	u8 unused[12];
} __packed;

#define LINKCTRL_MEM_HEAP	0
#define LINKCTRL_MEM_DSP	1

/*
 * The hibernation area, RTOS memory whose address arrives in reply to SUSPEND_PREPARE:
 * word 0 is the requested state (written by Linux at the hand-over), then the RTOS's own
 * use, then the page-copy table the snapshot fills.
 */
#define KORV_HIBER_AREA_SIZE	0x400

struct korvlink_hiber_info {
	__le32 state;
	u8 rtos[0x3f0];
	__le32 total_pages;	/* records the table holds */
	__le32 copy_pages;	/* index of the last record written */
	__le32 table;		/* physical address of the table */
} __packed;

/* one page-copy record: saved memory [home, home + size) is at copy in the snapshot */
struct page_info {
	__le64 home;
	__le64 copy;
	__le32 size;
	__le32 pad;
} __packed;

#if IS_ENABLED(CONFIG_KORVLINK_LINKCTRL)
int rpmsg_linkctrl_cmd_suspend_prepare(int state);
int rpmsg_linkctrl_cmd_suspend_done(int state);
int rpmsg_linkctrl_cmd_suspend_exit(int result);
int rpmsg_linkctrl_cmd_get_mem_info(u8 type, u64 *base, u64 *phys, u32 *size);
/* [phys, phys + size) lies in the RTOS's own memory ("ppm2" or its SET_RTOS_MEM range) */
bool rpmsg_linkctrl_is_rtos_mem(u64 phys, u64 size);

/* kernel/power: the requested state (0 hibernate, 1 suspend) and the last result */
extern int korv_pm_state;
extern int korv_pm_result;
int korv_state_store(int state);
/* the PM core's entries, holding system_transition_mutex: a claimed transition begins */
void korv_pm_begin(void);

/* the hibernation recorder and hand-over (kernel/power/korv_hiber.c) */
extern bool korv_went_down;	/* SUSPEND_DONE went out since the last prepare */
void korv_hiber_set_area(struct korvlink_hiber_info *area);
struct korvlink_hiber_info *korv_hiber_area(void);
void arch_copy_data_page(unsigned long copy_pfn, unsigned long home_pfn);
int arch_swsusp_write(int unused);
int korv_hiber_hand_over(void);
#else
static inline int rpmsg_linkctrl_cmd_suspend_done(int state)
{
	return 0;
}

static inline void arch_copy_data_page(unsigned long copy_pfn, unsigned long home_pfn)
{
}

static inline int arch_swsusp_write(int unused)
{
	return -ENODEV;
}
#endif

#endif /* _LINUX_KORVLINK_LINKCTRL_H */
