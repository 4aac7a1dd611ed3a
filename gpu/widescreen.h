// The widescreen layer of the GPU core. A game drawn for a 4:3 television is
// widened either by projection squash (mode 1: the GTE narrows x, the GPU
// squashes 2D sprites around anchors and the host stretches the picture) or
// natively (mode 2: the picture is drawn again into a surface wider by a
// margin on each side). Once per frame the layer decides whether the frame is
// native 4:3 after all (videos, stills, menus) and how many pixels it gains on
// each side; guest code that culls at the 4:3 edge is widened by that margin
// at configured instruction sites, reached from the interpreter and from
// overlay modules. Everything is main-thread static state, set by the host
// from game.toml and never saved in savestates.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- configuration: mode, aspect and the site lists ----

// Nonzero exactly while a site list or an automatic hook is configured; while
// it is 0 the interpreter calls none of the site predicates or hooks.
extern int g_ws_hooks_active;

// The host's widescreen refresh: mode 0 off, 1 projection squash, 2 native-wide;
// num or den below 1 stand for 4:3. Mode 1 derives the squash ratio.
void gpu_ws_configure(s32 num, s32 den, u32 anchor_addr, s32 hud_sprt, s32 mode);

// Start-up setters (game.toml [widescreen]); they clamp counts and never fail.
void gpu_ws_set_auto_ui_squash(s32 on);
void gpu_ws_set_full_2d(s32 on);
void gpu_ws_set_gte_game_mode(s32 on);
void gpu_ws_set_precise_nclip(s32 on);
// Gameplay gate: widescreen applies only while the guest word at addr equals
// one of the values (count clamped to 0..16); addr 0 or no value = no gate.
void gpu_ws_set_gameplay_state_gate(u32 addr, const s32* values, s32 count);
void gpu_ws_set_nw_hud_corners(s32 on);
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void gpu_ws_set_nw_backdrop(s32 on);
void gpu_ws_set_nw_flat_backdrop(s32 on);
void gpu_ws_set_nw_phase_backdrop(s32 on);
void gpu_ws_set_nw_textured_edges(s32 on, s32 pct);
void gpu_ws_set_clear_reveal(s32 on);
// Pixels added to every computed margin, and to the activation margin; 0..256.
void gpu_ws_set_cull_guard_pixels(s32 px);
void gpu_ws_set_activation_guard_pixels(s32 px);
void gpu_ws_set_explicit_cull_sites(const u32* bias, s32 bias_n, const u32* slti, s32 slti_n, const u32* range,
                                    s32 range_n);
void gpu_ws_set_slti_lower_cull_sites(const u32* addrs, s32 n);
void gpu_ws_set_negsub_cull_sites(const u32* addrs, s32 n);
void gpu_ws_set_vxrange_cull_sites(const u32* addrs, s32 n);
void gpu_ws_set_depth_cull_sites(const u32* addrs, s32 n);
void gpu_ws_set_plane_nx_sites(const u32* addrs, s32 n);
void gpu_ws_set_xclip_load_sites(const u32* addrs, s32 n);
void gpu_ws_set_cull_keep_sites(const u32* addrs, const u32* expected, const s32* results, s32 n);
// Also zeroes the angle statistics.
void gpu_ws_set_angle_sites(const u32* addrs, const u32* expected, s32 n);
void gpu_ws_set_signed_x_bound_sites(const u32* addrs, const u32* expected, s32 n);
void gpu_ws_set_auto_hooks(s32 screen_x, s32 backdrop);
// Each list is replaced only when its pointer is not null and its count > 0 (at most 8 kept).
void gpu_ws_set_cull_imms(const s32* w, s32 wn, const s32* h, s32 hn);
// Null or n <= 0 empties the list; at most 16 kept.
void psx_ws_set_backdrop_sites(const u32* addrs, s32 n);
// [widescreen.bg2d]: the background column streaming's guest layout.
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, s32 ring_cols,
                           s32 layer_count, s32 layer_struct_stride, s32 packet_cap);
// View cone culling: the sites (arrays of count), then the cone's guest layout.
// A null array gives its default (cosine and registers 0, queue guard on).
// Clears the cone's object state and counters.
void gpu_ws_set_aspect_cone(const u32* addrs, const u32* expected, const s32* cos_q10, const s32* object_reg,
                            const s32* x_reg, const s32* z_reg, const s32* y_reg, const s32* queue_guard, s32 count,
                            u32 forward_addr, s32 object_type_offset, s32 hysteresis_pixels, s32 queue_reserve,
                            const s32* count_addrs, const s32* capacities, const s32* type_masks);

// Debug server: px >= 0 forces the margin, -1 restores the computed one.
void gpu_ws_set_margin_override(s32 px);
void gpu_ws_set_nw_hud_tag_rects(s32 on);
// 1 while flat geometry in a wide surface counts as backdrop (OpenGL renderer).
int gpu_ws_nw_flat_backdrop_enabled(void);
// Every widescreen setting and statistic back to its start value (for tests).
void gpu_ws_reset_for_tests(void);

// Site predicates: 1 when pc (masked to 29 bits) is a configured site of the kind.
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
// Address and instruction word both match one entry.
int psx_ws_is_signed_x_bound_site(u32 pc, u32 insn);
int psx_ws_is_backdrop_site(u32 pc);
// v equals one of the screen-width compare immediates (320 and 321 unless configured).
int psx_ws_is_cull_w_imm(u32 v);
int psx_ws_auto_cull_on(void);

// ---- activation gate, margins and squash ----

// The widescreen evidence the present ring and the debug server read.
typedef struct GpuWsDebug {
    s32 configured; // the squash ratio is not 1:1
    s32 active;     // configured and the frame is not native 4:3
    s32 game_mode;  // gameplay detected
    s32 present_native_43;
    s32 x_margin;
    s32 activation_margin;
    s32 xnum, xden, mode;
    s32 nw_extra;
    u64 cur_frame;
    s32 last_tag, last_3d, gte_prev_verts, sust_world3d, ovh_prev, sust_ovh;
    s32 auto_ui_squash, auto_ui_dense;
    s32 prepass_rank; // -1 when none
    u64 auto_ui_candidates, auto_ui_transforms;
    u64 cone_calls, cone_identity_43, cone_vanilla_keep, cone_visible_keep, cone_guard_keep, cone_hysteresis_keep,
        cone_outside_reject, cone_queue_reject;
    u32 cone_queue_highwater[3];
    u64 angle_calls, angle_identity_43;
    s32 angle_max_vanilla, angle_max_widened;
} GpuWsDebug;

// 1 when widescreen is configured but this frame must be shown as native 4:3.
int gpu_ws_present_native_43(void);
// Mode 2 and the frame is not native 4:3 (the host frame's present choice).
int ws_native_wide_active(void);
// The GTE reports each RTPS as 1 vertex and each RTPT as 3.
void psx_ws_note_gte_project(u32 count);
// Guest pixels the picture gains on each side (0: no widening); overlay services slot 13.
int psx_ws_x_margin(void);
// The x margin plus the activation guard while the margin is positive, else 0.
int psx_ws_activation_margin(void);
// 1 while precise NCLIP is configured and the squash is in effect.
int gpu_ws_precise_nclip_enabled(void);
// 1 while precise NCLIP is configured (whether or not it is in effect).
int gpu_ws_precise_nclip_configured(void);
void gpu_ws_get_debug(GpuWsDebug* out);

// ---- guest-code hooks (identities while the margin is 0) ----

// The compare hooks take the instruction's 16-bit immediate in either extension.
int psx_ws_cull_slti(int a, u32 imm);
int psx_ws_cull_slti_lower(int a, u32 insn);
int psx_ws_cull_bltz(int a);
int psx_ws_cull_sltiu(u32 a, u32 imm);
int psx_ws_cull_vxrange(u32 a, u32 imm);
int psx_ws_cull_keep_result(int orig, int forced);
int psx_ws_xclip_bound(int v);
int psx_ws_player_x_bound(int v);
int psx_ws_depth_bound(int v);
int psx_ws_plane_nx(int v);
// Interpreter form of the keep hook: 1 at a site (address and word), with the
// forced or the original result in *out.
int psx_ws_cull_keep_site(u32 pc, u32 insn, int orig, u32* out);

// Automatic screen-x detection over a window of instruction words.
int psx_ws_func_has_screen_cull(const u32* words, int count);
int psx_ws_cull_bltz_at(const u32* words, int count, int index);

// ---- view culling and field-of-view angles widened for the wide picture ----

// One cone site's counters, for the debug server.
typedef struct WsAspectConeSiteDebug {
    u32 address; // site address | 0x80000000
    u64 calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
} WsAspectConeSiteDebug;

// 0 keeps the object, 1 culls it; orig is the game's own compare (1 = cull).
int psx_ws_aspect_cone_result(u32 pc, int orig, u32 object, int x, int z, int y);
// Interpreter form at SLT/SLTI: 1 at a site (and insn its word when not 0), with the decision in *out.
int psx_ws_aspect_cone_site(CPUState* cpu, u32 pc, u32 insn, int orig, u32* out);
int gpu_ws_get_aspect_cone_site_debug(u32 addr, WsAspectConeSiteDebug* out);
// Overlay services slot 41: a half-angle in 4096ths of a turn, widened by the margin.
int psx_ws_angle_widen(int angle);
// Interpreter form at ADDI/ADDIU: 1 at a site (address and word), with the result in *out.
int psx_ws_angle_site(u32 pc, u32 insn, u32* out);

// ---- backdrop widening ----

// Backdrop stretch of the native-wide renderers: the switch (initially 1) and
// the percentage (0 = wide width over inner width); the per-primitive test is
// psx_ws_prim_in_backdrop.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Phase mode: the backdrop class of a native-wide batch comes from
// psx_ws_prim_in_backdrop instead of the position test, whose slack in VRAM
// pixels is the threshold.
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;

// How backdrop edges move (debug server): below 0 over the whole row, above 0 outwards by that much, 0 not at all.
extern s32 g_ws_bd_margin;
extern int g_ws_bd_from_interp; // set right before psx_ws_backdrop_value; consumed by it
extern u32 g_ws_backdrop_lo;    // guest start and end of the backdrop packet list
extern u32 g_ws_backdrop_hi;
// The interpreter looks for backdrop sites: automatic backdrops on and native-wide active.
int psx_ws_backdrop_preload(void);
// A backdrop edge (right_edge: the right one) moved out by the debug margin
// (negative: over the whole row); noted in the ring unless the interpreter
// calls, which notes its own entry.
u32 psx_ws_backdrop_value(u32 value, int right_edge, int extent);
void psx_ws_backdrop_ring_note(u32 pc, int kind, int extent, u32 in, u32 out, int ext, int cam, int cnt, u32 base,
                               u32 dl);
// A backdrop x (signed 16-bit) spread over the wide picture, or squashed.
int psx_ws_backdrop_x(int x);
// The last 512 ring entries, oldest first, as JSON members cut to size
// bytes; returns the length the whole text needs.
int psx_ws_backdrop_ring_json(char* buf, int size);

// ---- background column streaming ----

// The streamed range starts earlier and ends later by the margin in whole
// 16-pixel columns while native-wide widens a picture of at most 384 pixels;
// the column hooks also refill the margin columns once per frame.
int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_bg2d_undercap(int n, int cap);
int psx_ws_bg2d_startcol(int col, int mask);
int psx_ws_bg2d_cols(int n);
int psx_ws_tolmar_bg_startx(int x);
int psx_ws_tolmar_bg_stream_left(int x);
int psx_ws_tolmar_bg_stream_right(int x);
int psx_ws_tolmar_bg_undercap(int n);
int psx_ws_tolmar_bg_startcol(int col);
int psx_ws_tolmar_bg_cols(int n);
u32 psx_ws_tolmar_bg_bufbase(u32 p);
void psx_ws_tolmar_bg_refill_all(void);
// Once per frame with clear reveal in native-wide mode: blanks both margins of every known framebuffer.
void psx_ws_tolmar_bg_stage_init(void);
void gpu_ws_bg2d_set_parent_links(int on);
// Debug server (tolmar_freshfix): the refill switch, the columns the last
// refill counted, and a check of the native columns against the tile map
// (cells compared; differences in *bad).
void gpu_ws_tolmar_set_freshfix(int on);
int gpu_ws_tolmar_freshfix_get(void);
int gpu_ws_tolmar_refill_cols(void);
int gpu_ws_tolmar_validate(int* bad);

// ---- ordering-table hooks around GPU linked-list DMA ----

void gpu_set_gp0_linked_list_node(u32 node_address, u32 words);
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(u32 list_address);
void gpu_ws_validate_linked_list_header(u32 node_address, u32 header);
void gpu_ws_validate_linked_list_node(u32 node_address, u32 words);
void gpu_ws_restore_linked_list_rank(s32 rank);

// ---- native-wide geometry, wide target and HUD shift ----

// Native-wide is active: mode 2, an aspect wider than 4:3, not a native 4:3 frame.
int ws_nw_active(void);
// The squash ratio differs from 1:1 and the frame is not native 4:3.
int ws_squash_active(void);
// Picture area in VRAM pixels: the local viewport's x and half width while
// that layout is active, else 0 and the display width.
int ws_disp_x(void);
int ws_disp_w(void);
// Margin per side of the native-wide surface (0 while native-wide is
// inactive), twice that (the host frame's extra width), and the picture
// width with both margins.
int ws_nw_offset(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
// The widest native-wide surface a renderer makes, VRAM pixels (far past any
// framebuffer with both margins, 32:9 included).
constexpr int k_ws_surface_max_width = 4096;
// Configures the renderer's wide surface and binds the framebuffer being
// drawn, or unbinds; after every drawing-area change, configure and snapshot load.
void ws_nw_sync_target(void);
// 1 and *x = the display x when the drawing area overlaps the displayed picture.
int ws_display_viewport_draw_target(s32* x);
// 1 and *x = the local half's x when the drawing area overlaps the local player's half.
int ws_local_viewport_draw_target(s32* x);
// The horizontal drawing-area bounds, widened over the margins while a wide target exists.
void draw_area_host_x_bounds(int* left, int* right);
// 1 when the triangle lies wholly outside the host drawing bounds.
int draw_area_out_bbox(const s32* xs, const s32* ys);
// HUD shift (-N, 0 or +N) of a primitive spanning [min_x, min_x + w].
int ws_nw_hud_shift(int min_x, int w);
// Adds the HUD shift of n vertices to each x.
void ws_nw_hud_shift_vertices(s32* xs, int n);
// Stretches a backdrop quad spanning the picture over the wide surface.
void ws_nw_backdrop_stretch_quad(s32* xs, const s32* ys);
// For the primitive being drawn into a wide surface: 0 not backdrop, 1
// backdrop, 2 a textured edge part. Both renderers ask it.
int psx_ws_prim_in_backdrop(void);
// Once per presented frame: the debug match counters into their last-frame copies.
void psx_ws_dbg_gate_frame_snapshot(void);
// The vertical-split local viewport: 1 when laid out, with its VRAM x, half
// width, total width and margin (null outputs skipped).
int ws_local_viewport_layout(s32* x, s32* half_w, s32* total_w, s32* margin);
// Clear reveal in native-wide mode: GP1(03h) blanks the margins when it switches the display off.
int gpu_ws_clear_reveal_on(void);
// Netplay's local viewport (slot 1: the right half), then the target re-synchronised.
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);
// The layout's total width and VRAM x while it is active, else 0.
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);

// The debug server's backdrop selection (ws_dbg_stretch): mode 0 off, 1
// source range [lo, hi], 2 CLUT, 3 texture page, 4 tagged, 5 textured and
// untagged, 6 textured, 7 everything, 8 untextured; the frame's match counts.
extern int g_dbg_mode;
extern u32 g_dbg_lo, g_dbg_hi;
extern u16 g_dbg_clut;
extern u32 g_dbg_match_n, g_dbg_match_tagged;
// The lowest and highest source address the backdrop test saw this frame.
extern u32 g_bdg_src_lo, g_bdg_src_hi;
// Taken by the OpenGL renderer at each present from the native-wide surfaces:
// backdrop stretches applied and backdrop primitives seen since the previous
// present, a backdrop clear's x (-999999: none noted; no surface notes one
// yet), whether a surface was the target, its framebuffer x, its width and
// its margin.
extern u32 g_bdg_applied, g_bdg_prims;
extern int g_bdg_clearx, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

// ---- sprite tags, automatic UI grouping and UI squash ----

// Services slot 14: the guest tags the sprite packet in a0 with the anchor x
// read from the configured anchor word.
void psx_ws_sprite_tag(CPUState* cpu);
// 1 when the current GP0 command's packet carries a live sprite tag.
int psx_ws_prim_is_tagged(void);
// Anchor of a tagged sprite packet while squashing; 1 and *anchor when tagged.
int ws_tagged_anchor(u32 source_addr, s32* anchor);
// 1 when the four vertices are the four distinct corners of their bounding box.
int ws_axis_aligned_quad(const s32* xs, const s32* ys);
// The current command's UI group anchor from the prepass; 1 and *anchor when
// its words are those the prepass saw (a changed packet drops the prepass).
int ws_auto_ui_anchor(s32* anchor);
// Automatic UI squash of a textured quad's four x, or a rectangle's x and w (1 when applied).
void ws_auto_ui_transform_quad(s32* xs, const s32* ys);
int ws_auto_ui_transform_rect(s32* x, s32 y, s32* w, s32 h);

// Input and output of the grouping: key, box, then the anchor and group it gets.
typedef struct WsUiGroupRecord {
    s32 key, x, w, y, h, anchor, group;
} WsUiGroupRecord;
// Groups neighbouring records and anchors each group by thirds of disp_w (dense: all at the centre).
void ws_ui_group_assign(WsUiGroupRecord* records, u64 count, s32 disp_w, s32 dense);
// The thirds rule for one box: 0, disp_w / 2 or disp_w.
s32 ws_ui_anchor_for_bounds(s32 x, s32 w, s32 disp_w);
// The prepass and its groups as JSON members (no braces), cut to size bytes;
// returns the length the whole text needs.
int psx_ws_ui_groups_json(char* buf, int size);

// ---- squash ----

// Squash of x around an anchor, and of a width (at least 1), rounded half away from zero.
s32 ws_squash_around(s32 x, s32 anchor);
s32 ws_squash_width(s32 w);
// Squash of a sprite at *x, w wide: around its tag, its UI group or (with HUD
// squash) a third of the screen; the new width, or 0 when it is left alone.
int ws_sprt_fixed_transform(s32* x, s32 y, int w);
// The HUD-sprite squash alone (anchored by thirds of the screen); the new width or 0.
int ws_hud_sprt_transform(s32* x, s32 w);

// ---- census and split screen ----

// One primitive (20h-7Fh) for the census, with its decoded x range.
void ws_census_note(u32 opcode, s32 xmin, s32 xmax);
void gpu_ws_census_set(int on);
u64 gpu_ws_census_seq(void);
// The records of frames first..last, oldest first, as CSV in the file name
// (a plain name in the working directory); the rows written, 0 before the
// first record, -1 when the file cannot be written.
int gpu_ws_census_dump(u32 first_frame, u32 last_frame, const char* path);
// The drawing area changed: notes the halves of a vertical split it covers.
void split_trace_note_draw_area(void);
// 1 while both halves were drawn within the last 8 frames.
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);

#ifdef __cplusplus
}
#endif
