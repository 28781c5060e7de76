/*
 * NAND command register layer: each routine is one register sequence of the controller.
 */
#include "KorvCSL_NAND.h"
#include "KorvCSL_FIO.h"

// Drives the NAND controller by writing its memory-mapped registers through one shared pointer. A
// command routine first sets the mode and address fields, then writes the command code. The caller
// waits afterwards, either on the done bit in IrqStatus or until the code field of Cmd reads zero,
// and then picks up the ID or status. Timing and BCH set-up are separate and start no command; BCH
// also programs the FIO and FDMA blocks.
KORV_NAND_REG_s *_pKorvNAND_Reg = (KORV_NAND_REG_s *)0xE0001100u;

static inline void NandSetCmdCode(uint32_t Code)
{
    // Replaces only bits 3:0, so an address already placed in bits 31:4 survives.
    _pKorvNAND_Reg->Cmd = (_pKorvNAND_Reg->Cmd & ~KORV_NAND_CMD_CODE_MASK) | (Code & KORV_NAND_CMD_CODE_MASK);
}

void KorvCSL_NandSendResetCmd(void)
{
    // Drops a done bit left by an earlier command, so that KorvCSL_NandWaitCmdDone waits for this
    // one.
    _pKorvNAND_Reg->IrqStatus = _pKorvNAND_Reg->IrqStatus & ~KORV_NAND_IRQ_STATUS_CMD_DONE;
    NandSetCmdCode(KORV_NAND_CMD_RESET);
}

void KorvCSL_NandSendReadIdCmd(uint32_t NumIdCycle)
{
    KORV_NAND_REG_s *pNand = _pKorvNAND_Reg;

    /* 2: four-byte mode off, five-byte mode off; 4: four-byte mode; 1, 3, 5: five-byte mode
     * (the controller then reads every byte a shorter request asks for). */
    if (NumIdCycle == 2u) {
        pNand->ExtCtrl = pNand->ExtCtrl & ~KORV_NAND_EXT_CTRL_ID_5BYTES;
        pNand->Ctrl = pNand->Ctrl & ~KORV_NAND_CTRL_READ_ID_4CYCLE;
    } else if (NumIdCycle == 4u) {
        pNand->ExtCtrl = pNand->ExtCtrl & ~KORV_NAND_EXT_CTRL_ID_5BYTES;
        pNand->Ctrl = pNand->Ctrl | KORV_NAND_CTRL_READ_ID_4CYCLE;
    } else {
        pNand->ExtCtrl = pNand->ExtCtrl | KORV_NAND_EXT_CTRL_ID_5BYTES;
        pNand->Ctrl = pNand->Ctrl & ~KORV_NAND_CTRL_READ_ID_4CYCLE;
    }

    pNand->Ctrl = pNand->Ctrl & ~KORV_NAND_CTRL_ADDR33_32_MASK;
    // Keeps the code field and zeroes the address bits, so the ID is read from address 0.
    pNand->Cmd = pNand->Cmd & KORV_NAND_CMD_CODE_MASK;
    NandSetCmdCode(KORV_NAND_CMD_READ_ID);
}

void KorvCSL_NandGetReadIdResponse(uint32_t NumIdCycle, uint8_t *pDeviceID)
{
    uint32_t Id = _pKorvNAND_Reg->ID;
    uint8_t Bytes[5];

    Bytes[0] = (uint8_t)(Id >> 24);                 /* maker */
    Bytes[1] = (uint8_t)(Id >> 16);                 /* device */
    Bytes[2] = (uint8_t)(Id >> 8);                  /* ID byte 3 */
    Bytes[3] = (uint8_t)Id;                         /* ID byte 4 */
    Bytes[4] = (uint8_t)_pKorvNAND_Reg->ExtID;      /* ID byte 5 */

    /* Exactly NumIdCycle bytes are written into the caller's buffer. */
    for (uint32_t i = 0; i < NumIdCycle && i < 5u; i++) {
        // The bound of five matches Bytes; a larger NumIdCycle leaves the rest of the caller's
        // buffer untouched.
        pDeviceID[i] = Bytes[i];
    }
}

void KorvCSL_NandGetCmdResponse(KORV_NAND_STATUS_u *pStatus)
{
    // Spins until the code field reads back as zero; Status is read only after that.
    while ((_pKorvNAND_Reg->Cmd & KORV_NAND_CMD_CODE_MASK) != 0u) {
    }
    pStatus->Data = _pKorvNAND_Reg->Status;
}

void KorvCSL_NandSendBlockEraseCmd(uint32_t Addr)
{
    KORV_NAND_REG_s *pNand = _pKorvNAND_Reg;

    _pKorvFIO_Reg->FioDmaAddr = Addr;
    pNand->IrqStatus = pNand->IrqStatus & ~KORV_NAND_IRQ_STATUS_CMD_DONE;
    // Addr has 32 bits, so address bits 33:32 are cleared rather than left from an earlier
    // command.
    pNand->Ctrl = pNand->Ctrl & ~KORV_NAND_CTRL_ADDR33_32_MASK;
    // The low four address bits are dropped because the code shares the word.
    pNand->Cmd = (Addr & KORV_NAND_CMD_ADDR_MASK) | (pNand->Cmd & KORV_NAND_CMD_CODE_MASK);
    NandSetCmdCode(KORV_NAND_CMD_BLOCK_ERASE);
}

void KorvCSL_NandWaitCmdDone(void)
{
    while ((_pKorvNAND_Reg->IrqStatus & KORV_NAND_IRQ_STATUS_CMD_DONE) == 0u) {
    }
    // Consumes the done bit so that the next wait does not return at once.
    _pKorvNAND_Reg->IrqStatus = _pKorvNAND_Reg->IrqStatus & ~KORV_NAND_IRQ_STATUS_CMD_DONE;
}

void KorvCSL_NandSetTiming(const KORV_NAND_TIMING_CTRL_s *pNandTiming)
{
    KORV_NAND_REG_s *pNand = _pKorvNAND_Reg;

    pNand->Timing0 = pNandTiming->Timing0;
    pNand->Timing1 = pNandTiming->Timing1;
    pNand->Timing2 = pNandTiming->Timing2;
    pNand->Timing3 = pNandTiming->Timing3;
    pNand->Timing4 = pNandTiming->Timing4;
    pNand->Timing5 = pNandTiming->Timing5;
}

void KorvCSL_NandEnableBCH(uint32_t BchBits)
{
    uint32_t FioCtrl;
    uint32_t DsmCtrl;

    // Any strength other than 6 or 8 returns before a register is touched.
    if (BchBits != 6u && BchBits != 8u) {
        return;
    }

    // Turns off all four 1-bit ECC enables before BCH is switched on.
    _pKorvNAND_Reg->Ctrl = _pKorvNAND_Reg->Ctrl & ~KORV_NAND_CTRL_ECC_1BIT_MASK;

    FioCtrl = _pKorvFIO_Reg->Ctrl | KORV_FIO_CTRL_ECC_ENABLE | KORV_FIO_CTRL_SPARE_READ_ENABLE |
              KORV_FIO_CTRL_BCH_ENABLE | KORV_FIO_CTRL_SKIP_BLANK_PAGE_ECC;
    if (BchBits == 8u) {
        FioCtrl |= KORV_FIO_CTRL_BCH_8BITS;
    } else {
        FioCtrl &= ~KORV_FIO_CTRL_BCH_8BITS;
    }

    /* 512-byte main stride, 16-byte (6-bit) or 32-byte (8-bit) spare stride. */
    DsmCtrl = KORV_DSM_CTRL_DSM_ENABLE | (9u << KORV_DSM_CTRL_MAIN_STRIDE_SHIFT) |
              ((BchBits == 8u ? 5u : 4u) << KORV_DSM_CTRL_SPARE_STRIDE_SHIFT);

    // Stride fields hold powers of two: 9 gives 512, 4 gives 16, 5 gives 32. FIO and FDMA get the
    // same word so that both use one layout.
    _pKorvFIO_Reg->DsmCtrl = DsmCtrl;
    _pKorvFIO_Reg->Ctrl = FioCtrl;
    _pKorvFDMA_Reg->Chan0DsmCtrl = DsmCtrl;
}
