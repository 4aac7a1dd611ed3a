// The display colour model. The console's colours were graded on a
// television, so a screen kind other than raw decodes each channel with that
// screen's gamma and gain, converts its phosphor primaries to the host
// display's through CIE XYZ (all white points are D65, so no adaptation),
// lifts the black level and encodes sRGB. The whole 15-bit space is
// tabulated once, so a pixel costs one lookup.

#include "gpu/crt_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Builds and reads the colour table. color_lut_create picks one of two fillers: fill_passthrough
// widens the 5-bit channels, while fill_screen combines a gamma table with one matrix from the
// screen's primaries to the display's and passes each channel through encode. The last byte of the
// table records which filler ran. After creation the table is only read, so color_lut_map555 needs
// nothing but the pointer and the colour.
struct ColorLut {
    u8 bytes[COLOR_LUT_BYTES];
};

static const double kWhiteX = 0.3127, kWhiteY = 0.329;
// Pairs of x and y in the order rgb_to_xyz reads them: red, green, blue, then white at indices 6
// and 7.
static const double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, kWhiteX, kWhiteY};
static const double kDisplayP3[8] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kWhiteX, kWhiteY};

struct ScreenKind {
    const char* name;
    // Red, green and blue only; fill_screen appends the shared white point.
    double primaries[6];
    // Factor on linear light, applied after the gamma.
    double gain;
    // Linear light that black is raised to; encode squeezes the rest of the range above it, so 1.0
    // stays 1.0.
    double lift;
};

// Indexed by kind; gamma depends on the strength and is chosen in screen_gamma.
static const ScreenKind k_kinds[4] = {
    {"raw", {0, 0, 0, 0, 0, 0}, 1.0, 0.0},
    {"crt", {0.63, 0.34, 0.31, 0.595, 0.155, 0.07}, 0.92, 0.004},
    {"composite", {0.63, 0.34, 0.31, 0.595, 0.155, 0.07}, 0.9, 0.012},
    {"trinitron", {0.625, 0.34, 0.28, 0.595, 0.155, 0.07}, 0.95, 0.002},
};

// Kind 3 ignores the strength. For the others a strength of 0 gives 2.4 and 1 or more gives 2.8; a
// negative one picks the default, so composite uses 0.25 and gets 2.5.
static double screen_gamma(int kind, double strength)
{
    if (kind == 3)
        return 2.35;
    if (strength < 0)
        strength = kind == 2 ? 0.25 : 0.0;
    return 2.4 + 0.4 * std::min(strength, 1.0);
}

bool screen_kind_from_name(const char* name, s32* kind)
{
    if (!name || !kind)
        return false;
    // The index found is the kind itself, so reordering k_kinds would change what each kind number
    // means.
    for (int k = 0; k < 4; k++) {
        if (std::strcmp(name, k_kinds[k].name) == 0) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// The first-row cofactors serve both the determinant and the first column of the result. out must
// not be the same array as m, since m is still read after out is partly written.
void mat_inverse(const double m[3][3], double out[3][3])
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double inv = 1.0 / det;
    out[0][0] = c00 * inv;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    out[1][0] = c01 * inv;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    out[2][0] = c02 * inv;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
}

// Each column starts as the XYZ of one primary at Y = 1: sRGB red (0.64, 0.33) gives about 1.939,
// 1, 0.091. No y may be zero, as it is a divisor.
void rgb_to_xyz(const double c[8], double out[3][3])
{
    double m[3][3];
    for (int i = 0; i < 3; i++) {
        const double x = c[2 * i], y = c[2 * i + 1];
        m[0][i] = x / y;
        m[1][i] = 1.0;
        m[2][i] = (1.0 - x - y) / y;
    }
    const double xw = c[6], yw = c[7];
    const double white[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    double inv[3][3];
    mat_inverse(m, inv);
    // s is the amount of each primary needed for R = G = B = 1 to add up to the white point. For
    // sRGB red it is about 0.2126, which becomes its share of luminance.
    for (int i = 0; i < 3; i++) {
        const double s = inv[i][0] * white[0] + inv[i][1] * white[1] + inv[i][2] * white[2];
        for (int r = 0; r < 3; r++)
            out[r][i] = m[r][i] * s;
    }
}

// out = a * b, so b acts on a colour first. out must be a separate array from both inputs.
static void mat_mul(const double a[3][3], const double b[3][3], double out[3][3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

static u8 encode(double x, double lift)
{
    // Colours outside the target's gamut come out of the matrix negative or above 1 and are
    // clipped before the lift. Black with the crt lift of 0.004 then encodes to about 0.0507 and
    // is stored as 13.
    x = std::clamp(x, 0.0, 1.0);
    x = x * (1.0 - lift) + lift;
    x = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    if (x < 0)
        return 0;
    return (u8)(std::min(x, 1.0) * 255.0 + 0.5);
}

static void fill_passthrough(ColorLut* lut)
{
    for (u32 k = 0; k < 32768; k++) {
        // Red sits in the low five bits, then green, then blue. color_expand5 masks its argument,
        // so the shifts need no mask.
        u8* e = lut->bytes + 3 * k;
        e[0] = color_expand5(k);
        e[1] = color_expand5(k >> 5);
        e[2] = color_expand5(k >> 10);
    }
    lut->bytes[COLOR_LUT_BYTES - 1] = 1;
}

static void fill_screen(ColorLut* lut, int kind, double strength, int target)
{
    const ScreenKind& sk = k_kinds[kind];
    const double gamma = screen_gamma(kind, strength);
    double source[8];
    std::memcpy(source, sk.primaries, sizeof sk.primaries);
    source[6] = kWhiteX;
    source[7] = kWhiteY;
    double to_xyz[3][3], target_to_xyz[3][3], from_xyz[3][3], k[3][3];
    rgb_to_xyz(source, to_xyz);
    rgb_to_xyz(target == 1 ? kDisplayP3 : kSrgb, target_to_xyz);
    mat_inverse(target_to_xyz, from_xyz);
    // Right to left: screen RGB to XYZ, then XYZ to display RGB.
    mat_mul(from_xyz, to_xyz, k);

    // A channel has only 32 levels, so the power function runs 32 times here and not for every
    // table entry. Full crt white is 0.92 in each channel, and because both white points agree it
    // stays neutral and ends as 246, 246, 246.
    double linear[32];
    for (int v = 0; v < 32; v++)
        linear[v] = std::min(1.0, std::pow(v / 31.0, gamma) * sk.gain);
    for (u32 c = 0; c < 32768; c++) {
        const double l[3] = {linear[c & 31], linear[(c >> 5) & 31], linear[(c >> 10) & 31]};
        u8* e = lut->bytes + 3 * c;
        for (int r = 0; r < 3; r++)
            e[r] = encode(k[r][0] * l[0] + k[r][1] * l[1] + k[r][2] * l[2], sk.lift);
    }
}

ColorLut* color_lut_create(const ColorLutConfig* config)
{
    // Zeroed memory leaves the pass-through flag at 0 unless fill_passthrough sets it. The block
    // comes from calloc, so color_lut_destroy must use free.
    ColorLut* lut = static_cast<ColorLut*>(std::calloc(1, sizeof(ColorLut)));
    if (!lut)
        return nullptr;
    // Kinds the GPU never passes (above 3, negative) fall back to raw.
    const int kind = config ? config->kind : 0;
    if (kind < 1 || kind > 3)
        fill_passthrough(lut);
    else
        fill_screen(lut, kind, config->strength, config->target);
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

bool color_lut_is_passthrough(const ColorLut* lut) { return lut && lut->bytes[COLOR_LUT_BYTES - 1] == 1; }

void color_lut_map555(const ColorLut* lut, u32 colour, u8* r, u8* g, u8* b)
{
    // Masking off bit 15 keeps the index inside the table: colour 0x7FFF reads bytes 98301 to
    // 98303, just below the flag at 98304.
    const u8* e = lut->bytes + 3 * (colour & 0x7FFFu);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}
