// The DMA controller wired into the runtime: guest stores reach its
// registers through the bus, its words land in guest RAM, and the device
// scheduler's catch-up completes a GPU block and delivers interrupt 3.

#include <gtest/gtest.h>

#include "devices/dma.h"
#include "runtime/cycles.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

class DmaBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_sched_set_devices(nullptr);
        guest_time_reset();
        interrupts_init();
        dma_init();
    }
    void TearDown() override { dma_init(); }
};

TEST_F(DmaBus, GuestStoresRunATransferAndTheSchedulerRaisesIrq3)
{
    psx_write_word(0x1F8010F0u, 0x07654321u | 8u << 8 | 8u << 24); // enable GPU and OTC
    psx_write_word(0x1F8010F4u, 1u << 18 | 1u << 23);              // GPU completion interrupt
    i_mask = 1u << 3;

    psx_write_word(0x1F8010E0u, 0x80000108u);
    psx_write_word(0x1F8010E4u, 4);
    psx_write_word(0x1F8010E8u, 0x11000002u);
    EXPECT_EQ(psx_read_word(0x80000108u), 0x104u);
    EXPECT_EQ(psx_read_word(0x800000FCu), 0x00FFFFFFu);
    EXPECT_EQ(psx_read_word(0x1F8010E8u), 0x00000002u); // start and trigger bits dropped

    psx_write_word(0x1F8010A0u, 0x00100000u);
    psx_write_word(0x1F8010A4u, 0x00010010u); // one block of 16 words
    psx_write_word(0x1F8010A8u, 0x01000201u);
    psx_advance_cycles_slow(15);
    EXPECT_EQ(i_stat & 8u, 0u);
    EXPECT_NE(psx_read_word(0x1F8010A8u) & (1u << 24), 0u);
    psx_advance_cycles_slow(1);
    EXPECT_NE(i_stat & 8u, 0u);
    EXPECT_EQ(psx_read_word(0x1F8010A8u) & (1u << 24), 0u);
    EXPECT_EQ(psx_read_word(0x1F8010F4u) >> 24, 0x84u); // line high, channel 2 flagged
}

} // namespace
