// Guest-code cull and bound hooks: a game's own screen tests (a compare of a
// projected x against 320, a sign test, a bound loaded from a table, a clip
// plane normal, a far-depth limit) recomputed with the widescreen margin M at
// configured sites, so that objects in the wide margins are not culled at the
// 4:3 edge. While M <= 0 every hook gives exactly what the guest instruction
// gives. Arithmetic wraps in 32 bits as the guest's would, since a debug
// override may make M as large as it likes. Also here: the automatic
// detection of screen-x culls over a window of instruction words.

#include "gpu/ws_state.h"

int psx_ws_cull_slti(int a, u32 imm)
{
    const s32 k = static_cast<s16>(imm), m = ws_margin();
    return m > 0 ? a < static_cast<s32>(static_cast<u32>(k) + static_cast<u32>(m)) : a < k;
}

int psx_ws_cull_slti_lower(int a, u32 insn)
{
    const s32 k = static_cast<s16>(insn), m = ws_margin();
    return m > 0 ? a < static_cast<s32>(static_cast<u32>(k) - static_cast<u32>(m)) : a < k;
}

int psx_ws_cull_bltz(int a)
{
    const s32 m = ws_margin();
    return m > 0 ? a < static_cast<s32>(0u - static_cast<u32>(m)) : a < 0;
}

static u32 sext16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v))); }

// The widened unsigned range tests take x from the low 16 bits: a negative x
// moved right by M must come out small, not wrap to a large unsigned value.
int psx_ws_cull_sltiu(u32 a, u32 imm)
{
    const s32 m = ws_margin();
    const u32 mu = static_cast<u32>(m);
    return m > 0 ? sext16(a) + mu < sext16(imm) + 2u * mu : a < sext16(imm);
}

int psx_ws_cull_vxrange(u32 a, u32 imm)
{
    const s32 m = ws_margin();
    const u32 mu = static_cast<u32>(m);
    return m > 0 ? static_cast<u16>(a + mu) < sext16(imm) + 2u * mu : a < sext16(imm);
}

int psx_ws_cull_keep_result(int orig, int forced) { return ws_margin() > 0 ? forced != 0 : orig; }

int psx_ws_xclip_bound(int v) { return ws_margin() > 0 ? 0x7FFFFFFF : v; }

int psx_ws_player_x_bound(int v)
{
    const s32 m = ws_margin();
    if (m <= 0)
        return v;
    const s32 scale = static_cast<s32>(2u * static_cast<u32>(m) + 320u);
    return static_cast<s32>((s64)scale * v / 320);
}

// v * a / d rounded half away from zero (d > 0).
static s32 scale_rounded(s32 v, s64 a, s64 d)
{
    const s64 p = (s64)v * a;
    return static_cast<s32>(p >= 0 ? (p + d / 2) / d : -((d / 2 - p) / d));
}

int psx_ws_depth_bound(int v)
{
    const s64 a = 3 * (s64)ws_cfg_num, d = 4 * (s64)ws_cfg_den;
    return ws_margin() > 0 && d > 0 ? scale_rounded(v, a, d) : v;
}

int psx_ws_plane_nx(int v)
{
    const s64 a = 4 * (s64)ws_cfg_den, d = 3 * (s64)ws_cfg_num;
    return ws_margin() > 0 && d > 0 ? scale_rounded(v, a, d) : v;
}

int psx_ws_cull_keep_site(u32 pc, u32 insn, int orig, u32* out)
{
    if (!ws_site_list_has(&ws_cull_keep_index, pc))
        return 0;
    const u32 a = pc & k_ws_site_mask;
    for (s32 i = 0; i < ws_cull_keep_n; i++) {
        const WsCullKeepSite& s = ws_cull_keep_sites[i];
        if (s.address != a || s.expected != insn)
            continue;
        if (out)
            *out = static_cast<u32>(ws_margin() >= 1 ? s.result : orig);
        return 1;
    }
    return 0;
}

// ---- automatic screen-x detection ----

static int is_h_imm(u32 v)
{
    for (s32 i = 0; i < ws_cull_h_n; i++)
        if (static_cast<u32>(ws_cull_h_imms[i]) == v)
            return 1;
    return 0;
}

static int is_slti_or_sltiu(u32 w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }
static int is_width_compare(u32 w) { return is_slti_or_sltiu(w) && psx_ws_is_cull_w_imm(w & 0xFFFFu); }

int psx_ws_func_has_screen_cull(const u32* words, int count)
{
    if (!words || count <= 0)
        return 0;
    int width = 0, height = 0;
    for (int i = 0; i < count && !(width && height); i++) {
        if (!is_slti_or_sltiu(words[i]))
            continue;
        const u32 imm = words[i] & 0xFFFFu;
        if (psx_ws_is_cull_w_imm(imm))
            width = 1;
        else if (is_h_imm(imm))
            height = 1;
    }
    return width && height;
}

// A BLTZ guards a screen-x cull when a width compare sits in its delay slot, or
// when it tests the sum of an ADDU right before it and the matching SUBU
// within four words is followed by a width compare.
int psx_ws_cull_bltz_at(const u32* words, int count, int index)
{
    if (!words || index < 0 || index >= count || (words[index] & 0xFC1F0000u) != 0x04000000u)
        return 0;
    if (index + 1 < count && is_width_compare(words[index + 1]))
        return 1;
    if (index == 0)
        return 0;
    const u32 add = words[index - 1];
    if ((add & 0xFC00003Fu) != 0x21u || ((add >> 11) & 31u) != ((words[index] >> 21) & 31u))
        return 0;
    const int last = index + 4 < count - 1 ? index + 4 : count - 1;
    for (int j = index + 1; j <= last; j++) {
        const u32 sub = words[j];
        if ((sub & 0xFC00003Fu) != 0x23u || ((sub >> 16) & 0x3FFu) != ((add >> 16) & 0x3FFu))
            continue;
        if ((j + 1 < count && is_width_compare(words[j + 1])) || (j + 2 < count && is_width_compare(words[j + 2])))
            return 1;
    }
    return 0;
}
