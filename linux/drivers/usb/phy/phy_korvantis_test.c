// SPDX-License-Identifier: GPL-2.0
/*
 * KUnit tests of the USB PHY: port ownership from /proc/korvantis/usbphy0 and from the
 * OTG id pin, whose interrupt arrives through the GPIO bank's interrupt (the GPIO banks'
 * model). The PHY's registers are RAM pages of the test machine.
 */
#include <kunit/test.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/gpio.h>
#include <linux/io.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "phy-korvantis.h"
#include <linux/korvlink/test/korv_test_util.h>
#include "krv_gpio_model.h"

#define POWER_CTRL	0x7f210050
#define AHB_CTRL	0x7f20700c
#define PHY_SELECT	0x7f2102c0

static void __iomem *t_power, *t_ahb, *t_sel;

static int krv_phy_test_init(struct kunit *test)
{
	if (!t_power) {
		t_power = ioremap(POWER_CTRL, 4);
		t_ahb = ioremap(AHB_CTRL, 4);
		t_sel = ioremap(PHY_SELECT, 4);
	}
	return t_power && t_ahb && t_sel ? 0 : -ENOMEM;
}

static struct korvantis_phy *t_phy(struct kunit *test)
{
	return korv_test_drvdata(test, "korvantis,usbphy");
}

static ssize_t t_proc(struct kunit *test, bool write, char *text, size_t len)
{
	struct file *f = korv_test_proc_open(test, "korvantis/usbphy0", write ? O_WRONLY : O_RDONLY);
	char __user *ubuf = korv_test_user_buf(test, PAGE_SIZE);
	loff_t pos = 0;
	ssize_t n;

	KUNIT_ASSERT_NOT_NULL(test, f);
	KUNIT_ASSERT_NOT_NULL(test, ubuf);
	if (write) {
		KUNIT_EXPECT_EQ(test, copy_to_user(ubuf, text, len), 0ul);
		n = vfs_write(f, ubuf, len, &pos);
	} else {
		n = vfs_read(f, ubuf, len - 1, &pos);
		if (n >= 0 && copy_from_user(text, ubuf, n))
			n = -EFAULT;
		if (n >= 0)
			text[n] = 0;
	}
	korv_test_close(test, f);
	return n;
}

/* the owner bit as the PHY sees it: host when bit 1 differs from the inversion */
static bool t_owner_host(struct korvantis_phy *kp)
{
	return !!(readl(t_sel) & KRV_PHY_OWNER) ^ kp->owner_invert;
}

static bool t_wait_owner(struct korvantis_phy *kp, bool host)
{
	int i;

	for (i = 0; i < 1000 && t_owner_host(kp) != host; i++)
		msleep(1);
	return t_owner_host(kp) == host;
}

static void krv_phy_probe_test(struct kunit *test)
{
	struct korvantis_phy *kp = t_phy(test);

	KUNIT_EXPECT_EQ(test, kp->host_phy_num, 1);
	KUNIT_EXPECT_TRUE(test, kp->owner_invert);
	KUNIT_EXPECT_EQ(test, readl(t_ahb) & KRV_PHY_OCP_POL, KRV_PHY_OCP_POL);
	KUNIT_EXPECT_EQ(test, readl(t_sel) & KRV_PHY_OWNER_MASK, KRV_PHY_OWNER_MASK);
	KUNIT_EXPECT_EQ(test, kp->id_gpio, 37);
	KUNIT_EXPECT_EQ(test, kp->md_gpio, 38);
	KUNIT_EXPECT_EQ(test, kp->hub_gpio, 39);
	KUNIT_EXPECT_EQ(test, kp->hub_level, 1);
	/* the hub out of reset: raw output = active-low flag ^ 1, an output */
	KUNIT_EXPECT_EQ(test, krv_gm_reg(1, 0x04) & BIT(7), BIT(7));
	KUNIT_EXPECT_EQ(test, krv_gm_out(1) & BIT(7), 0u);
	KUNIT_EXPECT_EQ(test, krv_gm_reg(1, 0x04) & BIT(6), BIT(6));	/* the switch drives */
}

static void krv_phy_init_test(struct kunit *test)
{
	struct korvantis_phy *kp = t_phy(test);

	writel(0x10000, t_power);
	KUNIT_EXPECT_EQ(test, usb_phy_init(&kp->phy), 0);
	KUNIT_EXPECT_EQ(test, readl(t_power), 0x10000u | KRV_PHY_POWER_BITS);
	/* one of the bits already set: left as it is */
	writel(0x2, t_power);
	KUNIT_EXPECT_EQ(test, usb_phy_init(&kp->phy), 0);
	KUNIT_EXPECT_EQ(test, readl(t_power), 0x2u);
}

/* host and device from user space, the switch and the owner bit */
static void krv_phy_proc_test(struct kunit *test)
{
	static char pad40[40] = "device";	/* 40 bytes, zero after the word */
	struct korvantis_phy *kp = t_phy(test);
	char buf[128];
	u64 mark;

	krv_gm_set_input(1, 5, false);		/* id pin low: id says host */
	KUNIT_ASSERT_EQ(test, t_proc(test, true, "HOST\n", 5), 5L);
	KUNIT_EXPECT_EQ(test, kp->switch_host, 1);
	KUNIT_EXPECT_EQ(test, krv_gm_out(1) & BIT(6), 0u);	/* md level 0: host side */
	KUNIT_EXPECT_TRUE(test, t_owner_host(kp));
	/* with the owner inverted, host clears bit 1 */
	KUNIT_EXPECT_EQ(test, readl(t_sel) & KRV_PHY_OWNER, 0u);
	KUNIT_ASSERT_GT(test, t_proc(test, false, buf, sizeof(buf)), 0L);
	KUNIT_EXPECT_STREQ(test, buf, "Possible parameter: host device\nCurrent status:\n"
			   "\tport is HOST: phy is HOST\n\n");

	/* device while the id pin says host: the owner stays host */
	KUNIT_ASSERT_EQ(test, t_proc(test, true, "device\n", 7), 7L);
	KUNIT_EXPECT_EQ(test, kp->switch_host, 0);
	KUNIT_EXPECT_EQ(test, krv_gm_out(1) & BIT(6), BIT(6));
	KUNIT_EXPECT_TRUE(test, t_owner_host(kp));
	KUNIT_ASSERT_GT(test, t_proc(test, false, buf, sizeof(buf)), 0L);
	KUNIT_EXPECT_NOT_NULL(test, strstr(buf, "\tport is DEVICE: phy is HOST\n"));

	/* only the first 32 bytes are looked at; the whole count is taken */
	KUNIT_EXPECT_EQ(test, t_proc(test, true, pad40, sizeof(pad40)), 40L);
	KUNIT_EXPECT_EQ(test, t_proc(test, true, "host", 4), 4L);	/* no line end */
	KUNIT_EXPECT_EQ(test, kp->switch_host, 1);

	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, t_proc(test, true, "otg\n", 4), -EINVAL);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "Invalid argument!"));
	KUNIT_EXPECT_EQ(test, kp->switch_host, 1);
	KUNIT_EXPECT_EQ(test, t_proc(test, true, "", 0), 0L);
	KUNIT_EXPECT_EQ(test, kp->switch_host, 1);
}

/* the id pin's interrupt moves the owner, unless the switch holds the port for the host */
static void krv_phy_id_irq_test(struct kunit *test)
{
	struct korvantis_phy *kp = t_phy(test);

	krv_gm_set_input(1, 5, false);
	KUNIT_ASSERT_EQ(test, t_proc(test, true, "device\n", 7), 7L);
	KUNIT_ASSERT_TRUE(test, t_owner_host(kp));

	krv_gm_set_input(1, 5, true);		/* id high: a device is plugged */
	KUNIT_EXPECT_TRUE(test, t_wait_owner(kp, false));
	KUNIT_EXPECT_EQ(test, kp->id_host, 0);
	krv_gm_set_input(1, 5, false);
	KUNIT_EXPECT_TRUE(test, t_wait_owner(kp, true));
	KUNIT_EXPECT_EQ(test, kp->id_host, 1);

	/* the switch on the host side: the id pin changes nothing */
	KUNIT_ASSERT_EQ(test, t_proc(test, true, "host\n", 5), 5L);
	krv_gm_set_input(1, 5, true);
	msleep(50);
	KUNIT_EXPECT_EQ(test, kp->id_host, 0);	/* seen */
	KUNIT_EXPECT_TRUE(test, t_owner_host(kp));
	krv_gm_set_input(1, 5, false);
	msleep(50);
}

static void krv_phy_suspend_test(struct kunit *test)
{
	struct korvantis_phy *kp = t_phy(test);
	const struct dev_pm_ops *pm = kp->phy.dev->driver->pm;
	u32 pol = readl(t_ahb), sel = readl(t_sel);

	KUNIT_ASSERT_EQ(test, pm->suspend(kp->phy.dev), 0);
	writel(0, t_ahb);
	writel(0, t_sel);
	KUNIT_ASSERT_EQ(test, pm->resume(kp->phy.dev), 0);
	KUNIT_EXPECT_EQ(test, readl(t_ahb), pol);
	KUNIT_EXPECT_EQ(test, readl(t_sel), sel);
}

/* without "krv,host-phy-num" the PHY is only registered: no port, no pins, no file */
static void krv_phy_plain_test(struct kunit *test)
{
	struct device_node *np = of_find_node_by_name(NULL, "usbphy-plain");
	struct platform_device *pdev;
	struct korvantis_phy *kp;

	KUNIT_ASSERT_NOT_NULL(test, np);
	pdev = of_find_device_by_node(np);
	of_node_put(np);
	KUNIT_ASSERT_NOT_NULL(test, pdev);
	kp = platform_get_drvdata(pdev);
	put_device(&pdev->dev);
	KUNIT_ASSERT_NOT_NULL(test, kp);
	KUNIT_EXPECT_EQ(test, kp->host_phy_num, 0);
	KUNIT_EXPECT_NULL(test, kp->pol_reg);
	KUNIT_EXPECT_NULL(test, kp->own_reg);
	KUNIT_EXPECT_EQ(test, kp->id_gpio, -1);
	KUNIT_EXPECT_EQ(test, kp->md_gpio, -1);
	KUNIT_EXPECT_NOT_NULL(test, kp->phy.otg);
}

struct t_probe_case {
	const char *name;
	bool id_high;		/* the id pin's level at probe */
	bool owner_host;	/* the owner register before the probe */
	int id_host, switch_host;
	bool host_after;
};

static const struct t_probe_case t_probe_cases[] = {
	{ "id low, port with the device", false, false, 1, 0, true },
	{ "id high, port with the device", true, false, 0, 0, false },
	{ "id high, port with the host", true, true, 0, 1, true },
};

static void t_probe_desc(const struct t_probe_case *c, char *desc)
{
	snprintf(desc, KUNIT_PARAM_DESC_SIZE, "%s", c->name);
}
KUNIT_ARRAY_PARAM(t_probe, t_probe_cases, t_probe_desc);

/*
 * The probe itself, bound again on pins the test set: the hub is taken out of
 * reset (its pin made an output at the inactive level), the id pin's level
 * decides the owner unless the owner register already gives the port to the
 * host, which then sets the switch to the host side.
 */
static void krv_phy_probe_pins_test(struct kunit *test)
{
	const struct t_probe_case *c = test->param_value;
	struct korvantis_phy *kp = t_phy(test);
	struct device *dev = kp->phy.dev;
	u32 sel;

	get_device(dev);
	device_release_driver(dev);
	/* hub and switch pins as inputs with their latches at 1 */
	krv_gm_set_reg(1, 0x04, krv_gm_reg(1, 0x04) & ~(BIT(6) | BIT(7)));
	krv_gm_set_reg(1, 0x00, krv_gm_out(1) | BIT(6) | BIT(7));
	krv_gm_set_input(1, 5, c->id_high);
	sel = readl(t_sel) & ~KRV_PHY_OWNER;
	writel(sel | (c->owner_host ? 0 : KRV_PHY_OWNER), t_sel);	/* owner inverted */
	KUNIT_EXPECT_EQ(test, device_attach(dev), 1);
	put_device(dev);

	kp = t_phy(test);
	KUNIT_EXPECT_EQ(test, krv_gm_reg(1, 0x04) & BIT(7), BIT(7));
	KUNIT_EXPECT_EQ(test, krv_gm_out(1) & BIT(7), 0u);		/* active low: released */
	KUNIT_EXPECT_EQ(test, kp->id_host, c->id_host);
	KUNIT_EXPECT_EQ(test, kp->switch_host, c->switch_host);
	KUNIT_EXPECT_EQ(test, krv_gm_reg(1, 0x04) & BIT(6), BIT(6));
	KUNIT_EXPECT_EQ(test, krv_gm_out(1) & BIT(6), c->switch_host ? 0u : BIT(6));
	KUNIT_EXPECT_EQ(test, t_owner_host(kp), c->host_after);

	/* the id pin's interrupt was requested: a change moves the owner */
	krv_gm_set_input(1, 5, !c->id_high);
	if (!c->switch_host)
		KUNIT_EXPECT_TRUE(test, t_wait_owner(kp, c->id_high));
	krv_gm_set_input(1, 5, false);
	msleep(20);
}

/* rebinds the PHY's driver; the PHY as the new probe left it */
static struct korvantis_phy *t_rebind(struct kunit *test, struct device *dev)
{
	get_device(dev);
	device_release_driver(dev);
	KUNIT_EXPECT_EQ(test, device_attach(dev), 1);
	put_device(dev);
	return t_phy(test);
}

/*
 * A hub pin another user holds: the probe says so and leaves the port's pins
 * out (the id pin is not taken), but the PHY still binds with its file.
 */
static void krv_phy_hub_busy_test(struct kunit *test)
{
	struct korvantis_phy *kp = t_phy(test);
	struct device *dev = kp->phy.dev;
	char buf[128];
	u64 mark;

	get_device(dev);
	device_release_driver(dev);
	KUNIT_ASSERT_EQ(test, gpio_request(39, "test hub"), 0);
	mark = korv_log_mark();
	KUNIT_EXPECT_EQ(test, device_attach(dev), 1);
	put_device(dev);
	KUNIT_EXPECT_TRUE(test, korv_log_since(mark, "Failed to request hub reset pin 39"));
	kp = t_phy(test);
	KUNIT_EXPECT_GT(test, t_proc(test, false, buf, sizeof(buf)), 0L);
	KUNIT_EXPECT_EQ(test, gpio_request(37, "test id"), 0);
	gpio_free(37);
	gpio_free(39);

	/* with the pin free again the next probe takes the hub and the id pin */
	kp = t_rebind(test, dev);
	KUNIT_EXPECT_NE(test, gpio_request(39, "test hub"), 0);
	KUNIT_EXPECT_NE(test, gpio_request(37, "test id"), 0);
}

static struct kunit_case krv_phy_cases[] = {
	KUNIT_CASE(krv_phy_probe_test),
	KUNIT_CASE(krv_phy_init_test),
	KUNIT_CASE(krv_phy_proc_test),
	KUNIT_CASE(krv_phy_id_irq_test),
	KUNIT_CASE(krv_phy_suspend_test),
	KUNIT_CASE(krv_phy_plain_test),
	KUNIT_CASE_PARAM(krv_phy_probe_pins_test, t_probe_gen_params),
	KUNIT_CASE(krv_phy_hub_busy_test),
	{}
};

static struct kunit_suite krv_phy_suite = {
	.name = "korvantis_usbphy",
	.init = krv_phy_test_init,
	.test_cases = krv_phy_cases,
};
kunit_test_suite(krv_phy_suite);
