// Monotonic host clock on POSIX clock_gettime / clock_nanosleep.

#include "platform/clock.h"

#include <cerrno>
#include <ctime>

// Both functions use CLOCK_MONOTONIC, so a deadline computed from the first suits the second and
// wall-clock changes do not move it.
uint64_t platform_monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void platform_sleep_until_ns(uint64_t deadline_ns)
{
    timespec ts;
    ts.tv_sec = (time_t)(deadline_ns / 1000000000ull);
    ts.tv_nsec = (long)(deadline_ns % 1000000000ull);
    // The deadline is absolute, so resuming after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
