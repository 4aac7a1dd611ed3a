// The overlay loader's last message: every refusal and every table
// exhaustion of the loader goes into one 256-byte buffer, replacing the one
// before, and nothing is printed; the debug server reads it.
#pragma once

void overlay_loader_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* overlay_loader_last_msg(void);
