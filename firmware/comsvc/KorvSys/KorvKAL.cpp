/*
 * No-RTOS kernel-abstraction stubs and the allocator's lock hooks built on them.
 */
#include "KorvKAL.h"

#include <stddef.h>

static_assert(sizeof(KORV_KAL_MUTEX_t) == 96);

extern "C" {

KORV_KAL_MUTEX_t _KorvNewlibMutex;

int KorvKAL_MutexTake(KORV_KAL_MUTEX_t *pMutex, uint32_t Timeout)
{
    (void)pMutex;
    (void)Timeout;
    return 0;
}

int KorvKAL_MutexGive(KORV_KAL_MUTEX_t *pMutex)
{
    (void)pMutex;
    return 0;
}

int KorvKAL_IsInISR(void)
{
    return 0;
}

/* Taking a lock from an interrupt handler is a programming error: stop this core for good. */
[[noreturn]] static void KAL_HaltCore(void)
{
    __asm__ volatile("msr daifset, #3" ::: "memory");
    for (;;)
        __asm__ volatile("sev\n\twfe" ::: "memory");
}

void __malloc_lock(struct _reent *pReent)
{
    (void)pReent;
    if (KorvKAL_IsInISR() != 0)
        KAL_HaltCore();
    (void)KorvKAL_MutexTake(&_KorvNewlibMutex, KORV_KAL_WAIT_FOREVER);
}

void __malloc_unlock(struct _reent *pReent)
{
    (void)pReent;
    if (KorvKAL_IsInISR() != 0)
        KAL_HaltCore();
    (void)KorvKAL_MutexGive(&_KorvNewlibMutex);
}

} // extern "C"
