/*
 * MMU and memory map of the bare-metal programs: one set of VMSAv8-64 translation tables (4 KB
 * granule, 32-bit address space) built from the fixed map of the SoC's register windows and the
 * program's RAM map, translation on for the primary core and (bootloader) cores 1-3, and address
 * translation between virtual and physical for DMA users.
 *
 * Everything is identity-mapped except the reserved low-memory window: the first 0x3400 bytes of
 * DRAM, seen at virtual 0xFF700000. Every address outside the maps faults.
 */
#ifndef KORV_RTSL_MMU_H
#define KORV_RTSL_MMU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Map entries ---------------------------------------------------------------------------- */

/* Descriptor types of a map entry; the short-descriptor types (3-6) are not built. */
#define KORV_MMU_MAP_ATTR_L1_BLOCK      0U      /* 1 GB blocks */
#define KORV_MMU_MAP_ATTR_L2_BLOCK      1U      /* 2 MB blocks */
#define KORV_MMU_MAP_ATTR_L3_PAGE       2U      /* 4 KB pages */
#define KORV_MMU_MAP_ATTR_SUPERSECTION  3U
#define KORV_MMU_MAP_ATTR_SECTION       4U
#define KORV_MMU_MAP_ATTR_LARGE_PAGE    5U
#define KORV_MMU_MAP_ATTR_SMALL_PAGE    6U

typedef union {
    uint32_t Data;
    struct {
        uint32_t DescType:3;        /* [2:0]  KORV_MMU_MAP_ATTR_... */
        uint32_t NonSecure:1;       /* [3]    descriptor NS */
        uint32_t S1AP:2;            /* [5:4]  descriptor AP[2:1] */
        uint32_t S2AP:2;            /* [7:6]  not used */
        uint32_t UXN:1;             /* [8]    descriptor bit 54 */
        uint32_t PXN:1;             /* [9]    descriptor bit 53 */
        uint32_t Shareability:2;    /* [11:10] descriptor SH (forced to 2 for RAM-map entries) */
        uint32_t Domain:4;          /* [15:12] not used */
        uint32_t MemAttr:8;         /* [23:16] 0x00 -> index 0, 0x04 -> 1, 0x77 -> 3, else 2 */
        uint32_t NotGlobal:1;       /* [24]   descriptor nG */
        uint32_t Reserved:7;        /* [31:25] */
    } Bits;
} KORV_MMU_MAP_ATTR_u;

static_assert(sizeof(KORV_MMU_MAP_ATTR_u) == 4, "KORV_MMU_MAP_ATTR_u layout");

typedef struct {
    uint64_t pVirtAddr;
    uint64_t pPhysAddr;
    uint32_t Size;                  /* bytes */
    KORV_MMU_MAP_ATTR_u Attr;
} KORV_MMU_MAP_INFO_s;

static_assert(offsetof(KORV_MMU_MAP_INFO_s, pPhysAddr) == 8, "KORV_MMU_MAP_INFO_s layout");
static_assert(offsetof(KORV_MMU_MAP_INFO_s, Size) == 16, "KORV_MMU_MAP_INFO_s layout");
static_assert(offsetof(KORV_MMU_MAP_INFO_s, Attr) == 20, "KORV_MMU_MAP_INFO_s layout");
static_assert(sizeof(KORV_MMU_MAP_INFO_s) == 24, "KORV_MMU_MAP_INFO_s layout");

/* The fixed register-window map, identical in both programs. */
typedef enum : uint32_t {
    KORV_MMU_MMIO_REGION_AHB_LONG = 0,
    KORV_MMU_MMIO_REGION_APB_LONG,
    KORV_MMU_MMIO_REGION_APB_DEBUG_PORT_LONG,
    KORV_MMU_MMIO_REGION_AXI_LONG,
    KORV_MMU_MMIO_REGION_DRAMC_LONG,
    KORV_MMU_MMIO_REGION_AHB_SHORT,
    KORV_MMU_MMIO_REGION_APB_SHORT,
    KORV_MMU_MMIO_REGION_APB_DEBUG_PORT_SHORT,
    KORV_MMU_MMIO_REGION_AXI_SHORT,
    KORV_MMU_MMIO_REGION_DRAMC_SHORT,
    KORV_MMU_NUM_MMIO_REGION
} KORV_MMU_MMIO_REGION_e;

extern const KORV_MMU_MAP_INFO_s _KorvMmuMmioMap[KORV_MMU_NUM_MMIO_REGION];

/* RAM maps: the programmer's (5 entries) and the bootloader's (6: the SRAM page before the
 * reserved window). */
typedef enum : uint32_t {
    KORV_MMU_RAM_REGION_CACHEABLE_FLAT_LONG = 0,
    KORV_MMU_RAM_REGION_CACHEABLE_ALT_LONG,
    KORV_MMU_RAM_REGION_CACHEABLE_FLAT_SHORT,
    KORV_MMU_RAM_REGION_CACHEABLE_ALT_SHORT,
    KORV_MMU_RAM_REGION_RSVD,
    KORV_MMU_NUM_RAM_REGION
} KORV_MMU_RAM_REGION_e;

typedef enum : uint32_t {
    KORV_MMU_BLD_RAM_REGION_CACHEABLE_FLAT_LONG = 0,
    KORV_MMU_BLD_RAM_REGION_CACHEABLE_ALT_LONG,
    KORV_MMU_BLD_RAM_REGION_CACHEABLE_FLAT_SHORT,
    KORV_MMU_BLD_RAM_REGION_CACHEABLE_ALT_SHORT,
    KORV_MMU_BLD_RAM_REGION_SRAM,
    KORV_MMU_BLD_RAM_REGION_RSVD,
    KORV_MMU_BLD_NUM_RAM_REGION
} KORV_MMU_BLD_RAM_REGION_e;

extern KORV_MMU_MAP_INFO_s MMU_RamMapInfo[KORV_MMU_NUM_RAM_REGION];
extern KORV_MMU_MAP_INFO_s MMU_BldRamMapInfo[KORV_MMU_BLD_NUM_RAM_REGION];

/* Board record: the program's RAM map. */
typedef struct {
    void (*MemMapInit)(void);                   /* called before the tables are built, if set */
    KORV_MMU_MAP_INFO_s *pMemMapInfo;
    int32_t MemMapNumRegion;
    uint8_t HighVectFlag;                       /* 0: vector base 0, else 0xFFFF0000 */
} KORV_MMU_USER_CTRL_s;

static_assert(offsetof(KORV_MMU_USER_CTRL_s, pMemMapInfo) == 8, "KORV_MMU_USER_CTRL_s layout");
static_assert(offsetof(KORV_MMU_USER_CTRL_s, MemMapNumRegion) == 16, "KORV_MMU_USER_CTRL_s layout");
static_assert(offsetof(KORV_MMU_USER_CTRL_s, HighVectFlag) == 20, "KORV_MMU_USER_CTRL_s layout");

/*
 * The program's record. The library's default selects the programmer's map; the bootloader
 * defines its own (strong) KorvMmuUserCtrl with MMU_BldRamMapInfo and 6 regions.
 */
extern KORV_MMU_USER_CTRL_s KorvMmuUserCtrl;

/* ---- Translation tables --------------------------------------------------------------------- */

/* VMSAv8-64 descriptors. Type bits 1:0: block 1, table or page 3. */
typedef union {
    uint64_t Data;
    struct {
        uint64_t Type:2;            /* [1:0] */
        uint64_t AttrIndex:3;       /* [4:2] */
        uint64_t NS:1;              /* [5] */
        uint64_t AP:2;              /* [7:6] */
        uint64_t SH:2;              /* [9:8] */
        uint64_t AF:1;              /* [10] */
        uint64_t nG:1;              /* [11] */
        uint64_t Reserved0:18;      /* [29:12] */
        uint64_t OutputAddr:10;     /* [39:30] */
        uint64_t Reserved1:12;      /* [51:40] */
        uint64_t Contiguous:1;      /* [52] */
        uint64_t PXN:1;             /* [53] */
        uint64_t XN:1;              /* [54] */
        uint64_t Ignored:9;         /* [63:55] */
    } Block;
    struct {
        uint64_t Type:2;            /* [1:0] */
        uint64_t Ignored0:10;       /* [11:2] */
        uint64_t NextTableAddr:28;  /* [39:12] */
        uint64_t Reserved:12;       /* [51:40] */
        uint64_t Ignored1:7;        /* [58:52] */
        uint64_t PXNTable:1;        /* [59] */
        uint64_t XNTable:1;         /* [60] */
        uint64_t APTable:2;         /* [62:61] */
        uint64_t NSTable:1;         /* [63] */
    } Table;
} KORV_TLB_VMSAV8_L1_DESC_u;

typedef union {
    uint64_t Data;
    struct {
        uint64_t Type:2;
        uint64_t AttrIndex:3;
        uint64_t NS:1;
        uint64_t AP:2;
        uint64_t SH:2;
        uint64_t AF:1;
        uint64_t nG:1;
        uint64_t Reserved0:9;       /* [20:12] */
        uint64_t OutputAddr:19;     /* [39:21] */
        uint64_t Reserved1:12;
        uint64_t Contiguous:1;
        uint64_t PXN:1;
        uint64_t XN:1;
        uint64_t Ignored:9;
    } Block;
    struct {
        uint64_t Type:2;
        uint64_t Ignored0:10;
        uint64_t NextTableAddr:28;  /* [39:12] */
        uint64_t Reserved:12;
        uint64_t Ignored1:7;
        uint64_t PXNTable:1;
        uint64_t XNTable:1;
        uint64_t APTable:2;
        uint64_t NSTable:1;
    } Table;
} KORV_TLB_VMSAV8_L2_DESC_u;

typedef union {
    uint64_t Data;
    struct {
        uint64_t Type:2;            /* 3 = page */
        uint64_t AttrIndex:3;
        uint64_t NS:1;
        uint64_t AP:2;
        uint64_t SH:2;
        uint64_t AF:1;
        uint64_t nG:1;
        uint64_t OutputAddr:28;     /* [39:12] */
        uint64_t Reserved1:12;
        uint64_t Contiguous:1;
        uint64_t PXN:1;
        uint64_t XN:1;
        uint64_t Ignored:9;
    } Page;
} KORV_TLB_VMSAV8_L3_DESC_u;

static_assert(sizeof(KORV_TLB_VMSAV8_L1_DESC_u) == 8, "descriptor size");
static_assert(sizeof(KORV_TLB_VMSAV8_L2_DESC_u) == 8, "descriptor size");
static_assert(sizeof(KORV_TLB_VMSAV8_L3_DESC_u) == 8, "descriptor size");

#define KORV_MMU_NUM_L1_DESC    4U          /* 4 x 1 GB: the 32-bit address space */
#define KORV_MMU_NUM_DESC       512U        /* entries of a 4 KB table */

/*
 * The tables at fixed slots: the level-2 table of level-1 entry i at +0x1000 x (i + 1), the
 * level-3 table of level-2 entry (i, j) at +0x5000 + (i x 512 + j) x 0x1000.
 */
typedef union {
    struct {
        KORV_TLB_VMSAV8_L1_DESC_u L1Desc[KORV_MMU_NUM_L1_DESC];
        uint64_t Reserved[KORV_MMU_NUM_DESC - KORV_MMU_NUM_L1_DESC];
        KORV_TLB_VMSAV8_L2_DESC_u L2Desc[KORV_MMU_NUM_L1_DESC][KORV_MMU_NUM_DESC];
        KORV_TLB_VMSAV8_L3_DESC_u L3Desc[KORV_MMU_NUM_L1_DESC * KORV_MMU_NUM_DESC][KORV_MMU_NUM_DESC];
    } Vmsav8Granule4KB;
    uint8_t Raw[0x1000 + 0x4000 + 0x800000];
} KORV_MMU_PAGE_TABLE_u;

static_assert(sizeof(KORV_MMU_PAGE_TABLE_u) == 8409088, "KORV_MMU_PAGE_TABLE_u layout");
static_assert(offsetof(KORV_MMU_PAGE_TABLE_u, Vmsav8Granule4KB.L2Desc) == 0x1000, "table layout");
static_assert(offsetof(KORV_MMU_PAGE_TABLE_u, Vmsav8Granule4KB.L3Desc) == 0x5000, "table layout");

/* 4 KB aligned, in the programs' no-init area (section .noinit): never zeroed at start-up. */
extern KORV_MMU_PAGE_TABLE_u _KorvMMU_PageTable;

/* ---- Core start flags ----------------------------------------------------------------------- */

#define KORV_MMU_INIT_FLAG_LOAD         0xDEADBEAFU     /* value at load */
#define KORV_MMU_INIT_FLAG_TABLE_READY  0x4E4AU         /* written by core 0 for cores 1-3 */
#define KORV_MMU_INIT_FLAG_CORE_READY   0x4F4BU         /* a core's MMU registers are set */

extern volatile uint32_t _KorvMmuInitCtrlFlag[4];

/* System register values of the set-up. */
#define KORV_MMU_MAIR_VALUE             0x77440400UL
#define KORV_MMU_TCR_EL23_VALUE         0x2520UL
#define KORV_MMU_TCR_EL1_VALUE          0xA5002520UL
#define KORV_MMU_HIGH_VECTOR_BASE       0xFFFF0000UL

/* ---- Operations ----------------------------------------------------------------------------- */

/* Programmer, core 0 (ExternalCacheEnableFlag has no effect). */
void KorvRTSL_MmuSetupPrimaryProcessorFwprog(uint32_t ExternalCacheEnableFlag);
/* Bootloader, core 0: waits for the first of NumSmpCores - 1 secondaries (none when <= 1). */
void KorvRTSL_MmuSetupPrimaryProcessor(int NumSmpCores);
/* Bootloader, cores 1-3, from the start code; then ...PostSCU after the release. */
void KorvRTSL_MmuSetupNonPrimaryProcessorPreSCU(void);
void KorvRTSL_MmuSetupNonPrimaryProcessorPostSCU(void);

/* Optional board hooks around the table build (weak: called only when a program defines them). */
void KorvUserBldPreTlbInit(void) __attribute__((weak));
void KorvUserBldPostTlbInit(void) __attribute__((weak));

void MMU_InitTranslationTable(void);
/* SMP coherency, CPU auxiliary control, SCTLR |= M, C, bit 5, I; then the TLB invalidate. */
void MMU_Enable(void);
/* Bootloader: whole data cache cleaned and invalidated, then MMU and caches off (no stack use
 * between the two). */
void KorvRTSL_MmuDisable(void);
/* VBAR, TCR, TTBR0 and MAIR of the current level; nothing at EL0. Returns 0. */
int KorvRTSL_MmuCpuSetup(uint8_t HighVectFlag);
/* Zero the four level-1 descriptors and clean them to memory. */
void KorvRTSL_MmuTlbReset(void);
/* TLBI VMALLE1, ALLE2 or ALLE3 by the current level (no barrier inside). */
void KorvRTSL_MmuTlbInvalidateAll(void);
/* Map one entry: 0, or -1 for an unsupported type or granule, a region past 4 GB, or an existing
 * block where the entry needs a table (the entry then stays partly mapped). */
int KorvRTSL_MmuTlbSetup(const KORV_MMU_MAP_INFO_s *pMapInfo);

/* Translate through the register-window map, then the RAM map; no entry: unchanged. */
void *KorvMmuVirtToPhys(void *pVirtAddr);
void *KorvMmuPhysToVirt(void *pPhysAddr);

#ifdef __cplusplus
}
#endif

#endif
