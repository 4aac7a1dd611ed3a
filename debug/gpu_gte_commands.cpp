// The debug server's GPU and GTE inspection commands: the shaded-quad
// capture, GP0 opcode and ring counts, the GTE registers and the widescreen
// margin, aspect, HUD-tag and far-threshold settings.

#include <climits>
#include <cstdio>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "gpu/gpu_rings.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"

namespace {

void cmd_capture_quads(int id, const char*)
{
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_get_quads(int id, const char*)
{
    const GpuShadedQuadCapture* quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    char text[8192];
    size_t len = static_cast<size_t>(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[",
                                                   id, count));
    for (int i = 0; quads && i < count && len < 7936; i++) {
        const GpuShadedQuadCapture& q = quads[i];
        const int n = std::snprintf(text + len, sizeof text - len,
                                    "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\","
                                    "\"0x%06X\"]}",
                                    i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                                    q.col[0] & 0xFFFFFFu, q.col[1] & 0xFFFFFFu, q.col[2] & 0xFFFFFFu,
                                    q.col[3] & 0xFFFFFFu);
        if (n < 0 || len + static_cast<size_t>(n) >= sizeof text - 8)
            break;
        len += static_cast<size_t>(n);
    }
    std::snprintf(text + len, sizeof text - len, "]}");
    debug_server_send_line(text);
}

void append_regs(char* text, size_t size, size_t* len, const char* key, const u32* regs)
{
    *len += static_cast<size_t>(std::snprintf(text + *len, size - *len, ",\"%s\":", key));
    append_word_array(text, size, len, regs, 32);
}

void cmd_gte_state(int id, const char*)
{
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
    const int value = json_get_int(line, "value", -2);
    if (value < -1) {
        debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(value);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, value, d.x_margin, d.activation_margin, d.active);
}

void cmd_gpu_opcodes(int id, const char*)
{
    char text[4096];
    size_t len = static_cast<size_t>(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id));
    bool first = true;
    for (u32 op = 0; op < 256; op++) {
        const u32 n = gpu_get_opcode_count(op);
        if (!n)
            continue;
        len += static_cast<size_t>(std::snprintf(text + len, sizeof text - len, "%s\"0x%02X\":%u", first ? "" : ",", op, n));
        first = false;
    }
    std::snprintf(text + len, sizeof text - len, "}}");
    debug_server_send_line(text);
}

void cmd_gpu_ring_stats(int id, const char*)
{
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
    const int t = json_get_int(line, "t", INT_MIN);
    if (t != INT_MIN)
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
    const int tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) {
        debug_reply_error(id, "missing tag_rects (0|1)");
        return;
    }
    gpu_ws_set_nw_hud_tag_rects(tag_rects);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects ? 1 : 0);
}

} // namespace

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
    {nullptr, nullptr},
};
