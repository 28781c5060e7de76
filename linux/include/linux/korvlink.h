/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Korvantis dual-OS link: the platform helpers the drivers share and the memory
 * shared with the RTOS that runs beside Linux.
 */
#ifndef _LINUX_KORVLINK_H
#define _LINUX_KORVLINK_H

#include <linux/types.h>
#include <linux/idr.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/wait.h>

struct file;
struct inode;
struct proc_dir_entry;
struct virtio_device;

/* ---- /proc/korvantis ------------------------------------------------------------------- */

struct proc_dir_entry *get_korvantis_proc_dir(void);

/* ---- SoC events (the data pointer is always NULL) ------------------------------------- */

#define KORV_EVENT_PRE_CPUFREQ	0x80000001UL	/* the RTOS is about to change clocks */
#define KORV_EVENT_POST_CPUFREQ	0x40000001UL	/* the RTOS has changed clocks */

int korvantis_register_event_notifier(struct notifier_block *nb);
int korvantis_unregister_event_notifier(struct notifier_block *nb);
int korvantis_set_event(unsigned long val, void *v);
int korvantis_register_raw_event_notifier(struct notifier_block *nb);
int korvantis_unregister_raw_event_notifier(struct notifier_block *nb);
int korvantis_set_raw_event(unsigned long val, void *v);

/* ---- data cache over a kernel virtual range, for memory the RTOS reads or writes -------- */

void krvcache_clean_range(void *virt, u32 size);
void krvcache_inv_range(void *virt, u32 size);

/* ---- the "/iavmem" node ---------------------------------------------------------------- */

phys_addr_t get_korvantis_iavmem_phys(void);
u32 get_korvantis_iavmem_size(void);

/* ---- krvsync: event-driven proc files --------------------------------------------------
 *
 * The owner of a file embeds a head, calls krvsync_proc_hinit(), sets tlimit (ticks a
 * reader waits for an event, 0 = never wait), sync_read_proc and sync_read_data, and
 * hands the head to proc_create_data() with proc_ops built from the four operations
 * below. A reader blocks until the owner (or any writer of the file) signals an event,
 * then gets the records that sync_read_proc produces, one call per event.
 *
 * sync_read_proc(start, data) writes one record at start and returns its length. The
 * reader's page is one page-aligned page, so a record may take at most
 * krvsync_proc_room(start) bytes; a read gathers at most KRVSYNC_READ_MAX bytes.
 * Returning 0 (nothing to give) or a negative value ends the gathering.
 */
#define KRVSYNC_MAX_ID		31
#define KRVSYNC_READ_MAX	0xff0

struct krvsync_proc_hinfo {
	int maxid;
	unsigned long tlimit;
	wait_queue_head_t sync_proc_head;
	unsigned long sync_proc_flag;		/* bit n: an event for reader n */
	struct idr sync_proc_idr;
	struct mutex sync_proc_lock;
	int (*sync_read_proc)(char *start, void *data);
	void *sync_read_data;
};

struct krvsync_proc_info {
	int id;
	unsigned long mask;
	char *page;
};

static inline size_t krvsync_proc_room(const char *start)
{
	return PAGE_SIZE - offset_in_page(start);
}

/* signal an event to every reader of the file */
static inline void krvsync_proc_signal(struct krvsync_proc_hinfo *hinfo)
{
	WRITE_ONCE(hinfo->sync_proc_flag, 0xffffffffUL);
	wake_up_interruptible_all(&hinfo->sync_proc_head);
}

int krvsync_proc_hinit(struct krvsync_proc_hinfo *hinfo);
int krvsync_proc_open(struct inode *inode, struct file *file);
int krvsync_proc_release(struct inode *inode, struct file *file);
ssize_t krvsync_proc_read(struct file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t krvsync_proc_write(struct file *file, const char __user *buf, size_t count,
			   loff_t *ppos);

/* ---- shared memory with the RTOS ---------------------------------------------------------
 *
 * The RTOS announces two regions in the device tree: "shm" (PPM, shared by both systems)
 * and "ppm2" (PPM2, the RTOS's own), each "reg" = <base size> in 32-bit cells; optionally
 * "guest2_shm" for a second Linux guest. They are mapped at the core initcall, cacheable
 * and inner-shareable, at their linear-map addresses.
 *
 * The shared area has a fixed layout from the "shm" base S that both systems compile in.
 */
#define KORVLINK_POOL_OFFSET		0x000000	/* 2048 rpmsg buffers of 2048 bytes */
#define KORVLINK_RING0_OFFSET		0x400000	/* ring 0, RTOS to Linux */
#define KORVLINK_RING1_OFFSET		0x40a000	/* ring 1, Linux to RTOS */
#define KORVLINK_RSVD3_OFFSET		0x414000
#define KORVLINK_RPC_PROFILE_OFFSET	0x434000
#define KORVLINK_RSVD5_OFFSET		0x435000
#define KORVLINK_SPINLOCK_OFFSET	0x446000
#define KORVLINK_MUTEX_OFFSET		0x447000

#define KORVLINK_POOL_SIZE		0x400000
#define KORVLINK_SPINLOCK_AREA		0x1000		/* 256 slots of 16 bytes */
#define KORVLINK_MUTEX_AREA		0xd0		/* 13 entries of 16 bytes */
/* A region that holds the layout is at least this long. */
#define KORVLINK_LAYOUT_END		(KORVLINK_MUTEX_OFFSET + KORVLINK_MUTEX_AREA)
#define KORVLINK_RING_AREA		0xa000		/* room of one ring in the layout */
#define KORVLINK_RING_NUM		1024
#define KORVLINK_RING_ALIGN		4096

enum korvlink_shm_index {
	KORVLINK_SHM_POOL,
	KORVLINK_SHM_RING0,
	KORVLINK_SHM_RING1,
	KORVLINK_SHM_RSVD3,
	KORVLINK_SHM_RPC_PROFILE,
	KORVLINK_SHM_RSVD5,
	KORVLINK_SHM_SPINLOCK,
	KORVLINK_SHM_MUTEX,
	KORVLINK_SHM_NR,
};

enum korvlink_region_index {
	PPM,		/* "shm" */
	PPM2,		/* "ppm2" */
	KORVLINK_REGION_NR,
};

struct korvlink_region_s {
	char name[8];
	u64 virt;
	u64 phys;
	u64 size;
};

struct korvlink_guest_s {
	u64 pool;
	u64 ring0;
	u64 ring1;
};

extern struct korvlink_region_s korvlink_region[KORVLINK_REGION_NR];
extern struct korvlink_guest_s korvlink_guest_table[2];
extern u64 korvlink_shm_layout[KORVLINK_SHM_NR];

void korvlink_init_mem(void);
int korvlink_ioremap_cache(phys_addr_t base, size_t size, unsigned long *virt);

/*
 * Translation between kernel virtual addresses and the physical addresses the RTOS
 * uses: through the region table, else through the kernel's linear map. For Linux's
 * own buffers (ring descriptors, replies Linux writes).
 */
void *korvlink_phys_to_virt(u64 phys);
u64 korvlink_virt_to_phys(const void *virt);

/*
 * Memory the RTOS names: the kernel address of [phys, phys + len) when the whole range
 * lies in "shm" or "ppm2", else NULL. Use it wherever an address comes from the RTOS.
 */
void *korvlink_shm_to_virt(u64 phys, u64 len);

/*
 * Lock words: the kernel address of [phys, phys + len) when the whole range lies in "shm"
 * or in "guest2_shm" (where the lock areas are with a second guest), else NULL.
 */
void *korvlink_lock_to_virt(u64 phys, u64 len);

/* ---- doorbells ------------------------------------------------------------------------------
 *
 * The scratchpad block's software interrupts (syscon "korvantis,scratchpad", reached through
 * the "krv,scr-regmap" property of each link node): writing bit n of SWI_SET raises GIC SPI
 * 7 + n on the other side; the receiver clears its bit through SWI_CLEAR.
 *   bit 0 RTOS->Linux ring 0 messages      bit 1 RTOS->Linux ring 1 buffers returned
 *   bit 2 Linux->RTOS ring 1 message       bit 3 Linux->RTOS ring 0 buffers (once, at start)
 *   bit 4/6 Linux released a mutex         bit 5 RTOS released a mutex
 *   bit 7/8 the second guest's kicks of its rings 1 and 0
 */
#define SCRATCHPAD_SWI_SET	0x10
#define SCRATCHPAD_SWI_CLEAR	0x14
#define KORV_DOORBELL_IRQ_BASE	39	/* interrupt number of doorbell bit 0 (SPI 7) */

/* ---- rpmsg transport ---------------------------------------------------------------------- */

/* The 40-byte hello every link client sends on its channel at probe. */
struct rpmsg_hello {
	char name[32];
	__le32 any;		/* 0xffffffff */
	__le32 dst;		/* the channel's destination: the RTOS's endpoint */
} __packed;

struct rpmsg_device;
int rpmsg_send_hello(struct rpmsg_device *rpdev);
int rpmsg_send_offchannel_raw(struct rpmsg_device *rpdev, u32 src, u32 dst,
			      void *data, int len, bool wait);

/*
 * A message that must go out where the transport cannot sleep (interrupts off on the
 * last CPU, on the way into a system suspend): its transmit buffer is taken beforehand,
 * in process context, with rpmsg_tx_reserve() (which waits for one as a send does);
 * rpmsg_send_reserved() later fills and queues it from the channel's endpoint to its
 * destination without sleeping. -EBUSY when the transmit lock is held (the buffer stays
 * the caller's).
 */
void *rpmsg_tx_reserve(struct rpmsg_device *rpdev);
int rpmsg_send_reserved(struct rpmsg_device *rpdev, void *buf, void *data, int len);

/* the shared buffer pool of an rpmsg virtio device of our remote processor, or NULL */
void *korvantis_rproc_rpmsg_pool(struct virtio_device *vdev, size_t size);

/* profiling hooks of the transport's data path; they have no effect in this system */
u64 read_xipc_timer(void);
int to_get_svq_buf_profile(void);
int get_svq_buf_done_profile(u64 stamp, int index);
int lnx_response_profile(u64 stamp, int index);
int finish_rpmsg_profile(u64 rx_stamp, u64 start_stamp, int index);

#endif /* _LINUX_KORVLINK_H */
