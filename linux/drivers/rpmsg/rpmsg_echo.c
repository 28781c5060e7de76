// SPDX-License-Identifier: GPL-2.0
/*
 * Echo client of the Korvantis link: every message the RTOS sends on an echo channel
 * goes back to it unchanged; writing the parameter example_printk sends a line of text
 * to the RTOS on the channel probed last.
 */

#include <linux/kernel.h>
#include <linux/korvlink.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/rpmsg.h>
#include <linux/string.h>

#include "rpmsg_echo.h"

/* The channel probed last; set and cleared, and sent on, under rpmsg_echo_lock. */
struct rpmsg_device *rpmsg_echo_rpdev;
static DEFINE_MUTEX(rpmsg_echo_lock);

static char example_printk_buf[256] = "written Message will be printed on Remote Processor";
char *example_printk = example_printk_buf;

int rpmsg_echo_cb(struct rpmsg_device *rpdev, void *data, int len, void *priv, u32 src)
{
	int ret;

	/* the RTOS's text need not end in a zero byte */
	printk("[ %20s ] recv msg: [%.*s] from 0x%x and len %d\n", "rpmsg_echo_cb", len,
	       (const char *)data, src, len);

	ret = rpmsg_send(rpdev->ept, data, len);
	if (ret)
		dev_err(&rpdev->dev, "echo failed: %d\n", ret);
	return 0;
}

static int rpmsg_echo_probe(struct rpmsg_device *rpdev)
{
	mutex_lock(&rpmsg_echo_lock);
	rpmsg_echo_rpdev = rpdev;
	mutex_unlock(&rpmsg_echo_lock);
	rpmsg_send_hello(rpdev);
	return 0;
}

/* A channel that goes is no longer sent on; a send under way finishes first. */
static void rpmsg_echo_remove(struct rpmsg_device *rpdev)
{
	mutex_lock(&rpmsg_echo_lock);
	if (rpmsg_echo_rpdev == rpdev)
		rpmsg_echo_rpdev = NULL;
	mutex_unlock(&rpmsg_echo_lock);
}

/* Sends len bytes on the channel probed last; -ENODEV when there is none. */
int rpmsg_echo_send(const void *data, int len)
{
	int ret = -ENODEV;

	mutex_lock(&rpmsg_echo_lock);
	if (rpmsg_echo_rpdev)
		ret = rpmsg_send(rpmsg_echo_rpdev->ept, (void *)data, len);
	mutex_unlock(&rpmsg_echo_lock);
	return ret;
}

/*
 * Strip the value, send it with its zero byte, store it. Without an echo channel
 * (none yet, or the last one went) the value is only stored.
 */
int rpmsg_example_printk(const char *val, const struct kernel_param *kp)
{
	char buf[sizeof(example_printk_buf)];
	char *text;
	int ret;

	strscpy(buf, val, sizeof(buf));
	text = strim(buf);
	ret = rpmsg_echo_send(text, strlen(text) + 1);
	if (ret == -ENODEV)
		pr_warn("rpmsg_echo: no echo channel, \"%s\" not sent\n", text);
	else if (ret)
		pr_err("rpmsg_echo: cannot send \"%s\": %d\n", text, ret);
	return param_set_copystring(text, kp);
}

static const struct kernel_param_ops rpmsg_example_printk_ops = {
	.set = rpmsg_example_printk,
	.get = param_get_string,
};

struct kparam_string example_printk_kps = {
	.maxlen = sizeof(example_printk_buf),
	.string = example_printk_buf,
};
module_param_cb(example_printk, &rpmsg_example_printk_ops, &example_printk_kps, 0644);
MODULE_PARM_DESC(example_printk, "a line of text to send to the RTOS");

static struct rpmsg_device_id rpmsg_driver_echo_id_table[] = {
	{ .name = "echo_ca9_b" },
	{ .name = "echo_arm11" },
	{ .name = "echo_cortex" },
	{ },
};
MODULE_DEVICE_TABLE(rpmsg, rpmsg_driver_echo_id_table);

static struct rpmsg_driver rpmsg_echo_driver = {
	.drv.name = KBUILD_MODNAME,
	.id_table = rpmsg_driver_echo_id_table,
	.probe = rpmsg_echo_probe,
	.callback = rpmsg_echo_cb,
	.remove = rpmsg_echo_remove,
};

static int __init rpmsg_echo_init(void)
{
	return register_rpmsg_driver(&rpmsg_echo_driver);
}
device_initcall(rpmsg_echo_init);

MODULE_DESCRIPTION("Echo client of the Korvantis link");
MODULE_LICENSE("GPL");
