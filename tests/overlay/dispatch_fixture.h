// The dispatch tests' fixture: a scratch overlay cache over the fake
// generated set, so that native code reaches guest code through slot 0 as in
// a game, and the guest code the dispatch module's functions stand for.
#pragma once

#include <cstdlib>

#include "overlay/overlay_dispatch.h"
#include "runtime/interrupts.h"
#include "tests/fakegen/fakegen.h"
#include "tests/overlay/loader_fixture.h"
#include "tests/runtime/mips_encode.h"

// The code of 0x80060000 (0x20 bytes, internal entry 0x80060010).
inline const std::vector<u32> kMarkCode = plain_code(8, 3);
// The code of 0x80070000 that the module's twin stands for.
inline const std::vector<u32> kTwinCode = {mips::lw(mips::T0, 0, mips::A0), mips::addiu(mips::T0, mips::T0, 1),
                                           mips::sw(mips::T0, 4, mips::A0), mips::jr(mips::RA),
                                           mips::addiu(mips::V0, mips::T0, 0)};
constexpr u32 kMark = 0x80060000u;
constexpr u32 kTwin = 0x80070000u;
constexpr u32 kCaller = 0x80001000u;

class DispatchTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        dirty_runtime_boot(&cpu);
        g_overlay_region_floor = 0x10000; // every test address is overlay RAM unless a test moves it
        g_psx_cps_mode = 1;
        cpu.gpr[31] = kCaller;
        put_code(kMark, kMarkCode);
        put_code(kTwin, kTwinCode);
    }
    void TearDown() override
    {
        for (const char* name : {"PSX_NATIVE_BLOCK", "PSX_NATIVE_RANK_LIMIT", "PSX_OVERLAY_NATIVE_OFF",
                                 "PSX_OVERLAY_DIFF", "PSX_OVERLAY_DIFF_ADDR", "PSX_OVERLAY_IRQ_RATELIMIT",
                                 "PSX_OVERLAY_IRQ_BUDGET", "PSX_OVERLAY_IRQ_NO_CDROM", "PSX_OVERLAY_IRQ_DEFER_CDROM",
                                 "PSX_OVERLAY_IRQ_POST_PUMP"})
            unsetenv(name);
        overlay_loader_init("", kTestGame, kTestConfigHash); // nothing indexed, the switches back to default
        g_psx_cps_mode = 0;
        LoaderTest::TearDown();
    }

    // The module file fixture as name in dir with a manifest of the two functions of its own.
    std::string install_module(const std::string& dir, const char* fixture, const std::string& name,
                               const std::string& manifest = "")
    {
        return install(dir, fixture, name,
                       manifest.empty() ? manifest_function(kMark, kMarkCode) + manifest_function(kTwin, kTwinCode)
                                        : manifest);
    }

    int dispatch(u32 pc)
    {
        cpu.pc = 0;
        return overlay_loader_dispatch(&cpu, pc);
    }

    static u64 rehashes()
    {
        u64 n = 0;
        overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr);
        return n;
    }
};
