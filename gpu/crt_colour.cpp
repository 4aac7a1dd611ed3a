// Screen kinds by name; the colour tables themselves are not built yet.

#include "gpu/crt_colour.h"

#include <cstring>

bool screen_kind_from_name(const char* name, s32* kind)
{
    static const char* const k_names[] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind)
        return false;
    for (s32 i = 0; i < 4; i++)
        if (std::strcmp(name, k_names[i]) == 0) {
            *kind = i;
            return true;
        }
    return false;
}

ColorLut* color_lut_create(const ColorLutConfig*) { return nullptr; }
void color_lut_destroy(ColorLut*) {}
bool color_lut_is_passthrough(const ColorLut*) { return false; }

void color_lut_map555(const ColorLut*, u32 colour, u8* r, u8* g, u8* b)
{
    const u32 c[3] = {colour & 0x1Fu, (colour >> 5) & 0x1Fu, (colour >> 10) & 0x1Fu};
    *r = static_cast<u8>(c[0] << 3 | c[0] >> 2);
    *g = static_cast<u8>(c[1] << 3 | c[1] >> 2);
    *b = static_cast<u8>(c[2] << 3 | c[2] >> 2);
}
