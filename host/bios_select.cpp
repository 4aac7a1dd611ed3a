// BIOS selection and validation. The BIOS code is compiled in from one exact
// ROM image and reads its data from the ROM loaded at run time, so a file is
// accepted only when its size and CRC-32 equal a compiled-in image's; any
// other ROM would run the compiled code against mismatched data.
//
// While the shipped image may be used (no selectable image is compiled in and
// game.toml leaves openbios on) the command line and bios.cfg are ignored and
// only the image shipped beside the program is taken. Otherwise the BIOS
// comes from the command line, then bios.cfg, then the picker.

#include "host/launcher.h"

#include "host/bios_files.h"
#include "host/launch_fs.h"
#include "host/launch_state.h"
#include "host/launcher_dialogs.h"
#include "runtime/bios_backend.h"
#include "runtime/hash.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// The shipped image, relative to the program's folder.
static const std::string s_bundled_bios_rel = "bios/openbios.bin";

static const char* picker_game_name()
{
    return g_launcher_game_name.empty() ? "Quorvalin" : g_launcher_game_name.c_str();
}

static const PsxBiosImage* image_at(u32 i)
{
    const PsxBiosBackend* b = psx_bios_registry[i];
    return b ? b->image : nullptr;
}

static bool some_image_has_size(u64 size)
{
    for (u32 i = 0; i < psx_bios_registry_count; i++)
        if (const PsxBiosImage* img = image_at(i); img && img->rom_size == size)
            return true;
    return false;
}

const PsxBiosBackend* bios_backend_for_file(const fs::path& bios, u32* crc_out, u64* size_out, std::vector<u8>* image_out)
{
    // A FIFO or a device named as the BIOS would hold the open (or never end).
    std::error_code ec;
    if (!fs::is_regular_file(bios, ec))
        return nullptr;
    std::ifstream in(bios, std::ios::binary | std::ios::ate);
    if (!in)
        return nullptr;
    const std::streamoff end = in.tellg();
    const u64 size = end > 0 ? static_cast<u64>(end) : 0;
    if (size_out)
        *size_out = size;
    // Only a size some image has is worth reading: a disc image handed over
    // as the BIOS would otherwise be read whole into memory.
    if (size < 1 || !some_image_has_size(size))
        return nullptr;
    std::vector<u8> data(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    if (static_cast<u64>(in.gcount()) != size)
        return nullptr;
    const u32 crc = crc32_compute(data.data(), size);
    if (crc_out)
        *crc_out = crc;
    for (u32 i = 0; i < psx_bios_registry_count; i++)
        if (const PsxBiosImage* img = image_at(i); img && img->rom_size == size && img->rom_crc32 == crc) {
            if (image_out)
                *image_out = std::move(data);
            return psx_bios_registry[i];
        }
    return nullptr;
}

std::string bios_accepted_images()
{
    std::string list;
    for (u32 i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosImage* img = image_at(i);
        if (!img || img->shipped)
            continue;
        if (!list.empty())
            list += ", ";
        list += std::string(img->name ? img->name : "") + " (" + std::to_string(img->rom_size / 1024) + " KB)";
    }
    return list.empty() ? "(this build ships its own BIOS)" : list;
}

bool validate_bios_for_launch(const fs::path& bios, std::vector<u8>* image_out)
{
    u32 crc = 0;
    u64 size = 0;
    if (const PsxBiosBackend* b = bios_backend_for_file(bios, &crc, &size, image_out))
        return psx_bios_activate(b) != 0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                  "This build accepts: %s\n\n"
                  "The compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

fs::path resolve_bios_path(const char* text, const char* argv0)
{
    if (!text || !*text)
        return {};
    const fs::path p(text);
    if (launch_entry_exists(p))
        return launch_absolute(p);
    if (fs::path r = QuorvalinV4::resolve_bios_rom(p); r != p)
        return launch_absolute(r);
    if (p.is_absolute())
        return p;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (fs::path d = find_upward(exe_dir, p); !d.empty())
        return d / p;
    for (fs::path w = launch_absolute(exe_dir);;) {
        const fs::path candidate = w / p;
        if (fs::path r = QuorvalinV4::resolve_bios_rom(candidate); r != candidate && launch_entry_exists(r))
            return r;
        const fs::path parent = w.parent_path();
        if (parent.empty() || parent == w)
            break;
        w = parent;
    }
    const fs::path q = fs::path("quorvalin-v4") / p;
    if (fs::path d = find_upward(exe_dir, q); !d.empty())
        return d / q;
    return p;
}

// The shipped image beside the program, activated; empty after the report.
static fs::path take_shipped_image(const PsxBiosBackend* shipped, const char* argv0)
{
    const fs::path p = resolve_bios_path(s_bundled_bios_rel.empty() ? nullptr : s_bundled_bios_rel.c_str(), argv0);
    if (!p.empty() && launch_entry_exists(p) && bios_backend_for_file(p, nullptr, nullptr) == shipped &&
        psx_bios_activate(shipped) != 0)
        return p;
    const char* id = shipped && shipped->image && shipped->image->name ? shipped->image->name : "";
    launcher_warning("Bundled BIOS Missing",
                     std::string("This build ships its own BIOS (") + id +
                         "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" +
                         (s_bundled_bios_rel.empty() ? "(default path)" : s_bundled_bios_rel) +
                         "\n\nReinstall or rebuild.");
    return {};
}

static fs::path ask_player_for_bios(const char* argv0)
{
    const std::string game = picker_game_name();
    const std::string accepted = bios_accepted_images();
    launcher_message(LAUNCHER_BOX_INFORMATION, (game + " \u2014 PlayStation BIOS needed").c_str(),
                     game +
                         " requires a PlayStation BIOS.\n\nStep 1 of 2 \u2014 PlayStation BIOS\n\nIn the next window, "
                         "select your PlayStation BIOS dump. This build requires the exact image it was compiled "
                         "from: " +
                         accepted +
                         ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                         "legally obtain it.\n\n(This is NOT the game disc \u2014 that is asked for next.)");
    const std::string title = game + " \u2014 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    static const char filter[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
    for (;;) {
        fs::path choice;
        if (!pick_runtime_file(title.c_str(), filter, choice, "--bios"))
            return {};
        if (validate_bios_for_launch(choice)) {
            write_cached_path(argv0, "bios.cfg", choice);
            return choice;
        }
    }
}

fs::path resolve_bios_for_runtime(const char* cli_path, const char* argv0, bool cli_explicit)
{
    const PsxBiosBackend* shipped = psx_bios_bundled();
    const bool allowed = s_openbios_allowed;
    if (!psx_bios_has_selectable() && shipped && allowed) {
        if (cli_explicit && cli_path && *cli_path)
            std::fprintf(stderr, "quorvalin: BIOS %s ignored: this build runs its shipped BIOS image\n", cli_path);
        return take_shipped_image(shipped, argv0);
    }

    fs::path p;
    if (cli_explicit && cli_path && *cli_path) {
        p = resolve_bios_path(cli_path, argv0);
    } else {
        const fs::path cached = read_cached_path(argv0, "bios.cfg");
        if (!cached.empty() && launch_entry_exists(cached))
            p = cached;
    }
    if (!p.empty() && launch_entry_exists(p)) {
        if (validate_bios_for_launch(p))
            return p;
        if (allowed && shipped)
            return take_shipped_image(shipped, argv0);
        return {};
    }
    if (allowed && shipped)
        return take_shipped_image(shipped, argv0);
    if (psx_bios_registry_count == 0) {
        launcher_warning("Setup host \u2014 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \u2014 it starts "
                         "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    return ask_player_for_bios(argv0);
}
