/*
 * Spansion S34ML02G2: 2 Gbit, 2048 + 128 bytes a page, 64 pages a block, 2 planes of 1024 blocks.
 */
#include "KorvNAND_Def.h"

// Describes the NAND chip's geometry and timing for the NAND layer. The sizes must multiply up to
// the chip: 2048 bytes x 64 pages x 1024 blocks x 2 planes = 268435456 bytes, or 2 Gbit.
// PlaneAddrMask 0x400 equals PlaneBlockSize, 1024.
const KORV_NAND_DEV_INFO_s KorvNAND_DevInfo = {
    .pDevName = "Spansion S34ML02G2_256MB_PG2K_SPARE2x",
    .ChipSize = KORV_NAND_SIZE_2G,
    .MainByteSize = 2048,
    .SpareByteSize = 128,
    .BlockPageSize = 64,
    .PlaneBlockSize = 1024,
    .TotalPlanes = 2,
    .ZoneBlockSize = 1024,
    .TotalZones = 2,
    .ColumnCycles = 2,
    .PageCycles = 3,
    .IdCycles = 5,
    .PlaneAddrMask = 0x400,
    .tCLS = 12, .tCLH = 5, .tCS = 20, .tCH = 5, .tWP = 12, .tALS = 12, .tALH = 58, .tDS = 12,
    .tDH = 5, .tWH = 10, .tAR = 10, .tCLR = 10, .tRR = 20, .tRP = 12, .tWB = 100, .tREA = 20,
    .tRHZ = 100, .tREH = 10, .tIR = 0, .tWHR = 60, .tRB = 100, .tCEH = 70, .tWW = 100,
};
