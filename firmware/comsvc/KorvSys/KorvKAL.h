/*
 * Kernel-abstraction layer, in its form for builds without an RTOS: one thread of execution and
 * no interrupt taken, so every lock succeeds at once.
 */
#ifndef KORV_KAL_H
#define KORV_KAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An RTOS mutex object; opaque, never initialised or inspected without an RTOS. */
typedef struct {
    uint8_t Opaque[96];
} KORV_KAL_MUTEX_t;

#define KORV_KAL_WAIT_FOREVER 0xFFFFFFFFU

/* The heap lock object used by the C library's allocator hooks. */
extern KORV_KAL_MUTEX_t _KorvNewlibMutex;

int KorvKAL_MutexTake(KORV_KAL_MUTEX_t *pMutex, uint32_t Timeout);
int KorvKAL_MutexGive(KORV_KAL_MUTEX_t *pMutex);
int KorvKAL_IsInISR(void);

struct _reent;
/* Heap lock hooks called by the C library's allocator. */
void __malloc_lock(struct _reent *pReent);
void __malloc_unlock(struct _reent *pReent);

#ifdef __cplusplus
}
#endif

#endif
