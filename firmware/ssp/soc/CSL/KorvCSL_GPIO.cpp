/*
 * GPIO register layer.
 */
#include "KorvCSL_GPIO.h"

namespace {

// Holds the physical addresses of the GPIO, multiplexer and pad registers and writes them one
// whole group at a time. The pad setters look up their registers in a per-group table, while the
// function setter goes through the multiplexer block and its update latch. Nothing is read back or
// merged, so callers must supply values for all 32 pins of the group. Group numbers are not
// checked and must be 0 to 4.
constexpr uint32_t PullEnableBase = 0xE8015080U;
constexpr uint32_t PullSelectBase = 0xE8015094U;
constexpr uint32_t DriveStrengthBase = 0xEC170314U;   /* groups 0-3, 8 bytes a group */
// Group 4 does not continue the 8-byte spacing of groups 0-3, which would put it at 0xEC170334, so
// it needs its own base.
constexpr uint32_t DriveStrengthGroup4 = 0xEC170438U;

}  // namespace

/* A register by physical address (a constant initialiser: the tables live in read-only data). */
#define Reg32(Addr) ((volatile uint32_t *)(uintptr_t)(Addr))

namespace {

}  // namespace

extern "C" {

KORV_GPIO_REG_s *const _pKorvGPIO_Reg[KORV_GPIO_NUM_GROUP] = {
    reinterpret_cast<KORV_GPIO_REG_s *>(0xE8009000U),
    reinterpret_cast<KORV_GPIO_REG_s *>(0xE800A000U),
    reinterpret_cast<KORV_GPIO_REG_s *>(0xE800E000U),
    reinterpret_cast<KORV_GPIO_REG_s *>(0xE8010000U),
    reinterpret_cast<KORV_GPIO_REG_s *>(0xE8011000U),
};

KORV_GPIO_IOMUX_REG_s *_pKorvGPIO_IoMuxReg = reinterpret_cast<KORV_GPIO_IOMUX_REG_s *>(KORV_GPIO_IOMUX_BASE_ADDR);

// Indexed by group number, so the order of the rows matters; group 3, for example, resolves to
// pull enable 0xE801508C and drive strength 0xEC17032C.
const KORV_GPIO_PHY_CTRL_REGS_ADDR_s _KorvGPIO_PhyCtrlRegsAddrTable[KORV_GPIO_NUM_GROUP] = {
    {Reg32(PullEnableBase + 0x0U), Reg32(PullSelectBase + 0x0U),
     {Reg32(DriveStrengthBase + 0x00U), Reg32(DriveStrengthBase + 0x04U)}},
    {Reg32(PullEnableBase + 0x4U), Reg32(PullSelectBase + 0x4U),
     {Reg32(DriveStrengthBase + 0x08U), Reg32(DriveStrengthBase + 0x0CU)}},
    {Reg32(PullEnableBase + 0x8U), Reg32(PullSelectBase + 0x8U),
     {Reg32(DriveStrengthBase + 0x10U), Reg32(DriveStrengthBase + 0x14U)}},
    {Reg32(PullEnableBase + 0xCU), Reg32(PullSelectBase + 0xCU),
     {Reg32(DriveStrengthBase + 0x18U), Reg32(DriveStrengthBase + 0x1CU)}},
    {Reg32(PullEnableBase + 0x10U), Reg32(PullSelectBase + 0x10U),
     {Reg32(DriveStrengthGroup4 + 0x0U), Reg32(DriveStrengthGroup4 + 0x4U)}},
};

void KorvCSL_GpioSetPinGrpFunc(uint32_t PinGroup, const uint32_t *pFunction)
{
    KORV_GPIO_IOMUX_REG_s *pReg = _pKorvGPIO_IoMuxReg;

    // For pin 5 to get function 3, bit 5 must be set in words 0 and 1 and clear in word 2.
    pReg->Group[PinGroup].FuncSelect0 = pFunction[0];
    pReg->Group[PinGroup].FuncSelect1 = pFunction[1];
    pReg->Group[PinGroup].FuncSelect2 = pFunction[2];
    // The pulse comes after all three words so that the latch takes a complete selection, not a
    // mix of old and new function bits.
    pReg->RegUpdate = 1U;
    pReg->RegUpdate = 0U;
}

void KorvCSL_GpioSetPinGrpPullCtrl(uint32_t PinGroup, uint32_t PullEnable, uint32_t PullSelect)
{
    *_KorvGPIO_PhyCtrlRegsAddrTable[PinGroup].pPullEnableReg = PullEnable;
    *_KorvGPIO_PhyCtrlRegsAddrTable[PinGroup].pPullSelectReg = PullSelect;
}

void KorvCSL_GpioSetPinGrpDriveStrength(uint32_t PinGroup, const uint32_t *pDriveStrength)
{
    *_KorvGPIO_PhyCtrlRegsAddrTable[PinGroup].pDriveStrengthReg[0] = pDriveStrength[0];
    *_KorvGPIO_PhyCtrlRegsAddrTable[PinGroup].pDriveStrengthReg[1] = pDriveStrength[1];
}

}
