// The freeze heartbeat thread, its samples and file, and the CPU block that
// the heartbeat file and freeze dumps share.

#include "debug/freeze_heartbeat.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "common/plain_name.h"
#include "debug/crash_report.h"
#include "debug/crash_report_text.h"
#include "debug/crash_trace.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/freeze_dump.h"
#include "devices/sio_card.h"
#include "devices/sio_diag.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/traps.h"

// Runs a thread that samples the emulator's counters, pausing up to 100 ms between ticks, and
// keeps the last 64 samples in a ring. A tick gathers a FreezeValues, stores a short sample,
// classes it against an older one, lets the policy decide on a freeze dump, and then replaces
// psx_freeze_heartbeat.json. The ring, the policy and the text buffer are statics without a lock,
// so ticks and resets must not overlap; the mutex guards just the stop request. A fatal dump takes
// its own values and goes past both ring and policy.
#define HB_RING 64
#define HB_TEXT_SIZE 65536

// Goes into the JSON unescaped, so a backend name must hold no quotes, backslashes or control
// characters. Names over 31 characters are cut.
static char s_backend[32] = "psx-runtime";
static HeartbeatSample s_ring[HB_RING];
// The head is the slot written next; the count stops at HB_RING, after which each new sample
// replaces the oldest.
static int s_ring_head, s_ring_count;
// Samples since the frame counter last went back (a boot or a reload): the
// comparison only looks at samples of the same run of the counter.
static int s_compare_count;
static FreezeDumpPolicy s_dump_policy;
static int s_last_class;
static char s_text[HB_TEXT_SIZE];
// Never null: freeze_heartbeat_set_source turns null into the default, so the callers need no
// check.
static void (*s_gather)(FreezeValues*) = freeze_values_gather;
static const int* s_present_slow;
static const int* s_present_vsync_off;

// Set before freeze_dump_write is called, because the dump takes its class from here and not from
// an argument.
int s_last_wedge_kind;

// Never destroyed: a process that ends without the stop must not meet a
// joinable thread's destructor.
static std::thread* s_thread;
// Guards s_stop_requested and nothing else.
static std::mutex s_stop_mutex;
static std::condition_variable s_stop_cv;
static bool s_stop_requested;
static std::atomic<int> s_started;

// Keeps the pointers, not the values, so each gather sees the current counts. The two ints must
// stay alive as long as samples are taken; a null pointer reads as 0.
void freeze_heartbeat_watch_present(const int* slow_count, const int* vsync_disabled)
{
    s_present_slow = slow_count;
    s_present_vsync_off = vsync_disabled;
}

void freeze_values_gather(FreezeValues* v)
{
    // Clears the whole struct first, so a field that a getter leaves alone reads as 0 and not as
    // stack garbage.
    std::memset(v, 0, sizeof *v);
    v->wall = (s64)std::time(nullptr);
    // From here on the values are read one after another while emulation goes on, so counters of
    // one sample may lie slightly apart.
    v->frame = s_frame_count;
    v->cycles = psx_get_cycle_count();
    v->cur_fn = g_debug_current_func_addr;
    v->store_pc = g_debug_last_store_pc;
    psx_get_freeze_diag(&v->total_checks, &v->dispatch_count, &v->in_exception, &v->cooldown, &v->exc_entries,
                        &v->exc_reentry);
    sio_get_freeze_diag(&v->sio_irq_pending, &v->sio_irq_countdown, &v->sio_stat, &v->sio_ctrl,
                        &v->sio_card_active);
    v->i_stat = i_stat;
    v->i_mask = i_mask;
    v->mc_max = sio_get_mc_max_state();
    v->tx_writes = sio_get_tx_writes();
    v->dirty_blocks = g_dirty_ram_blocks_run;
    v->dirty_insns = g_dirty_ram_insns_run;
    v->dirty_pump_max_gap = g_dirty_pump_max_gap_insns;
    v->dirty_pump_count = g_dirty_pump_count;
    timers_get_debug(1, &v->t1_count, &v->t1_target, &v->t1_mode, &v->t1_irq_fired);
    psx_bail_ledger_top(&v->bail_top_site, &v->bail_top_wild, &v->bail_top_site_sp, &v->bail_top_guest_sp,
                        &v->bail_top_count, &v->bail_unique);
    v->bail_first_site = g_bail_first_site_ra;
    v->bail_first_wild = g_bail_first_wild_pc;
    v->bail_first_frame = g_bail_first_frame;
    v->bail_first_in_exc = g_bail_first_in_exc;
    v->ra_tw_latched = g_ra_tw_latched;
    v->ra_tw_site = g_ra_tw_site;
    v->ra_tw_pc = g_ra_tw_pc;
    v->ra_tw_prev_ra = g_ra_tw_prev_ra;
    v->ra_tw_frame = g_ra_tw_frame;
    v->ra_tw_in_exc = g_ra_tw_in_exc;
    v->ra_tw_sp = g_ra_tw_sp;
    v->vblank_raise = g_vblank_raise_count;
    v->vblank_deliver = g_vblank_deliver_count;
    v->vblank_ack = g_vblank_ack_count;
    v->irq_deliver = g_irq_deliver_count;
    v->tcp_stall_ms = debug_server_get_tcp_stall_ms();
    v->tcp_drops = debug_server_get_tcp_drops();
    v->bail_first = g_psx_bail_first;
    v->bail_resolved = g_psx_bail_resolved;
    v->bail_flattened = g_psx_bail_flattened;
    v->bail_anomaly = g_psx_bail_anomaly;
    v->present_slow = s_present_slow ? *s_present_slow : 0;
    v->present_vsync_disabled = s_present_vsync_off ? *s_present_vsync_off : 0;
}

void freeze_heartbeat_set_source(void (*gather)(FreezeValues*)) { s_gather = gather ? gather : freeze_values_gather; }

// Forgets samples, policy state and dump numbers, but keeps the backend name, the source and the
// present counters. It touches the tick's statics without a lock, so the heartbeat thread must not
// be running.
void freeze_heartbeat_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    s_ring_head = s_ring_count = s_compare_count = 0;
    s_dump_policy = FreezeDumpPolicy{};
    s_last_class = 0;
    freeze_dump_reset();
}

const FreezeDumpPolicy* freeze_heartbeat_policy(void) { return &s_dump_policy; }
int freeze_heartbeat_last_class(void) { return s_last_class; }
int freeze_heartbeat_ring_count(void) { return s_ring_count; }
const char* freeze_heartbeat_backend(void) { return s_backend; }

// Index 0 is the oldest sample and count - 1 the newest. The pointer leads into the ring itself,
// so its contents change once the slot is reused.
const HeartbeatSample* freeze_heartbeat_ring_at(int i)
{
    if (i < 0 || i >= s_ring_count)
        return nullptr;
    // Adding HB_RING keeps the left side from going negative. A full ring with head 5 maps 0 to
    // slot 5 and 63 to slot 4; a ring with three samples and head 3 maps 0 to slot 0.
    return &s_ring[(s_ring_head - s_ring_count + i + HB_RING) % HB_RING];
}

int freeze_heartbeat_sample_json(const HeartbeatSample* s, char* buf, int size)
{
    // Returns snprintf's length, which is that of the full text even when the buffer cut it, so
    // callers must compare it with the size.
    return std::snprintf(buf, (size_t)size,
                         "{\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,"
                         "\"cur_fn\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\","
                         "\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,"
                         "\"tcp_ms\":%llu}",
                         (long long)s->wall, (unsigned long long)s->frame, (unsigned long long)s->cyc,
                         (unsigned long long)s->exc_re, (unsigned long long)s->dirty_insns, s->cur_fn, s->store_pc,
                         s->i_stat, s->sio_stat, s->sio_ctrl, s->in_exc, s->mc_max, s->t1_count,
                         (unsigned long long)s->t1_irq_fired, (unsigned long long)s->tcp_ms);
}

// Writes three object members without surrounding braces or a trailing comma, so the caller can
// place them last in its own object. Returns the offset of the end of the text.
int hb_format_cpu_scratchpad(char* buf, int size)
{
    // Before a CPU exists a zeroed one stands in, so the members keep the same shape for a reader.
    const CPUState* cpu = debug_cpu_ptr;
    static const CPUState k_zero = {};
    const CPUState* c = cpu ? cpu : &k_zero;
    const u32 sr = c->cop0[12];
    // iec is bit 0 of SR and im2 is bit 10: an SR of 0x00000401 gives 1 for both.
    int at = json_appendf(buf, size, 0,
                          "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":",
                          c->pc, c->hi, c->lo, sr, c->cop0[13], c->cop0[14], sr & 1u, (sr >> 10) & 1u);
    size_t pos = (size_t)at;
    append_word_array(buf, (size_t)size, &pos, c->gpr, 32);
    at = json_appendf(buf, size, (int)pos, "},\n  \"scratchpad\":\"");
    const u8* spad = memory_get_scratchpad_ptr();
    // Each byte becomes two hex digits, high half first: 0x3F gives "3f". The bound leaves space
    // for both digits and the terminator, and a null scratchpad gives an empty string.
    for (int i = 0; i < 1024 && spad && at + 4 < size; i++) {
        buf[at++] = "0123456789abcdef"[spad[i] >> 4];
        buf[at++] = "0123456789abcdef"[spad[i] & 15];
    }
    // The digits above were stored by hand, so the text has no terminator yet.
    buf[at < size ? at : size - 1] = '\0';
    at = json_appendf(buf, size, at, "\",\n  \"ram_peeks\":");
    at += crash_report_ram_peeks_json(buf + at, size - at, 0);
    return json_appendf(buf, size, at, "\n");
}

// Heartbeat text: the header members, the ring, the CPU block. 0 when the header does not fit.
static int compose_heartbeat(const FreezeValues* v)
{
    char* b = s_text;
    const int n = HB_TEXT_SIZE;
    // As the last-run report escapes its reason: the escaped text stays within
    // 383 characters and is never cut inside a UTF-8 sequence.
    char fatal[400] = "null";
    // The global is read once, so the test and the use see the same pointer. Without a reason the
    // bare JSON null stays; with one, fatal becomes a quoted string.
    if (const char* reason = g_psx_fatal_reason) {
        // 383 escaped characters, two quotes and the terminator come to 386 bytes, which fits in
        // the 400.
        report_text::ReportText t = {fatal, sizeof fatal, 0, 0};
        report_text::put(&t, "\"");
        report_text::put_escaped(&t, reason, 383, 1);
        report_text::put(&t, "\"");
    }
    // The mode is split up in the arguments below: bits 8 and 9 are the clock source, bit 4 is the
    // interrupt on target. A mode of 0x0158 prints source 1 and target interrupt 1.
    const u32 mode = v->t1_mode;
    // Format and arguments must stay in the same order. The dump limit of 2 is literal text here
    // and is not read from s_dump_policy.
    int at = std::snprintf(
        b, (size_t)n,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
        "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%d,\n  \"in_exception\":%d,\n  \"post_exception_cooldown\":%d,\n"
        "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_irq_pending\":%d,\n"
        "  \"sio_irq_countdown\":%u,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
        "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%u,\n"
        "  \"tx_writes\":%u,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
        "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"t1_count\":\"0x%04X\",\n"
        "  \"t1_target\":\"0x%04X\",\n  \"t1_mode\":\"0x%04X\",\n  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n"
        "  \"t1_irq_fired\":%llu,\n  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n"
        "  \"bail_top_site_sp\":\"0x%08X\",\n  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n"
        "  \"bail_unique_keys\":%u,\n  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n"
        "  \"bail_first_frame\":%u,\n  \"bail_first_in_exc\":%u,\n  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":\"0x%08X\",\n"
        "  \"ra_tw_pc\":\"0x%08X\",\n  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n"
        "  \"ra_tw_sp\":\"0x%08X\",\n  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n"
        "  \"vblank_ack_count\":%llu,\n  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
        "  \"tcp_clients_dropped\":%d,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
        "  \"bail_anomaly\":%llu,\n  \"automatic_freeze_dumps\":%d,\n  \"failed_freeze_dumps\":%d,\n"
        "  \"suppressed_freeze_events\":%d,\n  \"automatic_freeze_dump_limit\":2,\n  \"fatal\":%s,\n",
        s_backend, (long long)v->wall, (unsigned long long)v->frame, (unsigned long long)v->cycles, v->cur_fn,
        v->store_pc, (unsigned long long)v->total_checks, v->dispatch_count, v->in_exception, v->cooldown,
        (unsigned long long)v->exc_entries, (unsigned long long)v->exc_reentry, v->sio_irq_pending,
        v->sio_irq_countdown, v->sio_stat, v->sio_ctrl, v->sio_card_active, v->i_stat, v->i_mask, v->mc_max,
        v->tx_writes, (unsigned long long)v->dirty_blocks, (unsigned long long)v->dirty_insns,
        (unsigned long long)v->dirty_pump_max_gap, (unsigned long long)v->dirty_pump_count, v->t1_count,
        v->t1_target, mode & 0xFFFFu, (mode >> 8) & 3u, (mode >> 4) & 1u, (unsigned long long)v->t1_irq_fired,
        v->bail_top_site, v->bail_top_wild, v->bail_top_site_sp, v->bail_top_guest_sp,
        (unsigned long long)v->bail_top_count, v->bail_unique, v->bail_first_site, v->bail_first_wild,
        v->bail_first_frame, v->bail_first_in_exc, v->ra_tw_latched, v->ra_tw_site, v->ra_tw_pc, v->ra_tw_prev_ra,
        v->ra_tw_frame, v->ra_tw_in_exc, v->ra_tw_sp, (unsigned long long)v->vblank_raise,
        (unsigned long long)v->vblank_deliver, (unsigned long long)v->vblank_ack,
        (unsigned long long)v->irq_deliver, (unsigned long long)v->tcp_stall_ms, v->tcp_drops,
        (unsigned long long)v->bail_first, (unsigned long long)v->bail_resolved,
        (unsigned long long)v->bail_flattened, (unsigned long long)v->bail_anomaly, s_dump_policy.dumps_written,
        s_dump_policy.dumps_failed, s_dump_policy.suppressed, fatal);
    // A cut header would be broken JSON; returning 0 makes the tick leave the previous file in
    // place.
    if (at < 0 || at >= n)
        return 0;
    at = json_appendf(b, n, at, "  \"ring\":[");
    for (int i = 0; i < s_ring_count; i++) {
        char line[512];
        const int len = freeze_heartbeat_sample_json(freeze_heartbeat_ring_at(i), line, sizeof line);
        // Stops before an entry that would not fit whole. The 64 spare bytes cover the separator
        // and indent of this entry and the closing of the array.
        if (at + len + 64 >= n)
            break;
        at = json_appendf(b, n, at, "%s\n    %s", i ? "," : "", line);
    }
    at = json_appendf(b, n, at, "\n  ]");
    // The comma may be written only if members follow it, so the CPU block and its comma are taken
    // or left out together. The 4 bytes held back are for the closing brace, the newline and the
    // terminator.
    if (n - at > 63) {
        at = json_appendf(b, n, at, ",\n");
        at += hb_format_cpu_scratchpad(b + at, n - at - 4);
    } else {
        at = json_appendf(b, n, at, "\n");
    }
    return json_appendf(b, n, at, "}\n");
}

// A temporary file renamed over the heartbeat: a reader never sees half of one.
// No fsync: nothing of the user's is lost with it.
static void write_heartbeat_file(const char* text, int len)
{
    // Both names are relative and so lie in the working directory, which lets rename replace the
    // old file in one step.
    static const char k_tmp[] = "psx_freeze_heartbeat.json.tmp";
    unlink(k_tmp); // whatever stands at the name (a planted link) goes, not what it names
    const int fd = plain_file_open_fd(AT_FDCWD, k_tmp);
    if (fd < 0)
        return;
    int ok = 1;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An error
    // or a zero result gives up on this file.
    for (int done = 0; done < len && ok;) {
        const ssize_t w = write(fd, text + done, (size_t)(len - done));
        ok = w > 0;
        done += w > 0 ? (int)w : 0;
    }
    // close comes first in the condition so that it runs after a failed write too. The rename
    // happens only when everything was written and closed; otherwise the temporary file is removed
    // and the last good heartbeat stays.
    if (close(fd) != 0 || !ok || rename(k_tmp, "psx_freeze_heartbeat.json") != 0)
        unlink(k_tmp);
}

// The order matters: the sample enters the ring before the policy is asked, so a dump of this tick
// includes it, and the text is composed after the dump, so its dump counters already include the
// result.
void freeze_heartbeat_tick(void)
{
    FreezeValues v;
    s_gather(&v);
    HeartbeatSample& s = s_ring[s_ring_head];
    // Must be fetched before the head moves on. It is null for the first sample, which therefore
    // cannot count as going back.
    const HeartbeatSample* prev = s_ring_count ? &s_ring[(s_ring_head + HB_RING - 1) % HB_RING] : nullptr;
    const bool went_back = prev && v.frame < prev->frame;
    // The values are matched to the fields by position, so they must follow the order of the
    // struct. in_exception is reduced to 0 or 1 before it is narrowed to a byte.
    s = HeartbeatSample{v.frame, v.cycles, v.exc_reentry, v.dirty_insns, v.cur_fn, v.store_pc, v.i_stat,
                        v.sio_stat, v.sio_ctrl, (u8)(v.in_exception != 0), (u8)v.mc_max, v.wall, v.tcp_stall_ms,
                        v.t1_count, v.t1_irq_fired};
    s_ring_head = (s_ring_head + 1) % HB_RING;
    if (s_ring_count < HB_RING)
        s_ring_count++;
    // A boot or a reload set the counter back: that is no freeze, so the
    // comparison starts again from this sample.
    s_compare_count = went_back ? 1 : s_compare_count + 1;

    int kind = FREEZE_NONE;
    // Comparing over a distance of D takes D + 1 samples of the same run. If D were 10, the
    // eleventh sample would be the first one compared, with ring index 0. D must stay below
    // HB_RING, or the index turns negative and older is null.
    if (s_compare_count > FREEZE_COMPARE_DISTANCE) {
        const HeartbeatSample* older = freeze_heartbeat_ring_at(s_ring_count - 1 - FREEZE_COMPARE_DISTANCE);
        kind = freeze_classify(&s, older);
    }
    s_last_class = kind;
    // Asked on every tick, including those with FREEZE_NONE, so the policy sees when a freeze ends
    // as well as when it lasts.
    if (freeze_dump_policy_observe(&s_dump_policy, kind, g_psx_fatal_reason != nullptr)) {
        s_last_wedge_kind = kind;
        // The policy is told of failure as well as success, and the heartbeat shows both counts.
        freeze_dump_policy_record_result(&s_dump_policy, freeze_dump_write(&v));
    }
    const int len = compose_heartbeat(&v);
    if (len > 0)
        write_heartbeat_file(s_text, len);
}

static void heartbeat_thread()
{
    std::unique_lock<std::mutex> lock(s_stop_mutex);
    while (!s_stop_requested) {
        // The tick runs without the mutex, so a stop request can be posted while a dump or a file
        // is being written.
        lock.unlock();
        freeze_heartbeat_tick();
        lock.lock();
        // The predicate is checked before sleeping, so a stop posted during the tick is seen even
        // though its notify found nobody waiting. It also sends the thread back to sleep after a
        // spurious wakeup.
        s_stop_cv.wait_for(lock, std::chrono::milliseconds(100), [] { return s_stop_requested; });
    }
}

// Call it from the main thread, since freeze_dump_prepare records the caller as such. A second
// start while running does nothing. The check and the later store of s_started are separate steps,
// so starts and stops must not race each other.
void freeze_heartbeat_start(const char* backend)
{
    if (s_started.load())
        return;
    // Set before the thread exists, because ticks read the name without a lock.
    if (backend && backend[0])
        std::snprintf(s_backend, sizeof s_backend, "%s", backend);
    // Comes before the thread too: a tick may write a dump, which needs the stack walk ready.
    freeze_dump_prepare();
    {
        std::lock_guard<std::mutex> lock(s_stop_mutex);
        // Clears the request left by an earlier stop; otherwise a restarted thread would end at
        // once.
        s_stop_requested = false;
    }
    try {
        s_thread = new std::thread(heartbeat_thread);
    } catch (...) {
        // s_started is still 0 here, so a later start may try again and a stop does nothing.
        return; // no heartbeat this run
    }
    s_started.store(1);
}

void freeze_heartbeat_stop(void)
{
    // A thread cannot join itself, so a call from the heartbeat thread returns without stopping
    // it.
    if (!s_started.load() || !s_thread || s_thread->get_id() == std::this_thread::get_id())
        return;
    {
        // Setting the flag under the mutex closes the gap between the waiter's check and its
        // sleep, in which a notify would be lost.
        std::lock_guard<std::mutex> lock(s_stop_mutex);
        s_stop_requested = true;
    }
    s_stop_cv.notify_all();
    // Waits for a tick in progress to finish, including its dump. After this the ring and the
    // policy may be touched from the calling thread.
    s_thread->join();
    delete s_thread;
    s_thread = nullptr;
    s_started.store(0);
}

int freeze_heartbeat_running(void) { return s_started.load(); }

// Runs on the calling thread and does not need the heartbeat to be started. The reason passed in
// is not used here.
void freeze_heartbeat_fatal_dump(const char*)
{
    static std::atomic<int> s_fatal_dumped;
    // exchange lets exactly one caller through, even when two threads fail together. The flag
    // lasts for the whole process; freeze_heartbeat_reset does not clear it.
    if (s_fatal_dumped.exchange(1))
        return;
    FreezeValues v;
    s_gather(&v);
    s_last_wedge_kind = FREEZE_FATAL;
    // The policy is not told of this dump, so it counts neither as written nor as failed in the
    // heartbeat.
    freeze_dump_write(&v);
}
