// The debug server's presentation commands: present shots and what the
// OpenGL renderer presented, timed and holds. They run on the emulation
// thread like every handler, between frames.

#include "host/debug_present_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include <SDL.h>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "gpu/gl/gl_renderer.h"
#include "host/audio_out.h"
#include "host/frontend_hooks.h"
#include "host/host_frame.h"
#include "host/launch_settings.h"
#include "host/picture_commands.h"
#include "gpu/widescreen.h"
#include "host/present.h"
#include "host/present_rings.h"
#include "runtime/exceptions.h"

namespace {

// present_shot itself lives with the other pictures.
void cmd_present_shot_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"written\":%u}", id, present_shot_seq(),
                          present_shot_ok());
}

// The newest records of the OpenGL present ring, oldest first.
void cmd_gl_pres(int id, const char* line)
{
    // A missing count means 16, and the request is held to 1..256 records.
    int count = json_get_int(line, "count", 16);
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    const u64 total = gl_renderer_pres_total();
    // Comparing before subtracting keeps the unsigned difference from wrapping: with 10 presents
    // and a count of 16 it starts at 0, with 100 presents at 84. The other ring commands pick
    // their start the same way.
    const u64 from = total > (u64)count ? total - (u64)count : 0;
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) +
                      ",\"records\":[";
    char row[256];
    GlPresEntry e;
    for (u64 n = from; n < total; n++) {
        if (!gl_renderer_pres_get(n, &e))
            continue;
        std::snprintf(row, sizeof row,
                      "%s{\"seq\":%llu,\"frame\":%u,\"ms\":%u,\"kind\":%u,\"src\":[%d,%d,%d,%d],"
                      "\"view\":[%d,%d,%d,%d],\"rgb\":[%u,%u,%u],\"gl_error\":%u}",
                      n == from ? "" : ",", (unsigned long long)n, e.frame, e.ms, e.kind, e.src[0], e.src[1],
                      e.src[2], e.src[3], e.view[0], e.view[1], e.view[2], e.view[3], e.rgb[0], e.rgb[1], e.rgb[2],
                      e.gl_error);
        out += row;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// Joins two renderer queries in one reply: the upload and pack state, and the interpolation state
// under "blend". The member called "valid" here is the value that gl_interp reports as "history".
void cmd_gl_diag(int id, const char*)
{
    int dirty = 0, enabled = 0, suspended = 0, valid = 0;
    GlUploadDiag up{};
    GlPackDiag pack{};
    double host_hz = 0.0, target_hz = 0.0;
    u64 swaps = 0;
    gl_renderer_diag(&dirty, &up, &pack);
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gpu_dirty\":%d,\"uploads\":{\"count\":%d,\"box\":[%d,%d,%d,%d]},"
                          "\"pack\":{\"active\":%d,\"box\":[%d,%d,%d,%d]},\"presents\":%llu,\"coherency\":%llu,"
                          "\"bezel\":%d,\"blend\":{\"enabled\":%d,\"suspended\":%d,\"valid\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu}}",
                          id, dirty, up.count, up.x0, up.y0, up.x1, up.y1, pack.active, pack.x0, pack.y0, pack.x1,
                          pack.y1, (unsigned long long)gl_renderer_pres_total(),
                          (unsigned long long)gl_renderer_coh_total(), gl_renderer_has_bezel(), enabled, suspended,
                          valid, host_hz, target_hz, (unsigned long long)swaps);
}

// The renderer's dirty flag, pending uploads and pack state, as the GL replies carry them.
static std::string gl_diag_members()
{
    // The bracketed lists put the count or active flag first and the box after it. With eleven
    // numbers of at most 11 characters and 43 characters of fixed text, the result stays under 165
    // characters, so it fits the buffer; a further member needs that sum done again.
    int dirty = 0;
    GlUploadDiag up{};
    GlPackDiag pack{};
    gl_renderer_diag(&dirty, &up, &pack);
    char out[192];
    std::snprintf(out, sizeof out, "\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d]", dirty,
                  up.count, up.x0, up.y0, up.x1, up.y1, pack.active, pack.x0, pack.y0, pack.x1, pack.y1);
    return out;
}

// Has the renderer compare its frame buffer copy with CPU VRAM, then reports the mismatch count,
// the bounding box and a few sample points.
void cmd_gl_vram_diff(int id, const char*)
{
    u32 count = 0, values[8] = {};
    int box[4] = {}, points[16] = {};
    // A result of 0 means that no comparison took place. Otherwise it is one more than the number
    // of samples, which is why the loop below stops at r - 1: a result of 1 lists no samples, and
    // 3 lists samples 0 and 1. The arrays have room for eight, each with an x and y in points and
    // one packed word in values.
    const int r = gl_renderer_vram_diff(&count, box, points, values);
    if (!r) {
        debug_reply_error(id, "GL pipeline inactive");
        return;
    }
    int dirty = 0;
    // Asked for after the comparison, so the reply carries the dirty flag as the comparison left
    // it.
    gl_renderer_diag(&dirty, nullptr, nullptr);
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"mismatches\":" + std::to_string(count) +
                      ",\"bbox\":[" + std::to_string(box[0]) + "," + std::to_string(box[1]) + "," +
                      std::to_string(box[2]) + "," + std::to_string(box[3]) +
                      "],\"gpu_dirty\":" + std::to_string(dirty) + ",\"samples_xy_fbo_cpu\":[";
    char sample[64];
    // The frame buffer's halfword is printed first, as the member's name says: a value of
    // 0x12345678 gives "0x5678" and then "0x1234".
    for (int i = 0; i < r - 1; i++) {
        // Each value holds the CPU halfword above the frame buffer's.
        std::snprintf(sample, sizeof sample, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", points[2 * i],
                      points[2 * i + 1], values[i] & 0xFFFFu, values[i] >> 16);
        out += sample;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// Sends the 18 aggregate values as a bare array in the renderer's order; cmd_frame_perf shows
// which index goes under which name. The filter works as it does there: -1 takes all frames, 1 the
// wide ones and 0 the 4:3 ones.
void cmd_gl_perf(int id, const char* line)
{
    double a[18];
    const int n = gl_renderer_perf_aggregate(json_get_int(line, "filter", -1), a);
    double textured = 0.0;
    const u64 prims = gl_renderer_perf_prim_split(&textured);
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"count\":" + std::to_string(n) +
                      ",\"prims\":" + std::to_string(prims) + ",\"textured\":" + std::to_string(textured) +
                      ",\"aggregate\":[";
    for (int i = 0; i < 18; i++)
        out += (i ? "," : "") + std::to_string(a[i]);
    out += "]}";
    debug_server_send_line(out.c_str());
}

// The GL copy of up to 128 x 128 halfwords, as hex (vram_peek reads CPU VRAM).
void cmd_gl_fbo_peek(int id, const char* line)
{
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const int w = json_get_int(line, "w", 8), h = json_get_int(line, "h", 1);
    u16 px[128 * 128];
    // The size tests must stand before the peek, since || stops at the first true operand and px
    // holds only 128 x 128 halfwords. A bad size and an inactive renderer get the same error
    // reply.
    if (w < 1 || h < 1 || w > 128 || h > 128 || !gl_renderer_fbo_peek(x, y, w, h, px)) {
        debug_reply_error(id, "GL pipeline inactive or rect out of range");
        return;
    }
    std::string hex;
    // Four digits per halfword: the default 8 x 1 request gives 32 digits, the largest one 65536.
    hex.reserve((size_t)w * h * 4);
    char four[8];
    for (int i = 0; i < w * h; i++) {
        // Each halfword is written as a number, high digit first, and not in memory byte order:
        // 0x7C1F becomes "7c1f".
        std::snprintf(four, sizeof four, "%04x", px[i]);
        hex += four;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,%s,\"hex\":\"%s\"}", id, x, y, w,
                          h, gl_diag_members().c_str(), hex.c_str());
}

// The frame loop's present ring, oldest first.
void cmd_present_ring(int id, const char* line)
{
    const int n = debug_clamp(json_get_int(line, "n", 300), 1, 4096);
    const u64 total = present_ring_total(), from = total > (u64)n ? total - (u64)n : 0;
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) +
                      ",\"events\":[";
    const size_t start = out.size();
    char row[160];
    PresentRingEntry e;
    // The events get a budget of about 112 characters per requested entry: n = 300 allows 33568.
    // The test comes before a row is added, so the last row may run past the limit, which the
    // string absorbs by growing. Rows go in oldest first, so if the budget runs out it is the
    // newest that are left out.
    for (u64 q = from; q < total && out.size() - start < (size_t)n * 112 - 32; q++) {
        if (!present_ring_get(q, &e))
            continue;
        // The comma depends on whether a row has been written yet, not on q, so an entry that
        // could not be read leaves no stray comma at the start of the array.
        std::snprintf(row, sizeof row, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u]",
                      out.size() == start ? "" : ",", (unsigned long long)q, e.frame, present_kind_name(e.kind),
                      e.staged_width, e.width, e.height, e.game_mode, e.native43, e.fallback, (long)e.tag_age,
                      e.nw_extra, e.gte_verts, e.overhang);
        out += row;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// The kind is used directly as an index, so the order of the names must follow the renderer's
// numbering: 1 is "flush", 4 is "copy". Kind 0 and anything from 12 up give "?", so an unknown
// kind cannot read past the table.
const char* coh_kind_name(u16 kind)
{
    static const char* const k_names[] = {"?",    "flush",  "fill",   "copy_src", "copy", "draw",
                                          "pack", "ensure", "present", "upload",  "peek", "diff"};
    return kind < sizeof k_names / sizeof *k_names ? k_names[kind] : "?";
}

// The OpenGL renderer's coherence events; frame_min filters within the last n.
void cmd_gl_coh_ring(int id, const char* line)
{
    const int n = debug_clamp(json_get_int(line, "n", 200), 1, 8192);
    // A negative frame_min turns the filter off. It has to be tested before the cast below,
    // because -1 as a u32 is 4294967295 and would reject practically every frame.
    const int frame_min = json_get_int(line, "frame_min", -1);
    const u64 total = gl_renderer_coh_total(), from = total > (u64)n ? total - (u64)n : 0;
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) +
                      ",\"events\":[";
    const size_t start = out.size(), cap = (size_t)(n + 1) * 64 - 128;
    char row[128];
    GlCohEntry e;
    for (u64 q = from; q < total && out.size() < cap; q++) {
        // Rejected events are not replaced by older ones: with n = 200 and 150 events before
        // frame_min, at most 50 are listed.
        if (!gl_renderer_coh_get(q, &e) || (frame_min >= 0 && e.frame < (u32)frame_min))
            continue;
        std::snprintf(row, sizeof row, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", out.size() == start ? "" : ",",
                      (unsigned long long)q, e.frame, coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
        out += row;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// Names the present path by its index, 0 "vram" to 4 "interp"; a larger kind gives "?".
// cmd_gl_pres sends the same field as a plain number.
const char* gl_path_name(u8 kind)
{
    static const char* const k_names[] = {"vram", "wide", "cpu", "blank", "interp"};
    return kind < sizeof k_names / sizeof *k_names ? k_names[kind] : "?";
}

// The OpenGL present ring with its probe members, oldest first.
void cmd_gl_present_ring(int id, const char* line)
{
    const int n = debug_clamp(json_get_int(line, "n", 300), 1, 4096);
    const size_t size = (size_t)n * 112 + 96, stop = (size_t)n * 112 - 64;
    // The error text goes to the helper along with the size, so on null this command just returns
    // and adds no reply of its own.
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    const u64 total = gl_renderer_pres_total(), from = total > (u64)n ? total - (u64)n : 0;
    size_t len = (size_t)std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[",
                                       id, (unsigned long long)total, (unsigned)SDL_GetTicks());
    const size_t start = len;
    GlPresEntry e;
    for (u64 q = from; q < total && len < stop; q++) {
        if (!gl_renderer_pres_get(q, &e))
            continue;
        // The limit given to snprintf is 4 bytes short of the space left, which keeps room for the
        // closing "]}" and its terminator.
        const int w = std::snprintf(buf + len, size - len - 4,
                                    "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                                    len == start ? "" : ",", (unsigned long long)q, e.frame, gl_path_name(e.kind), e.ms,
                                    e.src[0], e.src[1], e.src[2], e.src[3], e.view[0], e.view[1], e.view[2], e.view[3],
                                    e.rgb[0], e.rgb[1], e.rgb[2], e.gl_error, e.hr_rgb[0], e.hr_rgb[1], e.hr_rgb[2],
                                    e.hr_sampled);
        // snprintf returns the length it wanted, so a value at or above the limit means a cut row.
        // Leaving before len moves lets the closing "]}" overwrite the partial text, and the reply
        // stays valid JSON.
        if (w < 0 || (size_t)w >= size - len - 4)
            break;
        len += (size_t)w;
    }
    std::snprintf(buf + len, size - len, "]}");
    debug_reply_send_free(buf);
}

// The newest records of the recent-dispatch ring, oldest first.
void cmd_disp_ring(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, 128);
    const u64 total = g_disp_tail_seq;
    // The smaller of the two counts, so total - m cannot wrap and the buffer is sized for the
    // entries there are.
    const u64 m = total < (u64)count ? total : (u64)count;
    // A row takes at most 116 characters, with both 64-bit numbers at 20 digits, and the head at
    // most 68. At 130 per row plus 256 everything fits, which is why the loop adds snprintf's
    // result to len without a check. A longer row format needs a larger factor.
    const size_t size = (size_t)m * 130 + 256, stop = (size_t)m * 130 + 56;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    size_t len = (size_t)std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                                       (unsigned long long)total);
    for (u64 q = total - m; q < total && len < stop; q++) {
        // The sequence number counts dispatches without wrapping to the ring, and the mask turns
        // it into a slot. That equals a remainder only while FNTRACE_DISP_TAIL is a power of two,
        // and the ring must hold at least the 128 entries a request may ask for.
        const DispatchTailEntry& d = g_disp_tail[q & (FNTRACE_DISP_TAIL - 1)];
        len += (size_t)std::snprintf(buf + len, size - len,
                                     "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
                                     "\"sp\":\"0x%08X\"}",
                                     q == total - m ? "" : ",", (unsigned long long)q, (unsigned long long)d.cycle,
                                     d.target, d.ra, d.sp);
    }
    std::snprintf(buf + len, size - len, "]}");
    debug_reply_send_free(buf);
}

// The renderer's GPU timer statistics over its last timed frames.
void cmd_frame_perf(int id, const char*)
{
    // One array per group of frames: all of them, the wide ones, and the 4:3 ones. An index means
    // the same thing in each, and index 0 is the number of frames.
    double all[18], wide[18], narrow[18];
    // With no timed frame in the widest group the other two have nothing to show either, so the
    // command ends here with an error.
    if (gl_renderer_perf_aggregate(-1, all) < 1) {
        debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
        return;
    }
    gl_renderer_perf_aggregate(1, wide);
    gl_renderer_perf_aggregate(0, narrow);
    double textured = 0.0;
    gl_renderer_perf_prim_split(&textured);
    u64 batch[8];
    gl_renderer_batch_diag(batch);
    // Turns a time in milliseconds and a count into microseconds per item: 2 ms over 400
    // primitives gives 5. A count of 0 gives 0, since a division would print inf or nan, which
    // JSON does not allow.
    const auto per = [](double a, double b) { return b != 0.0 ? 1000.0 * a / b : 0.0; };
    // The scene's GPU time without the mirror passes: 5.0 ms with 1.5 ms of mirroring leaves 3.5
    // ms. A negative difference between the two averages is reported as 0.
    const double canon = wide[5] - wide[10] > 0.0 ? wide[5] - wide[10] : 0.0;
    char head[512], w[1536], a[512];
    std::snprintf(head, sizeof head,
                  "\"samples\":%.0f,\"wide_frames\":%.0f,\"frames_4_3\":%.0f,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
                  "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],\"all\":{\"total_ms_avg\":%.3f,"
                  "\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                  "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
                  "\"prims_avg\":%.0f}",
                  all[0], wide[0], narrow[0], textured, gl_renderer_get_ws_ablate(), (unsigned long long)batch[0],
                  (unsigned long long)batch[1], (unsigned long long)batch[2], (unsigned long long)batch[3],
                  (unsigned long long)batch[4], (unsigned long long)batch[5], (unsigned long long)batch[6],
                  (unsigned long long)batch[7], all[1], all[2], all[3], all[4], all[5], all[6], all[7], all[8], all[9]);
    // The wide group adds the mirror, canon and wide-set figures, indexes 10 to 12, 14, 16 and 17,
    // which the 4:3 group lacks. Indexes 2, 4 and 8 are reported for all frames only.
    std::snprintf(w, sizeof w,
                  "\"wide_16_9\":{\"n\":%.0f,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                  "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                  "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
                  "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,"
                  "\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
                  wide[0], wide[1], wide[3], wide[5], wide[6], wide[7], wide[9], per(wide[5], wide[9]), wide[10],
                  wide[11], canon, wide[12], per(wide[10], wide[12]), wide[13], wide[14], wide[15], wide[16],
                  wide[17]);
    std::snprintf(a, sizeof a,
                  "\"a4_3\":{\"n\":%.0f,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                  "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                  "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}",
                  narrow[0], narrow[1], narrow[3], narrow[5], narrow[6], narrow[7], narrow[9],
                  per(narrow[5], narrow[9]), narrow[13], narrow[15]);
    // The three texts are bare members without outer braces, so this line supplies the braces and
    // the commas between them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s,%s,%s}", id, head, w, a);
}

// The launcher's switches take 0 or 1; anything else reports the state unchanged.
void set_switch(const char* line, int* flag)
{
    const int n = json_get_int(line, "n", -1);
    if (n == 0 || n == 1)
        *flag = n;
}

void cmd_turbo_loads(int id, const char* line)
{
    // Only the enabled flag can be set; the load state, the game-started flag and the frame count
    // are reported as they stand.
    set_switch(line, &g_turbo_loads_enabled);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}\n",
                          id, g_turbo_loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                          (unsigned long long)g_turbo_loads_frames);
}

void cmd_turbo_audio_sink(int id, const char* line)
{
    // Enabled is the setting and active the sink's present state; this command writes only the
    // first, so the two may differ in the reply.
    set_switch(line, &g_turbo_audio_sink_enabled);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                          (unsigned long long)g_turbo_audio_sink_frames);
}

void cmd_load_transitions(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 128), 1, (int)kLoadTransitionRingSize);
    const u64 total = load_transition_total();
    // The reply goes out in pieces: this head, one call for each edge, then the closing brackets.
    // A return in between would leave the client with unfinished JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    // Cleared only once an edge has been sent, so records that cannot be read do not upset the
    // commas.
    bool first = true;
    LoadTransitionEntry e;
    for (u64 seq = total > (u64)count ? total - (u64)count : 0; seq < total; seq++) {
        if (!load_transition_get(seq, &e))
            continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", (unsigned long long)seq, e.frame, e.host_ms, e.read, e.load, e.turbo,
                              e.load_run);
        first = false;
    }
    debug_server_send_fmt("]}\n");
}

// The movie-skip settings live with the launcher's configuration.
void cmd_fmv_state(int id, const char*)
{
    u32 auto_skip = 0, total_table = 0, movie_id = 0, no_xa_hold = 0;
    const char* path = nullptr;
    debug_get_fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    char escaped[1024];
    // A path may hold quotes or backslashes, which would break the JSON string if copied as they
    // are. A null path is shown as the text "(null)".
    json_escape_string(escaped, path ? path : "(null)");
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,"
                          "\"fmv_skip_no_xa_hold\":%d,\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\","
                          "\"mdec_decode_count\":%u,\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,"
                          "\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,"
                          "\"pad1\":\"0x%04X\"}",
                          id, escaped, (int)auto_skip, (int)no_xa_hold, total_table, movie_id, mdec_get_decode_count(),
                          m.decode_macroblocks, m.dma_out_words, cdrom_xa_stream_active(),
                          (unsigned long long)cdrom_get_dataready_fires(), (unsigned long long)g_cdrom_deliver_count,
                          sio_get_pad_buttons() & 0xFFFFu);
}

void cmd_ws_nw(int id, const char* line)
{
    // Without "on", or with a negative value, this is a plain query. The state is read after any
    // change, so the reply shows what is now in force.
    const int on = json_get_int(line, "on", -1);
    if (on >= 0)
        psx_ws_set_native_wide(on);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          psx_ws_get_native_wide(), d.mode, d.nw_extra);
}

void cmd_scanline(int id, const char* line)
{
    const int on = json_get_int(line, "on", -1);
    const int pct = json_get_int(line, "pct", -1);
    float strength = 0.0f;
    // The setter takes both values at once, so the present ones are read first to fill in whatever
    // the request leaves out. A request with only pct = 40 keeps the switch and sets the strength
    // to 0.40; one with only on = 0 keeps the strength. A pct outside 0..100 is ignored.
    const int current = psx_video_get_scanlines(&strength);
    psx_video_set_scanlines(on < 0 ? current : on != 0, pct >= 0 && pct <= 100 ? (float)pct / 100.0f : strength);
    // Read back so that the reply holds the stored settings and not the requested ones.
    const int enabled = psx_video_get_scanlines(&strength);
    // Adding a half before the cast rounds to the nearest percent: 28.6 is reported as 29, where
    // the cast alone would give 28.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, enabled,
                          (int)(strength * 100.0f + 0.5f));
}

void cmd_gl_ws_ablate(int id, const char* line)
{
    const int mode = json_get_int(line, "mode", -1);
    // Any mode from 0 up goes to the renderer unchecked, and the reply gives the mode that the
    // renderer then reports.
    if (mode >= 0)
        gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void cmd_gl_wide_fast(int id, const char* line)
{
    const int on = json_get_int(line, "on", -1);
    if (on >= 0)
        gl_renderer_set_wide_fast(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void cmd_gl_interp(int id, const char*)
{
    int enabled = 0, suspended = 0, history = 0;
    double host_hz = 0.0, target_hz = 0.0;
    u64 swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu}",
                          id, enabled, suspended, history, host_hz, target_hz, (unsigned long long)swaps);
}

// The null row ends the table. The install loop stops at the first null name, so a new command
// must go above it.
const DebugCommand k_rows[] = {
    {"present_ring", cmd_present_ring},
    {"gl_coh_ring", cmd_gl_coh_ring},
    {"gl_present_ring", cmd_gl_present_ring},
    {"disp_ring", cmd_disp_ring},
    {"frame_perf", cmd_frame_perf},
    {"present_shot_status", cmd_present_shot_status},
    {"gl_pres", cmd_gl_pres},
    {"gl_diag", cmd_gl_diag},
    {"gl_vram_diff", cmd_gl_vram_diff},
    {"gl_perf", cmd_gl_perf},
    {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"turbo_loads", cmd_turbo_loads},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"load_transitions", cmd_load_transitions},
    {"fmv_state", cmd_fmv_state},
    {"ws_nw", cmd_ws_nw},
    {"scanline", cmd_scanline},
    {"gl_ws_ablate", cmd_gl_ws_ablate},
    {"gl_wide_fast", cmd_gl_wide_fast},
    {"gl_interp", cmd_gl_interp},
    {nullptr, nullptr},
};

} // namespace

void debug_present_commands_install(void)
{
    // Static because the command server is given a pointer into this vector, which must outlive
    // the call.
    static std::vector<DebugCommand> rows;
    // Built on the first call only. A second pass would append every command again behind the
    // terminator and could move the storage that was handed out earlier.
    if (rows.empty()) {
        for (const DebugCommand* c = picture_commands; c->name; c++)
            rows.push_back(*c);
        for (const DebugCommand* c = k_rows; c->name; c++)
            rows.push_back(*c);
        // Both loops stop before their table's own null row, so the joined table needs a new one
        // as its end mark.
        rows.push_back({nullptr, nullptr});
    }
    debug_commands_set_host_family(rows.data());
}
