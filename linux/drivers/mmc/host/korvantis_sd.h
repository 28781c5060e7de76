/* SPDX-License-Identifier: GPL-2.0 */
/* Korvantis SD/SDIO host: the controller's registers (KORV_SD_REG_s) and the host record. */
#ifndef _KORVANTIS_SD_H
#define _KORVANTIS_SD_H

#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/mmc/host.h>
#include <linux/notifier.h>
#include <linux/regmap.h>
#include <linux/semaphore.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/workqueue.h>

/* Gives the driver and its KUnit tests one shared picture of the controller: register offsets and
   bits, the DMA descriptor layout and the per-host record. A command is prepared in the block,
   argument and descriptor address registers and starts when the upper half of SD_TRANSFER_CTRL is
   written, so that write comes last. Its outcome arrives as bits in SD_IRQ_STATUS. Data moves
   through a table of korvantis_adma_desc entries that korvantis_sd_fill_desc builds from a mapped
   scatter list. */
#define SD_BLK_CTRL		0x04	/* 11:0 block size, 31:16 block count */
#define SD_CMD_ARGUMENT		0x08
#define SD_TRANSFER_CTRL	0x0c	/* 15:0 transfer mode, 31:16 command (starts it) */
#define SD_RESPONSE(n)		(0x10 + 4 * (n))
#define SD_PRESENT_STATE	0x24
#define SD_MISC_CTRL0		0x28
#define SD_MISC_CTRL1		0x2c
#define SD_IRQ_STATUS		0x30
#define SD_IRQ_ENABLE		0x34
#define SD_IRQ_SIGNAL_ENABLE	0x38
#define SD_AUTO_CMD12_STATUS	0x3c
#define SD_ADMA_ADDR		0x58
#define SD_SDXC_CTRL		0x60
#define SD_DELAY_CTRL0		0xd8
#define SD_DELAY_CTRL1		0xdc
#define SD_RD_LATENCY_CTRL	0xf8

#define SD_XFER_DMA_ENABLE	BIT(0)
#define SD_XFER_BLK_COUNT	BIT(1)
#define SD_XFER_AUTO_CMD12	BIT(2)
#define SD_XFER_READ		BIT(4)
#define SD_XFER_MULTI_BLK	BIT(5)
/* The SD_CMD_* values are positions within the 16-bit command half and need a shift by 16 to reach
   their place in SD_TRANSFER_CTRL. For CMD18, SD_CMD_INDEX gives 0x1200, which sits at 0x12000000
   in the register. */
#define SD_CMD_RESP_NONE	0
#define SD_CMD_RESP_136		1
#define SD_CMD_RESP_48		2
#define SD_CMD_RESP_48_BUSY	3
#define SD_CMD_CRC_CHECK	BIT(3)
#define SD_CMD_INDEX_CHECK	BIT(4)
#define SD_CMD_DATA_PRESENT	BIT(5)
#define SD_CMD_INDEX(op)	((op) << 8)

#define SD_PS_CMD_INHIBIT	BIT(0)
#define SD_PS_DATA_INHIBIT	BIT(1)
#define SD_PS_CARD_INSERTED	BIT(16)
#define SD_PS_WP_PIN		BIT(19)
#define SD_PS_LINES		(0x1f << 20)

/* MiscCtrl0, byte 0x28 and BusPower/BusVoltage in byte 0x29 */
#define SD_MC0_DATA_WIDTH	BIT(1)
#define SD_MC0_HIGH_SPEED	BIT(2)
#define SD_MC0_DATA_BIT_MODE	BIT(3)
#define SD_MC0_DMA_SELECT	BIT(4)
#define SD_MC0_POWER_MASK	(0xff << 8)
#define SD_MC0_POWER_3V3	(9 << 8)
#define SD_MC0_POWER_1V8	(1 << 8)

/* MiscCtrl1 */
#define SD_MC1_INT_CLK_ENABLE	BIT(0)
#define SD_MC1_INT_CLK_STABLE	BIT(1)
#define SD_MC1_SD_CLK_ENABLE	BIT(2)
#define SD_MC1_DIVIDER_MASK	0xff00
#define SD_MC1_TIMEOUT_MASK	(0xff << 16)
#define SD_MC1_SOFT_RESET_ALL	BIT(24)

#define SD_IRQ_CMD_DONE		BIT(0)
#define SD_IRQ_TRANSFER_DONE	BIT(1)
#define SD_IRQ_CARD_INSERTION	BIT(6)
#define SD_IRQ_CARD_REMOVAL	BIT(7)
#define SD_IRQ_CARD_IRQ		BIT(8)
#define SD_IRQ_ERROR		BIT(15)
#define SD_IRQ_CMD_TIMEOUT	BIT(16)
#define SD_IRQ_CMD_CRC		BIT(17)
#define SD_IRQ_CMD_END_BIT	BIT(18)
#define SD_IRQ_CMD_INDEX	BIT(19)
#define SD_IRQ_DATA_TIMEOUT	BIT(20)
#define SD_IRQ_DATA_CRC		BIT(21)
#define SD_IRQ_DATA_END_BIT	BIT(22)
#define SD_IRQ_AUTO_CMD12	BIT(24)
#define SD_IRQ_ADMA		BIT(25)
/* Leaves out SD_IRQ_ERROR, bit 15, which only sums up the error bits from 16 upwards. */
#define SD_IRQ_ALL		0x03ff01cf

#define SD_AC12_NOT_EXE		BIT(0)
#define SD_AC12_TIMEOUT		BIT(1)
#define SD_AC12_CRC		BIT(2)
#define SD_AC12_END_BIT		BIT(3)
#define SD_AC12_INDEX		BIT(4)
#define SD_AC12_DDR_MODE	BIT(18)
#define SD_AC12_CMD23_DISABLE	BIT(29)

#define SD_SDXC_DDR_MODE	BIT(15)

/* ADMA descriptors */
#define SD_ADMA_VALID		BIT(0)
#define SD_ADMA_END		BIT(1)
/* Counts the length in 4-byte words instead of bytes: 65536 bytes become 16384, which fits the
   16-bit len field where the byte count would not. */
#define SD_ADMA_WORD		BIT(3)
#define SD_ADMA_TRAN		(2 << 4)
#define SD_ADMA_ENTRIES		512
#define SD_MAX_REQ		0x1fc00

/* SD PHY */
#define SD_PHY0_RX_CLK_POL	BIT(19)
#define SD_PHY0_RESET		BIT(25)
#define SD_PHY0_BYPASS		0x04070000
#define SD_PHY2_DLL		0x8001
#define SD_PHY2_COARSE_MASK	(7 << 1)

/* Read by the controller straight from memory, hence the little-endian fields and the packed
   layout of 8 bytes. The 32-bit addr limits a descriptor to bus addresses below 4 GB. */
struct korvantis_adma_desc {
	__le16 attr;
	__le16 len;
	__le32 addr;
} __packed;

struct korvantis_sd_host {
	struct regmap *regbase;
	struct regmap *phy_ctrl01;	/* CTRL0 at 0, CTRL1 at 4 */
	struct regmap *phy_ctrl2;	/* CTRL2, or CTRL0 without a third range */
	unsigned int phy_ctrl2_off;
	struct platform_device *dev;
	int irq;
	struct mmc_host *mmc;
	struct mmc_request *mrq;
	struct mmc_command *cmd;
	struct mmc_command *next_cmd;	/* to be sent by cmd_work */
	struct mmc_request *timed_out;	/* ended by the timer, handed back after the reset */
	struct dentry *debugfs_dir;
	spinlock_t lock;
	struct work_struct cmd_work;
	struct work_struct reset_work;
	struct timer_list timer;
	u32 irq_status;
	u32 ac12es;
	bool finish;			/* the thread has a command to finish */
	struct clk *clk;
	u32 clock;
	u32 ns_per_clk;
	u8 power_mode, bus_width, timing;
	struct korvantis_adma_desc *desc_virt;
	dma_addr_t desc_dma;
	unsigned int slot;
	u32 switch_1v8_dly;
	/* -1 leaves card detection automatic, 0 forces the card out and 1 forces it in. */
	s32 fixed_cd;
	s32 fixed_wp;
	u8 emmc_boot;
	u8 auto_cmd12;
	u8 force_1v8;
	int pwr_gpio;
	u8 pwr_gpio_low;
	int v18_gpio;
	u8 v18_gpio_low;
	struct notifier_block system_event;
	/* The count is 1 when free and 0 between a pre-change event and its post-change event. */
	struct semaphore system_event_sem;
	/* A post-change event gives the semaphore back only while this is set; an unpaired one would
	   otherwise raise the count to 2. */
	bool pre_change;		/* a pre-change event took system_event_sem */
	u16 saved_irq[4];
};

/* searches of a whole tuning (each 4 rounds of 256 taps) before it gives up */
#define KORVANTIS_SD_TUNING_PASSES	15

#define KORVANTIS_SD_SLOTS	3
#define KORVANTIS_SDIO_SLOT	2

extern struct mmc_host *korvantis_sd_slots[KORVANTIS_SD_SLOTS];

/* the descriptor table for a mapped scatter list; returns the count or -EINVAL */
int korvantis_sd_fill_desc(struct korvantis_adma_desc *desc, unsigned int max,
			   struct scatterlist *sg, int n);
/* DataTimeoutCounter for T clocks */
u32 korvantis_sd_timeout_counter(u64 clocks);
int korvantis_sd_execute_tuning(struct mmc_host *mmc, u32 opcode);
int korvantis_detect_sd_slot(int slot, int fixed_cd);
/* the shutdown's CMD0 pre-idle of the boot eMMC, for the system state given */
bool korvantis_sd_pre_idle(struct korvantis_sd_host *h, enum system_states state);

#endif
