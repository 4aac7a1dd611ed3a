// The one rule for a file name that reaches the program from outside (a
// debug-server request, a setting, an environment switch) and names a file
// in the diagnostics folder: a plain name there, never a path.
#pragma once

// 1 for a name of 1 to 255 bytes without '/', '\\', ':' or control
// characters that is not "." or ".."; 0 otherwise (null included).
bool plain_file_name(const char* name);
