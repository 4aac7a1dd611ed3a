// Coherency of the three VRAM copies: CPU writes are queued as at most 16
// rectangles and carried to both GL copies only when something on the GPU
// side needs them; GL drawing is packed back into the native mirror when a
// texture or a readback needs it; CPU VRAM is refreshed from the mirror only
// on demand, and never under dual authority. Fill and copy run on the GPU;
// the VRAM-access slots always work on the CPU array.
//
// While a 24-bit movie is shown, frames uploaded over the scanout band stay
// on the CPU side (the display is converted from CPU VRAM then); leaving
// 24-bit mode clears what they left behind in the GL copies.

#include <cstring>
#include <vector>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/vram_dirty.h"
#include "platform/clock.h"
#include "savestate/netplay.h"

int s_gpu_dirty;
GlRect s_up_rects[16];
int s_up_nrects;
int s_force_present_remaining;
int s_last_present_path = -1;
int s_hold_kind;
int s_interp_reset_pending;
u64 s_probe_dirty_marks;

static GlRect s_pack_dirty;
static int s_pack_active;
static GlRect s_gpu_drawn; // what GL drew since CPU VRAM was last current
static int s_gpu_drawn_active;

static int s_depth24_skip_up;
static GlRect s_d24_skip_fb;
static int s_d24_skip_active;

static u64 s_present_dirty[32]; // bit j of word i: tile (16j, 16i) changed since it was presented

static GlCohEntry s_coh_ring[65536];
static u64 s_coh_seq;

static u64 s_rt_up_diag[6]; // flushes, rectangles, pixels, conversion, upload and drawing ticks
static int s_rt_up_diag_on = -1;

// Clips an inclusive rectangle to VRAM; false when nothing is left.
static bool clip_to_vram(int* x0, int* y0, int* x1, int* y1)
{
    *x0 = *x0 < 0 ? 0 : *x0;
    *y0 = *y0 < 0 ? 0 : *y0;
    *x1 = *x1 > 1023 ? 1023 : *x1;
    *y1 = *y1 > 511 ? 511 : *y1;
    return *x1 >= *x0 && *y1 >= *y0;
}

static void grow(GlRect* r, int* active, int x0, int y0, int x1, int y1)
{
    if (!*active) {
        *r = {x0, y0, x1, y1};
        *active = 1;
        return;
    }
    r->x0 = x0 < r->x0 ? x0 : r->x0;
    r->y0 = y0 < r->y0 ? y0 : r->y0;
    r->x1 = x1 > r->x1 ? x1 : r->x1;
    r->y1 = y1 > r->y1 ? y1 : r->y1;
}

// ---- coherency ring and present tiles ----

// The tile columns of a rectangle clipped to VRAM; false when nothing is left.
static bool tile_span(int* x0, int* y0, int* x1, int* y1, u64* cols)
{
    if (!clip_to_vram(x0, y0, x1, y1))
        return false;
    const int c0 = *x0 >> 4, c1 = *x1 >> 4;
    *cols = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    return true;
}

void gl_mark_tiles(int x0, int y0, int x1, int y1)
{
    u64 cols = 0;
    if (!tile_span(&x0, &y0, &x1, &y1, &cols))
        return;
    for (int i = y0 >> 4; i <= y1 >> 4; i++)
        s_present_dirty[i] |= cols;
}

void gl_clear_tiles(int x0, int y0, int x1, int y1)
{
    u64 cols = 0;
    if (!tile_span(&x0, &y0, &x1, &y1, &cols))
        return;
    for (int i = y0 >> 4; i <= y1 >> 4; i++)
        s_present_dirty[i] &= ~cols;
}

void gl_coh_record(int kind, int x0, int y0, int x1, int y1)
{
    s_coh_ring[s_coh_seq % 65536] = {static_cast<u32>(s_frame_count), static_cast<u16>(kind), static_cast<s16>(x0),
                                     static_cast<s16>(y0), static_cast<s16>(x1), static_cast<s16>(y1)};
    s_coh_seq++;
    if (kind == GL_COH_UPLOAD || kind == GL_COH_FILL || kind == GL_COH_COPY_DST || kind == GL_COH_PRIMITIVE) {
        gl_mark_tiles(x0, y0, x1, y1);
        s_probe_dirty_marks++;
    }
}

u64 gl_renderer_coh_total(void) { return s_coh_seq; }

int gl_renderer_coh_get(u64 n, GlCohEntry* out)
{
    if (n >= s_coh_seq || s_coh_seq - n > 65536 || !out)
        return 0;
    *out = s_coh_ring[n % 65536];
    return 1;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h)
{
    int x0 = x, y0 = y, x1 = x + w - 1, y1 = y + h - 1;
    u64 cols = 0;
    if (!gl_ready() || w < 1 || h < 1 || !tile_span(&x0, &y0, &x1, &y1, &cols))
        return 0;
    for (int i = y0 >> 4; i <= y1 >> 4; i++)
        if (s_present_dirty[i] & cols)
            return 1;
    return 0;
}

void gl_renderer_invalidate_present(void)
{
    s_last_present_path = -1;
    s_force_present_remaining = 8;
    s_hold_kind = 0;
    s_interp_reset_pending = 1;
    std::memset(s_present_dirty, 0xFF, sizeof s_present_dirty);
}

// ---- the upload list ----

void gl_vram_reset(void)
{
    s_pack_active = 0;
    s_up_nrects = 0;
    gl_queue_rect(0, 0, 1023, 511);
    s_gpu_dirty = 0;
    s_last_present_path = -1;
    s_force_present_remaining = 0; // the first present draws: nothing was presented yet
    s_hold_kind = 0;
    std::memset(s_present_dirty, 0xFF, sizeof s_present_dirty);
}

void gl_vram_forget_depth24(void)
{
    s_depth24_skip_up = 0;
    s_d24_skip_active = 0;
}

void gl_queue_rect(int x0, int y0, int x1, int y1)
{
    if (!clip_to_vram(&x0, &y0, &x1, &y1))
        return;
    for (int i = 0; i < s_up_nrects; i++) {
        GlRect& q = s_up_rects[i];
        if (x0 >= q.x0 && x1 <= q.x1 && y0 >= q.y0 && y1 <= q.y1)
            return;
        if (x0 <= q.x0 && x1 >= q.x1 && y0 <= q.y0 && y1 >= q.y1) {
            q = {x0, y0, x1, y1};
            return;
        }
        if (y0 == q.y0 && y1 == q.y1 && x0 <= q.x1 + 1 && x1 >= q.x0 - 1) {
            q.x0 = x0 < q.x0 ? x0 : q.x0;
            q.x1 = x1 > q.x1 ? x1 : q.x1;
            return;
        }
        if (x0 == q.x0 && x1 == q.x1 && y0 <= q.y1 + 1 && y1 >= q.y0 - 1) {
            q.y0 = y0 < q.y0 ? y0 : q.y0;
            q.y1 = y1 > q.y1 ? y1 : q.y1;
            return;
        }
    }
    if (s_up_nrects == 16) {
        if (gl_ready()) {
            gl_upload_flush();
        } else {
            // Before the pipeline exists the list only has to cover what was written.
            GlRect box = {x0, y0, x1, y1};
            int active = 1;
            for (const GlRect& q : s_up_rects)
                grow(&box, &active, q.x0, q.y0, q.x1, q.y1);
            s_up_rects[0] = box;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = {x0, y0, x1, y1};
}

void gl_queue_transfer(int x, int y, int w, int h)
{
    if (w < 1 || h < 1)
        return;
    const int x0 = x & 1023, y0 = y & 511;
    w = w > 1024 ? 1024 : w;
    h = h > 512 ? 512 : h;
    const int right = x0 + w - 1, bottom = y0 + h - 1;
    gl_queue_rect(x0, y0, right, bottom);
    if (right > 1023)
        gl_queue_rect(0, y0, right - 1024, bottom);
    if (bottom > 511)
        gl_queue_rect(x0, 0, right, bottom - 512);
    if (right > 1023 && bottom > 511)
        gl_queue_rect(0, 0, right - 1024, bottom - 512);
}

static void convert_rect(const GlRect& r, u8* out)
{
    const u16* vram = gl_vram();
    for (int y = r.y0; y <= r.y1; y++) {
        const u16* row = vram + y * 1024;
        for (int x = r.x0; x <= r.x1; x++) {
            const u32 p = row[x];
            *out++ = static_cast<u8>(gl_expand5(p & 31));
            *out++ = static_cast<u8>(gl_expand5((p >> 5) & 31));
            *out++ = static_cast<u8>(gl_expand5((p >> 10) & 31));
            *out++ = (p & 0x8000) ? 255 : 0;
        }
    }
}

static u64 diag_now(void) { return s_rt_up_diag_on == 1 ? platform_monotonic_ns() : 0; }

void gl_upload_flush(void)
{
    if (!gl_ready())
        return;
    flush_flat_batch();
    flush_tex_batch();
    if (!s_up_nrects)
        return;
    if (s_rt_up_diag_on < 0)
        s_rt_up_diag_on = env_set_not_0("PSX_RUNTIME_PERF_DIAG");
    GlRect list[16];
    const int n = s_up_nrects;
    std::memcpy(list, s_up_rects, sizeof(GlRect) * n);
    s_up_nrects = 0;

    u64 t0 = diag_now(), convert = 0, upload = 0;
    const u16* vram = gl_vram();
    u64 pixels = 0;
    for (int i = 0; i < n; i++) {
        const GlRect& r = list[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        pixels += static_cast<u64>(w) * h;
        gl_coh_record(GL_COH_UPLOAD, r.x0, r.y0, r.x1, r.y1);
        convert_rect(r, s_conv);
        const u64 t1 = diag_now();
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        vram + r.y0 * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        const u64 t2 = diag_now();
        convert += t1 - t0;
        upload += t2 - t1;
        t0 = t2;
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    // Two triangles a rectangle, drawn twice so the stencil ends equal to bit 15.
    float quads[16 * 12];
    for (int i = 0; i < n; i++) {
        const float x0 = static_cast<float>(list[i].x0), y0 = static_cast<float>(list[i].y0);
        const float x1 = static_cast<float>(list[i].x1 + 1), y1 = static_cast<float>(list[i].y1 + 1);
        const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
        std::memcpy(quads + i * 12, q, sizeof q);
    }
    const int s = s_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glUniform1i(s_blit_u.src, 0);
    p_glUniform1i(s_blit_u.maskset, 0);
    p_glUniform1i(s_blit_u.src_div, s);
    p_glUniform2i(s_blit_u.src_off, 0, 0);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 12 * 4, quads, GL_STREAM_DRAW);
    for (int i = 0; i < n; i++) {
        const GlRect& r = list[i];
        glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        for (int pass = 1; pass <= 2; pass++) {
            glStencilFunc(GL_ALWAYS, pass - 1, 1);
            p_glUniform1i(s_blit_u.stp_pass, pass);
            glDrawArrays(GL_TRIANGLES, i * 6, 6);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_restore_state();
    if (s_rt_up_diag_on == 1) {
        s_rt_up_diag[0]++;
        s_rt_up_diag[1] += static_cast<u64>(n);
        s_rt_up_diag[2] += pixels;
        s_rt_up_diag[3] += convert;
        s_rt_up_diag[4] += upload;
        s_rt_up_diag[5] += diag_now() - t0;
    }
}

void gl_upload_pending(void)
{
    if (s_up_nrects)
        gl_upload_flush();
}

void gl_renderer_runtime_diag(u64 out[6])
{
    if (out)
        std::memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag);
}

// ---- pack and readback ----

void gl_mark_drawn(int x0, int y0, int x1, int y1)
{
    if (!clip_to_vram(&x0, &y0, &x1, &y1))
        return;
    grow(&s_pack_dirty, &s_pack_active, x0, y0, x1, y1);
    if (s_cpu_auth_dual)
        return;
    if (!s_gpu_dirty)
        s_gpu_drawn_active = 0;
    grow(&s_gpu_drawn, &s_gpu_drawn_active, x0, y0, x1, y1);
    s_gpu_dirty = 1;
}

int gl_pack_dirty(GlRect* out)
{
    if (out && s_pack_active)
        *out = s_pack_dirty;
    return s_pack_active;
}

void gl_pack(void)
{
    if (!s_pack_active)
        return;
    // The dirty box already covers batched primitives: they must be drawn
    // before it is packed and cleared (a debug peek comes here mid-batch).
    flush_flat_batch();
    flush_tex_batch();
    const GlRect r = s_pack_dirty;
    gl_coh_record(GL_COH_PACK, r.x0, r.y0, r.x1, r.y1);
    s_pack_active = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_pack_u.hr, 0);
    p_glUniform1i(s_pack_u.scale, s_scale);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_restore_state();
}

// Reads rectangle r of s_raw_fbo into `out`, w halfwords a row.
static void read_raw(const GlRect& r, u16* out)
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// CPU VRAM differs from the mirror only where GL drew since it was last
// current (queued CPU writes are uploaded first), so only that area is read.
void gl_readback_rule(void)
{
    if (!gl_ready() || !s_gpu_dirty)
        return;
    s_gpu_dirty = 0;
    if (s_cpu_auth_dual || psx_netplay_active() || !s_gpu_drawn_active)
        return;
    gl_upload_flush(); // flushes both batches first
    gl_pack();
    const GlRect r = s_gpu_drawn;
    const int w = r.x1 - r.x0 + 1;
    u16* tmp = reinterpret_cast<u16*>(s_conv);
    read_raw(r, tmp);
    // What an upload in progress wrote is newer than GL's picture and reaches
    // GL only at its commit: it is kept.
    static std::vector<u16> arrived;
    arrived.resize(gpu_upload_arrived(nullptr));
    if (!arrived.empty())
        gpu_upload_arrived(arrived.data());
    u16* vram = gl_vram();
    // The band of a 24-bit movie lives only in CPU VRAM: it is kept.
    const GlRect& b = s_d24_skip_fb;
    for (int y = r.y0; y <= r.y1; y++) {
        u16* row = vram + y * 1024;
        const u16* src = tmp + static_cast<size_t>(y - r.y0) * w;
        if (!s_d24_skip_active || y < b.y0 || y > b.y1) {
            std::memcpy(row + r.x0, src, w * sizeof(u16));
            continue;
        }
        for (int x = r.x0; x <= r.x1; x++)
            if (x < b.x0 || x > b.x1)
                row[x] = src[x - r.x0];
    }
    if (!arrived.empty())
        gpu_upload_restore_arrived(arrived.data());
    gpu_vram_dirty_mark_rows(static_cast<u32>(r.y0), static_cast<u32>(r.y1 - r.y0 + 1));
    gl_coh_record(GL_COH_READBACK, r.x0, r.y0, r.x1, r.y1);
}

void gl_renderer_sync_cpu(void) { gl_readback_rule(); }

void gl_renderer_flush_cpu_uploads(void)
{
    if (gl_ready())
        gl_upload_flush();
}

// ---- fill and copy ----

void glb_fill_rect(int x, int y, int w, int h, u16 colour)
{
    if (s_cpu_auth_dual || !gl_ready())
        sw_fill_rect(x, y, w, h, colour);
    if (!gl_ready() || w <= 0 || h <= 0)
        return;
    gl_upload_flush();
    const int x0 = x & 1023, y0 = y & 511;
    w = w > 1024 ? 1024 : w;
    h = h > 512 ? 512 : h;
    const int s = s_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    // A fill always clears the mask bit, whatever bit 15 of its colour says.
    glClearColor(gl_channel(colour), gl_channel(colour >> 5u), gl_channel(colour >> 10u), 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    const int right = x0 + w, bottom = y0 + h; // exclusive, may pass the edge
    const int xs[2][2] = {{x0, right > 1024 ? 1024 : right}, {0, right - 1024}};
    const int ys[2][2] = {{y0, bottom > 512 ? 512 : bottom}, {0, bottom - 512}};
    for (const auto& yr : ys)
        for (const auto& xr : xs) {
            if (xr[1] <= xr[0] || yr[1] <= yr[0])
                continue;
            glScissor(xr[0] * s, yr[0] * s, (xr[1] - xr[0]) * s, (yr[1] - yr[0]) * s);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            gl_mark_drawn(xr[0], yr[0], xr[1] - 1, yr[1] - 1);
            gl_mark_tiles(xr[0], yr[0], xr[1] - 1, yr[1] - 1); // the record below covers no wrapped part
        }
    gl_restore_state();
    gl_coh_record(GL_COH_FILL, x0, y0, x0 + w - 1, y0 + h - 1);
}

// Clipped at the VRAM edges (no wrap), and read from a snapshot of the
// source, so an overlapping copy moves the source as it was.
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (s_cpu_auth_dual || !gl_ready())
        sw_copy_rect(sx, sy, dx, dy, w, h);
    if (!gl_ready() || w < 1 || h < 1)
        return;
    gl_upload_flush();
    sx = sx < 0 ? 0 : sx;
    sy = sy < 0 ? 0 : sy;
    dx = dx < 0 ? 0 : dx;
    dy = dy < 0 ? 0 : dy;
    const int max_x = sx > dx ? sx : dx, max_y = sy > dy ? sy : dy;
    w = w < 1024 - max_x ? w : 1024 - max_x;
    h = h < 512 - max_y ? h : 512 - max_y;
    if (w < 1 || h < 1)
        return;
    const int s = s_scale;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    p_glBlitFramebuffer(sx * s, sy * s, (sx + w) * s, (sy + h) * s, sx * s, sy * s, (sx + w) * s, (sy + h) * s,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(dx * s, dy * s, w * s, h * s);
    glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_blit_u.src, 0);
    p_glUniform1i(s_blit_u.src_div, 1);
    p_glUniform2i(s_blit_u.src_off, s * (sx - dx), s * (sy - dy));
    p_glUniform1i(s_blit_u.maskset, s_mask_set);
    const float x0 = static_cast<float>(dx), y0 = static_cast<float>(dy);
    const float x1 = static_cast<float>(dx + w), y1 = static_cast<float>(dy + h);
    const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    gl_stencil_flat(s_mask_set);
    p_glUniform1i(s_blit_u.stp_pass, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    gl_stencil_pass(1, 1);
    p_glUniform1i(s_blit_u.stp_pass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_restore_state();
    gl_mark_drawn(dx, dy, dx + w - 1, dy + h - 1);
    gl_coh_record(GL_COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
    gl_coh_record(GL_COH_COPY_DST, dx, dy, dx + w - 1, dy + h - 1);
}

// ---- 24-bit display policy ----

// The VRAM area a 24-bit display scans out.
static GlRect scanout_band(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int bw = (info.width * 3 + 1) / 2, bh = info.height;
    const int x0 = info.display_x & 1023, y0 = info.display_y & 511;
    return {x0, y0, x0 + (bw > 8 ? bw : 8) - 1, y0 + (bh > 1 ? bh : 1) - 1};
}

// Leaving 24-bit mode: what the movie's frames left in the GL copies is cleared.
static void clear_skip_band(void)
{
    flush_flat_batch();
    flush_tex_batch();
    const GlRect b = {s_d24_skip_fb.x0, s_d24_skip_fb.y0, s_d24_skip_fb.x1 > 1023 ? 1023 : s_d24_skip_fb.x1,
                      s_d24_skip_fb.y1 > 511 ? 511 : s_d24_skip_fb.y1};
    s_d24_skip_active = 0;
    const int s = s_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x0 * s, b.y0 * s, (b.x1 - b.x0 + 1) * s, (b.y1 - b.y0 + 1) * s);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_restore_state();
    // The native mirror takes the cleared band through a pack; CPU VRAM is
    // behind now, like after any GL drawing.
    gl_mark_drawn(b.x0, b.y0, b.x1, b.y1);
    gl_pack();
    gl_mark_tiles(b.x0, b.y0, b.x1, b.y1);
}

// Run by both CPU-write slots before they queue; 1 when the transfer must not be queued.
static int depth24_policy(int transfer, int x, int y, int w, int h)
{
    const int d24 = gpu_display_is_depth24();
    if (d24 && !s_depth24_skip_up) {
        gl_readback_rule();
        // Rectangles still queued are older than the movie: they are carried
        // over, not dropped, so GL keeps what the CPU wrote before it.
        if (gl_ready())
            gl_upload_flush();
        else
            s_up_nrects = 0;
        s_d24_skip_active = 0;
        s_depth24_skip_up = 1;
    } else if (!d24 && s_depth24_skip_up) {
        if (gl_ready()) {
            if (s_d24_skip_active)
                clear_skip_band();
            gl_upload_flush();
        }
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
        s_depth24_skip_up = 0;
    }
    if (!s_depth24_skip_up || !transfer || w < 1 || h < 1 || !d24)
        return 0;
    const GlRect band = scanout_band();
    const int x0 = x & 1023, y0 = y & 511;
    const int bw = band.x1 - band.x0 + 1, bh = band.y1 - band.y0 + 1;
    const bool overlaps = x0 <= band.x1 && x0 + w - 1 >= band.x0 && y0 <= band.y1 && y0 + h - 1 >= band.y0;
    const bool frame_like = (h >= bh - 8 && h <= bh + 16 && 4 * w >= 3 * bw) ||
                            2 * static_cast<s64>(w) * h >= static_cast<s64>(bw) * bh;
    if ((w <= 256 && h <= 256) || !overlaps || !frame_like)
        return 0;
    if (w > 1023 && h > 511) {
        s_d24_skip_active = 0; // a whole-VRAM write replaces everything, band included
        return 0;
    }
    grow(&s_d24_skip_fb, &s_d24_skip_active, band.x0, band.y0, band.x1, band.y1);
    return 1;
}

// ---- VRAM-access slots and host calls ----

// The 24-bit policy runs before the write, since entering 24-bit mode may read
// CPU VRAM back from GL, which must not overwrite what is being written.
void glb_vram_write(int x, int y, u16 value)
{
    depth24_policy(0, x, y, 1, 1);
    sw_vram_write(x, y, value);
    gl_queue_rect(x & 1023, y & 511, x & 1023, y & 511);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const u16* pixels)
{
    if (!pixels) {
        sw_vram_transfer_in(x, y, w, h, pixels);
        return;
    }
    const int skip = depth24_policy(1, x, y, w, h);
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!skip)
        gl_queue_transfer(x, y, w, h);
    gl_coh_record(GL_COH_TRANSFER, x, y, x + w - 1, y + h - 1);
}

u16 glb_vram_read(int x, int y)
{
    gl_readback_rule();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, u16* pixels)
{
    gl_readback_rule();
    sw_vram_transfer_out(x, y, w, h, pixels);
}

int glb_render_display(u32* out, int stride_bytes, int x, int y, int w, int h)
{
    gl_readback_rule();
    return sw_render_display(out, stride_bytes, x, y, w, h);
}

int glb_render_display_hires(u32* out, int stride_bytes, int x, int y, int w, int h)
{
    gl_readback_rule();
    return sw_render_display_hires(out, stride_bytes, x, y, w, h);
}

void gl_renderer_restage_vram_after_savestate(void)
{
    if (!gl_ready() || !gl_vram())
        return;
    s_up_nrects = 0;
    s_d24_skip_active = 0;
    s_depth24_skip_up = 0;
    gl_queue_rect(0, 0, 1023, 511);
    gl_upload_flush();
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        s_d24_skip_fb = scanout_band();
        s_d24_skip_active = 1;
    }
    if (s_cpu_auth_dual)
        s_gpu_dirty = 0;
}

void gl_renderer_diag(int* gpu_dirty, GlUploadDiag* uploads, GlPackDiag* pack)
{
    if (gpu_dirty)
        *gpu_dirty = s_gpu_dirty;
    if (uploads) {
        *uploads = {};
        uploads->count = s_up_nrects;
        GlRect box{};
        int active = 0;
        for (int i = 0; i < s_up_nrects; i++)
            grow(&box, &active, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
        if (active) {
            uploads->x0 = box.x0;
            uploads->y0 = box.y0;
            uploads->x1 = box.x1;
            uploads->y1 = box.y1;
        }
    }
    if (pack) {
        *pack = {};
        pack->active = s_pack_active;
        if (s_pack_active) {
            pack->x0 = s_pack_dirty.x0;
            pack->y0 = s_pack_dirty.y0;
            pack->x1 = s_pack_dirty.x1;
            pack->y1 = s_pack_dirty.y1;
        }
    }
}
