// The widescreen layers not built yet, in their least form: native-wide
// geometry (no wide target, no HUD shift or backdrop stretch), sprite tags
// (no packet is tagged), the automatic UI squash and its linked-list prepass
// (the prepass stays empty), backdrop widening and the census. Each leaves
// the primitive or the guest value as it is.

#include "gpu/gpu.h"
#include "gpu/ws_state.h"

extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct;
int g_ws_bd_phase_mode;
int g_ws_bd_phase_thresh;
int g_ws_bd_from_interp;
u32 g_ws_backdrop_lo;
u32 g_ws_backdrop_hi;
}

u32 ws_ui_prepass_count, ws_ui_prepass_node_count;
u16 ws_ui_prepass_rank = 0xFFFFu;
s32 ws_auto_ui_dense;
u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;

void ws_ui_prepass_drop(void)
{
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = 0xFFFFu;
    ws_auto_ui_dense = 0;
}

int ws_tag_lookup(u32, s32*) { return 0; }
int psx_ws_prim_is_tagged(void) { return 0; }
void psx_ws_sprite_tag(CPUState*) {}

// Nothing is a backdrop yet.
int psx_ws_prim_in_backdrop(void) { return 0; }
int psx_ws_backdrop_preload(void) { return 0; }
u32 psx_ws_backdrop_value(u32 value, int, int)
{
    g_ws_bd_from_interp = 0;
    return value;
}
void psx_ws_backdrop_ring_note(u32, int, int, u32, u32, int, int, int, u32, u32) {}
int psx_ws_backdrop_x(int x) { return x; }

// No ordering-table heuristics yet: linked lists pass through untouched.
void gpu_set_gp0_linked_list_node(u32, u32) {}
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(u32) {}
void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}
void gpu_ws_restore_linked_list_rank(s32) {}

// ---- decoder hook points of native-wide geometry and UI squash ----
void ws_nw_hud_shift_vertices(s32*, int) {}
int ws_nw_hud_shift(int, int) { return 0; }
void draw_area_host_x_bounds(int*, int*) {}
void ws_nw_backdrop_stretch_quad(s32*, const s32*) {}
int ws_auto_ui_transform_quad(s32*, const s32*) { return 0; }
int ws_auto_ui_transform_rect(s32*, s32, s32*, s32) { return 0; }
void ws_census_note(u32, s32, s32) {}
void split_trace_note_draw_area(void) {}
void ws_nw_sync_target(void) {}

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
