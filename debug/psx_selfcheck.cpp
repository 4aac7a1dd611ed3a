// The rollback self-check. Phases: 0 off, 1 waiting, 2 armed for the
// snapshot, 3 recording, 4 waiting to reload, 5 replaying. Per window: the
// snapshot and span recorded frames, prime warm-up replays, then three
// counted replays: #1 against the recording (restore drift), #2 against #1
// (cold), #3 against #2 (warm: the verdict).

#include "debug/psx_selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "debug/debug_frames.h"
#include "debug/diagnostics.h"
#include "runtime/exceptions.h"

// Tests whether frames replayed from an in-memory snapshot end in the same state each time.
// psx_selfcheck_finish_frame counts frame ends and drives s_phase; outside it, psx_selfcheck_poll
// takes the snapshot and psx_selfcheck_flush_load reloads it. Pads travel from
// psx_selfcheck_note_pad through s_staged into s_rec and back out through apply_pad, while digests
// of the state are recorded and compared. Apart from netplay, which turns the check off, whatever
// stops a window sends it through abort_window back to phase 1. Init must come first, as it sets
// the CPU pointer that the digests read.
#define SC_MAX_SPAN 120

static const SelfCheckOps* s_ops = psx_selfcheck_program_ops();

static int s_phase;
static CPUState* s_cpu;
static u32 s_bios_checksum, s_entry_pc;
// Frame ends counted since init; s_next_window and s_arm_deadline are values of the same count.
static u32 s_boundary, s_next_window, s_arm_deadline;
static u32 s_window_no, s_windows_pass, s_windows_fail;
static u8* s_blob;
static size_t s_blob_len;
static u32 s_snap_boundary, s_snap_csv;
static u32 s_snap_generation; // the user's savestates served when the snapshot was taken
static u64 s_snap_host_frame;
// Pads noted in the frame now running; while recording, the frame's end copies them into s_rec and
// clears them.
static SelfCheckPadRecord s_staged[8];
static SelfCheckFrameRecord s_rec[SC_MAX_SPAN];
// What the next counted replay is compared with: replay 1 fills it and replay 2 overwrites it
// frame by frame, along with the s_r1_ arrays below.
static SelfCheckFrameRecord s_r1[SC_MAX_SPAN];
static u32 s_r1_gpr[SC_MAX_SPAN][32];
static u64 s_r1_cyc[SC_MAX_SPAN];
static u32 s_r1_csv[SC_MAX_SPAN], s_r1_pc[SC_MAX_SPAN];
static SelfCheckFrameRecord s_post_load_r1;
static int s_post_load_valid;
static u32 s_post_load_gpr[32], s_post_load_pc;
static u64 s_post_load_cyc, s_post_load_host_frame;
static u32 s_replay_idx, s_pass, s_prime, s_prime_left;
static int s_warming;
static u32 s_drift, s_drift_first_idx;
static char s_drift_parts[128];
static u32 s_cold_mismatches, s_cold_first_idx, s_mismatches, s_first_bad_idx;
static int s_load_after_present;

static u32 s_interval = 600, s_span = 32, s_mash_rate = 75, s_mash_rng = 12648430;
static int s_fault, s_mash;
static u16 s_mash_word = 0xFFFF;
static u32 s_mash_hold_left, s_mash_edges;
// No boundary reaches this value, as s_boundary is 32 bits wide, so the first masher call after
// init works out a new word.
static u64 s_mash_latched_boundary = ~0ull;

#define SC_SAY(...)                                                                                                    \
    do {                                                                                                               \
        std::fprintf(stderr, "quorvalin: selfcheck " __VA_ARGS__);                                                     \
        std::fflush(stderr);                                                                                           \
    } while (0)

void psx_selfcheck_set_ops(const SelfCheckOps* ops) { s_ops = ops ? ops : psx_selfcheck_program_ops(); }
int psx_selfcheck_phase(void) { return s_phase; }
u32 psx_selfcheck_boundary(void) { return s_boundary; }
void psx_selfcheck_counts(u32* pass, u32* fail)
{
    *pass = s_windows_pass;
    *fail = s_windows_fail;
}

int psx_selfcheck_enabled(void) { return s_phase != 0; }
int psx_selfcheck_defer_present(void) { return s_phase >= 2 && s_phase <= 5; }
int psx_selfcheck_resim_active(void) { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_input_locked(void) { return s_phase >= 3 && s_phase <= 5; }
// Phase 4 is included, so the answer is already yes in the stretch between the reload request and
// the load.
int psx_selfcheck_replay_input(void) { return s_phase == 4 || s_phase == 5; }

static long long clamp_setting(const char* name, long long fallback, long long lo, long long hi)
{
    const long long v = env_decimal(name, fallback);
    return v < lo ? lo : v > hi ? hi : v;
}

static void free_blob(void)
{
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

void psx_selfcheck_init(CPUState* cpu, u32 bios_checksum, u32 entry_pc)
{
    // Every start begins off and counts its windows from 1: a check left
    // running by an earlier start must not outlive a start that turns it off.
    free_blob();
    s_phase = 0;
    s_boundary = 0;
    s_window_no = s_windows_pass = s_windows_fail = 0;
    if (!env_set_not_0("PSX_RB_SELFCHECK"))
        return;
    if (!s_ops->hle_enabled()) {
        SC_SAY("disabled \u2014 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_interval = (u32)clamp_setting("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
    s_span = (u32)clamp_setting("PSX_RB_SELFCHECK_SPAN", 32, 4, SC_MAX_SPAN);
    s_fault = env_decimal("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s_prime = (u32)clamp_setting("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
    s_mash = env_decimal("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s_mash_rate = (u32)clamp_setting("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
    const long long seed = env_decimal("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    // A zero state would stay zero under the shifts and xors of mash_next.
    s_mash_rng = (u32)seed ? (u32)seed : 1u;
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    s_mash_latched_boundary = ~0ull;
    s_mash_edges = 0;
    s_phase = 1;
    // The first window waits for boundary 900 whatever the interval; later ones are due s_interval
    // after the previous verdict or abort.
    s_next_window = 900;
    // Nothing here turns it back on, so idle skipping stays off even after the check itself goes
    // off.
    if (g_idle_skip_enabled != 0) {
        g_idle_skip_enabled = 0;
        psx_modes_refresh();
        SC_SAY("\u2014 idle_skip forced off\n");
    }
    SC_SAY("enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n", s_interval, s_span, s_fault,
           s_prime, s_mash, s_mash_rate, s_mash_rng);
}

void psx_selfcheck_note_pad(int pad, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog)
{
    // Only frames that may end up in the recording are noted. The latest call for a pad within a
    // frame wins, and a pad without a call keeps valid at 0 and is not applied on replay.
    if ((s_phase != 2 && s_phase != 3) || pad < 0 || pad > 7)
        return;
    s_staged[pad] = SelfCheckPadRecord{buttons, lx, ly, rx, ry, (u8)(analog != 0), 1};
}

// ---- masher ----

static u32 mash_next(void)
{
    u32 x = s_mash_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0)
        x = 0xA5A5A5A5u;
    s_mash_rng = x;
    return x;
}

int psx_selfcheck_mash_override(int* out)
{
    // Stops after phase 3: the replays take their input from s_rec, so no new words are drawn for
    // them.
    if (!s_mash || s_phase < 1 || s_phase > 3 || !out)
        return 0;
    // One word per boundary: further calls before the next frame end get the same word and use up
    // no random numbers.
    if (s_mash_latched_boundary != s_boundary) {
        s_mash_latched_boundary = s_boundary;
        const u16 before = s_mash_word;
        // A word drawn at boundary 100 with a hold of 2 is kept at 101 and 102, and 103 draws
        // again.
        if (s_mash_hold_left) {
            s_mash_hold_left--;
        } else if (mash_next() % 100 < s_mash_rate) {
            static const u16 k_buttons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                              0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
            const u32 extra = mash_next() % 3;
            u16 mask = k_buttons[mash_next() % 12];
            for (u32 i = 0; i < extra; i++)
                mask |= k_buttons[mash_next() % 12];
            if (mash_next() % 100 < 8)
                mask |= 0x0008; // Start
            // Pressed buttons are 0 bits: mask 0x0010 alone gives 0xFFEF, and 0xFFFF is nothing
            // pressed.
            s_mash_word = (u16)~mask;
            s_mash_hold_left = mash_next() % 3 + 1;
        } else {
            s_mash_word = 0xFFFF;
            s_mash_hold_left = mash_next() % 3;
        }
        if (s_mash_word != before)
            s_mash_edges++;
    }
    *out = s_mash_word;
    return 1;
}

// ---- digests and comparisons ----

static void take_digests(SelfCheckFrameRecord* r)
{
    // Clearing pc must not touch the live state, whose pc is still needed to resume.
    CPUState copy = *s_cpu;
    copy.pc = 0; // the resume pc is compared on its own
    s_ops->digests(&copy, r->digest);
}

int sc_diff_parts(const SelfCheckFrameRecord* a, const SelfCheckFrameRecord* b, char* out, size_t size)
{
    // Index 5 has no entry, so a difference there alone leaves the count at 0 and the frame passes
    // as equal.
    static const struct {
        int index;
        const char* name;
    } k_parts[14] = {{0, "cpu"}, {1, "clk"}, {2, "tim"},  {3, "ram"},   {4, "dirty"}, {6, "av"},    {7, "aux"},
                     {8, "cd"},  {9, "spad"}, {10, "dma"}, {11, "sioR"}, {12, "sioP"}, {13, "sioM"}, {14, "sioT"}};
    const size_t cap = size < 128 ? size : 128;
    size_t at = 0;
    if (cap)
        out[0] = '\0';
    int n = 0;
    for (const auto& p : k_parts) {
        if (a->digest[p.index] == b->digest[p.index])
            continue;
        n++;
        const int w = std::snprintf(out + at, cap - at, "%s%s", at ? "," : "", p.name);
        // With size 8, "cpu,clk" fills seven characters; "ram" no longer fits, so its partial text
        // is cut off again, but the result is still 3.
        if (w > 0 && at + (size_t)w < cap)
            at += (size_t)w;
        else if (cap)
            out[at] = '\0'; // the list is cut, the count goes on
    }
    return n;
}

void sc_dump_gpr_diff(const u32 a[32], const u32 b[32], const char* label)
{
    char list[512] = "";
    size_t at = 0;
    int n = 0;
    const char* suffix = "";
    for (int r = 0; r < 32; r++) {
        if (a[r] == b[r])
            continue;
        const int w = std::snprintf(list + at, sizeof list - at, "%sr%d=%08x/%08x", n ? " " : "", r, a[r], b[r]);
        if (w > 0 && at + (size_t)w < sizeof list)
            at += (size_t)w;
        // An entry takes at most 22 characters, so twelve fit the 512 bytes. n stops at 12, and
        // the dots also appear when exactly twelve differ.
        if (++n == 12) {
            suffix = " ...";
            break;
        }
    }
    SC_SAY("%s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)", suffix);
}

// ---- window control ----

static void abort_window(const char* reason)
{
    // An aborted window counts as neither pass nor fail. Besides dropping the snapshot it must
    // lift the overlay freeze set when the window began, and the next try comes a full interval
    // later.
    SC_SAY("win#%u aborted (%s)\n", s_window_no, reason);
    free_blob();
    s_ops->overlay_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = 1;
    s_next_window = s_boundary + s_interval;
}

static void request_reload(u32 v)
{
    // Only marks the reload; psx_selfcheck_flush_load carries it out. For a request made at
    // boundary 1000, boundary 1011 aborts the window if no load has come by then.
    s_phase = 4;
    s_load_after_present = 1;
    s_arm_deadline = v + 10;
}

static void verdict(u32 v)
{
    char drift[200];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    char tail[32] = "";
    if (s_mash)
        std::snprintf(tail, sizeof tail, " mash_edges=%u", s_mash_edges);
    // The warm comparison alone decides; drift and cold mismatches are printed but cannot fail the
    // window.
    if (s_mismatches) {
        s_windows_fail++;
        SC_SAY("win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) mismatched=%u/%u "
               "first_idx=%u; %s (pass=%u fail=%u)%s\n",
               s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span, s_cold_first_idx, drift,
               s_windows_pass, s_windows_fail, tail);
    } else {
        s_windows_pass++;
        SC_SAY("win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s (pass=%u fail=%u)%s\n",
               s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail, tail);
    }
    s_ops->overlay_freeze(0);
    free_blob();
    s_load_after_present = 0;
    s_phase = 1;
    s_next_window = v + s_interval;
}

// A user's savestate waits, or one was served since the snapshot (a request
// can be queued and served between two frame ends): the window is not the
// machine it recorded any more.
static bool user_savestate(void)
{
    return s_ops->savestate_pending() || s_ops->savestate_generation() != s_snap_generation;
}

// One replayed frame: the recorded pads go in, the state's digests are compared.
static void replay_frame(u32 v)
{
    if (user_savestate()) {
        abort_window("user savestate during replay");
        return;
    }
    const u32 idx = s_replay_idx;
    // The pads of record idx are applied before the digests are taken, so whatever they change in
    // the state is part of the comparison.
    for (int i = 0; i < 8; i++)
        if (s_rec[idx].pads[i].valid)
            s_ops->apply_pad(i, &s_rec[idx].pads[i]);
    SelfCheckFrameRecord cur;
    std::memcpy(cur.pads, s_rec[idx].pads, sizeof cur.pads);
    take_digests(&cur);
    if (s_warming) {
        if (++s_replay_idx < s_span)
            return;
        // With s_prime 2, the first pass ends with 2 left and asks for another; the second ends
        // with 1 left and the counted replays begin. The test for 0 is needed because the unsigned
        // subtraction would wrap.
        if (s_prime_left - 1 > 0 && s_prime_left > 0) {
            s_prime_left--;
            SC_SAY("win#%u ambient-prime pass done (%u left)\n", s_window_no, s_prime_left);
        } else {
            SC_SAY("win#%u ambient-prime done \u2014 starting counted resims\n", s_window_no);
            s_warming = 0;
            s_pass = 0;
        }
        request_reload(v);
        return;
    }
    char parts[128];
    const u32 pc = s_cpu->pc;
    const u64 cyc = psx_get_cycle_count();
    const u32 csv = s_ops->cycles_since_vblank();
    if (s_pass == 1) {
        s_r1[idx] = cur;
        std::memcpy(s_r1_gpr[idx], s_cpu->gpr, sizeof s_r1_gpr[idx]);
        s_r1_cyc[idx] = cyc;
        s_r1_csv[idx] = csv;
        s_r1_pc[idx] = pc;
        // The order around && matters: the count rises for every frame whose parts differ and for
        // no other, while the body runs for the first one.
        if (sc_diff_parts(&s_rec[idx], &cur, parts, sizeof parts) && s_drift++ == 0) {
            s_drift_first_idx = idx;
            std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
        }
    } else if (s_pass == 2) {
        if (sc_diff_parts(&s_r1[idx], &cur, parts, sizeof parts) && s_cold_mismatches++ == 0) {
            s_cold_first_idx = idx;
            SC_SAY("win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, idx, parts, s_r1_pc[idx], pc);
            char label[48];
            std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, idx);
            sc_dump_gpr_diff(s_r1_gpr[idx], s_cpu->gpr, label);
            interrupts_log_last_vblank_irqctx(label);
        }
        // Replaced after the comparison, not before: from here the record holds replay 2, which
        // replay 3 is judged against.
        s_r1[idx] = cur;
        std::memcpy(s_r1_gpr[idx], s_cpu->gpr, sizeof s_r1_gpr[idx]);
        s_r1_cyc[idx] = cyc;
        s_r1_csv[idx] = csv;
        s_r1_pc[idx] = pc;
    } else {
        if (sc_diff_parts(&s_r1[idx], &cur, parts, sizeof parts)) {
            const u32* a = s_r1[idx].digest;
            const u32* b = cur.digest;
            SC_SAY("win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x "
                   "av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u host_f=%llu "
                   "raw_pc=%08x/%08x\n",
                   s_window_no, idx, parts, a[SC_DIG_CORE], b[SC_DIG_CORE], a[SC_DIG_RAM], b[SC_DIG_RAM],
                   a[SC_DIG_CPU], b[SC_DIG_CPU], a[SC_DIG_CLK], b[SC_DIG_CLK], a[SC_DIG_AV], b[SC_DIG_AV],
                   a[SC_DIG_CD], b[SC_DIG_CD], a[SC_DIG_SIOT], b[SC_DIG_SIOT], (unsigned long long)s_r1_cyc[idx],
                   (unsigned long long)cyc, (long long)(cyc - s_r1_cyc[idx]), s_r1_csv[idx], csv,
                   (unsigned long long)s_frame_count, s_r1_pc[idx], pc);
            // Each diverging frame is logged above, but the registers and interrupt context are
            // dumped for the first one, where the replays part.
            if (s_mismatches++ == 0) {
                s_first_bad_idx = idx;
                char label[48];
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(s_r1_gpr[idx], s_cpu->gpr, label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
    if (++s_replay_idx < s_span)
        return;
    if (s_pass == 1) {
        if (s_fault) {
            s_r1[s_span / 2].digest[SC_DIG_RAM] ^= 1u;
            SC_SAY("win#%u fault injected idx=%u\n", s_window_no, s_span / 2);
        }
        request_reload(v);
    } else if (s_pass == 2) {
        request_reload(v);
    } else {
        verdict(v);
    }
}

void psx_selfcheck_finish_frame(int skip)
{
    if (!s_phase)
        return;
    // Netplay ends the check until the next init; a window that is open gets no verdict.
    if (s_ops->netplay_active()) {
        SC_SAY("off (netplay active)\n");
        free_blob();
        s_ops->overlay_freeze(0);
        s_phase = 0;
        return;
    }
    if (s_phase == 5)
        s_ops->clear_top_level_resume();
    const u32 v = ++s_boundary;
    switch (s_phase) {
    case 1:
        // A condition that fails just moves the start to a later boundary, as s_next_window stays
        // in the past. The overlays are frozen before the snapshot and stay so until the window
        // ends.
        if (v >= s_next_window && !skip && s_ops->game_started() && !s_ops->depth24() && !s_ops->savestate_pending()) {
            s_window_no++;
            std::memset(s_staged, 0, sizeof s_staged);
            s_ops->overlay_freeze(1);
            s_phase = 2;
            s_arm_deadline = v + 10;
        }
        break;
    case 2:
        // Drops the pads of a frame that ended without a snapshot. psx_selfcheck_poll leaves the
        // array alone, so the frame in which it succeeds keeps all its pads for record 0.
        std::memset(s_staged, 0, sizeof s_staged);
        if (v > s_arm_deadline)
            abort_window("no BB-edge save opportunity");
        break;
    case 3: {
        if (user_savestate()) {
            abort_window("user savestate during record");
            break;
        }
        // With a snapshot at boundary 905 and a span of 32, boundary 906 fills record 0, and 937
        // fills record 31 and asks for the reload.
        const u32 h = v - s_snap_boundary;
        if (h >= 1 && h <= s_span) {
            std::memcpy(s_rec[h - 1].pads, s_staged, sizeof s_staged);
            take_digests(&s_rec[h - 1]);
        }
        std::memset(s_staged, 0, sizeof s_staged);
        if (h >= s_span) {
            s_pass = 0;
            s_prime_left = s_prime;
            s_warming = s_prime != 0;
            request_reload(v);
        }
        break;
    }
    case 4:
        if (user_savestate()) {
            abort_window("user savestate before the reload");
            break;
        }
        if (v > s_arm_deadline)
            abort_window("no BB-edge load opportunity");
        break;
    case 5:
        replay_frame(v);
        break;
    }
}

// ---- snapshot and reload ----

static int snap_pc_ok(u32 pc)
{
    // The snapshot has to resume at an address that can be dispatched, so unaligned ones and three
    // fixed addresses are refused as well.
    if (!s_ops->dispatchable(pc) || (pc & 3u) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u)
        return 0;
    // The mask drops the top three bits, so 0x80010000 and 0xA0010000 both give 0x10000 and pass,
    // while 0x80000500 gives 0x500 and fails.
    const u32 phys = pc & 0x1FFFFFFFu;
    return (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) || (phys >= 0x1000u && phys <= 0x1FFFFFu);
}

void psx_selfcheck_poll(CPUState* cpu, u32 resume_pc)
{
    if (s_phase != 2 || !cpu || s_ops->netplay_active())
        return;
    // In order of preference: the first acceptable address becomes the resume pc, and "(picked)"
    // in the log means it was not resume_pc.
    const u32 candidates[5] = {resume_pc, s_ops->irq_check_pc(), s_ops->irq_resume_pc(), cpu->gpr[31], cpu->pc};
    int chosen = -1;
    for (int i = 0; i < 5 && chosen < 0; i++)
        if (snap_pc_ok(candidates[i]))
            chosen = i;
    if (chosen < 0)
        return; // the next check tries again
    CPUState copy = *cpu;
    copy.pc = candidates[chosen];
    free_blob();
    // The save gets a copy with the chosen pc; the running state keeps its own. Success without a
    // blob counts as failure, since every replay loads from it.
    if (!s_ops->save(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len) || !s_blob) {
        free_blob();
        abort_window("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    // Taken at the snapshot, so that a savestate served later in the window changes the number and
    // user_savestate notices.
    s_snap_generation = s_ops->savestate_generation();
    s_snap_csv = s_ops->cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = 3;
    SC_SAY("win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n", s_window_no, s_snap_boundary,
           copy.pc, s_blob_len, s_span, s_snap_csv, (unsigned long long)s_snap_host_frame,
           chosen ? " (picked)" : "");
}

static void sc_do_load(CPUState* cpu, const char* origin)
{
    s_load_after_present = 0;
    SC_SAY("win#%u load ambient pre pass=%d via=%s irq_resume=%08x irq_chk_pc=%08x tot_chk=%llu idle_skip=%d\n",
           s_window_no, s_warming ? 0 : (int)s_pass + 1, origin, s_ops->irq_resume_pc(), s_ops->irq_check_pc(),
           (unsigned long long)psx_interrupt_total_checks(), g_idle_skip_enabled);
    if (!s_ops->load(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu)) {
        abort_window("snap load failed");
        return;
    }
    s_ops->after_load(cpu, s_snap_csv);
    // Put back so that each replay counts frames from the same number as the recording.
    s_frame_count = s_snap_host_frame;
    s_replay_idx = 0;
    s_phase = 5;
    if (s_warming) {
        SC_SAY("win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no, cpu->pc, s_span, origin);
    } else {
        // s_pass is 0 before the first counted replay only, so counts left by an earlier window
        // are cleared here, once per window.
        if (s_pass == 0) {
            s_mismatches = s_first_bad_idx = s_cold_mismatches = s_cold_first_idx = 0;
            s_drift = s_drift_first_idx = 0;
            s_drift_parts[0] = '\0';
            s_post_load_valid = 0;
        }
        s_pass++;
        SelfCheckFrameRecord now;
        take_digests(&now);
        const u64 cyc = psx_get_cycle_count();
        const u32* d = now.digest;
        if (s_pass == 1) {
            s_post_load_r1 = now;
            s_post_load_valid = 1;
            std::memcpy(s_post_load_gpr, cpu->gpr, sizeof s_post_load_gpr);
            s_post_load_pc = cpu->pc;
            s_post_load_cyc = cyc;
            s_post_load_host_frame = s_frame_count;
            SC_SAY("win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x clk=%08x cyc=%llu "
                   "host_f=%llu\n",
                   s_window_no, cpu->pc, s_span, d[SC_DIG_CORE], d[SC_DIG_RAM], d[SC_DIG_CPU], d[SC_DIG_CLK],
                   (unsigned long long)cyc, (unsigned long long)s_frame_count);
        } else if (s_post_load_valid) {
            char parts[128];
            // Replay 1's state right after its load is the reference. No frame has run yet, so a
            // mismatch here comes from the reload and not from the replay.
            const int n = sc_diff_parts(&s_post_load_r1, &now, parts, sizeof parts);
            const u32* a = s_post_load_r1.digest;
            SC_SAY("win#%u replay#%u begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x ram=%08x/%08x "
                   "cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu\n",
                   s_window_no, s_pass, cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-", a[SC_DIG_CORE],
                   d[SC_DIG_CORE], a[SC_DIG_RAM], d[SC_DIG_RAM], a[SC_DIG_CPU], d[SC_DIG_CPU], a[SC_DIG_CLK],
                   d[SC_DIG_CLK], (unsigned long long)s_post_load_cyc, (unsigned long long)cyc,
                   (unsigned long long)s_post_load_host_frame, (unsigned long long)s_frame_count);
            char label[32];
            if (n) {
                std::snprintf(label, sizeof label, "win#%u post_load", s_window_no);
                sc_dump_gpr_diff(s_post_load_gpr, cpu->gpr, label);
            } else if (std::memcmp(s_post_load_gpr, cpu->gpr, sizeof s_post_load_gpr) != 0) {
                // The digests agree but the raw registers do not; the label sets this case apart.
                std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
                sc_dump_gpr_diff(s_post_load_gpr, cpu->gpr, label);
            }
            if (cpu->pc != s_post_load_pc)
                SC_SAY("win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, cpu->pc, s_post_load_pc);
        }
    }
    // Comes last, with the phase, the pass number and the reference state already set, so nothing
    // is left undone here if control does not return.
    s_ops->resume(cpu->pc);
}

void psx_selfcheck_flush_load(void)
{
    // A call without a waiting reload does nothing. Both aborts below go back to phase 1 and clear
    // the request, so it is not tried again.
    if (s_phase != 4 || !s_load_after_present)
        return;
    if (!s_cpu) {
        abort_window("load with null cpu");
        return;
    }
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    sc_do_load(s_cpu, "present");
}
