// Atomic replacement of a file: either the new contents are in place, complete
// and on disk, or the old file is untouched. For every file whose loss would
// lose user data (settings, options, memory cards, savestates).
#pragma once

#include <cstddef>

// Writes data to a temporary file in the target's folder, checks every write,
// syncs it, renames it over path and syncs the folder. Returns false (and
// removes the temporary file) when any step fails.
bool atomic_file_write(const char* path, const void* data, std::size_t size);
