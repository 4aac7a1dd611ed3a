// The widescreen layer's state, shared by its files (configuration, gate,
// hooks, the UI prepass, native-wide geometry, widened view culling, the
// census, backdrops and background streaming).
// Only gpu/ and the widescreen tests include it; others go through gpu/widescreen.h.
#pragma once

#include <cstdio>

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

// One collected UI primitive: an axis-aligned textured quad or rectangle of
// the front-most ordering-table rank, with its group's anchor.
struct WsUiPrepassItem {
    u32 key;          // grouping key, never 0
    s32 x, w, y, h;   // box; x relative to the local viewport
    s32 anchor;       // absolute anchor x after grouping
    u32 index;        // position among the collected items before the rank filter
    u32 packet;       // address of the primitive's first word & 0x1FFFFC
    u16 rank;
    s32 y2, h2;
    u8 opcode;
    u32 words;        // GP0 words of the primitive
    u64 hash;         // ws_fnv1a_words of those words
};
// An item the rank filter dropped (the first eight are kept for the debug JSON).
struct WsUiRankDrop {
    s32 x, y2, w, h2;
    u16 rank;
    u8 opcode;
};
constexpr u32 k_ws_ui_items = 2048;
extern WsUiPrepassItem ws_ui_prepass[k_ws_ui_items];
extern u32 ws_ui_prepass_count, ws_ui_prepass_node_count;
extern u16 ws_ui_prepass_rank; // 0xFFFF = none
extern s32 ws_auto_ui_dense;
extern u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
extern WsUiRankDrop ws_ui_rankdrop[8];
extern u32 ws_ui_rankdrop_count;
enum { WS_UI_REJECT_OPCODE, WS_UI_REJECT_NOT_AXIS, WS_UI_REJECT_DEGENERATE, WS_UI_REJECT_TOO_BIG, WS_UI_REJECT_CAP,
       WS_UI_REJECT_RANK, WS_UI_REJECT_STALE, WS_UI_REJECTS };
extern u32 ws_ui_reject[WS_UI_REJECTS];
// One node of the list the prepass walked: its address & 0x1FFFFC, header,
// word count and the hash of its payload words.
struct WsUiPrepassNode {
    u32 addr, header, count;
    u64 hash;
};
constexpr u32 k_ws_ui_nodes = 8192;
extern WsUiPrepassNode ws_ui_prepass_nodes[k_ws_ui_nodes];
// A box covering the whole picture (vx, w wide, h high), or both wider than
// half and taller than a quarter of it, is scenery rather than UI.
bool ws_ui_too_big(s64 x0, s64 y0, s64 x1, s64 y1, s32 vx, s32 w, s32 h);
// A rectangle command's position and size (fixed or from its size word);
// 0 when the size is empty.
int ws_ui_rect_box(const u32* words, s32* x, s32* y, s32* w, s32* h);
// Empties the prepass (items, nodes, rank, dense).
void ws_ui_prepass_drop(void);
// Whoever changes ws_ui_prepass or its count calls this, so that the lookup
// by packet address rebuilds its index.
void ws_ui_prepass_changed(void);
// The first item of the packet (address & 0x1FFFFC), or -1.
int ws_ui_prepass_find(u32 packet);
// FNV-1a 64 over the bytes of n words, least significant byte first, finished with the count.
u64 ws_fnv1a_words(const u32* words, u32 n);
// The sprite tags forgotten (for tests).
void ws_tags_reset(void);

// The bounding box of n vertices (inclusive corners).
struct WsBox {
    s32 x0, y0, x1, y1;
};
WsBox ws_bounds(const s32* xs, const s32* ys, int n);

// ---- native-wide geometry ----

// The margin per side at picture width w, without guard pixels.
s32 ws_native_wide_margin(s32 w);
// 3 num > 4 den.
int ws_wider_than_43(void);
extern s32 ws_local_viewport_cfg, ws_local_viewport_slot;
// The local viewport's margin while that layout is active, else -1.
s32 ws_local_viewport_margin(void);
// The backdrop phase and debug state back to their start values.
void ws_native_wide_reset(void);

// ---- widened view culling and angle statistics ----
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
// The sprite-tag lookup for the command whose words start at source: the
// packet header (source - 4) first, then source itself; 1 and *tag on a live entry.
int ws_tag_lookup(u32 source, s32* tag);

// Bounded appends for the debug JSON: each writes what fits of its text and
// adds the length it needed.
struct JsonOut {
    char* buf;
    int size, len;
    template <typename... A> void put(const char* fmt, A... args)
    {
        const int room = buf && len < size ? size - len : 0;
        const int n = std::snprintf(room ? buf + len : nullptr, static_cast<size_t>(room), fmt, args...);
        if (n > 0)
            len += n;
    }
};

// ---- census ----

// One drawn primitive (GP0 20h-7Fh) of the census.
struct WsCensusRecord {
    u32 frame, src_addr;
    s16 cam_x, cam_y; // the signed halfwords at 0x1F800176 and 0x1F800186
    s16 x, y;         // first vertex
    s16 xmin, xmax;
    s16 base_x; // draw_area_left
    u8 opcode, tagged;
};
constexpr u32 k_ws_census_records = 2097152;
extern WsCensusRecord* ws_census;
extern u64 ws_census_seq;
// The ring freed and the count back to 0 (for tests).
void ws_census_reset(void);

// ---- backdrop and background streaming ----
// The ring emptied, the margin 0 (for tests).
void ws_backdrop_reset(void);
extern s32 g_bg2d_native_cols, g_bg2d_parent_links, g_tolmar_freshfix, g_tolmar_refill_frame, g_tolmar_refill_cols,
    g_tolmar_void_generation;
// The streaming state back to its start values (for tests).
void ws_bg2d_reset(void);
