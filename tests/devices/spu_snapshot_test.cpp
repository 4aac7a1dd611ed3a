// The SPU snapshot block and its diagnostics: the block against its byte
// layout, a live save/render/load/render round trip, the refused blocks, the
// part digests, the event log queries, the RAM peek and the debug records.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/spu.h"
#include "devices/spu_render.h"
#include "devices/spu_reverb.h"
#include "devices/spu_snapshot.h"
#include "tests/devices/spu_fixture.h"

namespace {

constexpr u32 KON_LO = 0x1F801D88u, KOFF_LO = 0x1F801D8Cu, SPUCNT = 0x1F801DAAu;
constexpr u32 V5 = 512 + 106 * 5; // voice 5's entry

using Block = std::vector<u8>;

u32 voice_reg(u32 v, u32 offset) { return 0x1F801C00u + 16 * v + offset; }
u16 le16(const Block& b, u32 at) { return (u16)(b[at] | b[at + 1] << 8); }
u32 le32(const Block& b, u32 at) { return le16(b, at) | (u32)le16(b, at + 2) << 16; }
void put32(Block& b, u32 at, u32 v)
{
    for (u32 i = 0; i < 4; i++)
        b[at + i] = (u8)(v >> (8 * i));
}

Block snapshot()
{
    Block b(spu_snapshot_bytes());
    spu_snapshot_write(b.data());
    return b;
}

// Every byte different from its neighbours, with the checked fields in range,
// voice 5 in release and its left sweep counter one step from firing.
Block pattern()
{
    Block b(SPU_SNAPSHOT_BYTES);
    for (u32 i = 0; i < b.size(); i++)
        b[i] = (u8)(i * 37 + 11);
    put32(b, 3056, 0x54320);       // transfer_addr
    put32(b, 3079, 0x1ABCD);       // noise_timer
    put32(b, 3096, 32768);         // rev_out_l
    put32(b, 3100, (u32)-32768);   // rev_out_r
    put32(b, 3064, 0xC3E1A5);      // endx_latch
    put32(b, 3104, 0x2A6);         // capture_pos
    for (u32 v = 0; v < 24; v++)
        b[512 + 106 * v + 88] &= 0x7F; // env's high byte
    b[V5 + 93] = 3;                // env_phase
    put32(b, V5 + 96, 0x7FFF);     // left sweep counter
    return b;
}

// The volume a mix uses, decoded from a block: the sweep level when the
// register is in sweep mode, else the register doubled.
s16 effective(const Block& b, u32 reg_at, u32 level_at)
{
    const u16 reg = le16(b, reg_at);
    return (reg & 0x8000) ? (s16)le16(b, level_at) : (s16)(u16)(reg << 1);
}

using SpuSnapshot = SpuFixture;

TEST_F(SpuSnapshot, BlockReadsBackByteForByteAtItsOffsets)
{
    const Block b = pattern();
    ASSERT_EQ(spu_snapshot_bytes(), 3120u);
    ASSERT_EQ(spu_snapshot_read(b.data(), 3120), 1);
    EXPECT_EQ(snapshot(), b) << "every byte is a field that reads and writes back";

    // The fields the getters show, where the layout puts them.
    SpuGlobalDebugState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.ctrl, le16(b, 0x1AA));
    EXPECT_EQ(g.main_l, le16(b, 0x180));
    EXPECT_EQ(g.endx, le32(b, 3064) & 0xFFFFFF);
    EXPECT_EQ(g.kon, le32(b, 3068) & 0xFFFFFF);
    EXPECT_EQ(g.koff, le32(b, 3072) & 0xFFFFFF);
    EXPECT_EQ(g.irq_flag, b[3076]);
    EXPECT_EQ(g.noise_lfsr, le16(b, 3077));
    EXPECT_EQ(g.reverb_cur, le32(b, 3083));
    EXPECT_EQ(g.capture_pos, le32(b, 3104));
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.key_on_count, le32(b, 3060));
    EXPECT_EQ(d.main_l, effective(b, 0x180, 3108) >> 1);
    EXPECT_EQ(d.main_r, effective(b, 0x182, 3114) >> 1);
    s32 rl = 0, rr = 0;
    spu_reverb_out(&rl, &rr);
    EXPECT_EQ(rl, 32768);
    EXPECT_EQ(rr, -32768);
    for (u32 v = 0; v < 24; v++) {
        const u32 e = 512 + 106 * v;
        SpuVoiceDebugState s;
        ASSERT_EQ(spu_get_voice_state(v, &s), &s);
        EXPECT_EQ(s.active, le32(b, e));
        EXPECT_EQ(s.cur_addr, le32(b, e + 4));
        EXPECT_EQ(s.repeat_addr, le32(b, e + 8));
        EXPECT_EQ(s.sample_idx, b[e + 74]);
        EXPECT_EQ(s.phase, le16(b, e + 78));
        EXPECT_EQ(s.flags, b[e + 86]);
        EXPECT_EQ(s.env, le16(b, e + 87));
        EXPECT_EQ(s.env_phase, b[e + 93]);
        EXPECT_EQ(s.vol_cur_l, effective(b, 16 * v, e + 94)) << v;
        EXPECT_EQ(s.vol_cur_r, effective(b, 16 * v + 2, e + 100)) << v;
    }
    EXPECT_EQ(spu_voice_peek(5)->env_phase, 3);
    // The ADPCM predictor's two samples and the envelope's counter, which no record shows.
    EXPECT_EQ(spu_voice_peek(5)->s1, (s16)le16(b, V5 + 82));
    EXPECT_EQ(spu_voice_peek(5)->s2, (s16)le16(b, V5 + 84));
    EXPECT_EQ(spu_voice_peek(5)->env_counter, le32(b, V5 + 89));

    // The FIFO and DMA continue at the restored transfer address.
    u8* ram = spu_get_ram_ptr();
    const u8 word[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    std::memcpy(ram + 0x54320, word, 4);
    EXPECT_EQ(spu_dma_read(), 0xDEADBEEFu);
}

// A running SPU saved (block and sound RAM), run on, restored and run again
// renders the same frames: nothing the output depends on is left out.
TEST_F(SpuSnapshot, LoadRestoresARunningSpu)
{
    u8* ram = spu_get_ram_ptr();
    for (u32 k = 0; k < 32; k++) { // a looping sample of varied blocks
        u8* blk = ram + 0x2000 + 16 * k;
        blk[0] = (u8)(0x10 * (k % 4) + 3);
        blk[1] = k == 0 ? 0x04 : (k == 31 ? 0x03 : 0x00);
        for (u32 i = 2; i < 16; i++)
            blk[i] = (u8)(k * 29 + i * 13);
    }
    for (u32 v = 0; v < 6; v++) {
        spu_write(voice_reg(v, 0x0), v % 2 ? 0x8040 : 0x3000); // odd voices sweep up
        spu_write(voice_reg(v, 0x2), 0x2800);
        spu_write(voice_reg(v, 0x4), 0x0C00 + 0x100 * v);
        spu_write(voice_reg(v, 0x6), 0x2000 / 8);
        spu_write(voice_reg(v, 0x8), 0x000F);
        spu_write(voice_reg(v, 0xA), 0x0014); // slow linear release
    }
    spu_write(0x1F801D80u, 0x8030); // main left sweeps
    spu_write(0x1F801D82u, 0x3FFF);
    spu_write(0x1F801D94u, 1u << 4); // voice 4 plays noise
    spu_write(0x1F801D98u, 0x3F);    // every voice into the reverb
    spu_write(0x1F801D84u, 0x4000);
    spu_write(0x1F801D86u, 0x4000);
    spu_write(0x1F801DA2u, 0xF000);
    spu_write(0x1F801DC4u, 0x5000);
    spu_write(0x1F801DD4u, 0x200);
    spu_write(0x1F801DE0u, 0x100);
    spu_write(0x1F801DFCu, 0x6000);
    spu_write(0x1F801DFEu, 0x6000);
    spu_write(SPUCNT, 0xC080 | 0x3F00);
    spu_write(KON_LO, 0x3F);
    std::vector<StereoFrame> run(1001);
    spu_render(run.data(), 1001); // odd: the reverb is half-way through a pair
    spu_write(KOFF_LO, 1u << 2);
    spu_render(run.data(), 7);
    ASSERT_EQ(spu_voice_peek(2)->env_phase, 3);
    ASSERT_TRUE(spu_voice_peek(2)->active);

    const Block saved = snapshot();
    const std::vector<u8> saved_ram(ram, ram + spu_get_ram_bytes());
    std::vector<StereoFrame> first(1500), second(1500);
    spu_render(first.data(), 1500);
    const Block end_of_first = snapshot();
    spu_write(KON_LO, 0x3F);
    spu_render(second.data(), 100);

    ASSERT_EQ(spu_snapshot_read(saved.data(), (u32)saved.size()), 1);
    std::memcpy(ram, saved_ram.data(), saved_ram.size());
    EXPECT_EQ(snapshot(), saved);
    spu_render(second.data(), 1500);
    int sounding = 0;
    for (const StereoFrame& f : first)
        sounding += f.left != 0 && f.right != 0;
    ASSERT_GT(sounding, 1400);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(StereoFrame) * first.size()), 0);
    EXPECT_EQ(snapshot(), end_of_first);
}

// A refused block answers 0 and leaves the SPU exactly as it was; the
// boundary values next to each refusal are taken.
TEST_F(SpuSnapshot, RefusesWrongSizesAndFieldsOutOfRange)
{
    struct Case {
        const char* what;
        u32 offset, value, size;
        int accepted;
    };
    const Case cases[] = {
        {"3119 bytes", 0, 0, 3119, 0},
        {"3121 bytes", 0, 0, 3121, 0},
        {"no bytes", 0, 0, 0, 0},
        {"transfer_addr past RAM", 3056, 0x80000, 3120, 0},
        {"transfer_addr all ones", 3056, 0xFFFFFFFF, 3120, 0},
        {"transfer_addr odd at the last byte", 3056, 0x7FFFF, 3120, 0},
        {"transfer_addr odd", 3056, 0x00101, 3120, 0},
        {"transfer_addr at the last halfword", 3056, 0x7FFFE, 3120, 1},
        {"noise_timer below zero", 3079, 0xFFFFFFFF, 3120, 0},
        {"noise_timer most negative", 3079, 0x80000000, 3120, 0},
        {"noise_timer a whole period", 3079, 0x20000, 3120, 0},
        {"noise_timer longest countdown", 3079, 0x1FFFF, 3120, 1},
        {"rev_out_l too loud", 3096, 32769, 3120, 0},
        {"rev_out_r too loud", 3100, (u32)-32769, 3120, 0},
        {"rev_out_l at its peak", 3096, 32768, 3120, 1},
        {"capture_pos at the last halfword", 3104, 0x3FE, 3120, 1},
        {"capture_pos odd at the last byte", 3104, 0x3FF, 3120, 0},
        {"capture_pos past its area", 3104, 0x400, 3120, 0},
        {"capture_pos odd", 3104, 0x001, 3120, 0},
        {"endx_latch every voice", 3064, 0xFFFFFF, 3120, 1},
        {"endx_latch past the last voice", 3064, 0x1000000, 3120, 0},
        {"env at full scale", 512 + 87, 0x7FFF, 3120, 1},
        {"env most negative", 512 + 87, 0x8000, 3120, 0},
        {"env of the last voice below zero", 512 + 106 * 23 + 87, 0xFFFF, 3120, 0},
    };
    const Block live = pattern();
    for (const Case& c : cases) {
        ASSERT_EQ(spu_snapshot_read(live.data(), 3120), 1);
        const Block before = snapshot();
        Block b(3121, 0); // an all-zero SPU, so an applied block would show
        put32(b, c.offset, c.value);
        EXPECT_EQ(spu_snapshot_read(b.data(), c.size), c.accepted) << c.what;
        b.resize(3120);
        EXPECT_EQ(snapshot(), c.accepted ? b : before) << c.what;
    }
    ASSERT_EQ(spu_snapshot_read(live.data(), 3120), 1);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);
    EXPECT_EQ(snapshot(), live);
    spu_snapshot_write(nullptr);
}

// CRC-32s of the three parts of the pattern block, from Python's zlib.crc32
// over bytes 0-511, 512-3055 and 3056-3119.
TEST_F(SpuSnapshot, PartDigestsAreCrc32OfRegistersVoicesAndRest)
{
    const Block b = pattern();
    ASSERT_EQ(spu_snapshot_read(b.data(), 3120), 1);
    u32 d[3] = {1, 2, 3};
    spu_snapshot_part_digests(d);
    EXPECT_EQ(d[0], 0xff1346dbu);
    EXPECT_EQ(d[1], 0x023e3697u);
    EXPECT_EQ(d[2], 0xe63e1b66u);
    spu_write(0x1F801DB0u, 0x1234); // a plain register: only the register part moves
    u32 e[3];
    spu_snapshot_part_digests(e);
    EXPECT_NE(e[0], d[0]);
    EXPECT_EQ(e[1], d[1]);
    EXPECT_EQ(e[2], d[2]);
    spu_snapshot_part_digests(nullptr);
}

TEST_F(SpuSnapshot, EventLogGivesTheNewestOldestFirst)
{
    std::vector<SpuEvent> out(10);
    for (u32 i = 0; i < 3; i++)
        spu_event_record(SPU_EV_KEYON, (u8)i, 0x100 * i);
    ASSERT_EQ(spu_event_get(out.data(), 10), 3u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(out[i].seq, i);
        EXPECT_EQ(out[i].v, i);
    }
    EXPECT_EQ(spu_event_get(out.data(), 0), 0u);
    EXPECT_EQ(spu_event_get(nullptr, 10), 0u);

    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(out.data(), 10), 0u);

    const u32 n = SPU_EVENTS + 4; // the ring has wrapped by four
    for (u32 i = 0; i < n; i++)
        spu_event_record(SPU_EV_IRQ, 255, i);
    EXPECT_EQ(spu_event_total(), (u64)n);
    ASSERT_EQ(spu_event_get(out.data(), 10), 10u);
    for (u32 i = 0; i < 10; i++) {
        EXPECT_EQ(out[i].seq, n - 10 + i);
        EXPECT_EQ(out[i].addr, n - 10 + i);
    }
    std::vector<SpuEvent> all(SPU_EVENTS + 8);
    ASSERT_EQ(spu_event_get(all.data(), (u32)all.size()), SPU_EVENTS);
    EXPECT_EQ(all[0].seq, 4u);
    EXPECT_EQ(all[SPU_EVENTS - 1].seq, (u64)n - 1);

    spu_event_reset();
    spu_event_record(SPU_EV_KEYOFF, 1, 0);
    ASSERT_EQ(spu_event_get(out.data(), 10), 1u);
    EXPECT_EQ(out[0].seq, 0u);
}

TEST_F(SpuSnapshot, RamPeekStopsAtTheEndOfSoundRam)
{
    u8* ram = spu_get_ram_ptr();
    for (u32 i = 0; i < SPU_RAM_BYTES; i += 0x10)
        ram[i] = (u8)(i >> 4);
    ram[0x7FFFF] = 0x5A;
    const struct {
        u32 address, length, copied;
    } cases[] = {
        {0x7FFF0, 100, 16}, {0x7FFFF, 4, 1}, {0x1230, 20, 20}, {0, 0, 0}, {0x80000, 1, 0}, {0xFFFFFFFF, 8, 0},
    };
    for (const auto& c : cases) {
        std::vector<u8> dst(128, 0xEE);
        EXPECT_EQ(spu_ram_peek(c.address, dst.data(), c.length), c.copied) << std::hex << c.address;
        if (c.copied) {
            EXPECT_EQ(std::memcmp(dst.data(), ram + c.address, c.copied), 0) << std::hex << c.address;
        }
        EXPECT_EQ(dst[c.copied], 0xEE) << "nothing past the count, at " << std::hex << c.address;
    }
    u8 one;
    EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
    EXPECT_EQ(spu_ram_peek(0x7FFFF, &one, 1), 1u);
    EXPECT_EQ(one, 0x5A);
}

TEST_F(SpuSnapshot, DebugRecords)
{
    // A voice past the last is all zero; null records are ignored.
    SpuVoiceDebugState v;
    std::memset(&v, 0xA5, sizeof v);
    EXPECT_EQ(spu_get_voice_state(24, &v), &v);
    const SpuVoiceDebugState zero{};
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
    EXPECT_EQ(spu_get_voice_state(0, nullptr), nullptr);
    spu_debug_info(nullptr);
    spu_get_global_state(nullptr);

    // Live values: the masks, the IRQ and reverb addresses and the renderer's counters.
    spu_write(voice_reg(3, 0x0), 0x8020);
    spu_write(voice_reg(7, 0x2), 0xC010);
    spu_write(voice_reg(3, 0x4), 0x1000);
    spu_write(voice_reg(3, 0x8), 0x000F);
    spu_write(0x1F801D80u, 0x3FFF);
    spu_write(0x1F801D82u, 0x8001);
    spu_write(0x1F801D90u, 0x0010);
    spu_write(0x1F801D92u, 0x0080); // pmon bit 23
    spu_write(0x1F801DA2u, 0xE000);
    spu_write(0x1F801DA4u, 0x1234);
    spu_write(0x1F801DB0u, 0x7000);
    spu_write(0x1F801DB2u, 0x6000);
    spu_write(SPUCNT, 0x8081);
    spu_write(KON_LO, 1u << 3);
    spu_write(0x1F801D8Eu, 0x0101); // koff bits 16 and 24: the record keeps 24 bits
    const StereoFrame cd[8] = {{1000, -1000}, {2000, -2000}};
    spu_cd_audio_push(cd, 8);
    StereoFrame out[5];
    spu_render(out, 5);

    SpuGlobalDebugState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 1u << 3);
    EXPECT_EQ(g.pmon, 0x00800010u);
    EXPECT_EQ(g.koff, 0x00010000u);
    EXPECT_EQ(g.kon, 1u << 3);
    EXPECT_EQ(g.irq_addr, 0x1234u * 8);
    EXPECT_EQ(g.reverb_mbase, 0xE000u * 8);
    EXPECT_EQ(g.reverb_on, 1);
    EXPECT_EQ(g.sweep_l_mask, 1u << 3);
    EXPECT_EQ(g.sweep_r_mask, 1u << 7);
    EXPECT_EQ(g.sweep_main, 2u);
    SpuVoiceDebugState s;
    spu_get_voice_state(3, &s);
    EXPECT_EQ(s.vol_l, 0x8020);
    EXPECT_EQ(s.vol_cur_l, (s16)spu_read(0x1F801E0Cu)) << "the level the current-volume window shows";
    EXPECT_GT(s.vol_cur_l, 0);
    SpuDebugInfo d;
    spu_debug_info(&d);
    SpuRenderStats st;
    spu_render_get_stats(&st);
    EXPECT_EQ(d.ctrl, 0x8081u);
    EXPECT_EQ(d.active_mask, 1u << 3);
    EXPECT_EQ(d.cd_l, 0x7000);
    EXPECT_EQ(d.cd_r, 0x6000);
    EXPECT_EQ(d.key_on_count, 1u);
    EXPECT_EQ(d.render_frames, 5u);
    EXPECT_EQ(d.cd_frames, 3u);
    EXPECT_EQ(d.cd_push_frames, 8u);
    EXPECT_EQ(d.peak, st.peak);
    EXPECT_GT(d.peak, 0);
    EXPECT_EQ(d.nonzero_frames, st.nonzero_frames);
}

} // namespace
