/*
 * UART register layer: the register block of one 16550-style UART channel and the
 * routines that reset a channel, program its baud divider and set its flow control.
 */
#ifndef KORV_CSL_UART_H
#define KORV_CSL_UART_H

#include <stddef.h>
#include <stdint.h>

/* Channels. */
enum KORV_UART_CHANNEL_e : uint8_t {
    KORV_UART_CHANNEL0    = 0,
    KORV_UART_CHANNEL1    = 1,
    KORV_UART_CHANNEL2    = 2,
    KORV_NUM_UART_CHANNEL = 3,
};

/* Line settings (one byte each). */
enum KORV_UART_DATA_BIT_e : uint8_t {
    KORV_UART_DATA_5 = 0,
    KORV_UART_DATA_6 = 1,
    KORV_UART_DATA_7 = 2,
    KORV_UART_DATA_8 = 3,
};

enum KORV_UART_PARITY_e : uint8_t {
    KORV_UART_PARITY_NONE = 0,
    KORV_UART_PARITY_EVEN = 1,
    KORV_UART_PARITY_ODD  = 2,
};

enum KORV_UART_STOP_e : uint8_t {
    KORV_UART_STOP_1   = 0,
    KORV_UART_STOP_1_5 = 1,
    KORV_UART_STOP_2   = 2,
};

enum KORV_UART_FLOW_CTRL_e : uint8_t {
    KORV_UART_FLOW_CTRL_NONE     = 0,
    KORV_UART_FLOW_CTRL_HARDWARE = 1,
    KORV_UART_FLOW_CTRL_SOFTWARE = 2,
};

/* Register block of one channel (256 bytes, 32-bit registers). */
struct KORV_UART_REG_s {
    union {
        volatile uint32_t DataBuf;      /* 0x00 receive buffer / transmit holding (DLAB 0) */
        volatile uint32_t DividerLow;   /* 0x00 divider bits 7:0 (DLAB 1) */
    };
    union {
        volatile uint32_t IrqEnable;    /* 0x04 interrupt enable (DLAB 0) */
        volatile uint32_t DividerHigh;  /* 0x04 divider bits 15:8 (DLAB 1) */
    };
    union {
        volatile uint32_t IrqID;        /* 0x08 interrupt identification (read) */
        volatile uint32_t FifoCtrl;     /* 0x08 FIFO control (write) */
    };
    volatile uint32_t LineCtrl;         /* 0x0C */
    volatile uint32_t ModemCtrl;        /* 0x10 */
    volatile uint32_t LineStatus;       /* 0x14 */
    volatile uint32_t ModemStatus;      /* 0x18 read to clear */
    volatile uint32_t Reserved0[3];     /* 0x1C */
    volatile uint32_t DmaCtrl;          /* 0x28 */
    volatile uint32_t Reserved1[20];    /* 0x2C */
    volatile uint32_t Status;           /* 0x7C */
    volatile uint32_t TxFifoLevel;      /* 0x80 */
    volatile uint32_t RxFifoLevel;      /* 0x84 */
    volatile uint32_t ResetCtrl;        /* 0x88 */
    volatile uint32_t Reserved2[6];     /* 0x8C */
    volatile uint32_t HaltTx;           /* 0xA4 */
    volatile uint32_t Reserved3;        /* 0xA8 */
    volatile uint32_t RxTrigger;        /* 0xAC RX trigger threshold */
    volatile uint32_t TxTrigger;        /* 0xB0 TX trigger threshold */
    volatile uint32_t Reserved4[16];    /* 0xB4 */
    volatile uint32_t CompInfo;         /* 0xF4 component information */
    volatile uint32_t CompVersion;      /* 0xF8 */
    volatile uint32_t PeripheralID;     /* 0xFC */
};

static_assert(sizeof(KORV_UART_REG_s) == 0x100, "UART register block is 256 bytes");
static_assert(offsetof(KORV_UART_REG_s, DataBuf) == 0x00);
static_assert(offsetof(KORV_UART_REG_s, DividerLow) == 0x00);
static_assert(offsetof(KORV_UART_REG_s, IrqEnable) == 0x04);
static_assert(offsetof(KORV_UART_REG_s, DividerHigh) == 0x04);
static_assert(offsetof(KORV_UART_REG_s, IrqID) == 0x08);
static_assert(offsetof(KORV_UART_REG_s, FifoCtrl) == 0x08);
static_assert(offsetof(KORV_UART_REG_s, LineCtrl) == 0x0C);
static_assert(offsetof(KORV_UART_REG_s, ModemCtrl) == 0x10);
static_assert(offsetof(KORV_UART_REG_s, LineStatus) == 0x14);
static_assert(offsetof(KORV_UART_REG_s, ModemStatus) == 0x18);
static_assert(offsetof(KORV_UART_REG_s, DmaCtrl) == 0x28);
static_assert(offsetof(KORV_UART_REG_s, Status) == 0x7C);
static_assert(offsetof(KORV_UART_REG_s, TxFifoLevel) == 0x80);
static_assert(offsetof(KORV_UART_REG_s, RxFifoLevel) == 0x84);
static_assert(offsetof(KORV_UART_REG_s, ResetCtrl) == 0x88);
static_assert(offsetof(KORV_UART_REG_s, HaltTx) == 0xA4);
static_assert(offsetof(KORV_UART_REG_s, RxTrigger) == 0xAC);
static_assert(offsetof(KORV_UART_REG_s, TxTrigger) == 0xB0);
static_assert(offsetof(KORV_UART_REG_s, CompInfo) == 0xF4);
static_assert(offsetof(KORV_UART_REG_s, CompVersion) == 0xF8);
static_assert(offsetof(KORV_UART_REG_s, PeripheralID) == 0xFC);

/* Physical addresses of the three register blocks. */
constexpr uint64_t KORV_UART0_REG_BASE = 0xE8005000u;
constexpr uint64_t KORV_UART1_REG_BASE = 0xE0032000u;
constexpr uint64_t KORV_UART2_REG_BASE = 0xE0033000u;

/* Register offsets (for models and tests that address the block as raw words). */
constexpr uint32_t KORV_UART_OFS_DATA        = 0x00;
constexpr uint32_t KORV_UART_OFS_IRQ_ENABLE  = 0x04;
constexpr uint32_t KORV_UART_OFS_IRQ_ID      = 0x08;
constexpr uint32_t KORV_UART_OFS_LINE_CTRL   = 0x0C;
constexpr uint32_t KORV_UART_OFS_MODEM_CTRL  = 0x10;
constexpr uint32_t KORV_UART_OFS_LINE_STATUS = 0x14;
constexpr uint32_t KORV_UART_OFS_MODEM_STAT  = 0x18;
constexpr uint32_t KORV_UART_OFS_DMA_CTRL    = 0x28;
constexpr uint32_t KORV_UART_OFS_STATUS      = 0x7C;
constexpr uint32_t KORV_UART_OFS_TX_LEVEL    = 0x80;
constexpr uint32_t KORV_UART_OFS_RX_LEVEL    = 0x84;
constexpr uint32_t KORV_UART_OFS_RESET_CTRL  = 0x88;
constexpr uint32_t KORV_UART_OFS_HALT_TX     = 0xA4;
constexpr uint32_t KORV_UART_OFS_RX_TRIGGER  = 0xAC;
constexpr uint32_t KORV_UART_OFS_TX_TRIGGER  = 0xB0;
constexpr uint32_t KORV_UART_OFS_COMP_INFO   = 0xF4;
constexpr uint32_t KORV_UART_OFS_COMP_VER    = 0xF8;
constexpr uint32_t KORV_UART_OFS_PERIPH_ID   = 0xFC;

/* Interrupt enable bits. */
constexpr uint32_t KORV_UART_IER_RX_DATA_READY  = 1u << 0;
constexpr uint32_t KORV_UART_IER_TX_BUF_EMPTY   = 1u << 1;
constexpr uint32_t KORV_UART_IER_RX_LINE_STATUS = 1u << 2;
constexpr uint32_t KORV_UART_IER_MODEM_STATUS   = 1u << 3;
constexpr uint32_t KORV_UART_IER_BUSY_DETECT    = 1u << 4;
constexpr uint32_t KORV_UART_IER_TIME_OUT       = 1u << 5;
constexpr uint32_t KORV_UART_IER_RX_FIFO_TMO    = 1u << 6;
constexpr uint32_t KORV_UART_IER_PROG_TX_EMPTY  = 1u << 7;

/* Interrupt identification values (bits 3:0). */
constexpr uint32_t KORV_UART_IID_MASK          = 0x0F;
constexpr uint32_t KORV_UART_IID_MODEM_STATUS  = 0;
constexpr uint32_t KORV_UART_IID_NONE          = 1;
constexpr uint32_t KORV_UART_IID_TX_EMPTY      = 2;
constexpr uint32_t KORV_UART_IID_RX_DATA       = 4;
constexpr uint32_t KORV_UART_IID_RX_LINE_STAT  = 6;
constexpr uint32_t KORV_UART_IID_BUSY          = 7;
constexpr uint32_t KORV_UART_IID_CHAR_TIMEOUT  = 12;

/* FIFO control bits. */
constexpr uint32_t KORV_UART_FCR_FIFO_ENABLE   = 1u << 0;
constexpr uint32_t KORV_UART_FCR_RX_FIFO_RESET = 1u << 1;
constexpr uint32_t KORV_UART_FCR_TX_FIFO_RESET = 1u << 2;
constexpr uint32_t KORV_UART_FCR_DMA_MODE      = 1u << 3;
constexpr uint32_t KORV_UART_FCR_TX_TRIG_SHIFT = 4;
constexpr uint32_t KORV_UART_FCR_RX_TRIG_SHIFT = 6;

/* Line control bits. */
constexpr uint32_t KORV_UART_LCR_DATA_BITS     = 3u << 0;
constexpr uint32_t KORV_UART_LCR_STOP_BITS     = 1u << 2;
constexpr uint32_t KORV_UART_LCR_PARITY_ENABLE = 1u << 3;
constexpr uint32_t KORV_UART_LCR_EVEN_PARITY   = 1u << 4;
constexpr uint32_t KORV_UART_LCR_BREAK         = 1u << 6;
constexpr uint32_t KORV_UART_LCR_DLAB          = 1u << 7;

/* Modem control bits. */
constexpr uint32_t KORV_UART_MCR_DTR           = 1u << 0;
constexpr uint32_t KORV_UART_MCR_RTS           = 1u << 1;
constexpr uint32_t KORV_UART_MCR_OUT1          = 1u << 2;
constexpr uint32_t KORV_UART_MCR_OUT2          = 1u << 3;
constexpr uint32_t KORV_UART_MCR_LOOPBACK      = 1u << 4;
constexpr uint32_t KORV_UART_MCR_AUTO_FLOW     = 1u << 5;

/* Line status bits. */
constexpr uint32_t KORV_UART_LSR_DATA_READY    = 1u << 0;
constexpr uint32_t KORV_UART_LSR_TX_FIFO_EMPTY = 1u << 5;
constexpr uint32_t KORV_UART_LSR_TX_EMPTY      = 1u << 6;
constexpr uint32_t KORV_UART_LSR_RX_FIFO_ERROR = 1u << 7;

/* DMA control bits. */
constexpr uint32_t KORV_UART_DMA_RX_ENABLE     = 1u << 0;
constexpr uint32_t KORV_UART_DMA_TX_ENABLE     = 1u << 1;

/* Status bits. */
constexpr uint32_t KORV_UART_USR_BUSY          = 1u << 0;
constexpr uint32_t KORV_UART_USR_TX_NOT_FULL   = 1u << 1;
constexpr uint32_t KORV_UART_USR_TX_EMPTY      = 1u << 2;
constexpr uint32_t KORV_UART_USR_RX_NOT_EMPTY  = 1u << 3;
constexpr uint32_t KORV_UART_USR_RX_FULL       = 1u << 4;

/* Reset control bits. */
constexpr uint32_t KORV_UART_RST_UART          = 1u << 0;
constexpr uint32_t KORV_UART_RST_RX_FIFO       = 1u << 1;
constexpr uint32_t KORV_UART_RST_TX_FIFO       = 1u << 2;

/* Rounds of the busy count between setting and clearing the reset bits. */
constexpr uint32_t KORV_UART_RESET_DELAY       = 4095;

extern "C" {

/* Register block of each channel, by channel number. */
extern KORV_UART_REG_s *_pKorvUART_Reg[KORV_NUM_UART_CHANNEL];

void KorvCSL_UartReset(KORV_UART_REG_s *pUartReg);
void KorvCSL_UartSetDivider(KORV_UART_REG_s *pUartReg, uint32_t Value);
void KorvCSL_UartSetFlowCtrl(KORV_UART_REG_s *pUartReg, KORV_UART_FLOW_CTRL_e FlowCtrl);

}

/* Receive side of a channel, polled: a byte waits (LineStatus bit 0); the byte itself. */
static inline bool KorvCSL_UartRxReady(uint32_t Channel) { return (_pKorvUART_Reg[Channel]->LineStatus & 1U) != 0U; }
static inline uint8_t KorvCSL_UartRxByte(uint32_t Channel) { return (uint8_t)(_pKorvUART_Reg[Channel]->DataBuf & 0xFFU); }

#endif
