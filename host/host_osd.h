// The host's on-screen display: notices, the status line and the volume
// indicator (remembered, not drawn in this build), and the savestate
// subsystem's overlay images (the rewind panel and the save-state menu)
// drawn over the paused or presented picture on the SDL renderer.
#pragma once

#include "runtime/psx_runtime.h"

struct SDL_Renderer;

// Shows text for ms milliseconds (replaces the previous notice).
void host_osd_push(const char* text, int ms);
// The status line under the toasts (empty text clears it).
void host_osd_set_status(const char* text);
void host_osd_show_volume(void);
void host_osd_present_done(void);
// The notice and volume images for the OpenGL renderer's swap: none is drawn,
// so both clear every non-null output and answer 0.
int host_osd_image(void** pixels, int* w, int* h);
int host_osd_volume_image(void** pixels, int* w, int* h);
// 1 while the rewind panel or the save-state menu must keep being presented.
int host_osd_needs_present(void);
// Draws the rewind panel (sliding up from the bottom edge) and the save-state
// menu (over the whole output) on the renderer; null draws nothing.
void host_osd_draw_sdl(SDL_Renderer* renderer);
// The same overlays blended into a w x h ARGB picture (the OpenGL path,
// whose presentation has no overlay drawing of its own).
void host_osd_compose(u32* picture, int w, int h);
// Frees the cached overlay textures; call before the renderer goes.
void host_osd_release_textures(void);

// The last notice pushed and its duration ("" and 0 before any).
const char* host_osd_last_text(void);
int host_osd_last_ms(void);
const char* host_osd_status(void);
