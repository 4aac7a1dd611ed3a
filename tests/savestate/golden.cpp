#include "tests/savestate/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "savestate/overlay_canvas.h"

namespace {

std::vector<u8> bytes_of(const u32* argb, int w, int h, int comp)
{
    std::vector<u8> out((size_t)w * h * comp);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        const u32 p = argb[i];
        u8* o = &out[i * comp];
        o[0] = (u8)(p >> 16);
        o[1] = (u8)(p >> 8);
        o[2] = (u8)p;
        if (comp == 4)
            o[3] = (u8)(p >> 24);
    }
    return out;
}

} // namespace

void expect_matches_golden(const u32* argb, int w, int h, const std::string& name, bool alpha)
{
    const int comp = alpha ? 4 : 3;
    const std::vector<u8> got = bytes_of(argb, w, h, comp);
    const std::string golden = std::string(QV_GOLDEN_DIR) + "/" + name + ".png";
    const char* update = std::getenv("QV_UPDATE_GOLDENS");
    if (update && update[0] == '1') {
        ASSERT_NE(stbi_write_png(golden.c_str(), w, h, comp, got.data(), w * comp), 0) << golden;
        return;
    }
    int gw = 0, gh = 0, gc = 0;
    u8* want = stbi_load(golden.c_str(), &gw, &gh, &gc, comp);
    ASSERT_NE(want, nullptr) << golden << ": " << stbi_failure_reason();
    size_t differ = 0, first = 0;
    if (gw == w && gh == h)
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != want[i] && differ++ == 0)
                first = i / comp;
    stbi_image_free(want);
    ASSERT_EQ(gw, w) << golden;
    ASSERT_EQ(gh, h) << golden;
    if (differ) {
        const std::string actual = name + ".actual.png";
        stbi_write_png(actual.c_str(), w, h, comp, got.data(), w * comp);
        ADD_FAILURE() << golden << ": " << differ << " bytes differ, the first at pixel (" << first % w << ", "
                      << first / w << "); the image is in " << actual;
    }
}

void expect_png_matches_golden(const std::string& png, const std::string& name)
{
    int w = 0, h = 0, comp = 0;
    u8* rgb = stbi_load(png.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(rgb, nullptr) << png << ": " << stbi_failure_reason();
    std::vector<u32> argb((size_t)w * h);
    for (size_t i = 0; i < argb.size(); i++)
        argb[i] = 0xFF000000u | (u32)rgb[i * 3] << 16 | (u32)rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    stbi_image_free(rgb);
    expect_matches_golden(argb.data(), w, h, name, false);
}

testing::AssertionResult text_at(const Image& img, int x, int y, const char* text, u32 colour, int scale)
{
    for (int n = 0; text[n]; n++) {
        const u8* g = font8_glyph(text[n]);
        for (int py = 0; py < 8 * scale; py++)
            for (int px = 0; px < 8 * scale; px++) {
                const bool set = g[py / scale] >> (px / scale) & 1;
                const int ix = x + n * 8 * scale + px, iy = y + py;
                if ((img.at(ix, iy) == colour) != set)
                    return testing::AssertionFailure()
                           << "'" << text << "' at (" << x << ", " << y << "): pixel (" << ix << ", " << iy << ") is 0x"
                           << std::hex << img.at(ix, iy) << (set ? ", not the text's colour" : ", the text's colour");
            }
    }
    return testing::AssertionSuccess();
}
