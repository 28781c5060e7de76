/* memcpy and memcmp, for building the Linux NAND model's pure code on the host. */
#ifndef KORV_LINUX_SHIM_STRING_H
#define KORV_LINUX_SHIM_STRING_H
#include <string.h>
#endif
