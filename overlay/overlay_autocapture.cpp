// Evidence preservation before CD-ROM DMA, the DMA block registry and the
// periodic autocapture tick. The preserve writer holds a bounded number of
// snapshots: one that keeps failing would otherwise hold 2 MiB + 128 KiB more
// at every load. Past the bound the snapshot is written on the main thread.

#include "overlay/overlay_autocapture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "debug/debug_frames.h"
#include "debug/diagnostics.h"
#include "disc/cdrom.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_loader.h"
#include "platform/clock.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/hash.h"
#include "runtime/memory.h"

namespace {

// Saves evidence of executed guest code to snapshot files, along two paths. Before a DMA
// overwrites executed pages, their snapshot goes to the preserve writer's queue and their bits are
// cleared; once the data has landed, the block is recorded and the cache checked. Separately, the
// tick samples activity, hands a full snapshot to a second writer thread and passes the resulting
// signature to the code provider. A mutex guards the preserve queue, while s_write_state hands
// s_job between tick and writer. At exit, overlay_capture_wait_pending drains both.
constexpr u32 kRegistryMax = 4096;
constexpr u32 kRamEnd = 0x200000;
constexpr u32 kBitmapBytes = 65536;
constexpr int kShutdownAttempts = 5;

// The start offset identifies a record: a later load at the same offset replaces the bytes, while
// overlapping blocks with different offsets coexist.
struct DmaBlockRecord {
    u32 offset;
    u32 length;
    std::vector<u8> bytes;
};
std::vector<DmaBlockRecord> s_registry;

// ---- preserve queue ----
struct PreserveEntry {
    // Owned by the entry until the writer frees it, either written or given up.
    CaptureSnapshot* snapshot;
    u32 attempts;
};
// Never destroyed: a process that exits without the shut-down must not
// terminate in a running thread's destructor.
std::mutex& s_preserve_lock = *new std::mutex;
std::condition_variable& s_preserve_cv = *new std::condition_variable;
std::deque<PreserveEntry>& s_preserve_queue = *new std::deque<PreserveEntry>;
// Snapshots the writer owns, queued or being written (under the lock).
int s_preserve_held;
// Atomic because the writer thread reads it without the lock; null selects the real sleep.
std::atomic<void (*)(u32)> s_preserve_sleep{nullptr};
bool s_preserve_stop;
std::thread& s_preserve_thread = *new std::thread;

// ---- periodic autocapture ----
struct Autocapture {
    int enabled = 0;
    // Where the last tick stopped, as an index into the names of overlay_autocapture_gate_name.
    int gate = 0;
    u64 last_sample_frame = 0, last_sample_ms = 0;
    int sampled = 0;
    u64 last_dispatches = 0, dispatch_delta = 0;
    u64 last_insns = 0, insns_delta = 0;
    u64 next_snapshot_frame = 0, next_snapshot_ms = 0;
    u64 pending_signature = 0;
    u64 request_retry_frame = 0;
    u32 request_attempts = 0;
    u64 last_requested_signature = 0;
    int registered_at_request = -1;
    // Back-off factor for snapshots that lead nowhere: doubles up to 128 and returns to 1 when a
    // request is taken.
    u32 multiplier = 1;
    int futile = 0, triggers = 0;
};
Autocapture S;
std::atomic<int> s_write_state; // 0 idle, 1 writing, 2 written
// Non-null with state 0 means a write that failed or could not start and waits for its retry
// frame.
CaptureSnapshot* s_job;
std::thread& s_writer = *new std::thread;

uint64_t (*s_clock)(void);
const CodeProvider* s_provider;

u64 now_ms() { return s_clock ? s_clock() : platform_monotonic_ns() / 1000000ull; }
const CodeProvider* provider() { return s_provider ? s_provider : code_provider_active(); }
u64 frame_now() { return s_frame_count; }

// Writers yield to the emulation thread.
void lower_priority(const char* name)
{
    // Linux refuses thread names over 15 characters, so the name is cut first:
    // "overlay-preserve-write" becomes "overlay-preserv".
    char short_name[16];
    std::snprintf(short_name, sizeof short_name, "%s", name);
    pthread_setname_np(pthread_self(), short_name);
    const int nice_now = getpriority(PRIO_PROCESS, 0);
    // On Linux the nice value belongs to the thread, so passing gettid slows this writer alone.
    // Nice 0 becomes 5, and 17 stops at 19.
    setpriority(PRIO_PROCESS, (id_t)gettid(), nice_now + 5 > 19 ? 19 : nice_now + 5);
}

u64 write_snapshot(const CaptureSnapshot* s, const char* reason)
{
    // The result serves twice: zero means failure, and for periodic snapshots a non-zero value is
    // the signature for the provider.
    return write_and_commit_snapshot(s->page_words, s->page_bits, s->dispatch_bits, s->exec_bits, s->ram, reason,
                                     s->sequence);
}

void preserve_backoff(u32 ms)
{
    if (void (*sleep)(u32) = s_preserve_sleep.load())
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void preserve_writer_main()
{
    lower_priority("overlay-preserve-write");
    std::unique_lock<std::mutex> lock(s_preserve_lock);
    for (;;) {
        // A stop request does not end the loop while entries remain; the thread returns once the
        // queue is empty.
        s_preserve_cv.wait(lock, [] { return !s_preserve_queue.empty() || s_preserve_stop; });
        if (s_preserve_queue.empty())
            return;
        PreserveEntry entry = s_preserve_queue.front();
        s_preserve_queue.pop_front();
        // The write runs unlocked so the main thread can go on queueing. The entry has left the
        // queue but still counts in s_preserve_held.
        lock.unlock();
        const u64 ok = write_snapshot(entry.snapshot, "preserve-outgoing");
        lock.lock();
        if (ok) {
            capture_snapshot_free(entry.snapshot);
            s_preserve_held--;
            continue;
        }
        entry.attempts++;
        // Without a stop request a failing entry is retried without limit. Attempts made earlier
        // count too: an entry that has already failed four times is dropped at its next failure
        // after the stop.
        if (s_preserve_stop && entry.attempts >= (u32)kShutdownAttempts) {
            std::fputs("quorvalin: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n",
                       stderr);
            capture_snapshot_free(entry.snapshot);
            s_preserve_held--;
            continue;
        }
        // Goes to the back, so one failing snapshot does not keep the others from their turn.
        s_preserve_queue.push_back(entry);
        // The back-off runs at shut-down too, so the last attempts span a
        // short outage instead of coming all at once.
        lock.unlock();
        // Waits 100, 200 and 300 ms after the first three failures, then 1000 ms each time.
        preserve_backoff(entry.attempts <= 3 ? 100 * entry.attempts : 1000);
        lock.lock();
    }
}

bool any_byte(const u8* bits, u32 first, u32 end)
{
    for (u32 i = first; i < end; i++)
        if (bits[i])
            return true;
    return false;
}

void clear_pages(u32 first_page, u32 last_page)
{
    // One bit stands for a 4-byte word, so a bitmap byte covers 32 bytes of RAM and a page takes
    // 128 bytes. Page 3 alone gives first = 384 and end = 512.
    const u32 first = first_page * 4096 >> 5, end = (last_page + 1) * 4096 >> 5;
    std::memset(g_dirty_ram_exec_pc_bitmap + first, 0, end - first);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + first, 0, end - first);
    for (u32 p = first_page; p <= last_page; p++) {
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
        code_validity_store_quiet_page(p);
    }
    g_dirty_ram_exec_clear_gen++;
}

// Reads live RAM and the live bitmaps on the calling thread, so it must finish before the pages
// are cleared and the DMA changes them.
void preserve_sync(u32 first, u32 end)
{
    const u32 words = dirty_ram_get_bitmap_word_count();
    // At least one element is requested, because calloc of zero may return null and would look
    // like a failed allocation.
    u32* page_bits = static_cast<u32*>(std::calloc(words ? words : 1, sizeof(u32)));
    u64 ok = 0;
    if (page_bits) {
        capture_executed_pages(page_bits, words, g_dirty_ram_exec_pc_bitmap, first, end, 1);
        ok = write_and_commit_snapshot(words, page_bits, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                       memory_get_ram_ptr(), "preserve-sync-fallback", overlay_capture_next_sequence());
        std::free(page_bits);
    }
    if (!ok)
        std::fputs("quorvalin: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n", stderr);
}

// Must precede a new start: assigning to a std::thread that is still joinable terminates the
// process.
void join_writer()
{
    if (s_writer.joinable())
        s_writer.join();
}

void count_write_failure(u64 frame)
{
    s_job->retry_count++;
    s_job->retry_frame = frame + overlay_autocapture_retry_delay(s_job->retry_count);
}

bool start_writer()
{
    s_job->result = 0;
    // Set before the thread exists; stored afterwards, it could overwrite the 2 of a writer that
    // finished quickly.
    s_write_state.store(1);
    try {
        s_writer = std::thread([job = s_job] {
            lower_priority("overlay-capture-write");
            // Written before the state becomes 2, so a tick that sees 2 can read the result.
            job->result = write_snapshot(job, "autocap");
            s_write_state.store(2);
        });
        return true;
    } catch (const std::system_error&) {
        s_write_state.store(0);
        return false;
    }
}

void clear_request()
{
    S.pending_signature = 0;
    S.request_retry_frame = 0;
    S.request_attempts = 0;
}

void try_request(u64 frame)
{
    const CodeProvider* p = provider();
    if (!S.pending_signature || frame < S.request_retry_frame || p->busy())
        return;
    const int registered = overlay_loader_registered_count();
    // The same signature with an unchanged registered count means the last request brought nothing
    // new. The signature is dropped and the next snapshot delayed: the first time by 600 frames or
    // 10000 ms, at the limit by 38400 frames or 640000 ms.
    if (S.pending_signature == S.last_requested_signature && registered == S.registered_at_request) {
        S.futile++;
        if (S.multiplier < 128)
            S.multiplier *= 2;
        S.next_snapshot_frame = frame + (u64)S.multiplier * 300;
        S.next_snapshot_ms = now_ms() + (u64)S.multiplier * 5000;
        clear_request();
        return;
    }
    if (p->request()) {
        S.triggers++;
        S.multiplier = 1;
        S.last_requested_signature = S.pending_signature;
        S.registered_at_request = registered;
        clear_request();
    } else {
        // The signature stays pending, so later ticks ask again after 6, 12, 18 and more frames.
        S.request_attempts++;
        S.request_retry_frame = frame + overlay_autocapture_retry_delay(S.request_attempts);
    }
}

} // namespace

// Grows by 6 frames per failure: 1 gives 6, 9 gives 54, and from 10 on it stays at 60.
u32 overlay_autocapture_retry_delay(u32 failures) { return failures >= 10 ? 60 : 6 * failures; }

void overlay_capture_on_dma(u32 offset, u32 length, const u8* bytes)
{
    if (!overlay_capture_enabled() || !length || !bytes)
        return;
    if (!overlay_capture_active()) {
        if (!fntrace_is_game_started())
            return;
        overlay_capture_set_active();
    }
    DmaBlockRecord* found = nullptr;
    for (DmaBlockRecord& r : s_registry)
        if (r.offset == offset) {
            found = &r;
            break;
        }
    try {
        if (found) {
            // Reloading identical bytes ends here, without another cache check.
            if (found->length == length && std::memcmp(found->bytes.data(), bytes, length) == 0)
                return;
            // The copy is made before the record changes, so running out of memory leaves the old
            // bytes and length consistent.
            std::vector<u8> copy(bytes, bytes + length);
            found->bytes.swap(copy);
            found->length = length;
        } else {
            // A full registry refuses new offsets, and their cache check with them; known offsets
            // can still be updated.
            if (s_registry.size() >= kRegistryMax)
                return;
            s_registry.push_back(DmaBlockRecord{offset, length, std::vector<u8>(bytes, bytes + length)});
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    overlay_loader_check_cache(offset, length, bytes);
}

int overlay_capture_count(void) { return (int)s_registry.size(); }

// Computed from the recorded blocks, not from live RAM; bytes no copied block covers count as
// zero. Blocks starting inside the region are cut at its end: with size 0x100, a block at +0xF0 of
// length 0x40 adds 0x10 bytes.
u32 overlay_capture_get_region_crc(u32 offset, u32 size)
{
    std::vector<u8> buf;
    try {
        buf.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const DmaBlockRecord& r : s_registry)
        if (r.offset >= offset && r.offset - offset < size) {
            const u32 at = r.offset - offset;
            std::memcpy(buf.data() + at, r.bytes.data(), r.length < size - at ? r.length : size - at);
        }
    return crc32_compute(buf.data(), size);
}

int preserve_writer_start(void)
{
    std::lock_guard<std::mutex> lock(s_preserve_lock);
    // A running writer is kept, so callers may call this before each use. After
    // overlay_capture_wait_pending has joined the thread, this starts a new one.
    if (s_preserve_thread.joinable())
        return 1;
    s_preserve_stop = false;
    try {
        s_preserve_thread = std::thread(preserve_writer_main);
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

int overlay_preserve_queue_length(void)
{
    std::lock_guard<std::mutex> lock(s_preserve_lock);
    // Leaves out the snapshot being written at the moment, which s_preserve_held does include.
    return (int)s_preserve_queue.size();
}

void overlay_capture_before_dma(u32 address, u32 length)
{
    if (!overlay_capture_enabled() || !overlay_capture_active() || !length)
        return;
    const u32 first = address & 0x1FF000u;
    // Widened to 64 bits so a huge length cannot wrap. Address 0x80010800 with length 0x1000 gives
    // first 0x10000, end 0x11800, last page 0x11 and range_end 0x12000. A transfer past the end of
    // RAM is clipped there.
    const u64 end = (u64)(address & 0x1FFFFFu) + length;
    u32 last_page, range_end;
    if (end <= kRamEnd) {
        last_page = (u32)((end - 1) / 4096);
        range_end = (last_page + 1) * 4096;
    } else {
        range_end = kRamEnd;
        last_page = 511;
    }
    // With no executed word in the pages there is nothing to save, and the bitmaps are left as
    // they are.
    if (first >= range_end || !any_byte(g_dirty_ram_exec_pc_bitmap, first >> 5, range_end >> 5))
        return;
    // A writer holding its fill (failing, or behind) gets nothing more: the
    // snapshot is written here, so no evidence waits without a bound.
    bool room = false;
    if (preserve_writer_start()) {
        std::lock_guard<std::mutex> lock(s_preserve_lock);
        // The lock is released before the push below, but in between the writer can only lower the
        // count, so the room remains.
        room = s_preserve_held < kPreserveQueueMax;
    }
    CaptureSnapshot* snapshot = room ? capture_snapshot_create(first, range_end) : nullptr;
    if (snapshot) {
        {
            std::lock_guard<std::mutex> lock(s_preserve_lock);
            s_preserve_queue.push_back(PreserveEntry{snapshot, 0});
            s_preserve_held++;
        }
        s_preserve_cv.notify_one();
    } else {
        preserve_sync(first, range_end);
    }
    // Must follow the snapshot, which needs these bits. It runs on both paths, even after a failed
    // write, so old marks are not taken for the incoming code.
    clear_pages(first >> 12, last_page);
}

void overlay_autocapture_set_enabled(int on) { S.enabled = on != 0; }

// Each call advances one stage, checked in this order: a finished write, a job awaiting retry, a
// pending request, then a new sample. An unfinished stage therefore holds back new snapshots.
void overlay_autocapture_tick(void)
{
    const u64 frame = frame_now();
    if (s_write_state.load() == 2) {
        S.gate = 1;
        join_writer();
        s_write_state.store(0);
        // A failed job is kept with its snapshot, and a later tick writes the same data again.
        if (!s_job->result) {
            count_write_failure(frame);
            return;
        }
        S.request_retry_frame = frame;
        S.pending_signature = s_job->result;
        S.request_attempts = 0;
        CaptureSnapshot* done = s_job;
        s_job = nullptr;
        try_request(frame);
        capture_snapshot_free(done);
        return;
    }
    if (s_job) {
        S.gate = 2;
        if (s_write_state.load() != 0 || frame < s_job->retry_frame)
            return;
        if (!start_writer())
            count_write_failure(frame);
        return;
    }
    if (S.pending_signature) {
        S.gate = 3;
        try_request(frame);
        return;
    }
    if (!S.enabled || !overlay_capture_active()) {
        S.gate = 4;
        return;
    }
    if (s_write_state.load() != 0) {
        S.gate = 5;
        return;
    }
    const u64 now = now_ms();
    // Both limits must be unmet to wait, so a sample is due after 120 frames or 2000 ms, whichever
    // comes first.
    if (S.sampled && frame - S.last_sample_frame < 120 && now - S.last_sample_ms < 2000) {
        S.gate = 6;
        return;
    }
    S.sampled = 1;
    S.last_sample_frame = frame;
    S.last_sample_ms = now;
    S.gate = 0;
    S.dispatch_delta = g_dirty_window_dispatches - S.last_dispatches;
    S.last_dispatches = g_dirty_window_dispatches;
    S.insns_delta = g_dirty_ram_insns_run - S.last_insns;
    S.last_insns = g_dirty_ram_insns_run;

    // Either 128 dispatches or 100000 instructions since the last sample is enough activity.
    if ((S.dispatch_delta < 128 && S.insns_delta < 100000) || cdrom_load_in_progress() || provider()->busy())
        return;
    if (frame < S.next_snapshot_frame && now < S.next_snapshot_ms)
        return;
    // Set before the snapshot is created, so a failed allocation or thread start also waits out
    // the interval.
    S.next_snapshot_frame = frame + 300;
    S.next_snapshot_ms = now + 5000;

    s_job = capture_snapshot_create(0, kRamEnd);
    if (!s_job)
        return;
    if (!start_writer()) {
        capture_snapshot_free(s_job);
        s_job = nullptr;
        return;
    }
    // Cleared only once the writer has started; on the failures above the marks survive for the
    // next snapshot.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, kBitmapBytes);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, kBitmapBytes);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    code_validity_store_quiet_all();
    g_dirty_ram_exec_clear_gen++;
}

void overlay_autocapture_shutdown(void)
{
    // State 0 may still have a job waiting for its retry; it is left for
    // overlay_capture_wait_pending.
    if (s_write_state.load() == 0)
        return;
    join_writer();
    capture_snapshot_free(s_job);
    s_job = nullptr;
    s_write_state.store(0);
}

void overlay_capture_wait_pending(void)
{
    if (s_job) {
        join_writer();
        s_write_state.store(0);
        CaptureSnapshot* job = s_job;
        s_job = nullptr;
        bool queued = false;
        // A failed periodic job moves to the preserve queue with a fresh attempt count and so gets
        // that writer's shutdown retries.
        if (!job->result && preserve_writer_start()) {
            std::lock_guard<std::mutex> lock(s_preserve_lock);
            if (s_preserve_held < kPreserveQueueMax) {
                s_preserve_queue.push_back(PreserveEntry{job, 0});
                s_preserve_held++;
                queued = true;
            }
        }
        if (queued) {
            s_preserve_cv.notify_one();
        } else {
            // A writer holding its fill gets no more here either: one last try at once.
            if (!job->result && !write_snapshot(job, "autocap"))
                std::fputs("quorvalin: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n",
                           stderr);
            capture_snapshot_free(job);
        }
    }
    {
        std::lock_guard<std::mutex> lock(s_preserve_lock);
        if (!s_preserve_thread.joinable())
            return;
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        s_preserve_stop = true;
    }
    s_preserve_cv.notify_all();
    // Joined without the lock, which the writer needs to drain its queue; this can block through
    // the back-off waits.
    s_preserve_thread.join();
}

void overlay_autocapture_get_status(u32* enabled, int* triggers, u64* dispatch_delta)
{
    if (enabled)
        *enabled = (u32)S.enabled;
    if (triggers)
        *triggers = S.triggers;
    if (dispatch_delta)
        *dispatch_delta = S.dispatch_delta;
}

u64 overlay_autocapture_last_insns_delta(void) { return S.insns_delta; }

void overlay_autocapture_get_futility(int* multiplier, int* futile_count)
{
    if (multiplier)
        *multiplier = (int)S.multiplier;
    if (futile_count)
        *futile_count = S.futile;
}

const char* overlay_autocapture_gate_name(void)
{
    static const char* const names[] = {"none",     "write-join", "write-retry", "provider-pending",
                                        "disabled", "write-busy", "interval"};
    // "none" also covers a tick that got past the interval check, whether or not it took a
    // snapshot.
    return S.gate >= 0 && S.gate <= 6 ? names[S.gate] : "none";
}

u64 overlay_autocapture_ms_since_sample(void)
{
    const u64 now = now_ms();
    // Gives 0 before the first sample, and also when the clock reads earlier than it, where the
    // subtraction would wrap.
    return !S.sampled || now < S.last_sample_ms ? 0 : now - S.last_sample_ms;
}

void overlay_autocapture_get_gates(int* active, int* write_state, int* job_present, int* job_retries,
                                   int* signature_pending, int* request_attempts)
{
    if (active)
        *active = overlay_capture_active();
    if (write_state)
        *write_state = s_write_state.load();
    if (job_present)
        *job_present = s_job != nullptr;
    if (job_retries)
        *job_retries = s_job ? (int)s_job->retry_count : 0;
    if (signature_pending)
        *signature_pending = S.pending_signature != 0;
    if (request_attempts)
        *request_attempts = (int)S.request_attempts;
}

// Null goes back to the platform's monotonic clock.
void overlay_autocapture_set_clock(uint64_t (*now)(void)) { s_clock = now; }
void overlay_autocapture_set_provider(const CodeProvider* p) { s_provider = p; }

void overlay_autocapture_next_snapshot(u64* frame, u64* ms)
{
    if (frame)
        *frame = S.next_snapshot_frame;
    if (ms)
        *ms = S.next_snapshot_ms;
}

void overlay_preserve_set_sleep(void (*sleep_ms)(u32 ms)) { s_preserve_sleep.store(sleep_ms); }

void overlay_autocapture_reset_for_test(void)
{
    // The writer uses s_job, so it is joined before the job is freed.
    join_writer();
    capture_snapshot_free(s_job);
    s_job = nullptr;
    s_write_state.store(0);
    overlay_capture_wait_pending();
    std::lock_guard<std::mutex> lock(s_preserve_lock);
    for (PreserveEntry& e : s_preserve_queue)
        capture_snapshot_free(e.snapshot);
    s_preserve_queue.clear();
    s_preserve_held = 0;
    s_registry.clear();
    // Also switches autocapture off; the clock, provider and sleep overrides stay set.
    S = Autocapture{};
}
