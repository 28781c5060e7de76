// SPDX-License-Identifier: GPL-2.0
/* Restart of the Korvantis SoC: a chip reset through the clock/reset controller. */
#include <linux/irqflags.h>
#include <linux/mfd/syscon.h>
#include <linux/module.h>
#include <linux/notifier.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/reboot.h>
#include <linux/regmap.h>
#include <asm/daifflags.h>

// Probing finds the register map and hooks a handler into the kernel's restart chain, which later
// resets the chip with two register writes.
#define RCT_SOFT_RESET0		0x68

static struct regmap *krv_rct;

static int korvantis_restart_handler(struct notifier_block *this, unsigned long mode, void *cmd)
{
	local_daif_mask();	/* IRQ and FIQ off on this CPU */
	regmap_write(krv_rct, RCT_SOFT_RESET0, 6);
	// 6 is binary 110 and 7 is 111, so this second write changes only bit 0, from 0 to 1.
	regmap_write(krv_rct, RCT_SOFT_RESET0, 7);
	// If the CPU still runs here, NOTIFY_DONE lets the chain go on to handlers of lower priority.
	return NOTIFY_DONE;
}

struct notifier_block korvantis_restart_nb = {
	.notifier_call = korvantis_restart_handler,
	.priority = 128,
};

static int korvantis_reboot_probe(struct platform_device *pdev)
{
	struct regmap *rct;
	int err;

	rct = syscon_regmap_lookup_by_phandle(pdev->dev.of_node, "krv,rct-regmap");
	if (IS_ERR(rct)) {
		dev_err(&pdev->dev, "no rct regmap!\n");
		return PTR_ERR(rct);
	}
	// Set before registering, because the handler uses this pointer without a NULL check.
	krv_rct = rct;
	err = register_restart_handler(&korvantis_restart_nb);
	if (err) {
		dev_err(&pdev->dev, "cannot register restart handler (err=%d)\n", err);
		return err;
	}
	return 0;
}

static const struct of_device_id korvantis_reboot_of_match[] = {
	{ .compatible = "korvantis,reboot" },
	{ }
};

// No remove callback unregisters the handler, so suppress_bind_attrs keeps sysfs from unbinding
// the device.
static struct platform_driver korvantis_reboot_driver = {
	.probe = korvantis_reboot_probe,
	.driver = {
		.name = "korvantis-reboot",
		.of_match_table = korvantis_reboot_of_match,
		.suppress_bind_attrs = true,
	},
};

static int __init korvantis_reboot_driver_init(void)
{
	return platform_driver_register(&korvantis_reboot_driver);
}
device_initcall(korvantis_reboot_driver_init);
