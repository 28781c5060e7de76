/*
 * State of the NAND layer, shared by the controller layer, the bad-block table and the
 * partition-table operations.
 */
#ifndef KORV_RTSL_NAND_CTRL_H
#define KORV_RTSL_NAND_CTRL_H

#include <stddef.h>
#include <stdint.h>
#include "KorvNAND_Def.h"
#include "KorvCSL_NAND.h"

typedef struct {
    const KORV_NAND_DEV_INFO_s *pNandDevInfo;       /* NULL until configured */
    const KORV_PARTITION_CONFIG_s *pSysPartConfig;
    const KORV_PARTITION_CONFIG_s *pUserPartConfig;
    KORV_NAND_STATUS_u Status[4];                   /* [0]: status bytes of the last erase or page command */
    uint32_t BlkByteSize;                           /* pages per block x page bytes */
    uint32_t TotalNumBlk;                           /* planes x blocks per plane */
    uint16_t BstPageCount;                          /* pages of the 4096-byte bootstrap */
    uint16_t SysPtblPageCount;                      /* pages of the 596-byte system table */
    uint16_t UserPtblPageCount;                     /* pages of the 2048-byte user table */
    uint16_t VendorDataPageCount;                   /* pages of the vendor data */
    uint32_t NumEccBit;                             /* 6 or 8 */
    uint8_t  BbtPageCount;                          /* pages of the bad-block table */
    uint8_t  BadBlkMarkOffset;                      /* spare byte of the factory bad-block mark */
    uint8_t  BbtSignatureOffset;                    /* spare byte of the table signature */
    uint8_t  BbtVersionOffset;                      /* spare byte of the table version */
    uint8_t  BbtVersion;
    uint32_t NandCtrlRegVal;                        /* Ctrl value every page operation restores */
} KORV_RTSL_NAND_CTRL_s;

static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, Status) == 24);
static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, BlkByteSize) == 40);
static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, TotalNumBlk) == 44);
static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, BstPageCount) == 48);
static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, NumEccBit) == 56);
static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, BbtPageCount) == 60);
static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, BbtVersion) == 64);
static_assert(offsetof(KORV_RTSL_NAND_CTRL_s, NandCtrlRegVal) == 68);
static_assert(sizeof(KORV_RTSL_NAND_CTRL_s) == 72);

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_RTSL_NAND_CTRL_s _KorvRTSL_NandCtrl;

#ifdef __cplusplus
}
#endif

#endif /* KORV_RTSL_NAND_CTRL_H */
