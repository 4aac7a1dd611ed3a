// The drive's savestate block (the round trip, the cycles-ahead fields, the
// restore rules and every refused field) and its diagnostic rings.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "disc/cdrom_snapshot.h"
#include "disc/cdrom_state.h"
#include "tests/disc/cdrom_ports.h"

namespace {

using namespace cdrom_ports;

Bytes take()
{
    Bytes b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

void put32(Bytes& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (u8)(v >> (8 * i));
}

u32 get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (u32)b[at + 3] << 24; }

class CdromSnapshot : public Cdrom {
protected:
    // The volume outlives a reset, so the next case starts at the start-up one.
    void TearDown() override
    {
        set_volume(0x80, 0, 0, 0x80);
        Cdrom::TearDown();
    }
    // A drive with something in every part of the block.
    void busy_drive()
    {
        command(0x0E, {0x80});
        ack();
        index(0);
        cdrom_write(P2, 0x12);
        cdrom_write(P2, 0x34);
        g_cd.ring[g_cd.ring_read].length = 2048;
        g_cd.ring[g_cd.ring_read].pos = 100;
        g_cd.ring[g_cd.ring_read].data[7] = 0xAB;
        g_cd.last_sector_buffer[5] = 0xCD;
        g_cd.last_sector_size = 2340;
        g_cd.last_sector_lba = 4321;
        g_cd.cdda_track = 2;
        g_cd.read_delay = 77777;
        cdrom_set_speed(4);
        cdrom_set_game_speed(8);
        cdrom_set_instant_rate(96);
        command(0x1A); // GetID: a second response on its way
        command(0x01, {0x55}); // queued behind the unacknowledged first response
    }
};

TEST_F(CdromSnapshot, RoundTripReproducesTheBlockAndWrongSizesAreRefused)
{
    EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
    busy_drive();
    const Bytes before = take();
    EXPECT_EQ(before[4908], 0x01) << "the queued command";
    EXPECT_EQ(get32(before, 4925), 1u);
    Bytes wrong(4936);
    std::memcpy(wrong.data(), before.data(), before.size());
    cdrom_init("");
    const Bytes fresh = take();
    for (u32 size : {4934u, 4936u, 0u})
        EXPECT_EQ(cdrom_snapshot_read(wrong.data(), size), 0) << size;
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4935), 0);
    EXPECT_EQ(take(), fresh);
    ASSERT_EQ(cdrom_snapshot_read(before.data(), 4935), 1);
    EXPECT_EQ(take(), before);
    EXPECT_EQ(cdrom_get_instant_rate(), 96);
    cdrom_notify_game_started();
    EXPECT_EQ(g_cd.speed_divisor, 8) << "the game-phase divisor came back too";
}

TEST_F(CdromSnapshot, DeadlinesAreDistancesFromTheCurrentCycle)
{
    command(0x09); // Pause without a disc answers an error: schedule one by hand
    ack();
    g_cd.pending_cmd = 0x09;
    g_cd.pending_active = 1;
    g_cd.pending_armed = 1;
    g_cd.pending_due = psx_cycle_count + 1000000;
    g_cd.present_due = psx_cycle_count + 4000;
    const Bytes block = take();
    EXPECT_EQ(get32(block, 4900), 1000000u);
    EXPECT_EQ(get32(block, 17), 4000u);
    psx_cycle_count += 123456789;
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(g_cd.pending_due, psx_cycle_count + 1000000);
    EXPECT_EQ(g_cd.present_due, psx_cycle_count + 4000);
    run(999999);
    EXPECT_EQ(flag(), 0);
    run(1);
    EXPECT_EQ(flag(), 2) << "the Pause's second response, 1,000,000 cycles after the restore";
    // Passed or unscheduled moments travel as 0.
    ack();
    g_cd.present_due = psx_cycle_count - 1;
    EXPECT_EQ(get32(take(), 17), 0u);
    EXPECT_EQ(get32(take(), 4900), 0u);
}

TEST_F(CdromSnapshot, PauseWhileReadingIsDueAsFarAfterTheRestoreAsItWasBeforeTheSave)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    start_read(4500, 0x80);
    ask(0x09); // its second response comes 1,167,180 cycles later
    run(167180);
    const Bytes block = take();
    EXPECT_EQ(get32(block, 4900), 1000000u);
    run(5000000);
    EXPECT_EQ(flag(), 2) << "the live drive answered";
    ack();
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(until_flag(2000000), 1000000u);
    EXPECT_EQ(response(), Bytes{0x02});
}

// A state saved while the drive streams, loaded back at the cycle it was
// taken, hands the guest the sectors the saving run got, in the same order.
TEST_F(CdromSnapshot, ARestoredStreamDeliversWhatTheSavingRunDelivered)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    // Sector 16 arrives while ReadN's INT3 is still unacknowledged, so its INT1 is held.
    const auto hold_sector_16 = [] {
        ask(0x0E, {0xA0});
        ask(0x02, {0x00, 0x02, 0x16});
        command(0x06);
        run(451584);
        EXPECT_EQ(flag(), 3);
        EXPECT_EQ(g_cd.pending_dataready, 1);
    };
    const auto stream_then_setloc = [this](const Bytes& msf) {
        start_read(16, 0xA0);
        EXPECT_EQ(sectors_read(2), (std::vector<int>{16, 17}));
        ask(0x02, msf);
    };
    const auto readn = [] {
        command(0x06);
        response();
        ack();
        return sectors_read(2);
    };
    const struct {
        const char* what;
        std::function<void()> lead_in;
        std::function<std::vector<int>()> after_save;
        std::vector<int> want;
    } cases[] = {
        {"held INT1, saved inside the 500 cycles after its acknowledge",
         [&] {
             hold_sector_16();
             response();
             ack();
             run(100);
         },
         [] { return sectors_read(4); }, {16, 17, 18, 19}},
        {"held INT1, saved before the acknowledge", hold_sector_16,
         [] {
             response();
             ack();
             return sectors_read(4);
         },
         {16, 17, 18, 19}},
        // The stream has delivered 16 and 17 and reads 18 next; ReadN after a
        // Setloc elsewhere starts over there, after one at 18 reads on.
        {"Setloc elsewhere answered while the stream runs, its ReadN to come",
         [&] { stream_then_setloc({0x00, 0x02, 0x40}); }, readn, {40, 41}},
        {"Setloc to the sector the stream reads next, its ReadN to come",
         [&] { stream_then_setloc({0x00, 0x02, 0x18}); }, readn, {18, 19}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(mount_fixture("game_m2.cue"));
        c.lead_in();
        const u64 saved_at = psx_cycle_count;
        const Bytes block = take();
        EXPECT_EQ(c.after_save(), c.want) << "the saving run";
        psx_cycle_count = saved_at;
        ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
        EXPECT_EQ(c.after_save(), c.want) << "after the load";
    }
}

// The block takes positions up to LBA 2^24 and minute 255; the drive there
// goes no further, so the state it reaches is one the block takes back.
TEST_F(CdromSnapshot, AtTheFarthestPositionsItTakesTheDriveGoesNoFurther)
{
    g_cd.cdda_playing = 1;
    g_cd.cdda_track = 0;
    g_cd.cdda_lba = 0x01000000;
    g_cd.cdda_delay = 1;
    ASSERT_EQ(cdrom_snapshot_read(take().data(), 4935), 1);
    run(2 * 451584);
    EXPECT_EQ(g_cd.cdda_playing, 0u) << "play ended there";
    EXPECT_EQ(g_cd.cdda_lba, 0x01000000);
    EXPECT_EQ(cdrom_snapshot_read(take().data(), 4935), 1);

    ack();
    g_cd.reading = 1;
    g_cd.read_min = 255;
    g_cd.read_sec = 59;
    g_cd.read_sect = 73;
    g_cd.read_delay = 1;
    ASSERT_EQ(cdrom_snapshot_read(take().data(), 4935), 1);
    run(3 * 451584); // three sectors: 255:59:73, then 255:59:74 twice
    EXPECT_EQ(g_cd.read_min, 255);
    EXPECT_EQ(g_cd.read_sec, 59);
    EXPECT_EQ(g_cd.read_sect, 74);
    EXPECT_EQ(cdrom_snapshot_read(take().data(), 4935), 1);
}

TEST_F(CdromSnapshot, LidFollowsTheRestoredStatusWhenADiscIsMounted)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    Bytes block = take();
    block[1] = 0x11;
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_FALSE(cdrom_has_disc());
    EXPECT_EQ(g_cd.lid_close_due, psx_cycle_count + 67737600);
    run(67737599);
    EXPECT_FALSE(cdrom_has_disc());
    run(1);
    EXPECT_TRUE(cdrom_has_disc());
    // Bit 4 alone: closed, and the shell latch reported once.
    block[1] = 0x12;
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_TRUE(cdrom_has_disc());
    EXPECT_EQ(ask(0x01), Bytes{0x12});
    EXPECT_EQ(ask(0x01), Bytes{0x02});
    // Without an image the status alone opens nothing.
    cdrom_init("");
    block[1] = 0x11;
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(g_cd.lid_open, 0);
    EXPECT_EQ(g_cd.lid_close_due, 0u);
}

TEST_F(CdromSnapshot, SavedSlotBecomesSlotZeroAndOutOfRangeSlotValuesRestoreAsZero)
{
    g_cd.ring_read = g_cd.ring_write = 5;
    g_cd.ring[5].length = 2340;
    g_cd.ring[5].pos = 2000;
    g_cd.ring[5].data[2339] = 0x5A;
    g_cd.ring[2].length = 2048; // not saved
    g_cd.last_sector_frame = 77;
    Bytes block = take();
    EXPECT_EQ(get32(block, 2409), 1u) << "unread bytes";
    EXPECT_EQ(get32(block, 4781), 0u) << "the frame number is written as 0";
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(g_cd.ring_read, 0);
    EXPECT_EQ(g_cd.ring_write, 0);
    EXPECT_EQ(g_cd.ring[0].pos, 2000);
    EXPECT_EQ(g_cd.ring[0].data[2339], 0x5A);
    EXPECT_EQ(g_cd.ring[2].length, 0);
    EXPECT_EQ(g_cd.last_sector_frame, 0u);
    const struct {
        u32 pos, length, want_pos, want_length;
    } cases[] = {{3000, 2340, 0, 2340}, {0xFFFFFFFF, 2340, 0, 2340}, {2341, 2340, 0, 2340},
                 {100, 3000, 0, 0},     {100, 0xFFFFFFFF, 0, 0},     {2340, 2340, 2340, 2340}};
    for (const auto& c : cases) {
        put32(block, 2405, c.pos);
        put32(block, 2413, c.length);
        ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
        EXPECT_EQ(g_cd.ring[0].pos, (int)c.want_pos) << c.pos << " " << c.length;
        EXPECT_EQ(g_cd.ring[0].length, (int)c.want_length) << c.pos << " " << c.length;
    }
}

TEST_F(CdromSnapshot, OutOfRangeFieldsAreRefusedAndChangeNothing)
{
    busy_drive();
    const Bytes before = take();
    const struct {
        const char* field;
        size_t offset, width;
        u32 value;
    } cases[] = {
        {"index_reg", 0, 1, 4},
        {"param_count", 37, 4, 17},
        {"param_count", 37, 4, 0xFFFFFFFF},
        {"response_read", 57, 4, 17},
        {"response_count", 61, 4, 17},
        {"response_count", 61, 4, 0x80000000},
        {"last_sector_size", 4761, 4, 2341},
        {"last_sector_size", 4761, 4, 0xFFFFFFFF},
        {"read_min", 4807, 4, 256},
        {"read_sec", 4811, 4, 0xFFFFFFFF},
        {"read_sect", 4815, 4, 256},
        {"read_delay", 4821, 4, 0x40000001},
        {"read_delay", 4821, 4, 0x80000000},
        {"cdda_track", 4832, 4, 0x10000},
        {"cdda_lba", 4836, 4, 0x7FFFFFFF},
        {"last_sector_lba", 4757, 4, 0x7FFFFFFF},
        {"last_sector_lba", 4757, 4, 0xFEFFFFFF},
        {"setloc_lba", 4795, 4, 0x7FFFFFFF},
        {"setloc_lba", 4795, 4, 0x80000000},
        {"cdda_delay", 4840, 4, 0xBFFFFFFF},
        {"xa_hist_l newest", 4860, 4, 32768},
        {"xa_hist_r older", 4872, 4, 0xFFFF7FFF},
        {"speed divisor", 4883, 4, 0xFFFFFFFF},
        {"game divisor", 4887, 4, 0x80000000},
        {"g_instant_max_per_frame", 4891, 4, 0},
        {"g_instant_max_per_frame", 4891, 4, 4097},
        {"queued parameter count", 4925, 4, 17},
        {"queued parameter count", 4925, 4, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        Bytes bad = before;
        for (size_t i = 0; i < c.width; i++)
            bad[c.offset + i] = (u8)(c.value >> (8 * i));
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), 4935), 0) << c.field << " " << c.value;
        EXPECT_EQ(take(), before) << c.field;
    }
    // The edges of each range are taken.
    Bytes edge = before;
    edge[0] = 3;
    put32(edge, 37, 16);
    put32(edge, 4761, 2340);
    put32(edge, 4891, 4096);
    put32(edge, 4860, 0xFFFF8000);
    put32(edge, 4757, 0xFF000000); // the last sector's LBA at -2^24
    put32(edge, 4795, 0x01000000); // the Setloc target at 2^24
    put32(edge, 4925, 16);         // a command queued behind sixteen parameters
    EXPECT_EQ(cdrom_snapshot_read(edge.data(), 4935), 1);
    put32(edge, 4757, 0xFFFFFFFF); // none delivered yet
    put32(edge, 4795, (u32)-150);  // Setloc 00:00:00
    put32(edge, 4891, 1);
    EXPECT_EQ(cdrom_snapshot_read(edge.data(), 4935), 1);
}

// The first reserved byte holds a pending Setloc in bit 0 and, in bit 1, the
// mark of the CD audio volume latches in the next eight (the one being
// written, then the applied one); the other bits and bytes are written as
// zero and ignored, so older blocks (all zero) load with no Setloc pending.
TEST_F(CdromSnapshot, APendingSetlocAndTheVolumeTravelInTheReservedBytes)
{
    set_volume(0x40, 0x10, 0x20, 0x60);
    set_volume(0x11, 0x22, 0x33, 0x44, false);
    for (u32 pending : {0u, 1u}) {
        g_cd.setloc_pending = pending;
        const Bytes b = take();
        EXPECT_EQ(b[4765], pending | 6);
        EXPECT_EQ(Bytes(b.begin() + 4766, b.begin() + 4774), (Bytes{0x11, 0x22, 0x33, 0x44, 0x40, 0x10, 0x20, 0x60}));
        EXPECT_EQ(Bytes(b.begin() + 4774, b.begin() + 4781), Bytes(7, 0)) << "no wait in progress, no raise held";
    }
    const struct {
        u8 first, others;
        u32 want;
    } cases[] = {{0x00, 0x00, 0}, {0x01, 0x00, 1}, {0xFE, 0xFF, 0}, {0xFF, 0xFF, 1}, {0x00, 0x01, 0}};
    for (const auto& c : cases) {
        g_cd.setloc_pending = 1 - c.want;
        Bytes b = take();
        b[4765] = c.first;
        std::memset(&b[4766], c.others, 15);
        ASSERT_EQ(cdrom_snapshot_read(b.data(), 4935), 1) << (int)c.first << " " << (int)c.others;
        EXPECT_EQ(g_cd.setloc_pending, c.want) << (int)c.first << " " << (int)c.others;
    }
    EXPECT_EQ(applied_volume(), Bytes(4, 0xFF)) << "any volume byte is one a game can write";
}

// Cycles from now until each of the next n sectors reaches the drive, each
// INT1 acknowledged at once.
std::vector<u64> delivery_times(int n)
{
    std::vector<u64> at;
    const u64 start = psx_cycle_count;
    int lba = cdrom_get_delivered_lba();
    for (int i = 0; i < n; i++) {
        for (u64 spent = 0; cdrom_get_delivered_lba() == lba && spent < 3000000;) {
            const u64 step = g_cd.read_delay > 1 ? (u64)g_cd.read_delay - 1 : 1;
            run(step);
            spent += step;
        }
        lba = cdrom_get_delivered_lba();
        at.push_back(psx_cycle_count - start);
        ack();
    }
    return at;
}

// A state taken while a slow consumer holds the next sector back, or inside
// the delay between a held INT1's acknowledge and its raise, goes on as the
// saving run did; a block without the waits gives the raise its whole delay.
TEST_F(CdromSnapshot, WaitsInProgressKeepTheirTimeAcrossALoad)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    cdrom_set_speed(0); // instant reads: faster than the console, so the consumer wait applies
    start_read(16, 0x00);
    ASSERT_LT(until_flag(1000000), 1000000u);
    run(200000); // sector 16's INT1 not yet acknowledged
    u64 saved_at = psx_cycle_count;
    Bytes block = take();
    const std::vector<u64> live = delivery_times(2);
    // The consumer wait holds for a native period (451,584 cycles at single speed) less the 200,000 spent.
    EXPECT_GT(live[0], 200000u);
    EXPECT_LT(live[0], 451584u - 200000u + 100000u);
    psx_cycle_count = saved_at;
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(delivery_times(2), live) << "after the load";

    ASSERT_TRUE(mount_fixture("game_m2.cue"));
    ask(0x0E, {0xA0});
    ask(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    run(451584);
    ASSERT_EQ(flag(), 3);
    ASSERT_EQ(g_cd.pending_dataready, 1);
    const u64 held_at = psx_cycle_count;
    const Bytes held = take();
    response();
    ack();
    run(100);
    saved_at = psx_cycle_count;
    block = take();
    EXPECT_EQ(until_flag(10000), 400u) << "the saving run raises it 500 cycles after the acknowledge";
    psx_cycle_count = saved_at;
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(until_flag(10000), 400u) << "after the load";
    block[4765] &= ~4u; // as an older block
    psx_cycle_count = saved_at;
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(until_flag(10000), 500u) << "an older block";
    // Saved before that acknowledge: the raise waits for it, however late it comes.
    psx_cycle_count = held_at;
    ASSERT_EQ(cdrom_snapshot_read(held.data(), 4935), 1);
    run(100);
    response();
    ack();
    EXPECT_EQ(until_flag(10000), 500u) << "acknowledged 100 cycles after the load";
}

// The post-load boost brings a far sector to 4,096 cycles ahead, and its
// timing record plans it there.
TEST_F(CdromSnapshot, TheBoostPlansTheSectorWhereItBringsIt)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    start_read(16, 0x00);
    delivery_times(1);
    run(1000);
    const u64 boosted_at = psx_cycle_count;
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(g_cd.read_delay, 4096);
    EXPECT_EQ(delivery_times(1), (std::vector<u64>{4096}));
    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(cdrom_timing_total() - 1, &r), 1);
    EXPECT_EQ(r.scheduled_cycle, boosted_at + 4096);
    EXPECT_EQ(r.delivery_cycle, boosted_at + 4096);
    while (cdrom_savestate_boost_vblanks_remaining() > 0)
        cdrom_savestate_boost_vblank();
}

// A game's CD audio volume, saved and loaded in a fresh session, plays on at
// that volume; an older block has none and leaves the session's own.
TEST_F(CdromSnapshot, TheCdAudioVolumeComesBackInAFreshSession)
{
    set_volume(0x40, 0x10, 0x20, 0x60);
    set_volume(0x11, 0x22, 0x33, 0x44, false); // written, not yet applied
    const Bytes block = take();
    cdrom_init("");
    set_volume(0x80, 0, 0, 0x80); // a fresh process starts at unity
    ASSERT_EQ(cdrom_snapshot_read(block.data(), 4935), 1);
    EXPECT_EQ(applied_volume(), (Bytes{0x40, 0x10, 0x20, 0x60}));
    index(3);
    cdrom_write(P3, 0x20);
    EXPECT_EQ(applied_volume(), (Bytes{0x11, 0x22, 0x33, 0x44})) << "the latch being written came back too";

    Bytes older = block;
    std::memset(&older[4765], 0, 16);
    set_volume(0x70, 0x01, 0x02, 0x50);
    set_volume(0x05, 0x06, 0x07, 0x08, false);
    ASSERT_EQ(cdrom_snapshot_read(older.data(), 4935), 1);
    EXPECT_EQ(applied_volume(), (Bytes{0x70, 0x01, 0x02, 0x50}));
    index(3);
    cdrom_write(P3, 0x20);
    EXPECT_EQ(applied_volume(), (Bytes{0x05, 0x06, 0x07, 0x08}));
}

TEST_F(CdromSnapshot, TraceAndCommandHistoryFollowACommand)
{
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    command(0x0D, {0x01, 0x02}); // Setfilter
    command(0x01);               // queued: the flag is still set
    const CdromTraceEntry* trace = nullptr;
    const u64 n = cdrom_debug_get_trace(&trace);
    std::string kinds;
    for (u64 i = 0; i < n; i++) {
        EXPECT_EQ(trace[i].seq, i);
        kinds += (char)trace[i].kind;
    }
    EXPECT_EQ(kinds, "WWWWCIWWQ");
    EXPECT_EQ(trace[1].address, P2);
    EXPECT_EQ(trace[1].value, 0x01u);
    EXPECT_EQ(trace[1].aux, 1);
    EXPECT_EQ(trace[5].value, 3u) << "INT3";
    EXPECT_EQ(trace[5].response_count, 1);

    const CdromCommandRecord* history = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&history), 2u);
    EXPECT_EQ(history[0].origin, 'C');
    EXPECT_EQ(history[0].command, 0x0D);
    EXPECT_EQ(history[0].param_count, 2);
    EXPECT_EQ(Bytes(history[0].params, history[0].params + 3), (Bytes{1, 2, 0}));
    EXPECT_EQ(history[0].irq_flag, 3) << "written after its first response";
    EXPECT_EQ(history[1].origin, 'Q');
    EXPECT_EQ(history[1].queued_busy, 1);
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
}

// The trace's kinds as one string, oldest first.
static std::string trace_kinds(const CdromTraceEntry** trace)
{
    const u64 n = cdrom_debug_get_trace(trace);
    std::string kinds;
    for (u64 i = 0; i < n; i++)
        kinds += (char)(*trace)[i].kind;
    return kinds;
}

TEST_F(CdromSnapshot, ACancelledSecondResponseIsTracedAfterTheCommandThatCancelsIt)
{
    ask(0x1A); // GetID: its second response is scheduled
    cdrom_debug_clear_trace();
    command(0x01);
    const CdromTraceEntry* trace = nullptr;
    ASSERT_EQ(trace_kinds(&trace), "WWCXI");
    EXPECT_EQ(trace[2].value, 0x01u);
    EXPECT_EQ(trace[3].value, 0x1Au) << "the cancelled command";
}

// 'O' marks a sector that replaces an unread current one and raises its own
// INT1; one arriving while the guest still holds the flag is not marked.
TEST_F(CdromSnapshot, AnUnreadSectorIsTracedWhenTheNextOneArrivesWithTheFlagClear)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const auto marks = [] {
        const CdromTraceEntry* trace = nullptr;
        const u64 n = cdrom_debug_get_trace(&trace);
        int count = 0;
        for (u64 i = 0; i < n; i++)
            count += trace[i].kind == 'O';
        return count;
    };
    start_read(16, 0x80);
    ASSERT_EQ(until_flag(1000000), 451584u); // sector 16, its INT1 unacknowledged and nothing read
    cdrom_debug_clear_trace();
    run(225792); // sector 17 arrives under the held flag
    ASSERT_EQ(cdrom_get_delivered_lba(), 17);
    EXPECT_EQ(marks(), 0);
    ack();
    run(500); // the held INT1 of 17
    ASSERT_EQ(flag(), 1);
    ack();
    run(225792); // sector 18 with the flag clear, 17 still unread
    ASSERT_EQ(cdrom_get_delivered_lba(), 18);
    EXPECT_EQ(marks(), 1);
}

TEST_F(CdromSnapshot, ReinsertTracesTheLidAfterTheInterruptItRaises)
{
    cdrom_debug_clear_trace();
    debug_force_cd_reinsert();
    const CdromTraceEntry* trace = nullptr;
    ASSERT_EQ(trace_kinds(&trace), "IO");
    EXPECT_EQ(trace[0].value, 5u);
    EXPECT_EQ(trace[1].value, 67737600u);
}

// A reset starts the rings afresh: its own 'N' is the first trace entry.
TEST_F(CdromSnapshot, AResetClearsTheTraceAndBothHistories)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    start_read(16, 0x00);
    run(1000000);
    ASSERT_GT(cdrom_debug_get_sector_history(nullptr), 0u);
    mount(nullptr);
    const CdromTraceEntry* trace = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&trace), 1u);
    EXPECT_EQ(trace[0].kind, 'N');
    EXPECT_EQ(trace[0].value, 0u) << "no disc mounted now";
    EXPECT_EQ(cdrom_debug_get_command_history(nullptr), 0u);
    EXPECT_EQ(cdrom_debug_get_sector_history(nullptr), 0u);
}

TEST_F(CdromSnapshot, SectorHistoryTimingRecordsAndTheirStatistics)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    cdrom_debug_clear_sector_history();
    cdrom_timing_reset();
    const u64 first = cdrom_timing_total();
    start_read(16, 0x00);
    ASSERT_EQ(until_flag(2000000), 903168u);
    run(5000); // the interrupt controller sees it
    const CdromSectorRecord* sectors = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&sectors), 1u);
    EXPECT_EQ(sectors[0].lba, 16);
    EXPECT_EQ(sectors[0].length, 2048u);
    EXPECT_EQ(sectors[0].delivered, 1);
    EXPECT_EQ(std::memcmp(sectors[0].sample, "\x01" "CD001", 6), 0);

    ASSERT_EQ(cdrom_timing_total(), first + 1);
    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(first, &r), 1);
    EXPECT_EQ(r.lba, 16);
    EXPECT_EQ(r.flags, CDROM_TIMING_DATA | CDROM_TIMING_RAISED | CDROM_TIMING_INTC);
    EXPECT_EQ(r.scheduled_cycle, r.delivery_cycle);
    EXPECT_EQ(r.intc_cycle - r.delivery_cycle, 5000u);
    char json[2048];
    cdrom_timing_stats_json(json, sizeof json);
    const std::string text = json;
    EXPECT_EQ(text.rfind("\"stream_starts\":1,\"records\":1,\"dropped\":0,\"data_sectors\":1,\"schedule_exact\":1,", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\"late_bins\":[1,0,0,0,0],\"irq_armed\":1,\"arm_delay_avg\":0"), std::string::npos);
    EXPECT_NE(text.find("\"exposure_delay_max\":5000,"), std::string::npos);
    EXPECT_NE(text.find("\"read_start_count\":1,\"read_start_cycles\":903168,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 29), "\"latency_upper_cycles\":903168");
    cdrom_timing_stats_json(json, 1);
    EXPECT_EQ(json[0], '\0');

    u8 buf[16];
    CdromLastSectorInfo info{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 16, buf, &info), 8u);
    EXPECT_EQ(info.last_lba, 16);
    EXPECT_EQ(info.last_size, 2048u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 16, buf, nullptr), 0u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 16, nullptr, nullptr), 0u);
}

TEST_F(CdromSnapshot, TimingRecordsOlderThanTheRingAreGone)
{
    for (int i = 0; i < 4100; i++)
        cd_timing_attempt(i, 1, 0);
    const u64 total = cdrom_timing_total();
    CdromTimingRecord r{};
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    EXPECT_EQ(r.seq, total - 4096);
    EXPECT_EQ(cdrom_timing_record(total - 1, nullptr), 0);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);
}

// Hand-built records: lateness on each side of the bin edges, exposures on
// each side of one single-speed sector, and one probe of each command.
TEST_F(CdromSnapshot, TimingStatisticsBinEdgesExposureAndProbes)
{
    psx_cycle_count += 100000; // room for every lateness below the present cycle
    cdrom_timing_reset();
    const auto attempt = [](s64 late) {
        cd_timing_set_next_due((u64)((s64)psx_cycle_count - late));
        cd_timing_attempt(16, 1, 0);
    };
    for (s64 late : {0, -10, 1, 64, 65, 1024, 1025, 5000, 5001})
        attempt(late);
    for (u64 exposure : {451584u, 451585u}) {
        attempt(0);
        cd_timing_int1_raised();
        psx_cycle_count += exposure;
        cd_timing_intc_seen();
    }
    const struct {
        u8 cmd;
        u32 delay;
    } probes[] = {{0x07, 1}, {0x08, 2}, {0x09, 4}, {0x15, 8}, {0x16, 16}, {0x01, 32}};
    for (const auto& p : probes)
        cd_timing_probe(p.cmd, p.delay);
    cd_timing_stream_start(64);
    char json[2048];
    cdrom_timing_stats_json(json, sizeof json);
    const std::string text = json;
    // 1 + 64 + 65 + 1024 + 1025 + 5000 + 5001 = 12180 over seven late records.
    for (const char* part :
         {"\"records\":11,\"dropped\":0,\"data_sectors\":11,\"schedule_exact\":3,\"schedule_early\":1,"
          "\"schedule_late\":7,\"late_cycles_avg\":1740,\"late_cycles_max\":5001,\"late_bins\":[3,2,2,2,1],",
          "\"intc_exposed\":2,\"exposure_delay_avg\":451584,\"exposure_delay_max\":451585,"
          "\"exposure_over_1x_sector\":1,",
          "\"read_start_count\":1,\"read_start_cycles\":64,\"pause_count\":1,\"pause_cycles\":4,\"seek_count\":2,"
          "\"seek_cycles\":24,\"motor_count\":1,\"motor_cycles\":1,\"stop_count\":1,\"stop_cycles\":2,"
          "\"latency_upper_cycles\":95"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

} // namespace
