// The software drawing both overlay images share (the save-state menu and
// the rewind panel): the 8 x 8 font and a few clipped primitives on an ARGB
// image. Everything outside the image is dropped.
#pragma once

#include "runtime/psx_runtime.h"

// 59 glyphs for the characters 32 (space) to 90 ('Z'), top row first, bit k
// of a row being column k from the left.
#define FONT8_FIRST 32
#define FONT8_GLYPHS 59
struct Font8 {
    u8 glyph[FONT8_GLYPHS][8];
};
extern const Font8 FONT8;
// The glyph a character is drawn with: lower case as upper case, anything
// without a glyph as '?'.
const u8* font8_glyph(char c);

// An image of w x h pixels 0xAARRGGBB, row-major.
struct OverlayCanvas {
    u32* px;
    int w, h;
};

void canvas_fill(const OverlayCanvas& c, int x, int y, int w, int h, u32 argb);
// A one-pixel outline of the w x h rectangle at (x, y).
void canvas_outline(const OverlayCanvas& c, int x, int y, int w, int h, u32 argb);
// Text with its first glyph's top-left at (x, y); each font pixel a
// scale x scale block, glyphs 8 x scale apart.
void canvas_text(const OverlayCanvas& c, int x, int y, const char* text, u32 argb, int scale = 1);
// The pixels with dx^2 + dy^2 <= r^2 around (cx, cy).
void canvas_disc(const OverlayCanvas& c, int cx, int cy, int r, u32 argb);
// A line from (x0, y0) to (x1, y1) drawn with a 2 x 2 brush.
void canvas_stroke(const OverlayCanvas& c, int x0, int y0, int x1, int y1, u32 argb);
// The pad symbols of the overlays' legends: the d-pad's plus (15 x 15)
// centred at (cx, cy); the cross (11 x 11, 2 x 2 strokes) from (x, y); the
// circle as a ring of radii 8 and 5 around (cx, cy), its hole in the
// background colour.
void canvas_pad_plus(const OverlayCanvas& c, int cx, int cy);
void canvas_pad_cross(const OverlayCanvas& c, int x, int y);
void canvas_pad_circle(const OverlayCanvas& c, int cx, int cy, u32 background);
// src_w x src_h pixels nearest-scaled into the w x h rectangle at (x, y),
// alpha forced to 0xFF when opaque is set.
void canvas_blit_scaled(const OverlayCanvas& c, int x, int y, int w, int h, const u32* src, int src_w, int src_h,
                        bool opaque);
