/*
 * Load regions of the RTOS image carried as SYS_SW, taken from that image's link map when the
 * package is built. The programmer stores them as the user table's load information.
 */
#ifndef KORV_FWLOADER_REGIONINFO_H
#define KORV_FWLOADER_REGIONINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint32_t Region0RoBase, Region1RoBase, Region2RoBase, Region3RoBase, Region4RoBase,
    Region5RoBase;
extern const uint32_t Region0RoLength, Region1RoLength, Region2RoLength, Region3RoLength,
    Region4RoLength, Region5RoLength;
extern const uint32_t Region0RwBase, Region1RwBase, Region2RwBase, Region3RwBase, Region4RwBase,
    Region5RwBase;
extern const uint32_t Region0RwLength, Region1RwLength, Region2RwLength, Region3RwLength,
    Region4RwLength, Region5RwLength;
extern const uint32_t LinkerStubBase, LinkerStubLength;
extern const uint32_t DspBufBase, DspBufLength;

#ifdef __cplusplus
}
#endif

#endif
