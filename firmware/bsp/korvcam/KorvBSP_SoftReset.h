/*
 * The board's orderly chip soft reset: the boot device the ROM will boot from is returned to its
 * power-on state (an eMMC on SD channel 0, or a SPI-NOR flash), then the chip is reset. It
 * composes the SD, SPI-NOR, interrupt and clock layers, so it lives with the board, above them.
 */
#ifndef KORV_BSP_SOFT_RESET_H
#define KORV_BSP_SOFT_RESET_H

#include <stdint.h>

/* Core clock the soft reset goes back to. */
constexpr uint32_t KORV_SYS_RESET_CORE_CLK = 360000000U;
/* The eMMC pre-idle argument of CMD0, and the SD0 clock it is sent with. */
constexpr uint32_t KORV_SYS_EMMC_PRE_IDLE_ARG = 0xF0F0F0F0U;
constexpr uint32_t KORV_SYS_EMMC_RESET_CLK = 24000000U;

#ifdef __cplusplus
extern "C" {
#endif

/* Chip soft reset; does not return. */
[[noreturn]] void KorvSysSoftReset(void);

#ifdef __cplusplus
}
#endif

#endif
