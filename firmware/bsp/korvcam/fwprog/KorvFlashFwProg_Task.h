/*
 * The programmer's board file: device bring-up, the programming task and its report.
 */
#ifndef KORV_FLASHFWPROG_TASK_H
#define KORV_FLASHFWPROG_TASK_H

#include <stdint.h>

#include "KorvRTSL_UART.h"

constexpr uint32_t KORV_FWPROG_PRINT_BUF_SIZE = 512U;
constexpr uint32_t KORV_FWPROG_UART_RX_RING_SIZE = 1024U;
constexpr uint32_t KORV_FWPROG_CONSOLE_CHANNEL = 0U;

extern "C" {

/* Console settings: 115200 8N1, no flow control, no DMA, 1 KB receive ring, no handler. */
extern const KORV_UART_CONFIG_s KorvUartConfig;
/* Print buffer handed to KorvRTSL_UartPrintfInit, followed by the UART receive ring. */
extern char KorvUartPrintBuf[KORV_FWPROG_PRINT_BUF_SIZE];

int main(void);
/* NAND bring-up and the partition and bad-block tables: 0, or -1 when the flash is unusable. */
int KorvFlashFwProg_DeviceInit(void);
/* The programming run and its report. */
void FlashFwProg_TaskEntry(void);

}

#endif
