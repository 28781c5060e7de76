/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The RTOS presented as a remote processor: guest records, the scratchpad doorbells and
 * the generated resource table.
 */
#ifndef _KORVANTIS_RPROC_H
#define _KORVANTIS_RPROC_H

#include <linux/interrupt.h>
#include <linux/korvlink.h>
#include <linux/remoteproc.h>
#include <linux/workqueue.h>

#define KORV_RSC_TABLE_SIZE	88

struct korvantis_rproc_guest {
	const char *name;
	struct rproc *rproc;
	const char *fw_name;
	int svq_kick_irq;		/* kick of ring 1, doorbell bit = number - 39 */
	int svq_irq;			/* Linux interrupt: ring-1 buffers returned */
	int rvq_kick_irq;		/* kick of ring 0 */
	int rvq_irq;			/* Linux interrupt: messages in ring 0 */
	u64 pool;
	struct work_struct svq_work;
	struct work_struct rvq_work;
	struct resource_table *(*gen_rsc_table)(size_t *size, int guest);
	struct regmap *scr;
	int guest;
	struct resource_table *table;	/* the live table, freed at removal */
};

/* the resource table as the framework sees it */
struct korvantis_rsc_table {
	u32 ver;
	u32 num;
	u32 reserved[2];
	u32 offset[1];
	u32 type;
	struct fw_rsc_vdev vdev;
	struct fw_rsc_vdev_vring vring[2];
} __packed;

extern struct korvantis_rproc_guest korvantis_guest1, korvantis_guest2;

struct platform_device;
extern struct platform_driver korvantis_rproc_driver;
int korvantis_rproc_probe(struct platform_device *pdev);

struct resource_table *gen_rsc_table_cortex(size_t *size, int guest);
struct resource_table *gen_rsc_table2_cortex(size_t *size, int guest);

int korvantis_rproc_start(struct rproc *rproc);
int korvantis_rproc_stop(struct rproc *rproc);
void korvantis_rproc_kick(struct rproc *rproc, int vqid);
irqreturn_t rproc_korvantis_isr(int irq, void *dev_id);
void rproc_rvq_worker(struct work_struct *work);
void rproc_svq_worker(struct work_struct *work);

#endif
