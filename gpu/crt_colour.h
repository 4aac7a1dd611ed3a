// The display colour model (not built yet: no table is ever made, so display
// pixels keep the plain 5-to-8-bit expansion).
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

typedef struct ColorLut ColorLut;

// "raw", "crt", "composite", "trinitron" (exact); false leaves *kind untouched.
bool screen_kind_from_name(const char* name, s32* kind);
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
bool color_lut_is_passthrough(const ColorLut* lut);
// The entry of colour & 0x7FFF.
void color_lut_map555(const ColorLut* lut, u32 colour, u8* r, u8* g, u8* b);

#ifdef __cplusplus
}
#endif
