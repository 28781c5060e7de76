// SPDX-License-Identifier: GPL-2.0
/*
 * Korvantis UART: the ttyS ports through the serial core, and the kernel console.
 *
 * The registers are reached through a regmap over the block (krv_devm_regmap()), one
 * 32-bit register per access.
 */
#include <linux/console.h>
#include <linux/delay.h>
#include <linux/init.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_irq.h>
#include <linux/pinctrl/consumer.h>
#include <linux/platform_device.h>
#include <linux/serial.h>
#include <linux/serial_core.h>
#include <linux/syscore_ops.h>
#include <linux/tty.h>
#include <linux/tty_flip.h>

#include "korvantis_uart.h"

// Drives the UART ports for the serial core and doubles as the kernel console, with one array
// entry per "serial" alias number. The console may come up first, on a mapping made before any
// device is probed; probe later fills the same entry with managed resources and adds the port.
// Interrupts, termios changes and console output meet on the port lock, because they share the
// interrupt-enable and line-control registers. Bit 0 of hw_flags records that the block has been
// clocked and reset, and the resume paths clear it to have that done again. A NULL regs marks an
// entry the console must not touch.
struct korvantis_uart_port korvantis_uart_ports[KORVANTIS_UART_PORTS];
// Number of usable lines, at most KORVANTIS_UART_PORTS; alias ids are checked against it.
unsigned int korvantis_uart_nr;
static struct uart_driver serial_korvantis_reg;

static inline struct korvantis_uart_port *to_kup(struct uart_port *port)
{
	// Console setup and probe both set private_data before the serial core can call an operation.
	return port->private_data;
}

static u32 ku_rd(struct korvantis_uart_port *kup, unsigned int off)
{
	// A failed read is seen by the callers as 0.
	unsigned int v = 0;

	regmap_read(kup->regs, off, &v);
	return v;
}

static void ku_wr(struct korvantis_uart_port *kup, unsigned int off, u32 v)
{
	regmap_write(kup->regs, off, v);
}

static void korvantis_uart_of_enumerate(void)
{
	struct device_node *np;
	unsigned int n = 0;

	// Both the console init and the driver init call this; once nodes have been counted, the later
	// call changes nothing.
	if (korvantis_uart_nr)
		return;
	for_each_compatible_node(np, NULL, "korvantis,uart")
		n++;
	korvantis_uart_nr = min_t(unsigned int, n, KORVANTIS_UART_PORTS);
	// uart_register_driver() sizes its per-line state from nr, so this has to be set before it is
	// called.
	serial_korvantis_reg.nr = korvantis_uart_nr;
}

static void serial_korvantis_hw_setup(struct korvantis_uart_port *kup)
{
	// Clock rate and reset are done once until the bit is cleared. Opening a port that already
	// serves as console therefore does not reset the block again, though the FIFOs below are still
	// reset.
	if (!test_and_set_bit(0, &kup->hw_flags)) {
		clk_set_rate(kup->clk, 24000000);
		kup->port.uartclk = clk_get_rate(kup->clk);
		ku_wr(kup, UART_RESET_CTRL, 1);
		mdelay(1);
		ku_wr(kup, UART_RESET_CTRL, 0);
	}
	/* receive interrupts on, the transmit one off; FIFOs on and reset, trigger level 3 */
	ku_wr(kup, UART_IRQ_ENABLE, UART_IE_RX_DATA_READY | UART_IE_RX_LINE_STATUS |
	      UART_IE_TIMEOUT | UART_IE_PTIME);
	ku_wr(kup, UART_FIFO_CTRL, UART_FC_FIFO_ENABLE | UART_FC_RX_RESET | UART_FC_TX_RESET |
	      UART_FC_RX_TRIGGER_3);
	// UART_IE_PTIME was on only across the FIFO control write; this write takes it off again.
	ku_wr(kup, UART_IRQ_ENABLE, UART_IE_RX_DATA_READY | UART_IE_RX_LINE_STATUS |
	      UART_IE_TIMEOUT);
	if (kup->txdma_used || kup->rxdma_used) {
		ku_wr(kup, UART_FIFO_CTRL, UART_FC_FIFO_ENABLE | UART_FC_RX_RESET |
		      UART_FC_TX_RESET | UART_FC_DMA_MODE | UART_FC_RX_TRIGGER_3);
		ku_wr(kup, UART_DMA_CTRL, (kup->txdma_used ? 2 : 0) | (kup->rxdma_used ? 1 : 0));
	}
}

/* ---------------------------------------------------------------- modem lines */

static u32 serial_korvantis_read_msr(struct korvantis_uart_port *kup)
{
	// With tx_fifo_fix set, the status is read while the modem status interrupt is enabled. If it
	// was off, it is switched on just for the read and the old enable value is put back.
	u32 ie, msr;

	if (!kup->tx_fifo_fix)
		return ku_rd(kup, UART_MODEM_STATUS);
	ie = ku_rd(kup, UART_IRQ_ENABLE);
	if (ie & UART_IE_MODEM_STATUS)
		return ku_rd(kup, UART_MODEM_STATUS);
	ku_wr(kup, UART_IRQ_ENABLE, ie | UART_IE_MODEM_STATUS);
	msr = ku_rd(kup, UART_MODEM_STATUS);
	ku_wr(kup, UART_IRQ_ENABLE, ie);
	return msr;
}

static unsigned int serial_korvantis_get_mctrl(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);
	unsigned int ret = 0;
	u32 msr;

	// Ports without krv,msr-used report no modem line as active.
	if (!kup->msr_used)
		return 0;
	// As an example, a status of 0x30 has bits 4 and 5 set and is returned as CTS and DSR.
	msr = serial_korvantis_read_msr(kup);
	if (msr & BIT(4))
		ret |= TIOCM_CTS;
	if (msr & BIT(5))
		ret |= TIOCM_DSR;
	if (msr & BIT(6))
		ret |= TIOCM_RNG;
	if (msr & BIT(7))
		ret |= TIOCM_CAR;
	return ret;
}

static void serial_korvantis_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct korvantis_uart_port *kup = to_kup(port);
	u32 mcr = 0, cur;

	// Without krv,msr-used the register is never written, so the auto flow bit that set_termios()
	// keeps in kup->mcr has no effect either.
	if (!kup->msr_used)
		return;
	if (mctrl & TIOCM_DTR)
		mcr |= BIT(0);
	if (mctrl & TIOCM_RTS)
		mcr |= BIT(1);
	if (mctrl & TIOCM_OUT1)
		mcr |= BIT(2);
	if (mctrl & TIOCM_OUT2)
		mcr |= BIT(3);
	if (mctrl & TIOCM_LOOP)
		mcr |= BIT(4);
	// Adds the auto flow bit chosen by set_termios(). DTR and RTS alone give 0x3.
	mcr |= kup->mcr;
	cur = ku_rd(kup, UART_MODEM_CTRL);
	if (mcr == cur)
		return;
	// Auto flow is switched off in a write of its own before the new line states go in; the second
	// write turns it on again if kup->mcr asks for it.
	if (cur & UART_MC_AUTO_FLOW)
		ku_wr(kup, UART_MODEM_CTRL, cur & ~UART_MC_AUTO_FLOW);
	ku_wr(kup, UART_MODEM_CTRL, mcr);
}

/* ---------------------------------------------------------------- transmit */

static unsigned int serial_korvantis_tx_empty(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);
	unsigned long flags;
	u32 lsr;

	uart_port_lock_irqsave(port, &flags);
	lsr = ku_rd(kup, UART_LINE_STATUS);
	uart_port_unlock_irqrestore(port, flags);
	// Both bits have to be set: if only one of them is, the transmitter still counts as busy.
	return (lsr & (UART_LS_TX_FIFO_EMPTY | UART_LS_TX_EMPTY)) ==
	       (UART_LS_TX_FIFO_EMPTY | UART_LS_TX_EMPTY) ? TIOCSER_TEMT : 0;
}

static void serial_korvantis_stop_tx(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);
	// This is a read-modify-write of the enable register, which the interrupt and termios paths
	// change too, so it relies on the caller holding the port lock.
	u32 ie = ku_rd(kup, UART_IRQ_ENABLE);

	if (!kup->tx_fifo_fix) {
		ku_wr(kup, UART_IRQ_ENABLE, ie & ~UART_IE_TX_BUF_EMPTY);
		return;
	}
	if (!(ie & UART_IE_PTIME))
		ku_wr(kup, UART_IRQ_ENABLE, ie | 0x82);
	// The identification register is read for its side effect, between setting and clearing the
	// enable bits; the value is dropped.
	ku_rd(kup, UART_IRQ_ID);
	ku_wr(kup, UART_IRQ_ENABLE, ie & ~0x82);
}

static void serial_korvantis_transmit_chars(struct korvantis_uart_port *kup)
{
	struct uart_port *port = &kup->port;
	struct circ_buf *xmit = &port->state->xmit;
	int count;

	// A flow control character goes ahead of the buffer and is sent even when output is stopped.
	// It is the only character written in this call.
	if (port->x_char) {
		ku_wr(kup, UART_DATA_BUF, port->x_char);
		port->icount.tx++;
		port->x_char = 0;
		return;
	}
	// With nothing to send the transmit interrupt is switched off; start_tx() turns it on again.
	if (uart_tx_stopped(port) || uart_circ_empty(xmit)) {
		serial_korvantis_stop_tx(port);
		return;
	}
	// At most one FIFO's worth is written. With less_reg the status register is not consulted, so
	// this count is the only limit and the FIFO must be empty on entry.
	for (count = port->fifosize; count > 0; count--) {
		if (!kup->less_reg && !(ku_rd(kup, UART_STATUS) & UART_ST_TX_FIFO_NOT_FULL))
			break;
		ku_wr(kup, UART_DATA_BUF, xmit->buf[xmit->tail]);
		// The mask wraps the index, as the buffer size is a power of two: with 4096 bytes, 4095 is
		// followed by 0.
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
		if (uart_circ_empty(xmit))
			break;
	}
	// Writers are woken while some data is still queued, so that they can refill the buffer before
	// it runs dry.
	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);
	if (uart_circ_empty(xmit))
		serial_korvantis_stop_tx(port);
}

static void serial_korvantis_start_tx(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);

	ku_wr(kup, UART_IRQ_ENABLE, ku_rd(kup, UART_IRQ_ENABLE) | UART_IE_TX_BUF_EMPTY);
	// With less_reg the free space in the FIFO cannot be checked, so sending is left to the
	// transmit-empty interrupt just enabled.
	if (!kup->less_reg)
		serial_korvantis_transmit_chars(kup);
}

/* ---------------------------------------------------------------- receive */

static void serial_korvantis_receive_chars(struct korvantis_uart_port *kup, bool timeout)
{
	struct uart_port *port = &kup->port;
	// Bounds the time spent here under the lock. The test comes after each pass, so a budget of n
	// allows up to n + 1 passes.
	int budget = port->fifosize;
	bool got = false;
	u32 lsr, ch;
	unsigned int flag;

	lsr = ku_rd(kup, UART_LINE_STATUS);
	do {
		flag = TTY_NORMAL;
		if (lsr & (UART_LS_OVERRUN | UART_LS_PARITY | UART_LS_FRAMING | UART_LS_BREAK)) {
			if (lsr & UART_LS_BREAK) {
				// A break also shows up as a framing or parity error; those bits are dropped so
				// that it is counted only as a break.
				lsr &= ~(UART_LS_FRAMING | UART_LS_PARITY);
				port->icount.brk++;
				uart_handle_break(port);
			}
			if (lsr & UART_LS_FRAMING)
				port->icount.frame++;
			if (lsr & UART_LS_PARITY)
				port->icount.parity++;
			if (lsr & UART_LS_OVERRUN)
				port->icount.overrun++;
			// The counters above include errors nobody asked for, while the flag passed on
			// reflects only those let through by read_status_mask. Break wins over framing,
			// framing over parity and parity over overrun. UART_LS_DATA_READY is part of the mask,
			// so the character itself is still read below.
			lsr &= port->read_status_mask;
			if (lsr & UART_LS_BREAK)
				flag = TTY_BREAK;
			else if (lsr & UART_LS_FRAMING)
				flag = TTY_FRAME;
			else if (lsr & UART_LS_PARITY)
				flag = TTY_PARITY;
			else if (lsr & UART_LS_OVERRUN)
				flag = TTY_OVERRUN;
			if (lsr & UART_LS_OVERRUN)
				dev_dbg(port->dev, "%s: OVERFLOW\n", __func__);
		}
		if (lsr & UART_LS_DATA_READY) {
			ch = ku_rd(kup, UART_DATA_BUF) & 0xff;
			got = true;
			port->icount.rx++;
			// uart_insert_char() applies ignore_status_mask, so a character to be ignored has
			// already been taken out of the FIFO and counted.
			uart_insert_char(port, lsr, UART_LS_OVERRUN, ch, flag);
		}
		// A timeout interrupt can find no character ready. The data register is then read once and
		// the value dropped; got keeps this from happening after a character was received.
		if (timeout && !got && !(lsr & UART_LS_DATA_READY))
			ku_rd(kup, UART_DATA_BUF);
		lsr = ku_rd(kup, UART_LINE_STATUS);
	} while ((lsr & UART_LS_DATA_READY) && budget-- > 0);

	// The lock is released around the push and taken again because the interrupt handler unlocks
	// it at its end. Port state read before this point may have changed afterwards.
	uart_port_unlock(port);
	tty_flip_buffer_push(&port->state->port);
	uart_port_lock(port);
}

static void serial_korvantis_modem_status(struct korvantis_uart_port *kup)
{
	struct uart_port *port = &kup->port;
	u32 msr;

	/*
	 * Without the modem lines in use the status is still read: the read is what clears
	 * the interrupt, which stays asserted otherwise.
	 */
	msr = serial_korvantis_read_msr(kup);
	if (!kup->msr_used)
		return;
	if (msr & BIT(6))
		port->icount.rng++;
	if (msr & BIT(5))
		port->icount.dsr++;
	// Bit 0 says that CTS changed and bit 4 gives its level, so 0x11 means CTS has just become
	// active. Bits 3 and 7 do the same for carrier detect.
	if (msr & BIT(0))
		uart_handle_cts_change(port, msr & BIT(4));
	if (msr & BIT(3))
		uart_handle_dcd_change(port, msr & BIT(7));
	// Wakes callers of TIOCMIWAIT, who then compare the counters.
	wake_up_interruptible(&port->state->port.delta_msr_wait);
}

static irqreturn_t serial_korvantis_irq(int irq, void *dev_id)
{
	struct uart_port *port = dev_id;
	struct korvantis_uart_port *kup = to_kup(port);
	unsigned long flags;
	u32 iid;

	uart_port_lock_irqsave(port, &flags);
	// One cause is handled per call. The line is level-triggered, so a cause still asserted raises
	// the interrupt again.
	iid = ku_rd(kup, UART_IRQ_ID);
	switch (iid & 0xf) {
	case UART_IID_MODEM:
		serial_korvantis_modem_status(kup);
		break;
	case UART_IID_NONE:
		break;
	case UART_IID_TX_EMPTY:
		serial_korvantis_transmit_chars(kup);
		break;
	case UART_IID_RX_DATA:
	case UART_IID_RX_LINE:
		serial_korvantis_receive_chars(kup, false);
		break;
	case UART_IID_TIMEOUT:
		// The flag allows the dummy read of the data register when no character is ready.
		serial_korvantis_receive_chars(kup, true);
		break;
	default:
		dev_dbg(port->dev, "%s: 0x%x\n", __func__, iid);
		break;
	}
	uart_port_unlock_irqrestore(port, flags);
	return IRQ_HANDLED;
}

/* ---------------------------------------------------------------- line settings */

static void serial_korvantis_stop_rx(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);

	ku_wr(kup, UART_IRQ_ENABLE, ku_rd(kup, UART_IRQ_ENABLE) & ~UART_IE_RX_DATA_READY);
}

static void serial_korvantis_enable_ms(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);

	// Also called from set_termios() with the port lock held, so it must not take the lock itself.
	ku_wr(kup, UART_IRQ_ENABLE, ku_rd(kup, UART_IRQ_ENABLE) | UART_IE_MODEM_STATUS);
}

static void serial_korvantis_break_ctl(struct uart_port *port, int ctl)
{
	struct korvantis_uart_port *kup = to_kup(port);
	unsigned long flags;
	u32 lcr = ku_rd(kup, UART_LINE_CTRL);

	uart_port_lock_irqsave(port, &flags);
	if (ctl)
		lcr |= UART_LC_BREAK;
	else
		lcr &= ~UART_LC_BREAK;
	ku_wr(kup, UART_LINE_CTRL, lcr);
	uart_port_unlock_irqrestore(port, flags);
}

/* the divisor and line-control byte of a c_cflag, for a port clocked at uartclk */
unsigned int serial_korvantis_divisor(struct uart_port *port, struct ktermios *termios,
				      const struct ktermios *old, unsigned int *baud)
{
	// This flag pattern gets a fixed rate. All others go through the serial core, limited to
	// uartclk / 16, which is 1500000 at 24 MHz.
	if ((termios->c_cflag & 0x300f) == 0x2001)
		*baud = 750000;
	else
		*baud = uart_get_baud_rate(port, termios, old, 0, port->uartclk / 16);
	// The divisor is the clock over 16 times the rate, rounded: at 24 MHz, 115200 gives 13 and
	// 750000 gives 2.
	return uart_get_divisor(port, *baud);
}
EXPORT_SYMBOL_GPL(serial_korvantis_divisor);

static void serial_korvantis_set_termios(struct uart_port *port, struct ktermios *termios,
					 const struct ktermios *old)
{
	struct korvantis_uart_port *kup = to_kup(port);
	unsigned int baud, quot, cflag = termios->c_cflag;
	unsigned long flags;
	u32 lcr;

	// Kept for the console restore after a suspend, which has no termios of its own to start from.
	kup->saved_cflag = cflag;
	// The divisor is computed from uartclk, so it is refreshed from the clock first.
	port->uartclk = clk_get_rate(kup->clk);
	switch (cflag & CSIZE) {
	case CS5:
		lcr = 0;
		break;
	case CS6:
		lcr = 1;
		break;
	case CS7:
		lcr = 2;
		break;
	// CS8 ends up here. Eight bits with even parity and one stop bit make 3 + 8 + 16 = 0x1b; odd
	// parity makes 0x0b.
	default:
		lcr = 3;
		break;
	}
	if (cflag & CSTOPB)
		lcr |= BIT(2);
	if (cflag & PARENB) {
		lcr |= BIT(3);
		if (!(cflag & PARODD))
			lcr |= BIT(4);
	}
	quot = serial_korvantis_divisor(port, termios, old, &baud);

	/*
	 * The interrupt masked, and the port lock held against the console and the transmit
	 * path: while LineCtrl selects the divider, a character written to DataBuf or an
	 * interrupt enable would land in the divider.
	 */
	disable_irq(port->irq);
	uart_port_lock_irqsave(port, &flags);
	// Uses the rate that serial_korvantis_divisor() settled on, which may differ from the one
	// requested.
	uart_update_timeout(port, cflag, baud);

	port->read_status_mask = UART_LS_DATA_READY | UART_LS_OVERRUN | UART_LS_TX_FIFO_EMPTY;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART_LS_PARITY | UART_LS_FRAMING;
	/*
	 * A break is looked at when it is to be reported, and also when it is to be
	 * ignored: the ignore test sees only what the read mask lets through, so without
	 * it an ignored break would arrive as a NUL character.
	 */
	if (termios->c_iflag & (BRKINT | PARMRK | IGNBRK))
		port->read_status_mask |= UART_LS_BREAK;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART_LS_PARITY | UART_LS_FRAMING;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART_LS_BREAK;
		// Overruns are ignored only when both breaks and parity errors are.
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LS_OVERRUN;
	}
	// With the receiver off, characters are still read from the FIFO, but uart_insert_char() drops
	// each one because its ready bit is in the ignore mask.
	if (!(cflag & CREAD))
		port->ignore_status_mask |= UART_LS_DATA_READY;

	// Only remembered here; serial_korvantis_set_mctrl() below writes it to the register.
	if (cflag & CRTSCTS)
		kup->mcr |= UART_MC_AUTO_FLOW;
	else
		kup->mcr &= ~UART_MC_AUTO_FLOW;

	// From here until LineCtrl is written again, the next two writes set the low and high divisor
	// bytes. A divisor of 13 is written as 0x0d and 0.
	ku_wr(kup, UART_LINE_CTRL, UART_LC_DLAB);
	ku_wr(kup, UART_DATA_BUF, quot & 0xff);
	ku_wr(kup, UART_IRQ_ENABLE, (quot >> 8) & 0xff);
	ku_wr(kup, UART_LINE_CTRL, lcr);

	// This has to follow the LineCtrl write above, since only then does the enable register answer
	// at its offset again.
	if (UART_ENABLE_MS(port, cflag))
		serial_korvantis_enable_ms(port);
	else
		ku_wr(kup, UART_IRQ_ENABLE,
		      ku_rd(kup, UART_IRQ_ENABLE) & ~UART_IE_MODEM_STATUS);

	// Repeats the current modem lines so that a change of the auto flow bit takes effect.
	serial_korvantis_set_mctrl(port, port->mctrl);
	uart_port_unlock_irqrestore(port, flags);
	// Comes after the unlock and balances the disable_irq() above.
	enable_irq(port->irq);
}

/* ---------------------------------------------------------------- port life */

static int serial_korvantis_startup(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);

	// Clocks and resets the block if needed and empties the FIFOs before the handler is installed,
	// so old input is not delivered to the new user.
	serial_korvantis_hw_setup(kup);
	return request_irq(port->irq, serial_korvantis_irq, IRQF_TRIGGER_HIGH,
			   dev_name(port->dev), port);
}

static void serial_korvantis_shutdown(struct uart_port *port)
{
	struct korvantis_uart_port *kup = to_kup(port);
	unsigned long flags;

	uart_port_lock_irqsave(port, &flags);
	// A break still being sent would otherwise go on after the port is closed.
	ku_wr(kup, UART_LINE_CTRL, ku_rd(kup, UART_LINE_CTRL) & ~UART_LC_BREAK);
	uart_port_unlock_irqrestore(port, flags);
	// free_irq() waits for a running handler, and the handler takes the port lock, so the lock
	// must be released first.
	free_irq(port->irq, port);
}

static const char *serial_korvantis_type(struct uart_port *port)
{
	return "krvuart";
}

static void serial_korvantis_nop(struct uart_port *port)
{
}

static int serial_korvantis_request_port(struct uart_port *port)
{
	return 0;
}

static void serial_korvantis_config_port(struct uart_port *port, int flags)
{
}

static void serial_korvantis_pm(struct uart_port *port, unsigned int state,
				unsigned int oldstate)
{
}

static int serial_korvantis_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	// User space may repeat the port's type, interrupt and access method but not change them.
	if (ser->type != PORT_UNKNOWN && ser->type != KORVANTIS_UART_TYPE)
		return -EINVAL;
	if (ser->irq != port->irq || ser->io_type != UPIO_MEM)
		return -EINVAL;
	return 0;
}

static const struct uart_ops serial_korvantis_pops = {
	.tx_empty	= serial_korvantis_tx_empty,
	.set_mctrl	= serial_korvantis_set_mctrl,
	.get_mctrl	= serial_korvantis_get_mctrl,
	.stop_tx	= serial_korvantis_stop_tx,
	.start_tx	= serial_korvantis_start_tx,
	.stop_rx	= serial_korvantis_stop_rx,
	.enable_ms	= serial_korvantis_enable_ms,
	.break_ctl	= serial_korvantis_break_ctl,
	.startup	= serial_korvantis_startup,
	.shutdown	= serial_korvantis_shutdown,
	.set_termios	= serial_korvantis_set_termios,
	.pm		= serial_korvantis_pm,
	.type		= serial_korvantis_type,
	.release_port	= serial_korvantis_nop,
	.request_port	= serial_korvantis_request_port,
	.config_port	= serial_korvantis_config_port,
	.verify_port	= serial_korvantis_verify_port,
};

/* ---------------------------------------------------------------- console */

static void serial_korvantis_wait_tx_empty(struct korvantis_uart_port *kup)
{
	// Limits the polling so that a transmitter that never empties cannot hang the console; after
	// 100000 reads the caller simply goes on.
	unsigned int n = 100000;

	while (!(ku_rd(kup, UART_LINE_STATUS) & UART_LS_TX_EMPTY) && --n)
		cpu_relax();
}

static void serial_korvantis_console_putchar(struct uart_port *port, unsigned char ch)
{
	struct korvantis_uart_port *kup = to_kup(port);

	// Waiting before each character means the FIFO cannot overflow, at the cost of sending one at
	// a time.
	serial_korvantis_wait_tx_empty(kup);
	ku_wr(kup, UART_DATA_BUF, ch);
}

static void serial_korvantis_console_write(struct console *co, const char *s,
					   unsigned int count)
{
	struct korvantis_uart_port *kup;
	struct uart_port *port;
	unsigned long flags;
	int locked = 1;

	if (co->index < 0 || co->index >= KORVANTIS_UART_PORTS)
		return;
	kup = &korvantis_uart_ports[co->index];
	port = &kup->port;
	// Output is dropped while the port has no registers or is suspended.
	if (!kup->regs || port->suspended)
		return;
	local_irq_save(flags);
	// In SysRq handling the port lock may already be held further up the call chain, so taking it
	// would deadlock. During an oops its holder may never run again, so it is only tried. In both
	// cases the text goes out even without the lock.
	if (port->sysrq)
		locked = 0;
	else if (oops_in_progress)
		locked = spin_trylock(&port->lock);
	else
		spin_lock(&port->lock);
	// The helper sends a carriage return before each newline, so "a\n" goes out as three
	// characters.
	uart_console_write(port, s, count, serial_korvantis_console_putchar);
	// Lets the last character leave before the lock is released and others may change the line
	// settings.
	serial_korvantis_wait_tx_empty(kup);
	if (locked)
		spin_unlock(&port->lock);
	local_irq_restore(flags);
}

static int serial_korvantis_console_setup(struct console *co, char *options)
{
	struct korvantis_uart_port *kup;
	int baud = 115200, bits = 8, parity = 'n', flow = 'n';

	if (co->index < 0 || co->index >= korvantis_uart_nr)
		co->index = 0;
	kup = &korvantis_uart_ports[co->index];
	if (!kup->regs) {
		pr_err("No device available for serial console\n");
		return -ENODEV;
	}
	// The console can be set up before probe, so the fields that uart_set_options() and
	// set_termios() rely on are filled in here as well.
	kup->port.ops = &serial_korvantis_pops;
	kup->port.private_data = kup;
	kup->port.line = co->index;
	serial_korvantis_hw_setup(kup);
	// Options replace the defaults: "9600n8" selects 9600 baud, no parity and 8 bits.
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	return uart_set_options(&kup->port, co, baud, parity, bits, flow);
}

// The index of -1 leaves the choice of line to the console core, and data lets
// uart_console_device() find the tty driver.
struct console serial_korvantis_console = {
	.name	= "ttyS",
	.write	= serial_korvantis_console_write,
	.device	= uart_console_device,
	.setup	= serial_korvantis_console_setup,
	.flags	= CON_PRINTBUFFER | CON_ANYTIME,
	.index	= -1,
	.data	= &serial_korvantis_reg,
};

// Line n gets minor 64 + n. The number of lines is filled in by korvantis_uart_of_enumerate().
static struct uart_driver serial_korvantis_reg = {
	.owner		= THIS_MODULE,
	.driver_name	= "korvantis-uart",
	.dev_name	= "ttyS",
	.major		= TTY_MAJOR,
	.minor		= 64,
	.cons		= &serial_korvantis_console,
};

/*
 * The console port across a suspend with console suspend switched off. The system-core
 * hooks run with interrupts off, where the clock framework (its prepare mutex) and the line
 * settings (disable_irq() waits for a running handler) may not be used: the resume hands
 * the clock restore, the UART reset and the line settings to a work item, which runs as
 * soon as the scheduler does. Dropping the clock's parent on the way down is left to the
 * platform suspend, which does it for every bound port and may sleep.
 */
static void serial_korvantis_console_restore(struct work_struct *work)
{
	int i = serial_korvantis_console.index;
	struct korvantis_uart_port *kup;
	struct tty_port *tport = NULL;
	struct ktermios t = {};

	if (i < 0 || i >= korvantis_uart_nr)
		return;
	kup = &korvantis_uart_ports[i];
	if (!kup->regs)
		return;
	// A console set up early has no serial core state until its port is added, and then there is
	// no tty port to lock.
	if (kup->port.state)
		tport = &kup->port.state->port;
	// Keeps opens, closes and termios changes away while the port is reset and set up again.
	if (tport)
		mutex_lock(&tport->mutex);
	clk_set_parent(kup->clk, kup->parent_clk);
	// Makes the hardware setup below run its clock and reset part again instead of skipping it.
	clear_bit(0, &kup->hw_flags);
	serial_korvantis_hw_setup(kup);
	// The reset loses the line settings, so they are applied again from the flags of the last
	// set_termios() call.
	t.c_cflag = kup->saved_cflag;
	kup->port.ops->set_termios(&kup->port, &t, NULL);
	if (tport)
		mutex_unlock(&tport->mutex);
}

struct work_struct serial_korvantis_console_work =
	__WORK_INITIALIZER(serial_korvantis_console_work, serial_korvantis_console_restore);
EXPORT_SYMBOL_GPL(serial_korvantis_console_work);

static int serial_korvantis_console_suspend(void)
{
	return 0;
}

static void serial_korvantis_console_resume(void)
{
	int i = serial_korvantis_console.index;

	// With console suspend enabled nothing is queued, and the platform resume alone brings the
	// port back.
	if (console_suspend_enabled || i < 0 || i >= korvantis_uart_nr)
		return;
	if (!korvantis_uart_ports[i].regs)
		return;
	schedule_work(&serial_korvantis_console_work);
}

struct syscore_ops serial_korvantis_syscore = {
	.suspend = serial_korvantis_console_suspend,
	.resume = serial_korvantis_console_resume,
};
EXPORT_SYMBOL_GPL(serial_korvantis_syscore);

static int __init serial_korvantis_console_init(void)
{
	static const struct regmap_config cfg = {
		.reg_bits = 32, .val_bits = 32, .reg_stride = 4, .max_register = 0xfc,
		.disable_locking = true, .fast_io = true,
	};
	struct korvantis_uart_port *kup;
	struct device_node *np;
	const char *path;
	void __iomem *base;
	struct resource res;
	int id;

	// The lines have to be counted before the alias id can be checked against them below.
	korvantis_uart_of_enumerate();
	if (!of_chosen || of_property_read_string(of_chosen, "linux,stdout-path", &path))
		return -ENODEV;
	np = of_find_node_opts_by_path(path, NULL);
	if (!np)
		return -ENODEV;
	// The alias number selects the array entry, as in probe, so both work on the same port.
	id = of_alias_get_id(np, "serial");
	if (id < 0 || id >= korvantis_uart_nr || !of_device_is_compatible(np, "korvantis,uart"))
		goto out;
	kup = &korvantis_uart_ports[id];
	if (of_address_to_resource(np, 0, &res))
		goto out;
	// There is no device yet to tie the mapping to, so the managed helper that probe uses cannot
	// serve here.
	base = ioremap(res.start, resource_size(&res));
	if (!base)
		goto out;
	kup->regs = regmap_init_mmio(NULL, base, &cfg);
	kup->clk = of_clk_get(np, 0);
	if (IS_ERR(kup->regs) || IS_ERR(kup->clk)) {
		pr_err("No clock available for serial console\n");
		if (!IS_ERR(kup->regs))
			regmap_exit(kup->regs);
		// Console setup takes a NULL regs as no device, so an error pointer must not stay behind.
		kup->regs = NULL;
		kup->clk = NULL;
		iounmap(base);
		goto out;
	}
	// Remembered so that a resume can put back the parent that suspend removes.
	kup->parent_clk = clk_get_parent(kup->clk);
	kup->port.mapbase = res.start;
	of_node_put(np);
	// Registration may call the setup function at once, so registers and clock have to be in place
	// by now.
	register_console(&serial_korvantis_console);
	register_syscore_ops(&serial_korvantis_syscore);
	return 0;
out:
	of_node_put(np);
	return -ENODEV;
}
console_initcall(serial_korvantis_console_init);

/* ---------------------------------------------------------------- platform driver */

static int serial_korvantis_probe(struct platform_device *pdev)
{
	struct device_node *np = pdev->dev.of_node;
	struct korvantis_uart_port *kup;
	struct pinctrl_state *st;
	struct pinctrl *pinctrl;
	struct resource *res;
	struct regmap *regs;
	struct clk *clk;
	int irq, id, ret;

	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		dev_err(&pdev->dev, "no mem resource!\n");
		return -ENODEV;
	}
	irq = platform_get_irq(pdev, 0);
	if (irq < 0) {
		dev_err(&pdev->dev, "no irq resource!\n");
		return -ENODEV;
	}
	id = of_alias_get_id(np, "serial");
	// The id indexes korvantis_uart_ports and must be one of the lines counted at init.
	if (id < 0 || id >= korvantis_uart_nr) {
		dev_err(&pdev->dev, "Invalid uart ID %d!\n", id);
		return -ENXIO;
	}
	pinctrl = devm_pinctrl_get(&pdev->dev);
	if (IS_ERR(pinctrl)) {
		dev_err(&pdev->dev, "Failed to request pinctrl\n");
		return PTR_ERR(pinctrl);
	}
	st = pinctrl_lookup_state(pinctrl, PINCTRL_STATE_DEFAULT);
	// A failed lookup and a failed selection end in the same error path.
	ret = IS_ERR(st) ? PTR_ERR(st) : pinctrl_select_state(pinctrl, st);
	if (ret) {
		dev_err(&pdev->dev, "Failed to request pinctrl\n");
		devm_pinctrl_put(pinctrl);
		return ret;
	}
	clk = devm_clk_get(&pdev->dev, NULL);
	if (IS_ERR(clk)) {
		dev_err(&pdev->dev, "Get uart clk failed!\n");
		return PTR_ERR(clk);
	}
	regs = krv_devm_regmap(&pdev->dev, res, NULL);
	if (IS_ERR(regs)) {
		dev_err(&pdev->dev, "can't ioremap UART\n");
		return -ENOMEM;
	}

	kup = &korvantis_uart_ports[id];
	// A set port.dev marks the line as taken; remove and a failed probe clear it.
	if (kup->port.dev)
		return -EBUSY;		/* the line is taken by another node */
	kup->clk = clk;
	kup->parent_clk = clk_get_parent(clk);
	kup->mcr = 0;
	kup->msr_used = of_property_read_bool(np, "krv,msr-used");
	kup->tx_fifo_fix = of_property_read_bool(np, "krv,tx-fifo-fix");
	kup->less_reg = of_property_read_bool(np, "krv,less-reg");
	/* no DMA channels are given to the UARTs: such ports run interrupt-driven */
	if (of_property_read_bool(np, "krv,txdma-used"))
		dev_info(&pdev->dev, "Serial[%d] use txdma\n", id);
	if (of_property_read_bool(np, "krv,rxdma-used"))
		dev_info(&pdev->dev, "Serial[%d] use rxdma\n", id);
	kup->txdma_used = 0;
	kup->rxdma_used = 0;

	kup->port.private_data = kup;
	kup->port.iotype = UPIO_MEM;
	kup->port.fifosize = KORVANTIS_UART_FIFO;
	kup->port.type = KORVANTIS_UART_TYPE;
	kup->port.irq = irq;
	kup->port.uartclk = clk_get_rate(clk);
	kup->port.mapbase = res->start;
	kup->port.line = id;
	kup->port.dev = &pdev->dev;
	kup->port.ops = &serial_korvantis_pops;
	// The port type is given above, so the serial core does not probe for it.
	kup->port.flags = UPF_FIXED_TYPE;
	// Adding the port below may register the console, whose setup needs the registers.
	kup->regs = regs;

	ret = uart_add_one_port(&serial_korvantis_reg, &kup->port);
	if (ret) {
		dev_err(&pdev->dev, "failed to add port: %d, %d!\n", id, ret);
		// Gives the line back and keeps the console away from a regmap that devres frees when
		// probe fails.
		kup->port.dev = NULL;
		kup->regs = NULL;
		return ret;
	}
	platform_set_drvdata(pdev, kup);
	return 0;
}

static int serial_korvantis_remove(struct platform_device *pdev)
{
	struct korvantis_uart_port *kup = platform_get_drvdata(pdev);

	/* the serial core of this kernel cannot fail a removal */
	uart_remove_one_port(&serial_korvantis_reg, &kup->port);
	dev_notice(&pdev->dev, "Remove Korvantis Media Processor UART.\n");
	kup->port.dev = NULL;
	// Console output stops here, before devres releases the regmap.
	kup->regs = NULL;
	// The next use of this line has to clock and reset the block again.
	kup->hw_flags = 0;
	return 0;
}

#ifdef CONFIG_PM
static int serial_korvantis_suspend(struct platform_device *pdev, pm_message_t state)
{
	struct korvantis_uart_port *kup = platform_get_drvdata(pdev);
	// Done while the clock still has its parent, because suspending the port accesses registers.
	int ret = uart_suspend_port(&serial_korvantis_reg, &kup->port);

	clk_set_parent(kup->clk, NULL);
	dev_dbg(&pdev->dev, "%s exit with %d @ %d\n", __func__, ret, state.event);
	return ret;
}

static int serial_korvantis_resume(struct platform_device *pdev)
{
	struct korvantis_uart_port *kup = platform_get_drvdata(pdev);
	int ret;

	/* the console's own restore, when the system-core resume queued one, goes first */
	flush_work(&serial_korvantis_console_work);
	// The parent returns before any register access, and the cleared bit makes the setup reset the
	// block. The serial core then restores the port on top of that.
	clk_set_parent(kup->clk, kup->parent_clk);
	clear_bit(0, &kup->hw_flags);
	serial_korvantis_hw_setup(kup);
	ret = uart_resume_port(&serial_korvantis_reg, &kup->port);
	dev_dbg(&pdev->dev, "%s exit with %d\n", __func__, ret);
	return ret;
}
#else
#define serial_korvantis_suspend NULL
#define serial_korvantis_resume NULL
#endif

static const struct of_device_id serial_korvantis_of_match[] = {
	{ .compatible = "korvantis,uart" },
	{ }
};
MODULE_DEVICE_TABLE(of, serial_korvantis_of_match);

static struct platform_driver serial_korvantis_driver = {
	.probe = serial_korvantis_probe,
	.remove = serial_korvantis_remove,
	.suspend = serial_korvantis_suspend,
	.resume = serial_korvantis_resume,
	.driver = {
		.name = "korvantis-uart",
		.of_match_table = serial_korvantis_of_match,
	},
};

static int __init serial_korvantis_init(void)
{
	int ret;

	// Does nothing if the console init has already counted the nodes.
	korvantis_uart_of_enumerate();
	// Probe adds ports to this driver, so it is registered before the platform driver and removed
	// after it.
	ret = uart_register_driver(&serial_korvantis_reg);
	if (ret)
		return ret;
	ret = platform_driver_register(&serial_korvantis_driver);
	if (ret)
		uart_unregister_driver(&serial_korvantis_reg);
	return ret;
}
device_initcall(serial_korvantis_init);

static void __exit serial_korvantis_exit(void)
{
	// Runs remove for the bound ports, which still need the serial driver, so that one is
	// unregistered last.
	platform_driver_unregister(&serial_korvantis_driver);
	uart_unregister_driver(&serial_korvantis_reg);
}
module_exit(serial_korvantis_exit);

MODULE_DESCRIPTION("Korvantis UART and console");
MODULE_LICENSE("GPL");
