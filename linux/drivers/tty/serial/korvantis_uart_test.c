// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the Korvantis UART driver, on a model of the UART block.
 *
 * The model: a 16-byte transmit FIFO drained one character per 20 us into a line log, a
 * 64-byte receive FIFO the test fills and reads pop (each character with the line-status
 * error bits it arrived with, shown in LineStatus while it is at the head), the interrupt
 * identification of the block (line status, received data, transmit empty, modem status by
 * priority, a character time-out the test injects), modem-status changes that a read of
 * ModemStatus clears, and its interrupt raised at the GIC while a condition is enabled and
 * pending.
 */
#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/kthread.h>
#include <linux/namei.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/of_platform.h>
#include <linux/panic.h>
#include <linux/platform_device.h>
#include <linux/serial.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/tty.h>

#include "korvantis_uart.h"

// Puts two software UART blocks in place of the hardware and runs the real driver on them.
// kum_start registers each model and then creates its platform device, so the driver's register
// accesses arrive in kum_read and kum_write. Written characters pass through txf into the log on a
// 20 us clock, and characters from kum_receive wait in rxq until the driver pops them. Changes of
// state go through kum_update, which raises the interrupt that runs the driver's handler. The
// cases act through the tty, the port operations or the console, then compare log, registers and
// counters.
unsigned int serial_korvantis_divisor(struct uart_port *port, struct ktermios *termios,
				      const struct ktermios *old, unsigned int *baud);

#define KUM_LOG		4096
#define KUM_RXQ		64

struct kum {
	struct krv_regmodel rm;
	raw_spinlock_t lock;
	struct hrtimer drain;
	unsigned int irq;
	u32 ie, lcr, mcr, msr, fcr, dll, dlh, dma, reset;
	u8 txf[KORVANTIS_UART_FIFO];
	unsigned int txn;
	u16 rxq[KUM_RXQ];		/* character | its LineStatus error bits << 8 */
	unsigned int rxh, rxn;
	char log[KUM_LOG];
	unsigned int logn;
	unsigned int mcr_writes, status_reads, data_dummy;
	u32 force_iid;			/* an interrupt id the test injects, reported once */
	bool forced;
	/* received characters read per interrupt identification read, and the most */
	unsigned int rx_reads, rx_reads_max;
	/* identification reads that showed a modem-status change nobody cleared */
	unsigned int msr_iid_reads;
	/* writes to DataBuf and IrqEnable while LineCtrl selects the divider */
	unsigned int dlab_data_writes, dlab_ie_writes;
	ktime_t next_tx;	/* when the character on the line is out */
};

static struct kum kum_ports[2];

#define KUM_MSR_DELTA	0x0f

static u32 kum_iid(struct kum *u)
{
	if (u->forced)
		return u->force_iid;
	if ((u->ie & UART_IE_RX_LINE_STATUS) && u->rxn && (u->rxq[u->rxh] >> 8))
		return UART_IID_RX_LINE;
	if ((u->ie & UART_IE_RX_DATA_READY) && u->rxn)
		return UART_IID_RX_DATA;
	if ((u->ie & UART_IE_TX_BUF_EMPTY) && !u->txn)
		return UART_IID_TX_EMPTY;
	if ((u->ie & UART_IE_MODEM_STATUS) && (u->msr & KUM_MSR_DELTA))
		return UART_IID_MODEM;
	return UART_IID_NONE;
}

// Call with u->lock held.
static void kum_update(struct kum *u)
{
	if (kum_iid(u) != UART_IID_NONE)
		krv_regmodel_raise_irq(u->irq);
}

/*
 * One character leaves the FIFO per 20 us, counted on the clock at every access and
 * timer tick (a polling console may run with this CPU's interrupts off).
 */
static void kum_drain_due(struct kum *u)
{
	ktime_t now = ktime_get();

	// next_tx moves on from the previous due time and not from now, so a late call catches up:
	// with characters due at 20, 40 and 60 us, a first call at 70 us logs all three.
	while (u->txn && ktime_compare(now, u->next_tx) >= 0) {
		if (u->logn < KUM_LOG)
			u->log[u->logn++] = u->txf[0];
		memmove(u->txf, u->txf + 1, --u->txn);
		u->next_tx = ktime_add_us(u->next_tx, 20);
		if (!u->txn)
			kum_update(u);
	}
}

// Keeps the line moving while the driver touches no register; a driver waiting for the transmit
// empty interrupt depends on this tick.
static enum hrtimer_restart kum_drain(struct hrtimer *t)
{
	struct kum *u = container_of(t, struct kum, drain);
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	kum_drain_due(u);
	raw_spin_unlock_irqrestore(&u->lock, flags);
	hrtimer_forward_now(t, ns_to_ktime(20 * NSEC_PER_USEC));
	return HRTIMER_RESTART;
}

static int kum_read(struct krv_regmodel *m, unsigned int off, unsigned int *val)
{
	struct kum *u = m->priv;
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	kum_drain_due(u);
	switch (off & 0xfff) {
	case UART_DATA_BUF:
		if (u->lcr & UART_LC_DLAB) {
			*val = u->dll;
		} else if (u->rxn) {
			*val = u->rxq[u->rxh] & 0xff;
			u->rxh = (u->rxh + 1) % KUM_RXQ;
			u->rxn--;
			u->rx_reads_max = max(u->rx_reads_max, ++u->rx_reads);
		} else {
			*val = 0;
			u->data_dummy++;
		}
		break;
	case UART_IRQ_ENABLE:
		*val = (u->lcr & UART_LC_DLAB) ? u->dlh : u->ie;
		break;
	case UART_IRQ_ID:
		*val = kum_iid(u) | 0xc0;
		u->forced = false;
		u->rx_reads = 0;
		/* a change left pending: give up after a while rather than storm for ever */
		if ((*val & 0xf) == UART_IID_MODEM && ++u->msr_iid_reads >= 1000)
			u->msr &= ~KUM_MSR_DELTA;
		break;
	case UART_LINE_CTRL:
		*val = u->lcr;
		break;
	case UART_MODEM_CTRL:
		*val = u->mcr;
		break;
	case UART_LINE_STATUS:
		*val = (u->rxn ? UART_LS_DATA_READY | u->rxq[u->rxh] >> 8 : 0) |
		       (u->txn ? 0 : UART_LS_TX_FIFO_EMPTY | UART_LS_TX_EMPTY);
		break;
	case UART_MODEM_STATUS:
		*val = u->msr;
		u->msr &= ~KUM_MSR_DELTA;
		break;
	case UART_STATUS:
		u->status_reads++;
		*val = u->txn < KORVANTIS_UART_FIFO ? UART_ST_TX_FIFO_NOT_FULL : 0;
		break;
	default:
		*val = 0;
	}
	/* a level interrupt: still asserted while a condition is pending */
	kum_update(u);
	raw_spin_unlock_irqrestore(&u->lock, flags);
	return 0;
}

static int kum_write(struct krv_regmodel *m, unsigned int off, unsigned int val)
{
	struct kum *u = m->priv;
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	kum_drain_due(u);
	switch (off & 0xfff) {
	case UART_DATA_BUF:
		if (u->lcr & UART_LC_DLAB) {
			u->dll = val & 0xff;
			u->dlab_data_writes++;
		} else if (u->txn < KORVANTIS_UART_FIFO) {
			if (!u->txn)
				u->next_tx = ktime_add_us(ktime_get(), 20);
			u->txf[u->txn++] = val;
		}
		break;
	case UART_IRQ_ENABLE:
		if (u->lcr & UART_LC_DLAB) {
			u->dlh = val & 0xff;
			u->dlab_ie_writes++;
		} else
			u->ie = val & 0xff;
		break;
	case UART_FIFO_CTRL:
		u->fcr = val;
		if (val & 2)
			u->rxn = 0;
		if (val & 4)
			u->txn = 0;
		break;
	case UART_LINE_CTRL:
		u->lcr = val & 0xff;
		break;
	case UART_MODEM_CTRL:
		u->mcr = val & 0xff;
		u->mcr_writes++;
		break;
	case UART_DMA_CTRL:
		u->dma = val;
		break;
	case UART_RESET_CTRL:
		if (val & 1)
			u->reset++;
		break;
	}
	kum_update(u);
	raw_spin_unlock_irqrestore(&u->lock, flags);
	return 0;
}

/* characters arriving on the line, each with the line-status error bits err */
static void kum_receive_err(struct kum *u, const char *s, unsigned int n, u32 err)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	while (n-- && u->rxn < KUM_RXQ) {
		u->rxq[(u->rxh + u->rxn) % KUM_RXQ] = (u8)*s++ | err << 8;
		u->rxn++;
	}
	kum_update(u);
	raw_spin_unlock_irqrestore(&u->lock, flags);
}

static void kum_receive(struct kum *u, const char *s, unsigned int n)
{
	kum_receive_err(u, s, n, 0);
}

/* the block reports interrupt id iid once (with the characters s, when n > 0) */
static void kum_inject(struct kum *u, u32 iid, const char *s, unsigned int n)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	u->force_iid = iid;
	u->forced = true;
	while (n-- && u->rxn < KUM_RXQ) {
		u->rxq[(u->rxh + u->rxn) % KUM_RXQ] = (u8)*s++;
		u->rxn++;
	}
	kum_update(u);
	raw_spin_unlock_irqrestore(&u->lock, flags);
}

/* the modem lines change to msr (with its change bits) */
static void kum_modem(struct kum *u, u32 msr)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	u->msr = msr;
	u->msr_iid_reads = 0;
	kum_update(u);
	raw_spin_unlock_irqrestore(&u->lock, flags);
}

static u32 kum_get(struct kum *u, u32 *field)
{
	unsigned long flags;
	u32 v;

	raw_spin_lock_irqsave(&u->lock, flags);
	v = *field;
	raw_spin_unlock_irqrestore(&u->lock, flags);
	return v;
}

static void kum_clear_log(struct kum *u)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	u->logn = 0;
	raw_spin_unlock_irqrestore(&u->lock, flags);
}

/* waits for the line to show n characters */
static bool kum_wait_log(struct kum *u, unsigned int n)
{
	int i;

	// Gives up after 500 sleeps, at least one second. READ_ONCE loads the count afresh on each
	// pass, since it advances without this loop holding the lock.
	for (i = 0; i < 500 && READ_ONCE(u->logn) < n; i++)
		msleep(2);
	return READ_ONCE(u->logn) >= n;
}

static struct platform_device *kum_pdev[2];

static int kum_start(struct kunit_suite *suite)
{
	static const char * const paths[] = {
		"/korv-uart-tests/uart@e0032000", "/korv-uart-tests/uart@e0033000",
	};
	int i;

	for (i = 0; i < 2; i++) {
		struct device_node *np = of_find_node_by_path(paths[i]);
		struct kum *u = &kum_ports[i];

		if (!np)
			return -ENODEV;
		raw_spin_lock_init(&u->lock);
		u->rm.name = "uart";
		u->rm.base = i ? 0xe0033000 : 0xe0032000;
		u->rm.size = 0x1000;
		u->rm.read = kum_read;
		u->rm.write = kum_write;
		u->rm.priv = u;
		u->irq = irq_of_parse_and_map(np, 0);
		hrtimer_init(&u->drain, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		u->drain.function = kum_drain;
		hrtimer_start(&u->drain, ns_to_ktime(20 * NSEC_PER_USEC), HRTIMER_MODE_REL_HARD);
		// The model has to be in place before the device is created, because creation can run the
		// driver's probe, which must find the registers answering.
		krv_regmodel_register(&u->rm);
		kum_pdev[i] = of_platform_device_create(np, NULL, NULL);
		of_node_put(np);
		if (!kum_pdev[i] || !platform_get_drvdata(kum_pdev[i]))
			return -ENODEV;
	}
	return 0;
}

// The device goes first, so the driver can still reach the model's registers while it is being
// removed.
static void kum_stop(struct kunit_suite *suite)
{
	int i;

	for (i = 0; i < 2; i++) {
		if (kum_pdev[i])
			of_platform_device_destroy(&kum_pdev[i]->dev, NULL);
		kum_pdev[i] = NULL;
		hrtimer_cancel(&kum_ports[i].drain);
		krv_regmodel_unregister(&kum_ports[i].rm);
	}
}

/* ---------------------------------------------------------------- cases */

static void krv_uart_divisor_test(struct kunit *test)
{
	// The divisors are 24 MHz / (16 * baud) as a whole number: 115200 gives 13.02, so 13; 9600
	// gives 156.25, so 156; 1500000 gives exactly 1.
	static const struct { unsigned int cflag, speed, baud, div; } cases[] = {
		{ B115200 | CS8, 115200, 115200, 13 },
		{ B9600 | CS8, 9600, 9600, 156 },
		{ B38400 | CS8, 38400, 38400, 39 },
		{ B1500000 | CS8, 1500000, 1500000, 1 },
		/* the 0x2001 pattern selects 750000 whatever the speed fields say */
		{ 0x2001 | CS8, 0, 750000, 2 },
	};
	struct uart_port port = { .uartclk = 24000000 };
	unsigned int i, baud, div;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		struct ktermios t = {
			.c_cflag = cases[i].cflag,
			.c_ispeed = cases[i].speed, .c_ospeed = cases[i].speed,
		};

		div = serial_korvantis_divisor(&port, &t, NULL, &baud);
		KUNIT_EXPECT_EQ_MSG(test, baud, cases[i].baud, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, div, cases[i].div, "case %u", i);
	}
}

static void krv_uart_ports_test(struct kunit *test)
{
	struct device_node *np = of_find_node_by_path("/korv-uart-tests/uart@e8006000");
	struct platform_device *pdev;

	/* four nodes, one disabled: three ports */
	KUNIT_EXPECT_EQ(test, korvantis_uart_nr, 3u);
	KUNIT_ASSERT_NOT_NULL(test, np);
	// The device is created even when probe refuses it, so the refusal shows in the missing driver
	// data.
	pdev = of_platform_device_create(np, NULL, NULL);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL(test, pdev);
	/* alias serial3 is beyond the ports: refused */
	KUNIT_EXPECT_NULL(test, platform_get_drvdata(pdev));
	of_platform_device_destroy(&pdev->dev, NULL);
	KUNIT_EXPECT_EQ(test, korvantis_uart_ports[0].port.type, KORVANTIS_UART_TYPE);
	KUNIT_EXPECT_STREQ(test, korvantis_uart_ports[0].port.ops->type(&korvantis_uart_ports[0].port),
			   "krvuart");
}

static struct file *kum_open(struct kunit *test, unsigned int line)
{
	char path[32];
	struct path parent;
	struct dentry *d;
	struct file *f;
	struct ktermios kt = {};
	struct tty_struct *tty;
	int ret;

	snprintf(path, sizeof(path), "/dev/ttyS%u", line);
	d = kern_path_create(AT_FDCWD, path, &parent, 0);
	if (!IS_ERR(d)) {
		ret = vfs_mknod(&init_user_ns, d_inode(parent.dentry), d, S_IFCHR | 0600,
				MKDEV(TTY_MAJOR, 64 + line));
		done_path_create(&parent, d);
		KUNIT_ASSERT_EQ(test, ret, 0);
	}
	// O_NONBLOCK keeps the open from waiting for carrier and makes a read without input return at
	// once.
	f = filp_open(path, O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	tty = ((struct tty_file_private *)f->private_data)->tty;
	// The flag words left at zero leave out ICANON, ECHO and OPOST, so bytes pass unchanged and
	// input is not echoed into the log.
	kt.c_cflag = B115200 | CS8 | CREAD | CLOCAL;
	kt.c_ispeed = kt.c_ospeed = 115200;
	KUNIT_ASSERT_EQ(test, tty_set_termios(tty, &kt), 0);
	return f;
}

static void krv_uart_tty_test(struct kunit *test)
{
	static const char out[] = "The quick brown fox jumps over the lazy dog, 0123456789.";
	static const char in[] = "hello from the line";
	unsigned int line;

	for (line = 0; line < 2; line++) {
		struct kum *u = &kum_ports[line];
		char buf[64] = {};
		struct file *f;
		loff_t pos = 0;
		ssize_t n = 0;
		int i;

		kum_clear_log(u);
		f = kum_open(test, line);
		/* 8N1 at 115200 from 24 MHz */
		KUNIT_EXPECT_EQ(test, u->lcr, 3u);
		KUNIT_EXPECT_EQ(test, u->dll | u->dlh << 8, 13u);
		// The counter is not cleared beforehand, so this expects exactly one reset up to this
		// point.
		KUNIT_EXPECT_EQ(test, u->reset, 1u);

		u->status_reads = 0;
		// These 56 characters exceed the 16-byte FIFO, so the driver has to refill it for the
		// whole text to reach the log.
		KUNIT_EXPECT_EQ(test, kernel_write(f, out, strlen(out), &pos), (ssize_t)strlen(out));
		KUNIT_EXPECT_TRUE(test, kum_wait_log(u, strlen(out)));
		KUNIT_EXPECT_EQ(test, u->logn, (unsigned int)strlen(out));
		KUNIT_EXPECT_EQ(test, memcmp(u->log, out, strlen(out)), 0);
		/* "krv,less-reg" transmits without looking at the FIFO status */
		if (line == 1)
			KUNIT_EXPECT_EQ(test, u->status_reads, 0u);
		else
			KUNIT_EXPECT_GT(test, u->status_reads, 0u);

		kum_receive(u, in, strlen(in));
		// Input may reach the tty some time after the interrupt, so the read is retried. One byte
		// of buf is held back to keep the text zero-terminated for the string compare.
		for (i = 0; i < 500 && n < (ssize_t)strlen(in); i++) {
			ssize_t r;

			pos = 0;
			r = kernel_read(f, buf + n, sizeof(buf) - 1 - n, &pos);
			if (r > 0)
				n += r;
			else
				msleep(2);
		}
		KUNIT_EXPECT_EQ(test, n, (ssize_t)strlen(in));
		KUNIT_EXPECT_STREQ(test, buf, in);
		fput(f);
	}
}

static void krv_uart_mctrl_test(struct kunit *test)
{
	struct korvantis_uart_port *kup0 = &korvantis_uart_ports[0];
	struct korvantis_uart_port *kup1 = &korvantis_uart_ports[1];
	struct kum *u0 = &kum_ports[0], *u1 = &kum_ports[1];

	/* without "krv,msr-used" nothing is read or written */
	u1->msr = 0xf0;
	u1->mcr_writes = 0;
	KUNIT_EXPECT_EQ(test, kup1->port.ops->get_mctrl(&kup1->port), 0u);
	kup1->port.ops->set_mctrl(&kup1->port, TIOCM_DTR | TIOCM_RTS);
	KUNIT_EXPECT_EQ(test, u1->mcr_writes, 0u);

	u0->msr = 0x90;
	KUNIT_EXPECT_EQ(test, kup0->port.ops->get_mctrl(&kup0->port),
			(unsigned int)(TIOCM_CTS | TIOCM_CAR));
	/* with flow control on, a change goes out without AutoFlowCtrl first */
	u0->mcr = 0x23;
	u0->mcr_writes = 0;
	kup0->mcr = UART_MC_AUTO_FLOW;
	kup0->port.ops->set_mctrl(&kup0->port, TIOCM_DTR);
	KUNIT_EXPECT_EQ(test, u0->mcr_writes, 2u);
	// From 0x23, bit 5 is kept and bit 0 stays for DTR, while bit 1 is cleared because RTS was not
	// asked for.
	KUNIT_EXPECT_EQ(test, u0->mcr, 0x21u);
	kup0->mcr = 0;
	u0->msr = 0;
}

static void krv_uart_console_test(struct kunit *test)
{
	static const char text[] = "console line\nsecond";
	// A copy, so the index that setup rewrites is not changed in the registered console.
	struct console con = serial_korvantis_console;
	struct kum *u = &kum_ports[0];

	/* no index or one beyond the ports: port 0 */
	con.index = 7;
	KUNIT_ASSERT_EQ(test, con.setup(&con, NULL), 0);
	KUNIT_EXPECT_EQ(test, con.index, 0);
	KUNIT_EXPECT_EQ(test, u->dll | u->dlh << 8, 13u);
	kum_clear_log(u);
	// The text has 19 characters; its newline goes out as CR LF, which makes 20 on the line.
	con.write(&con, text, strlen(text));
	KUNIT_EXPECT_TRUE(test, kum_wait_log(u, strlen(text) + 1));
	KUNIT_EXPECT_EQ(test, u->logn, (unsigned int)strlen(text) + 1);
	KUNIT_EXPECT_EQ(test, memcmp(u->log, "console line\r\nsecond", strlen(text) + 1), 0);

	/* a suspended port drops console output */
	kum_clear_log(u);
	korvantis_uart_ports[0].port.suspended = 1;
	con.write(&con, text, strlen(text));
	korvantis_uart_ports[0].port.suspended = 0;
	// Long enough for 250 characters at 20 us each, so any output would be in the log by now.
	msleep(5);
	KUNIT_EXPECT_EQ(test, u->logn, 0u);
}

static struct tty_struct *kum_tty(struct file *f)
{
	return ((struct tty_file_private *)f->private_data)->tty;
}

static void kum_termios(struct kunit *test, struct file *f, tcflag_t cflag, tcflag_t iflag)
{
	struct ktermios kt = {};

	kt.c_cflag = cflag;
	kt.c_iflag = iflag;
	kt.c_ispeed = kt.c_ospeed = tty_termios_baud_rate(&kt);
	KUNIT_ASSERT_EQ(test, tty_set_termios(kum_tty(f), &kt), 0);
}

/* reads what the line delivered until the byte end arrives (end not included) */
static ssize_t kum_read_to(struct file *f, char *buf, size_t len, char end)
{
	ssize_t n = 0;
	int i;

	for (i = 0; i < 500 && (n == 0 || buf[n - 1] != end) && n < (ssize_t)len; i++) {
		loff_t pos = 0;
		ssize_t r = kernel_read(f, buf + n, len - n, &pos);

		if (r > 0)
			n += r;
		else
			msleep(2);
	}
	return n > 0 && buf[n - 1] == end ? n - 1 : -ETIMEDOUT;
}

static void krv_uart_rx_errors_test(struct kunit *test)
{
	static const struct {
		const char *what;
		char ch;
		u32 err;		/* LineStatus error bits with the character */
		tcflag_t iflag;
		const char *got;	/* what the reader sees (PARMRK marks as 0xff 0) */
		unsigned int len;
		unsigned int parity, frame, brk, overrun;
	} cases[] = {
		{ "parity, checked", 'a', UART_LS_PARITY, INPCK | PARMRK, "\377\0a", 3, 1, 0, 0, 0 },
		{ "framing, checked", 'b', UART_LS_FRAMING, INPCK | PARMRK, "\377\0b", 3, 0, 1, 0, 0 },
		/* a break comes with a framing error and a zero: only the break counts */
		{ "break", 0, UART_LS_BREAK | UART_LS_FRAMING, PARMRK, "\377\0\0", 3, 0, 0, 1, 0 },
		{ "parity, not checked", 'd', UART_LS_PARITY, PARMRK, "d", 1, 1, 0, 0, 0 },
		{ "parity, ignored", 'e', UART_LS_PARITY, INPCK | IGNPAR, "", 0, 1, 0, 0, 0 },
		{ "break, ignored", 0, UART_LS_BREAK, IGNBRK, "", 0, 0, 0, 1, 0 },
		/* the character flagged as overrun is dropped by the line discipline */
		{ "overrun", 'g', UART_LS_OVERRUN, PARMRK, "", 0, 0, 0, 0, 1 },
		/* break before framing before parity */
		{ "break and parity", 0, UART_LS_BREAK | UART_LS_PARITY, INPCK | PARMRK,
		  "\377\0\0", 3, 0, 0, 1, 0 },
		{ "framing and parity", 'h', UART_LS_FRAMING | UART_LS_PARITY, INPCK | PARMRK,
		  "\377\0h", 3, 1, 1, 0, 0 },
	};
	struct korvantis_uart_port *kup = &korvantis_uart_ports[0];
	struct kum *u = &kum_ports[0];
	struct file *f = kum_open(test, 0);
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		struct uart_icount ic = kup->port.icount;
		char buf[16] = {};
		ssize_t n;

		kum_termios(test, f, B115200 | CS8 | CREAD | CLOCAL, cases[i].iflag);
		kum_receive_err(u, &cases[i].ch, 1, cases[i].err);
		kum_receive(u, "z", 1);
		n = kum_read_to(f, buf, sizeof(buf), 'z');
		KUNIT_EXPECT_EQ_MSG(test, n, (ssize_t)cases[i].len, "%s", cases[i].what);
		if (n == cases[i].len)
			KUNIT_EXPECT_EQ_MSG(test, memcmp(buf, cases[i].got, n), 0, "%s", cases[i].what);
		KUNIT_EXPECT_EQ_MSG(test, kup->port.icount.parity - ic.parity, cases[i].parity,
				    "%s", cases[i].what);
		KUNIT_EXPECT_EQ_MSG(test, kup->port.icount.frame - ic.frame, cases[i].frame,
				    "%s", cases[i].what);
		KUNIT_EXPECT_EQ_MSG(test, kup->port.icount.brk - ic.brk, cases[i].brk,
				    "%s", cases[i].what);
		KUNIT_EXPECT_EQ_MSG(test, kup->port.icount.overrun - ic.overrun, cases[i].overrun,
				    "%s", cases[i].what);
	}
	/* without CREAD nothing received reaches the reader */
	kum_termios(test, f, B115200 | CS8 | CLOCAL, 0);
	kum_receive(u, "lost", 4);
	msleep(20);
	{
		char buf[8];
		loff_t pos = 0;

		KUNIT_EXPECT_LE(test, kernel_read(f, buf, sizeof(buf), &pos), (ssize_t)0);
	}
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->rxn), 0u);
	fput(f);
}

static void krv_uart_rx_timeout_budget_test(struct kunit *test)
{
	struct kum *u = &kum_ports[0];
	struct file *f = kum_open(test, 0);
	char big[40], buf[48] = {};
	unsigned int dummy, i;
	ssize_t n;

	/* a character time-out with the FIFO empty: DataBuf read once, nothing delivered */
	dummy = kum_get(u, &u->data_dummy);
	kum_inject(u, UART_IID_TIMEOUT, NULL, 0);
	for (i = 0; i < 100 && kum_get(u, &u->data_dummy) == dummy; i++)
		msleep(2);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->data_dummy), dummy + 1);
	/* with a character waiting, the time-out delivers it and reads nothing more */
	kum_inject(u, UART_IID_TIMEOUT, "t", 1);
	kum_receive(u, "z", 1);
	n = kum_read_to(f, buf, sizeof(buf), 'z');
	KUNIT_EXPECT_EQ(test, n, (ssize_t)1);
	KUNIT_EXPECT_EQ(test, buf[0], 't');
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->data_dummy), dummy + 1);

	/* 40 characters at once: at most 17 read per interrupt, all delivered in order */
	for (i = 0; i < sizeof(big) - 1; i++)
		big[i] = 'A' + i;
	big[sizeof(big) - 1] = 'z';
	u->rx_reads_max = 0;
	kum_receive(u, big, sizeof(big));
	n = kum_read_to(f, buf, sizeof(buf), 'z');
	KUNIT_EXPECT_EQ(test, n, (ssize_t)sizeof(big) - 1);
	KUNIT_EXPECT_EQ(test, memcmp(buf, big, sizeof(big) - 1), 0);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->rx_reads_max), KORVANTIS_UART_FIFO + 1u);
	fput(f);
}

static bool kum_msr_cleared(struct kum *u)
{
	int i;

	for (i = 0; i < 250 && (kum_get(u, &u->msr) & KUM_MSR_DELTA); i++)
		msleep(2);
	return !(kum_get(u, &u->msr) & KUM_MSR_DELTA);
}

static void krv_uart_modem_status_test(struct kunit *test)
{
	struct korvantis_uart_port *kup0 = &korvantis_uart_ports[0];
	struct korvantis_uart_port *kup1 = &korvantis_uart_ports[1];
	struct kum *u0 = &kum_ports[0], *u1 = &kum_ports[1];
	struct file *f0 = kum_open(test, 0), *f1 = kum_open(test, 1);
	struct uart_icount ic0, ic1;

	/* without CLOCAL the modem-status interrupt is on */
	kum_termios(test, f0, B115200 | CS8 | CREAD, 0);
	kum_termios(test, f1, B115200 | CS8 | CREAD, 0);
	KUNIT_EXPECT_TRUE(test, kum_get(u0, &u0->ie) & UART_IE_MODEM_STATUS);
	KUNIT_EXPECT_TRUE(test, kum_get(u1, &u1->ie) & UART_IE_MODEM_STATUS);

	/* CTS and DCD changed (raised), ring and DSR on */
	ic0 = kup0->port.icount;
	kum_modem(u0, 0xf0 | BIT(0) | BIT(3));
	KUNIT_EXPECT_TRUE(test, kum_msr_cleared(u0));
	msleep(5);
	KUNIT_EXPECT_EQ(test, kup0->port.icount.cts - ic0.cts, 1u);
	KUNIT_EXPECT_EQ(test, kup0->port.icount.dcd - ic0.dcd, 1u);
	KUNIT_EXPECT_EQ(test, kup0->port.icount.rng - ic0.rng, 1u);
	KUNIT_EXPECT_EQ(test, kup0->port.icount.dsr - ic0.dsr, 1u);
	KUNIT_EXPECT_LT(test, kum_get(u0, &u0->msr_iid_reads), 10u);

	/* a port without the modem lines in use counts nothing, but clears the interrupt */
	ic1 = kup1->port.icount;
	kum_modem(u1, BIT(4) | BIT(0));
	KUNIT_EXPECT_TRUE(test, kum_msr_cleared(u1));
	msleep(5);
	KUNIT_EXPECT_LT(test, kum_get(u1, &u1->msr_iid_reads), 10u);
	KUNIT_EXPECT_EQ(test, kup1->port.icount.cts, ic1.cts);

	kum_modem(u0, 0);
	kum_modem(u1, 0);
	kum_termios(test, f0, B115200 | CS8 | CREAD | CLOCAL, 0);
	kum_termios(test, f1, B115200 | CS8 | CREAD | CLOCAL, 0);
	fput(f0);
	fput(f1);
}

static void krv_uart_termios_test(struct kunit *test)
{
	static const struct {
		tcflag_t cflag, iflag;
		u32 lcr, div, read_mask, ignore_mask;
		bool autoflow, ms;
	} cases[] = {
		{ B115200 | CS8 | CREAD | CLOCAL, 0, 0x03, 13, 0x23, 0x00, false, false },
		{ B9600 | CS5 | CSTOPB | CREAD | CLOCAL, 0, 0x04, 156, 0x23, 0x00, false, false },
		{ B38400 | CS6 | PARENB | CREAD | CLOCAL, INPCK, 0x19, 39, 0x2f, 0x00, false, false },
		{ B115200 | CS7 | PARENB | PARODD | CREAD | CLOCAL, IGNPAR, 0x0a, 13, 0x23, 0x0c,
		  false, false },
		{ B115200 | CS8 | CREAD | CLOCAL, BRKINT | IGNBRK | IGNPAR, 0x03, 13, 0x33, 0x1e,
		  false, false },
		{ B115200 | CS8 | CREAD | CLOCAL, PARMRK | IGNBRK, 0x03, 13, 0x33, 0x10,
		  false, false },
		/* an ignored break is looked at too, so that it is not read as a NUL */
		{ B115200 | CS8 | CREAD | CLOCAL, IGNBRK, 0x03, 13, 0x33, 0x10, false, false },
		{ B115200 | CS8 | CLOCAL, 0, 0x03, 13, 0x23, 0x01, false, false },
		/* hardware flow control: AutoFlowCtrl and the modem-status interrupt */
		{ B115200 | CS8 | CREAD | CLOCAL | CRTSCTS, 0, 0x03, 13, 0x23, 0x00, true, true },
		{ B115200 | CS8 | CREAD, 0, 0x03, 13, 0x23, 0x00, false, true },
	};
	struct korvantis_uart_port *kup = &korvantis_uart_ports[0];
	struct kum *u = &kum_ports[0];
	struct file *f = kum_open(test, 0);
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		kum_termios(test, f, cases[i].cflag, cases[i].iflag);
		KUNIT_EXPECT_EQ_MSG(test, kum_get(u, &u->lcr), cases[i].lcr, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, kum_get(u, &u->dll) | kum_get(u, &u->dlh) << 8,
				    cases[i].div, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, kup->port.read_status_mask, cases[i].read_mask,
				    "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, kup->port.ignore_status_mask, cases[i].ignore_mask,
				    "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, !!(kum_get(u, &u->mcr) & UART_MC_AUTO_FLOW),
				    cases[i].autoflow, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, !!(kum_get(u, &u->ie) & UART_IE_MODEM_STATUS),
				    cases[i].ms, "case %u", i);
		KUNIT_EXPECT_EQ_MSG(test, kup->saved_cflag, (u32)cases[i].cflag, "case %u", i);
	}
	kum_termios(test, f, B115200 | CS8 | CREAD | CLOCAL, 0);
	fput(f);
}

static void krv_uart_verify_break_test(struct kunit *test)
{
	struct korvantis_uart_port *kup = &korvantis_uart_ports[0];
	struct uart_port *port = &kup->port;
	static const struct { int type, irq_delta, io_type, ret; } cases[] = {
		{ PORT_UNKNOWN, 0, UPIO_MEM, 0 },
		{ KORVANTIS_UART_TYPE, 0, UPIO_MEM, 0 },
		{ PORT_16550A, 0, UPIO_MEM, -EINVAL },
		{ KORVANTIS_UART_TYPE, 1, UPIO_MEM, -EINVAL },
		{ KORVANTIS_UART_TYPE, 0, UPIO_PORT, -EINVAL },
		{ KORVANTIS_UART_TYPE, 0, UPIO_MEM32, -EINVAL },
	};
	struct kum *u = &kum_ports[0];
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		struct serial_struct ser = {
			.type = cases[i].type, .irq = port->irq + cases[i].irq_delta,
			.io_type = cases[i].io_type,
		};

		KUNIT_EXPECT_EQ_MSG(test, port->ops->verify_port(port, &ser), cases[i].ret,
				    "case %u", i);
	}

	/* break on and off, the line settings kept */
	port->ops->break_ctl(port, -1);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->lcr), (u32)(UART_LC_BREAK | 0x03));
	port->ops->break_ctl(port, 0);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->lcr), 0x03u);
}

static int kum_console_writer(void *arg)
{
	struct console *con = arg;

	while (!kthread_should_stop()) {
		con->write(con, "x", 1);
		cond_resched();
	}
	return 0;
}

/*
 * Line settings while the console prints on the same port: the divider is selected in
 * LineCtrl for a few writes, and no character (nor interrupt enable) may go into the
 * divider meanwhile.
 */
static void krv_uart_termios_console_test(struct kunit *test)
{
	struct korvantis_uart_port *kup = &korvantis_uart_ports[0];
	struct console con = serial_korvantis_console;
	struct kum *u = &kum_ports[0];
	unsigned int i, n = 2000, dd, di;
	struct task_struct *t;

	con.index = 0;
	dd = kum_get(u, &u->dlab_data_writes);
	di = kum_get(u, &u->dlab_ie_writes);
	t = kthread_run(kum_console_writer, &con, "kum-console");
	KUNIT_ASSERT_FALSE(test, IS_ERR(t));
	for (i = 0; i < n; i++) {
		struct ktermios kt = {
			.c_cflag = (i & 1 ? B9600 : B115200) | CS8 | CREAD | CLOCAL,
		};

		kup->port.ops->set_termios(&kup->port, &kt, NULL);
	}
	kthread_stop(t);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->dlab_data_writes) - dd, n);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->dlab_ie_writes) - di, n);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->dll) | kum_get(u, &u->dlh) << 8, 156u);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->lcr), 0x03u);
}

/* the ports' platform suspend and resume, with the port open */
static void krv_uart_suspend_test(struct kunit *test)
{
	struct korvantis_uart_port *kup = &korvantis_uart_ports[0];
	struct platform_driver *drv = to_platform_driver(kum_pdev[0]->dev.driver);
	struct kum *u = &kum_ports[0];
	struct file *f = kum_open(test, 0);
	unsigned int reset;
	char buf[8] = {};

	/* a clock that left 24 MHz meanwhile: the resume sets it before the port resumes */
	KUNIT_ASSERT_EQ(test, clk_set_rate(kup->clk, 12000000), 0);
	KUNIT_EXPECT_EQ(test, drv->suspend(kum_pdev[0], PMSG_SUSPEND), 0);
	KUNIT_EXPECT_NULL(test, clk_get_parent(kup->clk));
	KUNIT_EXPECT_TRUE(test, tty_port_suspended(&kup->port.state->port));
	/* the block lost its settings */
	u->lcr = u->dll = u->dlh = u->ie = 0;
	reset = kum_get(u, &u->reset);

	KUNIT_EXPECT_EQ(test, drv->resume(kum_pdev[0]), 0);
	KUNIT_EXPECT_PTR_EQ(test, clk_get_parent(kup->clk), kup->parent_clk);
	KUNIT_EXPECT_EQ(test, clk_get_rate(kup->clk), 24000000ul);
	KUNIT_EXPECT_EQ(test, kup->port.uartclk, 24000000u);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->reset), reset + 1);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->lcr), 0x03u);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->dll) | kum_get(u, &u->dlh) << 8, 13u);
	KUNIT_EXPECT_TRUE(test, kum_get(u, &u->ie) & UART_IE_RX_DATA_READY);
	KUNIT_EXPECT_FALSE(test, tty_port_suspended(&kup->port.state->port));
	/* and it receives again */
	kum_receive(u, "rz", 2);
	KUNIT_EXPECT_EQ(test, kum_read_to(f, buf, sizeof(buf), 'z'), (ssize_t)1);
	KUNIT_EXPECT_EQ(test, buf[0], 'r');
	fput(f);
}

/*
 * The console's system-core hooks with console suspend off, called as the PM core calls
 * them: interrupts off. Nothing they do may sleep (the debug kernel taints on it); the
 * console port comes back with its clock, a reset and its line settings.
 */
static void krv_uart_console_syscore_test(struct kunit *test)
{
	struct korvantis_uart_port *kup = &korvantis_uart_ports[0];
	struct kum *u = &kum_ports[0];
	bool suspend_enabled = console_suspend_enabled, tainted = test_taint(TAINT_WARN);
	int index = serial_korvantis_console.index;
	unsigned int reset, i;

	console_suspend_enabled = false;
	serial_korvantis_console.index = 0;
	kup->saved_cflag = B115200 | CS8 | CREAD | CLOCAL;
	/* the clock was dropped by the platform suspend; the block lost its settings */
	KUNIT_ASSERT_EQ(test, clk_set_parent(kup->clk, NULL), 0);
	u->lcr = u->dll = u->dlh = 0;
	reset = kum_get(u, &u->reset);

	local_irq_disable();
	serial_korvantis_syscore.suspend();
	serial_korvantis_syscore.resume();
	local_irq_enable();

	for (i = 0; i < 500 && kum_get(u, &u->reset) == reset; i++)
		msleep(2);
	flush_work(&serial_korvantis_console_work);
	KUNIT_EXPECT_FALSE_MSG(test, !tainted && test_taint(TAINT_WARN),
			       "slept with interrupts off");
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->reset), reset + 1);
	KUNIT_EXPECT_PTR_EQ(test, clk_get_parent(kup->clk), kup->parent_clk);
	KUNIT_EXPECT_EQ(test, kup->port.uartclk, 24000000u);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->lcr), 0x03u);
	KUNIT_EXPECT_EQ(test, kum_get(u, &u->dll) | kum_get(u, &u->dlh) << 8, 13u);

	serial_korvantis_console.index = index;
	console_suspend_enabled = suspend_enabled;
}

static struct kunit_case krv_uart_cases[] = {
	KUNIT_CASE(krv_uart_divisor_test),
	KUNIT_CASE(krv_uart_ports_test),
	KUNIT_CASE(krv_uart_tty_test),
	KUNIT_CASE(krv_uart_mctrl_test),
	KUNIT_CASE(krv_uart_console_test),
	KUNIT_CASE(krv_uart_rx_errors_test),
	KUNIT_CASE(krv_uart_rx_timeout_budget_test),
	KUNIT_CASE(krv_uart_modem_status_test),
	KUNIT_CASE(krv_uart_termios_test),
	KUNIT_CASE(krv_uart_verify_break_test),
	KUNIT_CASE(krv_uart_termios_console_test),
	KUNIT_CASE(krv_uart_suspend_test),
	KUNIT_CASE(krv_uart_console_syscore_test),
	{}
};

static struct kunit_suite krv_uart_suite = {
	.name = "korvantis_uart",
	.suite_init = kum_start,
	.suite_exit = kum_stop,
	.test_cases = krv_uart_cases,
};
kunit_test_suite(krv_uart_suite);
MODULE_LICENSE("GPL");
