// The OpenGL renderer is not built yet: its table runs the software operations,
// so VRAM, transfers and GPUREAD stay exact while it is selected.

#include "gpu/gl/gpu_gl_renderer.h"

#include "gpu/sw/gpu_sw_renderer.h"

static GrBackend gl_table(void)
{
    GrBackend t = SW_BACKEND; // constant-initialised, so safe to copy here
    t.name = "opengl";
    return t;
}

const GrBackend GL_BACKEND = gl_table();

const GrBackend* gl_backend_get(void) { return &GL_BACKEND; }
