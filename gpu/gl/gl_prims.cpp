// The drawing slots of the "opengl" table: every console primitive becomes
// vertices of the flat or the textured batch, or (lines) is drawn at once.
//
// Entry rule of every slot: under dual authority, or without a pipeline, the
// software renderer draws it into CPU VRAM first; without a pipeline that is
// all. A GL primitive marks the area it may draw (pack-dirty, GPU-dirty,
// present tiles) before it is batched, and a textured one first makes the
// native mirror hold every pixel it samples: queued CPU writes are uploaded,
// and GL drawing over its page or CLUT is packed back.
//
// Positions are VRAM pixels; the vertex stage shifts them so a GL sample
// falls just right of and below a pixel's integer corner, where the console
// samples. Rectangles interpolate plainly, with per-primitive limits
// (GlTexAxis) that keep a sample from reaching a texel the console never
// reads. Triangles carry their three vertices besides, so the fragment stage
// can take texture coordinates and shading by the software rasteriser's span
// rule (gl_shaders.cpp): plain interpolation would sample the next texel on
// about half of a triangle's pixels, where that rule anchors each span on its
// rounded left edge.

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gpu_gl_renderer.h"
#include "gpu/sw/gpu_sw_renderer.h"

u64 s_scene_prims, s_scene_prims_tex;

namespace {

int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Software draws first under dual authority (it stays authoritative) or when
// there is no pipeline; GL draws only when the pipeline is up.
bool software_first(void) { return s_cpu_auth_dual || !gl_ready(); }


// A modulation byte with the bits the console's 5-bit factor drops cleared.
float mod_channel(u32 value) { return static_cast<float>(value & 0xF8u) / 255.0f; }

// The area a primitive may draw, from its bounding box (inclusive): clipped
// to the drawing area and VRAM it grows the pack-dirty rectangle and makes
// CPU VRAM stale; the record marks the present tiles.
void mark_primitive(int x0, int y0, int x1, int y1)
{
    s_scene_prims++;
    const int ax0 = x0 > s_area_x1 ? x0 : s_area_x1, ay0 = y0 > s_area_y1 ? y0 : s_area_y1;
    const int ax1 = x1 < s_area_x2 ? x1 : s_area_x2, ay1 = y1 < s_area_y2 ? y1 : s_area_y2;
    if (ax1 >= ax0 && ay1 >= ay0)
        gl_mark_drawn(ax0, ay0, ax1, ay1);
    gl_coh_record(GL_COH_PRIMITIVE, ax0, ay0, ax1, ay1);
}

// Before a flat primitive: textured ones before it drawn, CPU writes carried over.
void flat_begin(void)
{
    flush_tex_batch();
    gl_upload_pending();
}

// A triangle's vertex positions: the precise ones when they are set.
void vertex_positions(const int x[3], const int y[3], float px[3], float py[3])
{
    for (int i = 0; i < 3; i++) {
        px[i] = s_pc_valid ? s_pc_x[i] : static_cast<float>(x[i]);
        py[i] = s_pc_valid ? s_pc_y[i] : static_cast<float>(y[i]);
    }
}

int span_mode(void) { return s_pc_valid ? GL_SPAN_PRECISE : GL_SPAN_INTEGER; }

// One flat or gouraud triangle; precise positions when they are set.
void flat_triangle(const int x[3], const int y[3], const u16 c[3])
{
    flat_begin();
    const int more = s_pc_valid ? 1 : 0;
    mark_primitive(min3(x[0], x[1], x[2]), min3(y[0], y[1], y[2]), max3(x[0], x[1], x[2]) + more,
                   max3(y[0], y[1], y[2]) + more);
    float v[3 * GL_FLAT_FLOATS];
    float px[3], py[3];
    vertex_positions(x, y, px, py);
    // A gouraud triangle takes its colours by the span rule; a flat one needs none.
    const bool shaded = ((c[0] ^ c[1]) | (c[0] ^ c[2])) & 0x7FFF;
    for (int i = 0; i < 3; i++) {
        float* o = v + i * GL_FLAT_FLOATS;
        gl_flat_vertex(o, px[i], py[i], c[i]);
        if (!shaded)
            continue;
        o[GL_FLAT_SPAN] = static_cast<float>(span_mode());
        for (int j = 0; j < 3; j++) {
            o[GL_FLAT_SPAN + 1 + j] = px[j];
            o[GL_FLAT_SPAN + 4 + j] = py[j];
            o[GL_FLAT_SPAN + 7 + j] = static_cast<float>(c[j] & 0x7FFF);
        }
    }
    gl_flat_batch_add(v);
}

// Precise and perspective vertices apply to one triangle only; the software
// renderer, which holds them too, forgets them when it did not draw it.
void triangle_done(void)
{
    s_pc_valid = s_pq_valid = 0;
    if (!software_first()) {
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    }
}

// A line as the band of pixels its points cover: a parallelogram one pixel
// high over each column of an x-major line (wide over each row of a y-major
// one), both end points included, as the console plots them. GL's own lines
// leave the last point out and need not be wider than one pixel, which the
// hi-res target needs at every scale above 1.
void line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    flat_begin();
    mark_primitive(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
    flush_flat_batch();
    const int dx = x1 - x0, dy = y1 - y0;
    const bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    // Walk along the major axis from its lower end; a and b are the major and minor coordinates.
    int a0 = x_major ? x0 : y0, b0 = x_major ? y0 : x0, a1 = x_major ? x1 : y1, b1 = x_major ? y1 : x1;
    u16 k0 = c0, k1 = c1;
    if (a1 < a0) {
        const int ta = a0, tb = b0;
        a0 = a1, b0 = b1, a1 = ta, b1 = tb;
        const u16 tk = k0;
        k0 = k1, k1 = tk;
    }
    const int n = a1 - a0;
    const float slope = n ? static_cast<float>(b1 - b0) / static_cast<float>(n) : 0.0f;
    // The band's low edge at the major coordinate a: rounding half up, and
    // clear of the sample offset.
    const auto low = [&](float a) { return static_cast<float>(b0) - 0.5f + (a - static_cast<float>(a0)) * slope + 1.0f / 32.0f; };
    const float ea = static_cast<float>(a1 + 1);
    float v[6 * GL_FLAT_FLOATS];
    const float corner[4][2] = {{static_cast<float>(a0), low(static_cast<float>(a0))},
                                {ea, low(ea)},
                                {static_cast<float>(a0), low(static_cast<float>(a0)) + 1.0f},
                                {ea, low(ea) + 1.0f}};
    // The far end's colour continues the shading one point past the last one.
    const float t_end = n ? static_cast<float>(n + 1) / static_cast<float>(n) : 1.0f;
    static const int order[6] = {0, 1, 2, 1, 2, 3};
    for (int i = 0; i < 6; i++) {
        const float* p = corner[order[i]];
        float* o = v + i * GL_FLAT_FLOATS;
        gl_flat_vertex(o, x_major ? p[0] : p[1], x_major ? p[1] : p[0], k0);
        if ((order[i] & 1) && k0 != k1) {
            float e[GL_FLAT_FLOATS];
            gl_flat_vertex(e, 0, 0, k1);
            for (int ch = 2; ch < 5; ch++)
                o[ch] += (e[ch] - o[ch]) * t_end;
        }
    }
    gl_bind_hr_target();
    if (s_semi_en)
        gl_set_semi_blend(s_semi_mode);
    gl_stencil_flat(s_mask_set);
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    const float lx = static_cast<float>(x0 < x1 ? x0 : x1), hx = static_cast<float>(x0 > x1 ? x0 : x1);
    if (gl_wide_active())
        if (const int pass = gl_wide_pass_begin(GL_WIDE_LINE, lx, hx, 0, s_geo_u)) {
            if (pass > 0)
                glDrawArrays(GL_TRIANGLES, 0, 6);
            gl_wide_pass_end(s_geo_u);
        }
    gl_restore_state();
}

// What a textured primitive samples: its page, CLUT and how its vertices
// carry colour and limits.
struct TexSource {
    int page_x, page_y, depth, clut_x, clut_y, raw;
    float semi;
};

TexSource tex_source(u16 clut_x, u16 clut_y, u16 texpage, int raw)
{
    TexSource t;
    t.page_x = (texpage & 15) * 64;
    t.page_y = (texpage & 16) ? 256 : 0;
    t.depth = (texpage >> 7) & 3;
    t.depth = t.depth == 3 ? 2 : t.depth;
    t.clut_x = clut_x & 1023;
    t.clut_y = clut_y & 511;
    t.raw = raw ? 1 : 0;
    t.semi = s_semi_en ? static_cast<float>(s_semi_mode + 1) : 0.0f;
    return t;
}

// Whether columns [first, first + count) of VRAM, wrapping at 1024, meet x0..x1.
bool cols_meet(int first, int count, int x0, int x1)
{
    const int last = first + count - 1;
    return (first <= x1 && (last < 1023 ? last : 1023) >= x0) || (last > 1023 && x0 <= last - 1024);
}

// Textured primitives sample the native mirror: GL drawing over their page
// (or, for a paletted one, its CLUT) since the last pack is packed first, so
// a sprite reads what was drawn just before it.
void make_texture_current(const TexSource& t)
{
    gl_upload_pending();
    GlRect d;
    if (!gl_pack_dirty(&d))
        return;
    const int width = t.depth == 0 ? 64 : t.depth == 1 ? 128 : 256;
    bool meets = d.y0 <= t.page_y + 255 && d.y1 >= t.page_y && cols_meet(t.page_x, width, d.x0, d.x1);
    if (!meets && t.depth < 2)
        meets = t.clut_y >= d.y0 && t.clut_y <= d.y1 && cols_meet(t.clut_x, t.depth == 0 ? 16 : 256, d.x0, d.x1);
    if (!meets)
        return;
    flush_flat_batch();
    flush_tex_batch();
    gl_pack();
}

struct TexVert {
    float x, y;
    int u, v;
    float r, g, b, q;
};

// A triangle for the span rule: its vertices as the software renderer takes
// them (u and v without the shift of plain interpolation), mode 0 for none.
struct SpanTri {
    int mode;
    float x[3], y[3], u[3], v[3], q[3];
    u32 k[3]; // packed 5-bit colours
};

void tex_vertex(float* o, const TexVert& p, const TexSource& t, const GlTexAxis& u, const GlTexAxis& v,
                const SpanTri& tri)
{
    float* r = o + GL_TEX_SPAN;
    r[0] = static_cast<float>(tri.mode);
    for (int j = 0; j < 3; j++) {
        r[1 + j] = tri.x[j];
        r[4 + j] = tri.y[j];
        r[7 + j] = tri.u[j];
        r[10 + j] = tri.v[j];
        r[13 + j] = tri.q[j];
        r[16 + j] = static_cast<float>(tri.k[j]);
    }
    const float f[GL_TEX_FLOATS] = {p.x,
                                    p.y,
                                    static_cast<float>(p.u),
                                    static_cast<float>(p.v),
                                    p.r,
                                    p.g,
                                    p.b,
                                    1.0f,
                                    static_cast<float>(t.page_x),
                                    static_cast<float>(t.page_y),
                                    static_cast<float>(t.clut_x),
                                    static_cast<float>(t.clut_y),
                                    static_cast<float>(t.depth),
                                    static_cast<float>(t.raw),
                                    static_cast<float>(u.lo),
                                    static_cast<float>(v.lo),
                                    static_cast<float>(u.hi),
                                    static_cast<float>(v.hi),
                                    t.semi,
                                    p.q};
    for (int i = 0; i < GL_TEX_SPAN; i++)
        o[i] = f[i];
}

// One or two textured triangles (three vertices each) over the box x0..x1, y0..y1.
void tex_primitive(const TexVert* verts, int triangles, const TexSource& t, const GlTexAxis& u, const GlTexAxis& v,
                   const SpanTri& tri, int x0, int y0, int x1, int y1)
{
    s_scene_prims_tex++;
    make_texture_current(t);
    mark_primitive(x0, y0, x1, y1);
    flush_flat_batch();
    const int backdrop = gl_wide_backdrop_class(x0, x1);
    gl_tex_batch_box(x0, y0, x1, y1);
    for (int n = 0; n < triangles; n++) {
        float f[3 * GL_TEX_FLOATS];
        for (int i = 0; i < 3; i++)
            tex_vertex(f + i * GL_TEX_FLOATS, verts[n * 3 + i], t, u, v, tri);
        gl_tex_batch_add(f, backdrop);
    }
}

// A textured rectangle showing texels (u0, v0) to (u1, v1), ends exclusive.
void tex_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y, u16 texpage)
{
    const TexSource t = tex_source(clut_x, clut_y, texpage, s_mod_raw);
    const GlTexAxis au = gl_tex_axis_rect(u0, u1), av = gl_tex_axis_rect(v0, v1);
    const float r = mod_channel(static_cast<u32>(s_mod_r)), g = mod_channel(static_cast<u32>(s_mod_g)),
                b = mod_channel(static_cast<u32>(s_mod_b));
    const float xl = static_cast<float>(x), xr = static_cast<float>(x + w);
    const float yt = static_cast<float>(y), yb = static_cast<float>(y + h);
    const int ua = au.t[0], ub = au.t[1], va = av.t[0], vb = av.t[1];
    const TexVert corners[6] = {{xl, yt, ua, va, r, g, b, 0}, {xr, yt, ub, va, r, g, b, 0},
                                {xl, yb, ua, vb, r, g, b, 0}, {xr, yt, ub, va, r, g, b, 0},
                                {xl, yb, ua, vb, r, g, b, 0}, {xr, yb, ub, vb, r, g, b, 0}};
    tex_primitive(corners, 2, t, au, av, SpanTri{}, x, y, x + w - 1, y + h - 1);
}

// A textured triangle with per-vertex colours (0xBBGGRR).
void tex_triangle(const int x[3], const int y[3], const int u[3], const int v[3], const u32 rgb[3], u16 clut_x,
                  u16 clut_y, u16 texpage, int raw)
{
    const TexSource t = tex_source(clut_x, clut_y, texpage, raw);
    const GlTexAxis au = gl_tex_axis_triangle(x, y, u), av = gl_tex_axis_triangle(x, y, v);
    TexVert p[3];
    SpanTri tri;
    tri.mode = span_mode();
    float px[3], py[3];
    vertex_positions(x, y, px, py);
    for (int i = 0; i < 3; i++) {
        p[i].x = tri.x[i] = px[i];
        p[i].y = tri.y[i] = py[i];
        tri.u[i] = static_cast<float>(u[i]);
        tri.v[i] = static_cast<float>(v[i]);
        tri.q[i] = s_pq_valid ? s_pq[i] : 0.0f;
        tri.k[i] = (rgb[i] >> 3 & 31) | (rgb[i] >> 11 & 31) << 5 | (rgb[i] >> 19 & 31) << 10;
        p[i].u = au.t[i];
        p[i].v = av.t[i];
        p[i].r = mod_channel(rgb[i]);
        p[i].g = mod_channel(rgb[i] >> 8);
        p[i].b = mod_channel(rgb[i] >> 16);
        p[i].q = s_pq_valid ? s_pq[i] : 0.0f;
    }
    const int more = s_pc_valid ? 1 : 0;
    tex_primitive(p, 1, t, au, av, tri, min3(x[0], x[1], x[2]), min3(y[0], y[1], y[2]), max3(x[0], x[1], x[2]) + more,
                  max3(y[0], y[1], y[2]) + more);
}

// The page rule: a range within one 256-texel page keeps its low eight bits,
// one crossing a page boundary opens to the whole page.
void page_rule(GlTexAxis* a)
{
    if ((a->lo >> 8) != (a->hi >> 8)) {
        a->lo = 0;
        a->hi = 255;
    } else {
        a->lo &= 255;
        a->hi &= 255;
    }
}

} // namespace

void gl_flat_vertex(float* o, float x, float y, u16 colour)
{
    for (int i = GL_FLAT_SPAN; i < GL_FLAT_FLOATS; i++)
        o[i] = 0.0f;
    o[0] = x;
    o[1] = y;
    o[2] = gl_channel(colour);
    o[3] = gl_channel(colour >> 5u);
    o[4] = gl_channel(colour >> 10u);
    o[5] = s_mask_set ? 1.0f : 0.0f;
}

GlTexAxis gl_tex_axis_rect(int t0, int t1)
{
    GlTexAxis a{};
    a.lo = t0 < t1 ? t0 : t1;
    a.hi = t0 < t1 ? t1 : t0;
    if (t1 > t0 && a.lo < a.hi)
        a.hi--;
    else if (t1 < t0 && a.lo < a.hi)
        a.lo++;
    page_rule(&a);
    const int shift = t1 < t0 ? 1 : 0;
    a.t[0] = t0 + shift;
    a.t[1] = t1 + shift;
    a.t[2] = 0;
    return a;
}

GlTexAxis gl_tex_axis_triangle(const int x[3], const int y[3], const int t[3])
{
    GlTexAxis a{};
    a.lo = min3(t[0], t[1], t[2]);
    a.hi = max3(t[0], t[1], t[2]);
    const s64 area = static_cast<s64>(x[1] - x[0]) * (y[2] - y[0]) - static_cast<s64>(x[2] - x[0]) * (y[1] - y[0]);
    int shift = 0;
    if (area != 0) {
        const s64 sign = area > 0 ? 1 : -1;
        const s64 gx = sign * (static_cast<s64>(t[0]) * (y[1] - y[2]) + static_cast<s64>(t[1]) * (y[2] - y[0]) +
                               static_cast<s64>(t[2]) * (y[0] - y[1]));
        const s64 gy = sign * (static_cast<s64>(t[0]) * (x[2] - x[1]) + static_cast<s64>(t[1]) * (x[0] - x[2]) +
                               static_cast<s64>(t[2]) * (x[1] - x[0]));
        if ((gx != 0) != (gy != 0)) {
            const s64 g = gx != 0 ? gx : gy;
            if (g > 0 && a.lo < a.hi)
                a.hi--;
            else if (g < 0 && a.lo < a.hi)
                a.lo++;
            shift = g < 0 ? 1 : 0;
        }
    }
    page_rule(&a);
    for (int i = 0; i < 3; i++)
        a.t[i] = t[i] + shift;
    return a;
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    if (software_first())
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    if (gl_ready()) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        const u16 c[3] = {colour, colour, colour};
        flat_triangle(x, y, c);
    }
    triangle_done();
}

void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2)
{
    if (software_first())
        sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (gl_ready()) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        const u16 c[3] = {c0, c1, c2};
        flat_triangle(x, y, c);
    }
    triangle_done();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage)
{
    if (software_first())
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    if (gl_ready()) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        const u32 m = static_cast<u32>(s_mod_r & 255) | static_cast<u32>(s_mod_g & 255) << 8 |
                      static_cast<u32>(s_mod_b & 255) << 16;
        const u32 rgb[3] = {m, m, m};
        tex_triangle(x, y, u, v, rgb, clut_x, clut_y, texpage, s_mod_raw);
    }
    triangle_done();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw)
{
    if (software_first())
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         texpage, raw);
    if (gl_ready()) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        const u32 rgb[3] = {c0, c1, c2};
        tex_triangle(x, y, u, v, rgb, clut_x, clut_y, texpage, raw);
    }
    triangle_done();
}

// A rectangle covering the whole 4:3 picture of the current surface is drawn
// across the whole surface at once, margins included; its own triangles then
// skip the second pass, which would draw them a second time (and blend twice).
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    if (software_first())
        sw_draw_flat_rect(x, y, w, h, colour);
    if (!gl_ready() || w < 1 || h < 1)
        return;
    flat_begin();
    mark_primitive(x, y, x + w - 1, y + h - 1);
    const bool widen = gl_wide_rect_covers(x, w) != 0;
    if (widen) {
        flush_flat_batch(); // what came before gets its second pass
        s_wide_suppress = 1;
    }
    const float xl = static_cast<float>(x), xr = static_cast<float>(x + w);
    const float yt = static_cast<float>(y), yb = static_cast<float>(y + h);
    float v[2][3 * GL_FLAT_FLOATS];
    gl_flat_vertex(v[0], xl, yt, colour);
    gl_flat_vertex(v[0] + GL_FLAT_FLOATS, xr, yt, colour);
    gl_flat_vertex(v[0] + 2 * GL_FLAT_FLOATS, xl, yb, colour);
    gl_flat_vertex(v[1], xr, yt, colour);
    gl_flat_vertex(v[1] + GL_FLAT_FLOATS, xl, yb, colour);
    gl_flat_vertex(v[1] + 2 * GL_FLAT_FLOATS, xr, yb, colour);
    gl_flat_batch_add(v[0]);
    gl_flat_batch_add(v[1]);
    if (widen) {
        flush_flat_batch();
        s_wide_suppress = 0;
        gl_wide_flat_rect(y, h, colour);
    }
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, u16 clut_x, u16 clut_y, u16 texpage)
{
    if (software_first())
        sw_draw_textured_rect(x, y, w, h, u0, v0, clut_x, clut_y, texpage);
    if (gl_ready() && w >= 1 && h >= 1)
        tex_rect(x, y, w, h, u0, v0, u0 + w, v0 + h, clut_x, clut_y, texpage);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage)
{
    if (software_first())
        sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (gl_ready() && w >= 1 && h >= 1)
        tex_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour)
{
    if (software_first())
        sw_draw_line(x0, y0, x1, y1, colour);
    if (gl_ready())
        line(x0, y0, colour, x1, y1, colour);
}

void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    if (software_first())
        sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (gl_ready())
        line(x0, y0, c0, x1, y1, c1);
}
