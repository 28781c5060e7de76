// SPDX-License-Identifier: GPL-2.0
/*
 * Partition tables of the Korvantis system's own format on block devices.
 *
 * The device tree gives the table's place: the first node with the property
 * "krv,ptb_address" holds P, and the table starts at byte
 * P * logical block size + 0x1040 of the disk, inside one 512-byte sector.
 * The table: a 32-bit magic and 20 entries of {start, size (512-byte
 * sectors), attribute, 8-byte name}, little-endian; no checksum.
 */
#include <linux/of.h>

#include "check.h"

#define KRVPTB_OFFSET		0x1040
#define KRVPTB_ENTRIES		20
#define KRVPTB_MAGIC_ATTR2	0x42405891	/* attribute bit 1 */
#define KRVPTB_MAGIC_ATTR3	0x33219fbd	/* attribute exactly 3 */
#define KRVPTB_MAGIC_ATTR3B	0x4432a0ce

struct krvptb_entry {
	__le32 start;
	__le32 size;
	__le32 attr;
	char name[8];
} __packed;

struct krvptb {
	__le32 magic;
	struct krvptb_entry entry[KRVPTB_ENTRIES];
} __packed;

static bool krvptb_usable(u32 magic, const struct krvptb_entry *e)
{
	u32 attr = le32_to_cpu(e->attr);

	if (!le32_to_cpu(e->size))
		return false;
	if (magic == KRVPTB_MAGIC_ATTR2)
		return attr & 2;
	return attr == 3;
}

int krvptb_partition(struct parsed_partitions *state)
{
	struct device_node *np;
	const struct krvptb *t;
	unsigned int ssize = queue_logical_block_size(state->disk->queue);
	u64 pos;
	u32 p, magic;
	Sector sect;
	unsigned char *data;
	char name[10];
	int i, n = 1;

	np = of_find_node_with_property(NULL, "krv,ptb_address");
	if (!np)
		return 0;	/* no table of this kind on any disk */
	i = of_property_read_variable_u32_array(np, "krv,ptb_address", &p, 1, 1);
	of_node_put(np);
	if (i < 0)
		return 0;

	if (!ssize)
		ssize = 512;
	/* byte position, then the 512-byte sector that holds the table */
	pos = (u64)p * ssize + KRVPTB_OFFSET;
	if ((pos & 511) + sizeof(*t) > 512)
		return 0;
	data = read_part_sector(state, pos >> 9, &sect);
	if (!data)
		return -1;
	t = (const struct krvptb *)(data + (pos & 511));
	magic = le32_to_cpu(t->magic);
	if (magic != KRVPTB_MAGIC_ATTR2 && magic != KRVPTB_MAGIC_ATTR3 &&
	    magic != KRVPTB_MAGIC_ATTR3B) {
		put_dev_sector(sect);
		return 0;
	}

	for (i = 0; i < KRVPTB_ENTRIES && n < state->limit; i++) {
		const struct krvptb_entry *e = &t->entry[i];

		if (!krvptb_usable(magic, e))
			continue;
		put_partition(state, n, le32_to_cpu(e->start), le32_to_cpu(e->size));
		snprintf(name, sizeof(name), " %.8s", e->name);
		strlcat(state->pp_buf, name, PAGE_SIZE);
		n++;
	}
	strlcat(state->pp_buf, "\n", PAGE_SIZE);
	put_dev_sector(sect);
	return 1;
}
