// How other subsystems reach into the host: the savestate and rollback
// notifications, the debug server's video and FMV accessors, and the mod
// host functions. The mod setters only validate and record a request;
// start-up applies what they recorded after the plugins ran.
#pragma once

#include <string>

#include "runtime/psx_runtime.h"

// The adaptive view and the bezel the mod functions select.
extern int g_ws_adaptive_view;
extern u32 g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern std::string g_bezel_path;

// Calls every registered mod frame hook once, in registration order.
void mod_run_frame_hooks(void);
// Back to the start-up values (aspect ranges, bezel, frame hooks).
void frontend_hooks_reset(void);

extern "C" {
// Savestate notifications (emulation thread).
void psx_frontend_on_savestate_notify(int is_load, unsigned slot, int ok);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);

// Debug-server accessors.
void psx_video_set_scanlines(int enabled, float strength);
int psx_video_get_scanlines(float* strength);
void debug_get_fmv_config(u32* auto_skip, u32* total_table, u32* movie_id, u32* no_xa_hold, const char** config_path);

// Mod host functions: 1 when accepted, 0 (after one stderr line, nothing changed) when rejected.
int psx_mod_set_fixed_display_aspect(u32 num, u32 den);
int psx_mod_set_adaptive_display_aspect(u32 num, u32 den);
int psx_mod_set_native_vblank_rate(u32 fps);
int psx_mod_set_frame_interpolation(u32 fps);
int psx_mod_set_frame_interpolation_blend(u32 blend);
int psx_mod_set_auto_skip_fmv(u32 on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames);
int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget);
// A null hook is ignored; duplicates are kept.
void mod_register_frame_hook(void (*hook)(void));
int psx_smooth_60fps_set(int on);
}
