/* SPDX-License-Identifier: GPL-2.0 */
/* Internals of link control, shared with its tests. */
#ifndef _RPMSG_LINKCTRL_INTERNAL_H
#define _RPMSG_LINKCTRL_INTERNAL_H

/* runs the PM notifier as the PM core would for event */
int linkctrl_pm_event(unsigned long event);
/* takes one ACK that no request has waited for yet */
bool linkctrl_take_ack(void);
/* the Wi-Fi text as last received */
const char *linkctrl_wifi_text(void);
/* the channel's device, NULL while none is bound */
struct rpmsg_device *linkctrl_rpdev(void);

#endif
