/*
 * SPI-NOR controller register layer.
 */
#include "KorvCSL_NOR.h"

extern "C" {

// Sends one command byte to the SPI-NOR controller in command-only mode; a separate call spins
// until the command-done bit rises, then acknowledges it through IrqClear.
KORV_NOR_REG_s *const _pKorvNOR_Reg = (KORV_NOR_REG_s *)(uintptr_t)KORV_NOR_BASE_ADDR;

void KorvCSL_NorReset(uint32_t Command)
{
    _pKorvNOR_Reg->Ctrl = KORV_NOR_CTRL_CMD_ONLY;
    _pKorvNOR_Reg->CmdByte = 0;
    _pKorvNOR_Reg->CmdByte = (_pKorvNOR_Reg->CmdByte & ~0xFFU) | (Command & 0xFFU);
}

void KorvCSL_NorWaitInt(void)
{
    while ((_pKorvNOR_Reg->IrqRawStatus & KORV_NOR_CMD_DONE) == 0U) {
    }
    _pKorvNOR_Reg->IrqClear |= KORV_NOR_CMD_DONE;
}

}
