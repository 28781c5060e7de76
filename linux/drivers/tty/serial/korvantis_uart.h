/* SPDX-License-Identifier: GPL-2.0 */
/* Korvantis UART: register block and the driver's port records (shared with its tests). */
#ifndef _KORVANTIS_UART_H
#define _KORVANTIS_UART_H

#include <linux/clk.h>
#include <linux/console.h>
#include <linux/regmap.h>
#include <linux/serial_core.h>
#include <linux/syscore_ops.h>
#include <linux/workqueue.h>

/* KORV_UART_REG_s: 32-bit registers, low byte significant */
#define UART_DATA_BUF		0x00	/* DividerLow when LineCtrl bit 7 */
#define UART_IRQ_ENABLE		0x04	/* DividerHigh when LineCtrl bit 7 */
#define UART_IRQ_ID		0x08	/* read; FifoCtrl on write */
#define UART_FIFO_CTRL		0x08
#define UART_LINE_CTRL		0x0c
#define UART_MODEM_CTRL		0x10
#define UART_LINE_STATUS	0x14
#define UART_MODEM_STATUS	0x18
#define UART_DMA_CTRL		0x28
#define UART_STATUS		0x7c
#define UART_RESET_CTRL		0x88

#define UART_IE_RX_DATA_READY	BIT(0)
#define UART_IE_TX_BUF_EMPTY	BIT(1)
#define UART_IE_RX_LINE_STATUS	BIT(2)
#define UART_IE_MODEM_STATUS	BIT(3)
#define UART_IE_TIMEOUT		BIT(5)
#define UART_IE_PTIME		BIT(7)

#define UART_FC_FIFO_ENABLE	BIT(0)
#define UART_FC_RX_RESET	BIT(1)
#define UART_FC_TX_RESET	BIT(2)
#define UART_FC_DMA_MODE	BIT(3)
#define UART_FC_RX_TRIGGER_3	(3 << 6)

#define UART_LC_DLAB		BIT(7)
#define UART_LC_BREAK		BIT(6)

#define UART_MC_AUTO_FLOW	BIT(5)

#define UART_LS_DATA_READY	BIT(0)
#define UART_LS_OVERRUN		BIT(1)
#define UART_LS_PARITY		BIT(2)
#define UART_LS_FRAMING		BIT(3)
#define UART_LS_BREAK		BIT(4)
#define UART_LS_TX_FIFO_EMPTY	BIT(5)
#define UART_LS_TX_EMPTY	BIT(6)
#define UART_LS_RX_FIFO_ERROR	BIT(7)

#define UART_ST_TX_FIFO_NOT_FULL BIT(1)

#define UART_IID_MODEM		0
#define UART_IID_NONE		1
#define UART_IID_TX_EMPTY	2
#define UART_IID_RX_DATA	4
#define UART_IID_RX_LINE	6
#define UART_IID_TIMEOUT	12

#define KORVANTIS_UART_PORTS	3
#define KORVANTIS_UART_TYPE	35
#define KORVANTIS_UART_FIFO	16

struct korvantis_uart_port {
	struct uart_port port;
	struct clk *clk;
	struct clk *parent_clk;
	unsigned long hw_flags;		/* bit 0: hardware initialised */
	unsigned int msr_used:1;
	unsigned int tx_fifo_fix:1;
	unsigned int less_reg:1;
	unsigned int txdma_used:1;
	unsigned int rxdma_used:1;
	u32 mcr;
	u32 saved_cflag;
	struct regmap *regs;		/* the register block */
};

extern struct korvantis_uart_port korvantis_uart_ports[KORVANTIS_UART_PORTS];
extern struct console serial_korvantis_console;
extern unsigned int korvantis_uart_nr;
/* the console's hooks for a suspend with console suspend off, and the work they queue */
extern struct syscore_ops serial_korvantis_syscore;
extern struct work_struct serial_korvantis_console_work;

#endif
