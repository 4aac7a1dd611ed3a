// The debug server's CD-ROM ring commands: the last delivered sector's bytes,
// the delivered-sector history, the register and interrupt trace, and their
// clears. Records are kept by sequence in slot seq mod capacity; a slot whose
// stored sequence differs from the one sought was overwritten and is skipped.

#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/ring_dump.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"

namespace {

// Answers debug server commands about the CD-ROM with JSON text. The three ring dumps share one
// path: clamp the count, get the ring and its total, find the oldest sequence, open a RingDump,
// append the records that pass, and close it with the number emitted. The two histories run newest
// first, the trace oldest first. The timing and route commands wrap a statistics fragment instead,
// and the table at the end maps command names to handlers.
typedef unsigned long long ull;


// A frame filter: off below 0.
bool frame_passes(u32 frame, int lo, int hi)
{
    // Both ends are inclusive and independent: lo 100 with hi -1 passes frame 100 and later. The
    // sign is tested before the cast because -1 as u32 would be 4294967295.
    return !(lo >= 0 && frame < static_cast<u32>(lo)) && !(hi >= 0 && frame > static_cast<u32>(hi));
}

void cmd_cdrom_sector_dump(int id, const char* line)
{
    const int offset = json_get_int(line, "offset", 0);
    // The upper limit equals the size of the bytes array, so the length asked for never exceeds
    // it; 0 or less becomes 1.
    const int len = debug_clamp(json_get_int(line, "len", 128), 1, 2340);
    u8 bytes[2340];
    CdromLastSectorInfo info{};
    // The reply reports and prints got, not the requested len. A negative offset counts as 0 both
    // here and in the reply.
    const u32 got = cdrom_debug_copy_last_sector(static_cast<u32>(offset < 0 ? 0 : offset), static_cast<u32>(len),
                                                 bytes, &info);
    // Two hex digits for each of up to 2340 bytes, plus 512 for the JSON around them, makes 5192
    // bytes.
    char* buf = debug_reply_buffer(id, 2 * 2340 + 512, "oom");
    if (!buf)
        return;
    // The text stops inside the open hex string, and n is where the digits start. snprintf returns
    // the untruncated length, so n is only a valid position while this header fits in 512 bytes;
    // keep that in mind when adding keys.
    const int n = std::snprintf(buf, 512,
                                "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                                "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                                "\"offset\":%d,\"len\":%u,\"hex\":\"",
                                id, static_cast<int>(info.data_available), static_cast<int>(info.data_pos),
                                static_cast<int>(info.data_length), info.last_lba, static_cast<int>(info.last_size),
                                info.last_frame, info.last_mode, info.raw_available, offset < 0 ? 0 : offset, got);
    debug_hex_bytes(buf + n, bytes, static_cast<int>(got));
    // The closing quote and brace go right after the last digit: for 128 bytes that is n + 256.
    std::snprintf(buf + n + 2 * got, 8, "\"}");
    debug_reply_send_free(buf);
}

void cmd_cdrom_sector_history(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(CDROM_SECTOR_RECORDS));
    u32 lba_arg = 0;
    // Absent, or 0x80000000 and above (negative as a signed LBA): every sector.
    const bool filter = debug_arg_hex(line, "lba", &lba_arg) && lba_arg < 0x80000000u;
    const CdromSectorRecord* ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring);
    const u64 oldest = ring_dump_oldest(total, CDROM_SECTOR_RECORDS);
    // count is at least 1, so the unsigned subtraction cannot wrap: 1 gives 256 and 64 gives
    // 48136. The loop tests d.len against this before each record, so a reply may hold fewer
    // records than count.
    const size_t budget = static_cast<size_t>(count) * 760 - 504;
    RingDump d;
    if (!ring_dump_open(d, id, count, 760, total, oldest))
        return;
    int emitted = 0;
    // seq is one past the record looked at, which lets an unsigned counter reach record 0 without
    // wrapping: with total 10 and oldest 0 it visits 9 down to 0. Skipped records do not use up
    // count.
    for (u64 seq = total; seq > oldest && emitted < count && d.len < budget; seq--) {
        const CdromSectorRecord& r = ring[(seq - 1) % CDROM_SECTOR_RECORDS];
        if (r.seq != seq - 1 || (filter && r.lba != static_cast<s32>(lba_arg)))
            continue;
        // hex has room for 128 bytes as 256 digits and a terminator, so a longer sample is cut
        // here; bytes_len gives the cut length and size the stored one.
        const int held = r.sample_length < 128 ? r.sample_length : 128;
        char hex[257];
        debug_hex_bytes(hex, r.sample, held);
        // The comma depends on emitted, not on seq, so skipped slots leave no stray comma in the
        // array. ring_dump_grown also gets d.size because snprintf returns the length it wanted
        // even when the text was cut.
        d.len = ring_dump_grown(d.len, std::snprintf(
            d.buf + d.len, d.size - d.len,
            "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
            "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
            "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%d,\"hex\":\"%s\"}",
            emitted ? "," : "", static_cast<ull>(r.seq), r.lba, static_cast<int>(r.length), r.frame, r.mode,
            r.raw_available, r.raw_mode, r.file, r.channel, r.submode, r.coding, r.delivered, r.consumed_xa,
            r.not_delivered, held, hex), d.size);
        emitted++;
    }
    ring_dump_close(d, emitted);
}

// Case matters: 'S' is a sector and 's' a skipped one, 'F' a fired interrupt and 'f' a masked one.
// A new kind needs its own case here, or the dump shows it as unknown.
const char* trace_kind(u8 kind)
{
    switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

void cmd_cdrom_trace_dump(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(CDROM_TRACE_ENTRIES));
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const CdromTraceEntry* ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    const u64 oldest = ring_dump_oldest(total, CDROM_TRACE_ENTRIES);
    // Starts count records before the end, or at oldest if that is later: total 1000 and count 256
    // give 744 while oldest is lower. Testing total against count first keeps the subtraction from
    // wrapping.
    const u64 first = total > static_cast<u64>(count) && total - static_cast<u64>(count) > oldest
                          ? total - static_cast<u64>(count)
                          : oldest;
    // A full record takes about 620 bytes, so a budget of 720 each keeps count whole records.
    const size_t budget = static_cast<size_t>(count) * 720 - 144;
    RingDump d;
    if (!ring_dump_open(d, id, count, 720, total, oldest))
        return;
    int emitted = 0;
    // The frame filter only thins this fixed window. Unlike the histories, the loop does not look
    // further back to make up count.
    for (u64 seq = first; seq < total && d.len < budget; seq++) {
        const CdromTraceEntry& e = ring[seq % CDROM_TRACE_ENTRIES];
        if (e.seq != seq || !frame_passes(e.frame, frame_lo, frame_hi))
            continue;
        d.len = ring_dump_grown(d.len, std::snprintf(
            d.buf + d.len, d.size - d.len,
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
            "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,"
            "\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,"
            "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\","
            "\"read_delay\":%d}",
            emitted ? "," : "", static_cast<ull>(e.seq), trace_kind(e.kind), e.address, e.value, e.aux, e.guest_func,
            e.last_store_pc, e.frame, e.i_stat, e.index, e.status, e.request, e.irq_enable, e.irq_flag, e.mode,
            e.param_count, e.response_read, e.response_count, e.data_available, static_cast<int>(e.data_pos),
            static_cast<int>(e.data_length), e.second_response_command, e.second_response_active,
            e.cycles_until_second_response, e.reading, e.read_command, e.read_delay), d.size);
        emitted++;
    }
    ring_dump_close(d, emitted);
}

void cmd_cdrom_command_history(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 128), 1, static_cast<int>(CDROM_COMMAND_RECORDS));
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const CdromCommandRecord* ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring);
    const u64 oldest = ring_dump_oldest(total, CDROM_COMMAND_RECORDS);
    // The smallest count, 1, still leaves 256, and the default of 128 gives 81536.
    const size_t budget = static_cast<size_t>(count) * 640 - 384;
    RingDump d;
    if (!ring_dump_open(d, id, count, 640, total, oldest))
        return;
    int emitted = 0;
    // Goes on past records outside the frame range until count are emitted, the budget is used up
    // or oldest is reached.
    for (u64 seq = total; seq > oldest && emitted < count && d.len < budget; seq--) {
        const CdromCommandRecord& r = ring[(seq - 1) % CDROM_COMMAND_RECORDS];
        if (r.seq != seq - 1 || !frame_passes(r.frame, frame_lo, frame_hi))
            continue;
        // A parameter such as "0x1F" takes six characters with its quotes, and each after the
        // first adds a comma, so 16 of them need 111 plus the terminator. The empty initializer
        // makes a command without parameters print as [].
        char params[16 * 7 + 1] = "";
        int plen = 0;
        // Stops at 16 to stay within params, while param_count in the reply is the stored count.
        for (int i = 0; i < r.param_count && i < 16; i++)
            plen += std::snprintf(params + plen, sizeof params - static_cast<size_t>(plen), "%s\"0x%02X\"",
                                  i ? "," : "", r.params[i]);
        // Origin 'C' prints as exec and 'Q' as queued; other values print as unknown.
        d.len = ring_dump_grown(
            d.len,
            std::snprintf(d.buf + d.len, d.size - d.len,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                          "\"param_count\":%u,\"params\":[%s],\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
                          "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                          "\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
                          "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                          emitted ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame,
                          r.origin == 'C' ? "exec" : r.origin == 'Q' ? "queued" : "unknown", r.command,
                          r.param_count, params, r.status, r.request, r.irq_enable, r.irq_flag, r.mode,
                          r.seek_minute, r.seek_second, r.seek_sector, r.read_minute, r.read_second, r.read_sector,
                          r.read_command, r.reading, r.second_response_command, r.second_response_active,
                          r.queued_command, r.queued_busy, r.guest_func, r.last_store_pc, r.i_stat),
            d.size);
        emitted++;
    }
    ring_dump_close(d, emitted);
}

// "id" and "ok" and then a statistics fragment (keys without braces), +LF.
void reply_with_fragment(int id, const char* fragment)
{
    // The comma before the fragment is fixed, so the fragment must hold at least one key for the
    // line to be valid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, fragment);
}

void cmd_cdrom_timing(int id, const char* line)
{
    // The reset comes before the statistics are read, so the reply shows the state after it. Only
    // the value 1 resets.
    if (json_get_int(line, "reset", 0) == 1)
        cdrom_timing_reset();
    char fragment[2048] = "";
    cdrom_timing_stats_json(fragment, sizeof fragment);
    reply_with_fragment(id, fragment);
}

void cmd_warm_cd_route(int id, const char* line)
{
    const int enable = json_get_int(line, "enable", -1);
    // Without enable, or with a value other than 0 and 1, the setting is left alone and the
    // command just reports. The fragment is built after a change, not before it.
    if (enable == 0 || enable == 1)
        cdrom_warm_route_set_enabled(enable);
    char fragment[512] = "";
    cdrom_warm_route_stats_json(fragment, sizeof fragment);
    reply_with_fragment(id, fragment);
}

// line is unused but stays in the signature, since the command table holds all handlers as one
// function type. Each of the three clears calls the clear function of a single ring.
void cmd_cdrom_trace_clear(int id, const char* line)
{
    (void)line;
    cdrom_debug_clear_trace();
    debug_reply_ok(id);
}

void cmd_cdrom_command_history_clear(int id, const char* line)
{
    (void)line;
    cdrom_debug_clear_command_history();
    debug_reply_ok(id);
}

void cmd_cdrom_sector_history_clear(int id, const char* line)
{
    (void)line;
    cdrom_debug_clear_sector_history();
    debug_reply_ok(id);
}

} // namespace

// A const at namespace scope has internal linkage in C++ by default; extern lets other source
// files link to this table. The null row marks the end, so new commands go above it.
extern const DebugCommand debug_cdrom_commands[] = {
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_timing", cmd_cdrom_timing},
    {"warm_cd_route", cmd_warm_cd_route},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {nullptr, nullptr},
};
