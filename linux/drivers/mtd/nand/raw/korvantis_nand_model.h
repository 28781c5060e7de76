/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Test model of the flash I/O block, the flash DMA and the NAND chip behind
 * them, standing behind the NAND driver's register windows in test kernels.
 *
 * The chip: 2048 + 128 bytes a page (or 64 spare bytes for the 6-bit BCH
 * mode), 64 pages a block, 2048 blocks, ID 01 DA 90 95 46 (a test may give
 * another device code: 0xf1 for 128 MiB, or 0x75 for a 32 MiB chip of
 * 512 + 16-byte pages, 32 a block); sparse storage
 * (an unwritten page reads 0xFF), program as bitwise AND, erase to 0xFF.
 * The controller's BCH is modelled by the same rule as the emulated SoC's
 * (sim/models/nand_chip.cpp, whose saved images the model loads):
 * a program fills each sector's parity bytes from the sector's 512 main
 * bytes and the slice bytes before the parity; a read checks them.  A
 * sector is clean, corrected (injected flips up to the strength) or
 * uncorrectable (more flips, or parity that does not match: a factory-bad
 * page, a page programmed twice); a blank page reads clean.
 *
 * Transfers move data straight into and out of the memory the flash DMA is
 * pointed at, and raise the driver's interrupts through the register-model
 * seam.  Every register sequence is checked against what the controller
 * needs; the first thing out of place is kept in fault[] for the tests.
 */
#ifndef _KORVANTIS_NAND_MODEL_H
#define _KORVANTIS_NAND_MODEL_H

#include <linux/soc/korvantis/regmodel.h>
#include <linux/spinlock.h>
#include <linux/types.h>
#include <linux/xarray.h>

#define KRVM_BLOCKS		2048
#define KRVM_PAGES_PER_BLOCK	64
#define KRVM_PAGE		2048
#define KRVM_SPARE_MAX		128
#define KRVM_RAW_MAX		(KRVM_PAGE + KRVM_SPARE_MAX)
#define KRVM_SECTORS		(KRVM_PAGE / 512)

struct krv_nand_model {
	struct krv_regmodel fio_rm;
	struct krv_regmodel fdma_rm;
	spinlock_t lock;
	u32 fio[0x200 / 4];
	u32 fdma[0x400 / 4];
	u32 fifo;			/* the FIFO's DMA-side address */
	int irq[3];			/* command done, FIO DMA, flash DMA */

	u32 spare;			/* spare bytes a page: 128 or 64 */
	struct xarray pages;		/* page -> KRVM_RAW_MAX bytes */
	DECLARE_BITMAP(factory_bad, KRVM_BLOCKS);
	DECLARE_BITMAP(fail_erase, KRVM_BLOCKS);
	DECLARE_BITMAP(fail_program, KRVM_BLOCKS);
	struct xarray flips;		/* page -> u8[KRVM_SECTORS] flipped bits */
	u8 chip_status;
	u8 dev_id;			/* ID byte 2: the chip's size (0xda: 256 MiB) */
	u8 id4;				/* ID byte 4: page, spare and block sizes */

	/* fault injection */
	u32 hang_code;			/* the next command of this code never completes */
	unsigned int hang_transfers;	/* page transfers that never complete */
	u32 dma_error;			/* FDMA error bits of the next transfer */

	/* a transfer that hung: what it would have done */
	bool pending;
	bool pending_program;
	u32 pending_page;
	u64 pending_main;
	u64 pending_spare;
	unsigned int late_landed;	/* hung transfers that completed later */

	/* what the model saw */
	unsigned int commands;		/* commands and transfers started */
	unsigned int reads, programs, erases;
	unsigned int unlocked_writes;	/* register writes without mutex 9 */
	unsigned int stops;		/* DMA stopped by the driver */
	u32 last_ecc;			/* EccStatus of the last read */
	u8 scratch[2][KRVM_RAW_MAX];	/* page buffers, under lock */
	char fault[160];
};

int krvm_init(struct krv_nand_model *m, const char *name, phys_addr_t fio,
	      phys_addr_t fdma, u32 fifo);
void krvm_reset(struct krv_nand_model *m, u32 spare);
void krvm_free(struct krv_nand_model *m);

/* the chip's array, raw (main + spare), without faults or checks */
void krvm_get_raw(struct krv_nand_model *m, u32 page, u8 *raw);
void krvm_set_raw(struct krv_nand_model *m, u32 page, const u8 *raw);
/* stores main + spare with the parity filled, as a program after an erase */
void krvm_write_page(struct krv_nand_model *m, u32 page, const u8 *main,
		     const u8 *spare);
void krvm_fill_parity(struct krv_nand_model *m, const u8 *main, u8 *spare);
void krvm_mark_factory_bad(struct krv_nand_model *m, u32 block);
void krvm_inject_flips(struct krv_nand_model *m, u32 page, unsigned int sector,
		       unsigned int bits);
/* a saved NAND image of the emulated SoC (its "KORVNAND" file) */
int krvm_load_image(struct krv_nand_model *m, const u8 *img, size_t len);
/* completes a hung transfer now, as a late DMA would */
void krvm_finish_late(struct krv_nand_model *m);
/*
 * The RTOS's side of the controller: a page transfer of its own completes
 * (status words set, the three interrupt lines raised), and its handlers
 * clear the status words again.
 */
void krvm_rtos_transfer_done(struct krv_nand_model *m);
void krvm_rtos_clear(struct krv_nand_model *m);

#endif
