// Backdrop widening and background column streaming.
//
// A 2D backdrop that game code positions with computed x values (a sky
// strip, a parallax layer) must still fill the widened picture: the hooks
// remap such values at configured sites, or at sites the interpreter
// recognises, and a ring records what they changed.
//
// 2D games stream their tile background column by column into a ring just
// wide enough for 4:3. The streaming hooks start the streamed range earlier
// and end it later by the margin rounded up to whole 16-pixel columns, and
// once per frame a refill copies the margin columns from the tile map, since
// the game itself only ever streams the columns it scrolls into.

#include <climits>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/ws_state.h"
#include "runtime/memory.h"

extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct;
int g_ws_bd_phase_mode;
int g_ws_bd_phase_thresh;
int g_ws_bd_from_interp;
u32 g_ws_backdrop_lo;
u32 g_ws_backdrop_hi;
s32 g_ws_bd_margin;
}

// ---- backdrop ----

namespace {
struct WsBackdropRingEntry {
    u32 frame, pc;
    s32 o, fin; // value before and after
    u32 base, dl;
    s32 k, wc, ext, cam, cnt;
};
constexpr u32 k_ring = 512;
WsBackdropRingEntry s_bd_ring[k_ring];
u32 s_bd_ring_seq;
} // namespace

void ws_backdrop_reset(void)
{
    std::memset(s_bd_ring, 0, sizeof s_bd_ring);
    s_bd_ring_seq = 0;
    g_ws_bd_margin = g_ws_bd_from_interp = 0;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on_cfg && ws_nw_active(); }

int psx_ws_backdrop_x(int v)
{
    const s32 x = static_cast<s16>(v);
    const s32 vx = ws_disp_x(), w = ws_disp_w(), cx = vx + w / 2;
    if (ws_nw_active() && w > 0) {
        // Spread the 4:3 picture over the wide one, about its centre.
        const s64 d = static_cast<s64>(w + 2 * ws_nw_offset()) * (x - cx);
        return static_cast<s32>(cx + (d + (x < cx ? -(w / 2) : w / 2)) / w);
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43())
        return x;
    return ws_squash_around(x, cx);
}

static void ring_note(const WsBackdropRingEntry& e) { s_bd_ring[s_bd_ring_seq++ & (k_ring - 1)] = e; }

// The extent's size as the ring notes it; the guest's most negative one saturates.
static int extent_size(int extent) { return extent >= 0 ? extent : extent == INT_MIN ? INT_MAX : -extent; }

u32 psx_ws_backdrop_value(u32 value, int right_edge, int extent)
{
    if (!ws_auto_backdrop_on_cfg || !ws_nw_active())
        return value;
    const s32 m = g_ws_bd_margin, v = static_cast<s32>(value);
    const int from_interp = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    // A negative margin stretches the edge over the whole row.
    // The edge moves as the guest's own 32-bit arithmetic would.
    const s32 moved = static_cast<s32>(right_edge ? value + static_cast<u32>(m) : value - static_cast<u32>(m));
    const s32 result = m < 0 ? (right_edge ? 0x7FFF : 0) : m == 0 ? v : moved;
    if (!from_interp)
        ring_note({ws_frame(), 0, v, result, 0, 0, right_edge ? 2 : 1, extent_size(extent), 0, 0, 0});
    return static_cast<u32>(result);
}

void psx_ws_backdrop_ring_note(u32 pc, int kind, int extent, u32 in, u32 out, int ext, int cam, int cnt, u32 base,
                               u32 dl)
{
    ring_note({ws_frame(), pc, static_cast<s32>(in), static_cast<s32>(out), base, dl, kind, extent, ext, cam, cnt});
}

int psx_ws_backdrop_ring_json(char* buf, int size)
{
    JsonOut o{buf, size > 0 ? size : 0, 0};
    if (buf && size > 0)
        buf[0] = '\0';
    const u32 n = s_bd_ring_seq < k_ring ? s_bd_ring_seq : k_ring;
    o.put("\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq, static_cast<int>(n));
    for (u32 i = 0; i < n && o.len < size - 200; i++) {
        const WsBackdropRingEntry& e = s_bd_ring[(s_bd_ring_seq - n + i) & (k_ring - 1)];
        o.put("%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
              "\"base\":\"%08x\",\"dl\":\"%08x\"}",
              i ? "," : "", e.frame, e.pc, e.k, e.wc, static_cast<s16>(e.o), static_cast<s16>(e.fin), e.ext, e.cam,
              e.cnt, e.base, e.dl);
    }
    o.put("]");
    return o.len;
}

// ---- background streaming ----

s32 g_bg2d_native_cols = 21, g_bg2d_parent_links = 1, g_tolmar_freshfix = 1, g_tolmar_refill_frame = -1,
    g_tolmar_refill_cols, g_tolmar_void_generation = 1;
static s32 s_stage_frame = -1;

void ws_bg2d_reset(void)
{
    g_bg2d_native_cols = 21;
    g_bg2d_parent_links = g_tolmar_freshfix = g_tolmar_void_generation = 1;
    g_tolmar_refill_frame = s_stage_frame = -1;
    g_tolmar_refill_cols = 0;
}

// Streaming widens while native-wide has a margin on a picture of at most 384 pixels.
static s32 streaming_margin(void)
{
    if (ws_mode != 2 || gpu_ws_present_native_43() || ws_disp_w() > 384 || !ws_wider_than_43())
        return 0;
    const s32 n = ws_nw_offset();
    return n > 0 ? n : 0;
}

static s32 extra_cols(s32 n) { return (n + 15) >> 4; }
static s32 extra_x(s32 n) { return (n + 15) & ~15; }
static s32 wrap(s32 v, s32 m) { return ((v % m) + m) % m; }

static s32 guest_s16(u32 a) { return static_cast<s16>(psx_read_half(a)); }

// One layer's place in the ring and in the tile map.
struct Bg2dLayer {
    s32 sx, sy;    // scroll, with the parent's
    s32 y0, rows;  // first tile-map line, ring rows written
    s32 ring_row0; // ring row of y0
    s32 first_block, last_block;
    u32 ring; // the layer's part of the ring
};

static Bg2dLayer bg2d_layer(s32 i)
{
    const u32 rec = g_bg2d_layer_base + static_cast<u32>(i * g_bg2d_layer_struct_stride);
    Bg2dLayer l{};
    l.sx = guest_s16(rec + 10);
    l.sy = guest_s16(rec + 14);
    const u32 parent = psx_read_byte(rec + 82);
    if (g_bg2d_parent_links && !(parent & 0x80u) && static_cast<s32>(parent) < g_bg2d_layer_count) {
        const u32 prec = g_bg2d_layer_base + parent * static_cast<u32>(g_bg2d_layer_struct_stride);
        l.sx += guest_s16(prec + 10);
        l.sy += guest_s16(prec + 14);
    }
    const s32 y0 = l.sy - 16;
    l.y0 = y0 < 0 ? 0 : y0;
    l.rows = y0 < 0 ? 17 : 18;
    l.ring_row0 = y0 < 0 ? 0 : (y0 % 512) / 16;
    l.first_block = static_cast<s32>(psx_read_byte(rec + 77));
    l.last_block = static_cast<s32>(psx_read_byte(rec + 78));
    l.ring = g_bg2d_ring_base + static_cast<u32>(i * g_bg2d_ring_cols * 64);
    return l;
}

static u32 ring_cell(const Bg2dLayer& l, s32 row, s32 col)
{
    const s32 r = wrap(l.ring_row0 + row, 32), c = wrap(col, g_bg2d_ring_cols);
    return l.ring + static_cast<u32>(r * g_bg2d_ring_cols * 2 + c * 2);
}

// What one column is: cleared (left of the map), only counted, skipped, or
// copied from block column *b.
enum { COL_CLEAR, COL_COUNT, COL_SKIP, COL_COPY };

struct TileMap {
    u32 row_size, map, data, stride;
};

static int classify(const Bg2dLayer& l, s32 x, const TileMap& t, s32* b)
{
    if (x < 0)
        return COL_CLEAR;
    if (x < 256 * l.first_block)
        return COL_COUNT;
    *b = x >> 8;
    if (*b > l.last_block) {
        if (l.sx >= 256 * (l.last_block + 1))
            return COL_COUNT;
        *b -= l.last_block - l.first_block + 1;
    }
    if (t.row_size == 0 || t.map == 0 || t.data == 0)
        return COL_SKIP;
    return COL_COPY;
}

static TileMap tile_map(void)
{
    return {psx_read_byte(g_bg2d_map_size_addr), psx_read_word(0x1F800004u), psx_read_word(0x1F800008u),
            psx_read_half(g_bg2d_layer_stride_addr)};
}

// Calls cell(ring address, tile address) for each row of one copied column.
template <typename F> static void column_cells(s32 i, const Bg2dLayer& l, s32 x, s32 b, const TileMap& t, F cell)
{
    const s32 ring_col = wrap(x, 16 * g_bg2d_ring_cols) / 16;
    s32 block_row = l.y0 >> 8, tile_row = (l.y0 >> 4) & 15;
    for (s32 r = 0; r < l.rows; r++) {
        const u32 block =
            psx_read_byte(t.map + static_cast<u32>(block_row) * t.row_size + static_cast<u32>(i) * t.stride +
                          static_cast<u32>(b));
        cell(ring_cell(l, r, ring_col), t.data + block * 512 + static_cast<u32>(tile_row * 32 + (ring_col & 15) * 2));
        if (++tile_row == 16) {
            tile_row = 0;
            block_row++;
        }
    }
}

static void refill(s32 n)
{
    g_tolmar_refill_cols = 0;
    if (g_bg2d_ring_cols <= 0 || g_bg2d_layer_count <= 0)
        return;
    const s32 e = extra_cols(n);
    const TileMap t = tile_map();
    for (s32 i = 0; i < g_bg2d_layer_count; i++) {
        const Bg2dLayer l = bg2d_layer(i);
        for (s32 j = -e; j < g_bg2d_native_cols + e; j++) {
            const s32 x = l.sx + 16 * j;
            s32 b = 0;
            switch (classify(l, x, t, &b)) {
            case COL_CLEAR:
                for (s32 r = 0; r < l.rows; r++)
                    psx_write_half(ring_cell(l, r, l.sx / 16 + j), 0);
                break;
            case COL_COUNT:
                g_tolmar_refill_cols++;
                break;
            case COL_SKIP:
                break;
            default:
                column_cells(i, l, x, b, t, [](u32 ring, u32 tile) { psx_write_half(ring, psx_read_half(tile)); });
                g_tolmar_refill_cols++;
            }
        }
    }
}

static void refill_once_per_frame(void)
{
    const s32 f = static_cast<s32>(ws_frame());
    if (f == g_tolmar_refill_frame)
        return;
    g_tolmar_refill_frame = f;
    const s32 n = streaming_margin();
    if (g_tolmar_freshfix && n > 0)
        refill(n);
}

int gpu_ws_tolmar_validate(int* bad)
{
    int cells = 0, diffs = 0;
    if (g_bg2d_ring_cols > 0) {
        const TileMap t = tile_map();
        for (s32 i = 0; i < g_bg2d_layer_count; i++) {
            const Bg2dLayer l = bg2d_layer(i);
            for (s32 j = 0; j < g_bg2d_native_cols; j++) {
                s32 b = 0;
                const s32 x = l.sx + 16 * j;
                if (classify(l, x, t, &b) != COL_COPY)
                    continue;
                column_cells(i, l, x, b, t, [&](u32 ring, u32 tile) {
                    cells++;
                    diffs += psx_read_half(ring) != psx_read_half(tile);
                });
            }
        }
    }
    if (bad)
        *bad = diffs;
    return cells;
}

void gpu_ws_tolmar_set_freshfix(int on) { g_tolmar_freshfix = on != 0; }
int gpu_ws_tolmar_freshfix_get(void) { return g_tolmar_freshfix; }
int gpu_ws_tolmar_refill_cols(void) { return g_tolmar_refill_cols; }
void gpu_ws_bg2d_set_parent_links(int on) { g_bg2d_parent_links = on != 0; }

int psx_ws_bg2d_startx(int x) { return x - extra_x(streaming_margin()); }
int psx_ws_bg2d_stream_left(int x) { return x - extra_x(streaming_margin()); }
int psx_ws_bg2d_stream_right(int x) { return x + extra_x(streaming_margin()); }
int psx_ws_bg2d_undercap(int n, int cap) { return n < (streaming_margin() > 0 ? g_bg2d_packet_cap : cap); }

int psx_ws_bg2d_startcol(int col, int mask)
{
    refill_once_per_frame();
    return (col - extra_cols(streaming_margin())) & mask;
}

int psx_ws_bg2d_cols(int n)
{
    refill_once_per_frame();
    g_bg2d_native_cols = n;
    return n + 2 * extra_cols(streaming_margin());
}

int psx_ws_tolmar_bg_startx(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_tolmar_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }
int psx_ws_tolmar_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_tolmar_bg_undercap(int n) { return psx_ws_bg2d_undercap(n, 1000); }
int psx_ws_tolmar_bg_startcol(int col) { return psx_ws_bg2d_startcol(col, 0x3F); }
int psx_ws_tolmar_bg_cols(int n) { return psx_ws_bg2d_cols(n); }
u32 psx_ws_tolmar_bg_bufbase(u32 p) { return p; }

void psx_ws_tolmar_bg_refill_all(void)
{
    const s32 n = streaming_margin();
    if (n > 0)
        refill(n);
}

void psx_ws_tolmar_bg_stage_init(void)
{
    const s32 f = static_cast<s32>(ws_frame());
    if (f == s_stage_frame || !ws_clear_reveal || ws_mode != 2)
        return;
    s_stage_frame = f;
    g_tolmar_void_generation++;
    for (s32 i = 0; i < ws_fb_n; i++)
        gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}
