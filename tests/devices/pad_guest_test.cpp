// A translated guest program polls port 1 through the serial port registers
// once per vblank: the buttons the host sets before each vblank come back in
// its records, and the motor bytes it sends reach the host's rumble getter.
#include <gtest/gtest.h>

#include "devices/sio.h"
#include "gpu/gpu.h"
#include "runtime/cycles.h"
#include "runtime/dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/dirty_dispatch.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

namespace {

int s_vblanks;
void host_frame()
{
    static const u16 words[] = {0xBFFF, 0xFFEF, 0xFFFF}; // south, D-pad Up, nothing
    if (s_vblanks < 3)
        sio_set_pad_state_slot(0, words[s_vblanks]);
    s_vblanks++;
}

class PadGuest : public NativeTest {};

TEST_F(PadGuest, PollsEachVblankAndDrivesTheMotors)
{
    boot(QV_GUEST_ROM);
    const u32 entry = load_game(QV_GUEST_EXE);
    ASSERT_NE(entry, 0u);
    psx_sched_set_devices(nullptr); // the real devices in place of the fixture's fakes
    interrupts_init();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    s_vblanks = 0;
    gpu_set_vblank_callback(host_frame);
    cpu.gpr[29] = kGuestExitSp;
    const u64 interpreted_before = g_dirty_ram_insns_run;
    psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_before) << "some of the code was interpreted";
    EXPECT_EQ(guest_results(), (std::vector<u32>{0x41BFFFu, 0x41FFEFu, 0x41FFFFu, 0xF3u}));
    u8 small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x01);
    EXPECT_EQ(large, 0xC0);
    sio_init();
}

} // namespace
