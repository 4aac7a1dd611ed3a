// The serial port's pacing, acknowledge pulses and interrupt 7, and the pad
// protocol driven byte by byte through the port's registers.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "runtime/cycles.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/config/config_fixture.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

const u32 TX = 0x1F801040u, STAT = 0x1F801044u, CTRL = 0x1F80104Au;

class Sio : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_sched_set_devices(nullptr);
        guest_time_reset();
        interrupts_init();
        memcard_init_slots(nullptr, nullptr);
        sio_set_legacy_cfg(0);
        sio_init();
        sio_set_pad_connected(0, 1);
        i_mask = 0x80;
    }
    void TearDown() override
    {
        memcard_init_slots(nullptr, nullptr);
        sio_set_legacy_cfg(0);
        sio_init();
    }
    static void ctrl(u32 v) { sio_write(CTRL, v); }
    static void tx(u8 b) { sio_write(TX, b); }
    static u32 stat() { return sio_read(STAT); }
    static bool irq7() { return (i_stat & 0x80u) != 0; }
    // A formatted card in slot 1: its probe is acknowledged.
    void insert_card() { memcard_init_slots(cards_.path().c_str(), nullptr); }
    ScratchDir cards_;
};

TEST_F(Sio, BufferedByteFollowsTheFirstAndAThirdIsDropped)
{
    ctrl(0x1003);
    tx(0x01);
    tx(0x42);
    tx(0x99);
    EXPECT_EQ(sio_get_dropped_count(), 1u);
    EXPECT_EQ(stat() & 0x0005u, 0u);
    const int seq = sio_get_seq();
    sio_advance(1087);
    EXPECT_EQ(sio_get_seq(), seq);
    sio_advance(1);
    EXPECT_EQ(sio_get_seq(), seq + 1);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u); // the pulse before the second byte's end
    sio_advance(170);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u - 170u);
    sio_advance(1088 - 170);
    EXPECT_EQ(sio_get_seq(), seq + 2);
    EXPECT_EQ(sio_read(TX), 0x41u);
}

TEST_F(Sio, AckLevelSeenByTwoStatReadsUnlessCtrlBit4ClearsIt)
{
    ctrl(0x0003); // no interrupt: only the level
    tx(0x01);
    sio_advance(1088);
    EXPECT_EQ(stat() & 0x80u, 0u); // not visible before the pulse
    sio_advance(170);
    EXPECT_FALSE(irq7());
    EXPECT_NE(stat() & 0x80u, 0u);
    EXPECT_NE(stat() & 0x80u, 0u);
    EXPECT_EQ(stat() & 0x80u, 0u);

    tx(0x42);
    sio_advance(1088);
    sio_advance(170);
    ctrl(0x0013);
    EXPECT_EQ(stat() & 0x80u, 0u);
}

TEST_F(Sio, StatReadsLeaveBit9AndCtrlBit4ClearsIt)
{
    ctrl(0x1003);
    tx(0x01);
    sio_advance(1088);
    sio_advance(170);
    for (int i = 0; i < 4; i++)
        EXPECT_NE(stat() & 0x200u, 0u) << i;
    ctrl(0x1013);
    EXPECT_EQ(stat() & 0x280u, 0u);
}

TEST_F(Sio, CardAckRetriesEvery16CyclesWhileIStat7IsSetButPadAckDoesNot)
{
    insert_card();
    ctrl(0x1003);
    tx(0x81);
    sio_advance(1088);
    i_stat = 0x80; // the previous serial interrupt not yet acknowledged
    sio_advance(170);
    EXPECT_EQ(stat() & 0x200u, 0u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sio_cycles_to_irq(0x80), 16u);
        sio_advance(16);
        EXPECT_EQ(stat() & 0x200u, 0u);
    }
    i_stat = 0;
    sio_advance(16);
    EXPECT_NE(stat() & 0x200u, 0u);
    EXPECT_TRUE(irq7());

    ctrl(0x0040); // reset, then a pad byte with I_STAT bit 7 still set
    ctrl(0x1003);
    i_stat = 0x80;
    tx(0x01);
    sio_advance(1088);
    sio_advance(170);
    EXPECT_NE(stat() & 0x200u, 0u);
}

// A card acknowledge deferred by an unacknowledged interrupt 7 and still
// pending after select is released with transmit kept enabled: the scheduler
// no longer stops at its retries every 16 cycles, and the guest sees what
// stepping every device cycle by cycle shows: the ACK level set again by each
// retry, and interrupt 7 at the first retry after the guest's acknowledge.
TEST_F(Sio, DeferredCardAckAfterReleaseSeesWhatCycleByCycleSteppingSees)
{
    struct Seen {
        std::vector<u32> ack_levels; // STAT bit 7 at the reads below
        u64 raised_at = 0;           // the cycle interrupt 7 was raised again
        u32 waiting_services = 0;    // scheduler runs while the pulse waited
        SioPaceState pace{};
        u32 stat = 0;
    };
    Seen seen[2];
    for (int conservative = 0; conservative < 2; conservative++) {
        SCOPED_TRACE(conservative ? "every cycle" : "by events");
        SetUp();
        insert_card();
        g_event_step_conservative = conservative;
        psx_modes_refresh();
        psx_next_service_cycle = 0;
        const auto run_to = [](u64 cycle) { psx_advance_cycles((u32)(cycle - psx_get_cycle_count())); };
        Seen& r = seen[conservative];
        psx_write_word(CTRL, 0x1003);
        psx_write_word(TX, 0x81); // acknowledged at 1258: interrupt 7, never acknowledged
        run_to(2000);
        ASSERT_TRUE(irq7());
        psx_write_word(TX, 0x52); // acknowledged at 3258: deferred
        run_to(4000);
        psx_write_word(CTRL, 0x1001); // release, transmit still enabled: retries from 4016
        const u32 services = g_psx_service_runs;
        run_to(50005);
        for (int i = 0; i < 3; i++)
            r.ack_levels.push_back(psx_read_word(STAT) & 0x80u);
        run_to(50010); // no retry since: the level stays down
        r.ack_levels.push_back(psx_read_word(STAT) & 0x80u);
        run_to(50016); // the retry at 4016 + 16 * 2875
        r.ack_levels.push_back(psx_read_word(STAT) & 0x80u);
        run_to(100003);
        r.waiting_services = g_psx_service_runs - services;
        psx_write_word(0x1F801070u, ~0x80u); // the guest acknowledges interrupt 7
        ASSERT_FALSE(irq7());
        while (!irq7() && psx_get_cycle_count() < 100100)
            psx_advance_cycles(1);
        r.raised_at = psx_get_cycle_count();
        sio_get_pace_state(&r.pace);
        r.stat = sio_read(STAT);
        g_event_step_conservative = 0;
        psx_modes_refresh();
    }
    for (const Seen& r : seen) {
        EXPECT_EQ(r.ack_levels, (std::vector<u32>{0x80, 0x80, 0, 0, 0x80}));
        EXPECT_EQ(r.raised_at, 100016u); // 4016 + 16 * 6000, the first retry after 100003
    }
    EXPECT_EQ(std::memcmp(&seen[0].pace, &seen[1].pace, sizeof seen[0].pace), 0);
    EXPECT_EQ(seen[0].stat, seen[1].stat);
    EXPECT_LT(seen[0].waiting_services, 100u); // not one every 16 cycles
}

TEST_F(Sio, SelectReleaseFiresAPendingCardAckAtOnce)
{
    insert_card();
    ctrl(0x1003);
    tx(0x81);
    sio_advance(1088);
    EXPECT_FALSE(irq7());
    ctrl(0x1001);
    EXPECT_TRUE(irq7());
    EXPECT_NE(stat() & 0x200u, 0u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

// A card pulse postponed by an unacknowledged interrupt 7 is re-armed at the
// release; CTRL writes that keep select low (the guest acknowledging the
// port) are no second release and leave it armed.
TEST_F(Sio, APulseReArmedAtReleaseOutlivesLaterCtrlWritesWithSelectLow)
{
    insert_card();
    ctrl(0x1003);
    tx(0x81);
    sio_advance(1088);
    i_stat = 0x80;
    ctrl(0x1001);
    ctrl(0x1011);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 16u);
    i_stat = 0;
    sio_advance(16);
    EXPECT_TRUE(irq7());
}

// STAT bits 0-2 over a byte's life: cleared when it starts shifting or is
// buffered, bit 1 set when it completes (answered or not) and cleared by the
// read of the data register.
TEST_F(Sio, StatusBitsFollowShiftBufferAndRead)
{
    ctrl(0x0003);
    EXPECT_EQ(stat() & 7u, 5u);
    tx(0x99); // no device answers this first byte
    EXPECT_EQ(stat() & 7u, 0u);
    sio_advance(1088);
    EXPECT_EQ(stat() & 7u, 7u);
    EXPECT_EQ(sio_read(TX), 0xFFu);
    EXPECT_EQ(stat() & 7u, 5u);

    ctrl(0);
    ctrl(0x0003);
    tx(0x01);
    tx(0x42);
    EXPECT_EQ(stat() & 7u, 0u);
    sio_advance(1088); // 0x01 answered, 0x42 moves from the buffer to the shifter
    EXPECT_EQ(stat() & 7u, 7u);
    tx(0x00);
    EXPECT_EQ(stat() & 7u, 3u);
}

// A postponed card pulse whose retry falls on the end of the next byte's
// shift, the byte not acknowledged: once the guest clears I_STAT bit 7 the
// port should report the due pulse as its next event.
TEST_F(Sio, ACardPulseDueAtAShiftsEndComesAtTheNextRetryAfterTheAcknowledge)
{
    insert_card();
    std::vector<u8> script = {0x81, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    script.insert(script.end(), 130, 0x00); // data, checksum, end byte (not acknowledged)
    ctrl(0x1003);
    for (size_t k = 0; k + 1 < script.size(); k++) {
        tx(script[k]);
        sio_advance(1088);
        if (k + 2 == script.size())
            break;
        sio_advance(170);
        i_stat = 0;
        ctrl(0x1013);
    }
    i_stat = 0x80;
    sio_advance(170); // postponed: retry in 16
    ASSERT_EQ(sio_cycles_to_irq(0x80), 16u);
    tx(script.back());
    int steps = 0;
    SioPaceState p{};
    for (;;) {
        sio_get_pace_state(&p);
        if (!p.shift_active)
            break;
        const u32 e = sio_cycles_to_irq(0x80);
        ASSERT_NE(e, 0xFFFFFFFFu);
        if (p.shift_remaining == 16) { // the guest polls STAT during the last retry period
            stat();
            stat();
        }
        sio_advance(e);
        ASSERT_LT(++steps, 200);
    }
    ASSERT_EQ(p.ack_active, 1u);
    ASSERT_EQ(p.ack_remaining, 0u); // due, waiting for the next walk
    EXPECT_NE(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
    i_stat = 0; // the guest acknowledges
    psx_devices_mmio_sync();
    u32 waited = 0;
    while (!(i_stat & 0x80u) && waited < 100000) {
        psx_advance_cycles_slow(1);
        waited++;
    }
    EXPECT_LE(waited, 16u); // the next retry at the latest
}

// A reset and a select release end the frame: its owner and byte count go with it.
TEST_F(Sio, ResetAndReleaseEndTheFrame)
{
    for (const u32 end : {0x0040u, 0x0001u}) {
        SetUp();
        ctrl(0x0003);
        tx(0x01);
        sio_advance(1088);
        SioPaceState p{};
        sio_get_pace_state(&p);
        ASSERT_NE(p.bus_owner, 0u);
        ctrl(end);
        sio_get_pace_state(&p);
        EXPECT_EQ(p.bus_owner, 0u) << std::hex << end;
        EXPECT_EQ(p.bus_byte_index, 0u) << std::hex << end;
    }
}

TEST_F(Sio, EmptyCardSlotAnswersFFWithoutAck)
{
    ctrl(0x1003);
    tx(0x81);
    sio_advance(1088);
    EXPECT_EQ(sio_read(TX), 0xFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(Sio, MaskedPortReportsNoEventAndAStepHandlesOneEvent)
{
    ctrl(0x1003);
    tx(0x01);
    tx(0x42);
    const int seq = sio_get_seq();
    EXPECT_EQ(sio_cycles_to_irq(0), 0xFFFFFFFFu);
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), seq + 1);
    EXPECT_FALSE(irq7());
    sio_advance(5000);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio_get_seq(), seq + 1);
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), seq + 2);
}

TEST_F(Sio, TransmitDisabledDropsAndResetKeepsData)
{
    ctrl(0x0002);
    tx(0x01);
    EXPECT_EQ(sio_get_gated_count(), 1u);
    EXPECT_EQ(g_sio_timing_active, 0);
    ctrl(0x1003);
    tx(0x01);
    ctrl(0x0040);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(stat(), 0x0005u);
    EXPECT_EQ(sio_read(CTRL), 0u);
    EXPECT_EQ(sio_read(0x1F801050u), 0u);
}

TEST_F(Sio, PadInterruptReachesIStat1258CyclesAfterTheWriteThroughTheBus)
{
    psx_write_word(CTRL, 0x1003);
    psx_write_word(TX, 0x01);
    psx_advance_cycles_slow(1257);
    EXPECT_FALSE(irq7());
    psx_advance_cycles_slow(1);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(psx_read_word(TX) & 0xFF, 0xFFu);
}

// Pad exchanges through the port: each byte shifts, is answered, and its
// acknowledge (if any) is the next event 170 cycles on.
struct Reply {
    std::vector<u8> rx;
    std::vector<int> ack;
};

Reply exchange(std::vector<u8> bytes, u32 ctrl_bits = 0x0003)
{
    Reply r;
    sio_write(CTRL, ctrl_bits);
    for (u8 b : bytes) {
        sio_write(TX, b);
        sio_advance(1088);
        r.rx.push_back((u8)sio_read(TX));
        const bool ack = sio_cycles_to_irq(0x80) == 170u;
        r.ack.push_back(ack);
        if (ack) {
            sio_advance(170);
            sio_write(CTRL, ctrl_bits | 0x10); // the guest acknowledges
        }
    }
    sio_write(CTRL, 0);
    return r;
}

const std::vector<u8> kEnterConfig = {0x01, 0x43, 0x00, 0x01, 0x00};
const std::vector<u8> kLeaveConfig = {0x01, 0x43, 0x00, 0x00, 0x00};

struct PadCase {
    const char* name;
    std::function<void()> before;
    std::vector<u8> bytes;
    std::vector<u8> rx;
    std::vector<int> ack;
    std::function<void()> after;
};

TEST_F(Sio, PadExchanges)
{
    const PadCase cases[] = {
        {"digital poll", [] { sio_set_pad_state_slot(0, 0xBFFF); }, {0x01, 0x42, 0x00, 0x00, 0x00},
         {0xFF, 0x41, 0x5A, 0xFF, 0xBF}, {1, 1, 1, 1, 0}, nullptr},
        {"poll in configuration mode has sticks though digital",
         [] {
             sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
             exchange(kEnterConfig);
         },
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x30, 0x40, 0x10, 0x20},
         {1, 1, 1, 1, 1, 1, 1, 1, 0},
         [] { EXPECT_EQ(sio_get_pad_analog(0), 0); }},
        {"enter then leave configuration mode", [] { exchange(kEnterConfig); EXPECT_EQ(pad_get_in_config(), 1); },
         kLeaveConfig, {0xFF, 0xF3, 0x5A, 0, 0}, {1, 1, 1, 1, 1}, [] { EXPECT_EQ(pad_get_in_config(), 0); }},
        {"44 selects analog and locks; digital waits for unlock and config exit",
         [] {
             exchange(kEnterConfig);
             exchange({0x01, 0x44, 0x00, 0x01, 0x03});
             EXPECT_EQ(sio_get_pad_analog(0), 1);
             EXPECT_EQ(pad_get_mode_locked(), 1);
             sio_request_pad_type(0, 0);
             exchange({0x01, 0x42, 0, 0, 0});
             EXPECT_EQ(sio_get_pad_analog(0), 1);
             exchange({0x01, 0x44, 0x00, 0x01, 0x02}); // unlocked (which drops the request), still configuring
             sio_request_pad_type(0, 0);                 // the host's next frame asks again
             exchange({0x01, 0x42, 0, 0, 0});
             EXPECT_EQ(sio_get_pad_analog(0), 1);
             exchange(kLeaveConfig);
         },
         {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, {1, 1, 1, 1, 0},
         [] { EXPECT_EQ(sio_get_pad_analog(0), 0); }},
        {"initial rumble map drives no motor", nullptr, {0x01, 0x42, 0x00, 0xAA, 0xBB},
         {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, {1, 1, 1, 1, 0},
         [] {
             u8 s = 9, l = 9;
             EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0);
             EXPECT_EQ(s | l, 0);
         }},
        {"mapped motors take poll bytes 2 and 3",
         [] {
             exchange(kEnterConfig);
             const Reply m = exchange({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
             EXPECT_EQ(m.rx[2], 0x5A);
             exchange(kLeaveConfig);
         },
         {0x01, 0x42, 0x00, 0xAA, 0xBB}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, {1, 1, 1, 1, 0},
         [] {
             u8 s = 0, l = 0;
             EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0xAA);
             EXPECT_EQ(l, 0xBB);
             sio_set_pad_connected(0, 0);
             EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0);
             sio_set_pad_connected(0, 1); // plugged back: the motors stay off
             EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0);
             EXPECT_EQ(l, 0);
         }},
        {"legacy 43 answers F3 5A zeros and stays out of configuration", [] { sio_set_legacy_cfg(1); },
         {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}, [] { EXPECT_EQ(pad_get_in_config(), 0); }},
        {"legacy 45 at any time", [] { sio_set_legacy_cfg(1); }, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}, {1, 1, 1, 1, 1, 1, 1, 1, 0}, nullptr},
        {"legacy refuses 44", [] { sio_set_legacy_cfg(1); }, {0x01, 0x44, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0},
         nullptr},
        {"legacy refuses 4F", [] { sio_set_legacy_cfg(1); }, {0x01, 0x4F}, {0xFF, 0xFF}, {1, 0}, nullptr},
        {"46 outside configuration mode is refused", nullptr, {0x01, 0x46}, {0xFF, 0xFF}, {1, 0}, nullptr},
        {"45 in configuration mode reports analog",
         [] {
             sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
             exchange(kEnterConfig);
         },
         {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}, nullptr},
        {"46 in configuration mode", [] { exchange(kEnterConfig); }, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, {1, 1, 1, 1, 1, 1, 1, 1, 0}, nullptr},
        {"47 in configuration mode", [] { exchange(kEnterConfig); }, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, {1, 1, 1, 1, 1, 1, 1, 1, 0}, nullptr},
        {"4C in configuration mode", [] { exchange(kEnterConfig); }, {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, {1, 1, 1, 1, 1, 1, 1, 1, 0}, nullptr},
        {"4D answers the map it replaces",
         [] {
             exchange(kEnterConfig);
             exchange({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
         },
         {0x01, 0x4D, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}, nullptr},
        {"a pad without configuration refuses 43", [] { sio_set_pad_config_capable(0, 0); }, {0x01, 0x43},
         {0xFF, 0xFF}, {1, 0}, nullptr},
        {"44 drops a pending host request",
         [] {
             exchange(kEnterConfig);
             sio_request_pad_type(0, 1); // waits: the pad is configuring
             exchange({0x01, 0x44, 0x00, 0x00, 0x02});
             exchange(kLeaveConfig);
         },
         {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, {1, 1, 1, 1, 0},
         [] { EXPECT_EQ(sio_get_pad_analog(0), 0); }},
        {"analog poll", [] { sio_set_pad_analog(0, 1, 1, 2, 3, 4); }, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 3, 4, 1, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 0}, nullptr},
        {"disconnected pad is silent", [] { sio_set_pad_connected(0, 0); }, {0x01, 0x42}, {0xFF, 0xFF}, {0, 0},
         nullptr},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.before)
            c.before();
        const Reply r = exchange(c.bytes);
        EXPECT_EQ(r.rx, c.rx);
        EXPECT_EQ(r.ack, c.ack);
        if (c.after)
            c.after();
    }
}

TEST_F(Sio, SecondSlotGetsNoAnswer)
{
    const Reply r = exchange({0x01, 0x42}, 0x2003);
    EXPECT_EQ(r.rx, (std::vector<u8>{0xFF, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<int>{0, 0}));
}

TEST_F(Sio, NeutralPadAndOtherSlots)
{
    sio_set_pad_connected(0, 0);
    sio_set_pad_analog(0, 1, 1, 2, 3, 4);
    sio_set_pad_state_slot(0, 0x1234);
    EXPECT_EQ(sio_netplay_canonicalize_session_pads(0), -1);
    u8 st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0] & st[1] & st[2] & st[3], 0x80);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    sio_set_pad_state_slot(1, 0);
    sio_set_pad_sticks(1, 0, 0, 0, 0);
    sio_get_pad_sticks(1, st);
    EXPECT_EQ(st[0], 0x80);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
}

} // namespace
