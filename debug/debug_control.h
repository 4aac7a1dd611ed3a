// Input injection, turbo, savestate requests, guest memory and registers,
// and the switches of other subsystems, as debug commands. The host frame
// polls the per-frame side once per vblank and applies it to pad 0.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// The pad word to inject this frame (active low), or -1 for none; advances
// the route or the frame count of a press.
int debug_server_get_input_override(void);
// 1 and the four stick bytes (left x, left y, right x, right y) while the
// axis override is on, else 0 with out untouched.
int debug_server_get_axis_override(u8 out[4]);
// 1 while turbo is set: the host frame then skips its pacing wait.
int debug_server_turbo_enabled(void);
// What the quit command runs before it ends the process: the host's ordered
// shut-down (which stops the debug server too). Unset, only the server stops.
void debug_server_set_quit_teardown(void (*teardown)(void));

#ifdef __cplusplus
}
#endif
