// Replays a text stream of GPU port writes into the GPU core: one write a
// line, "gp0 0xHEX" or "gp1 0xHEX"; blank lines and lines starting with '#'
// are skipped. The fixture driver of the renderer tests.
#pragma once

#include <cstdio>
#include <vector>

#include "runtime/psx_runtime.h"

// Feeds every well-formed line to the GPU; a malformed line gives one
// message (naming `name` and the line number) and is skipped. Returns the
// number of malformed lines, or -1 (with a message) when the stream could not
// be read to its end. after_write, when given, runs after every port
// write (tests trace what each command drew).
int gpu_replay_stream(std::FILE* in, const char* name, void (*after_write)(void* ctx) = nullptr,
                      void* ctx = nullptr);
// VRAM (1024 x 512) as an RGB PNG; 1 when written.
int gpu_replay_write_png(const char* path);
// The displayed area (GP1 display start and mode) as w x h RGB bytes: a
// 15-bit display through the renderer's display output at its scale, a
// 24-bit one as its own bytes at its own size. Null when made, else what is
// wrong with the display.
const char* gpu_replay_display_rgb(std::vector<u8>* rgb, int* w, int* h);
// Native-wide at num:den before a replay: the picture is drawn again into a
// surface with a margin each side; every frame counts as gameplay (a replay
// leaves no evidence of its own), and with hud_corners the HUD in the
// picture's outer thirds moves out into the margins.
void gpu_replay_native_wide(int num, int den, int hud_corners);
// The native-wide surface of the displayed framebuffer as w x h RGB bytes
// (its width the picture's plus both margins, at the renderer's scale).
// Null when made, else why there is none.
const char* gpu_replay_wide_rgb(std::vector<u8>* rgb, int* w, int* h);
// w x h RGB bytes as a PNG; 1 when written.
int gpu_replay_write_rgb_png(const char* path, const std::vector<u8>& rgb, int w, int h);
// Selects the OpenGL renderer at `scale` on a hidden window of the given size
// (SDL's offscreen driver unless SDL_VIDEODRIVER names another) and resets
// the GPU; 1 when its pipeline is up, 0 after saying why.
int gpu_replay_open_gl(int scale, int window_w = 64, int window_h = 64);
// Releases the context and the window (CPU VRAM made current first).
void gpu_replay_close_gl(void);
