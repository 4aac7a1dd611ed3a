// The GPU snapshot: the register state as 288 packed little-endian bytes in a
// fixed field order, for savestates, rewind and the state digest. A block is
// decoded and checked whole before any field is applied, so a corrupt one
// (wrong size, or a counter or position out of its range) changes nothing.

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace {

struct GpuSnapshot {
    u32 texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display, texture_disable,
        texture_window_value, set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
    u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    s32 draw_offset_x, draw_offset_y;
    u32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled, irq1_flag,
        dma_direction, lcf, display_area_x, display_area_y, h_display_x1, h_display_x2, v_display_y1, v_display_y2,
        gpuread_latch, gp0_state;
    u32 gp0_cmd_buf[16];
    s32 gp0_words_collected, gp0_words_needed;
    u32 gp0_next_source_addr, gp0_cmd_source_addr;
    u16 polyline_color;
    s32 polyline_prev_x, polyline_prev_y;
    u16 polyline_prev_c;
    u32 polyline_semi_trans, polyline_has_prev;
    u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    u32 vram_write_remaining, vram_read_active;
    u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    u32 s_d24_upload_x1;
    s32 s_d24_present_hold;
    u32 s_d24_prev_disp_h;
};

// Runs f(name, field) over the fields in block order; the field's type gives its width.
template <class S, class F> void visit(S& s, F&& f)
{
#define QV_F(name) f(#name, s.name)
    QV_F(texpage_x); QV_F(texpage_y); QV_F(semi_transparency); QV_F(texpage_colors); QV_F(dither_enabled);
    QV_F(draw_to_display); QV_F(texture_disable); QV_F(texture_window_value); QV_F(set_mask_bit);
    QV_F(check_mask_bit); QV_F(interlace_field); QV_F(reverse_flag); QV_F(draw_area_left); QV_F(draw_area_top);
    QV_F(draw_area_right); QV_F(draw_area_bottom); QV_F(draw_offset_x); QV_F(draw_offset_y); QV_F(hres1);
    QV_F(hres2); QV_F(vres); QV_F(video_mode); QV_F(display_depth); QV_F(vertical_interlace);
    QV_F(display_disabled); QV_F(irq1_flag); QV_F(dma_direction); QV_F(lcf); QV_F(display_area_x);
    QV_F(display_area_y); QV_F(h_display_x1); QV_F(h_display_x2); QV_F(v_display_y1); QV_F(v_display_y2);
    QV_F(gpuread_latch); QV_F(gp0_state);
    for (auto& w : s.gp0_cmd_buf)
        f(nullptr, w);
    QV_F(gp0_words_collected); QV_F(gp0_words_needed); QV_F(gp0_next_source_addr); QV_F(gp0_cmd_source_addr);
    QV_F(polyline_color); QV_F(polyline_prev_x); QV_F(polyline_prev_y); QV_F(polyline_prev_c);
    QV_F(polyline_semi_trans); QV_F(polyline_has_prev); QV_F(vram_write_x); QV_F(vram_write_y);
    QV_F(vram_write_w); QV_F(vram_write_h); QV_F(vram_write_col); QV_F(vram_write_row);
    QV_F(vram_write_remaining); QV_F(vram_read_active); QV_F(vram_read_x); QV_F(vram_read_y); QV_F(vram_read_w);
    QV_F(vram_read_h); QV_F(vram_read_col); QV_F(vram_read_row); QV_F(s_d24_upload_x1);
    QV_F(s_d24_present_hold); QV_F(s_d24_prev_disp_h);
#undef QV_F
}

// The live state and the record, field by field, in either direction.
template <class Op> void each_live(GpuSnapshot& s, Op&& op)
{
#define QV_L(name) op(s.name, ::name)
    QV_L(texpage_x); QV_L(texpage_y); QV_L(semi_transparency); QV_L(texpage_colors); QV_L(dither_enabled);
    QV_L(draw_to_display); QV_L(texture_disable); QV_L(texture_window_value); QV_L(set_mask_bit);
    QV_L(check_mask_bit); QV_L(interlace_field); QV_L(reverse_flag); QV_L(draw_area_left); QV_L(draw_area_top);
    QV_L(draw_area_right); QV_L(draw_area_bottom); QV_L(draw_offset_x); QV_L(draw_offset_y); QV_L(hres1);
    QV_L(hres2); QV_L(vres); QV_L(video_mode); QV_L(display_depth); QV_L(vertical_interlace);
    QV_L(display_disabled); QV_L(irq1_flag); QV_L(dma_direction); QV_L(lcf); QV_L(display_area_x);
    QV_L(display_area_y); QV_L(h_display_x1); QV_L(h_display_x2); QV_L(v_display_y1); QV_L(v_display_y2);
    QV_L(gpuread_latch); QV_L(gp0_state);
    for (int i = 0; i < 16; i++)
        op(s.gp0_cmd_buf[i], ::gp0_cmd_buf[i]);
    QV_L(gp0_words_collected); QV_L(gp0_words_needed); QV_L(gp0_next_source_addr); QV_L(gp0_cmd_source_addr);
    QV_L(polyline_color); QV_L(polyline_prev_x); QV_L(polyline_prev_y); QV_L(polyline_prev_c);
    QV_L(polyline_semi_trans); QV_L(polyline_has_prev); QV_L(vram_write_x); QV_L(vram_write_y);
    QV_L(vram_write_w); QV_L(vram_write_h); QV_L(vram_write_col); QV_L(vram_write_row);
    QV_L(vram_write_remaining); QV_L(vram_read_active); QV_L(vram_read_x); QV_L(vram_read_y); QV_L(vram_read_w);
    QV_L(vram_read_h); QV_L(vram_read_col); QV_L(vram_read_row); QV_L(s_d24_upload_x1);
    QV_L(s_d24_present_hold); QV_L(s_d24_prev_disp_h);
#undef QV_L
}

GpuSnapshot capture(void)
{
    GpuSnapshot s{};
    each_live(s, [](auto& rec, auto& live) { rec = live; });
    return s;
}

void apply(GpuSnapshot s)
{
    each_live(s, [](auto& rec, auto& live) { live = rec; });
}

// A write pointer (null while sizing), the end, and the bytes counted so far.
struct Cursor {
    u8* p;
    const u8* end;
    u32 count;
};

int pst_w_bytes(Cursor& c, const void* v, u32 n)
{
    c.count += n;
    if (!c.p)
        return 1;
    if (static_cast<u32>(c.end - c.p) < n)
        return 0;
    std::memcpy(c.p, v, n);
    c.p += n;
    return 1;
}

int pst_w_u32(Cursor& c, u32 v)
{
    const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
    return pst_w_bytes(c, b, 4);
}

struct Reader {
    const u8* p;
    const u8* end;
};

int pst_r_u32(Reader& r, u32* v)
{
    if (!r.p || r.end - r.p < 4)
        return 0;
    *v = static_cast<u32>(r.p[0]) | static_cast<u32>(r.p[1]) << 8 | static_cast<u32>(r.p[2]) << 16 |
         static_cast<u32>(r.p[3]) << 24;
    r.p += 4;
    return 1;
}

int pst_r_u16(Reader& r, u16* v)
{
    if (!r.p || r.end - r.p < 2)
        return 0;
    *v = static_cast<u16>(r.p[0] | r.p[1] << 8);
    r.p += 2;
    return 1;
}

// Emits the record; returns the byte count, with ok cleared when the buffer ran out.
u32 gpu_snap_emit(Cursor& c, GpuSnapshot& s, int* ok)
{
    visit(s, [&](const char*, auto& v) {
        int r;
        if constexpr (sizeof v == 2) {
            const u8 b[2] = {static_cast<u8>(v), static_cast<u8>(v >> 8)};
            r = pst_w_bytes(c, b, 2);
        } else {
            r = pst_w_u32(c, static_cast<u32>(v));
        }
        if (!r)
            *ok = 0;
    });
    return c.count;
}

bool in_s(s32 v, s32 lo, s32 hi) { return v >= lo && v <= hi; }

// Every field within what the running GPU can hold; the port's counters and
// positions also consistent with its state, so that no later word indexes
// past the command buffer or walks a rectangle that cannot end.
bool valid(const GpuSnapshot& s)
{
    const bool bits = s.texpage_x <= 15 && s.texpage_y <= 1 && s.semi_transparency <= 3 && s.texpage_colors <= 3 &&
                      s.dither_enabled <= 1 && s.draw_to_display <= 1 && s.texture_disable <= 1 &&
                      s.texture_window_value <= 0xFFFFF && s.set_mask_bit <= 1 && s.check_mask_bit <= 1 &&
                      s.interlace_field <= 1 && s.reverse_flag <= 1 && s.draw_area_left <= 1023 &&
                      s.draw_area_top <= 1023 && s.draw_area_right <= 1023 && s.draw_area_bottom <= 1023 &&
                      in_s(s.draw_offset_x, -1024, 1023) && in_s(s.draw_offset_y, -1024, 1023) && s.hres1 <= 3 &&
                      s.hres2 <= 1 && s.vres <= 1 && s.video_mode <= 1 && s.display_depth <= 1 &&
                      s.vertical_interlace <= 1 && s.display_disabled <= 1 && s.irq1_flag <= 1 &&
                      s.dma_direction <= 3 && s.lcf <= 1 && s.display_area_x <= 1023 && s.display_area_y <= 511 &&
                      s.h_display_x1 <= 0xFFF && s.h_display_x2 <= 0xFFF && s.v_display_y1 <= 1023 &&
                      s.v_display_y2 <= 1023;
    if (!bits || s.gp0_state > GP0_POLY_SHADED)
        return false;

    if (!in_s(s.gp0_words_needed, 0, k_gp0_max_words) || !in_s(s.gp0_words_collected, 0, s.gp0_words_needed))
        return false;
    if (s.gp0_state == GP0_PARAMS && (s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed))
        return false;

    // Points already include the drawing offset: two 11-bit signed values.
    if (s.polyline_color > 0x7FFF || s.polyline_prev_c > 0x7FFF || s.polyline_semi_trans > 1 ||
        s.polyline_has_prev > 3 || (s.gp0_state == GP0_POLY_MONO && s.polyline_has_prev > 2) ||
        !in_s(s.polyline_prev_x, -2048, 2047) || !in_s(s.polyline_prev_y, -2048, 2047))
        return false;

    if (s.vram_write_x > 1023 || s.vram_write_y > 511 || s.vram_write_w > 1024 || s.vram_write_h > 512 ||
        s.vram_write_remaining > (static_cast<u32>(s.vram_write_w) * s.vram_write_h + 1) / 2)
        return false;
    if (s.gp0_state == GP0_UPLOAD &&
        (s.vram_write_w == 0 || s.vram_write_h == 0 || s.vram_write_col >= s.vram_write_w ||
         s.vram_write_row >= s.vram_write_h || s.vram_write_remaining == 0))
        return false;

    if (s.vram_read_active > 1 || s.vram_read_x > 1023 || s.vram_read_y > 511 || s.vram_read_w > 1024 ||
        s.vram_read_h > 512)
        return false;
    if (s.vram_read_active &&
        (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
         s.vram_read_row >= s.vram_read_h))
        return false;

    return s.s_d24_upload_x1 <= 1024 && in_s(s.s_d24_present_hold, 0, 3) && s.s_d24_prev_disp_h <= 1023;
}

} // namespace

u32 gpu_snapshot_bytes(void)
{
    GpuSnapshot s{};
    Cursor c{nullptr, nullptr, 0};
    int ok = 1;
    return gpu_snap_emit(c, s, &ok);
}

void gpu_snapshot_write(void* buf)
{
    if (!buf)
        return;
    const u32 size = gpu_snapshot_bytes();
    GpuSnapshot s = capture();
    Cursor c{static_cast<u8*>(buf), static_cast<u8*>(buf) + size, 0};
    int ok = 1;
    gpu_snap_emit(c, s, &ok);
}

int gpu_snapshot_read(const void* buf, u32 size)
{
    if (!buf || size != gpu_snapshot_bytes())
        return 0;
    GpuSnapshot s{};
    Reader r{static_cast<const u8*>(buf), static_cast<const u8*>(buf) + size};
    int ok = 1;
    visit(s, [&](const char*, auto& v) {
        if constexpr (sizeof v == 2) {
            ok &= pst_r_u16(r, &v);
        } else {
            u32 w = 0;
            ok &= pst_r_u32(r, &w);
            v = static_cast<std::remove_reference_t<decltype(v)>>(w);
        }
    });
    if (!ok || !valid(s))
        return 0;
    apply(s);
    gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                     static_cast<int>(draw_area_right), static_cast<int>(draw_area_bottom));
    return 1;
}

u32 gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(void* buf) { gpu_snapshot_write(buf); }

void gpu_cosim_dump(char* buf, int size)
{
    if (!buf || size <= 0)
        return;
    GpuSnapshot s = capture();
    int len = 0, word = 0;
    auto add = [&](int n) { len = n < 0 ? len : (len + n < size ? len + n : size - 1); };
    buf[0] = 0;
    visit(s, [&](const char* name, auto& v) {
        const u32 value = static_cast<u32>(v) & (sizeof v == 2 ? 0xFFFFu : 0xFFFFFFFFu);
        if (name)
            add(std::snprintf(buf + len, static_cast<size_t>(size - len), " %s %llx", name,
                              static_cast<unsigned long long>(value)));
        else
            add(std::snprintf(buf + len, static_cast<size_t>(size - len), " gp0_cmd_buf%d %08x", word++, value));
    });
    add(std::snprintf(buf + len, static_cast<size_t>(size - len), "\n"));
}
