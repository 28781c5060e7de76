// SPDX-License-Identifier: GPL-2.0
/*
 * krvpriv: a second platform-style bus beside the platform bus.  The children of the
 * device-tree node "/iav" are created on it, so that only drivers of this bus (loaded
 * as modules) bind to them.
 */
#include <linux/err.h>
#include <linux/init.h>
#include <linux/ioport.h>
#include <linux/krvpriv.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_device.h>
#include <linux/of_irq.h>
#include <linux/slab.h>
#include <linux/string.h>

// Implements a bus with its own device and driver registration, and fills it from the device tree.
// The bus is registered at core_initcall time; at late_initcall time the children of "/iav" become
// devices, each with its registers and interrupts as resources, and nodes marked as buses are
// descended into. Drivers bind by device-tree table or by name, and small wrappers pass the driver
// core's calls on to them. Devices are reference counted: after krvpriv_device_alloc they are
// given up with krvpriv_device_put, never with kfree. This device is the parent of those that name
// no other.
static struct device krvpriv_bus = {
	.init_name = "krvpriv",
};

// Device and name share one allocation, so the name lives exactly as long as the device.
struct krvpriv_object {
	struct krvpriv_device pdev;
	char name[];
};

// Runs when the last reference goes. It frees the resource array and platform data with kfree, so
// both must be kmalloc memory owned by the device, and it drops the node reference taken at
// creation.
static void krvpriv_device_release(struct device *dev)
{
	struct krvpriv_object *pa = container_of(dev, struct krvpriv_object, pdev.dev);

	of_node_put(pa->pdev.dev.of_node);
	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.resource);
	kfree(pa);
}

// Returns an initialised but not yet added device whose single reference belongs to the caller.
// The name is copied, so the caller may free its own at once.
struct krvpriv_device *krvpriv_device_alloc(const char *name, int id)
{
	struct krvpriv_object *pa;

	// sizeof(*pa) does not count the flexible array, so the text and its terminating zero are
	// added.
	pa = kzalloc(sizeof(*pa) + strlen(name) + 1, GFP_KERNEL);
	if (!pa)
		return NULL;
	strcpy(pa->name, name);
	pa->pdev.name = pa->name;
	pa->pdev.id = id;
	device_initialize(&pa->pdev.dev);
	pa->pdev.dev.release = krvpriv_device_release;
	return &pa->pdev;
}
EXPORT_SYMBOL_GPL(krvpriv_device_alloc);

// Replaces the device's resources with a copy of the given array; a null array just removes them.
// The copy is made before the old array is freed, so a failed allocation leaves the device
// unchanged.
int krvpriv_device_add_resources(struct krvpriv_device *pdev, const struct resource *res,
				 unsigned int num)
{
	struct resource *r = NULL;

	if (res) {
		r = kmemdup(res, sizeof(*res) * num, GFP_KERNEL);
		if (!r)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = r ? num : 0;
	return 0;
}
EXPORT_SYMBOL_GPL(krvpriv_device_add_resources);

// Works like krvpriv_device_add_resources: copy first, then swap, and null clears the data.
int krvpriv_device_add_data(struct krvpriv_device *pdev, const void *data, size_t size)
{
	void *d = NULL;

	if (data) {
		d = kmemdup(data, size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}
EXPORT_SYMBOL_GPL(krvpriv_device_add_data);

// A parent set beforehand wins; otherwise memory and port ranges go under the global roots. Other
// types, such as interrupts, yield NULL and are not claimed.
static struct resource *krvpriv_res_parent(struct resource *r)
{
	if (r->parent)
		return r->parent;
	if (resource_type(r) == IORESOURCE_MEM)
		return &iomem_resource;
	if (resource_type(r) == IORESOURCE_IO)
		return &ioport_resource;
	return NULL;
}

// Releases the entries below upto, last one first. The parent test passes over entries that were
// never inserted into a resource tree.
static void krvpriv_release_resources(struct krvpriv_device *pdev, int upto)
{
	while (--upto >= 0) {
		struct resource *r = &pdev->resource[upto];
		unsigned long type = resource_type(r);

		if ((type == IORESOURCE_MEM || type == IORESOURCE_IO) && r->parent)
			release_resource(r);
	}
}

// Names the device, claims its ranges and makes it visible. The embedded device must already be
// initialised. On failure the claimed ranges are given back but the reference stays with the
// caller.
int krvpriv_device_add(struct krvpriv_device *pdev)
{
	u32 i;
	int ret;

	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &krvpriv_bus;
	pdev->dev.bus = &krvpriv_bus_type;

	// Name "foo" with id 2 becomes "foo.2"; id -1 gives plain "foo".
	if (pdev->id != -1)
		dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
	else
		dev_set_name(&pdev->dev, "%s", pdev->name);

	for (i = 0; i < pdev->num_resources; i++) {
		struct resource *p, *r = &pdev->resource[i];

		// Needs the device name, so the naming above has to come first.
		if (!r->name)
			r->name = dev_name(&pdev->dev);
		p = krvpriv_res_parent(r);
		if (p && insert_resource(p, r)) {
			dev_err(&pdev->dev, "%s: failed to claim resource %d\n",
				dev_name(&pdev->dev), i);
			// Passing i gives back entries 0 to i - 1, as entry i itself was not claimed.
			krvpriv_release_resources(pdev, i);
			return -EBUSY;
		}
	}

	pr_debug("Registering krvpriv device '%s'. Parent at %s\n", dev_name(&pdev->dev),
		 dev_name(pdev->dev.parent));
	// Comes after the claims, because a matching driver may be probed from within this call.
	ret = device_add(&pdev->dev);
	if (ret)
		krvpriv_release_resources(pdev, pdev->num_resources);
	return ret;
}
EXPORT_SYMBOL_GPL(krvpriv_device_add);

// For devices that did not come from krvpriv_device_alloc, which has already done the
// initialisation.
int krvpriv_device_register(struct krvpriv_device *pdev)
{
	device_initialize(&pdev->dev);
	return krvpriv_device_add(pdev);
}
EXPORT_SYMBOL_GPL(krvpriv_device_register);

void krvpriv_device_del(struct krvpriv_device *pdev)
{
	if (!pdev)
		return;
	// Unbinds the driver first, so the ranges are released when it no longer uses them. The
	// caller's reference remains.
	device_del(&pdev->dev);
	krvpriv_release_resources(pdev, pdev->num_resources);
}
EXPORT_SYMBOL_GPL(krvpriv_device_del);

void krvpriv_device_put(struct krvpriv_device *pdev)
{
	if (pdev)
		put_device(&pdev->dev);
}
EXPORT_SYMBOL_GPL(krvpriv_device_put);

void krvpriv_device_unregister(struct krvpriv_device *pdev)
{
	if (!pdev)
		return;
	// The put may free the device, so pdev must not be touched afterwards.
	krvpriv_device_del(pdev);
	krvpriv_device_put(pdev);
}
EXPORT_SYMBOL_GPL(krvpriv_device_unregister);

int krvpriv_add_devices(struct krvpriv_device **devs, int num)
{
	int i, ret;

	for (i = 0; i < num; i++) {
		ret = krvpriv_device_register(devs[i]);
		if (ret) {
			// Failure at index i takes back devices i - 1 down to 0, so no earlier device of the
			// list stays registered.
			while (--i >= 0)
				krvpriv_device_unregister(devs[i]);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(krvpriv_add_devices);

static struct resource *krvpriv_get_resource(struct krvpriv_device *dev, unsigned long type,
					     unsigned int num)
{
	u32 i;

	for (i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		// num counts down only on entries of the wanted type, as the decrement sits behind the
		// type test. With memory, irq, irq and num 1, the third entry is returned.
		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return NULL;
}

int krvpriv_get_irq(struct krvpriv_device *dev, unsigned int num)
{
	struct resource *r;

	if (!dev)
		return -ENODEV;
	r = krvpriv_get_resource(dev, IORESOURCE_IRQ, num);
	if (!r)
		return -ENXIO;
	// The low flag bits of an interrupt resource hold its trigger type, which is applied before
	// the number is handed out.
	if (r->flags & 0xff)
		irq_set_irq_type(r->start, r->flags & IORESOURCE_BITS);
	return r->start;
}
EXPORT_SYMBOL_GPL(krvpriv_get_irq);

int krvpriv_get_irq_by_name(struct krvpriv_device *dev, const char *name)
{
	u32 i;

	if (!dev)
		return -ENODEV;
	for (i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		// Resources may be unnamed, hence the null test before strcmp.
		if (resource_type(r) == IORESOURCE_IRQ && r->name && !strcmp(r->name, name))
			return r->start;
	}
	return -ENXIO;
}
EXPORT_SYMBOL_GPL(krvpriv_get_irq_by_name);

// Needs no check of drv->probe, because krvpriv_driver_register installs this wrapper only when
// the driver has one. The same holds for remove and shutdown.
static int krvpriv_drv_probe(struct device *_dev)
{
	struct krvpriv_driver *drv = to_krvpriv_driver(_dev->driver);

	return drv->probe(to_krvpriv_device(_dev));
}

static int krvpriv_drv_remove(struct device *_dev)
{
	struct krvpriv_driver *drv = to_krvpriv_driver(_dev->driver);

	drv->remove(to_krvpriv_device(_dev));
	return 0;
}

static void krvpriv_drv_shutdown(struct device *_dev)
{
	struct krvpriv_driver *drv = to_krvpriv_driver(_dev->driver);

	drv->shutdown(to_krvpriv_device(_dev));
}

int krvpriv_driver_register(struct krvpriv_driver *drv)
{
	drv->driver.bus = &krvpriv_bus_type;
	// A missing callback stays NULL towards the driver core instead of becoming a wrapper that
	// would call a null pointer.
	drv->driver.probe = drv->probe ? krvpriv_drv_probe : NULL;
	drv->driver.remove = drv->remove ? krvpriv_drv_remove : NULL;
	drv->driver.shutdown = drv->shutdown ? krvpriv_drv_shutdown : NULL;
	return driver_register(&drv->driver);
}
EXPORT_SYMBOL_GPL(krvpriv_driver_register);

void krvpriv_driver_unregister(struct krvpriv_driver *drv)
{
	driver_unregister(&drv->driver);
}
EXPORT_SYMBOL_GPL(krvpriv_driver_unregister);

static int krvpriv_match_node(struct device *dev, const void *data)
{
	// Devices without a node are excluded first, so looking for a null node finds nothing.
	return dev->of_node && dev->of_node == data;
}

static int krvpriv_match_table(struct device *dev, const void *data)
{
	return dev->of_node && of_match_node(data, dev->of_node) != NULL;
}

// The device found carries a reference from bus_find_device, which the caller has to drop with
// krvpriv_device_put.
struct krvpriv_device *of_find_krvpriv_device_by_node(struct device_node *np)
{
	struct device *dev = bus_find_device(&krvpriv_bus_type, NULL, np, krvpriv_match_node);

	return dev ? to_krvpriv_device(dev) : NULL;
}
EXPORT_SYMBOL_GPL(of_find_krvpriv_device_by_node);

// Returns the first device whose node matches the table, with a reference held for the caller.
struct krvpriv_device *of_find_krvpriv_device_by_match(const struct of_device_id *matches)
{
	struct device *dev;

	if (!matches)
		return NULL;
	dev = bus_find_device(&krvpriv_bus_type, NULL, matches, krvpriv_match_table);
	return dev ? to_krvpriv_device(dev) : NULL;
}
EXPORT_SYMBOL_GPL(of_find_krvpriv_device_by_match);

// Pairs a driver with one device. A device already on the bus that fits the driver's table is used
// as it is; res and data matter only when a new one has to be made.
struct krvpriv_device *krvpriv_create_bundle(struct krvpriv_driver *driver,
					     struct resource *res, unsigned int n_res,
					     const void *data, size_t size)
{
	struct krvpriv_device *pdev;
	int ret;

	pdev = of_find_krvpriv_device_by_match(driver->driver.of_match_table);
	if (pdev) {
		ret = krvpriv_driver_register(driver);
		if (!ret)
			return pdev;
		krvpriv_device_del(pdev);
		krvpriv_device_put(pdev);	/* the reference of the look-up */
		krvpriv_device_put(pdev);
		return ERR_PTR(ret);
	}

	// The device takes the driver's name, so krvpriv_match pairs them by name when the driver is
	// registered below.
	pdev = krvpriv_device_alloc(driver->driver.name, -1);
	if (!pdev)
		return ERR_PTR(-ENOMEM);
	ret = krvpriv_device_add_resources(pdev, res, n_res);
	if (!ret)
		ret = krvpriv_device_add_data(pdev, data, size);
	if (ret)
		goto err_put;
	ret = krvpriv_device_add(pdev);
	if (ret)
		goto err_put;
	ret = krvpriv_driver_register(driver);
	if (ret) {
		// Here the device has been added, so it must be unregistered; the earlier failures need
		// just the put at err_put.
		krvpriv_device_unregister(pdev);
		return ERR_PTR(ret);
	}
	return pdev;

err_put:
	krvpriv_device_put(pdev);
	return ERR_PTR(ret);
}
EXPORT_SYMBOL_GPL(krvpriv_create_bundle);

/* ---- the bus ------------------------------------------------------------------------ */

static int krvpriv_match(struct device *dev, struct device_driver *drv)
{
	struct krvpriv_device *pdev = to_krvpriv_device(dev);

	// The device-tree table is tried first; the name comparison is the fallback, and also serves
	// devices without a node.
	if (of_driver_match_device(dev, drv))
		return 1;
	return strcmp(pdev->name, drv->name) == 0;
}

// Defines a bus callback that forwards to the bound driver. An unbound device, or a driver without
// that callback, yields 0 and so does not stop the power transition.
#define KRVPRIV_PM_OP(op)							\
static int krvpriv_pm_##op(struct device *dev)					\
{										\
	const struct dev_pm_ops *pm = dev->driver ? dev->driver->pm : NULL;	\
										\
	return pm && pm->op ? pm->op(dev) : 0;					\
}

KRVPRIV_PM_OP(prepare)
KRVPRIV_PM_OP(suspend)
KRVPRIV_PM_OP(resume)
KRVPRIV_PM_OP(freeze)
KRVPRIV_PM_OP(thaw)
KRVPRIV_PM_OP(poweroff)
KRVPRIV_PM_OP(restore)
KRVPRIV_PM_OP(suspend_noirq)
KRVPRIV_PM_OP(resume_noirq)
KRVPRIV_PM_OP(freeze_noirq)
KRVPRIV_PM_OP(thaw_noirq)
KRVPRIV_PM_OP(poweroff_noirq)
KRVPRIV_PM_OP(restore_noirq)

static void krvpriv_pm_complete(struct device *dev)
{
	// Written out by hand because complete returns nothing, which the macro's return expression
	// cannot express.
	const struct dev_pm_ops *pm = dev->driver ? dev->driver->pm : NULL;

	if (pm && pm->complete)
		pm->complete(dev);
}

static const struct dev_pm_ops krvpriv_dev_pm_ops = {
	.prepare = krvpriv_pm_prepare,
	.complete = krvpriv_pm_complete,
	.suspend = krvpriv_pm_suspend,
	.resume = krvpriv_pm_resume,
	.freeze = krvpriv_pm_freeze,
	.thaw = krvpriv_pm_thaw,
	.poweroff = krvpriv_pm_poweroff,
	.restore = krvpriv_pm_restore,
	.suspend_noirq = krvpriv_pm_suspend_noirq,
	.resume_noirq = krvpriv_pm_resume_noirq,
	.freeze_noirq = krvpriv_pm_freeze_noirq,
	.thaw_noirq = krvpriv_pm_thaw_noirq,
	.poweroff_noirq = krvpriv_pm_poweroff_noirq,
	.restore_noirq = krvpriv_pm_restore_noirq,
};

struct bus_type krvpriv_bus_type = {
	.name = "krvpriv",
	.match = krvpriv_match,
	.pm = &krvpriv_dev_pm_ops,
};
EXPORT_SYMBOL_GPL(krvpriv_bus_type);

static int __init krvpriv_bus_init(void)
{
	int error;

	// The parent device comes first, since devices on the bus hang below it by default; it is
	// removed again if the bus cannot be registered.
	error = device_register(&krvpriv_bus);
	if (error) {
		put_device(&krvpriv_bus);
		return error;
	}
	error = bus_register(&krvpriv_bus_type);
	if (error)
		device_unregister(&krvpriv_bus);
	return error;
}
core_initcall(krvpriv_bus_init);

/* ---- devices from the device tree --------------------------------------------------- */

/* "<address>.<node name>", or the node names up to the root when there is no address */
static char *krvpriv_make_bus_id(struct device_node *node)
{
	// Builds the name from the node upwards and stops at the first node with "reg". A node "dsp"
	// without one, below "bus" at 0x1000, becomes "1000.bus:dsp"; with no address on the way the
	// result is like "iav:dsp". The caller frees the string.
	char *name = NULL, *n;
	const __be32 *reg;

	while (node->parent) {
		reg = of_get_property(node, "reg", NULL);
		if (reg)
			n = name ? kasprintf(GFP_KERNEL, "%x.%pOFn:%s", be32_to_cpup(reg), node, name)
				 : kasprintf(GFP_KERNEL, "%x.%pOFn", be32_to_cpup(reg), node);
		else
			n = name ? kasprintf(GFP_KERNEL, "%s:%s", kbasename(node->full_name), name)
				 : kasprintf(GFP_KERNEL, "%s", kbasename(node->full_name));
		// The old string has just been copied into the new one. A failed allocation leaves NULL,
		// which ends the loop and is returned.
		kfree(name);
		name = n;
		if (!name || reg)
			break;
		node = node->parent;
	}
	return name;
}

static int of_krvpriv_bus_create(struct device_node *np, struct device *parent);

static int of_krvpriv_children(struct device_node *bus, struct device *parent)
{
	struct device_node *child;
	int rc = 0;

	for_each_child_of_node(bus, child) {
		rc = of_krvpriv_bus_create(child, parent);
		if (rc) {
			// The loop holds a reference on the current child, and leaving it early means dropping
			// that by hand.
			of_node_put(child);
			break;
		}
	}
	of_node_set_flag(bus, OF_POPULATED_BUS);
	return rc;
}

// Creates the device of one node and, for a bus node, those of its children. A node that cannot be
// turned into a device returns 0 as well, so its siblings are still handled.
static int of_krvpriv_bus_create(struct device_node *np, struct device *parent)
{
	struct krvpriv_device *dev;
	struct resource *res;
	const __be32 *reg;
	char *name;
	int nreg = 0, nirq, len, i;

	if (!of_get_property(np, "compatible", NULL))
		return 0;
	// The flag keeps a second pass from creating the same device twice; the error path clears it
	// so that a later pass may try again.
	if (of_node_test_and_set_flag(np, OF_POPULATED))
		return 0;

	name = krvpriv_make_bus_id(np);
	dev = name ? krvpriv_device_alloc(name, -1) : NULL;
	kfree(name);
	if (!dev)
		goto err_clear;

	reg = of_get_property(np, "reg", &len);
	// An entry is one 32-bit address and one 32-bit size, so a property of 16 bytes has two.
	if (reg)
		nreg = len / 8;
	nirq = of_irq_count(np);
	if (nreg + nirq) {
		res = kcalloc(nreg + nirq, sizeof(*res), GFP_KERNEL);
		if (!res)
			goto err_put;
		for (i = 0; i < nreg; i++) {
			res[i].start = be32_to_cpu(reg[2 * i]);
			// The end is inclusive: start 0x1000 with size 0x100 ends at 0x10ff.
			res[i].end = res[i].start + be32_to_cpu(reg[2 * i + 1]) - 1;
			res[i].flags = IORESOURCE_MEM;
		}
		of_irq_to_resource_table(np, res + nreg, nirq);
		// The array now belongs to the device and is freed by krvpriv_device_release.
		dev->resource = res;
		dev->num_resources = nreg + nirq;
	}

	dev->dev.of_node = of_node_get(np);
	dev->dev.fwnode = of_fwnode_handle(np);
	dev->dev.parent = parent ? parent : &krvpriv_bus;
	of_dma_configure(&dev->dev, np, true);

	if (krvpriv_device_add(dev))
		goto err_put;

	// Only nodes compatible with "krvpriv-bus" are descended into, with this device as the
	// children's parent.
	if (of_device_is_compatible(np, "krvpriv-bus"))
		return of_krvpriv_children(np, &dev->dev);
	return 0;

err_put:
	// Dropping the only reference also frees the resources and the node reference, so nothing else
	// needs undoing but the flag.
	krvpriv_device_put(dev);
err_clear:
	of_node_clear_flag(np, OF_POPULATED);
	return 0;
}

int of_krvpriv_bus_populate(struct device_node *np, struct device *parent)
{
	return of_krvpriv_children(np, parent);
}
EXPORT_SYMBOL_GPL(of_krvpriv_bus_populate);

static int __init of_krvpriv_populate(void)
{
	struct device_node *iav = of_find_node_by_path("/iav");

	if (!iav)
		return -EINVAL;
	of_krvpriv_bus_populate(iav, NULL);
	of_node_put(iav);
	return 0;
}
// Runs long after core_initcall, so the bus exists by the time devices are added to it.
late_initcall(of_krvpriv_populate);
