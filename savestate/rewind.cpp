// Rewind: every few frames, at a point the guest can be resumed from, the
// machine is saved as a raw container into the snapshot ring under the
// rewind frame counter, with a 128 x 96 thumbnail of the display. The
// browser shows the thumbnails in a strip; accepting one restores that state
// through the container's check-then-apply, drops every newer snapshot and
// restarts the guest there, so the counter carries on from that tick.
//
// The host frame counts frames and drives the browser; captures and loads
// run from the interrupt check's poll. The load ends in a jump into the
// scheduler, so nothing with a destructor may live in its frames.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <climits>

#include "common/env.h"
#include "devices/mdec.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/scheduler.h"
#include "savestate/boot_state.h"
#include "savestate/netplay.h"
#include "savestate/rewind_internal.h"
#include "savestate/savestate_internal.h"

RewindState g_rewind;

namespace {

constexpr u32 k_first_repeat_ms = 280, k_repeat_ms = 70, k_slide_ms = 180;
// A first container's buffer: room for a raw container without regrowing.
constexpr size_t k_container_capacity = 5242880u;

RewindState& R = g_rewind;

// The nearest step (ascending), a tie going to the smaller.
int snap(long long v, std::initializer_list<int> steps)
{
    int best = *steps.begin();
    for (int s : steps)
        if (std::llabs(v - s) < std::llabs(v - best))
            best = s;
    return best;
}
int snap_interval(long long v) { return snap(v, {1, 4, 8, 12, 15}); }
int snap_depth(long long v) { return snap(v, {50, 100, 150, 200}); }

// The variable's integer value; LLONG_MIN when it is unset, empty or not a number.
long long env_number(const char* name) { return env_decimal(name, LLONG_MIN); }

void resolve(void)
{
    if (R.resolved)
        return;
    R.resolved = true;
    const char* on = std::getenv("PSX_REWIND");
    R.env_enable = on && *on;
    R.enabled = R.env_enable ? on[0] != '0' : R.enabled_pref > 0;
    long long v = env_number("PSX_REWIND_INTERVAL");
    if (v != LLONG_MIN)
        R.interval = snap_interval(v == 0 ? 1 : v < 0 || v > 60 ? 60 : v);
    else
        R.interval = R.interval_pref >= 0 ? R.interval_pref : 15;
    v = env_number("PSX_REWIND_FMV_INTERVAL");
    R.fmv_interval = v == LLONG_MIN ? 4 : v == 0 ? 1 : v < 0 || v > 16 ? 16 : (int)v;
    v = env_number("PSX_REWIND_DEPTH");
    if (v != LLONG_MIN)
        R.depth = snap_depth(v >= 0 && v <= 3 ? 4 : v < 0 || v > 200 ? 200 : v);
    else
        R.depth = R.depth_pref >= 0 ? R.depth_pref : 50;
}

bool ready(void) { return R.enabled == 1 && R.configured && R.ring; }

void note(const char* text, int ms)
{
    const SavestateFrontend* f = savestate_frontend();
    if (f && f->osd_push)
        f->osd_push(text, ms);
}

void release_store(void)
{
    rbe_snap_ring_destroy(R.ring);
    R.ring = nullptr;
    std::free(R.thumbs);
    R.thumbs = nullptr;
    std::free(R.spare);
    R.spare = nullptr;
    R.spare_capacity = 0;
}

void reset_run_state(void)
{
    R.configured = 0;
    R.capacity = R.head = R.count = R.frame = 0;
    R.last_capture = -1;
    R.capture_due = 0;
    R.open = 0;
    R.sel = 0;
    R.anim_dir = 0;
    R.anim_t0 = 0;
    R.slide = 0.0f;
    R.load_pending = 0;
    R.load_tick = 0;
    R.left_was = R.right_was = R.acc_was = R.can_was = 0;
    R.rep_dir = 0;
    R.rep_next = 0;
    R.panel_dirty = 1;
}

// Closing always slides out from the top, unless the panel is already gone.
void close_browser(void)
{
    R.open = 0;
    if (R.slide <= 0.01f && R.anim_dir == 0)
        return;
    R.anim_dir = -1;
    R.anim_t0 = 0;
}

void step(int delta)
{
    const long long last = R.count ? (long long)R.count - 1 : 0;
    long long s = (long long)R.sel + delta;
    R.sel = (u32)(s < 0 ? 0 : s > last ? last : s);
    R.panel_dirty = 1;
}

void request_load(void)
{
    R.load_pending = 1;
    R.load_tick = rewind_thumb_at(R.sel).tick;
    close_browser();
}

// Everything newer than tick leaves the ring and the list (the rest keep their order).
void drop_newer(u32 tick)
{
    rbe_snap_ring_drop_after(R.ring, tick);
    u32 kept = 0;
    for (u32 i = 0; i < R.count; i++) {
        if (rewind_thumb_at(i).tick > tick)
            continue;
        if (kept != i)
            std::memcpy(&rewind_thumb_at(kept), &rewind_thumb_at(i), sizeof(RewindThumb));
        kept++;
    }
    R.count = kept;
    if (R.sel >= R.count)
        R.sel = R.count ? R.count - 1 : 0;
}

// Restores tick's container and restarts the guest there; returns only when
// the snapshot is missing or the container was refused (nothing applied).
void load(CPUState* cpu, u32 tick)
{
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "quorvalin: rewind load needs HLE scheduler\n");
        return;
    }
    u64 size = 0;
    const void* blob = rbe_snap_ring_peek(R.ring, tick, &size);
    if (!blob || !boot_state_load_buffer(blob, (size_t)size, R.bios, R.entry, cpu) ||
        !boot_state_resume_pc_ok(cpu->pc))
        return;
    const u32 pc = cpu->pc;
    drop_newer(tick);
    R.frame = tick;
    R.last_capture = tick;
    R.capture_due = 0;
    R.panel_dirty = 1;
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    const SavestateFrontend* f = savestate_frontend();
    if (f && f->on_loaded)
        f->on_loaded();
    note("Rewind loaded", 1200);
    psx_scheduler_resume_at(pc);
}

void take_thumbnail(RewindThumb& t)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled) {
        std::memset(t.px, 0, sizeof t.px);
        return;
    }
    const int w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    u32* out = t.px;
    for (int y = 0; y < REWIND_THUMB_H; y++)
        for (int x = 0; x < REWIND_THUMB_W; x++)
            *out++ = gpu_display_pixel_argb(&info, x * w / REWIND_THUMB_W, y * h / REWIND_THUMB_H) | 0xFF000000u;
}

// The list entry for tick: its own when it is there, else a new newest one
// (the oldest going when the list is full).
u32 list_slot(u32 tick)
{
    for (u32 i = 0; i < R.count; i++)
        if (rewind_thumb_at(i).tick == tick)
            return i;
    if (R.count == R.capacity) {
        R.head = (R.head + 1) % R.capacity;
        R.count--;
    }
    return R.count++;
}

void capture(CPUState* cpu, u32 hint)
{
    if (!cpu || !R.ring)
        return;
    const u32 tick = R.frame;
    const u32 pc = savestate_pick_resume_pc(cpu, hint);
    // Without a pc to resume from the capture stays due for the next poll.
    if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc))
        return;
    CPUState copy = *cpu;
    copy.pc = pc;
    BootStateWriter w{nullptr, R.spare, 0, R.spare_capacity, 1};
    if (!w.data) {
        w.data = (u8*)std::malloc(k_container_capacity);
        w.capacity = w.data ? k_container_capacity : 0;
    }
    R.spare = nullptr;
    R.spare_capacity = 0;
    if (!boot_state_save_to(&w, &copy, R.bios, R.entry)) {
        R.spare = w.data;
        R.spare_capacity = w.capacity;
        return;
    }
    void* displaced = nullptr;
    u64 displaced_size = 0;
    if (!rbe_snap_ring_store_swap(R.ring, tick, w.data, w.size, &displaced, &displaced_size)) {
        std::free(w.data);
        return;
    }
    R.spare = (u8*)displaced;
    R.spare_capacity = (size_t)displaced_size;
    const u32 at = list_slot(tick);
    RewindThumb& t = rewind_thumb_at(at);
    t.tick = tick;
    take_thumbnail(t);
    R.sel = at;
    R.panel_dirty = 1;
    R.capture_due = 0;
    R.last_capture = R.frame;
}

} // namespace

RewindThumb& rewind_thumb_at(u32 i) { return R.thumbs[(R.head + i) % R.capacity]; }

void psx_rewind_set_enabled(int on)
{
    R.enabled_pref = on ? 1 : 0;
    if (R.resolved && !R.env_enable)
        R.enabled = R.enabled_pref;
}

void psx_rewind_set_interval(int frames)
{
    R.interval_pref = snap_interval(frames);
    if (R.resolved)
        R.interval = R.interval_pref;
}

// A depth given after configuration does not resize the ring.
void psx_rewind_set_depth(int count)
{
    R.depth_pref = snap_depth(count);
    if (R.resolved)
        R.depth = R.depth_pref;
}

void psx_rewind_configure(u32 bios_checksum, u32 entry_pc)
{
    resolve();
    if (R.enabled != 1)
        return;
    release_store();
    reset_run_state();
    R.bios = bios_checksum;
    R.entry = entry_pc;
    R.ring = rbe_snap_ring_create((u32)R.depth);
    R.thumbs = (RewindThumb*)std::calloc((size_t)R.depth, sizeof(RewindThumb));
    if (!R.ring || !R.thumbs) {
        release_store();
        reset_run_state();
        std::fprintf(stderr, "quorvalin: rewind alloc failed — disabled\n");
        R.enabled = 0;
        return;
    }
    R.capacity = (u32)R.depth;
    R.configured = 1;
    std::fprintf(stderr, "quorvalin: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n",
                 (unsigned)R.interval, (unsigned)R.fmv_interval, (unsigned)R.depth,
                 (double)R.interval * R.depth / 60.0);
}

void psx_rewind_shutdown(void)
{
    release_store();
    reset_run_state();
}

void psx_rewind_reset(void)
{
    psx_rewind_shutdown();
    R = RewindState{};
}

int psx_rewind_enabled(void)
{
    resolve();
    return ready() ? 1 : 0;
}

int psx_rewind_note_frame(void)
{
    resolve();
    if (!ready() || R.open || psx_netplay_active())
        return 0;
    R.frame++;
    const bool video = gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
    const int interval = video && R.fmv_interval < R.interval ? R.fmv_interval : R.interval;
    if (R.last_capture < 0 || (long long)R.frame - R.last_capture >= interval)
        R.capture_due = 1;
    return interval;
}

void psx_rewind_poll(CPUState* cpu, u32 resume_hint)
{
    resolve();
    if (!ready())
        return;
    if (R.load_pending) {
        R.load_pending = 0;
        close_browser();
        if (cpu)
            load(cpu, R.load_tick);
        return;
    }
    if (R.capture_due && !R.open && !psx_netplay_active())
        capture(cpu, resume_hint);
}

int psx_rewind_toggle(void)
{
    resolve();
    if (!ready()) {
        note("Rewind is off — enable it in Settings", 1800);
        return 0;
    }
    if (psx_netplay_active()) {
        note("Rewind off during netplay", 1500);
        return 0;
    }
    if (R.open) {
        close_browser();
        return 1;
    }
    R.open = 1;
    R.anim_dir = 1;
    R.anim_t0 = 0;
    // Inputs held while it opens act only once let go.
    R.left_was = R.right_was = R.acc_was = R.can_was = 1;
    R.rep_dir = 0;
    if (R.count)
        R.sel = R.count - 1;
    R.panel_dirty = 1;
    note(R.count ? "Rewind" : "Rewind (no snaps yet)", 1200);
    return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms)
{
    if (!R.open)
        return;
    const bool left_press = left && !R.left_was, right_press = right && !R.right_was;
    const bool accept_press = accept && !R.acc_was, cancel_press = cancel && !R.can_was;
    if (accept_press && !cancel_press && R.count == 0)
        return; // nothing to load
    R.left_was = left != 0;
    R.right_was = right != 0;
    R.acc_was = accept != 0;
    R.can_was = cancel != 0;
    if (cancel_press) {
        close_browser();
        return;
    }
    if (accept_press) {
        request_load();
        return;
    }
    if (left_press || right_press) {
        R.rep_dir = left_press ? -1 : 1;
        step(R.rep_dir);
        R.rep_next = now_ms + k_first_repeat_ms;
        return;
    }
    const int held = left ? -1 : right ? 1 : 0;
    if (held == 0) {
        R.rep_dir = 0;
    } else if (held == R.rep_dir && (s32)(now_ms - R.rep_next) >= 0) {
        step(held);
        R.rep_next = now_ms + k_repeat_ms;
    }
}

int psx_rewind_move(int delta)
{
    if (!R.open)
        return 0;
    step(delta);
    return (int)R.count;
}

int psx_rewind_accept(void)
{
    if (!R.open || R.count == 0)
        return 0;
    request_load();
    return 1;
}

int psx_rewind_cancel(void)
{
    if (!R.open)
        return 0;
    close_browser();
    return 1;
}

int psx_rewind_is_open(void) { return R.open; }
int psx_rewind_needs_present(void) { return R.slide > 0.01f || R.open || R.anim_dir != 0; }
float psx_rewind_slide(void) { return R.slide; }

void psx_rewind_present_tick(u32 now_ms)
{
    if (R.anim_dir == 0)
        return;
    if (R.anim_t0 == 0)
        R.anim_t0 = now_ms ? now_ms : 1;
    float t = now_ms > R.anim_t0 ? (float)(now_ms - R.anim_t0) / (float)k_slide_ms : 0.0f;
    t = t > 1.0f ? 1.0f : t;
    const float e = 1.0f - (1.0f - t) * (1.0f - t);
    const bool opening = R.anim_dir > 0;
    R.slide = opening ? e : 1.0f - e;
    if (opening ? e >= 0.999f : 1.0f - e <= 0.001f) {
        R.slide = opening ? 1.0f : 0.0f;
        R.anim_dir = 0;
        R.anim_t0 = 0;
    }
}

int psx_rewind_overlay_image(void** pixels, int* w, int* h)
{
    const bool shown = R.slide > 0.01f;
    if (pixels)
        *pixels = shown ? (void*)rewind_panel_image() : nullptr;
    if (w)
        *w = shown ? REWIND_PANEL_W : 0;
    if (h)
        *h = shown ? REWIND_PANEL_H : 0;
    return shown ? 1 : 0;
}

u32 psx_rewind_count(void) { return R.count; }
u32 psx_rewind_selected(void) { return R.sel; }

const u32* psx_rewind_thumb(u32 index, u32* out_tick)
{
    if (index >= R.count || !R.thumbs) {
        if (out_tick)
            *out_tick = 0;
        return nullptr;
    }
    const RewindThumb& t = rewind_thumb_at(index);
    if (out_tick)
        *out_tick = t.tick;
    return t.px;
}

u32 psx_rewind_frame(void) { return R.frame; }

u32 psx_rewind_interval(void)
{
    resolve();
    return (u32)R.interval;
}

u32 psx_rewind_fmv_interval(void)
{
    resolve();
    return (u32)R.fmv_interval;
}

u32 psx_rewind_depth(void)
{
    resolve();
    return (u32)R.depth;
}
