// The loader's last-message buffer. The publication worker and the pre-warm
// thread write here too, so a message is formatted aside and copied in under
// a lock; the last byte only ever holds a terminator, so a reader racing a
// writer still finds an end.

#include "overlay/overlay_msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

static char s_last_msg[256];
static std::mutex s_last_msg_lock;

void overlay_loader_log(const char* format, ...)
{
    char text[sizeof s_last_msg];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(s_last_msg_lock);
    std::memcpy(s_last_msg, text, std::strlen(text) + 1);
}

const char* overlay_loader_last_msg(void) { return s_last_msg; }

int overlay_text_append(char* buf, int size, int at, int reserve, bool* full, const char* format, ...)
{
    if (*full || at < 0 || at >= size)
        return at;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + at, (size_t)(size - at), format, args);
    va_end(args);
    if (n < 0 || at + n + reserve >= size) {
        buf[at] = '\0';
        *full = true;
        return at;
    }
    return at + n;
}
