// The configuration files a user edits: the first byte picks game.toml (the
// same bytes also as a PS-X EXE), settings.toml (saved and read back: what is
// written must read, and one round settles), game_options.toml, or a
// translation pack in a translations folder.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/game_options.h"
#include "config/ps1_exe.h"
#include "config/text_xlate.h"
#include "config/user_settings.h"
#include "tests/common/scratch_dir.h"

using namespace QuorvalinV4;
namespace fs = std::filesystem;

// Truncating drops the tail of a longer earlier input, and the stream closes on return, so a
// loader called next reads exactly these n bytes.
static void put(const fs::path& p, const uint8_t* data, size_t n)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one folder serves the whole run and each input overwrites the files of the one
    // before.
    static const ScratchDir scratch;
    static const fs::path dir = scratch.path();
    if (dir.empty())
        std::abort();
    fs::create_directories(dir / "translations");
    if (size < 1)
        return 0;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 4) {
    case 0: {
        put(dir / "game.toml", body, n);
        // A std::exception counts as an ordinary refusal of the input; anything else thrown ends
        // the run.
        try {
            (void)load_game_config(dir / "game.toml");
        } catch (const std::exception&) {
        }
        std::string error;
        (void)Quorvalin::PS1ExeParser::parse_buffer(std::vector<uint8_t>(body, body + n), error);
        break;
    }
    case 1: {
        put(dir / "settings.toml", body, n);
        const UserSettings s1 = load_user_settings(dir / "settings.toml");
        // Input that does not parse, or settings that cannot be saved, end the case quietly; from
        // here on a failure traps.
        if (s1.parse_failed || !save_user_settings(dir / "s2.toml", s1))
            break;
        const UserSettings s2 = load_user_settings(dir / "s2.toml");
        // Only these fields must survive the first save unchanged, since the other settings may
        // differ between s1 and s2 without a trap.
        if (s2.parse_failed || s1.has_player_name != s2.has_player_name || s1.player_name != s2.player_name ||
            s1.has_bios_path != s2.has_bios_path || s1.bios_path != s2.bios_path || s1.language != s2.language)
            __builtin_trap();
        // The second round is stricter: the save must succeed and the whole struct must compare
        // equal.
        if (!save_user_settings(dir / "s3.toml", s2) || !(load_user_settings(dir / "s3.toml") == s2))
            __builtin_trap();
        break;
    }
    case 2:
        put(dir / "game_options.toml", body, n);
        try {
            (void)load_game_options(dir / "game_options.toml");
        } catch (const std::exception&) {
        }
        break;
    case 3:
        put(dir / "translations" / "pack.toml", body, n);
        // Bit 2 is free because the case uses only bits 0-1: a first byte of 3 loads "en", 7 loads
        // "fr".
        text_xlate_init(dir.c_str(), (data[0] & 4) ? "fr" : "en");
        break;
    }
    return 0;
}
