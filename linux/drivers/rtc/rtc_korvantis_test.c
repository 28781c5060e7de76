// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the RTC and the restart handler. The RTC block and the clock/reset
 * controller of the test machine are RAM pages: the tests play the RTOS's RTC there.
 */
#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/irq.h>
#include <linux/irqdesc.h>
#include <linux/notifier.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/rtc.h>
#include <linux/uaccess.h>
#include <asm/daifflags.h>

#include "rtc-korvantis.h"
#include <linux/korvlink/test/korv_test_util.h>

#define RTC_BASE	0x7f206000
#define RCT_BASE	0x7f210000

extern struct notifier_block korvantis_restart_nb;

static void __iomem *t_rtc_regs;

static struct krvrtc *t_rtc(struct kunit *test)
{
	return korv_test_drvdata(test, "korvantis,rtc");
}

static int krv_rtc_test_init(struct kunit *test)
{
	if (!t_rtc_regs)
		t_rtc_regs = ioremap(RTC_BASE, 0x100);
	return t_rtc_regs ? 0 : -ENOMEM;
}

static void t_w(unsigned int off, u32 v)
{
	writel(v, t_rtc_regs + off);
}

/* the RTC counts 10 seconds behind */
static void krv_rtc_read_time_test(struct kunit *test)
{
	struct krvrtc *k = t_rtc(test);
	struct rtc_time tm;

	t_w(KRV_RTC_CUR_TIME_READ, 1000000000);
	KUNIT_ASSERT_EQ(test, rtc_read_time(k->rtc, &tm), 0);
	KUNIT_EXPECT_EQ(test, rtc_tm_to_time64(&tm), 1000000010LL);
}

/* setting the time changes nothing and says so; a following read shows the RTC's time */
static void krv_rtc_set_time_test(struct kunit *test)
{
	struct krvrtc *k = t_rtc(test);
	struct rtc_time tm;
	u64 mark = korv_log_mark();

	t_w(KRV_RTC_CUR_TIME_READ, 5000);
	rtc_time64_to_tm(123456789, &tm);
	KUNIT_EXPECT_EQ(test, rtc_set_time(k->rtc, &tm), 0);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "krvrtc_set_time is not supported in dual-OSes!"));
	KUNIT_EXPECT_EQ(test, readl(t_rtc_regs + KRV_RTC_CUR_TIME_READ), 5000u);
	KUNIT_ASSERT_EQ(test, rtc_read_time(k->rtc, &tm), 0);
	KUNIT_EXPECT_EQ(test, rtc_tm_to_time64(&tm), 5010LL);
	KUNIT_EXPECT_FALSE(test, test_bit(RTC_FEATURE_UPDATE_INTERRUPT, k->rtc->features));
}

static void krv_rtc_alarm_test(struct kunit *test)
{
	static const struct { u32 now, alarm, status; bool enabled, pending; } cases[] = {
		{ 1000, 2000, 0, true, false },
		{ 1000, 1000, 0, false, false },		/* now: not enabled */
		{ 1000, 999, 4, false, true },
		{ 0xfffffff0, 5, 4, false, true },	/* compared as 32-bit after the offset */
	};
	struct krvrtc *k = t_rtc(test);
	struct rtc_wkalrm alrm;
	u64 mark = korv_log_mark();
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		t_w(KRV_RTC_CUR_TIME_READ, cases[i].now);
		t_w(KRV_RTC_ALARM_READ, cases[i].alarm);
		t_w(KRV_RTC_STATUS, cases[i].status);
		memset(&alrm, 0, sizeof(alrm));
		KUNIT_ASSERT_EQ(test, k->rtc->ops->read_alarm(k->dev, &alrm), 0);
		KUNIT_EXPECT_EQ_MSG(test, alrm.enabled, cases[i].enabled, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, alrm.pending, cases[i].pending, "case %d", i);
		KUNIT_EXPECT_EQ_MSG(test, rtc_tm_to_time64(&alrm.time),
				    (time64_t)(u32)(cases[i].alarm + 10), "case %d", i);
	}
	t_w(KRV_RTC_STATUS, 0);

	/* an alarm cannot be set: the caller learns it has no wake alarm */
	t_w(KRV_RTC_CUR_TIME_READ, 1000);
	t_w(KRV_RTC_ALARM_READ, 0);
	rtc_time64_to_tm(2000, &alrm.time);
	alrm.enabled = 1;
	KUNIT_EXPECT_EQ(test, rtc_set_alarm(k->rtc, &alrm), -EOPNOTSUPP);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "krvrtc_set_alarm is not supported"));
	KUNIT_EXPECT_EQ(test, readl(t_rtc_regs + KRV_RTC_ALARM_READ), 0u);
}

static void krv_rtc_ioctl_test(struct kunit *test)
{
	struct krvrtc *k = t_rtc(test);
	int __user *u = korv_test_user_buf(test, PAGE_SIZE);
	int v = -1;

	KUNIT_ASSERT_NOT_NULL(test, u);
	t_w(KRV_RTC_LOW_BATTERY, 5);
	KUNIT_EXPECT_EQ(test, k->rtc->ops->ioctl(k->dev, RTC_VL_READ, (unsigned long)u), 0);
	KUNIT_EXPECT_EQ(test, get_user(v, u), 0);
	KUNIT_EXPECT_EQ(test, v, 1);
	t_w(KRV_RTC_LOW_BATTERY, 0);
	KUNIT_EXPECT_EQ(test, k->rtc->ops->ioctl(k->dev, RTC_VL_READ, (unsigned long)u), 0);
	KUNIT_EXPECT_EQ(test, get_user(v, u), 0);
	KUNIT_EXPECT_EQ(test, v, 0);
	KUNIT_EXPECT_EQ(test, k->rtc->ops->ioctl(k->dev, RTC_VL_READ, 16), -EFAULT);
	KUNIT_EXPECT_EQ(test, k->rtc->ops->ioctl(k->dev, RTC_AIE_ON, 0), -ENOIOCTLCMD);
}

static bool t_irq_masked(int irq)
{
	return irqd_irq_disabled(irq_get_irq_data(irq));
}

/*
 * The alarm line: an interrupt without the alarm bit is not the RTC's; with it the
 * interrupt stays masked until the RTOS clears the alarm.
 */
static void krv_rtc_alarm_irq_test(struct kunit *test)
{
	struct krvrtc *k = t_rtc(test);
	struct irq_desc *desc;
	unsigned int unhandled;
	int i;

	KUNIT_ASSERT_GT(test, k->irq, 0);
	desc = irq_to_desc(k->irq);
	t_w(KRV_RTC_STATUS, 0);
	unhandled = desc->irqs_unhandled;
	KUNIT_ASSERT_EQ(test, irq_set_irqchip_state(k->irq, IRQCHIP_STATE_PENDING, true), 0);
	for (i = 0; i < 100 && desc->irqs_unhandled == unhandled; i++)
		msleep(1);
	KUNIT_EXPECT_EQ(test, desc->irqs_unhandled, unhandled + 1);
	KUNIT_EXPECT_FALSE(test, t_irq_masked(k->irq));

	t_w(KRV_RTC_STATUS, KRV_RTC_STATUS_ALARM);
	KUNIT_ASSERT_EQ(test, irq_set_irqchip_state(k->irq, IRQCHIP_STATE_PENDING, true), 0);
	for (i = 0; i < 100 && !t_irq_masked(k->irq); i++)
		msleep(1);
	KUNIT_EXPECT_TRUE(test, t_irq_masked(k->irq));
	KUNIT_EXPECT_EQ(test, desc->irqs_unhandled, unhandled + 1);	/* it was the RTC's */
	msleep(300);
	KUNIT_EXPECT_TRUE(test, t_irq_masked(k->irq));	/* still pending: still masked */
	t_w(KRV_RTC_STATUS, 0);
	for (i = 0; i < 500 && t_irq_masked(k->irq); i++)
		msleep(1);
	KUNIT_EXPECT_FALSE(test, t_irq_masked(k->irq));
}

/* a node without an interrupt still binds: it only has no alarm events */
static void krv_rtc_noirq_test(struct kunit *test)
{
	struct device_node *np = of_find_node_by_name(NULL, "rtc-noirq");
	struct platform_device *pdev;
	struct krvrtc *k;
	struct rtc_time tm;

	KUNIT_ASSERT_NOT_NULL(test, np);
	pdev = of_find_device_by_node(np);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL(test, pdev);
	k = platform_get_drvdata(pdev);
	put_device(&pdev->dev);
	KUNIT_ASSERT_NOT_NULL(test, k);
	KUNIT_EXPECT_EQ(test, k->irq, 0);
	KUNIT_EXPECT_EQ(test, rtc_read_time(k->rtc, &tm), 0);
}

/*
 * Over a suspend the alarm interrupt is a wake-up source when the device may
 * wake the system, and only then; resume takes the marking back.  The RTC
 * without an interrupt suspends and resumes without one.
 */
static void krv_rtc_wake_test(struct kunit *test)
{
	struct krvrtc *k = t_rtc(test);
	const struct dev_pm_ops *pm = k->dev->driver->pm;
	struct device_node *np = of_find_node_by_name(NULL, "rtc-noirq");
	struct platform_device *pdev;
	struct irq_data *d;

	KUNIT_ASSERT_GT(test, k->irq, 0);
	d = irq_get_irq_data(k->irq);
	KUNIT_ASSERT_NOT_NULL(test, d);
	KUNIT_EXPECT_TRUE(test, device_may_wakeup(k->dev));
	KUNIT_EXPECT_FALSE(test, irqd_is_wakeup_set(d));
	KUNIT_EXPECT_EQ(test, pm->suspend(k->dev), 0);
	KUNIT_EXPECT_TRUE(test, irqd_is_wakeup_set(d));
	KUNIT_EXPECT_EQ(test, pm->resume(k->dev), 0);
	KUNIT_EXPECT_FALSE(test, irqd_is_wakeup_set(d));

	device_set_wakeup_enable(k->dev, false);
	KUNIT_EXPECT_EQ(test, pm->suspend(k->dev), 0);
	KUNIT_EXPECT_FALSE(test, irqd_is_wakeup_set(d));
	KUNIT_EXPECT_EQ(test, pm->resume(k->dev), 0);
	KUNIT_EXPECT_FALSE(test, irqd_is_wakeup_set(d));
	device_set_wakeup_enable(k->dev, true);

	KUNIT_ASSERT_NOT_NULL(test, np);
	pdev = of_find_device_by_node(np);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL(test, pdev);
	KUNIT_EXPECT_EQ(test, pm->suspend(&pdev->dev), 0);
	KUNIT_EXPECT_EQ(test, pm->resume(&pdev->dev), 0);
	put_device(&pdev->dev);
}

/* the restart handler resets the chip through the clock/reset controller */
static void krv_restart_test(struct kunit *test)
{
	void __iomem *rct = ioremap(RCT_BASE, 0x100);
	unsigned long flags;
	int ret;

	KUNIT_ASSERT_NOT_NULL(test, rct);
	writel(0, rct + 0x68);
	flags = local_daif_save();
	ret = korvantis_restart_nb.notifier_call(&korvantis_restart_nb, 0, NULL);
	KUNIT_EXPECT_TRUE(test, irqs_disabled());
	local_daif_restore(flags);
	KUNIT_EXPECT_EQ(test, ret, NOTIFY_DONE);	/* the next handler still runs */
	KUNIT_EXPECT_EQ(test, readl(rct + 0x68), 7u);	/* 6, then 7 */
	KUNIT_EXPECT_EQ(test, korvantis_restart_nb.priority, 128);
	iounmap(rct);
}

static struct kunit_case krv_rtc_cases[] = {
	KUNIT_CASE(krv_rtc_read_time_test),
	KUNIT_CASE(krv_rtc_set_time_test),
	KUNIT_CASE(krv_rtc_alarm_test),
	KUNIT_CASE(krv_rtc_ioctl_test),
	KUNIT_CASE(krv_rtc_alarm_irq_test),
	KUNIT_CASE(krv_rtc_noirq_test),
	KUNIT_CASE(krv_rtc_wake_test),
	KUNIT_CASE(krv_restart_test),
	{}
};

static struct kunit_suite krv_rtc_suite = {
	.name = "korvantis_rtc_restart",
	.init = krv_rtc_test_init,
	.test_cases = krv_rtc_cases,
};
kunit_test_suite(krv_rtc_suite);
