// The OpenGL renderer's options that start-up sets before the context exists,
// and its release at exit.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_scanlines(int on, float strength);
void gl_renderer_set_wide_fast(int on);
// num:den letterbox aspect; either below 1 gives 4:3.
void gl_renderer_set_display_aspect(int num, int den);
// Paused presentation: interpolation held off, and the last frame shown again (0: none held).
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_present_hold_last(void);
void gl_renderer_shutdown(void);

#ifdef __cplusplus
}
#endif
