// GP1 display control, GPUSTAT and GPUREAD. The GPU never reports busy:
// every command completes inside the port call.

#include <cstdio>

#include "common/env.h"
#include "debug/event_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_rings.h"
#include "gpu/gpu_state.h"
#include "gpu/widescreen.h"
#include "runtime/interrupts.h"

// Turns GP1 command words into display state, rebuilds the status word from that state on each
// read, and hands VRAM pixels back two per read. gpuread_latch links the read paths: info requests
// load it, and gpu_read_gpuread returns it while no VRAM read is active, otherwise overwriting it
// with a pixel pair. The ws_fb_ list gathers display x positions so that blanking can clear the
// wide margins of each.
s32 ws_fb_base[4];
s32 ws_fb_n;
u64 g_pollhack_vblank_count;
static int poll_fire = -1;

// Keeps up to four distinct x values, oldest first. A repeat leaves the order alone, so eviction
// goes by first sighting, not last use: {0, 256, 320, 512} plus 640 becomes {256, 320, 512, 640}.
static void note_framebuffer(s32 x)
{
    for (s32 i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == x)
            return;
    if (ws_fb_n < 4) {
        ws_fb_base[ws_fb_n++] = x;
        return;
    }
    for (int i = 0; i < 3; i++)
        ws_fb_base[i] = ws_fb_base[i + 1];
    ws_fb_base[3] = x;
}

static void vertical_range(u32 w)
{
    const u32 y1 = w & 0x3FFu, y2 = (w >> 10) & 0x3FFu;
    const bool d24 = (display_depth & 1u) != 0;
    if (y1 < y2) {
        // Only 24-bit mode reacts to a new height, yet the height is stored at either depth, so a
        // later switch to 24-bit has a value to compare. With y1 16 and y2 256 it stores 240.
        if (d24 && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != y2 - y1) {
            s_d24_upload_x1 = 0;
            s_d24_present_hold = 3;
        }
        s_d24_prev_disp_h = y2 - y1;
    } else if (d24 && s_d24_prev_disp_h != 0) {
        // An empty or inverted range keeps the stored height, so coming back to that height does
        // not trigger the branch above.
        s_d24_upload_x1 = 0;
        s_d24_present_hold = 3;
    }
    v_display_y1 = y1;
    v_display_y2 = y2;
}

static void display_mode(u32 w)
{
    hres1 = w & 3u;
    vres = (w >> 2) & 1u;
    video_mode = (w >> 3) & 1u;
    const u32 depth = (w >> 4) & 1u;
    // Must run before display_depth is overwritten, or the change could not be seen.
    if (depth != display_depth)
        s_d24_upload_x1 = 0;
    display_depth = depth;
    vertical_interlace = (w >> 5) & 1u;
    if (!vertical_interlace)
        interlace_field = 0;
    reverse_flag = (w >> 7) & 1u;
    hres2 = (w >> 6) & 1u;
}

static void info_request(u32 index)
{
    switch (index) {
    case 2:
        gpuread_latch = texture_window_value;
        break;
    case 3:
        gpuread_latch = draw_area_top << 10 | draw_area_left;
        break;
    case 4:
        gpuread_latch = draw_area_bottom << 10 | draw_area_right;
        break;
    case 5:
        // Signed offsets are cut to 11-bit two's complement: x of -1 gives 0x7FF, y of -1 gives
        // 0x3FF800.
        gpuread_latch = ((static_cast<u32>(draw_offset_y) << 11) & 0x3FF800u) | (static_cast<u32>(draw_offset_x) & 0x7FFu);
        break;
    case 7:
        gpuread_latch = 2;
        break;
    case 8:
        gpuread_latch = 0;
        break;
    default:
        break;
    }
}

void gpu_write_gp1(u32 w)
{
    // Bits 30 and 31 are dropped, so 0x43000001 acts as command 0x03.
    const u32 cmd = (w >> 24) & 0x3Fu;
    switch (cmd) {
    case 0x00:
        gpu_reset_state(0);
        break;
    case 0x01:
        gpu_upload_abandon();
        gp0_state = GP0_IDLE;
        gp0_words_collected = gp0_words_needed = 0;
        vram_write_remaining = 0;
        break;
    case 0x02:
        irq1_flag = 0;
        break;
    case 0x03:
        // Clear reveal: a game that blanks the display to change scenes would
        // otherwise come back with the old scene still in the wide margins.
        if ((w & 1u) && !display_disabled && gpu_ws_clear_reveal_on())
            for (s32 i = 0; i < ws_fb_n; i++)
                gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
        // Stored after the clear, which tests the old flag so that only the on-to-off change wipes
        // the margins.
        display_disabled = w & 1u;
        break;
    case 0x04:
        dma_direction = w & 3u;
        break;
    case 0x05:
        display_area_x = w & 0x3FFu;
        display_area_y = (w >> 10) & 0x1FFu;
        note_framebuffer(static_cast<s32>(display_area_x));
        break;
    case 0x06:
        h_display_x1 = w & 0xFFFu;
        h_display_x2 = (w >> 12) & 0xFFFu;
        break;
    case 0x07:
        vertical_range(w);
        break;
    case 0x08:
        display_mode(w);
        break;
    default:
        if (cmd >= 0x10 && cmd <= 0x1F)
            info_request(w & 0xFu);
        else
            gpu_log_unknown_once(1, cmd, w);
        break;
    }
}

static void poll_hack(void)
{
    // The 1000th counted poll gets past this test; the count restarts even when the switch is off.
    if (++gpustat_poll_count <= 999)
        return;
    gpustat_poll_count = 0;
    if (env_switch(&poll_fire, "PSX_POLLHACK_VBLANK", ENV_ON_WHEN_1) != 1)
        return;
    g_pollhack_vblank_count++;
    lcf ^= 1u;
    psx_irq_raise(0, 0);
    event_ring_record_aux(EVENT_DEQ, 16, 0xFFFFFFFFu);
}

u32 gpu_read_gpustat(void)
{
    // Runs first so that a flipped lcf already shows in bit 31 of this same read.
    poll_hack();
    u32 s = texpage_x & 0xFu;
    s |= (texpage_y & 1u) << 4;
    s |= (semi_transparency & 3u) << 5;
    s |= (texpage_colors & 3u) << 7;
    s |= (dither_enabled & 1u) << 9;
    s |= (draw_to_display & 1u) << 10;
    s |= (set_mask_bit & 1u) << 11;
    s |= (check_mask_bit & 1u) << 12;
    s |= (interlace_field & 1u) << 13;
    s |= (reverse_flag & 1u) << 14;
    s |= (texture_disable & 1u) << 15;
    s |= (hres2 & 1u) << 16;
    s |= (hres1 & 3u) << 17;
    s |= (vres & 1u) << 19;
    s |= (video_mode & 1u) << 20;
    s |= (display_depth & 1u) << 21;
    s |= (vertical_interlace & 1u) << 22;
    s |= (display_disabled & 1u) << 23;
    s |= (irq1_flag & 1u) << 24;
    // Direction 2 sets this bit and bit 30; with the constant bits 26 and 28 that makes
    // 0x56000000.
    s |= ((dma_direction & 3u) != 0 ? 1u : 0u) << 25;
    s |= 1u << 26;
    s |= (vram_read_active & 1u) << 27;
    s |= 1u << 28;
    s |= (dma_direction & 3u) << 29;
    s |= (lcf & 1u) << 31;
    return s;
}

// The next read pixel; false once the rectangle has ended.
static bool read_pixel(u16* out)
{
    *out = gr_vram_read((vram_read_x + vram_read_col) & 0x3FF, (vram_read_y + vram_read_row) & 0x1FF);
    // The pixel is already stored here, so a false return still delivers the last one.
    if (++vram_read_col >= vram_read_w) {
        vram_read_col = 0;
        if (++vram_read_row >= vram_read_h) {
            vram_read_active = 0;
            return false;
        }
    }
    return true;
}

u32 gpu_read_gpuread(void)
{
    if (!vram_read_active)
        return gpuread_latch;
    u16 lo = 0, hi = 0;
    // An odd pixel count leaves hi at zero: a 3 by 1 rectangle yields two pixels, then one with an
    // empty upper half.
    if (read_pixel(&lo))
        read_pixel(&hi);
    gpuread_latch = static_cast<u32>(lo) | static_cast<u32>(hi) << 16;
    gpu_c0_history_word(gpuread_latch);
    // Tests the flag because either half of the word can end the rectangle.
    if (!vram_read_active)
        gpu_c0_history_close();
    return gpuread_latch;
}

// Null pointers are skipped. h1 and h2 receive raw mode bits, not pixel widths.
void gpu_get_crtc_debug(u32* x1, u32* x2, u32* y1, u32* y2, u32* h1, u32* h2)
{
    if (x1)
        *x1 = h_display_x1;
    if (x2)
        *x2 = h_display_x2;
    if (y1)
        *y1 = v_display_y1;
    if (y2)
        *y2 = v_display_y2;
    if (h1)
        *h1 = hres1;
    if (h2)
        *h2 = hres2;
}

void gpu_get_draw_area(s32 out[6])
{
    out[0] = static_cast<s32>(draw_area_left);
    out[1] = static_cast<s32>(draw_area_top);
    out[2] = static_cast<s32>(draw_area_right);
    out[3] = static_cast<s32>(draw_area_bottom);
    out[4] = draw_offset_x;
    out[5] = draw_offset_y;
}
