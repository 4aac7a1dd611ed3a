// The vblank tick: field flags, per-frame statistics, the per-vblank hooks,
// IRQ 0 and then the host frame, all before the guest sees the interrupt.
// Under netplay the host frame is deferred to the interrupt check instead;
// netplay is never active in this build, so that path stays inert.

#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "mods/mod_hooks.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "savestate/netplay.h"

// On each vblank, gpu_vblank_tick flips the field state, closes the per-frame statistics, raises
// the interrupt and then runs the registered host callback or, while netplay is active, marks a
// present as pending. gpu_vblank_flush_present later works that mark off unless a flush is already
// running, an exception is being handled or netplay asks it to wait. The pending count and the
// flush guard are shared by the deferred-present functions below. Without a callback the tick
// marks nothing, and a flush that passes its checks drops what is pending.
static void (*vblank_callback)(void);
static s32 s_present_pending;
static s32 s_flushing_present;

// An inverted, empty range: the pair carries no meaning until the count is nonzero.
s32 g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = static_cast<s32>(0x80000001u);
s32 g_doff_min_last, g_doff_max_last;
u32 g_doff_cnt_this, g_doff_cnt_last;

GpuSplitTrace split_trace_this, split_trace_last;
u16 split_recent_display_w, split_recent_display_h;
u8 split_recent_left_age = 255, split_recent_right_age = 255;

void gpu_set_vblank_callback(void (*cb)(void)) { vblank_callback = cb; }

void gpu_vblank_reset_split_trace(void)
{
    split_trace_this = split_trace_last = GpuSplitTrace{};
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = 255;
}

// The age saturates at 255, so a side not seen for long cannot wrap to 0 and look fresh: 254
// becomes 255 and stays there.
static u8 age(u8 a, u8 seen) { return seen ? 0 : (a == 255 ? 255 : static_cast<u8>(a + 1)); }

static void roll_split_trace(void)
{
    const GpuSplitTrace t = split_trace_this;
    split_trace_last = t;
    // Ages belong to one display size, so a new size discards them. A width of 0 is not a new
    // size: the remembered one stays and the ages go on counting.
    if (t.width != 0 && (t.width != split_recent_display_w || t.height != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = t.width;
        split_recent_display_h = t.height;
        if (t.left_seen)
            split_recent_left_age = 0;
        if (t.right_seen)
            split_recent_right_age = 0;
    } else {
        split_recent_left_age = age(split_recent_left_age, t.left_seen);
        split_recent_right_age = age(split_recent_right_age, t.right_seen);
    }
    split_trace_this = GpuSplitTrace{};
}

void gpu_vblank_tick(void)
{
    const u32 was = lcf;
    lcf ^= 1u;
    if (vertical_interlace)
        interlace_field = was & 1u;

    // A frame with a zero count leaves the previous figures in place.
    if (g_doff_cnt_this != 0) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = static_cast<s32>(0x80000001u);
    g_doff_cnt_this = 0;

    roll_split_trace();
    gpustat_poll_count = 0;
    mod_runtime_on_vblank();
    sio_olv_card_unstick_pump();
    psx_irq_raise(0, 0);

    if (!vblank_callback)
        return;
    if (!psx_netplay_active()) {
        vblank_callback();
        return;
    }
    // Raised to one, not incremented, so several vblanks before a flush collapse into one present.
    if (s_present_pending < 1)
        s_present_pending = 1;
}

// Guest pcs at which a deferred present would cut a timing-sensitive loop.
static bool flush_refused_at_pc(void)
{
    u32 pc = psx_compiled_irq_resume_pc();
    if (pc == 0)
        pc = psx_last_irq_check_pc();
    if (pc == 0)
        pc = psx_netplay_rb_sticky_bb_pc();
    return pc == 0x8006CD54u || pc == 0x800768C8u;
}

void gpu_vblank_flush_present(void)
{
    if (s_flushing_present || s_present_pending < 1 || psx_get_in_exception())
        return;
    const bool netplay = psx_netplay_active() != 0;
    if (netplay && (sio_hold_present_for_card() || flush_refused_at_pc()))
        return;
    s_flushing_present = 1;
    while (vblank_callback && s_present_pending >= 1) {
        // Counted down before the call, so a present armed inside the callback is kept and served
        // by this same loop.
        s_present_pending--;
        vblank_callback();
    }
    if (!vblank_callback && s_present_pending > 0)
        s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present(void)
{
    s_present_pending = 0;
    s_flushing_present = 0;
}

// While the guard is set every flush returns at once; the pending count is left alone here.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

int gpu_vblank_arm_deferred_present(void)
{
    // The count from before arming tells the caller whether a present was already waiting.
    const s32 was = s_present_pending;
    if (s_present_pending < 1)
        s_present_pending = 1;
    return was;
}

int gpu_vblank_present_pending(void) { return s_present_pending > 0 ? 1 : 0; }
