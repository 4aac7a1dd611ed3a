// The host's per-vblank frame: the GPU's vblank callback, from the debug
// server's poll to the present, and the per-boot reset of its counters.
#pragma once

#include "runtime/psx_runtime.h"

#include "host/pad_input.h"

// What the frame body tells its wrapper.
struct HostFrameResult {
    bool netplay;       // never in this build
    bool skipped;       // this vblank was not presented
    int input_override; // the debug server's pad word, -1 none
};

// Frames shown while a load or boot turbo ran.
extern u64 g_turbo_loads_frames;

// The GPU's vblank callback: the body, then the self-check's load flush.
void sdl_vblank_present(void);
HostFrameResult sdl_vblank_present_body(void);
// The mid-frame audio pump the interrupt path calls.
void sdl_audio_pump_midframe(void);
// Zeroes the host frame's per-boot state (menus, pacer, turbo and FMV counters).
void host_frame_reset_for_boot(void);
// The pacer takes a fresh deadline at its next wait (after a state load).
void host_frame_reset_pacer(void);

// The adaptive view's aspect for a w x h window: 4:3 until the window is
// wider, then the window's own shape up to max_num:max_den.
void adaptive_view_aspect(int w, int h, u32 max_num, u32 max_den, int* num, int* den);
