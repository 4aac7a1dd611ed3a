// The cycle watch and the PC probes with their commands. Both run on the
// emulation thread: the hooks observe, debug_server_poll answers.

#include "debug/pc_probes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"

// Holds two independent observers of visited guest addresses, each with its own armed flag,
// fixed-size storage and commands. The cycle watch logs cycle counts at one address or the
// distance between two, and disarms itself when it has its hits. The probes find a visited address
// in a short table, count the visit and keep values from it. Addresses are masked to physical form
// when they are set, so the hooks must pass physical ones too. Commands that change an armed flag
// finish through pc_probes_sync_observe, which matches the shared hook to what is still needed.
int s_cyc_watch_armed;
// The raw addresses serve only the replies; visits are compared with the physical ones.
static u32 s_cyc_watch_anchor_raw, s_cyc_watch_end_raw;
static u32 s_cyc_watch_anchor_phys, s_cyc_watch_end_phys;
static u32 s_cyc_watch_max_hits = 16;
static u32 s_cyc_watch_hits;
// Set from an anchor visit to the next end visit. Further anchor visits in between do not restart
// the measurement.
static int s_cyc_watch_in_region;
static u64 s_cyc_watch_region_start;
// No masked address can have this value, so the first visit is not taken for a repeat.
static u32 s_cyc_watch_last_phys = 0xFFFFFFFFu;
static u64 s_cyc_watch_last_cycle = ~0ull;
static CycWatchHit s_cyc_watch_ring[CYC_WATCH_MAX_HITS];

static PcProbeSlot s_pc_probe[PC_PROBE_SLOTS];
int s_pc_probe_n;
int s_pc_probe_armed;
static PcProbeSample s_pc_probe_samples[PC_PROBE_SAMPLES];
static u32 s_pc_probe_sample_n;
static u32 s_pc_probe_sample_max = 32;

void cyc_watch_observe(u32 phys, u64 cycles)
{
    if (phys == s_cyc_watch_last_phys && cycles == s_cyc_watch_last_cycle)
        return; // the same visit reported by a second hook
    s_cyc_watch_last_phys = phys;
    s_cyc_watch_last_cycle = cycles;
    // A nonzero end address selects region mode; zero means point mode.
    if (s_cyc_watch_end_phys) {
        if (!s_cyc_watch_in_region) {
            if (phys == s_cyc_watch_anchor_phys) {
                s_cyc_watch_region_start = cycles;
                s_cyc_watch_in_region = 1;
            }
        } else if (phys == s_cyc_watch_end_phys) {
            // An anchor at cycle 1000 and an end at 1450 store a hit of 450. With end equal to
            // anchor, the visit that opens a region cannot also close it: visits 1 and 2 make one
            // hit, visits 3 and 4 the next.
            if (s_cyc_watch_hits < CYC_WATCH_MAX_HITS)
                s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, phys, cycles - s_cyc_watch_region_start};
            s_cyc_watch_in_region = 0;
            if (++s_cyc_watch_hits >= s_cyc_watch_max_hits)
                s_cyc_watch_armed = 0;
        }
        return;
    }
    if (phys != s_cyc_watch_anchor_phys)
        return;
    if (s_cyc_watch_hits < s_cyc_watch_max_hits) {
        // Point mode stores the cycle count itself; the distance between two visits is the
        // difference of their entries.
        s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, phys, cycles};
        s_cyc_watch_hits++;
    }
    if (s_cyc_watch_hits >= s_cyc_watch_max_hits)
        s_cyc_watch_armed = 0;
}

PcProbeSlot* pc_probe_find(u32 phys)
{
    // The result points into the table, which pc_probe_reset wipes, so look a slot up anew instead
    // of keeping it across commands.
    for (int i = 0; i < s_pc_probe_n; i++)
        if (s_pc_probe[i].pc == phys)
            return &s_pc_probe[i];
    return nullptr;
}

void pc_probe_hit(PcProbeSlot* slot, const PcProbeValues* v, u32 frame)
{
    // Counted before the test for values, so count can exceed t0_zero plus t0_nonzero.
    slot->count++;
    if (!v)
        return;
    slot->last_t0 = v->t0;
    slot->last_fp = v->fp;
    slot->last_v0 = v->v0;
    slot->last_mode = v->mode;
    slot->last_depth = v->depth;
    slot->last_ot_base = v->ot_base;
    slot->last_ot_index = v->ot_index;
    slot->last_frame = frame;
    if (v->t0)
        slot->t0_nonzero++;
    else
        slot->t0_zero++;
    // Keeps the first samples, not the newest: with a maximum of 32, the 33rd hit with values
    // updates only its slot. The slots share this room, so a busy pc can use it up before another
    // is reached.
    if (s_pc_probe_sample_n < s_pc_probe_sample_max && s_pc_probe_sample_n < PC_PROBE_SAMPLES)
        s_pc_probe_samples[s_pc_probe_sample_n++] = {slot->pc,  frame,      v->t0,      v->fp,       v->v0,
                                                     v->mode, v->depth, v->ot_base, v->ot_index};
}

// Silently skips a zero address, a duplicate and whatever comes after the table is full.
// 0x80044580 and 0xA0044580 both become 0x00044580 and share one slot.
static void pc_probe_add(u32 pc)
{
    const u32 phys = pc & 0x1FFFFFFFu;
    if (!phys || pc_probe_find(phys) || s_pc_probe_n >= PC_PROBE_SLOTS)
        return;
    s_pc_probe[s_pc_probe_n] = {};
    s_pc_probe[s_pc_probe_n++].pc = phys;
}

void pc_probe_parse_list(const char* text)
{
    if (!text)
        return;
    // strtok_r writes into the text it splits, so it gets a copy. Text past 511 characters is not
    // looked at.
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    // Base 0 needs the 0x prefix for hex: 80044580 alone is read as decimal. A token that is no
    // number gives 0, which pc_probe_add drops.
    for (char* tok = strtok_r(copy, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
        pc_probe_add((u32)std::strtoul(tok, nullptr, 0));
}

// The built-in lists have at most nine pcs each, so one merged into an empty table leaves seven or
// more of the 16 slots for the caller's own.
static const u32 k_list1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                              0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
static const u32 k_list2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                              0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
static const u32 k_list3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                              0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
static const u32 k_list4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                              0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
static const u32 k_list5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                              0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

void pc_probe_add_builtin(int selector)
{
    if (!selector)
        return;
    struct List {
        const u32* pcs;
        size_t n;
    };
    static const List lists[] = {{k_list1, std::size(k_list1)}, {k_list2, std::size(k_list2)},
                                 {k_list3, std::size(k_list3)}, {k_list4, std::size(k_list4)},
                                 {k_list5, std::size(k_list5)}};
    // Selector 3 takes index 2, which is k_list3; 7 or -1 takes index 0.
    const List& l = lists[selector >= 2 && selector <= 5 ? selector - 1 : 0];
    for (size_t i = 0; i < l.n; i++)
        pc_probe_add(l.pcs[i]);
}

// Leaves the sample maximum and the hook alone: callers set the maximum afterwards and must call
// pc_probes_sync_observe once the armed flag is final.
static void pc_probe_reset(void)
{
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    s_pc_probe_sample_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
}

static int s_fixes_from_env; // a draw-order switch of the observer is set: it must run

static int s_observe_ours; // the hook bit was set here (a test may hold it for its own wrap)

void pc_probes_sync_observe(void)
{
    const int want = s_cyc_watch_armed || s_pc_probe_armed || s_fixes_from_env;
    // Acts only on a change of this file's own request, so a want of 0 does not clear a bit that
    // was set elsewhere. Both sides are 0 or 1, which makes the comparison exact.
    if (want == s_observe_ours)
        return;
    s_observe_ours = want;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, want);
}

void pc_probe_read_env(void)
{
    const char* lift = std::getenv("PSX_QK_SIB_OT_LIFT");
    const char* clear80 = std::getenv("PSX_QK_WOOD_CLEAR80");
    // The first variable counts with any text, even 0; the second is off when its first character
    // is 0.
    s_fixes_from_env = (lift && lift[0]) || (clear80 && clear80[0] && clear80[0] != '0');
    // Needed before the early return below, since a switch alone must turn the hook on even with
    // no probes requested.
    pc_probes_sync_observe();
    const char* intro = std::getenv("PSX_QK_INTRO_PROBE");
    const char* list = std::getenv("PSX_PC_PROBE");
    const bool intro_set = intro && intro[0] && intro[0] != '0';
    const bool list_set = list && list[0];
    if (!intro_set && !list_set)
        return;
    pc_probe_reset();
    s_pc_probe_sample_max = 48;
    if (intro_set) {
        // Any value but 2 to 5 is list 1, a word without digits too (0 is "none" only for the request key).
        const int selector = (int)std::strtol(intro, nullptr, 0);
        pc_probe_add_builtin(selector ? selector : 1);
    }
    if (list_set)
        pc_probe_parse_list(list);
    // A list without one usable address leaves the table empty, and the probes then stay off.
    s_pc_probe_armed = s_pc_probe_n > 0;
    if (s_pc_probe_armed) {
        std::printf("quorvalin: pc_probe armed (%d pcs)\n", (int)s_pc_probe_n);
        std::fflush(stdout);
    }
    pc_probes_sync_observe();
}

// ---- commands ----

static void cmd_cyc_watch(int id, const char* line)
{
    u32 anchor = 0, end = 0;
    // Checked before anything is changed, so a request without pc leaves a running watch as it
    // was.
    if (!debug_arg_hex(line, "pc", &anchor)) {
        debug_reply_error(id, "cyc_watch requires pc");
        return;
    }
    // The end is optional, so the result is not tested; end starts at 0, the value for point mode.
    debug_arg_hex(line, "end", &end);
    s_cyc_watch_armed = 0;
    s_cyc_watch_anchor_raw = anchor;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
    // The mode follows from the masked value: an end of 0x80000000 becomes 0 and gives point mode.
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_max_hits = (u32)debug_clamp(json_get_int(line, "n", 16), 1, (int)CYC_WATCH_MAX_HITS);
    s_cyc_watch_hits = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    // Forgets the last visit too, or a first visit at the same pc and cycle would be dropped as a
    // repeat.
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    s_cyc_watch_armed = 1;
    pc_probes_sync_observe();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_max_hits);
}

static void cmd_cyc_watch_dump(int id, const char*)
{
    // The reply is one JSON object sent in pieces: this head, one piece for each hit, then the
    // closing brackets. Nothing else may be sent in between. The watch itself is not changed, so
    // it can be read while armed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_armed,
                          s_cyc_watch_max_hits, s_cyc_watch_hits);
    const u32 n = s_cyc_watch_hits < CYC_WATCH_MAX_HITS ? s_cyc_watch_hits : CYC_WATCH_MAX_HITS;
    for (u32 i = 0; i < n; i++) {
        const CycWatchHit& h = s_cyc_watch_ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.hit_index,
                              h.pc, (unsigned long long)h.cycles);
    }
    debug_server_send_line("]}");
}

static void cmd_cyc_watch_clear(int id, const char*)
{
    s_cyc_watch_armed = 0;
    s_cyc_watch_hits = 0;
    s_cyc_watch_anchor_raw = s_cyc_watch_end_raw = 0;
    s_cyc_watch_anchor_phys = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    pc_probes_sync_observe();
    debug_reply_ok(id);
}

static void cmd_pc_probe_arm(int id, const char* line)
{
    // The old probes go before the request is checked, so a request that names no usable pc still
    // ends with an empty, disarmed table.
    pc_probe_reset();
    s_pc_probe_sample_max = (u32)debug_clamp(json_get_int(line, "n", 32), 1, (int)PC_PROBE_SAMPLES);
    const int selector = json_get_int(line, "qk_intro", 0);
    pc_probe_add_builtin(selector);
    char pcs[512];
    // Runs after the built-in list, so an address given in both keeps its first slot and the pcs
    // of the request take what room is left.
    if (json_get_str(line, "pcs", pcs))
        pc_probe_parse_list(pcs);
    if (!s_pc_probe_n) {
        // The reset above may have disarmed running probes, so the hook has to be matched on the
        // error path as well.
        pc_probes_sync_observe();
        debug_reply_error(id, "pc_probe_arm needs pcs=... and/or qk_intro=1..5");
        return;
    }
    s_pc_probe_armed = 1;
    pc_probes_sync_observe();
    // n_pcs counts the slots in use after duplicates and overflow were dropped, so it can be lower
    // than the number of pcs asked for.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qk_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, selector);
}

static void cmd_pc_probe_dump(int id, const char*)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
        s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
    for (int i = 0; i < s_pc_probe_n; i++) {
        const PcProbeSlot& s = s_pc_probe[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":"
                              "\"0x%08X\",\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\","
                              "\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\","
                              "\"last_frame\":%u}",
                              i ? "," : "", s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0,
                              s.last_fp, s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index,
                              s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    // Samples follow in the order of the hits, with the pcs mixed; the pc in each one ties it to
    // its slot above.
    for (u32 i = 0; i < s_pc_probe_sample_n; i++) {
        const PcProbeSample& s = s_pc_probe_samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

static void cmd_pc_probe_clear(int id, const char*)
{
    // Drops the counts and samples along with the addresses, so a dump has to be taken first.
    pc_probe_reset();
    pc_probes_sync_observe();
    debug_reply_ok(id);
}

extern const DebugCommand debug_probe_commands[] = {
    {"cyc_watch", cmd_cyc_watch},         {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear}, {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump}, {"pc_probe_clear", cmd_pc_probe_clear},
    {nullptr, nullptr},
};
