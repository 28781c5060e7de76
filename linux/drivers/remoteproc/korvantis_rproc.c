// SPDX-License-Identifier: GPL-2.0
/*
 * Korvantis remote processor: the RTOS that runs beside Linux.
 *
 * The RTOS is running before Linux starts and is never loaded, started or stopped from
 * here. It is registered with the remote-processor framework as a detached processor
 * that Linux attaches to: the resource table is generated in Linux memory (one rpmsg
 * virtio device, two rings at the fixed shared-memory addresses), the rings are the
 * shared memory itself, and the scratchpad's software-interrupt bits are the doorbells.
 */

#include <linux/dma-mapping.h>
#include <linux/irq.h>
#include <linux/korvlink.h>
#include <linux/mfd/syscon.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_device.h>
#include <linux/platform_device.h>
#include <linux/regmap.h>
#include <linux/remoteproc.h>
#include <linux/slab.h>
#include <linux/virtio.h>
#include <linux/virtio_ids.h>
#include <linux/virtio_ring.h>

#include "remoteproc_internal.h"
#include "korvantis_rproc.h"

#define KORV_RSC_NOTIFY_ID	124
#define KORV_RSC_NOTIFY_ID2	123
#define KORV_RING0_NOTIFY_ID	111
#define KORV_RING1_NOTIFY_ID	112
#define KORV_VIRTIO_RPMSG_F_NS	0

struct korvantis_rproc_guest korvantis_guest1 = {
	.name = "korvantis",
	.fw_name = "dummy",
	.svq_kick_irq = 41,
	.rvq_kick_irq = 42,
	.gen_rsc_table = gen_rsc_table_cortex,
};

struct korvantis_rproc_guest korvantis_guest2 = {
	.name = "c1_and_c2",
	.fw_name = "dummy",
	.svq_kick_irq = 46,
	.rvq_kick_irq = 47,
	.gen_rsc_table = gen_rsc_table2_cortex,
};

/* ---- resource table ---------------------------------------------------------------- */

static struct resource_table *korvantis_gen_rsc_table(size_t *size, int guest, u32 notifyid)
{
	const struct korvlink_guest_s *g = &korvlink_guest_table[guest];
	struct korvantis_rsc_table *t;

	*size = KORV_RSC_TABLE_SIZE;

	/* the table carries 32-bit ring addresses: a layout above 4 GB cannot be described */
	if (upper_32_bits(g->ring0) || upper_32_bits(g->ring1)) {
		pr_err("%s: guest%d rings at 0x%llx and 0x%llx are above 4 GB\n", __func__,
		       guest + 1, g->ring0, g->ring1);
		return NULL;
	}

	t = kzalloc(KORV_RSC_TABLE_SIZE, GFP_KERNEL);
	if (!t)
		return NULL;

	t->ver = 1;
	t->num = 1;
	t->offset[0] = offsetof(struct korvantis_rsc_table, type);
	t->type = RSC_VDEV;
	t->vdev.id = VIRTIO_ID_RPMSG;
	t->vdev.notifyid = notifyid;
	t->vdev.dfeatures = BIT(KORV_VIRTIO_RPMSG_F_NS);
	t->vdev.num_of_vrings = 2;
	t->vring[0].da = lower_32_bits(g->ring0);
	t->vring[0].align = KORVLINK_RING_ALIGN;
	t->vring[0].num = KORVLINK_RING_NUM;
	t->vring[0].notifyid = KORV_RING0_NOTIFY_ID;
	t->vring[1].da = lower_32_bits(g->ring1);
	t->vring[1].align = KORVLINK_RING_ALIGN;
	t->vring[1].num = KORVLINK_RING_NUM;
	t->vring[1].notifyid = KORV_RING1_NOTIFY_ID;
	return (struct resource_table *)t;
}

struct resource_table *gen_rsc_table_cortex(size_t *size, int guest)
{
	return korvantis_gen_rsc_table(size, guest, KORV_RSC_NOTIFY_ID);
}

struct resource_table *gen_rsc_table2_cortex(size_t *size, int guest)
{
	return korvantis_gen_rsc_table(size, guest, KORV_RSC_NOTIFY_ID2);
}

static_assert(sizeof(struct korvantis_rsc_table) == KORV_RSC_TABLE_SIZE);
static_assert(offsetof(struct korvantis_rsc_table, type) == 0x14);
static_assert(offsetof(struct korvantis_rsc_table, vring) == 48);

/* ---- remote-processor operations --------------------------------------------------- */

int korvantis_rproc_start(struct rproc *rproc)
{
	return 0;
}

int korvantis_rproc_stop(struct rproc *rproc)
{
	return 0;
}

static int korvantis_rproc_attach(struct rproc *rproc)
{
	return 0;
}

/* The rings are the shared memory: register them so the framework takes no memory. */
static int korvantis_rproc_prepare(struct rproc *rproc)
{
	struct korvantis_rproc_guest *g = rproc->priv;
	const struct korvlink_guest_s *gt = &korvlink_guest_table[g->guest];
	u64 ring[2] = { gt->ring0, gt->ring1 };
	struct rproc_mem_entry *mem;
	void *va;
	int i;

	for (i = 0; i < 2; i++) {
		va = korvlink_shm_to_virt(ring[i], KORVLINK_RING_AREA);
		if (!va) {
			dev_err(&rproc->dev, "ring %d at 0x%llx is outside the shared memory\n",
				i, ring[i]);
			return -ENOMEM;
		}
		mem = rproc_mem_entry_init(&rproc->dev, va, (dma_addr_t)ring[i],
					   KORVLINK_RING_AREA, lower_32_bits(ring[i]),
					   NULL, NULL, "vdev0vring%d", i);
		if (!mem)
			return -ENOMEM;
		rproc_add_carveout(rproc, mem);
	}
	return 0;
}

static struct resource_table *korvantis_rproc_get_loaded_rsc_table(struct rproc *rproc,
								    size_t *size)
{
	struct korvantis_rproc_guest *g = rproc->priv;
	struct resource_table *table;

	table = g->gen_rsc_table(size, g->guest);
	if (!table)
		return ERR_PTR(-EINVAL);
	kfree(g->table);
	g->table = table;
	return table;
}

void korvantis_rproc_kick(struct rproc *rproc, int vqid)
{
	struct korvantis_rproc_guest *g = rproc->priv;
	int num = vqid == 0 ? g->rvq_kick_irq : g->svq_kick_irq;
	u32 mask = BIT(num - KORV_DOORBELL_IRQ_BASE);

	/* without the scratchpad no doorbell can be rung */
	if (!g->scr)
		return;
	regmap_write_bits(g->scr, SCRATCHPAD_SWI_SET, mask, mask);
}

static const struct rproc_ops korvantis_rproc_ops = {
	.prepare		= korvantis_rproc_prepare,
	.start			= korvantis_rproc_start,
	.stop			= korvantis_rproc_stop,
	.attach			= korvantis_rproc_attach,
	.kick			= korvantis_rproc_kick,
	.get_loaded_rsc_table	= korvantis_rproc_get_loaded_rsc_table,
};

/* ---- doorbells and ring work -------------------------------------------------------- */

static struct virtqueue *korvantis_rproc_vq(struct korvantis_rproc_guest *g, int notifyid)
{
	struct rproc_vring *rvring;

	if (!g->rproc)
		return NULL;
	rvring = idr_find(&g->rproc->notifyids, notifyid);
	return rvring ? rvring->vq : NULL;
}

/*
 * Only disables ring callbacks, queues work and clears the doorbell. A doorbell that
 * comes before its ring exists is cleared and dropped; without the scratchpad it
 * cannot even be cleared and is left to the interrupt core.
 */
irqreturn_t rproc_korvantis_isr(int irq, void *dev_id)
{
	struct korvantis_rproc_guest *g = dev_id;
	u32 bit = irqd_to_hwirq(irq_get_irq_data(irq)) - KORV_DOORBELL_IRQ_BASE;
	struct virtqueue *vq;

	if (!g->scr)
		return IRQ_NONE;

	if (irq == g->rvq_irq) {
		vq = korvantis_rproc_vq(g, 0);
		if (vq) {
			virtqueue_disable_cb(vq);
			schedule_work(&g->rvq_work);
		}
	} else if (irq == g->svq_irq) {
		if (korvantis_rproc_vq(g, 1))
			schedule_work(&g->svq_work);
	} else {
		return IRQ_NONE;
	}

	regmap_write(g->scr, SCRATCHPAD_SWI_CLEAR, BIT(bit));
	return IRQ_HANDLED;
}

/*
 * Drain ring 0, then re-enable its callbacks and look once more, so a message that
 * arrived meanwhile is not left for the next doorbell.
 */
void rproc_rvq_worker(struct work_struct *work)
{
	struct korvantis_rproc_guest *g = container_of(work, struct korvantis_rproc_guest,
						       rvq_work);
	struct virtqueue *vq = korvantis_rproc_vq(g, 0);

	if (!vq)
		return;
	for (;;) {
		/* a broken ring reports work it can never do */
		while (!virtqueue_is_broken(vq) &&
		       rproc_vq_interrupt(g->rproc, 0) == IRQ_HANDLED)
			;
		if (virtqueue_is_broken(vq))
			return;
		virtqueue_enable_cb(vq);
		if (rproc_vq_interrupt(g->rproc, 0) != IRQ_HANDLED)
			return;
		virtqueue_disable_cb(vq);
	}
}

void rproc_svq_worker(struct work_struct *work)
{
	struct korvantis_rproc_guest *g = container_of(work, struct korvantis_rproc_guest,
						       svq_work);

	if (g->rproc)
		rproc_vq_interrupt(g->rproc, 1);
}

/* ---- the transport's buffer pool ---------------------------------------------------- */

void *korvantis_rproc_rpmsg_pool(struct virtio_device *vdev, size_t size)
{
	struct device *parent = vdev->dev.parent;
	struct rproc_vdev *rvdev;
	struct korvantis_rproc_guest *g;

	if (!parent || !dev_is_platform(parent) ||
	    strcmp(to_platform_device(parent)->name, "rproc-virtio"))
		return NULL;
	rvdev = platform_get_drvdata(to_platform_device(parent));
	if (!rvdev)
		return NULL;
	/* the framework keeps a copy of the operations: recognise ours by the record */
	g = rvdev->rproc->priv;
	if (g != &korvantis_guest1 && g != &korvantis_guest2)
		return NULL;
	return korvlink_shm_to_virt(g->pool, size);
}
EXPORT_SYMBOL(korvantis_rproc_rpmsg_pool);

/* ---- platform driver ---------------------------------------------------------------- */

static int korvantis_rproc_request_irq(struct platform_device *pdev,
				       struct korvantis_rproc_guest *g, int index,
				       const char *suffix)
{
	struct device *dev = &pdev->dev;
	const char *name;
	int irq, ret;

	irq = platform_get_irq(pdev, index);
	if (irq < 0)
		return irq;
	name = devm_kasprintf(dev, GFP_KERNEL, "%s%s", g->name, suffix);
	if (!name)
		return -ENOMEM;
	ret = devm_request_irq(dev, irq, rproc_korvantis_isr,
			       IRQF_SHARED | IRQF_TRIGGER_HIGH, name, g);
	if (ret)
		return ret;
	return irq;
}

/* No doorbell interrupt left, no ring work queued or running. */
static void korvantis_rproc_quiesce(struct device *dev, struct korvantis_rproc_guest *g)
{
	if (g->rvq_irq > 0)
		devm_free_irq(dev, g->rvq_irq, g);
	if (g->svq_irq > 0)
		devm_free_irq(dev, g->svq_irq, g);
	g->rvq_irq = 0;
	g->svq_irq = 0;
	cancel_work_sync(&g->rvq_work);
	cancel_work_sync(&g->svq_work);
}

int korvantis_rproc_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct korvantis_rproc_guest *g;
	struct rproc *rproc;
	int ret;

	ret = dma_set_coherent_mask(dev, DMA_BIT_MASK(64));
	if (ret) {
		dev_err(dev, "dma_set_coherent_mask: %d\n", -EIO);
		return -EIO;
	}

	g = (struct korvantis_rproc_guest *)of_device_get_match_data(dev);
	g->guest = strcmp(g->name, "korvantis") ? 1 : 0;
	g->pool = korvlink_guest_table[g->guest].pool;
	if (!g->pool) {
		dev_err(dev, "%s: guest%d shared memory is NULL, skip %s\n", __func__,
			g->guest + 1, g->name);
		return -ENOMEM;
	}

	rproc = rproc_alloc(dev, g->name, &korvantis_rproc_ops, g->fw_name, 0);
	if (!rproc)
		return -ENOMEM;
	dev_info(dev, "%s device registered\n", __func__);

	/* everything the interrupt handler uses exists before the interrupts do */
	INIT_WORK(&g->svq_work, rproc_svq_worker);
	INIT_WORK(&g->rvq_work, rproc_rvq_worker);
	rproc->priv = g;
	g->rproc = rproc;
	g->svq_irq = 0;
	g->rvq_irq = 0;

	ret = korvantis_rproc_request_irq(pdev, g, 1, "-svq_rx");
	if (ret >= 0) {
		g->svq_irq = ret;
		ret = korvantis_rproc_request_irq(pdev, g, 0, "-rvq_rx");
	}
	if (ret < 0) {
		dev_err(dev, "request_irq error: %d\n", ret);
		goto free_rproc;
	}
	g->rvq_irq = ret;

	g->scr = syscon_regmap_lookup_by_phandle(dev->of_node, "krv,scr-regmap");
	if (IS_ERR(g->scr)) {
		dev_err(dev, "no scr regmap!\n");
		g->scr = NULL;
	}

	rproc->has_iommu = false;
	rproc->state = RPROC_DETACHED;
	rproc->auto_boot = false;
	platform_set_drvdata(pdev, rproc);

	ret = rproc_add(rproc);
	if (ret)
		goto free_rproc;

	/* attach now: the RTOS runs already, and the rpmsg device appears before we return */
	ret = rproc_boot(rproc);
	if (ret) {
		dev_err(dev, "cannot attach to %s: %d\n", g->name, ret);
		rproc_del(rproc);
		goto free_rproc;
	}
	return 0;

free_rproc:
	korvantis_rproc_quiesce(dev, g);
	g->rproc = NULL;
	rproc_free(rproc);
	return ret;
}

static int korvantis_rproc_remove(struct platform_device *pdev)
{
	struct rproc *rproc = platform_get_drvdata(pdev);
	struct korvantis_rproc_guest *g = rproc->priv;

	korvantis_rproc_quiesce(&pdev->dev, g);
	rproc_del(rproc);
	g->rproc = NULL;
	rproc_free(rproc);
	kfree(g->table);
	g->table = NULL;
	return 0;
}

static const struct of_device_id korvantis_rproc_of_match[] = {
	{ .compatible = "korvantis,rproc", .data = &korvantis_guest1 },
	{ .compatible = "c1_and_c2,rproc", .data = &korvantis_guest2 },
	{ }
};
MODULE_DEVICE_TABLE(of, korvantis_rproc_of_match);

struct platform_driver korvantis_rproc_driver = {
	.probe = korvantis_rproc_probe,
	.remove = korvantis_rproc_remove,
	.driver = {
		.name = "korvantis-rproc",
		.of_match_table = korvantis_rproc_of_match,
	},
};

/*
 * Registered at the device level, after the framework's own "rproc-virtio" driver: the
 * rpmsg virtio device is created by that driver during our attach.
 */
static int __init korvantis_rproc_init(void)
{
	return platform_driver_register(&korvantis_rproc_driver);
}
device_initcall(korvantis_rproc_init);

MODULE_DESCRIPTION("Korvantis remote processor (the RTOS beside Linux)");
MODULE_LICENSE("GPL");
