// The command table that debug_server_poll searches by exact name, and the
// commands of the server itself: ping and quit, the removed run-control
// commands, starv_ring and vram_peek. Families not built yet have no rows, so their
// names get the "unknown command" reply.

#include "debug/debug_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/starvation_ring.h"
#include "gpu/gpu.h"

static void reply_error(int id, const char* text)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

// Reached only by a line whose "cmd" is not ping (a bare line ping): the I/O thread answers the rest.
static void cmd_ping(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)unknown_dispatch_total(),
                          unknown_dispatch_unique_count());
}

// The client gets its ok before the process ends; exit runs the exit handlers.
static void cmd_quit(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    debug_server_flush_reply();
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    std::exit(0);
}

static void cmd_pause(int id, const char*)
{
    reply_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                    "instead of synthesizing a snapshot");
}

static void cmd_continue(int id, const char*)
{
    reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

static void cmd_step(int id, const char*)
{
    reply_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                    "frames synchronously");
}

static void cmd_run_to_frame(int id, const char*)
{
    reply_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                    "buffer instead");
}

// The newest entries (optionally of one kind), listed oldest first.
static void cmd_starv_ring(int id, const char* line)
{
    int count = json_get_int(line, "count", 128);
    count = count < 1 ? 1 : count > 2048 ? 2048 : count;
    const int kind = json_get_int(line, "kind", -1);
    const u64 total = starvation_ring_total();
    if (total == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
        return;
    }
    const int size = 160 * count + 320;
    char* buf = (char*)std::malloc((std::size_t)size);
    StarvationRingEntry* picked = (StarvationRingEntry*)std::malloc(sizeof(StarvationRingEntry) * (std::size_t)count);
    if (!buf || !picked) {
        std::free(buf);
        std::free(picked);
        reply_error(id, "oom");
        return;
    }
    int n = 0;
    StarvationRingEntry e;
    for (u64 seq = total; seq-- > 0 && n < count && starvation_ring_get(seq, &e);)
        if (kind < 0 || e.kind == (u8)(kind & 0xFF))
            picked[n++] = e;
    int at = 0;
    int returned = 0;
    char head[160];
    const int head_len = std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":", id,
                                       (unsigned long long)total);
    // The count goes in front of the list, so the list is written first.
    at = json_appendf(buf, size, at, "\"entries\":[");
    for (int i = n - 1; i >= 0 && size - at >= 192; i--, returned++)
        at = json_appendf(buf, size, at,
                          "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\","
                          "\"store_pc\":\"0x%08X\",\"in_exc\":%u}",
                          returned ? "," : "", (unsigned long long)picked[i].seq, picked[i].kind,
                          (unsigned long long)picked[i].cyc, (unsigned long long)picked[i].us, picked[i].func,
                          picked[i].pc, picked[i].in_exc);
    json_appendf(buf, size, at, "]}");
    if (head_len > 0)
        debug_server_send_fmt("%s%d,%s", head, returned, buf);
    std::free(buf);
    std::free(picked);
}

// Reads an int key into *out (fallback when absent); 0 when the value lies
// outside lo..hi. Coordinates and sizes from a request are bounded here,
// before any arithmetic on them.
static int arg_int_in(const char* line, const char* key, int fallback, int lo, int hi, int* out)
{
    *out = json_get_int(line, key, fallback);
    return *out >= lo && *out <= hi;
}

// A VRAM rectangle of at most 128 x 128 halfwords, row after row, as hex.
// The corner must lie in VRAM and the size within its dimensions; a
// rectangle that runs past the right or bottom edge reads 0 there.
static void cmd_vram_peek(int id, const char* line)
{
    int x, y, w, h;
    if (!arg_int_in(line, "x", 0, 0, 1023, &x) || !arg_int_in(line, "y", 0, 0, 511, &y) ||
        !arg_int_in(line, "w", 8, 0, 1024, &w) || !arg_int_in(line, "h", 1, 0, 512, &h)) {
        reply_error(id, "rect out of range");
        return;
    }
    w = w < 1 ? 1 : w > 128 ? 128 : w;
    h = h < 1 ? 1 : h > 128 ? 128 : h;
    char* hex = (char*)std::malloc((std::size_t)(w * h * 4 + 1));
    if (!hex) {
        reply_error(id, "alloc failed");
        return;
    }
    static const char digits[] = "0123456789abcdef";
    char* at = hex;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            const u16 v = gpu_vram_peek((u32)(x + col), (u32)(y + row));
            for (int shift = 12; shift >= 0; shift -= 4)
                *at++ = digits[(v >> shift) & 0xF];
        }
    *at = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                          hex);
    std::free(hex);
}

static const DebugCommand s_commands[] = {
    {"ping", cmd_ping},
    {"quit", cmd_quit},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"starv_ring", cmd_starv_ring},
    {"vram_peek", cmd_vram_peek},
    {nullptr, nullptr},
};

const DebugCommand* debug_command_find(const char* name)
{
    for (const DebugCommand* c = s_commands; name && c->name; c++)
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}
