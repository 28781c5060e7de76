/* SPDX-License-Identifier: GPL-2.0 */
/* RTC of the Korvantis SoC (registers of the RTC and power-controller block). */
#ifndef _RTC_KORVANTIS_H
#define _RTC_KORVANTIS_H

#include <linux/regmap.h>
#include <linux/rtc.h>
#include <linux/workqueue.h>

#define KRV_RTC_CUR_TIME_READ	0x34	/* seconds */
#define KRV_RTC_ALARM_READ		0x38	/* seconds */
#define KRV_RTC_STATUS		0x3c
#define KRV_RTC_STATUS_ALARM	BIT(2)	/* alarm pending */
#define KRV_RTC_LOW_BATTERY		0xac	/* non-zero: low voltage */
#define KRV_RTC_PWC_STATUS_READ	0xb4
#define KRV_RTC_PWC_POWERED		BIT(5)	/* clear: the RTC lost power */

#define KRV_RTC_OFFSET		10	/* seconds the RTC counts behind */
#define KRV_RTC_ALARM_POLL_MS	100

struct krvrtc {
	struct rtc_device *rtc;
	struct regmap *regs;
	struct device *dev;
	int irq;
	struct delayed_work unmask;
};

#endif
