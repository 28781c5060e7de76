/* The Linux NAND model's pure code (korvantis_nand_ecc.h) and the driver's register offsets
 * (korvantis_nand.h), compiled as C on the host against linux_shim/. */
#include "korvantis_nand.h"
#include "korvantis_nand_ecc.h"

#include "linux_nand_model.h"

/* Built afresh by value in each wrapper, so no state carries over between calls; fields not named
   in the initializer are zero. */
static struct krv_nand_ecc_geo geo(uint32_t page, uint32_t spare)
{
	struct krv_nand_ecc_geo g = { .page = page, .spare = spare };
	return g;
}

unsigned lnm_strength(uint32_t page, uint32_t spare)
{
	struct krv_nand_ecc_geo g = geo(page, spare);
	return krv_nand_ecc_strength(&g);
}

uint32_t lnm_covered(uint32_t page, uint32_t spare)
{
	struct krv_nand_ecc_geo g = geo(page, spare);
	return krv_nand_ecc_covered(&g);
}

/* spareBytes is changed in place, so the caller puts its user bytes there first and keeps its own
   copy if it needs the original. */
void lnm_fill_parity(uint32_t page, uint32_t spare, const uint8_t *main, uint8_t *spareBytes)
{
	struct krv_nand_ecc_geo g = geo(page, spare);
	krv_nand_ecc_fill_parity(&g, main, spareBytes);
}

void lnm_check(uint32_t page, uint32_t spare, uint8_t *raw, const uint8_t *flips, bool skipBlank,
	       struct lnm_verdict *v)
{
	struct krv_nand_ecc_geo g = geo(page, spare);
	/* first starts at -1, so a page where the check records no sector still reports -1 rather than
	   sector 0. */
	struct krv_nand_ecc_verdict kv = { .unc = false, .corr = false, .max_corr = 0, .first = -1 };

	krv_nand_ecc_check(&g, raw, flips, skipBlank, &kv);
	v->unc = kv.unc;
	v->corr = kv.corr;
	v->max_corr = kv.max_corr;
	v->first = kv.first;
}

/* #r takes the name before macro expansion while the second r expands to its value, so
   REG(FIO_CTRL) pairs "FIO_CTRL" with its offset. */
#define REG(r) { #r, r }
const struct lnm_reg lnm_fio_regs[] = {
	REG(FIO_CTRL), REG(FIO_STATUS), REG(FIO_DMA_CTRL), REG(FIO_DMA_ADDR), REG(FIO_DMA_STATUS),
	REG(FIO_DSM_CTRL), REG(FIO_ECC_STATUS), REG(NAND_CTRL), REG(NAND_CMD), REG(NAND_TIMING0),
	REG(NAND_STATUS), REG(NAND_ID), REG(NAND_IRQ_STATUS), REG(NAND_READ_CMD), REG(NAND_PROG_CMD),
	REG(NAND_EXT_CTRL), REG(NAND_EXT_ID),
};
/* Counted here, 17 entries, because the header declares the array without a size and sizeof would
   not compile in its users. */
const size_t lnm_fio_nregs = sizeof(lnm_fio_regs) / sizeof(lnm_fio_regs[0]);
const struct lnm_reg lnm_fdma_regs[] = {
	REG(FDMA_SPR_CNT), REG(FDMA_SPR_SRC), REG(FDMA_SPR_DST), REG(FDMA_SPR_STA), REG(FDMA_CTRL),
	REG(FDMA_SRC), REG(FDMA_DST), REG(FDMA_STA), REG(FDMA_DSM_CTRL), REG(FDMA_IRQ_STATUS),
};
const size_t lnm_fdma_nregs = sizeof(lnm_fdma_regs) / sizeof(lnm_fdma_regs[0]);
