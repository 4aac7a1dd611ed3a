// The debug server's pictures: screenshots of the display, present shots,
// VRAM dumps and the display ring's frames, written as PNG files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "debug/debug_commands.h"

// The rows, searched with the launcher's other commands.
extern const DebugCommand picture_commands[];

// Writes rgb as a PNG under a plain name in the diagnostics folder: encoded
// whole, then put in place by rename, so a failure leaves no file. 0 written,
// -1 the name is refused or the file cannot be written, -2 encoding failed.
int picture_write_png(const char* name, const std::uint8_t* rgb, unsigned w, unsigned h);

// Tests: the encoder (png_write_rgb when null).
void picture_set_encoder_for_tests(int (*encode)(std::FILE*, const std::uint8_t*, std::uint32_t, std::uint32_t));
