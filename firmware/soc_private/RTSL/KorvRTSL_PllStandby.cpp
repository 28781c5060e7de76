/*
 * Low-power entry: suspend to RAM and standby.
 */
#include "KorvRTSL_PllStandby.h"

#include <string.h>

#include "KorvCSL_FIO.h"
#include "KorvCSL_GIC.h"
#include "KorvRTSL_Cache.h"
#include "KorvRTSL_FIO.h"
#include "KorvRTSL_GIC.h"
#include "KorvRTSL_PLL.h"
#include "KorvRTSL_PllProg.h"
#include "KorvRTSL_PWC.h"
#include "KorvSysInit.h"

namespace {

constexpr uint32_t CtrlBypass = 1U << 2;
constexpr uint32_t CtrlPowerDown = 1U << 5;
constexpr uint32_t CtrlForcePllBypass = 1U << 21;
// The three bits are set and cleared as one mask, so a PLL enters and leaves standby with a single
// register write and its other control bits keep their values.
constexpr uint32_t CtrlStandbyBits = CtrlBypass | CtrlPowerDown | CtrlForcePllBypass;
constexpr uint32_t VdspEnableAxiOnly = 1U << 10;

/* Distributor: control word (+0x000, bits 0 and 1 forward groups 0 and 1) and the 16 set- and
 * clear-enable words (words past the implemented interrupts read as zero). */
constexpr uintptr_t GicDistCtrlAddr = KORV_GIC_DIST_BASE_ADDR + 0x000U;
// In both banks a written 1 acts on its interrupt and a written 0 changes nothing; reading the set
// bank returns the current enables.
constexpr uintptr_t GicSetEnableAddr = KORV_GIC_DIST_BASE_ADDR + 0x100U;
constexpr uintptr_t GicClearEnableAddr = KORV_GIC_DIST_BASE_ADDR + 0x180U;
constexpr uint32_t GicDistCtrlEnableGroups = 3U;
constexpr uint32_t GicNumEnableWords = 16U;

/* The clocks the standby lowers and restores through the tables. */
constexpr uint8_t StandbyPlls[] = {KORV_PLL_AUDIO, KORV_PLL_ENET, KORV_PLL_IDSP, KORV_PLL_SD,
                                   KORV_PLL_SENSOR, KORV_PLL_SENSOR2, KORV_PLL_VIDEO2};

bool IsStandbyPll(uint32_t PllIdx)
{
    for (uint8_t i : StandbyPlls) {
        if (i == PllIdx) {
            return true;
        }
    }
    return false;
}

// Indexing the result steps in 32-bit words: Reg(GicClearEnableAddr)[2] is distributor offset
// 0x188.
inline volatile uint32_t *Reg(uintptr_t Addr)
{
    return reinterpret_cast<volatile uint32_t *>(Addr);
}

inline void Dsb()
{
    __asm__ volatile("dsb sy" ::: "memory");
}

inline void SetPllStandbyBits(uint32_t PllIdx, bool Set)
{
    uint32_t Ctrl;
    (void)KorvCSL_PllGetCtrlReg(PllIdx, &Ctrl);
    (void)KorvCSL_PllSetCtrlReg(PllIdx, Set ? (Ctrl | CtrlStandbyBits) : (Ctrl & ~CtrlStandbyBits));
}

// The clear comes first because writing the set bank cannot disable a line: one enabled since the
// save would otherwise stay on.
void GicRestoreEnables(const uint32_t *pIntEnable)
{
    for (uint32_t n = 0; n < GicNumEnableWords; n++) {
        Reg(GicClearEnableAddr)[n] = 0xFFFFFFFFU;
        Reg(GicSetEnableAddr)[n] = pIntEnable[n];
    }
}

// PreProc still runs with interrupts on; they stay off from there to the end. Everything the next
// boot needs must reach DRAM before the jump, because the routine entered there puts the DRAM into
// self-refresh.
[[noreturn]] void SuspendToRam(KORV_PLL_STANDBY_PROC_f PreProc)
{
    if (PreProc != nullptr) {
        PreProc();
    }
    KorvRTSL_GicIntGlobalDisable();

    /* The next start is a warm boot: the bootstrap ID string over the boot magic, in DRAM. */
    uint8_t *pWindow = reinterpret_cast<uint8_t *>(KORV_RSVD_WIN_VIRT);
    memcpy(pWindow + KORV_RSVD_BOOT_MAGIC_OFF, pWindow + KORV_RSVD_BST_ID_OFF, KORV_RSVD_MAGIC_SIZE);
    KorvRTSL_CacheCleanDataCacheRange(pWindow + KORV_RSVD_BOOT_MAGIC_OFF, KORV_RSVD_MAGIC_SIZE);

    KorvRTSL_PwcPowerDown(1U);

    KorvRTSL_FioReset();
    _pKorvFIO_Reg->Ctrl = _pKorvFIO_Reg->Ctrl | KORV_FIO_CTRL_RANDOM_READ_MODE;

    const volatile uint64_t *pSrc = reinterpret_cast<const volatile uint64_t *>(&KorvRTSL_EnterDramSelfRefresh);
    volatile uint64_t *pDst = reinterpret_cast<volatile uint64_t *>(KORV_SELF_REFRESH_SRAM_ADDR);
    // 512 / 8 gives 64 doubleword copies. The routine has to run from SRAM since its own code in
    // DRAM cannot be fetched during self-refresh.
    for (uint32_t i = 0; i < KORV_SELF_REFRESH_COPY_SIZE / 8U; i++) {
        pDst[i] = pSrc[i];
    }
    Dsb();
    // The copy went through data accesses, so it is cleaned out of the data cache before
    // instruction fetches rely on it.
    KorvRTSL_CacheCleanEntireDataCache();
    /* The SRAM addresses may still be in the instruction cache from the bootstrap. */
    KorvRTSL_CacheInvalidateInstCache();

    reinterpret_cast<void (*)(void)>(KORV_SELF_REFRESH_SRAM_ADDR)();
    // Keeps the noreturn promise should the call ever come back.
    for (;;) {
        __asm__ volatile("wfe");
    }
}

}  // namespace

extern "C" {

const KORV_PLL_GETCLK_f _KorvPll_GetClkTable[KORV_NUM_PLL] = {
    KorvRTSL_PllGetAudioClk,  KorvRTSL_PllGetCoreClk,    KorvRTSL_PllGetCortexClk, KorvRTSL_PllGetDramClk,
    KorvRTSL_PllGetEthernetClk, KorvRTSL_PllGetVoutTvClk, KorvRTSL_PllGetVoutTvClk, KorvRTSL_PllGetIdspClk,
    KorvRTSL_PllGetSd0Clk,    KorvRTSL_PllGetSensor0Clk, KorvRTSL_PllGetSensor1Clk, KorvRTSL_PllGetVoutLcdClk,
};

// Entries are positional and must match the getter table and the PLL indices. The DRAM slot is
// null, so callers filter the index first, as the standby does with IsStandbyPll.
const KORV_PLL_SETCLK_f _KorvPll_SetClkTable[KORV_NUM_PLL] = {
    KorvRTSL_PllSetAudioClk,  KorvRTSL_PllSetCoreClk,    KorvRTSL_PllSetCortexClk, nullptr,
    KorvRTSL_PllSetEthernetClk, KorvRTSL_PllSetVoutTvClk, KorvRTSL_PllSetVoutTvClk, KorvRTSL_PllSetIdspClk,
    KorvRTSL_PllSetSd0Clk,    KorvRTSL_PllSetSensorClk,  KorvRTSL_PllSetSensor2Clk, KorvRTSL_PllSetVoutLcdClk,
};

// Standby saves enables, handlers and frequencies, sleeps, then undoes the changes: core clock
// first, peripheral PLLs next, PostProc, and last the handlers and enables.
int KorvRTSL_PllSetStandbyMode(int PowerDown, KORV_PLL_STANDBY_PROC_f PreProc, KORV_PLL_STANDBY_PROC_f PostProc)
{
    uint32_t IntEnable[GicNumEnableWords] = {};
    KORV_ISR_f IsrTable[KORV_NUM_INTERRUPT];
    uint32_t SavedFreq[KORV_NUM_PLL];
    KORV_RCT_REG_s *pRct = _pKorvRCT_Reg;

    if (PowerDown != 0) {
        SuspendToRam(PreProc);
    }

    /* Every interrupt off in the distributor; the handlers kept. */
    KorvRTSL_GicIntGlobalDisable();
    for (uint32_t n = 0; n < GicNumEnableWords; n++) {
        IntEnable[n] = Reg(GicSetEnableAddr)[n];
        Reg(GicClearEnableAddr)[n] = 0xFFFFFFFFU;
    }
    // With every line cleared in the distributor, interrupts can be unmasked again; PreProc then
    // decides which ones may arrive.
    KorvRTSL_GicIntGlobalEnable();
    for (uint32_t i = 0; i < KORV_NUM_INTERRUPT; i++) {
        IsrTable[i] = KorvRTSL_GicGetISR(static_cast<KORV_INT_ID_e>(i));
    }

    /* The caller's wake-up lines. Without one the wait would never end. */
    if (PreProc != nullptr) {
        PreProc();
    }
    uint32_t WakeLines = 0;
    for (uint32_t n = 0; n < GicNumEnableWords; n++) {
        WakeLines |= Reg(GicSetEnableAddr)[n];
    }
    // No clock has been touched yet, so only the enable words go back, and PostProc is not called.
    if (WakeLines == 0U) {
        KorvRTSL_GicIntGlobalDisable();
        GicRestoreEnables(IntEnable);
        KorvRTSL_GicIntGlobalEnable();
        return -1;
    }

    /* Every clock read in index order; the peripheral ones among them set to their references,
     * then bypassed and down. */
    for (uint32_t i = 0; i < KORV_NUM_PLL; i++) {
        SavedFreq[i] = _KorvPll_GetClkTable[i]();
        // A clock reading 0 is skipped here and again after the wake-up, so it stays off. The
        // frequency is set before the standby bits because KorvRTSL_PllAdjFreq, used for the IDSP
        // PLL, refuses a PLL that is bypassed or powered down.
        if (IsStandbyPll(i) && SavedFreq[i] != 0U) {
            (void)_KorvPll_SetClkTable[i](_KorvClkDomainCtrl.PllRefFreq[i]);
            SetPllStandbyBits(i, true);
        }
    }
    const uint32_t CoreFreq = SavedFreq[KORV_PLL_CORE];
    // A core at 600 MHz drops to 396 MHz, which the setter reaches with a PLL target of 792 MHz; a
    // core already at or below 396 MHz is left alone.
    if (CoreFreq > KORV_STANDBY_CORE_CLK) {
        (void)KorvRTSL_PllSetCoreClk(KORV_STANDBY_CORE_CLK);
    }
    const uint32_t VdspClkCtrl = pRct->VdspClkCtrl;
    pRct->VdspClkCtrl = VdspEnableAxiOnly;

    /* The distributor forwards the wake-up lines only while it is enabled. */
    const uint32_t DistCtrl = *Reg(GicDistCtrlAddr);
    *Reg(GicDistCtrlAddr) = DistCtrl | GicDistCtrlEnableGroups;
    // The distributor write must complete before the core sleeps, or the wait could start while
    // wake-up lines are not yet forwarded.
    Dsb();
    // There is no loop around the wait: whatever ends it ends the standby. Interrupts are
    // unmasked, so a wake-up handler can run while the clocks are still lowered.
    __asm__ volatile("wfi" ::: "memory");
    *Reg(GicDistCtrlAddr) = DistCtrl;

    pRct->VdspClkCtrl = VdspClkCtrl;
    (void)KorvRTSL_PllSetCoreClk(CoreFreq);
    for (uint8_t i : StandbyPlls) {
        if (SavedFreq[i] != 0U) {
            // The bits must be cleared before the frequency is set, the reverse of the entry
            // order, or the IDSP setter's adjustment would be refused.
            SetPllStandbyBits(i, false);
            (void)_KorvPll_SetClkTable[i](SavedFreq[i]);
        }
    }

    // PostProc sees the restored clocks but still the wake-up enables, as the saved ones return
    // only below.
    if (PostProc != nullptr) {
        PostProc();
    }

    // Masked so that no interrupt is taken while the handler table is half restored; the handlers
    // are back before their lines are enabled.
    KorvRTSL_GicIntGlobalDisable();
    for (uint32_t i = 0; i < KORV_NUM_INTERRUPT; i++) {
        (void)KorvRTSL_GicSetISR(static_cast<KORV_INT_ID_e>(i), IsrTable[i]);
    }
    GicRestoreEnables(IntEnable);
    KorvRTSL_GicIntGlobalEnable();
    return 0;
}

}
