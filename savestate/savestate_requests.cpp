// Save and load requests and their executor. A request only records what
// is wanted; savestate_poll, from the interrupt check, saves once the guest
// sits at a pc it can be resumed from (giving up after 2000 ms) and loads by
// restoring the whole machine and restarting the scheduler at the restored
// pc. The load path ends in a jump that skips this frame, so nothing with a
// destructor may live in it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "disc/cdrom.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"
#include "savestate/boot_state.h"
#include "savestate/netplay.h"
#include "savestate/savestate_internal.h"

namespace {

// Queues one save and one load at a time and carries them out from the guest's interrupt check.
// The request functions validate and set a pending slot; savestate_poll takes the save first and
// goes on to the load unless the save is still waiting for a resumable pc. A load reads either a
// staged blob or the slot's file, resynchronises the timing state, publishes its result and leaves
// through the scheduler. Results are kept in file-level state that status queries read and that
// the take functions clear as they read. Nothing here locks that state.
int s_save_pending = -1;
int s_load_pending = -1;
// Slot whose wait is being timed, -1 when none is. Comparing it with the pending slot tells the
// first poll of a wait from the later ones.
int s_save_defer_slot = -1;
// Start of the wait in s_now_ms time; meaningful only while s_save_defer_slot is not -1.
u64 s_save_defer_t0;
// Heap copy owned here and freed by release_blob. While it is set, a pending load reads it instead
// of the slot's file.
u8* s_load_blob;
size_t s_load_blob_len;
u32 s_last_save_pc;
// Latched results: each stays set until its take function reads it or a new request of the same
// kind clears it.
int s_save_failed, s_load_failed, s_load_completed;
// Goes up once for each request the poll finishes, failed or not, so a watcher can tell a new
// result from the one before it.
u32 s_status_generation;
int s_status_pending, s_status_last_ok, s_status_last_load;
int s_status_last_slot = -1;

const SavestateFrontend* s_frontend;

// Uses the monotonic clock, so setting the wall clock can neither cut a deferral short nor prolong
// it. 12 s and 345678901 ns give 12000 + 345 = 12345 ms.
u64 monotonic_ms(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u64)t.tv_sec * 1000u + (u64)t.tv_nsec / 1000000u;
}
// Every time read in the poll goes through this pointer, which lets savestate_set_clock replace
// the clock.
u64 (*s_now_ms)(void) = monotonic_ms;

// The operands are unsigned: 7 - 10 would wrap to a huge value, so a clock that went back reads as
// 0.0 ms.
double ms_between(u64 a, u64 b) { return b >= a ? (double)(b - a) : 0.0; }

void notify(int is_load, int slot, int ok)
{
    if (s_frontend && s_frontend->on_notify)
        s_frontend->on_notify(is_load, slot, ok);
}

// Rejecting negative slots also keeps -1 free to mean that nothing is pending.
bool slot_ok(int slot) { return slot >= 0 && slot < SAVESTATE_SLOTS; }

// The player's refusals: during netplay (never, in this build) and before configuration.
bool player_may_request(void)
{
    // Only the player's entry points ask this; the protocol entry points go straight to
    // accept_save and accept_load.
    if (psx_netplay_active()) {
        std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                                   : "savestate: netplay guest cannot save/load (host-only)\n");
        return false;
    }
    return true;
}

// Runs every check before touching any state, so a refused request leaves an earlier one as it
// was. An accepted request replaces a pending save, since there is one pending slot and no queue.
int accept_save(int slot)
{
    if (!g_savestate.configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 0;
    }
    if (!slot_ok(slot))
        return 0;
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Forgets any wait in progress, so that asking again for the same slot gets a full new window:
    // asked at 0 ms and again at 1500 ms, the save is timed from the first poll after the second
    // request.
    s_save_defer_slot = -1;
    s_save_pending = slot;
    s_status_pending = 1;
    s_status_last_load = 0;
    s_status_last_slot = slot;
    return 1;
}

// Leaves the staged blob alone. The caller decides whether to drop it, because a blob that is
// still there takes precedence over the slot accepted here.
int accept_load(int slot)
{
    if (!g_savestate.configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 0;
    }
    if (!slot_ok(slot))
        return 0;
    // A load finishes in psx_scheduler_resume_at, so it is refused now rather than after the
    // machine has been overwritten.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                             "load states.\n");
        return 0;
    }
    s_load_pending = slot;
    s_status_last_slot = slot;
    s_load_failed = 0;
    s_load_completed = 0;
    s_status_pending = 1;
    s_status_last_load = 1;
    return 1;
}

// Also right when nothing is staged, as free accepts null. Pointer and length are cleared together
// because poll_load tests both.
void release_blob(void)
{
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// Records the failure only; the generation, the pending flag and the notification are left to the
// caller, which handles them for success and failure alike.
void save_failed_bookkeeping(void)
{
    s_last_save_pc = 0;
    s_save_failed = 1;
    s_status_last_ok = 0;
}

// The save half; true when a deferred save keeps the poll from going on to a load.
bool poll_save(CPUState* cpu, u32 hint)
{
    const int slot = s_save_pending;
    // A null cpu reads as zeros here, so the messages below can still be printed.
    const u32 cpu_pc = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const int site = (int)psx_irq_resume_context_snapshot_site();
    const u32 compiled = psx_compiled_irq_resume_pc(), last = psx_last_irq_check_pc();
    const u32 sticky = psx_netplay_rb_sticky_bb_pc();
    const u32 chosen = savestate_pick_resume_pc(cpu, hint);
    // A pc that passes as a resume address is not enough: the interrupt context snapshot must also
    // be usable at that very pc.
    const int safe = chosen ? psx_irq_resume_context_snapshot_safe_at(chosen) : 0;
    // The copy needs a CPU record; without one the save waits and gives up.
    const bool proceed = cpu && chosen && safe && (hint != 0 || (chosen & 0x1FFFFFFFu) == (cpu_pc & 0x1FFFFFFFu));

    // With a hint, any candidate that passed will do. Without one, the chosen pc must be the CPU's
    // own, compared without the top three address bits: 0x80012340 and 0xA0012340 both mask to
    // 0x00012340 and count as equal.
    if (proceed) {
        // Cleared before the write, so a write that fails is reported once and not tried again at
        // the next poll.
        s_save_pending = -1;
        s_save_defer_slot = -1;
        if (hint == 0)
            std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, chosen);
        char path[600];
        int ok = 0;
        if (savestate_slot_path(slot, path, sizeof path)) {
            // The chosen pc goes into a copy; the running guest keeps its own pc and carries on
            // undisturbed.
            CPUState copy = *cpu;
            copy.pc = chosen;
            ok = boot_state_save(&copy, g_savestate.bios_checksum, g_savestate.entry_pc, path);
            if (ok) {
                s_last_save_pc = chosen;
                s_save_failed = 0;
                // The state is already written at this point, so a missing thumbnail is logged but
                // does not fail the save.
                if (!savestate_capture_thumb(slot))
                    std::fprintf(stderr, "savestate: slot %d thumbnail not written\n", slot);
                s_status_last_ok = 1;
            } else {
                save_failed_bookkeeping();
            }
            std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot,
                         chosen, path);
        } else {
            save_failed_bookkeeping();
        }
        s_status_generation++;
        s_status_pending = 0;
        // Sent after the status fields are final, so a callback that queries them sees this save's
        // result.
        notify(0, slot, ok);
        return false;
    }

    const u64 now = s_now_ms();
    // Starts the timer on the first poll of a wait. The message sits inside the branch so that it
    // appears once per wait, not at every poll.
    if (s_save_defer_slot != slot) {
        s_save_defer_slot = slot;
        s_save_defer_t0 = now;
        std::fprintf(stderr,
                     "savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                     "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     slot, hint, cpu_pc, compiled, last, sticky, ra, safe, site);
    }
    // With the 2000 ms limit, a wait begun at 5000 still returns true at 6999 and gives up at
    // 7000. The limit is checked only when a poll arrives, so the real wait can be longer.
    if (now - s_save_defer_t0 < SAVESTATE_DEFER_MS)
        return true;
    s_status_generation++;
    // Giving up clears the request and returns false, which lets a load held back by this save run
    // in the same poll.
    s_save_pending = -1;
    s_save_defer_slot = -1;
    save_failed_bookkeeping();
    s_status_pending = 0;
    std::fprintf(stderr,
                 "savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                 "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 slot, hint, cpu_pc, compiled, last, sticky, ra, safe, site);
    notify(0, slot, 0);
    return false;
}

// Shared ending for every failed load. It returns normally, so the guest carries on from where the
// poll interrupted it.
void load_failed(int slot)
{
    s_load_failed = 1;
    notify(1, slot, 0);
    s_status_generation++;
    s_status_pending = 0;
    s_status_last_ok = 0;
}

// Returns only on failure. On success it leaves through the scheduler, so all bookkeeping and
// cleanup must come before the last call.
void poll_load(CPUState* cpu)
{
    const int slot = s_load_pending;
    // Cleared first because the success path does not come back here; left set, it would start the
    // same load again at the next poll.
    s_load_pending = -1;
    const u64 t0 = s_now_ms();
    const bool blob = s_load_blob && s_load_blob_len;
    const char* suffix = blob ? " [blob]" : "";
    int ok;
    if (blob) {
        ok = cpu && boot_state_load_buffer(s_load_blob, s_load_blob_len, g_savestate.bios_checksum,
                                           g_savestate.entry_pc, cpu);
        // Kept for the failure message, since release_blob zeroes the stored length.
        const size_t len = s_load_blob_len;
        // Freed whatever the outcome and before the jump, so the memory is not lost and a later
        // slot load does not pick up this blob.
        release_blob();
        // A refused resume pc is let through here, to be reported with its address by the check
        // shared by both sources.
        if (!ok && !boot_state_last_refused_pc(nullptr)) {
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", len, g_savestate.entry_pc);
            load_failed(slot);
            return;
        }
    } else {
        char path[600];
        if (!savestate_slot_path(slot, path, sizeof path)) {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
            load_failed(slot);
            return;
        }
        // Without a CPU record nothing is read and the load counts as failed.
        ok = cpu && boot_state_load(path, g_savestate.bios_checksum, g_savestate.entry_pc, cpu);
        if (!ok && !boot_state_last_refused_pc(nullptr)) {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
            load_failed(slot);
            return;
        }
    }
    // The container refuses a resume pc no guest can restart at, before it applies anything.
    u32 bad_pc = 0;
    if (!ok && boot_state_last_refused_pc(&bad_pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot,
                     bad_pc, suffix);
        load_failed(slot);
        return;
    }
    // From here cpu holds the restored machine, so this is the saved pc and not the one the poll
    // was entered at.
    const u32 pc = cpu->pc;
    const u64 t1 = s_now_ms();
    // These adjust the parts that run on their own timing to the restored machine; they must run
    // before the scheduler resumes the guest.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_status_generation++;
    // Results are published before the frontend callback and the resume, as no statement after the
    // resume call would run.
    s_load_completed = 1;
    s_status_pending = 0;
    s_status_last_ok = 1;
    if (s_frontend && s_frontend->on_loaded)
        s_frontend->on_loaded();
    const u64 t2 = s_now_ms();
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, pc, ms_between(t0, t1), ms_between(t1, t2), ms_between(t0, t2), suffix);
    notify(1, slot, 1);
    // Control leaves here for good. Any new local in this function must be plain data, and
    // anything to be released must be released above.
    psx_scheduler_resume_at(pc);
}

} // namespace

// Returns the first candidate that boot_state_resume_pc_ok accepts, or 0 when none passes. The
// order is the priority: the snapshot's pc, the hint, the CPU's pc, the compiled resume pc, the
// last checked pc, the sticky pc and finally the return address register. If the hint is rejected
// and cpu->pc accepted, the later ones are not tried.
u32 savestate_pick_resume_pc(const CPUState* cpu, u32 hint)
{
    // Room for the optional snapshot pc and the six fixed candidates; adding a candidate means
    // enlarging this too.
    u32 candidates[7];
    int n = 0;
    if (psx_irq_resume_context_snapshot_site())
        candidates[n++] = psx_irq_resume_context_snapshot_pc();
    const u32 rest[6] = {hint,
                         cpu ? cpu->pc : 0,
                         psx_compiled_irq_resume_pc(),
                         psx_last_irq_check_pc(),
                         psx_netplay_rb_sticky_bb_pc(),
                         cpu ? cpu->gpr[31] : 0};
    for (u32 c : rest)
        candidates[n++] = c;
    for (int i = 0; i < n; i++)
        if (boot_state_resume_pc_ok(candidates[i]))
            return candidates[i];
    return 0;
}

const SavestateFrontend* savestate_frontend(void) { return s_frontend; }

// The label buffer starts empty, so with no frontend, no callback or a callback that writes
// nothing, the fallback is used: "F5" gives "F5 MENU".
void savestate_hotkey_menu_text(int action, const char* fallback, char* out, size_t size)
{
    char label[64] = "";
    if (s_frontend && s_frontend->key_label)
        s_frontend->key_label(action, label, sizeof label);
    std::snprintf(out, size, "%s MENU", label[0] ? label : fallback);
}

// The pointer is stored, not the struct, so the frontend must stay alive until it is replaced or
// savestate_reset clears it.
void savestate_set_frontend(const SavestateFrontend* frontend) { s_frontend = frontend; }
void savestate_set_clock(u64 (*now_ms)(void)) { s_now_ms = now_ms ? now_ms : monotonic_ms; }

int savestate_request_save(int slot) { return player_may_request() ? accept_save(slot) : 0; }
int savestate_request_load(int slot)
{
    if (!player_may_request())
        return 0;
    // The slot asked for is what loads, not a container staged before it.
    if (!accept_load(slot))
        return 0;
    // Done after acceptance, so a refused request leaves a staged blob in place.
    release_blob();
    return 1;
}
int savestate_request_save_protocol(int slot) { return accept_save(slot); }

int savestate_request_load_protocol(int slot)
{
    release_blob();
    return accept_load(slot);
}

// Takes a private copy, so the caller may free or reuse its buffer as soon as this returns. It
// makes its own checks because there is no slot to validate.
int savestate_request_load_blob_protocol(const void* data, size_t size)
{
    if (!g_savestate.configured) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!data || size == 0 || size > BOOT_STATE_MAX_BYTES)
        return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    // The old blob is released only once the new copy is complete, so running out of memory leaves
    // the earlier staged load intact.
    u8* copy = (u8*)std::malloc(size);
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    std::memcpy(copy, data, size);
    release_blob();
    s_load_failed = 0;
    s_load_completed = 0;
    s_load_blob = copy;
    s_load_blob_len = size;
    // Slot 0 merely marks a load as pending; the staged blob decides what is read. Callbacks and
    // messages will name slot 0.
    s_load_pending = 0;
    return 1;
}

int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0; }
u32 savestate_generation(void) { return s_status_generation; }

// Writes bare members without braces, for the caller to place inside its own JSON object. A buffer
// that is too small gets a cut but terminated text.
void savestate_status_json(char* buf, size_t size)
{
    if (!buf || !size)
        return;
    std::snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_status_generation, s_status_pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                  s_status_last_slot);
}

// Reading clears the flag, so one finished load is reported to one caller; a second call returns 0
// until another load completes.
int savestate_take_load_completed(void)
{
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}

int savestate_take_load_failed(void)
{
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}

int savestate_take_save_failed(void)
{
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}

// Zero from the moment a save is accepted until it succeeds, and after a failure.
u32 savestate_last_save_pc(void) { return s_last_save_pc; }

void savestate_poll(CPUState* cpu, u32 resume_hint)
{
    // The save goes first so that, with both pending, it captures the machine before the load
    // replaces it.
    if (s_save_pending >= 0 && poll_save(cpu, resume_hint))
        return; // a deferred save holds a pending load back
    if (s_load_pending >= 0)
        poll_load(cpu);
}

// Returns all state to its initial values, including the configuration, frontend and clock. The
// generation restarts at 0, so values remembered from before cannot be compared with later ones.
void savestate_reset(void)
{
    g_savestate = SavestateConfig{};
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    release_blob();
    s_last_save_pc = 0;
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_status_generation = 0;
    s_status_pending = s_status_last_ok = s_status_last_load = 0;
    s_status_last_slot = -1;
    s_frontend = nullptr;
    s_now_ms = monotonic_ms;
}
