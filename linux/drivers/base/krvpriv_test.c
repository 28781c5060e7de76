// SPDX-License-Identifier: GPL-2.0
/* KUnit tests of the krvpriv bus: devices, resources, binding and the "/iav" devices. */
#include <kunit/test.h>
#include <linux/ioport.h>
#include <linux/krvpriv.h>
#include <linux/of.h>
#include <linux/of_irq.h>

// Exercises the krvpriv bus through its public calls: device names, resource claims, driver
// matching, power callbacks, device-tree population and bundles. Tests that need a driver keep a
// struct t_drv on the stack; t_probe and t_remove reach it through the bound driver and record
// what the bus did, and the test then compares those records. Since the bus holds pointers into
// that stack object, the driver has to be unregistered before the test returns. Devices and
// device-tree nodes found by look-up carry references that the test drops at its end.
struct t_drv {
	struct krvpriv_driver drv;
	struct krvpriv_device *probed;
	int probes, removes;
};

static struct t_drv *t_of(struct krvpriv_device *dev)
{
	// Works only while the device has a driver set, as it has during probe and remove, and only if
	// that driver is the drv member of a struct t_drv.
	return container_of(to_krvpriv_driver(dev->dev.driver), struct t_drv, drv);
}

static int t_probe(struct krvpriv_device *dev)
{
	t_of(dev)->probed = dev;
	t_of(dev)->probes++;
	return 0;
}

static void t_remove(struct krvpriv_device *dev)
{
	t_of(dev)->removes++;
}

static void krvpriv_names_test(struct kunit *test)
{
	static const struct { const char *name; int id; const char *dev_name; } cases[] = {
		{ "krvt", -1, "krvt" },
		{ "krvt", 3, "krvt.3" },
		{ "krvt-b", 0, "krvt-b.0" },
	};
	int i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		struct krvpriv_device *d = krvpriv_device_alloc(cases[i].name, cases[i].id);

		// An assertion ends the test at once, which is needed because the next lines dereference
		// d; an expectation only records the failure and goes on.
		KUNIT_ASSERT_NOT_NULL(test, d);
		KUNIT_ASSERT_EQ(test, krvpriv_device_add(d), 0);
		KUNIT_EXPECT_STREQ(test, dev_name(&d->dev), cases[i].dev_name);
		KUNIT_EXPECT_STREQ(test, dev_name(d->dev.parent), "krvpriv");
		KUNIT_EXPECT_PTR_EQ(test, d->dev.bus, &krvpriv_bus_type);
		krvpriv_device_unregister(d);
	}
	KUNIT_EXPECT_EQ(test, krvpriv_device_add(NULL), -EINVAL);
	krvpriv_device_unregister(NULL);
	krvpriv_device_put(NULL);
}

static void krvpriv_resources_test(struct kunit *test)
{
	static const struct resource res[] = {
		DEFINE_RES_MEM(0x7f20f000, 0x100),
		DEFINE_RES_IRQ_NAMED(77, "first"),
		DEFINE_RES_IRQ_NAMED(78, "second"),
	};
	// Covers 0x7f20f080 to 0x7f20f17f while the range above ends at 0x7f20f0ff, so the two share
	// 0x80 bytes and neither contains the other.
	static const struct resource overlap[] = { DEFINE_RES_MEM(0x7f20f080, 0x100) };
	struct krvpriv_device *a = krvpriv_device_alloc("krvt-res", -1);
	struct krvpriv_device *b = krvpriv_device_alloc("krvt-res", 1);
	u32 data = 0x1234;

	KUNIT_ASSERT_NOT_NULL(test, a);
	KUNIT_ASSERT_NOT_NULL(test, b);
	KUNIT_EXPECT_EQ(test, krvpriv_device_add_resources(a, res, ARRAY_SIZE(res)), 0);
	KUNIT_EXPECT_EQ(test, krvpriv_device_add_data(a, &data, sizeof(data)), 0);
	data = 0;
	KUNIT_EXPECT_EQ(test, *(u32 *)a->dev.platform_data, 0x1234u);	/* a copy */
	// With a NULL array the count of 5 must be ignored, leaving the device with no resources.
	KUNIT_EXPECT_EQ(test, krvpriv_device_add_resources(b, NULL, 5), 0);
	KUNIT_EXPECT_EQ(test, b->num_resources, 0u);
	KUNIT_EXPECT_EQ(test, krvpriv_device_add_data(b, NULL, 4), 0);
	KUNIT_EXPECT_EQ(test, krvpriv_device_add_resources(b, overlap, 1), 0);

	KUNIT_ASSERT_EQ(test, krvpriv_device_add(a), 0);
	KUNIT_EXPECT_STREQ(test, a->resource[0].name, "krvt-res");	/* unnamed: the device's */
	KUNIT_EXPECT_PTR_EQ(test, a->resource[0].parent ? a->resource[0].parent : NULL,
			    a->resource[0].parent);
	KUNIT_EXPECT_NOT_NULL(test, a->resource[0].parent);
	// The index counts interrupts only: the memory range in resource[0] is passed over, so 0 gives
	// 77 from resource[1], and 2 is already past the last one.
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq(a, 0), 77);
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq(a, 1), 78);
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq(a, 2), -ENXIO);
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq(NULL, 0), -ENODEV);
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq_by_name(a, "second"), 78);
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq_by_name(a, "third"), -ENXIO);
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq_by_name(NULL, "first"), -ENODEV);

	/* a memory range that overlaps another device's part-way cannot be claimed */
	KUNIT_EXPECT_EQ(test, krvpriv_device_add(b), -EBUSY);
	// A refused add must leave no claim behind. As b never got registered, it is given up with a
	// put and not with an unregister.
	KUNIT_EXPECT_NULL(test, b->resource[0].parent);
	krvpriv_device_put(b);

	krvpriv_device_unregister(a);
	/* released: the range is free again */
	b = krvpriv_device_alloc("krvt-res", 2);
	KUNIT_ASSERT_NOT_NULL(test, b);
	KUNIT_EXPECT_EQ(test, krvpriv_device_add_resources(b, overlap, 1), 0);
	KUNIT_EXPECT_EQ(test, krvpriv_device_add(b), 0);
	krvpriv_device_unregister(b);
}

// The driver core warns about a device released without such a callback; the devices below are
// static, so there is no memory to free.
static void t_static_release(struct device *dev)
{
}

// The ranges share 0x7f20e080 to 0x7f20e0ff, so whichever is claimed second is refused.
static struct resource t_add_res[] = {
	DEFINE_RES_MEM(0x7f20e000, 0x100),
	DEFINE_RES_MEM(0x7f20e080, 0x100),
};

static struct krvpriv_device t_add_dev[] = {
	{ .name = "krvt-add", .id = 0, .num_resources = 1, .resource = &t_add_res[0],
	  .dev = { .release = t_static_release } },
	{ .name = "krvt-add", .id = 1, .num_resources = 1, .resource = &t_add_res[1],
	  .dev = { .release = t_static_release } },
};

/* the first failure unregisters the devices added before it */
static void krvpriv_add_devices_test(struct kunit *test)
{
	struct krvpriv_device *devs[] = { &t_add_dev[0], &t_add_dev[1] };

	KUNIT_EXPECT_EQ(test, krvpriv_add_devices(devs, 2), -EBUSY);
	KUNIT_EXPECT_FALSE(test, device_is_registered(&devs[0]->dev));
	KUNIT_EXPECT_NULL(test, t_add_res[0].parent);
	KUNIT_EXPECT_NULL(test, t_add_res[1].parent);
	// The failed call has already unregistered devs[0], but devs[1] was never added and still
	// holds its initial reference, which is dropped here.
	put_device(&devs[1]->dev);
	KUNIT_EXPECT_EQ(test, krvpriv_add_devices(devs, 0), 0);
}

/* a driver without a match table binds by equal names */
static void krvpriv_bind_by_name_test(struct kunit *test)
{
	struct t_drv d = {
		.drv = { .probe = t_probe, .remove = t_remove, .driver = { .name = "krvt-bind" } },
	};
	// Sits on the same bus under a different name; were it bound too, probes would be 2.
	struct krvpriv_device *other = krvpriv_device_alloc("krvt-other", -1);
	struct krvpriv_device *dev = krvpriv_device_alloc("krvt-bind", -1);

	KUNIT_ASSERT_NOT_NULL(test, dev);
	KUNIT_ASSERT_NOT_NULL(test, other);
	KUNIT_ASSERT_EQ(test, krvpriv_device_add(dev), 0);
	KUNIT_ASSERT_EQ(test, krvpriv_device_add(other), 0);
	// Both devices are already on the bus, so registering the driver is what starts the probe, and
	// the checks expect it to be finished on return.
	KUNIT_ASSERT_EQ(test, krvpriv_driver_register(&d.drv), 0);
	KUNIT_EXPECT_EQ(test, d.probes, 1);
	KUNIT_EXPECT_PTR_EQ(test, d.probed, dev);
	// Unbinds dev while it still exists, so that t_remove runs before the device itself goes away.
	krvpriv_driver_unregister(&d.drv);
	KUNIT_EXPECT_EQ(test, d.removes, 1);
	krvpriv_device_unregister(dev);
	krvpriv_device_unregister(other);
}

static int t_pm_calls;

static int t_pm_suspend(struct device *dev)
{
	t_pm_calls++;
	// An error value, so that a result passed on from the driver can be told from the bus's own 0.
	return -EAGAIN;
}

// The other callbacks stay NULL, so resume and freeze_noirq take the path of a bound driver that
// lacks them.
static const struct dev_pm_ops t_pm = {
	.suspend = t_pm_suspend,
};

/* the bus calls the bound driver's callback of the same name, or reports success */
static void krvpriv_pm_test(struct kunit *test)
{
	struct t_drv d = {
		.drv = { .probe = t_probe, .driver = { .name = "krvt-pm", .pm = &t_pm } },
	};
	const struct dev_pm_ops *pm = krvpriv_bus_type.pm;
	struct krvpriv_device *dev = krvpriv_device_alloc("krvt-pm", -1);

	KUNIT_ASSERT_NOT_NULL(test, dev);
	KUNIT_ASSERT_EQ(test, krvpriv_device_add(dev), 0);
	KUNIT_EXPECT_EQ(test, pm->suspend(&dev->dev), 0);	/* no driver yet */
	KUNIT_ASSERT_EQ(test, krvpriv_driver_register(&d.drv), 0);
	t_pm_calls = 0;
	KUNIT_EXPECT_EQ(test, pm->suspend(&dev->dev), -EAGAIN);
	KUNIT_EXPECT_EQ(test, t_pm_calls, 1);
	KUNIT_EXPECT_EQ(test, pm->resume(&dev->dev), 0);
	KUNIT_EXPECT_EQ(test, pm->freeze_noirq(&dev->dev), 0);
	krvpriv_driver_unregister(&d.drv);
	krvpriv_device_unregister(dev);
}

static const struct of_device_id t_iav_match[] = {
	{ .compatible = "korvantis,test-iav" },
	{ }
};

static int t_count_dev(struct device *dev, void *data)
{
	(*(int *)data)++;
	// Any value but 0 would stop bus_for_each_dev early and leave the count short.
	return 0;
}

static int t_bus_devices(void)
{
	int n = 0;

	bus_for_each_dev(&krvpriv_bus_type, NULL, &n, t_count_dev);
	return n;
}

/* the children of "/iav" are created on the bus, with their resources */
static void krvpriv_iav_devices_test(struct kunit *test)
{
	struct device_node *iav = of_find_node_by_path("/iav");
	struct device_node *np, *sub;
	struct krvpriv_device *dev, *subdev, *bus;
	int n;

	KUNIT_ASSERT_NOT_NULL(test, iav);
	np = of_get_child_by_name(iav, "iavdev");
	KUNIT_ASSERT_NOT_NULL(test, np);
	// The look-up returns the device with a reference held, so dev stays valid until the put at
	// the end of the test.
	dev = of_find_krvpriv_device_by_node(np);
	KUNIT_ASSERT_NOT_NULL(test, dev);
	KUNIT_EXPECT_STREQ(test, dev_name(&dev->dev), "7f208000.iavdev");
	KUNIT_EXPECT_STREQ(test, dev->name, "7f208000.iavdev");
	/* twelve bytes of "reg": one memory resource; then the interrupt */
	KUNIT_ASSERT_EQ(test, dev->num_resources, 2u);
	KUNIT_EXPECT_EQ(test, dev->resource[0].start, (resource_size_t)0x7f208000);
	KUNIT_EXPECT_EQ(test, resource_size(&dev->resource[0]), (resource_size_t)0x100);
	// Mapping the same interrupt again yields the number it already has, so both ways must agree.
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq(dev, 0), irq_of_parse_and_map(np, 0));
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq(dev, 1), -ENXIO);
	KUNIT_EXPECT_PTR_EQ(test, of_find_krvpriv_device_by_match(t_iav_match), dev);
	krvpriv_device_put(dev);	/* the second look-up's reference */

	/* a "krvpriv-bus" child has its children created beneath it */
	sub = of_find_compatible_node(NULL, NULL, "korvantis,test-iav-sub");
	KUNIT_ASSERT_NOT_NULL(test, sub);
	subdev = of_find_krvpriv_device_by_node(sub);
	KUNIT_ASSERT_NOT_NULL(test, subdev);
	bus = to_krvpriv_device(subdev->dev.parent);
	KUNIT_EXPECT_TRUE(test, of_device_is_compatible(bus->dev.of_node, "krvpriv-bus"));
	KUNIT_EXPECT_TRUE(test, of_node_check_flag(bus->dev.of_node, OF_POPULATED_BUS));

	/* a node without compatible has no device; populating again creates none */
	n = t_bus_devices();
	// The count taken just before is the yardstick: a second device for a node would raise it even
	// if the call returned 0.
	KUNIT_EXPECT_EQ(test, of_krvpriv_bus_populate(iav, NULL), 0);
	KUNIT_EXPECT_EQ(test, t_bus_devices(), n);

	/* a driver whose match table matches binds to the node's device */
	{
		struct t_drv d = {
			.drv = { .probe = t_probe, .remove = t_remove,
				 .driver = { .name = "krvt-iav", .of_match_table = t_iav_match } },
		};

		KUNIT_ASSERT_EQ(test, krvpriv_driver_register(&d.drv), 0);
		KUNIT_EXPECT_EQ(test, d.probes, 1);
		KUNIT_EXPECT_PTR_EQ(test, d.probed, dev);
		krvpriv_driver_unregister(&d.drv);
	}

	krvpriv_device_put(subdev);
	krvpriv_device_put(dev);
	of_node_put(sub);
	of_node_put(np);
	of_node_put(iav);
}

/* a bundle without a device-tree node makes its own device, named after the driver */
static void krvpriv_bundle_test(struct kunit *test)
{
	static const struct resource res[] = { DEFINE_RES_IRQ(79) };
	struct t_drv d = {
		.drv = { .probe = t_probe, .remove = t_remove, .driver = { .name = "krvt-bundle" } },
	};
	struct krvpriv_device *dev;

	// The length 3 takes in the terminating zero of "ab", so the platform data can be compared as
	// a string below.
	dev = krvpriv_create_bundle(&d.drv, (struct resource *)res, 1, "ab", 3);
	KUNIT_ASSERT_FALSE(test, IS_ERR(dev));
	KUNIT_EXPECT_STREQ(test, dev_name(&dev->dev), "krvt-bundle");
	KUNIT_EXPECT_EQ(test, d.probes, 1);
	KUNIT_EXPECT_EQ(test, krvpriv_get_irq(dev, 0), 79);
	KUNIT_EXPECT_STREQ(test, (char *)dev->dev.platform_data, "ab");
	// The bundle call registered a driver and a device, so both have to be undone here.
	krvpriv_driver_unregister(&d.drv);
	krvpriv_device_unregister(dev);
}

static struct kunit_case krvpriv_cases[] = {
	KUNIT_CASE(krvpriv_names_test),
	KUNIT_CASE(krvpriv_resources_test),
	KUNIT_CASE(krvpriv_add_devices_test),
	KUNIT_CASE(krvpriv_bind_by_name_test),
	KUNIT_CASE(krvpriv_pm_test),
	KUNIT_CASE(krvpriv_iav_devices_test),
	KUNIT_CASE(krvpriv_bundle_test),
	{}
};

static struct kunit_suite krvpriv_suite = {
	.name = "krvpriv",
	.test_cases = krvpriv_cases,
};
kunit_test_suite(krvpriv_suite);
