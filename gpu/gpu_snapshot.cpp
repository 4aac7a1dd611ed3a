// The GPU snapshot: the register state as 288 packed little-endian bytes in a
// fixed field order, for savestates, rewind and the state digest. A block is
// decoded and checked whole before any field is applied, so a corrupt one
// (wrong size, or a counter or position out of its range) changes nothing.

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/widescreen.h"

namespace {

// The fields in block order, around the sixteen command words.
#define QV_SNAP_HEAD(F)                                                                                             \
    F(texpage_x) F(texpage_y) F(semi_transparency) F(texpage_colors) F(dither_enabled) F(draw_to_display)           \
    F(texture_disable) F(texture_window_value) F(set_mask_bit) F(check_mask_bit) F(interlace_field) F(reverse_flag) \
    F(draw_area_left) F(draw_area_top) F(draw_area_right) F(draw_area_bottom) F(draw_offset_x) F(draw_offset_y)     \
    F(hres1) F(hres2) F(vres) F(video_mode) F(display_depth) F(vertical_interlace) F(display_disabled) F(irq1_flag)  \
    F(dma_direction) F(lcf) F(display_area_x) F(display_area_y) F(h_display_x1) F(h_display_x2) F(v_display_y1)     \
    F(v_display_y2) F(gpuread_latch) F(gp0_state)
#define QV_SNAP_TAIL(F)                                                                                             \
    F(gp0_words_collected) F(gp0_words_needed) F(gp0_next_source_addr) F(gp0_cmd_source_addr) F(polyline_color)   \
    F(polyline_prev_x) F(polyline_prev_y) F(polyline_prev_c) F(polyline_semi_trans) F(polyline_has_prev)           \
    F(vram_write_x) F(vram_write_y) F(vram_write_w) F(vram_write_h) F(vram_write_col) F(vram_write_row)             \
    F(vram_write_remaining) F(vram_read_active) F(vram_read_x) F(vram_read_y) F(vram_read_w) F(vram_read_h)        \
    F(vram_read_col) F(vram_read_row) F(s_d24_upload_x1) F(s_d24_present_hold) F(s_d24_prev_disp_h)

// The record: each field has its state variable's type (u16 fields are 2 bytes, the rest 4).
struct GpuSnapshot {
#define QV_M(name) std::remove_cv_t<decltype(::name)> name;
    QV_SNAP_HEAD(QV_M)
    u32 gp0_cmd_buf[16];
    QV_SNAP_TAIL(QV_M)
#undef QV_M
};

// Runs f(name, field) over the record in block order (command words have no
// name); the field's type gives its width.
template <class F> void visit(GpuSnapshot& s, F&& f)
{
#define QV_F(name) f(#name, s.name);
    QV_SNAP_HEAD(QV_F)
    for (auto& w : s.gp0_cmd_buf)
        f(nullptr, w);
    QV_SNAP_TAIL(QV_F)
#undef QV_F
}

// The record and the live state, field by field.
template <class Op> void each_live(GpuSnapshot& s, Op&& op)
{
#define QV_L(name) op(s.name, ::name);
    QV_SNAP_HEAD(QV_L)
    for (int i = 0; i < 16; i++)
        op(s.gp0_cmd_buf[i], ::gp0_cmd_buf[i]);
    QV_SNAP_TAIL(QV_L)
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

// Decodes a whole block into s; false for a wrong size, a null buffer or a
// field out of range.
static bool decode(const void* buf, u32 size, GpuSnapshot& s)
{
    if (!buf || size != gpu_snapshot_bytes())
        return false;
    s = GpuSnapshot{};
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
    return ok && valid(s);
}

int gpu_snapshot_check(const void* buf, u32 size)
{
    GpuSnapshot s;
    return decode(buf, size, s) ? 1 : 0;
}

int gpu_snapshot_read(const void* buf, u32 size)
{
    GpuSnapshot s;
    if (!decode(buf, size, s))
        return 0;
    apply(s);
    // The renderer keeps its own copy of the drawing state the E-commands
    // set: a game may never send them again after the load.
    gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                     static_cast<int>(draw_area_right), static_cast<int>(draw_area_bottom));
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_texture_window(texture_window_value);
    gr_set_mask_bits(static_cast<int>(set_mask_bit), static_cast<int>(check_mask_bit));
    // A polyline sets its blend once, at its command word; its segments go on with it.
    if (gp0_state == GP0_POLY_MONO || gp0_state == GP0_POLY_SHADED)
        gr_set_semi_transparency(static_cast<int>(polyline_semi_trans), static_cast<int>(semi_transparency));
    ws_nw_sync_target();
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
