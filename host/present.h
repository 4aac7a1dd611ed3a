// Display cadence (who sets the pace: the wall-clock pacer or driver vsync)
// and presentation of the GPU's display through the CPU staging path and the
// SDL 2D renderer.
#pragma once

#include "runtime/psx_runtime.h"

extern double g_host_refresh_hz;
extern int g_host_refresh_display_idx;
extern u64 g_host_refresh_last_probe_ms;
extern int g_present_vsync_disabled;
// Slow presentations counted (the freeze heartbeat reads it).
const int* present_slow_count_ptr(void);

// The 2% rule: the panel matches when |panel - guest| <= 2% of the guest rate.
bool present_panel_matches(double guest_period_ms, double panel_hz);
int present_effective_swap_interval(void);
int present_vsync_owns_cadence(void);
void apply_present_cadence(void);
// Stores a probed panel rate for display d and updates the pacing period; true when it applied a change.
bool present_cadence_update(int display, double hz, bool force);
// Probes the window's display (at most once a second unless immediate).
void refresh_host_display_cadence(int force, int immediate);

// Capacity of the staging buffer in pixels at scale s (640 x 576 x s^2).
u64 present_staging_capacity(int scale);
// Creates any missing renderer, texture or staging buffer; 0 on success, -1 on failure.
int ensure_sw_sdl_present(void);
// PSX_FRAME_BLEND: each frame shown as the average with the previous one of the
// same size (n pixels, at most 0x50000); a new size is only remembered.
void present_frame_blend(u32* px, u32 n);
// The present step of the host frame: stages the display and shows it.
void present_display_frame(void);
// Widescreen projection: once engaged, re-chooses the mode from the display
// aspect (0 for 4:3, 2 with native-wide surfaces wanted, else 1) and hands a
// change to the widescreen layer. -1: not chosen yet.
extern int g_ws_projection_mode;
void refresh_widescreen_projection(void);
// Debug: native-wide surfaces on or off, re-chosen at once.
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
// One paused frame: the last one presented again with the overlays on top
// (both pause loops, every iteration; never a guest frame).
void rewind_pause_present(void);
// Gives the OpenGL renderer's presents the host's overlays and cadence.
void present_install_gl_hooks(void);
// Zeroes the presentation caches (blank latch, frame blend) after a load or boot.
void present_reset_caches(void);
// After a state load: a movie that was showing goes on showing, without the
// blank frames that mark a movie's start.
void present_d24_resume_after_load(void);
// After a rollback reload: only a movie's presentation is taken up again
// (with media showing); the blend, hold and smooth-60 history stay.
void present_resume_after_rollback(bool media);
