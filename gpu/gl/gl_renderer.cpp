// The OpenGL renderer's presentation options, set by start-up and the host
// frame whether or not a context ever exists, and its batch statistics.

#include "gpu/gl/gl_renderer.h"

#include <cstring>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_present.h"

int s_scanline_on;
float s_scanline_strength = 0.5f;
int s_aspect_num = 4, s_aspect_den = 3;
int s_fmv_filter_cfg;

void gl_renderer_set_scanlines(int on, float strength)
{
    s_scanline_on = on ? 1 : 0;
    s_scanline_strength = strength > 0.0f ? (strength < 1.0f ? strength : 1.0f) : 0.0f; // NaN gives 0
}

int gl_renderer_get_scanlines(float* strength)
{
    if (strength)
        *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_display_aspect(int num, int den)
{
    const bool ok = num >= 1 && den >= 1;
    s_aspect_num = ok ? num : 4;
    s_aspect_den = ok ? den : 3;
}

void gl_renderer_set_fmv_filter(int filter)
{
    if (filter >= 0 && filter <= 3)
        s_fmv_filter_cfg = filter;
}

void gl_renderer_batch_diag(u64 out[8])
{
    if (!out)
        return;
    out[0] = s_batch_total;
    std::memcpy(out + 1, s_batch_reason, sizeof s_batch_reason);
}

