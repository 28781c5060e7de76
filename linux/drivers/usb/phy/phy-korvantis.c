// SPDX-License-Identifier: GPL-2.0
/*
 * USB PHY of the Korvantis SoC.  Powers the PHY ports and gives the shared port to the
 * host or the device controller: from the board's port switch, from the OTG id pin, or
 * from user space through /proc/korvantis/usbphy0.
 */
#include <linux/delay.h>
#include <linux/gpio.h>
#include <linux/interrupt.h>
#include <linux/korvlink.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_gpio.h>
#include <linux/platform_device.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/soc/korvantis/regmodel.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "phy-korvantis.h"

// Registers a USB PHY and, when the device tree gives a nonzero krv,host-phy-num, decides whether
// the host or the device controller owns one port. Two flags drive the choice: switch_host, set at
// probe and by writes to the proc file, and id_host, sampled from the id pin at probe and in its
// interrupt. While switch_host is set the id pin cannot move the port; otherwise the owner bit
// follows id_host. Probe maps the owner register before it creates the proc file and requests the
// interrupt, since both paths use it.
#define KRV_PHY_WRITE_MAX	32

// A failed device tree lookup leaves a negative number in the pin field, so this test also tells
// whether the pin exists.
static inline bool krv_gpio_ok(int gpio)
{
	return gpio >= 0 && gpio < 512;
}

static bool korvantis_phy_owner_host(struct korvantis_phy *kp)
{
	unsigned int own = 0;

	regmap_read(kp->own_reg, 0, &own);
	// The register bit is XORed with the board's inversion: with owner_invert set, a clear bit
	// gives 0 ^ 1, so the host owns the port.
	return !!(own & KRV_PHY_OWNER) ^ kp->owner_invert;
}

static void korvantis_phy_set_owner(struct korvantis_phy *kp, bool host)
{
	// ^ binds tighter than ?:, so the inverted value picks the bit: host with owner_invert set
	// gives 1 ^ 1 = 0 and clears it.
	regmap_update_bits(kp->own_reg, 0, KRV_PHY_OWNER,
			   host ^ kp->owner_invert ? KRV_PHY_OWNER : 0);
}

static int korvantis_phy_init(struct usb_phy *phy)
{
	struct korvantis_phy *kp = container_of(phy, struct korvantis_phy, phy);
	unsigned int v = 0;

	regmap_read(kp->phy_reg, 0, &v);
	// One power bit already set counts as powered, and the register is then left alone. Otherwise
	// the other bits are kept, so 0x10000 becomes 0x13006, and the caller waits at least 1 ms.
	if (!(v & KRV_PHY_POWER_BITS)) {
		regmap_write(kp->phy_reg, 0, v | KRV_PHY_POWER_BITS);
		usleep_range(1000, 1100);
	}
	return 0;
}

static irqreturn_t korvantis_otg_detect_irq(int irq, void *dev_id)
{
	struct korvantis_phy *kp = dev_id;

	// Recorded even while the switch holds the port for the host, so that a later "device" write
	// acts on the pin's latest state.
	kp->id_host = krv_gpio_ok(kp->id_gpio) &&
		      gpio_get_value(kp->id_gpio) == kp->id_level;
	if (!kp->switch_host)
		korvantis_phy_set_owner(kp, kp->id_host);
	return IRQ_HANDLED;
}

/* ---- /proc/korvantis/usbphy0 -------------------------------------------------------- */

static int korvantis_phy_proc_show(struct seq_file *m, void *v)
{
	struct korvantis_phy *kp = m->private;

	seq_puts(m, "Possible parameter: host device\n");
	seq_puts(m, "Current status:\n");
	// The two words can differ: the first is the switch flag, the second is read from the owner
	// register. After "device" with the id pin asking for host, this prints "port is DEVICE: phy
	// is HOST".
	seq_printf(m, "\tport is %s: phy is %s\n\n", kp->switch_host ? "HOST" : "DEVICE",
		   korvantis_phy_owner_host(kp) ? "HOST" : "DEVICE");
	return 0;
}

static int korvantis_phy_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, korvantis_phy_proc_show, pde_data(inode));
}

static ssize_t korvantis_phy_proc_write(struct file *file, const char __user *buffer,
					size_t count, loff_t *ppos)
{
	struct korvantis_phy *kp = pde_data(file_inode(file));
	char buf[KRV_PHY_WRITE_MAX + 1];
	size_t n = min_t(size_t, count, KRV_PHY_WRITE_MAX);

	// An empty write ends here, because the newline check below reads buf[n - 1].
	if (!n)
		return 0;
	if (copy_from_user(buf, buffer, n))
		return -EFAULT;
	buf[n] = 0;
	/* the line's end, if the taken bytes end with one */
	if (buf[n - 1] == '\n')
		buf[n - 1] = 0;

	if (!strcasecmp(buf, "host")) {
		// Without a switch pin switch_host stays 0, so "host" still sets the owner but a later id
		// pin change can move it again.
		if (krv_gpio_ok(kp->md_gpio)) {
			kp->switch_host = 1;
			gpio_set_value(kp->md_gpio, kp->md_level);
		}
		korvantis_phy_set_owner(kp, true);
	} else if (!strcasecmp(buf, "device")) {
		if (krv_gpio_ok(kp->md_gpio)) {
			kp->switch_host = 0;
			gpio_set_value(kp->md_gpio, kp->md_level ^ 1);
		}
		// "device" only releases the switch's hold: the owner then goes to whichever side the id
		// pin last chose, which may still be the host.
		if (!kp->switch_host)
			korvantis_phy_set_owner(kp, kp->id_host);
	} else {
		dev_err(kp->phy.dev, "Invalid argument!\n");
		return -EINVAL;
	}
	// The whole count is reported as taken even when only the first 32 bytes were looked at, so a
	// writer does not send the rest as a second command.
	return count;
}

static const struct proc_ops korvantis_phy_proc_ops = {
	.proc_open = korvantis_phy_proc_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_write = korvantis_phy_proc_write,
	.proc_release = single_release,
};

static void korvantis_phy_proc_remove(void *data)
{
	proc_remove(data);
}

/* ---- probe -------------------------------------------------------------------------- */

static struct regmap *korvantis_phy_get_reg(struct platform_device *pdev, int index)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, index);
	struct regmap *map;

	if (!res) {
		dev_err(&pdev->dev, "No mem resource: %d!\n", index);
		return NULL;
	}
	map = krv_devm_regmap(&pdev->dev, res, NULL);
	if (IS_ERR(map)) {
		dev_err(&pdev->dev, "devm_ioremap() failed: %d\n", index);
		return NULL;
	}
	return map;
}

// Turns the active-low flag into a raw pin level, 1 if flagged and 0 if not, since the integer
// GPIO calls do not apply the flag themselves. The level is written even when the lookup fails.
static int krv_of_gpio(struct device_node *np, const char *prop, int *level)
{
	enum of_gpio_flags flags = 0;
	int gpio = of_get_named_gpio_flags(np, prop, 0, &flags);

	*level = !!(flags & OF_GPIO_ACTIVE_LOW);
	return gpio;
}

/* the switches and pins of a PHY with a host port; failures leave the feature out */
static void korvantis_phy_setup_port(struct platform_device *pdev, struct korvantis_phy *kp)
{
	struct device *dev = &pdev->dev;
	struct device_node *np = dev->of_node;
	struct proc_dir_entry *pde;
	int ret;
	u32 pol;

	kp->pol_reg = korvantis_phy_get_reg(pdev, 1);
	kp->own_reg = korvantis_phy_get_reg(pdev, 2);
	// Both registers are kept or neither is; suspend and resume rely on this pair to know whether
	// there is anything to save.
	if (!kp->pol_reg || !kp->own_reg) {
		kp->pol_reg = NULL;
		kp->own_reg = NULL;
		return;
	}
	// Only bit 0 of the property reaches the register: 1 becomes 0x2000, while 2 becomes 0x4000
	// and is masked to 0. Without the property the present polarity stays.
	if (!of_property_read_u32(np, "krv,ocp-polarity", &pol))
		regmap_update_bits(kp->pol_reg, 0, KRV_PHY_OCP_POL, (pol << 13) & KRV_PHY_OCP_POL);
	kp->owner_invert = of_property_read_bool(np, "krv,owner-invert");
	if (of_property_read_bool(np, "krv,owner-mask"))
		regmap_update_bits(kp->own_reg, 0, KRV_PHY_OWNER_MASK, KRV_PHY_OWNER_MASK);

	kp->id_gpio = krv_of_gpio(np, "id-gpios", &kp->id_level);
	kp->md_gpio = krv_of_gpio(np, "md-gpios", &kp->md_level);
	kp->hub_gpio = krv_of_gpio(np, "hub-gpios", &kp->hub_level);
	pde = proc_create_data("usbphy0", 0644, get_korvantis_proc_dir(),
			       &korvantis_phy_proc_ops, kp);
	// Managed actions run in reverse order, so the file is gone before kp, allocated earlier, is
	// freed. If the action cannot be added, the file is removed at once.
	if (pde)
		devm_add_action_or_reset(dev, korvantis_phy_proc_remove, pde);

	if (krv_gpio_ok(kp->hub_gpio)) {
		// A busy pin ends the port setup here, leaving the id and switch pins unclaimed, yet probe
		// still goes on to register the PHY.
		if (devm_gpio_request(dev, kp->hub_gpio, "hub reset")) {
			dev_err(dev, "Failed to request hub reset pin %d\n", kp->hub_gpio);
			return;
		}
		gpio_direction_output(kp->hub_gpio, kp->hub_level ^ 1);
	}

	if (krv_gpio_ok(kp->id_gpio)) {
		if (devm_gpio_request_one(dev, kp->id_gpio, GPIOF_IN, "otg_id")) {
			dev_err(dev, "Failed to request id pin %d\n", kp->id_gpio);
			return;
		}
		// Sampled before the interrupt is requested, because an edge reports only later changes.
		kp->id_host = gpio_get_value(kp->id_gpio) == kp->id_level;
		// With no primary handler the kernel insists on IRQF_ONESHOT. Both edges are needed, as
		// the id pin moves the port in either direction.
		ret = devm_request_threaded_irq(dev, gpio_to_irq(kp->id_gpio), NULL,
						korvantis_otg_detect_irq,
						IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING |
						IRQF_ONESHOT, "usb_otg_id", kp);
		if (ret) {
			dev_err(dev, "request usb_otg_id irq failed: %d\n", ret);
			return;
		}
	} else {
		kp->id_host = 0;
	}

	if (krv_gpio_ok(kp->md_gpio)) {
		if (devm_gpio_request(dev, kp->md_gpio, "phy_switcher")) {
			dev_err(dev, "request phy_switcher gpio failed\n");
			return;
		}
		// An owner register already set to host wins over the id pin: with the id pin asking for
		// device, switch_host becomes 1 and the port stays with the host.
		if (korvantis_phy_owner_host(kp)) {
			kp->switch_host = 1;
			gpio_direction_output(kp->md_gpio, kp->md_level);
		} else {
			kp->switch_host = 0;
			gpio_direction_output(kp->md_gpio, kp->md_level ^ 1);
		}
	} else {
		kp->switch_host = 0;
	}
	// With neither an id pin nor a switch pin both flags are 0, so the port goes to the device
	// controller.
	if (!kp->switch_host)
		korvantis_phy_set_owner(kp, kp->id_host);
}

static int korvantis_phy_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct korvantis_phy *kp;
	u32 num = 0;
	int ret;

	kp = devm_kzalloc(dev, sizeof(*kp), GFP_KERNEL);
	if (kp)
		kp->phy.otg = devm_kzalloc(dev, sizeof(*kp->phy.otg), GFP_KERNEL);
	if (!kp || !kp->phy.otg) {
		dev_err(dev, "Failed to allocate memory!\n");
		return -ENOMEM;
	}
	kp->phy.dev = dev;
	kp->phy.label = "korvantis_phy";
	kp->phy.init = korvantis_phy_init;
	// Zeroed memory would name GPIO 0, which krv_gpio_ok() accepts, so absent pins must be set to
	// -1 explicitly.
	kp->id_gpio = kp->md_gpio = kp->hub_gpio = -1;

	kp->phy_reg = korvantis_phy_get_reg(pdev, 0);
	if (!kp->phy_reg)
		return -ENXIO;
	// A missing property leaves num at 0, and the PHY is then registered without port control,
	// pins or proc file.
	of_property_read_u32(dev->of_node, "krv,host-phy-num", &num);
	kp->host_phy_num = num;
	if (kp->host_phy_num)
		korvantis_phy_setup_port(pdev, kp);

	platform_set_drvdata(pdev, kp);
	ret = usb_add_phy_dev(&kp->phy);
	return ret < 0 ? ret : 0;
}

static int korvantis_phy_remove(struct platform_device *pdev)
{
	struct korvantis_phy *kp = platform_get_drvdata(pdev);

	// Unregistered first, since the managed memory holding the PHY is freed once this returns.
	usb_remove_phy(&kp->phy);
	return 0;
}

static void korvantis_phy_shutdown(struct platform_device *pdev)
{
	struct korvantis_phy *kp = platform_get_drvdata(pdev);

	// Turns the switch to the device side without touching switch_host or the owner register.
	if (kp->host_phy_num && krv_gpio_ok(kp->md_gpio))
		gpio_set_value(kp->md_gpio, kp->md_level ^ 1);
}

static int __maybe_unused korvantis_phy_suspend(struct device *dev)
{
	struct korvantis_phy *kp = dev_get_drvdata(dev);

	if (kp->pol_reg && kp->own_reg) {
		regmap_read(kp->pol_reg, 0, &kp->saved_pol);
		regmap_read(kp->own_reg, 0, &kp->saved_own);
	}
	return 0;
}

static int __maybe_unused korvantis_phy_resume(struct device *dev)
{
	struct korvantis_phy *kp = dev_get_drvdata(dev);

	if (kp->pol_reg && kp->own_reg) {
		// The whole saved words are written back, restoring the owner and mask bits together with
		// the polarity.
		regmap_write(kp->pol_reg, 0, kp->saved_pol);
		regmap_write(kp->own_reg, 0, kp->saved_own);
	}
	return 0;
}

static SIMPLE_DEV_PM_OPS(korvantis_phy_pm_ops, korvantis_phy_suspend, korvantis_phy_resume);

static const struct of_device_id korvantis_phy_dt_ids[] = {
	{ .compatible = "korvantis,usbphy" },
	{ }
};
MODULE_DEVICE_TABLE(of, korvantis_phy_dt_ids);

static struct platform_driver korvantis_phy_driver = {
	.probe = korvantis_phy_probe,
	.remove = korvantis_phy_remove,
	.shutdown = korvantis_phy_shutdown,
	.driver = {
		.name = "korvantis_phy",
		.of_match_table = korvantis_phy_dt_ids,
		.pm = &korvantis_phy_pm_ops,
	},
};

static int __init korvantis_phy_module_init(void)
{
	return platform_driver_register(&korvantis_phy_driver);
}
module_init(korvantis_phy_module_init);

static void __exit korvantis_phy_module_exit(void)
{
	platform_driver_unregister(&korvantis_phy_driver);
}
module_exit(korvantis_phy_module_exit);

MODULE_DESCRIPTION("Korvantis USB PHY");
MODULE_LICENSE("GPL");
