/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The controller's BCH as the test model plays it, the same rule as the
 * emulated SoC's NAND chip (whose saved images the model loads).
 *
 * A page is its main bytes followed by its spare bytes; the spare is cut into
 * one slice per 512-byte sector.  The first bytes of a slice are covered by
 * the sector's parity, the rest of the slice is that parity.  Pure functions
 * on buffers: a host test builds them against the emulator's chip.
 */
#ifndef _KORVANTIS_NAND_ECC_H
#define _KORVANTIS_NAND_ECC_H

#include <linux/string.h>
#include <linux/types.h>

struct krv_nand_ecc_geo {
	u32 page;	/* main bytes a page: a multiple of 512 */
	u32 spare;	/* spare bytes a page */
};

/* the verdict of a page read, summed over its sectors */
struct krv_nand_ecc_verdict {
	bool unc;		/* a sector could not be corrected */
	bool corr;		/* a sector was corrected */
	u32 max_corr;		/* most bits corrected in one sector */
	int first;		/* first sector in error or corrected, -1: none */
};

#define KRV_NAND_ECC_SPARE_MAX	128

static inline u32 krv_nand_ecc_sectors(const struct krv_nand_ecc_geo *g)
{
	return g->page / 512;
}

static inline u32 krv_nand_ecc_slice(const struct krv_nand_ecc_geo *g)
{
	return g->spare / krv_nand_ecc_sectors(g);
}

/* 8-bit BCH with 32-byte slices or more, else 6-bit */
static inline bool krv_nand_ecc_bch8(const struct krv_nand_ecc_geo *g)
{
	return krv_nand_ecc_slice(g) >= 32;
}

static inline unsigned int krv_nand_ecc_strength(const struct krv_nand_ecc_geo *g)
{
	return krv_nand_ecc_bch8(g) ? 8 : 6;
}

/* slice bytes before the parity, covered by it */
static inline u32 krv_nand_ecc_covered(const struct krv_nand_ecc_geo *g)
{
	return krv_nand_ecc_bch8(g) ? 19 : 6;
}

/*
 * One FNV-1a pass over the sector's main bytes and the covered slice bytes,
 * then a splitmix64 finish of that hash for every 8 parity bytes.
 */
static inline void krv_nand_ecc_fill_parity(const struct krv_nand_ecc_geo *g,
					    const u8 *main, u8 *spare)
{
	u32 slice = krv_nand_ecc_slice(g), covered = krv_nand_ecc_covered(g);
	u32 n = slice - covered, s, chunk, i;

	for (s = 0; s < krv_nand_ecc_sectors(g); s++) {
		u8 *par = spare + s * slice + covered;
		u64 h = 0xcbf29ce484222325ull;

		for (i = 0; i < 512; i++)
			h = (h ^ main[s * 512 + i]) * 0x100000001b3ull;
		for (i = 0; i < covered; i++)
			h = (h ^ spare[s * slice + i]) * 0x100000001b3ull;
		for (chunk = 0; chunk * 8 < n; chunk++) {
			u64 x = h + (u64)(chunk + 1) * 0x9E3779B97F4A7C15ull;

			x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
			x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
			x ^= (x >> 31) ^ 0x5A5A5A5A5A5A5A5Aull;
			for (i = 0; i < 8 && chunk * 8 + i < n; i++)
				par[chunk * 8 + i] = x >> (8 * i);
		}
	}
}

/* the k-th injected flip of a sector */
static inline void krv_nand_ecc_flip(u8 *sector, unsigned int k)
{
	sector[(k * 37u + 5u) % 512u] ^= 1u << (k % 8u);
}

/*
 * Checks a page as read from the array (raw: main then spare bytes), with
 * flips[s] bits injected into sector s (flips may be NULL): a sector is clean,
 * corrected (flips up to the strength) or uncorrectable (more flips, or parity
 * that does not match); a blank page passes when skip_blank is set.  The
 * flips of an uncorrectable sector stay in its main bytes.  Adds to *v.
 */
static inline void krv_nand_ecc_check(const struct krv_nand_ecc_geo *g, u8 *raw,
				      const u8 *flips, bool skip_blank,
				      struct krv_nand_ecc_verdict *v)
{
	u32 slice = krv_nand_ecc_slice(g), covered = krv_nand_ecc_covered(g);
	unsigned int strength = krv_nand_ecc_strength(g);
	u8 par[KRV_NAND_ECC_SPARE_MAX];
	u8 *spare = raw + g->page;
	bool blank = true;
	u32 i, s;

	for (i = 0; i < g->page + g->spare; i++)
		if (raw[i] != 0xff)
			blank = false;
	memcpy(par, spare, g->spare);
	krv_nand_ecc_fill_parity(g, raw, par);
	for (s = 0; s < krv_nand_ecc_sectors(g); s++) {
		unsigned int n = flips ? flips[s] : 0, k;
		bool ok, bad = false;

		if (blank)
			ok = skip_blank;
		else
			ok = !memcmp(par + s * slice + covered, spare + s * slice + covered,
				     slice - covered);
		if (!ok || n > strength) {
			bad = true;
			v->unc = true;
			for (k = 0; k < n; k++)
				krv_nand_ecc_flip(raw + s * 512, k);
		} else if (n) {
			v->corr = true;
			if (n > v->max_corr)
				v->max_corr = n;
		}
		if ((bad || n) && v->first < 0)
			v->first = s;
	}
}

#endif
