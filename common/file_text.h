// Text files read whole up to a bound, so a device or an endless file in a
// settings file's place cannot fill memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// At most limit bytes of f from where it stands; fewer at its end or on an error.
std::string read_at_most(std::FILE* f, std::size_t limit);
