/*
 * UART run-time layer: channel set-up, polled transmit and formatted console output.
 *
 * Calling order: KorvRTSL_UartInit, KorvRTSL_UartConfig for each channel used,
 * KorvRTSL_UartPrintfInit with the console channel and a print buffer, then any number of
 * KorvRTSL_UartPrintf / KorvRTSL_UartWrite. Text printed before KorvRTSL_UartPrintfInit
 * is dropped.
 */
#ifndef KORV_RTSL_UART_H
#define KORV_RTSL_UART_H

#include <stddef.h>
#include <stdint.h>

#include "KorvCSL_UART.h"
#include "KorvRTSL_GIC.h"

typedef void (*KORV_UART_RX_EVENT_HANDLER_f)(uint32_t UartChanNo, uint32_t RxDataSize);
typedef void (*KORV_UART_TX_ISR_CALLBACK_f)(uint32_t UartChanNo);
typedef void (*KORV_UART_RX_ISR_CALLBACK_f)(uint32_t UartChanNo, uint32_t RxDataSize);

/* Channel configuration, filled by the caller. */
struct KORV_UART_CONFIG_s {
    uint32_t BaudRate;
    KORV_UART_DATA_BIT_e DataBit;
    KORV_UART_PARITY_e Parity;
    KORV_UART_STOP_e StopBit;
    KORV_UART_FLOW_CTRL_e FlowCtrl;
    uint8_t EnableDMA;                              /* not used by the configuration */
    int MaxRxRingBufSize;
    uint8_t *pRxRingBuf;
    KORV_UART_RX_EVENT_HANDLER_f RxEventHandler;    /* not used by the configuration */
};

static_assert(sizeof(KORV_UART_CONFIG_s) == 32);
static_assert(offsetof(KORV_UART_CONFIG_s, BaudRate) == 0);
static_assert(offsetof(KORV_UART_CONFIG_s, DataBit) == 4);
static_assert(offsetof(KORV_UART_CONFIG_s, Parity) == 5);
static_assert(offsetof(KORV_UART_CONFIG_s, StopBit) == 6);
static_assert(offsetof(KORV_UART_CONFIG_s, FlowCtrl) == 7);
static_assert(offsetof(KORV_UART_CONFIG_s, EnableDMA) == 8);
static_assert(offsetof(KORV_UART_CONFIG_s, MaxRxRingBufSize) == 12);
static_assert(offsetof(KORV_UART_CONFIG_s, pRxRingBuf) == 16);
static_assert(offsetof(KORV_UART_CONFIG_s, RxEventHandler) == 24);

/* Receive ring of one channel, filled by the interrupt handler. */
struct KORV_RTSL_UART_RX_BUF_CTRL_s {
    volatile int DataSize;      /* bytes received */
    int ReadPtr;
    int WritePtr;
    int MaxRingBufSize;
    uint8_t *pRingBuf;
};

/* Run-time state of one channel. */
struct KORV_RTSL_UART_CTRL_s {
    volatile int TxDataSize;            /* bytes still to send by interrupt */
    const uint8_t *pTxDataBuf;          /* next byte to send */
    KORV_UART_FLOW_CTRL_e FlowCtrl;
    uint16_t IntID;
    KORV_ISR_f pISR;                    /* the channel's interrupt entry point */
    KORV_RTSL_UART_RX_BUF_CTRL_s RxBufCtrl;
};

/* Console print state. */
struct KORV_RTSL_UART_PRINTF_CTRL_s {
    uint8_t UartChanNo;
    int DataBufSize;
    char *pDataBuf;
};

/* Register values of the channel configuration. */
constexpr uint32_t KORV_UART_CONSOLE_FIFO_CTRL = 0x31;  /* FIFO on, TX trigger level 3 */
constexpr uint32_t KORV_UART_DMA_FIFO_CTRL     = 0x09;  /* FIFO on, DMA mode */
constexpr uint32_t KORV_UART_CONFIG_IRQ_ENABLE = 0xBD;

extern "C" {

extern KORV_RTSL_UART_CTRL_s _KorvRTSL_UartCtrl[KORV_NUM_UART_CHANNEL];
extern KORV_UART_TX_ISR_CALLBACK_f _KorvRTSL_UartTxIsrCallBack;
extern KORV_UART_RX_ISR_CALLBACK_f _KorvRTSL_UartRxIsrCallBack;
extern KORV_RTSL_UART_PRINTF_CTRL_s KorvRTSL_UartPrintfCtrl;

int KorvRTSL_UartInit(void);
int KorvRTSL_UartConfig(uint32_t UartChanNo, const KORV_UART_CONFIG_s *pUartConfig);
int KorvRTSL_UartWrite(uint32_t UartChanNo, int TxDataSize, const uint8_t *pTxDataBuf);
int KorvRTSL_UartPrintfInit(uint32_t UartChanNo, int PrintfDataBufSize, char *pPrintfDataBuf);
int KorvRTSL_UartPrintf(const char *pFmt, ...) __attribute__((format(printf, 1, 2)));

void UART_IntHandler(uint32_t UartChanNo);
void UART_Chan0ISR(uint32_t IntID);
void UART_Chan1ISR(uint32_t IntID);
void UART_Chan2ISR(uint32_t IntID);

}

/* The console of both programs: 115200 baud, 8N1, no flow control, no DMA, no receive handler. */
constexpr KORV_UART_CONFIG_s KorvRTSL_UartConsoleConfig(int RxRingSize, uint8_t *pRxRing)
{
    return KORV_UART_CONFIG_s{
        115200U,
        KORV_UART_DATA_8,
        KORV_UART_PARITY_NONE,
        KORV_UART_STOP_1,
        KORV_UART_FLOW_CTRL_NONE,
        0,
        RxRingSize,
        pRxRing,
        nullptr,
    };
}

/* The console's bring-up in the calling order: the driver, the channel, then printing. */
inline void KorvRTSL_UartConsoleInit(uint32_t UartChanNo, const KORV_UART_CONFIG_s *pUartConfig,
                                     int PrintfDataBufSize, char *pPrintfDataBuf)
{
    KorvRTSL_UartInit();
    KorvRTSL_UartConfig(UartChanNo, pUartConfig);
    KorvRTSL_UartPrintfInit(UartChanNo, PrintfDataBufSize, pPrintfDataBuf);
}

#endif
