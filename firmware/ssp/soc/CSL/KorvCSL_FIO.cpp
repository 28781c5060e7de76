/*
 * Flash I/O and flash DMA register layer: one register sequence per routine.
 */
#include "KorvCSL_FIO.h"
#include "KorvRTSL_MMU.h"

// Programs the two engines that together move NAND page data: the FDMA setups describe the memory
// side for main and spare bytes, and the FIO DMA starts describe the flash side. A transfer needs
// one of each in the same direction, with both meeting at the FIO FIFO address. Completion is then
// polled on the FDMA interrupt word. The routines share the register pointers below and return no
// status.
KORV_FIO_REG_s  *_pKorvFIO_Reg  = (KORV_FIO_REG_s *)0xE0001000u;
KORV_FDMA_REG_s *_pKorvFDMA_Reg = (KORV_FDMA_REG_s *)0xE0012000u;
KORV_I2S_REG_s  *_pKorvI2S_Reg  = (KORV_I2S_REG_s *)0xE001A000u;

/* Low 32 bits of the physical address of a buffer, as the DMA engines take it. */
static inline uint32_t FdmaPhysAddr(uint8_t *pBuf)
{
    // The cast keeps only 32 bits and the engine gets just a start address, so a buffer must be
    // physically contiguous and lie below 4 GB.
    return (uint32_t)(uintptr_t)KorvMmuVirtToPhys(pBuf);
}

/* 512-byte bursts for anything above 16 bytes, 16-byte bursts otherwise. */
static inline uint32_t FdmaBusBlockCode(uint32_t DataSize)
{
    // A size of 16 gives code 1 and 17 gives 6; both engines take the same code in their
    // block-size fields.
    return (DataSize <= 16u) ? 1u : 6u;
}

void KorvCSL_FdmaReadSetup(uint32_t MainDataSize, uint8_t *pMainBuf, uint32_t SpareDataSize, uint8_t *pSpareBuf)
{
    KORV_FDMA_REG_s *pFdma = _pKorvFDMA_Reg;

    // The spare channel has no start bit of its own here, so its registers must be complete before
    // the main control word is written.
    pFdma->Chan0Spare.Status    = 0;
    pFdma->Chan0Spare.ByteCount = SpareDataSize;
    pFdma->Chan0Spare.SrcAddr   = KORV_FIO_FIFO_PHYS_ADDR;
    pFdma->Chan0Spare.DestAddr  = FdmaPhysAddr(pSpareBuf);

    pFdma->Chan0Main.Status   = 0;
    pFdma->Chan0Main.SrcAddr  = KORV_FIO_FIFO_PHYS_ADDR;
    pFdma->Chan0Main.DestAddr = FdmaPhysAddr(pMainBuf);

    /* Writing the control word starts the channel. */
    pFdma->Chan0Main.Ctrl = (MainDataSize & KORV_FDMA_CTRL_BYTE_COUNT_MASK) |
                            (3u << KORV_FDMA_CTRL_BUS_DATA_SIZE_SHIFT) |
                            (FdmaBusBlockCode(MainDataSize) << KORV_FDMA_CTRL_BUS_BLOCK_SIZE_SHIFT) |
                            KORV_FDMA_CTRL_NO_BUS_ADDR_INC | KORV_FDMA_CTRL_WRITE_MEM |
                            KORV_FDMA_CTRL_ENABLE;
}

void KorvCSL_FdmaWriteSetup(uint32_t MainDataSize, uint8_t *pMainBuf, uint32_t SpareDataSize, uint8_t *pSpareBuf)
{
    KORV_FDMA_REG_s *pFdma = _pKorvFDMA_Reg;

    pFdma->Chan0Spare.Status    = 0;
    pFdma->Chan0Spare.ByteCount = SpareDataSize;
    pFdma->Chan0Spare.SrcAddr   = FdmaPhysAddr(pSpareBuf);
    pFdma->Chan0Spare.DestAddr  = KORV_FIO_FIFO_PHYS_ADDR;

    pFdma->Chan0Main.Status   = 0;
    pFdma->Chan0Main.SrcAddr  = FdmaPhysAddr(pMainBuf);
    pFdma->Chan0Main.DestAddr = KORV_FIO_FIFO_PHYS_ADDR;

    // For 2048 main bytes this writes 0x9EC00800. The count keeps 22 bits, so 0x400000 bytes would
    // be programmed as 0.
    pFdma->Chan0Main.Ctrl = (MainDataSize & KORV_FDMA_CTRL_BYTE_COUNT_MASK) |
                            (3u << KORV_FDMA_CTRL_BUS_DATA_SIZE_SHIFT) |
                            (FdmaBusBlockCode(MainDataSize) << KORV_FDMA_CTRL_BUS_BLOCK_SIZE_SHIFT) |
                            KORV_FDMA_CTRL_NO_BUS_ADDR_INC | KORV_FDMA_CTRL_READ_MEM |
                            KORV_FDMA_CTRL_ENABLE;
}

void KorvCSL_FdmaWaitCompletion(void)
{
    KORV_FDMA_REG_s *pFdma = _pKorvFDMA_Reg;

    // Spins without a timeout, so call it only after a transfer has been started.
    while ((pFdma->IrqStatus & 1u) == 0u) {
    }
    // Clears the channel 0 bit so that the next wait does not see this completion. Channel error
    // bits are not examined; a caller wanting them must read Status before the next setup zeroes
    // it.
    pFdma->IrqStatus = pFdma->IrqStatus & ~1u;
}

void KorvCSL_FioDmaFifoModeEnable(void)
{
    _pKorvFIO_Reg->Ctrl = _pKorvFIO_Reg->Ctrl & ~KORV_FIO_CTRL_RANDOM_READ_MODE;
}

/* Starts the FIO DMA of DataSize main and spare bytes from the page's main-area byte address. */
static void FioDmaStart(uint32_t DataSize, uint32_t NandAddr, uint32_t BusDataSize, uint32_t Direction)
{
    KORV_FIO_REG_s *pFio = _pKorvFIO_Reg;

    pFio->FioDmaStatus = 0;
    pFio->FioDmaAddr   = NandAddr;
    pFio->FioDmaCtrl   = (DataSize & KORV_FIO_DMA_CTRL_BYTE_COUNT_MASK) |
                         (BusDataSize << KORV_FIO_DMA_CTRL_BUS_DATA_SIZE_SHIFT) |
                         (FdmaBusBlockCode(DataSize) << KORV_FIO_DMA_CTRL_BUS_BLOCK_SIZE_SHIFT) |
                         (0u << KORV_FIO_DMA_CTRL_MEM_TARGET_SHIFT) | Direction |
                         KORV_FIO_DMA_CTRL_DMA_ENABLE;
}

void KorvCSL_FioDmaReadStart(uint32_t DataSize, uint32_t NandAddr)
{
    FioDmaStart(DataSize, NandAddr, 2u, 0u);
}

void KorvCSL_FioDmaWriteStart(uint32_t DataSize, uint32_t NandAddr)
{
    FioDmaStart(DataSize, NandAddr, 3u, KORV_FIO_DMA_CTRL_READ_MEM);
}

void KorvCSL_FdmaEnable(KORV_I2S_REG_s *pI2sReg)
{
    // Each write clears one routing bit and preserves the rest of the word.
    pI2sReg->BitmuxMode24 = pI2sReg->BitmuxMode24 & ~KORV_I2S_BITMUX_FDMA_BURST;
    pI2sReg->BitmuxMode24 = pI2sReg->BitmuxMode24 & ~KORV_I2S_BITMUX_DMA_BOOT_SEL;
}
