// The memory-card protocol through the serial port registers: byte scripts of
// the read, write and identify commands, FLAG, checksums and end codes,
// parking, transactions and the presentation hold; then the hand-off recorder
// and the title unstick with fake driver words in guest RAM.

#include <cstring>

#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "runtime/io_decode.h"
#include "runtime/memory.h"
#include "tests/devices/card_fixture.h"

using namespace card_test;

namespace {

class SioCard : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        insert_cards();
    }
    static CardTxnRecord last_txn()
    {
        const CardTxnRecord* ring = nullptr;
        int index = 0;
        sio_get_card_txns(&ring, &index, nullptr);
        return ring[(index + SIO_TXN_RING - 1) % SIO_TXN_RING];
    }
    static u32 txns() { return sio_get_card_txns(nullptr, nullptr, nullptr); }
};

std::vector<u8> sector_of(int slot, int sector)
{
    std::vector<u8> d(128);
    EXPECT_EQ(memcard_read_sector(slot, sector, d.data()), 0);
    return d;
}

// One table of complete exchanges: every answer byte and every acknowledge.
TEST_F(SioCard, ByteScripts)
{
    const std::vector<u8> data = pattern(5);
    ASSERT_EQ(memcard_write_sector(0, 0x123, data.data()), 0);
    const std::vector<u8> ff(128, 0xFF);

    std::vector<u8> read_answer = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x01, 0x23};
    read_answer.insert(read_answer.end(), data.begin(), data.end());
    read_answer.push_back(xor_of(0x01, 0x23, data));
    read_answer.push_back(0x47);
    const std::vector<u8> last = pattern(9);
    ASSERT_EQ(memcard_write_sector(0, 0x3FF, last.data()), 0);
    std::vector<u8> last_answer = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x03, 0xFF};
    last_answer.insert(last_answer.end(), last.begin(), last.end());
    last_answer.push_back(xor_of(0x03, 0xFF, last));
    last_answer.push_back(0x47);
    std::vector<u8> out_of_range = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x04, 0x00};
    out_of_range.insert(out_of_range.end(), ff.begin(), ff.end());
    out_of_range.push_back(0x04);
    out_of_range.push_back(0xFF);
    // Every write ends with FLAG 0x00, whatever its end code.
    const auto write_answer = [](u8 flag, u8 msb, u8 lsb, u8 end) {
        std::vector<u8> a = {0xFF, flag, 0x5A, 0x5D, 0x00, msb, lsb};
        a.insert(a.end(), 128, 0x00);
        a.insert(a.end(), {0x5C, 0x5D, end});
        return a;
    };

    struct Case {
        const char* name;
        std::vector<u8> script;
        std::vector<u8> answer;
        int txn_reason;
    };
    const Case cases[] = {
        {"read", read_script(0x123), read_answer, TXN_SUCCESS},
        {"read past the card", read_script(0x400), out_of_range, TXN_SUCCESS},
        {"read of the last sector", read_script(0x3FF), last_answer, TXN_SUCCESS},
        {"identify", {0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}, TXN_SUCCESS},
        {"wrong checksum", write_script(0x200, pattern(1), 1), write_answer(0x08, 0x02, 0x00, 0x4E), TXN_SUCCESS},
        {"write past the card", write_script(0x401, pattern(1)), write_answer(0x00, 0x04, 0x01, 0xFF), TXN_SUCCESS},
        {"wrong checksum past the card", write_script(0x400, pattern(1), 1), write_answer(0x00, 0x04, 0x00, 0xFF),
         TXN_SUCCESS},
        {"bad command", {0x81, 0x99, 0x00}, {0xFF, 0xFF, 0xFF}, TXN_ABORT_BAD_CMD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file_before = file_bytes(card_path(0));
        const CardIo io = send(0, c.script);
        EXPECT_EQ(io.rx, c.answer);
        const size_t acked = c.txn_reason == TXN_ABORT_BAD_CMD ? 1 : c.script.size() - 1;
        for (size_t i = 0; i < io.ack.size(); i++)
            EXPECT_EQ(io.ack[i], i < acked) << "byte " << i;
        EXPECT_EQ(last_txn().end_reason, c.txn_reason);
        EXPECT_EQ(last_txn().bytes, c.txn_reason == TXN_ABORT_BAD_CMD ? 2u : c.script.size());
        EXPECT_EQ(file_bytes(card_path(0)), file_before);
    }
    EXPECT_EQ(sector_of(0, 0x200), ff);

    // A good write: in the image at once, in its file once the save is done.
    const std::vector<u8> saved = pattern(0x30);
    const CardIo io = send(0, write_script(0x3FF, saved));
    ASSERT_EQ(io.rx.size(), 138u);
    EXPECT_EQ(io.rx, write_answer(0x00, 0x03, 0xFF, 0x47));
    EXPECT_EQ(sector_of(0, 0x3FF), saved);
    memcard_wait_saves();
    const std::string file = file_bytes(card_path(0));
    EXPECT_EQ(file.substr(0x3FF * 128), std::string(saved.begin(), saved.end()));
    EXPECT_EQ(last_txn().cmd, 0x57);
    EXPECT_EQ(last_txn().sector, 0x3FF);
    EXPECT_EQ(last_txn().acks, 1u);
    EXPECT_EQ(last_txn().terminal_state, 18);
}

// A 0x01 shifted while the card sends a sector (data, checksum, end byte) is
// counted as a pad byte amid card data; before or after that phase, or in a
// write's data, it is not.
TEST_F(SioCard, PadSelectsAmidACardsDataOutAreCounted)
{
    const auto counted = [] {
        SioPaceState p;
        sio_get_pace_state(&p);
        return p.pad_byte_processed_in_card_data;
    };
    const u64 before = counted();
    std::vector<u8> read = read_script(0x10);
    read[9] = 0x01;   // state 9: the LSB answer, before the data
    read[10] = 0x01;  // state 10: the first data byte
    read[138] = 0x01; // state 11: the checksum
    read[139] = 0x01; // state 12: the end byte
    const CardIo io = send(0, read);
    EXPECT_EQ(io.rx.back(), 0x47);
    EXPECT_EQ(counted() - before, 3u);
    send(0, write_script(0x10, pattern(3))); // pattern(3) holds a 0x01
    EXPECT_EQ(counted() - before, 3u);
}

TEST_F(SioCard, FlagStaysSetUntilAWriteEndedAndSelectWasReleased)
{
    EXPECT_EQ(send(0, read_script(1)).rx[1], 0x08);
    const CardIo w = send(0, write_script(2, pattern(2)), false);
    EXPECT_EQ(w.rx[1], 0x08);
    EXPECT_EQ(w.rx.back(), 0x47);
    McSlotState parked;
    mc_get_slot_state(0, &parked);
    EXPECT_EQ(parked.flag, 0x08); // not before the release
    sio_write(CTRL, 0);
    EXPECT_EQ(send(0, read_script(1)).rx[1], 0x00);
    EXPECT_EQ(send(0, {0x81, 0x53, 0x00}).rx[1], 0x00);
    EXPECT_EQ(send(1, read_script(1)).rx[1], 0x08); // each slot has its own
    sio_init();
    EXPECT_EQ(send(0, read_script(1)).rx[1], 0x08);
}

// A save that cannot reach the card's file is not answered "G": the write
// exchange ends with the card's error answer and the sector stays in the
// image, unsaved. Once the file can be written, the next save writes it too.
TEST_F(SioCard, FailingSaveEndsWithTheErrorAnswerAndALaterSaveWritesTheSector)
{
    namespace fs = std::filesystem;
    const std::vector<u8> lost = pattern(0x40), later = pattern(0x50);
    fs::remove(card_path(0));
    fs::create_directories(card_path(0) / "blocker"); // a folder where the card file was
    testing::internal::CaptureStderr();
    const CardIo failed = send(0, write_script(0x100, lost));
    const CardIo again = send(0, write_script(0x101, lost)); // every save of a failing card is tried at once
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(failed.rx.size(), 138u);
    EXPECT_EQ(failed.rx.back(), 0xFF);
    EXPECT_FALSE(failed.ack.back());
    EXPECT_EQ(again.rx.back(), 0xFF);
    EXPECT_EQ(last_txn().end_reason, TXN_SUCCESS) << "the exchange itself completed";
    EXPECT_EQ(err, "quorvalin: memory card 1: cannot write " + card_path(0).string() +
                       "; the card is kept in memory and saved again at the next write or at exit\n");
    EXPECT_EQ(sector_of(0, 0x100), lost);
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);

    fs::remove_all(card_path(0));
    const CardIo good = send(0, write_script(0x102, later));
    EXPECT_EQ(good.rx.back(), 0x47);
    memcard_wait_saves();
    const std::string file = file_bytes(card_path(0));
    ASSERT_EQ(file.size(), (size_t)MEMCARD_BYTES);
    EXPECT_EQ(file.substr(0x100 * 128, 128), std::string(lost.begin(), lost.end()));
    EXPECT_EQ(file.substr(0x102 * 128, 128), std::string(later.begin(), later.end()));
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
}

// The sectors of one save after its first are written behind the guest's
// back, coalesced; a write that fails there makes the next save answer the
// error, and the exit flush leaves nothing behind that could be written.
TEST_F(SioCard, SavesOfOneBurstAreCoalescedAndAFailureReachesTheNextSave)
{
    namespace fs = std::filesystem;
    for (u16 sector = 0x200; sector < 0x240; sector++)
        ASSERT_EQ(send(0, write_script(sector, pattern((u8)sector))).rx.back(), 0x47) << sector;
    memcard_wait_saves();
    int dirty = -1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0) << "the writer wrote the newest image";
    std::string file = file_bytes(card_path(0));
    for (u16 sector = 0x200; sector < 0x240; sector++) {
        const std::vector<u8> want = pattern((u8)sector);
        ASSERT_EQ(file.substr(sector * 128u, 128), std::string(want.begin(), want.end())) << sector;
    }
    for (const auto& e : fs::directory_iterator(card_path(0).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

    // Within the same second of guest time: this sector is left to the writer,
    // whose write fails on the folder now in the card file's place.
    fs::remove(card_path(0));
    fs::create_directories(card_path(0) / "blocker");
    testing::internal::CaptureStderr();
    EXPECT_EQ(send(0, write_script(0x240, pattern(1))).rx.back(), 0x47);
    memcard_wait_saves();
    EXPECT_EQ(send(0, write_script(0x241, pattern(2))).rx.back(), 0xFF);
    memcard_flush_all();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    EXPECT_NE(err.find("memory card 1: the last saves could not be written to " + card_path(0).string() +
                       " and are lost\n"),
              std::string::npos)
        << err;
    fs::remove_all(card_path(0));
}

// While the card owns the frame 0x01 is card data; a 0x01 parks a card
// exchange only in a frame nobody owns (as a restored snapshot leaves it).
TEST_F(SioCard, ParkedExchangeResumesOnTheSameSlot)
{
    const std::vector<u8> data = pattern(0x11);
    memcard_write_sector(1, 7, data.data());
    const CardIo io = send(1, {0x81, 0x52, 0x00, 0x00, 0x00, 0x07, 0x01, 0x01, 0x01, 0x01, 0x01}, false);
    EXPECT_EQ(io.rx, (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x07, data[0]}));
    McWorkState mid;
    mc_get_work(&mid);
    EXPECT_EQ(mid.state, 10);
    EXPECT_EQ(mid.data_idx, 1);
    sio_write(CTRL, 0);

    // Restored mid-read, nobody owning the frame: a pad byte parks the exchange.
    sio_init();
    ASSERT_EQ(mc_set_work(&mid), 1);
    sio_write(CTRL, 0x2003);
    sio_write(TX, 0x01);
    sio_advance(1088);
    McSlotState parked;
    mc_get_slot_state(1, &parked);
    EXPECT_EQ(parked.state, 10u);
    EXPECT_EQ(parked.data_idx, 1);
    EXPECT_EQ(mc_get_state(), 0);
    EXPECT_EQ(sio_card_protocol_active(), 1);

    // Restored with the read parked in slot 2: the next byte to slot 2 goes on with data[1].
    sio_init();
    mid.state = 0;
    mc_set_work(&mid);
    ASSERT_EQ(mc_set_slot_state(1, &parked), 1);
    const CardIo rest = send(1, std::vector<u8>(129, 0x00));
    EXPECT_EQ(std::vector<u8>(rest.rx.begin(), rest.rx.begin() + 127), std::vector<u8>(data.begin() + 1, data.end()));
    EXPECT_EQ(rest.rx[127], xor_of(0x00, 0x07, data));
    EXPECT_EQ(rest.rx[128], 0x47);
    EXPECT_EQ(last_txn().end_reason, TXN_SUCCESS);

    // Refused states: out of range, or a data index that would step past the sector.
    McWorkState bad = mid;
    bad.state = 14;
    bad.data_idx = 128;
    EXPECT_EQ(mc_set_work(&bad), 0);
    bad.state = 13; // a write's first byte here would leave state 14 at 128
    bad.data_idx = 127;
    EXPECT_EQ(mc_set_work(&bad), 0);
    bad.data_idx = 126;
    EXPECT_EQ(mc_set_work(&bad), 1);
    bad.state = 23;
    bad.data_idx = 0;
    EXPECT_EQ(mc_set_work(&bad), 0);
    parked.data_idx = 129;
    EXPECT_EQ(mc_set_slot_state(0, &parked), 0);
}

// A byte to another slot than the parked one: after the empty slot's probe
// ended the card's ownership, nobody answers and the open transaction is "abort_slot".
TEST_F(SioCard, ByteToAnotherSlotThanTheParkedOneIsAbortSlot)
{
    const MemcardOptions only_card2 = {nullptr, 0, nullptr, 1};
    memcard_init_slots(dir_.path().c_str(), &only_card2);
    McSlotState parked = {};
    parked.state = 10;
    parked.flag = 0x08;
    ASSERT_EQ(mc_set_slot_state(1, &parked), 1);
    const CardIo io = send(0, {0x81, 0x00, 0x00}, false);
    EXPECT_EQ(io.rx, (std::vector<u8>{0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(io.ack[0]);
    EXPECT_EQ(last_txn().end_reason, TXN_ABORT_SLOT);
    EXPECT_EQ(last_txn().bytes, 1u);
    // Slot 2 itself, in the same frame: the card last served slot 1, so its
    // parked read does not go on either.
    const CardIo other = send(1, {0x00}, false);
    EXPECT_EQ(other.rx, (std::vector<u8>{0xFF}));
    EXPECT_FALSE(other.ack[0]);
    mc_get_slot_state(1, &parked);
    EXPECT_EQ(parked.state, 10u);
    sio_write(CTRL, 0);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioCard, ProbeOfAnEmptySlotLeavesItsTransactionOpen)
{
    const MemcardOptions only_card1 = {nullptr, 1, nullptr, 0};
    memcard_init_slots(dir_.path().c_str(), &only_card1);
    const u32 closed = txns();
    const CardIo io = send(1, {0x81, 0x52});
    EXPECT_EQ(io.rx, (std::vector<u8>{0xFF, 0xFF}));
    EXPECT_FALSE(io.ack[0]);
    ASSERT_NE(sio_get_card_txn_live(), nullptr);
    EXPECT_EQ(sio_get_card_txn_live()->bytes, 1u);
    EXPECT_EQ(txns(), closed);
    sio_write(CTRL, 0x0040);
    EXPECT_EQ(txns(), closed + 1);
    EXPECT_EQ(last_txn().end_reason, TXN_ABORT_RESET);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);

    // The next card exchange reuses an open record.
    send(1, {0x81});
    send(0, {0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(txns(), closed + 2);
    EXPECT_EQ(last_txn().bytes, 9u);
    EXPECT_EQ(last_txn().slot, 1);
    EXPECT_EQ(last_txn().end_reason, TXN_SUCCESS);
}

// A read released after 81 52 00: "abort_other", and the torn-read check arms
// recording and (driver words zero: a waiting driver) pulses interrupt 7.
TEST_F(SioCard, TornReadClosesAbortOtherAndPulsesIrq7)
{
    send(0, {0x81, 0x52, 0x00});
    const CardTxnRecord t = last_txn();
    EXPECT_EQ(t.end_reason, TXN_ABORT_OTHER);
    EXPECT_EQ(t.terminal_state, 3);
    EXPECT_EQ(t.bytes, 3u);
    EXPECT_STREQ(sio_txn_end_reason_name(t.end_reason), "abort_other");
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    EXPECT_NE(i_stat & 0x80u, 0u);
    EXPECT_NE(i_mask & 0x80u, 0u);
    int index = 0, count = 0;
    const CardHandoffEvent* ring = sio_get_card_handoff(&index, &count);
    ASSERT_EQ(count, 4); // the probe with select set armed recording: tx 81, tx 52
    EXPECT_STREQ(card_handoff_kind_name(ring[1].kind), "tx");
    EXPECT_EQ(ring[1].byte, 0x52);
    EXPECT_STREQ(card_handoff_kind_name(ring[2].kind), "probe_abort");
    EXPECT_EQ(ring[2].byte, 0x52);
    EXPECT_STREQ(card_handoff_kind_name(ring[3].kind), "nest_irq_pulse");
    EXPECT_EQ(sio_should_defer_thread_switch(), 1);
    psx_cycle_count += 1128960;
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);

    // A write released early is "abort_other" without the torn-read handling.
    i_stat = 0;
    send(0, {0x81, 0x57, 0x00});
    EXPECT_EQ(last_txn().end_reason, TXN_ABORT_OTHER);
    EXPECT_EQ(i_stat & 0x80u, 0u);
}

TEST_F(SioCard, PresentationHoldLapsesTenFramesAfterTheLastCardByte)
{
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    send(0, {0x81, 0x52, 0x00}, false);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 5644799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    send(0, {0x00}, false); // progress re-arms it
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    sio_write(CTRL, 0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

// ---- hand-off recording and the unstick ----

void set_driver_words(u32 a6c10, u32 b4e30, u32 b4e38)
{
    u8* ram = memory_get_ram_ptr();
    std::memcpy(ram + 0xA6C10, &a6c10, 4);
    std::memcpy(ram + 0xB4E30, &b4e30, 4);
    std::memcpy(ram + 0xB4E38, &b4e38, 4);
}

class CardUnstick : public SioCard {
protected:
    void TearDown() override
    {
        set_driver_words(0, 0, 0);
        SioCard::TearDown();
    }
    // A complete identify exchange: its close runs the unstick check.
    static void identify() { send(0, {0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); }
    // Clears I_MASK bit 7 through the I/O decode; true when the clear went through.
    static bool clear_bit7()
    {
        i_mask = 0x81;
        interrupt_write_mask_masked(0x01, 0xFFFFFFFFu, 4);
        return !(i_mask & 0x80u);
    }
};

TEST_F(CardUnstick, PulsesAtMostOncePer17640CyclesAnd128InAll)
{
    set_driver_words(0, 1, 0);
    identify();
    EXPECT_EQ(sio_olv_torn_pulses(), 1);
    EXPECT_NE(i_stat & 0x80u, 0u);
    EXPECT_NE(i_mask & 0x80u, 0u); // the pulse unmasks the serial interrupt
    psx_cycle_count += 17639;
    sio_olv_card_unstick_pump();
    EXPECT_EQ(sio_olv_torn_pulses(), 1);
    for (int i = 0; i < 300; i++) {
        psx_cycle_count += 17640;
        sio_olv_card_unstick_pump();
    }
    EXPECT_EQ(sio_olv_torn_pulses(), 128);
    EXPECT_EQ(sio_olv_unstick_pending(), 0);
    // Recording is armed by the probe with select set: every pulse is an "unstick" event.
    int count = 0, index = 0;
    const CardHandoffEvent* ring = sio_get_card_handoff(&index, &count);
    EXPECT_STREQ(card_handoff_kind_name(ring[(index + 255) % 256].kind), "unstick");
    // A new torn read resets the count.
    send(0, {0x81, 0x52, 0x00});
    EXPECT_EQ(sio_olv_torn_pulses(), 1);
}

TEST_F(CardUnstick, DriverNoLongerWaitingStopsPulsesAndResetsTheCount)
{
    struct Case {
        const char* name;
        u32 a6c10, b4e38;
    };
    const Case cases[] = {{"a6c10 negative", 0x80000000u, 0}, {"b4e38 non-zero", 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_driver_words(0, 1, 0);
        identify();
        psx_cycle_count += 17640;
        sio_olv_card_unstick_pump();
        EXPECT_EQ(sio_olv_torn_pulses(), 2);
        set_driver_words(c.a6c10, 1, c.b4e38);
        psx_cycle_count += 17640;
        sio_olv_card_unstick_pump();
        EXPECT_EQ(sio_olv_torn_pulses(), 0);
        EXPECT_EQ(sio_olv_unstick_pending(), 0);
        EXPECT_TRUE(clear_bit7()) << "recording is armed, but the driver is not waiting: no hold";
        i_stat = 0;
    }
    // b4e30 zero: the driver is not waiting on the card, the check ends without a pulse.
    set_driver_words(0, 0, 0);
    identify();
    EXPECT_EQ(sio_olv_torn_pulses(), 0);
    EXPECT_EQ(sio_olv_unstick_pending(), 0);
}

// Only a read released after exactly its third byte is torn, and its pulse
// needs a waiting driver; the recognised read still defers thread switches.
TEST_F(CardUnstick, TornReadNeedsThreeReadBytesAndItsPulseAWaitingDriver)
{
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u32 a6c10, b4e38;
        bool torn, pulse;
    };
    const Case cases[] = {
        {"read after 3 bytes", {0x81, 0x52, 0x00}, 0, 0, true, true},
        {"read after 2 bytes", {0x81, 0x52}, 0, 0, false, false},
        {"read after 4 bytes", {0x81, 0x52, 0x00, 0x00}, 0, 0, false, false},
        {"a6c10 negative", {0x81, 0x52, 0x00}, 0x80000000u, 0, true, false},
        {"b4e38 non-zero", {0x81, 0x52, 0x00}, 0, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sio_card_handoff_reset();
        set_driver_words(c.a6c10, 0, c.b4e38);
        psx_cycle_count += 1128960; // past any earlier deferral
        i_mask = i_stat = 0;
        send(0, c.bytes);
        EXPECT_EQ(last_txn().end_reason, TXN_ABORT_OTHER);
        int index = 0, count = 0;
        const CardHandoffEvent* ring = sio_get_card_handoff(&index, &count);
        bool probe_abort = false, nest = false;
        for (int i = 0; i < count; i++) {
            probe_abort |= ring[i].kind == HANDOFF_PROBE_ABORT;
            nest |= ring[i].kind == HANDOFF_NEST_IRQ_PULSE;
        }
        EXPECT_EQ(probe_abort, c.torn);
        EXPECT_EQ(sio_should_defer_thread_switch(), c.torn ? 1 : 0);
        EXPECT_EQ(nest, c.pulse);
        EXPECT_EQ((i_stat & 0x80u) != 0, c.pulse);
    }
}

// A pending check blocked by the cool-down runs when the guest's clear of
// I_MASK bit 7 finally goes through, and its pulse sets the bit again.
TEST_F(CardUnstick, AClearOfImaskBit7RunsThePendingCheck)
{
    set_driver_words(0, 1, 0);
    identify(); // first pulse; the check stays pending
    ASSERT_EQ(sio_olv_torn_pulses(), 1);
    psx_cycle_count += 17640;
    for (int i = 0; i < 32; i++)
        EXPECT_FALSE(clear_bit7()) << "held " << i;
    EXPECT_EQ(sio_olv_torn_pulses(), 1);
    EXPECT_FALSE(clear_bit7()) << "the clear went through, the check's pulse set bit 7 again";
    EXPECT_EQ(sio_olv_torn_pulses(), 2);
}

// An identify sent with select low never arms recording (the 0x81 is armed
// only with select set), but its close leaves the check pending: that alone
// holds a clear of I_MASK bit 7 while the driver waits.
TEST_F(CardUnstick, APendingCheckHoldsTheClearWithoutRecording)
{
    set_driver_words(0, 1, 0);
    sio_write(CTRL, 0x0001u); // TX enabled, select low
    for (u8 b : {0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) {
        sio_write(TX, b);
        sio_advance(1088); // the shift, then the acknowledge
        sio_advance(170);
        sio_write(CTRL, 0x0011u);
    }
    sio_write(CTRL, 0);
    ASSERT_EQ(last_txn().end_reason, TXN_SUCCESS);
    ASSERT_EQ(sio_card_handoff_armed(), 0);
    ASSERT_EQ(sio_olv_unstick_pending(), 1);
    EXPECT_FALSE(clear_bit7());
    EXPECT_EQ(sio_card_hold_left(), 31); // the first of 32 holds
}

TEST_F(CardUnstick, FirstThirtyTwoClearsOfImaskBit7AreRefused)
{
    EXPECT_TRUE(clear_bit7()) << "nothing armed yet";
    identify(); // arms recording
    for (int i = 0; i < 32; i++) {
        i_stat = 0;
        EXPECT_FALSE(clear_bit7()) << i;
        EXPECT_NE(i_stat & 0x80u, 0u) << i;
    }
    EXPECT_TRUE(clear_bit7());
    EXPECT_TRUE(clear_bit7());
    EXPECT_EQ(sio_card_hold_left(), 0);
    int index = 0, count = 0;
    const CardHandoffEvent* ring = sio_get_card_handoff(&index, &count);
    EXPECT_STREQ(card_handoff_kind_name(ring[(index + 255) % 256].kind), "b7_clear");
}

TEST_F(CardUnstick, SwitchedOffNoPulseHoldOrPendingButEventsStillRecorded)
{
    setenv("PSX_OLV_CARD_UNSTICK", "0", 1);
    set_driver_words(0, 1, 0);
    identify();
    send(0, {0x81, 0x52, 0x00});
    for (int i = 0; i < 4; i++) {
        psx_cycle_count += 17640;
        sio_olv_card_unstick_pump();
    }
    EXPECT_EQ(i_stat & 0x80u, 0u);
    EXPECT_EQ(sio_olv_torn_pulses(), 0);
    EXPECT_EQ(sio_olv_unstick_pending(), 0);
    EXPECT_TRUE(clear_bit7());
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    int index = 0, count = 0;
    const CardHandoffEvent* ring = sio_get_card_handoff(&index, &count);
    EXPECT_GE(count, 5); // tx 81, 53, 81, 52; probe_abort; b7_clear
    EXPECT_STREQ(card_handoff_kind_name(ring[0].kind), "tx");
    EXPECT_EQ(ring[0].byte, 0x81);
    EXPECT_EQ(ring[0].a6c10, 0u);
    EXPECT_EQ(ring[0].b4e30, 1u);
}

} // namespace
