// What the OpenGL renderer presented and how long frames took, for the debug
// server and the performance report; and the VRAM peek and comparison the
// debug server reads. Nothing here changes what is drawn.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_frames.h"
#include "gpu/gl/gl_present.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/widescreen.h"
#include "host/frame_pacer.h"

// ---- present ring ----

static GlPresEntry s_pres_ring[4096];
// Counts the presents recorded so far. Present n sits at index n % 4096, so this is also the
// number of the next entry to write.
static u64 s_pres_seq;

// Read once per context, as the frame timers read theirs.
static int present_probe_on(void)
{
    static u32 gen;
    static int on;
    if (gen != s_ctx_gen) {
        gen = s_ctx_gen;
        const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
        on = v && v[0] == '1' ? 1 : 0;
    }
    return on;
}

static s16 clamp16(int v) { return static_cast<s16>(std::clamp(v, -32768, 32767)); }

// Fills the next ring entry. Coordinates are clamped to 16 bits; with the probe on, it also reads
// back centre pixels, which makes the CPU wait for the GPU.
void gl_present_record(int kind, int sx, int sy, int sw, int sh, const GlViewport& v)
{
    GlPresEntry& e = s_pres_ring[s_pres_seq % 4096];
    // Slots are reused after 4096 presents, so the entry is cleared first; otherwise the probe
    // fields would keep an older present's samples whenever the probe is off.
    e = GlPresEntry{};
    e.frame = static_cast<u32>(s_frame_count);
    e.ms = static_cast<u32>(SDL_GetTicks64());
    e.kind = static_cast<u8>(kind);
    const int src[4] = {sx, sy, sw, sh}, view[4] = {v.x, v.y, v.w, v.h};
    for (int i = 0; i < 4; i++) {
        e.src[i] = clamp16(src[i]);
        e.view[i] = clamp16(view[i]);
    }
    if (present_probe_on()) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (v.w > 0 && v.h > 0) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadBuffer(GL_BACK);
            // Samples the centre of the viewport: x 0, y 0, 640 by 480 reads the pixel at 320,
            // 240.
            glReadPixels(v.x + v.w / 2, v.y + v.h / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, e.rgb);
        }
        if (kind == GL_PRES_VRAM && sw > 0 && sh > 0) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            // The source rectangle is in VRAM units and the target is s_scale times larger: at
            // scale 4, a 320 by 240 source at 0, 0 is sampled at 640, 480.
            glReadPixels(s_scale * (sx + sw / 2), s_scale * (sy + sh / 2), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, e.hr_rgb);
            // Tells a sample that was read as black from one that was not taken.
            e.hr_sampled = 1;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        e.gl_error = static_cast<u16>(glGetError());
    }
    s_pres_seq++;
}

u64 gl_renderer_pres_total(void) { return s_pres_seq; }

int gl_renderer_pres_get(u64 n, GlPresEntry* out)
{
    // Only the newest 4096 presents can be fetched. With 5000 recorded, 904 to 4999 succeed, while
    // 903 has been overwritten and 5000 does not exist yet.
    if (!out || n >= s_pres_seq || s_pres_seq - n > 4096)
        return 0;
    *out = s_pres_ring[n % 4096];
    return 1;
}

// ---- frame timers ----

namespace {

// The figures of one present. Counts are doubles like the times, so the aggregate can sum and
// average them alike.
struct PerfRecord {
    double interval_ms, wall_ms, scene_gpu_ms, present_gpu_ms, pair_gpu_ms, prims, pairs;
    double flush_ms, wide_ms, batches, wide_sets, fbo_creates;
    int wide;
    u64 presents;
};

constexpr int k_pairs = 1024;

// The queries of one frame, with the CPU-side record that waits for their results. Four slots
// rotate so that results are read well after the GPU was given the work.
struct PerfSlot {
    GLuint scene_q, present_q;
    GLuint mq[2 * k_pairs]; // timestamps: pair n begins at 2n and ends at 2n + 1
    // OpenGL allows one active GL_TIME_ELAPSED query at a time, so these flags track which one
    // must be ended before another begins.
    bool scene_begun, present_begun, mq_open;
    int mq_n;     // pairs used
    int mq_depth; // begun and not yet ended, nested work included
    u64 mq_over;  // pairs lost beyond k_pairs
    PerfRecord rec;
};

PerfSlot s_pf[4];
int s_pf_b;
u64 s_pf_count;
int s_pf_on = -1; // -1: not decided for this context
int s_mq_ok;      // glQueryCounter exists: the timestamp pairs are timed
u32 s_pf_gen;
PerfRecord s_pf_ring[256];
u64 s_pf_ring_seq;
u64 s_pf_prev_start, s_pf_start;
PerfRecord s_pf_cur;
u64 s_pf_last_prims, s_pf_last_batches, s_pf_last_sets, s_pf_last_creates;
double s_pf_last_wide_ms, s_pf_last_flush_ms;

void perf_pair(int end);

// Decides once per context whether the timers run and creates their queries then, so the context
// must be current. gl_perf_release sets the state back to undecided.
bool perf_on(void)
{
    if (s_pf_gen != s_ctx_gen) {
        s_pf_gen = s_ctx_gen;
        s_pf_on = -1;
        s_pf_count = 0;
        s_pf_b = 0;
        s_pf_prev_start = 0;
        s_pf_ring_seq = 0; // the timers belong to their context
    }
    if (s_pf_on < 0) {
        const char* v = std::getenv("PSX_GL_PERF");
        // The timers are on by default; a PSX_GL_PERF value starting with 0 turns them off.
        s_pf_on = s_ctx && gl_timer_queries_found() && !(v && v[0] == '0') ? 1 : 0;
        s_mq_ok = s_pf_on && p_glQueryCounter ? 1 : 0;
        if (s_pf_on)
            gl_renderer_set_before_destroy(gl_perf_release);
        gl_perf_pair_hook = s_mq_ok ? perf_pair : nullptr;
        if (s_pf_on)
            for (PerfSlot& s : s_pf) {
                s = PerfSlot{};
                p_glGenQueries(1, &s.scene_q);
                p_glGenQueries(1, &s.present_q);
                if (s_mq_ok)
                    p_glGenQueries(2 * k_pairs, s.mq);
            }
    }
    return s_pf_on == 1;
}

// Asking for GL_QUERY_RESULT blocks until the GPU has finished the query, so callers read only
// slots from earlier frames.
double query_ms(GLuint q)
{
    GLuint64 ns = 0;
    p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
    return static_cast<double>(ns) / 1e6;
}

// GPU milliseconds inside a slot's pairs; a pair whose end is not after its begin counts 0.
double pairs_ms(const PerfSlot& s)
{
    u64 ns = 0;
    for (int i = 0; i < s.mq_n; i++) {
        GLuint64 t0 = 0, t1 = 0;
        p_glGetQueryObjectui64v(s.mq[2 * i], GL_QUERY_RESULT, &t0);
        p_glGetQueryObjectui64v(s.mq[2 * i + 1], GL_QUERY_RESULT, &t1);
        ns += t1 > t0 ? t1 - t0 : 0;
    }
    return static_cast<double>(ns) / 1e6;
}

// Ends the slot's open pair, however deep the work nested.
void close_pair(PerfSlot& s)
{
    // With the depth at zero, perf_pair ignores ends that still arrive for the work cut off here.
    s.mq_depth = 0;
    if (!s.mq_open)
        return;
    // The pair is counted only once its end is stamped, so pairs_ms never reads a half-finished
    // one. With two pairs done, the third uses queries 4 and 5.
    p_glQueryCounter(s.mq[2 * s.mq_n + 1], GL_TIMESTAMP);
    s.mq_n++;
    s.mq_open = false;
}

// Timestamp pair hook of the native-wide work; work nested in other work is
// timed by the outer pair.
void perf_pair(int end)
{
    // Tests the state directly instead of calling perf_on, so a hook left from an earlier context
    // issues no queries.
    if (s_pf_on != 1 || s_pf_gen != s_ctx_gen || !s_mq_ok)
        return;
    PerfSlot& s = s_pf[s_pf_b];
    if (end) {
        if (s.mq_depth > 0 && --s.mq_depth == 0)
            close_pair(s);
        return;
    }
    if (s.mq_depth++ > 0)
        return;
    // A full slot only counts the loss. The depth stays raised, so the matching end still
    // balances, and close_pair does nothing because no pair was opened.
    if (s.mq_n >= k_pairs) {
        s.mq_over++;
        return;
    }
    p_glQueryCounter(s.mq[2 * s.mq_n], GL_TIMESTAMP);
    s.mq_open = true;
}

} // namespace

// Starts the present part of a frame: it publishes the backdrop counters, takes the CPU-side
// differences and switches the GPU timer from scene to present. gl_perf_exit must follow to switch
// it back.
void gl_perf_enter(int wide)
{
    const GlWideCounters& wc = s_wide_count;
    // The backdrop counters of the frame, for the debug server.
    g_bdg_applied = static_cast<u32>(wc.bdg_applied);
    g_bdg_prims = static_cast<u32>(wc.bdg_prims);
    g_bdg_clearx = wc.bdg_clearx;
    gl_wide_snapshot(&g_bdg_cur, &g_bdg_base, &g_bdg_w, &g_bdg_off);
    // Reset after the copies above and before the perf_on test, so the debug server gets per-frame
    // values even with the timers off.
    s_wide_count.bdg_applied = s_wide_count.bdg_prims = 0;
    s_wide_count.bdg_clearx = -999999;
    psx_ws_dbg_gate_frame_snapshot();
    if (!perf_on())
        return;
    const u64 now = psx_host_counter();
    PerfRecord& r = s_pf_cur;
    r = PerfRecord{};
    // The first present in a context has no predecessor and records an interval of 0.
    r.interval_ms = s_pf_prev_start ? static_cast<double>(now - s_pf_prev_start) / 1e6 : 0.0;
    s_pf_prev_start = s_pf_start = now;
    // The sources are running totals, so each figure is the growth since the last present: 12000
    // primitives now and 11500 then gives 500.
    r.prims = static_cast<double>(s_scene_prims - s_pf_last_prims);
    r.flush_ms = s_flush_ms - s_pf_last_flush_ms;
    r.wide_ms = wc.ms - s_pf_last_wide_ms;
    r.batches = static_cast<double>(s_batch_total - s_pf_last_batches);
    r.wide_sets = static_cast<double>(wc.sets - s_pf_last_sets);
    r.fbo_creates = static_cast<double>(wc.fbo_creates - s_pf_last_creates);
    s_pf_last_prims = s_scene_prims;
    s_pf_last_flush_ms = s_flush_ms;
    s_pf_last_wide_ms = wc.ms;
    s_pf_last_batches = s_batch_total;
    s_pf_last_sets = wc.sets;
    s_pf_last_creates = wc.fbo_creates;
    r.wide = wide ? 1 : 0;
    PerfSlot& s = s_pf[s_pf_b];
    // Closes work still open at the present, so that its pair stays in this frame's slot.
    close_pair(s);
    if (s.scene_begun) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s.scene_begun = false;
    }
    p_glBeginQuery(GL_TIME_ELAPSED, s.present_q);
    s.present_begun = true;
}

// Ends the present timer, stores the record in its slot, moves to the next slot and harvests that
// slot's old results before reusing its queries.
void gl_perf_exit(void)
{
    if (!perf_on())
        return;
    PerfSlot& s = s_pf[s_pf_b];
    if (s.present_begun) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s.present_begun = false;
    }
    s_pf_cur.wall_ms = static_cast<double>(psx_host_counter() - s_pf_start) / 1e6;
    s_pf_cur.presents = s_pf_count;
    s.rec = s_pf_cur;
    s_pf_b = (s_pf_b + 1) % 4;
    PerfSlot& next = s_pf[s_pf_b];
    // The first present has no scene query, since none had begun. Skipping until the count is 4
    // leaves that one out: the first record harvested is present 1, from slot 1.
    if (s_pf_count > 3) {
        // Used four presents ago: its queries have long finished.
        PerfRecord r = next.rec;
        r.scene_gpu_ms = query_ms(next.scene_q);
        r.present_gpu_ms = query_ms(next.present_q);
        r.pair_gpu_ms = pairs_ms(next);
        // Includes the pairs that were not timed: 1024 timed and 76 lost give 1100, while
        // pair_gpu_ms covers only the 1024.
        r.pairs = static_cast<double>(static_cast<u64>(next.mq_n) + next.mq_over);
        s_pf_ring[s_pf_ring_seq % 256] = r;
        s_pf_ring_seq++;
    }
    next.mq_n = next.mq_depth = 0;
    next.mq_over = 0;
    next.mq_open = false;
    s_pf_count++;
    // Runs until the next gl_perf_enter, so it covers the GPU work issued between two presents.
    p_glBeginQuery(GL_TIME_ELAPSED, next.scene_q);
    next.scene_begun = true;
}

// Deletes the queries while their context still exists; names made in another context are left
// alone, as they could belong to something else here.
void gl_perf_release(void)
{
    if (s_pf_gen != s_ctx_gen || s_pf_on != 1 || !s_ctx)
        return;
    for (PerfSlot& s : s_pf) {
        // With enter and exit alternating, at most one query is active across all slots, so one
        // end is enough.
        if (s.scene_begun || s.present_begun)
            p_glEndQuery(GL_TIME_ELAPSED);
        p_glDeleteQueries(1, &s.scene_q);
        p_glDeleteQueries(1, &s.present_q);
        if (s_mq_ok)
            p_glDeleteQueries(2 * k_pairs, s.mq);
        s = PerfSlot{};
    }
    gl_perf_pair_hook = nullptr;
    s_pf_on = -1;
}

// Summarises up to the last 256 records. A negative filter takes them all; 0 or 1 takes those
// whose wide flag matches. Returns how many matched, with all of out zero when none did.
int gl_renderer_perf_aggregate(int filter, double out[18])
{
    if (!out)
        return 0;
    std::memset(out, 0, 18 * sizeof(double));
    if (!perf_on())
        return 0;
    const u64 n = std::min<u64>(256, s_pf_ring_seq);
    int count = 0;
    for (u64 i = s_pf_ring_seq - n; i < s_pf_ring_seq; i++) {
        const PerfRecord& r = s_pf_ring[i % 256];
        if (filter >= 0 && r.wide != filter)
            continue;
        count++;
        out[1] += r.interval_ms;
        out[2] = std::max(out[2], r.interval_ms);
        // Time spent outside the present: a 16.7 ms interval with a 2.0 ms present adds 14.7.
        out[3] += std::max(r.interval_ms - r.wall_ms, 0.0);
        out[4] += r.wall_ms;
        out[5] += r.scene_gpu_ms;
        out[6] = std::max(out[6], r.scene_gpu_ms);
        out[7] += r.present_gpu_ms;
        out[8] = std::max(out[8], r.present_gpu_ms);
        out[9] += r.prims;
        out[10] += r.pair_gpu_ms;
        out[11] = std::max(out[11], r.pair_gpu_ms);
        out[12] += r.pairs;
        out[13] += r.flush_ms;
        out[14] += r.wide_ms;
        out[15] += r.batches;
        out[16] += r.wide_sets;
        out[17] += r.fbo_creates;
    }
    out[0] = count;
    // Slots 2, 6, 8 and 11 hold maxima and are left undivided.
    if (count)
        for (int i : {1, 3, 4, 5, 7, 9, 10, 12, 13, 14, 15, 16, 17})
            out[i] /= count;
    return count;
}

u64 gl_renderer_perf_prim_split(double* textured_fraction)
{
    if (textured_fraction)
        *textured_fraction =
            s_scene_prims ? static_cast<double>(s_scene_prims_tex) / static_cast<double>(s_scene_prims) : 0.0;
    return s_scene_prims;
}

// ---- VRAM peek and comparison ----

static void read_raw(int x, int y, int w, int h, u16* out)
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Rows of 16-bit values must be tightly packed: at alignment 4, a width of 3 would take 8
    // bytes per row instead of 6 and overrun the caller's buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, u16* out)
{
    // Comparing with 1024 - w rather than adding x + w cannot overflow. For w 16, the largest x
    // accepted is 1008.
    if (!gl_ready() || !out || w < 1 || h < 1 || x < 0 || y < 0 || x > 1024 - w || y > 512 - h)
        return 0;
    gl_upload_pending();
    gl_pack();
    gl_coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
    read_raw(x, y, w, h, out);
    return 1;
}

// Compares the whole of VRAM between CPU and GPU. Returns 0 on failure, otherwise the number of
// samples plus 1, so 1 means no difference. Each output pointer may be null.
int gl_renderer_vram_diff(u32* count, int box[4], int points[16], u32 values[8])
{
    if (!gl_ready())
        return 0;
    std::vector<u16> gl;
    try {
        gl.resize(1024 * 512);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    gl_upload_pending();
    gl_pack();
    gl_coh_record(GL_COH_COMPARE, 0, 0, 1023, 511);
    read_raw(0, 0, 1024, 512, gl.data());
    const u16* cpu = gl_vram();
    u32 n = 0;
    // The box starts inverted so the first difference sets all four sides; with no difference it
    // is returned as 1024, 512, -1, -1.
    int b[4] = {1024, 512, -1, -1}, samples = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const u16 c = cpu[y * 1024 + x], g = gl[y * 1024 + x];
            if (c == g)
                continue;
            // Samples differences 0, 977, 1954 and so on up to 6839, which spreads the eight
            // points instead of taking neighbours.
            if (n % 977 == 0 && samples < 8) {
                if (points) {
                    points[samples * 2] = x;
                    points[samples * 2 + 1] = y;
                }
                // The CPU value goes in the high half and the GPU value in the low: 0x7FFF against
                // 0x0000 gives 0x7FFF0000.
                if (values)
                    values[samples] = static_cast<u32>(c) << 16 | g;
                samples++;
            }
            n++;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    if (count)
        *count = n;
    if (box)
        std::memcpy(box, b, sizeof b);
    return samples + 1;
}
