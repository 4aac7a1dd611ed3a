// Presentation state shared by the OpenGL present paths (gl_present*.cpp,
// gl_interp.cpp, gl_diag.cpp): options, the letterbox, the textured quad,
// the held frame, the swap with overlays, frame blending and the present
// records and frame timers.
#pragma once

#include "gpu/gl/gl_internal.h"

extern int s_scanline_on;
extern float s_scanline_strength;
extern int s_aspect_num, s_aspect_den;
extern int s_fmv_filter_cfg;

struct GlViewport {
    int x, y, w, h;
};

// The largest num:den picture centred in a W x H window (integer arithmetic).
GlViewport gl_letterbox(int W, int H, int num, int den);
// Overlay scale for an H-row window: 1 below 480 rows, 8 above 4319, else H / 480.
int gl_overlay_scale(int H);

// Probe counters of the skip test and the swap.
extern u64 s_probe_skip, s_probe_swap;

// The window's drawable size; false when there is no window or it is empty.
bool gl_window_size(int* W, int* H);
// Binds the window, full viewport, and clears it to opaque black.
void gl_clear_window(int W, int H);
// Draws texture rectangle (sx, sy, sw, sh) of a tw x th texture into v with
// the plain present program. vram_order: row 0 at the top and scanlines;
// otherwise a window capture, kept as it was and without scanlines.
void gl_draw_quad(GLuint tex, int tw, int th, int sx, int sy, int sw, int sh, const GlViewport& v, bool linear,
                  bool vram_order, bool blend = false, bool artwork = false);
// The bezel over the whole window, when one is loaded and v leaves a border.
void gl_draw_bezel_under(int W, int H, const GlViewport& v);
// Copies the window's back buffer into the held frame (kind 1).
void gl_hold_drawable(int W, int H);
// Copies (x, y, w, h) of a framebuffer (VRAM pixels, times the scale) into the held frame (kind 2).
void gl_hold_native(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear);
// Overlays, the pending present shot, the swap; counts it.
void gl_swap_with_overlays(int W, int H);
// The host's answers (0 without hooks).
int gl_present_osd_needs(void);
int gl_present_vsync_owns(void);
// A drawn present counts down the forced ones.
void gl_count_down_forced(void);

// ---- frame blending (gl_interp.cpp) ----

// 1 while blending is enabled and not suspended (and a context exists).
int gl_interp_active(void);
// Drops the history and the schedule.
void gl_interp_reset(void);
// Captures (x, y, w, h) of fbo (VRAM pixels) and presents the blend for one
// source interval. path: 0 VRAM, 1 native-wide.
void gl_interp_present(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path);

// ---- present records and frame timers (gl_diag.cpp) ----

enum GlPresentKind { GL_PRES_VRAM, GL_PRES_WIDE, GL_PRES_CPU, GL_PRES_BLANK, GL_PRES_BLEND };
void gl_present_record(int kind, int sx, int sy, int sw, int sh, const GlViewport& v);
// Around every VRAM and native-wide present, skipped or not. The start also
// takes the frame's backdrop counters for the debug server.
void gl_perf_enter(int wide);
void gl_perf_exit(void);
// Before the context goes: ends a running timer query and deletes the timers.
void gl_perf_release(void);
