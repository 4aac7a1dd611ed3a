// Environment switches (PSX_..., QUORVALIN_...). Each is read once and cached
// by the module that uses it, in an int that is -1 until read.
#pragma once

enum EnvSwitchRule {
    ENV_ON_WHEN_1,  // off unless the value starts with '1'
    ENV_OFF_WHEN_0, // on unless the value starts with '0'
};

// 1 when the variable is set and its first character is c.
int env_starts_with(const char* name, char c);
// 1 when the variable is set, not empty and does not start with '0'.
int env_set_not_0(const char* name);
// The variable parsed as a decimal integer; fallback when unset, empty or not a number.
long long env_decimal(const char* name, long long fallback);
// Reads the switch into *cache on first use and returns the cached value.
int env_switch(int* cache, const char* name, EnvSwitchRule rule);
