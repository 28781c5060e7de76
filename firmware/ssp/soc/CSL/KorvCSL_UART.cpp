/*
 * UART register layer.
 */
#include "KorvCSL_UART.h"

KORV_UART_REG_s *_pKorvUART_Reg[KORV_NUM_UART_CHANNEL] = {
    reinterpret_cast<KORV_UART_REG_s *>(KORV_UART0_REG_BASE),
    reinterpret_cast<KORV_UART_REG_s *>(KORV_UART1_REG_BASE),
    reinterpret_cast<KORV_UART_REG_s *>(KORV_UART2_REG_BASE),
};

/* Reset the UART and both FIFOs: hold the reset bits for a short busy count. */
void KorvCSL_UartReset(KORV_UART_REG_s *pUartReg)
{
    pUartReg->ResetCtrl = KORV_UART_RST_UART | KORV_UART_RST_RX_FIFO | KORV_UART_RST_TX_FIFO;
    for (volatile uint32_t Count = KORV_UART_RESET_DELAY; Count > 0; Count--) {
    }
    pUartReg->ResetCtrl = 0;
}

/*
 * The divider latch shares offsets 0x00 and 0x04 with the data and interrupt-enable
 * registers; it is visible only while DLAB is set. Only the low byte of each half changes.
 */
void KorvCSL_UartSetDivider(KORV_UART_REG_s *pUartReg, uint32_t Value)
{
    uint32_t LineCtrl = pUartReg->LineCtrl;

    pUartReg->LineCtrl = LineCtrl | KORV_UART_LCR_DLAB;
    pUartReg->DividerLow  = (pUartReg->DividerLow & ~0xFFu) | (Value & 0xFFu);
    pUartReg->DividerHigh = (pUartReg->DividerHigh & ~0xFFu) | ((Value >> 8) & 0xFFu);
    pUartReg->LineCtrl = LineCtrl & ~KORV_UART_LCR_DLAB;
}

void KorvCSL_UartSetFlowCtrl(KORV_UART_REG_s *pUartReg, KORV_UART_FLOW_CTRL_e FlowCtrl)
{
    uint32_t ModemCtrl = pUartReg->ModemCtrl;

    if (FlowCtrl == KORV_UART_FLOW_CTRL_HARDWARE) {
        ModemCtrl |= KORV_UART_MCR_AUTO_FLOW | KORV_UART_MCR_RTS;
    } else if (FlowCtrl == KORV_UART_FLOW_CTRL_SOFTWARE) {
        ModemCtrl &= ~KORV_UART_MCR_AUTO_FLOW;
        ModemCtrl |= KORV_UART_MCR_RTS;
    } else {
        ModemCtrl &= ~(KORV_UART_MCR_AUTO_FLOW | KORV_UART_MCR_RTS);
    }
    pUartReg->ModemCtrl = ModemCtrl;
}
