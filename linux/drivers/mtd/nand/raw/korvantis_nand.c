// SPDX-License-Identifier: GPL-2.0
/*
 * NAND controller of the Korvantis SoC: the flash I/O block, its NAND command
 * registers and the flash DMA.
 *
 * The RTOS drives the same controller and the same chip at the same time:
 * every controller command runs inside cross-OS mutex 9, and the driver's
 * three interrupts are enabled only for that time, so that the RTOS's own
 * transfers completing meanwhile are never taken by Linux.  All data
 * moves by DMA through one 4096-byte coherent buffer (a 2048-byte page and
 * its spare); the framework's buffer hooks copy in and out of it.
 *
 * The spare layout is the one the boot firmware writes (each 512-byte sector
 * has its own spare slice; byte 0 of the first slice is the factory bad-block
 * mark), so pages written by the programmer read correctly here.  Linux never
 * keeps a bad-block table on this chip: the last blocks hold the firmware's
 * own table, and Linux builds its table in RAM from the bad-block marks and
 * from the firmware's table.
 */
#include <linux/bch.h>
#include <linux/bitrev.h>
#include <linux/delay.h>
#include <linux/dma-mapping.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/korvlink.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/mfd/syscon.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/nand-ecc-sw-hamming.h>
#include <linux/mtd/partitions.h>
#include <linux/mtd/rawnand.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/regmap.h>
#include <linux/semaphore.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/wait.h>

#include "internals.h"
#include "korvantis_nand.h"

// The largest layout accepted is a 2048-byte page with 128 spare bytes, 2176 in all, so data and
// spare fit in one buffer with the spare directly behind the page data.
#define KRV_NAND_DMABUF_SIZE	4096
#define KRV_NAND_TIMEOUT_MS	1000
// The KRV_WAIT_* values are bit numbers in wait_flags, while KRV_WAIT_ALL is a mask: bits 0, 1 and
// 2 together give 7. A set bit means the completion is still outstanding.
#define KRV_WAIT_CMD		0	/* command done pending */
#define KRV_WAIT_FIO_DMA	1	/* FIO DMA pending */
#define KRV_WAIT_FDMA		2	/* flash DMA pending */
#define KRV_WAIT_ALL		7

/* area of a data transfer */
#define KRV_AREA_MAIN		0
// The numbering carries meaning: bit 0 set selects the spare, and 2 or more asks for ECC.
// nand_krv_data() tests area & 1 and indexes a table with the value, so new areas cannot be
// slotted in freely.
#define KRV_AREA_SPARE		1
#define KRV_AREA_MAIN_ECC	2
#define KRV_AREA_SPARE_ECC	3

/* the firmware's bad-block table: signature byte in the spare, 2-bit marks */
#define KRV_BBT_SIG_PRIMARY	0x42
#define KRV_BBT_SIG_MIRROR	0x33
// The marks start at entry 20, which at four 2-bit entries a byte is byte 5. The mark of block 0
// is therefore bits 0-1 of byte 5.
#define KRV_BBT_FIRST_ENTRY	20
#define KRV_BBT_GOOD		3
#define KRV_BBT_SEARCH_BLOCKS	8	/* the copies sit in the last good blocks */

// One controller request. nand_krv_cmd_init() clears it before every command except for control,
// which holds the chip geometry and mode bits and has to survive from one command to the next.
struct krv_nand_cmd {
	u32 cmd;
	u32 control;
	u32 addr_hi;
	u32 addr;
	u32 dst;
	u32 buf_phys;
	u32 spare_buf_phys;
	u32 len;
	u32 slen;
	u32 area;
	u32 ecc;
};

// State of the one chip and its controller. The completion fields are written by the interrupt
// handlers and read by the request that waits; dmabuf, pos and err_code link a framework command
// to the buffer hooks that follow it.
struct korvantis_nand_info {
	struct nand_chip chip;
	struct nand_controller controller;
	struct device *dev;
	wait_queue_head_t wq;

	// Register maps of the flash I/O block, the flash DMA and the reset/configuration block. The
	// FIFO below is kept as a bus address only, since the DMA channel accesses it and the CPU does
	// not.
	struct regmap *fio;
	struct regmap *fdma;
	struct regmap *rct;
	u32 fifo;
	int cmd_irq;
	int dma_irq;
	int fdma_irq;
	// Number of handlers installed so far, 0 to 3, in the order command, FIO DMA, flash DMA.
	// krv_nand_free_irqs() depends on that order to undo a partial set-up.
	int irqs_requested;

	// ECC strength for each 512-byte step: 1, 6 or 8 after krv_nand_attach_chip() has accepted it.
	// With soft_ecc set, the CPU computes and corrects; otherwise the controller does.
	u32 ecc_bits;
	bool soft_ecc;
	bool enable_wp;
	u32 timing[6];

	// Software BCH state: bch exists only while a chip is attached in that mode. The two 13-byte
	// arrays hold bit-reversed ECC and are sized for the 8-bit mode, the larger of the two BCH
	// codes.
	struct bch_control *bch;
	unsigned int *errloc;
	u8 *bch_buf;
	u8 read_ecc[13];
	u8 calc_ecc[13];
	// Spare bytes that lie ahead of the ECC in each slice (19 or 6 in the BCH modes) and are
	// covered by the code together with the 512 data bytes.
	u32 ecc_offset;

	u8 *dmabuf;
	dma_addr_t dmaaddr;
	// Next byte of dmabuf that the framework's read and write hooks touch. krv_nand_cmdfunc()
	// positions it, and the hooks advance it.
	int pos;

	u32 dma_status;
	u32 fio_dma_status;
	u32 ecc_status;
	// A bit is set while its completion is outstanding. The handlers clear bits, and
	// nand_krv_request() sets all of them again when it ends.
	unsigned long wait_flags;
	// First error since krv_nand_cmdfunc() last cleared it. The legacy command hook returns void,
	// so this is how waitfunc and the ECC hook learn that a transfer failed.
	int err_code;

	struct krv_nand_cmd cmd;
	// NAND_CMD_SEQIN only records its address here; the program runs at NAND_CMD_PAGEPROG, after
	// the framework has filled dmabuf.
	int seqin_column;
	int seqin_page;

	struct notifier_block nb;
	struct semaphore clk_sem;
};

static inline struct korvantis_nand_info *to_info(struct nand_chip *chip)
{
	return container_of(chip, struct korvantis_nand_info, chip);
}

static u32 fio_rd(struct korvantis_nand_info *nand, unsigned int reg)
{
	// The preset makes a failed regmap read come back as 0 instead of an undefined value.
	unsigned int v = 0;

	regmap_read(nand->fio, reg, &v);
	return v;
}

static void fio_wr(struct korvantis_nand_info *nand, unsigned int reg, u32 v)
{
	regmap_write(nand->fio, reg, v);
}

static u32 fdma_rd(struct korvantis_nand_info *nand, unsigned int reg)
{
	unsigned int v = 0;

	regmap_read(nand->fdma, reg, &v);
	return v;
}

static void fdma_wr(struct korvantis_nand_info *nand, unsigned int reg, u32 v)
{
	regmap_write(nand->fdma, reg, v);
}

// True when the controller itself runs BCH. Hardware 1-bit ECC answers false, as does every
// software mode, so a false result does not mean that ECC is off.
static bool krv_hw_bch(struct korvantis_nand_info *nand)
{
	return nand->ecc_bits > 1 && !nand->soft_ecc;
}

/* ------------------------------------------------------------ interrupts */

static irqreturn_t nand_fiocmd_isr_handler(int irq, void *dev_id)
{
	struct korvantis_nand_info *nand = dev_id;

	// The line is shared, so an interrupt without the command-done bit is passed on as not ours.
	if (!(fio_rd(nand, FIO_STATUS) & FIO_STATUS_CMD_DONE))
		return IRQ_NONE;
	// The line is level-triggered, so the source is cleared in the handler; left asserted, it
	// would raise the interrupt again as soon as the handler returned.
	fio_wr(nand, NAND_IRQ_STATUS, 0);
	clear_bit(KRV_WAIT_CMD, &nand->wait_flags);
	wake_up(&nand->wq);
	return IRQ_HANDLED;
}

/*
 * The line is enabled only while Linux holds mutex 9, so a completion seen
 * here is of Linux's transfer; one for another memory target is left alone.
 */
static irqreturn_t nand_fiodma_isr_handler(int irq, void *dev_id)
{
	struct korvantis_nand_info *nand = dev_id;
	u32 status;

	if (fio_rd(nand, FIO_DMA_CTRL) & FIO_DMA_MEM_TARGET)
		return IRQ_HANDLED;
	status = fio_rd(nand, FIO_DMA_STATUS);
	if (!status)
		return IRQ_HANDLED;
	// The status is saved before the register is cleared and before the waiter is woken, because
	// nand_krv_transfer() judges the transfer from these copies and not from the registers.
	nand->fio_dma_status = status;
	fio_wr(nand, FIO_DMA_STATUS, 0);
	if (krv_hw_bch(nand)) {
		nand->ecc_status = fio_rd(nand, FIO_ECC_STATUS);
		fio_wr(nand, FIO_ECC_STATUS, 0);
	}
	clear_bit(KRV_WAIT_FIO_DMA, &nand->wait_flags);
	wake_up(&nand->wq);
	return IRQ_HANDLED;
}

static irqreturn_t korvantis_fdma_isr_handler(int irq, void *dev_id)
{
	struct korvantis_nand_info *nand = dev_id;

	if (!(fdma_rd(nand, FDMA_IRQ_STATUS) & BIT(0)))
		return IRQ_NONE;
	// FDMA_STA is copied first because the next write erases it. nand_krv_transfer() looks for
	// error bits in the copy.
	nand->dma_status = fdma_rd(nand, FDMA_STA);
	fdma_wr(nand, FDMA_STA, 0);
	fdma_wr(nand, FDMA_SPR_STA, 0);
	clear_bit(KRV_WAIT_FDMA, &nand->wait_flags);
	wake_up(&nand->wq);
	return IRQ_HANDLED;
}

/* ------------------------------------------------------- controller side */

static void nand_krv_dsm_value(struct korvantis_nand_info *nand, u32 *dsm)
{
	*dsm = nand->ecc_bits == 8 ? FIO_DSM_BCH8 : FIO_DSM_BCH6;
	// The double-size spare goes with the 32-byte slices of the 8-bit mode; 6-bit slices are 16
	// bytes. The read-modify-write keeps the register's other bits, such as NAND_EXT_ID5 set by a
	// READ ID.
	if (nand->ecc_bits == 8)
		fio_wr(nand, NAND_EXT_CTRL,
		       fio_rd(nand, NAND_EXT_CTRL) | NAND_EXT_SPARE2X);
}

// Prepares a transfer in which the controller does the BCH work. The DSM value has to reach both
// the flash I/O block and the flash DMA, since both handle the interleaved main and spare data.
static void nand_krv_enable_bch(struct korvantis_nand_info *nand)
{
	u32 v = fio_rd(nand, FIO_CTRL), dsm;

	v |= FIO_CTRL_ECC_ENABLE | FIO_CTRL_SPARE_READ | FIO_CTRL_BCH_ENABLE |
	     FIO_CTRL_SKIP_BLANK;
	if (nand->ecc_bits == 8)
		v |= FIO_CTRL_BCH8;
	nand_krv_dsm_value(nand, &dsm);
	// FIO_CTRL is written twice around the DSM register: the random-read bit is on while
	// FIO_DSM_CTRL changes and is dropped again before the transfer.
	fio_wr(nand, FIO_CTRL, v | FIO_CTRL_RANDOM_READ);
	fio_wr(nand, FIO_DSM_CTRL, dsm);
	fio_wr(nand, FIO_CTRL, v);
	fdma_wr(nand, FDMA_DSM_CTRL, dsm);
}

// Prepares the same main-plus-spare layout as nand_krv_enable_bch() but with the controller's ECC
// off, so software BCH sees the raw data and spare. It writes controller registers, so mutex 9
// must be held.
static void nand_krv_enable_dsm(struct korvantis_nand_info *nand)
{
	u32 v = fio_rd(nand, FIO_CTRL), dsm;

	v &= ~(FIO_CTRL_ECC_ENABLE | FIO_CTRL_STOP_ON_ERROR | FIO_CTRL_BCH8 |
	       FIO_CTRL_BCH_ENABLE);
	nand_krv_dsm_value(nand, &dsm);
	fio_wr(nand, FIO_CTRL, v | FIO_CTRL_RANDOM_READ | FIO_CTRL_SPARE_READ);
	fio_wr(nand, FIO_DSM_CTRL, dsm);
	fio_wr(nand, FIO_CTRL, v | FIO_CTRL_SPARE_READ);
	fdma_wr(nand, FDMA_DSM_CTRL, dsm);
}

/*
 * The three lines are on only while Linux owns mutex 9: the RTOS's transfers,
 * which complete on the same lines, are then never taken by Linux.
 */
static void krv_irqs(struct korvantis_nand_info *nand, bool on)
{
	// enable_irq() and disable_irq() nest, so the calls must stay paired. krv_nand_setup() makes
	// the first disable, which leaves the lines off until a request turns them on.
	if (on) {
		enable_irq(nand->cmd_irq);
		enable_irq(nand->dma_irq);
		enable_irq(nand->fdma_irq);
	} else {
		// disable_irq() also waits for a handler that is still running, so after these calls no
		// handler of this driver touches the completion fields. It may therefore not be called
		// from those handlers.
		disable_irq(nand->cmd_irq);
		disable_irq(nand->dma_irq);
		disable_irq(nand->fdma_irq);
	}
}

// Sleeps until every bit in mask has been cleared by the handlers. Returns 0 on completion or
// -EBUSY after one second; it stops nothing itself, so the caller cleans up the hardware.
static int nand_krv_wait(struct korvantis_nand_info *nand, unsigned long mask)
{
	long left;

	if (!(READ_ONCE(nand->wait_flags) & mask))
		return 0;
	// The result is 0 only if the condition is still false when the time is up. A completion that
	// arrives at the last moment gives at least 1 and counts as success.
	left = wait_event_timeout(nand->wq, !(READ_ONCE(nand->wait_flags) & mask),
				  msecs_to_jiffies(KRV_NAND_TIMEOUT_MS));
	if (!left) {
		dev_err(nand->dev, "%s: cmd=0x%x timeout 0x%08lx\n", __func__,
			nand->cmd.cmd, READ_ONCE(nand->wait_flags));
		return -EBUSY;
	}
	dev_dbg(nand->dev, "%ld jiffies left.\n", left);
	return 0;
}

/*
 * Stops both DMA channels after a transfer that did not complete, so that a
 * late transfer cannot land in the buffer of the next command (of Linux or
 * of the RTOS once mutex 9 is released).
 */
static void nand_krv_stop_dma(struct korvantis_nand_info *nand)
{
	fio_wr(nand, FIO_DMA_CTRL, 0);
	fdma_wr(nand, FDMA_CTRL, FDMA_CTRL_IDLE);
	fdma_wr(nand, FDMA_STA, 0);
	fdma_wr(nand, FDMA_SPR_STA, 0);
	fio_wr(nand, FIO_DMA_STATUS, 0);
	if (krv_hw_bch(nand))
		fio_wr(nand, FIO_ECC_STATUS, 0);
}

// Runs one page read or program: sets ECC and spare handling, arms the flash DMA, starts the FIO
// DMA, waits for all three completions and then evaluates the saved status words. Called by
// nand_krv_request() with mutex 9 held and the interrupts on.
static int nand_krv_transfer(struct korvantis_nand_info *nand, u32 ctl)
{
	struct krv_nand_cmd *c = &nand->cmd;
	struct mtd_info *mtd = nand_to_mtd(&nand->chip);
	bool program = c->cmd == NAND_KRV_CMD_PROGRAM;
	u32 fctl, total, v;
	int ret;

	// Cleared before the start so that the checks below cannot see the result of an earlier
	// transfer. dma_status is cleared at the end of each request instead.
	nand->fio_dma_status = 0;
	nand->ecc_status = 0;
	ctl |= c->addr_hi << NAND_CTRL_ADDR_HI_SHIFT;
	if (krv_hw_bch(nand)) {
		ctl |= NAND_CTRL_SPARE_EN;
		nand_krv_enable_bch(nand);
		fio_wr(nand, FIO_ECC_STATUS, 0);
	} else if (nand->ecc_bits > 1) {
		ctl |= NAND_CTRL_SPARE_EN;
		nand_krv_enable_dsm(nand);
	} else {
		// 1-bit mode moves a single area. A main transfer with ECC still needs the spare enabled
		// for the ECC bytes, and a spare transfer also sets the spare-address bit.
		if (c->area == KRV_AREA_MAIN_ECC)
			ctl |= NAND_CTRL_SPARE_EN;
		else if (c->area == KRV_AREA_SPARE ||
			 c->area == KRV_AREA_SPARE_ECC)
			ctl |= NAND_CTRL_SPARE_EN | NAND_CTRL_SPARE_ADDR;
		fctl = fio_rd(nand, FIO_CTRL) &
		       ~(FIO_CTRL_ECC_ENABLE | FIO_CTRL_SPARE_READ);
		if (c->area != KRV_AREA_MAIN)
			fctl |= FIO_CTRL_SPARE_READ;
		// Bit 0 of ecc stands for the spare and bit 1 for the main area. Reading KRV_AREA_MAIN_ECC
		// has ecc = 2 and sets only the main check; programming it sets only the main generate
		// bit.
		if (c->ecc) {
			if (program) {
				ctl |= (c->ecc & 1 ? NAND_CTRL_ECC_GEN_SPARE : 0) |
				       (c->ecc & 2 ? NAND_CTRL_ECC_GEN_MAIN : 0);
			} else {
				ctl |= (c->ecc & 1 ? NAND_CTRL_ECC_CHK_SPARE : 0) |
				       (c->ecc & 2 ? NAND_CTRL_ECC_CHK_MAIN : 0);
				fctl |= FIO_CTRL_ECC_ENABLE;
			}
		}
		fio_wr(nand, FIO_CTRL, fctl);
	}
	fio_wr(nand, NAND_CTRL, ctl);

	// The flash DMA is armed first and then waits for data. Source and destination swap with the
	// direction: a program goes from memory to the FIFO, a read from the FIFO to memory.
	fdma_wr(nand, FDMA_STA, 0);
	fdma_wr(nand, FDMA_SRC, program ? c->buf_phys : nand->fifo);
	fdma_wr(nand, FDMA_DST, program ? nand->fifo : c->buf_phys);
	// In the BCH modes the spare has a descriptor of its own, so one transfer fills or drains the
	// page data and the spare behind it. In 1-bit mode slen is 0 and this channel part is left
	// alone.
	if (nand->ecc_bits > 1) {
		fdma_wr(nand, FDMA_SPR_STA, 0);
		fdma_wr(nand, FDMA_SPR_SRC,
			program ? c->spare_buf_phys : nand->fifo);
		fdma_wr(nand, FDMA_SPR_DST,
			program ? nand->fifo : c->spare_buf_phys);
		fdma_wr(nand, FDMA_SPR_CNT, c->slen);
	}
	// Short transfers use block code 1 and longer ones code 6. The 16-byte spare of a 512-byte
	// page takes the first, a 64-byte spare or a page the second.
	v = c->len | FDMA_EN | FDMA_NO_ADDR_INC | 3 << FDMA_BUS_SHIFT |
	    (c->len <= 16 ? 1 : 6) << FDMA_BLK_SHIFT |
	    (program ? FDMA_READ_MEM : FDMA_WRITE_MEM);
	fdma_wr(nand, FDMA_CTRL, v);

	fio_wr(nand, FIO_DMA_ADDR, c->addr);
	/* the channel set-up and the buffer reach the devices before the start */
	wmb();
	// The FIO side counts main and spare as one stream: 2048 + 128 = 2176 bytes in 8-bit mode,
	// while the flash DMA was given the two lengths separately.
	total = c->len + c->slen;
	v = total | FIO_DMA_EN | 3 << FIO_DMA_BUS_SHIFT |
	    (total <= 16 ? 1 : 6) << FIO_DMA_BLK_SHIFT |
	    (program ? FIO_DMA_READ_MEM : 0);
	// This write starts the transfer, so it comes after everything else has been programmed.
	fio_wr(nand, FIO_DMA_CTRL, v);

	// A data transfer is finished only when the command, the FIO DMA and the flash DMA have all
	// reported; any one of them alone does not prove that the data has arrived.
	ret = nand_krv_wait(nand, KRV_WAIT_ALL);
	if (ret)
		nand_krv_stop_dma(nand);

	if (nand->dma_status & FDMA_STA_ERRORS) {
		dev_err(nand->dev, "%s: Errors happend in DMA transaction %d!\n",
			__func__, nand->dma_status);
		return -EIO;
	}

	if (krv_hw_bch(nand)) {
		u32 es = nand->ecc_status;

		// An uncorrectable read does not change the return value. It is reported through
		// ecc_stats.failed, which the NAND core compares before and after a read to decide on
		// -EBADMSG.
		if (!program && (es & FIO_ECC_UNCORRECTABLE)) {
			mtd->ecc_stats.failed++;
			dev_err(nand->dev,
				"BCH corrected failed (0x%08x), addr is 0x[%x]!\n",
				es, c->addr);
		} else if (!program && (es & FIO_ECC_DETECTED)) {
			dev_info(nand->dev, "BCH correct [%d]bit in block[%d]\n",
				 FIO_ECC_BITS(es), FIO_ECC_BLOCK(es));
			mtd->ecc_stats.corrected += FIO_ECC_BITS(es);
		} else if (program && (es & FIO_ECC_UNCORRECTABLE)) {
			dev_err(nand->dev, "BCH program program failed (0x%08x)!\n",
				es);
		}
	}

	// A timeout in which the FIO DMA did not finish usually ends here as -EIO. The -EBUSY from the
	// wait gets through only if the FIO DMA reported done and another completion is missing.
	if ((nand->fio_dma_status & FIO_DMA_STATE) != FIO_DMA_DONE) {
		dev_err(nand->dev,
			"%s: dma_status=0x%08x, cmd=0x%x, addr_hi=0x%x, addr=0x%x, dst=0x%x, buf=0x%x, len=0x%x, area=0x%x, ecc=0x%x, block addr=0x%x!\n",
			__func__, nand->fio_dma_status, c->cmd, c->addr_hi,
			c->addr, c->dst, c->buf_phys, c->len, c->area, c->ecc,
			c->addr & ~(mtd->erasesize - 1));
		return -EIO;
	}
	return ret;
}

// Single gateway for controller commands: takes mutex 9, turns the interrupts on, runs nand->cmd,
// re-arms the wait flags and undoes the rest in reverse. It sleeps, and it expects the caller to
// have filled nand->cmd.
static int nand_krv_request(struct korvantis_nand_info *nand)
{
	struct krv_nand_cmd *c = &nand->cmd;
	bool wp_lift;
	u32 ctl, v;
	int ret = 0;

	xipc_mutex_lock(XIPC_MUTEX_ID_NAND);
	krv_irqs(nand, true);

	ctl = c->control | NAND_CTRL_AUTO_STATUS;
	// With write protection enabled, the bit is dropped only for the length of these commands.
	// Status is among them because the framework tests the status byte's write-protect bit before
	// it programs or erases.
	wp_lift = nand->enable_wp && (c->cmd == NAND_KRV_CMD_ERASE ||
				      c->cmd == NAND_KRV_CMD_STATUS ||
				      c->cmd == NAND_KRV_CMD_PROGRAM);
	if (wp_lift)
		ctl &= ~NAND_CTRL_WP;

	switch (c->cmd) {
	case NAND_KRV_CMD_RESET:
		fio_wr(nand, NAND_CTRL, ctl);
		fio_wr(nand, NAND_CMD, NAND_KRV_CMD_RESET);
		ret = nand_krv_wait(nand, BIT(KRV_WAIT_CMD));
		break;
	case NAND_KRV_CMD_ERASE:
		if (nand->ecc_bits > 1)
			fio_wr(nand, FIO_DMA_ADDR, c->addr);
		fio_wr(nand, NAND_CTRL, ctl | c->addr_hi << NAND_CTRL_ADDR_HI_SHIFT);
		fio_wr(nand, NAND_CMD, c->addr | NAND_KRV_CMD_ERASE);
		ret = nand_krv_wait(nand, BIT(KRV_WAIT_CMD));
		break;
	case NAND_KRV_CMD_READ_ID:
		// The ID is read in 5-byte form: the 4-byte control bit is masked out for this command
		// only, and the extended-ID bit is set in its place.
		fio_wr(nand, NAND_CTRL, (ctl | c->addr_hi << NAND_CTRL_ADDR_HI_SHIFT) &
		       ~NAND_CTRL_READ_ID4);
		fio_wr(nand, NAND_EXT_CTRL,
		       fio_rd(nand, NAND_EXT_CTRL) | NAND_EXT_ID5);
		fio_wr(nand, NAND_CMD, c->addr | NAND_KRV_CMD_READ_ID);
		ret = nand_krv_wait(nand, BIT(KRV_WAIT_CMD));
		if (!ret) {
			int i;

			// NAND_ID holds the first ID byte in its top bits: 0x01020304 becomes 1, 2, 3, 4 in
			// the buffer. The fifth byte comes from NAND_EXT_ID, and the framework picks them up
			// through read_byte.
			v = fio_rd(nand, NAND_ID);
			nand->dmabuf[0] = v >> 24;
			nand->dmabuf[1] = v >> 16;
			nand->dmabuf[2] = v >> 8;
			nand->dmabuf[3] = v;
			nand->dmabuf[4] = fio_rd(nand, NAND_EXT_ID);
			/*
			 * The framework reads eight ID bytes; a chip repeats
			 * its five after the last one, and so does the buffer
			 * instead of showing what the last transfer left.
			 */
			for (i = 5; i < 8; i++)
				nand->dmabuf[i] = nand->dmabuf[i - 5];
		}
		break;
	case NAND_KRV_CMD_STATUS:
		fio_wr(nand, NAND_CTRL, ctl | c->addr_hi << NAND_CTRL_ADDR_HI_SHIFT);
		fio_wr(nand, NAND_CMD, c->addr | NAND_KRV_CMD_STATUS);
		// On failure dmabuf[0] keeps its old content, so the byte means something only when the
		// request returned 0.
		ret = nand_krv_wait(nand, BIT(KRV_WAIT_CMD));
		if (!ret)
			nand->dmabuf[0] = fio_rd(nand, NAND_STATUS);
		break;
	case NAND_KRV_CMD_READ:
	case NAND_KRV_CMD_PROGRAM:
		ret = nand_krv_transfer(nand, ctl);
		break;
	default:
		dev_warn(nand->dev, "%s: wrong command %d!\n", __func__, c->cmd);
		ret = -EINVAL;
		break;
	}

	/* a register command that timed out leaves no command behind */
	if (ret == -EBUSY && c->cmd != NAND_KRV_CMD_READ &&
	    c->cmd != NAND_KRV_CMD_PROGRAM)
		fio_wr(nand, NAND_IRQ_STATUS, 0);

	// No command arms the flags before it starts; it relies on the previous request having done so
	// here, or on probe for the first one. Each case of the switch therefore has to leave through
	// this point.
	nand->wait_flags = KRV_WAIT_ALL;
	nand->dma_status = 0;
	// Only the first error is kept. In 1-bit mode a page read makes two requests, and a good spare
	// read must not hide a failed main read.
	if (!nand->err_code)
		nand->err_code = ret;
	// Protection is restored while mutex 9 is still held, so the RTOS does not find the chip
	// unprotected between commands.
	if (wp_lift)
		fio_wr(nand, NAND_CTRL, ctl | NAND_CTRL_WP);
	krv_irqs(nand, false);
	xipc_mutex_unlock(XIPC_MUTEX_ID_NAND);
	return ret;
}

// Starts a new command with zeroed addresses and lengths. control is carried over because probe
// and krv_nand_attach_chip() accumulate the chip's mode bits in it.
static void nand_krv_cmd_init(struct korvantis_nand_info *nand, u32 cmd)
{
	u32 control = nand->cmd.control;

	memset(&nand->cmd, 0, sizeof(nand->cmd));
	nand->cmd.control = control;
	nand->cmd.cmd = cmd;
}

static int nand_krv_reset(struct korvantis_nand_info *nand)
{
	nand_krv_cmd_init(nand, NAND_KRV_CMD_RESET);
	return nand_krv_request(nand);
}

static int nand_krv_read_id(struct korvantis_nand_info *nand)
{
	nand_krv_cmd_init(nand, NAND_KRV_CMD_READ_ID);
	return nand_krv_request(nand);
}

static int nand_krv_read_status(struct korvantis_nand_info *nand)
{
	nand_krv_cmd_init(nand, NAND_KRV_CMD_STATUS);
	return nand_krv_request(nand);
}

static int nand_krv_erase(struct korvantis_nand_info *nand, u32 page)
{
	struct mtd_info *mtd = nand_to_mtd(&nand->chip);

	nand_krv_cmd_init(nand, NAND_KRV_CMD_ERASE);
	// The controller takes byte addresses. The largest chip accepted is 1 GiB, so even its last
	// 2048-byte page, 524287, gives 0x3ffff800 and the product fits in 32 bits.
	nand->cmd.addr = page * mtd->writesize;
	return nand_krv_request(nand);
}

// Common part of page reads and programs. buf is a bus address inside dmabuf, and the contents
// must be in place before a program is requested.
static int nand_krv_data(struct korvantis_nand_info *nand, u32 cmd, u32 page,
			 u32 buf, u32 area, const char *fn)
{
	struct mtd_info *mtd = nand_to_mtd(&nand->chip);
	struct krv_nand_cmd *c = &nand->cmd;

	if (area > KRV_AREA_SPARE_ECC) {
		dev_err(nand->dev, "%s: Wrong area.\n", fn);
		return -EINVAL;
	}
	nand_krv_cmd_init(nand, cmd);
	c->addr = page * mtd->writesize;
	c->buf_phys = buf;
	c->area = area;
	// In the BCH modes main and spare always move together, whatever the area: 2048 bytes to buf
	// and the spare to buf + 2048. The area then affects no register and only appears in the error
	// message.
	if (nand->ecc_bits > 1) {
		c->len = mtd->writesize;
		c->slen = mtd->oobsize;
		c->spare_buf_phys = buf + mtd->writesize;
	} else {
		static const u32 ecc_of_area[] = { 0, 0, 2, 1 };

		// Odd areas are the spare. The table gives the ECC bits for the area: KRV_AREA_MAIN_ECC
		// (2) yields 2 for the main data, and KRV_AREA_SPARE_ECC (3) yields 1 for the spare.
		c->len = area & 1 ? mtd->oobsize : mtd->writesize;
		c->ecc = ecc_of_area[area];
	}
	return nand_krv_request(nand);
}

static int nand_krv_read_data(struct korvantis_nand_info *nand, u32 page,
			      u32 buf, u32 area)
{
	return nand_krv_data(nand, NAND_KRV_CMD_READ, page, buf, area,
			     "nand_krv_read_data");
}

static int nand_krv_write_data(struct korvantis_nand_info *nand, u32 page,
			       u32 buf, u32 area)
{
	return nand_krv_data(nand, NAND_KRV_CMD_PROGRAM, page, buf, area,
			     "nand_krv_write_data");
}

/* -------------------------------------------------------- framework hooks */

static u8 krv_nand_read_byte(struct nand_chip *chip)
{
	struct korvantis_nand_info *nand = to_info(chip);

	// Reading past the buffer yields 0xff, the value of erased flash, and leaves pos where it is.
	if (nand->pos >= KRV_NAND_DMABUF_SIZE)
		return 0xff;
	return nand->dmabuf[nand->pos++];
}

static void krv_nand_read_buf(struct nand_chip *chip, u8 *buf, int len)
{
	struct korvantis_nand_info *nand = to_info(chip);

	// A length that would run past the buffer is refused as a whole: neither buf nor pos changes.
	if (len < 0 || nand->pos + len > KRV_NAND_DMABUF_SIZE)
		return;
	memcpy(buf, nand->dmabuf + nand->pos, len);
	nand->pos += len;
}

// Collects page data and spare in dmabuf between SEQIN and PAGEPROG. Nothing reaches the chip
// until krv_nand_cmdfunc() handles PAGEPROG.
static void krv_nand_write_buf(struct nand_chip *chip, const u8 *buf, int len)
{
	struct korvantis_nand_info *nand = to_info(chip);

	if (len < 0 || nand->pos + len > KRV_NAND_DMABUF_SIZE)
		return;
	memcpy(nand->dmabuf + nand->pos, buf, len);
	nand->pos += len;
}

static void krv_nand_select_chip(struct nand_chip *chip, int cs)
{
	// There is one chip, so selecting 0 and deselecting with -1 need no action; higher numbers are
	// only reported.
	if (cs > 0)
		dev_err(to_info(chip)->dev,
			"%s: Multi-Chip isn't supported yet.\n", __func__);
}

// Empty because krv_nand_cmdfunc() issues whole controller commands, which leaves no command or
// address cycles to drive by hand.
static void krv_nand_cmd_ctrl(struct nand_chip *chip, int dat,
			      unsigned int ctrl)
{
}

static int krv_nand_dev_ready(struct nand_chip *chip)
{
	struct korvantis_nand_info *nand = to_info(chip);

	// Each poll is a complete status request under mutex 9, and its reply lands in dmabuf[0].
	nand_krv_read_status(nand);
	return !!(nand->dmabuf[0] & NAND_STATUS_READY);
}

static int krv_nand_waitfunc(struct nand_chip *chip)
{
	struct korvantis_nand_info *nand = to_info(chip);

	// A program or erase that failed in the controller is reported at once. Otherwise the chip's
	// own status byte decides, and a status read that fails counts as a failed operation too.
	if (nand->err_code)
		return NAND_STATUS_FAIL;
	nand_krv_read_status(nand);
	if (nand->err_code)
		return NAND_STATUS_FAIL;
	return nand->dmabuf[0];
}

// Translates the framework's legacy commands into controller requests. Reads fetch everything into
// dmabuf and set pos for the read hooks; writes are split, with SEQIN setting pos and PAGEPROG
// sending what the write hooks stored.
static void krv_nand_cmdfunc(struct nand_chip *chip, unsigned int command,
			     int column, int page)
{
	struct korvantis_nand_info *nand = to_info(chip);
	struct mtd_info *mtd = nand_to_mtd(chip);
	u32 buf = nand->dmaaddr;
	u32 spare = nand->dmaaddr + mtd->writesize;
	int ret;

	/* the two halves of an erase are one command: keep ERASE1's result */
	if (command != NAND_CMD_ERASE2)
		nand->err_code = 0;

	switch (command) {
	case NAND_CMD_STATUS:
		nand_krv_read_status(nand);
		nand->pos = 0;
		break;
	case NAND_CMD_READID:
		nand_krv_read_id(nand);
		nand->pos = 0;
		break;
	case NAND_CMD_RESET:
		nand_krv_reset(nand);
		break;
	// The controller erases with one command, so all the work is done here and ERASE2 has nothing
	// left to do.
	case NAND_CMD_ERASE1:
		nand_krv_erase(nand, page);
		break;
	case NAND_CMD_ERASE2:
		break;
	case NAND_CMD_READ0:
		nand->pos = column;
		if (nand->ecc_bits > 1) {
			nand_krv_read_data(nand, page, buf, nand->soft_ecc ?
					   KRV_AREA_MAIN : KRV_AREA_MAIN_ECC);
		} else {
			// Two transfers build the same picture that one BCH transfer gives: page data at the
			// start of dmabuf and the spare directly behind it, so later column positions work
			// alike in all modes.
			nand_krv_read_data(nand, page, buf, KRV_AREA_MAIN_ECC);
			nand_krv_read_data(nand, page, spare, KRV_AREA_SPARE);
		}
		break;
	case NAND_CMD_READOOB:
		if (nand->ecc_bits > 1) {
			// The spare cannot be fetched alone in the BCH modes, so the whole page is read and
			// pos skips the data. In 1-bit mode the spare itself lands at the start of the buffer
			// and pos is just the column.
			nand->pos = mtd->writesize;
			nand_krv_read_data(nand, page, buf, nand->soft_ecc ?
					   KRV_AREA_MAIN : KRV_AREA_MAIN_ECC);
		} else {
			nand->pos = column;
			nand_krv_read_data(nand, page, buf, KRV_AREA_SPARE);
		}
		break;
	case NAND_CMD_SEQIN:
		nand->pos = column;
		nand->seqin_column = column;
		nand->seqin_page = page;
		break;
	case NAND_CMD_PAGEPROG:
		// The column given to SEQIN tells a page write from a spare-only write: anything below the
		// page size programs the data, and a column at or beyond it programs just the spare.
		if (nand->seqin_column < mtd->writesize) {
			ret = nand_krv_write_data(nand, nand->seqin_page, buf,
						  nand->soft_ecc ? KRV_AREA_MAIN :
						  KRV_AREA_MAIN_ECC);
			/*
			 * A 1-bit transfer moves one area: the spare bytes
			 * the framework put behind the data follow in a
			 * program of their own (the controller's ECC bytes
			 * are 0xff there, so they stay as it wrote them).
			 */
			if (!ret && nand->ecc_bits == 1)
				nand_krv_write_data(nand, nand->seqin_page,
						    spare, KRV_AREA_SPARE);
		} else if (nand->ecc_bits > 1) {
			// The BCH modes always program main and spare together. Filling the main part with
			// 0xff leaves the page data on the chip as it is, since programming NAND can only turn
			// 1 bits into 0.
			memset(nand->dmabuf, 0xff, mtd->writesize);
			nand_krv_write_data(nand, nand->seqin_page, buf,
					    nand->soft_ecc ? KRV_AREA_SPARE :
					    KRV_AREA_SPARE_ECC);
		} else {
			nand_krv_write_data(nand, nand->seqin_page, spare,
					    KRV_AREA_SPARE);
		}
		break;
	default:
		dev_err(nand->dev, "%s: 0x%x, %d, %d\n", __func__, command,
			column, page);
		break;
	}
}

/* ------------------------------------------------------------------- ECC */

static void krv_nand_hwctl(struct nand_chip *chip, int mode)
{
}

// Reverses the bit order within each byte, because the flash layout and the kernel's BCH library
// number bits from opposite ends. It works byte by byte, so dst and src may be the same buffer.
static void krv_bitrev_copy(u8 *dst, const u8 *src, unsigned int len)
{
	unsigned int i;

	for (i = 0; i < len; i++)
		dst[i] = bitrev8(src[i]);
}

static int krv_nand_calculate_ecc(struct nand_chip *chip, const u8 *dat,
				  u8 *ecc_code)
{
	struct korvantis_nand_info *nand = to_info(chip);

	// With hardware ECC the controller creates the real bytes during the program. 0xff here leaves
	// those cells unprogrammed by the framework's copy, and dat is not touched, so it may be NULL.
	if (!nand->soft_ecc) {
		memset(ecc_code, 0xff, chip->ecc.bytes);
		return 0;
	}
	if (nand->ecc_bits == 1) {
		/* three Hamming bytes; the step's other ECC bytes stay erased */
		memset(ecc_code, 0xff, chip->ecc.bytes);
		return ecc_sw_hamming_calculate(dat, 512, ecc_code, true);
	}

	// Only the 512 data bytes are replaced. The tail of bch_buf keeps the 0xff bytes set at
	// attach, which stand for the spare bytes ahead of the ECC: 531 bytes are encoded in 8-bit
	// mode, 518 in 6-bit mode.
	krv_bitrev_copy(nand->bch_buf, dat, 512);
	// bch_encode() continues from the parity it is handed, so the buffer has to start at zero.
	memset(ecc_code, 0, chip->ecc.bytes);
	bch_encode(nand->bch, nand->bch_buf, 512 + nand->ecc_offset, ecc_code);
	krv_bitrev_copy(ecc_code, ecc_code, chip->ecc.bytes);
	return 0;
}

// Counts 0 bits, so 0xfe adds one and 0xff none. It stops once the count exceeds limit; a result
// above limit means only too many and is not an exact number.
static unsigned int krv_zero_bits(const u8 *p, unsigned int len,
				  unsigned int limit)
{
	unsigned int i, n = 0;

	// The cast matters: ~ works on an int, and without it the inverted upper bits would be passed
	// along too.
	for (i = 0; i < len && n <= limit; i++)
		n += hweight8((u8)~p[i]);
	return n;
}

/* an uncorrectable software-BCH step: a page that is erased but for a few bits */
static int krv_nand_erased_check(struct korvantis_nand_info *nand, u8 *dat)
{
	struct nand_chip *chip = &nand->chip;
	struct mtd_info *mtd = nand_to_mtd(chip);
	// Each step is judged with its share of the spare: 128 / 4 = 32 bytes in 8-bit mode, 64 / 4 =
	// 16 in 6-bit mode with 2048-byte pages.
	unsigned int steps = mtd->writesize / 512, share = mtd->oobsize / steps;
	unsigned int s, n, limit = nand->ecc_bits;
	bool zeros = false;

	// The whole page is examined, not just the step that failed, using the raw copy that the last
	// read left in dmabuf. One step with more zero bits than the ECC strength makes the page count
	// as written, and the error stands.
	for (s = 0; s < steps; s++) {
		n = krv_zero_bits(nand->dmabuf + s * 512, 512, limit);
		if (n)
			zeros = true;
		n += krv_zero_bits(nand->dmabuf + mtd->writesize + s * share,
				   share, limit);
		if (n > limit) {
			dev_err(nand->dev, "ecc unrecoverable error\n");
			return -1;
		}
	}
	// The stray zero bits are hidden from the caller by handing back a fully erased step. The
	// spare's flips alone do not require this.
	if (zeros)
		memset(dat, 0xff, 512);
	return 0;
}

// Corrects one 512-byte step in dat. Returns the number of corrected bits, 0 for a clean or erased
// step, or a negative value; the framework adds these up in its ECC statistics.
static int krv_nand_correct_data(struct nand_chip *chip, u8 *dat, u8 *read_ecc,
				 u8 *calc_ecc)
{
	struct korvantis_nand_info *nand = to_info(chip);
	unsigned int len = 512 + nand->ecc_offset;
	int i, n;

	// The controller has already corrected the data in dmabuf and counted the result, so all that
	// is left to report is whether the transfer itself failed.
	if (!nand->soft_ecc)
		return nand->err_code;
	if (nand->ecc_bits == 1)
		return ecc_sw_hamming_correct(dat, read_ecc, calc_ecc, 512, true);

	krv_bitrev_copy(nand->read_ecc, read_ecc, chip->ecc.bytes);
	krv_bitrev_copy(nand->calc_ecc, calc_ecc, chip->ecc.bytes);
	// With both ECC values supplied, bch_decode() works from their difference and needs no data
	// pointer. Both were bit-reversed above to match the library's order.
	n = bch_decode(nand->bch, NULL, len, nand->read_ecc, nand->calc_ecc,
		       NULL, nand->errloc);
	if (n > 0) {
		for (i = 0; i < n; i++) {
			unsigned int loc = nand->errloc[i];

			// Positions from byte 512 on lie in the 0xff padding or the ECC and need no repair in
			// dat, yet they count as corrected. Since the data was encoded bit-reversed, position
			// 10 is byte 1 with mask 0x80 >> 2 = 0x20.
			if (loc < len * 8 && (loc >> 3) < 512)
				dat[loc >> 3] ^= 0x80 >> (loc & 7);
			dev_dbg(nand->dev, "corrected bitflip %u\n", loc);
		}
		return n;
	}
	if (!n)
		return 0;
	return krv_nand_erased_check(nand, dat);
}

// Programs only the spare of a page from chip->oob_poi. With hardware ECC the ECC positions are
// first set to 0xff, so no stale ECC bytes from the caller's buffer get programmed.
static int krv_nand_write_oob_std(struct nand_chip *chip, int page)
{
	struct korvantis_nand_info *nand = to_info(chip);
	struct mtd_info *mtd = nand_to_mtd(chip);
	int ret, status;

	if (!nand->soft_ecc) {
		u8 *ecc = chip->ecc.calc_buf;
		int i;

		for (i = 0; i < chip->ecc.steps; i++)
			krv_nand_calculate_ecc(chip, NULL, ecc + i * chip->ecc.bytes);
		ret = mtd_ooblayout_set_eccbytes(mtd, ecc, chip->oob_poi, 0,
						 chip->ecc.total);
		if (ret)
			return ret;
	}
	// A column equal to the page size makes PAGEPROG take its spare-only path, and it also puts
	// the spare at the offset where that path expects it.
	krv_nand_cmdfunc(chip, NAND_CMD_SEQIN, mtd->writesize, page);
	krv_nand_write_buf(chip, chip->oob_poi, mtd->oobsize);
	krv_nand_cmdfunc(chip, NAND_CMD_PAGEPROG, -1, -1);
	status = krv_nand_waitfunc(chip);
	return status & NAND_STATUS_FAIL ? -EIO : 0;
}

/* ---------------------------------------------------------- OOB layouts */

static int krv_bch8_ecc(struct mtd_info *mtd, int s, struct mtd_oob_region *r)
{
	if (s >= mtd->writesize / 512)
		return -ERANGE;
	// Slice s is 32 bytes long and ends with the ECC: for s = 1, bytes 51 to 63. The offset 19
	// must agree with ecc_offset, which sets how many bytes the software code covers before the
	// ECC.
	r->offset = 32 * s + 19;
	r->length = 13;
	return 0;
}

static int krv_bch8_free(struct mtd_info *mtd, int s, struct mtd_oob_region *r)
{
	if (s >= mtd->writesize / 512)
		return -ERANGE;
	// Bytes 2 to 18 of each slice are free; for s = 1 that is 34 to 50. Bytes 0 and 1 are offered
	// to nobody, which keeps the bad-block mark in slice 0 out of reach.
	r->offset = 32 * s + 2;
	r->length = 17;
	return 0;
}

static int krv_bch6_ecc(struct mtd_info *mtd, int s, struct mtd_oob_region *r)
{
	if (s >= mtd->writesize / 512)
		return -ERANGE;
	// A 16-byte slice holds 10 ECC bytes at its end: for s = 1, bytes 22 to 31. The 6 bytes before
	// them match ecc_offset for this mode.
	r->offset = 16 * s + 6;
	r->length = 10;
	return 0;
}

static int krv_bch6_free(struct mtd_info *mtd, int s, struct mtd_oob_region *r)
{
	if (s >= mtd->writesize / 512)
		return -ERANGE;
	// Bytes 1 to 5 of each slice; byte 0 is left out in every slice, not just in the first, where
	// it is the bad-block mark.
	r->offset = 16 * s + 1;
	r->length = 5;
	return 0;
}

/*
 * 1-bit ECC: the controller keeps 5 ECC bytes a 512-byte step in the spare,
 * 7 and 3 bytes in each pair of 16-byte slices (bytes 8-12 of a 512-byte
 * page's 16).  The free regions are the rest of the spare, without byte 0,
 * the bad-block mark (and without byte 32, the mark's place in the second
 * pair of slices).
 */
static int krv_ham_ecc(struct mtd_info *mtd, int s, struct mtd_oob_region *r)
{
	// On a 2048-byte page the four regions are bytes 1-7, 29-31, 33-39 and 61-63, 20 bytes in all,
	// which equals four steps of 5 bytes. A single region is therefore not the ECC of a single
	// step.
	int steps = mtd->writesize / 512;

	if (s >= steps)
		return -ERANGE;
	if (mtd->writesize == 512) {
		r->offset = 8;
		r->length = 5;
	} else if (s & 1) {
		r->offset = 16 * s + 13;
		r->length = 3;
	} else {
		r->offset = 16 * s + 1;
		r->length = 7;
	}
	return 0;
}

// Complement of krv_ham_ecc(): on a 2048-byte page bytes 8-15, 16-28, 40-47 and 48-60. A 512-byte
// page has two free regions although it has one step, hence its separate limit.
static int krv_ham_free(struct mtd_info *mtd, int s, struct mtd_oob_region *r)
{
	int steps = mtd->writesize / 512;

	if (mtd->writesize == 512) {
		if (s > 1)
			return -ERANGE;
		r->offset = s ? 13 : 1;
		r->length = s ? 3 : 7;
		return 0;
	}
	if (s >= steps)
		return -ERANGE;
	if (s & 1) {
		r->offset = 16 * s;
		r->length = 13;
	} else {
		r->offset = 16 * s + 8;
		r->length = 8;
	}
	return 0;
}

static const struct mtd_ooblayout_ops krv_bch8_layout = {
	.ecc = krv_bch8_ecc, .free = krv_bch8_free,
};

static const struct mtd_ooblayout_ops krv_bch6_layout = {
	.ecc = krv_bch6_ecc, .free = krv_bch6_free,
};

static const struct mtd_ooblayout_ops krv_ham_layout = {
	.ecc = krv_ham_ecc, .free = krv_ham_free,
};

/* ------------------------------------------------------- bad-block table */

/*
 * Takes the marks of the firmware's bad-block table into the RAM table:
 * the primary copy (or, failing it, the mirror) sits in one of the last
 * good blocks, its spare carrying the copy's signature byte.  Blocks that
 * the firmware marked bad at run time carry no mark of their own.
 */
static void krv_nand_import_bbt(struct korvantis_nand_info *nand)
{
	struct nand_chip *chip = &nand->chip;
	struct mtd_info *mtd = nand_to_mtd(chip);
	unsigned int blocks = mtd_div_by_eb(mtd->size, mtd);
	// The signature sits in the first free byte of slice 0, which is byte 2 in the 8-bit layout
	// and byte 1 in the 6-bit one.
	unsigned int sig_off = nand->ecc_bits == 8 ? 2 : 1;
	static const u8 sigs[] = { KRV_BBT_SIG_PRIMARY, KRV_BBT_SIG_MIRROR };
	struct mtd_oob_ops ops = { .mode = MTD_OPS_PLACE_OOB };
	unsigned int s, i, b, marked = 0;
	u8 *table;
	int ret;

	// The table must fit in one page, which also bounds the index used below. With 2048 blocks,
	// (2048 + 20) / 4 = 517 bytes are needed, well within 2048.
	if (nand->ecc_bits == 1 || (blocks + KRV_BBT_FIRST_ENTRY) / 4 >= mtd->writesize)
		return;
	table = kmalloc(mtd->writesize + mtd->oobsize, GFP_KERNEL);
	if (!table)
		return;
	ops.datbuf = table;
	ops.len = mtd->writesize;
	ops.oobbuf = table + mtd->writesize;
	ops.ooblen = mtd->oobsize;
	// The primary signature is looked for in all candidate blocks, from the last one down, before
	// the mirror is tried. The second loop bound keeps blocks - i from wrapping on a tiny chip.
	for (s = 0; s < ARRAY_SIZE(sigs); s++) {
		for (i = 1; i <= KRV_BBT_SEARCH_BLOCKS && i <= blocks; i++) {
			b = blocks - i;
			if (nand_isbad_bbt(chip, (loff_t)b * mtd->erasesize, 0))
				continue;
			ret = mtd_read_oob(mtd, (loff_t)b * mtd->erasesize, &ops);
			// A page with corrected bit flips is still good data; any other error disqualifies
			// this copy and the search goes on.
			if (ret < 0 && !mtd_is_bitflip(ret))
				continue;
			if (ops.oobbuf[sig_off] == sigs[s])
				goto found;
		}
	}
	kfree(table);
	return;
found:
	for (i = 0; i < blocks; i++) {
		// Block 5 is entry 25: byte 25 / 4 = 6, shifted right by 2 * 1, so its mark is bits 2-3 of
		// byte 6. Only the value 3 means good.
		unsigned int e = i + KRV_BBT_FIRST_ENTRY;
		u8 mark = table[e / 4] >> (2 * (e % 4)) & 3;

		if (mark != KRV_BBT_GOOD &&
		    !nand_isbad_bbt(chip, (loff_t)i * mtd->erasesize, 0)) {
			// With NAND_BBT_USE_FLASH cleared at attach, this changes just the table in RAM;
			// nothing is written to the chip. Blocks already known as bad were skipped, so they
			// are not counted twice.
			nand_markbad_bbt(chip, (loff_t)i * mtd->erasesize);
			mtd->ecc_stats.badblocks++;
			marked++;
		}
	}
	if (marked)
		dev_info(nand->dev, "%u blocks bad in the firmware's table\n",
			 marked);
	kfree(table);
}

/* ----------------------------------------------------------------- probe */

/*
 * The spare layout must fit the chip's spare: every ECC and free region
 * inside it, none overlapping another, none on the bad-block mark, and the
 * ECC regions holding every step's ECC bytes.
 */
static int krv_nand_check_layout(struct korvantis_nand_info *nand)
{
	struct nand_chip *chip = &nand->chip;
	struct mtd_info *mtd = nand_to_mtd(chip);
	u32 steps = mtd->writesize / 512, ecc_total = 0;
	struct mtd_oob_region r;
	unsigned long *used;
	int kind, s, ret = 0;

	used = bitmap_zalloc(mtd->oobsize, GFP_KERNEL);
	if (!used)
		return -ENOMEM;
	// One bit per spare byte. Claiming the bad-block mark beforehand makes any region that covers
	// it fail as an overlap.
	set_bit(chip->badblockpos, used);
	// Pass 0 walks the ECC regions and pass 1 the free ones. -ERANGE is the normal end of a list,
	// while any other error aborts the check.
	for (kind = 0; kind < 2 && !ret; kind++) {
		for (s = 0; !ret; s++) {
			ret = kind ? mtd->ooblayout->free(mtd, s, &r) :
				     mtd->ooblayout->ecc(mtd, s, &r);
			if (ret == -ERANGE) {
				ret = 0;
				break;
			}
			if (ret)
				break;
			// The order keeps the arithmetic in range: the offset is known to be below oobsize
			// before it is subtracted. find_next_bit() returning less than the region's end means
			// a byte is already taken.
			if (!r.length || r.offset >= mtd->oobsize ||
			    r.length > mtd->oobsize - r.offset ||
			    find_next_bit(used, r.offset + r.length, r.offset) <
			    r.offset + r.length) {
				ret = -EINVAL;
				break;
			}
			bitmap_set(used, r.offset, r.length);
			if (!kind)
				ecc_total += r.length;
		}
	}
	bitmap_free(used);
	// The regions must add up to exactly what the steps need, for example 4 * 13 = 52 bytes in
	// 8-bit mode.
	if (!ret && ecc_total != steps * chip->ecc.bytes)
		ret = -EINVAL;
	if (ret)
		dev_err(nand->dev, "OOB layout does not fit in %u spare bytes\n",
			mtd->oobsize);
	return ret;
}

// Called by nand_scan() once the chip is identified. It fixes the spare size, ECC parameters and
// layout, prepares software BCH if it is used, and completes the control word with the chip's
// address width and size.
static int krv_nand_attach_chip(struct nand_chip *chip)
{
	struct korvantis_nand_info *nand = to_info(chip);
	struct mtd_info *mtd = nand_to_mtd(chip);
	struct nand_memory_organization *memorg = nanddev_get_memorg(&chip->base);
	u32 need_spare, steps;
	int ret;
	u64 size;
	static const struct {
		u64 size;
		u32 code;
	} sizes[] = {
		{ SZ_8M, 0 }, { SZ_16M, 1 }, { SZ_32M, 2 }, { SZ_64M, 3 },
		{ SZ_128M, 4 }, { SZ_256M, 5 }, { SZ_512M, 6 }, { SZ_1G, 7 },
	};
	int i, code = -1;

	/*
	 * Linux never writes a bad-block table on this chip: the firmware
	 * keeps its own in the last blocks.  The framework builds its table
	 * in RAM from the marks.
	 */
	chip->bbt_options &= ~(NAND_BBT_USE_FLASH | NAND_BBT_CREATE |
			       NAND_BBT_WRITE | NAND_BBT_NO_OOB);

	if (nand->ecc_bits != 1 && nand->ecc_bits != 6 && nand->ecc_bits != 8)
		return -EINVAL;
	if (mtd->writesize != 2048 && mtd->writesize != 512)
		return -EINVAL;
	steps = mtd->writesize / 512;

	/*
	 * The chip's ID gives 16 spare bytes a sector; the ECC mode of the
	 * board (straps or device tree) decides the slices the chip has.
	 */
	need_spare = nand->ecc_bits == 8 ? 32 * steps :
		     nand->ecc_bits == 6 ? 16 * steps : 0;
	// A 2048-byte page reported with 64 spare bytes grows to 128 in 8-bit mode. The memory
	// organization and the mtd size are changed together, since the NAND core uses both.
	if (mtd->oobsize < need_spare) {
		memorg->oobsize = need_spare;
		mtd->oobsize = need_spare;
	}
	// Four 32-byte slices are the minimum here, so 8-bit ECC works only with 2048-byte pages; a
	// 512-byte page would have 32 spare bytes and is refused.
	if (nand->ecc_bits == 8 && mtd->oobsize < 128)
		return -EINVAL;

	chip->ecc.engine_type = NAND_ECC_ENGINE_TYPE_ON_HOST;
	chip->ecc.placement = NAND_ECC_PLACEMENT_OOB;
	chip->ecc.size = 512;
	chip->ecc.strength = nand->ecc_bits;
	chip->ecc.hwctl = krv_nand_hwctl;
	chip->ecc.calculate = krv_nand_calculate_ecc;
	chip->ecc.correct = krv_nand_correct_data;
	chip->ecc.write_oob = krv_nand_write_oob_std;
	switch (nand->ecc_bits) {
	case 8:
		chip->ecc.bytes = 13;
		nand->ecc_offset = 19;
		mtd_set_ooblayout(mtd, &krv_bch8_layout);
		break;
	case 6:
		chip->ecc.bytes = 10;
		nand->ecc_offset = 6;
		mtd_set_ooblayout(mtd, &krv_bch6_layout);
		break;
	default:
		chip->ecc.bytes = 5;
		nand->ecc_offset = 0;
		mtd_set_ooblayout(mtd, &krv_ham_layout);
		break;
	}
	/* the firmware's spare layout: byte 0 of the first slice, whatever the page */
	chip->badblockpos = NAND_BBM_POS_LARGE;
	ret = krv_nand_check_layout(nand);
	if (ret)
		return ret;

	if (nand->soft_ecc && nand->ecc_bits > 1) {
		// m is the number of bits needed for the protected length: 531 * 8 + 1 = 4249 gives 13,
		// and so does 518 * 8 + 1 = 4145. t follows from the ECC bytes: 104 / 13 = 8 and 80 / 13 =
		// 6.
		unsigned int m = fls((512 + nand->ecc_offset) * 8 + 1);
		unsigned int t = 8 * chip->ecc.bytes / m;

		nand->bch = bch_init(m, t, 0, false);
		if (!nand->bch)
			return -EINVAL;
		nand->errloc = devm_kcalloc(nand->dev, nand->ecc_bits,
					    sizeof(*nand->errloc), GFP_KERNEL);
		nand->bch_buf = devm_kmalloc(nand->dev, 512 + nand->ecc_offset,
					     GFP_KERNEL);
		// The core does not call detach_chip after a failed attach, so the BCH state must be
		// released on each error path here. The two arrays belong to the device and go with it.
		if (!nand->errloc || !nand->bch_buf) {
			bch_free(nand->bch);
			nand->bch = NULL;
			return -ENOMEM;
		}
		memset(nand->bch_buf + 512, 0xff, nand->ecc_offset);
		// Outside nand_krv_request() nothing else holds the mutex for this register write, so it
		// is taken here against the RTOS.
		xipc_mutex_lock(XIPC_MUTEX_ID_NAND);
		nand_krv_enable_dsm(nand);
		xipc_mutex_unlock(XIPC_MUTEX_ID_NAND);
	}

	size = nanddev_target_size(&chip->base);
	// More than 65536 pages need a third page-address cycle. 128 MiB of 2048-byte pages is exactly
	// 65536 and still uses two; 256 MiB needs three.
	if (mtd->size >> chip->page_shift > 65536)
		nand->cmd.control |= NAND_CTRL_PAGE_ADDR3;
	else
		nand->cmd.control &= ~NAND_CTRL_PAGE_ADDR3;
	for (i = 0; i < ARRAY_SIZE(sizes); i++)
		if (sizes[i].size == size)
			code = sizes[i].code;
	if (code < 0) {
		dev_err(nand->dev, "Unexpected NAND flash chipsize %lld. Aborting\n",
			size);
		if (nand->bch)
			bch_free(nand->bch);
		nand->bch = NULL;
		return -ENXIO;
	}
	// Probe may have set all size bits as a provisional value for identification, so the field is
	// cleared before the real code is inserted.
	nand->cmd.control &= ~NAND_CTRL_SIZE_MASK;
	nand->cmd.control |= code << NAND_CTRL_SIZE_SHIFT;
	return 0;
}

static void krv_nand_detach_chip(struct nand_chip *chip)
{
	struct korvantis_nand_info *nand = to_info(chip);

	if (nand->bch)
		bch_free(nand->bch);
	nand->bch = NULL;
}

static const struct nand_controller_ops krv_nand_controller_ops = {
	.attach_chip = krv_nand_attach_chip,
	.detach_chip = krv_nand_detach_chip,
};

static int korvantis_nand_system_event(struct notifier_block *nb,
				       unsigned long val, void *data)
{
	struct korvantis_nand_info *nand =
		container_of(nb, struct korvantis_nand_info, nb);

	switch (val) {
	case KORV_EVENT_PRE_CPUFREQ:
		dev_dbg(nand->dev, "%s: Pre Change\n", __func__);
		// The semaphore starts at 1 and stays taken from the pre-change to the post-change event,
		// so the two must come in pairs. down() can sleep, so the events have to be delivered in a
		// context that allows it.
		down(&nand->clk_sem);
		break;
	case KORV_EVENT_POST_CPUFREQ:
		dev_dbg(nand->dev, "%s: Post Change\n", __func__);
		up(&nand->clk_sem);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

// Releases as many handlers as were installed, in reverse order. The count is reset, so calling it
// after an early set-up failure or a second time does nothing.
static void krv_nand_free_irqs(struct korvantis_nand_info *nand)
{
	if (nand->irqs_requested > 2)
		free_irq(nand->fdma_irq, nand);
	if (nand->irqs_requested > 1)
		free_irq(nand->dma_irq, nand);
	if (nand->irqs_requested > 0)
		free_irq(nand->cmd_irq, nand);
	nand->irqs_requested = 0;
}

// Collects the resources, resets the controller and installs the handlers. Called with mutex 9
// held because the reset hits hardware the RTOS uses too. On failure it returns at once and leaves
// irqs_requested for probe's clean-up.
static int krv_nand_setup(struct platform_device *pdev,
			  struct korvantis_nand_info *nand)
{
	struct device *dev = &pdev->dev;
	struct device_node *np = dev->of_node;
	struct resource *res;
	u32 v;
	int ret;

	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		dev_err(dev, "No mem resource for fio_reg!\n");
		return -ENXIO;
	}
	nand->fio = krv_devm_regmap(dev, res, "fio");
	if (IS_ERR(nand->fio)) {
		dev_err(dev, "devm_ioremap() failed\n");
		return -ENOMEM;
	}
	res = platform_get_resource(pdev, IORESOURCE_MEM, 1);
	if (!res) {
		dev_err(dev, "No mem resource for fdma_reg!\n");
		return -ENXIO;
	}
	nand->fdma = krv_devm_regmap(dev, res, "fdma");
	if (IS_ERR(nand->fdma)) {
		dev_err(dev, "devm_ioremap() failed\n");
		return -ENOMEM;
	}
	res = platform_get_resource(pdev, IORESOURCE_MEM, 2);
	if (!res) {
		dev_err(dev, "No mem resource for fifo base!\n");
		return -ENXIO;
	}
	nand->fifo = res->start;

	nand->cmd_irq = platform_get_irq(pdev, 0);
	if (nand->cmd_irq < 0) {
		dev_err(dev, "no irq for cmd_irq!\n");
		return -ENODEV;
	}
	nand->dma_irq = platform_get_irq(pdev, 1);
	if (nand->dma_irq < 0) {
		dev_err(dev, "no irq for dma_irq!\n");
		return -ENODEV;
	}
	nand->fdma_irq = platform_get_irq(pdev, 2);
	if (nand->fdma_irq < 0) {
		dev_err(dev, "no irq for fdma_irq!\n");
		return -ENODEV;
	}

	nand->rct = syscon_regmap_lookup_by_phandle(np, "krv,rct-regmap");
	if (IS_ERR(nand->rct)) {
		dev_err(dev, "no rct regmap!\n");
		return PTR_ERR(nand->rct);
	}
	nand->enable_wp = of_property_read_bool(np, "krv,enable-wp");
	if (of_property_read_variable_u32_array(np, "krv,timing", nand->timing,
						ARRAY_SIZE(nand->timing),
						ARRAY_SIZE(nand->timing)) < 0) {
		dev_dbg(dev, "No timing defined!\n");
		memset(nand->timing, 0, sizeof(nand->timing));
	}
	// The property's value is the ECC strength and also switches to software ECC. If it is absent
	// or 0, probe takes the strength from the boot straps instead.
	if (!of_property_read_u32(np, "krv,soft-ecc", &v) && v) {
		nand->ecc_bits = v;
		nand->soft_ecc = true;
	}

	// The reset is held for at least a millisecond, and another passes after its release before
	// the first register access.
	regmap_write(nand->rct, RCT_FIO_RESET, 8);
	usleep_range(1000, 1100);
	regmap_write(nand->rct, RCT_FIO_RESET, 0);
	usleep_range(1000, 1100);
	v = fio_rd(nand, FIO_CTRL);
	fio_wr(nand, FIO_CTRL, v | FIO_CTRL_RANDOM_READ);
	usleep_range(3000, 3100);
	fio_wr(nand, FIO_CTRL, v & ~FIO_CTRL_RANDOM_READ);
	// Old DMA status is wiped and the channel idled before the handlers are installed, so they do
	// not start with a leftover completion.
	fdma_wr(nand, FDMA_STA, 0);
	fdma_wr(nand, FDMA_SPR_STA, 0);
	fdma_wr(nand, FDMA_CTRL, FDMA_CTRL_IDLE);
	fio_wr(nand, NAND_CTRL, nand->cmd.control);

	ret = request_irq(nand->cmd_irq, nand_fiocmd_isr_handler,
			  IRQF_SHARED | IRQF_TRIGGER_HIGH, "fio_cmd_irq", nand);
	if (ret) {
		dev_err(dev, "Could not register fio_cmd_irq %d!\n", nand->cmd_irq);
		return ret;
	}
	nand->irqs_requested = 1;
	ret = request_irq(nand->dma_irq, nand_fiodma_isr_handler,
			  IRQF_SHARED | IRQF_TRIGGER_HIGH, "fio_dma_irq", nand);
	if (ret) {
		dev_err(dev, "Could not register fio_dma_irq %d!\n", nand->dma_irq);
		return ret;
	}
	nand->irqs_requested = 2;
	ret = request_irq(nand->fdma_irq, korvantis_fdma_isr_handler,
			  IRQF_SHARED | IRQF_TRIGGER_HIGH, "fdma_irq", nand);
	if (ret) {
		dev_err(dev, "Could not register fdma_irq %d!\n", nand->fdma_irq);
		return ret;
	}
	nand->irqs_requested = 3;
	// request_irq() leaves the lines enabled. This one disable establishes the off state that the
	// enable and disable pair in nand_krv_request() builds on.
	krv_irqs(nand, false);
	return 0;
}

static int korvantis_nand_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct korvantis_nand_info *nand;
	struct nand_chip *chip;
	struct mtd_info *mtd;
	u32 sys = 0;
	int ret;

	nand = devm_kzalloc(dev, sizeof(*nand), GFP_KERNEL);
	if (!nand)
		return -ENOMEM;
	nand->dev = dev;
	nand_controller_init(&nand->controller);
	nand->controller.ops = &krv_nand_controller_ops;
	init_waitqueue_head(&nand->wq);
	nand->wait_flags = KRV_WAIT_ALL;
	sema_init(&nand->clk_sem, 1);

	nand->dmabuf = dma_alloc_coherent(dev, KRV_NAND_DMABUF_SIZE,
					  &nand->dmaaddr, GFP_KERNEL);
	if (!nand->dmabuf) {
		dev_err(dev, "dma_alloc_coherent failed!\n");
		return -ENOMEM;
	}
	// The DMA registers and the buffer fields in krv_nand_cmd are 32 bits wide, so a buffer above
	// 4 GiB or off an 8-byte boundary cannot be used.
	if (nand->dmaaddr & 7 || upper_32_bits(nand->dmaaddr)) {
		ret = -ENOMEM;
		goto err_dma;
	}

	xipc_mutex_lock(XIPC_MUTEX_ID_NAND);
	ret = krv_nand_setup(pdev, nand);
	xipc_mutex_unlock(XIPC_MUTEX_ID_NAND);
	if (ret)
		goto err_irq;

	// Without the software-ECC property the straps choose the strength: no BCH gives 1, BCH gives
	// 6, or 8 with the BCH8 bit as well.
	regmap_read(nand->rct, RCT_SYS_CONFIG, &sys);
	if (!nand->soft_ecc) {
		if (!(sys & RCT_SYS_BCH))
			nand->ecc_bits = 1;
		else
			nand->ecc_bits = sys & RCT_SYS_BCH8 ? 8 : 6;
	}
	dev_info(dev, "in %secc-[%d]bit mode\n", nand->soft_ecc ? "soft " : "",
		 nand->ecc_bits);

	if (sys & RCT_SYS_READ_CONFIRM)
		nand->cmd.control |= NAND_CTRL_READ_CONFIRM;
	if (sys & RCT_SYS_PAGE_2K)
		nand->cmd.control |= NAND_CTRL_COL_ADDR2 | NAND_CTRL_SIZE_MASK;
	// The control word has to be usable before nand_scan(), which already resets the chip and
	// reads its ID through krv_nand_cmdfunc(). krv_nand_attach_chip() refines the address and size
	// bits afterwards.
	nand->cmd.control |= NAND_CTRL_PAGE_ADDR3 | NAND_CTRL_READ_ID4 |
			     NAND_CTRL_IRQ_EN;
	if (nand->enable_wp)
		nand->cmd.control |= NAND_CTRL_WP;

	chip = &nand->chip;
	mtd = nand_to_mtd(chip);
	mtd->dev.parent = dev;
	mtd->name = "korv_nand";
	nand_set_flash_node(chip, dev->of_node);
	chip->controller = &nand->controller;
	chip->legacy.read_byte = krv_nand_read_byte;
	chip->legacy.read_buf = krv_nand_read_buf;
	chip->legacy.write_buf = krv_nand_write_buf;
	chip->legacy.select_chip = krv_nand_select_chip;
	chip->legacy.cmd_ctrl = krv_nand_cmd_ctrl;
	chip->legacy.dev_ready = krv_nand_dev_ready;
	chip->legacy.cmdfunc = krv_nand_cmdfunc;
	chip->legacy.waitfunc = krv_nand_waitfunc;
	chip->legacy.chip_delay = 0;
	// A program transfer covers a full page, so the framework must not split pages into separately
	// written parts.
	chip->options |= NAND_NO_SUBPAGE_WRITE;

	ret = nand_scan(chip, 1);
	if (ret)
		goto err_irq;
	mtd->name = "korv_nand";
	// The import needs the RAM table that nand_scan() builds, and it comes before registration so
	// that partitions and their users see the firmware's bad blocks from the start.
	krv_nand_import_bbt(nand);

	ret = mtd_device_parse_register(mtd, NULL, NULL, NULL, 0);
	if (ret)
		goto err_nand;

	// Registered last, when nothing can fail any more, so the error paths have no notifier to take
	// back.
	nand->nb.notifier_call = korvantis_nand_system_event;
	korvantis_register_event_notifier(&nand->nb);
	platform_set_drvdata(pdev, nand);
	return 0;

// The labels undo the steps in reverse. A failed nand_scan() cleans up after itself, so only a
// failed registration needs nand_cleanup(), which also frees the BCH state through detach_chip.
err_nand:
	nand_cleanup(chip);
err_irq:
	krv_nand_free_irqs(nand);
err_dma:
	dma_free_coherent(dev, KRV_NAND_DMABUF_SIZE, nand->dmabuf, nand->dmaaddr);
	return ret;
}

static int korvantis_nand_remove(struct platform_device *pdev)
{
	struct korvantis_nand_info *nand = platform_get_drvdata(pdev);
	struct nand_chip *chip = &nand->chip;
	int ret;

	korvantis_unregister_event_notifier(&nand->nb);
	// The MTD device goes first so that no new requests arrive; then the chip, the handlers and
	// finally the buffer they all worked with are released.
	ret = mtd_device_unregister(nand_to_mtd(chip));
	WARN_ON(ret);
	nand_cleanup(chip);
	krv_nand_free_irqs(nand);
	dma_free_coherent(&pdev->dev, KRV_NAND_DMABUF_SIZE, nand->dmabuf,
			  nand->dmaaddr);
	return 0;
}

static int korvantis_nand_suspend(struct device *dev)
{
	struct korvantis_nand_info *nand = dev_get_drvdata(dev);

	// These disables nest on top of the one left after each request, so every suspend needs
	// exactly one resume to bring the count back.
	disable_irq(nand->dma_irq);
	disable_irq(nand->cmd_irq);
	return 0;
}

static int korvantis_nand_resume(struct device *dev)
{
	struct korvantis_nand_info *nand = dev_get_drvdata(dev);

	enable_irq(nand->cmd_irq);
	enable_irq(nand->dma_irq);
	return 0;
}

// The restored image was saved after the freeze callback had disabled the interrupts, so restoring
// has to enable them again just as a resume does.
static int korvantis_nand_restore(struct device *dev)
{
	return korvantis_nand_resume(dev);
}

static const struct dev_pm_ops korvantis_nand_pm_ops = {
	.suspend = korvantis_nand_suspend,
	.resume = korvantis_nand_resume,
	.freeze = korvantis_nand_suspend,
	.thaw = korvantis_nand_resume,
	.restore = korvantis_nand_restore,
};

static const struct of_device_id korvantis_nand_of_match[] = {
	{ .compatible = "korvantis,nand" },
	{ }
};
MODULE_DEVICE_TABLE(of, korvantis_nand_of_match);

static struct platform_driver korvantis_nand_driver = {
	.probe = korvantis_nand_probe,
	.remove = korvantis_nand_remove,
	.driver = {
		.name = "korvantis-nand",
		.of_match_table = korvantis_nand_of_match,
		.pm = &korvantis_nand_pm_ops,
	},
};

static int __init krv_nand_driver_init(void)
{
	return platform_driver_register(&korvantis_nand_driver);
}
device_initcall(krv_nand_driver_init);

static void __exit krv_nand_driver_exit(void)
{
	platform_driver_unregister(&korvantis_nand_driver);
}
module_exit(krv_nand_driver_exit);

MODULE_DESCRIPTION("Korvantis NAND controller");
MODULE_LICENSE("GPL");
