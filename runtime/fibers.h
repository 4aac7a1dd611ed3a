// Host fibers for guest BIOS threads: cooperative stacks on the emulation
// thread, switched symmetrically (any fiber may switch to any other).
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxFiber PsxFiber;

// The emulation thread as a fiber (the same one on every call).
PsxFiber* psx_fiber_convert_thread(void);
// The running fiber; null while the thread was never converted.
PsxFiber* psx_fiber_current(void);
// A new fiber that runs entry(param) on its own stack; it must never return.
PsxFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void* param), void* param);
void psx_fiber_switch(PsxFiber* fiber);
// Frees a fiber that is not running (null ignored).
void psx_fiber_destroy(PsxFiber* fiber);
// The bounds of the running fiber's stack (the thread's own stack for the main fiber).
void psx_fiber_stack_bounds(uintptr_t* lo, uintptr_t* hi);
// The running fiber's stack top; 0 while the thread's own stack runs.
extern uintptr_t g_fiber_stack_top;

#ifdef __cplusplus
}
#endif
