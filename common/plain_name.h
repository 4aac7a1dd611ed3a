// The one rule for a file name that reaches the program from outside (a
// debug-server request, a setting, an environment switch) and names a file
// in the diagnostics folder: a plain name there, never a path.
#pragma once

// 1 for a name of 1 to 255 bytes without '/', '\\', ':' or control
// characters that is not "." or ".."; 0 otherwise (null included).
bool plain_file_name(const char* name);

#include <cstdio>

// Opens such a name for writing (created or truncated), never through a link
// at the name; null when the name is not plain or the file cannot be opened.
std::FILE* plain_file_open_write(const char* name);
