/*
 * System-level boot services: the boot-magic states of the reserved low-memory window (warm
 * boot, suspend to RAM, cleared) and the boot device from the straps. The orderly chip soft
 * reset built on them is the board's (KorvBSP_SoftReset.h).
 */
#ifndef KORV_SYS_INIT_H
#define KORV_SYS_INIT_H

#include <stdint.h>

#include "KorvMemMap.h"   /* boot magic and bootstrap ID in the reserved window */

typedef enum : uint32_t {
    KORV_SYS_BOOT_FROM_NAND = 0,
    KORV_SYS_BOOT_FROM_EMMC = 1,
    KORV_SYS_BOOT_FROM_SPI_NOR = 2,
    KORV_SYS_BOOT_FROM_EEPROM = 3,
    KORV_SYS_BOOT_FROM_USB = 4,
} KORV_SYS_BOOT_DEVICE_e;

/* Straps: USB boot, boot-device select (bits 5:4). */
constexpr uint32_t KORV_SYS_STRAP_USB_BOOT      = 1U << 10;
constexpr uint32_t KORV_SYS_STRAP_BOOT_DEV_SHIFT = 4U;


#ifdef __cplusplus
extern "C" {
#endif

/* Warm-boot answer of the first KorvSysIsWarmBoot call (0xFFFFFFFF before it). */
extern uint32_t KorvSysWarmBootCache;

int KorvSysIsWarmBoot(void);
int KorvSysIsSuspendToRam(void);
void KorvSysSetWarmBootMagicCode(void);
void KorvSysSetSuspendToRamMagicCode(void);
void KorvSysClearAllMagicCode(void);

/* Boot device from the straps: USB when the USB-boot strap is set, else the boot-device bits. */
KORV_SYS_BOOT_DEVICE_e KorvSysGetBootDevice(void);

#ifdef __cplusplus
}
#endif

#endif
