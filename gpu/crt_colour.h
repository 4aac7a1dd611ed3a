// The display colour model: a table mapping every 15-bit console colour to
// the RGB it has on a chosen kind of television, seen on an sRGB or Display P3 screen.
#pragma once

#include <stdbool.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Screen kinds: 0 raw (pass-through), 1 crt, 2 composite, 3 trinitron.
typedef struct ColorLutConfig {
    s32 kind;
    double strength; // negative: the kind's defaults
    s32 target;      // 1 Display P3, anything else sRGB
} ColorLutConfig;

// 32768 RGB triples indexed by the 15-bit colour, then a pass-through flag byte.
typedef struct ColorLut ColorLut;

#define COLOR_LUT_BYTES 98305u

// A 5-bit channel (bits 0-4 of c) as 8 bits, the raw screen's rule: 0, 16 and 31 give 0, 132 and 255.
static inline u8 color_expand5(u32 c)
{
    c &= 0x1Fu;
    return (u8)(c << 3 | c >> 2);
}
// A 15-bit colour as the host's 0xFFRRGGBB on the raw screen (bit 15 ignored).
static inline u32 color_argb555(u32 p)
{
    return 0xFF000000u | (u32)color_expand5(p) << 16 | (u32)color_expand5(p >> 5) << 8 | color_expand5(p >> 10);
}

// "raw", "crt", "composite", "trinitron" (exact); false leaves *kind untouched.
bool screen_kind_from_name(const char* name, s32* kind);
// Null only when memory runs out; a null config or kind 0 gives the pass-through table.
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
bool color_lut_is_passthrough(const ColorLut* lut);
// The entry of colour & 0x7FFF.
void color_lut_map555(const ColorLut* lut, u32 colour, u8* r, u8* g, u8* b);
// Inverse by cofactors and determinant (no singularity check).
void mat_inverse(const double in[3][3], double out[3][3]);
// RGB-to-XYZ matrix of primaries R, G, B and a white point as 8 x, y values.
void rgb_to_xyz(const double chromaticities[8], double out[3][3]);

#ifdef __cplusplus
}
#endif
