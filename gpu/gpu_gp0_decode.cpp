// The decoder seam: the GP0 port hands every complete command here. Until
// primitive decoding is built this keeps the command statistics and does
// what the port itself depends on: CPU-to-VRAM and VRAM-to-CPU set-up and the
// drawing-mode state that uploads, GPUSTAT and GPUREAD report. Drawing
// commands, fills and copies are counted and otherwise ignored.

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

static void drawing_mode(u32 opcode, u32 w)
{
    switch (opcode) {
    case 0xE1:
        texpage_x = w & 0xFu;
        texpage_y = (w >> 4) & 1u;
        semi_transparency = (w >> 5) & 3u;
        texpage_colors = (w >> 7) & 3u;
        dither_enabled = (w >> 9) & 1u;
        draw_to_display = (w >> 10) & 1u;
        texture_disable = (w >> 11) & 1u;
        break;
    case 0xE2:
        texture_window_value = w & 0xFFFFFu;
        gr_set_texture_window(texture_window_value);
        break;
    case 0xE3:
    case 0xE4:
        if (opcode == 0xE3) {
            draw_area_left = w & 0x3FFu;
            draw_area_top = (w >> 10) & 0x3FFu;
        } else {
            draw_area_right = w & 0x3FFu;
            draw_area_bottom = (w >> 10) & 0x3FFu;
        }
        gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                         static_cast<int>(draw_area_right), static_cast<int>(draw_area_bottom));
        break;
    case 0xE5:
        draw_offset_x = gpu_sext11(w);
        draw_offset_y = gpu_sext11(w >> 11);
        if (draw_offset_y < g_doff_min_this)
            g_doff_min_this = draw_offset_y;
        if (draw_offset_y > g_doff_max_this)
            g_doff_max_this = draw_offset_y;
        g_doff_cnt_this++;
        gr_set_draw_offset(draw_offset_x, draw_offset_y);
        break;
    case 0xE6:
        set_mask_bit = w & 1u;
        check_mask_bit = (w >> 1) & 1u;
        gr_set_mask_bits(static_cast<int>(set_mask_bit), static_cast<int>(check_mask_bit));
        break;
    default:
        break;
    }
}

// The rectangle of a CPU-VRAM transfer from words 1 and 2; a size of 0 is the whole width or height.
static void transfer_rect(u16* x, u16* y, u16* w, u16* h)
{
    const u32 ww = gp0_cmd_buf[2] & 0x3FFu, wh = (gp0_cmd_buf[2] >> 16) & 0x1FFu;
    *x = static_cast<u16>(gp0_cmd_buf[1] & 0x3FFu);
    *y = static_cast<u16>((gp0_cmd_buf[1] >> 16) & 0x1FFu);
    *w = static_cast<u16>(ww ? ww : 1024u);
    *h = static_cast<u16>(wh ? wh : 512u);
}

void gp0_execute_command(void)
{
    const u32 w = gp0_cmd_buf[0];
    const u32 opcode = w >> 24;
    gp0_opcode_count[opcode]++;
    if (opcode <= 0x01) {
        gp0_nop_count++;
        return;
    }
    if (opcode == 0x02)
        gp0_fill_count++;
    else if (opcode >= 0x20 && opcode <= 0x7F)
        gp0_draw_count++;
    else if (opcode >= 0x80 && opcode <= 0xDF)
        gp0_copy_count++;
    else if (opcode >= 0xE1 && opcode <= 0xE6)
        gp0_env_count++;

    if (opcode >= 0xA0 && opcode <= 0xBF) {
        transfer_rect(&vram_write_x, &vram_write_y, &vram_write_w, &vram_write_h);
        vram_write_col = vram_write_row = 0;
        vram_write_remaining = (static_cast<u32>(vram_write_w) * vram_write_h + 1u) / 2u;
        gp0_state = GP0_UPLOAD;
    } else if (opcode >= 0xC0 && opcode <= 0xDF) {
        transfer_rect(&vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h);
        vram_read_col = vram_read_row = 0;
        vram_read_active = 1;
    } else if (opcode >= 0xE1 && opcode <= 0xE6) {
        drawing_mode(opcode, w);
    }
}

// The textured-primitive decode that would use it is not built yet: the
// switch is only kept.
static int s_texture_correction_enabled;
void gpu_texture_correction_set(int on) { s_texture_correction_enabled = on != 0; }
