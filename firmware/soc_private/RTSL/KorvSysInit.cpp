/*
 * Boot-magic helpers and the boot device from the straps. (The chip soft reset, which composes
 * the SD, SPI-NOR and interrupt layers, is the board's: bsp/<board>/KorvBSP_SoftReset.cpp.)
 */
#include "KorvSysInit.h"

#include <string.h>

#include "KorvCSL_RCT.h"
#include "KorvRTSL_CPU.h"
#include "KorvRTSL_Cache.h"

static constexpr char SYS_SUSPEND_MAGIC[] = "SUSPEND-TO-RAM";     /* 14 characters and NUL */
static constexpr uint32_t SCTLR_M = 1U << 0;

/* Boot-device bits 5:4 of the straps. */
static constexpr KORV_SYS_BOOT_DEVICE_e SYS_STRAP_BOOT_DEVICE[4] = {
    KORV_SYS_BOOT_FROM_SPI_NOR, KORV_SYS_BOOT_FROM_NAND, KORV_SYS_BOOT_FROM_EMMC,
    KORV_SYS_BOOT_FROM_EEPROM,
};

static inline uint8_t *SysMagic(void)
{
    return (uint8_t *)(KORV_RSVD_WIN_VIRT + KORV_RSVD_BOOT_MAGIC_OFF);
}

static inline uint8_t *SysBstId(void)
{
    return (uint8_t *)(KORV_RSVD_WIN_VIRT + KORV_RSVD_BST_ID_OFF);
}

/* The window's address of Offset with translation on, else the physical one. */
static inline uint8_t *SysWindow(uintptr_t Offset)
{
    bool MmuOn = (KorvRTSL_CpuReadSysCtrl() & SCTLR_M) != 0U;
    return (uint8_t *)((MmuOn ? KORV_RSVD_WIN_VIRT : 0U) + Offset);
}

/* Byte copies and compares: the window at physical 0 must not be taken for a null pointer. */
static bool SysBytesEqual(const volatile uint8_t *pA, const volatile uint8_t *pB, uint32_t Size)
{
    for (uint32_t i = 0; i < Size; i++) {
        if (pA[i] != pB[i])
            return false;
    }
    return true;
}

static KORV_SYS_BOOT_DEVICE_e SysStrapBootDevice(uint32_t Straps)
{
    return SYS_STRAP_BOOT_DEVICE[(Straps >> KORV_SYS_STRAP_BOOT_DEV_SHIFT) & 3U];
}

extern "C" {

uint32_t KorvSysWarmBootCache = 0xFFFFFFFFU;

int KorvSysIsWarmBoot(void)
{
    if (KorvSysWarmBootCache != 0xFFFFFFFFU)
        return (int)KorvSysWarmBootCache;
    const volatile uint8_t *pMagic = SysWindow(KORV_RSVD_BOOT_MAGIC_OFF);
    const volatile uint8_t *pId = SysWindow(KORV_RSVD_BST_ID_OFF);
    uint32_t FirstWord = *(const volatile uint32_t *)pMagic;
    bool Warm = FirstWord != 0xFFFFFFFFU &&
                (_pKorvRCT_Reg->RawSysConfig & KORV_SYS_STRAP_USB_BOOT) == 0U &&
                SysBytesEqual(pMagic, pId, KORV_RSVD_MAGIC_SIZE);
    KorvSysWarmBootCache = Warm ? 1U : 0U;
    return (int)KorvSysWarmBootCache;
}

int KorvSysIsSuspendToRam(void)
{
    return strncmp((const char *)SysMagic(), SYS_SUSPEND_MAGIC, KORV_RSVD_MAGIC_SIZE) == 0 ? 1 : 0;
}

void KorvSysSetWarmBootMagicCode(void)
{
    memcpy(SysMagic(), SysBstId(), KORV_RSVD_MAGIC_SIZE);
    KorvRTSL_CacheCleanDataCacheRange(SysMagic(), KORV_RSVD_MAGIC_SIZE);
}

void KorvSysSetSuspendToRamMagicCode(void)
{
    memcpy(SysMagic(), SYS_SUSPEND_MAGIC, sizeof(SYS_SUSPEND_MAGIC));    /* byte 15 keeps its value */
    KorvRTSL_CacheCleanDataCacheRange(SysMagic(), KORV_RSVD_MAGIC_SIZE);
}

void KorvSysClearAllMagicCode(void)
{
    volatile uint8_t *pMagic = SysWindow(KORV_RSVD_BOOT_MAGIC_OFF);
    KorvRTSL_CacheInvalidateDataCacheRange((void *)pMagic, KORV_RSVD_MAGIC_SIZE);
    for (uint32_t i = 0; i < KORV_RSVD_MAGIC_SIZE; i++)
        pMagic[i] = 0xFFU;
    KorvRTSL_CacheCleanDataCacheRange((const void *)pMagic, KORV_RSVD_MAGIC_SIZE);
}

KORV_SYS_BOOT_DEVICE_e KorvSysGetBootDevice(void)
{
    uint32_t Straps = _pKorvRCT_Reg->RawSysConfig;
    if ((Straps & KORV_SYS_STRAP_USB_BOOT) != 0U)
        return KORV_SYS_BOOT_FROM_USB;
    return SysStrapBootDevice(Straps);
}

}
