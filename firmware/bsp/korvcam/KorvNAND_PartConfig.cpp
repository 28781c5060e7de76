/*
 * This board's partition configuration {name, attribute, byte count}, the same in the
 * programmer and the bootloader. Rows of 0 bytes are valid rows.
 */
#include "KorvNVM_Partition.h"

// Sets the name, attributes and size of each flash partition; KorvFlashFwProg_DeviceInit hands
// both tables to KorvRTSL_NandConfig. The system rows add up to 2363392 bytes and the user rows to
// 248778752, together 251142144 of the 268435456 main bytes of the S34ML02G2, so a row can grow
// only within what is left.
#define RO   KORV_PARTITION_ATTR_READ_ONLY
#define EXEC KORV_PARTITION_ATTR_EXECUTABLE
#define FTL  KORV_PARTITION_ATTR_FTL

extern "C" {

const KORV_PARTITION_CONFIG_s KorvNAND_SysPartConfig[KORV_NUM_SYS_PARTITION] = {
    {"BOOTSTRAP",    RO, 4096},
    {"BOOTLOADER",   RO, 262144},
    {"FW_UPDATER",   RO, 1048576},
    {"ARM_TRUST_FW", RO, 1048576},
    {"HYPERVISOR",   RO, 0},
};

// The rows with an empty name and 0 bytes fill the table up to KORV_NUM_USER_PARTITION.
const KORV_PARTITION_CONFIG_s KorvNAND_UserPartConfig[KORV_NUM_USER_PARTITION] = {
    {"VENDOR_DATA",     0,         4096},
    {"SYS_SW",          RO | EXEC, 16777216},
    {"DSP_uCode",       RO,        6291456},
    {"SYS_DATA",        RO,        25165824},
    {"LINUX_Kernel",    RO | EXEC, 10485760},
    {"LINUX_RFS",       0,         26214400},
    {"LINUX_HIBER_IMG", 0,         25165824},
    {"VIDEO_REC_IDX",   FTL,       12582912},
    {"CALIB",           FTL,       1048576},
    {"USER_SETTING",    FTL,       262144},
    {"DRIVE_A",         FTL,       124780544},
    {"DRIVE_B",         FTL,       0},
    {"",                0,         0},
    {"",                0,         0},
    {"",                0,         0},
    {"",                0,         0},
    {"",                0,         0},
};

} // extern "C"
