/* BIT and GENMASK, for building the Linux NAND driver's register header on the host. */
#ifndef KORV_LINUX_SHIM_BITS_H
#define KORV_LINUX_SHIM_BITS_H
#define BIT(n) (1ul << (n))
#define GENMASK(h, l) (((~0ul) << (l)) & (~0ul >> (8 * sizeof(unsigned long) - 1 - (h))))
#endif
