// Disc selection and validation. Candidates come from the command line, the
// configured disc, disc.cfg and finally the picker; each is normalised (made
// absolute, a CUE sheet replaced by the data file of its stem) and then
// identified. Only an image that cannot be opened is refused: one without a
// readable header or the expected game ID is taken after a warning, since a
// player's own rip may carry its metadata in ways identification misses.

#include "host/launcher.h"

#include "disc/disc_identity.h"
#include "host/launch_fs.h"
#include "host/launch_state.h"
#include "host/launcher_dialogs.h"

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

// Turns the possible sources of a game disc into one path to run, with an empty path meaning that
// no disc was chosen. resolve_disc_for_runtime drives the search and stops at the first source
// that passes validate_disc_for_launch, which looks up the expected game ID through
// expected_serial_for_disc. The only state written is disc.cfg, and only after a disc from the
// picker has been accepted, so the next start can skip the dialogs.
std::string expected_serial_for_disc(const fs::path& disc, const std::string& game_serial)
{
    if (g_disc_serials.empty())
        return game_serial;
    // The table is keyed by the upper-case file stem, so "disc1.bin" is looked up as "DISC1".
    const auto it = g_disc_serials.find(uppercase_ascii(disc.filename().stem().string()));
    // A disc missing from a filled table yields an empty serial, not game_serial, and
    // validate_disc_for_launch then skips the game ID check.
    return it == g_disc_serials.end() ? std::string() : it->second;
}

fs::path normalize_disc_path_for_launch(const fs::path& disc)
{
    const fs::path a = launch_absolute(disc);
    if (uppercase_ascii(a.extension().string()) != ".CUE")
        return a;
    // Both spellings are tried because a case-sensitive file system treats them as different
    // files: "/g/Game.cue" becomes "/g/Game.bin" if that exists, else "/g/Game.BIN".
    for (const char* ext : {".bin", ".BIN"}) {
        fs::path b = a;
        b.replace_extension(ext);
        if (launch_entry_exists(b))
            return launch_absolute(b);
    }
    // With no data file beside it the CUE path itself is returned, and validation decides whether
    // it can be used.
    return a;
}

fs::path builtin_sample_disc(const fs::path& bios)
{
    // Only a BIOS laid out as bios/openbios.bin has a sample disc: "/q/bios/openbios.bin" leads to
    // "/q/disc/sample_disc.cue". The comparison is case-sensitive.
    if (bios.filename() != "openbios.bin" || bios.parent_path().filename() != "bios")
        return {};
    const fs::path disc = bios.parent_path().parent_path() / "disc" / "sample_disc.cue";
    return launch_entry_exists(disc) ? disc : fs::path();
}

bool validate_disc_for_launch(const fs::path& disc, const std::string& game_serial)
{
    const std::string expected = expected_serial_for_disc(disc, game_serial);
    const QuorvalinV4::DiscIdentity id = QuorvalinV4::identify_disc(disc, expected, 0, false, false, nullptr);
    // An empty expected serial accepts any game.
    const bool serial_ok = expected.empty() || id.expected_serial_found;
    std::string detail = id.detail;
    // Only fills in a reason when identification gave none, so the warning below never lacks an
    // explanation for a wrong game ID.
    if (id.opened && id.iso9660 && !serial_ok && detail.empty())
        detail = "The disc header is readable, but it does not contain the expected game ID " + uppercase_ascii(expected) +
                 " in the early disc metadata.";
    if (!id.opened) {
        launcher_warning("Disc Image Not Found", detail + "\n\nSelected path:\n" + disc.string());
        return false;
    }
    if (id.iso9660 && serial_ok)
        return true;
    launcher_warning("Disc Image Warning",
                     detail + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return true;
}

// Repeats the picker until a disc is accepted or the player cancels, in which case the result is
// empty.
static fs::path ask_player_for_disc(const std::string& game_serial, const char* argv0)
{
    const std::string game = g_launcher_game_name.empty() ? "Quorvalin" : g_launcher_game_name;
    const std::string id = game_serial.empty() ? std::string() : " (" + game_serial + ")";
    launcher_message(LAUNCHER_BOX_INFORMATION, (game + " \u2014 game disc image needed").c_str(),
                     "Step 2 of 2 \u2014 game disc image\n\nIn the next window, select your " + game + id +
                         " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin "
                         "next to it), .bin, .img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS \u2014 the "
                         "BIOS was already chosen.)");
    const std::string title =
        game + " \u2014 Step 2 of 2: select " + game + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // The filter is a list of label and pattern pairs, each ended by a NUL. The literal's own
    // terminator adds the second NUL that closes the list, so it must stay a char array and not
    // pass through a std::string built from a C string.
    static const char filter[] = "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0"
                                 "*.cue;*.bin;*.img;*.iso;*.car;*.chd\0"
                                 "All Files (*.*)\0*.*\0";
    for (;;) {
        fs::path picked;
        if (!pick_runtime_file(title.c_str(), filter, picked, "--disc"))
            return {};
        const fs::path choice = normalize_disc_path_for_launch(picked);
        if (validate_disc_for_launch(choice, game_serial)) {
            // The normalised path is stored, so a picked CUE sheet is remembered as its data file.
            write_cached_path(argv0, "disc.cfg", choice);
            return choice;
        }
    }
}

fs::path resolve_disc_for_runtime(const fs::path& configured, const char* cli_disc, const std::string& game_serial,
                                  const char* argv0)
{
    // A disc named on the command line is the player's choice: no other source replaces it.
    if (cli_disc && *cli_disc) {
        const fs::path p = normalize_disc_path_for_launch(fs::path(cli_disc));
        // A refused command-line disc ends the search with an empty path instead of falling
        // through to the configured disc.
        return validate_disc_for_launch(p, game_serial) ? p : fs::path();
    }
    if (!configured.empty()) {
        fs::path p = configured;
        // A relative path is first looked up by resolve_existing_runtime_path. If that finds
        // nothing, p stays as it was and normalisation makes it absolute.
        if (!p.is_absolute())
            if (fs::path r = resolve_existing_runtime_path(p.string().c_str(), argv0); !r.empty())
                p = r;
        p = normalize_disc_path_for_launch(p);
        // A missing configured disc is only logged. One that exists but cannot be opened brings up
        // the warning dialog, and then the search also moves on.
        if (!launch_entry_exists(p))
            std::fprintf(stderr, "quorvalin: configured disc %s not found; looking elsewhere\n", p.string().c_str());
        else if (validate_disc_for_launch(p, game_serial))
            return p;
    }
    if (fs::path k = read_cached_path(argv0, "disc.cfg"); !k.empty()) {
        k = normalize_disc_path_for_launch(k);
        // A remembered disc that has since been moved or deleted is passed over without a message,
        // since the picker follows.
        if (!k.empty() && launch_entry_exists(k) && validate_disc_for_launch(k, game_serial))
            return k;
    }
    return ask_player_for_disc(game_serial, argv0);
}
