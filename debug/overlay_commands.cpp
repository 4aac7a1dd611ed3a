// The debug server's overlay commands: the loader's state, candidates, rings
// and shadow-diff results; dumps of dirty RAM and capture evidence; the
// switches over native overlay execution; the code provider and the call
// memoisation shards. Each is a thin layer over the overlay system's own
// operations.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/json.h"
#include "common/plain_name.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "overlay/autocompile.h"
#include "overlay/datashard.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_calls.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shadow.h"
#include "overlay/overlay_warm.h"
#include "runtime/code_validity.h"
#include "runtime/exceptions.h"
#include "runtime/game_tables.h"
#include "runtime/hash.h"
#include "runtime/memory.h"

namespace {

// Answers the overlay commands of the debug server through a table that pairs each command name
// with a handler taking the request id and the request line. A handler reads its arguments from
// the line, calls the overlay system, and sends its result as one JSON object carrying the same
// id. Short replies are formatted straight into the send call, while long ones grow in a heap
// buffer that debug_reply_send_free takes over. The handlers keep no state of their own: what a
// switch changes lives in the loader, in the data shards or in a global flag, and stays until
// another command changes it.
typedef unsigned long long ull;

// Converts between page numbers in the dirty bitmap and byte offsets in RAM: offset 0x98000 is
// page 152.
constexpr u32 k_page_bytes = 4096;

// A reply of the form head + the text an overlay dump writes + tail, built
// in a heap buffer of size bytes; the dump's buffer is dump_size bytes.
void reply_with_dump(int id, const char* key, int dump_size, int (*dump)(char*, int, u32), u32 arg)
{
    // The "oom" text is handed to the helper, so a null result needs only a return here.
    char* text = debug_reply_buffer(id, (size_t)dump_size, "oom");
    if (!text)
        return;
    text[0] = '\0';
    const int n = dump(text, dump_size, arg);
    // The text is pasted into the reply as a bare value. An empty one would leave nothing after
    // the colon and break the object, so null takes its place.
    if (n <= 0 || text[0] == '\0')
        std::snprintf(text, (size_t)dump_size, "null");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, text);
    // The send call only reads the text while formatting, so the buffer still belongs to this
    // function.
    std::free(text);
}

// These adapters give the loader's dump functions one signature so that reply_with_dump can take
// any of them as a pointer. Those without an address drop the last argument, the others move it to
// the front.
int dump_candidates(char* buf, int size, u32) { return overlay_loader_dump_candidates(buf, size); }
int dump_candidates_at(char* buf, int size, u32 pc) { return overlay_loader_dump_candidates_at(pc, buf, size); }
int dump_lazy_at(char* buf, int size, u32 pc) { return overlay_loader_dump_lazy_at(pc, buf, size); }
int dump_shadow(char* buf, int size, u32) { return overlay_loader_dump_shadow(buf, size); }
int dump_shadow_detail(char* buf, int size, u32) { return overlay_loader_dump_shadow_detail(buf, size); }

// Reply text of an outside string, escaped and cut at about limit characters.
void escaped(char* out, size_t out_size, const char* text, size_t limit)
{
    json_escape_into(JSON_ESCAPE_REPLY, text, std::strlen(text), limit, out, out_size);
}

void cmd_overlay_loader_status(int id, const char*)
{
    int active = 0, valid = 0, regions_checked = 0, region_count = 0, file_found = 0;
    char cache_dir[512] = "", game_id[64] = "";
    u32 regions[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &valid, &regions_checked, cache_dir, sizeof cache_dir, game_id, sizeof game_id,
                              regions, 8, &region_count, &last_crc, &file_found);
    // The folder, id and message may hold any byte: escaped whole, never half an escape.
    char dir_text[800], id_text[400], msg_text[560];
    // Each limit is smaller than its buffer, here 767 of 800. The cut is only approximate, so the
    // spare bytes hold the last escape and the terminator; keep such a gap when changing either
    // number.
    escaped(dir_text, sizeof dir_text, cache_dir, 767);
    escaped(id_text, sizeof id_text, game_id, 383);
    // The loader's message may be a null pointer, which escaped could not measure with strlen, so
    // it becomes an empty text.
    const char* msg = overlay_loader_last_msg();
    escaped(msg_text, sizeof msg_text, msg ? msg : "", 511);

    constexpr int k_size = 8192;
    char* buf = debug_reply_buffer(id, k_size, "oom");
    if (!buf)
        return;
    // Here at carries the length written so far, and each append continues from it. The object
    // stays open through all the groups below and is closed by the static_* group, so new fields
    // have to go in before that one.
    int at = json_appendf(buf, k_size, 0,
                          "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                          "\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\","
                          "\"last_msg\":\"%s\"",
                          id, active, valid, regions_checked, last_crc, file_found, dir_text, id_text, msg_text);
    if (regions_checked > 0) {
        at = json_appendf(buf, k_size, at, ",\"checked\":[");
        // region_count comes from the loader, while the array holds eight entries, so the loop is
        // bounded by both.
        for (int i = 0; i < region_count && i < 8; i++)
            at = json_appendf(buf, k_size, at, "%s\"0x%08X\"", i ? "," : "", regions[i]);
        at = json_appendf(buf, k_size, at, "]");
    }
    u32 loads = 0, invalidations = 0, unlisted = 0, smc_pc = 0, smc_addr = 0, smc_size = 0, modules = 0, reval = 0;
    u64 native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &invalidations, &unlisted, &native, &interp, &stale, &smc_pc, &smc_addr,
                                &smc_size, &modules, &reval);
    at = json_appendf(buf, k_size, at,
                      ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,"
                      "\"unregistered_funcs\":%u,\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,"
                      "\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\","
                      "\"last_write_size\":%u",
                      (int)loads, loads, invalidations, reval, unlisted, (ull)native, (ull)interp, (ull)stale, smc_pc,
                      smc_addr, smc_size);
    int r_valid = 0, r_registered = 0;
    u32 r_blacklists = 0, r_modules = 0, r_crc = 0, r_crc_again = 0;
    u64 rehashes = 0, rehash_misses = 0;
    // Go by the reply keys when reading these values, not by the local names: r_blacklists is sent
    // as r0_writes_since_invalid, and r_registered and r_modules as r0_fn_lo and r0_fn_hi. The
    // argument order ties the two together and has to match the call.
    overlay_loader_get_reload_debug(&r_valid, &r_blacklists, &r_registered, &r_modules, &r_crc, &rehashes,
                                    &rehash_misses, &r_crc_again);
    // The two rehash counts are 64-bit but are sent as 32-bit values, so in the reply they start
    // again from 0 after 4294967295.
    at = json_appendf(buf, k_size, at,
                      ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
                      "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,"
                      "\"last_reval_crc\":\"0x%08X\",\"gen_fastpath\":%llu,\"range_links\":%d,"
                      "\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
                      "\"candidate_overflow\":%llu,\"pair_aliases\":%llu",
                      r_valid, r_blacklists, (u32)r_registered, r_modules, r_crc, (u32)rehashes, (u32)rehash_misses,
                      r_crc_again, (ull)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(),
                      overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
                      overlay_loader_lazy_manifest_overflow(), (ull)overlay_loader_candidate_overflow(),
                      (ull)overlay_loader_pair_aliases());
    u64 defer = 0, delivery = 0, none = 0, sr = 0, cooldown = 0, nested = 0;
    psx_interrupt_delivery_diag(&defer, &delivery, &none, &sr, &cooldown, &nested);
    at = json_appendf(buf, k_size, at,
                      ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                      "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
                      (ull)defer, (ull)delivery, (ull)none, (ull)sr, (ull)cooldown, (ull)nested);
    // The two values are loaded one after the other, so they need not describe the same instant
    // while warming is in progress.
    at = json_appendf(buf, k_size, at, ",\"image_warm_loaded\":%d,\"image_warm_pending\":%d",
                      g_overlay_image_warm_loaded.load(), g_overlay_image_warm_pending.load());
    u64 checks = 0, hits = 0, variant = 0, address = 0, s_rehash = 0, s_miss = 0, s_fast = 0;
    psx_overlay_static_get_stats(&checks, &hits, &variant, &address);
    overlay_loader_static_match_stats(&s_rehash, &s_miss, &s_fast);
    at = json_appendf(buf, k_size, at,
                      ",\"static_checks\":%llu,\"static_hits\":%llu,\"static_variant_misses\":%llu,"
                      "\"static_address_misses\":%llu,\"static_rehashes\":%llu,\"static_crc_misses\":%llu,"
                      "\"static_gen_fastpath\":%llu}",
                      (ull)checks, (ull)hits, (ull)variant, (ull)address, (ull)s_rehash, (ull)s_miss, (ull)s_fast);
    (void)at;
    // This call takes the buffer over; freeing it here as well would free it twice.
    debug_reply_send_free(buf);
}

void cmd_overlay_candidates(int id, const char* line)
{
    u32 pc = 0;
    const bool has_pc = debug_arg_hex(line, "pc", &pc);
    const bool lazy = json_get_int(line, "lazy", 0) != 0;
    // Without a pc the whole candidate list is sent and lazy has no effect. With a pc, lazy
    // chooses between the lazy manifests and the ordinary candidates at that address.
    reply_with_dump(id, "candidates", 64 << 10,
                    !has_pc ? dump_candidates : lazy ? dump_lazy_at : dump_candidates_at, pc);
}

void cmd_overlay_native_ring(int id, const char*)
{
    constexpr int k_ring_size = 2 << 20;
    // Allocated directly instead of through debug_reply_buffer, so the error reply has to be sent
    // by hand.
    char* ring = (char*)std::malloc(k_ring_size);
    if (!ring) {
        debug_reply_error(id, "oom");
        return;
    }
    ring[0] = '\0';
    const int n = overlay_loader_dump_native_ring(ring, k_ring_size);
    if (n <= 0 || ring[0] == '\0')
        std::snprintf(ring, k_ring_size, "null");
    // The second buffer is sized from the text just written, plus 128 bytes for the surrounding
    // object: a ring text of 1000 bytes gets 1128. When the dump wrote nothing, those 128 bytes
    // also hold the word null.
    char* buf = debug_reply_buffer(id, (size_t)(n > 0 ? n : 0) + 128, "oom");
    if (buf) {
        std::snprintf(buf, (size_t)(n > 0 ? n : 0) + 128, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring);
        debug_reply_send_free(buf);
    }
    // Reached whether or not the second buffer was obtained, so the ring text is released on both
    // paths.
    std::free(ring);
}

void cmd_overlay_shadow_dump(int id, const char*) { reply_with_dump(id, "shadow", 256 << 10, dump_shadow, 0); }

void cmd_overlay_shadow_detail(int id, const char*)
{
    reply_with_dump(id, "detail", 8 << 10, dump_shadow_detail, 0);
}

void cmd_overlay_fp_dump(int id, const char* line)
{
    char path[512] = "overlay_fp.json";
    json_get_str(line, "path", path);
    // A plain name in the diagnostics folder only; anything else writes nothing.
    const int entries = overlay_loader_write_fp_file(path);
    char file[1024];
    // The path comes from the request and may contain quotes or backslashes, so it is escaped
    // before it is echoed.
    json_escape_string(file, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, file, entries);
}

void cmd_overlay_cps_probe(int id, const char* line)
{
    u32 addr = 0;
    // The address is optional. A request with one sets the probe and then reads it back; a request
    // without one leaves the probe as it is and only reads its results, which is how to poll it.
    if (debug_arg_hex(line, "addr", &addr))
        overlay_loader_cps_probe_set(addr);
    u32 count = 0, chosen = 0;
    int ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
    const u32 probe_pc = overlay_loader_cps_probe_get(&count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                          id, probe_pc, (ull)count, chosen, ci, nranges, in_range, matched, outcome);
}

void cmd_overlay_native_block(int id, const char* line)
{
    // Clearing comes before adding, so one request with both clear and addr replaces the whole
    // list with that single address. With neither, the command only reports the list.
    if (json_get_int(line, "clear", 0) != 0)
        overlay_loader_native_block_clear();
    u32 addr = 0;
    if (debug_arg_hex(line, "addr", &addr))
        overlay_loader_native_block_add(addr);
    u32 list[OVERLAY_NATIVE_BLOCK_MAX];
    int count = overlay_loader_native_block_list(list, OVERLAY_NATIVE_BLOCK_MAX);
    // The count returned by the loader is not taken as a bound for list; clamping it keeps the
    // loop below inside the array.
    if (count > OVERLAY_NATIVE_BLOCK_MAX)
        count = OVERLAY_NATIVE_BLOCK_MAX;
    // Each address takes 13 bytes with its comma, so 64 of them need 831 besides the head of the
    // reply. Check this size when OVERLAY_NATIVE_BLOCK_MAX grows.
    char buf[1200];
    int at = json_appendf(buf, sizeof buf, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id,
                          count, (ull)overlay_loader_native_block_hits());
    for (int i = 0; i < count; i++)
        at = json_appendf(buf, sizeof buf, at, "%s\"0x%08X\"", i ? "," : "", list[i]);
    json_appendf(buf, sizeof buf, at, "]}");
    debug_server_send_line(buf);
}

void cmd_overlay_native_off(int id, const char*)
{
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}

void cmd_overlay_native_on(int id, const char*)
{
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}

void cmd_overlay_irq_suppress_on(int id, const char*)
{
    // The second argument is the rate limit; 0 means that no check is let through, unlike
    // cmd_overlay_irq_ratelimit, which passes at least 1.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*)
{
    u64 suppressed = 0;
    // The count is read before the switch is thrown, so the reply gives it as it stood while
    // suppression was still set.
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id, (ull)suppressed);
}

void cmd_overlay_irq_ratelimit(int id, const char* line)
{
    int n = json_get_int(line, "n", 1);
    if (n < 1)
        n = 1; // 0 would mean "skip every check"; a rate limit performs at least every one
    overlay_loader_set_irq_suppress(1, (u32)n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void cmd_overlay_diff_on(int id, const char*)
{
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}

void cmd_overlay_diff_off(int id, const char*)
{
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}

void cmd_overlay_native_event_granularity(int id, const char* line)
{
    char mode[32];
    // A request without a mode changes nothing. Any text other than "conservative" selects normal,
    // a misspelt one included, and the reply names the mode that was actually set.
    if (!json_get_str(line, "mode", mode)) {
        debug_reply_error(id, "missing mode (conservative|normal)");
        return;
    }
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    // Has to follow the assignment above, so that the refresh works from the new flag.
    psx_modes_refresh();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

// Writes len RAM bytes as name inside the folder: 1 when the file holds them all.
bool write_region(int dir_fd, const char* name, const u8* bytes, u32 len)
{
    std::FILE* f = plain_file_open_write_in(dir_fd, name);
    if (!f)
        return false;
    const bool wrote = std::fwrite(bytes, 1, len, f) == len;
    // The close comes first in the condition so that it happens even after a short write. Its
    // result counts too, because buffered bytes may fail to reach the file only when they are
    // flushed here.
    return std::fclose(f) == 0 && wrote;
}

void cmd_overlay_dump(int id, const char* line)
{
    char lo_text[32];
    u32 page = 0x98000 / k_page_bytes;
    // The key is looked up as text first, only to learn whether it is present; its number is read
    // separately. A negative number starts at page 0 and others round down to a page, so 622600
    // starts at page 152, the same page used when lo is absent.
    if (json_get_str(line, "lo", lo_text)) {
        const int lo = json_get_int(line, "lo", 0);
        page = lo < 0 ? 0 : (u32)lo / k_page_bytes;
    }
    char dir[512] = "";
    json_get_str(line, "dir", dir);
    if (!dir[0])
        std::snprintf(dir, sizeof dir, "overlays");
    // A folder by a plain name in the diagnostics folder only: otherwise the
    // regions are listed and nothing is written.
    const int dir_fd = plain_dir_open_make(dir);

    constexpr int k_size = 64 << 10;
    char* buf = debug_reply_buffer(id, k_size, "oom");
    if (!buf) {
        // The folder is already open at this point, so leaving early has to close it.
        if (dir_fd >= 0)
            close(dir_fd);
        return;
    }
    const u8* ram = memory_get_ram_ptr();
    // One bitmap word covers 32 pages: page 152 is bit 24 of word 4, which the lambda below finds
    // with p >> 5 and p & 31.
    const u32 pages = dirty_ram_get_bitmap_word_count() * 32;
    const auto dirty = [](u32 p) { return (dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u; };
    int at = json_appendf(buf, k_size, 0, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    int listed = 0;
    // Stops while 256 bytes remain, enough for one more entry and the closing brackets. With very
    // many regions the list therefore ends early but is still a complete object.
    while (page < pages && at < k_size - 256) {
        if (!dirty(page)) {
            page++;
            continue;
        }
        // Neighbouring dirty pages are joined into one region: if 152, 153 and 154 are dirty and
        // 155 is not, the result is offset 0x98000 with size 0x3000.
        const u32 first = page;
        while (page < pages && dirty(page))
            page++;
        const u32 offset = first * k_page_bytes, size = (page - first) * k_page_bytes;
        const u32 crc = crc32_compute(ram + offset, size);
        char name[16];
        // The name is the checksum of the contents, so regions with equal bytes share one file and
        // a region that has changed gets another. Eight digits, the extension and the terminator
        // take 13 of the 16 bytes.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        // A region that could not be written is still listed, with an empty file name, so the
        // reply shows which files can be relied on.
        const bool written = dir_fd >= 0 && write_region(dir_fd, name, ram + offset, size);
        at = json_appendf(buf, k_size, at, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                          listed++ ? "," : "", offset, size, crc, written ? name : "");
    }
    json_appendf(buf, k_size, at, "]}");
    if (dir_fd >= 0)
        close(dir_fd);
    debug_reply_send_free(buf);
}

void cmd_overlay_capture_dump(int id, const char*)
{
    overlay_capture_write_json();
    // The number is the count of capture entries; it does not tell whether writing the file
    // succeeded.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
}

void cmd_overlay_rescan(int id, const char*)
{
    overlay_loader_rescan();
    debug_reply_ok(id);
}

void cmd_autocompile_status(int id, const char*)
{
    u32 enabled = 0;
    int triggers = 0, mult = 0, futile = 0, active = 0, write_state = 0, job = 0, retries = 0, pending = 0,
        attempts = 0;
    u64 dispatch_delta = 0;
    // The third value is called dispatch_delta here but goes out as last_pressure.
    overlay_autocapture_get_status(&enabled, &triggers, &dispatch_delta);
    overlay_autocapture_get_futility(&mult, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &job, &retries, &pending, &attempts);
    const u64 since = overlay_autocapture_ms_since_sample();
    constexpr int k_compile = 4096;
    char* compile = debug_reply_buffer(id, k_compile, "oom");
    if (!compile)
        return;
    const int n = autocompile_status_json(compile, k_compile);
    if (n <= 0 || n >= k_compile)
        std::snprintf(compile, k_compile, "null"); // a cut object would break the reply
    const char* gate = overlay_autocapture_gate_name();
    // Reports a stall when capture is enabled and more than 30 seconds have passed since its last
    // sample: 30001 ms counts, 30000 does not. With capture disabled it stays 0 however long the
    // gap.
    const int wedged = enabled && since > 30000;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}",
        id, enabled ? 1 : 0, (u32)triggers, (u32)futile, (u32)mult, (ull)dispatch_delta,
        (ull)overlay_autocapture_last_insns_delta(), wedged, gate ? gate : "", (ull)since, active, write_state, job,
        (u32)retries, pending, (u32)attempts, compile);
    // The buffer was only an argument of the reply above, so it is freed here and not by
    // debug_reply_send_free.
    std::free(compile);
}

void cmd_autocompile_run(int id, const char*)
{
    // Only the provider starts the recompiler (as a child, without a shell).
    const CodeProvider* provider = code_provider_active();
    // There may be no active provider, or one without a request function; either way nothing is
    // started and the reply says 0.
    const int started = provider && provider->request ? provider->request() : 0;
    char name[1024];
    json_escape_string(name, provider ? provider->name : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, name);
}

void cmd_data_shards(int id, const char* line)
{
    // A missing enable becomes -1, and values other than 0 and 1 are ignored, so such a request
    // only reads the statistics. The switch comes before the read, so the reply describes the
    // state after the change.
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1)
        ds_set_enabled(enable);
    char stats[1024];
    const int n = ds_stats_json(stats, sizeof stats);
    // The text is pasted in as bare members after "ok", not as an object of its own. A cut or
    // empty one would break the whole reply, and null cannot stand in for members, so an error is
    // sent instead.
    if (n <= 0 || n >= (int)sizeof stats) {
        debug_reply_error(id, "stats too long");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

} // namespace

// The null pair marks the end of the table for a reader that has no count, so it must stay last
// and new commands go above it. The extern is there because a const object would otherwise be
// visible only in this file.
extern const DebugCommand debug_overlay_commands[] = {
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"overlay_dump", cmd_overlay_dump},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"overlay_rescan", cmd_overlay_rescan},
    {"autocompile_status", cmd_autocompile_status},
    {"autocompile_run", cmd_autocompile_run},
    {"data_shards", cmd_data_shards},
    {nullptr, nullptr},
};
