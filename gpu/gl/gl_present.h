// Presentation options and the letterbox shared by the OpenGL present paths.
#pragma once

extern int s_scanline_on;
extern float s_scanline_strength;
extern int s_aspect_num, s_aspect_den;
extern int s_fmv_filter_cfg;

struct GlViewport {
    int x, y, w, h;
};

// The largest num:den picture centred in a W x H window (integer arithmetic).
GlViewport gl_letterbox(int W, int H, int num, int den);
