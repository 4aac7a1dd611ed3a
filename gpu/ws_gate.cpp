// The widescreen activation gate: whether this frame is native 4:3 after all
// (a video, a 24-bit still, a menu, a loading screen), and the margin every
// hook widens by. A frame counts as gameplay from evidence the GPU and GTE
// leave behind: sprite tags, polygons overhanging the 4:3 edge on
// consecutive frames, projected vertices, or a configured guest word. Every
// stamp is a widescreen frame number compared by u32 subtraction, so the
// decision needs no reset when the counter wraps; only the video test is
// cached, once per frame number. Also here: the squash of 2D sprites in
// projection-squash mode and the debug snapshot.

#include <cstdlib>

#include "debug/diagnostics.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_state.h"
#include "runtime/memory.h"

// -1000: no stamp is recent at start.
u32 ws_last_gte_stamp = (u32)-1000, ws_last_world3d_stamp = (u32)-1000, ws_sust_world3d_stamp = (u32)-1000,
    ws_last_tag_stamp = (u32)-1000, ws_last_3d_stamp = (u32)-1000, ws_last_ovh_stamp = (u32)-1000,
    ws_sust_ovh_stamp = (u32)-1000;
u32 ws_gte_frame = 0xFFFFFFFFu, ws_gte_count, ws_gte_prev_verts, ws_ovh_frame = 0xFFFFFFFFu, ws_ovh_count,
    ws_ovh_prev;
u32 s_ws_fmv_frame_cache = 0xFFFFFFFFu;
s32 s_ws_fmv_cached;

static int s_force_2d = -1; // PSX_WS_FORCE_2D, read on first use

u32 ws_frame(void) { return static_cast<u32>(s_frame_count); }

static int force_2d(void)
{
    if (s_force_2d < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        s_force_2d = v && v[0] == '1';
    }
    return s_force_2d;
}

void ws_gate_reset(void)
{
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = ws_last_tag_stamp = ws_last_3d_stamp =
        ws_last_ovh_stamp = ws_sust_ovh_stamp = (u32)-1000;
    ws_gte_frame = ws_ovh_frame = 0xFFFFFFFFu;
    ws_gte_count = ws_gte_prev_verts = ws_ovh_count = ws_ovh_prev = 0;
    ws_gate_on_gpu_reset();
    s_force_2d = -1;
}

void ws_gate_on_gpu_reset(void)
{
    s_ws_fmv_frame_cache = 0xFFFFFFFFu;
    s_ws_fmv_cached = 0;
}

void psx_ws_note_gte_project(u32 count)
{
    const u32 f = ws_frame();
    if (ws_gte_frame != f) {
        ws_gte_prev_verts = ws_gte_frame + 1u == f ? ws_gte_count : 0;
        ws_gte_frame = f;
        ws_gte_count = 0;
    }
    ws_gte_count += count;
    if (ws_gte_game_mode_cfg) {
        if (ws_gte_count < 3)
            return;
        ws_last_gte_stamp = f;
    }
    if (ws_gte_count < 48 || ws_last_world3d_stamp == f)
        return;
    if (ws_last_world3d_stamp + 1u == f)
        ws_sust_world3d_stamp = f;
    ws_last_world3d_stamp = f;
}

// ---- the native 4:3 decision ----

static int gate_configured(void) { return ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0; }

static int gate_word_listed(void)
{
    const s32 w = static_cast<s32>(psx_read_word(ws_gameplay_state_addr));
    for (s32 i = 0; i < ws_gameplay_state_value_count; i++)
        if (ws_gameplay_state_values[i] == w)
            return 1;
    return 0;
}

// A 24-bit display or a movie decoding: tested once per frame number.
static int video_frame(u32 f)
{
    if (s_ws_fmv_frame_cache == f)
        return s_ws_fmv_cached;
    s_ws_fmv_frame_cache = f;
    s_ws_fmv_cached = (display_depth & 1u) || mdec_recently_active(30);
    return s_ws_fmv_cached;
}

int gpu_ws_present_native_43(void)
{
    if (ws_mode == 0)
        return 0;
    const u32 f = ws_frame();
    const int all_2d = ws_full_2d || force_2d();
    if (gate_configured()) {
        if (!gate_word_listed())
            return 1;
        // Without 3D evidence of its own, a listed word still needs sustained overhang.
        if (!(all_2d || ws_gte_game_mode_cfg) && f - ws_sust_ovh_stamp > 6)
            return 1;
    } else if (!all_2d) {
        const int gameplay = (ws_gte_game_mode_cfg && f - ws_last_gte_stamp <= 45) || f - ws_last_tag_stamp <= 2;
        if (!gameplay)
            return 1;
        if (!ws_gte_game_mode_cfg && f - ws_sust_ovh_stamp > 6)
            return 1;
    }
    return video_frame(f);
}

static int game_mode(void)
{
    if (gate_configured())
        return gate_word_listed();
    const u32 f = ws_frame();
    return ws_full_2d || force_2d() || (ws_gte_game_mode_cfg && f - ws_last_gte_stamp < 46) ||
           f - ws_last_tag_stamp < 3;
}

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

int ws_nw_active(void) { return ws_mode == 2 && ws_wider_than_43() && !gpu_ws_present_native_43(); }

int ws_squash_active(void) { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// ---- margins ----

s32 ws_margin(void)
{
    if (ws_margin_override >= 0)
        return ws_margin_override;
    // Native-wide culls stay widened on every frame: the margins are drawn even on a native frame.
    if (ws_mode == 2 && ws_wider_than_43()) {
        const s32 local = ws_local_viewport_margin();
        return (local >= 0 ? local : ws_native_wide_margin(ws_disp_w())) + ws_cull_guard_pixels;
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43())
        return 0;
    return static_cast<s32>(((s64)(ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum) + ws_cull_guard_pixels;
}

int psx_ws_x_margin(void) { return ws_margin(); }

int psx_ws_activation_margin(void)
{
    const s32 m = ws_margin();
    return m > 0 ? static_cast<s32>(static_cast<u32>(m) + static_cast<u32>(ws_activation_guard_pixels)) : 0;
}

int gpu_ws_precise_nclip_enabled(void)
{
    return ws_precise_nclip_cfg && ws_xnum != ws_xden && !gpu_ws_present_native_43();
}

int gpu_ws_precise_nclip_configured(void) { return ws_precise_nclip_cfg; }

// ---- squash ----

s32 ws_squash_around(s32 x, s32 anchor)
{
    const s64 d = (s64)x - anchor, half = ws_xden / 2;
    return static_cast<s32>(anchor + (d * ws_xnum + (d < 0 ? -half : half)) / ws_xden);
}

s32 ws_squash_width(s32 w)
{
    const s64 s = ((s64)w * ws_xnum + ws_xden / 2) / ws_xden;
    return s < 1 ? 1 : static_cast<s32>(s);
}

int ws_tagged_anchor(u32 source_addr, s32* anchor)
{
    if (ws_xnum == ws_xden || source_addr == 0xFFFFFFFFu || gpu_ws_present_native_43())
        return 0;
    return ws_tag_lookup(source_addr, anchor);
}

int ws_hud_sprt_transform(s32* x, s32 w)
{
    if (!ws_hud_sprt)
        return 0;
    // Anchored by thirds: a sprite left of a third of the screen stays with the
    // left edge, right of two thirds with the right edge, else with the centre.
    const s32 vx = ws_disp_x(), width = ws_disp_w();
    const s64 s = 6 * ((s64)*x - vx) + 3 * (s64)w;
    const s32 anchor = s < 2 * (s64)width ? vx : s > 4 * (s64)width ? vx + width : vx + width / 2;
    *x = ws_squash_around(*x, anchor);
    return ws_squash_width(w);
}

int ws_sprt_fixed_transform(s32* x, s32 y, int w)
{
    s32 tag;
    if (ws_xnum != ws_xden && gp0_cmd_source_addr != 0xFFFFFFFFu && !gpu_ws_present_native_43() &&
        ws_tag_lookup(gp0_cmd_source_addr, &tag)) {
        *x = ws_squash_around(*x, tag);
        return ws_squash_width(w);
    }
    s32 aw = w;
    if (ws_auto_ui_transform_rect(x, y, &aw, w))
        return aw;
    return ws_hud_sprt_transform(x, w);
}

// ---- debug snapshot ----

void gpu_ws_get_debug(GpuWsDebug* out)
{
    if (!out)
        return;
    *out = GpuWsDebug{};
    const s32 native43 = gpu_ws_present_native_43();
    out->configured = ws_xnum != ws_xden;
    out->active = out->configured && !native43;
    out->game_mode = game_mode();
    out->present_native_43 = native43;
    out->x_margin = ws_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->xnum = ws_xnum;
    out->xden = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = 2 * ws_nw_offset();
    out->cur_frame = s_frame_count;
    out->last_tag = static_cast<s32>(ws_last_tag_stamp);
    out->last_3d = static_cast<s32>(ws_last_3d_stamp);
    out->gte_prev_verts = static_cast<s32>(ws_gte_prev_verts);
    out->sust_world3d = static_cast<s32>(ws_sust_world3d_stamp);
    out->ovh_prev = static_cast<s32>(ws_ovh_prev);
    out->sust_ovh = static_cast<s32>(ws_sust_ovh_stamp);
    out->auto_ui_squash = ws_auto_ui_squash;
    out->auto_ui_dense = ws_auto_ui_dense;
    out->prepass_rank = ws_ui_prepass_rank == 0xFFFFu ? -1 : ws_ui_prepass_rank;
    out->auto_ui_candidates = ws_auto_ui_candidate_count;
    out->auto_ui_transforms = ws_auto_ui_transform_count;
    u64* const cone[8] = {&out->cone_calls,        &out->cone_identity_43,     &out->cone_vanilla_keep,
                          &out->cone_visible_keep, &out->cone_guard_keep,      &out->cone_hysteresis_keep,
                          &out->cone_outside_reject, &out->cone_queue_reject};
    for (int i = 0; i < 8; i++)
        *cone[i] = ws_aspect_cone_counts[i];
    for (int k = 0; k < 3; k++)
        out->cone_queue_highwater[k] = ws_aspect_cone_queue_highwater[k];
    out->angle_calls = ws_angle_calls;
    out->angle_identity_43 = ws_angle_43_identity;
    out->angle_max_vanilla = ws_angle_max_vanilla;
    out->angle_max_widened = ws_angle_max_widened;
}
