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
// SDL video, the window with its icon and the renderer with its
// texture and staging buffer; false after printing the failure (start-up then exits 1).
bool window_bring_up(const char* title, const char* argv0);
// Prints the present-cadence line.
void window_print_cadence(void);
// Destroys the texture, renderer and window (the exit path), then the staging buffer.
void window_tear_down(void);
