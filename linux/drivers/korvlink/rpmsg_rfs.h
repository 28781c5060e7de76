/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Requests of the RTOS file service ("xipc_rfs"): the RTOS uses files of the Linux side;
 * each message is one request, answered in place.
 */
#ifndef _KORVLINK_RPMSG_RFS_H
#define _KORVLINK_RPMSG_RFS_H

#include <linux/types.h>

enum rfs_cmd {
	RFS_OPEN, RFS_CLOSE, RFS_READ, RFS_WRITE, RFS_TELL, RFS_SEEK, RFS_REMOVE, RFS_MKDIR,
	RFS_RMDIR, RFS_MOVE, RFS_CHMOD, RFS_CHDMOD, RFS_MOUNT, RFS_UMOUNT, RFS_SYNC, RFS_FSYNC,
	RFS_STAT, RFS_GETDEV, RFS_FEOF, RFS_OPENDIR, RFS_READDIR, RFS_CLOSEDIR, RFS_CHDIR,
	RFS_CMD_NR,
};

/* byte 0 of some replies */
#define RFS_DONE	0
#define RFS_FAILED	1

#define RFS_MODE_READ	1
#define RFS_MODE_WRITE	2

#define RFS_MSG_MAX	2032		/* the largest message the link carries */
#define RFS_HANDLES	64		/* open files and listings at once */
#define RFS_DIR_BUF	1024
#define RFS_MOVE_PATH	500		/* move: each path at most 499 bytes */
#define RFS_MOUNT_PATH	450		/* mount: source and target at most 449 bytes */
#define RFS_MOUNT_TYPE	24		/* and the type at most 23 */
#define RFS_MOUNT_FLAGS	0xc0ed0003UL	/* read-only, no set-user-id */
#define RFS_QUEUE_MAX	32		/* requests waiting for the service thread */

/* the common head of every message */
struct rfs_msg {
	u8 cmd;
	u8 rsvd0;
	__le16 reply_len;
	__le32 rsvd1;
} __packed;

#define RFS_F_RESULT	0x08		/* most replies: s64 result */
#define RFS_F_PATH	0x0c		/* path of most path commands */

/* stat record, 104 bytes */
struct rfs_stat {
	__le64 ino;
	__le32 dev;
	__le16 mode;
	u8 pad[2];
	__le32 nlink;
	__le32 uid;
	__le32 gid;
	__le32 rdev;
	__le64 size;
	struct {
		__le64 sec;
		__le64 nsec;
	} atime, mtime, ctime;
	__le64 blksize;
	__le64 blocks;
} __packed;

/* device record, 7 x u32 */
struct rfs_dev {
	__le32 total;
	__le32 free;
	__le32 sector;		/* 512 */
	__le32 sectors;		/* block size / 512 */
	__le32 one;		/* 1 */
	__le32 avail;		/* free blocks again */
	__le32 two;		/* 2 */
} __packed;

struct rpmsg_driver;
extern struct rpmsg_driver rpmsg_rfs_driver;

#endif
