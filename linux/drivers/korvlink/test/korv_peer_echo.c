// SPDX-License-Identifier: GPL-2.0
/*
 * The simulated RTOS's echo channels. Linux's echo client sends back whatever the RTOS
 * sends on them; the peer keeps what comes back (the last message of each channel) for
 * the tests, and originates messages only when a test asks (korv_peer_reply()).
 */

#include <linux/korvlink/test/korv_peer.h>

const struct korv_peer_service korv_peer_echo_ca9_b = {
	.name = "echo_ca9_b",
	.addr = 0x400,
};

const struct korv_peer_service korv_peer_echo_arm11 = {
	.name = "echo_arm11",
	.addr = 0x401,
};

const struct korv_peer_service korv_peer_echo_cortex = {
	.name = "echo_cortex",
	.addr = 0x402,
};
