// SPDX-License-Identifier: GPL-2.0
/*
 * Clock-change relay of the Korvantis link.
 *
 * The RTOS owns the SoC's clocks. Before and after it changes one it tells Linux on the
 * channel "KorvRpdev_CLK"; the relay raises the matching SoC event on the blocking event
 * chain (drivers clocked from those clocks hold off their work between the two) and
 * acknowledges each notice once the chain has run.
 *
 * Listeners pair the two events (a pre-change listener may take a semaphore that only
 * the post-change event gives back), so the relay passes on only matched pairs: a second
 * pre-change notice before the post-change one, or a post-change notice without a
 * pre-change one, is acknowledged without raising the event again.
 */
#define pr_fmt(fmt) fmt

#include <linux/completion.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/korvlink.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/rpmsg.h>

#include "rpmsg_clk.h"

static struct rpmsg_device *clk_rpdev;
static DEFINE_MUTEX(clk_rpdev_lock);
static bool clk_in_change;		/* a pre-change notice was relayed, the post not yet */
DECLARE_COMPLETION(rpmsg_clk_completion);

static int rpmsg_clk_ack_rtos(void)
{
	struct clk_msg ack = { .cmd = cpu_to_le32(RPMSG_CLK_ACK_RTOS) };
	int ret = -ENOTCONN;

	mutex_lock(&clk_rpdev_lock);
	if (clk_rpdev)
		ret = rpmsg_send(clk_rpdev->ept, &ack, sizeof(ack));
	mutex_unlock(&clk_rpdev_lock);
	if (ret)
		pr_err("%s: %d\n", __func__, ret);
	return ret;
}

/* the chain's result without the stop bit above NOTIFY_OK: a listener failed */
static int rpmsg_clk_event(unsigned long event)
{
	int ret = korvantis_set_event(event, NULL) & ~NOTIFY_STOP_MASK;

	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

/*
 * Raise the event of one notice when it opens (pre) or closes (post) a change, log a
 * failed listener, and acknowledge the notice in every case.
 */
static void rpmsg_clk_relay(const char *func, unsigned long event, const char *name,
			    bool pre)
{
	int err;

	if (clk_in_change == pre) {
		pr_warn("%s: %s\n", func, pre ? "a clock change is already under way" :
						 "no clock change under way");
	} else {
		clk_in_change = pre;
		err = rpmsg_clk_event(event);
		if (err)
			pr_err("%s: %s failed(%d)\n", func, name, err);
	}
	rpmsg_clk_ack_rtos();
}

static void rpmsg_clk_changed_pre_notify(void)
{
	rpmsg_clk_relay(__func__, KORV_EVENT_PRE_CPUFREQ, "KORV_EVENT_PRE_CPUFREQ", true);
}

static void rpmsg_clk_changed_post_notify(void)
{
	rpmsg_clk_relay(__func__, KORV_EVENT_POST_CPUFREQ, "KORV_EVENT_POST_CPUFREQ", false);
}

/* notices arrive one after another in the link's receive work */
static int rpmsg_clk_cb(struct rpmsg_device *rpdev, void *data, int len, void *priv, u32 src)
{
	const struct clk_msg *msg = data;

	if (len < sizeof(msg->cmd))
		return 0;
	switch (le32_to_cpu(msg->cmd)) {
	case RPMSG_CLK_ACK_LINUX:
		complete(&rpmsg_clk_completion);
		break;
	case RPMSG_CLK_CHANGED_PRE_NOTIFY:
		rpmsg_clk_changed_pre_notify();
		break;
	case RPMSG_CLK_CHANGED_POST_NOTIFY:
		rpmsg_clk_changed_post_notify();
		break;
	default:
		break;
	}
	return 0;
}

static int rpmsg_clk_probe(struct rpmsg_device *rpdev)
{
	mutex_lock(&clk_rpdev_lock);
	clk_rpdev = rpdev;
	mutex_unlock(&clk_rpdev_lock);
	rpmsg_send_hello(rpdev);
	return 0;
}

static void rpmsg_clk_remove(struct rpmsg_device *rpdev)
{
	mutex_lock(&clk_rpdev_lock);
	if (clk_rpdev == rpdev)
		clk_rpdev = NULL;
	mutex_unlock(&clk_rpdev_lock);
}

static struct rpmsg_device_id rpmsg_clk_id_table[] = {
	{ .name = "KorvRpdev_CLK" },
	{ },
};
MODULE_DEVICE_TABLE(rpmsg, rpmsg_clk_id_table);

struct rpmsg_driver rpmsg_clk_driver = {
	.drv.name = "rpmsg_clk",
	.id_table = rpmsg_clk_id_table,
	.probe = rpmsg_clk_probe,
	.callback = rpmsg_clk_cb,
	.remove = rpmsg_clk_remove,
};

static int __init rpmsg_clk_init(void)
{
	return register_rpmsg_driver(&rpmsg_clk_driver);
}
fs_initcall(rpmsg_clk_init);

MODULE_DESCRIPTION("Clock-change relay of the Korvantis link");
MODULE_LICENSE("GPL");
