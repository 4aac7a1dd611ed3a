// The debug server's widescreen commands of the backdrop, the skydome, the
// view-cone sites, the UI groups, the background streaming and the census.

#include <cstdio>
#include <cstring>
#include <utility>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"


// Debug-server handlers that read and change the widescreen state, reached through the name table
// at the end with a request id and the JSON line. The tuning handlers mostly treat an absent
// argument as "leave unchanged", store what was given and then report the values in force, so the
// bare command doubles as a query. Short replies are formatted straight to the server, while large
// dumps are built in a reply buffer. A handler that cannot proceed sends an error and returns, so
// that a request is not answered twice.
static void cmd_ws_backdrop_margin(int id, const char* line)
{
    const int m = json_get_int(line, "m", k_debug_keep);
    // A separate sentinel marks the absent argument, because negative margins are real settings
    // here and -1 could not serve.
    if (m != k_debug_keep)
        g_ws_bd_margin = m;
    // One copy feeds both the number and the mode word: -1 reads as whole-row, 0 as off and 8 as
    // widen-cols.
    const s32 now = g_ws_bd_margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, now,
                          now < 0 ? "whole-row" : now > 0 ? "widen-cols" : "off");
}

// A reply of the members a widescreen dumper writes into a buffer of size
// bytes (less the header and the closing brace); the dumpers cut their own text.
static void send_ws_members(int id, int size, int (*dump)(char* buf, int size))
{
    char* buf = debug_reply_buffer(id, static_cast<size_t>(size), "alloc failed");
    if (!buf)
        return;
    const int head = std::snprintf(buf, static_cast<size_t>(size), "{\"id\":%d,\"ok\":true,", id);
    // Holds back 4 bytes for the closing brace and terminator. With id 7 the header takes 18
    // characters, so a 65536-byte buffer leaves the dumper 65514.
    const int room = size - 4 - head;
    int len = dump(buf + head, room);
    // A returned length of room or more is taken as text cut to room - 1 characters. The brace
    // then replaces the text's terminator and still lies inside the buffer: at index 18 + 65513 =
    // 65531 for a size of 65536.
    if (len >= room)
        len = room - 1;
    std::snprintf(buf + head + len, static_cast<size_t>(size - head - len), "}");
    debug_reply_send_free(buf);
}

static void cmd_ws_backdrop_ring(int id, const char*) { send_ws_members(id, 65536, psx_ws_backdrop_ring_json); }

static void cmd_ws_ui_groups(int id, const char*) { send_ws_members(id, 524288, psx_ws_ui_groups_json); }

static void cmd_ws_backdrop_stretch(int id, const char* line)
{
    // -1 stands for an absent argument, so negative values cannot be set through this command. The
    // four settings are independent, and any subset may be sent.
    const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    const int thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
    if (on >= 0)
        g_ws_bd_stretch_on = on;
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    if (thresh >= 0)
        g_ws_bd_phase_thresh = thresh;
    if (mode >= 0)
        g_ws_bd_phase_mode = mode;
    // The first four members are the settings just stored; those under dbg are read from the
    // renderer's globals and are not reset by the query.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{"
                          "\"applied\":%u,\"prims\":%u,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,"
                          "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

static void cmd_ws_dbg_stretch(int id, const char* line)
{
    const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
    // Mode 0 engages the stretch too, as the test is for 0 or more. Switching the stretch off
    // again takes ws_backdrop_stretch with on set to 0.
    if (mode >= 0) { // choosing a selection always engages the stretch with the phase test
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    u32 v = 0;
    // The mask drops the top three address bits, so the cached and uncached views of one RAM word
    // compare equal: 0x80012340 and 0xA0012340 both become 0x00012340.
    if (debug_arg_hex(line, "lo", &v))
        g_dbg_lo = v & 0x1FFFFFFFu;
    if (debug_arg_hex(line, "hi", &v))
        g_dbg_hi = v & 0x1FFFFFFFu;
    if (debug_arg_hex(line, "clut", &v))
        g_dbg_clut = static_cast<u16>(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%u}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied);
}

// Unlike the other tuning commands this one has defaults instead of "keep": sent bare, it applies
// on 1 with the ratio 16/9. The reply echoes the arguments rather than reading the state back.
static void cmd_ws_dome(int id, const char* line)
{
    const int on = json_get_int(line, "on", 1), num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

static void cmd_ws_dome_probe(int id, const char* line)
{
    const int on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
    // The threshold is passed on together with on; sent alone it changes nothing, and the command
    // just dumps the table.
    if (on >= 0)
        gte_dome_probe(on, thr);
    constexpr int k_buckets = 48;
    u32 ra[k_buckets], hits[k_buckets];
    s32 max_sz[k_buckets];
    const int n = gte_dome_probe_dump(ra, hits, max_sz, k_buckets);
    // Most hits first; equal counts keep their table order.
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && hits[j] > hits[j - 1]; j--) {
            // The three arrays are parallel, so a row must move in all of them. Hits of 5, 9, 9
            // become 9, 9, 5, and the strict comparison keeps the two nines in order.
            std::swap(ra[j], ra[j - 1]);
            std::swap(hits[j], hits[j - 1]);
            std::swap(max_sz[j], max_sz[j - 1]);
        }
    char text[4096];
    int len = json_appendf(text, sizeof text, 0, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // A row takes at most 56 characters, so one begun at 4015 ends by 4071 and leaves room for the
    // closing "]}". The 48 buckets need at most 2688 for their rows; the limit matters once
    // k_buckets grows. Recheck both figures when adding a member to the row.
    for (int i = 0; i < n && len < 4016; i++)
        len = json_appendf(text, sizeof text, len, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "",
                           ra[i], hits[i], max_sz[i]);
    json_appendf(text, sizeof text, len, "]}");
    debug_server_send_line(text);
}

static void cmd_ws_aspect_cone_site(int id, const char* line)
{
    u32 address = 0;
    if (!debug_arg_hex(line, "address", &address)) {
        debug_reply_error(id, "missing address");
        return;
    }
    WsAspectConeSiteDebug d{};
    if (!gpu_ws_get_aspect_cone_site_debug(address, &d)) {
        debug_reply_error(id, "aspect-cone site not configured");
        return;
    }
    // %llu in a variadic call needs exactly unsigned long long, which u64 need not be on each
    // platform.
    auto ull = [](u64 v) { return static_cast<unsigned long long>(v); };
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, d.address, ull(d.calls), ull(d.identity_43), ull(d.vanilla_keep), ull(d.visible_keep),
                          ull(d.guard_keep), ull(d.hysteresis_keep), ull(d.outside_reject), ull(d.queue_reject));
}

static void cmd_ws_census(int id, const char* line)
{
    char action[16] = "";
    json_get_str(line, "action", action);
    // The switch takes precedence: with action on or off, start and end are not looked at. Other
    // action text falls through to the dump.
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // The text is known to be "on" or "off" here, so its second letter decides.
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
    // Negative means failure; 0 rows is still a successful reply.
    if (rows < 0) {
        debug_reply_error(id, "census dump: cannot open file");
        return;
    }
    char path[1024];
    // The name goes back inside a JSON string, where a quote or backslash would otherwise end or
    // corrupt it.
    json_escape_string(path, out);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, path,
                          static_cast<unsigned long long>(gpu_ws_census_seq()));
}

static void cmd_tolmar_freshfix(int id, const char* line)
{
    const int on = json_get_int(line, "on", -1), validate = json_get_int(line, "validate", 0);
    // Stored before the validation, so that a request with both arguments validates under the new
    // setting.
    if (on >= 0)
        gpu_ws_tolmar_set_freshfix(on);
    // Without validate these go out as they stand, so a total of 0 with bad -1 also means that no
    // validation ran.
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

// extern is needed because a const object at namespace scope is otherwise local to its file in
// C++. The null pair ends the table, which carries no count, so new commands go above it.
extern const DebugCommand debug_ws_commands[] = {
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_census", cmd_ws_census},
    {"tolmar_freshfix", cmd_tolmar_freshfix},
    {"ws_split", cmd_ws_split},
    {"ws_ui_groups", cmd_ws_ui_groups},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {"ws_dome", cmd_ws_dome},
    {"ws_dome_probe", cmd_ws_dome_probe},
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site},
    {nullptr, nullptr},
};
