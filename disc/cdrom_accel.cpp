// CD-ROM load acceleration: the speed divisor and the instant rate, warm
// routes (known Setloc sequences replayed at their own rate), the read-burst
// record behind cdrom_load_in_progress, and the short boost after a state
// load. Audio streams and reads with the XA or filter mode bits always run
// at native speed.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "debug/diagnostics.h"
#include "disc/cdrom.h"
#include "disc/cdrom_state.h"
#include "runtime/interrupts.h"

namespace {

// Chooses the cycle delay between data sectors and shortens other drive waits. Setloc commands
// feed a small matcher that arms, follows or drops a registered route, and cd_read_period then
// picks the native period, the route's rate or the divisor, in that order. Delivered sectors are
// logged in a ring of bursts, which the load test reads back. After a state load clamp_delays runs
// at once and again on each counted vblank, pulling far deadlines near. The matcher and the ring
// are file statics; speed settings and deadlines belong to the shared drive state.
constexpr int k_max_routes = 16;
constexpr int k_max_entries = 64;
constexpr int k_bursts = 128;
// A sector still joins the last burst up to 30 vblanks after its end: with the end at 100, frame
// 130 extends it and 131 opens a new one.
constexpr u32 k_burst_gap_frames = 30;
constexpr int k_boost_vblanks = 180;
constexpr int k_boost_cap = 4096;

// The Setloc to arm_lba arms the route, lbas[0] activates it, and the rest must follow in order.
// The rate is in sectors per frame.
struct WarmRoute {
    s32 arm_lba;
    s32 lbas[k_max_entries];
    s32 count;
    s32 rate;
};

} // namespace

static int s_game_divisor = 1;
static WarmRoute s_warm_routes[k_max_routes];
static s32 s_warm_routes_count;
static u32 s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active;
static s32 s_warm_route_armed_lba = -1, s_warm_route_active_index = -1, s_warm_route_next,
           s_warm_route_last_lba = -1;
static u64 s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors, s_warm_route_consumer_waits,
    s_warm_route_consumer_wait_cycles;
static CdromBurst s_bursts[k_bursts];
static u32 s_burst_count;
static s32 s_savestate_cd_boost_vblanks;

static u64 now_ms(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u64)t.tv_sec * 1000u + (u64)t.tv_nsec / 1000000u;
}

static u32 floor500(u32 d) { return d < 500 ? 500 : d; }

// Divisor 0 is the instant mode: the native delay is ignored and one frame's cycles are split by
// the instant rate. Otherwise 30000 cycles at divisor 4 become 7500, and at divisor 100 the result
// 300 is raised to the floor of 500.
u32 cd_accel_delay(u32 native)
{
    if (g_cd.speed_divisor == 0)
        return floor500(CD_CYCLES_PER_FRAME / (u32)g_cd_instant_rate);
    return floor500(native / (u32)g_cd.speed_divisor);
}

int cd_warm_route_active(void) { return s_warm_route_active != 0; }

u32 cd_read_period(u32 native)
{
    if (cd_xa_active() || (g_cd.mode_reg & 0x48))
        return native;
    if (s_warm_route_active)
        return floor500(CD_CYCLES_PER_FRAME / (u32)s_warm_routes[s_warm_route_active_index].rate);
    return g_cd.speed_divisor == 1 ? native : cd_accel_delay(native);
}

void cd_warm_route_count_wait(u32 cycles)
{
    s_warm_route_consumer_waits++;
    s_warm_route_consumer_wait_cycles += cycles;
}

static void drop_route(void)
{
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

// With arm sector 100 and entries 200, 300: Setloc 100 arms, 200 activates with next entry 1, 300
// moves it to 2, a repeated 300 changes nothing, and 400 counts a mismatch and drops the route.
// After the last entry the route stays active until a different Setloc comes.
void cd_warm_route_setloc(int r)
{
    if (!s_warm_route_configured || !s_warm_route_enabled)
        return;
    // Arm sectors are tested first, so one of them restarts matching even in the middle of a
    // route, with no mismatch counted. An entry equal to some route's arm sector would therefore
    // re-arm instead of advancing.
    for (int i = 0; i < s_warm_routes_count; i++) {
        if (s_warm_routes[i].arm_lba == r) {
            drop_route();
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = r;
            s_warm_route_last_lba = r;
            return;
        }
    }
    if (s_warm_route_active) {
        const WarmRoute& route = s_warm_routes[s_warm_route_active_index];
        if (r == s_warm_route_last_lba)
            return;
        if (s_warm_route_next < route.count && r == route.lbas[s_warm_route_next]) {
            s_warm_route_last_lba = r;
            s_warm_route_next++;
            return;
        }
        s_warm_route_mismatches++;
        drop_route();
        return;
    }
    if (!s_warm_route_armed)
        return;
    // Several routes may share an arm sector; the first entry tells them apart, and the earliest
    // registered wins a tie.
    for (int i = 0; i < s_warm_routes_count; i++) {
        if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && s_warm_routes[i].lbas[0] == r) {
            s_warm_route_active_index = i;
            s_warm_route_matches++;
            s_warm_route_armed = 0;
            s_warm_route_armed_lba = -1;
            s_warm_route_active = 1;
            s_warm_route_next = 1;
            s_warm_route_last_lba = r;
            return;
        }
    }
    s_warm_route_mismatches++;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
}

// Bursts are timed in vblanks, the guest's own clock: the debug frame
// counter is the debug server's and stands still without its CPU.
void cd_note_delivered_sector(void)
{
    const u32 frame = (u32)g_vblank_raise_count;
    const u64 ms = now_ms();
    if (s_warm_route_active)
        s_warm_route_sectors++;
    if (s_burst_count == 0 || s_bursts[(s_burst_count - 1) % k_bursts].end_frame + k_burst_gap_frames < frame) {
        CdromBurst& b = s_bursts[s_burst_count % k_bursts];
        b = CdromBurst{};
        b.start_frame = frame;
        b.start_ms = ms;
        s_burst_count++;
    }
    CdromBurst& b = s_bursts[(s_burst_count - 1) % k_bursts];
    b.sectors++;
    b.end_frame = frame;
    b.end_ms = ms;
    if (s_warm_route_active) {
        b.rate = (u32)s_warm_routes[s_warm_route_active_index].rate;
        b.divisor = 0;
    } else {
        b.rate = (u32)g_cd_instant_rate;
        b.divisor = (u32)g_cd.speed_divisor;
    }
}

void cd_accel_reset(void)
{
    std::memset(s_warm_routes, 0, sizeof s_warm_routes);
    s_warm_routes_count = 0;
    s_warm_route_configured = s_warm_route_enabled = 0;
    drop_route();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
    g_cd.accel_block_accum = 0;
}

// Moves a deadline more than the boost cap ahead to the cap.
static bool clamp_due(u64* due)
{
    const u64 now = cd_now();
    // Adding the cap to now, rather than subtracting now from the due time, keeps a deadline
    // already past from wrapping to a huge unsigned distance.
    if (*due <= now + k_boost_cap)
        return false;
    *due = now + k_boost_cap;
    return true;
}

static bool post_load_probe(void)
{
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

// The clamp of a state load and of each boosted vblank.
static void clamp_delays(bool log)
{
    if (g_cd.pending_active) {
        const u64 now = cd_now();
        const u64 old = g_cd.pending_due > now ? g_cd.pending_due - now : 0;
        if (clamp_due(&g_cd.pending_due) && log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending_cmd,
                         (int)(old > 0x7FFFFFFFu ? 0x7FFFFFFFu : old), k_boost_cap);
    }
    if (g_cd.reading && !cd_xa_active() && g_cd.read_delay > k_boost_cap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, k_boost_cap);
        g_cd.read_delay = k_boost_cap;
        cd_timing_set_next_due(cd_now() + k_boost_cap); // the timing record plans the sector there too
    }
    if (g_cd.present_due)
        clamp_due(&g_cd.present_due);
}

extern "C" {

} // extern "C"

int cd_accel_game_divisor(void) { return s_game_divisor; }
void cd_accel_set_game_divisor(int divisor) { s_game_divisor = divisor; }

extern "C" {

// A negative divisor falls back to native speed, but 0 passes through as instant mode. The running
// drive is not touched; cdrom_notify_game_started applies the value.
void cdrom_set_game_speed(int divisor) { s_game_divisor = divisor < 0 ? 1 : divisor; }
void cdrom_notify_game_started(void) { g_cd.speed_divisor = s_game_divisor; }
void cdrom_set_speed(int divisor) { g_cd.speed_divisor = divisor < 0 ? 1 : divisor; }
// The lower bound keeps cd_accel_delay from dividing by zero.
void cdrom_set_instant_rate(int sectors) { g_cd_instant_rate = sectors < 1 ? 1 : sectors > 4096 ? 4096 : sectors; }
int cdrom_get_instant_rate(void) { return g_cd_instant_rate; }

// A call with a null list, no entries or more than 64, a negative arm sector or a full table is
// ignored without notice. The entries are copied. Success also switches matching on, even after it
// was disabled.
void cdrom_register_warm_route(s32 arm_lba, const u32* lbas, size_t count, s32 rate)
{
    if (!lbas || count < 1 || count > (size_t)k_max_entries || arm_lba < 0 || s_warm_routes_count >= k_max_routes)
        return;
    WarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r = WarmRoute{};
    r.arm_lba = arm_lba;
    for (size_t i = 0; i < count; i++)
        r.lbas[i] = (s32)lbas[i];
    r.count = (s32)count;
    // At least 1, because cd_read_period divides by it.
    r.rate = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
}

// Disabling drops a running route at once, so the next cd_read_period falls back to the divisor.
// The table stays, and after enabling again an arm Setloc must come first.
void cdrom_warm_route_set_enabled(int enabled)
{
    s_warm_route_enabled = enabled ? 1 : 0;
    if (!enabled)
        drop_route();
}

// Writes members without the enclosing braces. The result is snprintf's, so a value of size or
// more means the text was cut. With no route active the first registered one is described.
int cdrom_warm_route_stats_json(char* buf, int size)
{
    if (!buf || size < 1)
        return size;
    const WarmRoute* r = s_warm_route_active ? &s_warm_routes[s_warm_route_active_index]
                         : s_warm_routes_count > 0 ? &s_warm_routes[0]
                                                   : nullptr;
    return std::snprintf(
        buf, (size_t)size,
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,\"arm_lba\":%d,"
        "\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,"
        "\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        (int)s_warm_route_configured, (int)s_warm_route_enabled, (int)s_warm_route_armed, (int)s_warm_route_active,
        (int)s_warm_routes_count, s_warm_route_active ? (int)s_warm_route_active_index : -1, r ? (int)r->arm_lba : -1,
        r ? (int)r->count : 0, (int)s_warm_route_next, r ? (int)r->rate : 0, (unsigned long long)s_warm_route_matches,
        (unsigned long long)s_warm_route_mismatches, (unsigned long long)s_warm_route_sectors,
        (unsigned long long)s_warm_route_consumer_waits, (unsigned long long)s_warm_route_consumer_wait_cycles);
}

int cdrom_get_bursts(CdromBurst* out, int max)
{
    if (!out || max < 1)
        return 0;
    const u32 have = s_burst_count < (u32)k_bursts ? s_burst_count : (u32)k_bursts;
    int n = 0;
    // Newest first: with 130 bursts recorded, the slots read are 1, 0, 127 and so on down.
    for (u32 i = 0; i < have && n < max; i++, n++)
        out[n] = s_bursts[(s_burst_count - 1 - i) % k_bursts];
    return n;
}

u32 cdrom_get_burst_total(void) { return s_burst_count; }

int cdrom_load_in_progress(void)
{
    if (cd_xa_active())
        return 0;
    if (g_cd.reading)
        return 1;
    if (s_burst_count == 0)
        return 0;
    // Same gap as in cd_note_delivered_sector, so the load counts as running across short pauses
    // between reads for as long as another sector would join the burst.
    return s_bursts[(s_burst_count - 1) % k_bursts].end_frame + k_burst_gap_frames >= (u32)g_vblank_raise_count;
}

// The first clamp handles deadlines restored with the state; the following 180 vblanks catch those
// set afterwards.
void cdrom_accelerate_after_savestate(void)
{
    s_savestate_cd_boost_vblanks = k_boost_vblanks;
    const bool log = post_load_probe();
    clamp_delays(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", k_boost_vblanks,
                     k_boost_cap);
}

void cdrom_savestate_boost_vblank(void)
{
    if (s_savestate_cd_boost_vblanks <= 0)
        return;
    clamp_delays(false);
    s_savestate_cd_boost_vblanks--;
}

int cdrom_savestate_cd_wait_active(void)
{
    if (s_savestate_cd_boost_vblanks <= 0)
        return 0;
    return (g_cd.pending_active && g_cd.pending_due > cd_now()) || (g_cd.reading && !cd_xa_active());
}

s32 cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

int cdrom_resync_deadlines_after_restore(void)
{
    // The read delay itself is the deadline of the next sector: nothing to re-arm.
    g_cd.lid_open = 0;
    g_cd.lid_close_due = 0;
    g_cd.lid_irq_pending = 0;
    g_cd.shell_latch = 0;
    return 0;
}

} // extern "C"
