// The overlay loader's last message: every refusal and every table
// exhaustion of the loader goes into one 256-byte buffer, replacing the one
// before, and nothing is printed; the debug server reads it.
#pragma once

void overlay_loader_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* overlay_loader_last_msg(void);

// Appends formatted text to buf (size bytes, text so far at) only when it
// fits whole with reserve bytes to spare: the new length, or at unchanged
// with *full set. The dumps build JSON with it, so a short buffer ends a list
// early instead of cutting an object.
int overlay_text_append(char* buf, int size, int at, int reserve, bool* full, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
