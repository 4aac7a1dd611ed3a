// Widescreen hooks. Not built yet: no site is configured and the margin is 0,
// so every value hook is the 4:3 identity.

#include "gpu/widescreen.h"

#include "gpu/gpu.h"

extern "C" {
int g_ws_hooks_active;
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct;
// Placeholder until the backdrop classification is built: nothing is a backdrop.
int psx_ws_prim_in_backdrop(void) { return 0; }
int g_ws_bd_from_interp;
u32 g_ws_backdrop_lo;
u32 g_ws_backdrop_hi;
}

int psx_ws_backdrop_preload(void) { return 0; }
u32 psx_ws_backdrop_value(u32 value, int, int)
{
    g_ws_bd_from_interp = 0;
    return value;
}
void psx_ws_backdrop_ring_note(u32, int, int, u32, u32, int, int, int, u32, u32) {}
int psx_ws_is_backdrop_site(u32) { return 0; }
int psx_ws_backdrop_x(int x) { return x; }

int psx_ws_is_cull_negsub_site(u32) { return 0; }
int psx_ws_is_cull_bias_site(u32) { return 0; }
int psx_ws_is_cull_slti_site(u32) { return 0; }
int psx_ws_is_cull_slti_lower_site(u32) { return 0; }
int psx_ws_is_cull_depth_site(u32) { return 0; }
int psx_ws_is_cull_vxrange_site(u32) { return 0; }
int psx_ws_is_cull_range_site(u32) { return 0; }
int psx_ws_is_cull_plane_nx_site(u32) { return 0; }
int psx_ws_is_cull_xclip_load_site(u32) { return 0; }
int psx_ws_is_signed_x_bound_site(u32, u32) { return 0; }
int psx_ws_is_cull_w_imm(u32) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }

int psx_ws_func_has_screen_cull(const u32*, int) { return 0; }
int psx_ws_cull_bltz_at(const u32*, int, int) { return 0; }

int psx_ws_x_margin(void) { return 0; }
int psx_ws_activation_margin(void) { return 0; }
int psx_ws_cull_slti(int a, u32 imm) { return a < (int)(s16)imm; }
int psx_ws_cull_slti_lower(int a, u32 imm) { return a < (int)(s16)imm; }
int psx_ws_cull_sltiu(u32 a, u32 imm) { return a < (u32)(s32)(s16)imm; }
int psx_ws_cull_vxrange(u32 a, u32 imm) { return (s16)a < (s16)imm; }
int psx_ws_cull_bltz(int a) { return a < 0; }
int psx_ws_depth_bound(int imm) { return imm; }
int psx_ws_player_x_bound(int v) { return v; }
int psx_ws_plane_nx(int v) { return v; }
int psx_ws_xclip_bound(int v) { return v; }

int psx_ws_angle_site(u32, u32, u32*) { return 0; }
int psx_ws_aspect_cone_site(CPUState*, u32, u32, int, u32*) { return 0; }
int psx_ws_cull_keep_site(u32, u32, int, u32*) { return 0; }

// No ordering-table heuristics yet: linked lists pass through untouched.
void gpu_set_gp0_linked_list_node(u32, u32) {}
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(u32) {}
void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}
void gpu_ws_restore_linked_list_rank(s32) {}

// ---- decoder hook points: plain 4:3 until the widescreen layer exists ----
int ws_nw_active(void) { return 0; }
int ws_squash_active(void) { return 0; }
int ws_disp_x(void) { return 0; }
int ws_disp_w(void) { return gpu_display_width(); }
int ws_nw_offset(void) { return 0; }
void ws_nw_hud_shift_vertices(s32*, int) {}
int ws_nw_hud_shift(int, int) { return 0; }
void draw_area_host_x_bounds(int*, int*) {}
void ws_nw_backdrop_stretch_quad(s32*, const s32*) {}
int ws_auto_ui_transform_quad(s32*, const s32*) { return 0; }
int ws_auto_ui_transform_rect(s32*, s32, s32*, s32) { return 0; }
int ws_tagged_anchor(u32, s32*) { return 0; }
s32 ws_squash_around(s32 x, s32) { return x; }
s32 ws_squash_width(s32 w) { return w; }
int ws_sprt_fixed_transform(s32*, s32, int) { return 0; }
void ws_census_note(u32, s32, s32) {}
void split_trace_note_draw_area(void) {}
void ws_nw_sync_target(void) {}
int gpu_ws_precise_nclip_enabled(void) { return 0; }

int ws_axis_aligned_quad(const s32* xs, const s32* ys)
{
    s32 x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < 4; i++) {
        x0 = xs[i] < x0 ? xs[i] : x0;
        x1 = xs[i] > x1 ? xs[i] : x1;
        y0 = ys[i] < y0 ? ys[i] : y0;
        y1 = ys[i] > y1 ? ys[i] : y1;
    }
    int corners = 0; // one bit per corner of the box
    for (int i = 0; i < 4; i++) {
        const bool l = xs[i] == x0, r = xs[i] == x1, t = ys[i] == y0, b = ys[i] == y1;
        if (!((l || r) && (t || b)))
            return 0;
        corners |= 1 << ((r ? 1 : 0) | (b ? 2 : 0));
    }
    return corners == 15;
}

void gpu_ws_set_netplay_local_viewport(int, int) {}
