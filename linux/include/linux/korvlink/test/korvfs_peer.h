/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The simulated RTOS's file server for "xipc_vfs": an in-memory tree under
 * one drive root, answering every request in place.  Tests build the tree,
 * choose failure modes and read what the server saw.
 */
#ifndef _KORVLINK_TEST_KORVFS_PEER_H
#define _KORVLINK_TEST_KORVFS_PEER_H

#include <linux/types.h>

#define KP_NCMD		21
#define KP_MAX_LOG	128

/* Listing replies the server can spoil. */
enum kp_ls_spoil {
	KP_LS_OK,
	KP_LS_COUNT_200,	/* status byte 200 for the records it holds */
	KP_LS_PAST_END,		/* last record's name runs past the reply */
	KP_LS_BAD_NAMES,	/* empty, "a/b", 300-byte names among good ones */
};

struct kp_stats {
	u32 ncmd[KP_NCMD];		/* requests seen per command */
	u32 nreads, read_pages[KP_MAX_LOG];	/* pages of each READ, in order */
	u32 nwrites, write_pages[KP_MAX_LOG];	/* pages of each WRITE */
	char last_mount[256];		/* payload of the last MOUNT */
	char last_mode[8];		/* mode text of the last OPEN */
	u64 last_size;			/* size of the last SET_SIZE */
};

struct kp_modes {
	u32 fail;		/* bit per command: answer as a failure */
	u32 silent;		/* bit per command: never answer */
	u32 late;		/* bit per command: answer after late_ms */
	unsigned int late_ms;
	bool dirty_tail;	/* READ leaves bytes past the end of file as 0xa5 */
	bool spoil_pages;	/* READ/WRITE replies carry wrong page addresses */
	enum kp_ls_spoil ls_spoil;
	u64 volume_type;
	u32 stat_type;		/* nonzero: STAT of an existing object gives this type */
};

void kp_reset(void);			/* empty tree under "c:", no modes, zero stats */
int kp_mkdir(const char *path);		/* path below the root: "dir" or "a/b" */
int kp_put(const char *path, const void *data, size_t len);
int kp_put_pattern(const char *path, size_t len, u32 seed);
/* copies up to len bytes of the file; the file's size, or -ENOENT */
ssize_t kp_get(const char *path, void *buf, size_t len);
bool kp_exists(const char *path);
int kp_remove(const char *path);	/* behind Linux's back */
void kp_set_modes(const struct kp_modes *m);
void kp_get_stats(struct kp_stats *s);
/* waits up to ms for the count of command cmd to reach n */
bool kp_wait_count(unsigned int cmd, u32 n, unsigned int ms);
u8 kp_pattern_byte(u32 seed, size_t off);

/*
 * Serves one request in buf (len bytes, buffer of cap bytes) in place.
 * Returns the reply's length, 0 for no reply; *delay_ms (0 on entry) is set
 * when the reply is to be sent that much later.
 */
int kp_serve(void *buf, int len, int cap, unsigned int *delay_ms);

struct korv_peer_service;
extern const struct korv_peer_service korvfs_peer_service;

#endif
