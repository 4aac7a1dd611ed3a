// GLSL 3.30 sources of the renderer's seven programs.
#pragma once

// Vertex stages: the full-screen triangle, the same with a texture coordinate
// over u_uv_rect, flat and textured VRAM-pixel vertices, blit rectangles.
extern const char* const k_gl_vs_fullscreen;
extern const char* const k_gl_vs_present;
extern const char* const k_gl_vs_geo;
extern const char* const k_gl_vs_tex;
extern const char* const k_gl_vs_blit;

// Fragment stages, one per program; the present one follows a "#version" and
// a "#define QV_FILTER n" line (0 plain, 1 sharp bilinear, 2 bicubic).
extern const char* const k_gl_fs_present_body;
extern const char* const k_gl_fs_interp;
extern const char* const k_gl_fs_geo;
extern const char* const k_gl_fs_tex;
extern const char* const k_gl_fs_blit;
extern const char* const k_gl_fs_pack;
extern const char* const k_gl_fs_stencil;
