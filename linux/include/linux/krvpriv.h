/* SPDX-License-Identifier: GPL-2.0 */
/*
 * krvpriv: a private platform-style bus.  The devices of the device-tree node "/iav" are
 * created on it instead of on the platform bus, so only drivers registered on this bus
 * bind to them.
 */
#ifndef _LINUX_KRVPRIV_H
#define _LINUX_KRVPRIV_H

#include <linux/device.h>
#include <linux/ioport.h>
#include <linux/mod_devicetable.h>

struct krvpriv_device {
	const char *name;
	int id;
	struct device dev;
	u32 num_resources;
	struct resource *resource;
};

#define to_krvpriv_device(x) container_of((x), struct krvpriv_device, dev)

struct krvpriv_driver {
	int (*probe)(struct krvpriv_device *pdev);
	void (*remove)(struct krvpriv_device *pdev);
	void (*shutdown)(struct krvpriv_device *pdev);
	void *reserved0;	/* never called by the bus */
	void *reserved1;
	struct device_driver driver;
};

#define to_krvpriv_driver(drv) container_of((drv), struct krvpriv_driver, driver)

extern struct bus_type krvpriv_bus_type;

struct krvpriv_device *krvpriv_device_alloc(const char *name, int id);
int krvpriv_device_add_resources(struct krvpriv_device *pdev, const struct resource *res,
				 unsigned int num);
int krvpriv_device_add_data(struct krvpriv_device *pdev, const void *data, size_t size);
int krvpriv_device_add(struct krvpriv_device *pdev);
int krvpriv_device_register(struct krvpriv_device *pdev);
int krvpriv_add_devices(struct krvpriv_device **devs, int num);
void krvpriv_device_del(struct krvpriv_device *pdev);
void krvpriv_device_unregister(struct krvpriv_device *pdev);
void krvpriv_device_put(struct krvpriv_device *pdev);

int krvpriv_get_irq(struct krvpriv_device *dev, unsigned int num);
int krvpriv_get_irq_by_name(struct krvpriv_device *dev, const char *name);

int krvpriv_driver_register(struct krvpriv_driver *drv);
void krvpriv_driver_unregister(struct krvpriv_driver *drv);

struct krvpriv_device *krvpriv_create_bundle(struct krvpriv_driver *driver,
					     struct resource *res, unsigned int n_res,
					     const void *data, size_t size);

struct krvpriv_device *of_find_krvpriv_device_by_node(struct device_node *np);
struct krvpriv_device *of_find_krvpriv_device_by_match(const struct of_device_id *matches);

/* creates the bus devices of the children of np (a "/iav"-like node) beneath parent */
int of_krvpriv_bus_populate(struct device_node *np, struct device *parent);

#endif
