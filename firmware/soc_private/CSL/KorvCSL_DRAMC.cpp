/*
 * DRAM arbiter and DDR controller block pointers.
 */
#include "KorvCSL_DRAMC.h"

extern "C" {

KORV_DRAMC_REG_s *_pKorvDRAMC_Reg = reinterpret_cast<KORV_DRAMC_REG_s *>(KORV_DRAMC_BASE_ADDR);
KORV_DDRC_REG_s *_pKorvDDRC_Reg = reinterpret_cast<KORV_DDRC_REG_s *>(KORV_DDRC_BASE_ADDR);

}
