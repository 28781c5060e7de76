/*
 * NAND command registers (inside the flash I/O block, 0xE0001100) and their register layer.
 */
#ifndef KORV_CSL_NAND_H
#define KORV_CSL_NAND_H

#include <stddef.h>
#include <stdint.h>

/* Maps the NAND controller's registers as a struct of 32-bit volatile words, with the masks,
   command codes and status and timing types its routines work with. Callers load the timing words,
   start a command through a Send routine, then wait for the done bit or poll the code field of Cmd
   and read a status word. Ctrl and Cmd hold several fields each, so the routines change them by
   read-modify-write. Member order fixes the register offsets, so a new member has to take the
   place of reserved words. */
typedef struct {
    volatile uint32_t Reserved0[0x20 / 4];   /* 0x00 - 0x1F: not used */
    volatile uint32_t Ctrl;                  /* 0x20 */
    volatile uint32_t Cmd;                   /* 0x24 */
    volatile uint32_t Timing0;               /* 0x28 */
    volatile uint32_t Timing1;               /* 0x2C */
    volatile uint32_t Timing2;               /* 0x30 */
    volatile uint32_t Timing3;               /* 0x34 */
    volatile uint32_t Timing4;               /* 0x38 */
    volatile uint32_t Timing5;               /* 0x3C */
    volatile uint32_t Status;                /* 0x40 */
    volatile uint32_t ID;                    /* 0x44 */
    volatile uint32_t CopyDestAddr;          /* 0x48 */
    volatile uint32_t Reserved1;             /* 0x4C */
    volatile uint32_t IrqStatus;             /* 0x50 */
    volatile uint32_t ReadCmd;               /* 0x54 */
    volatile uint32_t ProgCmd;               /* 0x58 */
    volatile uint32_t ExtCtrl;               /* 0x5C */
    volatile uint32_t ExtID;                 /* 0x60 */
    volatile uint32_t Timing6;               /* 0x64 */
} KORV_NAND_REG_s;

/* Reserved0 is 0x20 / 4 = 8 words, which puts Ctrl at 0x20. These checks stop the build if an edit
   moves a register. */
static_assert(offsetof(KORV_NAND_REG_s, Ctrl) == 0x20);
static_assert(offsetof(KORV_NAND_REG_s, Cmd) == 0x24);
static_assert(offsetof(KORV_NAND_REG_s, Timing0) == 0x28);
static_assert(offsetof(KORV_NAND_REG_s, Timing5) == 0x3C);
static_assert(offsetof(KORV_NAND_REG_s, Status) == 0x40);
static_assert(offsetof(KORV_NAND_REG_s, ID) == 0x44);
static_assert(offsetof(KORV_NAND_REG_s, IrqStatus) == 0x50);
static_assert(offsetof(KORV_NAND_REG_s, ReadCmd) == 0x54);
static_assert(offsetof(KORV_NAND_REG_s, ProgCmd) == 0x58);
static_assert(offsetof(KORV_NAND_REG_s, ExtCtrl) == 0x5C);
static_assert(offsetof(KORV_NAND_REG_s, ExtID) == 0x60);

/* NAND Ctrl */
constexpr uint32_t KORV_NAND_CTRL_CHIP_SIZE_SHIFT        = 4;        /* 3 bits, KORV_NAND_SIZE_e */
constexpr uint32_t KORV_NAND_CTRL_DATA_BUS_16BIT         = 1u << 7;
constexpr uint32_t KORV_NAND_CTRL_IRQ_ENABLE             = 1u << 8;
constexpr uint32_t KORV_NAND_CTRL_WRITE_PROTECT_ENABLE   = 1u << 9;
constexpr uint32_t KORV_NAND_CTRL_WRITE_WITH_AUTO_STATUS = 1u << 10;
constexpr uint32_t KORV_NAND_CTRL_ECC_GEN_SPARE_ENABLE   = 1u << 16;
constexpr uint32_t KORV_NAND_CTRL_ECC_GEN_MAIN_ENABLE    = 1u << 17;
constexpr uint32_t KORV_NAND_CTRL_ECC_CHECK_SPARE_ENABLE = 1u << 18;
constexpr uint32_t KORV_NAND_CTRL_ECC_CHECK_MAIN_ENABLE  = 1u << 19;
/* Covers bits 16 to 19, the four generate and check enables above, so one clear turns them all
   off. */
constexpr uint32_t KORV_NAND_CTRL_ECC_1BIT_MASK          = 0x000F0000u;
constexpr uint32_t KORV_NAND_CTRL_COPY_BACK_CMD_ENABLE   = 1u << 20;
constexpr uint32_t KORV_NAND_CTRL_COPY_CONFIRM           = 1u << 21;
constexpr uint32_t KORV_NAND_CTRL_READ_CONFIRM           = 1u << 22;
/* Works together with KORV_NAND_EXT_CTRL_ID_5BYTES in ExtCtrl: KorvCSL_NandSendReadIdCmd sets at
   most one of the two and clears both for a two-byte ID. */
constexpr uint32_t KORV_NAND_CTRL_READ_ID_4CYCLE         = 1u << 23;
constexpr uint32_t KORV_NAND_CTRL_PAGE_ADDR_3CYCLE       = 1u << 24;
constexpr uint32_t KORV_NAND_CTRL_COLUMN_ADDR_2CYCLE     = 1u << 25;
constexpr uint32_t KORV_NAND_CTRL_SPARE_ENABLE           = 1u << 26;
constexpr uint32_t KORV_NAND_CTRL_SPARE_ADDR             = 1u << 27;
constexpr uint32_t KORV_NAND_CTRL_ADDR33_32_SHIFT        = 28;       /* 2 bits */
/* Address bits 33:32, which do not fit in Cmd. Read ID and block erase clear them, so a value set
   for another command does not carry over. */
constexpr uint32_t KORV_NAND_CTRL_ADDR33_32_MASK         = 3u << 28;

/* NAND Cmd: bits 0-3 the command code, bits 4-31 the byte address */
/* The chip's two-cycle commands as ReadCmd / ProgCmd take them: first cycle in bits 23:16,
 * confirm cycle in bits 7:0. */
constexpr uint32_t KORV_NAND_CHIP_CMD_READ_1ST    = 0x00u;
constexpr uint32_t KORV_NAND_CHIP_CMD_READ_2ND    = 0x30u;
constexpr uint32_t KORV_NAND_CHIP_CMD_PROGRAM_1ST = 0x80u;
constexpr uint32_t KORV_NAND_CHIP_CMD_PROGRAM_2ND = 0x10u;
constexpr uint32_t KorvNandCmdPair(uint32_t First, uint32_t Confirm)
{
    /* Neither argument is masked: both must fit in one byte, or the bits spill into neighbouring
       fields. */
    return (First << 16) | Confirm;
}
/* 0x00 and 0x30 give 0x00000030. */
constexpr uint32_t KORV_NAND_READ_CMD_PAIR = KorvNandCmdPair(KORV_NAND_CHIP_CMD_READ_1ST, KORV_NAND_CHIP_CMD_READ_2ND);
/* 0x80 and 0x10 give 0x00800010. */
constexpr uint32_t KORV_NAND_PROG_CMD_PAIR = KorvNandCmdPair(KORV_NAND_CHIP_CMD_PROGRAM_1ST, KORV_NAND_CHIP_CMD_PROGRAM_2ND);

constexpr uint32_t KORV_NAND_CMD_CODE_MASK = 0x0000000Fu;
/* Complement of the code mask. An address loses its low four bits, so 0x12345678 goes out as
   0x12345670. */
constexpr uint32_t KORV_NAND_CMD_ADDR_MASK = 0xFFFFFFF0u;

/* NAND IrqStatus */
constexpr uint32_t KORV_NAND_IRQ_STATUS_CMD_DONE = 1u << 0;

/* NAND ExtCtrl */
constexpr uint32_t KORV_NAND_EXT_CTRL_SPARE_2X_ENABLE = 1u << 0;
constexpr uint32_t KORV_NAND_EXT_CTRL_ID_5BYTES       = 1u << 23;

/* Command codes */
typedef enum : uint8_t {
    /* Codes have to fit the four-bit field of Cmd, so 15 is the highest. Zero is also the value
       KorvCSL_NandGetCmdResponse waits to see in that field. */
    KORV_NAND_CMD_NOP0 = 0,
    KORV_NAND_CMD_DMA = 1,
    KORV_NAND_CMD_RESET = 2,
    KORV_NAND_CMD_NOP1 = 3,
    KORV_NAND_CMD_NOP2 = 4,
    KORV_NAND_CMD_NOP3 = 5,
    KORV_NAND_CMD_NOP4 = 6,
    KORV_NAND_CMD_COPYBACK = 7,
    KORV_NAND_CMD_NOP5 = 8,
    KORV_NAND_CMD_BLOCK_ERASE = 9,
    KORV_NAND_CMD_READ_ID = 10,
    KORV_NAND_CMD_NOP6 = 11,
    KORV_NAND_CMD_READ_STATUS = 12,
    KORV_NAND_CMD_NOP7 = 13,
    KORV_NAND_CMD_READ = 14,
    KORV_NAND_CMD_PAGE_PROGRAM = 15,
} KORV_NAND_CMD_e;

/* Chip status byte (byte 0 of Status) */
typedef union {
    /* Receives the whole Status register; Bits gives the same word by field. */
    uint32_t Data;
    struct {
        /* With the first field in bit 0, a status of 0xE0 has ArrayOpReady, Ready and
           NotWriteProtect set and both failure bits clear. */
        uint32_t LastCmdFailed : 1;
        uint32_t PrioLastCmdFailed : 1;
        uint32_t Reserved0 : 1;
        uint32_t CSP : 1;
        uint32_t VendorSpecific : 1;
        uint32_t ArrayOpReady : 1;
        uint32_t Ready : 1;
        uint32_t NotWriteProtect : 1;
        uint32_t Reserved1 : 24;
    } Bits;
} KORV_NAND_STATUS_u;
static_assert(sizeof(KORV_NAND_STATUS_u) == 4);

/* The six timing words, byte 0 first:
 * Timing0 {tDS, tCS, tALS, tCLS}   Timing1 {tDH, tCH, tALH, tCLH}   Timing2 {tRR, tWB, tWH, tWP}
 * Timing3 {tCEH, tRB, tREH, tRP}   Timing4 {tIR, tWHR, tCLR, tRDELAY}  Timing5 {tAR, tRHZ, tWW, 0} */
typedef struct {
    /* KorvCSL_NandSetTiming copies these words unchanged, so the caller must already have packed
       the four byte values into each. */
    uint32_t Timing0;
    uint32_t Timing1;
    uint32_t Timing2;
    uint32_t Timing3;
    uint32_t Timing4;
    uint32_t Timing5;
} KORV_NAND_TIMING_CTRL_s;
static_assert(sizeof(KORV_NAND_TIMING_CTRL_s) == 24);

#ifdef __cplusplus
extern "C" {
#endif

extern KORV_NAND_REG_s *_pKorvNAND_Reg;    /* 0xE0001100 */

/* Clears the done bit before issuing the command, so KorvCSL_NandWaitCmdDone can follow it. */
void KorvCSL_NandSendResetCmd(void);
void KorvCSL_NandSendReadIdCmd(uint32_t NumIdCycle);
/* Call it once the read ID command has finished. pDeviceID needs room for NumIdCycle bytes, and at
   most five are written. */
void KorvCSL_NandGetReadIdResponse(uint32_t NumIdCycle, uint8_t *pDeviceID);
/* Blocks until the code field is zero, then stores the full 32-bit status word. */
void KorvCSL_NandGetCmdResponse(KORV_NAND_STATUS_u *pStatus);
/* Addr is a byte address; it goes to the FIO DMA address register as well as to Cmd. */
void KorvCSL_NandSendBlockEraseCmd(uint32_t Addr);
void KorvCSL_NandWaitCmdDone(void);
void KorvCSL_NandSetTiming(const KORV_NAND_TIMING_CTRL_s *pNandTiming);
/* Accepts 6 or 8; other values change nothing. */
void KorvCSL_NandEnableBCH(uint32_t BchBits);

#ifdef __cplusplus
}
#endif

#endif /* KORV_CSL_NAND_H */
