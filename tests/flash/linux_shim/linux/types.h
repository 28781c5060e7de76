/* The kernel's fixed-width types, for building the Linux NAND model's pure code on the host. */
#ifndef KORV_LINUX_SHIM_TYPES_H
#define KORV_LINUX_SHIM_TYPES_H
#include <stdbool.h>
#include <stdint.h>
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
#endif
