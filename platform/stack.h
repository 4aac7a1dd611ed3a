// The stack bounds of the calling host thread.
#pragma once

#include <cstdint>

// Lowest and one-past-highest address of the calling thread's stack (cached per thread).
void platform_thread_stack_bounds(uintptr_t* lo, uintptr_t* hi);
