// The loader's last-message buffer.

#include "overlay/overlay_msg.h"

#include <cstdarg>
#include <cstdio>

static char s_last_msg[256];

void overlay_loader_log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, format, args);
    va_end(args);
}

const char* overlay_loader_last_msg(void) { return s_last_msg; }
