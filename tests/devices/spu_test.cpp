// The SPU register file through guest loads and stores: key on/off, the
// volume registers and windows, the transfer FIFO and DMA words, and the
// IRQ-address comparator raising interrupt 9.

#include <gtest/gtest.h>

#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
#include "runtime/interrupts.h"
#include "tests/devices/spu_fixture.h"
#include "runtime/memory.h"

namespace {

constexpr u32 KON_LO = 0x1F801D88u, KON_HI = 0x1F801D8Au, KOFF_LO = 0x1F801D8Cu;
constexpr u32 ENDX_LO = 0x1F801D9Cu, IRQ_ADDR = 0x1F801DA4u, XFER_ADDR = 0x1F801DA6u, FIFO = 0x1F801DA8u;
constexpr u32 SPUCNT = 0x1F801DAAu, SPUSTAT = 0x1F801DAEu;

u32 voice_reg(u32 v, u32 offset) { return 0x1F801C00u + 16 * v + offset; }

class Spu : public SpuFixture {
protected:
    static std::vector<SpuEvent> events()
    {
        std::vector<SpuEvent> out(64);
        out.resize(spu_event_get(out.data(), (u32)out.size()));
        return out;
    }
    static void w(u32 address, u32 value) { psx_write_half(address, value); }
    static u32 r(u32 address) { return psx_read_half(address); }
};

TEST_F(Spu, KeyOnAndOff)
{
    w(voice_reg(2, 0x6), 0x0203); // start 0x1018: the low bit drops on key on
    w(voice_reg(2, 0xE), 0x0401);
    w(voice_reg(2, 0x4), 0x1000);

    w(KON_LO, 0x0000); // only the latch
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_FALSE(spu_voice_peek(2)->active);

    w(KON_LO, 1u << 2);
    w(KON_LO, 1u << 2); // a playing voice restarts
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    for (const SpuEvent& e : ev) {
        EXPECT_EQ(e.kind, SPU_EV_KEYON);
        EXPECT_EQ(e.v, 2);
        EXPECT_EQ(e.addr, 0x1010u);
        EXPECT_EQ(e.pitch, 0x1000);
    }
    const SpuVoice* v = spu_voice_peek(2);
    EXPECT_EQ(v->cur_addr, 0x1010u);
    EXPECT_EQ(v->repeat_addr, 0x2000u);
    EXPECT_EQ(v->sample_idx, 28u);
    EXPECT_EQ(r(ENDX_LO) & (1u << 2), 0u);

    // The high register addresses voices 16-23; bits 8-15 address nothing.
    w(KON_HI, 0xFF01);
    ASSERT_EQ(events().size(), 3u);
    EXPECT_EQ(events().back().v, 16);
    EXPECT_TRUE(spu_voice_peek(16)->active);
    EXPECT_EQ(r(KON_HI), 0xFF01u);

    // Key off logs only active voices and puts them into release at once.
    w(KOFF_LO, 0x000C); // voices 2 and 3; 3 never played
    ev = events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev.back().kind, SPU_EV_KEYOFF);
    EXPECT_EQ(ev.back().v, 2);
    EXPECT_EQ(ev.back().addr, 0x1010u);
    EXPECT_EQ(spu_voice_peek(2)->env_phase, 3);
    EXPECT_EQ(spu_voice_peek(24), nullptr);
}

TEST_F(Spu, RegisterReadBack)
{
    w(voice_reg(1, 0x0), 0x1234); // fixed: level = value x 2
    w(voice_reg(1, 0x2), 0x0100);
    w(voice_reg(0, 0x0), 0x0800);
    w(voice_reg(0, 0x0), 0xC000); // sweep mode keeps the level
    w(0x1F801D80u, 0x2000);
    w(0x1F801D82u, 0x0010);
    w(0x1F801D82u, 0x8001);
    w(SPUCNT, 0x0025);
    struct Case {
        u32 address, expect;
    } cases[] = {
        {voice_reg(1, 0x0), 0x1234},
        {voice_reg(0, 0x0), 0x1000}, // the live level, not the written word
        {0x1F801E04u, 0x2468},       // voice 1's current left volume
        {0x1F801E06u, 0x0200},
        {0x1F801E00u, 0x1000},
        {0x1F801E60u, 0},
        {0x1F801FFEu, 0},
        {0x1F801D80u, 0x2000},
        {0x1F801D82u, 0x0020},
        {0x1F801DB8u, 0x4000},
        {0x1F801DBAu, 0x0020},
        {SPUSTAT, 0x00A5}, // bits 0-5 of SPUCNT, bit 5 again as bit 7
        {voice_reg(0, 0xC), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r(c.address), c.expect) << std::hex << c.address;

    // The current-volume window takes no writes; a 32-bit store keeps its low half only.
    w(0x1F801E00u, 0x7777);
    EXPECT_EQ(r(0x1F801E00u), 0x1000u);
    psx_write_word(0x1F801D84u, 0xABCD1234u);
    EXPECT_EQ(r(0x1F801D84u), 0x1234u);
    EXPECT_EQ(r(0x1F801D86u), 0u);
    AudioTraceEvent last;
    ASSERT_EQ(audio_trace_events_get(&last, 1), 1u);
    EXPECT_EQ(last.kind, 1);
    EXPECT_EQ(last.a, 0x1F801D84u);
    EXPECT_EQ(last.b, 0x1234u);
}

// Linear increase R 48 steps +7 every second frame; a write in sweep mode restarts that count.
TEST_F(Spu, VolumeWriteInSweepModeRestartsTheSweepCounter)
{
    w(SPUCNT, 0x8000);
    w(0x1F801D80u, 0x8000 | 48);
    StereoFrame out[1];
    spu_render(out, 1);
    EXPECT_EQ(r(0x1F801D80u), 0u);
    w(0x1F801D80u, 0x8000 | 48);
    spu_render(out, 1);
    EXPECT_EQ(r(0x1F801D80u), 0u);
    spu_render(out, 1);
    EXPECT_EQ(r(0x1F801D80u), 7u);
}

TEST_F(Spu, IrqAddressRaisesInterrupt9OnceUntilAcknowledged)
{
    w(IRQ_ADDR, 0x1000);
    w(SPUCNT, 0x0040);
    EXPECT_EQ(i_stat & (1u << 9), 0u);
    w(XFER_ADDR, 0x1000); // byte 0x8000 lies in unit 0x1000
    EXPECT_NE(i_stat & (1u << 9), 0u);
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, SPU_EV_IRQ);
    EXPECT_EQ(ev[0].v, 255);
    EXPECT_EQ(ev[0].addr, 0x8000u);

    i_stat = 0;
    for (u32 i = 0; i < 4; i++)
        w(FIFO, 0x1100 + i);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_NE(r(SPUSTAT) & 0x40, 0u);
    EXPECT_EQ(spu_get_ram()[0x8006], 0x03);
    EXPECT_EQ(spu_get_ram()[0x8007], 0x11);

    w(SPUCNT, 0x0000);
    EXPECT_EQ(r(SPUSTAT) & 0x40, 0u);
    w(SPUCNT, 0x0040); // transfer address now 0x8008: outside the unit
    EXPECT_EQ(i_stat, 0u);
    w(XFER_ADDR, 0x1000);
    EXPECT_NE(i_stat & (1u << 9), 0u);

    // Disabled, the comparator never runs.
    spu_init();
    i_stat = 0;
    w(IRQ_ADDR, 0x1000);
    w(XFER_ADDR, 0x1000);
    w(FIFO, 1);
    EXPECT_EQ(i_stat, 0u);
}

// A DMA word at the end of sound RAM: both halves land (0x7FFFE wraps to 0),
// the comparator sees each halfword, and the address still ends up past it.
TEST_F(Spu, DmaWordsWrapAtTheEndOfSoundRam)
{
    struct Case {
        u32 start; // byte address (a multiple of 2)
        u32 lo_addr, hi_addr, next;
        u16 irq_unit; // the IRQ address: a unit only the high half can reach
        bool irq;
    } cases[] = {
        {0x7FFFC, 0x7FFFC, 0x7FFFE, 0x00000, 0x0000, false}, // never reaches unit 0
        {0x7FFFE, 0x7FFFE, 0x00000, 0x00002, 0x0000, true},  // only its wrapped half does
        {0x01006, 0x01006, 0x01008, 0x0100A, 0x0201, true},
    };
    for (const Case& c : cases) {
        spu_init();
        i_stat = 0;
        u8* ram = spu_get_ram();
        // Reach the odd start through a FIFO halfword from the unit before.
        w(XFER_ADDR, (c.start & ~7u) / 8);
        for (u32 a = c.start & ~7u; a < c.start; a += 2)
            w(FIFO, 0);
        w(IRQ_ADDR, c.irq_unit);
        w(SPUCNT, 0x0040);
        ASSERT_EQ(i_stat, 0u) << std::hex << c.start;
        spu_dma_write(0xBEEFCAFEu);
        EXPECT_EQ(ram[c.lo_addr] | ram[c.lo_addr + 1] << 8, 0xCAFE) << std::hex << c.start;
        EXPECT_EQ(ram[c.hi_addr] | ram[c.hi_addr + 1] << 8, 0xBEEF) << std::hex << c.start;
        EXPECT_EQ((i_stat >> 9) & 1, c.irq ? 1u : 0u) << std::hex << c.start << " " << c.irq_unit;
        w(SPUCNT, 0);
        w(FIFO, 0x5A5A); // lands at the address the word left behind
        EXPECT_EQ(ram[c.next], 0x5A) << std::hex << c.start;

        // Reading back from the same start returns the same word.
        w(XFER_ADDR, (c.start & ~7u) / 8);
        for (u32 a = c.start & ~7u; a < c.start; a += 2)
            w(FIFO, 0);
        EXPECT_EQ(spu_dma_read(), 0xBEEFCAFEu) << std::hex << c.start;
    }
    EXPECT_EQ(spu_dma_ready(), 1);
    EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
}

} // namespace
