// SPU voice synthesis driven one voice and one sample at a time: ADPCM
// decode, block fetch and loop flags, pitch, history for interpolation,
// noise, the mix, the interpolation table, and a round trip through our own
// encoder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_voice.h"
#include "runtime/interrupts.h"
#include "tests/devices/spu_fixture.h"
#include "tests/devices/spu_adpcm_encoder.h"

namespace {

// Checks voice behaviour by calling the voice functions directly, with no frame renderer in
// between. Most tests lay hand-made ADPCM blocks into sound RAM, program a voice through its
// registers, key it on and step it with an output call followed by an advance call. Key on leaves
// the sample index at 28, the end of a block, so the first output fetches a block and later ones
// do so each time the index is back at 28. Results are read from the output, the peeked voice, the
// registers and the event log. The decoder, the interpolation table and the encoder are also
// checked without a voice.
constexpr u32 ENDX_LO = 0x1F801D9Cu, IRQ_ADDR = 0x1F801DA4u, SPUCNT = 0x1F801DAAu;
constexpr u32 NOISE_LO = 0x1F801D94u, REVERB_ON_LO = 0x1F801D98u, KON_LO = 0x1F801D88u, KON_HI = 0x1F801D8Au;
constexpr u32 KOFF_LO = 0x1F801D8Cu, ENDX_HI = 0x1F801D9Eu;

// Each voice owns 16 bytes of registers: voice 2's register 0xE is at 0x1F801C2E.
u32 voice_reg(u32 v, u32 offset) { return 0x1F801C00u + 16 * v + offset; }

// A block with one header, one flag byte and 28 nibbles.
void put_block(u32 addr, u8 header, u8 flags, const s8* nibbles)
{
    u8* b = spu_get_ram() + addr;
    b[0] = header;
    b[1] = flags;
    // The low half of each byte is the earlier sample. Masking with 15 keeps the two's complement
    // bits, so -1 is stored as 15 and -8 as 8; the 28 nibbles fill the 14 bytes after the header
    // and flags.
    for (u32 k = 0; k < 28; k += 2)
        b[2 + k / 2] = (u8)((nibbles[k] & 15) | (nibbles[k + 1] & 15) << 4);
}

void put_flat_block(u32 addr, u8 header, u8 flags, s8 nibble)
{
    s8 n[28];
    std::memset(n, nibble, sizeof n);
    put_block(addr, header, flags, n);
}

// Returns the logged events of one kind, oldest first. It sees at most the newest 256 events, so a
// test that logs more would lose its earliest ones here.
std::vector<SpuEvent> events_of(u8 kind)
{
    std::vector<SpuEvent> all(256), out;
    // The log returns how many records it filled in; cutting the vector to that count keeps blank
    // records out of the filter.
    all.resize(spu_event_get(all.data(), (u32)all.size()));
    for (const SpuEvent& e : all)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

class SpuVoiceTest : public SpuFixture {
protected:
    // Programs a voice and keys it on. The address must be a multiple of 16: the register counts
    // units of 8 bytes, and key on drops its low bit. An adsr of 0 gives the fastest attack.
    static void start(u32 v, u32 addr, u16 pitch, u32 adsr = 0)
    {
        spu_write(voice_reg(v, 0x6), addr / 8);
        spu_write(voice_reg(v, 0x4), pitch);
        spu_write(voice_reg(v, 0x8), adsr & 0xFFFF);
        spu_write(voice_reg(v, 0xA), adsr >> 16);
        // Key on comes last because it takes the start address from the register at that moment.
        // Voices 16 and up use the high register: voice 17 is bit 1 there.
        spu_write(v < 16 ? KON_LO : KON_HI, 1u << (v & 15));
    }
    // One step at the voice's own rate. Output runs first, since it fetches the block that is due
    // and uses the present envelope level; the advance then moves the pitch counter and the
    // envelope on.
    static s32 sample(u32 v)
    {
        const s32 out = spu_voice_output(v);
        spu_voice_advance(v);
        return out;
    }
};

// A nibble sits in the top four bits of a 16-bit sample and is shifted right by the header's low
// half: 1 gives 4096 at shift 0. The header's high half picks the filter, whose prediction is
// added: filter 1 with s1 = 1000 gives (60 x 1000 + 32) >> 6 = 938.
TEST(SpuAdpcm, DecodeFiltersAndShifts)
{
    struct Case {
        const char* what;
        u8 header;
        s8 nibble;
        s16 s1, s2;
        s16 first;
    } cases[] = {
        {"filter 0 shift 12", 0x0C, 7, 0, 0, 7},
        {"shift 13 acts as 12", 0x0D, 7, 0, 0, 7},
        {"shift 15 acts as 12", 0x0F, -8, 0, 0, -8},
        {"shift 0", 0x00, -8, 0, 0, -32768},
        {"filter 1 predicts", 0x10, 1, 1000, 500, 4096 + 938},
        {"filter 2 predicts", 0x20, 0, 1000, 500, (115 * 1000 - 52 * 500 + 32) >> 6},
        {"filter 4 saturates", 0x40, 7, 32000, 0, 32767},
        {"filter 5 has no prediction", 0x50, 1, 1000, 500, 4096},
        {"filter 9 has no prediction", 0x90, 1, 1000, 500, 4096},
        {"filter 15 has no prediction", 0xF0, 1, 1000, 500, 4096},
    };
    for (const Case& c : cases) {
        u8 block[16] = {c.header, 0};
        // Multiplying by 0x11 copies the nibble into both halves of the byte: -8 becomes 0x88.
        std::memset(block + 2, (c.nibble & 15) * 0x11, 14);
        s16 s1 = c.s1, s2 = c.s2, out[28];
        spu_adpcm_decode(block, &s1, &s2, out);
        EXPECT_EQ(out[0], c.first) << c.what;
        // The decoder hands back its last two samples, newest in s1, so that the next block's
        // prediction can continue from them.
        EXPECT_EQ(s1, out[27]) << c.what;
        EXPECT_EQ(s2, out[26]) << c.what;
    }
}

// Samples worked out by hand from the console's filter pairs (0, 0), (60, 0),
// (115, -52), (98, -55), (122, -60): (f0 s1 + f1 s2 + 32) >> 6 plus the
// nibble shifted, saturated, each sample feeding the next prediction.
TEST(SpuAdpcm, FiltersAgainstHandWorkedSamples)
{
    struct Case {
        const char* what;
        u8 header;
        s8 nibbles[4];
        s16 s1, s2;
        s16 want[4];
    } cases[] = {
        // (60 x -3000 + 32) >> 6 = -2812, - 8 x 256 = -4860; then -4556 + 1792 = -2764; -2591 + 256 = -2335.
        {"filter 1", 0x14, {-8, 7, 1, 0}, -3000, 0, {-4860, -2764, -2335, -2189}},
        // (115 x -1000 + 32) >> 6 = -1796.4 rounds down to -1797.
        {"filter 2 rounds down", 0x28, {0, -1, 7, 0}, -1000, 0, {-1797, -2432, -2798, -3052}},
        // (98 x 1000 - 55 x 500 + 32) >> 6 = 1102, + 3 x 16 = 1150; (98 x 1150 - 55 x 1000 + 32) >> 6 = 902, - 32.
        {"filter 3", 0x38, {3, -2, 5, 0}, 1000, 500, {1150, 870, 424, -98}},
        // (122 x 1000 - 60 x 500 + 32) >> 6 = 1438, + 48 = 1486; (122 x 1486 - 60 x 1000 + 32) >> 6 = 1895, - 32.
        {"filter 4", 0x48, {3, -2, 5, 0}, 1000, 500, {1486, 1863, 2238, 2520}},
        // Saturated samples predict: (122 x 32767 - 60 x 32767 + 32) >> 6 = 31743, - 32768 = -1025.
        {"filter 4 saturated", 0x40, {7, 7, -8, 0}, 30000, -1000, {32767, 32767, -1025, -32673}},
    };
    for (const Case& c : cases) {
        u8 block[16] = {c.header, 0};
        // Only the first four nibbles are set and only four samples are compared, as each one
        // already depends on the rounding and saturation of those before it.
        block[2] = (u8)((c.nibbles[0] & 15) | (c.nibbles[1] & 15) << 4);
        block[3] = (u8)((c.nibbles[2] & 15) | (c.nibbles[3] & 15) << 4);
        s16 s1 = c.s1, s2 = c.s2, out[28];
        spu_adpcm_decode(block, &s1, &s2, out);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(out[k], c.want[k]) << c.what << " sample " << k;
    }
}

TEST(SpuGaussTable, WeightsSumToOne)
{
    EXPECT_EQ(spu_gauss_table[0], -1);
    EXPECT_EQ(spu_gauss_table[511], 22963);
    for (u32 i = 0; i < 256; i++) {
        // The four weights for one of 256 positions between two samples, oldest sample first,
        // taken from the single 512-entry table by mirrored indices.
        const s32 w[4] = {spu_gauss_table[255 - i], spu_gauss_table[511 - i], spu_gauss_table[256 + i],
                          spu_gauss_table[i]};
        const s32 sum = w[0] + w[1] + w[2] + w[3];
        // The sum stays within one of 32640, slightly under 1.0 in 15-bit fixed point, so a steady
        // input of 32767 comes out near 32639.
        EXPECT_GE(sum, 32639) << i;
        EXPECT_LE(sum, 32641) << i;
        // Bounds the worst case, where the samples' signs match the weights': 32768 x 32643 fits
        // in 32 bits, and shifted down by 15 it is 32643, still inside 16 bits. The sum therefore
        // needs no saturation.
        EXPECT_LE(std::abs(w[0]) + std::abs(w[1]) + std::abs(w[2]) + std::abs(w[3]), 32643) << i;
    }
    // The entries are one side of a bell, read outward-in: they never fall.
    for (u32 i = 1; i < 512; i++)
        EXPECT_LE(spu_gauss_table[i - 1], spu_gauss_table[i]) << i;
}

TEST_F(SpuVoiceTest, OneShotBlockStopsAtTheNextFetch)
{
    // Flag 0x01 marks the end without a repeat. The repeat address is set to somewhere else so
    // that the address in the stop event can be told from the block's own.
    put_flat_block(0x1000, 0x0C, 0x01, 1);
    spu_write(voice_reg(5, 0xE), 0x3000 / 8);
    start(5, 0x1000, 0x1000);
    sample(5);
    EXPECT_EQ(spu_read(ENDX_LO), 1u << 5) << "the end flag shows as the last block starts";
    for (int i = 1; i < 28; i++)
        sample(5);
    EXPECT_TRUE(spu_voice_peek(5)->active);
    EXPECT_TRUE(events_of(SPU_EV_END_STOP).empty());

    // The 29th sample needs a new block. The end flag of the block just played is acted on only
    // here: the voice moves to the repeat address, logs it, stops and outputs 0.
    EXPECT_EQ(sample(5), 0);
    EXPECT_FALSE(spu_voice_peek(5)->active);
    const auto stops = events_of(SPU_EV_END_STOP);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].v, 5);
    EXPECT_EQ(stops[0].addr, 0x3000u);
    EXPECT_EQ(spu_voice_output(5), 0);
}

TEST_F(SpuVoiceTest, LoopFlagsLoopForever)
{
    // Flag 0x04 marks the loop start and 0x03 an end that repeats. The 0x7000 written below must
    // be replaced by the loop start; the third block would stop the voice if the jump were missed.
    put_flat_block(0x2000, 0x0C, 0x04, 1);
    put_flat_block(0x2010, 0x0C, 0x03, 2);
    put_flat_block(0x2020, 0x0C, 0x01, 3); // never reached
    spu_write(voice_reg(2, 0xE), 0x7000 / 8);
    start(2, 0x2000, 0x1000);
    sample(2);
    EXPECT_EQ(spu_read(voice_reg(2, 0xE)), 0x2000u / 8) << "the loop start is written back";
    EXPECT_EQ(spu_voice_peek(2)->repeat_addr, 0x2000u);
    // With the sample above this makes 169: three passes of 56 samples and one more, whose fetch
    // takes the third jump.
    for (int i = 1; i < 28 * 2 * 3 + 1; i++)
        sample(2);
    const auto loops = events_of(SPU_EV_END_LOOP);
    ASSERT_EQ(loops.size(), 3u);
    for (const SpuEvent& e : loops)
        EXPECT_EQ(e.addr, 0x2000u);
    EXPECT_TRUE(events_of(SPU_EV_END_STOP).empty());
    EXPECT_TRUE(spu_voice_peek(2)->active);
    // The address moves on by 16 as a block is fetched, so it names the block after the one
    // playing.
    EXPECT_EQ(spu_voice_peek(2)->cur_addr, 0x2010u) << "back on the first block";
    EXPECT_EQ(spu_read(ENDX_LO), 1u << 2);
}

// Voice 17 lives in the high halves: its end flag, its live level, and key on clearing the flag.
TEST_F(SpuVoiceTest, RegistersShowEndFlagAndLevelOfAHighVoice)
{
    put_flat_block(0x1000, 0x0C, 0x01, 1);
    start(17, 0x1000, 0x1000); // attack R 0: +14336 a sample
    sample(17);
    EXPECT_EQ(spu_read(ENDX_HI), 1u << 1);
    EXPECT_EQ(spu_read(ENDX_LO), 0u);
    EXPECT_EQ(spu_read(voice_reg(17, 0xC)), 14336u);
    sample(17);
    EXPECT_EQ(spu_read(voice_reg(17, 0xC)), 28672u);
    start(17, 0x1000, 0x1000);
    EXPECT_EQ(spu_read(ENDX_HI), 0u) << "key on clears the end flag";
    EXPECT_EQ(spu_read(voice_reg(17, 0xC)), 0u);
}

// A repeat address written while the voice plays is the target of its next loop end.
TEST_F(SpuVoiceTest, RepeatAddressWrittenDuringPlayTakesTheNextLoop)
{
    put_flat_block(0x1000, 0x0C, 0x03, 1);
    spu_write(voice_reg(0, 0xE), 0x3000 / 8);
    start(0, 0x1000, 0x1000);
    sample(0);
    // Written after the first fetch, while the block still plays. That block has no loop start
    // flag, so nothing replaces the new address before the 29th sample jumps to it.
    spu_write(voice_reg(0, 0xE), 0x2000 / 8);
    for (int i = 1; i <= 28; i++)
        sample(0);
    const auto loops = events_of(SPU_EV_END_LOOP);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].addr, 0x2000u);
    EXPECT_EQ(spu_voice_peek(0)->cur_addr, 0x2010u);
}

// Key off starts release with a fresh counter: attack R 52 and release shift 13 both step every 4th sample.
TEST_F(SpuVoiceTest, KeyOffRestartsTheEnvelopeCounter)
{
    put_flat_block(0x1000, 0x0C, 0x00, 0);
    // The attack rate goes in bits 8-14 and the release shift in bits 16-20; the release is linear
    // as bit 21 is clear. The attack adds 7 at every step.
    start(0, 0x1000, 0x1000, (52u << 8) | (13u << 16));
    for (int i = 0; i < 4; i++)
        sample(0);
    ASSERT_EQ(spu_voice_peek(0)->env, 7);
    for (int i = 0; i < 3; i++)
        sample(0); // attack counter at 0x6000
    spu_write(KOFF_LO, 1);
    // Had the counter kept its 0x6000, the next 0x2000 would reach 0x8000 and step the envelope on
    // the first release sample. Starting from zero, three samples reach only 0x6000 and the level
    // stays 7.
    for (int i = 0; i < 3; i++)
        sample(0);
    EXPECT_EQ(spu_voice_peek(0)->env, 7);
    EXPECT_TRUE(spu_voice_peek(0)->active);
    // The fourth sample steps the release by -8: 7 - 8 is held at 0, and a released voice that
    // reaches 0 turns off.
    sample(0);
    EXPECT_EQ(spu_voice_peek(0)->env, 0);
    EXPECT_FALSE(spu_voice_peek(0)->active);
}

// The last block of sound RAM plays from its own address; the next block is at 0.
TEST_F(SpuVoiceTest, LastBlockOfSoundRamWrapsToZero)
{
    // At shift 12 a nibble decodes to its own value, so the 3 and the 5 show which block was
    // fetched.
    put_flat_block(0x7FFF0, 0x0C, 0x00, 3);
    put_flat_block(0x00000, 0x0C, 0x00, 5);
    start(0, 0x7FFF0, 0x1000);
    sample(0);
    EXPECT_EQ(spu_voice_peek(0)->decoded[0], 3);
    EXPECT_EQ(spu_voice_peek(0)->cur_addr, 0x00000u);
    for (int i = 1; i <= 28; i++)
        sample(0);
    EXPECT_EQ(spu_voice_peek(0)->decoded[0], 5);
    EXPECT_EQ(spu_voice_peek(0)->cur_addr, 0x00010u);
}

TEST_F(SpuVoiceTest, BlockFetchRaisesNothingWhileTheIrqIsDisabled)
{
    put_flat_block(0x3000, 0x0C, 0x00, 7);
    spu_write(IRQ_ADDR, 0x3000 / 8);
    // Bit 6, the IRQ enable, is left clear. The address matches the fetched block exactly, so only
    // that bit keeps the interrupt from being raised.
    spu_write(SPUCNT, 0x8000);
    start(4, 0x3000, 0x1000);
    sample(4);
    EXPECT_EQ(i_stat & (1u << 9), 0u);
    EXPECT_TRUE(events_of(SPU_EV_IRQ).empty());
}

TEST_F(SpuVoiceTest, PitchCounter)
{
    put_flat_block(0x1000, 0x0C, 0x00, 0);
    // 0x4000 is the fastest rate, four source samples a step; every larger value plays as 0x4000.
    for (u32 pitch : {0x4000u, 0x4001u, 0x5000u, 0x8000u, 0xFFFFu}) {
        start(0, 0x1000, (u16)pitch);
        for (u32 i = 1; i <= 7; i++) {
            sample(0);
            EXPECT_EQ(spu_voice_peek(0)->sample_idx, 4 * i) << std::hex << pitch;
            EXPECT_EQ(spu_voice_peek(0)->phase, 0u) << std::hex << pitch;
        }
    }

    // The step is just under four samples, so the phase loses one each time. After seven steps the
    // index is 27 and the phase 0xFF9; adding 0x3FFF gives 0x4FF8, but only one sample is left in
    // the block, so 0x3FF8 remains. The next step makes 0x3FF8 + 0x3FFF = 0x7FF7: index 7, phase
    // 0xFF7.
    start(1, 0x1000, 0x3FFF);
    struct Step {
        u32 idx, phase;
    } expect[] = {{3, 0xFFF}, {7, 0xFFE}, {11, 0xFFD}, {15, 0xFFC}, {19, 0xFFB}, {23, 0xFFA}, {27, 0xFF9},
                  {28, 0x3FF8}, // stops at the block end; the whole steps wait
                  {7, 0xFF7}};
    for (const Step& s : expect) {
        sample(1);
        EXPECT_EQ(spu_voice_peek(1)->sample_idx, s.idx);
        EXPECT_EQ(spu_voice_peek(1)->phase, s.phase);
    }
}

// The four-point sum with one shift at the end.
s32 gauss(u32 i, s32 x3, s32 x2, s32 x1, s32 x0)
{
    return (s16)((spu_gauss_table[255 - i] * x3 + spu_gauss_table[511 - i] * x2 + spu_gauss_table[256 + i] * x1 +
                  spu_gauss_table[i] * x0) >> 15);
}

TEST_F(SpuVoiceTest, InterpolationReadsThePreviousBlockAtItsStart)
{
    s8 first[28] = {}, second[28] = {};
    // The last three samples of the first block are distinct because the first outputs of the
    // second block still need them after its samples have been decoded.
    first[25] = 1, first[26] = 2, first[27] = 3;
    second[0] = 4, second[1] = 5, second[2] = 6;
    put_block(0x1000, 0x00, 0x00, first); // shift 0: n << 12
    put_block(0x1010, 0x00, 0x00, second);
    // Attack R 0 up to 0x7FFF, then sustain R 127 holds it.
    start(0, 0x1000, 0x1000, 15u | (127u << 22));
    for (int i = 0; i < 28; i++)
        sample(0);
    const s32 h0 = 4096, h1 = 8192, h2 = 12288, a = 16384, b = 20480, c = 24576;
    const s32 expect[3] = {gauss(0, h0, h1, h2, a), gauss(0, h1, h2, a, b), gauss(0, h2, a, b, c)};
    for (int k = 0; k < 3; k++) {
        // The level is read before the step, since the output is scaled by it and the advance may
        // then change it.
        const s32 env = (u16)spu_voice_peek(0)->env;
        EXPECT_EQ(sample(0), (expect[k] * env) >> 15) << k;
    }
    // A phase between samples picks other weights for the same points.
    start(3, 0x1000, 0x1800, 15u | (127u << 22));
    for (int i = 0; i < 19; i++)
        sample(3); // 19 x 0x1800 = 28.5 samples: index 28 with half a sample left
    ASSERT_EQ(spu_voice_peek(3)->sample_idx, 28u);
    ASSERT_EQ(spu_voice_peek(3)->phase, 0x800u);
    const s32 env = (u16)spu_voice_peek(3)->env;
    // The weight index is the top eight bits of the 12-bit phase: 0x800 >> 4 = 0x80.
    EXPECT_EQ(spu_voice_output(3), (gauss(0x80, h0, h1, h2, a) * env) >> 15);
}

TEST_F(SpuVoiceTest, NoiseVoicePlaysNoiseAndStillFetches)
{
    put_flat_block(0x3000, 0x0C, 0x00, 7);
    // The address lies in the second 8-byte half of the block, so the fetch has to compare both
    // halves, and the event carries the half that matched.
    spu_write(IRQ_ADDR, 0x3008 / 8);
    spu_write(SPUCNT, 0x8040 | 0x0300 | (15 << 10)); // noise steps every sample
    spu_write(NOISE_LO, 1u << 4);
    start(4, 0x3000, 0x1000, 15u | (127u << 22));
    sample(4);
    EXPECT_TRUE(i_stat & (1u << 9)) << "the block fetch covers the IRQ address";
    ASSERT_EQ(events_of(SPU_EV_IRQ).size(), 1u);
    EXPECT_EQ(events_of(SPU_EV_IRQ)[0].addr, 0x3008u);

    // The register shifts left and takes in a 1 at the bottom until bit 10 is set; from 0x07FF the
    // new bit is 0, which gives 0x0FFE.
    const u16 lfsr[] = {0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFE};
    for (u16 want : lfsr) {
        spu_noise_step();
        EXPECT_EQ((u16)spu_noise_value(), want);
    }
    for (int i = 0; i < 3; i++)
        sample(4); // env now 0x7FFF
    const s32 env = (u16)spu_voice_peek(4)->env;
    // Noise replaces the interpolated sample but still goes through the envelope: 0x0FFE x 0x7FFF
    // >> 15 = 4093.
    EXPECT_EQ(spu_voice_output(4), ((s32)spu_noise_value() * env) >> 15);
}

TEST_F(SpuVoiceTest, NoiseRateFollowsTheShift)
{
    spu_write(SPUCNT, 0x8000); // shift 0, step 0: one change every 0x8000 samples
    spu_noise_step();
    EXPECT_EQ(spu_noise_value(), 1);
    // The first step changed the value at once. These 0x7FFF steps must leave it alone, and the
    // one after them completes the period.
    for (int i = 1; i < 0x8000; i++)
        spu_noise_step();
    EXPECT_EQ(spu_noise_value(), 1);
    spu_noise_step();
    EXPECT_EQ(spu_noise_value(), 3);
}

TEST_F(SpuVoiceTest, MixIntoDryAndReverbSums)
{
    spu_write(voice_reg(6, 0x0), 0x2000);        // fixed: level 0x4000
    spu_write(voice_reg(6, 0x2), 0x8000 | 0x7F); // sweep mode: its level, 0 until it steps
    spu_write(voice_reg(7, 0x0), 0x3FFF);
    spu_write(voice_reg(7, 0x2), 0x7000); // fixed, negative after the doubling
    spu_write(REVERB_ON_LO, 1u << 7);
    // The sums are not cleared between the two calls, because the mix adds to them. Voice 7's left
    // side, 0x7FFE x -10000 >> 15, rounds down to -10000, so dry_l ends at -5000; only voice 7 is
    // routed to the reverb sums.
    SpuMixSums sums{};
    spu_voice_mix(6, 10000, &sums);
    EXPECT_EQ(sums.dry_l, 5000);
    EXPECT_EQ(sums.dry_r, 0);
    EXPECT_EQ(sums.rev_l, 0);
    spu_voice_mix(7, -10000, &sums);
    EXPECT_EQ(sums.dry_l, 5000 + ((0x7FFE * -10000) >> 15));
    EXPECT_EQ(sums.dry_r, (-0x2000 * -10000) >> 15);
    EXPECT_EQ(sums.rev_l, (0x7FFE * -10000) >> 15);
    EXPECT_EQ(sums.rev_r, (-0x2000 * -10000) >> 15);
}

TEST_F(SpuVoiceTest, EncodedSineRoundTrip)
{
    constexpr size_t n = 28 * 80;
    std::vector<s16> pcm(n);
    for (size_t k = 0; k < n; k++)
        pcm[k] = (s16)std::lround(20000.0 * std::sin(2.0 * M_PI * 1000.0 * (double)k / 44100.0));
    const std::vector<u8> adpcm = spu_adpcm_encode(pcm.data(), n, SpuAdpcmLoop::one_shot);
    ASSERT_EQ(adpcm.size(), n / 28 * 16);
    // The last block starts 16 bytes before the end, and its flag byte is the second one.
    EXPECT_EQ(adpcm[adpcm.size() - 15], 0x01) << "one-shot end on the last block";
    std::memcpy(spu_get_ram() + 0x4000, adpcm.data(), adpcm.size());

    start(0, 0x4000, 0x1000);
    std::vector<s16> decoded;
    while (decoded.size() < n) {
        spu_voice_output(0);
        const SpuVoice* v = spu_voice_peek(0);
        // The index is 0 only right after a fetch, and at pitch 0x1000 that is once per block, so
        // each block is collected once. Taking the decoded samples instead of the output keeps
        // interpolation and envelope out of the error.
        if (v->sample_idx == 0)
            decoded.insert(decoded.end(), v->decoded, v->decoded + 28);
        spu_voice_advance(0);
    }
    double signal = 0, noise = 0;
    for (size_t k = 0; k < n; k++) {
        signal += (double)pcm[k] * pcm[k];
        noise += ((double)pcm[k] - decoded[k]) * ((double)pcm[k] - decoded[k]);
    }
    const double snr = 10.0 * std::log10(signal / (noise > 0 ? noise : 1e-9));
    EXPECT_GE(snr, 30.0);
    std::printf("sine round trip: %.1f dB\n", snr);
}

TEST(SpuAdpcmEncoder, LoopFlags)
{
    // 60 samples need three blocks, the last one only partly used. A single block is both loop
    // start and loop end, so it carries 0x04 and 0x03 together, and empty input still yields one
    // block.
    const s16 pcm[60] = {100, -100};
    const auto loop = spu_adpcm_encode(pcm, 60, SpuAdpcmLoop::loop);
    ASSERT_EQ(loop.size(), 48u);
    EXPECT_EQ(loop[1], 0x04);
    EXPECT_EQ(loop[17], 0x00);
    EXPECT_EQ(loop[33], 0x03);
    const auto single = spu_adpcm_encode(pcm, 1, SpuAdpcmLoop::loop);
    ASSERT_EQ(single.size(), 16u);
    EXPECT_EQ(single[1], 0x07);
    const auto empty = spu_adpcm_encode(nullptr, 0, SpuAdpcmLoop::none);
    ASSERT_EQ(empty.size(), 16u);
    EXPECT_EQ(empty[1], 0x00);
}

} // namespace
