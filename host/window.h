// The window and renderer objects of a windowed run, created
// once at start-up and used by the host frame's presentation.
#pragma once

#include <SDL.h>

#include "runtime/psx_runtime.h"

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern u32* sdl_pixel_buf;
extern int g_gl_active, g_vk_active;
extern int g_logical_w;

// The window's first size from the usable display area (have_bounds false
// when it is unknown); maximise is set when the window should be maximised.
void window_initial_size(bool have_bounds, int usable_w, int usable_h, int win_w, int aspect_num, int aspect_den,
                         int fullscreen, int* w, int* h, bool* maximise);
// The video driver SDL fell back to when there is no display ("offscreen",
// "dummy"); null when it has a real one or the user chose the driver.
const char* window_fallback_video_driver(void);
// SDL video, the window with its icon and the renderer with its
// texture and staging buffer; false after printing the failure (start-up then exits 1).
bool window_bring_up(const char* title, const char* argv0);
// The presentation scale, 1..4.
int window_scale(void);
// The window's SDL 2D renderer, with vsync when the cadence wants it, else
// once more without; null on failure (SDL_GetError tells why).
SDL_Renderer* window_create_renderer(void);
// The renderer's logical size for an aspect (4:3 when it is not positive):
// scale x 480 rows, the width kept in g_logical_w.
void window_set_logical_size(int aspect_num, int aspect_den);
// The streaming ARGB texture of 640 x 576 times the scale; null on failure.
SDL_Texture* window_create_texture(void);
// The guest frame rate the GL interpolation blends from: the rate the pacer
// delivers frames at, which follows a matching panel; 59.94 while unpaced.
double window_interpolation_source_hz(void);
// Prints the present-cadence line.
void window_print_cadence(void);
// Destroys the texture, renderer and window (the exit path), then the staging buffer.
void window_tear_down(void);
