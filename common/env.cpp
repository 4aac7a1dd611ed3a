// Environment switch readers shared by every module.

#include "common/env.h"

#include <cerrno>
#include <cstdlib>

int env_starts_with(const char* name, char c)
{
    const char* value = std::getenv(name);
    return value && value[0] == c;
}

long long env_decimal(const char* name, long long fallback)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(value, &end, 10);
    // The end pointer only has to move, so "12abc" gives 12. A number beyond 64 bits gives the
    // fallback instead of strtoll's clamped limit.
    if (end == value || errno == ERANGE)
        return fallback;
    return parsed;
}

int env_set_not_0(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

int env_switch(int* cache, const char* name, EnvSwitchRule rule)
{
    // An unset variable starts with neither character, so it reads as off under ENV_ON_WHEN_1 and
    // on under ENV_OFF_WHEN_0.
    if (*cache < 0) {
        *cache = rule == ENV_ON_WHEN_1 ? env_starts_with(name, '1') : !env_starts_with(name, '0');
    }
    return *cache;
}
