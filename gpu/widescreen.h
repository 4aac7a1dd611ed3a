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

#ifdef __cplusplus
}
#endif
