// The widescreen layers not built yet, in their least form: the linked-list
// prepass (the automatic UI prepass stays empty), backdrop widening, the
// split-screen trace and the census. Each leaves the primitive or the guest
// value as it is.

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

void ws_census_note(u32, s32, s32) {}
void split_trace_note_draw_area(void) {}
