/*
 * Partition formats of the NAND flash: the partition entry and its attribute bits, the system and
 * user partition tables, the load information of the RTOS image, the partition IDs and the
 * build-time partition configuration. All fields little-endian.
 *
 * On flash:
 *  - block 0: the bootstrap pages, then the system table's pages (the table's 596 bytes first, the
 *    rest of the page padding);
 *  - block BlkAddrUserPTB (the first good block from block 1): the user table's pages, then the
 *    vendor data's pages;
 *  - the partitions, laid out over the good blocks;
 *  - the primary and mirror bad-block tables in the last two good blocks.
 * While a program runs, both tables are held in RAM in the reserved low-memory window.
 */
#ifndef KORV_NVM_PARTITION_H
#define KORV_NVM_PARTITION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Partition IDs. */
typedef enum {
    KORV_SYS_PARTITION_BOOTSTRAP = 0,
    KORV_SYS_PARTITION_BOOTLOADER,
    KORV_SYS_PARTITION_FW_UPDATER,
    KORV_SYS_PARTITION_ARM_TRUST_FW,
    KORV_SYS_PARTITION_HYPERVISOR,

    KORV_NUM_SYS_PARTITION
} KORV_SYS_PARTITION_ID_e;

typedef enum {
    KORV_USER_PARTITION_VENDOR_DATA = 0,
    KORV_USER_PARTITION_SYS_SOFTWARE,
    KORV_USER_PARTITION_DSP_uCODE,
    KORV_USER_PARTITION_SYS_DATA,
    KORV_USER_PARTITION_LINUX_KERNEL,
    KORV_USER_PARTITION_LINUX_ROOT_FS,
    KORV_USER_PARTITION_LINUX_HIBERNATION_IMG,
    KORV_USER_PARTITION_VIDEO_REC_INDEX,
    KORV_USER_PARTITION_CALIBRATION_DATA,
    KORV_USER_PARTITION_USER_SETTING,
    KORV_USER_PARTITION_FAT_DRIVE_A,
    KORV_USER_PARTITION_FAT_DRIVE_B,
    KORV_USER_PARTITION_RESERVED0,
    KORV_USER_PARTITION_RESERVED1,
    KORV_USER_PARTITION_RESERVED2,
    KORV_USER_PARTITION_RESERVED3,
    KORV_USER_PARTITION_RESERVED4,

    KORV_NUM_USER_PARTITION
} KORV_USER_PARTITION_ID_e;

/* Partition attribute bits. */
#define KORV_PARTITION_ATTR_READ_ONLY     (1U << 0)
#define KORV_PARTITION_ATTR_WRITE_PROTECT (1U << 1)
#define KORV_PARTITION_ATTR_COMPRESSED    (1U << 2)
#define KORV_PARTITION_ATTR_EXECUTABLE    (1U << 3)
#define KORV_PARTITION_ATTR_FTL           (1U << 4) /* holds a flash translation layer: gets spare blocks */
#define KORV_PARTITION_ATTR_ERASED        (1U << 30)
#define KORV_PARTITION_ATTR_INVALID       (1U << 31)

typedef union {
    uint32_t Data;
    struct {
        uint32_t ReadOnly:      1;
        uint32_t WriteProtect:  1;
        uint32_t Compressed:    1;
        uint32_t Executable:    1;
        uint32_t FTL:           1;
        uint32_t Reserved:      25;
        uint32_t Erased:        1;
        uint32_t Invalid:       1;
    } Bits;
} KORV_PARTITION_ATTR_u;

#define KORV_PARTITION_NAME_SIZE 32

/* One partition (64 bytes). */
typedef struct {
    uint8_t  PartitionName[KORV_PARTITION_NAME_SIZE]; /* NUL-terminated, NUL-padded */
    uint32_t Attribute;          /* KORV_PARTITION_ATTR_u */
    uint32_t ByteCount;          /* configured size in bytes */
    uint32_t BlkCount;           /* blocks spanned, bad blocks inside the span included */
    uint32_t StartBlkAddr;       /* first block */
    uint32_t RamLoadAddr;        /* load address of the image (from its header) */
    uint32_t ActualByteSize;     /* size of the stored image; 0 after an erase */
    uint32_t ProgramStatus;      /* 0 after a write by the bootloader; 0xFFFFFFFF after an erase */
    uint32_t ImageCRC32;         /* CRC-32 of the stored image; 0xFFFFFFFF after an erase */
} KORV_PARTITION_ENTRY_s;

/* Network device record of the system table (20 bytes). */
typedef struct {
    uint8_t  MacAddr[6];
    uint8_t  Reserved[2];
    uint32_t IP;
    uint32_t Mask;
    uint32_t Gateway;
} KORV_NET_DEV_INFO_s;

#define KORV_NUM_NET_DEV 6

#define KORV_NAND_SIGNATURE_PRIMARY_BBT 0x32746242U
#define KORV_NAND_SIGNATURE_MIRROR_BBT  0x42627433U

/* System partition table (596 bytes). */
typedef struct {
    uint32_t Version;
    uint32_t PtbMagic;
    uint32_t BlkByteSize;        /* bytes per erase block */
    uint32_t BlkAddrUserPTB;     /* block of the user partition table */
    KORV_PARTITION_ENTRY_s Entry[KORV_NUM_SYS_PARTITION];
    uint8_t  ModelName[64];
    uint8_t  SerialNo[64];
    KORV_NET_DEV_INFO_s NetDevInfo[KORV_NUM_NET_DEV];
    uint32_t NAND_SignaturePrimaryBBT;
    uint32_t NAND_SignatureMirrorBBT;
    uint32_t CRC32;              /* CRC-32 of the 592 bytes before it */
} KORV_SYS_PARTITION_TABLE_s;

/* Load information: the memory regions of the RTOS image stored in SYS_SW (120 bytes). */
#define KORV_NUM_PLOAD_REGION 6
typedef struct {
    uint32_t RegionRoStart[KORV_NUM_PLOAD_REGION];
    uint32_t RegionRwStart[KORV_NUM_PLOAD_REGION];
    uint32_t RegionRoSize[KORV_NUM_PLOAD_REGION];
    uint32_t RegionRwSize[KORV_NUM_PLOAD_REGION];
    uint32_t LinkerStubStart;
    uint32_t LinkerStubSize;
    uint32_t DspBufStart;
    uint32_t DspBufSize;
    uint32_t ExceptionHdlStart;
    uint32_t ExceptionHdlSize;
} KORV_PLOAD_PARTITION_s;

#define KORV_USER_PTB_MAGIC 0x8732DFE6U

/* User partition table (2048 bytes). */
typedef struct {
    uint32_t Version;
    uint32_t PtbMagic;           /* KORV_USER_PTB_MAGIC once laid out */
    uint32_t BldMagicCode;       /* firmware-update request word */
    int32_t  NAND_BlkAddrPrimaryBBT;
    int32_t  NAND_BlkAddrMirrorBBT;
    KORV_PARTITION_ENTRY_s Entry[KORV_NUM_USER_PARTITION];
    KORV_PLOAD_PARTITION_s PloadInfo;
    uint32_t CRC32;              /* CRC-32 of the 1228 bytes before it */
    uint8_t  Reserved[816];      /* outside the CRC */
} KORV_USER_PARTITION_TABLE_s;

/* Bytes covered by each table's CRC-32. */
#define KORV_SYS_PTB_CRC_SIZE  ((uint32_t)offsetof(KORV_SYS_PARTITION_TABLE_s, CRC32))
#define KORV_USER_PTB_CRC_SIZE ((uint32_t)offsetof(KORV_USER_PARTITION_TABLE_s, CRC32))

/* Build-time partition configuration row (16 bytes). */
typedef struct {
    const char *pPartitionName;
    uint32_t    Attribute;
    uint32_t    ByteCount;
} KORV_PARTITION_CONFIG_s;

/* The board's partition configuration, identical in the programmer and the bootloader. */
extern const KORV_PARTITION_CONFIG_s KorvNAND_SysPartConfig[KORV_NUM_SYS_PARTITION];
extern const KORV_PARTITION_CONFIG_s KorvNAND_UserPartConfig[KORV_NUM_USER_PARTITION];

#ifdef __cplusplus
}
#endif

/* Layout checks: these formats are on flash and shared with the bootstrap and Linux. */
#ifdef __cplusplus
#define KORV_LAYOUT_ASSERT(c) static_assert(c, #c)
#else
#define KORV_LAYOUT_ASSERT(c) _Static_assert(c, #c)
#endif

KORV_LAYOUT_ASSERT(sizeof(KORV_PARTITION_ATTR_u) == 4);
KORV_LAYOUT_ASSERT(sizeof(KORV_PARTITION_ENTRY_s) == 64);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, Attribute) == 0x20);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, ByteCount) == 0x24);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, BlkCount) == 0x28);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, StartBlkAddr) == 0x2C);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, RamLoadAddr) == 0x30);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, ActualByteSize) == 0x34);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, ProgramStatus) == 0x38);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_ENTRY_s, ImageCRC32) == 0x3C);

KORV_LAYOUT_ASSERT(sizeof(KORV_NET_DEV_INFO_s) == 20);
KORV_LAYOUT_ASSERT(offsetof(KORV_NET_DEV_INFO_s, IP) == 8);

KORV_LAYOUT_ASSERT(sizeof(KORV_SYS_PARTITION_TABLE_s) == 596);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, PtbMagic) == 0x004);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, BlkByteSize) == 0x008);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, BlkAddrUserPTB) == 0x00C);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, Entry) == 0x010);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, ModelName) == 0x150);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, SerialNo) == 0x190);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, NetDevInfo) == 0x1D0);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, NAND_SignaturePrimaryBBT) == 0x248);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, NAND_SignatureMirrorBBT) == 0x24C);
KORV_LAYOUT_ASSERT(offsetof(KORV_SYS_PARTITION_TABLE_s, CRC32) == 0x250);

KORV_LAYOUT_ASSERT(sizeof(KORV_PLOAD_PARTITION_s) == 120);
KORV_LAYOUT_ASSERT(offsetof(KORV_PLOAD_PARTITION_s, LinkerStubStart) == 96);
KORV_LAYOUT_ASSERT(offsetof(KORV_PLOAD_PARTITION_s, ExceptionHdlSize) == 116);

KORV_LAYOUT_ASSERT(sizeof(KORV_USER_PARTITION_TABLE_s) == 2048);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, PtbMagic) == 0x004);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, BldMagicCode) == 0x008);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, NAND_BlkAddrPrimaryBBT) == 0x00C);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, NAND_BlkAddrMirrorBBT) == 0x010);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, Entry) == 0x014);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, PloadInfo) == 0x454);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, CRC32) == 0x4CC);
KORV_LAYOUT_ASSERT(offsetof(KORV_USER_PARTITION_TABLE_s, Reserved) == 0x4D0);

KORV_LAYOUT_ASSERT(sizeof(KORV_PARTITION_CONFIG_s) == 16);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_CONFIG_s, Attribute) == 8);
KORV_LAYOUT_ASSERT(offsetof(KORV_PARTITION_CONFIG_s, ByteCount) == 12);

#undef KORV_LAYOUT_ASSERT

#endif
