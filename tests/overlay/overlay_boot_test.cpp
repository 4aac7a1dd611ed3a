// End to end: a cross-compiled program copies a function from its data into
// RAM above the overlay floor and calls it after each vblank, booted by the
// scheduler loop with a cache holding a hand-written module for those bytes.
// The calls run natively, and RAM ends as in a run with native execution off.

#include <cstring>

#include "runtime/scheduler.h"
#include "tests/overlay/dispatch_fixture.h"

#if QV_GUEST_AVAILABLE
namespace {

using namespace mips;

// The copied function as the program's data holds it: v0 = 3 * a0 + 7, stored at a1.
const std::vector<u32> kCopied = {R(0x00, 0, A0, V0, 1), R(0x21, V0, A0, V0), addiu(V0, V0, 7), jr(RA),
                                  sw(V0, 0, A1)};

// Boots the program with the loader over root; its checks run in the caller's process.
void boot(const std::string& root, bool native_off)
{
    if (native_off)
        setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    ASSERT_EQ(boot_reset_vector_rom(), 1);
    dirty_ram_reset_for_boot();
    g_overlay_region_floor = 0x98000;

    std::ifstream in(std::string(QV_GUEST_DIR) + "/overlay_copy.exe", std::ios::binary);
    const std::vector<u8> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(exe.size(), 2048u);
    u32 load, size;
    std::memcpy(&load, &exe[0x18], 4);
    std::memcpy(&size, &exe[0x1C], 4);
    for (u32 i = 0; i + 4 <= size; i += 4) {
        u32 w;
        std::memcpy(&w, &exe[2048 + i], 4);
        psx_write_word(load + i, w);
    }
    overlay_loader_init(root.c_str(), kTestGame, kTestConfigHash);

    CPUState cpu = make_cpu();
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    EXPECT_EQ(psx_scheduler_run(&cpu), 0u);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);

    EXPECT_EQ(psx_read_word(0x801F0000u), 0xC0FFEEu);
    for (u32 i = 0; i < 4; i++)
        EXPECT_EQ(psx_read_word(0x801F0010u + 4 * i), 3 * (i + 1) + 7) << i; // after vblanks 1 to 4
    for (u32 i = 0; i < kCopied.size(); i++)
        EXPECT_EQ(psx_read_word(0x80100000u + 4 * i), kCopied[i]) << i;
    EXPECT_EQ(overlay_loader_native_calls_total(), native_off ? 0u : 4u);
    EXPECT_EQ(overlay_loader_loaded_count(), 1); // found either way; only run when allowed
}

using OverlayBoot = DispatchTest;

TEST_F(OverlayBoot, ACopiedFunctionCalledEachVblankRunsNativelyWithTheInterpretedResults)
{
    install(gcc, "ovl_disp1", "00100000_00000001", manifest_function(0x80100000u, kCopied));
    for (bool off : {false, true})
        expect_in_own_process([&] { boot(root, off); });
}

} // namespace
#endif
