// The command line. Paths may hold spaces without quotes: a path option
// takes the longest run of following words that, joined by single spaces,
// names an existing entry, so a shortcut that lost its quotes still works.
// An unknown option, or one without its value, stops the program with one
// line naming it; a bad value shows up in the step that uses it.

#include "host/launcher.h"

#include "host/launch_fs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

// The options that take a value, each between spaces.
static const char kValueOptions[] = " --bios --game --disc --debug-port --memcard-dir --renderer --window-title "
                                    "--net-slot --net-input-player --net-bind --net-peer --net-delay "
                                    "--net-session-id ";

static bool starts_with_two_dashes(const char* word) { return word[0] == '-' && word[1] == '-'; }

// The path-word rule: k is the option's index; on return it is the last
// value word consumed. The first value word is always taken.
static const char* take_path_words(StartupContext& ctx, int argc, char** argv, int& k)
{
    const int start = k + 1;
    std::string candidate;
    std::string chosen;
    int last = start;
    for (int j = start;; j++) {
        candidate += argv[j];
        if (launch_entry_exists(fs::path(candidate))) {
            chosen = candidate;
            last = j;
        }
        if (j + 1 >= argc || starts_with_two_dashes(argv[j + 1]))
            break;
        if (!candidate.empty())
            candidate += ' ';
    }
    if (chosen.empty()) {
        chosen = argv[start];
        last = start;
    }
    k = last;
    // arg_store was reserved for argc strings and gets at most one per
    // option word, so no earlier pointer moves.
    ctx.arg_store.push_back(std::move(chosen));
    return ctx.arg_store.back().c_str();
}

static void copy_net_text(char (&field)[64], const char* word)
{
    std::strncpy(field, word, sizeof field - 1);
    field[sizeof field - 1] = '\0';
}

// strtoul saturates at 32 bits where this program was designed; here long is 64-bit.
static u32 parse_u32_saturating(const char* word)
{
    const unsigned long long v = std::strtoull(word, nullptr, 10);
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v);
}

const char* command_line_usage()
{
    return "usage: quorvalin-game [options] [BIOS]\n"
           "Boots the disc that game.toml or settings.toml names, or the built-in sample.\n"
           "  --bios PATH          BIOS image (the first plain argument does the same)\n"
           "  --disc PATH          disc image: .cue, .bin, .iso or .chd\n"
           "  --game PATH          game.toml (default: the one beside the program)\n"
           "  --memcard-dir DIR    folder of the memory card files\n"
           "  --renderer NAME      software or opengl\n"
           "  --window-title TEXT  the window's title\n"
           "  --headless           no window and no sound device\n"
           "  --debug-port N       the debug server's loopback port (default 4370)\n"
           "  --netplay, --net-slot N, --net-input-player N, --net-bind ADDR,\n"
           "  --net-peer ADDR, --net-delay N, --net-session-id N\n"
           "                       netplay settings (the session itself is not built)\n"
           "  --help               this text\n";
}

CommandLineVerdict parse_command_line(StartupContext& ctx, int argc, char** argv)
{
    if (argc > 0)
        ctx.arg_store.reserve(ctx.arg_store.size() + static_cast<size_t>(argc));
    bool bios_chosen = false;
    PsxNetplayConfig& net = ctx.netplay_config;
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [&](const char* name, bool needs_value) {
            return std::strcmp(w, name) == 0 && (!needs_value || has_value);
        };
        if (is("--bios", true)) {
            ctx.bios_arg = take_path_words(ctx, argc, argv, i);
            ctx.bios_explicit = true;
            bios_chosen = true;
        } else if (is("--game", true)) {
            ctx.game_path = take_path_words(ctx, argc, argv, i);
        } else if (is("--disc", true)) {
            ctx.disc_arg = take_path_words(ctx, argc, argv, i);
        } else if (is("--debug-port", true)) {
            const char* text = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(text, &end, 10);
            if (end == text || *end || port < 0 || port > 65535) {
                std::fprintf(stderr, "quorvalin-game: option --debug-port needs a port 0..65535 (see --help)\n");
                return CommandLineVerdict::refused;
            }
            ctx.debug_port_arg = static_cast<int>(port);
        } else if (is("--memcard-dir", true)) {
            ctx.memcard_dir_arg = take_path_words(ctx, argc, argv, i);
        } else if (is("--renderer", true)) {
            const char* v = argv[++i];
            if (std::strcmp(v, "software") == 0)
                ctx.renderer_arg = 0;
            else if (std::strcmp(v, "opengl") == 0)
                ctx.renderer_arg = 1;
            else if (std::strcmp(v, "vulkan") == 0)
                ctx.renderer_arg = 2;
            else
                std::fprintf(stderr, "quorvalin-game: unknown renderer %s (software, opengl or vulkan); "
                                     "the configured one stays\n", v);
        } else if (is("--window-title", true)) {
            ctx.window_title_arg = argv[++i];
        } else if (is("--launcher", false) || is("--no-launcher", false)) {
            // Written by the outside launcher; nothing to do here.
        } else if (is("--headless", false)) {
            g_headless = 1;
        } else if (is("--netplay", false)) {
            net.enabled = 1;
        } else if (is("--net-slot", true)) {
            net.enabled = 1;
            net.slot = std::atoi(argv[++i]);
        } else if (is("--net-input-player", true)) {
            net.enabled = 1;
            net.input_player = std::atoi(argv[++i]);
        } else if (is("--net-bind", true)) {
            net.enabled = 1;
            copy_net_text(net.bind, argv[++i]);
        } else if (is("--net-peer", true)) {
            net.enabled = 1;
            copy_net_text(net.peer, argv[++i]);
        } else if (is("--net-delay", true)) {
            net.enabled = 1;
            net.delay = std::atoi(argv[++i]);
        } else if (is("--net-session-id", true)) {
            net.enabled = 1;
            net.session_id = parse_u32_saturating(argv[++i]);
        } else if (is("--help", false) || is("-h", false)) {
            std::fputs(command_line_usage(), stdout);
            return CommandLineVerdict::help;
        } else if (w[0] == '-') {
            // A known option lands here only without its value.
            if (std::strstr(kValueOptions, (" " + std::string(w) + " ").c_str()))
                std::fprintf(stderr, "quorvalin-game: option %s needs a value (see --help)\n", w);
            else
                std::fprintf(stderr, "quorvalin-game: unknown option %s (see --help)\n", w);
            return CommandLineVerdict::refused;
        } else if (!bios_chosen) {
            ctx.bios_arg = w;
            ctx.bios_explicit = true;
            bios_chosen = true;
        } else {
            std::fprintf(stderr, "quorvalin: ignoring unexpected positional argument after BIOS selection: %s\n", w);
        }
    }
    return CommandLineVerdict::run;
}
