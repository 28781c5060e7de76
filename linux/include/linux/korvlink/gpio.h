/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The GPIO driver's Linux-only pin mask: the pins the RTOS has declared to be Linux's.
 * Only these pins are restored at system resume; every other pin keeps what the RTOS
 * set meanwhile.  The mask is cleared when the GPIO driver probes and only ever set.
 */
#ifndef _LINUX_KORVLINK_GPIO_H
#define _LINUX_KORVLINK_GPIO_H

#include <linux/types.h>

/* marks pin (0-255) as Linux's; larger numbers are ignored */
void korvantis_gpio_create_linux_only_mask(unsigned int pin);
/* word (0-7) of the mask: bit n is pin 32 * word + n */
u32 korvantis_gpio_linux_only_word(unsigned int word);

#endif
