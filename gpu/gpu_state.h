// The GPU core's register state, shared by the files of the core (ports,
// decoder, display, vblank, snapshot). Nothing outside gpu/ includes it.
#pragma once

#include "runtime/psx_runtime.h"

extern u16 vram[512 * 1024];
extern u16 vram_write_pixels[512 * 1024];

// GP0 port: 0 idle, 1 parameters, 2 CPU-to-VRAM data, 3 mono polyline, 4 shaded polyline.
enum { GP0_IDLE, GP0_PARAMS, GP0_UPLOAD, GP0_POLY_MONO, GP0_POLY_SHADED };
constexpr s32 k_gp0_max_words = 12; // longest command (shaded textured quad)
extern u32 gp0_state;
extern u32 gp0_cmd_buf[16];
extern s32 gp0_words_needed, gp0_words_collected;
extern u32 gp0_next_source_addr, gp0_cmd_source_addr;
extern u16 gp0_ot_rank;

extern u16 polyline_color, polyline_prev_c;
extern s32 polyline_prev_x, polyline_prev_y;
extern u32 polyline_semi_trans, polyline_has_prev;

extern u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
extern u32 vram_write_remaining;
extern u32 vram_read_active;
extern u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
extern u32 gpuread_latch;

extern u32 texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
    texture_disable, texture_window_value;
extern u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern s32 draw_offset_x, draw_offset_y;
extern u32 set_mask_bit, check_mask_bit;

extern u32 display_disabled, dma_direction, irq1_flag, display_area_x, display_area_y;
extern u32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
extern u32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag, interlace_field, lcf;

extern u32 s_d24_upload_x1;
extern s32 s_d24_present_hold;
extern u32 s_d24_prev_disp_h;

extern u64 gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
extern u32 gp0_opcode_count[256];
extern u32 gpustat_poll_count;

// Words of a command including the command word; 0 refused, -1 polyline.
int gp0_command_word_count(u32 opcode);
// An upload cut short (GP1 reset or command buffer reset): the pixels that
// arrived are handed on as a finished upload's are, and the port is idle.
void gpu_upload_abandon(void);
// The pixels an upload in progress has written so far: their count, and a
// copy in out unless it is null; the restore writes such a copy back.
u32 gpu_upload_arrived(u16* out);
void gpu_upload_restore_arrived(const u16* in);
// A complete command in gp0_cmd_buf goes to the primitive decoder.
void gp0_execute_command(void);
// Bits 0-10 sign-extended (a vertex coordinate or a drawing offset).
inline s32 gpu_sext11(u32 v) { return static_cast<s32>((v & 0x7FFu) ^ 0x400u) - 0x400; }
// 24-bit command colour to the 15-bit VRAM colour.
u16 gpu_rgb24_to_15(u32 rgb);
// The split-screen trace and the vblank statistics back to their start.
void gpu_vblank_reset_split_trace(void);
// Logs one line the first time this kind (0 GP0, 1 GP1) and opcode is seen.
void gpu_log_unknown_once(int port, u32 opcode, u32 word);

// The native-wide backdrop phase of the current frame.
extern u32 s_bg_phase_frame, s_bg_phase_over;
// The decoder's companions (quads and the variable textured rectangle) and
// the per-triangle precise and perspective preparation.
void gp0_exec_mono_quad(void);
void gp0_exec_textured_quad(void);
void gp0_exec_shaded_quad(void);
void gp0_exec_shaded_textured_quad(void);
void gp0_exec_textured_rect(void);
void prepare_precise_triangle(int i0, int i1, int i2, const s32* xs, const s32* ys);
void prepare_texture_triangle(int i0, int i1, int i2);
