// SPDX-License-Identifier: GPL-2.0
/*
 * Test model of the flash I/O block, the flash DMA and the NAND chip: see
 * korvantis_nand_model.h.
 */
#include <linux/io.h>
#include <linux/korvlink/xipc_mutex.h>
#include <linux/slab.h>
#include <linux/string.h>

#include <linux/korvlink/test/xipc_peer.h>
#include "korvantis_nand.h"
#include "korvantis_nand_ecc.h"
#include "korvantis_nand_model.h"

// Bounds the page numbers krvm_set_raw() and krvm_load_image() accept. It uses the large chip's
// block size, while krvm_transfer() takes its bound from krvm_ppb(), so that follows the chip ID.
#define KRVM_TOTAL_PAGES	(KRVM_BLOCKS * KRVM_PAGES_PER_BLOCK)

// krv_nand_ecc_check() copies a page's whole spare into a stack array of KRV_NAND_ECC_SPARE_MAX
// bytes, so the largest spare of the model has to fit there.
static_assert(KRVM_SPARE_MAX <= KRV_NAND_ECC_SPARE_MAX);
// Bits of chip_status: a good program or erase leaves 0xe0, a failed one 0xe1, and one refused by
// write protect 0x61.
#define KRVM_ST_FAIL		0x01
#define KRVM_ST_READY		0x60
#define KRVM_ST_NOT_WP		0x80

/* the small-page chip (ID 0x75, 32 MiB): 512-byte pages, 32 a block */
static bool krvm_small(struct krv_nand_model *m)
{
	// The geometry is derived from dev_id at each call, so dev_id has to be set before pages are
	// stored; changing it later would cut the stored bytes differently.
	return m->dev_id == 0x75;
}

static u32 krvm_page(struct krv_nand_model *m)
{
	return krvm_small(m) ? 512 : KRVM_PAGE;
}

static u32 krvm_ppb(struct krv_nand_model *m)
{
	return krvm_small(m) ? 32 : KRVM_PAGES_PER_BLOCK;
}

static u32 krvm_sectors(struct krv_nand_model *m)
{
	return krvm_page(m) / 512;
}

// Bytes in use of a page buffer, e.g. 512 + 16 = 528 on the small chip with 16 spare bytes.
// Buffers are allocated with KRVM_RAW_MAX whatever the geometry.
static u32 krvm_raw_size(struct krv_nand_model *m)
{
	return krvm_page(m) + m->spare;
}

static struct krv_nand_ecc_geo krvm_geo(struct krv_nand_model *m)
{
	return (struct krv_nand_ecc_geo){ .page = krvm_page(m), .spare = m->spare };
}

// The spare size decides the mode: 2,048 main and 128 spare bytes give four slices of 32, so
// 8-bit; with 64 spare bytes the slices are 16, so 6-bit.
static bool krvm_bch8(struct krv_nand_model *m)
{
	struct krv_nand_ecc_geo g = krvm_geo(m);

	return krv_nand_ecc_bch8(&g);
}

static void krvm_fault(struct krv_nand_model *m, const char *fmt, ...)
{
	va_list ap;

	// The first fault is kept, since later ones are often its consequences. Recording one does not
	// stop the operation; each caller decides whether to go on. krvm_reset() clears it.
	if (m->fault[0])
		return;
	va_start(ap, fmt);
	vsnprintf(m->fault, sizeof(m->fault), fmt, ap);
	va_end(ap);
}

/* ---------------------------------------------------------------- the chip */

void krvm_fill_parity(struct krv_nand_model *m, const u8 *main, u8 *spare)
{
	struct krv_nand_ecc_geo g = krvm_geo(m);

	// Overwrites just the parity tail of each slice: of 32 bytes the first 19 are input and the
	// last 13 are parity.
	krv_nand_ecc_fill_parity(&g, main, spare);
}

void krvm_get_raw(struct krv_nand_model *m, u32 page, u8 *raw)
{
	// A page without an entry is an erased page and reads as 0xff; erasing therefore just drops
	// entries.
	u8 *p = xa_load(&m->pages, page);

	if (p)
		memcpy(raw, p, krvm_raw_size(m));
	else
		memset(raw, 0xff, krvm_raw_size(m));
}

/*
 * The page tables are also changed under the model's interrupt-safe lock, so
 * their own lock is only ever taken with interrupts off.
 */
static int krvm_xa_store(struct xarray *xa, unsigned long index, void *entry)
{
	unsigned long flags;
	void *old;

	xa_lock_irqsave(xa, flags);
	// GFP_ATOMIC because interrupts are off here, even when the caller itself could sleep.
	old = __xa_store(xa, index, entry, GFP_ATOMIC);
	xa_unlock_irqrestore(xa, flags);
	// The old entry is checked for an error code but not freed, so callers store only at an index
	// where xa_load() found nothing.
	return xa_err(old);
}

// Hands the removed entry to the caller, who frees it; NULL if there was none, which kfree()
// accepts.
static void *krvm_xa_erase(struct xarray *xa, unsigned long index)
{
	unsigned long flags;
	void *old;

	xa_lock_irqsave(xa, flags);
	old = __xa_erase(xa, index);
	xa_unlock_irqrestore(xa, flags);
	return old;
}

// Returns the page's stored buffer, creating an erased one if needed. The xarray owns it, so
// callers must not free it. Callers under the model's lock pass GFP_ATOMIC.
static u8 *krvm_page_slot(struct krv_nand_model *m, u32 page, gfp_t gfp)
{
	u8 *p = xa_load(&m->pages, page);

	if (p)
		return p;
	p = kmalloc(KRVM_RAW_MAX, gfp);
	if (!p)
		return NULL;
	// Must start as all ones: krvm_program_page() ANDs its data into this buffer.
	memset(p, 0xff, KRVM_RAW_MAX);
	if (krvm_xa_store(&m->pages, page, p)) {
		kfree(p);
		return NULL;
	}
	return p;
}

// Test setup: replaces the stored bytes outright, without the AND of a real program, and leaves
// counters, chip status and injected flips alone. It may sleep.
void krvm_set_raw(struct krv_nand_model *m, u32 page, const u8 *raw)
{
	u8 *p;

	if (page >= KRVM_TOTAL_PAGES)
		return;
	p = krvm_page_slot(m, page, GFP_KERNEL);
	if (p)
		memcpy(p, raw, krvm_raw_size(m));
}

// Stores a page as a BCH program would leave it on an erased block. Parity bytes in the caller's
// spare are ignored: they are recomputed in the private copy.
void krvm_write_page(struct krv_nand_model *m, u32 page, const u8 *main,
		     const u8 *spare)
{
	u8 *raw = kmalloc(KRVM_RAW_MAX, GFP_KERNEL);

	if (!raw)
		return;
	memcpy(raw, main, krvm_page(m));
	memcpy(raw + krvm_page(m), spare, m->spare);
	krvm_fill_parity(m, raw, raw + krvm_page(m));
	krvm_set_raw(m, page, raw);
	kfree(raw);
}

void krvm_mark_factory_bad(struct krv_nand_model *m, u32 block)
{
	u8 *raw = kmalloc(KRVM_RAW_MAX, GFP_KERNEL);
	int p;

	if (!raw || block >= KRVM_BLOCKS) {
		kfree(raw);
		return;
	}
	// Makes later programs and erases of this block fail, so the mark below survives an erase
	// attempt.
	set_bit(block, m->factory_bad);
	memset(raw, 0xff, KRVM_RAW_MAX);
	raw[krvm_page(m)] = 0;	/* spare byte 0, no valid parity */
	// The mark goes into the first two pages of the block: on the small chip, block 3 gets it in
	// pages 96 and 97.
	for (p = 0; p < 2; p++)
		krvm_set_raw(m, block * krvm_ppb(m) + p, raw);
	kfree(raw);
}

// Sets how many bits read wrong in one sector; a new count replaces the old one and 0 removes it.
// The stored page is unchanged, and the count lasts until the block is erased. With 6-bit BCH, 5
// flips read as corrected and 7 as uncorrectable.
void krvm_inject_flips(struct krv_nand_model *m, u32 page, unsigned int sector,
		       unsigned int bits)
{
	u8 *f = xa_load(&m->flips, page);

	if (!f) {
		f = kzalloc(KRVM_SECTORS, GFP_KERNEL);
		if (!f || krvm_xa_store(&m->flips, page, f)) {
			kfree(f);
			return;
		}
	}
	if (sector < KRVM_SECTORS)
		f[sector] = bits;
}

/* reads one page with the controller's BCH verdict; returns the verdict bits */
static void krvm_read_page(struct krv_nand_model *m, u32 page, u8 *main,
			   u8 *spare, bool bch, bool skip_blank, bool *unc,
			   bool *corr, u32 *max_corr, int *first)
{
	// Runs under the model's lock with interrupts off, so it must not sleep.
	u8 *raw = kmalloc(KRVM_RAW_MAX, GFP_ATOMIC);
	struct krv_nand_ecc_geo g = krvm_geo(m);
	struct krv_nand_ecc_verdict v = {
		.unc = *unc, .corr = *corr, .max_corr = *max_corr, .first = *first,
	};

	if (!raw) {
		krvm_fault(m, "out of memory");
		return;
	}
	m->reads++;
	krvm_get_raw(m, page, raw);
	// Flips are applied to the buffer just for sectors that fail the check; a corrected sector is
	// copied out with its stored bytes. Without BCH the flips are ignored.
	if (bch)
		krv_nand_ecc_check(&g, raw, xa_load(&m->flips, page), skip_blank, &v);
	*unc = v.unc;
	*corr = v.corr;
	*max_corr = v.max_corr;
	*first = v.first;
	// Data is delivered even when the verdict is uncorrectable, so the reader has to look at the
	// ECC status.
	memcpy(main, raw, krvm_page(m));
	memcpy(spare, raw + krvm_page(m), m->spare);
	kfree(raw);
}

static bool krvm_program_page(struct krv_nand_model *m, u32 page, const u8 *main,
			      const u8 *spare, bool bch, bool wp)
{
	u32 block = page / krvm_ppb(m), i;
	u8 *data = m->scratch[0];
	u8 *p;

	// Counts attempts, including those refused below.
	m->programs++;
	if (wp) {
		m->chip_status = KRVM_ST_READY | KRVM_ST_FAIL;
		return false;
	}
	if (test_bit(block, m->factory_bad) || test_bit(block, m->fail_program)) {
		m->chip_status = KRVM_ST_READY | KRVM_ST_NOT_WP | KRVM_ST_FAIL;
		return false;
	}
	// Works on a scratch copy, so that filling in the parity does not change the caller's memory.
	// The 1-bit path passes scratch[1] as source, hence scratch[0] here.
	memmove(data, main, krvm_page(m));
	memmove(data + krvm_page(m), spare, m->spare);
	if (bch)
		krvm_fill_parity(m, data, data + krvm_page(m));
	p = krvm_page_slot(m, page, GFP_ATOMIC);
	if (!p) {
		krvm_fault(m, "out of memory");
		return false;
	}
	// Programming can clear bits but not set them: 0x3c programmed over 0xf0 leaves 0x30. Setting
	// them again takes an erase.
	for (i = 0; i < krvm_raw_size(m); i++)
		p[i] &= data[i];
	m->chip_status = KRVM_ST_READY | KRVM_ST_NOT_WP;
	return true;
}

// Erases by dropping the block's entries, as missing pages read as 0xff. The injected flips go
// too. A refused erase counts as well but changes no page.
static void krvm_erase_block(struct krv_nand_model *m, u32 block, bool wp)
{
	u32 p;

	m->erases++;
	if (wp) {
		m->chip_status = KRVM_ST_READY | KRVM_ST_FAIL;
		return;
	}
	if (test_bit(block, m->factory_bad) || test_bit(block, m->fail_erase)) {
		m->chip_status = KRVM_ST_READY | KRVM_ST_NOT_WP | KRVM_ST_FAIL;
		return;
	}
	for (p = block * krvm_ppb(m); p < (block + 1) * krvm_ppb(m); p++) {
		kfree(krvm_xa_erase(&m->pages, p));
		kfree(krvm_xa_erase(&m->flips, p));
	}
	m->chip_status = KRVM_ST_READY | KRVM_ST_NOT_WP;
}

/* ------------------------------------------------------------- registers */

#define FIO(r)	(m->fio[(r) / 4])
// Both macros turn a byte offset into a word index and expect a variable m in scope: FDMA(0x304)
// is fdma[193].
#define FDMA(r)	(m->fdma[(r) / 4])

static void krvm_raise(struct krv_nand_model *m, int which)
{
	if (m->irq[which] > 0)
		krv_regmodel_raise_irq(m->irq[which]);
}

static void krvm_cmd_done(struct krv_nand_model *m)
{
	// Set even with the interrupt disabled, so that a driver can poll for it through FIO_STATUS.
	FIO(NAND_IRQ_STATUS) |= 1;
	if (FIO(NAND_CTRL) & NAND_CTRL_IRQ_EN)
		krvm_raise(m, 0);
}

// The size and page-address bits the driver must have set for the chip: 0x20 for the small chip,
// 0x40 for ID 0xf1, else 0x01000050.
static u32 krvm_expected_ctrl_bits(struct krv_nand_model *m)
{
	/* 32 MiB of 512-byte pages: size code 2, 65,536 pages */
	if (krvm_small(m))
		return 2 << NAND_CTRL_SIZE_SHIFT;
	/* 128 MiB: size code 4, 65,536 pages: two page cycles */
	if (m->dev_id == 0xf1)
		return 4 << NAND_CTRL_SIZE_SHIFT;
	/* 256 MiB: size code 5; more than 65,536 pages: three page cycles */
	return 5 << NAND_CTRL_SIZE_SHIFT | NAND_CTRL_PAGE_ADDR3;
}

static void krvm_command(struct krv_nand_model *m, u32 v)
{
	// The low four bits are the code, the rest the address: on the small chip 0x8009 erases at
	// 0x8000, which is block 2, as its blocks are 0x4000 bytes.
	u32 code = v & 0xf, addr = v & ~0xfu, ctl = FIO(NAND_CTRL);
	bool wp = ctl & NAND_CTRL_WP;

	if (!code)
		return;
	// A refused command is neither counted nor completed. The driver has to clear the done bit
	// first, or it could take the old one for the new command's.
	if (FIO(NAND_IRQ_STATUS) & 1) {
		krvm_fault(m, "command %u with the command-done bit set", code);
		return;
	}
	m->commands++;
	// Simulates one command that never completes: it is counted, but sets no done bit. Zero can
	// mean "none" because code 0 has already returned.
	if (m->hang_code == code) {
		m->hang_code = 0;
		return;
	}
	switch (code) {
	case NAND_KRV_CMD_RESET:
		break;
	case NAND_KRV_CMD_ERASE:
		/* in distributed-spare mode the erase takes its block from FioDmaAddr */
		if ((FIO(FIO_DSM_CTRL) & BIT(31)) && FIO(FIO_DMA_ADDR) != addr)
			krvm_fault(m, "erase at 0x%x, FioDmaAddr 0x%x", addr,
				   FIO(FIO_DMA_ADDR));
		// The fault is recorded and the erase still runs on the block containing the address.
		if (addr % (krvm_page(m) * krvm_ppb(m)))
			krvm_fault(m, "erase at 0x%x: not a block", addr);
		if ((ctl & (NAND_CTRL_SIZE_MASK | NAND_CTRL_PAGE_ADDR3)) !=
		    krvm_expected_ctrl_bits(m))
			krvm_fault(m, "erase with NAND Ctrl 0x%08x", ctl);
		krvm_erase_block(m, addr / (krvm_page(m) * krvm_ppb(m)), wp);
		FIO(NAND_STATUS) = m->chip_status;
		break;
	case NAND_KRV_CMD_READ_ID:
		if (addr || (ctl & NAND_CTRL_READ_ID4) ||
		    !(FIO(NAND_EXT_CTRL) & NAND_EXT_ID5))
			krvm_fault(m, "read ID: Ctrl 0x%08x ExtCtrl 0x%08x addr 0x%x",
				   ctl, FIO(NAND_EXT_CTRL), addr);
		// With the values from krvm_reset() this reads 0x01da9095.
		FIO(NAND_ID) = 0x01000000 | m->dev_id << 16 | 0x90 << 8 | m->id4;
		FIO(NAND_EXT_ID) = 0x46;
		break;
	case NAND_KRV_CMD_STATUS:
		FIO(NAND_STATUS) = m->chip_status | (wp ? 0 : KRVM_ST_NOT_WP);
		break;
	// Read and program codes end up here as well: page data moves through FioDmaCtrl, not through
	// this register. No completion follows.
	default:
		krvm_fault(m, "NAND command code %u", code);
		return;
	}
	FIO(NAND_CMD) = addr;
	krvm_cmd_done(m);
}

static void krvm_move(struct krv_nand_model *m, bool program, u32 page,
		      u64 main_pa, u64 spare_pa, bool late)
{
	u32 fctl = FIO(FIO_CTRL), nctl = FIO(NAND_CTRL), ecc = 0;
	bool bch = fctl & FIO_CTRL_BCH_ENABLE, unc = false, corr = false;
	u32 max_corr = 0;
	int first = -1;
	// The addresses programmed into the DMA registers are taken as physical addresses in the
	// kernel's direct mapping.
	u8 *main = phys_to_virt(main_pa);
	u8 *spare = phys_to_virt(spare_pa);

	if (program) {
		krvm_program_page(m, page, main, spare, bch, nctl & NAND_CTRL_WP);
		FIO(NAND_STATUS) = m->chip_status;
	} else {
		krvm_read_page(m, page, main, spare, bch,
			       fctl & FIO_CTRL_SKIP_BLANK, &unc, &corr,
			       &max_corr, &first);
		// 5 bits corrected with sector 2 the first affected gives 0x80050002. Whenever unc or corr
		// is set, first is no longer -1.
		if (unc || corr)
			ecc = FIO_ECC_DETECTED | (unc ? FIO_ECC_UNCORRECTABLE : 0) |
			      (max_corr & 0xf) << 16 | (first & 0x7fff);
		m->last_ecc = ecc;
	}
	// A late transfer changes memory or the flash array but leaves the ECC status register alone;
	// its verdict is found in last_ecc.
	if (late)
		return;
	FIO(FIO_ECC_STATUS) = ecc;
}

// Runs a whole transfer inside the write that sets the enable bit in FioDmaCtrl. The FDMA channel,
// address and mode registers are read here, so the driver must have set them before. Most failed
// checks record a fault and go on.
static void krvm_transfer(struct krv_nand_model *m, u32 v)
{
	bool program = v & FIO_DMA_READ_MEM;
	u32 count = v & FIO_DMA_COUNT, fctl = FIO(FIO_CTRL), nctl = FIO(NAND_CTRL);
	bool bch = fctl & FIO_CTRL_BCH_ENABLE, dsm = nctl & NAND_CTRL_SPARE_EN;
	// A whole transfer moves main and spare together, over two FDMA parts. Otherwise a single area
	// moves, over the main part.
	bool whole = bch || (dsm && !(nctl & NAND_CTRL_SPARE_ADDR) &&
			     count == krvm_page(m) + m->spare);
	u32 main_cnt = whole ? krvm_page(m) : count, spare_cnt = whole ? m->spare : 0;
	u32 expect, mctl = FDMA(FDMA_CTRL), addr = FIO(FIO_DMA_ADDR), page;
	u64 mem_main, mem_spare;

	m->commands++;
	// FioDmaCtrl counts main and spare together: reading 512 + 16 bytes expects 0x86c00210,
	// programming them 0xc6c00210.
	expect = count | FIO_DMA_EN | 3 << FIO_DMA_BUS_SHIFT |
		 (count <= 16 ? 1 : 6) << FIO_DMA_BLK_SHIFT |
		 (program ? FIO_DMA_READ_MEM : 0);
	if (v != expect)
		krvm_fault(m, "FioDmaCtrl 0x%08x, expected 0x%08x", v, expect);
	// The driver has to zero the status words between transfers; a stale done bit would look like
	// the end of the new one.
	if (FIO(FIO_DMA_STATUS) || FDMA(FDMA_STA) || FDMA(FDMA_SPR_STA))
		krvm_fault(m, "transfer with a status word not cleared");
	if (fctl & FIO_CTRL_RANDOM_READ)
		krvm_fault(m, "transfer in random-read mode");
	if (FIO(NAND_IRQ_STATUS) & 1)
		krvm_fault(m, "transfer with the command-done bit set");
	if (bch) {
		// 0xd4 is ECC enable, spare read, BCH enable and skip blank; 8-bit mode makes it 0xf4. The
		// mask leaves bit 0 out of the comparison, while stop-on-error has to be clear.
		u32 want = 0xd4 | (krvm_bch8(m) ? FIO_CTRL_BCH8 : 0);
		u32 dsmv = krvm_bch8(m) ? FIO_DSM_BCH8 : FIO_DSM_BCH6;

		if ((fctl & 0xfe) != want)
			krvm_fault(m, "FIO Ctrl 0x%x, not the BCH mode", fctl);
		if (FIO(FIO_DSM_CTRL) != dsmv || FDMA(FDMA_DSM_CTRL) != dsmv)
			krvm_fault(m, "DsmCtrl 0x%x / 0x%x", FIO(FIO_DSM_CTRL),
				   FDMA(FDMA_DSM_CTRL));
		if (!!(FIO(NAND_EXT_CTRL) & NAND_EXT_SPARE2X) != krvm_bch8(m))
			krvm_fault(m, "ExtCtrl Spare2xEnable");
		if (!dsm)
			krvm_fault(m, "BCH transfer without SpareEnable");
	}
	if ((nctl & (NAND_CTRL_SIZE_MASK | NAND_CTRL_PAGE_ADDR3)) !=
	    krvm_expected_ctrl_bits(m))
		krvm_fault(m, "NAND Ctrl 0x%08x for the chip", nctl);
	if (whole && count != krvm_page(m) + m->spare)
		krvm_fault(m, "transfer of %u bytes", count);
	if (spare_cnt && FDMA(FDMA_SPR_CNT) != spare_cnt)
		krvm_fault(m, "spare ByteCount %u", FDMA(FDMA_SPR_CNT));
	// Unlike FioDmaCtrl, this count leaves out the spare, which has its own count register: a
	// 512-byte main read expects 0xaec00200.
	expect = main_cnt | FDMA_EN | FDMA_NO_ADDR_INC | 3 << FDMA_BUS_SHIFT |
		 (main_cnt <= 16 ? 1 : 6) << FDMA_BLK_SHIFT |
		 (program ? FDMA_READ_MEM : FDMA_WRITE_MEM);
	if (mctl != expect)
		krvm_fault(m, "FDMA Ctrl 0x%08x, expected 0x%08x", mctl, expect);
	// The FIFO is the device side: destination when programming, source when reading. The other
	// address is the memory side.
	if ((program ? FDMA(FDMA_DST) : FDMA(FDMA_SRC)) != m->fifo ||
	    (spare_cnt && (program ? FDMA(FDMA_SPR_DST) : FDMA(FDMA_SPR_SRC)) != m->fifo))
		krvm_fault(m, "FDMA not pointed at the FIFO");
	if (addr % krvm_page(m))
		krvm_fault(m, "FioDmaAddr 0x%x not a page", addr);
	page = addr / krvm_page(m);
	// Stops here without any completion, as the block number would be used to index the bad-block
	// bitmaps.
	if (page >= KRVM_BLOCKS * krvm_ppb(m)) {
		krvm_fault(m, "page %u beyond the chip", page);
		return;
	}
	mem_main = program ? FDMA(FDMA_SRC) : FDMA(FDMA_DST);
	mem_spare = program ? FDMA(FDMA_SPR_SRC) : FDMA(FDMA_SPR_DST);
	if (!whole) {
		/* 1-bit mode: main or spare alone, by SpareAddr */
		if (nctl & NAND_CTRL_SPARE_ADDR) {
			// The main part carried the address; moving it leaves mem_main at 0, which selects the
			// spare area further down.
			mem_spare = mem_main;
			mem_main = 0;
		}
	}
	// Simulates a stuck transfer: its parameters are saved, and no status or interrupt appears.
	// krvm_finish_late() lands it later, unless the driver stops the DMA first.
	if (m->hang_transfers) {
		m->hang_transfers--;
		m->pending = true;
		m->pending_program = program;
		m->pending_page = page;
		m->pending_main = mem_main;
		m->pending_spare = mem_spare;
		return;
	}
	FDMA(FDMA_STA) = FDMA_STA_DONE | main_cnt;
	FDMA(FDMA_SPR_STA) = spare_cnt ? FDMA_STA_DONE | spare_cnt : 0;
	// One-shot error: no data moves, yet the transfer completes with done bits and interrupts, so
	// the driver must check the FDMA status to notice.
	if (m->dma_error) {
		FDMA(FDMA_STA) |= m->dma_error;
		m->dma_error = 0;
	} else if (whole) {
		krvm_move(m, program, page, mem_main, mem_spare, false);
	} else {
		/* 1-bit mode: raw bytes of one area */
		u8 *raw = m->scratch[1];
		u8 *mem = phys_to_virt(mem_main ? mem_main : mem_spare);
		u32 off = mem_main ? 0 : krvm_page(m);

		krvm_get_raw(m, page, raw);
		if (program) {
			u8 *data = m->scratch[1];

			// The area not being programmed stays 0xff, which the AND in krvm_program_page() turns
			// into no change.
			memset(data, 0xff, KRVM_RAW_MAX);
			memcpy(data + off, mem, count);
			krvm_program_page(m, page, data, data + krvm_page(m), false,
					  nctl & NAND_CTRL_WP);
		} else {
			memcpy(mem, raw + off, count);
			m->reads++;
		}
	}
	// All status words are in place before the interrupts are raised, so a handler finds the
	// finished state.
	FDMA(FDMA_CTRL) = mctl & ~FDMA_EN;
	FIO(FIO_DMA_STATUS) = FIO_DMA_DONE | count;
	if (program)
		FIO(NAND_STATUS) = m->chip_status;
	krvm_raise(m, 1);
	krvm_raise(m, 2);
	krvm_cmd_done(m);
}

// Lands a transfer held back by hang_transfers, as hardware might after the driver's timeout. If
// the driver stopped the DMA, pending is clear and nothing moves; late_landed counts the others.
void krvm_finish_late(struct krv_nand_model *m)
{
	unsigned long flags;

	spin_lock_irqsave(&m->lock, flags);
	if (m->pending) {
		m->pending = false;
		m->late_landed++;
		krvm_move(m, m->pending_program, m->pending_page,
			  m->pending_main, m->pending_spare, true);
	}
	spin_unlock_irqrestore(&m->lock, flags);
}

void krvm_rtos_transfer_done(struct krv_nand_model *m)
{
	unsigned long flags;

	spin_lock_irqsave(&m->lock, flags);
	FIO(FIO_DMA_STATUS) = FIO_DMA_DONE | (krvm_page(m) + m->spare);
	FIO(FIO_ECC_STATUS) = 0;
	FDMA(FDMA_STA) = FDMA_STA_DONE | krvm_page(m);
	FDMA(FDMA_SPR_STA) = FDMA_STA_DONE | m->spare;
	FIO(NAND_IRQ_STATUS) |= 1;
	spin_unlock_irqrestore(&m->lock, flags);
	krvm_raise(m, 0);
	krvm_raise(m, 1);
	krvm_raise(m, 2);
}

// The counterpart of krvm_rtos_transfer_done(): clears what krvm_transfer() and krvm_command()
// require to be clear before the next operation.
void krvm_rtos_clear(struct krv_nand_model *m)
{
	unsigned long flags;

	spin_lock_irqsave(&m->lock, flags);
	FIO(FIO_DMA_STATUS) = 0;
	FDMA(FDMA_STA) = 0;
	FDMA(FDMA_SPR_STA) = 0;
	FIO(NAND_IRQ_STATUS) = 0;
	spin_unlock_irqrestore(&m->lock, flags);
}

// Counts register writes made while Linux does not own the NAND mutex. The write still takes
// effect, and reads are not checked.
static void krvm_check_lock(struct krv_nand_model *m)
{
	if (xp_mutex_owner(XIPC_MUTEX_ID_NAND) != XIPC_MUTEX_OWNER_LINUX)
		m->unlocked_writes++;
}

static int krvm_fio_read(struct krv_regmodel *rm, unsigned int off,
			 unsigned int *val)
{
	struct krv_nand_model *m = rm->priv;
	unsigned long flags;

	if (off >= sizeof(m->fio))
		return -EINVAL;
	spin_lock_irqsave(&m->lock, flags);
	// Not stored: derived from the command-done bit, so clearing NAND_IRQ_STATUS clears it too.
	if (off == FIO_STATUS)
		*val = FIO(NAND_IRQ_STATUS) & 1 ? FIO_STATUS_CMD_DONE : 0;
	else
		*val = FIO(off);
	spin_unlock_irqrestore(&m->lock, flags);
	return 0;
}

static int krvm_fio_write(struct krv_regmodel *rm, unsigned int off,
			  unsigned int val)
{
	struct krv_nand_model *m = rm->priv;
	unsigned long flags;

	if (off >= sizeof(m->fio))
		return -EINVAL;
	spin_lock_irqsave(&m->lock, flags);
	krvm_check_lock(m);
	switch (off) {
	case NAND_STATUS:
	case NAND_ID:
	case NAND_EXT_ID:
	case FIO_STATUS:
		krvm_fault(m, "write to read-only FIO +0x%x", off);
		break;
	case FIO_DMA_STATUS:
	case FIO_ECC_STATUS:
		if (val)
			krvm_fault(m, "status +0x%x written with 0x%x", off, val);
		// Ends up 0 whatever was written; a nonzero value is reported as well.
		FIO(off) = 0;
		break;
	case NAND_IRQ_STATUS:
		// Writing 0 clears the done bit and writing 1 keeps it; a write cannot set it.
		FIO(off) &= val & 1;
		break;
	case FIO_DMA_CTRL:
		FIO(off) = val;
		if (val & FIO_DMA_EN) {
			krvm_transfer(m, val);
		} else if (m->pending) {
			// Clearing the enable bit cancels a stuck transfer, so krvm_finish_late() will not
			// touch memory afterwards.
			m->pending = false;
			m->stops++;
		}
		break;
	case NAND_CMD:
		// The full word stays here if the command hangs or is refused; a completed one leaves just
		// its address.
		FIO(off) = val;
		krvm_command(m, val);
		break;
	default:
		if (off >= NAND_TIMING0 && off < NAND_TIMING0 + 24)
			krvm_fault(m, "timing register +0x%x written", off);
		FIO(off) = val;
		break;
	}
	spin_unlock_irqrestore(&m->lock, flags);
	return 0;
}

static int krvm_fdma_read(struct krv_regmodel *rm, unsigned int off,
			  unsigned int *val)
{
	struct krv_nand_model *m = rm->priv;
	unsigned long flags;

	if (off >= sizeof(m->fdma))
		return -EINVAL;
	spin_lock_irqsave(&m->lock, flags);
	// Follows the main part's status; the spare part's status does not show here.
	if (off == FDMA_IRQ_STATUS)
		*val = FDMA(FDMA_STA) ? 1 : 0;
	else
		*val = FDMA(off);
	spin_unlock_irqrestore(&m->lock, flags);
	return 0;
}

static int krvm_fdma_write(struct krv_regmodel *rm, unsigned int off,
			   unsigned int val)
{
	struct krv_nand_model *m = rm->priv;
	unsigned long flags;

	if (off >= sizeof(m->fdma))
		return -EINVAL;
	spin_lock_irqsave(&m->lock, flags);
	krvm_check_lock(m);
	if ((off == FDMA_STA || off == FDMA_SPR_STA) && val)
		krvm_fault(m, "FDMA status +0x%x written with 0x%x", off, val);
	if (off == FDMA_CTRL && (val & BIT(30)))
		krvm_fault(m, "FDMA descriptor mode");
	// Stopping the FDMA side cancels a stuck transfer too. As pending is cleared, stopping both
	// sides counts as one stop. Setting the enable bit here starts nothing; the FioDmaCtrl write
	// does.
	if (off == FDMA_CTRL && !(val & FDMA_EN) && m->pending) {
		m->pending = false;
		m->stops++;
	}
	FDMA(off) = val;
	spin_unlock_irqrestore(&m->lock, flags);
	return 0;
}

static void krvm_free_xa(struct xarray *xa)
{
	unsigned long i;
	void *p;

	xa_for_each(xa, i, p)
		kfree(p);
	// xa_destroy() frees the array's own nodes but not the entries, hence the loop before it. The
	// array is empty and usable again afterwards, as krvm_reset() needs.
	xa_destroy(xa);
}

void krvm_reset(struct krv_nand_model *m, u32 spare)
{
	unsigned long flags;

	// The pages are freed before the lock is taken, so no register access may be running during a
	// reset. The interrupt numbers and FIFO address are kept.
	krvm_free_xa(&m->pages);
	krvm_free_xa(&m->flips);
	spin_lock_irqsave(&m->lock, flags);
	memset(m->fio, 0, sizeof(m->fio));
	memset(m->fdma, 0, sizeof(m->fdma));
	// The driver has to leave random-read mode before its first transfer, or krvm_transfer()
	// reports a fault.
	m->fio[FIO_CTRL / 4] = FIO_CTRL_RANDOM_READ;
	/* what the boot firmware leaves in the command words */
	m->fio[NAND_READ_CMD / 4] = 0x30;
	m->fio[NAND_PROG_CMD / 4] = 0x00800010;
	m->spare = spare;
	bitmap_zero(m->factory_bad, KRVM_BLOCKS);
	bitmap_zero(m->fail_erase, KRVM_BLOCKS);
	bitmap_zero(m->fail_program, KRVM_BLOCKS);
	m->chip_status = KRVM_ST_READY | KRVM_ST_NOT_WP;
	// The default is a large-page chip of 256 MiB; a test for another chip sets dev_id after the
	// reset.
	m->dev_id = 0xda;
	m->id4 = 0x95;
	m->hang_code = 0;
	m->hang_transfers = 0;
	m->dma_error = 0;
	m->pending = false;
	m->late_landed = 0;
	m->commands = 0;
	m->reads = 0;
	m->programs = 0;
	m->erases = 0;
	m->unlocked_writes = 0;
	m->stops = 0;
	m->last_ecc = 0;
	m->fault[0] = 0;
	spin_unlock_irqrestore(&m->lock, flags);
}

int krvm_init(struct krv_nand_model *m, const char *name, phys_addr_t fio,
	      phys_addr_t fdma, u32 fifo)
{
	spin_lock_init(&m->lock);
	xa_init(&m->pages);
	xa_init(&m->flips);
	m->fifo = fifo;
	// Needs the lock and both arrays initialised, and has to come before the registration below,
	// which makes the registers reachable.
	krvm_reset(m, KRVM_SPARE_MAX);
	m->fio_rm = (struct krv_regmodel){
		.name = name, .base = fio, .size = 0x1000,
		.read = krvm_fio_read, .write = krvm_fio_write, .priv = m,
	};
	m->fdma_rm = (struct krv_regmodel){
		.name = name, .base = fdma, .size = 0x1000,
		.read = krvm_fdma_read, .write = krvm_fdma_write, .priv = m,
	};
	krv_regmodel_register(&m->fio_rm);
	krv_regmodel_register(&m->fdma_rm);
	return 0;
}

void krvm_free(struct krv_nand_model *m)
{
	// Unregistered first, so that no register access can reach pages being freed.
	krv_regmodel_unregister(&m->fio_rm);
	krv_regmodel_unregister(&m->fdma_rm);
	krvm_free_xa(&m->pages);
	krvm_free_xa(&m->flips);
}

static bool krvm_take32(const u8 *img, size_t len, size_t *at, u32 *v)
{
	__le32 w;

	// Expects *at to be no larger than len, or the unsigned difference would wrap. On failure
	// neither *at nor *v changes.
	if (len - *at < 4)
		return false;
	memcpy(&w, img + *at, 4);
	*v = le32_to_cpu(w);
	*at += 4;
	return true;
}

/* the emulated SoC's saved image: "KORVNAND", version 2, geometry, bad blocks, pages */
int krvm_load_image(struct krv_nand_model *m, const u8 *img, size_t len)
{
	size_t at = 8;
	u32 hdr[5], n, i, v;

	// -ENOENT means this is not such an image at all, -EINVAL that it is one but damaged or of
	// another geometry.
	if (len < 8 || memcmp(img, "KORVNAND", 8))
		return -ENOENT;
	for (i = 0; i < 5; i++)
		if (!krvm_take32(img, len, &at, &hdr[i]))
			return -EINVAL;
	// The model's spare size has to match already, so krvm_reset() must have been called with the
	// image's value.
	if (hdr[0] != 2 || hdr[1] != KRVM_PAGE || hdr[2] != m->spare ||
	    hdr[3] != KRVM_PAGES_PER_BLOCK || hdr[4] != KRVM_BLOCKS)
		return -EINVAL;
	if (!krvm_take32(img, len, &at, &n) || n > KRVM_BLOCKS)
		return -EINVAL;
	for (i = 0; i < n; i++) {
		if (!krvm_take32(img, len, &at, &v) || v >= KRVM_BLOCKS)
			return -EINVAL;
		// Entries take effect as they are read, so an image that fails further on leaves the model
		// partly loaded.
		set_bit(v, m->factory_bad);
	}
	if (!krvm_take32(img, len, &at, &n))
		return -EINVAL;
	for (i = 0; i < n; i++) {
		// Each record is a page number followed by its main and spare bytes. An image without bad
		// blocks or pages is 36 bytes long.
		if (!krvm_take32(img, len, &at, &v) || v >= KRVM_TOTAL_PAGES ||
		    len - at < krvm_raw_size(m))
			return -EINVAL;
		// Stored with the parity from the image, not recomputed, so a page saved with bad parity
		// still reads as uncorrectable under BCH.
		krvm_set_raw(m, v, img + at);
		at += krvm_raw_size(m);
	}
	return 0;
}
