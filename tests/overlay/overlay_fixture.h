// The fixture modules built beside the overlay tests (tests/overlay/fixture_module.c).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/psx_overlay_abi.h"
#include "tests/overlay/scratch_dir.h"

struct FixtureModule {
    void* lib = nullptr;
    PsxOverlayInitFn init = nullptr;
    PsxOverlayFlushFn flush = nullptr;
    void (*add_cycles)(u32) = nullptr;
    u32 (*pending)(void) = nullptr;
    int (*inited)(void) = nullptr;
    u32 (*call_slot)(int slot, CPUState* cpu, u32 a, u32 b) = nullptr;
    PsxOverlayFuncFn func_80020010 = nullptr;
    PsxOverlayFuncFn func_80020100 = nullptr;
};

// The path of a fixture module ("ovl_plain" and so on).
inline std::string fixture_path(const char* name) { return std::string(QV_OVERLAY_MODULES) + "/" + name + ".so"; }

template <class T> T fixture_sym(void* lib, const char* name) { return reinterpret_cast<T>(dlsym(lib, name)); }

// Opens a module file (RTLD_NOW | RTLD_LOCAL, as the loader does) and finds its exports.
inline FixtureModule fixture_open(const std::string& path)
{
    FixtureModule m;
    m.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m.lib, nullptr) << dlerror();
    if (!m.lib)
        return m;
    m.init = fixture_sym<PsxOverlayInitFn>(m.lib, "overlay_init");
    m.flush = fixture_sym<PsxOverlayFlushFn>(m.lib, "overlay_flush_cycles");
    m.add_cycles = fixture_sym<void (*)(u32)>(m.lib, "fixture_add_cycles");
    m.pending = fixture_sym<u32 (*)(void)>(m.lib, "fixture_pending");
    m.inited = fixture_sym<int (*)(void)>(m.lib, "fixture_inited");
    m.call_slot = fixture_sym<u32 (*)(int, CPUState*, u32, u32)>(m.lib, "fixture_call_slot");
    m.func_80020010 = fixture_sym<PsxOverlayFuncFn>(m.lib, "func_80020010");
    m.func_80020100 = fixture_sym<PsxOverlayFuncFn>(m.lib, "func_80020100");
    return m;
}
