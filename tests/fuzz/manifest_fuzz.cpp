// libFuzzer target over manifest.toml: each input is written as the manifest
// of a package folder that also holds a 3-byte payload (p.bin, "abc") and a
// derived-disc patch (patches/game.vcdiff), so overlays and derived discs can
// get past their file checks. The reader must answer without throwing, and a
// refusal must carry the path and a message.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package.h"

using namespace QuorvalinV4;

static std::filesystem::path s_dir;

static void remove_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
}

static void make_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qvmanifest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    s_dir = pattern;
    std::atexit(remove_dir);
    std::ofstream(s_dir / "p.bin", std::ios::binary) << "abc";
    std::filesystem::create_directories(s_dir / "patches");
    std::ofstream(s_dir / "patches/game.vcdiff", std::ios::binary) << "VCD";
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
    } else if (error.rfind(manifest.string() + ": ", 0) != 0) {
        __builtin_trap();
    }
    return 0;
}
