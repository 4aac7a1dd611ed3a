// The OpenGL renderer's operations table (the "opengl" table).
#pragma once

#include "gpu/gpu_render.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GrBackend GL_BACKEND;
// Never null in this build.
const GrBackend* gl_backend_get(void);

#ifdef __cplusplus
}
#endif
