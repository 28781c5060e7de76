/*
 * No-RTOS kernel-abstraction stubs and the allocator's lock hooks built on them.
 */
#include "KorvKAL.h"

#include <stddef.h>
extern "C" {
#include <sys/lock.h>   /* a C header without C++ guards */
}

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

/* Kept out of line and opaque to the optimiser: they are the one place the heap is locked
 * (an RTOS build links real mutexes behind the stubs), whoever asks. */
__attribute__((noipa)) void __malloc_lock(struct _reent *pReent)
{
    (void)pReent;
    if (KorvKAL_IsInISR() != 0)
        KAL_HaltCore();
    (void)KorvKAL_MutexTake(&_KorvNewlibMutex, KORV_KAL_WAIT_FOREVER);
}

__attribute__((noipa)) void __malloc_unlock(struct _reent *pReent)
{
    (void)pReent;
    if (KorvKAL_IsInISR() != 0)
        KAL_HaltCore();
    (void)KorvKAL_MutexGive(&_KorvNewlibMutex);
}

/*
 * The C library's locks. Its allocator takes the library-wide recursive lock through these
 * retarget hooks, not through __malloc_lock: that lock is the heap lock and runs the hooks
 * above; the library's other locks need nothing without an RTOS. Every hook of the library's
 * lock module is defined here, so its no-op versions are never linked beside them.
 */
struct __lock {
    int Unused;
};
struct __lock __lock___libc_recursive_mutex;

void __retarget_lock_init(_LOCK_T *pLock)
{
    (void)pLock;
}

void __retarget_lock_init_recursive(_LOCK_T *pLock)
{
    (void)pLock;
}

void __retarget_lock_close(_LOCK_T Lock)
{
    (void)Lock;
}

void __retarget_lock_close_recursive(_LOCK_T Lock)
{
    (void)Lock;
}

void __retarget_lock_acquire(_LOCK_T Lock)
{
    (void)Lock;
}

void __retarget_lock_acquire_recursive(_LOCK_T Lock)
{
    if (Lock == &__lock___libc_recursive_mutex)
        __malloc_lock(nullptr);
}

int __retarget_lock_try_acquire(_LOCK_T Lock)
{
    (void)Lock;
    return 1;
}

int __retarget_lock_try_acquire_recursive(_LOCK_T Lock)
{
    __retarget_lock_acquire_recursive(Lock);
    return 1;
}

void __retarget_lock_release(_LOCK_T Lock)
{
    (void)Lock;
}

void __retarget_lock_release_recursive(_LOCK_T Lock)
{
    if (Lock == &__lock___libc_recursive_mutex)
        __malloc_unlock(nullptr);
}

} // extern "C"
