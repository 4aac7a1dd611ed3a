// Native-wide geometry. In mode 2 every primitive is drawn a second time into
// a surface wider than the framebuffer by a margin N on each side; this file
// decides N and the surface width, which framebuffer is the wide target, how
// far the decoder lets primitives reach past the guest's drawing area, which
// primitives are HUD to move out into the margins, which backdrop quads to
// stretch over the whole surface, and which primitives the renderers treat as
// backdrop. The vertical-split local viewport (netplay only) lays each
// player's half out as a picture of its own. While native-wide is inactive
// every function gives its neutral answer: margin 0, no target, the guest's
// drawing area, coordinates unchanged.

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_state.h"

s32 ws_local_viewport_cfg, ws_local_viewport_slot;

extern "C" {
int g_dbg_mode;
u32 g_dbg_lo, g_dbg_hi;
u16 g_dbg_clut;
u32 g_dbg_match_n, g_dbg_match_tagged;
u32 g_bdg_src_lo, g_bdg_src_hi;
u32 g_bdg_applied, g_bdg_prims;
int g_bdg_clearx = -999999, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
}

static u32 s_dbg_match_n, s_dbg_match_tagged;
static u32 s_bdg_src_frame = 0xFFFFFFFFu;

static s32 imin(s32 a, s32 b) { return a < b ? a : b; }
static s32 imax(s32 a, s32 b) { return a > b ? a : b; }

void ws_native_wide_reset(void)
{
    ws_local_viewport_cfg = ws_local_viewport_slot = 0;
    g_dbg_mode = 0;
    g_dbg_lo = g_dbg_hi = 0;
    g_dbg_clut = 0;
    g_dbg_match_n = g_dbg_match_tagged = s_dbg_match_n = s_dbg_match_tagged = 0;
    g_bdg_src_lo = g_bdg_src_hi = 0;
    s_bdg_src_frame = 0xFFFFFFFFu;
    s_bg_phase_frame = 0xFFFFFFFFu;
    s_bg_phase_over = 0;
}

int ws_wider_than_43(void) { return 3 * (s64)ws_cfg_num > 4 * (s64)ws_cfg_den; }

s32 ws_native_wide_margin(s32 w)
{
    const s64 num = ws_cfg_num, den = ws_cfg_den;
    return static_cast<s32>((4 * den + (3 * num - 4 * den) * w) / (8 * den));
}

// ---- the local viewport ----

struct LocalViewport {
    s32 x, half, total, margin;
    bool laid_out; // extra > 1 and half < total
};

// The activity tests of the layout; false leaves *lv untouched.
static bool local_viewport(LocalViewport* lv)
{
    if (!ws_local_viewport_cfg || ws_mode != 2 || !ws_wider_than_43())
        return false;
    if (split_recent_left_age > 8 || split_recent_right_age > 8)
        return false;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 1 || (info.width & 1) || info.height == 0)
        return false;
    const s64 num = ws_cfg_num, den = ws_cfg_den;
    const s32 half = info.width / 2, target = static_cast<s32>((num * info.height + den / 2) / den);
    const s32 extra = imax(target, half) - half;
    lv->margin = extra / 2;
    lv->half = half;
    lv->total = half + 2 * lv->margin;
    lv->x = info.display_x + (ws_local_viewport_slot ? half : 0);
    lv->laid_out = extra > 1 && half < lv->total;
    return true;
}

static bool local_viewport_active(LocalViewport* lv) { return local_viewport(lv) && lv->laid_out; }

s32 ws_local_viewport_margin(void)
{
    LocalViewport lv;
    return local_viewport_active(&lv) ? lv.margin : -1;
}

int ws_local_viewport_layout(s32* x, s32* half_w, s32* total_w, s32* margin)
{
    LocalViewport lv;
    if (!local_viewport(&lv))
        return 0;
    if (x)
        *x = lv.x;
    if (half_w)
        *half_w = lv.half;
    if (total_w)
        *total_w = lv.total;
    if (margin)
        *margin = lv.margin;
    return lv.laid_out;
}

int gpu_ws_netplay_local_viewport_width(void)
{
    LocalViewport lv;
    return local_viewport_active(&lv) ? lv.total : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void)
{
    LocalViewport lv;
    return local_viewport_active(&lv) ? lv.x : 0;
}

void gpu_ws_set_netplay_local_viewport(int enabled, int slot)
{
    ws_local_viewport_cfg = enabled != 0;
    ws_local_viewport_slot = slot == 1;
    ws_nw_sync_target();
}

// ---- picture geometry ----

int ws_disp_x(void)
{
    LocalViewport lv;
    return local_viewport_active(&lv) ? lv.x : 0;
}

int ws_disp_w(void)
{
    LocalViewport lv;
    return local_viewport_active(&lv) ? lv.half : gpu_display_width();
}

// The reference width of the thirds and bounds rules: never 0.
static s32 picture_w(void)
{
    const s32 w = ws_disp_w();
    return w ? w : 320;
}

int ws_nw_offset(void)
{
    if (!ws_nw_active())
        return 0;
    LocalViewport lv;
    return local_viewport_active(&lv) ? lv.margin : ws_native_wide_margin(gpu_display_width());
}

int ws_nw_extra(void) { return 2 * ws_nw_offset(); }
int ws_nw_present_width(void) { return ws_disp_w() + 2 * ws_nw_offset(); }

// ---- the wide target ----

// Drawing-area bounds are inclusive.
static bool area_overlaps(s32 x, s32 y, s32 w, s32 h)
{
    return static_cast<s32>(draw_area_right) >= x && static_cast<s32>(draw_area_left) < x + w &&
           static_cast<s32>(draw_area_bottom) >= y && static_cast<s32>(draw_area_top) < y + h;
}

int ws_display_viewport_draw_target(s32* x)
{
    if (!ws_nw_active())
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 0 || info.height <= 0 ||
        !area_overlaps(info.display_x, info.display_y, info.width, info.height))
        return 0;
    *x = info.display_x;
    return 1;
}

int ws_local_viewport_draw_target(s32* x)
{
    LocalViewport lv;
    if (!local_viewport_active(&lv))
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (!area_overlaps(lv.x, info.display_y, lv.half, info.height))
        return 0;
    *x = lv.x;
    return 1;
}

static bool known_framebuffer(s32 x)
{
    for (s32 i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == x)
            return true;
    return false;
}

void ws_nw_sync_target(void)
{
    if (!ws_nw_active()) {
        gr_wide_disable_target();
        return;
    }
    LocalViewport lv;
    const bool layout = local_viewport_active(&lv);
    const s32 n = ws_nw_offset();
    gr_wide_configure(static_cast<u32>(layout ? lv.total : ws_disp_w() + 2 * n), static_cast<u32>(n));
    s32 x;
    if (ws_local_viewport_draw_target(&x)) {
        gr_wide_set_target(static_cast<u32>(x));
        return;
    }
    if (!ws_local_viewport_cfg) {
        if (ws_display_viewport_draw_target(&x)) {
            gr_wide_set_target(static_cast<u32>(x));
            return;
        }
        if (known_framebuffer(static_cast<s32>(draw_area_left))) {
            gr_wide_set_target(draw_area_left);
            return;
        }
    }
    gr_wide_disable_target();
}

int gpu_ws_clear_reveal_on(void) { return ws_clear_reveal && ws_mode == 2; }

// ---- host drawing bounds ----

void draw_area_host_x_bounds(int* left, int* right)
{
    *left = static_cast<int>(draw_area_left);
    *right = static_cast<int>(draw_area_right);
    if (!ws_nw_active())
        return;
    s32 x;
    const s32 fb = static_cast<s32>(draw_area_left);
    if (!(known_framebuffer(fb) || ws_local_viewport_draw_target(&x) || ws_display_viewport_draw_target(&x)))
        return;
    const s32 n = ws_nw_offset();
    if (n < 1)
        return;
    *left = imin(*left, fb - n);
    *right = imax(*right, fb + n + picture_w() - 1);
}

int draw_area_out_bbox(const s32* xs, const s32* ys)
{
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    const WsBox b = ws_bounds(xs, ys, 3);
    return b.x1 < left || b.x0 > right || b.y1 < static_cast<s32>(draw_area_top) ||
           b.y0 > static_cast<s32>(draw_area_bottom);
}

// ---- HUD shift ----

int ws_nw_hud_shift(int x, int w)
{
    // What is HUD first: it is a setting or two, where the rest asks the gate.
    const u32 src = gp0_cmd_source_addr & k_ws_site_mask;
    const bool hud_packet = gp0_cmd_source_addr != 0xFFFFFFFFu && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                            src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi;
    if (!hud_packet && !ws_nw_hud_corners)
        return 0;
    const s32 n = ws_nw_offset(); // 0 while native-wide is inactive
    if (n <= 0)
        return 0;
    s32 tag;
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && gp0_cmd_source_addr != 0xFFFFFFFFu &&
        ws_tag_lookup(gp0_cmd_source_addr, &tag))
        return 0; // the tag anchors it instead
    // By thirds: s is six times the primitive's centre.
    LocalViewport lv;
    const bool layout = local_viewport_active(&lv);
    const s64 rel = layout ? (s64)x - lv.x : x, width = layout ? lv.half : picture_w();
    const s64 s = 6 * rel + 3 * (s64)w;
    return s < 2 * width ? -n : s > 4 * width ? n : 0;
}

void ws_nw_hud_shift_vertices(s32* xs, int n)
{
    s32 lo = xs[0], hi = xs[0];
    for (int i = 1; i < n; i++) {
        lo = imin(lo, xs[i]);
        hi = imax(hi, xs[i]);
    }
    const s32 by = ws_nw_hud_shift(lo, hi - lo);
    for (int i = 0; i < n; i++)
        xs[i] += by;
}

// ---- backdrop stretch ----

void ws_nw_backdrop_stretch_quad(s32* xs, const s32* ys)
{
    const s32 n = ws_nw_offset();
    if (n < 1)
        return;
    LocalViewport lv;
    const bool layout = local_viewport_active(&lv);
    const s32 vx = layout ? lv.x : 0, w = layout ? lv.half : picture_w();
    const WsBox b = ws_bounds(xs, ys, 4);
    const s32 x0 = b.x0, x1 = b.x1, y0 = b.y0, y1 = b.y1;
    // Only a quad spanning the picture, at least 64 lines tall, with every
    // vertex near a corner of its box: a backdrop, not a wall seen edge on.
    if (!(x0 <= vx + 24 && x1 >= vx + w - 24 && y1 - y0 >= 64))
        return;
    for (int i = 0; i < 4; i++)
        if ((xs[i] - x0 > 24 && x1 - xs[i] > 24) || (ys[i] - y0 > 24 && y1 - ys[i] > 24))
            return;
    const s64 cx = vx + w / 2, half = w / 2;
    for (int i = 0; i < 4; i++) {
        const s64 p = ((s64)xs[i] - cx) * (w + 2 * n);
        xs[i] = static_cast<s32>(cx + (p < 0 ? -((half - p) / w) : (p + half) / w));
    }
}

// ---- backdrop classification ----

static bool textured_prim(u32 op) { return (op >= 0x20 && op <= 0x3F && (op & 4u)) || (op >= 0x64 && op <= 0x67); }

static bool current_tagged(void)
{
    s32 tag;
    return ws_mode != 0 && gp0_cmd_source_addr != 0xFFFFFFFFu && ws_tag_lookup(gp0_cmd_source_addr, &tag);
}

// The debug selection of ws_dbg_stretch decides alone while it is on.
static int debug_selection(u32 op)
{
    const bool textured = textured_prim(op), tagged = current_tagged();
    const u32 src = gp0_cmd_source_addr & k_ws_site_mask;
    bool match;
    switch (g_dbg_mode) {
    case 1:
        match = g_dbg_lo < g_dbg_hi && src >= g_dbg_lo && src <= g_dbg_hi;
        break;
    case 2:
        match = textured && (gp0_cmd_buf[2] >> 16) == g_dbg_clut;
        break;
    case 3:
        match = textured && ((gp0_cmd_buf[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
        break;
    case 4:
        match = tagged;
        break;
    case 5:
        match = textured && !tagged;
        break;
    case 6:
        match = textured;
        break;
    case 7:
        match = true;
        break;
    case 8:
        match = !textured;
        break;
    default:
        match = false;
        break;
    }
    if (!match)
        return 0;
    s_dbg_match_n++;
    if (tagged && (g_dbg_mode == 4 || g_dbg_mode >= 6))
        s_dbg_match_tagged++;
    return 1;
}

int psx_ws_prim_in_backdrop(void)
{
    const u32 f = ws_frame(), src = gp0_cmd_source_addr, op = gp0_cmd_buf[0] >> 24;
    if (src != 0xFFFFFFFFu) {
        if (s_bdg_src_frame != f) {
            s_bdg_src_frame = f;
            g_bdg_src_lo = g_bdg_src_hi = src;
        } else {
            g_bdg_src_lo = src < g_bdg_src_lo ? src : g_bdg_src_lo;
            g_bdg_src_hi = src > g_bdg_src_hi ? src : g_bdg_src_hi;
        }
    }
    if (g_dbg_mode != 0)
        return debug_selection(op);
    if (ws_nw_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4u))
        return 2;
    // The backdrop phase: everything a frame draws before its first shaded
    // polygon (the decoder ends the phase there).
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    if (ws_nw_phase_backdrop)
        return s_bg_phase_over ? 0 : 1;
    if (s_bg_phase_over)
        return 0;
    return current_tagged() ? 1 : 0;
}

void psx_ws_dbg_gate_frame_snapshot(void)
{
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}
