// The MDEC's outside: status, output reads, the DMA word interface, FMV
// activity, the control reset, the savestate block and the trace ring.

#include <gtest/gtest.h>

#include "tests/devices/mdec_fixture.h"

TEST(MdecPorts, StatusWord)
{
    mdec_fresh();
    mdec_write(MDEC_CTRL, 0x40000000u); // DMA-in enabled
    EXPECT_EQ(0x80000000u | 1u << 28 | 3u << 25 | 4u << 16 | 0xFFFFu, mdec_read(MDEC_CTRL));
    EXPECT_EQ(mdec.last_status, mdec_read(MDEC_CTRL));

    // A decode of 4 parameter words at depth 3.
    mdec_write(MDEC_DATA, 0x38000004u);
    u32 s = mdec_read(MDEC_CTRL);
    EXPECT_EQ(3u, s & 0xFFFF);
    EXPECT_TRUE(s & 1u << 29);
    EXPECT_TRUE(s & 1u << 28);
    for (int i = 0; i < 3; i++)
        mdec_write(MDEC_DATA, i == 0 ? 0xFE000020u : 0xFE00FE00u);
    EXPECT_EQ(0u, mdec_read(MDEC_CTRL) & 0xFFFF);
    mdec_write(MDEC_DATA, 0xFE00FE00u); // the fourth runs the decode
    s = mdec_read(MDEC_CTRL);
    EXPECT_EQ(0xFFFFu, s & 0xFFFF);
    EXPECT_FALSE(s & 1u << 29);
    EXPECT_EQ(4u, mdec.decode_stop_reason); // two blocks: no whole macroblock
    EXPECT_TRUE(s & 1u << 31);

    mdec_send(mdec_enc_decode_words(1, false, false, {0x0010, 0xFE00}));
    s = mdec_read(MDEC_CTRL);
    EXPECT_FALSE(s & 1u << 31); // output waits
    EXPECT_TRUE(s & 1u << 30);
    EXPECT_FALSE(s & 1u << 27); // DMA-out not enabled
    EXPECT_FALSE(s & 1u << 28);
    mdec_write(MDEC_CTRL, 0x20000000u);
    EXPECT_TRUE(mdec_read(MDEC_CTRL) & 1u << 27);
    EXPECT_FALSE(mdec_read(MDEC_CTRL) & 1u << 28);
    // Peeking consumes nothing.
    const u32 pos = mdec.output_pos;
    EXPECT_EQ(mdec_peek(MDEC_DATA), mdec_peek(MDEC_DATA));
    EXPECT_EQ(pos, mdec.output_pos);

    // A command's bit 15, signed and depth fields show at once: a decode of
    // one word, depth 1, signed, bit 15, after a reset with DMA-in enabled.
    mdec_write(MDEC_CTRL, 0xC0000000u);
    mdec_write(MDEC_DATA, 0x2E000001u);
    EXPECT_EQ(0xB3840000u, mdec_read(MDEC_CTRL));
}

TEST(MdecPorts, OutputReadsDrainAndUnderflow)
{
    mdec_fresh();
    // An output of 6 bytes (reachable only through a restored state).
    std::vector<u8> snap(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    const u8 bytes[6] = {1, 2, 3, 4, 5, 6};
    snap[328] = 6;
    snap.insert(snap.end(), bytes, bytes + 6);
    ASSERT_EQ(1, mdec_snapshot_read(snap.data(), static_cast<u32>(snap.size())));
    EXPECT_EQ(0x04030201u, mdec_read(MDEC_DATA));
    EXPECT_EQ(0x00000605u, mdec_read(MDEC_DATA));
    EXPECT_EQ(0u, mdec.output_size);
    EXPECT_EQ(0u, mdec.output_pos);
    const u64 before = mdec_debug_get_event_total();
    EXPECT_EQ(0u, mdec_read(MDEC_DATA));
    EXPECT_EQ(0u, mdec_read(MDEC_DATA));
    EXPECT_EQ(2u, mdec.dma_read_underflows);
    EXPECT_EQ(4u, mdec.dma_out_words);
    // One underflow record for the first, a drained record for each.
    MdecTraceEvent ev[8];
    const u32 n = mdec_debug_copy_events(before, ~u64{0}, ev, 8);
    std::vector<u32> kinds;
    for (u32 i = 0; i < n; i++)
        kinds.push_back(ev[i].kind);
    EXPECT_EQ((std::vector<u32>{MDEC_TRACE_READ_UNDERFLOW, MDEC_TRACE_OUTPUT_DRAINED, MDEC_TRACE_OUTPUT_DRAINED}),
              kinds);
    // The bulk read never underflows.
    u32 out[4];
    EXPECT_EQ(0u, mdec_dma_read_words(out, 4));
    EXPECT_EQ(2u, mdec.dma_read_underflows);
}

TEST(MdecPorts, InputWaitsWhileOutputIsAvailable)
{
    mdec_fresh();
    mdec_send(mdec_enc_decode_words(1, false, false, {0x0010, 0xFE00}));
    ASSERT_TRUE(mdec_dma_read_ready());
    EXPECT_FALSE(mdec_dma_write_ready());
    const u32 upload[2] = {0x60000000u, 0};
    EXPECT_EQ(0u, mdec_dma_write_words(upload, 2));
    // The CPU port still takes a command.
    mdec_write(MDEC_DATA, 0x60000000u);
    EXPECT_EQ(1, mdec.busy);
    EXPECT_EQ(64u, mdec.output_size);
}

TEST(MdecPorts, RecentlyActiveAfterColourOnly)
{
    mdec_fresh();
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_EQ(-1, mdec_color_age_cycles());
    psx_cycle_count = 1000000;
    mdec_send(mdec_enc_decode_words(1, false, false, {0x0010, 0xFE00}));
    EXPECT_FALSE(mdec_recently_active(0)) << "monochrome counts for nothing";
    mdec_send(mdec_enc_decode_words(2, false, false, std::vector<u16>(12, 0xFE00)));
    psx_cycle_count += 169344;
    EXPECT_TRUE(mdec_recently_active(0));
    EXPECT_EQ(169344, mdec_color_age_cycles());
    psx_cycle_count += 1;
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_TRUE(mdec_recently_active(1));
    psx_cycle_count = 10; // a decode "in the future" after loading an older state
    EXPECT_FALSE(mdec_recently_active(5));
    EXPECT_EQ(-1, mdec_color_age_cycles());
}

TEST(MdecPorts, ControlResetKeepsTablesAndBuffers)
{
    mdec_fresh();
    mdec_send(mdec_picture_words(2));
    const s16 scale1 = mdec.scale[1];
    const u8* out = mdec.output;
    mdec_write(MDEC_DATA, 0x30000010u); // half-received command
    mdec_write(MDEC_CTRL, 0x80000000u);
    EXPECT_EQ(0, mdec.busy);
    EXPECT_EQ(0u, mdec.output_size);
    EXPECT_EQ(3, mdec.output_depth);
    EXPECT_EQ(2, mdec.quant_luma[5]);
    EXPECT_EQ(2, mdec.quant_chroma[5]);
    EXPECT_EQ(scale1, mdec.scale[1]);
    EXPECT_EQ(out, mdec.output);
    EXPECT_EQ(0x80000000u | 3u << 25 | 4u << 16 | 0xFFFFu, mdec_read(MDEC_CTRL));
}

// Channel 0 hands over runs while the MDEC takes them, channel 1 reads one
// word at a time while output is there, as the DMA controller does.
TEST(MdecPorts, DmaChannelsGiveThePortsBytes)
{
    mdec_fresh();
    mdec_send(mdec_picture_words(2));
    const std::vector<u8> direct = mdec_drain();

    mdec_fresh();
    const std::vector<u32> words = mdec_picture_words(2);
    mdec_debug_dma_in_start(0x1000, static_cast<u32>(words.size()));
    std::vector<u8> via_dma;
    size_t at = 0;
    while (at < words.size() || mdec_dma_read_ready()) {
        if (mdec_dma_write_ready() && at < words.size()) {
            const u32 chunk = static_cast<u32>(std::min<size_t>(37, words.size() - at));
            at += mdec_dma_write_words(words.data() + at, chunk);
            continue;
        }
        ASSERT_TRUE(mdec_dma_read_ready());
        const u32 left = mdec.output_size - mdec.output_pos;
        const u32 w = mdec_dma_read_word();
        for (u32 i = 0; i < 4 && i < left; i++)
            via_dma.push_back(static_cast<u8>(w >> (8 * i)));
    }
    mdec_debug_dma_in_end(0x1000, static_cast<u32>(words.size()));
    EXPECT_EQ(direct, via_dma);
    EXPECT_EQ(words.size(), mdec.dma_in_words);
    // Word by word through channel 0 gives the same.
    mdec_fresh();
    for (u32 w : words)
        mdec_dma_write_word(w);
    EXPECT_EQ(direct, mdec_drain());
}

static std::vector<u8> snapshot()
{
    std::vector<u8> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

static void put32(std::vector<u8>& s, size_t at, u32 v) { std::memcpy(&s[at], &v, 4); }

TEST(MdecSnapshot, RoundTripsMidCommandAndMidOutput)
{
    const std::vector<u32> words = mdec_picture_words(3);
    for (size_t cut : {words.size() - 200, words.size()}) {
        mdec_fresh();
        psx_cycle_count = 5000;
        for (size_t i = 0; i < cut; i++)
            mdec_write(MDEC_DATA, words[i]);
        for (int i = 0; i < 50 && cut == words.size(); i++)
            mdec_read(MDEC_DATA); // part of the output already read
        const std::vector<u8> saved = snapshot();
        for (size_t i = cut; i < words.size(); i++)
            mdec_write(MDEC_DATA, words[i]);
        const std::vector<u8> expect = mdec_drain();

        mdec_fresh();
        mdec_send(mdec_enc_decode_words(1, false, false, {0x0055, 0xFE00})); // other state to overwrite
        ASSERT_EQ(1, mdec_snapshot_read(saved.data(), static_cast<u32>(saved.size())));
        EXPECT_EQ(saved, snapshot());
        for (size_t i = cut; i < words.size(); i++)
            mdec_write(MDEC_DATA, words[i]);
        EXPECT_EQ(expect, mdec_drain()) << "cut " << cut;
    }
}

TEST(MdecSnapshot, RefusedBlocksChangeNothing)
{
    mdec_fresh();
    const std::vector<u32> words = mdec_picture_words(2);
    for (size_t i = 0; i + 100 < words.size(); i++)
        mdec_write(MDEC_DATA, words[i]);
    const std::vector<u8> good = snapshot();
    struct Case {
        const char* name;
        size_t offset; // 0: none
        u32 value;
        long resize;   // bytes added (or removed) at the end
    };
    const Case cases[] = {
        {"shorter than the header", 0, 0, -static_cast<long>(good.size()) + 339},
        {"version 2", 0, 2, 0},
        {"short of its parameters", 0, 0, -1},
        {"n over 0x400000", 324, 0x400001u, 0},
        {"m over 0x800000", 328, 0x800001u, 0},
        {"m below output_pos", 48, 1, 0},
        {"more queued than expected", 8, 2, 0},
        {"expected beyond any command", 8, 2 * 0xFFFFu + 2, 0},
        {"depth out of range", 60, 0x00070000u, 0},
        {"depth 4", 60, 0x00040000u, 0},
    };
    for (const Case& c : cases) {
        std::vector<u8> bad = good;
        if (c.offset)
            put32(bad, c.offset, c.value);
        else if (c.resize == 0)
            put32(bad, 0, c.value);
        bad.resize(static_cast<size_t>(static_cast<long>(bad.size()) + c.resize));
        mdec_fresh();
        mdec_write(MDEC_DATA, 0x40000000u); // a distinct state to keep
        mdec_write(MDEC_DATA, 0x09090909u);
        const std::vector<u8> before = snapshot();
        EXPECT_EQ(0, mdec_snapshot_read(bad.data(), static_cast<u32>(bad.size()))) << c.name;
        EXPECT_EQ(before, snapshot()) << c.name;
    }
    EXPECT_EQ(0, mdec_snapshot_read(nullptr, 400));
    EXPECT_EQ(1, mdec_snapshot_read(good.data(), static_cast<u32>(good.size())));
}

// A state saved mid-command whose remaining parameters exceed the queued
// ones: the buffer must hold all that is still expected.
TEST(MdecSnapshot, RestoreMakesRoomForTheRemainingParameters)
{
    mdec_fresh();
    mdec_write(MDEC_DATA, 0x3000FFFFu); // expects 131070 halfwords
    mdec_write(MDEC_DATA, 0xFE00FE00u);
    const std::vector<u8> saved = snapshot();
    mdec_init(); // buffers gone
    ASSERT_EQ(1, mdec_snapshot_read(saved.data(), static_cast<u32>(saved.size())));
    EXPECT_GE(mdec.input_capacity, 131070u);
    std::vector<u32> rest(0xFFFF - 1, 0xFE00FE00u);
    mdec_send(rest);
    EXPECT_EQ(0, mdec.busy);
}

// A command that is busy always has a parameter to come (the last one runs
// it), and expects the count its command word gives. A block that says
// otherwise leaves a decoder that takes no DMA input at all, or runs a
// command on parameters it never received.
TEST(MdecSnapshot, BusyWithNothingMoreExpectedIsRefused)
{
    mdec_fresh();
    mdec_write(MDEC_DATA, 0x30000002u); // a decode of 2 words: 4 halfwords
    mdec_write(MDEC_DATA, 0xFE000010u);
    const std::vector<u8> good = snapshot();
    ASSERT_EQ(1, good[64]); // busy
    const struct {
        const char* name;
        u32 command, expected;
    } cases[] = {
        {"all its parameters in", 0x30000002u, 2},
        {"more than its command word asks for", 0x30000002u, 6},
        {"a scale upload of 4 halfwords", 0x60000000u, 4},
        {"all the parameters its word asks for", 0x30000001u, 2},
    };
    for (const auto& c : cases) {
        std::vector<u8> bad = good;
        put32(bad, 4, c.command);
        put32(bad, 8, c.expected);
        mdec_fresh();
        EXPECT_EQ(0, mdec_snapshot_read(bad.data(), static_cast<u32>(bad.size()))) << c.name;
        // Whatever was restored, a command sent over DMA is taken and runs.
        EXPECT_TRUE(mdec_dma_write_ready()) << c.name;
    }
}

// Each DMA enable comes back as its own: with only one set, the status
// requests input (bit 28) or shows output ready (bit 27) for that one alone.
TEST(MdecSnapshot, EachDmaEnableComesBackToItsOwnChannel)
{
    for (u32 ctrl : {0x40000000u, 0x20000000u}) {
        mdec_fresh();
        mdec_write(MDEC_CTRL, ctrl);
        const std::vector<u8> saved = snapshot();
        mdec_fresh();
        ASSERT_EQ(1, mdec_snapshot_read(saved.data(), static_cast<u32>(saved.size())));
        EXPECT_EQ(saved, snapshot()) << std::hex << ctrl;
        EXPECT_EQ(ctrl == 0x40000000u, (mdec_read(MDEC_CTRL) >> 28 & 1) != 0) << std::hex << ctrl;
    }
}

TEST(MdecSnapshot, NeverDecodedStaysNever)
{
    mdec_fresh();
    psx_cycle_count = 900000;
    std::vector<u8> s = snapshot();
    u64 age;
    std::memcpy(&age, &s[332], 8);
    EXPECT_EQ(~u64{0}, age);
    ASSERT_EQ(1, mdec_snapshot_read(s.data(), static_cast<u32>(s.size())));
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_EQ(-1, mdec_color_age_cycles());
    // An older block's 1000 still means 1000 cycles ago.
    age = 1000;
    std::memcpy(&s[332], &age, 8);
    ASSERT_EQ(1, mdec_snapshot_read(s.data(), static_cast<u32>(s.size())));
    EXPECT_EQ(1000, mdec_color_age_cycles());
    EXPECT_TRUE(mdec_recently_active(0));
}

TEST(MdecTrace, RingKeepsTheLastRecords)
{
    mdec_fresh();
    mdec_send(mdec_enc_decode_words(1, false, false, {0x0010, 0xFE00}));
    MdecTraceEvent ev[8];
    u32 n = mdec_debug_copy_events(0, ~u64{0}, ev, 8);
    ASSERT_EQ(3u, n);
    EXPECT_EQ(u32{MDEC_TRACE_CMD_BEGIN}, ev[0].kind);
    EXPECT_EQ(u32{MDEC_TRACE_DECODE_DONE}, ev[1].kind);
    EXPECT_EQ(64u, ev[1].value);
    EXPECT_EQ(1u, ev[1].macroblocks);
    EXPECT_EQ(u32{MDEC_TRACE_CMD_DONE}, ev[2].kind);
    for (int i = 0; i < 5000; i++)
        mdec_write(MDEC_CTRL, 0);
    const u64 total = mdec_debug_get_event_total();
    EXPECT_EQ(5003u, total);
    n = mdec_debug_copy_events(0, 2, ev, 8);
    EXPECT_EQ(0u, n) << "records beyond the ring are gone";
    n = mdec_debug_copy_events(total - MDEC_TRACE_RING_SIZE, total, ev, 2);
    ASSERT_EQ(2u, n);
    EXPECT_EQ(total - MDEC_TRACE_RING_SIZE, ev[0].seq);
    mdec_debug_clear();
    EXPECT_EQ(0u, mdec_debug_get_event_total());
}
