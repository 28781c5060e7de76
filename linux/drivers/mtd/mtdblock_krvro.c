// SPDX-License-Identifier: GPL-2.0
/*
 * Read-only block devices over the MTD devices, for read-only file systems
 * on raw NAND.  Logical erase block n of a block device is the n-th erase
 * block of the MTD device that was good when the device was added, so an
 * image written by the boot firmware, which steps over bad blocks, reads
 * back in one piece.  The size is the MTD device's whole size; sectors in
 * the tail that bad blocks take away fail.
 */
#define pr_fmt(fmt) fmt

#include <linux/init.h>
#include <linux/major.h>
#include <linux/module.h>
#include <linux/mtd/blktrans.h>
#include <linux/mtd/mtd.h>
#include <linux/slab.h>

struct mtdblock_krvro {
	struct mtd_blktrans_dev dev;	/* first: the layer frees the record */
	u32 count;			/* good blocks */
	u32 map[];			/* their erase-block numbers, ascending */
};

static u64 mtdblock_blocks(struct mtd_info *mtd)
{
	if (mtd->erasesize_shift)
		return mtd->size >> mtd->erasesize_shift;
	return div_u64(mtd->size, mtd->erasesize);
}

static int mtdblock_readsect(struct mtd_blktrans_dev *dev,
			     unsigned long sector, char *buf)
{
	struct mtdblock_krvro *ro = container_of(dev, struct mtdblock_krvro, dev);
	struct mtd_info *mtd = dev->mtd;
	u64 o = (u64)sector << 9, b;
	u32 r;
	size_t retlen;
	int ret;

	if (mtd->erasesize_shift) {
		b = o >> mtd->erasesize_shift;
		r = o & mtd->erasesize_mask;
	} else {
		b = div_u64_rem(o, mtd->erasesize, &r);
	}
	if (b >= ro->count)
		return 1;
	ret = mtd_read(mtd, (loff_t)ro->map[b] * mtd->erasesize + r, 512,
		       &retlen, buf);
	/* corrected bit flips are good data */
	if ((ret && !mtd_is_bitflip(ret)) || retlen != 512)
		return 1;
	return 0;
}

static int mtdblock_writesect(struct mtd_blktrans_dev *dev,
			      unsigned long sector, char *buf)
{
	return 1;
}

static void mtdblock_add_mtd(struct mtd_blktrans_ops *tr, struct mtd_info *mtd)
{
	struct mtdblock_krvro *ro;
	u64 blocks = mtdblock_blocks(mtd), i;

	if (!mtd->erasesize || blocks > U32_MAX)
		return;
	ro = kzalloc(struct_size(ro, map, blocks), GFP_KERNEL);
	if (!ro)
		return;
	ro->dev.mtd = mtd;
	ro->dev.tr = tr;
	ro->dev.devnum = mtd->index;
	ro->dev.size = mtd->size >> 9;
	ro->dev.readonly = 1;
	for (i = 0; i < blocks; i++)
		if (mtd_block_isbad(mtd, i * mtd->erasesize) == 0)
			ro->map[ro->count++] = i;
	if (add_mtd_blktrans_dev(&ro->dev))
		kfree(ro);
}

static void mtdblock_remove_dev(struct mtd_blktrans_dev *dev)
{
	del_mtd_blktrans_dev(dev);
}

static struct mtd_blktrans_ops mtdblock_tr = {
	.name		= "mtdblock",
	.major		= MTD_BLOCK_MAJOR,
	.part_bits	= 0,
	.blksize	= 512,
	.readsect	= mtdblock_readsect,
	.writesect	= mtdblock_writesect,
	.add_mtd	= mtdblock_add_mtd,
	.remove_dev	= mtdblock_remove_dev,
	.owner		= THIS_MODULE,
};

static int __init mtdblock_init(void)
{
	pr_info("Korvantis read-only mtdblock\n");
	return register_mtd_blktrans(&mtdblock_tr);
}
device_initcall(mtdblock_init);

static void __exit mtdblock_exit(void)
{
	deregister_mtd_blktrans(&mtdblock_tr);
}
module_exit(mtdblock_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Read-only block devices over the good blocks of MTD devices");
