// SPDX-License-Identifier: GPL-2.0
/*
 * Link control: the client end of the channel "link_ctrl".
 *
 * Linux asks the RTOS to prepare for and to leave a suspend or a hibernation and for the
 * memory regions it lends to Linux; the RTOS asks Linux to suspend or hibernate, names
 * the GPIO pins that belong to Linux, declares its own memory and publishes a Wi-Fi
 * text in /proc/korvantis/wifi.conf.
 *
 * One completion takes every ACK. The requests that wait for one (prepare, exit and the
 * memory information) run one at a time under the request mutex; prepare and memory
 * information start from a fresh completion, so that the RTOS's answer to an earlier
 * SUSPEND_EXIT cannot answer them, while exit waits for the ACK the RTOS sends when it
 * resumes or restores Linux, which may well come before exit is called. Exit waits for
 * it only when Linux did go down (SUSPEND_DONE went out since the prepare): after a
 * transition that failed on the way, or a suspend-to-idle, which hands nothing over,
 * the RTOS has no resume to acknowledge and is told the outcome at once.
 */

#include <linux/completion.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/rpmsg.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/suspend.h>

#include <asm/cacheflush.h>
#include <asm/suspend.h>

#include <linux/korvlink.h>
#include <linux/korvlink/gpio.h>
#include <linux/korvlink/linkctrl.h>

#include "rpmsg_linkctrl_internal.h"

/* the GPIO driver's Linux-only mask; without that driver there is no pin to keep */
void __weak korvantis_gpio_create_linux_only_mask(unsigned int pin)
{
}

/* the pin list is read from RTOS memory within this many bytes of its start */
#define LINKCTRL_PIN_LIST_MAX	2048

enum { RES_RTOS, RES_SYSTEM, RES_CACHED, RES_NONCACHED, RES_NR };

static const struct {
	const char *name;
	unsigned long flags;
	const char *fail;
} linkctrl_res_desc[RES_NR] = {
	[RES_RTOS] = { "RTOS memory region", IORESOURCE_MEM | IORESOURCE_BUSY,
		       "Korvantis RTOS memory resource %pR cannot be added\n" },
	[RES_SYSTEM] = { "RTOS System",
			 IORESOURCE_MEM | IORESOURCE_BUSY | IORESOURCE_EXCLUSIVE,
			 "Korvantis RTOS system memory resource %pR cannot be added\n" },
	[RES_CACHED] = { "Cached heap", IORESOURCE_MEM,
			 "Korvantis RTOS cached heap memory resource %pR cannot be added\n" },
	[RES_NONCACHED] = { "Non-Cached heap", IORESOURCE_MEM,
			    "Korvantis RTOS non-cached heap memory resource %pR cannot be added\n" },
};

/* Memory the RTOS writes behind the cache: each block on cache lines of its own. */
struct linkctrl_rx_area {
	union {
		__le64 hiber_addr;			/* SUSPEND_PREPARE's answer */
		struct link_ctrl_mem_info mem_info;	/* GET_MEM_INFO's answer */
	};
} __aligned(ARCH_DMA_MINALIGN);

static struct linkctrl_rx_area linkctrl_rx;

struct rpmsg_linkctrl {
	struct rpmsg_device *rpdev;
	struct completion ack;
	struct mutex req_lock;		/* one waiting request at a time */
	unsigned int acks_owed;		/* ACKs of requests whose waiter was killed */
	void *txbuf;			/* reserved for SUSPEND_DONE, sent with irqs off */
	struct task_struct *rtos_task;	/* the thread of the transition the RTOS asked for */
	bool exit_due;			/* its notifier ran exit: the thread sends EXIT */
	int exit_arg;
	struct notifier_block pm_nb;

	struct mutex wifi_lock;
	char wifi[LINKCTRL_WIFI_CONF_SIZE];
	bool wifi_file;

	struct mutex res_lock;
	struct resource res[RES_NR];
	bool res_added[RES_NR];
};

static struct rpmsg_linkctrl linkctrl = {
	.ack = COMPLETION_INITIALIZER(linkctrl.ack),
	.req_lock = __MUTEX_INITIALIZER(linkctrl.req_lock),
	.wifi_lock = __MUTEX_INITIALIZER(linkctrl.wifi_lock),
	.res_lock = __MUTEX_INITIALIZER(linkctrl.res_lock),
};

/* ---- requests of Linux ---------------------------------------------------------------- */

static int linkctrl_send(u32 cmd, u64 p1, u64 p2)
{
	struct rpmsg_device *rpdev = READ_ONCE(linkctrl.rpdev);
	struct linkctrl_msg msg = {
		.cmd = cpu_to_le32(cmd),
		.p1 = cpu_to_le64(p1),
		.p2 = cpu_to_le64(p2),
	};

	if (!rpdev)
		return -ENODEV;
	return rpmsg_send(rpdev->ept, &msg, sizeof(msg));
}

/* Takes the ACKs still owed to requests whose waiter was killed; under req_lock. */
static int linkctrl_take_owed(bool killable)
{
	while (linkctrl.acks_owed) {
		if (!killable)
			wait_for_completion(&linkctrl.ack);
		else if (wait_for_completion_killable(&linkctrl.ack))
			return -EINTR;
		linkctrl.acks_owed--;
	}
	return 0;
}

/*
 * The answer area holds this byte until the RTOS answers: an ACK that finds it unchanged
 * answered an earlier request (an exit's ACK still on its way when the request went
 * out), and the request waits for the next one.
 */
#define LINKCTRL_RX_UNSET	0xff

/* a fresh completion and an answer area without dirty lines, then the request */
static int linkctrl_request(u32 cmd, u64 p1, u64 p2)
{
	reinit_completion(&linkctrl.ack);
	memset(&linkctrl_rx, LINKCTRL_RX_UNSET, sizeof(linkctrl_rx));
	krvcache_clean_range(&linkctrl_rx, sizeof(linkctrl_rx));
	krvcache_inv_range(&linkctrl_rx, sizeof(linkctrl_rx));
	return linkctrl_send(cmd, p1, p2);
}

/* the first len bytes of the answer area as the RTOS left them, once an ACK came */
static bool linkctrl_answered(size_t len)
{
	krvcache_inv_range(&linkctrl_rx, sizeof(linkctrl_rx));
	return memchr_inv(&linkctrl_rx, LINKCTRL_RX_UNSET, len) != NULL;
}

int rpmsg_linkctrl_cmd_suspend_prepare(int unused)
{
	struct rpmsg_device *rpdev = READ_ONCE(linkctrl.rpdev);
	struct korvlink_hiber_info *area;
	u64 addr;
	int ret;

	if (!rpdev)
		return -ENODEV;

	mutex_lock(&linkctrl.req_lock);
	/* the buffer SUSPEND_DONE goes out in, later, with interrupts off */
	if (!linkctrl.txbuf) {
		void *buf = rpmsg_tx_reserve(rpdev);

		if (IS_ERR(buf))
			dev_err(&rpdev->dev, "no transmit buffer for SUSPEND_DONE: %ld\n",
				PTR_ERR(buf));
		else
			linkctrl.txbuf = buf;
	}
	linkctrl_take_owed(false);
	WRITE_ONCE(korv_went_down, false);
	ret = linkctrl_request(LINK_CTRL_CMD_SUSPEND_PREPARE,
			       korvlink_virt_to_phys(&linkctrl_rx.hiber_addr), 0);
	if (!ret) {
		do {
			wait_for_completion(&linkctrl.ack);
		} while (!linkctrl_answered(sizeof(linkctrl_rx.hiber_addr)));
		addr = le64_to_cpu(READ_ONCE(linkctrl_rx.hiber_addr));
		area = korvlink_shm_to_virt(addr, sizeof(*area));
		if (!area)
			dev_err(&rpdev->dev, "hibernation area at %#llx is not RTOS memory\n",
				addr);
		korv_hiber_set_area(area);
	}
	mutex_unlock(&linkctrl.req_lock);
	return 0;
}
EXPORT_SYMBOL(rpmsg_linkctrl_cmd_suspend_prepare);

/*
 * Called with interrupts off on the last CPU (system suspend entry, hibernation hand-over):
 * the message goes out in the buffer reserved by the last SUSPEND_PREPARE.
 */
int rpmsg_linkctrl_cmd_suspend_done(int state)
{
	struct rpmsg_device *rpdev = READ_ONCE(linkctrl.rpdev);
	struct linkctrl_msg msg = {
		.cmd = cpu_to_le32(LINK_CTRL_CMD_SUSPEND_DONE),
		.p1 = cpu_to_le64(state == PM_SUSPEND_MEM ? 1 : 0),
		.p2 = cpu_to_le64(korvlink_virt_to_phys((const void *)cpu_resume)),
	};
	void *buf;
	int ret;

	if (!rpdev)
		return -ENODEV;
	buf = xchg(&linkctrl.txbuf, NULL);
	if (!buf) {
		pr_err("link_ctrl: SUSPEND_DONE without a reserved buffer\n");
		return -ENOBUFS;
	}
	ret = rpmsg_send_reserved(rpdev, buf, &msg, sizeof(msg));
	if (ret) {
		pr_err("link_ctrl: SUSPEND_DONE not sent: %d\n", ret);
		WRITE_ONCE(linkctrl.txbuf, buf);
	} else {
		WRITE_ONCE(korv_went_down, true);
	}
	return ret;
}
EXPORT_SYMBOL(rpmsg_linkctrl_cmd_suspend_done);

/*
 * In the transition the RTOS asked for, the PM core runs the notifiers before it knows the
 * outcome: the message waits for the thread, which sends it with the result when the PM
 * core returns. Any other transition (from /sys/power/state) reports its argument.
 */
int rpmsg_linkctrl_cmd_suspend_exit(int arg)
{
	if (!READ_ONCE(linkctrl.rpdev))
		return -ENODEV;

	mutex_lock(&linkctrl.req_lock);
	linkctrl_take_owed(false);
	if (xchg(&korv_went_down, false))
		wait_for_completion(&linkctrl.ack);
	if (current == READ_ONCE(linkctrl.rtos_task)) {
		linkctrl.exit_due = true;
		linkctrl.exit_arg = arg;
	} else {
		linkctrl_send(LINK_CTRL_CMD_SUSPEND_EXIT, arg, 0);
	}
	mutex_unlock(&linkctrl.req_lock);
	return 0;
}
EXPORT_SYMBOL(rpmsg_linkctrl_cmd_suspend_exit);

int rpmsg_linkctrl_cmd_get_mem_info(u8 type, u64 *base, u64 *phys, u32 *size)
{
	struct link_ctrl_mem_info info;
	int ret;

	if (!READ_ONCE(linkctrl.rpdev))
		return -ENODEV;
	if (mutex_lock_killable(&linkctrl.req_lock))
		return -EINTR;
	ret = linkctrl_take_owed(true);
	if (ret)
		goto out;
	ret = linkctrl_request(LINK_CTRL_CMD_GET_MEM_INFO, type,
			       korvlink_virt_to_phys(&linkctrl_rx.mem_info));
	if (ret)
		goto out;
	do {
		if (wait_for_completion_killable(&linkctrl.ack)) {
			/* the answer still comes: the next request waits for it first */
			linkctrl.acks_owed++;
			ret = -EINTR;
			goto out;
		}
	} while (!linkctrl_answered(sizeof(linkctrl_rx.mem_info)));
	memcpy(&info, &linkctrl_rx.mem_info, sizeof(info));
	*base = le64_to_cpu(info.base);
	*phys = le64_to_cpu(info.phys);
	*size = le32_to_cpu(info.size);
out:
	mutex_unlock(&linkctrl.req_lock);
	return ret;
}
EXPORT_SYMBOL(rpmsg_linkctrl_cmd_get_mem_info);

/* ---- the transition the RTOS asked for ------------------------------------------------ */

/*
 * Every SUSPEND of the RTOS ends with one SUSPEND_EXIT: the result of the transition, or
 * the notifier's argument (1 suspend, 0 hibernation) after a good one. A transition the
 * PM core refuses before its notifiers run (an unknown state, a state the platform cannot
 * enter, another transition under way) sends no PREPARE; its EXIT carries the error and
 * waits for no ACK, as the RTOS has nothing to acknowledge.
 */
static int linkctrl_suspend_thread(void *arg)
{
	int state = (long)arg;
	bool owner, due;
	int ret, earg;

	owner = !cmpxchg(&linkctrl.rtos_task, NULL, current);
	ret = korv_state_store(state);

	mutex_lock(&linkctrl.req_lock);
	if (owner)
		WRITE_ONCE(linkctrl.rtos_task, NULL);
	due = owner && linkctrl.exit_due;
	earg = linkctrl.exit_arg;
	if (due)
		linkctrl.exit_due = false;
	mutex_unlock(&linkctrl.req_lock);

	if (due) {
		linkctrl_send(LINK_CTRL_CMD_SUSPEND_EXIT, (s64)(ret ? ret : earg), 0);
	} else if (ret) {
		pr_warn("link_ctrl: transition to state %d refused: %d\n", state, ret);
		linkctrl_send(LINK_CTRL_CMD_SUSPEND_EXIT, (s64)ret, 0);
	}
	return ret;
}

static void rpmsg_linkctrl_suspend(u64 state)
{
	struct task_struct *t;

	/* a state that is no int is no state: the thread gets one it refuses */
	t = kthread_create_on_node(linkctrl_suspend_thread,
				   (void *)(long)(state > INT_MAX ? INT_MAX : state),
				   NUMA_NO_NODE, "linkctrl_suspend");
	if (!IS_ERR(t))
		wake_up_process(t);
}

static int rpmsg_linkctrl_pm_callback(struct notifier_block *nb, unsigned long event,
				      void *unused)
{
	switch (event) {
	case PM_HIBERNATION_PREPARE:
		rpmsg_linkctrl_cmd_suspend_prepare(0);
		return NOTIFY_OK;
	case PM_POST_HIBERNATION:
		rpmsg_linkctrl_cmd_suspend_exit(0);
		return NOTIFY_OK;
	case PM_SUSPEND_PREPARE:
		rpmsg_linkctrl_cmd_suspend_prepare(1);
		return NOTIFY_OK;
	case PM_POST_SUSPEND:
	case PM_POST_RESTORE:
		rpmsg_linkctrl_cmd_suspend_exit(1);
		return NOTIFY_OK;
	default:
		return NOTIFY_DONE;
	}
}

int linkctrl_pm_event(unsigned long event)
{
	return rpmsg_linkctrl_pm_callback(&linkctrl.pm_nb, event, NULL);
}

bool linkctrl_take_ack(void)
{
	return try_wait_for_completion(&linkctrl.ack);
}

const char *linkctrl_wifi_text(void)
{
	return linkctrl.wifi;
}

struct rpmsg_device *linkctrl_rpdev(void)
{
	return READ_ONCE(linkctrl.rpdev);
}

/* ---- the Linux-owned pins --------------------------------------------------------------- */

/* [phys, + returned length) is RTOS or shared memory, at most max bytes; 0 when not */
static u64 linkctrl_rtos_window(u64 phys, u64 max)
{
	int i;

	for (i = 0; i < KORVLINK_REGION_NR; i++) {
		const struct korvlink_region_s *r = &korvlink_region[i];

		if (r->size && phys >= r->phys && phys - r->phys < r->size)
			return min(max, r->size - (phys - r->phys));
	}
	return 0;
}

/*
 * Invalidates the cache lines of the zero-terminated text at va, one line at a time up
 * to the line of its zero, and no further: the lines after the text may hold what
 * Linux wrote there. Returns the text's length, or max when no zero came within max.
 */
static size_t linkctrl_inv_text(const char *va, size_t max)
{
	size_t done = 0, line = cache_line_size(), chunk;

	while (done < max) {
		chunk = min(max - done, line - ((unsigned long)(va + done) & (line - 1)));
		krvcache_inv_range((void *)(va + done), chunk);
		if (memchr(va + done, 0, chunk))
			return done + strnlen(va + done, chunk);
		done += chunk;
	}
	return max;
}

static void rpmsg_linkctrl_gpio_linux_only_list(struct device *dev, u64 phys)
{
	u64 len = linkctrl_rtos_window(phys, LINKCTRL_PIN_LIST_MAX);
	char *va, *text, *p, *tok;
	unsigned int pin;
	size_t n;

	va = len ? korvlink_shm_to_virt(phys, len) : NULL;
	if (!va) {
		dev_err(dev, "pin list at %#llx is not RTOS memory\n", phys);
		return;
	}
	/* the RTOS may still write there: invalidate what is read, parse a copy */
	n = linkctrl_inv_text(va, len);
	if (n == len) {
		dev_err(dev, "pin list at %#llx not terminated within %llu bytes\n", phys, len);
		return;
	}
	/* a copy, parsed whatever the RTOS writes there meanwhile */
	text = kmemdup_nul(va, n, GFP_KERNEL);
	if (!text)
		return;
	p = text;
	while ((tok = strsep(&p, ", ")) != NULL) {
		if (*tok && !kstrtouint(tok, 0, &pin) && pin < 256)
			korvantis_gpio_create_linux_only_mask(pin);
	}
	kfree(text);
}

/* ---- the RTOS's memory ------------------------------------------------------------------ */

bool rpmsg_linkctrl_is_rtos_mem(u64 phys, u64 size)
{
	const struct korvlink_region_s *ppm2 = &korvlink_region[PPM2];
	const struct resource *r = &linkctrl.res[RES_RTOS];
	bool in;

	if (!size || phys + size < phys)
		return false;
	if (ppm2->size && phys >= ppm2->phys && phys + size <= ppm2->phys + ppm2->size)
		return true;
	mutex_lock(&linkctrl.res_lock);
	in = linkctrl.res_added[RES_RTOS] && phys >= r->start && phys + size - 1 <= r->end;
	mutex_unlock(&linkctrl.res_lock);
	return in;
}
EXPORT_SYMBOL(rpmsg_linkctrl_is_rtos_mem);

/*
 * A later SET_RTOS_MEM replaces the ranges: the resources of the last one leave the
 * tree first (children before their parent), then the new ones are requested.
 */
static void rpmsg_linkctrl_set_rtos_mem(const struct linkctrl_rtos_mem *m)
{
	const __le64 *r = &m->rtos_start;
	int i, ret;

	mutex_lock(&linkctrl.res_lock);
	for (i = RES_NR - 1; i >= 0; i--) {
		if (linkctrl.res_added[i])
			release_resource(&linkctrl.res[i]);
		linkctrl.res_added[i] = false;
	}
	for (i = 0; i < RES_NR; i++) {
		struct resource *res = &linkctrl.res[i];
		u64 start = le64_to_cpu(r[2 * i]), end = le64_to_cpu(r[2 * i + 1]);

		memset(res, 0, sizeof(*res));
		res->name = linkctrl_res_desc[i].name;
		res->flags = linkctrl_res_desc[i].flags;
		res->start = start;
		/* the RTOS's own range ends on its last byte, the others one past it */
		res->end = i == RES_RTOS ? end : end - 1;
		if (res->end < res->start || (i != RES_RTOS && !end))
			ret = -EINVAL;
		else
			ret = request_resource(i == RES_RTOS ? &iomem_resource :
					       &linkctrl.res[RES_RTOS], res);
		if (!ret)
			linkctrl.res_added[i] = true;
		else if (ret != -EBUSY)
			printk(linkctrl_res_desc[i].fail, res);
	}
	mutex_unlock(&linkctrl.res_lock);
}

/* ---- the Wi-Fi text -------------------------------------------------------------------- */

static int linkctrl_wifi_show(struct seq_file *m, void *v)
{
	mutex_lock(&linkctrl.wifi_lock);
	seq_printf(m, "%s", linkctrl.wifi);
	mutex_unlock(&linkctrl.wifi_lock);
	return 0;
}

static int linkctrl_wifi_open(struct inode *inode, struct file *file)
{
	return single_open(file, linkctrl_wifi_show, NULL);
}

static const struct proc_ops linkctrl_wifi_ops = {
	.proc_open	= linkctrl_wifi_open,
	.proc_read_iter	= seq_read_iter,
	.proc_lseek	= seq_lseek,
	.proc_release	= single_release,
};

/* the text from offset 4, ending at its zero or at the message's end */
static void rpmsg_linkctrl_set_wifi_conf(const u8 *data, int len)
{
	size_t n = strnlen(data + 4, min(len - 4, LINKCTRL_WIFI_CONF_SIZE - 1));

	mutex_lock(&linkctrl.wifi_lock);
	memcpy(linkctrl.wifi, data + 4, n);
	linkctrl.wifi[n] = '\0';
	if (!linkctrl.wifi_file &&
	    proc_create("wifi.conf", 0400, get_korvantis_proc_dir(), &linkctrl_wifi_ops))
		linkctrl.wifi_file = true;
	mutex_unlock(&linkctrl.wifi_lock);
	printk(KERN_DEFAULT "set /proc/korvantis/wifi.conf\n");
}

/* ---- messages of the RTOS ---------------------------------------------------------------- */

static const u8 linkctrl_min_len[] = {
	[LINK_CTRL_CMD_ACK]			= 4,
	[LINK_CTRL_CMD_SUSPEND]			= 16,
	[LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST]	= 16,
	[LINK_CTRL_CMD_SET_RTOS_MEM]		= sizeof(struct linkctrl_rtos_mem),
	[LINK_CTRL_CMD_SET_WIFI_CONF]		= 5,	/* at least one byte of text */
};

static int rpmsg_linkctrl_cb(struct rpmsg_device *rpdev, void *data, int len, void *priv,
			     u32 src)
{
	const struct linkctrl_msg *msg = data;
	u32 cmd;

	if (len < 4) {
		dev_warn_ratelimited(&rpdev->dev, "message of %d bytes dropped\n", len);
		return 0;
	}
	cmd = le32_to_cpu(msg->cmd);
	if (cmd < ARRAY_SIZE(linkctrl_min_len) && len < linkctrl_min_len[cmd]) {
		dev_warn_ratelimited(&rpdev->dev, "command %u of %d bytes dropped\n", cmd, len);
		return 0;
	}

	switch (cmd) {
	case LINK_CTRL_CMD_ACK:
		complete(&linkctrl.ack);
		break;
	case LINK_CTRL_CMD_SUSPEND:
		rpmsg_linkctrl_suspend(le64_to_cpu(msg->p1));
		break;
	case LINK_CTRL_CMD_GPIO_LINUX_ONLY_LIST:
		rpmsg_linkctrl_gpio_linux_only_list(&rpdev->dev, le64_to_cpu(msg->p1));
		break;
	case LINK_CTRL_CMD_SET_RTOS_MEM:
		rpmsg_linkctrl_set_rtos_mem(data);
		break;
	case LINK_CTRL_CMD_SET_WIFI_CONF:
		rpmsg_linkctrl_set_wifi_conf(data, len);
		break;
	default:	/* Linux's own commands and unknown ones */
		break;
	}
	return 0;
}

static int rpmsg_linkctrl_probe(struct rpmsg_device *rpdev)
{
	int ret;

	/* a buffer reserved on an earlier channel is the transport's again */
	WRITE_ONCE(linkctrl.txbuf, NULL);
	WRITE_ONCE(linkctrl.rpdev, rpdev);
	ret = rpmsg_send_hello(rpdev);
	if (ret)
		dev_err(&rpdev->dev, "hello not sent: %d\n", ret);
	if (!linkctrl.pm_nb.notifier_call) {
		linkctrl.pm_nb.notifier_call = rpmsg_linkctrl_pm_callback;
		register_pm_notifier(&linkctrl.pm_nb);
	}
	return 0;
}

/* the channel is gone: no request may use it any more */
static void rpmsg_linkctrl_remove(struct rpmsg_device *rpdev)
{
	cmpxchg(&linkctrl.rpdev, rpdev, NULL);
}

static const struct rpmsg_device_id rpmsg_linkctrl_id_table[] = {
	{ .name = "link_ctrl" },
	{ },
};

static struct rpmsg_driver rpmsg_linkctrl = {
	.drv.name	= "rpmsg_linkctrl",
	.id_table	= rpmsg_linkctrl_id_table,
	.probe		= rpmsg_linkctrl_probe,
	.callback	= rpmsg_linkctrl_cb,
	.remove		= rpmsg_linkctrl_remove,
};

static int __init rpmsg_linkctrl_init(void)
{
	return register_rpmsg_driver(&rpmsg_linkctrl);
}
device_initcall(rpmsg_linkctrl_init);
