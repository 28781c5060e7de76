/* SPDX-License-Identifier: GPL-2.0 */
/* USB PHY of the Korvantis SoC: who owns the shared port. */
#ifndef _PHY_KORVANTIS_H
#define _PHY_KORVANTIS_H

#include <linux/regmap.h>
#include <linux/usb/otg.h>
#include <linux/usb/phy.h>

#define KRV_PHY_POWER_BITS	0x3006	/* both ports' suspend and never-suspend bits */
#define KRV_PHY_OCP_POL		BIT(13)
#define KRV_PHY_OWNER		BIT(1)	/* XOR owner_invert: 1 = host */
#define KRV_PHY_OWNER_MASK	BIT(0)

struct korvantis_phy {
	struct usb_phy phy;
	struct regmap *phy_reg, *pol_reg, *own_reg;
	u8 host_phy_num;
	bool owner_invert;
	int id_gpio, id_level;
	int md_gpio, md_level;
	int hub_gpio, hub_level;
	int id_host;
	int switch_host;
	u32 saved_pol, saved_own;
};

#endif
