// GPU state, VRAM and the GP0 port: word counting and collection, polyline
// streaming and CPU-to-VRAM data. Complete commands go to the decoder; an
// upload's pixels land in VRAM as they arrive and reach the renderer (and
// text translation) once the rectangle is complete.

#include "gpu/gpu.h"

#include <cstdio>
#include <cstring>

#include "config/text_xlate.h"
#include "gpu/gpu_rings.h"
#include "gpu/gpu_state.h"
#include "gpu/vram_dirty.h"
#include "gpu/ws_state.h"
#include "runtime/dirty_dispatch.h"

// Row-major, 1024 pixels to a row: pixel (x, y) is at y * 1024 + x. gpu_reset_state hands this
// array to the renderer, and uploads write into it directly.
u16 vram[512 * 1024];
u16 vram_write_pixels[512 * 1024];

u32 gp0_state;
// Sixteen words leave room to spare: the longest command the count table allows is 12 words, the
// command word included.
u32 gp0_cmd_buf[16];
s32 gp0_words_needed, gp0_words_collected;
// The first is set ahead of a word by gpu_set_gp0_source; the second keeps the value that stood
// when the current command began.
u32 gp0_next_source_addr = 0xFFFFFFFFu, gp0_cmd_source_addr = 0xFFFFFFFFu;
u16 gp0_ot_rank = 0xFFFF;

u16 polyline_color, polyline_prev_c;
s32 polyline_prev_x, polyline_prev_y;
// polyline_has_prev is a step counter, not a flag: 0 to 2 counts vertices in a flat polyline,
// while a shaded one runs 0 to 3 to tell colours from vertices.
u32 polyline_semi_trans, polyline_has_prev;

// x, y, w and h stay fixed during an upload; col and row are the offsets of the next pixel to
// arrive, which lets an unfinished upload be handed on or walked again.
u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
u32 vram_write_remaining;
u32 vram_read_active;
u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
u32 gpuread_latch;

u32 texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display, texture_disable,
    texture_window_value;
u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
s32 draw_offset_x, draw_offset_y;
u32 set_mask_bit, check_mask_bit;

u32 display_disabled = 1, dma_direction, irq1_flag, display_area_x, display_area_y;
u32 h_display_x1 = 0x200, h_display_x2 = 0xC00, v_display_y1 = 0x10, v_display_y2 = 0x100;
u32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag, interlace_field, lcf;

// Right edge, exclusive, of the widest upload committed in 24-bit display mode; a commit can raise
// it but not lower it.
u32 s_d24_upload_x1;
s32 s_d24_present_hold;
u32 s_d24_prev_disp_h;

u64 gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
u32 gp0_opcode_count[256];
u32 gpustat_poll_count;

u16 gpu_rgb24_to_15(u32 rgb)
{
    // Red is the low byte and bits 24 up are ignored, so a command word can be passed with its
    // opcode still in place. 0xFF8040 gives 8, 16 and 31, packed as 0x7E08; bit 15 stays clear.
    return static_cast<u16>(((rgb >> 3) & 0x1Fu) | (((rgb >> 11) & 0x1Fu) << 5) | (((rgb >> 19) & 0x1Fu) << 10));
}

// Words in a command, the command word included; -1 marks a polyline, whose length is open, and 0
// an opcode the port reports and drops.
static constexpr int word_count_rule(u32 opcode)
{
    if (opcode == 0x02)
        return 3;
    if (opcode < 0x20)
        return 1; // no-ops, and 1Fh which the decoder refuses
    if (opcode < 0x40) {
        // Bit 2 adds a texture word per vertex, bit 3 a fourth vertex, bit 4 a colour for each
        // vertex after the first. 0x2C gives index 3, so 9 words: the command, four vertices and
        // four texture words.
        const int k_poly[8] = {4, 7, 5, 9, 6, 9, 8, 12}; // by bits 4, 3, 2
        return k_poly[(opcode >> 2) & 7u];
    }
    if (opcode < 0x60) {
        if (opcode & 0x08)
            return -1;
        return (opcode & 0x10) ? 4 : 3;
    }
    if (opcode < 0x80) {
        // Size 0 carries its own size word, hence one more than the others: 0x64 gives index 1 and
        // 4 words, while 0x74 gives index 5 and 3 words.
        const int k_rect[8] = {3, 4, 2, 3, 2, 3, 2, 3}; // by size (bits 3-4) and texture (bit 2)
        return k_rect[(opcode >> 2) & 7u];
    }
    if (opcode < 0xA0)
        return 4;
    if (opcode < 0xE0)
        return 3;
    if (opcode < 0xF0 || opcode == 0xFF)
        return 1;
    return 0;
}

// The port looks every command word up here.
struct WordCounts {
    // Signed, because polylines are stored as -1. The table is built at compile time, so a lookup
    // costs one index.
    s8 n[256];
    constexpr WordCounts() : n{}
    {
        for (u32 op = 0; op < 256; op++)
            n[op] = static_cast<s8>(word_count_rule(op));
    }
};
static constexpr WordCounts k_word_counts;

int gp0_command_word_count(u32 opcode) { return k_word_counts.n[opcode & 0xFFu]; }

void gpu_log_unknown_once(int port, u32 opcode, u32 word)
{
    // One mark per port and opcode: a repeated bad opcode prints just its first word and cannot
    // flood stderr.
    static u8 s_seen[2][256];
    u8& seen = s_seen[port ? 1 : 0][opcode & 0xFFu];
    if (seen)
        return;
    seen = 1;
    std::fprintf(stderr, "quorvalin: GPU GP%d unknown command 0x%02X (word 0x%08X) ignored\n", port ? 1 : 0,
                 opcode & 0xFFu, word);
}

void gpu_reset_state(int clear_vram)
{
    // Must run before the upload fields and gp0_state are zeroed below, since it reads them to
    // find which pixels arrived.
    if (!clear_vram)
        gpu_upload_abandon(); // VRAM keeps what arrived
    if (clear_vram) {
        std::memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    // The texture filter is the player's setting, not drawing state: the guest's reset keeps it.
    const int filter = clear_vram ? 0 : gr_texture_filter();
    gr_init(vram);
    if (filter)
        gr_set_texture_filter(filter);

    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_semi_trans = polyline_has_prev = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    // A command or polyline cut off by the reset is forgotten; the next word is read as a new
    // command.
    gp0_state = GP0_IDLE;
    gp0_words_collected = gp0_words_needed = 0;
    texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
    dither_enabled = draw_to_display = texture_disable = 0;
    texture_window_value = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    draw_offset_x = draw_offset_y = 0;
    set_mask_bit = check_mask_bit = 0;
    interlace_field = reverse_flag = hres1 = hres2 = vres = video_mode = display_depth = vertical_interlace = 0;
    irq1_flag = dma_direction = lcf = display_area_x = display_area_y = 0;
    gpuread_latch = 0;
    gpustat_poll_count = 0;
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 0;
    s_d24_prev_disp_h = 0;

    gp0_next_source_addr = gp0_cmd_source_addr = 0xFFFFFFFFu;
    // These do not start at zero; keep them equal to the initial values at the definitions above.
    display_disabled = 1;
    h_display_x1 = 0x200;
    h_display_x2 = 0xC00;
    v_display_y1 = 0x10;
    v_display_y2 = 0x100;

    gpu_vblank_reset_split_trace();
    ws_gate_on_gpu_reset();
}

void gpu_init(void) { gpu_reset_state(1); }

void gpu_set_gp0_source(u32 address) { gp0_next_source_addr = address; }
u16* gpu_get_vram(void) { return vram; }
u16* gpu_get_vram_ptr(void) { return vram; }
u32 gpu_get_vram_bytes(void) { return 0x100000u; }
// Negative coordinates cast to u32 become huge, so this one test also turns them into 0. The pixel
// is asked of the renderer rather than read from the array.
u16 gpu_vram_peek(u32 x, u32 y) { return (x > 1023 || y > 511) ? 0 : gr_vram_read(static_cast<int>(x), static_cast<int>(y)); }
void gpu_vram_peek_rect(int x, int y, int w, int h, u16* out)
{
    if (w <= 0 || h <= 0)
        return;
    // A rectangle wholly inside VRAM goes out in one transfer; otherwise it is read pixel by
    // pixel, so the parts outside come back as 0 instead of wrapping.
    if (x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512) {
        gr_vram_transfer_out(x, y, w, h, out);
        return;
    }
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            *out++ = gpu_vram_peek(static_cast<u32>(x + col), static_cast<u32>(y + row));
}
u64 gpu_get_gp0_count(void) { return gp0_write_count; }

// ---- CPU-to-VRAM upload ----

// Uploaded pixels, already in VRAM, go on to the renderer (its hi-res buffer)
// and to text translation.
static void hand_on_upload(int x, int y, int w, int h)
{
    // gpu_upload_abandon passes an empty strip when no row is complete or none is started.
    if (w <= 0 || h <= 0)
        return;
    u16* out = vram_write_pixels;
    // The pixels are read back from VRAM, not kept from the port, so those the mask check
    // protected go on with their old value. Coordinates wrap: x 1020 with w 8 reads columns 1020
    // to 1023, then 0 to 3.
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            *out++ = vram[((y + row) & 511) * 1024 + ((x + col) & 1023)];
    gr_vram_transfer_in(x, y, w, h, vram_write_pixels);
    text_xlate_vram_upload(x, y, w, h);
}

static void commit_cpu_to_vram(void)
{
    const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
    hand_on_upload(x, y, w, h);
    // Uploads narrower than 256 or made during a hold do not count. The edge is cut at VRAM's end:
    // x 900 with w 300 records 1024.
    if ((display_depth & 1) && w >= 256 && s_d24_present_hold <= 0) {
        const u32 right = static_cast<u32>(x + w > 1024 ? 1024 : x + w);
        if (right > s_d24_upload_x1)
            s_d24_upload_x1 = right;
    }
    gp0_state = GP0_IDLE;
    vram_write_remaining = 0;
    gpu_a0_history_close();
}

// The rows completed so far and the started row's first pixels. A partial
// strip does not widen the 24-bit upload span: it is not a whole picture.
void gpu_upload_abandon(void)
{
    if (gp0_state != GP0_UPLOAD)
        return;
    // With w 4 and six pixels arrived, row is 1 and col is 2: this hands on a 4x1 strip and the
    // next line a 2x1 strip below it.
    hand_on_upload(vram_write_x, vram_write_y, vram_write_w, vram_write_row);
    hand_on_upload(vram_write_x, (vram_write_y + vram_write_row) & 511, vram_write_col, 1);
    gp0_state = GP0_IDLE;
    vram_write_remaining = 0;
    gpu_a0_history_close();
}

// The pixels an upload in progress has written so far, in the order they
// came, copied into out (or, with into_vram, back from out into VRAM).
static u32 walk_arrived(u16* out, bool into_vram)
{
    // With a null out this only counts, so a caller can size its buffer first. Restoring writes
    // the array alone, with no dirty marks or renderer call, and needs the same upload position as
    // when the pixels were saved.
    if (gp0_state != GP0_UPLOAD)
        return 0;
    u32 n = 0;
    for (u32 row = 0; row <= vram_write_row; row++) {
        const u32 cols = row < vram_write_row ? vram_write_w : vram_write_col;
        const u32 y = (vram_write_y + row) & 0x1FFu;
        for (u32 col = 0; col < cols; col++, n++) {
            u16& p = vram[y * 1024 + ((vram_write_x + col) & 0x3FFu)];
            if (!out)
                continue;
            if (into_vram)
                p = out[n];
            else
                out[n] = p;
        }
    }
    return n;
}

u32 gpu_upload_arrived(u16* out) { return walk_arrived(out, false); }
// The cast is harmless: with into_vram set, the walk only reads from the buffer.
void gpu_upload_restore_arrived(const u16* in) { walk_arrived(const_cast<u16*>(in), true); }

// One pixel of the upload; false once the rectangle is complete (and committed).
static bool upload_pixel(u16 value)
{
    const u32 x = (vram_write_x + vram_write_col) & 0x3FFu;
    const u32 y = (vram_write_y + vram_write_row) & 0x1FFu;
    // A protected pixel is skipped but still uses up its place, so the position below advances
    // either way.
    if (!(check_mask_bit && (gr_vram_read(static_cast<int>(x), static_cast<int>(y)) & 0x8000u))) {
        vram[y * 1024 + x] = set_mask_bit ? static_cast<u16>(value | 0x8000u) : value;
        if (g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(y);
    }
    if (++vram_write_col >= vram_write_w) {
        vram_write_col = 0;
        if (++vram_write_row >= vram_write_h) {
            commit_cpu_to_vram();
            return false;
        }
    }
    return true;
}

static void upload_word(u32 word)
{
    gpu_a0_history_word(word);
    // Low half first. When a rectangle has an odd pixel count, its last word's high half is
    // dropped: a 3x1 upload completes on the second word's low half, and the short circuit skips
    // the rest.
    if (!upload_pixel(static_cast<u16>(word)) || !upload_pixel(static_cast<u16>(word >> 16)))
        return;
    // The word count is a second way to finish. The return above keeps a rectangle that has just
    // completed from being committed again here.
    if (vram_write_remaining > 0 && --vram_write_remaining == 0)
        commit_cpu_to_vram();
}

// ---- polylines ----

static bool is_terminator(u32 word) { return (word & 0xF000F000u) == 0x50005000u; }

// A segment too long is left out, yet its end still becomes the previous vertex: after (0,0),
// (1100,0), (1200,0) only the second segment is drawn.
static bool segment_fits(s32 x, s32 y)
{
    const s32 dx = x - polyline_prev_x, dy = y - polyline_prev_y;
    return dx <= 1023 && dx >= -1023 && dy <= 511 && dy >= -511;
}

static void poly_vertex(u32 word, s32* x, s32* y)
{
    *x = gpu_sext11(word) + draw_offset_x;
    *y = gpu_sext11(word >> 16) + draw_offset_y;
}

static void poly_mono_word(u32 word)
{
    // A terminator is recognised only after two vertices; before that, the same bit pattern is
    // taken as a vertex.
    if (polyline_has_prev >= 2 && is_terminator(word)) {
        gp0_state = GP0_IDLE;
        return;
    }
    s32 x, y;
    poly_vertex(word, &x, &y);
    if (polyline_has_prev > 0 && segment_fits(x, y))
        gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
    polyline_prev_x = x;
    polyline_prev_y = y;
    if (polyline_has_prev < 2)
        polyline_has_prev++;
}

// The steps run 0, 1, 2, 3 and then alternate 2 and 3: first vertex, colour, vertex, then colour
// or terminator. The terminator is looked for only where a colour would stand, never in a vertex's
// place.
static void poly_shaded_word(u32 word)
{
    s32 x, y;
    switch (polyline_has_prev) {
    case 0: // vertex 0, in the command's colour
        poly_vertex(word, &x, &y);
        polyline_prev_x = x;
        polyline_prev_y = y;
        polyline_has_prev = 1;
        return;
    case 2:
        poly_vertex(word, &x, &y);
        if (segment_fits(x, y))
            gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y, polyline_color);
        polyline_prev_x = x;
        polyline_prev_y = y;
        // This vertex's colour becomes the start colour of the next segment, since polyline_color
        // is overwritten by the next colour word.
        polyline_prev_c = polyline_color;
        polyline_has_prev = 3;
        return;
    case 3:
        if (is_terminator(word)) {
            gp0_state = GP0_IDLE;
            return;
        }
        [[fallthrough]];
    default: // 1: always the next colour
        polyline_color = gpu_rgb24_to_15(word);
        polyline_has_prev = 2;
        return;
    }
}

// ---- the port ----

static void gp0_command_word(u32 word)
{
    const u32 opcode = word >> 24;
    const int n = gp0_command_word_count(opcode);
    if (n == 0) {
        gpu_log_unknown_once(0, opcode, word);
        return;
    }
    // Polylines bypass gp0_cmd_buf and gp0_execute_command, so blending, counters and the ring
    // record are handled here. Bit 25 of the word is the semi-transparency flag: set for 0x4A,
    // clear for 0x48.
    if (n < 0) {
        polyline_has_prev = 0;
        polyline_semi_trans = (word >> 25) & 1u;
        polyline_color = polyline_prev_c = gpu_rgb24_to_15(word);
        gr_set_semi_transparency(static_cast<int>(polyline_semi_trans), static_cast<int>(semi_transparency));
        gp0_draw_count++;
        gp0_opcode_count[opcode]++;
        gp0_ring_record(&word, 1);
        gp0_state = (opcode & 0x10) ? GP0_POLY_SHADED : GP0_POLY_MONO;
        return;
    }
    gp0_cmd_buf[0] = word;
    // Latched on the first word, because gpu_set_gp0_source may change the next address while
    // parameters are still arriving.
    gp0_cmd_source_addr = gp0_next_source_addr;
    if (n == 1) {
        gp0_words_collected = gp0_words_needed = 1;
        gp0_execute_command();
        return;
    }
    gp0_state = GP0_PARAMS;
    gp0_words_collected = 1;
    gp0_words_needed = n;
}

void gpu_write_gp0(u32 word)
{
    gp0_write_count++;
    const int saved_phase = g_exec_phase;
    // Each case must leave by break, not return, or the phase would stay at 4 after the call.
    g_exec_phase = 4;
    switch (gp0_state) {
    case GP0_IDLE:
        gp0_command_word(word);
        break;
    case GP0_PARAMS:
        gp0_cmd_buf[gp0_words_collected++] = word;
        if (gp0_words_collected >= gp0_words_needed) {
            // Idle is set before executing, so a state the command itself enters is not
            // overwritten afterwards.
            gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        break;
    case GP0_UPLOAD:
        upload_word(word);
        break;
    case GP0_POLY_MONO:
        poly_mono_word(word);
        break;
    case GP0_POLY_SHADED:
        poly_shaded_word(word);
        break;
    default:
        // An unknown state drops this word and starts afresh with the next.
        gp0_state = GP0_IDLE;
        break;
    }
    g_exec_phase = saved_phase;
}
