/*
 * NAND device description (one build-time record per chip, under peripheral/nand) and the
 * NAND configuration the programs hand to the NAND layer.
 */
#ifndef KORV_NAND_DEF_H
#define KORV_NAND_DEF_H

#include <stddef.h>
#include <stdint.h>
#include "KorvNVM_Partition.h"

typedef enum : uint8_t {
    KORV_NAND_SIZE_64M = 0,
    KORV_NAND_SIZE_128M = 1,
    KORV_NAND_SIZE_256M = 2,
    KORV_NAND_SIZE_512M = 3,
    KORV_NAND_SIZE_1G = 4,
    KORV_NAND_SIZE_2G = 5,
    KORV_NAND_SIZE_4G = 6,
    KORV_NAND_SIZE_8G = 7,
} KORV_NAND_SIZE_e;

typedef struct {
    const char *pDevName;
    KORV_NAND_SIZE_e ChipSize;
    uint16_t MainByteSize;         /* bytes per page */
    uint8_t  SpareByteSize;        /* spare bytes per page */
    uint8_t  BlockPageSize;        /* pages per block */
    uint16_t PlaneBlockSize;       /* blocks per plane */
    uint8_t  TotalPlanes;
    uint16_t ZoneBlockSize;
    uint8_t  TotalZones;
    uint8_t  ColumnCycles;
    uint8_t  PageCycles;
    uint8_t  IdCycles;
    uint32_t PlaneAddrMask;
    /* timings in nanoseconds */
    uint8_t tCLS, tCLH, tCS, tCH, tWP, tALS, tALH, tDS, tDH, tWH, tAR, tCLR, tRR, tRP, tWB,
            tREA, tRHZ, tREH, tIR, tWHR, tRB, tCEH, tWW;
} KORV_NAND_DEV_INFO_s;

static_assert(offsetof(KORV_NAND_DEV_INFO_s, MainByteSize) == 10);
static_assert(offsetof(KORV_NAND_DEV_INFO_s, PlaneAddrMask) == 24);
static_assert(offsetof(KORV_NAND_DEV_INFO_s, tCLS) == 28);
static_assert(offsetof(KORV_NAND_DEV_INFO_s, tWW) == 50);
static_assert(sizeof(KORV_NAND_DEV_INFO_s) == 56);

typedef struct {
    const KORV_NAND_DEV_INFO_s *pNandDevInfo;
    const KORV_PARTITION_CONFIG_s *pSysPartConfig;     /* KORV_NUM_SYS_PARTITION rows */
    const KORV_PARTITION_CONFIG_s *pUserPartConfig;    /* KORV_NUM_USER_PARTITION rows */
} KORV_NAND_CONFIG_s;

static_assert(sizeof(KORV_NAND_CONFIG_s) == 24);

#ifdef __cplusplus
extern "C" {
#endif

/* The build's chip. */
extern const KORV_NAND_DEV_INFO_s KorvNAND_DevInfo;

#ifdef __cplusplus
}
#endif

#endif /* KORV_NAND_DEF_H */
