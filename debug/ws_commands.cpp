// The debug server's widescreen commands of the backdrop, the background
// streaming and the census.

#include <cstdio>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "gpu/widescreen.h"

static constexpr int k_keep = -123456789; // an absent integer key leaves the setting alone

static void cmd_ws_backdrop_margin(int id, const char* line)
{
    const int m = json_get_int(line, "m", k_keep);
    if (m != k_keep)
        g_ws_bd_margin = m;
    const s32 now = g_ws_bd_margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, now,
                          now < 0 ? "whole-row" : now > 0 ? "widen-cols" : "off");
}

static void cmd_ws_backdrop_ring(int id, const char* line)
{
    (void)line;
    constexpr int k_size = 65536;
    char* buf = debug_reply_buffer(id, k_size, "alloc failed");
    if (!buf)
        return;
    const int head = std::snprintf(buf, k_size, "{\"id\":%d,\"ok\":true,", id);
    const int room = k_size - 4 - head;
    int len = psx_ws_backdrop_ring_json(buf + head, room);
    if (len >= room) // the ring text stops 200 bytes short of its end, so only a huge header gets here
        len = room - 1;
    std::snprintf(buf + head + len, static_cast<size_t>(k_size - head - len), "}");
    debug_reply_send_free(buf);
}

static void cmd_ws_census(int id, const char* line)
{
    char action[16] = "";
    json_get_str(line, "action", action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              static_cast<unsigned long long>(gpu_ws_census_seq()));
        return;
    }
    const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) {
        debug_reply_error(id, "missing start/end (or action on|off)");
        return;
    }
    char out[256] = "psx_census.csv";
    json_get_str(line, "out", out);
    const int rows = gpu_ws_census_dump(static_cast<u32>(start), static_cast<u32>(end), out);
    if (rows < 0) {
        debug_reply_error(id, "census dump: cannot open file");
        return;
    }
    char path[1024];
    json_escape_string(path, out);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, path,
                          static_cast<unsigned long long>(gpu_ws_census_seq()));
}

static void cmd_tolmar_freshfix(int id, const char* line)
{
    const int on = json_get_int(line, "on", -1), validate = json_get_int(line, "validate", 0);
    if (on >= 0)
        gpu_ws_tolmar_set_freshfix(on);
    int total = 0, bad = -1;
    if (validate >= 1)
        total = gpu_ws_tolmar_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_tolmar_freshfix_get(), gpu_ws_tolmar_refill_cols(), total, bad);
}

static void cmd_ws_split(int id, const char* line)
{
    (void)line;
    int active, left, right;
    gpu_vertical_split_debug(&active, &left, &right);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"split_active\":%d,\"split_left_age\":%d,\"split_right_age\":%d}",
                          id, active, left, right);
}

extern const DebugCommand debug_ws_commands[] = {
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_census", cmd_ws_census},
    {"tolmar_freshfix", cmd_tolmar_freshfix},
    {"ws_split", cmd_ws_split},
    {nullptr, nullptr},
};
