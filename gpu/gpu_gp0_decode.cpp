// The GP0 primitive decoder: a complete command in gp0_cmd_buf becomes the
// drawing state and plain-integer renderer calls. Everything is decoded
// straight from the command buffer; nothing is allocated per command, and a
// rejected primitive costs only its decode. The widescreen and PGXP hook
// points sit where the console's own behaviour leaves room for them; with
// widescreen off they change nothing.

#include <cstdio>

#include "debug/diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_rings.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_state.h"
#include "gte/pgxp.h"

// Decodes one complete GP0 command into state changes and renderer calls. gp0_execute_command
// counts and records the command, then picks a handler from the top three opcode bits. Polygon,
// line and rectangle handlers read the buffer, apply widescreen adjustments, add the drawing
// offset, reject what misses the drawing area and set the blend state before they draw. Texture
// page and blend mode are shared state: textured polygons and E1 write them and rectangles read
// them, so the order of commands matters. Uploads and readbacks only set up a transfer here.
u32 s_bg_phase_frame = 0xFFFFFFFFu, s_bg_phase_over;

static int s_texture_correction_enabled;

static inline s32 vx(u32 w) { return gpu_sext11(w); }
static inline s32 vy(u32 w) { return gpu_sext11(w >> 16); }
static inline int i32(u32 v) { return static_cast<int>(v); }
static inline s32 min2(s32 a, s32 b) { return a < b ? a : b; }
static inline s32 max2(s32 a, s32 b) { return a > b ? a : b; }

// Takes the texture word of a polygon's second vertex, whose upper half holds the page. The fields
// stay in the shared drawing mode, so later rectangles use the page of the last textured polygon.
// Callers run this before any rejection, so a dropped polygon still changes the mode.
static void texpage_from(u32 t)
{
    texpage_x = (t >> 16) & 0xFu;
    texpage_y = (t >> 20) & 1u;
    semi_transparency = (t >> 21) & 3u;
    texpage_colors = (t >> 23) & 3u;
}

// The limits are inclusive: a triangle from x = -512 to 511 spans 1023 and is kept, while one
// column more drops it whole. The test uses differences, so the drawing offset has no influence on
// it.
static bool tri_too_big(const s32* x, const s32* y, int a, int b, int c)
{
    return max2(max2(x[a], x[b]), x[c]) - min2(min2(x[a], x[b]), x[c]) > 1023 ||
           max2(max2(y[a], y[b]), y[c]) - min2(min2(y[a], y[b]), y[c]) > 511;
}

// Drawing-area test of a bounding box; the box touching an edge is kept.
static bool box_outside(s32 x0, s32 y0, s32 x1, s32 y1)
{
    // The renderer side may adjust the horizontal limits, so the test works on local copies and
    // leaves the console's own registers alone.
    int left = i32(draw_area_left), right = i32(draw_area_right);
    draw_area_host_x_bounds(&left, &right);
    return x1 < left || x0 > right || y1 < i32(draw_area_top) || y0 > i32(draw_area_bottom);
}

static bool bbox_outside(const s32* x, const s32* y, int n)
{
    s32 x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
    for (int i = 1; i < n; i++) {
        x0 = min2(x0, x[i]);
        x1 = max2(x1, x[i]);
        y0 = min2(y0, y[i]);
        y1 = max2(y1, y[i]);
    }
    return box_outside(x0, y0, x1, y1);
}

static void add_offset(s32* x, s32* y, int n)
{
    for (int i = 0; i < n; i++) {
        x[i] += draw_offset_x;
        y[i] += draw_offset_y;
    }
}

static void shift_x(s32* x, int n, int by)
{
    for (int i = 0; i < n; i++)
        x[i] += by;
}

// The blend mode comes from shared state, not from the command word, so a textured polygon must
// have gone through texpage_from first. Command bit 25 just switches blending on or off.
static void semi(u32 cmd) { gr_set_semi_transparency(i32((cmd >> 25) & 1u), i32(semi_transparency)); }

static void modulation_and_semi(u32 cmd)
{
    gr_set_color_modulation(i32(cmd & 0xFFu), i32((cmd >> 8) & 0xFFu), i32((cmd >> 16) & 0xFFu),
                            i32((cmd >> 24) & 1u));
    semi(cmd);
}

// ---- precise vertices and perspective weights ----

void prepare_precise_triangle(int i0, int i1, int i2, const s32* xs, const s32* ys)
{
    // Clears the weights left by the previous triangle. For the same reason this function has to
    // run before prepare_texture_triangle; the other way round it would erase the new weights.
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    if (!gte_geometry_correction_enabled()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    int p[6];
    bool any = false;
    for (int k = 0; k < 3; k++) {
        const u32 word = gp0_cmd_buf[idx[k]];
        const int rx = vx(word), ry = vy(word);
        const u32 addr = gp0_cmd_source_addr == 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                            : gp0_cmd_source_addr + 4u * static_cast<u32>(idx[k]);
        int px = rx << 16, py = ry << 16;
        u16 extra = 0;
        if (pgxp_get_precise_vertex(addr, word, rx, ry, &px, &py, &extra))
            any = true;
        else
            px = rx << 16, py = ry << 16;
        // Carries the move from the raw vertex to its final position over to the precise one, in
        // 16.16 fixed point. A raw x of 100 with a precise value of 100.25 and a final x of 260
        // gives 160 + 100.25 = 260.25. The shift is done unsigned because the difference can be
        // negative.
        p[2 * k] = static_cast<int>(static_cast<u32>(xs[k] - rx) << 16) + px;
        p[2 * k + 1] = static_cast<int>(static_cast<u32>(ys[k] - ry) << 16) + py;
    }
    // One precise vertex is enough to use the precise path; the others then carry their integer
    // positions. With none, the renderer is told to use the plain coordinates.
    if (any)
        gr_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    else
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// All three vertices need a recorded non-zero depth, otherwise the triangle keeps the disabled
// weights set at the start. s_texcorr tallies the outcomes: 0 calls, 1 corrected, 2 switched off,
// 3 no source address, 4 a vertex without depth.
void prepare_texture_triangle(int i0, int i1, int i2)
{
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    s_texcorr[0]++;
    if (!s_texture_correction_enabled) {
        s_texcorr[2]++;
        return;
    }
    if (gp0_cmd_source_addr == 0xFFFFFFFFu) {
        s_texcorr[3]++;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    for (int k = 0; k < 3; k++) {
        u16 z = 0;
        // The buffer index times four is the word's distance from the command's first word in
        // guest memory. The mask keeps a word-aligned address within 2 MB of RAM.
        const u32 addr = (gp0_cmd_source_addr + 4u * static_cast<u32>(idx[k])) & 0x1FFFFCu;
        if (!gte_precision_load_word(addr, gp0_cmd_buf[idx[k]], nullptr, nullptr, &z) || z == 0) {
            s_texcorr[4]++;
            return;
        }
        w[k] = 1.0f / static_cast<float>(z);
    }
    s_texcorr[1]++;
    // Scales the weights so that the largest is 1 and their ratios stay the same: depths of 1000,
    // 2000 and 4000 give 1, 0.5 and 0.25.
    const float m = w[0] > w[1] ? (w[0] > w[2] ? w[0] : w[2]) : (w[1] > w[2] ? w[1] : w[2]);
    gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
}

// ---- polygons ----

// Word layout of a polygon opcode: vertex k at index 1 + k * stride; its
// colour (shaded) just before it and its texture word just after it.
struct PolyKind {
    bool shaded, textured, quad;
    int stride;
};
static PolyKind poly_kind(u32 opcode)
{
    const bool shaded = opcode & 0x10u, textured = opcode & 0x04u;
    // Opcode 2C is textured but not shaded, so its stride is 2 and its vertices sit at words 1, 3,
    // 5 and 7. Opcode 3C adds colours, giving stride 3 and words 1, 4, 7 and 10.
    return {shaded, textured, (opcode & 0x08u) != 0, 1 + (shaded ? 1 : 0) + (textured ? 1 : 0)};
}

// One triangle of a polygon: vertices a, b, c of the polygon with final coordinates.
static void emit_triangle(const PolyKind& k, int a, int b, int c, const s32* x, const s32* y)
{
    const int i0 = 1 + a * k.stride, i1 = 1 + b * k.stride, i2 = 1 + c * k.stride;
    const s32 xs[3] = {x[a], x[b], x[c]}, ys[3] = {y[a], y[b], y[c]};
    prepare_precise_triangle(i0, i1, i2, xs, ys);
    const u32* buf = gp0_cmd_buf;
    if (!k.textured) {
        if (k.shaded)
            gr_draw_gouraud_triangle(xs[0], ys[0], gpu_rgb24_to_15(buf[i0 - 1]), xs[1], ys[1],
                                     gpu_rgb24_to_15(buf[i1 - 1]), xs[2], ys[2], gpu_rgb24_to_15(buf[i2 - 1]));
        else
            gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], gpu_rgb24_to_15(buf[0]));
        return;
    }
    prepare_texture_triangle(i0, i1, i2);
    // The palette position comes from the polygon's first texture word and the page from its
    // second, whichever triangle is drawn. This is why the indices do not use a and b: the second
    // half of a quad must share both with the first. An upper half of 7812h in t0 gives clut_x 18
    // * 16 = 288 and clut_y 480.
    const u32 t0 = buf[2], t1 = buf[2 + k.stride];
    const u32 clut_x = ((t0 >> 16) & 0x3Fu) * 16u, clut_y = (t0 >> 22) & 0x1FFu, page = (t1 >> 16) & 0x1FFu;
    const u32 ta = buf[i0 + 1], tb = buf[i1 + 1], tc = buf[i2 + 1];
    if (k.shaded)
        gr_draw_shaded_textured_triangle(xs[0], ys[0], i32(ta & 0xFFu), i32((ta >> 8) & 0xFFu), buf[i0 - 1] & 0xFFFFFFu,
                                         xs[1], ys[1], i32(tb & 0xFFu), i32((tb >> 8) & 0xFFu), buf[i1 - 1] & 0xFFFFFFu,
                                         xs[2], ys[2], i32(tc & 0xFFu), i32((tc >> 8) & 0xFFu), buf[i2 - 1] & 0xFFFFFFu,
                                         clut_x, clut_y, page, i32((buf[0] >> 24) & 1u));
    else
        gr_draw_textured_triangle(xs[0], ys[0], i32(ta & 0xFFu), i32((ta >> 8) & 0xFFu), xs[1], ys[1],
                                  i32(tb & 0xFFu), i32((tb >> 8) & 0xFFu), xs[2], ys[2], i32(tc & 0xFFu),
                                  i32((tc >> 8) & 0xFFu), clut_x, clut_y, page);
}

static void load_vertices(const PolyKind& k, int n, s32* x, s32* y)
{
    for (int i = 0; i < n; i++) {
        const u32 w = gp0_cmd_buf[1 + i * k.stride];
        x[i] = vx(w);
        y[i] = vy(w);
    }
}

static void exec_triangle(u32 opcode)
{
    const PolyKind k = poly_kind(opcode);
    s32 x[3], y[3];
    load_vertices(k, 3, x, y);
    if (k.textured)
        texpage_from(gp0_cmd_buf[2 + k.stride]);
    if (tri_too_big(x, y, 0, 1, 2))
        return;
    if (!ws_anchor_addr) // with sprite tags configured, the tags say what is HUD
        ws_nw_hud_shift_vertices(x, 3);
    // The offset is added after the HUD shift, which works in picture coordinates, and before the
    // area test, which works in VRAM coordinates.
    add_offset(x, y, 3);
    if (draw_area_out_bbox(x, y))
        return;
    // The shaded textured call takes a colour per vertex and untextured calls take theirs
    // directly, so the single modulation colour is set for flat textured triangles alone.
    if (k.textured && !k.shaded)
        modulation_and_semi(gp0_cmd_buf[0]);
    else
        semi(gp0_cmd_buf[0]);
    emit_triangle(k, 0, 1, 2, x, y);
}

static s32 display_height(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A vertical range with no visible lines reports a height of 0, which would let any quad
    // reaching y = 0 count as covering the display.
    return info.height ? info.height : 240;
}

// A monochrome quad covering the whole display: one flat rectangle, no area test.
static bool full_display_rect(const s32* x, const s32* y)
{
    // Requires the corner order top left, top right, bottom left, bottom right, in coordinates
    // before the offset. It therefore has to run before exec_quad moves the vertices.
    if (!(x[2] == x[0] && x[3] == x[1] && y[1] == y[0] && y[3] == y[2] && x[0] < x[1] && y[0] < y[2] && x[0] <= 0 &&
          y[0] <= 0 && x[1] >= ws_disp_w() && y[2] >= display_height()))
        return false;
    s32 rx = x[0] + draw_offset_x, rw = x[1] - x[0];
    if (ws_nw_active()) {
        // The rectangle grows by the offset on both sides: with an offset of 53, a quad from 0 to
        // 320 starts at -53 and is 426 wide.
        rx -= ws_nw_offset();
        rw += 2 * ws_nw_offset();
    }
    semi(gp0_cmd_buf[0]);
    gr_draw_flat_rect(rx, y[0] + draw_offset_y, rw, y[2] - y[0], gpu_rgb24_to_15(gp0_cmd_buf[0]));
    return true;
}

// A textured quad laid out as an axis-aligned sprite becomes one rectangle.
static bool sprite_rect(const PolyKind& k, const s32* x, const s32* y)
{
    const u32* b = gp0_cmd_buf;
    u32 u[4], v[4];
    for (int i = 0; i < 4; i++) {
        const u32 t = b[2 + i * k.stride];
        u[i] = t & 0xFFu;
        v[i] = (t >> 8) & 0xFFu;
    }
    // Vertices 0 and 2 must share the left or right edge and 1 and 3 the other, in position as
    // well as in texture. Both triangles of such a quad span the same box, so the size test has
    // passed or failed them together and no half can be missing here.
    if (!(y[0] == y[1] && y[2] == y[3] && x[0] == x[2] && x[1] == x[3] && u[0] == u[2] && u[1] == u[3] &&
          v[0] == v[1] && v[2] == v[3]))
        return false;
    const s32 w = x[1] > x[0] ? x[1] - x[0] : x[0] - x[1], h = y[2] > y[0] ? y[2] - y[0] : y[0] - y[2];
    if (w == 0 || h == 0)
        return false;
    // Vertex 1 may lie left of vertex 0, or 2 above 0. The texture edges are swapped along with
    // the positions, so that uL belongs to the smaller x and vT to the smaller y.
    const bool right_is_1 = x[1] > x[0], bottom_is_2 = y[2] > y[0];
    const int uL = i32(right_is_1 ? u[0] : u[1]), uR = i32(right_is_1 ? u[1] : u[0]);
    const int vT = i32(bottom_is_2 ? v[0] : v[2]), vB = i32(bottom_is_2 ? v[2] : v[0]);
    const u32 t0 = b[2], clut_x = ((t0 >> 16) & 0x3Fu) * 16u, clut_y = (t0 >> 22) & 0x1FFu;
    const u32 page = (b[2 + k.stride] >> 16) & 0x1FFu;
    const s32 left = min2(x[0], x[1]), top = min2(y[0], y[2]);
    // Only an exact one-to-one mapping may use the plain call. A 16-pixel sprite with u from 0 to
    // 16 qualifies; u from 0 to 15 differs by one, and a mirrored one has a negative difference,
    // so both go to the scaled call with their real edges.
    if (uR - uL == w && vB - vT == h)
        gr_draw_textured_rect(left, top, w, h, uL, vT, clut_x, clut_y, page);
    else
        gr_draw_textured_rect_scaled(left, top, w, h, uL, vT, uR, vB, clut_x, clut_y, page);
    return true;
}

static void hud_shift_quad(s32* x)
{
    // The shift is chosen once from the extent of all four vertices, so the quad moves as a whole
    // and keeps its shape.
    const s32 lo = min2(min2(x[0], x[1]), min2(x[2], x[3])), hi = max2(max2(x[0], x[1]), max2(x[2], x[3]));
    shift_x(x, 4, ws_nw_hud_shift(lo, hi - lo));
}

static void exec_quad(u32 opcode)
{
    const PolyKind k = poly_kind(opcode);
    const u32 cmd = gp0_cmd_buf[0];
    s32 x[4], y[4];
    load_vertices(k, 4, x, y);
    if (k.textured)
        texpage_from(gp0_cmd_buf[2 + k.stride]);
    // Each half is tested on its own. With x values -600, 500, 450 and 600 the first triangle
    // spans 1100 and is dropped, while the second spans 150 and is still drawn.
    const bool first = !tri_too_big(x, y, 0, 1, 2), second = !tri_too_big(x, y, 1, 2, 3);
    if (!first && !second)
        return;
    const bool mono = !k.shaded && !k.textured;
    if (mono && full_display_rect(x, y))
        return;

    // A tagged sprite is squashed around its anchor vertex by vertex, so sprites that share an
    // anchor keep their relative places. This happens in picture coordinates, before the offset.
    if (k.textured && !k.shaded) {
        s32 anchor;
        if (ws_squash_active() && ws_tagged_anchor(gp0_cmd_source_addr, &anchor))
            for (int i = 0; i < 4; i++)
                x[i] = ws_squash_around(x[i], anchor);
    }
    if (k.textured)
        ws_auto_ui_transform_quad(x, y);
    if (!(k.textured && k.shaded) && ws_nw_backdrop && ws_nw_active())
        ws_nw_backdrop_stretch_quad(x, y);
    // Untextured quads are shifted only when no sprite tags are configured, while textured ones go
    // through the shift in either case.
    if (k.textured || !ws_anchor_addr)
        hud_shift_quad(x);
    add_offset(x, y, 4);
    if (bbox_outside(x, y, 4))
        return;

    // One rectangle only when the two triangles (p0 p1 p2, p1 p2 p3) tile the
    // box: p3 opposite p0. In a clockwise order they overlap in one wedge
    // (blended twice) and leave another empty, and so must be drawn.
    if (mono && (cmd & (1u << 25)) && ws_axis_aligned_quad(x, y) && x[3] != x[0] && y[3] != y[0]) {
        const s32 x0 = min2(min2(x[0], x[1]), min2(x[2], x[3])), x1 = max2(max2(x[0], x[1]), max2(x[2], x[3]));
        const s32 y0 = min2(min2(y[0], y[1]), min2(y[2], y[3])), y1 = max2(max2(y[0], y[1]), max2(y[2], y[3]));
        if (x1 > x0 && y1 > y0) {
            semi(cmd);
            gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, gpu_rgb24_to_15(cmd));
            return;
        }
    }
    // Stride is 2 here, so the four colours sit at the even words 0 to 6. The positions passed
    // along already include the offset.
    if (k.shaded && !k.textured) {
        const u32 col[4] = {gp0_cmd_buf[0] & 0xFFFFFFu, gp0_cmd_buf[2] & 0xFFFFFFu, gp0_cmd_buf[4] & 0xFFFFFFu,
                            gp0_cmd_buf[6] & 0xFFFFFFu};
        gpu_sq_capture_note(x, y, col);
    }
    // The rectangle shortcut is limited to flat textured quads because a rectangle takes one
    // modulation colour, while a shaded quad has four. The modulation is set first, as both the
    // rectangle and the triangles rely on it.
    if (k.textured && !k.shaded) {
        modulation_and_semi(cmd);
        if (sprite_rect(k, x, y))
            return;
    } else {
        semi(cmd);
    }
    if (first)
        emit_triangle(k, 0, 1, 2, x, y);
    if (second)
        emit_triangle(k, 2, 1, 3, x, y);
}

// The four entry points share one path: the layout is derived from the opcode in the buffer, not
// from which of them was called.
void gp0_exec_mono_quad(void) { exec_quad(gp0_cmd_buf[0] >> 24); }
void gp0_exec_textured_quad(void) { exec_quad(gp0_cmd_buf[0] >> 24); }
void gp0_exec_shaded_quad(void) { exec_quad(gp0_cmd_buf[0] >> 24); }
void gp0_exec_shaded_textured_quad(void) { exec_quad(gp0_cmd_buf[0] >> 24); }

// ---- lines ----

static void exec_line(u32 opcode)
{
    const bool shaded = opcode & 0x10u;
    const u32* b = gp0_cmd_buf;
    // A shaded line has its second colour in word 2, which pushes the second end point to word 3.
    const u32 p0 = b[1], p1 = shaded ? b[3] : b[2];
    s32 x[2] = {vx(p0), vx(p1)}, y[2] = {vy(p0), vy(p1)};
    const s32 dx = x[1] - x[0], dy = y[1] - y[0];
    if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511)
        return;
    if (!ws_anchor_addr)
        shift_x(x, 2, ws_nw_hud_shift(min2(x[0], x[1]), dx < 0 ? -dx : dx));
    add_offset(x, y, 2);
    if (bbox_outside(x, y, 2))
        return;
    semi(b[0]);
    if (shaded)
        gr_draw_shaded_line(x[0], y[0], gpu_rgb24_to_15(b[0]), x[1], y[1], gpu_rgb24_to_15(b[2]));
    else
        gr_draw_line(x[0], y[0], x[1], y[1], gpu_rgb24_to_15(b[0]));
}

// ---- rectangles ----

static u32 drawing_mode_texpage(void)
{
    // Packs the shared mode into the nine-bit page layout that polygons carry in their texture
    // word, so the renderer receives one format. Page x 5, y 1, blend mode 2 and colour mode 1
    // give 5 + 16 + 64 + 128 = D5h.
    return texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7;
}

static bool rect_outside(s32 x, s32 y, s32 w, s32 h)
{
    int left = i32(draw_area_left), right = i32(draw_area_right);
    draw_area_host_x_bounds(&left, &right);
    // The right and bottom ends are exclusive here, unlike in box_outside: a 16-wide rectangle at
    // x = -16 ends at column -1 and misses an area that starts at 0.
    return x + w <= left || x > right || y + h <= i32(draw_area_top) || y > i32(draw_area_bottom);
}

static void textured_rect_call(s32 x, s32 y, s32 w, s32 h, s32 nominal_w, s32 nominal_h)
{
    const u32 t = gp0_cmd_buf[2];
    const int u = i32(t & 0xFFu), v = i32((t >> 8) & 0xFFu);
    const u32 clut_x = ((t >> 16) & 0x3Fu) * 16u, clut_y = (t >> 22) & 0x1FFu, page = drawing_mode_texpage();
    // A widescreen change alters the drawn width but not the texels covered: a 16-wide sprite
    // squashed to 12 still spans u to u + 16. The page comes from the drawing mode, as a rectangle
    // has no page field of its own.
    if (w != nominal_w)
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + nominal_w, v + nominal_h, clut_x, clut_y, page);
    else
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
}

void gp0_exec_textured_rect(void)
{
    const u32* b = gp0_cmd_buf;
    s32 x = vx(b[1]), y = vy(b[1]);
    const s32 nw = static_cast<s32>(b[3] & 0x3FFu), h = static_cast<s32>((b[3] >> 16) & 0x1FFu);
    s32 w = nw;
    // The three adjustments exclude each other: a tagged anchor wins, then the automatic UI rule,
    // then the HUD sprite rule. The nominal width in nw is kept apart for the texture span.
    if (ws_squash_active() && w > 0) {
        s32 anchor;
        if (ws_tagged_anchor(gp0_cmd_source_addr, &anchor)) {
            x = ws_squash_around(x, anchor);
            w = ws_squash_width(w);
        } else if (!ws_auto_ui_transform_rect(&x, y, &w, h)) {
            const s32 sw = ws_hud_sprt_transform(&x, w);
            if (sw > 0)
                w = sw;
        }
    }
    x += ws_nw_hud_shift(x, w);
    x += draw_offset_x;
    y += draw_offset_y;
    if (w == 0 || h == 0 || rect_outside(x, y, w, h))
        return;
    modulation_and_semi(b[0]);
    textured_rect_call(x, y, w, h, nw, h);
}

static void exec_rect(u32 opcode)
{
    const u32* b = gp0_cmd_buf;
    const u32 cmd = b[0];
    // Opcode bits 3 and 4 select the size: 0 reads it from the command, while 1, 2 and 3 mean
    // squares of 1, 8 and 16 pixels.
    const u32 size_kind = (opcode >> 3) & 3u;
    const bool textured = opcode & 0x04u;
    if (size_kind == 0 && textured) {
        gp0_exec_textured_rect();
        return;
    }
    s32 x = vx(b[1]), y = vy(b[1]);
    if (size_kind == 0) { // 60-63
        const u32 wh = b[2];
        // Oversized values saturate here: a width of 400h becomes 1023 and a height of 512 becomes
        // 511. The textured variant masks its size instead, so the same width there becomes 0 and
        // draws nothing.
        s32 w = (wh & 0xFC00u) ? 1023 : static_cast<s32>(wh & 0x3FFu);
        const u32 hh = wh >> 16;
        const s32 h = hh > 511 ? 511 : static_cast<s32>(hh);
        // A rectangle covering the whole picture is widened on both sides, so that it also reaches
        // the margins. The test needs picture coordinates and so comes before the offset.
        if (ws_nw_active() && x <= ws_disp_x() && x + w >= ws_disp_x() + ws_disp_w() && y <= 0 &&
            y + h >= display_height()) {
            x -= ws_nw_offset();
            w += 2 * ws_nw_offset();
        }
        if (ws_squash_active())
            ws_auto_ui_transform_rect(&x, y, &w, h);
        x += ws_nw_hud_shift(x, w);
        x += draw_offset_x;
        y += draw_offset_y;
        if (w < 1 || h == 0 || rect_outside(x, y, w, h))
            return;
        semi(cmd);
        gr_draw_flat_rect(x, y, w, h, gpu_rgb24_to_15(cmd));
        return;
    }
    static const s32 k_size[4] = {0, 1, 8, 16};
    const s32 size = k_size[size_kind];
    s32 w = size;
    if (ws_squash_active()) {
        // A negative result drops the sprite, except for 78-7B, which go on at their original
        // size; zero also leaves the width unchanged.
        const s32 sw = ws_sprt_fixed_transform(&x, y, size);
        if (sw < 0 && opcode < 0x78) // 78-7B pass a dropped width on
            return;
        if (sw > 0)
            w = sw;
    }
    if (!(textured && size_kind == 1))
        x += ws_nw_hud_shift(x, w);
    x += draw_offset_x;
    y += draw_offset_y;
    // Which fixed sizes the console tests against the drawing area.
    bool out;
    switch (opcode & 0xFCu) {
    case 0x68:
        // The box is a single pixel, so a widescreen change of the width has no say in the test.
        out = box_outside(x, y, x, y);
        break;
    case 0x70:
    case 0x74:
    case 0x7C:
        out = rect_outside(x, y, w, size);
        break;
    default: // 6C-6F and 78-7B
        out = false;
        break;
    }
    if (out)
        return;
    if (textured) {
        modulation_and_semi(cmd);
        textured_rect_call(x, y, w, size, size, size);
    } else {
        semi(cmd);
        gr_draw_flat_rect(x, y, w, size, gpu_rgb24_to_15(cmd));
    }
}

// ---- fills, copies and transfers ----

static void exec_fill(void)
{
    const u32* b = gp0_cmd_buf;
    const int x = i32(b[1] & 0x3F0u), y = i32((b[1] >> 16) & 0x1FFu);
    // The start is rounded down and the width up to 16 pixels: 17 becomes 32, 1023 becomes 1024
    // and 0 stays 0. Neither the drawing offset nor the drawing area is applied here.
    const int w = i32(((b[2] & 0x3FFu) + 15u) & 0x7F0u), h = i32((b[2] >> 16) & 0x1FFu);
    const u16 colour = gpu_rgb24_to_15(b[0]);
    gr_fill_rect(x, y, w, h, colour);
    if (!ws_nw_active())
        return;
    // A fill of a framebuffer clears its wide surface too (margins included).
    bool framebuffer = false;
    for (s32 i = 0; i < ws_fb_n && !framebuffer; i++)
        framebuffer = ws_fb_base[i] == x;
    s32 local = 0;
    if (framebuffer || (ws_local_viewport_draw_target(&local) && local == x))
        gr_wide_clear(x, y, h, colour);
}

// The rectangle of a transfer from words 1 and 2; a size of 0 is the whole width or height.
static void transfer_rect(u32 xy, u32 wh, u16* x, u16* y, u16* w, u16* h)
{
    const u32 ww = wh & 0x3FFu, hh = (wh >> 16) & 0x1FFu;
    *x = static_cast<u16>(xy & 0x3FFu);
    *y = static_cast<u16>((xy >> 16) & 0x1FFu);
    *w = static_cast<u16>(ww ? ww : 1024u);
    *h = static_cast<u16>(hh ? hh : 512u);
}

static void exec_copy(void)
{
    const u32* b = gp0_cmd_buf;
    // A size of 0 means the full 1024 columns or 512 rows, as in transfer_rect.
    const u32 w = b[3] & 0x3FFu, h = (b[3] >> 16) & 0x1FFu;
    gr_copy_rect(i32(b[1] & 0x3FFu), i32((b[1] >> 16) & 0x1FFu), i32(b[2] & 0x3FFu), i32((b[2] >> 16) & 0x1FFu),
                 w ? i32(w) : 1024, h ? i32(h) : 512);
}

static void exec_upload(void)
{
    transfer_rect(gp0_cmd_buf[1], gp0_cmd_buf[2], &vram_write_x, &vram_write_y, &vram_write_w, &vram_write_h);
    gpu_a0_history_open(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    vram_write_col = vram_write_row = 0;
    // A word carries two pixels and an odd total needs one more word: 3 x 3 = 9 pixels take 5
    // words. The state change below leaves the GP0 port in upload mode with this count
    // outstanding.
    vram_write_remaining = (static_cast<u32>(vram_write_w) * vram_write_h + 1u) / 2u;
    gp0_state = GP0_UPLOAD;
}

static void exec_readback(void)
{
    transfer_rect(gp0_cmd_buf[1], gp0_cmd_buf[2], &vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h);
    gpu_c0_history_open(vram_read_x, vram_read_y, vram_read_w, vram_read_h);
    // The position starts at the rectangle's first pixel before the transfer is marked active.
    // Unlike an upload, a readback leaves gp0_state alone.
    vram_read_col = vram_read_row = 0;
    vram_read_active = 1;
}

static void drawing_mode(u32 opcode, u32 w)
{
    // E1 only stores its fields, which later commands pick up; the other cases also pass their
    // values to the renderer at once, which has to stay in step with the registers.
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
        // Each command sets one corner, so the area can be briefly inconsistent between E3 and E4.
        // The full rectangle is passed on after either, and the widescreen target is synchronised
        // once the new area is in place.
        split_trace_note_draw_area();
        gr_set_draw_area(i32(draw_area_left), i32(draw_area_top), i32(draw_area_right), i32(draw_area_bottom));
        ws_nw_sync_target();
        break;
    case 0xE5:
        // Two signed 11-bit fields lie side by side: 3C0A0h gives x = 160 and y = 120. The
        // smallest and largest y of the frame are kept for the frame statistics.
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
        gr_set_mask_bits(i32(set_mask_bit), i32(check_mask_bit));
        break;
    default:
        break;
    }
}

// ---- preamble and dispatch ----

// The x range of a polygon's vertices as decoded (before the offset).
static void poly_x_range(u32 opcode, s32* lo, s32* hi)
{
    const PolyKind k = poly_kind(opcode);
    const int n = k.quad ? 4 : 3;
    *lo = *hi = vx(gp0_cmd_buf[1]);
    for (int i = 1; i < n; i++) {
        const s32 x = vx(gp0_cmd_buf[1 + i * k.stride]);
        *lo = min2(*lo, x);
        *hi = max2(*hi, x);
    }
}

// The overhang tally of the widescreen gate: untagged polygons reaching well
// past the picture, counted per frame; the 4th of a frame stamps it, and a
// stamped frame right after another stamps the overhang as sustained.
static void overhang_note(s32 lo, s32 hi, u32 frame)
{
    if (!(lo < -24 || hi > ws_disp_w() + 24))
        return;
    if (ws_mode != 0 && gp0_cmd_source_addr != 0xFFFFFFFFu && psx_ws_prim_is_tagged())
        return;
    if (ws_ovh_frame != frame) {
        // The old count is carried over only if it belongs to the frame directly before this one;
        // after a gap it becomes 0.
        ws_ovh_prev = ws_ovh_frame + 1u == frame ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
        return;
    }
    // The stamp is compared before it is overwritten, because it still names the previous stamped
    // frame. If frames 10 and 11 each reach four, frame 11 finds 10 + 1 = 11 and marks the
    // overhang as sustained. The inequality limits this to once per frame.
    if (++ws_ovh_count >= 4 && ws_last_ovh_stamp != frame) {
        if (ws_last_ovh_stamp + 1u == frame)
            ws_sust_ovh_stamp = frame;
        ws_last_ovh_stamp = frame;
    }
}

static void unimplemented(u32 opcode, u32 word)
{
    // Logged once per opcode and skipped, like the port's refused opcodes.
    static u8 s_seen[256];
    if (s_seen[opcode])
        return;
    s_seen[opcode] = 1;
    std::fprintf(stderr, "quorvalin: GPU GP0 unimplemented command 0x%02X (word 0x%08X)\n", opcode, word);
}

void gp0_execute_command(void)
{
    const u32 w = gp0_cmd_buf[0];
    const u32 opcode = w >> 24;
    gp0_opcode_count[opcode]++;
    gp0_ring_record(gp0_cmd_buf, gp0_words_needed);
    const u32 frame = static_cast<u32>(s_frame_count);
    // The first command of a new frame clears the phase flag. The start value FFFFFFFFh makes the
    // first command after start-up do so as well, as long as the frame count differs from it.
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }

    switch (opcode >> 5) {
    case 0: // 00-1F
        if (opcode <= 0x01) {
            gp0_nop_count++;
        } else if (opcode == 0x02) {
            gp0_fill_count++;
            exec_fill();
        } else if (opcode == 0x1F) {
            unimplemented(opcode, w);
        }
        return;
    case 1: // polygons
        gp0_draw_count++;
        // A shaded polygon counts as 3D and ends the background phase for the rest of the frame.
        // The flag is set before the polygon is drawn, so the handlers called below already see
        // it.
        if (opcode & 0x10u) {
            ws_last_3d_stamp = frame;
            s_bg_phase_over = 1;
        }
        {
            s32 lo, hi;
            // The census and the overhang tally get the raw range, before widescreen steps or the
            // offset move the vertices, and they also count polygons that are rejected later.
            poly_x_range(opcode, &lo, &hi);
            ws_census_note(opcode, lo, hi);
            overhang_note(lo, hi, frame);
        }
        if (opcode & 0x08u)
            exec_quad(opcode);
        else
            exec_triangle(opcode);
        return;
    case 2: // lines; polylines never arrive here
        gp0_draw_count++;
        ws_census_note(opcode, vx(gp0_cmd_buf[1]), vx(gp0_cmd_buf[1]));
        if (opcode & 0x08u)
            unimplemented(opcode, w);
        else
            exec_line(opcode);
        return;
    case 3:
        gp0_draw_count++;
        ws_census_note(opcode, vx(gp0_cmd_buf[1]), vx(gp0_cmd_buf[1]));
        exec_rect(opcode);
        return;
    case 4:
        gp0_copy_count++;
        exec_copy();
        return;
    case 5:
        gp0_copy_count++;
        exec_upload();
        return;
    case 6:
        gp0_copy_count++;
        exec_readback();
        return;
    default: // E0-FF
        // E0, E7-EF and FF fall through both tests and have no effect beyond the opcode count and
        // the ring record.
        if (opcode >= 0xE1 && opcode <= 0xE6) {
            gp0_env_count++;
            drawing_mode(opcode, w);
        } else if (opcode >= 0xF0 && opcode <= 0xFE) {
            unimplemented(opcode, w);
        }
        return;
    }
}

// ---- texture correction ----

void gpu_pgxp_rederive_enable(void)
{
    // Three features share one switch, so it is recomputed from all of them; turning one off must
    // not disable PGXP for another. It has to run again after any of the three changes.
    pgxp_set_enabled(s_texture_correction_enabled || gte_geometry_correction_enabled() ||
                     gpu_ws_precise_nclip_configured());
}

void gpu_texture_correction_set(int on)
{
    s_texture_correction_enabled = on != 0;
    gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }
