// Overlay images in tests: compared with PNG goldens committed beside the
// tests, and their texts checked against the overlay font's own bits. A
// golden mismatch names the first differing pixel and writes the image as
// <name>.actual.png into the working folder; QV_UPDATE_GOLDENS=1 writes the
// golden instead.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/psx_runtime.h"

// argb: w x h pixels 0xAARRGGBB. With alpha set the golden keeps the alpha
// channel, otherwise only the colour is compared.
void expect_matches_golden(const u32* argb, int w, int h, const std::string& name, bool alpha);

// The same for a PNG file (its colour only); a missing file fails.
void expect_png_matches_golden(const std::string& png, const std::string& name);

// An overlay image as its getter hands it over.
struct Image {
    const u32* px = nullptr;
    int w = -1, h = -1;
    int got = -1;
    u32 at(int x, int y) const { return px[y * w + x]; }
};

// Every pixel of the text's glyph cells, the first at (x, y): the font's set
// bits in colour, the others in any other colour.
testing::AssertionResult text_at(const Image& img, int x, int y, const char* text, u32 colour, int scale = 1);
