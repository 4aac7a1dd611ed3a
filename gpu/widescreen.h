// Widescreen hooks at configured guest code sites: the site predicates and
// the value hooks that the interpreter applies (compiled code carries the
// same rewrites itself).
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero while any site list, the automatic cull or backdrop widening is
// configured; while it is 0 the interpreter calls none of the hooks below.
extern int g_ws_hooks_active;

// Backdrop stretch of the native-wide renderers: the switch (initially 1), the
// percentage (0 = wide width over inner width) and the per-primitive test.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
int psx_ws_prim_in_backdrop(void);

// Backdrop widening.
extern int g_ws_bd_from_interp; // set right before psx_ws_backdrop_value; consumed by it
extern u32 g_ws_backdrop_lo;    // guest start and end of the backdrop packet list
extern u32 g_ws_backdrop_hi;
int psx_ws_backdrop_preload(void);
u32 psx_ws_backdrop_value(u32 value, int right_edge, int extent);
void psx_ws_backdrop_ring_note(u32 pc, int kind, int extent, u32 in, u32 out, int s7, int hi, int byte, u32 s4, u32 s0);
int psx_ws_is_backdrop_site(u32 pc);
int psx_ws_backdrop_x(int x);

// Site predicates: 1 when pc (low 29 bits) is a configured site of the kind.
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_signed_x_bound_site(u32 pc, u32 insn);
int psx_ws_is_cull_w_imm(u32 imm);
int psx_ws_auto_cull_on(void);

// Pattern tests over a window of instruction words.
int psx_ws_func_has_screen_cull(const u32* words, int count);
int psx_ws_cull_bltz_at(const u32* words, int count, int index);

// Margins and value hooks (identities while the margin is 0).
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);
int psx_ws_cull_slti(int a, u32 imm);
int psx_ws_cull_slti_lower(int a, u32 imm);
int psx_ws_cull_sltiu(u32 a, u32 imm);
int psx_ws_cull_vxrange(u32 a, u32 imm);
int psx_ws_cull_bltz(int a);
int psx_ws_depth_bound(int imm);
int psx_ws_player_x_bound(int v);
int psx_ws_plane_nx(int v);
int psx_ws_xclip_bound(int v);

// Ordering-table hooks around GPU linked-list DMA: the GP0 rank, the
// prepass over the list and its validation while the walk runs.
void gpu_set_gp0_linked_list_node(u32 node_address, u32 words);
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(u32 list_address);
void gpu_ws_validate_linked_list_header(u32 node_address, u32 header);
void gpu_ws_validate_linked_list_node(u32 node_address, u32 words);
void gpu_ws_restore_linked_list_rank(s32 rank);

// Site hooks with a replacement result in *out; 1 when pc is a site of the kind.
int psx_ws_angle_site(u32 pc, u32 insn, u32* out);
int psx_ws_aspect_cone_site(CPUState* cpu, u32 pc, u32 insn, int result, u32* out);
int psx_ws_cull_keep_site(u32 pc, u32 insn, int result, u32* out);

// ---- hook points of the GP0 decoder ----
// Placeholders until the widescreen layer is built: plain 4:3, so every one
// leaves the primitive as it is.

// 1 in native-wide mode (mode 2) while the frame is not presented as native 4:3.
int ws_nw_active(void);
// 1 while the projection squash differs from 1:1 and the frame is not native 4:3.
int ws_squash_active(void);
// Picture area: left x and width in VRAM pixels.
int ws_disp_x(void);
int ws_disp_w(void);
// Extra pixels each side of the native-wide surface.
int ws_nw_offset(void);
// Native-wide HUD shift of n vertex x values.
void ws_nw_hud_shift_vertices(s32* xs, int n);
// Shift for a primitive spanning [min_x, min_x + w].
int ws_nw_hud_shift(int min_x, int w);
// The horizontal drawing-area bounds, widened in native-wide mode.
void draw_area_host_x_bounds(int* left, int* right);
// Backdrop stretch of a quad's four x (native-wide only).
void ws_nw_backdrop_stretch_quad(s32* xs, const s32* ys);
// Automatic UI squash: the quad's four x, or a rectangle's x and w; 1 when it changed.
int ws_auto_ui_transform_quad(s32* xs, const s32* ys);
int ws_auto_ui_transform_rect(s32* x, s32 y, s32* w, s32 h);
// Anchor of a tagged sprite packet; 1 and *anchor when the packet is tagged.
int ws_tagged_anchor(u32 source_addr, s32* anchor);
// Squash of x around an anchor and of a width (at least 1) with the widescreen ratio.
s32 ws_squash_around(s32 x, s32 anchor);
s32 ws_squash_width(s32 w);
// Squash of a fixed-size sprite: 0 or size keeps it, a negative width drops it.
int ws_sprt_fixed_transform(s32* x, s32 y, int size);
// 1 when the four vertices are the four corners of their bounding box.
int ws_axis_aligned_quad(const s32* xs, const s32* ys);
// One primitive (20h-7Fh) for the census, with its decoded x range.
void ws_census_note(u32 opcode, s32 xmin, s32 xmax);
// The drawing area changed.
void split_trace_note_draw_area(void);
void ws_nw_sync_target(void);
// The precise-NCLIP setting of the widescreen configuration.
int gpu_ws_precise_nclip_enabled(void);

// The netplay split-screen viewport (least form: no split view is drawn yet).
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);

#ifdef __cplusplus
}
#endif

// Stubs until the widescreen layer has them, so the OpenGL native-wide pass
// reads the names it will read then: no phase mode (the position test with no
// threshold), no sprite tags, no flat backdrop, the automatic edge stretch.
inline int g_ws_bd_phase_mode = 0;
inline int g_ws_bd_phase_thresh = 0;
inline int g_ws_tex_edge_pct = 0;
inline int psx_ws_prim_is_tagged(void) { return 0; }
inline int gpu_ws_nw_flat_backdrop_enabled(void) { return 0; }
