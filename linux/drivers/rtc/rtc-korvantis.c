// SPDX-License-Identifier: GPL-2.0
/*
 * RTC of the Korvantis SoC.  The RTC belongs to the RTOS: Linux reads the time and the
 * alarm and never writes a register.  Setting the time is refused with a warning and
 * reported as done, so that the RTOS's clock is never changed from Linux; setting an
 * alarm fails, so that a caller who needs a wake alarm knows it has none.
 */
#include <linux/interrupt.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm_wakeirq.h>
#include <linux/regmap.h>
#include <linux/rtc.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>

#include "rtc-korvantis.h"

// Serves the RTC class from registers it only reads, and turns the alarm line into RTC events.
// Probe maps the block, requests the optional interrupt and registers the class device, whose
// callbacks then find their struct krvrtc through the driver data. On an alarm the handler masks
// the line and hands over to the delayed work, which unmasks it once the status bit is clear. If
// the work is still pending at teardown, krvrtc_cancel() enables the interrupt in its place.
static u32 krvrtc_read(struct krvrtc *k, unsigned int reg)
{
	// A failed register read is not reported: callers get 0, which for the status register reads
	// as no alarm.
	unsigned int v = 0;

	regmap_read(k->regs, reg, &v);
	return v;
}

static int krvrtc_read_time(struct device *dev, struct rtc_time *tm)
{
	struct krvrtc *k = dev_get_drvdata(dev);

	// The sum is made in 64 bits, so the offset cannot wrap it: 1000000000 in the register gives
	// 1000000010.
	rtc_time64_to_tm((u64)krvrtc_read(k, KRV_RTC_CUR_TIME_READ) + KRV_RTC_OFFSET, tm);
	return 0;
}

static int krvrtc_read_alarm(struct device *dev, struct rtc_wkalrm *alrm)
{
	struct krvrtc *k = dev_get_drvdata(dev);
	// Both times get the offset in 32 bits before they are compared. Alarm 2000 and now 1000
	// become 2010 and 1010, so the alarm counts as enabled; equal times count as not enabled.
	u32 alarm = krvrtc_read(k, KRV_RTC_ALARM_READ) + KRV_RTC_OFFSET;
	u32 now = krvrtc_read(k, KRV_RTC_CUR_TIME_READ) + KRV_RTC_OFFSET;

	rtc_time64_to_tm(alarm, &alrm->time);
	alrm->enabled = alarm > now;
	alrm->pending = !!(krvrtc_read(k, KRV_RTC_STATUS) & KRV_RTC_STATUS_ALARM);
	return 0;
}

static int krvrtc_set_time(struct device *dev, struct rtc_time *tm)
{
	dev_warn(dev, "%s is not supported in dual-OSes!\n", __func__);
	return 0;
}

static int krvrtc_set_alarm(struct device *dev, struct rtc_wkalrm *alrm)
{
	dev_warn(dev, "%s is not supported in dual-OSes!\n", __func__);
	return -EOPNOTSUPP;
}

static int krvrtc_alarm_irq_enable(struct device *dev, unsigned int enabled)
{
	return 0;
}

static int krvrtc_ioctl(struct device *dev, unsigned int cmd, unsigned long arg)
{
	struct krvrtc *k = dev_get_drvdata(dev);
	int low;

	// This code tells the RTC core that the command is not handled here.
	if (cmd != RTC_VL_READ)
		return -ENOIOCTLCMD;
	// The register value is reduced to 0 or 1, so 5 is reported as 1.
	low = krvrtc_read(k, KRV_RTC_LOW_BATTERY) != 0;
	return copy_to_user((void __user *)arg, &low, sizeof(low)) ? -EFAULT : 0;
}

static const struct rtc_class_ops krvrtc_ops = {
	.read_time = krvrtc_read_time,
	.set_time = krvrtc_set_time,
	.read_alarm = krvrtc_read_alarm,
	.set_alarm = krvrtc_set_alarm,
	.alarm_irq_enable = krvrtc_alarm_irq_enable,
	.ioctl = krvrtc_ioctl,
};

/*
 * The alarm line stays asserted until the RTOS, which owns the RTC, clears the alarm:
 * the interrupt is kept masked meanwhile and looked at again every 100 ms.
 */
static void krvrtc_unmask_work(struct work_struct *work)
{
	// The interrupt stays disabled while the work reschedules itself; the final enable_irq()
	// undoes the one disable made by the handler.
	struct krvrtc *k = container_of(to_delayed_work(work), struct krvrtc, unmask);

	if (krvrtc_read(k, KRV_RTC_STATUS) & KRV_RTC_STATUS_ALARM)
		schedule_delayed_work(&k->unmask, msecs_to_jiffies(KRV_RTC_ALARM_POLL_MS));
	else
		enable_irq(k->irq);
}

static irqreturn_t krvrtc_alarm_irq(int irq, void *dev_id)
{
	struct krvrtc *k = dev_id;

	if (!(krvrtc_read(k, KRV_RTC_STATUS) & KRV_RTC_STATUS_ALARM))
		return IRQ_NONE;	/* another device's, on the shared line */
	// Probe requests the interrupt before it allocates the RTC device, so an alarm can arrive
	// while this is still NULL.
	if (k->rtc)
		rtc_update_irq(k->rtc, 1, RTC_AF | RTC_IRQF);
	// disable_irq() would wait for this very handler to finish, hence the nosync form. Disabling
	// comes before scheduling so that the work finds the interrupt already disabled.
	disable_irq_nosync(irq);
	schedule_delayed_work(&k->unmask, msecs_to_jiffies(KRV_RTC_ALARM_POLL_MS));
	return IRQ_HANDLED;
}

static void krvrtc_cancel(void *data)
{
	struct krvrtc *k = data;

	/* the work enables the interrupt again only when it ran to its end */
	if (cancel_delayed_work_sync(&k->unmask))
		enable_irq(k->irq);
}

static int krvrtc_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct resource *res;
	struct krvrtc *k;
	int ret;

	k = devm_kzalloc(dev, sizeof(*k), GFP_KERNEL);
	if (!k)
		return -ENOMEM;
	k->dev = dev;
	// The handler schedules this work, so it has to be initialised before the interrupt is
	// requested.
	INIT_DELAYED_WORK(&k->unmask, krvrtc_unmask_work);
	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res)
		return -ENODEV;
	k->regs = krv_devm_regmap(dev, res, NULL);
	if (IS_ERR(k->regs))
		return PTR_ERR(k->regs);

	// The interrupt is optional. A stored 0 means there is none, and suspend and resume test for
	// it.
	k->irq = platform_get_irq_optional(pdev, 0);
	if (k->irq < 0) {
		k->irq = 0;
	} else {
		ret = devm_request_irq(dev, k->irq, krvrtc_alarm_irq, IRQF_SHARED,
				       dev_name(dev), k);
		if (ret) {
			dev_err(dev, "interrupt not available.\n");
			return ret;
		}
		ret = devm_add_action_or_reset(dev, krvrtc_cancel, k);
		if (ret)
			return ret;
	}

	// The class callbacks read the driver data, so it is set before the RTC device is registered.
	platform_set_drvdata(pdev, k);
	k->rtc = devm_rtc_allocate_device(dev);
	if (IS_ERR(k->rtc)) {
		dev_err(dev, "devm_rtc_device_register fail.\n");
		return PTR_ERR(k->rtc);
	}
	k->rtc->ops = &krvrtc_ops;
	// The RTC core builds update interrupts on the alarm, which krvrtc_set_alarm() refuses. The
	// bit is cleared before registration so that users never see the feature offered.
	clear_bit(RTC_FEATURE_UPDATE_INTERRUPT, k->rtc->features);
	ret = devm_rtc_register_device(k->rtc);
	if (ret) {
		dev_err(dev, "devm_rtc_device_register fail.\n");
		return ret;
	}

	if (!(krvrtc_read(k, KRV_RTC_PWC_STATUS_READ) & KRV_RTC_PWC_POWERED)) {
		dev_warn(dev, "Warning: RTC lost power.....\n");
		dev_warn(dev, "%s is not supported in dual-OSes!\n", "krvrtc_set_time");
	}
	device_init_wakeup(dev, true);
	return 0;
}

static int krvrtc_remove(struct platform_device *pdev)
{
	device_init_wakeup(&pdev->dev, false);
	platform_set_drvdata(pdev, NULL);
	return 0;
}

static int __maybe_unused korvantis_rtc_suspend(struct device *dev)
{
	struct krvrtc *k = dev_get_drvdata(dev);

	// Wake enables are counted, so suspend and resume apply the same test to keep them balanced.
	if (device_may_wakeup(dev) && k->irq)
		enable_irq_wake(k->irq);
	return 0;
}

static int __maybe_unused korvantis_rtc_resume(struct device *dev)
{
	struct krvrtc *k = dev_get_drvdata(dev);

	if (device_may_wakeup(dev) && k->irq)
		disable_irq_wake(k->irq);
	return 0;
}

static SIMPLE_DEV_PM_OPS(korvantis_rtc_pm_ops, korvantis_rtc_suspend, korvantis_rtc_resume);

static const struct of_device_id korvantis_rtc_dt_ids[] = {
	{ .compatible = "korvantis,rtc" },
	{ }
};
MODULE_DEVICE_TABLE(of, korvantis_rtc_dt_ids);

static struct platform_driver korvantis_rtc_driver = {
	.probe = krvrtc_probe,
	.remove = krvrtc_remove,
	.driver = {
		.name = "korvantis-rtc",
		.of_match_table = korvantis_rtc_dt_ids,
		.pm = &korvantis_rtc_pm_ops,
	},
};

static int __init korvantis_rtc_driver_init(void)
{
	return platform_driver_register(&korvantis_rtc_driver);
}
module_init(korvantis_rtc_driver_init);

static void __exit korvantis_rtc_driver_exit(void)
{
	platform_driver_unregister(&korvantis_rtc_driver);
}
module_exit(korvantis_rtc_driver_exit);

MODULE_DESCRIPTION("Korvantis RTC");
MODULE_LICENSE("GPL");
