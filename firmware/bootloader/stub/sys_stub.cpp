/*
 * Stand-in system software: every core that arrives keeps the system control register it runs
 * with and counts itself; core 0 waits until all four are there (at most 100 ms of the generic
 * timer), shows its state and how many cores arrived, then all wait for interrupts. Its name
 * lives in the read-write region so the line shows that region was loaded too.
 */
#include "stub_common.h"

__attribute__((section(".data.name"))) char SysStubName[] = "korvcam system software stub";
__attribute__((section(".data.arrived"))) volatile uint32_t SysStubArrived = 0;
/* Each core's system control register at its arrival (0 for a core that never came). */
__attribute__((section(".data.arrived"))) volatile uint64_t SysStubCoreSctlr[4] = {0, 0, 0, 0};

namespace {

constexpr uint32_t kCores = 4U;

uint64_t Counter()
{
    uint64_t v;
    __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(v));
    return v;
}

uint64_t CounterHz()
{
    uint64_t v;
    __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(v));
    return v;
}

}  // namespace

extern "C" void stub_main(void)
{
    const uint32_t core = stub::coreId();
    SysStubCoreSctlr[core] = stub::sctlr();
    __atomic_fetch_add(&SysStubArrived, 1U, __ATOMIC_SEQ_CST);
    if (core != 0U)
        stub::waitForever();
    /* Cores 1-3 follow core 0 when they were released. */
    const uint64_t start = Counter(), bound = CounterHz() / 10U;
    while (__atomic_load_n(&SysStubArrived, __ATOMIC_SEQ_CST) < kCores && Counter() - start < bound) {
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
