// Atomic replacement of a file: either the new contents are in place, complete
// and on disk, or the old file is untouched. For every file whose loss would
// lose user data (settings, options, memory cards, savestates).
#pragma once

#include <cstddef>
#include <string>

// Writes data to a temporary file in the target's folder, checks every write,
// syncs it, renames it over path and syncs the folder. Returns false (and
// removes the temporary file) when any step fails.
bool atomic_file_write(const char* path, const void* data, std::size_t size);

// Writes size bytes to fd, going on after short writes and interruptions;
// the bytes written, fewer than size when a write failed (errno then says why).
std::size_t write_fully(int fd, const void* data, std::size_t size);

// Syncs a folder, so that a rename into it or a file created in it is on disk.
bool sync_folder(const char* path);

// The same replacement in two steps, for a caller that must not wait for the
// disk: prepare writes the temporary file (the step that meets a full disk or
// a folder that cannot be written), commit syncs it, renames it over the
// target and syncs the folder; commit may run on another thread. Each returns
// false, having removed the temporary file, when a step fails. A prepared
// write is committed or abandoned exactly once.
struct AtomicFileWrite {
    int fd = -1;
    std::string temp, target;
};
bool atomic_file_prepare(const char* path, const void* data, std::size_t size, AtomicFileWrite* w);
bool atomic_file_commit(AtomicFileWrite* w);
void atomic_file_abandon(AtomicFileWrite* w);
