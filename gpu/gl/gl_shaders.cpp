// GLSL 3.30 sources of the renderer's programs. Positions are VRAM pixels and
// VRAM row y is GL row y of every target; the integer fetches keep texture
// decoding exact, so only blending and filtering are left to the GPU's
// arithmetic.

#include "gpu/gl/gl_shaders.h"

// Three vertices from the vertex index cover the viewport.
#define QV_FULLSCREEN_P "vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"

const char* const k_gl_vs_fullscreen = "#version 330 core\n"
                                       "void main() {\n" QV_FULLSCREEN_P
                                       "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                       "}\n";

// v_uv runs over u_uv_rect with its first row (y) at the top of the viewport,
// so sources stored top row first are shown upright.
const char* const k_gl_vs_present = "#version 330 core\n"
                                    "uniform vec4 u_uv_rect;\n"
                                    "out vec2 v_uv;\n"
                                    "void main() {\n" QV_FULLSCREEN_P
                                    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                    "    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.w, u_uv_rect.y, p.y));\n"
                                    "}\n";

// Native-wide x transform: a negative scale stretches only beyond the centre's half-width.
#define QV_WIDE_X                                                                                                \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter;\n"                                             \
    "float wide_x(float x) {\n"                                                                                  \
    "    if (u_xscale < 0.0) {\n"                                                                                \
    "        float s = -u_xscale, h = u_xhalf / s;\n"                                                            \
    "        float l = u_xcenter - h, r = u_xcenter + h;\n"                                                      \
    "        if (x < l) return l + (x - l) * s;\n"                                                               \
    "        if (x > r) return r + (x - r) * s;\n"                                                               \
    "        return x;\n"                                                                                        \
    "    }\n"                                                                                                    \
    "    return (x - u_xcenter) * u_xscale + u_xcenter;\n"                                                       \
    "}\n"                                                                                                        \
    "vec4 vram_position(vec2 q) {\n"                                                                             \
    "    return vec4((wide_x(q.x) + u_shift + u_xoff) / u_xhalf - 1.0, (q.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n" \
    "}\n"

// The software rasteriser's span rule. A triangle's vertices in the target's
// own pixels (scaled, shifted and stretched as the software renderer maps them
// there) are sorted by y in the vertex stage and handed on flat; the fragment
// walks that triangle's edges at its own row as the software renderer does
// (edge x rounded up by exact integer arithmetic, edge attributes at the
// row's t), so a span starts at its rounded left edge with the left edge's
// attributes and s runs from there, in the same float operations.
// v_mode: 0 plain interpolation, 1 the span rule on integer vertices, 2 on
// precise ones (rounded at the target's scale).
#define QV_SPAN_VS                                                                                               \
    "uniform int u_scale;\n"                                                                                     \
    "flat out int v_mode;\n"                                                                                     \
    "flat out ivec3 v_sx, v_sy, v_order;\n"                                                                      \
    "int round_away(float v) { return v < 0.0 ? -int(floor(0.5 - v)) : int(floor(v + 0.5)); }\n"             \
    "void span_setup(float mode, vec3 xs, vec3 ys) {\n"                                                          \
    "    v_mode = int(mode);\n"                                                                                  \
    "    ivec3 tx, ty;\n"                                                                                        \
    "    for (int i = 0; i < 3; i++) {\n"                                                                        \
    "        if (v_mode == 2) {\n"                                                                               \
    "            tx[i] = round_away(float(u_scale) * (wide_x(xs[i]) + u_xoff));\n"                               \
    "            ty[i] = round_away(float(u_scale) * ys[i]);\n"                                                  \
    "        } else {\n"                                                                                         \
    "            tx[i] = u_scale * (round_away(wide_x(xs[i])) + int(u_xoff));\n"                                 \
    "            ty[i] = u_scale * int(ys[i]);\n"                                                                \
    "        }\n"                                                                                                \
    "    }\n"                                                                                                    \
    "    ivec3 o = ivec3(0, 1, 2);\n"                                                                            \
    "    if (ty[o.y] < ty[o.x]) o.xy = o.yx;\n"                                                                  \
    "    if (ty[o.z] < ty[o.y]) { o.yz = o.zy; if (ty[o.y] < ty[o.x]) o.xy = o.yx; }\n"                          \
    "    v_order = o;\n"                                                                                         \
    "    v_sx = ivec3(tx[o.x], tx[o.y], tx[o.z]);\n"                                                             \
    "    v_sy = ivec3(ty[o.x], ty[o.y], ty[o.z]);\n"                                                             \
    "}\n"

// The fragment's span: its left and right edges (sorted vertex indices a, e
// and the edge's t) and s, the position across the span.
#define QV_SPAN_FS                                                                                               \
    "flat in int v_mode;\n"                                                                                      \
    "flat in ivec3 v_sx, v_sy;\n"                                                                                \
    "int ceil_div(int n, int d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); }\n"                          \
    "struct Span { ivec2 l, r; float tl, tr, s; };\n"                                                            \
    "Span span_at(ivec2 p) {\n"                                                                                  \
    "    Span sp;\n"                                                                                             \
    "    int dl = v_sy.z - v_sy.x;\n"                                                                            \
    "    int xl = v_sx.x + (dl > 0 ? ceil_div((v_sx.z - v_sx.x) * (p.y - v_sy.x), dl) : 0);\n"                   \
    "    float tl = dl > 0 ? float(p.y - v_sy.x) / float(dl) : 0.0;\n"                                           \
    "    int a = p.y < v_sy.y ? 0 : 1, e = a + 1;\n"                                                             \
    "    int ds = v_sy[e] - v_sy[a];\n"                                                                          \
    "    int xs = v_sx[a] + (ds > 0 ? ceil_div((v_sx[e] - v_sx[a]) * (p.y - v_sy[a]), ds) : 0);\n"               \
    "    float ts = ds > 0 ? float(p.y - v_sy[a]) / float(ds) : 0.0;\n"                                          \
    "    bool long_left = xl <= xs;\n"                                                                           \
    "    sp.l = long_left ? ivec2(0, 2) : ivec2(a, e);\n"                                                        \
    "    sp.r = long_left ? ivec2(a, e) : ivec2(0, 2);\n"                                                        \
    "    sp.tl = long_left ? tl : ts;\n"                                                                         \
    "    sp.tr = long_left ? ts : tl;\n"                                                                         \
    "    int left = long_left ? xl : xs, right = long_left ? xs : xl;\n"                                         \
    "    sp.s = float(p.x - left) / float(max(right - left, 1));\n"                                              \
    "    return sp;\n"                                                                                           \
    "}\n"                                                                                                        \
    "float edge_f(vec3 a, ivec2 ae, float t) { return a[ae.x] + (a[ae.y] - a[ae.x]) * t; }\n"                   \
    "int edge_i(ivec3 a, ivec2 ae, float t) { return a[ae.x] + int(float(a[ae.y] - a[ae.x]) * t); }\n"

// 5-bit channels of a packed 15-bit colour.
#define QV_CHANNELS "ivec3 channels(int c) { return ivec3(c & 31, (c >> 5) & 31, (c >> 10) & 31); }\n"

// Flat vertices: position, colour (alpha the mask-set bit), then the
// triangle for the span rule: mode and x of its three vertices, their y and
// the first packed colour, the other two colours.
const char* const k_gl_vs_geo = "#version 330 core\n"
                                "layout(location = 0) in vec2 a_pos;\n"
                                "layout(location = 1) in vec4 a_col;\n"
                                "layout(location = 2) in vec4 a_tri_x;\n"
                                "layout(location = 3) in vec4 a_tri_y;\n"
                                "layout(location = 4) in vec2 a_tri_k;\n"
                                "noperspective out vec4 v_col;\n"
                                "flat out ivec3 v_k[3];\n" QV_WIDE_X QV_SPAN_VS QV_CHANNELS "void main() {\n"
                                "    gl_Position = vram_position(a_pos);\n"
                                "    v_col = a_col;\n"
                                "    span_setup(a_tri_x.x, a_tri_x.yzw, a_tri_y.xyz);\n"
                                "    int k[3] = int[3](int(a_tri_y.w), int(a_tri_k.x), int(a_tri_k.y));\n"
                                "    for (int i = 0; i < 3; i++) v_k[i] = channels(k[v_order[i]]);\n"
                                "}\n";

const char* const k_gl_vs_tex = "#version 330 core\n"
                                "layout(location = 0) in vec2 a_pos;\n"
                                "layout(location = 1) in vec2 a_uv;\n"
                                "layout(location = 2) in vec4 a_col;\n"
                                "layout(location = 3) in vec2 a_page;\n"
                                "layout(location = 4) in vec2 a_clut;\n"
                                "layout(location = 5) in float a_depth;\n"
                                "layout(location = 6) in float a_raw;\n"
                                "layout(location = 7) in vec4 a_lim;\n"
                                "layout(location = 8) in float a_semi;\n"
                                "layout(location = 9) in float a_q;\n"
                                // The triangle for the span rule: mode and x, y and u0, u1 u2 v0 v1, v2 and q,
                                // packed 5-bit colours of the shaded kind.
                                "layout(location = 10) in vec4 a_tri_x;\n"
                                "layout(location = 11) in vec4 a_tri_y;\n"
                                "layout(location = 12) in vec4 a_tri_uv;\n"
                                "layout(location = 13) in vec4 a_tri_vq;\n"
                                "layout(location = 14) in vec3 a_tri_k;\n"
                                "noperspective out vec2 v_uv;\n"
                                "noperspective out vec3 v_uvq;\n"
                                "noperspective out vec4 v_col;\n"
                                "flat out ivec2 v_page;\n"
                                "flat out ivec2 v_clut;\n"
                                "flat out int v_depth;\n"
                                "flat out int v_raw;\n"
                                "flat out ivec4 v_lim;\n"
                                "flat out int v_semi;\n"
                                "flat out vec3 v_su, v_sv, v_sq;\n"
                                "flat out vec3 v_sk[3];\n" QV_WIDE_X QV_SPAN_VS QV_CHANNELS "void main() {\n"
                                "    gl_Position = vram_position(a_pos);\n"
                                "    v_uv = a_uv;\n"
                                "    v_uvq = a_q > 0.0 ? vec3(a_uv * a_q, a_q) : vec3(0.0);\n"
                                "    v_col = a_col;\n"
                                "    v_page = ivec2(a_page);\n"
                                "    v_clut = ivec2(a_clut);\n"
                                "    v_depth = int(a_depth);\n"
                                "    v_raw = int(a_raw);\n"
                                "    v_lim = ivec4(a_lim);\n"
                                "    v_semi = int(a_semi);\n"
                                "    span_setup(a_tri_x.x, a_tri_x.yzw, a_tri_y.xyz);\n"
                                "    vec3 u = vec3(a_tri_y.w, a_tri_uv.xy), v = vec3(a_tri_uv.zw, a_tri_vq.x), q = a_tri_vq.yzw;\n"
                                "    ivec3 o = v_order;\n"
                                "    v_su = vec3(u[o.x], u[o.y], u[o.z]);\n"
                                "    v_sv = vec3(v[o.x], v[o.y], v[o.z]);\n"
                                "    v_sq = vec3(q[o.x], q[o.y], q[o.z]);\n"
                                "    for (int i = 0; i < 3; i++) v_sk[i] = vec3(channels(int(a_tri_k[o[i]])));\n"
                                "}\n";

const char* const k_gl_vs_blit = "#version 330 core\n"
                                 "layout(location = 0) in vec2 a_pos;\n"
                                 "uniform float u_shift;\n"
                                 "void main() {\n"
                                 "    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
                                 "}\n";

#define QV_SCANLINE                                                                                              \
    "uniform int u_scanline;\n"                                                                                  \
    "uniform float u_scanline_strength, u_scanline_lines, u_scanline_scale;\n"                                   \
    "vec3 scanline(vec3 c) {\n"                                                                                  \
    "    if (u_scanline == 0) return c;\n"                                                                       \
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                                                \
    "    if (gate == 0.0) return c;\n"                                                                           \
    "    float beam = sin(3.14159265 * fract(v_uv.y * u_scanline_lines));\n"                                    \
    "    return c * (1.0 - u_scanline_strength * gate * (1.0 - beam));\n"                                        \
    "}\n"

// Without its #version line: the program is built once per filter, with
// QV_FILTER defined, since a software rasteriser pays for every filter a
// uniform could select.
const char* const k_gl_fs_present_body =
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size, u_sharp_scale;\n"
    "uniform int u_keep_alpha;\n" QV_SCANLINE
    // Sharp bilinear: nearest inside a texel, a one-output-pixel ramp at its edges.
    "vec4 sharp_bilinear() {\n"
    "    vec2 scale = max(u_sharp_scale, vec2(1.0));\n"
    "    vec2 texel = v_uv * u_tex_size;\n"
    "    vec2 cd = fract(texel) - 0.5;\n"
    "    vec2 band = 0.5 - 0.5 / scale;\n"
    "    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;\n"
    "    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);\n"
    "    return texture(u_tex, clamp((floor(texel) + f) / u_tex_size, lo, hi));\n"
    "}\n"
    // Cubic convolution (a = -0.5) from nine bilinear taps.
    "vec4 bicubic() {\n"
    "    vec2 texel = v_uv * u_tex_size;\n"
    "    vec2 t1 = floor(texel - 0.5) + 0.5;\n"
    "    vec2 f = texel - t1;\n"
    "    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"
    "    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"
    "    vec2 w3 = f * f * (-0.5 + 0.5 * f);\n"
    "    vec2 w12 = w1 + w2;\n"
    "    vec2 p0 = (t1 - 1.0) / u_tex_size, p1 = (t1 + w2 / w12) / u_tex_size, p2 = (t1 + 2.0) / u_tex_size;\n"
    "    vec4 c = vec4(0.0);\n"
    "    c += (texture(u_tex, vec2(p0.x, p0.y)) * w0.x + texture(u_tex, vec2(p1.x, p0.y)) * w12.x\n"
    "          + texture(u_tex, vec2(p2.x, p0.y)) * w3.x) * w0.y;\n"
    "    c += (texture(u_tex, vec2(p0.x, p1.y)) * w0.x + texture(u_tex, vec2(p1.x, p1.y)) * w12.x\n"
    "          + texture(u_tex, vec2(p2.x, p1.y)) * w3.x) * w12.y;\n"
    "    c += (texture(u_tex, vec2(p0.x, p2.y)) * w0.x + texture(u_tex, vec2(p1.x, p2.y)) * w12.x\n"
    "          + texture(u_tex, vec2(p2.x, p2.y)) * w3.x) * w3.y;\n"
    "    return c;\n"
    "}\n"
    "void main() {\n"
    "#if QV_FILTER == 1\n"
    "    vec4 c = sharp_bilinear();\n"
    "#elif QV_FILTER == 2\n"
    "    vec4 c = bicubic();\n"
    "#else\n"
    "    vec4 c = texture(u_tex, v_uv);\n"
    "#endif\n"
    "    frag = vec4(scanline(c.rgb), u_keep_alpha == 1 ? c.a : 1.0);\n"
    "}\n";

const char* const k_gl_fs_interp =
    "#version 330 core\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    "uniform vec4 u_uv_rect;\n" QV_SCANLINE "void main() {\n"
    "    vec4 p = texture(u_prev, v_uv), c = texture(u_curr, v_uv);\n"
    "    float a = u_alpha;\n"
    // Change-adaptive: strongly changing pixels switch at one half instead of cross-fading.
    "    if (u_blend_mode == 1) {\n"
    "        vec3 d = abs(c.rgb - p.rgb);\n"
    "        float safe = 1.0 - smoothstep(0.08, 0.20, max(d.r, max(d.g, d.b)));\n"
    "        a = mix(step(0.5, u_alpha), u_alpha, safe);\n"
    "    }\n"
    "    frag = vec4(scanline(mix(p.rgb, c.rgb, a)), 1.0);\n"
    "}\n";

// Gouraud triangles on the span rule take each 5-bit channel as the software
// renderer does: truncated at the edges and again across the span.
const char* const k_gl_fs_geo = "#version 330 core\n"
                                "noperspective in vec4 v_col;\n"
                                "flat in ivec3 v_k[3];\n"
                                "out vec4 frag;\n" QV_SPAN_FS
                                "void main() {\n"
                                "    if (v_mode == 0) { frag = v_col; return; }\n"
                                "    Span sp = span_at(ivec2(gl_FragCoord.xy));\n"
                                "    vec3 c;\n"
                                "    for (int ch = 0; ch < 3; ch++) {\n"
                                "        ivec3 k = ivec3(v_k[0][ch], v_k[1][ch], v_k[2][ch]);\n"
                                "        int kl = edge_i(k, sp.l, sp.tl), kr = edge_i(k, sp.r, sp.tr);\n"
                                "        int kp = clamp(kl + int(float(kr - kl) * sp.s), 0, 31);\n"
                                "        c[ch] = float(kp << 3 | kp >> 2) / 255.0;\n"
                                "    }\n"
                                "    frag = vec4(c, v_col.a);\n"
                                "}\n";

// Texel decoding from the R16UI mirror: window or clamp, then 4-bit, 8-bit
// or 15-bit fetch through the CLUT; value 0 is transparent.
const char* const k_gl_fs_tex =
    "#version 330 core\n"
    "noperspective in vec2 v_uv;\n"
    "noperspective in vec3 v_uvq;\n"
    "noperspective in vec4 v_col;\n"
    "flat in ivec2 v_page;\n"
    "flat in ivec2 v_clut;\n"
    "flat in int v_depth;\n"
    "flat in int v_raw;\n"
    "flat in ivec4 v_lim;\n"
    "flat in int v_semi;\n"
    "flat in vec3 v_su, v_sv, v_sq;\n"
    "flat in vec3 v_sk[3];\n"
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    "uniform usampler2D u_vram;\n"
    "uniform int u_semipass, u_semimode, u_maskset, u_filter;\n"
    "uniform ivec4 u_twin;\n"
    "uniform float u_shift;\n" QV_SPAN_FS
    // The limits keep a sample inside what the primitive shows; the span rule
    // samples no further than the software renderer, which clamps only its filter.
    "bool g_clamp = true;\n"
    "uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "uint fetch(ivec2 t) {\n"
    "    int u = t.x & 255, v = t.y & 255;\n"
    "    if (u_twin.x != 0 || u_twin.y != 0) {\n"
    "        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);\n"
    "        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);\n"
    "    } else if (g_clamp) {\n"
    "        u = clamp(u, v_lim.x, v_lim.z);\n"
    "        v = clamp(v, v_lim.y, v_lim.w);\n"
    "    }\n"
    "    if (v_depth == 0) {\n"
    "        uint i = (vram_at(v_page.x + u / 4, v_page.y + v) >> uint(4 * (u & 3))) & 15u;\n"
    "        return vram_at(v_clut.x + int(i), v_clut.y);\n"
    "    }\n"
    "    if (v_depth == 1) {\n"
    "        uint i = (vram_at(v_page.x + u / 2, v_page.y + v) >> uint(8 * (u & 1))) & 255u;\n"
    "        return vram_at(v_clut.x + int(i), v_clut.y);\n"
    "    }\n"
    "    return vram_at(v_page.x + u, v_page.y + v);\n"
    "}\n"
    "vec3 rgb5(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }\n"
    "void main() {\n"
    "    vec2 uv = v_uvq.z > 0.0 ? v_uvq.xy / v_uvq.z : v_uv;\n"
    "    vec3 f = floor(v_col.rgb * (255.0 / 8.0) + 1.0 / 1024.0);\n" // modulation factors, 16 neutral
    "    g_clamp = v_mode == 0 || u_filter != 0;\n"
    "    if (v_mode != 0) {\n"
    "        Span sp = span_at(ivec2(gl_FragCoord.xy));\n"
    "        float ul = edge_f(v_su, sp.l, sp.tl), ur = edge_f(v_su, sp.r, sp.tr);\n"
    "        float vl = edge_f(v_sv, sp.l, sp.tl), vr = edge_f(v_sv, sp.r, sp.tr);\n"
    "        uv = vec2(ul + (ur - ul) * sp.s, vl + (vr - vl) * sp.s);\n"
    "        if (v_sq.x > 0.0 && v_sq.y > 0.0 && v_sq.z > 0.0) {\n"
    "            float ql = edge_f(v_sq, sp.l, sp.tl), qr = edge_f(v_sq, sp.r, sp.tr);\n"
    "            float q = ql + (qr - ql) * sp.s;\n"
    "            if (q > 1e-12) {\n"
    "                vec3 uq = v_su * v_sq, vq = v_sv * v_sq;\n"
    "                float uql = edge_f(uq, sp.l, sp.tl), uqr = edge_f(uq, sp.r, sp.tr);\n"
    "                float vql = edge_f(vq, sp.l, sp.tl), vqr = edge_f(vq, sp.r, sp.tr);\n"
    "                uv = vec2((uql + (uqr - uql) * sp.s) / q, (vql + (vqr - vql) * sp.s) / q);\n"
    "            }\n"
    "        }\n"
    "        for (int ch = 0; ch < 3; ch++) {\n"
    "            vec3 k = vec3(v_sk[0][ch], v_sk[1][ch], v_sk[2][ch]);\n"
    "            float cl = edge_f(k, sp.l, sp.tl), cr = edge_f(k, sp.r, sp.tr);\n"
    "            f[ch] = float(clamp(int(cl + (cr - cl) * sp.s), 0, 31));\n"
    "        }\n"
    "    }\n"
    "    vec3 k;\n" // 5-bit channels
    "    bool stp;\n"
    "    if (u_filter == 0) {\n"
    // The span rule truncates, as the software renderer does.
    "        uint t = fetch(v_mode != 0 ? ivec2(uv) : ivec2(floor(uv)));\n"
    "        if (t == 0u) discard;\n"
    "        k = rgb5(t);\n"
    "        stp = (t & 0x8000u) != 0u;\n"
    "    } else {\n"
    // The nearest texel decides transparency; neighbours lie toward the sub-texel offset.
    "        uv += u_shift;\n"
    "        ivec2 b = ivec2(floor(uv));\n"
    "        vec2 f = fract(uv) - 0.5;\n"
    "        ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);\n"
    "        vec2 a = abs(f);\n"
    "        uint t00 = fetch(b);\n"
    "        if (t00 == 0u) discard;\n"
    "        uint t10 = fetch(b + ivec2(s.x, 0)), t01 = fetch(b + ivec2(0, s.y)), t11 = fetch(b + s);\n"
    "        vec4 w = vec4((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);\n"
    "        w *= vec4(t00 != 0u, t10 != 0u, t01 != 0u, t11 != 0u);\n"
    "        float total = w.x + w.y + w.z + w.w;\n"
    // Truncated to 5 bits, as the filtered texel is a texel like any other.
    "        k = floor((rgb5(t00) * w.x + rgb5(t10) * w.y + rgb5(t01) * w.z + rgb5(t11) * w.w) / total + 1.0 / 1024.0);\n"
    "        vec4 m = vec4((t00 & 0x8000u) != 0u, (t10 & 0x8000u) != 0u, (t01 & 0x8000u) != 0u, (t11 & 0x8000u) != 0u);\n"
    "        stp = dot(w, m) / total >= 0.5;\n"
    "    }\n"
    "    if (u_semipass == 1 && stp) discard;\n"
    "    if (u_semipass == 2 && !stp) discard;\n"
    // Texel x colour / 128 on the console's 5-bit steps: the colour's low three
    // bits dropped, the product truncated, so 128 leaves every texel as it is.
    "    if (v_raw == 0) k = min(floor(k * f / 16.0), vec3(31.0));\n"
    "    vec3 c = (k * 8.0 + floor(k / 4.0)) / 255.0;\n" // widened as the display widens it
    // Mixed modes in one draw: the second output's alpha is the destination factor.
    "    float dst = 0.0;\n"
    "    if (u_semimode == 4 && v_semi > 0 && stp) {\n"
    "        int mode = v_semi - 1;\n"
    "        if (mode == 0) { dst = 0.5; c *= 0.5; }\n"
    "        else if (mode == 1) dst = 1.0;\n"
    "        else if (mode == 3) { dst = 1.0; c *= 0.25; }\n"
    "    }\n"
    "    frag = vec4(c, (stp || u_maskset != 0) ? 1.0 : 0.0);\n"
    "    blend_factor = vec4(dst);\n"
    "}\n";

// Texel (fragment / u_src_div + u_src_off) of the source; alpha is its mask bit.
const char* const k_gl_fs_blit = "#version 330 core\n"
                                 "out vec4 frag;\n"
                                 "uniform sampler2D u_src;\n"
                                 "uniform int u_stp_pass, u_maskset, u_src_div;\n"
                                 "uniform ivec2 u_src_off;\n"
                                 "void main() {\n"
                                 "    vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);\n"
                                 "    bool m = t.a >= 0.5;\n"
                                 "    if (u_stp_pass == 1 && m) discard;\n"
                                 "    if (u_stp_pass == 2 && !m) discard;\n"
                                 "    frag = vec4(t.rgb, (m || u_maskset != 0) ? 1.0 : 0.0);\n"
                                 "}\n";

// One VRAM halfword per native pixel from the top-left texel of its block.
const char* const k_gl_fs_pack = "#version 330 core\n"
                                 "layout(location = 0) out uint o;\n"
                                 "uniform sampler2D u_hr;\n"
                                 "uniform int u_scale;\n"
                                 "void main() {\n"
                                 "    vec4 t = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
                                 "    uvec4 c = uvec4(t * 255.0 + 0.5) >> 3u;\n"
                                 "    o = c.r | (c.g << 5u) | (c.b << 10u) | (t.a >= 0.5 ? 0x8000u : 0u);\n"
                                 "}\n";

const char* const k_gl_fs_stencil = "#version 330 core\n"
                                    "out vec4 frag;\n"
                                    "uniform sampler2D u_src;\n"
                                    "uniform int u_x0;\n" // the strip's first column
                                    "void main() {\n"
                                    "    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - ivec2(u_x0, 0), 0).a < 0.5) discard;\n"
                                    "    frag = vec4(0.0);\n"
                                    "}\n";
