/* SPDX-License-Identifier: GPL-2.0 */
/*
 * korvfs: a file system whose tree the RTOS serves over the rpmsg channel
 * "xipc_vfs".  Messages are answered in place: the reply has the request's
 * layout and replaces it in the sender's buffer.
 */
#ifndef _FS_KORVVFS_KORVFS_H
#define _FS_KORVVFS_KORVFS_H

#include <linux/fs.h>
#include <linux/mutex.h>
#include <linux/types.h>

enum korvfs_cmd {
	KORVFS_CMD_LS_INIT	= 0,
	KORVFS_CMD_LS_NEXT	= 1,
	KORVFS_CMD_LS_EXIT	= 2,
	KORVFS_CMD_STAT		= 3,
	KORVFS_CMD_OPEN		= 4,
	KORVFS_CMD_CLOSE	= 5,
	KORVFS_CMD_READ		= 6,
	KORVFS_CMD_WRITE	= 7,
	KORVFS_CMD_CREATE	= 8,
	KORVFS_CMD_DELETE	= 9,
	KORVFS_CMD_MKDIR	= 10,
	KORVFS_CMD_RMDIR	= 11,
	KORVFS_CMD_MOVE		= 12,
	KORVFS_CMD_MOUNT	= 13,
	KORVFS_CMD_VOLUME	= 17,
	KORVFS_CMD_QUICK_STAT	= 18,
	KORVFS_CMD_SET_TIME	= 19,
	KORVFS_CMD_SET_SIZE	= 20,
};

#define KORVFS_HDR_SIZE		16
#define KORVFS_MAX_PAYLOAD	2016	/* 2032 bytes of transport payload - header */
#define KORVFS_LS_PARAM		16	/* records asked for per listing reply */
#define KORVFS_READ_FAILED	0xff
#define KORVFS_NR_XFR		32
#define KORVFS_MAX_PAGES	32	/* pages per READ or WRITE */
#define KORVFS_QSTAT_MARKER	0x99998888
#define KORVFS_QSTAT_POLLS	0x50000
#define KORVFS_MAGIC		0x4B4F5256

/* Buffer sizes of the requests. */
#define KORVFS_PATH_BUF		512
#define KORVFS_PAGES_BUF	1024
#define KORVFS_PAGE1_BUF	64

struct korvfs_msg {
	u8 cmd;
	u8 status;		/* request: parameter; reply: status */
	u8 rsv[6];
	u64 cookie;		/* transfer slot; 0 = nobody waits */
	u8 payload[];
} __packed;

/* Stat record as the RTOS writes it. */
struct korvfs_stat {
	u64 rtos;		/* in listing replies: low 4 bytes = listing id */
	u64 size;
	u64 atime;
	u64 mtime;
	u64 ctime;
	u32 type;		/* 0 none, 1 file, 2 directory */
	u8 name[];		/* listing: name + zero; quick stat: u32 marker */
} __packed;

#define KORVFS_STAT_FIELDS	0x2c
#define KORVFS_TYPE_NONE	0
#define KORVFS_TYPE_FILE	1
#define KORVFS_TYPE_DIR		2

/* Bytes a listing record of a name of n bytes occupies. */
#define KORVFS_LS_RECLEN(n)	(((n) + 0x34) & ~7u)

struct korvfs_page_desc {
	u64 offset;
	u64 phys;
	u32 len;
	u32 rsv;
} __packed;

struct korvfs_page_list {
	u64 handle;
	u32 count;
	u32 rsv;
	struct korvfs_page_desc desc[];
} __packed;

#define KORVFS_PAGE_LIST_SIZE(n) (16 + 24 * (n))

/* Linux's own record of the pages of a READ or WRITE in flight. */
struct korvfs_pages {
	unsigned int count;
	struct page *page[KORVFS_MAX_PAGES];
};

/*
 * Completion of a request sent without waiting, run in the transport's
 * receive work: (argument, reply, reply length).  For page requests the
 * argument is the transfer slot's copy of the page list.  A request whose
 * channel went away before its reply completes with (argument, NULL, 0).
 */
typedef void (*korvfs_cb_t)(void *arg, void *data, int len);

/*
 * Transfer slots.  A slot is armed, under korvfs_xfr_lock and before its
 * cookie leaves Linux, with everything its reply needs; the first reply that
 * names the slot with its current generation disarms it.
 */
struct korvfs_xfr {
	struct completion done;
	u32 ref;		/* 0 = free; waiter and/or the reply's reference */
	u32 gen;		/* bumped at every arming; high half of the cookie */
	bool armed;		/* a reply is awaited */
	int err;		/* waited requests: -ENODEV when the channel went */
	korvfs_cb_t cb;
	void *arg;
	void *buf;		/* waited requests: the sender's message, or NULL */
	u32 cap;		/* waited requests: capacity of the sender's buffer */
	u32 rlen;		/* waited requests: bytes of the reply copied */
	struct korvfs_pages pages;
};

/* korvfs_rpmsg.c */
struct rpmsg_device;
extern struct mutex qstat_mutex;
extern struct rpmsg_device *korvfs_rpdev;	/* the bound channel, or NULL */
extern struct korvfs_xfr korvfs_xfr[KORVFS_NR_XFR];
int korvfs_rpmsg_init(void);
void korvfs_rpmsg_exit(void);
int korvfs_rpmsg_exec(struct korvfs_msg *msg, u32 len, u32 cap, u32 *rlen);
int korvfs_rpmsg_exec_timeout(struct korvfs_msg *msg, u32 len, u32 cap,
			      unsigned long timeout);
int korvfs_rpmsg_send(struct korvfs_msg *msg, u32 len, korvfs_cb_t cb,
		      void *arg);
int korvfs_rpmsg_send_pages(struct korvfs_msg *msg, u32 len, korvfs_cb_t cb,
			    const struct korvfs_pages *pages);
int korvfs_get_qstat(struct dentry *dentry, void *buf, u32 buflen);
void *korvfs_qstat_buffer(void);
int korvfs_get_full_path(struct dentry *dentry, char *buf, int room);
const char *korvfs_open_mode(unsigned int flags);

/* korvfs.c */
void readpage_cb(void *arg, void *data, int len);
void writepage_cb(void *arg, void *data, int len);

#define KORVFS_I_FROM_LISTING	0x100
#define KORVFS_I_LOCAL_SIZE	0x200
#define KORVFS_I_TIMES_PENDING	0x400

#endif
