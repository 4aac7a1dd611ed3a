// The GTE lighting and colour commands. They share four steps: transform a
// normal by the light matrix, turn the light intensities into a colour with
// the light colour matrix and the background colour, multiply by the vertex
// colour and push it, and fade toward the far colour by IR0.
//
// The light transform, light colour and colour multiply always shift by 12
// (respectively 8) bits; only the far-colour fades honour sf. NCDS, NCDT
// and CDP fade the coloured result, as the console does: fading the
// intensity first would make the far colour act as a light level.

#include "gte/gte_ops.h"

namespace Quorvalin::GTE {

static s64 mat_row(const s16* m, int n, s64 x, s64 y, s64 z)
{
    return m[3 * n] * x + m[3 * n + 1] * y + m[3 * n + 2] * z;
}

static void light_transform(GTEState* s, const s16* v, u32 cmd)
{
    for (int n = 0; n < 3; n++)
        s->mac[n + 1] = low32(mat_row(s->l, n, v[0], v[1], v[2]) >> 12);
    saturate_ir(s, cmd);
}

static void light_color(GTEState* s, u32 cmd)
{
    const s64 i1 = s->ir[1], i2 = s->ir[2], i3 = s->ir[3];
    for (int n = 0; n < 3; n++)
        s->mac[n + 1] = low32(((static_cast<s64>(s->bk[n]) << 12) + mat_row(s->lc, n, i1, i2, i3)) >> 12);
    saturate_ir(s, cmd);
}

static void color_output(GTEState* s, u32 cmd)
{
    for (int n = 1; n <= 3; n++) {
        const s64 k = (s->rgbc >> (8 * (n - 1))) & 0xFFu;
        s->mac[n] = low32((k * s->ir[n]) >> 8);
    }
    saturate_ir(s, cmd);
    push_color(s);
}

// MACn = start + IR0 * (FC - start), start and FC as 20.12; the difference is
// clamped to 16 bits with the IR flags, whatever lm says.
static void fade_to_far_color(GTEState* s, const s64* start, u32 cmd)
{
    const int sh = cmd_shift(cmd);
    for (int n = 1; n <= 3; n++) {
        const s64 t = fade_term(s, n, ((static_cast<s64>(s->fc[n - 1]) << 12) - start[n - 1]) >> sh);
        s->mac[n] = low32((start[n - 1] + s->ir[0] * t) >> sh);
    }
    saturate_ir(s, cmd);
}

static void depth_cue_from_ir(GTEState* s, u32 cmd)
{
    const s64 start[3] = {static_cast<s64>(s->ir[1]) << 12, static_cast<s64>(s->ir[2]) << 12,
                          static_cast<s64>(s->ir[3]) << 12};
    fade_to_far_color(s, start, cmd);
}

// The colour multiply of NCDS, NCDT and CDP: (R*IR1) << 4 unshifted, faded
// toward the far colour, then pushed.
static void faded_color_output(GTEState* s, u32 cmd)
{
    s64 start[3];
    for (int n = 1; n <= 3; n++)
        start[n - 1] = static_cast<s64>((s->rgbc >> (8 * (n - 1))) & 0xFFu) * s->ir[n] * 16;
    fade_to_far_color(s, start, cmd);
    push_color(s);
}

// Fades a colour word's R, G, B bytes (as k << 16) and pushes the result.
static void fade_color_word(GTEState* s, u32 color, u32 cmd)
{
    const s64 start[3] = {static_cast<s64>(color & 0xFFu) << 16, static_cast<s64>((color >> 8) & 0xFFu) << 16,
                          static_cast<s64>((color >> 16) & 0xFFu) << 16};
    fade_to_far_color(s, start, cmd);
    push_color(s);
}

// ---- per-vertex workers ----

void gte_ncs_internal(GTEState* s, const s16* vertex, u32 cmd)
{
    light_transform(s, vertex, cmd);
    light_color(s, cmd);
    push_color(s);
}

void gte_nccs_internal(GTEState* s, const s16* vertex, u32 cmd)
{
    light_transform(s, vertex, cmd);
    light_color(s, cmd);
    color_output(s, cmd);
}

void gte_ncds_internal(GTEState* s, const s16* vertex, u32 cmd)
{
    light_transform(s, vertex, cmd);
    light_color(s, cmd);
    faded_color_output(s, cmd);
}

// ---- commands ----

typedef void (*VertexFn)(GTEState*, const s16*, u32);

static void one_vertex(GTEState* s, u32 cmd, VertexFn fn)
{
    s->flag = 0;
    fn(s, s->v[0], cmd);
    finish_flag(s);
}

static void three_vertices(GTEState* s, u32 cmd, VertexFn fn)
{
    s->flag = 0;
    for (int i = 0; i < 3; i++)
        fn(s, s->v[i], cmd);
    finish_flag(s);
}

void gte_ncs(GTEState* s, u32 cmd) { one_vertex(s, cmd, gte_ncs_internal); }
void gte_nct(GTEState* s, u32 cmd) { three_vertices(s, cmd, gte_ncs_internal); }
void gte_nccs(GTEState* s, u32 cmd) { one_vertex(s, cmd, gte_nccs_internal); }
void gte_ncct(GTEState* s, u32 cmd) { three_vertices(s, cmd, gte_nccs_internal); }
void gte_ncds(GTEState* s, u32 cmd) { one_vertex(s, cmd, gte_ncds_internal); }
void gte_ncdt(GTEState* s, u32 cmd) { three_vertices(s, cmd, gte_ncds_internal); }

void gte_cc(GTEState* s, u32 cmd)
{
    s->flag = 0;
    light_color(s, cmd);
    color_output(s, cmd);
    finish_flag(s);
}

void gte_cdp(GTEState* s, u32 cmd)
{
    s->flag = 0;
    light_color(s, cmd);
    faded_color_output(s, cmd);
    finish_flag(s);
}

void gte_dpcs(GTEState* s, u32 cmd)
{
    s->flag = 0;
    fade_color_word(s, s->rgbc, cmd);
    finish_flag(s);
}

// Each step fades the FIFO's oldest colour and pushes it, so the three steps
// take the old RGB0, RGB1 and RGB2 in turn.
void gte_dpct(GTEState* s, u32 cmd)
{
    s->flag = 0;
    for (int i = 0; i < 3; i++)
        fade_color_word(s, s->rgb[0], cmd);
    finish_flag(s);
}

void gte_intpl(GTEState* s, u32 cmd)
{
    s->flag = 0;
    depth_cue_from_ir(s, cmd);
    push_color(s);
    finish_flag(s);
}

void gte_dpcl(GTEState* s, u32 cmd)
{
    s->flag = 0;
    s64 start[3];
    for (int n = 1; n <= 3; n++) {
        const s32 k = static_cast<s32>((s->rgbc >> (8 * (n - 1))) & 0xFFu);
        s32 p = (k * s->ir[n]) >> 8;
        if (cmd_lm(cmd) && p < 0) {
            p = 0;
            s->flag |= kFlagIr[n];
        }
        start[n - 1] = static_cast<s64>(p) << 12;
    }
    fade_to_far_color(s, start, cmd);
    push_color(s);
    finish_flag(s);
}

} // namespace Quorvalin::GTE
