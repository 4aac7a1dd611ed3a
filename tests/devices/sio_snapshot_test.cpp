// The serial port's snapshot block: layout, round trips, the older blocks
// without rumble or the pad's mode lock, refusals that change nothing, and the
// port running on from a restored exchange; then the byte-trace and interrupt
// rings and the audits.

#include <cstring>

#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "devices/sio_snapshot.h"
#include "tests/devices/card_fixture.h"

using namespace card_test;

namespace {

using Block = std::vector<u8>;

Block snapshot()
{
    Block b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

void put(Block& b, u32 offset, u32 value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b[offset + i] = (u8)(value >> (8 * i));
}

u32 get(const Block& b, u32 offset, int bytes)
{
    u32 v = 0;
    for (int i = 0; i < bytes; i++)
        v |= (u32)b[offset + i] << (8 * i);
    return v;
}

// Every byte distinct from a fresh port's, with the fields the reader checks
// or repairs set to values it takes as they stand.
Block varied_block()
{
    Block b(SIO_SNAPSHOT_BYTES);
    for (u32 i = 0; i < b.size(); i++)
        b[i] = (u8)(i * 37 + 11);
    put(b, 12, 2, 4);       // pad replying
    put(b, 16, 1, 4);       // selected slot
    put(b, 28, 6, 1);       // reply length
    put(b, 32, 0x0001, 2);  // type request: analog
    put(b, 34, 11, 4);      // card state
    put(b, 38, 1, 4);       // card slot
    put(b, 175, 128, 4);    // data index: 128 is fine outside states 10, 13 and 14
    put(b, 181, 14, 4);     // slot 0 parked in a data state
    put(b, 181 + 137, 127, 4);
    put(b, 324, 22, 4);
    put(b, 324 + 137, 0, 4);
    put(b, 467, 2, 4);      // active device: card
    put(b, 480, 700, 4);    // shift cycles left
    put(b, 501, 900, 4);    // acknowledge cycles left
    put(b, 513, 37, 4);     // bytes of the selection
    put(b, 517, 0, 4);      // no legacy interrupt armed
    put(b, 545, 1, 1);      // the pad's mode locked
    return b;
}

class SioSnapshot : public CardTest {};

TEST_F(SioSnapshot, SectionEndsAndSize)
{
    u32 ends[5] = {};
    sio_snapshot_section_ends(ends);
    const u32 want[5] = {10, 34, 471, 529, 546};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ends[i], want[i]) << i;
    EXPECT_EQ(sio_snapshot_bytes(), 546u);
}

TEST_F(SioSnapshot, RoundTripReproducesEveryFieldAtItsOffset)
{
    Block b = varied_block();
    ASSERT_EQ(sio_snapshot_read(b.data(), (u32)b.size()), 1);
    EXPECT_EQ(snapshot(), b);
    // The fields as the port and its getters see them.
    EXPECT_EQ(sio_peek_rx_data(), b[1]);
    EXPECT_EQ(sio_peek_stat(), get(b, 2, 2));
    EXPECT_EQ(sio_peek_ctrl(), get(b, 6, 2));
    EXPECT_EQ(pad_get_protocol_state(), 2);
    EXPECT_EQ(pad_get_active_logical(), 1);
    EXPECT_EQ(pad_get_mode_locked(), 1);
    EXPECT_EQ(mc_get_state(), 11);
    EXPECT_EQ(g_sio_bus.active_device, SIO_DEV_CARD);
    EXPECT_EQ((u32)sio_get_seq(), get(b, 533, 4));
    SioPaceState pace;
    sio_get_pace_state(&pace);
    EXPECT_EQ(pace.shift_remaining, get(b, 480, 4));
    EXPECT_EQ(pace.bus_byte_index, get(b, 513, 4));
    McSlotState parked;
    mc_get_slot_state(1, &parked);
    EXPECT_EQ(parked.state, 22u);
    EXPECT_EQ(parked.data[5], b[324 + 9 + 5]);
    put(b, 16, 0, 4);
    ASSERT_EQ(sio_snapshot_read(b.data(), (u32)b.size()), 1);
    EXPECT_EQ(pad_get_active_logical(), 0); // follows the selected slot
}

TEST_F(SioSnapshot, ReplyLongerThanEightIdlesThePad)
{
    Block b = varied_block();
    b[28] = 9;
    ASSERT_EQ(sio_snapshot_read(b.data(), (u32)b.size()), 1);
    const Block now = snapshot();
    EXPECT_EQ(get(now, 12, 4), 0u);
    EXPECT_EQ(now[28], 0);
    EXPECT_EQ(now[29], 0);
    EXPECT_EQ(now[30], 0);
    EXPECT_EQ(now[20], b[20]); // the reply bytes stay
}

TEST_F(SioSnapshot, OlderBlockInstallsTheDefaultRumbleMapWithMotorsOff)
{
    Block b = varied_block();
    sio_snapshot_read(b.data(), (u32)b.size()); // another map and motors running first
    ASSERT_NE(b[543], 0);
    ASSERT_EQ(sio_snapshot_read(b.data(), SIO_SNAPSHOT_LEGACY_BYTES), 1);
    const Block now = snapshot();
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 537, now.begin()));
    const u8 rumble[8] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(std::memcmp(now.data() + 537, rumble, 8), 0);
}

// A block from before the mode lock still carries the rumble group: its map
// and motors come back, and only the lock keeps the session's own.
TEST_F(SioSnapshot, ABlockBeforeTheLockRestoresItsRumble)
{
    const Block b = varied_block();
    ASSERT_EQ(sio_snapshot_read(b.data(), SIO_SNAPSHOT_NO_LOCK_BYTES), 1);
    const Block now = snapshot();
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 545, now.begin()));
    EXPECT_EQ(now[545], 0) << "a fresh pad's lock";
}

// Each case is refused whole: the reader answers 0 and the port is as it was.
TEST_F(SioSnapshot, RefusedBlocksChangeNothing)
{
    struct Case {
        const char* name;
        u32 offset, value;
        int bytes;
        u32 size;
    };
    const u32 full = SIO_SNAPSHOT_BYTES;
    const Case cases[] = {
        {"size 544", 0, 0, 0, 544},
        {"size 547", 0, 0, 0, 547},
        {"size 0", 0, 0, 0, 0},
        {"data index 129", 175, 129, 4, full},
        {"data index -1", 175, 0xFFFFFFFFu, 4, full},
        {"card state 23", 34, 23, 4, full},
        {"card state -1", 34, 0xFFFFFFFFu, 4, full},
        {"data index 128 in state 10", 34, 10, 4, full},
        {"data index 128 in state 13", 34, 13, 4, full},
        {"data index 128 in state 14", 34, 14, 4, full},
        {"card slot 2", 38, 2, 4, full},
        {"card slot -1", 38, 0xFFFFFFFFu, 4, full},
        {"slot 0 state 23", 181, 23, 4, full},
        {"slot 0 data index 129", 181 + 137, 129, 4, full},
        {"slot 0 data index 128 in state 14", 181 + 137, 128, 4, full},
        {"slot 0 in a write's first byte at data index 127", 181, 13, 4, full},
        {"slot 1 state 0x100", 324, 0x100, 4, full},
        {"slot 1 data index -5", 324 + 137, 0xFFFFFFFBu, 4, full},
        {"selected slot 2", 16, 2, 4, full},
        {"selected slot -1", 16, 0xFFFFFFFFu, 4, full},
        {"active device 3", 467, 3, 4, full},
        {"active device -1", 467, 0xFFFFFFFFu, 4, full},
        {"shift cycles left -1", 480, 0xFFFFFFFFu, 4, full},
        {"acknowledge cycles left -2^31 + 16", 501, 0x80000010u, 4, full},
        {"selection byte index -1", 513, 0xFFFFFFFFu, 4, full},
        {"mode lock 2", 545, 2, 1, full},
        {"mode lock 0xFF", 545, 0xFF, 1, full},
        {"older block, card state 23", 34, 23, 4, SIO_SNAPSHOT_LEGACY_BYTES},
    };
    // A port in the middle of a card read, so a partial install would show.
    insert_cards();
    const std::vector<u8> script = read_script(3);
    send(0, std::vector<u8>(script.begin(), script.begin() + 30), false);
    const Block before = snapshot();
    for (const Case& c : cases) {
        Block b = varied_block();
        b.resize(547);
        if (c.bytes)
            put(b, c.offset, c.value, c.bytes);
        EXPECT_EQ(sio_snapshot_read(b.data(), c.size), 0) << c.name;
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    EXPECT_EQ(sio_snapshot_read(nullptr, SIO_SNAPSHOT_BYTES), 0);
    EXPECT_EQ(snapshot(), before);
}

// A game that locked its pad in analog mode has it analog after a load in a
// fresh session whose player prefers digital. The older blocks carry no lock
// and leave the session's own.
TEST_F(SioSnapshot, ThePadsAnalogLockComesBackInAFreshSession)
{
    const auto fresh_digital_pad = [] {
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    };
    const auto lock_analog = [] {
        send(0, {0x01, 0x43, 0x00, 0x01, 0x00}); // configuration mode
        send(0, {0x01, 0x44, 0x00, 0x01, 0x03}); // analog, locked
        send(0, {0x01, 0x43, 0x00, 0x00, 0x00});
    };
    const auto poll_identity = [] {
        sio_request_pad_type(0, 0); // the player's preference, asked every frame
        return send(0, {0x01, 0x42, 0x00, 0x00, 0x00}).rx[1];
    };
    fresh_digital_pad();
    lock_analog();
    ASSERT_EQ(poll_identity(), 0x73);
    const Block block = snapshot();
    const struct {
        const char* what;
        u32 size;
        bool session_locked;
        u8 want;
    } cases[] = {
        {"this block", (u32)block.size(), false, 0x73},
        {"a block before the lock", SIO_SNAPSHOT_NO_LOCK_BYTES, false, 0x41},
        {"a block before the lock, the session's pad locked", SIO_SNAPSHOT_NO_LOCK_BYTES, true, 0x73},
        {"a block before the rumble", SIO_SNAPSHOT_LEGACY_BYTES, false, 0x41},
    };
    for (const auto& c : cases) {
        fresh_digital_pad();
        if (c.session_locked)
            lock_analog();
        ASSERT_EQ(sio_snapshot_read(block.data(), c.size), 1) << c.what;
        EXPECT_EQ(poll_identity(), c.want) << c.what;
        EXPECT_EQ(poll_identity(), c.want) << c.what << ", a frame later";
    }
}

// The byte count of a selection stops at its top: the next bytes leave it
// there (not negative), and the block is taken back.
TEST_F(SioSnapshot, TheSelectionsByteCountStopsAtItsTop)
{
    insert_cards();
    const std::vector<u8> script = read_script(2);
    send(0, std::vector<u8>(script.begin(), script.begin() + 4), false);
    Block b = snapshot();
    ASSERT_EQ(get(b, 513, 4), 4u);
    put(b, 513, 0x7FFFFFFEu, 4);
    ASSERT_EQ(sio_snapshot_read(b.data(), (u32)b.size()), 1);
    send(0, std::vector<u8>(script.begin() + 4, script.begin() + 7), false);
    const Block now = snapshot();
    EXPECT_EQ(get(now, 513, 4), 0x7FFFFFFFu);
    EXPECT_EQ(sio_snapshot_read(now.data(), (u32)now.size()), 1);
}

TEST_F(SioSnapshot, ARestoredExchangeRunsOnAsTheOriginal)
{
    insert_cards();
    const std::vector<u8> script = read_script(5);
    const std::vector<u8> head(script.begin(), script.begin() + 40), tail(script.begin() + 40, script.end());
    send(0, head, false);
    const Block mid = snapshot();
    const CardIo first = send(0, tail);
    sio_init();
    ASSERT_EQ(sio_snapshot_read(mid.data(), (u32)mid.size()), 1);
    const CardIo again = send(0, tail);
    EXPECT_EQ(again.rx, first.rx);
    EXPECT_EQ(again.ack, first.ack);
}

TEST_F(SioSnapshot, LegacyInterruptFiresAfterTheStoredNumberOfAccesses)
{
    Block b = snapshot();
    put(b, 517, 1, 4);
    put(b, 521, 3, 4);
    put(b, 529, 1, 1); // card
    put(b, 533, 0x1234, 4);
    ASSERT_EQ(sio_snapshot_read(b.data(), (u32)b.size()), 1);
    EXPECT_EQ(sio_get_seq(), 0x1234);
    const u32 irqs = sio_get_irq_ring(nullptr, nullptr);
    i_mask = 0x80;
    sio_read(STAT);
    sio_tick(0);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    EXPECT_NE(sio_read(STAT) & 0x0200u, 0u); // the third access raises it
    EXPECT_NE(i_stat & 0x80u, 0u);
    const SioIrqRecord* ring = nullptr;
    int index = 0;
    ASSERT_EQ(sio_get_irq_ring(&ring, &index), irqs + 1);
    const SioIrqRecord& r = ring[(index + SIO_IRQ_RING - 1) % SIO_IRQ_RING];
    EXPECT_EQ(r.byte_seq, 0x1234u);
    EXPECT_EQ(r.src, 1);
    EXPECT_EQ(r.i_stat_before & 0x80u, 0u);
    EXPECT_NE(r.i_stat_after & 0x80u, 0u);
}

TEST_F(SioSnapshot, TraceRingRecordsEachRoutedByte)
{
    insert_cards();
    const u32 seq = sio_get_trace(nullptr, nullptr);
    send(0, {0x81, 0x52});
    const SioTraceRecord* ring = nullptr;
    int index = 0;
    ASSERT_EQ(sio_get_trace(&ring, &index), seq + 2);
    const SioTraceRecord& probe = ring[(index + SIO_TRACE_RING - 2) % SIO_TRACE_RING];
    const SioTraceRecord& cmd = ring[(index + SIO_TRACE_RING - 1) % SIO_TRACE_RING];
    EXPECT_EQ(probe.seq, seq);
    EXPECT_EQ(probe.tx, 0x81);
    EXPECT_EQ(probe.dev_pre, SIO_DEV_NONE);
    EXPECT_EQ(probe.dev_post, SIO_DEV_CARD);
    EXPECT_EQ(probe.mc_pre, 0);
    EXPECT_EQ(cmd.seq, seq + 1);
    EXPECT_EQ(cmd.mc_pre, probe.mc_post);
    EXPECT_EQ(cmd.tx, 0x52);
}

TEST_F(SioSnapshot, ArmAuditCountsEachOutcome)
{
    u32 before[21];
    sio_get_card_arm_audit(before);
    sio_card_arm_audit_record(2, 0x1003, 0x05, 0x85, 1, 7);   // card: armed
    sio_card_arm_audit_record(2, 0x1003, 0x05, 0x85, 0, 0);   // card: acknowledged, enabled, not armed
    sio_card_arm_audit_record(2, 0x1003, 0x05, 0x05, 0, 0);   // card: no acknowledge
    sio_card_arm_audit_record(1, 0x0003, 0x05, 0x85, 0, 0);   // pad: no CTRL bit 12
    sio_card_arm_audit_record(1, 0x0803, 0x05, 0x85, 0, 0);   // pad: bit 11 is not the enable
    sio_card_arm_audit_record(9, 0x0003, 0x05, 0x85, 0, 0);   // none
    u32 a[21];
    sio_get_card_arm_audit(a);
    const u32 delta[21] = {3, 1, 1, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 21; i++) {
        if (i % 7 < 4) {
            EXPECT_EQ(a[i] - before[i], delta[i]) << i;
        }
    }
    EXPECT_EQ(a[4], 0x1003u);
    EXPECT_EQ(a[6], 0x05u);
    EXPECT_EQ(sio_get_card_arm_countdown_after(), 0u);
}

// A byte's record caps the countdown to 0..255 and marks an abort when the
// card's abort count moved; interrupt records are numbered from 0 up.
TEST(SioDiagRings, ByteRecordsCapTheCountdownAndIrqRecordsCountFromTheirTotal)
{
    const u32 aborts = sio_get_mc_abort_count();
    const struct {
        int countdown;
        u32 aborts_before;
        u8 irq_cd, abort;
    } cases[] = {{300, aborts, 255, 0}, {255, aborts - 1, 255, 1}, {-4, aborts, 0, 0}, {17, aborts, 17, 0}};
    for (const auto& c : cases) {
        const SioTraceRecord* ring;
        int index;
        sio_get_trace(&ring, &index);
        sio_trace_note(5, 0x81, 0, 0, c.aborts_before, c.countdown);
        EXPECT_EQ(ring[index].irq_cd, c.irq_cd) << c.countdown;
        EXPECT_EQ(ring[index].abort, c.abort) << c.countdown;
    }
    const SioIrqRecord* irq;
    int index;
    for (int i = 0; i < 2; i++) {
        const u32 before = sio_get_irq_ring(&irq, &index);
        sio_irq_note(0, 0, 0, 1, 0, 0);
        EXPECT_EQ(irq[index].seq, before);
        EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr), before + 1);
    }
}

} // namespace
