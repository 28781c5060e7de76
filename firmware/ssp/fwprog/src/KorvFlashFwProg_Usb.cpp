/*
 * The end of a programming run: a plain return from the entry point (no USB boot), a chip soft
 * reset, or, on the host's request, the hand-back to the boot ROM's USB download loop.
 */
#include "KorvFwProg_HostIf.h"

#include "KorvCSL_RCT.h"
#include "KorvRTSL_CPU.h"
#include "KorvRTSL_Cache.h"
#include "KorvRTSL_GIC.h"
#include "KorvRTSL_PLL.h"
#include "KorvRTSL_UART.h"
#include "KorvRTSL_USB.h"
#include "KorvBSP_SoftReset.h"
#include "KorvSysInit.h"

/* Reference-timer pauses of the USB disconnect sequence, in microseconds. */
static constexpr uint32_t FWPROG_USB_SETTLE_US     = 3000U;
static constexpr uint32_t FWPROG_USB_DISCONNECT_US = 1500000U;

static constexpr uint32_t SCTLR_M = 1U << 0;    /* MMU */
static constexpr uint32_t SCTLR_C = 1U << 2;    /* data cache */
static constexpr uint32_t SCTLR_I = 1U << 12;   /* instruction cache */

/* A word of low DRAM; address 0 is an ordinary address here. */
static inline uint32_t FwProgReadWord(uintptr_t Addr)
{
    uint32_t Value;
    __asm__ volatile("ldr %w0, [%1]" : "=r"(Value) : "r"(Addr) : "memory");
    return Value;
}

/* The first address of the first 1 KB holding the signature pair, else the fallback. */
static uintptr_t FwProgFindUsbLoop(void)
{
    for (uintptr_t Addr = 0; Addr < KORV_FWPROG_USB_SIG_END; Addr += 4U) {
        if (FwProgReadWord(Addr) == KORV_FWPROG_USB_SIG_WORD0 &&
            FwProgReadWord(Addr + 4U) == KORV_FWPROG_USB_SIG_WORD1)
            return Addr;
    }
    return KORV_FWPROG_USB_FALLBACK;
}

[[noreturn]] static void FwProgJump(uintptr_t Target)
{
    __asm__ volatile("br %0" : : "r"(Target) : "memory");
    __builtin_unreachable();
}

extern "C" {

void KorvFlashFwProg_ReturnToUsb(void)
{
    if ((KorvCSL_RctGetRawSysConfig() & KORV_FWPROG_STRAP_USB_BOOT) == 0U)
        return;

    if (__memfwprog_command.UsbReturnCmd != KORV_FWPROG_CMD_RETURN_TO_USB) {
        /* The host reads the result block from DRAM after the reset: write it back first. */
        KorvRTSL_CacheCleanDataCacheRange(&__memfwprog_result, sizeof(__memfwprog_result));
        KorvSysSoftReset();
    }

    KorvRTSL_CacheFlushEntireDataCache();
    KorvRTSL_GicIntGlobalDisable();

    if (FwProgReadWord(KORV_FWPROG_USB_LOOP_HINT) == KORV_FWPROG_USB_LOOP_ADDR)
        FwProgJump(KORV_FWPROG_USB_LOOP_ADDR);

    KorvRTSL_RctSetUsbPortState(KRV_RCT_USB_ALWAYS_ON);
    KorvRTSL_RctTimerReset();
    KorvRTSL_RctTimerWait(FWPROG_USB_SETTLE_US);
    KorvRTSL_UsbSetDevCtlSd(1);
    KorvRTSL_RctTimerReset();
    KorvRTSL_RctTimerWait(FWPROG_USB_SETTLE_US);
    KorvRTSL_RctSetUsbPortState(KRV_RCT_USB_OFF);
    KorvRTSL_RctTimerReset();
    KorvRTSL_RctTimerWait(FWPROG_USB_DISCONNECT_US);

    uintptr_t Target = FwProgFindUsbLoop();
    KorvRTSL_UartPrintf("KorvFlashFwProg_ReturnToUsb jump to 0x%x\r\n", (unsigned)Target);
    FwProgJump(Target);
}

/*
 * The code that called the entry point runs with translation and caches off: write every dirty
 * line back, then switch both off. The start code restores the caller's stack pointer.
 */
void KorvFlashFwProg_PrepareReturn(void)
{
    uint32_t SysCtrl = KorvRTSL_CpuReadSysCtrl();
    KorvRTSL_CacheFlushEntireDataCache();
    KorvRTSL_CpuWriteSysCtrl(SysCtrl & ~(SCTLR_M | SCTLR_C | SCTLR_I));
    __asm__ volatile("isb" ::: "memory");
}

}
