// OpenGL renderer. Not built yet: options are kept for the context that no
// one creates, and there is nothing to release.

#include "gpu/gl/gl_renderer.h"

static int s_cpu_auth_dual;

void gl_renderer_set_cpu_auth_dual(int on) { s_cpu_auth_dual = on != 0; }
int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }
void gl_renderer_set_scanlines(int, float) {}
void gl_renderer_set_wide_fast(int) {}
void gl_renderer_set_display_aspect(int, int) {}
void gl_renderer_set_interpolation_suspended(int) {}
int gl_renderer_present_hold_last(void) { return 0; }
void gl_renderer_shutdown(void) {}
