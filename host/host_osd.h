// The host's on-screen notices. The toast display is not drawn in this build:
// a notice is only remembered, so that the debug server and tests see it.
#pragma once

// Shows text for ms milliseconds (replaces the previous notice).
void host_osd_push(const char* text, int ms);
// The status line under the toasts (empty text clears it).
void host_osd_set_status(const char* text);
// The last notice pushed and its duration ("" and 0 before any).
const char* host_osd_last_text(void);
int host_osd_last_ms(void);
const char* host_osd_status(void);
