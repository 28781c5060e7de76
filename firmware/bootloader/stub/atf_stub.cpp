/*
 * Stand-in trusted firmware: shows how it was entered (exception level, MMU and caches, the
 * hand-off words in the AHB scratchpad) and waits for interrupts.
 */
#include "stub_common.h"

extern "C" void stub_main(void)
{
    volatile uint32_t *handoff = (volatile uint32_t *)0xE001B018UL;
    stub::puts("\r\nkorvcam trusted firmware stub: ");
    stub::state();
    stub::puts(", hand-off ");
    stub::hex32(handoff[0]);
    stub::putc(' ');
    stub::hex32(handoff[1]);
    stub::puts("\r\n");
    stub::waitForever();
}
