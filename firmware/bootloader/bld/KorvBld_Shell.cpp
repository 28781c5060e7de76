/*
 * The autoboot window before the boot, and the console left to the user when the boot does not
 * happen. Nothing takes interrupts: the window polls the reference counter and UART 0.
 */
#include "KorvBld.h"
#include "KorvCSL_RCT.h"

namespace {

constexpr uint32_t BLD_AUTOBOOT_TICKS = 767999U;    /* 32 ms of the 24 MHz reference clock */
constexpr uintptr_t BLD_UART0_RBR = 0xE8005000U;
constexpr uintptr_t BLD_UART0_LSR = 0xE8005014U;

bool OpensShell(uint32_t Byte)
{
    return Byte == 0x0DU || Byte == 0x0AU || Byte == 0x1BU;
}

}  // namespace

extern "C" {

void BLD_Shell(uint32_t Mode)
{
    if (Mode == 0U) {
        volatile uint32_t &Ctrl = _pKorvRCT_Reg->RctTimer0Ctrl;
        Ctrl = 1U;
        Ctrl = 0U;
        for (;;) {
            const uint32_t Saved = Ctrl;
            Ctrl = 2U;
            const uint32_t Count = _pKorvRCT_Reg->RctTimer0Counter;
            Ctrl = Saved;
            if (Count > BLD_AUTOBOOT_TICKS) {
                Ctrl = 1U;
                return;
            }
            if ((*(volatile uint32_t *)BLD_UART0_LSR & 1U) != 0U) {
                const uint32_t Byte = *(volatile uint32_t *)BLD_UART0_RBR & 0xFFU;
                if (OpensShell(Byte)) {
                    Ctrl = 1U;
                    break;
                }
            }
        }
    }
    /* The console: the bootloader waits here until the chip is reset or powered off. */
    for (;;)
        __asm__ volatile("wfi");
}

}
