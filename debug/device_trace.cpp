// The device trace and its two commands, devtrace_ctl and devtrace_dump.
// It never freezes: past 1048576 records it simply wraps.

#include "debug/device_trace.h"

#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"

// Keeps the latest device records in a ring and hands them to the debug server as JSON. While
// armed, device_trace_note fills the slot that s_seq points at and then advances it, so s_seq is
// both the next record's number and the total since the last reset. The dump command works on a
// copy made by device_trace_get, and the control command changes only the armed flag and the reset
// state.
static DeviceTraceEntry s_ring[DEVICE_TRACE_RING];
static u64 s_seq;
static int s_armed;

void device_trace_arm(int on) { s_armed = on != 0; }
int device_trace_is_armed(void) { return s_armed; }
u64 device_trace_total(void) { return s_seq; }

void device_trace_reset(void)
{
    // s_armed is left as it is, so a running trace carries on from number 0.
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

void device_trace_note(int source, int detail)
{
    if (!s_armed)
        return;
    // The mask acts as a modulo because the ring size is a power of two: record 1048577 lands in
    // slot 1, over record 1.
    s_ring[s_seq & (DEVICE_TRACE_RING - 1)] =
        DeviceTraceEntry{s_seq, parity_host_cycle(), parity_host_frame(), (s32)source, (s32)detail};
    s_seq++;
}

unsigned device_trace_get(DeviceTraceEntry* out, unsigned n)
{
    if (!out || n == 0)
        return 0;
    u64 take = s_seq < DEVICE_TRACE_RING ? s_seq : DEVICE_TRACE_RING;
    take = take < n ? take : n;
    // With s_seq 10 and n 4, take is 4 and records 6, 7, 8 and 9 are copied in that order.
    for (u64 i = 0; i < take; i++)
        out[i] = s_ring[(s_seq - take + i) & (DEVICE_TRACE_RING - 1)];
    return (unsigned)take;
}

const char* device_source_str(int source)
{
    static const char* const names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1",  "spu", "pio"};
    return source >= 0 && source < (int)(sizeof names / sizeof names[0]) ? names[source] : "?";
}

// ---- commands ----

static const int DUMP_BYTES = 0xC00000;
// Leaves 256 bytes at the end of the buffer. The loop tests before each record, so the last one
// and the closing text must fit in them.
static const int DUMP_STOP = 0xBFFF00;

static void cmd_devtrace_ctl(int id, const char* line)
{
    if (json_get_int(line, "reset", 0))
        device_trace_reset();
    // The default -1 means no change, so a request without either key just reports the state.
    const int arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1)
        device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, s_armed,
                          (unsigned long long)s_seq);
}

// A cycle bound: at most 31 characters, base 0; fallback when absent.
static u64 cycle_arg(const char* line, const char* key, u64 fallback)
{
    char text[32];
    return json_get_str(line, key, text) ? std::strtoull(text, nullptr, 0) : fallback;
}

// The newest count records are copied first and filtered afterwards, so
// fewer than count may be emitted although older matches exist.
static void cmd_devtrace_dump(int id, const char* line)
{
    int count = json_get_int(line, "count", 65536);
    // At least one record keeps the allocation size above zero.
    count = count < 1 ? 1 : count > (int)DEVICE_TRACE_RING ? (int)DEVICE_TRACE_RING : count;
    const u64 lo = cycle_arg(line, "cyc_lo", 0), hi = cycle_arg(line, "cyc_hi", ~0ull);
    const int src = json_get_int(line, "src", -1);
    DeviceTraceEntry* copied = (DeviceTraceEntry*)std::malloc(sizeof(DeviceTraceEntry) * (size_t)count);
    char* buf = copied ? (char*)std::malloc(DUMP_BYTES) : nullptr;
    // A null buf stands for either allocation failing; freeing a null copied is harmless.
    if (!buf) {
        std::free(copied);
        debug_reply_error(id, "oom");
        return;
    }
    const unsigned n = device_trace_get(copied, (unsigned)count);
    int at = json_appendf(buf, DUMP_BYTES, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[",
                          id, (unsigned long long)s_seq, s_armed, n);
    unsigned emitted = 0;
    for (unsigned i = 0; i < n && at < DUMP_STOP; i++) {
        const DeviceTraceEntry& e = copied[i];
        if (e.cycle < lo || e.cycle >= hi || (src >= 0 && e.source != src))
            continue;
        at = json_appendf(buf, DUMP_BYTES, at,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                          emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame,
                          (unsigned)e.source, device_source_str(e.source), (unsigned)e.detail);
        emitted++;
    }
    json_appendf(buf, DUMP_BYTES, at, "],\"emitted\":%u}\n", emitted);
    std::free(copied);
    debug_reply_send_free(buf);
}

extern const DebugCommand debug_devtrace_commands[] = {
    {"devtrace_ctl", cmd_devtrace_ctl},
    {"devtrace_dump", cmd_devtrace_dump},
    {nullptr, nullptr},
};
