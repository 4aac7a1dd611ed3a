// Host time: a monotonic clock in nanoseconds and an absolute sleep on it.
#pragma once

#include <cstdint>

uint64_t platform_monotonic_ns();
// Sleeps until the monotonic clock reads deadline_ns (returns at once when past).
void platform_sleep_until_ns(uint64_t deadline_ns);
