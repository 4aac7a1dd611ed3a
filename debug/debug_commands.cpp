// The command table that debug_server_poll searches by exact name, the
// helpers every handler shares, and the commands of the server itself: the
// removed run-control commands, starv_ring and vram_peek. Each family of
// commands keeps its rows beside its handlers; families not built yet have
// no rows, so their names get the "unknown command" reply.

#include "debug/debug_commands.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hex.h"
#include "common/json.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/starvation_ring.h"
#include "gpu/gpu.h"

void debug_reply_error(int id, const char* text)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

void debug_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

char* debug_reply_buffer(int id, size_t size, const char* error_text)
{
    char* buf = (char*)std::malloc(size);
    if (!buf)
        debug_reply_error(id, error_text);
    return buf;
}

void debug_reply_send_free(char* buf)
{
    debug_server_send_line(buf);
    std::free(buf);
}

// The value of a hexadecimal key and whether its text is one number and nothing else.
static int hex_value(const char* line, const char* key, u32* out, bool* exact)
{
    char text[64]; // room for the 63 characters a request's address text may have
    if (!json_get_str(line, key, text))
        return 0;
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits += 2;
    // As a 32-bit strtoul reads it, where the format was born.
    const char* end = nullptr;
    *out = hex_strtoul32(digits, &end);
    *exact = std::isxdigit(static_cast<unsigned char>(digits[0])) && *end == '\0';
    return 1;
}

int debug_arg_hex(const char* line, const char* key, u32* out)
{
    bool exact = false;
    return hex_value(line, key, out, &exact);
}

int debug_arg_hex_exact(const char* line, const char* key, u32* out)
{
    u32 v = 0;
    bool exact = false;
    if (!hex_value(line, key, &v, &exact) || !exact)
        return 0;
    *out = v;
    return 1;
}

void debug_hex_bytes(char* out, const u8* bytes, int n)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < n; i++) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0xF];
    }
    *out = '\0';
}

static void reply_error(int id, const char* text) { debug_reply_error(id, text); }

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

static const DebugCommand s_server_commands[] = {
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"starv_ring", cmd_starv_ring},
    {"vram_peek", cmd_vram_peek},
    {nullptr, nullptr},
};

static const DebugCommand* const s_families[] = {
    debug_frame_commands,
    debug_control_commands,
    s_server_commands,
    debug_record_commands,
    debug_call_commands,
    debug_write_trace_commands,
    debug_read_trace_commands,
    debug_freeze_commands,
    debug_event_ring_commands,
    debug_sio_card_commands,
    debug_evcb_audio_commands,
    debug_heartbeat_commands,
    debug_ws_commands,
    debug_fntrace_commands,
    debug_parity_commands,
    debug_devtrace_commands,
    debug_dirty_ram_commands,
    debug_overlay_commands,
    debug_device_commands,
    debug_cdrom_commands,
    debug_dma_mdec_commands,
    debug_device_ring_commands,
    debug_gpu_gte_commands,
    debug_profile_commands,
    debug_probe_commands,
    debug_register_trace_commands,
    debug_dispatch_commands,
    debug_thread_commands,
};

// The launcher's rows (presentation and the OpenGL renderer), searched last.
static const DebugCommand s_no_commands[] = {{nullptr, nullptr}};
static const DebugCommand* s_host_family = s_no_commands;

void debug_commands_set_host_family(const DebugCommand* rows) { s_host_family = rows ? rows : s_no_commands; }

// Visits every row in search order until visit returns true.
template <typename F> static const DebugCommand* each_command(F visit)
{
    for (const DebugCommand* family : s_families)
        for (const DebugCommand* c = family; c->name; c++)
            if (visit(c))
                return c;
    for (const DebugCommand* c = s_host_family; c->name; c++)
        if (visit(c))
            return c;
    return nullptr;
}

const DebugCommand* debug_command_find(const char* name)
{
    if (!name)
        return nullptr;
    return each_command([name](const DebugCommand* c) { return std::strcmp(c->name, name) == 0; });
}

int debug_command_count(void)
{
    int n = 0;
    each_command([&n](const DebugCommand*) {
        n++;
        return false;
    });
    return n;
}

const DebugCommand* debug_command_at(int index)
{
    return each_command([&index](const DebugCommand*) { return index-- == 0; });
}
