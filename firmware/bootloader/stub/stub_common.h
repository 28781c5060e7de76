/*
 * What the two stand-in images share: console output on UART 0 (already set up by the
 * bootloader) and the state of the core they run on.
 */
#ifndef KORV_STUB_COMMON_H
#define KORV_STUB_COMMON_H

#include <stdint.h>

namespace stub {

inline void putc(char c)
{
    volatile uint32_t *uart = (volatile uint32_t *)0xE8005000UL;
    while ((uart[0x14 / 4] & 0x20U) == 0U) {
    }
    uart[0] = (uint8_t)c;
}

inline void puts(const char *s)
{
    while (*s != '\0')
        putc(*s++);
}

inline void hex32(uint32_t v)
{
    puts("0x");
    for (int i = 28; i >= 0; i -= 4)
        putc("0123456789ABCDEF"[(v >> i) & 0xFU]);
}

inline uint32_t currentEl()
{
    uint64_t el;
    __asm__ volatile("mrs %0, CurrentEL" : "=r"(el));
    return (uint32_t)((el >> 2) & 3U);
}

inline uint32_t coreId()
{
    uint64_t mpidr;
    __asm__ volatile("mrs %0, mpidr_el1" : "=r"(mpidr));
    return (uint32_t)(mpidr & 3U);
}

inline uint64_t sctlr()
{
    uint64_t v = 0;
    switch (currentEl()) {
    case 3: __asm__ volatile("mrs %0, sctlr_el3" : "=r"(v)); break;
    case 2: __asm__ volatile("mrs %0, sctlr_el2" : "=r"(v)); break;
    default: __asm__ volatile("mrs %0, sctlr_el1" : "=r"(v)); break;
    }
    return v;
}

/* "EL3, MMU off, I-cache off, D-cache off" */
inline void state()
{
    const uint64_t s = sctlr();
    puts("EL");
    putc((char)('0' + currentEl()));
    puts((s & 1U) ? ", MMU on" : ", MMU off");
    puts((s & (1U << 12)) ? ", I-cache on" : ", I-cache off");
    puts((s & (1U << 2)) ? ", D-cache on" : ", D-cache off");
}

[[noreturn]] inline void waitForever()
{
    for (;;)
        __asm__ volatile("wfi");
}

}  // namespace stub

#endif
