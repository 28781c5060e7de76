// SPDX-License-Identifier: GPL-2.0
/*
 * The simulated RTOS's file server for "xipc_vfs".
 *
 * An in-memory tree under the drive "c:".  Each request is answered in place
 * with the request's layout and cookie; file data moves directly between the
 * tree and the pages at the physical addresses of a READ or WRITE, and a
 * quick stat writes its record with the marker at the address it names.
 */
#include <linux/delay.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/log2.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/time64.h>
#include <linux/vmalloc.h>

#include <linux/korvlink/test/korv_peer.h>
#include <linux/korvlink/test/korvfs_peer.h>

/* The message format of the channel, as the RTOS sees it. */
#define KP_HDR		16
// Together with the 16-byte header this keeps a listing reply within 2032 bytes, so it fits the
// 2048-byte buffers of kp_recv and kp_deferred.
#define KP_PAYLOAD_MAX	2016
// Length of a stat record: five u64 fields (40 bytes) and the u32 type at 0x28. A name follows it
// in a listing, the marker in a quick stat.
#define KP_STAT_FIELDS	0x2c
#define KP_MARKER	0x99998888

// The values are the command byte of a request, the index into kp_handlers and kp_st.ncmd, and the
// bit number in the fail, silent and late masks. 14 to 16 are unassigned and get no answer.
enum {
	KP_LS_INIT, KP_LS_NEXT, KP_LS_EXIT, KP_STAT, KP_OPEN, KP_CLOSE,
	KP_READ, KP_WRITE, KP_CREATE, KP_DELETE, KP_MKDIR, KP_RMDIR, KP_MOVE,
	KP_MOUNT, KP_VOLUME = 17, KP_QUICK_STAT, KP_SET_TIME, KP_SET_SIZE,
};

// A file or folder. The node owns data, a vmalloc buffer that stays NULL until the first non-empty
// resize. Bytes between size and cap are kept zero, which kp_resize relies on when it grows a file
// in place.
struct kp_node {
	struct list_head sib;
	struct list_head kids;
	struct kp_node *parent;
	char name[320];
	u32 type;		/* 1 file, 2 directory */
	u8 *data;
	size_t size, cap;
	u64 atime, mtime, ctime;
};

#define KP_NHANDLES	64
#define KP_NLISTINGS	16

// The cursor of one open listing. It holds an index, not a pointer to an entry, so each lookup
// counts from the start of the folder.
struct kp_listing {
	bool used;
	u32 id;
	struct kp_node *dir;
	unsigned int pos;	/* next entry, "." and ".." first for subdirectories */
};

// Guards the tree, the handles, the listings, the statistics and the modes. The static helpers
// expect it to be held, and since they allocate with GFP_KERNEL it has to be a lock that allows
// sleeping.
static DEFINE_MUTEX(kp_lock);
static struct kp_node kp_root = {
	.sib = LIST_HEAD_INIT(kp_root.sib),
	.kids = LIST_HEAD_INIT(kp_root.kids),
	.type = 2,
};
static const char kp_drive[] = "c:";
static struct kp_node *kp_handles[KP_NHANDLES];
static struct kp_listing kp_listings[KP_NLISTINGS];
// Goes up by one per listing, so the id of an ended listing does not match a newer one.
static u32 kp_next_listing = 0x4c530001;
static struct kp_stats kp_st;
static struct kp_modes kp_md = { .volume_type = 3 };
// A counter, not real time: it steps on each create or write, so a later change gets a larger
// stamp. kp_reset leaves it running.
static u64 kp_clock = 1700000000;

/* ------------------------------------------------------------------- tree */

static void kp_free(struct kp_node *n)
{
	struct kp_node *k, *t;

	// The safe iterator is needed because the body frees the entry it stands on.
	list_for_each_entry_safe(k, t, &n->kids, sib) {
		list_del(&k->sib);
		kp_free(k);
	}
	vfree(n->data);
	// The root is a static object: its children and data can go, the node itself cannot.
	if (n != &kp_root)
		kfree(n);
}

// The name is a slice of a longer path with no zero at its end, hence the explicit length.
// Comparing lengths first keeps "ab" from matching "abc".
static struct kp_node *kp_child(struct kp_node *dir, const char *name, size_t len)
{
	struct kp_node *k;

	list_for_each_entry(k, &dir->kids, sib)
		if (strlen(k->name) == len && !memcmp(k->name, name, len))
			return k;
	return NULL;
}

/*
 * Walks a path below the root ("", "a", "a/b"; leading slashes allowed).
 * With leaf set, stops at the parent of the last component and returns it in
 * *leaf.
 */
static struct kp_node *kp_walk(const char *p, const char **leaf)
{
	struct kp_node *n = &kp_root;

	// With leaf set, "a/b" first descends into "a", then finds no further slash after "b" and
	// returns the node of "a" with *leaf at "b".
	for (;;) {
		const char *e;

		while (*p == '/')
			p++;
		// The path is used up. A caller that wants a parent gets NULL here, so "" and "a/" name
		// nothing that could be created.
		if (!*p)
			return leaf ? NULL : n;
		e = strchrnul(p, '/');
		if (leaf && !*e) {
			*leaf = p;
			return n->type == 2 ? n : NULL;
		}
		// A file in the middle of a path has no children, so the lookup fails there without a type
		// check.
		n = kp_child(n, p, e - p);
		if (!n)
			return NULL;
		p = e;
	}
}

/* A full RTOS path ("c:", "c:/a/b"): the part below the root, or NULL. */
static const char *kp_below(const char *full)
{
	size_t l = strlen(kp_drive);

	// The drive must be followed by the end or a slash: "c:" and "c:/a" pass, "c:x" does not.
	if (strncmp(full, kp_drive, l) || (full[l] && full[l] != '/'))
		return NULL;
	return full + l;
}

static struct kp_node *kp_find(const char *full)
{
	const char *p = kp_below(full);

	return p ? kp_walk(p, NULL) : NULL;
}

// Finds or creates. An existing node of the same type is returned unchanged, one of the other type
// gives NULL, and missing parent folders are not created.
static struct kp_node *kp_new(const char *full, u32 type)
{
	const char *p = kp_below(full), *leaf = NULL;
	struct kp_node *dir, *n;

	if (!p)
		return NULL;
	dir = kp_walk(p, &leaf);
	if (!dir || !leaf || strlen(leaf) >= sizeof(n->name))
		return NULL;
	n = kp_child(dir, leaf, strlen(leaf));
	if (n)
		return n->type == type ? n : NULL;
	n = kzalloc(sizeof(*n), GFP_KERNEL);
	if (!n)
		return NULL;
	INIT_LIST_HEAD(&n->kids);
	strscpy(n->name, leaf, sizeof(n->name));
	n->type = type;
	n->parent = dir;
	n->atime = n->mtime = n->ctime = ++kp_clock;
	list_add_tail(&n->sib, &dir->kids);
	return n;
}

// Sets the size; new bytes read as zero. On -ENOMEM the node is left as it was. Asking for 5000
// bytes on an empty file allocates 8192. Size 0 never reaches the rounding, which is undefined for
// it.
static int kp_resize(struct kp_node *n, size_t size)
{
	if (size > n->cap) {
		size_t cap = max_t(size_t, roundup_pow_of_two(size), PAGE_SIZE);
		u8 *d = vzalloc(cap);

		if (!d)
			return -ENOMEM;
		if (n->data)
			memcpy(d, n->data, n->size);
		vfree(n->data);
		n->data = d;
		n->cap = cap;
	} else if (size < n->size) {
		// Clear what is cut off, or a later growth within cap would bring the old bytes back.
		memset(n->data + size, 0, n->size - size);
	}
	n->size = size;
	return 0;
}

// Record layout: a zero u64, size, atime, mtime, ctime, then the type. A NULL node gives a record
// of zeros, and type 0 is how the client learns that nothing was found.
static void kp_fill_stat(u8 *rec, const struct kp_node *n)
{
	u64 f[5] = { 0, n ? n->size : 0, n ? n->atime : 0, n ? n->mtime : 0,
		     n ? n->ctime : 0 };
	u32 type = n ? n->type : 0;

	memcpy(rec, f, sizeof(f));
	memcpy(rec + 0x28, &type, 4);
}

/* ---------------------------------------------------------------- listing */

static struct kp_node *kp_ls_entry(struct kp_listing *ls, const char **name)
{
	struct kp_node *k;
	unsigned int i = ls->pos;
	// The root and empty folders list no dot entries. Elsewhere positions 0 and 1 are "." and
	// "..", so position 3 is the second child.
	unsigned int dots = ls->dir == &kp_root || list_empty(&ls->dir->kids) ? 0 : 2;

	if (i < dots) {
		*name = i ? ".." : ".";
		return i ? (ls->dir->parent ? ls->dir->parent : &kp_root) : ls->dir;
	}
	i -= dots;
	list_for_each_entry(k, &ls->dir->kids, sib)
		if (!i--) {
			*name = k->name;
			return k;
		}
	return NULL;
}

/* Writes up to max records from the listing; returns the bytes written. */
static int kp_ls_fill(struct kp_listing *ls, u8 *pl, unsigned int max, u8 *count,
		      bool first)
{
	static const char long_name[301] = { [0 ... 299] = 'n' };
	int off = 0, last = 0, n = 0;

	while (n < max) {
		const char *name;
		struct kp_node *k = kp_ls_entry(ls, &name);
		size_t nl, rl;

		if (!k)
			break;
		// The broken names borrow the stat of the current entry but do not advance pos, so the
		// real entries still follow in full.
		if (kp_md.ls_spoil == KP_LS_BAD_NAMES && first && n < 3) {
			/* three broken records ahead of the real ones */
			name = n == 0 ? "" : n == 1 ? "a/b" : long_name;
		} else {
			ls->pos++;
		}
		nl = strlen(name);
		// Fields, name and its zero, rounded up to 8 bytes: a one-letter name needs 46 and takes
		// 48.
		rl = (nl + 0x34) & ~7u;
		if (off + rl > KP_PAYLOAD_MAX) {
			// Give the entry back so that it opens the next reply. A broken name never advanced
			// pos, so there is nothing to undo for it.
			if (name == k->name)
				ls->pos--;
			break;
		}
		kp_fill_stat(pl + off, k);
		// Only the first record carries the listing id, in the field kp_fill_stat leaves zero. The
		// client sends it back in NEXT and EXIT.
		if (!n)
			memcpy(pl + off, &ls->id, 4);
		memcpy(pl + off + KP_STAT_FIELDS, name, nl + 1);
		last = off;
		off += rl;
		n++;
	}
	*count = n;
	if (kp_md.ls_spoil == KP_LS_COUNT_200 && n)
		*count = 200;
	if (kp_md.ls_spoil == KP_LS_PAST_END && n)
		/* the reply ends inside the last name, before its zero */
		off = last + KP_STAT_FIELDS + 1;
	return off;
}

static struct kp_listing *kp_ls_find(u32 id)
{
	int i;

	for (i = 0; i < KP_NLISTINGS; i++)
		if (kp_listings[i].used && kp_listings[i].id == id)
			return &kp_listings[i];
	return NULL;
}

/* ------------------------------------------------------------------ serve */

static void kp_log_pages(u32 *n, u32 *log, u32 count)
{
	// The counter runs on past the end of the log, which keeps only the first KP_MAX_LOG requests.
	if (*n < KP_MAX_LOG)
		log[*n] = count;
	(*n)++;
}

/* READ and WRITE: the data moves at the physical page addresses. */
static int kp_pages(u8 cmd, u8 *hdr, u8 *pl, int plen)
{
	// The payload is the handle at 0, the page count at 8, and from 16 on one 24-byte descriptor
	// per page: file offset, physical address, length.
	u64 handle;
	u32 count, i;
	struct kp_node *n;

	memcpy(&handle, pl, 8);
	memcpy(&count, pl + 8, 4);
	// A count the message cannot hold is treated as zero pages; two pages need 64 bytes of
	// payload. The limit of 32 is tested first, so the product cannot overflow.
	if (count > 32 || plen < 16 + 24 * count)
		count = 0;
	n = handle >= 0x1000 && handle < 0x1000 + KP_NHANDLES ?
		kp_handles[handle - 0x1000] : NULL;
	if (cmd == KP_READ)
		kp_log_pages(&kp_st.nreads, kp_st.read_pages, count);
	else
		kp_log_pages(&kp_st.nwrites, kp_st.write_pages, count);

	if (cmd == KP_READ && (kp_md.fail & BIT(KP_READ) || !n)) {
		hdr[1] = 0xff;
		return 0;
	}
	hdr[1] = 0;
	for (i = 0; n && i < count; i++) {
		u8 *d = pl + 16 + 24 * i;
		u64 off, phys;
		u32 len;
		u8 *page;

		memcpy(&off, d, 8);
		memcpy(&phys, d + 8, 8);
		memcpy(&len, d + 16, 4);
		// A whole page is looked up even for a short length, because a READ fills the page to its
		// end.
		page = len <= PAGE_SIZE ? korv_peer_mem(phys, PAGE_SIZE) : NULL;
		if (!page)
			continue;
		if (cmd == KP_READ) {
			// For a file of 5000 bytes and offset 4096, 904 bytes are copied and the remaining
			// 3192 filled. An offset at or past the end copies nothing.
			size_t have = off < n->size ? min_t(size_t, n->size - off, PAGE_SIZE) : 0;

			if (have)
				memcpy(page, n->data + off, have);
			memset(page + have, kp_md.dirty_tail ? 0xa5 : 0, PAGE_SIZE - have);
		} else {
			if (off + len > n->size && kp_resize(n, off + len))
				continue;
			memcpy(n->data + off, page, len);
			n->mtime = ++kp_clock;
		}
		// Overwrites the address only after its use, so the echoed descriptor no longer names the
		// page.
		if (kp_md.spoil_pages)
			memset(d + 8, 0x5a, 8);
	}
	return 0;
}

// Handles are 0x1000 plus the slot, which leaves 0 free to mean that no slot was left; OPEN passes
// that on as its failure answer.
static int kp_handle_alloc(struct kp_node *n)
{
	int i;

	for (i = 0; i < KP_NHANDLES; i++)
		if (!kp_handles[i]) {
			kp_handles[i] = n;
			return 0x1000 + i;
		}
	return 0;
}

// Six fields counted as in struct tm: 124, 0, 1, 0, 0, 0 is midnight of 1 January 2024.
static void kp_tm_to(u64 *t, const u32 *f)
{
	*t = mktime64(f[0] + 1900, f[1] + 1, f[2], f[3], f[4], f[5]);
}

/* One request as a command handler sees it; a handler returns the length of the answer (0: none). */
struct kp_req {
	// Both point into the message buffer, where the answer is built over the request. A handler
	// must finish with a path or value before it writes there.
	u8 *hdr, *pl;
	int plen, len;
	// param is the second header byte as it arrived; handlers reuse that byte for their status or
	// count.
	u8 cmd, param;
	bool fail;
};

/* A path that ends in "/*" names the folder itself. */
static void kp_strip_glob(char *p)
{
	size_t l = strlen(p);

	if (l >= 2 && !strcmp(p + l - 2, "/*"))
		p[l - 2] = 0;
}

static int kp_do_mount(struct kp_req *r)
{
	char *p = (char *)r->pl;
	struct kp_node *n;

	// Recorded before the glob is stripped, so a test sees the path as it was sent.
	strscpy(kp_st.last_mount, p, sizeof(kp_st.last_mount));
	kp_strip_glob(p);
	n = kp_find(p);
	// The meaning of this byte differs by command: 1 is success for MOUNT, STAT and MOVE, but
	// failure for VOLUME, DELETE and RMDIR.
	r->hdr[1] = !r->fail && n && n->type == 2;
	return r->len;
}

static int kp_do_volume(struct kp_req *r)
{
	u64 vol[4] = { 1000, 500, 4096, kp_md.volume_type };

	r->hdr[1] = r->fail;
	if (!r->fail)
		memcpy(r->pl, vol, sizeof(vol));
	// The request may be shorter than the answer, so the length is raised to cover the figures.
	return max(r->len, KP_HDR + 32);
}

static int kp_do_stat(struct kp_req *r)
{
	struct kp_node *n = kp_find((char *)r->pl);

	r->hdr[1] = n != NULL;
	kp_fill_stat(r->pl, n);
	if (n && kp_md.stat_type)
		memcpy(r->pl + 0x28, &kp_md.stat_type, 4);
	return max(r->len, KP_HDR + KP_STAT_FIELDS);
}

static int kp_do_open(struct kp_req *r)
{
	// One byte more than is copied, so the mode is terminated even when all four bytes are used.
	char mode[5] = { 0 };
	struct kp_node *n;
	u64 v = 0;

	memcpy(mode, r->pl, 4);
	strscpy(kp_st.last_mode, mode, sizeof(kp_st.last_mode));
	n = kp_find((char *)r->pl + 8);
	if (!n && mode[0] == 'w')
		n = kp_new((char *)r->pl + 8, 1);
	if (!r->fail && n && n->type == 1)
		v = kp_handle_alloc(n);
	memcpy(r->pl, &v, 8);
	return r->len;
}

static int kp_do_close(struct kp_req *r)
{
	u64 v;

	memcpy(&v, r->pl, 8);
	if (v >= 0x1000 && v < 0x1000 + KP_NHANDLES)
		kp_handles[v - 0x1000] = NULL;
	return r->len;
}

static int kp_do_pages(struct kp_req *r)
{
	kp_pages(r->cmd, r->hdr, r->pl, r->plen);
	return r->len;
}

/* CREATE makes a file, MKDIR a folder. */
static int kp_do_create(struct kp_req *r)
{
	// The lookup has to come before kp_fill_stat, which overwrites the path. Creating something
	// that exists with the same type succeeds; failure shows as type 0.
	struct kp_node *n = r->fail ? NULL :
		kp_new((char *)r->pl, r->cmd == KP_CREATE ? 1 : 2);

	kp_fill_stat(r->pl, n);
	return max(r->len, KP_HDR + KP_STAT_FIELDS);
}

/* DELETE removes a file, RMDIR an empty folder other than the root. */
static int kp_do_delete(struct kp_req *r)
{
	struct kp_node *n = kp_find((char *)r->pl);
	int i;

	if (r->fail || !n || n == &kp_root || n->type != (r->cmd == KP_DELETE ? 1 : 2) ||
	    !list_empty(&n->kids)) {
		r->hdr[1] = 1;
		return r->len;
	}
	// Drop open handles before the node is freed, so a later READ or WRITE through them finds an
	// empty slot.
	for (i = 0; i < KP_NHANDLES; i++)
		if (kp_handles[i] == n)
			kp_handles[i] = NULL;
	list_del(&n->sib);
	kp_free(n);
	r->hdr[1] = 0;
	return r->len;
}

static int kp_do_move(struct kp_req *r)
{
	// The payload holds two strings back to back, the new path first and the old one after its
	// zero.
	char *to = (char *)r->pl, *from = to + strlen(to) + 1;
	const char *leaf = NULL, *p = kp_below(to);
	struct kp_node *dir = p ? kp_walk(p, &leaf) : NULL, *old, *n;

	n = kp_find(from);
	r->hdr[1] = 0;
	if (r->fail || !n || !dir || !leaf || n == &kp_root)
		return r->len;
	old = kp_child(dir, leaf, strlen(leaf));
	// An existing target is replaced only by a node of its own type and only if it has no
	// children. Moving a node onto itself skips this, or it would be freed here.
	if (old && old != n) {
		if (old->type != n->type || !list_empty(&old->kids))
			return r->len;
		list_del(&old->sib);
		kp_free(old);
	}
	list_del(&n->sib);
	// leaf still points into the payload, so the name must be copied before the stat record is
	// written over it.
	strscpy(n->name, leaf, sizeof(n->name));
	n->parent = dir;
	list_add_tail(&n->sib, &dir->kids);
	r->hdr[1] = 1;
	kp_fill_stat(r->pl, n);
	return max(r->len, KP_HDR + KP_STAT_FIELDS);
}

static int kp_do_set_time(struct kp_req *r)
{
	// Three times of six u32 fields take 0x48 bytes; the path comes after them.
	struct kp_node *n = kp_find((char *)r->pl + 0x48);
	u64 v = r->fail || !n;

	if (!v) {
		kp_tm_to(&n->atime, (u32 *)r->pl);
		kp_tm_to(&n->mtime, (u32 *)r->pl + 6);
		kp_tm_to(&n->ctime, (u32 *)r->pl + 12);
	}
	memcpy(r->pl, &v, 8);
	return r->len;
}

static int kp_do_set_size(struct kp_req *r)
{
	struct kp_node *n;
	u64 v;

	memcpy(&kp_st.last_size, r->pl, 8);
	n = kp_find((char *)r->pl + 8);
	// The order matters: the resize runs only for an existing file, and its error turns into the
	// answer 1.
	v = r->fail || !n || n->type != 1 || kp_resize(n, kp_st.last_size);
	memcpy(r->pl, &v, 8);
	return r->len;
}

/* The stat record is written to memory the RTOS names; the record is the answer. */
static int kp_do_quick_stat(struct kp_req *r)
{
	struct kp_node *n;
	u64 v;
	u8 *rec;

	memcpy(&v, r->pl, 8);
	n = kp_find((char *)r->pl + 8);
	// Room for the record and the 4-byte marker behind it.
	rec = korv_peer_mem(v, KP_STAT_FIELDS + 4);
	if (!rec)
		return 0;
	kp_fill_stat(rec, n);
	smp_wmb();	/* the record before its marker */
	WRITE_ONCE(*(u32 *)(rec + KP_STAT_FIELDS), KP_MARKER);
	// No message is sent. A missing path still gets a zeroed record and its marker, so a waiting
	// client sees completion.
	return 0;
}

static int kp_do_ls_init(struct kp_req *r)
{
	char *p = (char *)r->pl;
	u32 none = 0xffffffff;
	struct kp_listing *ls = NULL;
	struct kp_node *n;
	int i;

	kp_strip_glob(p);
	n = kp_find(p);
	r->hdr[1] = 0;
	// Only now may the path be wiped, since kp_find has used it.
	memset(r->pl, 0, KP_STAT_FIELDS);
	if (r->fail || !n || n->type != 2) {
		// A type of all ones in the first record marks a listing that could not be started.
		memcpy(r->pl + 0x28, &none, 4);
		return max(r->len, KP_HDR + KP_STAT_FIELDS);
	}
	for (i = 0; i < KP_NLISTINGS; i++)
		if (!kp_listings[i].used) {
			ls = &kp_listings[i];
			break;
		}
	if (!ls)
		return r->len;
	ls->used = true;
	ls->id = kp_next_listing++;
	ls->dir = n;
	ls->pos = 0;
	// The client's record limit is forced into 1 to 16: 0 gives 1 and 200 gives 16.
	return max(r->len, KP_HDR + kp_ls_fill(ls, r->pl, clamp_t(u8, r->param, 1, 16),
					       &r->hdr[1], true));
}

static int kp_do_ls_next(struct kp_req *r)
{
	struct kp_listing *ls;
	u32 id;

	memcpy(&id, r->pl, 4);
	ls = kp_ls_find(id);
	// An unknown id is answered with count 0, the same as a listing that has reached its end.
	r->hdr[1] = 0;
	if (!ls)
		return r->len;
	return max(r->len, KP_HDR + kp_ls_fill(ls, r->pl, 16, &r->hdr[1], false));
}

static int kp_do_ls_exit(struct kp_req *r)
{
	struct kp_listing *ls;
	u32 id;

	memcpy(&id, r->pl, 4);
	ls = kp_ls_find(id);
	if (ls)
		ls->used = false;
	return 0;
}

static int (*const kp_handlers[KP_NCMD])(struct kp_req *r) = {
	[KP_MOUNT] = kp_do_mount,
	[KP_VOLUME] = kp_do_volume,
	[KP_STAT] = kp_do_stat,
	[KP_OPEN] = kp_do_open,
	[KP_CLOSE] = kp_do_close,
	[KP_READ] = kp_do_pages,
	[KP_WRITE] = kp_do_pages,
	[KP_CREATE] = kp_do_create,
	[KP_MKDIR] = kp_do_create,
	[KP_DELETE] = kp_do_delete,
	[KP_RMDIR] = kp_do_delete,
	[KP_MOVE] = kp_do_move,
	[KP_SET_TIME] = kp_do_set_time,
	[KP_SET_SIZE] = kp_do_set_size,
	[KP_QUICK_STAT] = kp_do_quick_stat,
	[KP_LS_INIT] = kp_do_ls_init,
	[KP_LS_NEXT] = kp_do_ls_next,
	[KP_LS_EXIT] = kp_do_ls_exit,
};

// Handles one request in buf, which has room for cap bytes, and returns the length of the answer
// or 0 for none. *delay_ms is written only for a late answer, so the caller must preset it.
int kp_serve(void *buf, int len, int cap, unsigned int *delay_ms)
{
	struct kp_req r = { .hdr = buf, .pl = (u8 *)buf + KP_HDR, .plen = len - KP_HDR,
			    .len = len };
	int rlen = 0;

	if (len < KP_HDR)
		return 0;
	/* every path request ends in a zero within the message */
	if (cap > len)
		r.hdr[len] = 0;
	else
		r.hdr[cap - 1] = 0;
	r.cmd = r.hdr[0];
	r.param = r.hdr[1];

	mutex_lock(&kp_lock);
	// Counted before the silent check, so kp_wait_count also sees requests that get no answer.
	if (r.cmd < KP_NCMD)
		kp_st.ncmd[r.cmd]++;
	r.fail = r.cmd < KP_NCMD && (kp_md.fail & BIT(r.cmd));
	// A silenced request is dropped before its handler runs and changes nothing in the tree.
	if (r.cmd < KP_NCMD && (kp_md.silent & BIT(r.cmd))) {
		mutex_unlock(&kp_lock);
		return 0;
	}

	if (r.cmd < KP_NCMD && kp_handlers[r.cmd])
		rlen = kp_handlers[r.cmd](&r);

	// The work is already done; only the answer is held back. At least 1 ms, because kp_recv takes
	// 0 as "send now".
	if (rlen && r.cmd < KP_NCMD && (kp_md.late & BIT(r.cmd)))
		*delay_ms = max(kp_md.late_ms, 1u);
	mutex_unlock(&kp_lock);
	return rlen;
}

/* ------------------------------------------------------------ test access */

void kp_reset(void)
{
	int i;

	mutex_lock(&kp_lock);
	kp_free(&kp_root);
	INIT_LIST_HEAD(&kp_root.kids);
	kp_root.data = NULL;
	for (i = 0; i < KP_NHANDLES; i++)
		kp_handles[i] = NULL;
	memset(kp_listings, 0, sizeof(kp_listings));
	memset(&kp_st, 0, sizeof(kp_st));
	memset(&kp_md, 0, sizeof(kp_md));
	kp_md.volume_type = 3;
	mutex_unlock(&kp_lock);
}

// Turns a test's path into a full one, "a/b" into "c:/a/b", and refuses one that would be cut
// short.
static int kp_full(char *buf, size_t len, const char *path)
{
	return snprintf(buf, len, "%s/%s", kp_drive, path) < len ? 0 : -ENAMETOOLONG;
}

int kp_mkdir(const char *path)
{
	char full[400];
	int ret = kp_full(full, sizeof(full), path);

	if (ret)
		return ret;
	mutex_lock(&kp_lock);
	ret = kp_new(full, 2) ? 0 : -ENOENT;
	mutex_unlock(&kp_lock);
	return ret;
}

static int kp_put_fn(const char *path, size_t len, const void *data, u32 seed)
{
	struct kp_node *n;
	char full[400];
	size_t i;
	int ret = kp_full(full, sizeof(full), path);

	if (ret)
		return ret;
	mutex_lock(&kp_lock);
	n = kp_new(full, 1);
	// Emptied first, so that growing the buffer has no old contents to copy.
	ret = n ? kp_resize(n, 0) : -ENOENT;
	if (!ret)
		ret = kp_resize(n, len);
	if (!ret) {
		// Without data the bytes come from the pattern of the seed.
		for (i = 0; i < len; i++)
			n->data[i] = data ? ((const u8 *)data)[i] : kp_pattern_byte(seed, i);
		n->mtime = ++kp_clock;
	}
	mutex_unlock(&kp_lock);
	return ret;
}

int kp_put(const char *path, const void *data, size_t len)
{
	return kp_put_fn(path, len, data, 0);
}

int kp_put_pattern(const char *path, size_t len, u32 seed)
{
	return kp_put_fn(path, len, NULL, seed);
}

ssize_t kp_get(const char *path, void *buf, size_t len)
{
	struct kp_node *n;
	char full[400];
	ssize_t ret = kp_full(full, sizeof(full), path);

	if (ret)
		return ret;
	mutex_lock(&kp_lock);
	n = kp_find(full);
	if (!n || n->type != 1) {
		ret = -ENOENT;
	} else {
		// A NULL buffer just asks for the size. The return value is the full file size, even when
		// fewer bytes were copied.
		if (buf)
			memcpy(buf, n->data, min(len, n->size));
		ret = n->size;
	}
	mutex_unlock(&kp_lock);
	return ret;
}

// Unlike RMDIR this also removes a folder that still has entries, together with them.
int kp_remove(const char *path)
{
	struct kp_node *n;
	char full[400];
	int ret = kp_full(full, sizeof(full), path);

	if (ret)
		return ret;
	mutex_lock(&kp_lock);
	n = kp_find(full);
	if (n && n != &kp_root) {
		list_del(&n->sib);
		kp_free(n);
	} else {
		ret = -ENOENT;
	}
	mutex_unlock(&kp_lock);
	return ret;
}

bool kp_exists(const char *path)
{
	char full[400];
	bool ret;

	if (kp_full(full, sizeof(full), path))
		return false;
	mutex_lock(&kp_lock);
	ret = kp_find(full) != NULL;
	mutex_unlock(&kp_lock);
	return ret;
}

void kp_set_modes(const struct kp_modes *m)
{
	mutex_lock(&kp_lock);
	kp_md = *m;
	mutex_unlock(&kp_lock);
}

void kp_get_stats(struct kp_stats *s)
{
	mutex_lock(&kp_lock);
	*s = kp_st;
	mutex_unlock(&kp_lock);
}

// Waits until a command has been seen n times since the last kp_reset. cmd is used as an index and
// must be below KP_NCMD.
bool kp_wait_count(unsigned int cmd, u32 n, unsigned int ms)
{
	unsigned long end = jiffies + msecs_to_jiffies(ms);

	for (;;) {
		u32 c;

		// The lock is released between looks, since kp_serve needs it to count further requests.
		mutex_lock(&kp_lock);
		c = kp_st.ncmd[cmd];
		mutex_unlock(&kp_lock);
		if (c >= n)
			return true;
		if (time_after(jiffies, end))
			return false;
		usleep_range(5000, 6000);
	}
}

u8 kp_pattern_byte(u32 seed, size_t off)
{
	// The first term alone repeats every 256 bytes. The shifted offset makes 512-byte blocks
	// differ: with seed 0, byte 0 is 1 and byte 512 is 8.
	return (u8)(off * 131 + (off >> 9) * 7 + seed * 29 + 1);
}

/* ------------------------------------------------------- the peer's service */

#define KP_NDEFER	40

struct kp_deferred {
	bool used;
	unsigned long due;
	u32 len;
	u8 buf[2048];
};

static struct kp_deferred kp_defer[KP_NDEFER];

static void kp_recv(struct korv_peer *peer, struct korv_peer_chan *ch,
		    const void *data, u32 len, u32 src)
{
	// Static to keep 2 KiB off the stack, which means that calls must not overlap.
	static u8 buf[2048];
	unsigned int delay = 0;
	int r, i;

	// One byte stays free for the zero that kp_serve puts behind the request; a longer message is
	// dropped.
	if (len > sizeof(buf) - 1)
		return;
	memset(buf, 0, sizeof(buf));
	memcpy(buf, data, len);
	r = kp_serve(buf, len, sizeof(buf), &delay);
	if (r > 0 && !delay) {
		korv_peer_reply(peer, ch, buf, r);
	} else if (r > 0) {
		// Park the late answer in a free slot for kp_poll. With all slots taken the answer is
		// lost.
		for (i = 0; i < KP_NDEFER; i++) {
			if (kp_defer[i].used)
				continue;
			kp_defer[i].len = r;
			memcpy(kp_defer[i].buf, buf, kp_defer[i].len);
			kp_defer[i].due = jiffies + msecs_to_jiffies(delay);
			kp_defer[i].used = true;
			break;
		}
	}
}

static void kp_poll(struct korv_peer *peer, struct korv_peer_chan *ch)
{
	int i;

	for (i = 0; i < KP_NDEFER; i++) {
		// time_before stays correct when jiffies wraps. Answers due in the same poll go out in
		// slot order, not in order of their due time.
		if (!kp_defer[i].used || time_before(jiffies, kp_defer[i].due))
			continue;
		korv_peer_reply(peer, ch, kp_defer[i].buf, kp_defer[i].len);
		kp_defer[i].used = false;
	}
}

static void kp_chan_reset(struct korv_peer *peer, struct korv_peer_chan *ch)
{
	// Answers still waiting are discarded; the tree and the open handles are not touched.
	memset(kp_defer, 0, sizeof(kp_defer));
}

const struct korv_peer_service korvfs_peer_service = {
	.name	= "xipc_vfs",
	.addr	= 0x410,
	.recv	= kp_recv,
	.poll	= kp_poll,
	.reset	= kp_chan_reset,
};
