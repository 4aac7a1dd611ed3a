// The freeze dump writer, its latch and the main thread's stack walk.
//
// The walk: the watching thread sends the main thread a real-time signal; its
// handler fills a static buffer with backtrace() and posts a semaphore. The
// watcher waits a bounded time, so a main thread that cannot take the signal
// gives "[]" instead of a stalled dump. backtrace() runs once at preparation,
// so the handler never loads the unwinder library itself.

#include "debug/freeze_dump.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "common/plain_name.h"

// Output collects here and goes to the file in pieces of this size, so a dump of many megabytes
// needs no buffer of its own length.
#define DUMP_STREAM_SIZE 65536
#define STACK_MAX_FRAMES 128
// How long a walk may take before the dump goes on without it.
#define STACK_WALK_WAIT_MS 500

// 1 while a dump is being written; see freeze_dump_latch_take.
static std::atomic<int> s_dump_in_progress;
static std::atomic<unsigned> s_dump_sequence;
// This and s_cpu_block are used by freeze_dump_write and its helpers alone, under the latch, which
// is what lets them be static.
static char s_stream[DUMP_STREAM_SIZE];
static char s_cpu_block[6144];

static pthread_t s_main_thread;
// A pthread_t has no portable "none" value, so a flag says whether s_main_thread is set.
static int s_have_main_thread;
// Stays 0 until the handler is installed. A walk must not send the signal before that, as the
// default action of a real-time signal ends the process.
static int s_walk_signal;
static sem_t s_walk_done;
static void* s_walk_frames[STACK_MAX_FRAMES];
static volatile sig_atomic_t s_walk_count;
static std::atomic<unsigned> s_walk_ticket; // the walk the handler answers; a late answer is dropped

// ---- stream ----

void freeze_out_flush(FreezeDumpOut* o)
{
    // A write may take only part of the data, so the loop goes on from done. With a negative fd or
    // after a failure the data is discarded.
    size_t done = 0;
    while (done < o->len && o->fd >= 0 && !o->failed) {
        const ssize_t w = write(o->fd, o->buf + done, o->len - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too; otherwise the loop could spin without progress.
        if (w <= 0)
            o->failed = 1;
        else
            done += (size_t)w;
    }
    // Emptied even after a failure, so that freeze_out_write finds room and ends. The caller
    // learns of the loss from failed.
    o->len = 0;
}

void freeze_out_write(FreezeDumpOut* o, const char* s, size_t n)
{
    // Fills the buffer to the brim and flushes only when more is to come. With 65000 of 65536
    // bytes used, a text of 1000 goes in as 536, a flush, then 464. The capacity must not be 0, or
    // no round would make progress.
    while (n) {
        if (o->len == o->cap)
            freeze_out_flush(o);
        const size_t room = o->cap - o->len, take = n < room ? n : room;
        std::memcpy(o->buf + o->len, s, take);
        o->len += take;
        s += take;
        n -= take;
    }
}

void freeze_out_puts(FreezeDumpOut* o, const char* s) { freeze_out_write(o, s, std::strlen(s)); }

void freeze_out_printf(FreezeDumpOut* o, const char* format, ...)
{
    // One call yields at most 2047 characters and anything beyond is cut off, which would break
    // the JSON. Text of unbounded length belongs in freeze_out_puts.
    char line[2048];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0)
        freeze_out_write(o, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

// ---- names, latch ----

int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long wall, unsigned sequence)
{
    if (!buf || !size)
        return 0;
    const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend ? backend : "", wall, sequence);
    // A length equal to size is already a cut name, since the terminator needs a place. Returning
    // 0 then keeps a dump from going to a shortened name.
    return n > 0 && (size_t)n < size;
}

unsigned freeze_dump_sequence(void) { return s_dump_sequence.load(); }
// Numbers begin at 0 again, so only the wall time and backend still tell later names from earlier
// ones.
void freeze_dump_reset(void) { s_dump_sequence.store(0); }

// Never waits: of several threads one changes 0 to 1 and gets 1, the others get 0 at once. Only
// the one that got it may release it.
int freeze_dump_latch_take(void)
{
    int expected = 0;
    return s_dump_in_progress.compare_exchange_strong(expected, 1);
}

void freeze_dump_latch_release(void) { s_dump_in_progress.exchange(0); }

// ---- stack walk ----

static void walk_signal_handler(int, siginfo_t* info, void*)
{
    // The handler can interrupt the main thread between a failed call and its look at errno, so
    // the value is put back at the end.
    const int saved = errno;
    const unsigned ticket = (unsigned)info->si_value.sival_int;
    const int n = backtrace(s_walk_frames, STACK_MAX_FRAMES);
    // A watcher that gave up has moved the ticket on. Posting for it would make the next walk take
    // this answer for its own.
    if (ticket == s_walk_ticket.load()) {
        // The count must be stored before the post, because the watcher reads it as soon as the
        // semaphore lets it through.
        s_walk_count = n;
        sem_post(&s_walk_done);
    }
    errno = saved;
}

// Has to be called on the thread whose stack is wanted. A repeated call only updates that thread;
// the semaphore and handler are set up once.
void freeze_dump_prepare(void)
{
    s_main_thread = pthread_self();
    s_have_main_thread = 1;
    if (s_walk_signal)
        return;
    void* warm[4];
    backtrace(warm, 4); // loads the unwinder now, not in the handler
    sem_init(&s_walk_done, 0, 0);
    struct sigaction sa = {};
    sa.sa_sigaction = walk_signal_handler;
    // SA_SIGINFO delivers the ticket along with the signal, and SA_RESTART lets many interrupted
    // system calls of the main thread carry on rather than fail with EINTR.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    const int sig = SIGRTMIN + 5;
    // Recorded only on success, so a failed installation makes later walks give "[]".
    if (sigaction(sig, &sa, nullptr) == 0)
        s_walk_signal = sig;
}

static int wait_for_walk(void)
{
    // sem_timedwait takes an absolute CLOCK_REALTIME time. Retries after EINTR therefore share one
    // deadline and do not lengthen the wait.
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += (long)STACK_WALK_WAIT_MS * 1000000L;
    // The carry goes into the seconds before the remainder is cut: 800000000 ns plus 500 ms is
    // 1300000000, which becomes one more second and 300000000 ns.
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    for (;;) {
        if (sem_timedwait(&s_walk_done, &until) == 0)
            return 1;
        if (errno != EINTR)
            return 0;
    }
}

// Quotes, backslashes and control characters become underscores; at most 510 characters.
static void put_symbol_name(FreezeDumpOut* o, const char* name)
{
    char clean[512];
    size_t i = 0;
    for (; name[i] && i < 510; i++) {
        // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters;
        // they pass unchanged.
        const unsigned char c = (unsigned char)name[i];
        clean[i] = c == '"' || c == '\\' || c < 0x20 ? '_' : (char)c;
    }
    clean[i] = '\0';
    freeze_out_puts(o, clean);
}

void freeze_dump_main_stack_json(FreezeDumpOut* o)
{
    // Each way out still writes a complete JSON array, so the caller can put a key before it
    // unconditionally. A call on the main thread itself also gives "[]".
    if (!s_have_main_thread || !s_walk_signal || pthread_equal(pthread_self(), s_main_thread)) {
        freeze_out_puts(o, "[]");
        return;
    }
    while (sem_trywait(&s_walk_done) == 0) {
    } // a late answer of an earlier walk
    // fetch_add returns the old value, so the 1 makes this the number now stored, which the
    // handler compares.
    const unsigned ticket = s_walk_ticket.fetch_add(1) + 1;
    union sigval value;
    value.sival_int = (int)ticket;
    if (pthread_sigqueue(s_main_thread, s_walk_signal, value) != 0 || !wait_for_walk()) {
        // Retires the ticket. If walk 5 times out, the counter goes to 6, a late handler carrying
        // 5 does not post, and the next walk is 7.
        s_walk_ticket.fetch_add(1);
        freeze_out_puts(o, "[]");
        return;
    }
    // Works on a copy from here on. Looking up and demangling names takes locks and memory, which
    // a signal handler must not do, so it happens on this thread.
    void* frames[STACK_MAX_FRAMES];
    const int count = s_walk_count;
    std::memcpy(frames, s_walk_frames, sizeof(void*) * (size_t)count);
    freeze_out_puts(o, "[");
    // Frame 0 is the handler itself.
    for (int i = 1, depth = 0; i < count && frames[i]; i++, depth++) {
        const unsigned long long addr = (unsigned long long)(uintptr_t)frames[i];
        freeze_out_printf(o, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", depth ? "," : "", depth, addr);
        Dl_info info;
        // When no module holds the address, the entry has only its depth and address.
        if (dladdr(frames[i], &info)) {
            if (info.dli_sname) {
                int status = -1;
                char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                freeze_out_puts(o, ",\"symbol\":\"");
                // Demangling fails for plain C names, among others; the raw name is written then.
                // free accepts the null pointer left in that case.
                put_symbol_name(o, status == 0 && demangled ? demangled : info.dli_sname);
                std::free(demangled);
                freeze_out_printf(o, "\",\"displacement\":%llu", addr - (unsigned long long)(uintptr_t)info.dli_saddr);
            }
            if (info.dli_fname) {
                freeze_out_puts(o, ",\"module\":\"");
                put_symbol_name(o, info.dli_fname);
                // The offset from the module's load base, which stays the same when the module is
                // loaded elsewhere: base 0x7F0000000000 and address 0x7F0000001234 give 0x1234.
                freeze_out_printf(o, "\",\"rva\":\"0x%llX\"", addr - (unsigned long long)(uintptr_t)info.dli_fbase);
            }
        }
        freeze_out_puts(o, "}");
    }
    freeze_out_puts(o, "]");
}

// ---- the dump ----

static void put_header(FreezeDumpOut* o, const FreezeValues* v)
{
    // Opens the object and ends in a comma, as the next call does. Each of the two must stay
    // within the 2047 characters of freeze_out_printf.
    freeze_out_printf(o,
                      "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
                      "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
                      "  \"total_checks\":%llu,\n  \"dispatch_count\":%d,\n  \"in_exception\":%d,\n"
                      "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
                      "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n"
                      "  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%u,\n  \"tx_writes\":%u,\n",
                      freeze_heartbeat_backend(), (long long)v->wall, (unsigned long long)v->frame,
                      (unsigned long long)v->cycles, v->cur_fn, v->store_pc, (unsigned long long)v->total_checks,
                      v->dispatch_count, v->in_exception, (unsigned long long)v->exc_entries,
                      (unsigned long long)v->exc_reentry, v->sio_stat, v->sio_ctrl, v->sio_card_active, v->i_stat,
                      v->i_mask, v->mc_max, v->tx_writes);
    freeze_out_printf(o,
                      "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
                      "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%d,\n"
                      "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
                      "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%d,\n  \"present_vsync_disabled\":%d,\n"
                      "  \"wedge_kind\":%d,\n  \"wedge_kind_name\":\"%s\",\n",
                      (unsigned long long)v->dirty_blocks, (unsigned long long)v->dirty_insns,
                      (unsigned long long)v->dirty_pump_max_gap, (unsigned long long)v->dirty_pump_count,
                      (unsigned long long)v->tcp_stall_ms, v->tcp_drops, (unsigned long long)v->bail_first,
                      (unsigned long long)v->bail_resolved, (unsigned long long)v->bail_flattened,
                      (unsigned long long)v->bail_anomaly, v->present_slow, v->present_vsync_disabled,
                      s_last_wedge_kind, freeze_class_name(s_last_wedge_kind));
}

// One trace section: its JSON key, the most entries to write, and the function that writes the
// value and returns how many entries it had to drop.
struct DumpExporter {
    const char* key;
    unsigned cap;
    unsigned (*write)(FreezeDumpOut*, unsigned);
};

// The limits are repeated as text in the "caps" member of put_dump_body, so a change here needs
// one there. The array order is the order in the file.
static const DumpExporter k_exporters[] = {
    {"wtrace_all", 262144, debug_server_freeze_dump_wtrace_all_json},
    {"wtrace", 65536, debug_server_freeze_dump_wtrace_json},
    {"frame_history", 3600, debug_server_freeze_dump_frame_history_json},
    {"sio_pc_trace", 65536, debug_server_freeze_dump_sio_pc_json},
    {"thread_trace", 65536, debug_server_freeze_dump_thread_trace_json},
    {"restore_trace", 65536, debug_server_freeze_dump_restore_trace_json},
    {"fn_entry", 65536, debug_server_freeze_dump_fn_entry_json},
    {"dirty_block", 262144, debug_server_freeze_dump_dirty_block_json},
};

// Writes the members in a fixed order. Each part leaves the comma the next one relies on, so a
// section cannot be moved or removed without checking its neighbours.
static void put_dump_body(FreezeDumpOut* o, const FreezeValues* v)
{
    put_header(o, v);
    freeze_out_puts(o, "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                       "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
    freeze_out_puts(o, "  \"heartbeat_ring\":[");
    for (int i = 0, n = freeze_heartbeat_ring_count(); i < n; i++) {
        char line[512];
        const int len = freeze_heartbeat_sample_json(freeze_heartbeat_ring_at(i), line, sizeof line);
        freeze_out_puts(o, i ? ",\n    " : "\n    ");
        // A sample longer than the line buffer is written only as far as it fits, without the
        // terminator.
        freeze_out_write(o, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
    }
    freeze_out_puts(o, "\n  ],\n");
    for (const DumpExporter& e : k_exporters) {
        freeze_out_printf(o, "  \"%s\":", e.key);
        // The exporter writes to the stream directly, so its drop count is known only afterwards
        // and follows as a member of its own.
        const unsigned dropped = e.write(o, e.cap);
        freeze_out_puts(o, ",\n");
        if (dropped) // entries that were mid-write through every try
            freeze_out_printf(o, "  \"%s_dropped\":%u,\n", e.key, dropped);
    }
    // Read once, so both tests below judge the same kind even if another thread changes it
    // meanwhile.
    const int kind = s_last_wedge_kind;
    const bool off_main = s_have_main_thread && !pthread_equal(pthread_self(), s_main_thread);
    freeze_out_puts(o, "  \"main_stack\":");
    if (kind == FREEZE_HARD)
        freeze_dump_main_stack_json(o);
    else
        freeze_out_puts(o, "[]");
    freeze_out_puts(o, ",\n  \"main_stack_samples\":[");
    // For these kinds eight stacks are taken with a 2 ms pause after each, to show where a moving
    // thread spends its time. If every walk times out this takes about 4 seconds. Otherwise the
    // array is empty, but the key is still there.
    if ((kind == FREEZE_REENTRY_STORM || kind == FREEZE_SLOW_FRAMES || kind == FREEZE_SPIN) && off_main) {
        for (int i = 0; i < 8; i++) {
            freeze_out_puts(o, i ? ",\n    " : "\n    ");
            freeze_dump_main_stack_json(o);
            const timespec ms2 = {0, 2000000};
            nanosleep(&ms2, nullptr);
        }
    }
    freeze_out_puts(o, "]");
    freeze_out_puts(o, "\n,\n");
    // Supplies the last members of the object, between the comma above and the closing brace
    // below.
    const int len = hb_format_cpu_scratchpad(s_cpu_block, sizeof s_cpu_block);
    freeze_out_write(o, s_cpu_block, (size_t)len);
    freeze_out_puts(o, "\n}\n");
}

// Returns 1 only when the whole file was written and closed, and 0 at once when another dump is in
// progress.
int freeze_dump_write(const FreezeValues* v)
{
    if (!freeze_dump_latch_take())
        return 0;
    char path[128];
    // The number is used up even if the dump fails, so the next attempt gets a different name.
    const unsigned number = s_dump_sequence.fetch_add(1);
    int ok = 0;
    if (freeze_dump_format_path(path, sizeof path, freeze_heartbeat_backend(), (long long)v->wall, number)) {
        const int fd = plain_file_open_fd(AT_FDCWD, path);
        if (fd >= 0) {
            FreezeDumpOut o = {fd, 0, 0, s_stream, sizeof s_stream};
            put_dump_body(&o, v);
            // Writes out the last, partly filled buffer; freeze_out_write flushes only full ones.
            freeze_out_flush(&o);
            // close comes first so that it runs even after a failed write. Its own error also
            // counts, as it may report a late write failure.
            ok = close(fd) == 0 && !o.failed;
            if (!ok)
                unlink(path);
        }
    }
    // Reached on every path after the latch was taken, and only once the static buffers are no
    // longer in use.
    freeze_dump_latch_release();
    return ok;
}
