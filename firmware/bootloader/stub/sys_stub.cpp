/*
 * Stand-in system software: every core that arrives counts itself; core 0 shows its state and
 * how many cores arrived, then all wait for interrupts. Its name lives in the read-write region
 * so the line shows that region was loaded too.
 */
#include "stub_common.h"

__attribute__((section(".data.name"))) char SysStubName[] = "korvcam system software stub";
__attribute__((section(".data.arrived"))) volatile uint32_t SysStubArrived = 0;

extern "C" void stub_main(void)
{
    __atomic_fetch_add(&SysStubArrived, 1U, __ATOMIC_SEQ_CST);
    if (stub::coreId() != 0U)
        stub::waitForever();
    /* Cores 1-3 follow core 0 when they were released; give them a bounded while. */
    for (volatile uint32_t i = 0; i < 20000U && SysStubArrived < 4U; i++) {
    }
    stub::puts("\r\n");
    stub::puts(SysStubName);
    stub::puts(": core 0 at ");
    stub::state();
    stub::puts(", cores arrived: ");
    stub::putc((char)('0' + __atomic_load_n(&SysStubArrived, __ATOMIC_SEQ_CST)));
    stub::puts("\r\n");
    stub::waitForever();
}
