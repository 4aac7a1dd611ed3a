// The four built-in activation plugins: CD-ROM speed, fast loading, PGXP
// precision and bezel artwork. Each reads what the user chose for its package
// and hands it to a setter of the host, the GTE or the GPU; the setters check
// their own ranges and print their own refusals, so the plugins only fall back
// to fixed defaults for values they cannot read. Static constructors register
// them before main; the launcher library names these constructors to the
// linker, which would otherwise drop this object since nothing calls into it.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gte/gte.h"
#include "host/frontend_hooks.h"
#include "mods/mod_plugins.h"

namespace {

constexpr std::uint32_t kFlagBytes = 16;
constexpr std::uint32_t kNumberBytes = 32;
constexpr std::uint32_t kPathBytes = 1024;

constexpr u32 kDefaultDiscDivisor = 4;
constexpr u32 kDefaultInstantBudget = 32;
constexpr u32 kDefaultLoadMultiplier = 4;

bool option_is_true(const char* package, const char* feature, const char* option)
{
    char value[kFlagBytes];
    return psx_mod_option_value(package, feature, option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

// A decimal the parse consumes whole (leading blanks and a sign allowed) with a
// value above 0. Values past 32 bits become the largest u32, which every
// setter refuses, rather than wrapping into a small accepted one.
bool positive_option(const char* package, const char* feature, const char* option, u32& out)
{
    char text[kNumberBytes];
    if (!psx_mod_option_value(package, feature, option, text, sizeof text))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0)
        return false;
    out = errno == ERANGE || value > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<u32>(value);
    return true;
}

} // namespace

extern "C" {

void builtin_cd_speed_activate(void)
{
    static const char package[] = "psx.enhancement.cd-speed", feature[] = "cd-speed";
    u32 n = 0;
    if (option_is_true(package, feature, "instant")) {
        psx_mod_set_disc_speed(0, positive_option(package, feature, "instant_budget", n) ? n : kDefaultInstantBudget);
        return;
    }
    psx_mod_set_disc_speed(positive_option(package, feature, "multiplier", n) ? n : kDefaultDiscDivisor, 0);
}

void builtin_fast_loading_activate(void)
{
    static const char package[] = "psx.enhancement.fast-loading", feature[] = "fast-loading";
    if (option_is_true(package, feature, "uncapped")) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    u32 n = 0;
    psx_mod_set_load_acceleration(positive_option(package, feature, "multiplier", n) ? n : kDefaultLoadMultiplier, 0);
}

void builtin_pgxp_activate(void)
{
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    pgxp_set_cpu_mode(option_is_true("psx.enhancement.pgxp", "pgxp", "cpu_mode") ? 1 : 0);
}

void builtin_bezel_activate(void)
{
    char path[kPathBytes];
    if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
        psx_mod_set_bezel_artwork(path);
        return;
    }
    std::printf("quorvalin: bezel artwork enabled with no image selected\n");
}

__attribute__((constructor)) void psx_register_builtin_speed_plugins(void)
{
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

__attribute__((constructor)) void psx_register_builtin_pgxp_plugin(void)
{
    psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}

__attribute__((constructor)) void psx_register_builtin_bezel_plugin(void)
{
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}

} // extern "C"
