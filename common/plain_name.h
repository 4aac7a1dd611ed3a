// The one rule for a file name that reaches the program from outside (a
// debug-server request, a setting, an environment switch) and names a file
// in the diagnostics folder: a plain name there, never a path.
#pragma once

// 1 for a name of 1 to 255 bytes without '/', '\\', ':' or control
// characters that is not "." or ".."; 0 otherwise (null included).
bool plain_file_name(const char* name);

#include <cstdio>

// Opens such a name for writing (created or truncated) as a descriptor, never
// through a link at the name and never onto anything but a regular file (a
// FIFO planted there would block the writer for good); -1 otherwise. Only
// system calls: a signal handler may use it.
int plain_file_open_fd(int dir_fd, const char* name);
// Opens such a name for writing (created or truncated), as plain_file_open_fd;
// null when the name is not plain or the file cannot be opened.
std::FILE* plain_file_open_write(const char* name);
// The same inside the folder open as dir_fd.
std::FILE* plain_file_open_write_in(int dir_fd, const char* name);
// Makes such a name a folder when it is missing and opens it, never through a
// link: its descriptor (for plain_file_open_write_in), or -1.
int plain_dir_open_make(const char* name);
// Opens path for reading only when it is a regular file: never through a link
// at its last part, and never waiting on a FIFO or device; null otherwise.
std::FILE* regular_file_open_read(const char* path);
