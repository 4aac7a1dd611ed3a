// The debug server's GPU and GTE inspection commands: the display and GP0
// state, the shaded-quad capture, GP0 opcode and ring counts, the GTE
// registers and its diagnostic rings, geometry correction and PGXP, the kernel
// check and the widescreen margin, aspect, HUD-tag and far-threshold settings.

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_rings.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "gte/pgxp.h"
#include "runtime/code_validity.h"

namespace {

// Answers debug requests about the GPU, the GTE and the widescreen settings with JSON text that
// carries the request's id. The handlers take that id and the request line, read optional integers
// with a default that marks a missing key, call the GPU, GTE or PGXP functions and send the reply.
// Short replies are formatted directly, middling ones in stack buffers, and ring dumps in heap
// buffers sized from the record count. Shaded quads need two requests, one to arm the capture and
// a later one to read it. The table at the end ties command names to handlers.
void cmd_capture_quads(int id, const char*)
{
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_get_quads(int id, const char*)
{
    // A null list gives an empty array, whatever the count says. The printed count is the
    // capture's own and may exceed the quads listed, because the loop stops once the text reaches
    // 7936 bytes.
    const GpuShadedQuadCapture* quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    char text[8192];
    size_t len = static_cast<size_t>(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[",
                                                   id, count));
    for (int i = 0; quads && i < count && len < 7936; i++) {
        const GpuShadedQuadCapture& q = quads[i];
        // The masks keep each colour to 24 bits, so "%06X" prints exactly six digits even if the
        // top byte is set.
        const int n = std::snprintf(text + len, sizeof text - len,
                                    "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\","
                                    "\"0x%06X\"]}",
                                    i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                                    q.col[0] & 0xFFFFFFu, q.col[1] & 0xFFFFFFu, q.col[2] & 0xFFFFFFu,
                                    q.col[3] & 0xFFFFFFu);
        // snprintf returns the length it wanted, not what it wrote. A record that does not fit is
        // left out of len, so the closing "]}" overwrites its cut-off text and the JSON stays well
        // formed.
        if (n < 0 || len + static_cast<size_t>(n) >= sizeof text - 8)
            break;
        len += static_cast<size_t>(n);
    }
    std::snprintf(text + len, sizeof text - len, "]}");
    debug_server_send_line(text);
}

// Appends one member holding 32 registers. It begins with a comma, so the object must already have
// a member, and it moves *len on so that calls can follow one another.
void append_regs(char* text, size_t size, size_t* len, const char* key, const u32* regs)
{
    *len += static_cast<size_t>(std::snprintf(text + *len, size - *len, ",\"%s\":", key));
    append_word_array(text, size, len, regs, 32);
}

void cmd_gte_state(int id, const char*)
{
    // The register arrays are read through this pointer, so a request that comes while it is null
    // gets an error reply instead.
    if (!debug_cpu_ptr) {
        debug_reply_error(id, "no cpu");
        return;
    }
    char text[1536];
    size_t len = static_cast<size_t>(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu", id,
                                                   static_cast<unsigned long long>(gte_get_exec_count())));
    append_regs(text, sizeof text, &len, "gte_ctrl", debug_cpu_ptr->cop2c);
    append_regs(text, sizeof text, &len, "gte_data", debug_cpu_ptr->cop2d);
    std::snprintf(text + len, sizeof text - len, "}");
    debug_server_send_line(text);
}

void cmd_ws_margin(int id, const char* line)
{
    // The default of -2 lies below the lowest accepted value, so a missing key and an out-of-range
    // one take the same error path, while -1 still gets through to clear the override.
    const int value = json_get_int(line, "value", -2);
    if (value < -1) {
        debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(value);
    // The debug record is fetched after the override is set, so the reply pairs the requested
    // value with the margins as the GPU code reports them afterwards.
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, value, d.x_margin, d.activation_margin, d.active);
}

void cmd_gpu_opcodes(int id, const char*)
{
    // Room for all 256 opcodes with ten-digit counts (18 characters each).
    char text[5120];
    // The entries take at most 256 * 18 = 4608 bytes, which leaves 512 for the head and the
    // closing braces.
    int len = json_appendf(text, sizeof text, 0, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // The comma depends on this flag and not on op, because opcodes with a zero count are skipped.
    // If 0x00 was never seen, a test on op would put a comma before the first entry.
    bool first = true;
    for (u32 op = 0; op < 256; op++) {
        const u32 n = gpu_get_opcode_count(op);
        if (!n)
            continue;
        len = json_appendf(text, sizeof text, len, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    json_appendf(text, sizeof text, len, "}}");
    debug_server_send_line(text);
}

void cmd_gpu_ring_stats(int id, const char*)
{
    // Both start at zero, so the reply prints defined numbers even if the call leaves them
    // unwritten.
    u32 oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, static_cast<unsigned long long>(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(),
                          gpu_gp0_ring_max_words(), oldest, newest);
}

void cmd_ws_far_threshold(int id, const char* line)
{
    // Without "t" the threshold is kept; the statistics are read and reset either way.
    const int t = json_get_int(line, "t", k_debug_keep);
    if (t != k_debug_keep)
        gte_ws_set_far_threshold(t);
    int sz_min = 0, sz_max = 0;
    u32 n = 0, far = 0;
    gte_ws_get_sz_stats(&sz_min, &sz_max, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,"
                          "\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), sz_min, sz_max, n, far);
}

void cmd_ws_aspect(int id, const char* line)
{
    // Both keys are required: a missing one becomes -1 and fails the same test as a zero or
    // negative value, so no zero denominator reaches the GTE. The reply repeats the accepted
    // request and does not read the setting back.
    const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
    if (num < 1 || den < 1) {
        debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_ws_hud_mode(int id, const char* line)
{
    // Any value from 0 up is accepted. The setter gets the raw number, while the reply reduces it
    // to 0 or 1, so 5 is passed on as 5 and reported as 1.
    const int tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) {
        debug_reply_error(id, "missing tag_rects (0|1)");
        return;
    }
    gpu_ws_set_nw_hud_tag_rects(tag_rects);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects ? 1 : 0);
}

void cmd_gpu_state(int id, const char*)
{
    // The outputs here and below start zeroed and are filled by separate calls before any text is
    // formatted.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const u32 gpustat = gpu_read_gpustat();
    u32 x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    // The first four slots are printed as draw_area and the last two as draw_offset.
    s32 area[6] = {};
    gpu_get_draw_area(area);
    u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    char text[4096];
    // The reply is built in three pieces, with n carrying the write position from one to the next.
    // This piece leaves the outer object open and ends in a comma, so another member must follow.
    // "depth" is derived from depth24 and is either 24 or 15.
    int n = json_appendf(text, sizeof text, 0,
                         "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
                         "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
                         "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
                         "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
                         "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
                         "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
                         id, info.display_x, info.display_y, info.width, info.height, info.screen_offset_y,
                         info.depth24 ? 24 : 15, info.depth24, info.disabled, x1, x2, y1, y2, hres1, hres2, gpustat,
                         static_cast<unsigned long long>(gpu_get_gp0_count()), static_cast<unsigned long long>(nop),
                         static_cast<unsigned long long>(fill), static_cast<unsigned long long>(draw),
                         static_cast<unsigned long long>(env), static_cast<unsigned long long>(copy), area[0], area[1],
                         area[2], area[3], area[4], area[5], split, left_age, right_age);
    // Opens "ws" and leaves it open after "auto_ui", so the members of the next piece still belong
    // to "ws".
    n = json_appendf(text, sizeof text, n,
                     "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
                     "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%llu,"
                     "\"last_tag_frame\":%d,\"last_3d_frame\":%d,\"gte_verts\":%d,\"last_world3d_frame\":%d,"
                     "\"ovh_prims\":%d,\"last_ovh_frame\":%d,\"auto_ui\":{\"configured\":%d,\"dense\":%d,"
                     "\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},",
                     d.configured, d.active, d.game_mode, d.present_native_43, d.x_margin, d.activation_margin, d.xnum,
                     d.xden, d.mode, d.nw_extra, static_cast<unsigned long long>(d.cur_frame), d.last_tag, d.last_3d,
                     d.gte_prev_verts, d.sust_world3d, d.ovh_prev, d.sust_ovh, d.auto_ui_squash, d.auto_ui_dense,
                     d.prepass_rank, static_cast<unsigned long long>(d.auto_ui_candidates),
                     static_cast<unsigned long long>(d.auto_ui_transforms));
    // The three closing braces end "terrain_angle", "ws" and the whole reply, in that order. A
    // member added after "terrain_angle" has to go between the right two of them.
    json_appendf(text, sizeof text, n,
                 "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
                 "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
                 "\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,"
                 "\"max_vanilla\":%d,\"max_widened\":%d}}}",
                 static_cast<unsigned long long>(d.cone_calls), static_cast<unsigned long long>(d.cone_identity_43),
                 static_cast<unsigned long long>(d.cone_vanilla_keep),
                 static_cast<unsigned long long>(d.cone_visible_keep), static_cast<unsigned long long>(d.cone_guard_keep),
                 static_cast<unsigned long long>(d.cone_hysteresis_keep),
                 static_cast<unsigned long long>(d.cone_outside_reject),
                 static_cast<unsigned long long>(d.cone_queue_reject), d.cone_queue_highwater[0],
                 d.cone_queue_highwater[1], d.cone_queue_highwater[2], static_cast<unsigned long long>(d.angle_calls),
                 static_cast<unsigned long long>(d.angle_identity_43), d.angle_max_vanilla, d.angle_max_widened);
    debug_server_send_line(text);
}

// One GP0 ring record; the word lists stop at words_end so the closing always fits.
size_t append_gp0_record(char* text, size_t size, size_t len, size_t words_end, const Gp0RingEntry& e, bool first)
{
    // Appends formatted text and keeps len inside the buffer. A cut-off write sets len to size -
    // 1, so the next call still has one byte for its terminator: with size 100 and len 90, a
    // 15-character piece gives 99, not 105. A formatting error leaves len as it was.
    auto add = [&](const char* format, auto... args) {
        const int n = std::snprintf(text + len, size - len, format, args...);
        len = n < 0 ? len : len + static_cast<size_t>(n) >= size ? size - 1 : len + static_cast<size_t>(n);
    };
    add("%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"w\":[",
        first ? "" : ",", e.seq, e.op, e.n, e.src, e.ot, e.pc, e.func, e.ra);
    // At most 12 words are listed, while "n" prints the full count: an entry with n = 20 shows
    // "n":20 and 12 words. A reader must not take n as the length of "w".
    const int words = e.n < 12 ? e.n : 12;
    for (int i = 0; i < words && len < words_end; i++)
        add("%s\"0x%08X\"", i ? "," : "", e.w[i]);
    add("]");
    // Only entries with this opcode get the two extra members. The "bld" list ends at the first
    // zero slot or after six, so a zero in the middle hides what follows it.
    if (e.op == 0x80) {
        add(",\"csp\":\"0x%08X\",\"bld\":[", e.csp);
        for (int i = 0; i < 6 && e.bld[i] && len < words_end; i++)
            add("%s\"0x%08X\"", i ? "," : "", e.bld[i]);
        add("]");
    }
    add("}");
    return len;
}

void cmd_gpu_frame_dump(int id, const char* line)
{
    // Frame 0 is valid, so the missing-key default has to be negative. The test also keeps
    // negative numbers from turning into huge frame numbers in the cast to u32 below.
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) {
        debug_reply_error(id, "missing frame");
        return;
    }
    // The clamp bounds the allocation: without "count" there is room for 8192 records, and no
    // request gets more than 65536.
    const int count = debug_clamp(json_get_int(line, "count", 8192), 1, 65536);
    std::unique_ptr<Gp0RingEntry[]> records(new (std::nothrow) Gp0RingEntry[static_cast<size_t>(count)]);
    if (!records) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    // The records are copied out first, so the text buffer can be sized from the number found and
    // not from the number asked for. Ten records give a body of 4000 bytes and a buffer of 4256.
    const int copied = gpu_gp0_ring_dump_frame(static_cast<u32>(frame), records.get(), count);
    const size_t body = static_cast<size_t>(copied) * 400, size = body + 256;
    char* text = debug_reply_buffer(id, size, "alloc failed");
    if (!text)
        return;
    size_t len = static_cast<size_t>(std::snprintf(text, size,
                                                   "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,"
                                                   "\"entries\":[",
                                                   id, static_cast<u32>(frame), copied, gpu_gp0_ring_max_words()));
    // A record is started only while the text is shorter than body. Passing size - 3 caps len at
    // size - 4, which leaves room for the final "]}" and its terminator.
    for (int i = 0; i < copied && len < body; i++)
        len = append_gp0_record(text, size - 3, len, body + 224, records[i], i == 0);
    std::snprintf(text + len, size - len, "]}");
    debug_reply_send_free(text);
}

void cmd_kernel_bless(int id, const char*)
{
    KernelBlessStats k{};
    psx_kernel_bless_stats(&k);
    // Three reply keys differ from the fields they print: "entries" is body_count, "clean" is
    // verified and "mismatch" is mismatched.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,"
                          "\"native_hits\":%llu,\"verifies\":%llu,\"invalidations\":%llu}",
                          id, static_cast<unsigned long long>(k.body_count), static_cast<unsigned long long>(k.verified),
                          static_cast<unsigned long long>(k.mismatched), static_cast<unsigned long long>(k.native_hits),
                          static_cast<unsigned long long>(k.verifies), static_cast<unsigned long long>(k.invalidations));
}

// The GTE ring dumps: the dumper fills its own buffer of dump_size bytes and
// returns how many records it wrote; the reply is head, "emitted", mid, then
// the records as the array named key.
template <typename Dump>
void send_gte_dump(int id, int dump_size, const char* head, const char* mid, const char* key, Dump dump)
{
    // The records are written to a buffer of their own because "emitted" stands before the array
    // in the reply and is known only after the dumper has run.
    std::unique_ptr<char[]> records(new (std::nothrow) char[static_cast<size_t>(dump_size)]);
    if (!records) {
        debug_reply_error(id, "oom");
        return;
    }
    // An empty string up front gives an empty array if the dumper writes nothing. The terminator
    // put in the last byte after the call stops "%s" from reading past the buffer.
    records[0] = '\0';
    const int emitted = dump(records.get(), dump_size);
    records[dump_size - 1] = '\0';
    // The extra 256 bytes hold everything around the records. The callers' head is at most 47
    // characters and mid at most 31, so the fixed text and the numbers still fit.
    const size_t size = static_cast<size_t>(dump_size) + 256;
    char* text = debug_reply_buffer(id, size, "oom");
    if (!text)
        return;
    // The fragments are pasted in as they are: a head that is not empty must end with a comma, and
    // a mid that is not empty must begin with one.
    std::snprintf(text, size, "{\"id\":%d,\"ok\":true,%s\"emitted\":%d%s,\"%s\":[%s]}", id, head, emitted, mid, key,
                  records.get());
    debug_reply_send_free(text);
}

void cmd_gte_ring_dump(int id, const char* line)
{
    // The count also sets the buffer, at 720 bytes a record plus 256: the default of 64 gives
    // 46,336 bytes. The clamp to 512 therefore bounds the memory a request can take.
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, 512);
    const int newest = json_get_int(line, "newest", 1), frame = json_get_int(line, "frame", -1);
    char head[48];
    std::snprintf(head, sizeof head, "\"total\":%llu,", static_cast<unsigned long long>(gte_rtp_ring_total()));
    send_gte_dump(id, count * 720 + 256, head, "", "entries", [&](char* buf, int size) {
        return gte_rtp_ring_dump_json(buf, size, count, newest != 0, frame);
    });
}

void cmd_gte_intpl_dump(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, 512);
    const int newest = json_get_int(line, "newest", 1), frame = json_get_int(line, "frame", -1);
    // A negative offset becomes 0 before use, and the reply prints the corrected value, so a
    // client that pages through the ring sees where its page really began.
    int offset = json_get_int(line, "offset", 0);
    offset = offset < 0 ? 0 : offset;
    char head[48], mid[32];
    std::snprintf(head, sizeof head, "\"total\":%llu,", static_cast<unsigned long long>(gte_intpl_ring_total()));
    std::snprintf(mid, sizeof mid, ",\"offset\":%d", offset);
    // The room is 420 bytes a record here, so the largest request, 512 records, takes 215,296
    // bytes.
    send_gte_dump(id, count * 420 + 256, head, mid, "entries", [&](char* buf, int size) {
        return gte_intpl_ring_dump_json(buf, size, count, newest != 0, frame, offset);
    });
}

void cmd_gte_latch_dump(int id, const char* line)
{
    // The cap is 256 here, not the 512 of the other dumps, which limits the record buffer to
    // 184,576 bytes. The total is printed as "latch_total", not "total".
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, 256);
    char head[48];
    std::snprintf(head, sizeof head, "\"latch_total\":%llu,", static_cast<unsigned long long>(gte_latch_total()));
    send_gte_dump(id, count * 720 + 256, head, "", "entries",
                  [&](char* buf, int size) { return gte_latch_dump_json(buf, size, count); });
}

void cmd_gte_frame_stats(int id, const char* line)
{
    // This reply has neither a total nor an offset, so head and mid are empty, and its array is
    // named "frames". The default of 120 frames at 96 bytes each gives a buffer of 11,776 bytes.
    const int frames = debug_clamp(json_get_int(line, "frames", 120), 1, 512);
    send_gte_dump(id, frames * 96 + 256, "", "", "frames",
                  [&](char* buf, int size) { return gte_fstat_dump_json(buf, size, frames); });
}

void cmd_geom_correction(int id, const char*)
{
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The five slots are filled and printed in the same order, from attempts to no_depth. The ten
    // PGXP slots below are likewise matched to their keys by position alone, so a change in the
    // order of pgxp_get_stats would mislabel the numbers without an error.
    u64 tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    u64 p[10] = {};
    pgxp_get_stats(p);
    // "%llu" needs exactly unsigned long long in a variadic call, whatever type u64 stands for.
    auto ull = [](u64 v) { return static_cast<unsigned long long>(v); };
    // "lookups" appears twice: the outer one is the GTE's geometry correction count, the one
    // inside "pgxp" is slot 0 of the PGXP statistics.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,\"perspective_triangles\":%llu,"
        "\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},"
        "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,"
        "\"tolerance\":%.3f,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,"
        "\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
        "\"swc2_stores\":%llu}}",
        id, gte_geometry_correction_enabled(), hits, ull(gpu_texture_correction_hits()), ull(tc[0]), ull(tc[1]),
        ull(tc[2]), ull(tc[3]), ull(tc[4]), lookups, unrecorded, ambiguous, pgxp_enabled(), pgxp_cpu_mode(),
        static_cast<double>(pgxp_tolerance()), ull(p[0]), ull(p[1]), ull(p[2]), ull(p[3]), ull(p[4]), ull(p[5]),
        ull(p[6]), ull(p[7]), ull(p[8]), ull(p[9]));
}

// The number after the quoted key "tolerance": blanks, quotes and colons are
// skipped; a digit, '-' or '.' starts it, anything else (a '+' too) means none.
// Infinities, NaN and values past a float's range are no tolerance (and would
// not print as JSON).
bool tolerance_value(const char* line, double* out)
{
    const char* p = std::strstr(line, "\"tolerance\"");
    if (!p)
        return false;
    // The key with its quotes is 11 characters long. The range from 32 to 58 runs from the blank
    // to the colon, so a letter, a brace or the end of the line stops the search: null after the
    // key yields no value, while "1.5" in quotes yields 1.5.
    for (p += 11; *p >= 32 && *p <= 58; p++) {
        if (*p == ' ' || *p == '"' || *p == ':')
            continue;
        if ((*p < '0' || *p > '9') && *p != '-' && *p != '.')
            return false;
        char* end = nullptr;
        *out = std::strtod(p, &end);
        // A lone "-" or "." converts nothing, leaves end at p and is refused. Since strtod also
        // accepts "-inf" and "-nan", the magnitude test is needed: infinity exceeds FLT_MAX, and a
        // comparison with NaN is false. *out may have been written even when the result is false.
        return end != p && std::fabs(*out) <= static_cast<double>(FLT_MAX);
    }
    return false;
}

void cmd_pgxp(int id, const char* line)
{
    // A missing key reads as -1 and leaves its setting alone, so a request with no keys just
    // reports the present state. Zero turns a flag off and any positive number turns it on.
    const int geometry = json_get_int(line, "geometry", -1), texture = json_get_int(line, "texture", -1);
    const int cpu_mode = json_get_int(line, "cpu_mode", -1);
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        // Re-applying the texture flag re-derives whether PGXP runs.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    if (cpu_mode >= 0)
        pgxp_set_cpu_mode(cpu_mode != 0);
    double tolerance = 0.0;
    if (tolerance_value(line, &tolerance))
        pgxp_set_tolerance(static_cast<float>(tolerance));
    // The values are read back after the changes, so the reply shows the settings as PGXP reports
    // them, not as they were requested.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%d,"
                          "\"active\":%d}",
                          id, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()),
                          pgxp_test_suppress_depth(), pgxp_test_active());
}

} // namespace

// A const at namespace scope has internal linkage by default, so extern is what lets other source
// files link to this table. The handlers themselves are local to this one, which makes a row here
// their way out: a new command needs its handler and a row above the null pair that marks the end.
extern const DebugCommand debug_gpu_gte_commands[] = {
    {"capture_quads", cmd_capture_quads},
    {"get_quads", cmd_get_quads},
    {"gte_state", cmd_gte_state},
    {"ws_margin", cmd_ws_margin},
    {"gpu_opcodes", cmd_gpu_opcodes},
    {"gpu_ring_stats", cmd_gpu_ring_stats},
    {"ws_far_threshold", cmd_ws_far_threshold},
    {"ws_aspect", cmd_ws_aspect},
    {"ws_hud_mode", cmd_ws_hud_mode},
    {"gpu_state", cmd_gpu_state},
    {"gpu_frame_dump", cmd_gpu_frame_dump},
    {"kernel_bless", cmd_kernel_bless},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_latch_dump", cmd_gte_latch_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"geom_correction", cmd_geom_correction},
    {"pgxp", cmd_pgxp},
    {nullptr, nullptr},
};
