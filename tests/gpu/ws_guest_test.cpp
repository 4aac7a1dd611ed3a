// guest/ws/wscull.c translated by tools/recomp: natively the widescreen hooks
// never run; interpreted with no site configured it gives the native run's
// registers, RAM and cycles; interpreted with its screen-edge compare, its
// half-angle and its x bound configured as sites, or with the automatic
// screen-x detection on, at a margin of 53, it stores the widened results.
#include <gtest/gtest.h>

#include "gpu/widescreen.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

namespace {

class WsGuestRun : public NativeTest {
protected:
    void SetUp() override
    {
        NativeTest::SetUp();
        gpu_ws_reset_for_tests();
    }
    void TearDown() override
    {
        gpu_ws_reset_for_tests();
        NativeTest::TearDown();
    }
    u32 start()
    {
        boot(QV_GUEST_ROM);
        const u32 entry = load_game(QV_GUEST_EXE);
        cpu.gpr[29] = kGuestExitSp;
        return entry;
    }
    u32 interpret()
    {
        const u32 entry = start();
        guest_interpret(cpu, entry, entry + kGuestExitOffset, 1000000, true);
        EXPECT_EQ(g_unsupported_seen, 0) << "at 0x" << std::hex << g_unsupported_pc;
        return entry;
    }
};

// After the three site addresses: the compare for x = 300, 319, 320, 372,
// 373, 400 and -1, the half-angle, the x bound, the automatic screen test
// for (372, 100) and (373, 300), the automatic sign test for -20 and -60.
const std::vector<u32> k_plain = {1, 1, 0, 0, 0, 0, 1, 512, 0x00A00000u, 2, 0, 1, 1};
// The sites widened: x < 373, 53.09 degrees, * 426 / 320; nothing found automatically.
const std::vector<u32> k_sites = {1, 1, 1, 1, 0, 0, 1, 604, 0x00D50000u, 2, 0, 1, 1};
// The automatic detection alone: every width compare near a height compare,
// and the sign test (branch below -53).
const std::vector<u32> k_auto = {1, 1, 1, 1, 0, 0, 1, 512, 0x00A00000u, 3, 0, 0, 1};

std::vector<u32> values(const std::vector<u32>& results)
{
    return results.size() > 3 ? std::vector<u32>(results.begin() + 3, results.end()) : std::vector<u32>{};
}

TEST_F(WsGuestRun, ConfiguredSitesAreWidenedInterpretedOnly)
{
    const u32 entry = start();
    ASSERT_NE(entry, 0u);
    const u64 interpreted_before = g_dirty_ram_insns_run;
    psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_before) << "some of the code was interpreted";
    const std::vector<u32> native_results = guest_results();
    ASSERT_EQ(native_results.size(), 3 + k_plain.size());
    EXPECT_EQ(values(native_results), k_plain);
    const RunSnapshot native = snapshot();

    EXPECT_EQ(interpret(), entry);
    expect_same_run(native, snapshot(), true);

    const u32 cull_site = native_results[0], angle_site = native_results[1], bound_site = native_results[2];
    const u32 angle_word = 0x24020200u, bound_word = 0x3C0200A0u; // ADDIU v0, zero, 512; LUI v0, 0x00A0
    gpu_ws_set_explicit_cull_sites(nullptr, 0, &cull_site, 1, nullptr, 0);
    gpu_ws_set_angle_sites(&angle_site, &angle_word, 1);
    gpu_ws_set_signed_x_bound_sites(&bound_site, &bound_word, 1);
    gpu_ws_set_margin_override(53);
    ASSERT_EQ(g_ws_hooks_active, 1);
    interpret();
    EXPECT_EQ(values(guest_results()), k_sites);

    // The same sites with the margin at 0: every hook gives the plain result.
    gpu_ws_set_margin_override(0);
    interpret();
    EXPECT_EQ(values(guest_results()), k_plain);

    gpu_ws_reset_for_tests();
    gpu_ws_set_auto_hooks(1, 0);
    gpu_ws_set_margin_override(53);
    interpret();
    EXPECT_EQ(values(guest_results()), k_auto);

    // Natively nothing changes, whatever is configured.
    const u32 again = start();
    psx_dispatch_call(&cpu, again, again + kGuestExitOffset);
    EXPECT_EQ(values(guest_results()), k_plain);
}

} // namespace
