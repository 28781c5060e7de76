/*
 * The bootloader's header display shows the whole Flag word (its fwprog used to store the whole
 * word as the attribute; the partition now takes the configured one, the display stays whole).
 */
#include <stdint.h>

extern "C" {
uint32_t KorvFwProg_ImgFlagShowMask = 0xFFFFFFFFU;
}
