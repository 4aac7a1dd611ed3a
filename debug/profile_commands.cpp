// The debug server's profiles: execution phases, hot functions, frame
// latency, the call-entry profile and the Vulkan backend's (empty) statistics.

#include <cstdio>
#include <cstring>

#include "common/json.h"
#include "debug/debug_calls.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/latency_ring.h"
#include "debug/phase_sampler.h"

// Answers the debug server's profiling commands: a handler builds one JSON reply, and the table at
// the end ties command names to handlers. The small replies are formatted and sent directly; the
// larger ones are put together in a buffer from debug_reply_buffer, where head or len tracks the
// end of the text, and handed to debug_reply_send_free. Some producers return bare members and
// others a whole value, so a handler's own prefix and closing brace must fit its producer.
static void cmd_phase_profile(int id, const char* line)
{
    char body[1024];
    phase_profile_json(body, sizeof body, phase_sampler_now_s(), json_get_int(line, "window", 10));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

static void cmd_phase_hot(int id, const char* line)
{
    char set[32] = "native";
    json_get_str(line, "set", set);
    char* buf = debug_reply_buffer(id, 4096, "alloc failed");
    if (!buf)
        return;
    const int head = std::snprintf(buf, 4096, "{\"id\":%d,\"ok\":true,", id);
    // Only the first letter of set counts. The two bytes held back from the size leave room for
    // the closing brace and its terminator.
    const int len = head + phase_hot_json(buf + head, 4096 - head - 2, set[0] == 's', json_get_int(line, "top", 20));
    std::snprintf(buf + len, static_cast<size_t>(4096 - len), "}");
    debug_reply_send_free(buf);
}

static void cmd_latency(int id, const char* line)
{
    constexpr int k_summary = 2048, k_frames = 16384;
    char* buf = debug_reply_buffer(id, k_summary + k_frames + 128, "alloc failed");
    if (!buf)
        return;
    int len = std::snprintf(buf, 64, "{\"id\":%d,\"ok\":true,\"summary\":", id);
    len += latency_ring_summary_json(buf + len, k_summary, json_get_int(line, "window", 240));
    if (json_get_int(line, "raw", 0) != 0) {
        len += std::snprintf(buf + len, 16, ",\"frames\":");
        len += latency_ring_dump_json(buf + len, k_frames, json_get_int(line, "count", 120));
    }
    std::snprintf(buf + len, 2, "}");
    debug_reply_send_free(buf);
}

// The open frame counts as the newest record, without closing it.
int debug_ce_profile_json(char* buf, int size)
{
    const CallEntryFrameStat cur = debug_ce_stat_current();
    const int open = cur.frame != 0xFFFFFFFFu;
    // Closed records have the numbers 0 to closed - 1; the open frame, if there is one, takes the
    // number closed.
    const u64 closed = debug_ce_stat_total(), total = closed + (open ? 1 : 0);
    int len = std::snprintf(buf, static_cast<size_t>(size),
                            "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                            "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
                            cur.frame, cur.entries, cur.max_kb, g_ce_trip_frame, g_ce_trip_kb,
                            static_cast<unsigned long long>(g_ce_trip_base),
                            static_cast<unsigned long long>(g_ce_trip_dealloc),
                            static_cast<unsigned long long>(g_ce_trip_sp));
    bool first = true;
    // With 600 closed frames and one open, total is 601 and the loop runs from 89 to 600. An entry
    // takes at most 67 characters, so the 96 free at its start also cover the closing brackets.
    for (u64 seq = total > 512 ? total - 512 : 0; seq < total && size - len >= 96; seq++) {
        CallEntryFrameStat r = cur;
        // The open frame's number equals closed, so it is not looked up and r stays the copy of
        // cur. A record that cannot be fetched is left out.
        if (seq < closed && !debug_ce_stat_get(seq, &r))
            continue;
        len += std::snprintf(buf + len, static_cast<size_t>(size - len), "%s{\"f\":%u,\"e\":%u,\"mkb\":%u,\"mf\":\"0x%08X\"}",
                             first ? "" : ",", r.frame, r.entries, r.max_kb, r.max_func);
        // A flag instead of the loop number, since skipped records must not leave a leading comma.
        first = false;
    }
    len += std::snprintf(buf + len, static_cast<size_t>(size - len), "]}");
    return len;
}

static void cmd_ce_profile(int id, const char*)
{
    constexpr int k_size = 49152;
    char* buf = debug_reply_buffer(id, k_size, "alloc failed");
    if (!buf)
        return;
    const int head = std::snprintf(buf, k_size, "{\"id\":%d,\"ok\":true,\"ce\":", id);
    const int len = head + debug_ce_profile_json(buf + head, k_size - head - 2);
    std::snprintf(buf + len, static_cast<size_t>(k_size - len), "}");
    debug_reply_send_free(buf);
}

// The Vulkan backend keeps no statistics.
static void cmd_vk_perf(int id, const char*) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":[]}", id); }

// extern gives the const array external linkage, and the pair of nulls marks its end.
extern const DebugCommand debug_profile_commands[] = {
    {"phase_profile", cmd_phase_profile},
    {"phase_hot", cmd_phase_hot},
    {"latency", cmd_latency},
    {"ce_profile", cmd_ce_profile},
    {"vk_perf", cmd_vk_perf},
    {nullptr, nullptr},
};
