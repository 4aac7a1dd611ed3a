// The event ring. Recording is unconditional and allocation-free: it sits on
// every DMA start and completion, every vblank, every CD-ROM response, every
// serial acknowledge and every root-counter interrupt. Event n lives in slot
// n mod 65536 and carries n, so a reader can tell the events held from those
// overwritten.
//
// The commands: event_ring_dump (a file in the working directory),
// event_ring_tail (the newest events inline) and event_ring_clear.

#include "debug/event_ring.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "common/plain_name.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "overlay/overlay_hooks.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interrupts.h"

static EventRingEntry s_ring[EVENT_RING_SIZE];
static u64 s_seq;

static const char k_default_file[] = "event_ring.json";

void event_ring_record_aux(int kind, int detail, u32 aux)
{
    const u64 n = s_seq;
    EventRingEntry& e = s_ring[n & (EVENT_RING_SIZE - 1)];
    e.seq = n;
    s_seq = n + 1;
    e.cycle = psx_get_cycle_count();
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ovl = overlay_loader_get_inprogress();
    e.kind = (u16)kind;
    e.istat = i_stat;
    e.imask = i_mask;
    e.aux = aux;
    // An overlay running under the interpreter's control still counts as the overlay.
    e.mode = overlay_loader_get_inprogress() ? EVENT_MODE_NATIVE_OVERLAY
             : dirty_ram_interp_is_active()  ? EVENT_MODE_INTERP
                                             : EVENT_MODE_STATIC;
    e.detail = (u8)detail;
}

void event_ring_record(int kind, int detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void)
{
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

u64 event_ring_total(void) { return s_seq; }

static const char* kind_name(unsigned kind)
{
    static const char* const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "NONE";
}

static const char* mode_name(unsigned mode)
{
    switch (mode) {
    case EVENT_MODE_STATIC: return "STATIC";
    case EVENT_MODE_NATIVE_OVERLAY: return "NATIVE_OVERLAY";
    case EVENT_MODE_INTERP: return "INTERP";
    default: return "UNKNOWN";
    }
}

// One entry's JSON text in out (512 bytes); its length.
static int format_entry(char out[512], const EventRingEntry& e)
{
    return std::snprintf(out, 512,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":"
                         "\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,"
                         "\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, kind_name(e.kind), mode_name(e.mode),
                         e.pc, e.func, e.ovl, e.istat, e.imask, (unsigned)e.detail, e.aux);
}

int event_ring_dump_file(const char* name)
{
    if (!name)
        name = k_default_file;
    // The name comes from a client: only a plain file here, never through a link.
    if (!plain_file_name(name)) {
        std::fprintf(stderr, "quorvalin: event ring dump refused: not a plain file name\n");
        return -1;
    }
    FILE* f = plain_file_open_write(name);
    if (!f)
        return -1;
    const u64 total = s_seq;
    const u64 first = total > EVENT_RING_SIZE ? total - EVENT_RING_SIZE : 0;
    std::fputc('[', f);
    char entry[512];
    for (u64 n = first; n < total; n++) {
        if (n != first)
            std::fputs(",\n", f);
        format_entry(entry, s_ring[n & (EVENT_RING_SIZE - 1)]);
        std::fputs(entry, f);
    }
    std::fputs("]\n", f);
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed)
        return -1; // a short file is no dump
    return (int)(total - first);
}

int event_ring_dump_json(char* buf, int size, int n)
{
    if (!buf || size < 1)
        return 0;
    if (n < 1)
        n = 256;
    const u64 total = s_seq;
    const u64 held = total < EVENT_RING_SIZE ? total : EVENT_RING_SIZE;
    const u64 want = (u64)n < held ? (u64)n : held;
    int at = json_appendf(buf, size, 0, "{\"total\":%llu,\"events\":[", (unsigned long long)total);
    char entry[512];
    for (u64 seq = total - want; seq < total; seq++) {
        if (at >= size - 600)
            break; // the rest does not fit: the text stays valid without them
        format_entry(entry, s_ring[seq & (EVENT_RING_SIZE - 1)]);
        at = json_appendf(buf, size, at, "%s%s", seq == total - want ? "" : ",", entry);
    }
    return json_appendf(buf, size, at, "]}");
}

// ---- commands ----

static void cmd_event_ring_dump(int id, const char* line)
{
    // One byte more than a plain name may hold, so a longer one is refused, not cut.
    char name[260];
    if (!json_get_str(line, "path", name))
        std::snprintf(name, sizeof name, "%s", k_default_file);
    const int entries = event_ring_dump_file(name);
    if (entries < 0) {
        debug_reply_error(id, "event_ring file open failed");
        return;
    }
    char escaped[1024];
    json_escape_string(escaped, name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

static void cmd_event_ring_tail(int id, const char* line)
{
    int n = json_get_int(line, "n", 64);
    n = n < 1 ? 1 : n > 4000 ? 4000 : n;
    const int size = (n + 2) * 256;
    char* buf = debug_reply_buffer(id, (size_t)size, "alloc failed");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    at += event_ring_dump_json(buf + at, size - at - 1, n);
    json_appendf(buf, size, at, "}");
    debug_reply_send_free(buf);
}

static void cmd_event_ring_clear(int id, const char*)
{
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

extern const DebugCommand debug_event_ring_commands[] = {
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    {nullptr, nullptr},
};
