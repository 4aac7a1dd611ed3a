// "PSX_SIO_PAD_SYNC_RX": pad bytes are answered at the write and the pulse
// follows 1258 cycles later. A program of its own: the switch is read once.

#include <gtest/gtest.h>

#include <cstdlib>

#include "devices/sio.h"
#include "runtime/cycles.h"
#include "runtime/interrupts.h"
#include "tests/runtime/runtime_fixture.h"

TEST(SioSyncRx, PadBytesAnswerAtOnceAndThePulseFollows1258CyclesLater)
{
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    psx_sched_set_devices(nullptr);
    guest_time_reset();
    interrupts_init();
    sio_init();
    sio_set_pad_connected(0, 1);
    i_mask = 0x80;
    sio_write(0x1F80104Au, 0x1003);
    sio_write(0x1F801040u, 0x01);
    sio_write(0x1F801040u, 0x42); // no shift: the next byte is taken at once too
    EXPECT_EQ(sio_read(0x1F801040u), 0x41u);
    EXPECT_EQ(sio_read(0x1F801044u) & 0x0085u, 0u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1258u);
    sio_advance(1258);
    EXPECT_NE(i_stat & 0x80u, 0u);
    EXPECT_NE(sio_read(0x1F801044u) & 0x0280u, 0u);

    sio_write(0x1F80104Au, 0x0000);
    sio_write(0x1F80104Au, 0x1003);
    sio_write(0x1F801040u, 0x81); // a card frame keeps the paced path
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
    sio_init();
    unsetenv("PSX_SIO_PAD_SYNC_RX");
}
