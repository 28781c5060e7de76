/*
 * The programmer's interface to the host that loaded it over USB: the result block the host
 * reads back, the command block the host may fill, and the last step of a run.
 *
 * Both blocks sit at fixed DRAM addresses that the program header gives the host (the words at
 * +0x40 and +0x50 of the image); the linker script defines them.
 */
#ifndef KORV_FWPROG_HOSTIF_H
#define KORV_FWPROG_HOSTIF_H

#include <stddef.h>
#include <stdint.h>

#define KORV_FWPROG_RESULT_ADDR     0x0B960000U
#define KORV_FWPROG_COMMAND_ADDR    0x0B970000U

#define KORV_FWPROG_RESULT_MAGIC    0xB0329AC3U
#define KORV_FWPROG_NUM_STATUS      22U     /* 0-4 system IDs, 5 + ID for user IDs 0-16 */
#define KORV_FWPROG_USER_STATUS_BASE 5U

/* Status word: |code| << 24 | the low 24 bits of the image's region length. */
#define KORV_FWPROG_STATUS_CODE_SHIFT 24U
#define KORV_FWPROG_STATUS_LEN_MASK   0x00FFFFFFU

/* Command word 7 asking for the return to the boot ROM's USB loop (after a USB boot). */
#define KORV_FWPROG_CMD_RETURN_TO_USB 0x7E57U

/* Boot-mode strap: bit 10 of the clock/reset controller's raw system configuration word. */
#define KORV_FWPROG_STRAP_USB_BOOT    (1U << 10)

/* Where the boot ROM's USB download loop is looked for. */
#define KORV_FWPROG_USB_LOOP_ADDR     0x07000000U
#define KORV_FWPROG_USB_LOOP_HINT     0x000FFFFCU   /* holds KORV_FWPROG_USB_LOOP_ADDR when valid */
#define KORV_FWPROG_USB_SIG_WORD0     0xD508711FU   /* IC IALLUIS */
#define KORV_FWPROG_USB_SIG_WORD1     0xD5033FDFU   /* ISB */
#define KORV_FWPROG_USB_SIG_END       0x400U        /* the search covers 0x000-0x3FC */
#define KORV_FWPROG_USB_FALLBACK      0x400U

#ifdef __cplusplus
extern "C" {
#endif

/* Result block (96 bytes), filled for the host. */
typedef struct {
    uint32_t Magic;                             /* KORV_FWPROG_RESULT_MAGIC once programming started */
    uint32_t BadBlockInfo;                      /* bit n: partition ID n returned -6 */
    uint32_t Flag[KORV_FWPROG_NUM_STATUS];      /* status words */
} KORV_FWPROG_RESULT_s;

/* Command block, written by the host; the programmer only reads word 7. */
typedef struct {
    uint32_t Reserved[7];
    uint32_t UsbReturnCmd;                      /* KORV_FWPROG_CMD_RETURN_TO_USB: back to the USB loop */
} KORV_FWPROG_COMMAND_s;

/* Defined by the linker script at the addresses above. */
extern KORV_FWPROG_RESULT_s __memfwprog_result;
extern volatile KORV_FWPROG_COMMAND_s __memfwprog_command;

/*
 * Ends the run: returns when the device did not boot from USB; otherwise resets the chip, or,
 * when the host's command word asks for it, branches back into the boot ROM's USB loop.
 */
void KorvFlashFwProg_ReturnToUsb(void);

/* Turns caches and translation off before the programmer returns from its entry point. */
void KorvFlashFwProg_PrepareReturn(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(KORV_FWPROG_RESULT_s) == 96, "result block is 96 bytes");
static_assert(offsetof(KORV_FWPROG_RESULT_s, BadBlockInfo) == 0x04);
static_assert(offsetof(KORV_FWPROG_RESULT_s, Flag) == 0x08);
static_assert(sizeof(KORV_FWPROG_COMMAND_s) == 0x20);
static_assert(offsetof(KORV_FWPROG_COMMAND_s, UsbReturnCmd) == 0x1C, "command word 7 at +0x1C");
#endif

#endif
