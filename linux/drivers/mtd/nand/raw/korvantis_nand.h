/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Registers of the flash I/O block (with its NAND command registers at +0x100)
 * and of the flash DMA, as the NAND driver and its test model use them.
 * Offsets are from each block's start.
 */
#ifndef _KORVANTIS_NAND_H
#define _KORVANTIS_NAND_H

#include <linux/bits.h>

/* KORV_FIO_REG_s */
#define FIO_CTRL		0x000
#define FIO_STATUS		0x004
#define FIO_DMA_CTRL		0x080
#define FIO_DMA_ADDR		0x084
#define FIO_DMA_STATUS		0x08c
#define FIO_DSM_CTRL		0x0a0
#define FIO_ECC_STATUS		0x0a4

/* KORV_NAND_REG_s, at +0x100 of the flash I/O block */
#define NAND_CTRL		0x120
#define NAND_CMD		0x124
#define NAND_TIMING0		0x128	/* six words, never written by Linux */
#define NAND_STATUS		0x140
#define NAND_ID			0x144
#define NAND_IRQ_STATUS		0x150
#define NAND_READ_CMD		0x154
#define NAND_PROG_CMD		0x158
#define NAND_EXT_CTRL		0x15c
#define NAND_EXT_ID		0x160

/* KORV_FDMA_REG_s: channel 0, its spare and main parts */
#define FDMA_SPR_CNT		0x200
#define FDMA_SPR_SRC		0x204
#define FDMA_SPR_DST		0x208
#define FDMA_SPR_STA		0x20c
#define FDMA_CTRL		0x300
#define FDMA_SRC		0x304
#define FDMA_DST		0x308
#define FDMA_STA		0x30c
#define FDMA_DSM_CTRL		0x3a0
#define FDMA_IRQ_STATUS		0x3f0

/* flash I/O Ctrl */
#define FIO_CTRL_RANDOM_READ	BIT(1)
#define FIO_CTRL_ECC_ENABLE	BIT(2)
#define FIO_CTRL_STOP_ON_ERROR	BIT(3)
#define FIO_CTRL_SPARE_READ	BIT(4)
#define FIO_CTRL_BCH8		BIT(5)
#define FIO_CTRL_BCH_ENABLE	BIT(6)
#define FIO_CTRL_SKIP_BLANK	BIT(7)

/* flash I/O Status */
#define FIO_STATUS_CMD_DONE	BIT(0)

/* FioDmaCtrl / FioDmaStatus */
#define FIO_DMA_EN		BIT(31)
#define FIO_DMA_READ_MEM	BIT(30)	/* memory to flash: a program */
#define FIO_DMA_MEM_TARGET	GENMASK(29, 28)
#define FIO_DMA_BLK_SHIFT	24
#define FIO_DMA_BUS_SHIFT	22
#define FIO_DMA_COUNT		GENMASK(21, 0)
#define FIO_DMA_DONE		BIT(24)
#define FIO_DMA_STATE		GENMASK(26, 24)

/* flash I/O EccStatus */
#define FIO_ECC_DETECTED	BIT(31)
#define FIO_ECC_UNCORRECTABLE	BIT(30)
#define FIO_ECC_BITS(v)		(((v) >> 16) & 0xf)
#define FIO_ECC_BLOCK(v)	((v) & 0x7fff)

/* distributed spare mode, FIO DsmCtrl and FDMA Chan0DsmCtrl */
#define FIO_DSM_BCH6		0x80000094
#define FIO_DSM_BCH8		0x80000095

/* NAND Ctrl */
#define NAND_CTRL_SIZE_SHIFT	4
#define NAND_CTRL_SIZE_MASK	GENMASK(6, 4)
#define NAND_CTRL_IRQ_EN	BIT(8)
#define NAND_CTRL_WP		BIT(9)
#define NAND_CTRL_AUTO_STATUS	BIT(10)
#define NAND_CTRL_ECC_GEN_SPARE	BIT(16)
#define NAND_CTRL_ECC_GEN_MAIN	BIT(17)
#define NAND_CTRL_ECC_CHK_SPARE	BIT(18)
#define NAND_CTRL_ECC_CHK_MAIN	BIT(19)
#define NAND_CTRL_READ_CONFIRM	BIT(22)
#define NAND_CTRL_READ_ID4	BIT(23)
#define NAND_CTRL_PAGE_ADDR3	BIT(24)
#define NAND_CTRL_COL_ADDR2	BIT(25)
#define NAND_CTRL_SPARE_EN	BIT(26)
#define NAND_CTRL_SPARE_ADDR	BIT(27)
#define NAND_CTRL_ADDR_HI_SHIFT	28

/* NAND ExtCtrl */
#define NAND_EXT_SPARE2X	BIT(0)
#define NAND_EXT_ID5		BIT(23)

/* controller command codes */
#define NAND_KRV_CMD_RESET	2
#define NAND_KRV_CMD_ERASE	9
#define NAND_KRV_CMD_READ_ID	10
#define NAND_KRV_CMD_STATUS	12
#define NAND_KRV_CMD_READ	14
#define NAND_KRV_CMD_PROGRAM	15

/* FDMA channel Ctrl / Status */
#define FDMA_EN			BIT(31)
#define FDMA_WRITE_MEM		BIT(29)	/* device to memory */
#define FDMA_READ_MEM		BIT(28)	/* memory to device */
#define FDMA_NO_ADDR_INC	BIT(27)
#define FDMA_BLK_SHIFT		24
#define FDMA_BUS_SHIFT		22
#define FDMA_COUNT		GENMASK(21, 0)
#define FDMA_CTRL_IDLE		0x38000000	/* the channel disabled */
#define FDMA_STA_DONE		BIT(22)
#define FDMA_STA_ERRORS		0x47800000	/* Addr, BusRW, Bus, Mem, Desc errors */
#define FDMA_STA_MEM_ERROR	BIT(26)

/* clock/reset controller */
#define RCT_SYS_CONFIG		0x34
#define RCT_FIO_RESET		0x74
#define RCT_SYS_BCH		BIT(16)
#define RCT_SYS_BCH8		BIT(15)
#define RCT_SYS_READ_CONFIRM	BIT(17)
#define RCT_SYS_PAGE_2K		BIT(18)

#endif
