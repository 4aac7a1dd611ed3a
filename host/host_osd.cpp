// Remembers the last notice and the status line; nothing is drawn yet.

#include "host/host_osd.h"

#include <cstdio>

static char s_last_text[96];
static int s_last_ms;
static char s_status[96];

void host_osd_push(const char* text, int ms)
{
    std::snprintf(s_last_text, sizeof s_last_text, "%s", text ? text : "");
    s_last_ms = ms;
}

void host_osd_set_status(const char* text) { std::snprintf(s_status, sizeof s_status, "%s", text ? text : ""); }

const char* host_osd_last_text(void) { return s_last_text; }
int host_osd_last_ms(void) { return s_last_ms; }
const char* host_osd_status(void) { return s_status; }
