// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the Korvantis UART driver, on a model of the UART block.
 *
 * The model: a 16-byte transmit FIFO drained one character per 20 us into a line log, a
 * 64-byte receive FIFO the test fills and reads pop, the interrupt identification of the
 * block (line status, received data, transmit empty, modem status by priority) and its
 * interrupt raised at the GIC while a condition is enabled and pending.
 */
#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/namei.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/tty.h>

#include "korvantis_uart.h"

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
	u8 rxq[KUM_RXQ];
	unsigned int rxh, rxn;
	char log[KUM_LOG];
	unsigned int logn;
	unsigned int mcr_writes, status_reads, data_dummy;
	ktime_t next_tx;	/* when the character on the line is out */
};

static struct kum kum_ports[2];

static u32 kum_iid(struct kum *u)
{
	if ((u->ie & UART_IE_RX_DATA_READY) && u->rxn)
		return UART_IID_RX_DATA;
	if ((u->ie & UART_IE_TX_BUF_EMPTY) && !u->txn)
		return UART_IID_TX_EMPTY;
	return UART_IID_NONE;
}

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

	while (u->txn && ktime_compare(now, u->next_tx) >= 0) {
		if (u->logn < KUM_LOG)
			u->log[u->logn++] = u->txf[0];
		memmove(u->txf, u->txf + 1, --u->txn);
		u->next_tx = ktime_add_us(u->next_tx, 20);
		if (!u->txn)
			kum_update(u);
	}
}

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
			*val = u->rxq[u->rxh];
			u->rxh = (u->rxh + 1) % KUM_RXQ;
			u->rxn--;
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
		break;
	case UART_LINE_CTRL:
		*val = u->lcr;
		break;
	case UART_MODEM_CTRL:
		*val = u->mcr;
		break;
	case UART_LINE_STATUS:
		*val = (u->rxn ? UART_LS_DATA_READY : 0) |
		       (u->txn ? 0 : UART_LS_TX_FIFO_EMPTY | UART_LS_TX_EMPTY);
		break;
	case UART_MODEM_STATUS:
		*val = u->msr;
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
		} else if (u->txn < KORVANTIS_UART_FIFO) {
			if (!u->txn)
				u->next_tx = ktime_add_us(ktime_get(), 20);
			u->txf[u->txn++] = val;
		}
		break;
	case UART_IRQ_ENABLE:
		if (u->lcr & UART_LC_DLAB)
			u->dlh = val & 0xff;
		else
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

/* characters arriving on the line */
static void kum_receive(struct kum *u, const char *s, unsigned int n)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&u->lock, flags);
	while (n-- && u->rxn < KUM_RXQ) {
		u->rxq[(u->rxh + u->rxn) % KUM_RXQ] = *s++;
		u->rxn++;
	}
	kum_update(u);
	raw_spin_unlock_irqrestore(&u->lock, flags);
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
		krv_regmodel_register(&u->rm);
		kum_pdev[i] = of_platform_device_create(np, NULL, NULL);
		of_node_put(np);
		if (!kum_pdev[i] || !platform_get_drvdata(kum_pdev[i]))
			return -ENODEV;
	}
	return 0;
}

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
	f = filp_open(path, O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
	KUNIT_ASSERT_FALSE(test, IS_ERR(f));
	tty = ((struct tty_file_private *)f->private_data)->tty;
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
		KUNIT_EXPECT_EQ(test, u->reset, 1u);

		u->status_reads = 0;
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
	KUNIT_EXPECT_EQ(test, u0->mcr, 0x21u);
	kup0->mcr = 0;
	u0->msr = 0;
}

static void krv_uart_console_test(struct kunit *test)
{
	static const char text[] = "console line\nsecond";
	struct console con = serial_korvantis_console;
	struct kum *u = &kum_ports[0];

	/* no index or one beyond the ports: port 0 */
	con.index = 7;
	KUNIT_ASSERT_EQ(test, con.setup(&con, NULL), 0);
	KUNIT_EXPECT_EQ(test, con.index, 0);
	KUNIT_EXPECT_EQ(test, u->dll | u->dlh << 8, 13u);
	kum_clear_log(u);
	con.write(&con, text, strlen(text));
	KUNIT_EXPECT_TRUE(test, kum_wait_log(u, strlen(text) + 1));
	KUNIT_EXPECT_EQ(test, u->logn, (unsigned int)strlen(text) + 1);
	KUNIT_EXPECT_EQ(test, memcmp(u->log, "console line\r\nsecond", strlen(text) + 1), 0);

	/* a suspended port drops console output */
	kum_clear_log(u);
	korvantis_uart_ports[0].port.suspended = 1;
	con.write(&con, text, strlen(text));
	korvantis_uart_ports[0].port.suspended = 0;
	msleep(5);
	KUNIT_EXPECT_EQ(test, u->logn, 0u);
}

static struct kunit_case krv_uart_cases[] = {
	KUNIT_CASE(krv_uart_divisor_test),
	KUNIT_CASE(krv_uart_ports_test),
	KUNIT_CASE(krv_uart_tty_test),
	KUNIT_CASE(krv_uart_mctrl_test),
	KUNIT_CASE(krv_uart_console_test),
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
