// libFuzzer target over manifest.toml: each input is written as the manifest
// of a package folder that also holds a 3-byte payload (p.bin, "abc") and a
// derived-disc patch (patches/game.vcdiff), so overlays and derived discs can
// get past their file checks. The reader must answer without throwing, and a
// refusal must carry the path and a message.
// The same input is then read as the mods folder's state.toml: a refusal must
// carry the path too, and selections that load must be saved and read back
// unchanged (the package switch and values aside, which are written only for
// a catalogued legacy package, and the catalog is empty here).
// A manifest that reads is resolved too, with its defaults and with every
// feature switched on: the plan must keep its invariants (ok exactly without
// errors, items only in an ok plan, every diagnostic among the errors).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "mods/mod_package.h"
#include "mods/mod_plan.h"
#include "tests/common/scratch_dir.h"

using namespace QuorvalinV4;

static std::filesystem::path s_dir;

static void make_dir()
{
    // state.toml is saved with fsync: on tmpfs that costs nothing. TMPDIR, when
    // set, names the folder instead. It goes when the fuzzer exits.
    std::error_code ec;
    static const ScratchDir dir(std::getenv("TMPDIR") || !std::filesystem::is_directory("/dev/shm", ec)
                                    ? std::filesystem::temp_directory_path()
                                    : std::filesystem::path("/dev/shm"));
    if (dir.path().empty())
        std::abort();
    s_dir = dir.path();
    std::ofstream(s_dir / "p.bin", std::ios::binary) << "abc";
    std::filesystem::create_directories(s_dir / "patches");
    std::ofstream(s_dir / "patches/game.vcdiff", std::ios::binary) << "VCD";
}

static void fuzz_state(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path state = s_dir / "state.toml";
    {
        std::ofstream out(state, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ModPackageManager manager(s_dir);
    std::string error;
    if (!manager.load_state(&error)) {
        if (error.rfind(state.string() + ": ", 0) != 0)
            __builtin_trap();
        return;
    }
    ModSelections loaded = manager.selections;
    for (auto& entry : loaded) {
        entry.second.enabled = false;
        entry.second.values.clear();
    }
    if (!manager.save_state(&error) || !manager.load_state(&error) || manager.selections != loaded)
        __builtin_trap();
}

static void check_plan(const ModResolution& plan)
{
    if (plan.ok != plan.errors.empty())
        __builtin_trap();
    if (plan.ok && (!is_lowercase_sha256(plan.fingerprint) || plan.derived_discs.size() > 1))
        __builtin_trap();
    if (!plan.ok && (!plan.fingerprint.empty() || !plan.packages.empty() || !plan.writes.empty() ||
                     !plan.overlays.empty() || !plan.plugins.empty() || !plan.resources.empty()))
        __builtin_trap();
    std::size_t next = 0;
    for (const ModResolution::Diagnostic& d : plan.diagnostics) {
        while (next < plan.errors.size() && plan.errors[next] != d.message)
            next++;
        if (next++ == plan.errors.size())
            __builtin_trap();
    }
}

static void fuzz_resolve(const ModPackage& package)
{
    ModPackageManager manager;
    manager.catalog[package.id][package.version] = package;
    const std::string disc(64, 'a');
    check_plan(manager.resolve("SLUS-00001", "", disc));
    ModSelection& all = manager.selections[package.id];
    all.enabled = true;
    for (const ModFeature& f : package.features)
        all.features[f.id] = {true, true, {}, {}};
    check_plan(manager.resolve("SLUS-00001", "", disc));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (s_dir.empty())
        make_dir();
    const std::filesystem::path manifest = s_dir / "manifest.toml";
    {
        std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ModPackage package;
    std::string error;
    if (ModPackageManager::read_manifest(manifest, package, &error)) {
        if (!error.empty() || package.features.empty() || package.targets.empty() || !valid_id(package.id))
            __builtin_trap();
        for (const ModOption& o : package.options)
            if (!valid_option_value(o, o.default_value))
                __builtin_trap();
        fuzz_resolve(package);
    } else if (error.rfind(manifest.string() + ": ", 0) != 0) {
        __builtin_trap();
    }
    fuzz_state(data, size);
    return 0;
}
