// The rings are written and read on the emulation thread; a present-shot
// request may come from any thread, so that state sits under a mutex.

#include "host/present_rings.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/atomic_file.h"
#include "common/plain_name.h"
#include "common/png.h"
#include "debug/diagnostics.h"
#include "gpu/widescreen.h"
#include "host/launcher.h"

// Records recent presents and load transitions in two fixed rings, and passes a single screenshot
// request from the thread that asks to the code that presents. Each ring keeps a running total: an
// entry's sequence number is the total before its commit, its slot is that number modulo the ring
// size, and readers compare against the total to learn whether the entry is still held. A shot
// request stores its name under the mutex, the take hands it out once, and the result and count
// are published through atomics that need no lock.
static PresentRingEntry s_pres_ring[kPresentRingSize];
static u64 s_pres_ring_total;
static LoadTransitionEntry s_load_transitions[kLoadTransitionRingSize];
static u64 s_load_transition_total;

static std::mutex s_present_shot_mtx;
static u8 s_present_shot_pending;
static char s_present_shot_path[512];
static std::atomic<u32> s_present_shot_seq;
static std::atomic<u32> s_present_shot_ok;

PresentRingEntry* present_ring_commit(u8 kind, u16 width, u16 height, u16 staged_width)
{
    // The caller gets the ring slot itself, so it can still fill a field left zero here, such as
    // fallback. The slot is reused after 4096 further commits.
    PresentRingEntry* e = &s_pres_ring[s_pres_ring_total % kPresentRingSize];
    *e = PresentRingEntry{};
    GpuWsDebug ws;
    gpu_ws_get_debug(&ws);
    e->frame = (u32)ws.cur_frame;
    e->width = width;
    e->height = height;
    e->staged_width = staged_width;
    e->kind = kind;
    e->nw_extra = (u16)(ws.nw_extra > 0 ? ws.nw_extra : 0);
    e->game_mode = (u8)ws.game_mode;
    e->native43 = (u8)ws.present_native_43;
    // Widened to 64 bits before subtracting; an age that does not fit s32 is stored as 0x7FFFFFFF.
    const s64 tag_age = (s64)ws.cur_frame - ws.last_tag;
    e->tag_age = tag_age >= INT32_MIN && tag_age <= INT32_MAX ? (s32)tag_age : 0x7FFFFFFF;
    // The cast to unsigned turns a negative count into a huge one, so it saturates at 0xFFFF like
    // a real overflow instead of wrapping.
    e->gte_verts = (u16)((u32)ws.gte_prev_verts > 0xFFFFu ? 0xFFFFu : (u32)ws.gte_prev_verts);
    e->overhang = (u16)((u32)ws.ovh_prev > 0xFFFFu ? 0xFFFFu : (u32)ws.ovh_prev);
    s_pres_ring_total++;
    return e;
}

u64 present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(u64 seq, PresentRingEntry* out)
{
    // The order matters: a seq at or past the total is refused before the subtraction could wrap.
    // With a total of 5000, entries 904 to 4999 are readable and 903 has been overwritten.
    if (!out || seq >= s_pres_ring_total || s_pres_ring_total - seq > kPresentRingSize)
        return 0;
    *out = s_pres_ring[seq % kPresentRingSize];
    return 1;
}

const char* present_kind_name(u8 kind)
{
    static const char* const k_names[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? k_names[kind] : "?";
}

void load_transition_commit(u32 host_ms, u32 load_run, int read, int load, int turbo)
{
    LoadTransitionEntry* e = &s_load_transitions[s_load_transition_total % kLoadTransitionRingSize];
    *e = LoadTransitionEntry{};
    e->frame = (u32)s_frame_count;
    e->host_ms = host_ms;
    // Saturates, so a run of 70000 is stored as 65535 rather than 4464.
    e->load_run = (u16)(load_run > 0xFFFF ? 0xFFFF : load_run);
    e->read = read != 0;
    e->load = load != 0;
    e->turbo = turbo != 0;
    s_load_transition_total++;
}

u64 load_transition_total(void) { return s_load_transition_total; }

int load_transition_get(u64 seq, LoadTransitionEntry* out)
{
    if (!out || seq >= s_load_transition_total || s_load_transition_total - seq > kLoadTransitionRingSize)
        return 0;
    *out = s_load_transitions[seq % kLoadTransitionRingSize];
    return 1;
}

int present_shot_request(const char* name)
{
    if (!name || !*name || g_headless)
        return 0;
    // The name arrives from the debug server: a shot never lands outside the working directory.
    if (!plain_file_name(name)) {
        std::fprintf(stderr, "quorvalin: present shot refused: \"%s\" is not a plain file name\n", name);
        return 0;
    }
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    // There is one slot: a second request before the take replaces the first name.
    std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", name);
    s_present_shot_pending = 1;
    return 1;
}

int present_shot_take(char* buf, int size)
{
    if (!buf || size < 1)
        return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending)
        return 0;
    std::snprintf(buf, (std::size_t)size, "%s", s_present_shot_path);
    // Cleared under the same lock as the copy, so one request is handed out once.
    s_present_shot_pending = 0;
    return 1;
}

int present_shot_pending(void)
{
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    return s_present_shot_pending;
}

void present_shot_done(int ok)
{
    // The result is stored before the count rises, so a reader that sees the new count finds this
    // shot's result or a later one.
    s_present_shot_ok.store(ok != 0 ? 1u : 0u);
    s_present_shot_seq.fetch_add(1);
}

u32 present_shot_seq(void) { return s_present_shot_seq.load(); }
u32 present_shot_ok(void) { return s_present_shot_ok.load(); }

int present_shot_write_png(const char* path, const u8* rgb, u32 w, u32 h)
{
    if (!path || !rgb || w == 0 || h == 0)
        return 0;
    // Encoded in memory, then put in place whole: a planted link at the name
    // is replaced, never followed, and a full disk leaves no half picture.
    char* png = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&png, &size);
    if (!f)
        return 0;
    int ok = png_write_rgb(f, rgb, w, h);
    // The memory stream settles png and size only when it is flushed or closed, so the close must
    // come before the write below.
    if (std::fclose(f) != 0)
        ok = 0;
    ok = ok && atomic_file_write(path, png, size);
    // The stream's buffer belongs to the caller and is freed on failure too.
    std::free(png);
    return ok ? 1 : 0;
}

void present_rings_reset_for_tests(void)
{
    // The old entries stay in the arrays; zero totals put them out of the getters' reach.
    s_pres_ring_total = 0;
    s_load_transition_total = 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    s_present_shot_pending = 0;
}
