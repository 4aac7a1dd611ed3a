// The widescreen layer's state, shared by its files (configuration, gate,
// hooks, aspect cone, and the placeholders of the layers still to come).
// Only gpu/ and the widescreen tests include it; others go through gpu/widescreen.h.
#pragma once

#include "gpu/widescreen.h"

// A masked site address never has its top bits set, so this marks a free slot.
constexpr u32 k_ws_no_site = 0xFFFFFFFFu;
constexpr u32 k_ws_site_mask = 0x1FFFFFFFu;

// A site list in the order given, with a hash index over its addresses so
// that a miss (the common case at a compare the game runs every frame) costs
// a probe or two rather than a scan of 64 entries.
struct WsSiteList {
    u32 addr[64];
    s32 n;
    u32 slot[128]; // masked addresses, open addressing, k_ws_no_site = free
};
void ws_site_list_set(WsSiteList* list, const u32* addrs, s32 n, s32 capacity);
int ws_site_list_has(const WsSiteList* list, u32 pc);

// ---- mode and ratio (gpu_ws_configure) ----
extern s32 ws_mode, ws_cfg_num, ws_cfg_den, ws_xnum, ws_xden, ws_hud_sprt;
extern u32 ws_anchor_addr;

// ---- flags ----
extern s32 ws_full_2d, ws_auto_ui_squash, ws_clear_reveal, ws_gte_game_mode_cfg, ws_precise_nclip_cfg;
extern s32 ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop,
    ws_nw_textured_edges, g_ws_tex_edge_pct;
extern u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
extern s32 ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg, ws_cull_guard_pixels, ws_activation_guard_pixels,
    ws_margin_override, ws_census_on;
extern u32 ws_gameplay_state_addr;
extern s32 ws_gameplay_state_values[16], ws_gameplay_state_value_count;
extern s32 ws_cull_w_imms[8], ws_cull_w_n, ws_cull_h_imms[8], ws_cull_h_n;

// ---- site lists ----
extern WsSiteList ws_explicit_bias_sites, ws_explicit_slti_sites, ws_explicit_range_sites,
    ws_explicit_slti_lower_sites, ws_explicit_negsub_sites, ws_explicit_vxrange_sites, ws_explicit_depth_sites,
    ws_explicit_plane_nx_sites, ws_explicit_xclip_load_sites, ws_backdrop_sites;
struct WsCullKeepSite {
    u32 address, expected;
    s32 result;
};
struct WsAngleSite {
    u32 address, expected;
};
extern WsCullKeepSite ws_cull_keep_sites[64];
extern s32 ws_cull_keep_n;
extern WsSiteList ws_cull_keep_index; // the keep sites' addresses
extern WsAngleSite ws_angle_sites[64];
extern s32 ws_angle_n;
extern WsSiteList ws_angle_index;
extern u32 ws_signed_bound_addr[64], ws_signed_bound_expected[64];
extern s32 ws_signed_bound_count;
extern WsSiteList ws_signed_bound_index;

// ---- background column streaming layout ([widescreen.bg2d]) ----
extern u32 g_bg2d_layer_base, g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr;
extern s32 g_bg2d_ring_cols, g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap;

// ---- activity stamps and tallies (frame numbers, compared by u32 subtraction) ----
extern u32 ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp, ws_last_tag_stamp, ws_last_3d_stamp,
    ws_last_ovh_stamp, ws_sust_ovh_stamp;
extern u32 ws_gte_frame, ws_gte_count, ws_gte_prev_verts, ws_ovh_frame, ws_ovh_count, ws_ovh_prev;
// The per-frame video test's cache; a GPU reset forgets it.
extern u32 s_ws_fmv_frame_cache;
extern s32 s_ws_fmv_cached;

// ---- the automatic UI prepass (filled by the linked-list prepass) ----
extern u32 ws_ui_prepass_count, ws_ui_prepass_node_count;
extern u16 ws_ui_prepass_rank; // 0xFFFF = none
extern s32 ws_auto_ui_dense;
extern u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
void ws_ui_prepass_drop(void);

// ---- aspect cone and angle statistics ----
// Global cone counters, in the order of the per-site ones (WsAspectConeSiteDebug).
enum { WS_CONE_CALLS, WS_CONE_IDENTITY_43, WS_CONE_VANILLA_KEEP, WS_CONE_VISIBLE_KEEP, WS_CONE_GUARD_KEEP,
       WS_CONE_HYSTERESIS_KEEP, WS_CONE_OUTSIDE_REJECT, WS_CONE_QUEUE_REJECT, WS_CONE_COUNTERS };
extern u64 ws_aspect_cone_counts[WS_CONE_COUNTERS];
extern u32 ws_aspect_cone_queue_highwater[3];
extern u64 ws_angle_calls, ws_angle_43_identity;
extern s32 ws_angle_max_vanilla, ws_angle_max_widened;
extern s32 ws_aspect_cone_n; // configured cone sites
// Back to no cone site, no object state and zero counters.
void ws_aspect_cone_reset(void);

// Stamps, tallies and the video cache back to their start values.
void ws_gate_reset(void);
// A GPU reset (GP1(00h) or power-on) forgets the cached video test.
void ws_gate_on_gpu_reset(void);
// The widescreen frame number: the low 32 bits of the host frame counter.
u32 ws_frame(void);
// Recomputes g_ws_hooks_active from the lists and the automatic hooks.
void ws_update_hooks_active(void);
// The margin of psx_ws_x_margin, which every hook computes the same way.
s32 ws_margin(void);
// The sprite-tag lookup for the packet at source (not built yet: never tagged).
int ws_tag_lookup(u32 source, s32* tag);
