// A channel 4 block through the real DMA controller, the bus and the device
// scheduler lands in sound RAM and is logged once in the audio trace.

#include <gtest/gtest.h>

#include <cstring>

#include "devices/audio_trace.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "runtime/cycles.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

TEST(SpuDma, HundredWordBlockLandsInSoundRam)
{
    psx_sched_set_devices(nullptr);
    guest_time_reset();
    interrupts_init();
    dma_init();
    spu_init();
    audio_trace_init();

    u8 expect[400];
    for (u32 i = 0; i < 100; i++) {
        const u32 word = 0x9E3779B9u * (i + 1);
        psx_write_word(0x80100000u + 4 * i, word);
        std::memcpy(expect + 4 * i, &word, 4);
    }
    psx_write_half(0x1F801DA6u, 0x0100); // transfer address 0x800
    psx_write_word(0x1F8010F0u, 8u << 16); // enable channel 4
    psx_write_word(0x1F8010C0u, 0x00100000u);
    psx_write_word(0x1F8010C4u, 0x000A000Au); // 10 blocks of 10 words
    psx_write_word(0x1F8010C8u, 0x01000201u);

    psx_advance_cycles_slow(4799);
    EXPECT_NE(psx_read_word(0x1F8010C8u) & (1u << 24), 0u);
    psx_advance_cycles_slow(1);
    EXPECT_EQ(psx_read_word(0x1F8010C8u) & (1u << 24), 0u);
    EXPECT_EQ(std::memcmp(spu_get_ram() + 0x800, expect, sizeof expect), 0);
    EXPECT_EQ(spu_get_ram()[0x800 + 400], 0);

    AudioTraceEvent ev[8];
    const u32 n = audio_trace_events_get(ev, 8);
    u32 dma_events = 0;
    for (u32 i = 0; i < n; i++) {
        if (ev[i].kind != 8)
            continue;
        dma_events++;
        EXPECT_EQ(ev[i].a, 100u);
        EXPECT_EQ(ev[i].b, 0x00100000u);
    }
    EXPECT_EQ(dma_events, 1u);
    dma_init();
    spu_init();
}

} // namespace
