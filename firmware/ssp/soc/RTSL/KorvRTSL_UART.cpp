/*
 * UART run-time layer: channel set-up, polled transmit, formatted console output and the
 * interrupt handler with its per-channel entry points. The programs never enable the
 * interrupt controller's CPU interface, so the handler is registered but never taken.
 */
#include <stdarg.h>
#include <stdio.h>

#include "KorvRTSL_UART.h"
#include "KorvRTSL_GIC.h"
#include "KorvRTSL_PLL.h"

// Drives the UART channels along two paths that share one state record per channel.
// KorvRTSL_UartInit clocks the channels and hooks their interrupt entries; KorvRTSL_UartConfig
// relies on that clock for its divider, so it runs afterwards, programming the line and emptying
// the state. On the polled path KorvRTSL_UartPrintf formats into the buffer given to
// KorvRTSL_UartPrintfInit and calls KorvRTSL_UartWrite until nothing is left. The interrupt path
// drains pTxDataBuf, fills the receive ring and reports through the two callbacks. The rows stand
// in channel order, because the channel number is the index.
KORV_RTSL_UART_CTRL_s _KorvRTSL_UartCtrl[KORV_NUM_UART_CHANNEL] = {
    {0, nullptr, KORV_UART_FLOW_CTRL_NONE, KORV_INT_SPI_ID93_UART0, UART_Chan0ISR, {0, 0, 0, 0, nullptr}},
    {0, nullptr, KORV_UART_FLOW_CTRL_NONE, KORV_INT_SPI_ID112_UART1, UART_Chan1ISR, {0, 0, 0, 0, nullptr}},
    {0, nullptr, KORV_UART_FLOW_CTRL_NONE, KORV_INT_SPI_ID125_UART2, UART_Chan2ISR, {0, 0, 0, 0, nullptr}},
};

// One callback serves all channels, which it tells apart by the channel number it receives; null
// means that nobody is notified.
KORV_UART_TX_ISR_CALLBACK_f _KorvRTSL_UartTxIsrCallBack = nullptr;
KORV_UART_RX_ISR_CALLBACK_f _KorvRTSL_UartRxIsrCallBack = nullptr;

// The null buffer makes KorvRTSL_UartPrintf return -1 until KorvRTSL_UartPrintfInit has supplied
// one.
KORV_RTSL_UART_PRINTF_CTRL_s KorvRTSL_UartPrintfCtrl = {0, 0, nullptr};

/* Each channel's clock source and clock setters. */
struct KORV_UART_CLK_OPS_s {
    int (*SetClkConfig)(uint32_t UartClkConfig);
    int (*SetClk)(uint32_t Frequency);
};

// Indexed by channel number, so a row's position must match its channel.
static const KORV_UART_CLK_OPS_s KorvUartClkOps[KORV_NUM_UART_CHANNEL] = {
    {KorvRTSL_PllSetUart0ClkConfig, KorvRTSL_PllSetUart0Clk},
    {KorvRTSL_PllSetUart1ClkConfig, KorvRTSL_PllSetUart1Clk},
    {KorvRTSL_PllSetUart2ClkConfig, KorvRTSL_PllSetUart2Clk},
};

// Puts the channels on the reference clock before the first interrupt is hooked. Callbacks
// installed earlier are lost, because both pointers are cleared here.
int KorvRTSL_UartInit(void)
{
    _KorvRTSL_UartTxIsrCallBack = nullptr;
    _KorvRTSL_UartRxIsrCallBack = nullptr;

    for (uint32_t Chan = 0; Chan < KORV_NUM_UART_CHANNEL; Chan++) {
        KorvUartClkOps[Chan].SetClkConfig(KORV_PLL_UART_CLK_REF);
        // The reference frequency must already be filled in, since it is passed on as it stands.
        KorvUartClkOps[Chan].SetClk(_KorvClkDomainCtrl.ClkRefFreq);
    }

    for (uint32_t Chan = 0; Chan < KORV_NUM_UART_CHANNEL; Chan++) {
        KORV_RTSL_UART_CTRL_s *pCtrl = &_KorvRTSL_UartCtrl[Chan];
        KORV_INT_CONFIG_s IntConfig = {};

        // The channel is silenced before its interrupt is opened at the controller, so a source
        // left enabled cannot fire during set-up.
        _pKorvUART_Reg[Chan]->IrqEnable = 0;

        IntConfig.IntSense = KORV_INT_HIGH_LEVEL_TRIGGER;
        IntConfig.IntType = KORV_INT_FIQ;
        IntConfig.TargetCore = 1;
        IntConfig.IsrEntry = pCtrl->pISR;
        KorvRTSL_GicIsrHook(static_cast<KORV_INT_ID_e>(pCtrl->IntID), &IntConfig);
        KorvRTSL_GicIntEnable(static_cast<KORV_INT_ID_e>(pCtrl->IntID));
    }

    return 0;
}

/* Nearest integer to clock / (16 x baud); 0 when there is no baud rate. */
static uint32_t UART_CalcDivider(uint32_t UartClk, uint32_t BaudRate)
{
    // 64-bit arithmetic, since 32 x baud can exceed 32 bits. Both sides of the division are
    // doubled so that half a divider can be added as an integer: 24 MHz at 115200 baud gives
    // (48000000 + 1843200) / 3686400 = 13.52, cut to 13.
    uint64_t Denominator = 32ull * BaudRate;

    if (Denominator == 0) {
        return 0;
    }
    return static_cast<uint32_t>((2ull * UartClk + 16ull * BaudRate) / Denominator);
}

int KorvRTSL_UartConfig(uint32_t UartChanNo, const KORV_UART_CONFIG_s *pUartConfig)
{
    if (UartChanNo >= KORV_NUM_UART_CHANNEL || pUartConfig == nullptr) {
        return -1;
    }

    KORV_UART_REG_s *pUartReg = _pKorvUART_Reg[UartChanNo];
    KORV_RTSL_UART_CTRL_s *pCtrl = &_KorvRTSL_UartCtrl[UartChanNo];
    uint32_t LineCtrl;

    // Interrupts stay off until the line settings and buffer state are in place, so the handler
    // cannot meet half-changed state.
    pUartReg->IrqEnable = 0;
    KorvCSL_UartReset(pUartReg);

    /* All three channels run from the same reference clock (KorvRTSL_UartInit). */
    KorvCSL_UartSetDivider(pUartReg, UART_CalcDivider(KorvRTSL_PllGetUart0Clk(), pUartConfig->BaudRate));
    KorvCSL_UartSetFlowCtrl(pUartReg, pUartConfig->FlowCtrl);

    // The enum value reaches the register unchanged apart from the mask, so its enumerators must
    // use the register's own encoding.
    LineCtrl = pUartConfig->DataBit & KORV_UART_LCR_DATA_BITS;
    if (pUartConfig->StopBit != KORV_UART_STOP_1) {
        LineCtrl |= KORV_UART_LCR_STOP_BITS;
    }
    // Every setting but none turns parity on, and even adds a second bit; a setting that is
    // neither leaves the enable bit alone.
    if (pUartConfig->Parity != KORV_UART_PARITY_NONE) {
        LineCtrl |= KORV_UART_LCR_PARITY_ENABLE;
    }
    if (pUartConfig->Parity == KORV_UART_PARITY_EVEN) {
        LineCtrl |= KORV_UART_LCR_EVEN_PARITY;
    }
    pUartReg->LineCtrl = LineCtrl;

    // Received bytes and an unfinished interrupt transmit are forgotten. The ring memory stays the
    // caller's and must remain valid while the channel uses it; size 0 or a null pointer is
    // accepted and makes the handler drop what it receives.
    pCtrl->RxBufCtrl.DataSize = 0;
    pCtrl->RxBufCtrl.ReadPtr = 0;
    pCtrl->RxBufCtrl.WritePtr = 0;
    pCtrl->RxBufCtrl.MaxRingBufSize = pUartConfig->MaxRxRingBufSize;
    pCtrl->RxBufCtrl.pRingBuf = pUartConfig->pRxRingBuf;
    pCtrl->TxDataSize = 0;
    pCtrl->pTxDataBuf = nullptr;
    pCtrl->FlowCtrl = pUartConfig->FlowCtrl;

    if (UartChanNo == KORV_UART_CHANNEL0) {
        pUartReg->FifoCtrl = KORV_UART_CONSOLE_FIFO_CTRL;
        pUartReg->IrqEnable = KORV_UART_CONFIG_IRQ_ENABLE;
        pUartReg->DmaCtrl = 0;
    } else {
        pUartReg->FifoCtrl = KORV_UART_DMA_FIFO_CTRL;
        pUartReg->IrqEnable = KORV_UART_CONFIG_IRQ_ENABLE;
        // Read-modify-write, so the other DMA bits keep their value.
        pUartReg->DmaCtrl = pUartReg->DmaCtrl & ~KORV_UART_DMA_RX_ENABLE;
    }

    return 0;
}

/* Places bytes in the transmit FIFO while it has room; never waits. */
int KorvRTSL_UartWrite(uint32_t UartChanNo, int TxDataSize, const uint8_t *pTxDataBuf)
{
    // A size of 0 counts as an error, so a result of 0 can only mean that the FIFO was full at the
    // first byte.
    if (TxDataSize <= 0 || pTxDataBuf == nullptr || UartChanNo >= KORV_NUM_UART_CHANNEL) {
        return -1;
    }

    KORV_UART_REG_s *pUartReg = _pKorvUART_Reg[UartChanNo];
    int Count = 0;

    while (Count < TxDataSize) {
        // The status is read again for each byte, because the previous write may have taken the
        // last free place.
        if ((pUartReg->Status & KORV_UART_USR_TX_NOT_FULL) == 0) {
            break;
        }
        pUartReg->DataBuf = pTxDataBuf[Count];
        Count++;
    }
    return Count;
}

int KorvRTSL_UartPrintfInit(uint32_t UartChanNo, int PrintfDataBufSize, char *pPrintfDataBuf)
{
    if (PrintfDataBufSize <= 0 || pPrintfDataBuf == nullptr || UartChanNo >= KORV_NUM_UART_CHANNEL) {
        return -1;
    }
    KorvRTSL_UartPrintfCtrl.UartChanNo = static_cast<uint8_t>(UartChanNo);
    KorvRTSL_UartPrintfCtrl.DataBufSize = PrintfDataBufSize;
    // The pointer is kept, so the buffer must outlive all printing.
    KorvRTSL_UartPrintfCtrl.pDataBuf = pPrintfDataBuf;
    return 0;
}

/*
 * Formats into the print buffer (at most size - 1 characters) and polls the transmit FIFO
 * until every character is in it. Not reentrant: one shared buffer.
 */
int KorvRTSL_UartPrintf(const char *pFmt, ...)
{
    KORV_RTSL_UART_PRINTF_CTRL_s *pPrint = &KorvRTSL_UartPrintfCtrl;
    va_list Args;
    int Length;

    if (pPrint->pDataBuf == nullptr || pPrint->DataBufSize <= 0) {
        return -1;
    }

    va_start(Args, pFmt);
    Length = vsnprintf(pPrint->pDataBuf, static_cast<size_t>(pPrint->DataBufSize), pFmt, Args);
    va_end(Args);
    // An empty text is reported as -1, just like a formatting error.
    if (Length <= 0) {
        return -1;
    }
    // vsnprintf returns the length the whole text needs, not what it stored. With a 128-byte
    // buffer and 200 characters wanted, 127 are sent.
    if (Length > pPrint->DataBufSize - 1) {
        Length = pPrint->DataBufSize - 1;
    }

    const uint8_t *pNext = reinterpret_cast<const uint8_t *>(pPrint->pDataBuf);
    while (Length > 0) {
        // A full FIFO gives 0, which leaves pointer and length as they are and tries again, so the
        // call lasts until the hardware has taken the text.
        int Written = KorvRTSL_UartWrite(pPrint->UartChanNo, Length, pNext);
        if (Written < 0) {
            break;
        }
        pNext += Written;
        Length -= Written;
    }
    return 0;
}

void UART_IntHandler(uint32_t UartChanNo)
{
    if (UartChanNo >= KORV_NUM_UART_CHANNEL) {
        return;
    }

    KORV_UART_REG_s *pUartReg = _pKorvUART_Reg[UartChanNo];
    KORV_RTSL_UART_CTRL_s *pCtrl = &_KorvRTSL_UartCtrl[UartChanNo];
    KORV_RTSL_UART_RX_BUF_CTRL_s *pRx = &pCtrl->RxBufCtrl;
    uint32_t Data;

    // One cause is served per call. Where a case merely reads a register, the value is discarded
    // and the read itself is the handling.
    switch (pUartReg->IrqID & KORV_UART_IID_MASK) {
    case KORV_UART_IID_MODEM_STATUS:
        (void)pUartReg->ModemStatus;
        break;

    case KORV_UART_IID_TX_EMPTY:
        while (pCtrl->TxDataSize > 0 && (pUartReg->Status & KORV_UART_USR_TX_NOT_FULL) != 0) {
            pUartReg->DataBuf = *pCtrl->pTxDataBuf++;
            pCtrl->TxDataSize = pCtrl->TxDataSize - 1;
        }
        // With bytes left, the interrupt stays enabled and the next one resumes at pTxDataBuf.
        if (pCtrl->TxDataSize > 0) {
            return;
        }
        // Switched off once nothing is left to send, as an empty transmitter would keep
        // interrupting. This precedes the callback, so a callback that loads new data and enables
        // the interrupt again is not undone.
        pUartReg->IrqEnable = pUartReg->IrqEnable & ~KORV_UART_IER_TX_BUF_EMPTY;
        if (_KorvRTSL_UartTxIsrCallBack != nullptr) {
            _KorvRTSL_UartTxIsrCallBack(UartChanNo);
        }
        break;

    case KORV_UART_IID_RX_DATA:
        // Read before the ring is checked, so that the byte leaves the receiver even when there is
        // nowhere to store it.
        Data = pUartReg->DataBuf;
        if (pRx->MaxRingBufSize >= 1 && pRx->pRingBuf != nullptr) {
            pRx->pRingBuf[pRx->WritePtr] = static_cast<uint8_t>(Data);
            pRx->WritePtr++;
            // With a ring of 4 the write index runs 0, 1, 2, 3, 0.
            if (pRx->WritePtr >= pRx->MaxRingBufSize) {
                pRx->WritePtr = 0;
            }
            pRx->DataSize = pRx->DataSize + 1;
            if (_KorvRTSL_UartRxIsrCallBack != nullptr) {
                _KorvRTSL_UartRxIsrCallBack(UartChanNo, static_cast<uint32_t>(pRx->DataSize));
            }
        }
        break;

    case KORV_UART_IID_RX_LINE_STAT:
        (void)pUartReg->LineStatus;
        break;

    case KORV_UART_IID_BUSY:
        (void)pUartReg->Status;
        break;

    case KORV_UART_IID_CHAR_TIMEOUT:
        (void)pUartReg->DataBuf;
        break;

    default:
        break;
    }
}

// The interrupt controller passes an interrupt ID while the handler needs a channel number, so
// each entry point supplies its own constant.
void UART_Chan0ISR(uint32_t IntID)
{
    (void)IntID;
    UART_IntHandler(KORV_UART_CHANNEL0);
}

void UART_Chan1ISR(uint32_t IntID)
{
    (void)IntID;
    UART_IntHandler(KORV_UART_CHANNEL1);
}

void UART_Chan2ISR(uint32_t IntID)
{
    (void)IntID;
    UART_IntHandler(KORV_UART_CHANNEL2);
}
