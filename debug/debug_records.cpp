// BIOS-call and unknown-dispatch records, and the commands that read them
// beside the BIOS HLE ring, the active BIOS image and the GPU's upload and
// read-back histories. All of it runs on the emulation thread; the last-run
// report reads the unknown-dispatch ring through its accessors without a lock.
//
// The distinct-key tables use open addressing with linear probing and treat
// a zero count (BIOS calls) or a zero target (unknown dispatches) as an empty
// slot; a full table stops counting new keys and the rings go on recording.

#include "debug/debug_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "gpu/gpu_rings.h"
#include "runtime/bios_backend.h"
#include "runtime/bios_hle.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

// Ring sizes are u64 so that sequence numbers are reduced without narrowing. HLE_RING sizes no
// array here: it bounds how far back cmd_hle_dump looks.
static const u64 BIOSCALL_RING = 65536, UNKNOWN_RING = 65536, HLE_RING = 16384;
static const u32 BIOSCALL_UNIQUE = 2048, UNKNOWN_UNIQUE = 1024;
// The stop limits in the loops below are written as plain numbers just under this size, such as
// 0x1FFF00, which is 256 bytes short of it. Changing the size means changing them too.
static const int REPLY_2MIB = 2 * 1024 * 1024;

static BiosCallRecord s_bioscall_ring[BIOSCALL_RING];
// Counts every call since start and is never wrapped; the slot is the sequence modulo the ring
// size. The same scheme serves the unknown-dispatch ring.
static u64 s_bioscall_seq;
// Entries are never removed, so a probe that meets an empty slot can conclude that its key is not
// stored further on.
static struct {
    u32 table, index;
    u64 count;
} s_bioscall_unique[BIOSCALL_UNIQUE];
static int s_bioscall_unique_count;

static UnknownDispatchRecord s_unknown_ring[UNKNOWN_RING];
static u64 s_unknown_seq;
// Unlike the BIOS-call table, this one is consumed and rebuilt by the summary in
// cmd_unknown_dispatch_log.
static struct {
    u32 phys;
    u64 count;
} s_unknown_unique[UNKNOWN_UNIQUE];
static int s_unknown_unique_count;

// Writes the call into the ring, then counts its (table, index) pair. The ring write comes first
// and does not depend on the table, so calls are still recorded once the table is full.
void psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra)
{
    // Once the ring is full this overwrites the oldest record: call 65536 lands in slot 0 again.
    BiosCallRecord& r = s_bioscall_ring[s_bioscall_seq % BIOSCALL_RING];
    // The record carries the sequence before it is incremented, so the first call is number 0 and
    // a stored seq matches the position the dump computes.
    r = BiosCallRecord{s_bioscall_seq,
                       table,
                       index,
                       func,
                       a0,
                       a1,
                       a2,
                       a3,
                       ra,
                       g_debug_current_func_addr,
                       (u32)s_frame_count,
                       (u8)(psx_get_in_exception() ? 1 : 0)};
    s_bioscall_seq++;
    // The multiplication spreads neighbouring indexes over the table, and the shift drops two low
    // bits of the table value. Table 0xA0 with index 0 gives 0x28, so probing starts at slot 40.
    const u32 h = (index * 0x9E3779B1u) ^ (table >> 2);
    for (u32 probe = 0; probe < BIOSCALL_UNIQUE; probe++) {
        auto& slot = s_bioscall_unique[(h + probe) % BIOSCALL_UNIQUE];
        // The empty test must precede the key comparison. An unused slot holds table 0 and index
        // 0, so a call with that very key would otherwise match it and never raise the distinct
        // count.
        if (slot.count == 0) {
            slot.table = table;
            slot.index = index;
            slot.count = 1;
            s_bioscall_unique_count++;
            return;
        }
        if (slot.table == table && slot.index == index) {
            slot.count++;
            return;
        }
    }
}

// Adds one to the count of a target, claiming a slot the first time it is seen. The key is
// compared before the empty test, so phys must not be 0: it would match an unused slot. Both
// callers check this.
static void count_unknown(u32 phys)
{
    for (u32 probe = 0; probe < UNKNOWN_UNIQUE; probe++) {
        // Drops the two low bits, so that word-aligned targets use neighbouring slots. 0x80 starts
        // at slot 32; 0x1080 gives 1056, which wraps to 32 as well and moves on to 33 if that is
        // taken.
        auto& slot = s_unknown_unique[((phys >> 2) + probe) % UNKNOWN_UNIQUE];
        if (slot.phys == phys) {
            slot.count++;
            return;
        }
        if (slot.phys == 0) {
            slot.phys = phys;
            slot.count = 1;
            s_unknown_unique_count++;
            return;
        }
    }
}

void psx_unknown_dispatch_record(u32 addr, u32 phys, u32 ra, u32 a0, u32 a1)
{
    // Recorded whatever phys is, zero included; only the distinct count below leaves zero out.
    s_unknown_ring[s_unknown_seq % UNKNOWN_RING] =
        UnknownDispatchRecord{s_unknown_seq, addr, phys, ra, a0, a1, (u32)s_frame_count};
    s_unknown_seq++;
    // A target of 0 would read as an empty slot: it is never counted as distinct.
    if (phys != 0)
        count_unknown(phys);
}

// Takes a sequence number and reduces it to a slot, so 65537 reads slot 1. The record is returned
// by value, so a later dispatch does not change what the caller holds. A slot not yet written
// reads as zeros.
UnknownDispatchRecord crash_trace_unknown_get(u32 index) { return s_unknown_ring[index % UNKNOWN_RING]; }
u64 crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
u64 unknown_dispatch_total(void) { return s_unknown_seq; }
int unknown_dispatch_unique_count(void) { return s_unknown_unique_count; }

// ---- commands ----

// The "table" key, strtoul base 0; 0 when absent.
static int table_filter(const char* line, u32* table)
{
    // Returns 1 only when the key is present, which lets a caller tell "no filter" from a filter
    // on table 0.
    char text[32];
    if (!json_get_str(line, "table", text))
        return 0;
    // Base 0 accepts "0xA0" and "160" alike, and reads a leading 0 as octal. Text without a number
    // yields 0, which still counts as a filter. Values beyond 32 bits saturate instead of wrapping
    // onto a real table.
    const unsigned long long v = std::strtoull(text, nullptr, 0);
    *table = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)v;
    return 1;
}

// Without a positive tail it lists the distinct calls with their counts, in slot order; with one
// it lists the newest records, oldest of them first. The index and table filters apply to both
// forms.
static void cmd_bioscall_dump(int id, const char* line)
{
    const int tail = json_get_int(line, "tail", 0);
    const int index = json_get_int(line, "index", -1);
    u32 table = 0;
    const int by_table = table_filter(line, &table);
    // An absent or negative index matches any index, and an absent table any table; when both are
    // given, both must match.
    const auto wanted = [&](u32 t, u32 i) {
        if (index >= 0)
            return i == (u32)index && (!by_table || t == table);
        return !by_table || t == table;
    };
    char* buf = debug_reply_buffer(id, REPLY_2MIB, "oom");
    if (!buf)
        return;
    int at, n = 0;
    if (tail < 1) {
        at = json_appendf(buf, REPLY_2MIB, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                          (unsigned long long)s_bioscall_seq, s_bioscall_unique_count);
        for (const auto& slot : s_bioscall_unique) {
            if (at > 0x1FFF00)
                break;
            if (slot.count == 0 || !wanted(slot.table, slot.index))
                continue;
            // The comma depends on the number of entries written, not on the loop position,
            // because empty and filtered slots are skipped.
            at = json_appendf(buf, REPLY_2MIB, at, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}",
                              n++ ? "," : "", slot.table, slot.index, (unsigned long long)slot.count);
        }
    } else {
        // Cut first to the ring size, then to the calls made so far: tail 100 after 30 calls takes
        // 30 and starts at sequence 0. Filtering comes later, so fewer entries than the reported
        // tail may be listed.
        u64 take = (u64)tail < BIOSCALL_RING ? (u64)tail : BIOSCALL_RING;
        take = take < s_bioscall_seq ? take : s_bioscall_seq;
        at = json_appendf(buf, REPLY_2MIB, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id,
                          (unsigned long long)s_bioscall_seq, (int)take);
        // Starting at the oldest record means that, when the buffer limit ends the loop, it is the
        // newest ones that are left out.
        for (u64 seq = s_bioscall_seq - take; seq < s_bioscall_seq && at <= 0x1FFE00; seq++) {
            const BiosCallRecord& r = s_bioscall_ring[seq % BIOSCALL_RING];
            if (!wanted(r.table, r.index))
                continue;
            at = json_appendf(buf, REPLY_2MIB, at,
                              "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                              "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                              n++ ? "," : "", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2,
                              r.a3, r.ra, r.current_func, r.in_exc, r.frame);
        }
    }
    json_appendf(buf, REPLY_2MIB, at, "]}\n");
    debug_reply_send_free(buf);
}

// Empties the distinct-target table and counts the records still in the ring again.
static void rebuild_unknown_unique(void)
{
    // Clearing the whole table also restores the empty slots on which probing relies.
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    // Only records still in the ring can be counted again. After 70000 dispatches the rebuilt
    // counts cover the last 65536, while the total in the replies still says 70000.
    const u64 held = s_unknown_seq < UNKNOWN_RING ? s_unknown_seq : UNKNOWN_RING;
    for (u64 seq = s_unknown_seq - held; seq < s_unknown_seq; seq++) {
        const u32 phys = s_unknown_ring[seq % UNKNOWN_RING].phys;
        if (phys != 0)
            count_unknown(phys);
    }
}

// Without a positive tail it summarises up to 200 targets by frequency; otherwise it lists the
// newest records. The summary uses the count table as its working space, so rebuild_unknown_unique
// must follow it.
static void cmd_unknown_dispatch_log(int id, const char* line)
{
    const int tail = json_get_int(line, "tail", 0);
    char* buf = debug_reply_buffer(id, REPLY_2MIB, "oom");
    if (!buf)
        return;
    int at;
    if (tail < 1) {
        at = json_appendf(buf, REPLY_2MIB, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id,
                          (unsigned long long)s_unknown_seq, s_unknown_unique_count);
        // The most frequent first: each listed target is zeroed so the next pass finds the next.
        for (int listed = 0; listed < 200 && at <= 0x1FFF80; listed++) {
            // Each pass scans the whole table for the largest remaining count. The strict
            // comparison keeps the lower slot on a tie: counts 5, 9, 5 in slots 1, 2, 3 are listed
            // as slots 2, 1, 3.
            int best = -1;
            for (int i = 0; i < (int)UNKNOWN_UNIQUE; i++)
                if (s_unknown_unique[i].phys != 0 && s_unknown_unique[i].count != 0 &&
                    (best < 0 || s_unknown_unique[i].count > s_unknown_unique[best].count))
                    best = i;
            if (best < 0)
                break;
            at = json_appendf(buf, REPLY_2MIB, at, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", listed ? "," : "",
                              s_unknown_unique[best].phys, (unsigned long long)s_unknown_unique[best].count);
            // Only the count is zeroed and phys stays, which is why the scan tests both. Once
            // every count is zero, best remains -1 and the listing ends early.
            s_unknown_unique[best].count = 0;
        }
        rebuild_unknown_unique();
    } else {
        u64 take = (u64)tail < UNKNOWN_RING ? (u64)tail : UNKNOWN_RING;
        take = take < s_unknown_seq ? take : s_unknown_seq;
        at = json_appendf(buf, REPLY_2MIB, 0,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                          (unsigned long long)s_unknown_seq, s_unknown_unique_count, (int)take);
        // Leaves at least 256 bytes free before each entry. An entry takes at most 142 characters,
        // so the closing brackets still fit.
        for (u64 seq = s_unknown_seq - take; seq < s_unknown_seq && at < 2096897; seq++) {
            const UnknownDispatchRecord& r = s_unknown_ring[seq % UNKNOWN_RING];
            at = json_appendf(buf, REPLY_2MIB, at,
                              "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\","
                              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                              seq > s_unknown_seq - take ? "," : "", (unsigned long long)r.seq, r.addr, r.phys, r.ra,
                              r.a0, r.a1, r.frame);
        }
    }
    json_appendf(buf, REPLY_2MIB, at, "]}\n");
    debug_reply_send_free(buf);
}

// Without a positive tail it reports only the backend state and the total. With since, listing
// starts at that sequence and runs to the end; tail must then still be positive, but its size no
// longer matters.
static void cmd_hle_dump(int id, const char* line)
{
    const int tail = json_get_int(line, "tail", 0);
    const int fn = json_get_int(line, "fn", -1);
    const int route = json_get_int(line, "route", -1);
    const int since = json_get_int(line, "since", -1);
    // Read once, so that the range, the reported total and the loop bound agree.
    const u64 total = psx_hle_ring_seq();
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}\n",
                              id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                              psx_bios_hle_boot_turbo_active(), (unsigned long long)total);
        return;
    }
    u64 start;
    if (since < 0) {
        u64 take = (u64)tail < HLE_RING ? (u64)tail : HLE_RING;
        take = take < total ? take : total;
        start = total - take;
    } else {
        start = (u64)since;
        // Moves a start that is too old up to the oldest sequence the ring can hold: since 100
        // with a total of 20000 becomes 3616. A since at or beyond the total gives an empty list.
        if (start + HLE_RING < total)
            start = total - HLE_RING;
    }
    const int size = 8388608;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)start);
    int n = 0, truncated = 0;
    for (u64 seq = start; seq < total; seq++) {
        const HleRingEntry* e = psx_hle_ring_entry(seq);
        // A null entry is skipped like a filtered one. Negative fn and route, the defaults, match
        // everything.
        if (!e || (fn >= 0 && e->fn != (u32)fn) || (route >= 0 && e->route != route))
            continue;
        // Tested after the filters, so truncated is set only when a matching entry was really left
        // out. The limit is 512 bytes short of the buffer. A client can continue with since set
        // just past the last listed seq.
        if (at > 0x7FFE00) {
            truncated = 1;
            break;
        }
        at = json_appendf(buf, size, at,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                          n++ ? "," : "", (unsigned long long)e->seq, (unsigned long long)e->cycle,
                          (unsigned long long)e->cycle_last, e->vec, e->fn, e->a0, e->a1, e->a2, e->a3, e->ra, e->v0,
                          e->repeat, e->tcb, e->exc, e->route);
    }
    json_appendf(buf, size, at, "],\"truncated\":%d}\n", truncated);
    debug_reply_send_free(buf);
}

// Describes the active image and compares its expected word sum with that of the loaded BIOS. A
// match therefore means equal sums; the SHA-256 and CRC are printed from the description and not
// computed here.
static void cmd_bios_info(int id, const char*)
{
    const PsxBiosImage& b = psx_bios_image;
    const u32 loaded = memory_get_bios_checksum();
    // Null name and hash pointers are replaced by empty text, since passing null for %s is
    // undefined.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\","
                          "\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\","
                          "\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                          id, b.name ? b.name : "", b.rom_sha256 ? b.rom_sha256 : "", b.rom_crc32, b.rom_size,
                          (int)b.shipped, b.kernel_lo, b.kernel_hi, b.kernel_rom_offset, b.shell_entry,
                          b.event_return_anchor, b.rom_word_sum, loaded, b.rom_word_sum == loaded);
}

static void cmd_a0_history(int id, const char*)
{
    const int size = 65536;
    char* buf = debug_reply_buffer(id, size, "OOM");
    if (!buf)
        return;
    const int count = gpu_get_a0_count();
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    // Stops 500 bytes short of the buffer, which leaves room for one full entry with its ten stack
    // words and for the closing brackets.
    for (int i = 0; i < count && at < 65036; i++) {
        u16 x = 0, y = 0, w = 0, h = 0;
        u32 w0 = 0, w1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        u32 stack[10] = {};
        // The three getters are asked for the same i, and their results are merged into one entry.
        // The variables are set to zero inside the loop, so nothing carries over from the previous
        // upload.
        gpu_get_a0_history(i, &x, &y, &w, &h, &w0, &w1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        at = json_appendf(buf, size, at,
                          "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                          "\"words\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
                          "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                          i ? "," : "", i, x, y, w, h, w0, w1, (int)words, func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; k++)
            at = json_appendf(buf, size, at, "%s\"0x%08X\"", k ? "," : "", stack[k]);
        at = json_appendf(buf, size, at, "]}");
    }
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

static void cmd_c0_history(int id, const char*)
{
    static char buf[8192]; // one command at a time: no allocation that could fail
    const int size = (int)sizeof buf;
    const int count = gpu_get_c0_count();
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    // The limit is 300 bytes short of the buffer; an entry takes at most 171 characters, so the
    // last one and the closing brackets fit.
    for (int i = 0; i < count && at < 7892; i++) {
        u16 x = 0, y = 0, w = 0, h = 0;
        u32 func = 0, sp = 0, s1 = 0, w0 = 0, w1 = 0, reads = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &reads);
        at = json_appendf(buf, size, at,
                          "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                          i ? "," : "", i, x, y, w, h, func, sp, s1, w0, w1, (int)reads);
    }
    json_appendf(buf, size, at, "]}");
    // Sent with the plain line call because the buffer is static; debug_reply_send_free is for
    // buffers obtained from debug_reply_buffer.
    debug_server_send_line(buf);
}

// Ends with a null pair like the freeze table, and needs extern for the same linkage reason.
extern const DebugCommand debug_record_commands[] = {
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"bioscall_dump", cmd_bioscall_dump},
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"a0_history", cmd_a0_history},
    {"c0_history", cmd_c0_history},
    {nullptr, nullptr},
};
